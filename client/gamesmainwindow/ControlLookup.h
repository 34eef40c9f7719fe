#pragma once
// Small look-ups over the toolkit's controls that the main window's files share. UI thread, like the
// controls; a null control is passed through as null (or ignored).

#include "platform/duilib/UIContainer.h"

namespace Browser {

inline DuiLib::CContainerUI* AsContainer(DuiLib::CControlUI* control) {
    return control ? static_cast<DuiLib::CContainerUI*>(control->GetInterface(DUI_CTR_CONTAINER)) : nullptr;
}

// The control of that name inside `parent`, or null.
inline DuiLib::CControlUI* SubControl(DuiLib::CControlUI* parent, const wchar_t* name) {
    DuiLib::CContainerUI* container = AsContainer(parent);
    return container ? container->FindSubControl(name) : nullptr;
}

inline void Show(DuiLib::CControlUI* control, bool visible) {
    if (control) {
        control->SetVisible(visible);
    }
}

}  // namespace Browser

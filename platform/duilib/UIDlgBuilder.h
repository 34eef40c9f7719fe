#pragma once
// CDialogBuilder builds a tree of controls from a skin XML file of the skin resource; the control
// factory makes the controls of kinds the toolkit does not know (registered by the program), and a
// builder callback may make them per window.
//
// A builder keeps the markup it read: Create without a file builds again from it. Texts of the whole
// form "%[id]" are replaced by CResourceManager::GetText(id). A skin naming a picture the resource lacks,
// a text id the language lacks or an unknown kind is built anyway with a log line (an unknown kind
// becomes a plain container holding its children); a file that is missing or does not parse gives null
// (logged).
//
// The builder runs on the thread of the window it builds for; the factory may be used from any thread.

#include <functional>
#include <memory>

#include "platform/duilib/UIControl.h"
#include "platform/duilib/UIManager.h"

namespace DuiLib {

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    // A new control for the element kind `className` (as written in the skin), or null to let the toolkit
    // make it.
    virtual CControlUI* CreateControl(LPCTSTR className) = 0;
};

typedef CControlUI* (*CreateClass)();

// Makes controls of registered kinds. The skin element "X" is looked up as "CXUI" and as "X" (compared
// without case).
class DUILIB_API CControlFactory {
public:
    static CControlFactory* GetInstance();
    CControlUI* CreateControl(CDuiString className);
    void RegistControl(CDuiString className, CreateClass createFunction);

private:
    CControlFactory();
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

#define DECLARE_DUICONTROL(class_name) \
public:                                \
    static CControlUI* CreateControl();

#define IMPLEMENT_DUICONTROL(class_name)      \
    CControlUI* class_name::CreateControl() { \
        return new class_name;                \
    }

#define REGIST_DUICONTROL(class_name) \
    CControlFactory::GetInstance()->RegistControl(_T(#class_name), (CreateClass)class_name::CreateControl);

// Whether a builder holds markup read before.
class DUILIB_API CBuilderMarkup {
public:
    bool IsValid() const { return m_valid; }

private:
    friend class CDialogBuilder;
    bool m_valid = false;
};

class DUILIB_API CDialogBuilder {
public:
    CDialogBuilder();
    ~CDialogBuilder();
    CDialogBuilder(const CDialogBuilder&) = delete;
    CDialogBuilder& operator=(const CDialogBuilder&) = delete;

    // Reads `xml` (a path in the skin resource; an id (MAKEINTRESOURCE form) of 0 means the markup
    // already kept) or, when it starts with "<", the markup itself, and builds it. With a manager, the
    // Window element's settings (size, caption, fonts, defaults...) are applied to it; with a parent the
    // controls are added to it. Returns the root control (not yet attached to the manager unless a
    // parent was given) or null.
    CControlUI* Create(STRINGorID xml, LPCTSTR type = nullptr, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    // Builds again from the markup kept.
    CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                       CControlUI* parent = nullptr);

    CBuilderMarkup* GetMarkup();
    // Why the last Create returned null.
    void GetLastErrorMessage(LPTSTR message, SIZE_T max) const;
    void GetLastErrorLocation(LPTSTR source, SIZE_T max) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    CBuilderMarkup m_markup;
};

}  // namespace DuiLib

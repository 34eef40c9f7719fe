// Showing toolkit windows on the desktop (GTK). Without a display every window stays headless.
#include "platform/duilib/Canvas.h"
#include "platform/duilib/Internal.h"

namespace DuiLib::detail {

bool IsShownOnDisplay(HWND) {
    return false;
}

void PresentOnDisplay(HWND, Canvas&) {}

}  // namespace DuiLib::detail

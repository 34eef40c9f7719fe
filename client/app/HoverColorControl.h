#pragma once
// What the client's two custom controls share: the "hotbkcolor" attribute, the mouse cursor shown over
// them, and the background painted while the pointer is on them. The UI thread of the control's window.

#include "platform/duilib/UIlib.h"

namespace hover_control {

// "hotbkcolor" (any case): reads the colour (hexadecimal, a leading '#' skipped) into *hotColor and leaves
// in *passOn the value the base control is given (without its '#'). Any other attribute: false, *passOn
// the value unchanged.
bool ReadHotColor(LPCTSTR name, LPCTSTR value, DWORD* hotColor, DuiLib::CDuiString* passOn);

// Shows the control's cursor (a system cursor id), the arrow when it has none.
void ShowCursor(WORD cursor);

// Fills the control's rectangle with the pushed colour while pushed, else the hot colour while hot; true
// when it painted (nothing else is then painted), false when the base's background is wanted.
bool PaintHoverColor(DuiLib::CControlUI& control, HDC dc, bool hot, bool pushed, DWORD hotColor,
                     DWORD pushedColor);

}  // namespace hover_control

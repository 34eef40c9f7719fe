#pragma once
// The drawing primitives controls paint themselves with (their Paint* steps and the subclasses that
// override them). `dc` is the device context the paint manager hands to DoPaint: it stands for the
// window's picture, clipped to the part being redrawn. Colours are 32-bit ARGB (0xAARRGGBB); an alpha of
// 0 draws nothing. Rectangles are in the window's client coordinates. The window's thread only.

#include "platform/duilib/UIBase.h"

namespace DuiLib {

class CPaintManagerUI;

class DUILIB_API CRenderEngine {
public:
    // Fills the rectangle.
    static void DrawColor(HDC dc, const RECT& rc, DWORD color);
    // Fills with a gradient from `first` to `second`, top to bottom (vertical) or left to right.
    static void DrawGradient(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical);
    static void DrawLine(HDC dc, const RECT& rc, int size, DWORD color);
    // A border of `size` pixels inside the rectangle, with round corners when `round` is not 0,0.
    static void DrawRect(HDC dc, const RECT& rc, int size, DWORD color, SIZE round = SIZE{0, 0});
    // Draws a picture attribute ("file.png" or "file='a.png' source='..' dest='..' corner='..' fade='..'
    // hole='..' xtiled='..' ytiled='..'") into `rcItem`; `modify` holds settings that override the
    // attribute's. False when the picture cannot be had (not in the skin, not a picture).
    static bool DrawImageString(HDC dc, CPaintManagerUI* manager, const RECT& rcItem, const RECT& rcPaint,
                                LPCTSTR image, LPCTSTR modify = nullptr);
    // Draws a text with the window's font `font` (-1: the default) in `rc`, aligned by the DT_ bits of
    // `style`; with DT_WORDBREAK it breaks into lines. A text that does not fit ends in an ellipsis.
    static void DrawText(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text, DWORD color,
                         int font, UINT style);
    // The same for a text in the toolkit's markup: {b}..{/b}, {i}..{/i}, {u}..{/u}, {c #RRGGBB}..{/c},
    // {f N}..{/f} (font N), {a LINK}..{/a} (a link, in the link colour), {n} (a new line), {p}..{/p}
    // (a paragraph); the same tags with <...> in place of {...}. Anything else is text; markup never
    // breaks the drawing.
    static void DrawHtmlText(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text, DWORD color,
                             int font, UINT style);
    // One line of text whose first `offset` pixels lie left of rc (scrolled out), neither broken nor ended
    // in an ellipsis, clipped to rc: an edit's text scrolled to keep its caret in view.
    static void DrawScrolledText(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text, DWORD color,
                                 int font, UINT style, int offset);
    // The size a text takes with that font (one line unless `width` > 0 lets it break).
    static SIZE GetTextSize(CPaintManagerUI* manager, LPCTSTR text, int font, int width = 0);
};

}  // namespace DuiLib

#pragma once
// A window's picture: a cairo image surface the size of the window's client area, the part of it that
// must be redrawn, and the pango context its texts are laid out with. Owned by the window's paint
// manager; the window's thread only. Also the process's cache of decoded skin pictures.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/duilib/UIBase.h"

namespace DuiLib {
class CControlUI;
class CPaintManagerUI;
}  // namespace DuiLib

namespace DuiLib::detail {

// What one redraw did: for tests and the benchmark.
struct PaintStats {
    int paints = 0;          // redraws since the canvas was made
    long paintedPixels = 0;  // area redrawn by the last redraw
    int unknownGlyphs = 0;   // characters of the last redraw's texts no font had a glyph for
    int cutTexts = 0;        // texts of the last redraw that did not fit their rectangle
};

class Canvas {
public:
    Canvas();
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void Invalidate(const RECT& rc);
    void InvalidateAll();
    bool IsDirty() const;
    // Redraws the part that changed (everything after a size change) into the picture, the size of
    // `client`. `root` is painted clipped to that part; `round` rounds the picture's corners.
    void Paint(CPaintManagerUI* manager, CControlUI* root, SIZE client, SIZE round);
    // The rectangles the last Paint redrew (empty when nothing changed).
    const std::vector<RECT>& LastPainted() const { return m_lastPainted; }
    const PaintStats& Stats() const { return m_stats; }
    // Null before the first Paint with a non-empty client area.
    cairo_surface_t* Surface() const { return m_surface; }
    // The picture as PNG; false when there is none yet.
    bool EncodePng(std::string* bytes) const;
    static bool EncodePng(cairo_surface_t* surface, std::string* bytes);

    PangoContext* Pango();
    // The window's font `id` (the default font for an unknown id), made once per canvas.
    const PangoFontDescription* Font(CPaintManagerUI* manager, int id);
    // The window's fonts changed: they are made again, and everything is redrawn.
    void ForgetFonts();
    PaintStats& MutableStats() { return m_stats; }

private:
    cairo_surface_t* m_surface = nullptr;
    cairo_region_t* m_dirty = nullptr;
    bool m_allDirty = true;
    PangoContext* m_pango = nullptr;
    std::map<int, PangoFontDescription*> m_fonts;
    std::vector<RECT> m_lastPainted;
    PaintStats m_stats;
};

// What DoPaint's HDC stands for.
struct PaintContext {
    cairo_t* cr = nullptr;
    Canvas* canvas = nullptr;
    CPaintManagerUI* manager = nullptr;
};
inline PaintContext* ContextOf(HDC dc) {
    return reinterpret_cast<PaintContext*>(dc);
}

// A rectangle with elliptic corners of radii rx, ry as the current path's new sub-path.
void RoundedPath(cairo_t* cr, double x, double y, double width, double height, double rx, double ry);

// A decoded picture of the skin resource (a new reference; release with cairo_surface_destroy), or
// null when the file is missing or is no picture. Decoded once per file and resource, any thread.
cairo_surface_t* LoadPicture(const std::wstring& file);
// Forgets the decoded pictures (the resource changed).
void ForgetPictures();

// The window's picture, brought up to date (layout, then the part that changed), or null when the window
// has no controls or no size. The window's thread only.
Canvas* PaintWindow(CPaintManagerUI* manager);
Canvas& CanvasOf(CPaintManagerUI& manager);

}  // namespace DuiLib::detail

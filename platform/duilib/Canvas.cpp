/*
 * Keeps each window's picture as a cairo image surface, redraws only its damaged region, and
 * decodes skin pictures once into a process-wide cache. Invalidate and InvalidateAll collect
 * damage. Paint recreates the surface when the client size changed, clips to the damage, clears
 * that area to transparent, optionally rounds the corners, and hands the root control a
 * PaintContext disguised as its HDC. The pango context and font descriptions are made lazily per
 * canvas and dropped by ForgetFonts. LoadPicture gives callers their own reference to surfaces the
 * cache keeps one reference to until ForgetPictures.
 */
#include "platform/duilib/Canvas.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/duilib/Internal.h"
#include "platform/duilib/UIControl.h"
#include "platform/duilib/UIManager.h"

namespace DuiLib::detail {

namespace {

// Converts edges to origin and size: {10,20,30,50} becomes x 10, y 20, width 20, height 30.
cairo_rectangle_int_t ToCairo(const RECT& rc) {
    return cairo_rectangle_int_t{rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
}

// Skin pictures by file (lower case, "/"): decoded once, shared by every window of every thread (cairo
// reference counts are atomic, and a decoded picture is never written again).
struct PictureCache {
    std::mutex lock;
    // A null value records a failed read or decode, so that file is not read again until
    // ForgetPictures.
    std::unordered_map<std::string, cairo_surface_t*> pictures;  // null: the file is no picture
};

PictureCache& ThePictures() {
    // Heap-allocated and never freed, so it is not destroyed at exit.
    static PictureCache* cache = new PictureCache();
    return *cache;
}

// Case and separators are normalised, so L"Skin\\Btn.PNG" and L"skin/btn.png" share the key
// "skin/btn.png".
std::string PictureKey(const std::wstring& file) {
    std::string key = Utf8(Lower(file));
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// gdk-pixbuf's straight RGBA as cairo's premultiplied ARGB.
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    // ARGB32 pixels are native-endian 32-bit words, so packing each one as a uint32_t puts alpha
    // in the top byte on any byte order.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Direct writes to the surface's data must be bracketed by flush before and mark_dirty after.
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are located by stride, not width, because both pixbuf and surface may pad their
        // rows; the ptrdiff_t cast keeps y * stride from overflowing int.
        const guchar* in = source + static_cast<ptrdiff_t>(y) * sourceStride;
        auto* out = reinterpret_cast<uint32_t*>(target + static_cast<ptrdiff_t>(y) * targetStride);
        for (int x = 0; x < width; ++x, in += channels) {
            // A three-channel pixbuf has no alpha, so its pixels are opaque.
            const uint32_t alpha = channels == 4 ? in[3] : 255;
            // Rounds to nearest: value 200 with alpha 128 gives (25600 + 127) / 255 = 100.
            auto premultiply = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
            out[x] =
                (alpha << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) | premultiply(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* DecodePicture(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    cairo_surface_t* surface = nullptr;
    // Decoding completes only on close, so both write and close must succeed. On failure the
    // loader is still closed, with its second error ignored.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        // The pixbuf belongs to the loader. Its pixels are copied into the surface, so unreffing
        // the loader below is allowed.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            surface = SurfaceFromPixbuf(pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    // An error from either write or close is logged once and freed, and null is returned.
    if (error) {
        Log().warn("a skin picture cannot be decoded: {}", error->message);
        g_error_free(error);
    }
    g_object_unref(loader);
    return surface;
}

}  // namespace

void RoundedPath(cairo_t* cr, double x, double y, double width, double height, double rx, double ry) {
    // Radii are clamped to half the sides: width 20 with rx 15 uses rx 10. A radius of zero or
    // less draws a plain rectangle.
    rx = std::min(rx, width / 2);
    ry = std::min(ry, height / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, width, height);
        return;
    }
    // A new sub-path keeps the first arc from being joined by a line to any earlier current point.
    cairo_new_sub_path(cr);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // Scaling by the radii turns the unit-circle arcs into elliptic corners; w and h are the sides
    // measured in radii.
    cairo_scale(cr, rx, ry);
    const double w = width / rx;
    const double h = height / ry;
    cairo_arc(cr, w - 1, 1, 1, -G_PI / 2, 0);
    cairo_arc(cr, w - 1, h - 1, 1, 0, G_PI / 2);
    cairo_arc(cr, 1, h - 1, 1, G_PI / 2, G_PI);
    cairo_arc(cr, 1, 1, 1, G_PI, 3 * G_PI / 2);
    // Cairo keeps the path in device space, so restoring the transform removes the scale without
    // changing the path.
    cairo_restore(cr);
    cairo_close_path(cr);
}

cairo_surface_t* LoadPicture(const std::wstring& file) {
    // An empty name returns null and is not cached.
    if (file.empty()) {
        return nullptr;
    }
    const std::string key = PictureKey(file);
    PictureCache& cache = ThePictures();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.pictures.find(key);
        if (it != cache.pictures.end()) {
            return it->second ? cairo_surface_reference(it->second) : nullptr;
        }
    }
    std::string bytes;
    cairo_surface_t* surface = nullptr;
    if (CPaintManagerUI::ReadResourceFile(file.c_str(), &bytes)) {
        surface = DecodePicture(bytes);
    }
    std::lock_guard<std::mutex> guard(cache.lock);
    auto inserted = cache.pictures.emplace(key, surface);
    // When the emplace loses, this thread's copy is dropped and the cached one is used, whether it
    // is a surface or null.
    if (!inserted.second) {
        // Another thread decoded it meanwhile.
        if (surface) {
            cairo_surface_destroy(surface);
        }
        surface = inserted.first->second;
    }
    // The cache keeps its own reference; the caller receives a fresh one.
    return surface ? cairo_surface_reference(surface) : nullptr;
}

void ForgetPictures() {
    PictureCache& cache = ThePictures();
    std::lock_guard<std::mutex> guard(cache.lock);
    // Only the cache's references are dropped; surfaces that callers still hold stay alive until
    // they destroy them.
    for (auto& entry : cache.pictures) {
        if (entry.second) {
            cairo_surface_destroy(entry.second);
        }
    }
    cache.pictures.clear();
}

// The region starts empty and m_allDirty starts true, so the first Paint redraws everything.
Canvas::Canvas() : m_dirty(cairo_region_create()) {}

Canvas::~Canvas() {
    for (auto& font : m_fonts) {
        pango_font_description_free(font.second);
    }
    if (m_pango) {
        g_object_unref(m_pango);
    }
    cairo_region_destroy(m_dirty);
    if (m_surface) {
        cairo_surface_destroy(m_surface);
    }
}

void Canvas::Invalidate(const RECT& rc) {
    // Empty or inverted rectangles are ignored, and so is any damage while everything is already
    // due for a redraw.
    if (m_allDirty || rc.right <= rc.left || rc.bottom <= rc.top) {
        return;
    }
    const cairo_rectangle_int_t area = ToCairo(rc);
    cairo_region_union_rectangle(m_dirty, &area);
}

void Canvas::InvalidateAll() {
    m_allDirty = true;
}

bool Canvas::IsDirty() const {
    return m_allDirty || !cairo_region_is_empty(m_dirty);
}

void Canvas::Paint(CPaintManagerUI* manager, CControlUI* root, SIZE client, SIZE round) {
    // Cleared first, so LastPainted is empty after any early return.
    m_lastPainted.clear();
    if (client.cx <= 0 || client.cy <= 0) {
        return;
    }
    // A size change replaces the surface and forces a full redraw.
    if (!m_surface || cairo_image_surface_get_width(m_surface) != client.cx ||
        cairo_image_surface_get_height(m_surface) != client.cy) {
        if (m_surface) {
            cairo_surface_destroy(m_surface);
        }
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, client.cx, client.cy);
        m_allDirty = true;
    }
    const cairo_rectangle_int_t whole{0, 0, client.cx, client.cy};
    // Damage is clipped to the client area, which drops leftovers outside it after a shrink.
    cairo_region_t* region = m_allDirty ? cairo_region_create_rectangle(&whole) : cairo_region_copy(m_dirty);
    cairo_region_intersect_rectangle(region, &whole);
    m_allDirty = false;
    // Damage is reset before drawing, so invalidations made during DoPaint are kept for the next
    // Paint.
    cairo_region_destroy(m_dirty);
    m_dirty = cairo_region_create();
    if (cairo_region_is_empty(region)) {
        cairo_region_destroy(region);
        return;
    }

    PaintStats& stats = m_stats;
    ++stats.paints;
    stats.paintedPixels = 0;
    // Reset per redraw; the text drawing code counts into them through MutableStats.
    stats.unknownGlyphs = 0;
    stats.cutTexts = 0;
    cairo_t* cr = cairo_create(m_surface);
    const int count = cairo_region_num_rectangles(region);
    for (int i = 0; i < count; ++i) {
        cairo_rectangle_int_t area;
        cairo_region_get_rectangle(region, i, &area);
        // All rectangles go into one path, so the clip below is their union.
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        stats.paintedPixels += static_cast<long>(area.width) * area.height;
        m_lastPainted.push_back(RECT{area.x, area.y, area.x + area.width, area.y + area.height});
    }
    cairo_clip(cr);
    cairo_save(cr);
    // CLEAR makes the damaged area transparent, so nothing of the old picture remains where
    // controls do not paint.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    // The skin's roundcorner size is halved into radii: 8,8 gives corners of radius 4.
    if (round.cx > 0 && round.cy > 0) {
        // The window's corners are cut as the skin's roundcorner asks.
        RoundedPath(cr, 0, 0, client.cx, client.cy, round.cx / 2.0, round.cy / 2.0);
        cairo_clip(cr);
    }
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region, &extents);
    // Controls receive the damage's bounding box, while the clip still limits pixels to the
    // damaged rectangles themselves.
    const RECT paint{extents.x, extents.y, extents.x + extents.width, extents.y + extents.height};
    PaintContext context{cr, this, manager};
    // The HDC points to a PaintContext on this stack frame and is valid only during this DoPaint;
    // ContextOf turns it back into the context.
    root->DoPaint(reinterpret_cast<HDC>(&context), paint);
    cairo_destroy(cr);
    cairo_region_destroy(region);
    // Flushes the surface so that readers of its data, such as PNG encoding, see the new pixels.
    cairo_surface_flush(m_surface);
}

bool Canvas::EncodePng(std::string* bytes) const {
    return EncodePng(m_surface, bytes);
}

bool Canvas::EncodePng(cairo_surface_t* surface, std::string* bytes) {
    if (!surface || !bytes) {
        return false;
    }
    bytes->clear();
    // The lambda captures nothing, so it converts to the plain function pointer cairo takes; the
    // closure is the output string.
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    // On failure, bytes may hold a partial PNG.
    return cairo_surface_write_to_png_stream(surface, write, bytes) == CAIRO_STATUS_SUCCESS;
}

PangoContext* Canvas::Pango() {
    // Made once per canvas with grayscale antialiasing and slight hinting, and freed in the
    // destructor.
    if (!m_pango) {
        m_pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(m_pango, options);
        cairo_font_options_destroy(options);
    }
    return m_pango;
}

void Canvas::ForgetFonts() {
    for (auto& font : m_fonts) {
        pango_font_description_free(font.second);
    }
    m_fonts.clear();
    // Fonts may change text metrics, so everything is marked for redraw.
    m_allDirty = true;
}

// Descriptions are cached by id, negative ids included. A negative id uses the manager's default
// font; with no manager, or no info, the font is Sans at 12.
const PangoFontDescription* Canvas::Font(CPaintManagerUI* manager, int id) {
    auto it = m_fonts.find(id);
    if (it != m_fonts.end()) {
        return it->second;
    }
    const TFontInfo* info =
        manager ? (id < 0 ? manager->GetDefaultFontInfo() : manager->GetFontInfo(id)) : nullptr;
    PangoFontDescription* font = pango_font_description_new();
    // The skins name Windows fonts; fontconfig maps them to what is installed (and falls back per script,
    // so every language's glyphs are found).
    const std::string family = info && !info->sFontName.IsEmpty() ? Utf8(info->sFontName.Str()) : "Sans";
    // The family is a comma-separated list, so pango tries each one in turn when the skin's font
    // is not installed.
    pango_font_description_set_family(font, (family + ",Noto Sans,Noto Sans CJK SC,Sans").c_str());
    pango_font_description_set_absolute_size(font,
                                             (info && info->iSize > 0 ? info->iSize : 12) * PANGO_SCALE);
    pango_font_description_set_weight(font, info && info->bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, info && info->bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // The canvas owns the description and frees it in ForgetFonts or its destructor.
    m_fonts.emplace(id, font);
    return font;
}

}  // namespace DuiLib::detail

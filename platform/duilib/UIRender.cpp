/*
 * Draws the toolkit's colours, gradients, lines, rectangles, nine-patch pictures and texts with
 * cairo and pango onto the paint context that an HDC maps to. Each drawing method first looks up
 * that context with ContextOf and does nothing when the handle has none. Picture strings are
 * parsed into ImageAttributes and painted one cell at a time through DrawCell. Texts go through
 * DrawTextCore: it builds a pango layout with LayOutText, which converts the toolkit's markup with
 * ToPangoMarkup when html is set, adds glyph and truncation counts to the canvas stats, and draws
 * the layout clipped to the rectangle. GetTextSize measures with the same LayOutText and needs no
 * HDC.
 */
#include "platform/duilib/UIRender.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIControl.h"
#include "platform/duilib/UIManager.h"

namespace DuiLib {

namespace {

using detail::ContextOf;
using detail::Utf8;

// Links have no colour of their own in the skins: one that reads on dark and light backgrounds.
constexpr DWORD kLinkColor = 0xFF4A9EFF;

// Zero or negative width or height counts as empty, so inverted rectangles are empty too.
bool IsEmpty(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}

// Always writes the overlap to out, even when it is empty. Each field is read before it is
// written, so out may be the same object as a.
bool Intersect(RECT* out, const RECT& a, const RECT& b) {
    out->left = std::max(a.left, b.left);
    out->top = std::max(a.top, b.top);
    out->right = std::min(a.right, b.right);
    out->bottom = std::min(a.bottom, b.bottom);
    return !IsEmpty(*out);
}

// Colours are 0xAARRGGBB and alpha further scales the colour's own opacity. For example,
// 0x80FF0000 gives red 1.0 and opacity 128/255, about 0.5.
void SetColor(cairo_t* cr, DWORD color, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0 * alpha);
}

// --- Picture attributes ---

struct ImageAttributes {
    std::wstring file;
    // Used only when hasSource is set; hasSource holds ParseRect's result, so a value that fails
    // to parse falls back to the whole picture.
    RECT source{0, 0, 0, 0};
    bool hasSource = false;
    RECT dest{0, 0, 0, 0};
    // When false the picture fills rcItem; when true, dest holds offsets from rcItem's top-left.
    bool hasDest = false;
    RECT corner{0, 0, 0, 0};
    // Opacity from 0 to 255, later divided by 255 to give the paint alpha.
    int fade = 255;
    // Leaves out the middle cell of the nine-patch, so only the frame is drawn.
    bool hole = false;
    bool xtiled = false;
    bool ytiled = false;
};

// Applies "name='value' ..." settings; a text without '=' is the file alone.
void ParseImageAttributes(const std::wstring& text, ImageAttributes* attributes) {
    // DrawImageString calls this twice, first with the image and then with the modifier. Each call
    // only overwrites the settings it names, and an empty text changes nothing.
    if (text.find(L'=') == std::wstring::npos) {
        if (!text.empty()) {
            attributes->file = text;
        }
        return;
    }
    detail::ForEachQuotedSetting(text, [attributes](const std::wstring& name, const std::wstring& value) {
        if (name == L"file" || name == L"res") {
            attributes->file = value;
        } else if (name == L"source") {
            attributes->hasSource = ParseRect(value.c_str(), &attributes->source);
        } else if (name == L"dest") {
            attributes->hasDest = ParseRect(value.c_str(), &attributes->dest);
        } else if (name == L"corner") {
            ParseRect(value.c_str(), &attributes->corner);
        } else if (name == L"fade") {
            // The value is clamped, so 'fade=300' gives 255 and 'fade=-5' gives 0.
            attributes->fade =
                std::max(0, std::min(255, static_cast<int>(std::wcstol(value.c_str(), nullptr, 10))));
        } else if (name == L"hole") {
            attributes->hole = ParseBool(value.c_str());
        } else if (name == L"xtiled") {
            attributes->xtiled = ParseBool(value.c_str());
        } else if (name == L"ytiled") {
            attributes->ytiled = ParseBool(value.c_str());
        }
    });
}

// One cell of a nine-patch: the picture's `src` part stretched (or tiled) over `dst`.
void DrawCell(cairo_t* cr, cairo_surface_t* picture, const RECT& src, const RECT& dst, bool xtiled,
              bool ytiled, double alpha) {
    if (IsEmpty(src) || IsEmpty(dst)) {
        return;
    }
    // The subsurface limits the repeat or pad extension to this part of the picture rather than
    // the whole file.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(picture, src.left, src.top,
                                                               src.right - src.left, src.bottom - src.top);
    // A tiled axis keeps scale 1 so the part repeats at its own size; otherwise it stretches. For
    // example, an 8-pixel part over 32 pixels gives a scale of 4.
    const double sx = xtiled ? 1.0 : static_cast<double>(dst.right - dst.left) / (src.right - src.left);
    const double sy = ytiled ? 1.0 : static_cast<double>(dst.bottom - dst.top) / (src.bottom - src.top);
    cairo_save(cr);
    cairo_rectangle(cr, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
    cairo_clip(cr);
    cairo_translate(cr, dst.left, dst.top);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, part, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // PAD repeats the part's edge pixels outward, so the filter does not blend the cell border
    // with transparency when the part is stretched.
    cairo_pattern_set_extend(pattern, xtiled || ytiled ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    // Unscaled cells use nearest sampling, so pixels copy exactly without blur.
    cairo_pattern_set_filter(pattern, sx == 1.0 && sy == 1.0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(part);
}

// --- Texts ---

void AppendEscaped(std::string* out, const std::wstring& text) {
    const std::string utf8 = Utf8(text);
    // Escapes &, <, > and quotes, so user text cannot open pango tags.
    gchar* escaped = g_markup_escape_text(utf8.c_str(), static_cast<gssize>(utf8.size()));
    *out += escaped;
    g_free(escaped);
}

std::string HexColor(DWORD color) {
    // The alpha byte is dropped, so 0xFF4A9EFF gives "#4A9EFF". The buffer holds '#', six digits
    // and the terminator.
    char text[8];
    std::snprintf(text, sizeof(text), "#%06X", static_cast<unsigned>(color & 0xFFFFFF));
    return text;
}

// The toolkit's markup as pango markup. Every character of the text is escaped; only tags this function
// writes itself reach pango, and each tag it opens is closed, so the result always parses.
std::string ToPangoMarkup(const std::wstring& text, detail::Canvas* canvas, CPaintManagerUI* manager) {
    std::string out;
    // A stack of open tags. An {s} tag is stored as 'c' because both open a span.
    std::vector<wchar_t> open;  // kinds of the open tags: b i u c f a p
    auto closeTag = [&out](wchar_t kind) {
        switch (kind) {
            case L'b':
                out += "</b>";
                break;
            case L'i':
                out += "</i>";
                break;
            case L'u':
                out += "</u>";
                break;
            case L'p':
                out += "\n";
                break;
            default:
                out += "</span>";
                break;
        }
    };
    size_t at = 0;
    std::wstring literal;
    while (at < text.size()) {
        const wchar_t ch = text[at];
        // A tag starts with '{' or '<' and runs to the next matching '}' or '>'. Any other
        // character, or a tag longer than 64 characters or never closed, is kept as text.
        const wchar_t closing = ch == L'{' ? L'}' : (ch == L'<' ? L'>' : 0);
        const size_t end = closing ? text.find(closing, at + 1) : std::wstring::npos;
        if (!closing || end == std::wstring::npos || end - at > 64) {
            literal += ch;
            ++at;
            continue;
        }
        // The body is the text between the brackets. Its first character, lowercased, is the tag
        // kind; whatever follows, without leading spaces, is the argument.
        std::wstring body = text.substr(at + 1, end - at - 1);
        const bool isClose = !body.empty() && body[0] == L'/';
        if (isClose) {
            body.erase(0, 1);
        }
        const wchar_t kind = body.empty() ? 0 : static_cast<wchar_t>(std::towlower(body[0]));
        std::wstring argument = body.size() > 1 ? body.substr(1) : L"";
        const bool bare = body.size() == 1;
        while (!argument.empty() && argument[0] == L' ') {
            argument.erase(0, 1);
        }
        bool known = true;
        std::string opening;
        if (isClose) {
            // A closing tag must be bare. "{/c red}" is therefore unknown and stays literal, while
            // "{/x}" is known but has nothing to close.
            known = bare && std::wcschr(L"biucfaps", kind) != nullptr;
        } else if (bare && kind == L'n') {
            opening = "\n";
        } else if (bare && (kind == L'b' || kind == L'i' || kind == L'u')) {
            opening = std::string("<") + static_cast<char>(kind) + ">";
        } else if (bare && (kind == L'p' || kind == L's')) {
            // {p} writes nothing when opened and a line break when closed.
            opening = kind == L'p' ? "" : "<span>";
        } else if (kind == L'c' && body.size() > 1 && body[1] == L' ') {
            // A colour that does not read leaves the colour as it was.
            const DWORD color = ParseColor(argument.c_str());
            opening = color != 0 ? "<span foreground=\"" + HexColor(color) + "\">" : "<span>";
        } else if (kind == L'f' && body.size() > 1 && body[1] == L' ') {
            const int id = static_cast<int>(std::wcstol(argument.c_str(), nullptr, 10));
            // The font id is turned into pango's font description string and escaped, because it
            // is placed inside an attribute value.
            gchar* description = pango_font_description_to_string(canvas->Font(manager, id));
            gchar* escaped = g_markup_escape_text(description, -1);
            opening = std::string("<span font_desc=\"") + escaped + "\">";
            g_free(escaped);
            g_free(description);
        } else if (kind == L'a' && (bare || body[1] == L' ')) {
            // A link only gets the link colour and an underline; no target is kept.
            opening = "<span foreground=\"" + HexColor(kLinkColor) + "\" underline=\"single\">";
        } else if ((kind == L'x' || kind == L'y') && body.size() > 1 && body[1] == L' ') {
            opening = "";  // indents: nothing to draw
        } else {
            known = false;
        }
        // An unrecognised tag falls back to literal text one character at a time, so its brackets
        // end up escaped in the output.
        if (!known) {
            literal += ch;
            ++at;
            continue;
        }
        // Literal text is flushed before each tag so it stays in order with the tags.
        AppendEscaped(&out, literal);
        literal.clear();
        at = end + 1;
        if (isClose) {
            // A closing tag with nothing matching on the stack is consumed and writes nothing.
            const auto found = std::find(open.rbegin(), open.rend(), kind == L's' ? L'c' : kind);
            if (found != open.rend()) {
                // Tags left open inside the one closed end with it.
                while (!open.empty()) {
                    const wchar_t last = open.back();
                    open.pop_back();
                    closeTag(last);
                    if (last == (kind == L's' ? L'c' : kind)) {
                        break;
                    }
                }
            }
            continue;
        }
        // {n}, {x ...} and {y ...} write their output but push nothing, so no closing tag is ever
        // written for them.
        out += opening;
        if (kind == L'b' || kind == L'i' || kind == L'u' || kind == L'c' || kind == L'f' || kind == L'a' ||
            kind == L'p') {
            open.push_back(kind);
        } else if (kind == L's') {
            open.push_back(L'c');
        }
    }
    AppendEscaped(&out, literal);
    // Tags still open at the end are closed in reverse order, so the markup stays balanced.
    while (!open.empty()) {
        closeTag(open.back());
        open.pop_back();
    }
    return out;
}

void LayOutText(PangoLayout* layout, detail::Canvas* canvas, CPaintManagerUI* manager,
                const std::wstring& text, int font, bool html, int width, int height, UINT style) {
    // A negative font id uses the default font info; without a manager no font info is read, so no
    // underline can come from the font.
    const PangoFontDescription* description = canvas->Font(manager, font);
    pango_layout_set_font_description(layout, description);
    const TFontInfo* info =
        manager ? (font < 0 ? manager->GetDefaultFontInfo() : manager->GetFontInfo(font)) : nullptr;
    bool marked = false;
    if (html) {
        const std::string markup = ToPangoMarkup(text, canvas, manager);
        PangoAttrList* attributes = nullptr;
        char* plain = nullptr;
        // If the markup does not parse, marked stays false and the raw text is shown as plain
        // text.
        if (pango_parse_markup(markup.c_str(), -1, 0, &attributes, &plain, nullptr, nullptr)) {
            pango_layout_set_text(layout, plain, -1);
            pango_layout_set_attributes(layout, attributes);
            pango_attr_list_unref(attributes);
            g_free(plain);
            marked = true;
        }
    }
    if (!marked) {
        pango_layout_set_text(layout, Utf8(text).c_str(), -1);
        // This clears attributes left from an earlier use of the layout.
        pango_layout_set_attributes(layout, nullptr);
    }
    // An underlined font gets one underline attribute over the whole text. It is added to a copy
    // of any markup attributes, ahead of those that start at the same index.
    if (info && info->bUnderline) {
        PangoAttrList* attributes = pango_layout_get_attributes(layout);
        PangoAttrList* list = attributes ? pango_attr_list_copy(attributes) : pango_attr_list_new();
        pango_attr_list_insert_before(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);
    }
    // Text counts as single-line unless word breaking is asked for and DT_SINGLELINE is not set.
    const bool singleLine = (style & DT_SINGLELINE) != 0 || (style & DT_WORDBREAK) == 0;
    // Markup keeps paragraph mode off, so line breaks from {n} and {/p} still start new lines.
    pango_layout_set_single_paragraph_mode(layout, singleLine && !html);
    pango_layout_set_alignment(layout, (style & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                       : (style & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                            : PANGO_ALIGN_LEFT);
    // A width of zero or less leaves the layout unbounded and never ellipsized; that is how
    // scrolled text and unlimited measuring are laid out.
    if (width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        // Every text that does not fit ends in an ellipsis rather than leaving its control.
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        if (!singleLine) {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            // Wrapped text is limited to the rectangle's height. A height of zero or less passes
            // -1 instead of a pixel limit.
            pango_layout_set_height(layout, height > 0 ? height * PANGO_SCALE : -1);
        } else {
            pango_layout_set_height(layout, -1);
        }
    } else {
        pango_layout_set_width(layout, -1);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    }
}

// `scrolled`: one unbroken line, `offset` pixels of it left of rc.
void DrawTextCore(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text, DWORD color, int font,
                  UINT style, bool html, bool scrolled = false, int offset = 0) {
    detail::PaintContext* context = ContextOf(dc);
    // Nothing is drawn for a missing context, null or empty text, an empty rectangle or a fully
    // transparent colour.
    if (!context || !text || !*text || IsEmpty(rc) || (color >> 24) == 0) {
        return;
    }
    detail::Canvas* canvas = context->canvas;
    cairo_t* cr = context->cr;
    PangoContext* pango = canvas->Pango();
    pango_cairo_update_context(cr, pango);
    PangoLayout* layout = pango_layout_new(pango);
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    // Scrolled text is forced onto one left-aligned line, and LayOutText gets width 0 so it is
    // neither wrapped nor ellipsized.
    if (scrolled) {
        style = (style | DT_SINGLELINE) & ~static_cast<UINT>(DT_WORDBREAK | DT_CENTER | DT_RIGHT);
    }
    LayOutText(layout, canvas, manager, text, font, html, scrolled ? 0 : width, height, style);
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    detail::PaintStats& stats = canvas->MutableStats();
    stats.unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
    // A text is counted as cut when pango ellipsized it or when its lines are taller than the
    // rectangle.
    if (pango_layout_is_ellipsized(layout) || textHeight > height) {
        ++stats.cutTexts;
    }
    double y = rc.top;
    // With DT_VCENTER, a rectangle 20 high and text 14 high gives y = top + 3. DT_BOTTOM aligns
    // the last line with the bottom edge.
    if (style & DT_VCENTER) {
        y = rc.top + (height - textHeight) / 2.0;
    } else if (style & DT_BOTTOM) {
        y = rc.bottom - textHeight;
    }
    // Text taller than the rectangle is pinned to the top, so its first line stays visible instead
    // of being centred off both edges.
    y = std::max<double>(y, rc.top);
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, width, height);
    cairo_clip(cr);
    SetColor(cr, color);
    // The x position moves left by offset. With offset 30, the first 30 pixels of the line fall
    // left of rc and are clipped. y is floored to a whole pixel.
    cairo_move_to(cr, rc.left - (scrolled ? offset : 0), std::floor(y));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

}  // namespace

void CRenderEngine::DrawColor(HDC dc, const RECT& rc, DWORD color) {
    detail::PaintContext* context = ContextOf(dc);
    // A fully transparent colour or an empty rectangle draws nothing.
    if (!context || (color >> 24) == 0 || IsEmpty(rc)) {
        return;
    }
    SetColor(context->cr, color);
    cairo_rectangle(context->cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_fill(context->cr);
}

void CRenderEngine::DrawGradient(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical) {
    detail::PaintContext* context = ContextOf(dc);
    if (!context || IsEmpty(rc)) {
        return;
    }
    // Each stop keeps its own alpha, so no transparency check is made. The gradient runs from top
    // to bottom or from left to right edge across the rectangle.
    cairo_pattern_t* gradient = vertical ? cairo_pattern_create_linear(0, rc.top, 0, rc.bottom)
                                         : cairo_pattern_create_linear(rc.left, 0, rc.right, 0);
    auto stop = [gradient](double offset, DWORD color) {
        cairo_pattern_add_color_stop_rgba(gradient, offset, ((color >> 16) & 0xFF) / 255.0,
                                          ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                                          ((color >> 24) & 0xFF) / 255.0);
    };
    stop(0, first);
    stop(1, second);
    cairo_set_source(context->cr, gradient);
    cairo_rectangle(context->cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_fill(context->cr);
    cairo_pattern_destroy(gradient);
}

void CRenderEngine::DrawLine(HDC dc, const RECT& rc, int size, DWORD color) {
    detail::PaintContext* context = ContextOf(dc);
    // There is no emptiness check, because a horizontal or vertical line has a rectangle with zero
    // height or width. The line runs from the top-left corner to the bottom-right corner.
    if (!context || size <= 0 || (color >> 24) == 0) {
        return;
    }
    cairo_t* cr = context->cr;
    SetColor(cr, color);
    cairo_set_line_width(cr, size);
    // Odd widths shift the line by half a pixel, so a 1-pixel line covers one pixel row instead of
    // half-covering two.
    const double offset = size % 2 ? 0.5 : 0.0;
    cairo_move_to(cr, rc.left + offset, rc.top + offset);
    cairo_line_to(cr, rc.right + offset, rc.bottom + offset);
    cairo_stroke(cr);
}

void CRenderEngine::DrawRect(HDC dc, const RECT& rc, int size, DWORD color, SIZE round) {
    detail::PaintContext* context = ContextOf(dc);
    if (!context || size <= 0 || (color >> 24) == 0 || IsEmpty(rc)) {
        return;
    }
    cairo_t* cr = context->cr;
    SetColor(cr, color);
    cairo_set_line_width(cr, size);
    // The path is inset by half the stroke width so the stroke stays inside rc. For example, size
    // 2 on (0,0,10,10) strokes a path at (1,1) with size 8×8, covering 0 to 10.
    const double inset = size / 2.0;
    // round gives corner diameters, so they are halved to get radii.
    detail::RoundedPath(cr, rc.left + inset, rc.top + inset, rc.right - rc.left - size,
                        rc.bottom - rc.top - size, round.cx / 2.0, round.cy / 2.0);
    cairo_stroke(cr);
}

bool CRenderEngine::DrawImageString(HDC dc, CPaintManagerUI*, const RECT& rcItem, const RECT& rcPaint,
                                    LPCTSTR image, LPCTSTR modify) {
    detail::PaintContext* context = ContextOf(dc);
    if (!context || !image || !*image) {
        // It returns false when there is no context, no image string, the picture fails to load,
        // or the source part is empty. It returns true when the picture is drawn or lies only
        // outside rcPaint.
        return false;
    }
    ImageAttributes attributes;
    ParseImageAttributes(image, &attributes);
    if (modify) {
        ParseImageAttributes(modify, &attributes);
    }
    // Each call releases the surface it loaded with cairo_surface_destroy on every path after this
    // point.
    cairo_surface_t* picture = detail::LoadPicture(attributes.file);
    if (!picture) {
        return false;
    }
    const int pictureWidth = cairo_image_surface_get_width(picture);
    const int pictureHeight = cairo_image_surface_get_height(picture);
    RECT source{0, 0, pictureWidth, pictureHeight};
    // The source part is clamped to the picture's bounds.
    if (attributes.hasSource) {
        source = RECT{std::max<LONG>(0, attributes.source.left), std::max<LONG>(0, attributes.source.top),
                      std::min<LONG>(attributes.source.right, pictureWidth),
                      std::min<LONG>(attributes.source.bottom, pictureHeight)};
    }
    RECT dest = rcItem;
    if (attributes.hasDest) {
        dest = RECT{rcItem.left + attributes.dest.left, rcItem.top + attributes.dest.top,
                    rcItem.left + attributes.dest.right, rcItem.top + attributes.dest.bottom};
        // dest is made relative to rcItem and then clipped to it, so a picture never draws outside
        // its item.
        Intersect(&dest, dest, rcItem);
    }
    RECT visible;
    // Drawing is limited to the part of dest inside rcPaint. Nothing is drawn when that part is
    // empty.
    if (IsEmpty(source) || !Intersect(&visible, dest, rcPaint)) {
        cairo_surface_destroy(picture);
        return !IsEmpty(source);
    }
    const RECT& c = attributes.corner;
    const double alpha = attributes.fade / 255.0;
    // The nine cells: corners keep their size, edges stretch one way, the middle both (or is left out).
    const LONG sx[4] = {source.left, source.left + c.left, source.right - c.right, source.right};
    // With corner 4 on every side, a 16-pixel source and a 40-pixel dest give sx {0,4,12,16} and
    // dx {0,4,36,40}. The middle column stretches 8 pixels to 32. Corners larger than the source
    // make inverted cells, which DrawCell skips.
    const LONG sy[4] = {source.top, source.top + c.top, source.bottom - c.bottom, source.bottom};
    const LONG dx[4] = {dest.left, dest.left + c.left, dest.right - c.right, dest.right};
    const LONG dy[4] = {dest.top, dest.top + c.top, dest.bottom - c.bottom, dest.bottom};
    cairo_save(context->cr);
    cairo_rectangle(context->cr, visible.left, visible.top, visible.right - visible.left,
                    visible.bottom - visible.top);
    cairo_clip(context->cr);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1 && attributes.hole) {
                continue;
            }
            const RECT src{sx[column], sy[row], sx[column + 1], sy[row + 1]};
            const RECT dst{dx[column], dy[row], dx[column + 1], dy[row + 1]};
            // Tiling only applies to the middle column (xtiled) or middle row (ytiled); corners
            // and the other edges always stretch.
            DrawCell(context->cr, picture, src, dst, attributes.xtiled && column == 1,
                     attributes.ytiled && row == 1, alpha);
        }
    }
    cairo_restore(context->cr);
    cairo_surface_destroy(picture);
    return true;
}

void CRenderEngine::DrawText(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text, DWORD color,
                             int font, UINT style) {
    // Plain text: markup characters are drawn as they are.
    DrawTextCore(dc, manager, rc, text, color, font, style, false);
}

void CRenderEngine::DrawHtmlText(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text, DWORD color,
                                 int font, UINT style) {
    // Toolkit tags are turned into pango markup; see ToPangoMarkup.
    DrawTextCore(dc, manager, rc, text, color, font, style, true);
}

void CRenderEngine::DrawScrolledText(HDC dc, CPaintManagerUI* manager, const RECT& rc, LPCTSTR text,
                                     DWORD color, int font, UINT style, int offset) {
    // offset moves the single unbroken line to the left within rc, as DrawTextCore handles for
    // scrolled text.
    DrawTextCore(dc, manager, rc, text, color, font, style, false, true, offset);
}

SIZE CRenderEngine::GetTextSize(CPaintManagerUI* manager, LPCTSTR text, int font, int width) {
    // Without a manager there is no canvas to lay text out with, so the size is zero, as it is for
    // empty text.
    if (!manager || !text || !*text) {
        return SIZE{0, 0};
    }
    detail::Canvas& canvas = detail::CanvasOf(*manager);
    PangoLayout* layout = pango_layout_new(canvas.Pango());
    // A positive width wraps words within that width. Otherwise the text is measured as one line
    // of unlimited width. The height is 0, so no pixel height limit is set.
    LayOutText(layout, &canvas, manager, text, font, false, width, 0,
               width > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    g_object_unref(layout);
    return SIZE{textWidth, textHeight};
}

}  // namespace DuiLib

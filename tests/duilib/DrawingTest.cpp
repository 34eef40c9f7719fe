// What the toolkit draws: controls where automation reports them, the picture attributes of the skins,
// texts with markup that stay texts and stay inside their control, and a hover that redraws only the
// button it changed.
#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/duilib/Automation.h"
#include "tests/duilib/DuiTestSupport.h"

using namespace DuiLib;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Writes the surface out as a PNG through cairo's stream interface. The lambda captures nothing,
// so it converts to the plain function pointer cairo asks for, and it reaches the output string
// through the closure argument.
std::string EncodePng(cairo_surface_t* surface) {
    std::string bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // cairo hands the PNG over in chunks, in order, so appending each one rebuilds the
            // whole file.
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    return bytes;
}

// Turns PNG bytes back into an image surface that the returned Surface owns and destroys. Reader
// keeps a reference to the bytes and the read offset; it only has to live through the create call
// below, which does all its reading before returning.
Surface DecodePng(const std::string& bytes) {
    struct Reader {
        const std::string& bytes;
        size_t at = 0;
    } reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* in = static_cast<Reader*>(closure);
            // A request that would run past the end of the string is refused with a read error
            // instead of copying bytes that are not there.
            if (in->at + length > in->bytes.size()) {
                return CAIRO_STATUS_READ_ERROR;
            }
            std::memcpy(data, in->bytes.data() + in->at, length);
            in->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    return Surface(surface, cairo_surface_destroy);
}

// The ARGB pixel at (x, y) (premultiplied, as cairo keeps it; the colours here are opaque or clear).
uint32_t Pixel(cairo_surface_t* surface, int x, int y) {
    // Flushing makes any drawing cairo still holds appear in the raw data before it is read. A row
    // starts y * stride bytes in, because the stride can be wider than width * 4. Callers must
    // pass coordinates inside the picture, since nothing here checks them.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x];
}

// A PNG of `columns` x `rows` cells of 10 x 10 pixels, cell (r, c) of colour colors[r * columns + c].
std::string GridPng(int columns, int rows, const std::vector<uint32_t>& colors) {
    // Each cell is 10 pixels square, so GridPng(3, 3, ...) gives a 30 x 30 picture. Colours are
    // taken row by row: cell (1, 2) of a 3-column grid uses colors[5].
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns * 10, rows * 10),
                    cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const uint32_t color = colors[static_cast<size_t>(r * columns + c)];
            // Only the red, green and blue bytes of 0xAARRGGBB are used, each scaled to 0..1. For
            // example, 0xFFAA0000 becomes red 170/255. The fill is opaque, so reading the pixel
            // back gives the same 0xFFRRGGBB value.
            cairo_set_source_rgb(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                                 (color & 0xFF) / 255.0);
            cairo_rectangle(cr, c * 10, r * 10, 10, 10);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    return EncodePng(surface.get());
}

// Nine opaque colours in row order. kGrid[4] is the centre cell, pixels 10..19 each way, and
// kGrid[8] is the bottom-right cell.
const std::vector<uint32_t> kGrid = {0xFFAA0000, 0xFF00AA00, 0xFF0000AA, 0xFFAAAA00, 0xFF00AAAA,
                                     0xFFAA00AA, 0xFF550000, 0xFF005500, 0xFF000055};
// Matches the bkcolor of the root layout that Draw writes, so a sample of this colour means
// nothing was drawn over that pixel.
constexpr uint32_t kBackground = 0xFF202020;

class DrawingTest : public ::testing::Test {
protected:
    // Both pictures are written into the skin folder before any test draws a window that refers to
    // them.
    void SetUp() override {
        skin.Write("Resource/grid.png", GridPng(3, 3, kGrid));
        // A button sprite: normal, hot and pushed frames side by side.
        skin.Write("Resource/button.png", GridPng(3, 1, {0xFF111111, 0xFF777777, 0xFFEEEEEE}));
    }

    // Opens a window of `body` (inside a root layout of the background colour) and takes its picture.
    Surface Draw(const std::string& body, int width, int height, Automation::PictureInfo* info = nullptr) {
        // Rewrites the same skin file on every call, so a test may call Draw again with another
        // body. Font 1, bold at size 20, is the one the markup test's label picks.
        skin.Write("SkinXml/Test/Drawn.xml",
                   "<Window size=\"" + std::to_string(width) + "," + std::to_string(height) +
                       "\"><Font id=\"0\" name=\"Sans\" size=\"14\" default=\"true\"/>"
                       "<Font id=\"1\" name=\"Sans\" size=\"20\" bold=\"true\"/>"
                       "<VerticalLayout bkcolor=\"#FF202020\">" +
                       body + "</VerticalLayout></Window>");
        // Assigning the new window destroys the one from any earlier Draw call.
        window = std::make_unique<RecordingWindow>(L"SkinXml/Test/Drawn.xml");
        EXPECT_NE(window->Create(nullptr, L"Drawn", WS_POPUP | WS_VISIBLE, 0), nullptr);
        std::string png;
        // info may be null when the caller only wants the picture.
        EXPECT_TRUE(Automation::TakePicture(window->GetHWND(), &png, info));
        return DecodePng(png);
    }

    // Looks the name up in the automation dump and returns the first entry that matches. A missing
    // name records a failure and returns an empty rectangle, which the callers' size checks then
    // reject.
    RECT PositionOf(const std::wstring& name) {
        std::vector<Automation::ControlEntry> entries;
        EXPECT_TRUE(Automation::DumpWindow(window->GetHWND(), &entries));
        for (const auto& entry : entries) {
            if (entry.name == name) {
                return entry.rect;
            }
        }
        // Each wide character is narrowed one by one, which is enough for the ASCII names these
        // tests use.
        ADD_FAILURE() << "no control " << std::string(name.begin(), name.end());
        return RECT{0, 0, 0, 0};
    }

    // Members are destroyed in reverse order, so the window goes before the skin folder it was
    // loaded from.
    SkinFolder skin;
    std::unique_ptr<RecordingWindow> window;
};

// Covers each way the layouts place a child: a fixed width, inset and childpadding, a child's own
// padding, a width taken from what is left over, and a floating pos. Every control has its own
// colour, so a misplaced rectangle shows up as a wrong pixel.
TEST_F(DrawingTest, ControlsAreDrawnExactlyWhereAutomationReportsThem) {
    Surface picture = Draw(R"(
        <HorizontalLayout height="40" inset="5,5,5,5" childpadding="7">
          <Button name="a" width="50" bkcolor="#FFFF0000"/>
          <Label name="b" bkcolor="#FF00FF00" padding="3,4,0,2"/>
          <Edit name="c" width="33" bkcolor="#FF0000FF"/>
        </HorizontalLayout>
        <Control name="d" height="20" padding="11,6,13,0" bkcolor="#FFFFFF00"/>
        <Container height="50"><Control name="e" float="true" pos="17,9,40,30" bkcolor="#FF00FFFF"/></Container>)",
                           200, 150);
    ASSERT_TRUE(picture);
    const std::pair<const wchar_t*, uint32_t> controls[] = {
        {L"a", 0xFFFF0000}, {L"b", 0xFF00FF00}, {L"c", 0xFF0000FF}, {L"d", 0xFFFFFF00}, {L"e", 0xFF00FFFF}};
    for (const auto& [name, color] : controls) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        const RECT rc = PositionOf(name);
        ASSERT_GT(rc.right, rc.left);
        ASSERT_GT(rc.bottom, rc.top);
        // The control's first and last pixels are its colour; the pixels just outside are not.
        EXPECT_EQ(Pixel(picture.get(), rc.left, rc.top), color);
        EXPECT_EQ(Pixel(picture.get(), rc.right - 1, rc.bottom - 1), color);
        // The four pixels just outside the control fall in a gap made by inset, padding or
        // childpadding, or on a neighbour, so none of them may carry this control's colour.
        EXPECT_NE(Pixel(picture.get(), rc.left - 1, rc.top), color);
        EXPECT_NE(Pixel(picture.get(), rc.right, rc.bottom - 1), color);
        EXPECT_NE(Pixel(picture.get(), rc.left, rc.top - 1), color);
        EXPECT_NE(Pixel(picture.get(), rc.left, rc.bottom), color);
    }
}

// Each case draws grid.png as the bkimage of a control at the window's top-left corner, so the
// sample coordinates are pixels of both the window and the control. Stretched example: 30 pixels
// become 60, so (55, 55) comes from source (27, 27), which is cell (2, 2), kGrid[8].
TEST_F(DrawingTest, PictureAttributesPlaceAndCutThePicture) {
    struct Sample {
        int x;
        int y;
        uint32_t color;
    };
    struct Case {
        const char* what;
        std::string image;
        int width;
        int height;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {"stretched over the control",
         "grid.png",
         60,
         60,
         {{5, 5, kGrid[0]}, {30, 30, kGrid[4]}, {55, 55, kGrid[8]}}},
        {"nine-patch corners keep their size",
         "file='grid.png' corner='10,10,10,10'",
         90,
         60,
         {{5, 5, kGrid[0]}, {15, 5, kGrid[1]}, {85, 5, kGrid[2]}, {45, 30, kGrid[4]}, {85, 55, kGrid[8]}}},
        {"a hole leaves the middle out",
         "file='grid.png' corner='10,10,10,10' hole='true'",
         90,
         60,
         {{45, 30, kBackground}, {5, 5, kGrid[0]}, {45, 55, kGrid[7]}}},
        {"source picks a part",
         "file='grid.png' source='10,10,20,20'",
         40,
         40,
         {{1, 1, kGrid[4]}, {38, 38, kGrid[4]}}},
        {"dest places it inside the control",
         "file='grid.png' dest='0,0,30,30'",
         60,
         60,
         {{5, 5, kGrid[0]}, {25, 25, kGrid[8]}, {45, 45, kBackground}}},
        {"fade 0 draws nothing",
         "file='grid.png' fade='0'",
         30,
         30,
         {{5, 5, kBackground}, {15, 15, kBackground}}},
        {"xtiled repeats the middle",
         "file='grid.png' source='0,0,20,10' corner='0,0,0,0' xtiled='true'",
         60,
         10,
         {{5, 5, kGrid[0]}, {15, 5, kGrid[1]}, {45, 5, kGrid[0]}}},
    };
    // In the nine-patch case the 10-pixel corners keep their size, so (85, 5) is still kGrid[2],
    // while the edges and the middle stretch. With xtiled, the 20-pixel source repeats, so x = 45
    // lands at 45 mod 20 = 5, which is kGrid[0].
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A bare file name becomes "Resource/grid.png". An attribute list loses its leading
        // "file='" (6 characters) and gets "file='Resource/" put back in front, so
        // "file='grid.png' fade='0'" becomes "file='Resource/grid.png' fade='0'".
        const std::string body =
            "<Control name=\"pic\" width=\"" + std::to_string(c.width) + "\" height=\"" +
            std::to_string(c.height) + "\" bkimage=\"" +
            (c.image.find('=') == std::string::npos ? "Resource/" + c.image
                                                    : "file='Resource/" + c.image.substr(6)) +
            "\"/>";
        Surface picture = Draw(body, 100, 80);
        ASSERT_TRUE(picture);
        for (const Sample& sample : c.samples) {
            EXPECT_EQ(Pixel(picture.get(), sample.x, sample.y), sample.color) << sample.x << "," << sample.y;
        }
        // Closes this case's window before the next case rewrites the skin and opens another one.
        window.reset();
    }
}

// The sprite holds three 10 x 10 frames: normal 0x111111 at x 0..9, hot 0x777777 at x 10..19 and
// pushed 0xEEEEEE at x 20..29. Each state's source picks one frame, which is stretched over the 30
// x 10 button.
TEST_F(DrawingTest, HoverRedrawsOnlyTheButtonAndShowsItsHotFrame) {
    const std::string button = R"(<Button name="go" width="30" height="10" padding="20,20,0,0"
        normalimage="file='Resource/button.png' source='0,0,10,10'"
        hotimage="file='Resource/button.png' source='10,0,20,10'"
        pushedimage="file='Resource/button.png' source='20,0,30,10'"/>)";
    Surface before = Draw(button, 120, 80);
    ASSERT_TRUE(before);
    const RECT rc = PositionOf(L"go");
    // Before the hover, the button shows its normal frame.
    EXPECT_EQ(Pixel(before.get(), rc.left + 1, rc.top + 1), 0xFF111111u);

    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"go", true));
    std::string png;
    Automation::PictureInfo changed;
    // kChanged redraws only what needs it and lists those rectangles in changed.redrawn. Each of
    // them has to lie inside the button.
    ASSERT_TRUE(Automation::TakePicture(window->GetHWND(), &png, &changed, Automation::Redraw::kChanged));
    ASSERT_FALSE(changed.redrawn.empty());
    for (const RECT& redrawn : changed.redrawn) {
        EXPECT_GE(redrawn.left, rc.left);
        EXPECT_GE(redrawn.top, rc.top);
        EXPECT_LE(redrawn.right, rc.right);
        EXPECT_LE(redrawn.bottom, rc.bottom);
    }
    Surface hot = DecodePng(png);
    EXPECT_EQ(Pixel(hot.get(), rc.left + 1, rc.top + 1), 0xFF777777u);

    // What was redrawn in part is what a whole redraw draws.
    std::string whole;
    ASSERT_TRUE(Automation::TakePicture(window->GetHWND(), &whole, nullptr, Automation::Redraw::kAll));
    // The partial picture must match a full redraw byte for byte.
    EXPECT_EQ(png, whole);

    // Nothing changed: nothing is redrawn.
    ASSERT_TRUE(Automation::TakePicture(window->GetHWND(), &png, &changed, Automation::Redraw::kChanged));
    EXPECT_TRUE(changed.redrawn.empty());
}

// Tests that hover reaches the list element even when the pointer is over a label nested inside
// it.
TEST_F(DrawingTest, ThePointerOnAnyPartOfAListElementLightsTheElement) {
    Surface picture =
        Draw(R"(<List name="list" height="60" itemhotbkcolor="#FF00AA00" itembkcolor="#FF101010">
          <ListContainerElement name="item" height="30">
            <HorizontalLayout><Control width="20"/><Label name="part" text=" "/></HorizontalLayout>
          </ListContainerElement>
        </List>)",
             100, 80);
    const RECT item = PositionOf(L"item");
    const RECT part = PositionOf(L"part");
    ASSERT_EQ(Pixel(picture.get(), item.left + 2, item.top + 2), 0xFF101010u);

    // Moves the pointer by sending the message straight to the window, then takes a picture of
    // only what changed.
    auto pointerAt = [this](LONG x, LONG y) {
        SendMessageW(window->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        std::string png;
        EXPECT_TRUE(Automation::TakePicture(window->GetHWND(), &png, nullptr, Automation::Redraw::kChanged));
        return DecodePng(png);
    };
    picture = pointerAt(part.left + 5, part.top + 5);
    EXPECT_EQ(Pixel(picture.get(), item.left + 2, item.top + 2), 0xFF00AA00u);
    picture = pointerAt(item.left + 2, item.top + 2);
    EXPECT_EQ(Pixel(picture.get(), item.left + 2, item.top + 2), 0xFF00AA00u);
    // This point is 10 pixels below the 30-high item but still inside the 60-high list, so the
    // pointer is over the list but off the element, which must go back to itembkcolor.
    picture = pointerAt(item.left + 2, item.bottom + 10);
    EXPECT_EQ(Pixel(picture.get(), item.left + 2, item.top + 2), 0xFF101010u);
}

TEST_F(DrawingTest, AVerticalScrollBarScrollsItemsTallerThanTheirLayout) {
    // A 60-high list of four 30-high items below a 20-high band: the wheel moves the items up, they are
    // cut at the list's edge, the thumb follows, and an item moved over the band is not under the pointer.
    Surface picture = Draw(R"(
        <Control name="band" height="20" bkcolor="#FF303030"/>
        <VerticalLayout name="list" height="60" vscrollbar="true">
          <Control name="i0" height="30" bkcolor="#FFAA0000"/>
          <Control name="i1" height="30" bkcolor="#FF00AA00"/>
          <Control name="i2" height="30" bkcolor="#FF0000AA"/>
          <Control name="i3" height="30" bkcolor="#FFAAAA00"/>
        </VerticalLayout>)",
                           100, 100);
    constexpr uint32_t kThumb = 0xFF7A7A7A;
    const RECT list = PositionOf(L"list");
    // The list starts under the 20-high band and is 60 high.
    ASSERT_EQ(list.top, 20);
    ASSERT_EQ(list.bottom, 80);
    // The window is 100 wide and the items end at 92, which leaves 8 pixels for the bar; x = 96
    // samples the middle of the bar. With 120 pixels of items in a 60-high list, the thumb begins
    // in the top half.
    EXPECT_EQ(PositionOf(L"i0").right, 92) << "the bar takes its width off the items";
    EXPECT_EQ(Pixel(picture.get(), 96, list.top + 5), kThumb);
    EXPECT_NE(Pixel(picture.get(), 96, list.bottom - 5), kThumb);

    // A positive notch count scrolls down. -120 per notch is a downward wheel delta; the WORD cast
    // keeps its low 16 bits for the high word of wParam. The pointer is moved over the list before
    // the wheel message is sent.
    auto wheel = [this, list](int notches) {
        SendMessageW(window->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(10, list.top + 10));
        SendMessageW(window->GetHWND(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120 * notches)),
                     MAKELPARAM(10, list.top + 10));
        std::string png;
        EXPECT_TRUE(Automation::TakePicture(window->GetHWND(), &png, nullptr, Automation::Redraw::kChanged));
        return DecodePng(png);
    };
    picture = wheel(1);
    const RECT i1 = PositionOf(L"i1");
    // Since i1 starts 30 below the list's top, this means one notch scrolled by more than 30.
    EXPECT_LT(i1.top, list.top) << "the second item moved partly above the list";
    EXPECT_EQ(Pixel(picture.get(), 10, list.top + 1), 0xFF00AA00u);
    EXPECT_EQ(Pixel(picture.get(), 10, list.top - 2), 0xFF303030u) << "items are cut at the list's edge";
    // The hit test at a point where i1 now lies under the band must still find the band.
    CControlUI* hit = window->Manager().FindControl(POINT{10, list.top - 2});
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->GetName(), L"band");

    picture = wheel(5);
    // Five notches ask for more than the 60 pixels there are to scroll, so the scroll stops with
    // the last item's bottom at the list's bottom.
    EXPECT_EQ(PositionOf(L"i3").bottom, list.bottom) << "the wheel stops at the last item";
    EXPECT_EQ(Pixel(picture.get(), 96, list.bottom - 5), kThumb);
    EXPECT_NE(Pixel(picture.get(), 96, list.top + 5), kThumb);
    // Nine notches up overshoot the start, and the scroll stops at the top.
    picture = wheel(-9);
    EXPECT_EQ(PositionOf(L"i0").top, list.top);
}

TEST_F(DrawingTest, MarkupIsTheToolkitsOnlyAndNeverLeavesTheControl) {
    // Counts the pixels drawn mostly in one colour (text is smoothed at its edges), inside and outside
    // the label "t".
    auto count = [this](cairo_surface_t* picture, uint32_t color, int* inside, int* outside) {
        // Checks blue, green and red to within 60 each and ignores the alpha byte. For example, a
        // smoothed red of 0xD0 against a wanted 0xFF differs by 47 and still counts.
        auto near = [color](uint32_t pixel) {
            for (int shift : {0, 8, 16}) {
                const int want = static_cast<int>((color >> shift) & 0xFF);
                const int have = static_cast<int>((pixel >> shift) & 0xFF);
                if (std::abs(want - have) > 60) {
                    return false;
                }
            }
            return true;
        };
        // Looked up for every picture, since each Draw opens a new window.
        const RECT rc = PositionOf(L"t");
        *inside = *outside = 0;
        for (int y = 0; y < cairo_image_surface_get_height(picture); ++y) {
            for (int x = 0; x < cairo_image_surface_get_width(picture); ++x) {
                if (near(Pixel(picture, x, y))) {
                    const bool in = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
                    ++*(in ? inside : outside);
                }
            }
        }
    };
    // The spacers push the 120-wide label 10 pixels right and 10 down, with space around it for
    // any escaping ink to land in. The text goes into the XML attribute as it is, so the < and &
    // it should show are written as entities.
    auto label = [](const std::string& text) {
        return "<Control height=\"10\"/><HorizontalLayout height=\"30\"><Control width=\"10\"/>"
               "<Label name=\"t\" width=\"120\" font=\"1\" showhtml=\"true\" textcolor=\"#FFFFFFFF\" "
               "text=\"" +
               text + "\"/><Control/></HorizontalLayout>";
    };
    int inside = 0;
    int outside = 0;
    Automation::PictureInfo info;

    // The toolkit's colour tag colours its text.
    Surface picture = Draw(label("{c #FF0000}RED{/c}"), 200, 60, &info);
    count(picture.get(), 0xFFFF0000, &inside, &outside);
    EXPECT_GT(inside, 20);

    // Pango's own markup in a text is text: it colours nothing and breaks nothing.
    picture = Draw(label("&lt;span foreground='#FF0000'&gt;RED&lt;/span&gt;"), 200, 60, &info);
    count(picture.get(), 0xFFFF0000, &inside, &outside);
    EXPECT_EQ(inside, 0);
    count(picture.get(), 0xFFFFFFFF, &inside, &outside);
    EXPECT_GT(inside, 20);

    // Unbalanced, unknown and half tags, and a text far too long: drawn, cut with an ellipsis, and
    // nothing outside the label. The link's colour runs to the end.
    picture = Draw(label("{/b}{b}{i}{c #zz}{f 99}{a javascript:x}&lt;b&gt;{u text that goes on and on "
                         "and on well past the end of its label{/c}{/c}{/a}&amp;&lt;"),
                   200, 60, &info);
    count(picture.get(), 0xFF4A9EFF, &inside, &outside);
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    // Only one text was cut, and every character found a glyph.
    EXPECT_EQ(info.cutTexts, 1);
    EXPECT_EQ(info.unknownGlyphs, 0);
}

}  // namespace

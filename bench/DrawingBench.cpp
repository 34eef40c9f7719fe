// Drawing a window the size of the main window (1000 x 650) with a few hundred controls: the whole
// window against what one button's hover change redraws. Headless; the figures are the drawing alone.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"

using namespace DuiLib;

namespace {

// Rows of cards: a picture, a title, a note and a button each, under a title bar.
std::string ManyControlsSkin() {
    std::string skin = R"(<Window size="1000,650" caption="0,0,0,50">
  <Font id="0" name="Arial" size="12" default="true"/><Font id="1" name="Arial" size="14" bold="true"/>
  <VerticalLayout bkcolor="#FF232323">
    <HorizontalLayout height="50" bkcolor="#FF1D1D1D"><Label text="Library" font="1" textcolor="#FFFFFFFF" padding="20,0,0,0"/></HorizontalLayout>
    <VerticalLayout inset="10,10,10,10" childpadding="8">)";
    // Counts cards across all rows, so every button gets its own name, play0 through play63, which
    // BM_HoverRedraw looks up by name.
    int card = 0;
    // The grid is 8 rows of 8 cards. Each card holds six controls, so the 64 cards hold 384, plus
    // the row layouts and the title bar.
    for (int row = 0; row < 8; ++row) {
        skin += R"(<HorizontalLayout height="64" childpadding="8">)";
        // The card number goes up in the loop step, so row 3, column 3 is card 3 * 8 + 3 = 27.
        for (int column = 0; column < 8; ++column, ++card) {
            const std::string n = std::to_string(card);
            // The Text uses showhtml markup for a coloured word. The button's normal and hot
            // images are the left and right 10-by-10 halves of the 20-by-10 button.png written in
            // the fixture.
            skin +=
                R"(<HorizontalLayout bkcolor="#FF2C2C2C" bkcolor2="#FF262626" inset="6,6,6,6" childpadding="6">
              <Control width="36" bkimage="file='grid.png' corner='4,4,4,4'"/>
              <VerticalLayout>
                <Label height="18" text="Game )" +
                n + R"(" font="1" textcolor="#FFFFFFFF" endellipsis="true"/>
                <Text height="16" text="{c #DE3F05}new{/c} version" showhtml="true" textcolor="#FFCFCFCF"/>
                <Button name="play)" +
                n + R"(" height="16" text="Play" textcolor="#FFFFFFFF"
                        normalimage="file='button.png' source='0,0,10,10' corner='2,2,2,2'"
                        hotimage="file='button.png' source='10,0,20,10' corner='2,2,2,2'"/>
              </VerticalLayout>
            </HorizontalLayout>)";
        }
        skin += "</HorizontalLayout>";
    }
    return skin + "</VerticalLayout></VerticalLayout></Window>";
}

// The skin folder is empty, so Bench.xml is found under the resource path the fixture sets before
// creating the window.
class BenchWindow : public WindowImplBase {
public:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(L"Bench.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"DrawingBench"; }
};

// One window built from the generated skin, with its files in a temporary folder. The process id
// in the folder's name keeps runs that overlap apart.
struct Fixture {
    Fixture() {
        folder =
            std::filesystem::temp_directory_path() / ("vesk-drawing-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Bench.xml") << ManyControlsSkin();
        WritePng(folder / "grid.png", 12, 12, 0xFF3A86D9);
        WritePng(folder / "button.png", 20, 10, 0xFFDE3F05);
        // The resource path must be set before Create, because creating the window reads Bench.xml
        // and its images from it.
        CPaintManagerUI::SetResourcePath(folder.wstring().c_str());
        window.Create(nullptr, L"Bench", WS_POPUP | WS_VISIBLE, 0);
    }
    // Removal errors are swallowed so that tearing down cannot throw.
    ~Fixture() {
        window.Close();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A PNG of one colour.
    static void WritePng(const std::filesystem::path& path, int width, int height, uint32_t argb);

    std::filesystem::path folder;
    BenchWindow window;
};

// Bits 16-23, 8-15 and 0-7 of argb become red, green and blue, each divided by 255 into 0..1; the
// top byte is not read. The context is destroyed before the PNG is written, and the surface is
// destroyed last.
void Fixture::WritePng(const std::filesystem::path& path, int width, int height, uint32_t argb) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                         (argb & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// Built on first use, so both benchmarks draw into the same window.
Fixture& TheFixture() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

// Redraws the whole window on every iteration. The pixels counter is the size of the last picture,
// so a picture of 1000 by 650 reports 650,000.
void BM_FullRedraw(benchmark::State& state) {
    HWND window = TheFixture().window.GetHWND();
    Automation::PictureInfo info;
    for (auto _ : state) {
        Automation::RedrawPicture(window, Automation::Redraw::kAll, &info);
    }
    state.counters["pixels"] = static_cast<double>(info.width) * info.height;
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

void BM_HoverRedraw(benchmark::State& state) {
    HWND window = TheFixture().window.GetHWND();
    // One full redraw before the loop, so the timed loop draws only what the hover changes.
    Automation::RedrawPicture(window, Automation::Redraw::kAll);
    // Hover is entered and left in turn, so each iteration swaps the button between its normal and
    // hot image and always has something to redraw.
    bool enter = true;
    long pixels = 0;
    for (auto _ : state) {
        Automation::Hover(window, L"play27", enter);
        Automation::PictureInfo info;
        Automation::RedrawPicture(window, Automation::Redraw::kChanged, &info);
        // Each redrawn rectangle's area overwrites pixels, so the counter reports the value left
        // by the last iteration.
        for (const RECT& rc : info.redrawn) {
            pixels = (rc.right - rc.left) * (rc.bottom - rc.top);
        }
        enter = !enter;
    }
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_HoverRedraw)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs both registered benchmarks.
BENCHMARK_MAIN();

#include "platform/winapi/Desktop.h"

#include <atomic>
#include <cstdint>

namespace {
// Width and height in one word, so that a reader never sees the width of one size and the height
// of another.
std::atomic<uint64_t> g_desktopSize{(uint64_t{1920} << 32) | 1080u};
}  // namespace

int GetSystemMetrics(int index) {
    const uint64_t size = g_desktopSize.load();
    switch (index) {
        case SM_CXSCREEN:
            return static_cast<int>(size >> 32);
        case SM_CYSCREEN:
            return static_cast<int>(size & 0xffffffffu);
        default:
            return 0;
    }
}

namespace winapi {
void SetDesktopSize(int width, int height) {
    if (width < 1 || height < 1) {
        return;
    }
    g_desktopSize.store((static_cast<uint64_t>(width) << 32) | static_cast<uint32_t>(height));
}
}  // namespace winapi

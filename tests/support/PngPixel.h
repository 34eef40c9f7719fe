#pragma once
// Reading one pixel of a PNG picture (a window's or a page's), for tests that look at what was drawn.
// Tests that include this link cairo.

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

// Calls `look(pixelAt)` with the decoded picture, where pixelAt(x, y) is the colour (0xAARRGGBB,
// premultiplied as cairo keeps it) at (x, y); false, without calling it, for a picture that cannot be read.
template <class Look>
bool LookAtPng(const std::string& png, Look look) {
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&png, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->at + length > r->bytes->size()) {
                return CAIRO_STATUS_READ_ERROR;
            }
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    const bool read = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (read) {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        look([data, stride](int x, int y) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            return pixel;
        });
    }
    cairo_surface_destroy(surface);
    return read;
}

// The colour of the pixel at (x, y); 0 for a picture that cannot be read.
inline uint32_t PixelAt(const std::string& png, int x, int y) {
    uint32_t pixel = 0;
    LookAtPng(png, [&](auto pixelAt) { pixel = pixelAt(x, y); });
    return pixel;
}

}  // namespace testsupport

/*
 * Routes OLE and COM start-up through CoInitializeEx and CoUninitialize; GDI+ start-up only checks
 * its arguments.
 */
#include "platform/winapi/Ole.h"

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, 0);
}

HRESULT OleInitialize(LPVOID reserved) {
    return CoInitialize(reserved);
}

void OleUninitialize() {
    CoUninitialize();
}

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    if (token == nullptr || input == nullptr) {
        return InvalidParameter;
    }
    *token = 1;
    if (output != nullptr) {
        *output = GdiplusStartupOutput();
    }
    return Ok;
}

void GdiplusShutdown(ULONG_PTR /*token*/) {}

}  // namespace Gdiplus

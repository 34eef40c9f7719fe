// VeskClearCache: ends the client and deletes the embedded browser's cache below the program folder's
// "Cache".

#include "clearcache/ClearCacheWindow.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Ole.h"
#include "platform/winapi/Paths.h"
#include "updater/ProgramLanguage.h"

// The program's resources (its skin, pictures and language files as one zip), linked in by the build.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "vesk_clearcache_resources:\n"
    ".incbin \"" VESK_RESOURCE_ZIP
    "\"\n"
    "vesk_clearcache_resources_end:\n"
    ".previous\n");
extern "C" const char vesk_clearcache_resources[];
extern "C" const char vesk_clearcache_resources_end[];

namespace {

constexpr WORD kResourceZipId = 136;

}  // namespace

int main(int argc, char** argv) {
    // The client starts it with "TolvaneClient"; without an argument there is nothing to do.
    if (argc < 2 || argv[1][0] == '\0') {
        return 0;
    }
    if (!LoadProgramSkin(kResourceZipId, vesk_clearcache_resources,
                         static_cast<unsigned long>(vesk_clearcache_resources_end - vesk_clearcache_resources))) {
        return 0;
    }
    if (FAILED(CoInitialize(nullptr))) {
        return 0;
    }
    if (FAILED(OleInitialize(nullptr))) {
        CoUninitialize();
        return 0;
    }
    {
        CClearCacheWindow window;
        if (window.Create(nullptr, L"", 0x96C80000, WS_EX_WINDOWEDGE) != nullptr) {
            window.CenterWindow();
            window.ShowWindow(true, true);
            DuiLib::CPaintManagerUI::MessageLoop();
        }
        // A worker still deleting finishes before the program ends.
        CClearCacheWindow::WaitForWorkers();
    }
    OleUninitialize();
    CoUninitialize();
    return 0;
}

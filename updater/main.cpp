// ZorvUpdate: replaces the client's files from a downloaded package and starts the client again.

#include <string>

#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Process.h"
#include "updater/UpdaterApp.h"

// The program's resources (its skin, pictures and language files as one zip), linked in by the build.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "vesk_updater_resources:\n"
    ".incbin \"" VESK_RESOURCE_ZIP
    "\"\n"
    "vesk_updater_resources_end:\n"
    ".previous\n");
extern "C" const char vesk_updater_resources[];
extern "C" const char vesk_updater_resources_end[];

int main(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(winapi::Utf8ToWide(argv[i]));
    }
    std::wstring commandLine;
    for (const std::wstring& argument : arguments) {
        commandLine += (commandLine.empty() ? L"" : L" ") + winapi::QuoteCommandLineArgument(argument);
    }
    CProcessApp app(vesk_updater_resources,
                    static_cast<unsigned>(vesk_updater_resources_end - vesk_updater_resources));
    return app.RunApp(commandLine);
}

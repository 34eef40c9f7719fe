// VeskClient: the system starts the client through wWinMain with the command line after the program's name;
// main plays the system's part.

#include <clocale>
#include <cstdlib>
#include <string>

#include "client/app/ProcessApp.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Process.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MessageLoopWin.h"
#include "utilitylib/MiniDumper.h"

namespace {

// Made before main runs, on the main thread, which makes it the UI thread of posted tasks.
CMessageLoopWin g_MessageLoop;
// A crash in any thread leaves a dump in the program folder.
CMiniDumper g_MiniDumper(true);

// What follows the program name (the first token, quotes grouping blanks), without the blanks between.
std::wstring ArgumentsOf(const std::wstring& commandLine) {
    size_t i = commandLine.find_first_not_of(L" \t");
    bool quoted = false;
    for (; i < commandLine.size(); ++i) {
        if (commandLine[i] == L'"') {
            quoted = !quoted;
        } else if (!quoted && (commandLine[i] == L' ' || commandLine[i] == L'\t')) {
            break;
        }
    }
    const size_t start = commandLine.find_first_not_of(L" \t", i);
    return start == std::wstring::npos ? std::wstring() : commandLine.substr(start);
}

}  // namespace

int main() {
    // The log helper decodes narrow texts by LC_CTYPE. The environment keeps it when the toolkit later sets
    // the locale from the environment (an LC_ALL of the user's still wins there).
    std::setlocale(LC_CTYPE, "C.UTF-8");
    setenv("LC_CTYPE", "C.UTF-8", 1);
    std::wstring arguments = ArgumentsOf(GetCommandLineW());
    // The window library and the web view log through their own named loggers, which write to standard
    // error unless one of that name is there first: the client gives them its log files, so a session's
    // standard error stays the toolkit's and its own. A helper process of the engine ("--type=") makes no
    // files of the client's.
    if (arguments.find(L"--type=") == std::wstring::npos) {
        CLogger::get("DuiLib");
        CLogger::get("WebView");
    }
    const int code = wWinMain(GetModuleHandleW(nullptr), nullptr, arguments.data(), 1);
    // The automation a message box may have started serves no window any more.
    DuiLib::Automation::StopServer();
    return code;
}

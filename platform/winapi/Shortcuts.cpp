/*
 * Builds the text of a desktop entry and writes it whole through ReplaceFileContent. Plain string
 * fields pass through EscapeDesktopString; the Exec program passes through
 * QuoteDesktopExecArgument, whose result is string-escaped on top.
 */
#include "platform/winapi/Shortcuts.h"

#include "platform/winapi/Files.h"

namespace winapi {

std::string EscapeDesktopString(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The Exec quoting is applied first, then the string escape. `a\b` becomes `"a\\b"` and then
// `"a\\\\b"`, and `50%` becomes `"50%%"`.
std::string QuoteDesktopExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return EscapeDesktopString(quoted);
}

bool WriteShortcut(const std::string& path, const std::string& name, const std::string& target,
                   const std::string& workingFolder, const std::string& description) {
    // A line break would end the key's value and start a new line of the entry, so every text is
    // checked, including the path.
    for (const std::string* text : {&path, &name, &target, &workingFolder, &description}) {
        if (text->find_first_of("\r\n") != std::string::npos) {
            return false;
        }
    }
    if (path.empty() || target.empty()) {
        return false;
    }
    const std::string content = "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(name) +
                                "\nComment=" + EscapeDesktopString(description) +
                                "\nExec=" + QuoteDesktopExecArgument(target) +
                                "\nPath=" + EscapeDesktopString(workingFolder) + "\nTerminal=false\n";
    return ReplaceFileContent(path, content, 0755, false) == ERROR_SUCCESS;
}

}  // namespace winapi

#pragma once
// Shortcuts (the shell's .lnk files) of the Win32 subset: desktop entries (.desktop files) that start a
// program, as the desktop's launchers and menus read them; and the quoting rules of such entries, which the
// registry's Run key (autostart entries) uses too.
//
// Any thread; the functions block for the file work they do.

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi {

// Writes (or replaces whole) the desktop entry `path` (a native path, "<name>.desktop"): an application
// called `name`, with `description` as its comment, that starts the program `target` alone (no arguments) in
// the folder `workingFolder` (native paths). Mode 0755: a launcher on the desktop must be executable to be
// trusted. false when it cannot be written, or when a text holds a line break.
WINAPI_API bool WriteShortcut(const std::string& path, const std::string& name, const std::string& target,
                              const std::string& workingFolder, const std::string& description);

// A text as a desktop entry's string value holds it ("\" doubled).
WINAPI_API std::string EscapeDesktopString(const std::string& text);
// One argument of an Exec line: in double quotes, with '"', '`', '$' and '\' escaped by a backslash and '%'
// doubled (a field code otherwise); the string escapes come on top.
WINAPI_API std::string QuoteDesktopExecArgument(const std::string& argument);

}  // namespace winapi

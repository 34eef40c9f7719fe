#pragma once
// Inside the utility library only: the user's own folder of the client's shared files.

#include <string>

namespace VeskConfig {

// The user's local data folder + "VeskMiniClient" (native path), made (mode 0700) when missing; a
// fixed fallback under the home folder when the known folder cannot be had or the folder cannot be
// made (the fallback itself is not made). Any thread; blocks for the file-system work.
std::string UserDataFolder();

}  // namespace VeskConfig

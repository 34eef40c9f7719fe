#pragma once
// Private forwarding pages: how an address that carries a secret reaches the user's browser without
// being a program's argument (every local user reads every process's command line).
//
// The page is a small HTML file, mode 0600, in a folder "vesk-open" of mode 0700 owned by the user, in the
// first base folder that serves: the user's runtime folder (XDG_RUNTIME_DIR), else the cache folder
// (XDG_CACHE_HOME), else ~/.cache, else the client's own folder "VeskMiniClient" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share); the cache and data folders are made for the user alone when
// missing. A base serves when it is the user's own, nobody else may write in it, and every folder on its
// path from "/" is root's or the user's and writable by nobody else, or sticky, with no link anywhere on
// the way: the browser follows the page's path long after it was written, so nobody else may be able to
// put a folder or a link of their own on it. The path is walked from "/" one folder at a time without
// following a link; the pages' folder is checked once it is open, and its pages are made, swept and removed
// relative to the open folder, never through a link. The page sends the browser on to the address at once
// (script, refresh and a link), so the browser is given only the page's path. A page is removed
// kPageLifetime after it was written; pages older than that, left by a process that ended before their
// time, are removed when a process of the user loads this library and when one ends normally. Any thread.

#include <chrono>
#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi {

// How long a page stays for the browser to read it.
constexpr std::chrono::seconds kPageLifetime{120};

// Whether an http or https address may carry a secret and so goes to the browser through a page: it
// holds an "@" (user information, however a browser finds it), a query or a fragment.
WINAPI_API bool AddressNeedsPrivatePage(const std::wstring& address);

// The page's text that forwards to `address` (an http or https address), escaped for HTML and script.
WINAPI_API std::string ForwardingPage(const std::wstring& address);

// Writes a page forwarding to `address` and schedules its removal; its absolute native path, or ""
// when `address` is not an http or https address or no private folder or file could be made.
WINAPI_API std::string WritePrivatePage(const std::wstring& address);

// The folder pages go into (made when missing, and only when it is the user's own with mode 0700);
// "" when there is none.
WINAPI_API std::string PrivatePageFolder();

// Removes the pages last changed more than `age` ago from the pages' folder of every base that serves.
WINAPI_API void RemoveStalePages(std::chrono::seconds age);

}  // namespace winapi

#pragma once
// Private forwarding pages: how an address that carries a secret reaches the user's browser without
// being a program's argument (every local user reads every process's command line).
//
// The page is a small HTML file, mode 0600, in a folder "vesk-open" of mode 0700 owned by the user, in the
// first base folder that serves: the user's runtime folder (XDG_RUNTIME_DIR), else the cache folder
// (XDG_CACHE_HOME), else ~/.cache, else the client's own folder "VeskMiniClient" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), else the user's own folder in the temporary folder (see
// OpenUserTempFolder); the cache and data folders are made for the user alone when missing. A base serves
// when it is the user's own, nobody else may write in it, and its path passes OpenTrustedPath: the browser
// follows the page's path long after it was written, so nobody else may be able to put a folder or a link
// of their own on it. The pages' folder is checked once it is open, and its pages are made, swept and
// removed relative to the open folder, never through a link; the path the browser is given has no link. The
// page sends the browser on to the address at once (script, refresh and a link), so the browser is given only
// the page's path. A page is removed kPageLifetime after it was written; pages older than that, left by a
// process that ended before their time, are removed when a process of the user loads this library and when
// one ends normally. Any thread.

#include <chrono>
#include <optional>
#include <string>

#include "platform/winapi/PosixIo.h"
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

// Inside the stand-in only: the one rule for a folder whose files other processes of the user reach by
// path later (the forwarding pages' base, the runtime folder of named mutexes and window sockets). Any
// thread; these touch the file system only.
namespace winapi::detail {

// An open trusted folder: its descriptor, for the *at functions, and its absolute path, on which there is no
// link.
struct TrustedFolder {
    posix::FileDescriptor folder;
    std::string path;
};

enum class WhenMissing { Make, Leave };

// The path of the entry `name` of the folder at the absolute path `folder`.
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder at the absolute `path` when nobody but root and the user can change where that path leads:
// walked from "/" one folder at a time, every folder root's or the user's and writable by nobody else, or
// sticky (where others may add entries but neither rename nor remove one that is not theirs). A link on the
// way is read, never followed by the system, and its target walked by the same rule, only when root or the
// user owns it: a link is as safe as the folder it names when nobody else may replace it (its folder passed
// the rule) nor change where its target leads. Any other link refuses the path, as do more than
// kMaxTrustedLinks links. With WhenMissing::Make, missing folders are made on the way, mode 0700. nullopt
// when the path leads to no such folder.
constexpr int kMaxTrustedLinks = 40;
std::optional<TrustedFolder> OpenTrustedPath(const std::string& path, WhenMissing missing);

// Whether the open folder is the user's own and nobody else may write in it; with Access::NoEntry, nobody
// else may even enter it (no access for group or others).
enum class Access { NoWrite, NoEntry };
bool IsOwnFolder(int folder, Access closed);

// The real folder `name` (not a link) in the open folder `base`, the user's own with mode 0700, made so when
// missing with WhenMissing::Make; an invalid descriptor when there is none. An own folder found open to
// others is closed first with WhenOpen::Close, and refused with WhenOpen::Refuse (for a folder whose entries
// must all be the user's: others may have left theirs while it was open).
enum class WhenOpen { Close, Refuse };
posix::FileDescriptor OpenPrivateFolder(int base, const char* name, WhenMissing missing, WhenOpen open);

// The user's own folder "vesk-<uid>" of mode 0700 in the temporary folder ($TMPDIR when absolute, else
// /tmp), made when missing with WhenMissing::Make, when the temporary folder passes OpenTrustedPath and the
// name is not taken by someone else nor open to others.
std::optional<TrustedFolder> OpenUserTempFolder(WhenMissing missing);

}  // namespace winapi::detail

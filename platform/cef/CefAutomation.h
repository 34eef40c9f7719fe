#pragma once
// Automation of the browsers, in process (tests) and through the toolkit's automation socket (tools/vesk-ui:
// "browsers", "pagetext", "pageshot", "navigate"; "quota" and "droplink" run the hooks of CefTesting.h). Any
// thread: each call runs on the UI thread and waits up to `limitMs` for it (on the UI thread itself the wait
// runs the thread's messages). False with *error when the browser is not running, there is no such browser,
// or the engine did not answer in time.

#include <string>
#include <vector>

#include "platform/cef/CefBase.h"
#include "platform/winapi/WinTypes.h"

namespace cef::automation {

struct BrowserEntry {
    int id = 0;
    std::string address;  // the page's texts come from outside: shown, never run or logged
    std::string title;
    bool loading = false;
    HWND window = nullptr;  // the browser's own child window
    HWND parent = nullptr;  // the window hosting it
    bool muted = false;     // the engine plays none of the page's sound (its own mute or the process's)
    bool canGoBack = false;
    bool canGoForward = false;
};

constexpr int kDefaultLimitMs = 30000;

// The open browsers by id.
CEF_API bool ListBrowsers(std::vector<BrowserEntry>* out, std::string* error, int limitMs = kDefaultLimitMs);
// The page's text as a person reads it (by script).
CEF_API bool PageText(int id, std::string* text, std::string* error, int limitMs = kDefaultLimitMs);
// The page as the engine draws it, as PNG bytes.
CEF_API bool PageShot(int id, std::string* png, std::string* error, int limitMs = kDefaultLimitMs);
// Loads `address` in browser `id`'s main frame, as a page's own navigation would (the client's handlers
// see it); returns once the load started. Only http and https addresses are taken.
CEF_API bool Navigate(int id, const std::string& address, std::string* error, int limitMs = kDefaultLimitMs);

}  // namespace cef::automation

#pragma once
// What the browser part of the stand-in needs from the process part. Not installed for the client.

#include <functional>
#include <memory>
#include <string>

#include "platform/cef/CefBrowser.h"

namespace webview {
class WebContext;
}

namespace cef::internal {

struct EngineSettings {
    std::string userAgent;
    std::string cacheFolder;
    std::string dataFolder;
};

bool Initialized();
// Any thread: runs `work` later on the UI thread; false (dropped) when the browser is not running.
bool PostUi(std::function<void()> work);
// Any thread: runs `work` now when called on the UI thread, else as PostUi.
bool OnUi(std::function<void()> work);
const EngineSettings& Settings();
// The engine's data store, made at its first use on the UI thread with a desktop; null without one.
std::shared_ptr<webview::WebContext> EngineContext();
// Browsers left open at shutdown close through this (set by the browser part).
void SetCloseAllBrowsers(void (*closeAll)());

}  // namespace cef::internal

namespace webview {
struct LoadError;
}

namespace cef::internal {

// UI thread: runs `load` now, or once the cookie writes asked for before it have landed.
void RunAfterCookieWrites(std::function<void()> load);
// At shutdown: queued cookie writes and the loads waiting for them are dropped.
void DropCookieWrites();

// The browser's code for a failed load, as its handlers see it.
CEF_API cef_errorcode_t ErrorCodeOf(const webview::LoadError& error);

}  // namespace cef::internal

#pragma once
// Requests the web engine never makes by itself, made on a page's behalf for tests and automation: a link
// dropped on a browser's view, and a page asking for storage. Each runs the path a real request would take,
// through the browser's own handlers, on the UI thread.
//
// Threads: any thread. Off the UI thread a call waits until the UI thread has run it (inside whatever loop
// that thread runs, a modal one included); on the UI thread it runs inline.

#include <cstdint>
#include <string>

#include "platform/cef/CefExport.h"

namespace cef::testing {

enum class DropAnswer {
    kNoBrowser,  // no open browser has that id (or the browser process is not running)
    kRefused,    // the drag handler refused the drop: the page stays
    kLoaded,     // the view took the link and loads it, as a drop of a link on a page does
};

// Drops a link (an http or https address) on the browser's view: the drag handler hears it entering
// (OnDragEnter with the link's data and DRAG_OPERATION_LINK among the allowed operations) and decides.
CEF_API DropAnswer DropLink(int browserId, const std::string& url);

enum class QuotaAnswer {
    kNoBrowser,  // no open browser has that id (or the browser process is not running)
    kGranted,
    kRefused,
    kNoAnswer,  // the request handler took the request and has not answered through its callback yet
};

// The browser's page asks for `bytes` of storage: the request handler's OnQuotaRequest decides, with the
// page's origin. The answer is the one given by the time the handler returned; a handler that answers
// later is heard by nobody (the engine stores nothing either way).
CEF_API QuotaAnswer RequestQuota(int browserId, std::int64_t bytes);

// The answers as automation prints them ("loaded", "granted"...).
CEF_API const char* AnswerName(DropAnswer answer);
CEF_API const char* AnswerName(QuotaAnswer answer);

}  // namespace cef::testing

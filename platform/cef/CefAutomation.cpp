// The browsers' automation: each request hops to the UI thread, where the engine answers later through its
// callbacks; the caller waits for that answer.
#include "platform/cef/CefAutomation.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/cef/CefParser.h"
#include "platform/cef/CefTesting.h"
#include "platform/cef/Internal.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIManager.h"
#include "platform/webview/WebView.h"
#include "platform/winapi/Messages.h"

namespace cef::automation {

namespace {

using Json = nlohmann::ordered_json;

// One answer the UI thread gives.
struct Outcome {
    // Guards every field below; Finish and the waiting thread both go through it, and ListBrowsers
    // fills `browsers` under it too.
    std::mutex lock;
    std::condition_variable changed;
    // Set by the first Finish or by a timeout in Await; any later Finish is dropped, so a late
    // engine callback cannot overwrite an answer already returned.
    bool done = false;
    bool ok = false;
    std::string value;
    std::string error;
    // Filled only by ListBrowsers, under the lock and before Finish, so a reader that sees `done`
    // also sees the list.
    std::vector<BrowserEntry> browsers;

    // The first call wins. For example, a timed-out request whose engine callback arrives later
    // changes nothing, because `done` is already set.
    void Finish(bool succeeded, std::string text, std::string why) {
        std::lock_guard<std::mutex> guard(lock);
        if (done) {
            return;
        }
        done = true;
        ok = succeeded;
        value = std::move(text);
        error = std::move(why);
        changed.notify_all();
    }
};

// Runs `start` on the UI thread, which finishes the outcome now or later; waits for it.
bool Await(const std::function<void(const std::shared_ptr<Outcome>&)>& start, int limitMs,
           std::shared_ptr<Outcome>* result) {
    // Shared so that callbacks posted to the UI thread can still finish the outcome after Await
    // has returned; the last holder frees it.
    auto outcome = std::make_shared<Outcome>();
    *result = outcome;
    // A negative limit is clamped to zero, so the deadline is now and the caller waits only for an
    // answer given at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    // On the UI thread, posting and blocking would deadlock, because the engine's answer needs
    // this same thread's loop. So `start` runs directly and the loop is pumped here.
    if (CefCurrentlyOn(TID_UI)) {
        start(outcome);
        // The engine answers through this thread's loop: run it meanwhile.
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
        // A 50 ms thread timer posts WM_TIMER to this queue, so GetMessageW wakes at least that
        // often to check `done` and the deadline even when nothing else arrives.
        MSG msg;
        while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                // WM_QUIT was taken from the queue here, so it is posted again with the same exit
                // code for the outer loop to see.
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop this one runs inside
                break;
            }
            if (got < 0) {
                break;
            }
            // The toolkit gets the first look at each message, as in the main loop; only messages
            // it leaves are translated and dispatched.
            if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        KillTimer(nullptr, timer);
    } else if (!cef::internal::PostUi([start, outcome] { start(outcome); })) {
        outcome->Finish(false, {}, "the browser is not running");
    }
    // Both paths end here: after the UI-thread pump this returns at once, whether the outcome is
    // done or the deadline has passed.
    std::unique_lock<std::mutex> guard(outcome->lock);
    outcome->changed.wait_until(guard, deadline, [&] { return outcome->done; });
    if (!outcome->done) {
        // A timeout counts as finished, with `ok` left false, so Finish ignores any later answer.
        outcome->done = true;
        outcome->error = "the browser did not answer in time";
    }
    return outcome->ok;
}

// Writes the reason only when the caller gave somewhere to put it, then returns false so callers
// can return its result directly.
bool Fail(std::string* error, const std::string& why) {
    if (error) {
        *error = why;
    }
    return false;
}

// Runs `work` with the view of browser `id` on the UI thread.
bool WithView(int id, const std::function<void(webview::WebView&, const std::shared_ptr<Outcome>&)>& work,
              int limitMs, std::string* value, std::string* error) {
    // Checked first so that no task is posted to a UI thread that does not exist.
    if (!cef::internal::Initialized()) {
        return Fail(error, "the browser is not running");
    }
    std::shared_ptr<Outcome> outcome;
    const bool ok = Await(
        [id, work](const std::shared_ptr<Outcome>& result) {
            // The view is looked up on the UI thread when the task runs. A browser closed between
            // the request and the task gives "no browser N".
            webview::WebView* view = cef::internal::ViewOfBrowser(id);
            if (!view) {
                result->Finish(false, {}, "no browser " + std::to_string(id));
                return;
            }
            work(*view, result);
        },
        limitMs, &outcome);
    if (!ok) {
        return Fail(error, outcome->error);
    }
    *value = outcome->value;
    return true;
}

std::string HandleText(HWND window) {
    // 32 bytes hold "0x" plus the 16 hex digits of a 64-bit handle and the terminator. For
    // example, handle 0x1a2b gives "0x1a2b".
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(window)));
    return text;
}

// A page's texts are the engine's UTF-8; a broken sequence becomes U+FFFD, so the answer stays valid.
std::string Valid(const std::string& text) {
    // Round-trips through CefString, whose UTF-8 constructor replaces invalid sequences, so the
    // JSON dump never meets broken UTF-8.
    return CefString(text).ToString();
}

std::uint32_t BigEndian(const std::string& bytes, size_t at) {
    // Reads four bytes from `at`, most significant first. For example, bytes 00 00 01 E0 give 480.
    // The caller must ensure that `at + 4` is within the string.
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The browser id a request names.
bool IdOf(const std::string& line, int* id, std::string* error) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
    // object and so falls to the error below.
    const Json request = Json::parse(line, nullptr, false);
    const auto found = request.is_object() ? request.find("id") : request.end();
    // Only an integer from 1 to 0x7FFFFFFF passes, so the cast to int cannot overflow. For
    // example, {"id":0}, {"id":"3"} and {"id":3.0} are rejected, while {"id":3} gives 3.
    if (found == request.end() || !found->is_number_integer() || found->get<std::int64_t>() < 1 ||
        found->get<std::int64_t>() > 0x7FFFFFFF) {
        *error = "the request needs \"id\" as a browser's id";
        return false;
    }
    *id = static_cast<int>(found->get<std::int64_t>());
    return true;
}

bool ServeBrowsers(const std::string&, std::string* answer, std::string* error) {
    std::vector<BrowserEntry> browsers;
    if (!ListBrowsers(&browsers, error)) {
        return false;
    }
    Json entries = Json::array();
    for (const BrowserEntry& browser : browsers) {
        entries.push_back(
            Json{{"id", browser.id},
                 {"address", Valid(browser.address)},
                 {"title", Valid(browser.title)},
                 {"loading", browser.loading},
                 {"muted", browser.muted},
                 {"canGoBack", browser.canGoBack},
                 {"canGoForward", browser.canGoForward},
                 {"window", HandleText(browser.window)},
                 {"parent", browser.parent ? Json(HandleText(browser.parent)) : Json(nullptr)}});
    }
    *answer = Json{{"browsers", std::move(entries)}}.dump();
    return true;
}

bool ServePageText(const std::string& line, std::string* answer, std::string* error) {
    int id = 0;
    std::string text;
    if (!IdOf(line, &id, error) || !PageText(id, &text, error)) {
        return false;
    }
    *answer = Json{{"text", Valid(text)}}.dump();
    return true;
}

bool ServePageShot(const std::string& line, std::string* answer, std::string* error) {
    int id = 0;
    std::string png;
    if (!IdOf(line, &id, error) || !PageShot(id, &png, error)) {
        return false;
    }
    *answer = Json{{"width", BigEndian(png, 16)},
                   {"height", BigEndian(png, 20)},
                   {"png", CefBase64Encode(png.data(), png.size()).ToString()}}
                  .dump();
    return true;
}

// The browser id and the address a request names.
bool IdAndUrlOf(const std::string& line, int* id, std::string* url, std::string* error) {
    if (!IdOf(line, id, error)) {
        return false;
    }
    // IdOf has already checked that the line parses to an object, so this find is safe.
    const Json request = Json::parse(line, nullptr, false);
    const auto found = request.find("url");
    if (found == request.end() || !found->is_string()) {
        *error = "the request needs \"url\" as a text";
        return false;
    }
    *url = found->get<std::string>();
    return true;
}

bool ServeNavigate(const std::string& line, std::string*, std::string* error) {
    int id = 0;
    std::string url;
    // The answer stays empty; the scheme check and the wait for the load to start are in Navigate.
    return IdAndUrlOf(line, &id, &url, error) && Navigate(id, url, error);
}

bool ServeQuota(const std::string& line, std::string* answer, std::string* error) {
    int id = 0;
    if (!IdOf(line, &id, error)) {
        return false;
    }
    const Json request = Json::parse(line, nullptr, false);
    const auto bytes = request.find("bytes");
    // Zero is allowed; negative or fractional amounts are rejected before the hook is asked.
    if (bytes == request.end() || !bytes->is_number_integer() || bytes->get<std::int64_t>() < 0) {
        *error = "the request needs \"bytes\" as a whole number of bytes";
        return false;
    }
    const cef::testing::QuotaAnswer given = cef::testing::RequestQuota(id, bytes->get<std::int64_t>());
    // Only a missing browser becomes an error; every other answer is reported by name as a
    // success.
    if (given == cef::testing::QuotaAnswer::kNoBrowser) {
        *error = "no browser " + std::to_string(id);
        return false;
    }
    *answer = Json{{"answer", cef::testing::AnswerName(given)}}.dump();
    return true;
}

bool ServeDropLink(const std::string& line, std::string* answer, std::string* error) {
    int id = 0;
    std::string url;
    if (!IdAndUrlOf(line, &id, &url, error)) {
        return false;
    }
    const cef::testing::DropAnswer given = cef::testing::DropLink(id, url);
    if (given == cef::testing::DropAnswer::kNoBrowser) {
        *error = "no browser " + std::to_string(id);
        return false;
    }
    *answer = Json{{"answer", cef::testing::AnswerName(given)}}.dump();
    return true;
}

// The toolkit calls the handlers across the library boundary: nothing may escape them.
DuiLib::Automation::CommandHandler Guarded(bool (*serve)(const std::string&, std::string*, std::string*)) {
    // Each handler becomes a closure that turns any exception into an error text and a false
    // result.
    return [serve](const std::string& line, std::string* answer, std::string* error) {
        try {
            return serve(line, answer, error);
        } catch (const std::exception& failure) {
            *error = failure.what();
        } catch (...) {
            *error = "the command failed";
        }
        return false;
    };
}

}  // namespace

bool ListBrowsers(std::vector<BrowserEntry>* out, std::string* error, int limitMs) {
    if (!cef::internal::Initialized()) {
        return Fail(error, "the browser is not running");
    }
    std::shared_ptr<Outcome> outcome;
    const bool ok = Await(
        [](const std::shared_ptr<Outcome>& result) {
            std::vector<BrowserEntry> entries;
            for (const cef::internal::OpenBrowser& browser : cef::internal::ListOpenBrowsers()) {
                // Runs on the UI thread, where the open-browser list and GetParent are read;
                // GetParent is skipped when there is no window.
                entries.push_back({browser.id, browser.address, browser.title, browser.loading,
                                   browser.window, browser.window ? GetParent(browser.window) : nullptr,
                                   browser.muted, browser.canGoBack, browser.canGoForward});
            }
            {
                std::lock_guard<std::mutex> guard(result->lock);
                result->browsers = std::move(entries);
            }
            result->Finish(true, {}, {});
        },
        limitMs, &outcome);
    if (!ok) {
        return Fail(error, outcome->error);
    }
    std::lock_guard<std::mutex> guard(outcome->lock);
    *out = outcome->browsers;
    return true;
}

bool PageText(int id, std::string* text, std::string* error, int limitMs) {
    return WithView(
        id,
        [](webview::WebView& view, const std::shared_ptr<Outcome>& result) {
            view.ReadText([result](const std::string& read, bool ok) {
                result->Finish(ok, read, ok ? std::string() : "the page's text cannot be read");
            });
        },
        limitMs, text, error);
}

bool PageShot(int id, std::string* png, std::string* error, int limitMs) {
    return WithView(
        id,
        [](webview::WebView& view, const std::shared_ptr<Outcome>& result) {
            view.Snapshot([result](const std::string& picture) {
                // A PNG's size is in its header; anything shorter is no picture.
                const bool ok = picture.size() > 24;
                result->Finish(ok, picture, ok ? std::string() : "the engine drew no picture of the page");
            });
        },
        limitMs, png, error);
}

bool Navigate(int id, const std::string& address, std::string* error, int limitMs) {
    const std::string scheme = address.substr(0, address.find(':'));
    std::string lower;
    for (const char c : scheme) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The check runs before WithView, so a rejected address never reaches the UI thread, even when
    // the browser is not running.
    if (address.find(':') == std::string::npos || (lower != "http" && lower != "https")) {
        return Fail(error, "only http and https addresses are loaded");
    }
    std::string ignored;
    return WithView(
        id,
        [id, address](webview::WebView&, const std::shared_ptr<Outcome>& result) {
            const bool started = cef::internal::LoadInBrowser(id, CefString(address));
            // A failed load start is reported the same way as a missing browser.
            result->Finish(started, {}, started ? std::string() : "no browser " + std::to_string(id));
        },
        limitMs, &ignored, error);
}

}  // namespace cef::automation

namespace cef::internal {

void AddAutomationCommands() {
    static std::once_flag added;
    // call_once makes repeated calls, from any thread, register each command only once.
    std::call_once(added, [] {
        using namespace cef::automation;
        DuiLib::Automation::AddCommand("browsers", Guarded(ServeBrowsers));
        DuiLib::Automation::AddCommand("pagetext", Guarded(ServePageText));
        DuiLib::Automation::AddCommand("pageshot", Guarded(ServePageShot));
        DuiLib::Automation::AddCommand("navigate", Guarded(ServeNavigate));
        DuiLib::Automation::AddCommand("quota", Guarded(ServeQuota));
        DuiLib::Automation::AddCommand("droplink", Guarded(ServeDropLink));
    });
}

}  // namespace cef::internal

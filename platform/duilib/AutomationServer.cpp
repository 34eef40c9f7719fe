/*
 * Serves automation requests over a Unix socket, one JSON object per line in and one JSON line
 * out, by calling the in-process Automation functions and encoding their results. A serving
 * thread, which shares a Shared object with its AutomationServer, polls a wake pipe, the listening
 * socket and every connection. It accepts only peers of the same user, buffers each connection's
 * input, and passes complete lines to Serve, which returns an answer or leaves a PendingWait that
 * the loop rechecks every kWaitStepMs. Commands added through AddCommand are looked up before the
 * built-in ones. Stop and StopAtExit wake the thread, delete the socket file only if it is still
 * the one this server made, and wait a bounded time, while StartServerFromEnvironment keeps one
 * server for the whole process.
 */
#include "platform/duilib/AutomationServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/duilib/Automation.h"
#include "platform/duilib/Internal.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Tray.h"
#include "platform/winapi/WindowGeometry.h"

namespace DuiLib::Automation {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A pending wait looks at the windows this often.
constexpr int kWaitStepMs = 20;
// A "wait" without "timeout" waits 5000 ms; a longer one may ask for up to kLongestWaitMs (ten
// minutes) and anything beyond is refused.
constexpr long kDefaultWaitMs = 5000;
constexpr long kLongestWaitMs = 600000;
// How long Stop waits for the serving thread before giving up on it, and the same at exit.
constexpr auto kStopPatience = std::chrono::seconds(5);
// StopAtExit runs from an exit handler, so it waits only half a second and does not handle
// messages.
constexpr auto kExitPatience = std::chrono::milliseconds(500);
constexpr int kListenBacklog = 16;

// --- Texts -----------------------------------------------------------------------------------------

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    // Only a lower bound: ASCII takes one byte per element, anything else more.
    out.reserve(text.size());
    for (const wchar_t element : text) {
        auto code = static_cast<std::uint32_t>(element);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// Strict: overlong forms, surrogates and code points above U+10FFFF are refused.
bool FromUtf8(const std::string& text, std::wstring* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            length = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused, not read past.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code point that really needs that many bytes; index 0 is
        // unused.
        static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        out->push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return true;
}

// Compares element by element after towlower, so the result follows the current C locale's case
// mapping; different lengths never match.
bool SameWithoutCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Writes the handle as "0x" and lowercase hex digits, the form ParseHandle reads back and the
// answers carry.
std::string HandleText(HWND window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(window)));
    return text;
}

// Accepts "0x" or "0X" followed by 1 to 16 hex digits (3 to 18 characters), so the value always
// fits 64 bits; "0x1A" gives 26. Any other text is nullopt, and FindWindowEntry then treats it as
// a class name or caption.
std::optional<std::uintptr_t> ParseHandle(const std::string& text) {
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::uintptr_t>(std::strtoull(text.c_str() + 2, nullptr, 16));
}

// The rectangle as [left, top, right, bottom].
Json RectJson(const RECT& rect) {
    return Json::array({rect.left, rect.top, rect.right, rect.bottom});
}

// --- Requests ----------------------------------------------------------------------------------------

// A request that cannot be served; its text is the answer's "error".
struct RequestError {
    std::string message;
};

// dump(-1) writes compact JSON with no line breaks, so the appended "\n" alone ends the answer;
// invalid UTF-8 in a string is replaced rather than thrown.
std::string Answer(Json answer) {
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string ErrorAnswer(const std::string& message) {
    return Answer(Json{{"ok", false}, {"error", message}});
}

// A missing key or a non-string value throws RequestError, which ServeSafely turns into an error
// answer.
std::string TextArgument(const Json& request, const char* key) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string()) {
        throw RequestError{std::string("the request needs \"") + key + "\" as a text"};
    }
    return found->get<std::string>();
}

// The text converted with the strict FromUtf8; broken UTF-8 is an error, not replaced.
std::wstring WideArgument(const Json& request, const char* key) {
    std::wstring wide;
    if (!FromUtf8(TextArgument(request, key), &wide)) {
        throw RequestError{std::string("\"") + key + "\" is not valid UTF-8"};
    }
    return wide;
}

// The fallback applies only when the key is absent; a present value of the wrong type or out of
// range is refused even when a fallback exists. Example: "timeout": 700000 exceeds kLongestWaitMs
// and throws, and 5.0 fails is_number_integer.
long NumberArgument(const Json& request, const char* key, std::optional<long> fallback, long lowest,
                    long highest) {
    const auto found = request.find(key);
    if (found == request.end() && fallback) {
        return *fallback;
    }
    if (found == request.end() || !found->is_number_integer() || found->get<std::int64_t>() < lowest ||
        found->get<std::int64_t>() > highest) {
        throw RequestError{std::string("the request needs \"") + key + "\" as a whole number from " +
                           std::to_string(lowest) + " to " + std::to_string(highest)};
    }
    return static_cast<long>(found->get<std::int64_t>());
}

// As NumberArgument: the fallback only covers a missing key, never a non-boolean one.
bool FlagArgument(const Json& request, const char* key, std::optional<bool> fallback) {
    const auto found = request.find(key);
    if (found == request.end() && fallback) {
        return *fallback;
    }
    if (found == request.end() || !found->is_boolean()) {
        throw RequestError{std::string("the request needs \"") + key + "\" as true or false"};
    }
    return found->get<bool>();
}

// The window a request names: a handle, a class name or a caption; of several, the newest visible one
// (the newest of all when none is visible, unless only visible ones are wanted).
std::optional<WindowEntry> FindWindowEntry(const std::string& name, bool visibleOnly) {
    const std::vector<WindowEntry> windows = ListWindows();
    // A handle that names no live window falls through and is matched against class names and
    // captions like any other text.
    if (const auto handle = ParseHandle(name)) {
        for (const WindowEntry& window : windows) {
            if (reinterpret_cast<std::uintptr_t>(window.window) == *handle) {
                if (visibleOnly && !window.visible) {
                    return std::nullopt;
                }
                return window;
            }
        }
    }
    std::wstring wide;
    if (!FromUtf8(name, &wide)) {
        return std::nullopt;
    }
    std::optional<WindowEntry> newest;
    std::optional<WindowEntry> newestVisible;
    for (const WindowEntry& window : windows) {
        // Class names match without case, captions only exactly.
        if (SameWithoutCase(window.className, wide) || window.caption == wide) {
            newest = window;
            if (window.visible) {
                newestVisible = window;
            }
        }
    }
    // With visibleOnly the answer is the newest visible match or nothing; otherwise a hidden match
    // is used only when no visible one exists.
    if (newestVisible || visibleOnly) {
        return newestVisible;
    }
    return newest;
}

// Does not ask for a visible window: dump, shot and the control commands also reach hidden windows
// here, and the actions themselves decide.
WindowEntry RequireWindow(const Json& request) {
    const std::string name = TextArgument(request, "window");
    if (auto window = FindWindowEntry(name, false)) {
        return *window;
    }
    throw RequestError{"no window " + name};
}

// Topmost, minimized and maximized are read from the window when the answer is built, the rest
// from the listed entry.
Json WindowJson(const WindowEntry& window) {
    Json entry = {{"handle", HandleText(window.window)},
                  {"class", ToUtf8(window.className)},
                  {"caption", ToUtf8(window.caption)},
                  {"visible", window.visible},
                  {"topmost", (GetWindowLongPtrW(window.window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0},
                  {"minimized", IsIconic(window.window) != FALSE},
                  {"maximized", IsZoomed(window.window) != FALSE},
                  {"modal", window.modal},
                  {"enabled", window.enabled}};
    // A window without owner gets JSON null rather than a handle text.
    entry["owner"] = window.owner != nullptr ? Json(HandleText(window.owner)) : Json(nullptr);
    entry["rect"] = RectJson(window.rect);
    std::vector<POINT> region;
    // "region" appears only for a window that has a shape; its points are a list of [x, y] pairs.
    if (winapi::GetWindowRegionPoints(window.window, &region)) {
        Json points = Json::array();
        for (const POINT& point : region) {
            points.push_back(Json::array({point.x, point.y}));
        }
        entry["region"] = points;
    }
    return entry;
}

Json ControlJson(const ControlEntry& control) {
    return Json{{"depth", control.depth},
                {"name", ToUtf8(control.name)},
                {"kind", ToUtf8(control.kind)},
                {"text", ToUtf8(control.text)},
                {"tooltip", ToUtf8(control.tooltip)},
                {"enabled", control.enabled},
                {"focused", control.focused},
                {"selected", control.selected},
                {"value", ToUtf8(control.value)},
                {"rect", RectJson(control.rect)}};
}

// A page's text as the answer carries it: valid UTF-8 (the engine's texts are; a broken one is cut where it
// breaks).
std::string Valid(const std::string& text) {
    const gchar* end = nullptr;
    if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), &end)) {
        return text;
    }
    return text.substr(0, static_cast<size_t>(end - text.c_str()));
}

// Address and title are byte strings rather than converted wide texts, so they pass through Valid
// instead of ToUtf8.
Json PageJson(const PageEntry& page) {
    return Json{{"control", ToUtf8(page.control)},
                {"address", Valid(page.address)},
                {"title", Valid(page.title)},
                {"loading", page.loading},
                {"shown", page.shown},
                {"rect", RectJson(page.rect)}};
}

// A wait that is not over yet, kept by its connection.
struct PendingWait {
    std::string window;
    bool gone = false;
    long timeoutMs = 0;
    Clock::time_point deadline;
};

// The answer once the wait is over, nothing while it goes on.
std::optional<std::string> CheckWait(const PendingWait& wait) {
    const std::optional<WindowEntry> shown = FindWindowEntry(wait.window, true);
    if (wait.gone && !shown) {
        return Answer(Json{{"ok", true}});
    }
    if (!wait.gone && shown) {
        return Answer(Json{{"ok", true}, {"window", HandleText(shown->window)}});
    }
    if (Clock::now() >= wait.deadline) {
        return ErrorAnswer("timed out after " + std::to_string(wait.timeoutMs) + " ms waiting for " +
                           wait.window + (wait.gone ? " to go" : " to show"));
    }
    return std::nullopt;
}

// The same message covers every cause, since the control actions report only true or false.
std::string ControlFailure(const std::string& action, const std::string& control, const WindowEntry& window) {
    return "cannot " + action + " " + control + " in window " + HandleText(window.window) +
           " (no such control, or it is invisible or disabled)";
}

// --- Commands of higher libraries -----------------------------------------------------------------

const char* const kOwnCommands[] = {"list",   "dump",   "click",  "close",   "settext", "type",
                                    "key",    "select", "hover",  "wait",    "tray",    "shot",
                                    "script", "pid",    "hotkey", "keydown", "keyup",   "pointer"};

// Handlers are held by shared_ptr so a request can run one outside the lock while RemoveCommand or
// AddCommand drops or replaces it.
struct AddedCommands {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<CommandHandler>> handlers;
};

// Allocated once and never deleted, so lookups still work while static objects are being
// destroyed.
AddedCommands& Added() {
    static auto* added = new AddedCommands();
    return *added;
}

// Copies the handler out under the lock; the caller runs it without holding the lock.
std::shared_ptr<CommandHandler> AddedCommand(const std::string& command) {
    AddedCommands& added = Added();
    std::lock_guard<std::mutex> guard(added.lock);
    const auto found = added.handlers.find(command);
    return found == added.handlers.end() ? nullptr : found->second;
}

// The handler gets the raw request line. Its `members` text must be a JSON object whose members
// are copied into the answer, except "ok", which stays true; empty members give just {"ok": true}.
// Its error text goes through Valid since a handler may return broken UTF-8.
std::string ServeAdded(const CommandHandler& handler, const std::string& line) {
    std::string members;
    std::string error;
    if (!handler(line, &members, &error)) {
        return ErrorAnswer(error.empty() ? std::string("the command failed") : Valid(error));
    }
    Json answer = {{"ok", true}};
    if (!members.empty()) {
        const Json given = Json::parse(members, nullptr, false);
        if (given.is_discarded() || !given.is_object()) {
            return ErrorAnswer("the command gave no answer");
        }
        for (const auto& [key, value] : given.items()) {
            if (key != "ok") {
                answer[key] = value;
            }
        }
    }
    return Answer(std::move(answer));
}

// Serves one request line: the answer, or nothing when the request became a wait left in `wait`.
std::optional<std::string> Serve(const std::string& line, std::optional<PendingWait>* wait) {
    // Parsing without exceptions: bad JSON gives a discarded value and the error answer below.
    Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return ErrorAnswer("malformed request: not a JSON object on one line");
    }
    const std::string command = TextArgument(request, "command");
    if (std::shared_ptr<CommandHandler> added = AddedCommand(command)) {
        return ServeAdded(*added, line);
    }
    if (command == "list") {
        Json windows = Json::array();
        for (const WindowEntry& window : ListWindows()) {
            windows.push_back(WindowJson(window));
        }
        return Answer(Json{{"ok", true}, {"windows", std::move(windows)}});
    }
    // "tray" with "click" clicks one icon; "tray" alone lists all icons.
    if (command == "tray" && request.contains("click")) {
        const WindowEntry window = RequireWindow(request);
        const long id = NumberArgument(request, "id", std::nullopt, 0, 0x7FFFFFFF);
        const std::string click = TextArgument(request, "click");
        if (click != "double" && click != "right") {
            throw RequestError{"a tray click is double or right, not " + Valid(click)};
        }
        // "double" sends a left double-click, "right" the release of the right button.
        const UINT message = click == "double" ? WM_LBUTTONDBLCLK : WM_RBUTTONUP;
        if (!winapi::SimulateTrayMouse(window.window, static_cast<UINT>(id), message)) {
            throw RequestError{"window " + HandleText(window.window) + " has no notification-area icon " +
                               std::to_string(id)};
        }
        return Answer(Json{{"ok", true}});
    }
    if (command == "tray") {
        Json icons = Json::array();
        for (const winapi::TrayIcon& icon : winapi::GetTrayIcons()) {
            Json entry = {{"window", HandleText(icon.window)},   {"id", icon.id},
                          {"message", icon.callbackMessage},     {"tip", ToUtf8(icon.tip)},
                          {"infoTitle", ToUtf8(icon.infoTitle)}, {"info", ToUtf8(icon.info)},
                          {"infoFlags", icon.infoFlags}};
            const auto resource = winapi::DescribeIcon(icon.icon);
            // The icon's resource id when DescribeIcon knows it, otherwise null.
            entry["icon"] = resource ? Json(resource->id) : Json(nullptr);
            icons.push_back(std::move(entry));
        }
        return Answer(Json{{"ok", true}, {"icons", std::move(icons)}});
    }
    if (command == "pid") {
        return Answer(Json{{"ok", true}, {"pid", static_cast<long>(::getpid())}});
    }
    if (command == "hotkey") {
        const std::string key = TextArgument(request, "key");
        // The key is read twice: the raw text for the message, the wide text for the call; invalid
        // UTF-8 throws in WideArgument before any key is pressed.
        if (!PressHotKey(WideArgument(request, "key"))) {
            throw RequestError{"no hot key " + Valid(key) + " is registered"};
        }
        return Answer(Json{{"ok", true}});
    }
    // The condition is checked once right away; if it does not hold yet, the wait moves into *wait
    // and the connection serves no further lines until the loop answers it.
    if (command == "wait") {
        PendingWait pending;
        pending.window = TextArgument(request, "window");
        pending.gone = FlagArgument(request, "gone", false);
        pending.timeoutMs = NumberArgument(request, "timeout", kDefaultWaitMs, 0, kLongestWaitMs);
        pending.deadline = Clock::now() + std::chrono::milliseconds(pending.timeoutMs);
        if (auto answer = CheckWait(pending)) {
            return answer;
        }
        *wait = std::move(pending);
        return std::nullopt;
    }
    // Pages are added when ListPages finds any; its failure only leaves the list empty.
    if (command == "dump") {
        const WindowEntry window = RequireWindow(request);
        std::vector<ControlEntry> controls;
        if (!DumpWindow(window.window, &controls)) {
            throw RequestError{"cannot read window " + HandleText(window.window)};
        }
        Json entries = Json::array();
        for (const ControlEntry& control : controls) {
            entries.push_back(ControlJson(control));
        }
        std::vector<PageEntry> pages;
        ListPages(window.window, &pages);
        Json pageEntries = Json::array();
        for (const PageEntry& page : pages) {
            pageEntries.push_back(PageJson(page));
        }
        return Answer(Json{{"ok", true},
                           {"window", HandleText(window.window)},
                           {"class", ToUtf8(window.className)},
                           {"caption", ToUtf8(window.caption)},
                           {"controls", std::move(entries)},
                           {"pages", std::move(pageEntries)}});
    }
    // RunScript runs with its default limit of 30000 ms, and this thread serves every connection,
    // so all of them wait while a script runs.
    if (command == "script") {
        const WindowEntry window = RequireWindow(request);
        std::wstring control;
        if (!FromUtf8(TextArgument(request, "control"), &control)) {
            throw RequestError{"\"control\" is not valid UTF-8"};
        }
        std::string result;
        std::string error;
        if (!RunScript(window.window, control, TextArgument(request, "text"), &result, &error)) {
            throw RequestError{"the script failed: " + Valid(error)};
        }
        return Answer(Json{{"ok", true}, {"result", Valid(result)}});
    }
    // The PNG goes out as base64 text; g_base64_encode allocates, so the text is freed after it is
    // copied into the JSON.
    if (command == "shot") {
        const WindowEntry window = RequireWindow(request);
        std::string png;
        PictureInfo info;
        if (!TakePicture(window.window, &png, &info)) {
            throw RequestError{"cannot take a picture of window " + HandleText(window.window)};
        }
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
        Json answer = {{"ok", true},
                       {"window", HandleText(window.window)},
                       {"width", info.width},
                       {"height", info.height},
                       {"png", encoded},
                       {"unknownGlyphs", info.unknownGlyphs},
                       {"cutTexts", info.cutTexts}};
        g_free(encoded);
        return Answer(answer);
    }
    if (command == "pointer") {
        const WindowEntry window = RequireWindow(request);
        // Coordinates are limited to the 16-bit signed range, -32768 to 32767.
        const int x = static_cast<int>(NumberArgument(request, "x", std::nullopt, -32768, 32767));
        const int y = static_cast<int>(NumberArgument(request, "y", std::nullopt, -32768, 32767));
        if (!MovePointer(window.window, x, y)) {
            throw RequestError{"cannot move the pointer over window " + HandleText(window.window)};
        }
        return Answer(Json{{"ok", true}});
    }
    if (command == "close") {
        const WindowEntry window = RequireWindow(request);
        if (!CloseWindow(window.window)) {
            throw RequestError{"cannot close window " + HandleText(window.window)};
        }
        return Answer(Json{{"ok", true}});
    }

    // The commands on one control of a window.
    if (command != "click" && command != "settext" && command != "type" && command != "key" &&
        command != "keydown" && command != "keyup" && command != "select" && command != "hover") {
        // An unknown command is refused before any window is looked up.
        throw RequestError{"unknown command " + command};
    }
    // The window and the control are resolved first, so a missing "control" fails before any
    // action's own arguments are read.
    const WindowEntry window = RequireWindow(request);
    const std::string controlName = TextArgument(request, "control");
    std::wstring control;
    if (!FromUtf8(controlName, &control)) {
        throw RequestError{"\"control\" is not valid UTF-8"};
    }
    bool done = false;
    if (command == "click") {
        done = Click(window.window, control);
    } else if (command == "settext") {
        done = SetText(window.window, control, WideArgument(request, "text"));
    } else if (command == "type") {
        done = TypeText(window.window, control, WideArgument(request, "text"));
    } else if (command == "key") {
        done = PressKey(window.window, control, WideArgument(request, "key"));
    } else if (command == "keydown" || command == "keyup") {
        done = SendOneKey(window.window, control, WideArgument(request, "key"), command == "keydown");
    } else if (command == "select") {
        done = Select(window.window, control,
                      static_cast<int>(NumberArgument(request, "index", std::nullopt, 0, 0x7FFFFFFF)));
    } else {
        // "enter" has no default: a hover request must say whether the pointer enters or leaves.
        done = Hover(window.window, control, FlagArgument(request, "enter", std::nullopt));
    }
    if (!done) {
        throw RequestError{ControlFailure(command, controlName, window)};
    }
    return Answer(Json{{"ok", true}});
}

// RequestError carries its own message and is not logged; any other exception (a JSON type error,
// a failed allocation) is logged and still answered, so no exception reaches the serving loop.
std::optional<std::string> ServeSafely(const std::string& line, std::optional<PendingWait>* wait) {
    try {
        return Serve(line, wait);
    } catch (const RequestError& error) {
        return ErrorAnswer(error.message);
    } catch (const std::exception& error) {
        detail::Log().error("automation: request failed: {}", error.what());
        return ErrorAnswer(std::string("the request failed: ") + error.what());
    } catch (...) {
        detail::Log().error("automation: request failed");
        return ErrorAnswer("the request failed");
    }
}

// --- Sockets -----------------------------------------------------------------------------------------

bool PeerIsSameUser(int socket) {
    // SO_PEERCRED gives the credentials the peer had when it connected; any failure to read them
    // refuses the peer.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return false;
    }
    return peer.uid == ::geteuid();
}

// The path must leave room for the terminating NUL in sun_path; an empty path is refused.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a server accepts connections at `address`; errno tells why not.
bool SomeoneListens(const sockaddr_un& address) {
    // A non-blocking probe: EINPROGRESS or EAGAIN means the connection is under way, so somebody
    // listens.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return false;
    }
    const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(probe);
    // A full backlog (EAGAIN) means a live server as well.
    if (result == 0 || error == EAGAIN || error == EINPROGRESS) {
        return true;
    }
    // close may change errno, so the connect error is restored for the caller, who checks for
    // ECONNREFUSED.
    errno = error;
    return false;
}

// Device and inode of the socket file as this server created it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Deletes the path only if it is still a socket with the recorded device and inode; lstat does not
// follow a link, so a file put there by another server or a link is left alone.
void RemoveIfOurs(const std::string& path, const FileIdentity& identity) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == identity.device &&
        info.st_ino == identity.inode) {
        ::unlink(path.c_str());
    }
}

// `input` holds bytes not yet served, `output` answers not yet sent; `wait` blocks further lines
// until answered; `closeWhenWritten` closes once output is sent, `broken` drops the connection at
// once.
struct Connection {
    int socket = -1;
    std::string input;
    std::string output;
    std::optional<PendingWait> wait;
    bool inputClosed = false;
    bool closeWhenWritten = false;
    bool broken = false;
};

// One recv of up to 64 KiB per call; poll reports again when more is left. A count of 0 marks the
// end of input; EAGAIN means nothing now, and any other error returns false.
bool ReadMore(Connection& connection) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (count > 0) {
            connection.input.append(buffer, static_cast<std::size_t>(count));
            return true;
        }
        if (count == 0) {
            connection.inputClosed = true;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Sends until output is empty or the socket would block; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. False means the connection is broken.
bool WriteSome(Connection& connection) {
    while (!connection.output.empty()) {
        const ssize_t count =
            ::send(connection.socket, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
        if (count > 0) {
            connection.output.erase(0, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Serves the complete lines the connection holds, up to a wait or a full output buffer.
void ServeLines(Connection& connection) {
    while (!connection.wait && !connection.closeWhenWritten && connection.output.size() < kLongestRequest) {
        const std::size_t end = connection.input.find('\n');
        // A final line without a newline is served only once the peer has closed its side.
        const bool lastLine = end == std::string::npos && connection.inputClosed && !connection.input.empty();
        // A line is measured even before its newline arrives, so an overlong request is refused as
        // soon as that much is buffered; the rest of the input is dropped and the connection
        // closes after the answer.
        if ((end == std::string::npos ? connection.input.size() : end) > kLongestRequest) {
            connection.output +=
                ErrorAnswer("the request is longer than " + std::to_string(kLongestRequest) + " bytes");
            connection.input.clear();
            connection.closeWhenWritten = true;
            return;
        }
        if (end == std::string::npos && !lastLine) {
            break;
        }
        std::string line = connection.input.substr(0, end);
        // Removes the line and its newline; for a last line without one, npos removes everything.
        connection.input.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        // A line ending "\r\n" is accepted like "\n".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (auto answer = ServeSafely(line, &connection.wait)) {
            connection.output += *answer;
        }
    }
    // Once the peer has closed and nothing is left to serve, the connection closes as soon as its
    // output is sent.
    if (connection.inputClosed && connection.input.empty() && !connection.wait) {
        connection.closeWhenWritten = true;
    }
}

}  // namespace

// --- The server ----------------------------------------------------------------------------------------

// What the serving thread shares with its server object; the thread holds it too, so that a thread given
// up on by Stop still finds it.
struct AutomationServer::Shared {
    std::string path;
    FileIdentity identity;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    // `stop` is read by the serving thread without the lock; `lock` and `changed` guard only
    // `finished`.
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;

    ~Shared() {
        for (const int descriptor : {listener, wakeRead, wakeWrite}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    // One byte in the pipe wakes poll. The pipe is non-blocking, so when it is full the write
    // fails and is dropped, which is harmless since the pipe already holds bytes.
    void Wake() {
        const char byte = 1;
        while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
        }
    }

    // The serving thread's body.
    void Serve();
    void ServeConnections(std::list<Connection>& connections);
};

// However ServeConnections ends, every connection is closed and `finished` is set under the lock
// before Stop is notified.
void AutomationServer::Shared::Serve() {
    std::list<Connection> connections;
    try {
        ServeConnections(connections);
    } catch (const std::exception& error) {
        detail::Log().error("automation: the server stopped: {}", error.what());
    } catch (...) {
        detail::Log().error("automation: the server stopped");
    }
    for (Connection& connection : connections) {
        ::close(connection.socket);
    }
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    changed.notify_all();
}

// Each round rebuilds the poll list: slot 0 is the wake pipe, slot 1 the listener, then one slot
// per connection, with watchedConnections matching them index for index. poll blocks without limit
// unless some connection has a pending wait, then for kWaitStepMs, so waits are rechecked every 20
// ms.
void AutomationServer::Shared::ServeConnections(std::list<Connection>& connections) {
    std::vector<pollfd> watched;
    std::vector<Connection*> watchedConnections;
    while (!stop.load()) {
        bool waiting = false;
        watched.assign({pollfd{wakeRead, POLLIN, 0}, pollfd{listener, POLLIN, 0}});
        watchedConnections.assign(2, nullptr);
        for (Connection& connection : connections) {
            short events = 0;
            // A connection is read only when idle (no wait, nothing unsent, not closing), so a
            // client that does not read its answers is not read either.
            if (!connection.inputClosed && !connection.wait && connection.output.empty() &&
                !connection.closeWhenWritten) {
                events |= POLLIN;
            }
            if (!connection.output.empty()) {
                events |= POLLOUT;
            }
            waiting = waiting || connection.wait.has_value();
            watched.push_back(pollfd{connection.socket, events, 0});
            watchedConnections.push_back(&connection);
        }
        const int ready = ::poll(watched.data(), watched.size(), waiting ? kWaitStepMs : -1);
        if (ready < 0 && errno != EINTR) {
            detail::Log().error("automation: poll failed: {}", std::strerror(errno));
            break;
        }
        // Drains the pipe so that the next poll does not return at once.
        if (watched[0].revents != 0) {
            char drained[64];
            while (::read(wakeRead, drained, sizeof drained) > 0) {
            }
        }
        if (stop.load()) {
            break;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            // At most one connection is accepted per round; others stay in the backlog and poll
            // reports the listener again.
            const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted >= 0) {
                // std::list keeps the addresses in watchedConnections valid while a new connection
                // is appended.
                Connection& connection = connections.emplace_back();
                connection.socket = accepted;
                // Another user's connection gets only the refusal answer and is closed once it is
                // sent; its input is never read.
                if (!PeerIsSameUser(accepted)) {
                    detail::Log().warn("automation: refused a connection from another user");
                    connection.output = ErrorAnswer("refused: the connection comes from another user");
                    connection.inputClosed = true;
                    connection.closeWhenWritten = true;
                }
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            Connection& connection = *watchedConnections[i];
            const short events = watched[i].revents;
            // POLLHUP on a connection that was not being read (one with a wait or unsent output)
            // means it is dropped; when it was being read, ReadMore sees the end of input so lines
            // already received are still answered.
            if ((events & POLLERR) != 0 || ((events & POLLHUP) != 0 && (watched[i].events & POLLIN) == 0)) {
                connection.broken = true;
                continue;
            }
            if ((events & (POLLIN | POLLHUP)) != 0 && !ReadMore(connection)) {
                connection.broken = true;
            }
        }
        // Every live connection is visited each round, with or without events, so pending waits
        // are rechecked; a finished wait's answer goes out before further lines are served.
        for (Connection& connection : connections) {
            if (connection.broken) {
                continue;
            }
            if (connection.wait) {
                if (auto answer = CheckWait(*connection.wait)) {
                    connection.output += *answer;
                    connection.wait.reset();
                }
            }
            ServeLines(connection);
            if (!WriteSome(connection)) {
                connection.broken = true;
            }
        }
        // Closed and broken connections are removed only here, after the index-matched loops are
        // done.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->broken || (it->closeWhenWritten && it->output.empty())) {
                ::close(it->socket);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

AutomationServer::AutomationServer() = default;

// Stops the server if it still runs.
AutomationServer::~AutomationServer() {
    Stop();
}

// m_shared is set only after the thread starts and is cleared by Stop and StopAtExit.
bool AutomationServer::IsRunning() const {
    return m_shared != nullptr;
}

// A server listens on one path at a time. The steps: bind, and on EADDRINUSE replace only a stale
// socket of this user; restrict the file to its owner; record its identity; listen; make the wake
// pipe; start the thread.
bool AutomationServer::Start(const std::string& socketPath) {
    if (m_shared) {
        detail::Log().error("automation: the server already listens on {}", m_shared->path);
        return false;
    }
    sockaddr_un address{};
    if (!MakeAddress(socketPath, &address)) {
        detail::Log().error("automation: unusable socket path \"{}\" (empty or longer than {} bytes)",
                            socketPath, sizeof address.sun_path - 1);
        return false;
    }
    auto shared = std::make_shared<Shared>();
    shared->path = socketPath;
    shared->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (shared->listener < 0) {
        detail::Log().error("automation: cannot make a socket: {}", std::strerror(errno));
        return false;
    }
    const auto* bound = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(shared->listener, bound, sizeof address) != 0) {
        if (errno != EADDRINUSE) {
            detail::Log().error("automation: cannot listen on {}: {}", socketPath, std::strerror(errno));
            return false;
        }
        // Something is at the path. Only a socket of ours that nobody listens on any more is replaced.
        struct stat info {};
        // The path must be a socket (lstat: not a link) owned by the effective user.
        if (::lstat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            detail::Log().error("automation: {} exists and is not a socket of this user; not replacing it",
                                socketPath);
            return false;
        }
        if (SomeoneListens(address)) {
            detail::Log().error("automation: another program already listens on {}", socketPath);
            return false;
        }
        // Only ECONNREFUSED proves a socket file nobody listens on; any other error gives up
        // rather than deleting it.
        if (errno != ECONNREFUSED) {
            detail::Log().error("automation: cannot check {}: {}", socketPath, std::strerror(errno));
            return false;
        }
        ::unlink(socketPath.c_str());
        // The stale file is gone, so the second bind can take the path.
        if (::bind(shared->listener, bound, sizeof address) != 0) {
            detail::Log().error("automation: cannot listen on {}: {}", socketPath, std::strerror(errno));
            return false;
        }
    }
    struct stat info {};
    // chmod 0600 limits the socket to its owner; the lstat that follows records the identity
    // RemoveIfOurs later compares.
    if (::chmod(socketPath.c_str(), 0600) != 0 || ::lstat(socketPath.c_str(), &info) != 0) {
        detail::Log().error("automation: cannot restrict {}: {}", socketPath, std::strerror(errno));
        ::unlink(socketPath.c_str());
        return false;
    }
    shared->identity = FileIdentity{info.st_dev, info.st_ino};
    int wake[2];
    // Failing here removes the socket file only if it still has the recorded identity.
    if (::listen(shared->listener, kListenBacklog) != 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        detail::Log().error("automation: cannot listen on {}: {}", socketPath, std::strerror(errno));
        RemoveIfOurs(socketPath, shared->identity);
        return false;
    }
    shared->wakeRead = wake[0];
    shared->wakeWrite = wake[1];
    try {
        // The thread captures the shared_ptr by value and keeps Shared alive even if the server
        // object lets go of it.
        m_thread = std::thread([shared] { shared->Serve(); });
    } catch (const std::exception& error) {
        detail::Log().error("automation: cannot start the serving thread: {}", error.what());
        RemoveIfOurs(socketPath, shared->identity);
        return false;
    }
    // Set only after the thread is running, so IsRunning is never true without a thread.
    m_shared = std::move(shared);
    detail::Log().info("automation: listening on {}", socketPath);
    return true;
}

// m_shared is moved out first, so IsRunning turns false and a second Stop returns at once. The
// socket file is removed before the wait, so new clients fail to connect.
void AutomationServer::Stop() {
    if (!m_shared) {
        return;
    }
    const std::shared_ptr<Shared> shared = std::move(m_shared);
    shared->stop.store(true);
    shared->Wake();
    RemoveIfOurs(shared->path, shared->identity);

    // The serving thread may be sending to a window of this very thread: keep handling sent messages
    // while waiting for it.
    const auto deadline = Clock::now() + kStopPatience;
    // Waits in 20 ms steps; the lock is released around PeekMessageW so the serving thread can set
    // `finished` meanwhile.
    std::unique_lock<std::mutex> lock(shared->lock);
    while (!shared->finished && Clock::now() < deadline) {
        shared->changed.wait_for(lock, std::chrono::milliseconds(kWaitStepMs));
        lock.unlock();
        MSG message{};
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        lock.lock();
    }
    const bool finished = shared->finished;
    lock.unlock();
    // Joins only a thread known to have finished; a detached one keeps its own reference to
    // Shared.
    if (finished) {
        m_thread.join();
    } else {
        detail::Log().warn("automation: the serving thread has not ended; leaving it to end on its own");
        m_thread.detach();
    }
}

// Unlike Stop it waits once, without handling messages, and always detaches.
void AutomationServer::StopAtExit() {
    if (!m_shared) {
        return;
    }
    m_shared->stop.store(true);
    m_shared->Wake();
    RemoveIfOurs(m_shared->path, m_shared->identity);
    std::unique_lock<std::mutex> lock(m_shared->lock);
    m_shared->changed.wait_for(lock, kExitPatience, [this] { return m_shared->finished; });
    lock.unlock();
    // The thread is not joined: it may be waiting on a window thread that is ending with the process.
    m_thread.detach();
    m_shared.reset();
}

// --- The server of the process -------------------------------------------------------------------

namespace {

// Failed remains until StopServer sets the state back to Idle, so later starts report false
// without trying again.
enum class EnvironmentServer { Idle, Running, Failed };

std::mutex g_environmentLock;
EnvironmentServer g_environmentState = EnvironmentServer::Idle;
// Never destroyed: the exit handler below may still need it after static objects are gone.
AutomationServer* g_environmentServer = nullptr;

}  // namespace

// Refused for an empty handler, an empty name or a built-in command's name. A name already added
// gets the new handler; a request already running keeps the old one through its shared_ptr.
bool AddCommand(const std::string& command, CommandHandler handler) {
    if (!handler || command.empty() ||
        std::find(std::begin(kOwnCommands), std::end(kOwnCommands), command) != std::end(kOwnCommands)) {
        return false;
    }
    AddedCommands& added = Added();
    std::lock_guard<std::mutex> guard(added.lock);
    added.handlers[command] = std::make_shared<CommandHandler>(std::move(handler));
    return true;
}

// Removing a name that was never added does nothing.
void RemoveCommand(const std::string& command) {
    AddedCommands& added = Added();
    std::lock_guard<std::mutex> guard(added.lock);
    added.handlers.erase(command);
}

// Only the first attempt with the variable set does any work; later calls return its outcome until
// StopServer. An unset or empty variable leaves the state Idle, so a later call may still start
// the server.
bool StartServerFromEnvironment() {
    std::lock_guard<std::mutex> guard(g_environmentLock);
    if (g_environmentState != EnvironmentServer::Idle) {
        return g_environmentState == EnvironmentServer::Running;
    }
    const char* path = std::getenv("VESK_AUTOMATION");
    if (path == nullptr || *path == '\0') {
        return false;
    }
    // The object and its exit handler are made once per process, even when StopServer and a new
    // start follow.
    if (g_environmentServer == nullptr) {
        g_environmentServer = new AutomationServer();
        std::atexit([] {
            // try_to_lock: if the process exits while another thread holds g_environmentLock, the
            // handler skips the stop instead of blocking.
            std::unique_lock<std::mutex> lock(g_environmentLock, std::try_to_lock);
            if (lock.owns_lock() && g_environmentServer != nullptr) {
                g_environmentServer->StopAtExit();
            }
        });
    }
    bool started = g_environmentServer->Start(path);
    if (!started) {
        // Another program of the same run holds the path (the client while its updater starts, the updater
        // while it starts the client again): this one listens beside it, named after its program.
        char self[4096] = {};
        // readlink writes no NUL and reports the length; on failure the program name is empty and
        // no second try is made.
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        const std::string program(self, length > 0 ? static_cast<size_t>(length) : 0);
        // The name follows the last '/' (all of the text when there is none): the variable
        // "/tmp/a.sock" and the program "/usr/bin/app" give "/tmp/a.sock.app".
        const std::string name = program.substr(program.rfind('/') + 1);
        if (!name.empty()) {
            started = g_environmentServer->Start(std::string(path) + "." + name);
        }
    }
    g_environmentState = started ? EnvironmentServer::Running : EnvironmentServer::Failed;
    return started;
}

// The server object is kept and the state goes back to Idle, so StartServerFromEnvironment may
// start it again.
void StopServer() {
    std::lock_guard<std::mutex> guard(g_environmentLock);
    if (g_environmentServer != nullptr) {
        g_environmentServer->Stop();
    }
    g_environmentState = EnvironmentServer::Idle;
}

}  // namespace DuiLib::Automation

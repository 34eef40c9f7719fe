// vesk-ui [--socket PATH] [--json] COMMAND ARGS...
//
// Drives a running program of the client through its automation socket (the program listens when its
// environment variable VESK_AUTOMATION names a socket path; PATH defaults to $VESK_AUTOMATION).
//
//   list                              the program's windows (shown or hidden, topmost, minimized or
//                                     maximized, modal...)
//   dump WINDOW                       every visible control of a window, as a person sees it
//   click WINDOW CONTROL              click a control
//   settext WINDOW CONTROL TEXT       replace a control's text
//   type WINDOW CONTROL TEXT          type TEXT into a control, one character at a time
//   key WINDOW CONTROL KEY            press a key (Return, Escape, Tab...) in a control
//   keydown WINDOW CONTROL KEY        press one key (Ctrl, Alt, Shift, A...) and keep it held
//   keyup WINDOW CONTROL KEY          release a key pressed by keydown
//   select WINDOW CONTROL INDEX       select an item of a list or combo, or a page of a tab layout
//   hover WINDOW CONTROL on|off       move the pointer onto or off a control
//   pointer WINDOW X Y                move the pointer to a point of a window's client area
//   close WINDOW                      close a window as its close box does
//   wait WINDOW [--gone] [--timeout MS]   wait until WINDOW is shown (or, with --gone, no longer shown);
//                                     MS from 0 to 600000, 5000 by default
//   shot WINDOW FILE.png              a picture of the window as a person sees it, written to FILE.png
//                                     (drawn in the program, with or without a display)
//   script WINDOW CONTROL TEXT        run the script TEXT in the page a web control (or the control a page
//                                     is hosted over) shows; prints its result as JSON ("document.body
//                                     .innerText" reads the page's text), or the script's error
//   tray [WINDOW ID double|right]     the notification-area icons; with an icon (its window and id as
//                                     tray lists them), a left double-click or a right click on it
//   pid                               the program's process id
//   browsers                          the program's embedded browsers: id, address, title, loading, muted,
//                                     back and forward when it can go there, and the browser's window and
//                                     the window hosting it
//   pagetext ID                       the text of browser ID's page as a person reads it
//   pageshot ID FILE.png              browser ID's page as the web engine draws it, written to FILE.png
//   quota ID BYTES                    browser ID's page asks for BYTES of storage: prints the browser's
//                                     answer (granted, refused, no answer)
//   droplink ID URL                   drop the link URL on browser ID's page: prints loaded or refused
//   navigate ID URL                   load the http or https address URL in browser ID
//   hotkey KEY                        press the system-wide hot key KEY ("Ctrl+Alt+A") that a window of
//                                     the program registered (it gets WM_HOTKEY)
//   folder PATH|cancel                answer the open folder dialog: choose the existing folder PATH (a
//                                     native path or "C:\..." as the client writes it), or cancel it
//   file PATH|cancel                  answer the open file dialog: choose the existing file PATH (a native
//                                     path or "C:\..." as the client writes it), or cancel it
//
// WINDOW is a handle as "list" prints it (0x...), a window class name or a caption. Output is meant to be
// read by a person; --json prints the program's answer as it came. Exit codes: 0 success, 1 the program
// answered with an error (its message on standard error), 2 a wrong command line, 3 no answer (the socket
// cannot be reached, or the connection broke before a whole answer came).

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitProgramError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoAnswer = 3;

// How long an answer may take: longer than the program gives a window to handle an action (a minute), so
// that its own error comes through. A wait is answered when its time-out ends, so it gets that on top.
constexpr int kAnswerLimitMs = 90000;
constexpr long kDefaultWaitMs = 5000;
constexpr long kLongestWaitMs = 600000;
// Answers are one line; a dump of a large window stays far below this.
constexpr std::size_t kLongestAnswer = 64u << 20;

constexpr char kUsage[] =
    "usage: vesk-ui [--socket PATH] [--json] COMMAND ARGS...\n"
    "  list | dump WINDOW | click WINDOW CONTROL | settext WINDOW CONTROL TEXT |\n"
    "  type WINDOW CONTROL TEXT | key WINDOW CONTROL KEY | keydown|keyup WINDOW CONTROL KEY |\n"
    "  select WINDOW CONTROL INDEX |\n"
    "  hover WINDOW CONTROL on|off | pointer WINDOW X Y | close WINDOW |\n"
    "  wait WINDOW [--gone] [--timeout MS] |\n"
    "  shot WINDOW FILE.png | script WINDOW CONTROL TEXT | tray [WINDOW ID double|right] | pid |\n"
    "  browsers | pagetext ID | pageshot ID FILE.png | quota ID BYTES | droplink ID URL |\n"
    "  navigate ID URL | hotkey KEY |\n"
    "  folder PATH|cancel | file PATH|cancel\n"
    "WINDOW is a handle (0x...), a class name or a caption; PATH defaults to $VESK_AUTOMATION.\n";

struct UsageError {
    std::string problem;
};

struct NoAnswer {
    std::string problem;
};

// The positional arguments each command takes after its name.
const std::map<std::string, std::vector<std::string>>& CommandArguments() {
    static const std::map<std::string, std::vector<std::string>> arguments = {
        {"list", {}},
        {"dump", {"window"}},
        {"click", {"window", "control"}},
        {"settext", {"window", "control", "text"}},
        {"type", {"window", "control", "text"}},
        {"key", {"window", "control", "key"}},
        {"keydown", {"window", "control", "key"}},
        {"keyup", {"window", "control", "key"}},
        {"select", {"window", "control", "index"}},
        {"hover", {"window", "control", "enter"}},
        {"pointer", {"window", "x", "y"}},
        {"close", {"window"}},
        {"wait", {"window"}},
        {"shot", {"window", "file"}},
        {"tray", {}},
        {"pid", {}},
        {"script", {"window", "control", "text"}},
        {"browsers", {}},
        {"pagetext", {"id"}},
        {"pageshot", {"id", "file"}},
        {"quota", {"id", "bytes"}},
        {"droplink", {"id", "url"}},
        {"navigate", {"id", "url"}},
        {"hotkey", {"key"}},
        // the folder dialog's answer
        {"folder", {"folder"}},
        // the file dialog's answer
        {"file", {"file"}},
    };
    return arguments;
}

bool ParseWholeNumber(const std::string& text, long lowest, long highest, long& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    std::size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos) {
        return false;
    }
    value = std::stol(text);
    return value >= lowest && value <= highest;
}

struct Invocation {
    std::string socketPath;
    bool json = false;
    Json request;
    // Where "shot" and "pageshot" write the picture (never sent to the program).
    std::string pictureFile;
    // How long the answer may take, in milliseconds.
    int answerLimitMs = kAnswerLimitMs;
};

Invocation ParseCommandLine(int argc, char** argv) {
    Invocation invocation;
    if (const char* fromEnvironment = std::getenv("VESK_AUTOMATION")) {
        invocation.socketPath = fromEnvironment;
    }
    int i = 1;
    // Options come before the command, so that a text argument may look like an option.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (option == "--socket") {
            if (i + 1 >= argc) {
                throw UsageError{"missing path after --socket"};
            }
            invocation.socketPath = argv[++i];
        } else if (option == "--json") {
            invocation.json = true;
        } else {
            throw UsageError{"unknown option " + option};
        }
    }
    if (i >= argc) {
        throw UsageError{"missing command"};
    }
    const std::string command = argv[i++];
    const auto known = CommandArguments().find(command);
    if (known == CommandArguments().end()) {
        throw UsageError{"unknown command " + command};
    }
    const std::vector<std::string>& names = known->second;
    Json request = {{"command", command}};
    for (const std::string& name : names) {
        if (i >= argc) {
            throw UsageError{"missing " + name + " for " + command};
        }
        const std::string value = argv[i++];
        if (name == "index") {
            long index = 0;
            if (!ParseWholeNumber(value, 0, 0x7FFFFFFF, index)) {
                throw UsageError{"not an index: " + value};
            }
            request[name] = index;
        } else if (name == "id") {
            long id = 0;
            if (!ParseWholeNumber(value, 1, 0x7FFFFFFF, id)) {
                throw UsageError{"not a browser id: " + value};
            }
            request[name] = id;
        } else if (name == "bytes") {
            long bytes = 0;
            if (!ParseWholeNumber(value, 0, 999999999999, bytes)) {
                throw UsageError{"not a number of bytes: " + value};
            }
            request[name] = bytes;
        } else if (name == "x" || name == "y") {
            long coordinate = 0;
            if (!ParseWholeNumber(value, -32768, 32767, coordinate)) {
                throw UsageError{"not a coordinate: " + value};
            }
            request[name] = coordinate;
        } else if (name == "enter") {
            if (value != "on" && value != "off") {
                throw UsageError{"hover takes on or off, not " + value};
            }
            request[name] = value == "on";
        } else {
            request[name] = value;
        }
    }
    if (command == "wait") {
        long timeout = kDefaultWaitMs;
        bool gone = false;
        for (; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--gone") {
                gone = true;
            } else if (option == "--timeout" && i + 1 < argc) {
                if (!ParseWholeNumber(argv[++i], 0, kLongestWaitMs, timeout)) {
                    throw UsageError{std::string("not a time-out in milliseconds (0 to 600000): ") + argv[i]};
                }
            } else {
                throw UsageError{"unexpected " + option + " for wait"};
            }
        }
        request["gone"] = gone;
        request["timeout"] = timeout;
        invocation.answerLimitMs += static_cast<int>(timeout);
    }
    if (command == "tray" && i < argc) {
        if (argc - i != 3) {
            throw UsageError{"tray clicks take WINDOW ID double|right"};
        }
        long id = 0;
        if (!ParseWholeNumber(argv[i + 1], 0, 0x7FFFFFFF, id)) {
            throw UsageError{std::string("not an icon id: ") + argv[i + 1]};
        }
        const std::string click = argv[i + 2];
        if (click != "double" && click != "right") {
            throw UsageError{"a tray click is double or right, not " + click};
        }
        request["window"] = argv[i];
        request["id"] = id;
        request["click"] = click;
        i = argc;
    }
    if (command == "shot" || command == "pageshot") {
        invocation.pictureFile = request["file"].get<std::string>();
        request.erase("file");
    }
    if (i < argc) {
        throw UsageError{std::string("unexpected argument ") + argv[i]};
    }
    if (invocation.socketPath.empty()) {
        throw UsageError{"no socket: give --socket PATH or set VESK_AUTOMATION"};
    }
    invocation.request = std::move(request);
    return invocation;
}

class Connection {
public:
    explicit Connection(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            throw NoAnswer{"socket path too long: " + path};
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            throw NoAnswer{std::string("cannot make a socket: ") + std::strerror(errno)};
        }
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw NoAnswer{"cannot reach " + path + ": " + std::strerror(errno)};
        }
    }
    ~Connection() { ::close(m_socket); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Send(const std::string& line) {
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t count = ::send(m_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                throw NoAnswer{std::string("cannot send the request: ") + std::strerror(errno)};
            }
            sent += static_cast<std::size_t>(count);
        }
    }

    // One line, without its end; throws NoAnswer when none comes within `limitMs`.
    std::string ReceiveLine(int limitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        std::string received;
        char buffer[65536];
        for (;;) {
            const std::size_t end = received.find('\n');
            if (end != std::string::npos) {
                return received.substr(0, end);
            }
            if (received.size() > kLongestAnswer) {
                throw NoAnswer{"the answer is too long"};
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                throw NoAnswer{"no answer within " + std::to_string(limitMs / 1000) + " s"};
            }
            pollfd waitFor{m_socket, POLLIN, 0};
            const int ready = ::poll(&waitFor, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                throw NoAnswer{std::string("cannot wait for the answer: ") + std::strerror(errno)};
            }
            if (ready <= 0) {
                continue;
            }
            const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throw NoAnswer{std::string("cannot read the answer: ") + std::strerror(errno)};
            }
            if (count == 0) {
                throw NoAnswer{"the program closed the connection without answering"};
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }

private:
    int m_socket = -1;
};

// Control characters written as \xHH (C0, DEL) or \u00HH (C1, in UTF-8): texts from the program (page
// titles and addresses among them) come from outside, and a terminal would act on them.
std::string Printable(const std::string& text) {
    std::string shown;
    char code[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(code, sizeof code, "\\u%04x", next);
            shown += code;
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Texts shown between quotes, with what would break the line escaped.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                quoted += c;
        }
    }
    return Printable(quoted) + "\"";
}

std::string Text(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool Flag(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::string Rect(const Json& object) {
    const auto found = object.find("rect");
    if (found == object.end() || !found->is_array()) {
        return std::string();
    }
    std::string text;
    for (const Json& value : *found) {
        text += (text.empty() ? "" : ",") + value.dump();
    }
    return text;
}

void PrintWindows(const Json& answer) {
    for (const Json& window : answer.value("windows", Json::array())) {
        std::string line =
            Text(window, "handle") + "  " + Text(window, "class") + "  " + Quoted(Text(window, "caption"));
        line += Flag(window, "visible") ? "  visible" : "  hidden";
        if (Flag(window, "topmost")) {
            line += " topmost";
        }
        if (Flag(window, "minimized")) {
            line += " minimized";
        } else if (Flag(window, "maximized")) {
            line += " maximized";
        }
        if (Flag(window, "modal")) {
            line += " modal";
        }
        if (!Flag(window, "enabled")) {
            line += " disabled";
        }
        if (!Text(window, "owner").empty()) {
            line += "  owner " + Text(window, "owner");
        }
        line += "  at " + Rect(window);
        if (window.contains("region") && window["region"].is_array()) {
            line += "  region";
            for (const Json& point : window["region"]) {
                line += " " + std::to_string(point.at(0).get<long>()) + "," +
                        std::to_string(point.at(1).get<long>());
            }
        }
        std::cout << line << "\n";
    }
}

// Kinds whose "selected" is 0 or 1 rather than an index.
bool IsTwoStateKind(const std::string& kind) {
    const bool listElement =
        kind.rfind("List", 0) == 0 && kind.size() > 11 && kind.compare(kind.size() - 7, 7, "Element") == 0;
    return kind == "Option" || kind == "CheckBox" || listElement;
}

void PrintControls(const Json& answer) {
    std::cout << Text(answer, "window") << "  " << Text(answer, "class") << "  "
              << Quoted(Text(answer, "caption")) << "\n";
    for (const Json& control : answer.value("controls", Json::array())) {
        const int depth = control.value("depth", 0);
        const std::string kind = Text(control, "kind");
        std::string line(static_cast<std::size_t>(std::max(depth + 1, 1)) * 2, ' ');
        line += kind;
        if (!Text(control, "name").empty()) {
            line += " " + Text(control, "name");
        }
        if (!Text(control, "text").empty()) {
            line += " " + Quoted(Text(control, "text"));
        }
        if (!Flag(control, "enabled")) {
            line += " disabled";
        }
        if (Flag(control, "focused")) {
            line += " focused";
        }
        const int selected = control.value("selected", -1);
        if (IsTwoStateKind(kind) && selected == 1) {
            line += " selected";
        } else if (!IsTwoStateKind(kind) && selected >= 0) {
            line += " selected=" + std::to_string(selected);
        }
        // An edit's value is its shown text, printed already.
        if (!Text(control, "value").empty() && Text(control, "value") != Text(control, "text")) {
            line += " value=" + Quoted(Text(control, "value"));
        }
        if (!Text(control, "tooltip").empty()) {
            line += " tooltip=" + Quoted(Text(control, "tooltip"));
        }
        line += "  at " + Rect(control);
        std::cout << line << "\n";
    }
    for (const Json& page : answer.value("pages", Json::array())) {
        std::string line = "  page";
        if (!Text(page, "control").empty()) {
            line += " in " + Text(page, "control");
        }
        line += " " + Quoted(Text(page, "title")) + " " + Quoted(Text(page, "address"));
        line += Flag(page, "loading") ? " loading" : " loaded";
        if (!Flag(page, "shown")) {
            line += " hidden";
        }
        line += "  at " + Rect(page);
        std::cout << line << "\n";
    }
}

void PrintTray(const Json& answer) {
    for (const Json& icon : answer.value("icons", Json::array())) {
        std::string line;
        for (const auto& [key, value] : icon.items()) {
            line += (line.empty() ? "" : "  ") + key + "=" +
                    (value.is_string() ? Quoted(value.get<std::string>()) : value.dump());
        }
        std::cout << line << "\n";
    }
}

// Writes the PNG of a "shot" answer to `path`; false (reported) when the answer holds none or the file
// cannot be written.
bool WritePicture(const Json& answer, const std::string& path) {
    const std::string encoded = Text(answer, "png");
    gsize size = 0;
    guchar* png = encoded.empty() ? nullptr : g_base64_decode(encoded.c_str(), &size);
    if (!png || size == 0) {
        g_free(png);
        std::cerr << "vesk-ui: the program sent no picture\n";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
    out.close();
    g_free(png);
    if (!out) {
        std::cerr << "vesk-ui: cannot write " << path << "\n";
        return false;
    }
    return true;
}

void PrintShot(const Json& answer) {
    std::cout << answer.value("width", 0) << "x" << answer.value("height", 0);
    if (const int unknown = answer.value("unknownGlyphs", 0)) {
        std::cout << "  " << unknown << " characters without a glyph";
    }
    if (const int cut = answer.value("cutTexts", 0)) {
        std::cout << "  " << cut << " texts cut";
    }
    std::cout << "\n";
}

void PrintBrowsers(const Json& answer) {
    for (const Json& browser : answer.value("browsers", Json::array())) {
        const Json parent = browser.value("parent", Json());
        std::cout << browser.value("id", 0) << "  " << Quoted(Text(browser, "address")) << "  "
                  << Quoted(Text(browser, "title")) << (browser.value("loading", false) ? "  loading" : "")
                  << (browser.value("muted", false) ? "  muted" : "")
                  << (browser.value("canGoBack", false) ? "  back" : "")
                  << (browser.value("canGoForward", false) ? "  forward" : "")
                  << "  window=" << Text(browser, "window")
                  << "  parent=" << (parent.is_string() ? parent.get<std::string>() : std::string("none"))
                  << "\n";
    }
}

void PrintAnswer(const std::string& command, const Json& answer) {
    if (command == "list") {
        PrintWindows(answer);
    } else if (command == "dump") {
        PrintControls(answer);
    } else if (command == "tray") {
        PrintTray(answer);
    } else if (command == "pid") {
        std::cout << answer.value("pid", 0L) << "\n";
    } else if (command == "shot" || command == "pageshot") {
        PrintShot(answer);
    } else if (command == "browsers") {
        PrintBrowsers(answer);
    } else if (command == "quota" || command == "droplink") {
        std::cout << Text(answer, "answer") << "\n";
    } else if (command == "pagetext") {
        std::cout << Printable(Text(answer, "text")) << "\n";
    } else if (command == "script") {
        std::cout << Printable(Text(answer, "result")) << "\n";
    } else if (command == "wait" && !Text(answer, "window").empty()) {
        std::cout << Text(answer, "window") << "\n";
    }
}

int Run(int argc, char** argv) {
    Invocation invocation;
    try {
        invocation = ParseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "vesk-ui: " << error.problem << "\n" << kUsage;
        return kExitUsage;
    }
    std::string line;
    try {
        Connection connection(invocation.socketPath);
        connection.Send(invocation.request.dump() + "\n");
        line = connection.ReceiveLine(invocation.answerLimitMs);
    } catch (const NoAnswer& error) {
        std::cerr << "vesk-ui: " << error.problem << "\n";
        return kExitNoAnswer;
    }
    const Json answer = Json::parse(line, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean()) {
        std::cerr << "vesk-ui: the program's answer is not understood: " << line.substr(0, 200) << "\n";
        return kExitNoAnswer;
    }
    if (invocation.json) {
        std::cout << line << "\n";
    }
    if (!answer["ok"].get<bool>()) {
        const std::string error = Text(answer, "error");
        std::cerr << "vesk-ui: " << (error.empty() ? std::string("the program refused the request") : error)
                  << "\n";
        return kExitProgramError;
    }
    if (!invocation.pictureFile.empty() && !WritePicture(answer, invocation.pictureFile)) {
        return kExitProgramError;
    }
    if (!invocation.json) {
        PrintAnswer(invocation.request["command"].get<std::string>(), answer);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int code = Run(argc, argv);
        std::cout.flush();
        return code;
    } catch (const std::exception& error) {
        std::cerr << "vesk-ui: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "vesk-ui: unexpected failure\n";
    }
    return kExitProgramError;
}

// sample-game port_id=PORT action_id=ID language=CODE [NAME=VALUE ...]
//
// A small game program the client can install and start; it speaks the client's game bridge as a game
// must. The client's game manager starts it with the first three arguments; the others are for tests
// and for starting it by hand. Arguments without "=" and unknown names are ignored.
//
//   port_id=PORT        the bridge's port on 127.0.0.1
//   action_id=ID        the action id the client issued for this start
//   language=CODE       the client's language ("en" when absent); the default of support's "language"
//   actions=A,B,...     steps to run after init: action names (user_info, login_report, pay, open_window,
//                       support, close_game, passive_close_game, restart_game) and "pause"
//   actions_file=PATH   more steps, one a line: a name, optionally followed by a JSON object of members
//                       (`pay {"goods_id":"gem_5"}`); "#" starts a comment line
//   heartbeat=SECONDS   the heartbeat period (default 10; 0 sends none)
//   settings=PATH       the settings file with the bridge's values (below)
//   manifest=PATH       the game's manifest (default: veskmanifest.data beside the program)
//   ACTION.MEMBER=VALUE a member of every ACTION sent ("pay.goods_id=gem_5", "login_report.login_status=2";
//                       a number when the member's default is one, else a text)
// Without actions= or actions_file=, the steps of "sample-game.actions" beside the program are run when
// that file exists (the client's game manager passes no other arguments). actions= and actions_file=
// may be repeated; their steps run in the order given.
//
// Keys: the game key comes from the manifest, deciphered with the platform's manifest key; that key and
// the bridge's initialisation vector are read from the settings file: settings=PATH, else the file named
// by the environment variable VESK_SAMPLE_GAME_SETTINGS, else "sample-game.ini" beside the program
// (the game package carries it). See BridgeKeys.h.
//
// What it does: writes every argument it was started with to standard output, one a line; connects to
// the bridge and sends "init", then runs its steps one at a time: an action is sent and its reply
// awaited (at most 30 s) before the next step; "pause" waits until SIGUSR1 arrives
// (a SIGUSR1 that came earlier counts). It sends a heartbeat every period while connected and answers
// the client's close request ({"action":"passive_close_game"}) with a passive_close_game answer of code
// 0, then exits 0. After the reply to close_game or restart_game, and after sending passive_close_game
// as a step, it exits 0 as a game that closes itself. When the steps are done it stays connected until
// one of those or a signal. A lost connection or a failed connection is reported and the game keeps
// running without the bridge. SIGTERM, SIGINT and SIGHUP end it with exit code 0 at any time; it never
// busy-waits (one poll over the connection and a signalfd).
//
// Lines on standard output after the arguments, each text on one line (until a connection stands, only
// the exit line can follow the arguments):
//   connected: 127.0.0.1:<port>      send: <the JSON text sent>       reply: <the JSON text received>
//   heartbeat: h                     close-request: answering         pause: waiting for SIGUSR1
//   pause: resumed                   closed: <why the connection ended>
//   exit: <why the game ends>
// Problems go to standard error as "error: <what went wrong>". Keys never appear in either. Exit code 0; 2
// for a malformed value of a known argument (or an unreadable actions file); 1 when the system refuses a
// signalfd or poll.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tools/sample-game/BridgeKeys.h"
#include "tools/sample-game/GameActions.h"
#include "utilitylib/JsonRead.h"

namespace {

using Clock = std::chrono::steady_clock;
using samplegame::GameStep;

constexpr int kExitUsage = 2;
constexpr int kDefaultHeartbeatSeconds = 10;
constexpr auto kReplyLimit = std::chrono::seconds(30);
// The same cap as the bridge's: a longer run of bytes without a TAB ends the connection.
constexpr std::size_t kMaxFrameBytes = 5242880;
constexpr char kSettingsVariable[] = "VESK_SAMPLE_GAME_SETTINGS";
constexpr char kPassiveCloseGame[] = "passive_close_game";

void Print(const char* tag, const std::string& text) {
    std::printf("%s: %s\n", tag, text.c_str());
}

void PrintError(const std::string& text) {
    std::fprintf(stderr, "error: %s\n", text.c_str());
}

struct Options {
    int port = 0;
    std::string actionId;
    std::string language = "en";
    bool stepsGiven = false;
    std::vector<GameStep> steps;
    int heartbeatSeconds = kDefaultHeartbeatSeconds;
    std::string settingsPath;
    std::string manifestPath;
    samplegame::MemberOptions members;
};

std::optional<int> ParseNumber(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int value = std::atoi(text.c_str());
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool AddStepFile(Options& options, const std::string& path, std::string* error) {
    const std::optional<std::string> text = ReadText(path);
    if (!text) {
        *error = "cannot read " + path;
        return false;
    }
    const auto steps = samplegame::ParseStepFile(*text, error);
    if (!steps) {
        *error = path + ": " + *error;
        return false;
    }
    options.steps.insert(options.steps.end(), steps->begin(), steps->end());
    return true;
}

// The options of the command line; nullopt, with *error, for a malformed value of a known argument.
std::optional<Options> ParseOptions(int argc, char** argv, const std::string& programFolder,
                                    std::string* error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        if (name == "port_id") {
            const std::optional<int> port = ParseNumber(value, 1, 65535);
            if (!port) {
                *error = "port_id takes a port number";
                return std::nullopt;
            }
            options.port = *port;
        } else if (name == "action_id") {
            options.actionId = value;
        } else if (name == "language") {
            options.language = value;
        } else if (name == "actions") {
            const auto steps = samplegame::ParseStepList(value, error);
            if (!steps) {
                return std::nullopt;
            }
            options.steps.insert(options.steps.end(), steps->begin(), steps->end());
            options.stepsGiven = true;
        } else if (name == "actions_file") {
            if (!AddStepFile(options, value, error)) {
                return std::nullopt;
            }
            options.stepsGiven = true;
        } else if (name == "heartbeat") {
            const std::optional<int> seconds = ParseNumber(value, 0, 86400);
            if (!seconds) {
                *error = "heartbeat takes a number of seconds";
                return std::nullopt;
            }
            options.heartbeatSeconds = *seconds;
        } else if (name == "settings") {
            options.settingsPath = value;
        } else if (name == "manifest") {
            options.manifestPath = value;
        } else if (name.find('.') != std::string::npos) {
            const std::string action = name.substr(0, name.find('.'));
            if ((action == "init" || samplegame::IsStepAction(action)) &&
                !samplegame::SetMemberOption(options.members, name, value, error)) {
                return std::nullopt;
            }
        }
    }
    if (!options.stepsGiven) {
        const std::string defaultFile = programFolder + samplegame::kActionsFileName;
        if (::access(defaultFile.c_str(), F_OK) == 0 && !AddStepFile(options, defaultFile, error)) {
            return std::nullopt;
        }
    }
    if (options.settingsPath.empty()) {
        const char* fromEnvironment = std::getenv(kSettingsVariable);
        options.settingsPath = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                   ? std::string(fromEnvironment)
                                   : programFolder + samplegame::kSettingsFileName;
    }
    if (options.manifestPath.empty()) {
        options.manifestPath = programFolder + samplegame::kManifestFileName;
    }
    return options;
}

class Game {
public:
    Game(Options options, std::optional<samplegame::BridgeKeys> keys, int signalFd)
        : m_options(std::move(options)), m_keys(std::move(keys)), m_signalFd(signalFd) {}

    ~Game() { CloseSocket(); }

    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    int Run() {
        if (m_keys) {
            StartConnect();
        }
        while (!m_exitReason) {
            RunSteps();
            if (m_exitWhenSent && m_out.empty()) {
                m_exitReason = m_exitWhenSentReason;
                break;
            }
            pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_socket, 0, 0}};
            if (m_link == Link::Connecting || (m_link == Link::Connected && !m_out.empty())) {
                fds[1].events |= POLLOUT;
            }
            if (m_link == Link::Connected) {
                fds[1].events |= POLLIN;
            }
            const nfds_t count = m_socket >= 0 ? 2 : 1;
            if (::poll(fds, count, PollTimeoutMs()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                PrintError(std::string("poll: ") + std::strerror(errno));
                return 1;
            }
            if (fds[0].revents != 0) {
                HandleSignals();
            }
            if (count == 2 && fds[1].revents != 0 && !m_exitReason) {
                HandleSocket(fds[1].revents);
            }
            HandleTimers();
        }
        Print("exit", *m_exitReason);
        return 0;
    }

private:
    enum class Link { None, Connecting, Connected };

    void StartConnect() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            PrintError(std::string("socket: ") + std::strerror(errno));
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_options.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Frames are small and each waits for its answer: no delay for coalescing.
        const int one = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            OnConnected();
        } else if (errno == EINPROGRESS) {
            m_link = Link::Connecting;
        } else {
            ConnectFailed(errno);
        }
    }

    void ConnectFailed(int error) {
        PrintError("cannot connect to 127.0.0.1:" + std::to_string(m_options.port) + ": " +
                   std::strerror(error));
        CloseSocket();
    }

    void OnConnected() {
        m_link = Link::Connected;
        Print("connected", "127.0.0.1:" + std::to_string(m_options.port));
        m_heartbeatDue = Clock::now() + std::chrono::seconds(m_options.heartbeatSeconds);
        GameStep init;
        init.name = "init";
        SendAction(init);
        AwaitReply(init.name);
    }

    void CloseSocket() {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        m_socket = -1;
        m_link = Link::None;
        m_in.clear();
        m_out.clear();
    }

    void Disconnect(const std::string& why) {
        Print("closed", why);
        CloseSocket();
        m_awaitedReply.clear();
        if (m_exitWhenSent) {
            m_exitReason = m_exitWhenSentReason;
        }
    }

    // Runs steps until one must wait: for a reply, for SIGUSR1, or for the end of the game.
    void RunSteps() {
        while (m_link == Link::Connected && m_awaitedReply.empty() && !m_exitWhenSent &&
               m_nextStep < m_options.steps.size()) {
            const GameStep& step = m_options.steps[m_nextStep];
            if (step.kind == GameStep::Kind::Pause) {
                if (m_resumes == 0) {
                    if (!m_paused) {
                        Print("pause", "waiting for SIGUSR1");
                        m_paused = true;
                    }
                    return;
                }
                --m_resumes;
                m_paused = false;
                Print("pause", "resumed");
                ++m_nextStep;
                continue;
            }
            ++m_nextStep;
            SendAction(step);
            if (step.name == kPassiveCloseGame) {
                ExitWhenSent("the game answered that it closes");
            } else {
                AwaitReply(step.name);
            }
        }
    }

    void SendAction(const GameStep& step) {
        const std::string text =
            samplegame::ActionText(step, m_options.members, m_options.actionId, m_options.language);
        const std::string frame = samplegame::EncryptFrame(*m_keys, text);
        if (frame.empty()) {
            PrintError("cannot encrypt the action " + step.name);
            return;
        }
        Print("send", text);
        m_out += frame;
        m_out += '\t';
        Flush();
    }

    void AwaitReply(const std::string& action) {
        m_awaitedReply = action;
        m_replyDue = Clock::now() + kReplyLimit;
    }

    void ExitWhenSent(const std::string& reason) {
        m_exitWhenSent = true;
        m_exitWhenSentReason = reason;
    }

    // Writes what the socket takes now; the rest waits for POLLOUT.
    void Flush() {
        while (m_link == Link::Connected && !m_out.empty()) {
            const ssize_t written = ::send(m_socket, m_out.data(), m_out.size(), MSG_NOSIGNAL);
            if (written > 0) {
                m_out.erase(0, static_cast<std::size_t>(written));
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                Disconnect(std::string("write failed: ") + std::strerror(errno));
                return;
            }
        }
    }

    void HandleSocket(short revents) {
        if (m_link == Link::Connecting) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error == 0) {
                OnConnected();
            } else {
                ConnectFailed(error);
            }
            return;
        }
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            Receive();
        }
        if ((revents & POLLOUT) != 0) {
            Flush();
        }
    }

    void Receive() {
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::recv(m_socket, buffer, sizeof(buffer), 0);
            if (count > 0) {
                m_in.append(buffer, static_cast<std::size_t>(count));
                if (!HandleFrames()) {
                    return;
                }
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            Disconnect(count == 0 ? std::string("the client closed the connection")
                                  : std::string("read failed: ") + std::strerror(errno));
            return;
        }
    }

    // Handles every whole frame received; false when the connection or the game ended on the way.
    bool HandleFrames() {
        std::size_t start = 0;
        for (std::size_t tab; (tab = m_in.find('\t', start)) != std::string::npos; start = tab + 1) {
            HandleFrame(m_in.substr(start, tab - start));
            if (m_link != Link::Connected || m_exitReason) {
                return false;
            }
        }
        m_in.erase(0, start);
        if (m_in.size() > kMaxFrameBytes) {
            Disconnect("a frame longer than " + std::to_string(kMaxFrameBytes) + " bytes");
            return false;
        }
        return true;
    }

    void HandleFrame(const std::string& frame) {
        if (frame == "h") {
            Print("heartbeat", "h");
            return;
        }
        if (frame.empty()) {
            return;
        }
        std::optional<std::string> plain = samplegame::DecryptFrame(*m_keys, frame);
        if (!plain) {
            PrintError("a frame that does not decipher (" + std::to_string(frame.size()) + " characters)");
            return;
        }
        while (!plain->empty() && (plain->back() == '\n' || plain->back() == '\r')) {
            plain->pop_back();
        }
        Print("reply", *plain);

        const std::optional<Json::Value> root = jsonread::Parse(*plain);
        if (root && root->isObject() && (*root)["action"].isString() &&
            (*root)["action"].asString() == kPassiveCloseGame) {
            Print("close-request", "answering");
            GameStep answer;
            answer.name = kPassiveCloseGame;
            SendAction(answer);
            ExitWhenSent("closed at the client's request");
            return;
        }
        if (!m_awaitedReply.empty()) {
            if (m_awaitedReply == "close_game" || m_awaitedReply == "restart_game") {
                ExitWhenSent("the game closed itself after " + m_awaitedReply);
            }
            m_awaitedReply.clear();
        }
    }

    void HandleSignals() {
        signalfd_siginfo info{};
        while (::read(m_signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
            if (info.ssi_signo == SIGUSR1) {
                ++m_resumes;
            } else {
                m_exitReason = std::string("stopped by signal ") + std::to_string(info.ssi_signo);
            }
        }
    }

    void HandleTimers() {
        const Clock::time_point now = Clock::now();
        if (m_link == Link::Connected && m_options.heartbeatSeconds > 0 && now >= m_heartbeatDue) {
            m_out += "h\t";
            m_heartbeatDue = now + std::chrono::seconds(m_options.heartbeatSeconds);
            Flush();
        }
        if (!m_awaitedReply.empty() && now >= m_replyDue) {
            PrintError("no reply to " + m_awaitedReply + " within " +
                       std::to_string(std::chrono::seconds(kReplyLimit).count()) + " s");
            if (m_awaitedReply == "close_game" || m_awaitedReply == "restart_game") {
                ExitWhenSent("the game closed itself after " + m_awaitedReply);
            }
            m_awaitedReply.clear();
        }
    }

    int PollTimeoutMs() const {
        std::optional<Clock::time_point> due;
        if (m_link == Link::Connected && m_options.heartbeatSeconds > 0) {
            due = m_heartbeatDue;
        }
        if (!m_awaitedReply.empty()) {
            due = due ? std::min(*due, m_replyDue) : m_replyDue;
        }
        if (!due) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }

    Options m_options;
    std::optional<samplegame::BridgeKeys> m_keys;
    int m_signalFd;
    int m_socket = -1;
    Link m_link = Link::None;
    std::string m_in;
    std::string m_out;
    std::size_t m_nextStep = 0;
    std::string m_awaitedReply;
    Clock::time_point m_replyDue;
    Clock::time_point m_heartbeatDue;
    unsigned m_resumes = 0;
    bool m_paused = false;
    bool m_exitWhenSent = false;
    std::string m_exitWhenSentReason;
    std::optional<std::string> m_exitReason;
};

}  // namespace

int main(int argc, char** argv) {
    // Blocked before anything else, so that a signal sent right after the start is not lost; they are
    // taken through the signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // A reader of the output that went away, or a closed connection, must not end the game.
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    for (int i = 1; i < argc; ++i) {
        std::printf("%s\n", argv[i]);
    }

    const int signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        PrintError(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    const std::string programFolder = winapi::WideToUtf8(winapi::ProgramFolder());
    std::string error;
    std::optional<Options> options = ParseOptions(argc, argv, programFolder, &error);
    if (!options) {
        PrintError(error);
        return kExitUsage;
    }
    std::optional<samplegame::BridgeKeys> keys;
    if (options->port == 0 || options->actionId.empty()) {
        PrintError("no port_id or action_id: not connecting");
    } else {
        keys = samplegame::LoadBridgeKeys(options->settingsPath, options->manifestPath, &error);
        if (!keys) {
            PrintError("no game key: " + error);
        }
    }
    Game game(std::move(*options), std::move(keys), signalFd);
    const int code = game.Run();
    ::close(signalFd);
    return code;
}

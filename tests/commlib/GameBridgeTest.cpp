// The game bridge against a client of its wire protocol (tests/support/BridgeClient.h): the
// handshake, heartbeats and actions of started games, the error replies, the binding of connections
// to action ids, the main window's answers through deliver, the online-time report, the log, and
// shutting the bridge down.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commlib/GameBridgeMessages.h"
#include "commlib/VeskServerManager.h"
#include "platform/winapi/Process.h"
#include "tests/commlib/BridgeTestGames.h"
#include "tests/support/BridgeClient.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskGameManager.h"

namespace {

using namespace bridgetest;
using testsupport::BridgeClient;
using testsupport::BridgeKey;

// The log is written at every level in this program (the trace marker exists before the logger).
const bool g_traceMarker = [] {
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::ofstream(folder / kLogTraceMarkerName).put('\n');
    return true;
}();

class GameBridgeTest : public bridgetest::BridgeFixture {};

// ---------------------------------------------------------------------------------------------
// The manager

TEST_F(GameBridgeTest, ListensOnLoopbackOnlyAndIssuesStableUnpredictableActionIds) {
    EXPECT_EQ(&VeskServerManager::GetInstance(), m_manager);
    EXPECT_EQ(m_manager->GetAddressString(), "127.0.0.1");
    for (const std::string& address : winapi::LocalIPv4Addresses()) {
        if (address.rfind("127.", 0) == 0) {
            continue;
        }
        BridgeClient outside(Key(kKeyA), bridgetest::BridgeIv());
        EXPECT_FALSE(outside.Connect(m_manager->GetPort(), address.c_str())) << address;
    }

    const std::string id = m_manager->GenerateActionId("5", "7");
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(m_manager->GenerateActionId("5", "7"), id);
    EXPECT_NE(m_manager->GenerateActionId("5", "8"), id);
    EXPECT_NE(m_manager->GenerateActionId("6", "7"), id);

    EXPECT_FALSE(m_manager->IsExistActionId(id));
    EXPECT_EQ(m_manager->GetGameIdByActionId(id), "");
    EXPECT_EQ(m_manager->GenerateActionIdAndInsert("5", "7"), id);
    EXPECT_TRUE(m_manager->IsExistActionId(id));
    EXPECT_EQ(m_manager->GetGameIdByActionId(id), "5");

    // Another process computes another id from the same texts.
    testsupport::EnvOverride mode(bridgetest::kStubVariable, "action-id");
    FILE* child = ::popen(("/proc/" + std::to_string(::getpid()) + "/exe").c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof(line), child) != nullptr;
    ::pclose(child);
    ASSERT_TRUE(read);
    const std::string otherId = std::string(line).substr(0, 32);
    EXPECT_EQ(otherId.find_first_not_of("0123456789abcdef"), std::string::npos) << otherId;
    EXPECT_NE(otherId, id);
}

// ---------------------------------------------------------------------------------------------
// A game's session

TEST_F(GameBridgeTest, GameCompletesInitHeartbeatsAndUserInfoAnsweredByTheWindow) {
    GameLoginVeskInfoModel login;
    login.gameId = kGameA;
    login.loginParam = "{\"token\":\"T-1\"}";
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(login);
    const std::string actionId = StartGame(kGameA);
    // Game B starts last: game A's first frame is decrypted with the second set of candidate keys.
    StartGame(kGameB);

    std::atomic<bool> delivered{false};
    m_window.SetHandler([&](const std::string& name, const std::string& json) {
        if (name == "user_info") {
            const std::string answer = "{\"data\":{\"uid\":\"u-1\"},\"return_action\":\"user_info\"}\n";
            delivered = m_manager->deliver(ActionIdOf(json), answer, true);
        }
    });

    std::unique_ptr<BridgeClient> game = Connect(kKeyA);
    ASSERT_TRUE(game->SendHeartbeat());
    EXPECT_EQ(game->ReadFrame().value_or("(none)"), "h");

    ASSERT_TRUE(game->SendAction(Action("init", actionId)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"),
              "{\"code\":0,\"data\":{\"login_param\":\"{\\\"token\\\":\\\"T-1\\\"}\"},\"msg\":\"Success\","
              "\"return_action\":\"init\"}\n");
    // The window had the action before the game had its reply.
    using Actions = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(m_window.Actions(), (Actions{{"init", "{\"game_id\":301}\n"}}));

    ASSERT_TRUE(game->SendAction(Action("user_info", actionId)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"),
              "{\"data\":{\"uid\":\"u-1\"},\"return_action\":\"user_info\"}\n");
    // The answer leaves from inside the handler: it may arrive before the handler has returned.
    ASSERT_TRUE(m_window.Flush());
    EXPECT_TRUE(delivered);
    EXPECT_EQ(m_window.Actions(),
              (Actions{{"init", "{\"game_id\":301}\n"},
                       {"user_info", "{\"action_id\":\"" + actionId + "\",\"game_id\":301}\n"}}));
    // The bridge itself sends nothing for an accepted user_info.
    ExpectNothingPending(*game);

    // The client's close request goes by game id, always encrypted.
    EXPECT_TRUE(m_manager->deliver(kGameA, "{\"action\":\"passive_close_game\",\"version\":1}\n", false));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), "{\"action\":\"passive_close_game\",\"version\":1}\n");
}

// The bridge's end of a game's connection, found among this process's descriptors by the two
// ports; -1 when there is none.
int BridgeEndOf(const BridgeClient& game) {
    sockaddr_in gameEnd{};
    socklen_t length = sizeof gameEnd;
    if (::getsockname(game.Fd(), reinterpret_cast<sockaddr*>(&gameEnd), &length) != 0) {
        return -1;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        length = sizeof peer;
        if (fd != game.Fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == gameEnd.sin_port) {
            return fd;
        }
    }
    return -1;
}

// Small frames go out at once: with Nagle's algorithm a second frame sent before the game
// acknowledged the first waits for the game's delayed acknowledgement (tens of milliseconds).
TEST_F(GameBridgeTest, AcceptedConnectionsSendSmallFramesWithoutDelay) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    const int bridgeEnd = BridgeEndOf(*game);
    ASSERT_GE(bridgeEnd, 0);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(bridgeEnd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(GameBridgeTest, BadFramesGetTheErrorReplyOfTheirFaultAndTheConnectionGoesOn) {
    const std::string actionA = StartGame(kGameA);
    const std::string actionB = StartGame(kGameB);
    std::unique_ptr<BridgeClient> other = Join(kKeyB, actionB);

    const BridgeKey iv = bridgetest::BridgeIv();
    auto under = [&](const char* keyHex, const std::string& plain) {
        return testsupport::EncryptBridgeFrame(plain, Key(keyHex), iv);
    };
    // Under a wrong key, one frame in a few hundred still ends in valid padding by chance and reads as
    // broken JSON instead: the frame is chosen among variants so that it fails under the games' keys.
    auto underWrongKey = [&](const std::string& name, const std::string& actionId) {
        for (int variant = 0;; ++variant) {
            const std::string frame =
                under(kWrongKey, Action(name, actionId, ",\"variant\":" + std::to_string(variant)));
            if (!testsupport::DecryptBridgeFrame(frame, Key(kKeyA), iv) &&
                !testsupport::DecryptBridgeFrame(frame, Key(kKeyB), iv)) {
                return frame;
            }
        }
    };
    struct Case {
        const char* name;
        std::string frame;
        int code;
        // Sent on a connection that passed its init (and so has the game's key); otherwise first.
        bool afterInit;
        // Until a frame decrypts to an object or null under a candidate key, the connection has no key
        // and its replies go under the zero key.
        const char* replyKey;
    };
    const Case cases[] = {
        {"not Base64", "@@@not*base64@@@", 102, false, kZeroKey},
        {"the wrong key", underWrongKey("init", actionA), 102, false, kZeroKey},
        {"the wrong key after init", underWrongKey("init", actionA), 102, true, kKeyA},
        {"not JSON", under(kKeyA, "hello, bridge"), 105, true, kKeyA},
        {"a root that is an array", under(kKeyA, "[1,2]"), 105, true, kKeyA},
        {"a root that is a number", under(kKeyA, "42"), 105, true, kKeyA},
        {"a root that is a text", under(kKeyA, "\"init\""), 105, true, kKeyA},
        {"a null root (no action name)", under(kKeyA, "null"), 103, false, kKeyA},
        {"an unknown action", under(kKeyA, Action("dance", actionA)), 103, false, kKeyA},
        {"a key of the wrong type", under(kKeyA, Action("pay", actionA, ",\"is_sub\":\"1\"")), 103, true,
         kKeyA},
        {"an action name that is a number", under(kKeyA, "{\"action\":5,\"version\":1}"), 101, false, kKeyA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BridgeClient> game = Connect(kKeyA);
        if (c.afterInit) {
            ASSERT_TRUE(game->SendAction(Action("init", actionA)));
            ASSERT_EQ(game->ReadMessage().value_or("(none)").substr(0, 9), "{\"code\":0");
        }
        ASSERT_TRUE(game->SendRaw(c.frame + "\t"));
        const std::optional<std::string> frame = game->ReadFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(testsupport::DecryptBridgeFrame(*frame, Key(c.replyKey), iv).value_or("(undecryptable)"),
                  ErrorReply(c.code));
        // The same connection still works.
        if (c.afterInit) {
            ASSERT_TRUE(game->SendAction(Action("login_report", actionA, ",\"login_status\":0")));
            EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));
        } else {
            ASSERT_TRUE(game->SendAction(Action("init", actionA)));
            EXPECT_EQ(game->ReadMessage().value_or("(none)").substr(0, 9), "{\"code\":0");
        }
        // Leaves, so that the next connection may bind the id.
        game->ShutdownWrite();
        ASSERT_TRUE(game->AwaitClosed());
    }
    // The other game's init, one init per case and the reports after init: nothing else reached the
    // window.
    const size_t afterInit =
        std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.afterInit; });
    EXPECT_EQ(m_window.Actions().size(), 1 + std::size(cases) + afterInit);

    // The other game's session was not disturbed.
    ExpectNothingPending(*other);
    ASSERT_TRUE(other->SendAction(Action("login_report", actionB, ",\"login_status\":0")));
    EXPECT_EQ(other->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));
}

TEST_F(GameBridgeTest, OverLongFrameIsRefusedAndReadingGoesOn) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);

    // The cap without a TAB: error reply 101, everything buffered is dropped.
    ASSERT_TRUE(game->SendRaw(std::string(kReadCap, 'A')));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), ErrorReply(101));
    ExpectNothingPending(*game);

    // One byte under the cap is a frame (here not Base64).
    ASSERT_TRUE(game->SendRaw(std::string(kReadCap - 1, 'A') + "\t"));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), ErrorReply(102));

    // With a line feed inside, only the text up to it is dropped; the rest is read as the start of the
    // next frame.
    ASSERT_TRUE(game->SendRaw("0123456\n" + std::string(kReadCap - 8, 'A')));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), ErrorReply(101));
    ASSERT_TRUE(game->SendRaw("\t"));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), ErrorReply(102));

    ExpectNothingPending(*game);
    ASSERT_TRUE(game->SendAction(Action("login_report", actionId, ",\"login_status\":0")));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));
}

TEST_F(GameBridgeTest, FramesAreSplitAtEachTab) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Connect(kKeyA);
    // An empty frame is ignored without a reply.
    ASSERT_TRUE(game->SendRaw("\t"));
    ExpectNothingPending(*game);

    // Several frames in one write, and one frame in pieces.
    const BridgeKey key = Key(kKeyA);
    const std::string init =
        testsupport::EncryptBridgeFrame(Action("init", actionId), key, bridgetest::BridgeIv());
    const std::string report = testsupport::EncryptBridgeFrame(
        Action("login_report", actionId, ",\"login_status\":5"), key, bridgetest::BridgeIv());
    ASSERT_TRUE(game->SendRaw(init + "\th\t" + report.substr(0, 10)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)").substr(0, 9), "{\"code\":0");
    EXPECT_EQ(game->ReadFrame().value_or("(none)"), "h");
    ASSERT_TRUE(game->SendRaw(report.substr(10) + "\t"));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));
    EXPECT_EQ(m_window.Actions().back().second, "{\"game_id\":301,\"login_status\":5}\n");

    // Many more frames in one write than the I/O thread takes of one connection in a turn: the rest are
    // read on its next turns, none lost and in order, the action last.
    constexpr int kBurst = 100;
    std::string burst;
    for (int i = 0; i < kBurst; ++i) {
        burst += "h\t";
    }
    ASSERT_TRUE(game->SendRaw(burst + report + "\t"));
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(game->ReadFrame().value_or("(none)"), "h") << "heartbeat " << i;
    }
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));
}

TEST_F(GameBridgeTest, ActionsReachTheWindowAsTheirJsonTexts) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    struct Case {
        const char* name;
        std::string action;
        std::string windowName;  // empty: nothing reaches the window
        std::string windowJson;
        std::string reply;
    };
    const Case cases[] = {
        {"login_report", Action("login_report", actionId, ",\"login_status\":0"), "login_report",
         "{\"game_id\":301,\"login_status\":0}\n", CodeReply(0, "Success", "login_report")},
        {"login_report again, with a server id",
         Action("login_report", actionId, ",\"login_status\":3,\"server_id\":\"s9\""), "login_report",
         "{\"game_id\":301,\"login_status\":3,\"server_id\":\"s9\"}\n",
         CodeReply(0, "Success", "login_report")},
        {"pay",
         Action(
             "pay", actionId,
             ",\"is_sub\":1,\"role_id\":\"42\",\"role\":\"Knight\",\"goods_id\":\"g-1\",\"extraInfo\":\"e\""),
         "pay",
         "{\"extraInfo\":\"e\",\"game_id\":301,\"goods_id\":\"g-1\",\"is_sub\":1,\"lang\":\"en\",\"role\":"
         "\"Knight\","
         "\"roleid\":\"42\",\"type\":2}\n",
         CodeReply(0, "Success", "pay")},
        {"pay with is_sub as text", Action("pay", actionId, ",\"is_sub\":\"1\""), "", "", ErrorReply(103)},
        {"support without a language",
         Action("support", actionId, ",\"role_id\":\"7\",\"role_name\":\"Ann\""), "support",
         "{\"game_id\":301,\"language\":\"\",\"role_id\":\"7\",\"role_name\":\"Ann\"}\n",
         CodeReply(0, "Success", "support")},
        {"open_window", Action("open_window", actionId, ",\"url\":\"https://example.test/page?a=1\""),
         "open_window", "{\"url\":\"https://example.test/page?a=1\"}\n",
         CodeReply(0, "Success", "open_window")},
        {"open_window of a file", Action("open_window", actionId, ",\"url\":\"file:///etc/passwd\""), "", "",
         CodeReply(1, "Invalid JSON data type", "open_window")},
        {"open_window of a script", Action("open_window", actionId, ",\"url\":\"javascript:alert(1)\""), "",
         "", CodeReply(1, "Invalid JSON data type", "open_window")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_window.Actions().size();
        ASSERT_TRUE(game->SendAction(c.action));
        EXPECT_EQ(game->ReadMessage().value_or("(none)"), c.reply);
        // Window messages are sent before the reply, so they are all there now.
        const auto actions = m_window.Actions();
        ASSERT_EQ(actions.size(), before + (c.windowName.empty() ? 0 : 1));
        if (!c.windowName.empty()) {
            EXPECT_EQ(actions.back().first, c.windowName);
            EXPECT_EQ(actions.back().second, c.windowJson);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Binding connections to action ids

TEST_F(GameBridgeTest, RefusedActionsAreAnsweredIllegalUserAndGoNowhere) {
    const std::string actionA = StartGame(kGameA);
    const std::string actionB = StartGame(kGameB);
    const std::string neverIssued(32, '0');
    struct Case {
        const char* name;
        std::vector<std::string> before;  // accepted actions first
        std::string action;
        std::string reply;
    };
    const Case cases[] = {
        {"init with an id never issued",
         {},
         Action("init", neverIssued),
         CodeReply(1, "Illegal user", "init")},
        {"init with another game's id", {}, Action("init", actionB), CodeReply(1, "Illegal user", "init")},
        {"an action before init",
         {},
         Action("user_info", actionA),
         CodeReply(1, "Illegal user", "user_info")},
        {"an action under another id than the bound one",
         {Action("init", actionA)},
         Action("pay", actionB),
         CodeReply(1, "Illegal user", "pay")},
        {"close_game before init",
         {},
         Action("close_game", actionA),
         CodeReply(1, "Illegal user", "close_game")},
        {"passive_close_game before init",
         {},
         "{\"return_action\":\"passive_close_game\",\"action_id\":\"" + actionA + "\",\"version\":1}",
         CodeReply(1, "Illegal user", "passive_close_game")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BridgeClient> game = Connect(kKeyA);
        for (const std::string& action : c.before) {
            ASSERT_TRUE(game->SendAction(action));
            ASSERT_EQ(game->ReadMessage().value_or("(none)").substr(0, 9), "{\"code\":0");
        }
        const size_t windowBefore = m_window.Actions().size();
        const size_t watchesBefore = m_manager->GetWatchesStartedForTest();
        ASSERT_TRUE(game->SendAction(c.action));
        EXPECT_EQ(game->ReadMessage().value_or("(none)"), c.reply);
        EXPECT_EQ(m_window.Actions().size(), windowBefore);
        EXPECT_EQ(m_manager->GetWatchesStartedForTest(), watchesBefore);
        game->ShutdownWrite();
        ASSERT_TRUE(game->AwaitClosed());
    }
    EXPECT_FALSE(m_manager->deliver(neverIssued, "x", true));
}

// ---------------------------------------------------------------------------------------------
// Who may use the bridge

constexpr uid_t kNobody = 65534;

// What a connection of another user met: whether it connected, the bytes it was sent, and whether
// the bridge closed it (else it heard nothing more for the whole bound).
struct ForeignConnection {
    std::string status;  // "connected", or why the child could not get that far
    std::string received;
    bool closed = false;
};

// Connects to the bridge from a child process running as `uid`, sends `bytes` and reads until the
// bridge closes the connection or stays silent for 30 s. The frames are made before the fork: the
// child of this threaded program only makes system calls.
ForeignConnection ConnectAs(uid_t uid, int port, const std::string& bytes) {
    int output[2];
    if (::pipe(output) != 0) {
        return {"no pipe", "", false};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        auto say = [&](const char* text, size_t length) {
            if (::write(output[1], text, length) < 0) {
                ::_exit(5);
            }
        };
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            say("no-user", 7);
            ::_exit(3);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            say("no-connect", 10);
            ::_exit(4);
        }
        say("connected\n", 10);
        // A refused connection may be closed before these bytes are all taken.
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            say("\nend:closed", 11);
            ::_exit(0);
        }
        char buffer[4096];
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 30000) <= 0) {
                say("\nend:silent", 11);
                ::_exit(0);
            }
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0) {
                say("\nend:closed", 11);
                ::_exit(0);
            }
            say(buffer, static_cast<size_t>(got));
        }
    }
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(output[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    ForeignConnection result;
    const size_t line = text.find('\n');
    result.status = text.substr(0, line);
    if (line == std::string::npos) {
        return result;
    }
    const size_t end = text.rfind("\nend:");
    result.received = text.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
    result.closed = end != std::string::npos && text.compare(end, std::string::npos, "\nend:closed") == 0;
    return result;
}

TEST_F(GameBridgeTest, AConnectionOfAnotherUserIsClosedUnansweredWhileTheGamesOwnSessionGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    const std::string actionId = StartGame(kGameA);
    // Everything another user can know: the port and action id from the game's command line, and
    // the key of a package every player may download.
    const std::string attack =
        "h\t" + testsupport::EncryptBridgeFrame(Action("init", actionId), Key(kKeyA), BridgeIv()) + "\t" +
        testsupport::EncryptBridgeFrame(Action("user_info", actionId), Key(kKeyA), BridgeIv()) + "\t";

    const ForeignConnection before = ConnectAs(kNobody, m_manager->GetPort(), attack);
    ASSERT_EQ(before.status, "connected");
    EXPECT_EQ(before.received, "");
    EXPECT_TRUE(before.closed) << "the connection stayed open";

    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    ASSERT_TRUE(game->SendAction(Action("login_report", actionId, ",\"login_status\":0")));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));

    // Nor while the game's own connection is bound.
    const ForeignConnection during = ConnectAs(kNobody, m_manager->GetPort(), attack);
    ASSERT_EQ(during.status, "connected");
    EXPECT_EQ(during.received, "");
    EXPECT_TRUE(during.closed) << "the connection stayed open";
    ExpectNothingPending(*game);
    ASSERT_TRUE(m_window.Flush());
    for (const auto& [name, json] : m_window.Actions()) {
        EXPECT_NE(name, "user_info") << json;
    }
}

TEST_F(GameBridgeTest, AnActionIdEndsWhenItsGamesProcessEnds) {
    const std::string actionId = StartGame(kGameA);
    {
        std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
        ASSERT_TRUE(VeskGameManager::getInstance().TerminateGameProcess(kGameA));
        ASSERT_FALSE(VeskGameManager::getInstance().IsGameRunning(kGameA));
        // The connection a game's child may have kept open serves nothing more under the id.
        ASSERT_TRUE(game->SendAction(Action("user_info", actionId)));
        EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(1, "Illegal user", "user_info"));
    }

    std::unique_ptr<BridgeClient> late = Connect(kKeyA);
    ASSERT_TRUE(late->SendAction(Action("init", actionId)));
    EXPECT_EQ(late->ReadMessage().value_or("(none)"), CodeReply(1, "Illegal user", "init"));
    EXPECT_FALSE(m_manager->IsExistActionId(actionId));
    ASSERT_TRUE(m_window.Flush());
    for (const auto& [name, json] : m_window.Actions()) {
        EXPECT_NE(name, "user_info") << json;
    }

    // A new start issues the id again, and its game is served.
    EXPECT_EQ(StartGame(kGameA), actionId);
    Join(kKeyA, actionId);
}

TEST_F(GameBridgeTest, AnOpenConnectionKeepsItsActionIdUntilItLeaves) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> first = Join(kKeyA, actionId);

    std::unique_ptr<BridgeClient> second = Connect(kKeyA);
    ASSERT_TRUE(second->SendAction(Action("init", actionId)));
    EXPECT_EQ(second->ReadMessage().value_or("(none)"), CodeReply(1, "Illegal user", "init"));
    ASSERT_TRUE(second->SendAction(Action("user_info", actionId)));
    EXPECT_EQ(second->ReadMessage().value_or("(none)"), CodeReply(1, "Illegal user", "user_info"));

    ASSERT_TRUE(m_manager->deliver(actionId, "to the first\n", true));
    EXPECT_EQ(first->ReadMessage().value_or("(none)"), "to the first\n");
    ExpectNothingPending(*second);

    // Once the first connection has left, the id can be bound again.
    first->ShutdownWrite();
    ASSERT_TRUE(first->AwaitClosed());
    EXPECT_FALSE(m_manager->deliver(actionId, "to nobody\n", true));
    ASSERT_TRUE(second->SendAction(Action("init", actionId)));
    EXPECT_EQ(second->ReadMessage().value_or("(none)").substr(0, 9), "{\"code\":0");
    ASSERT_TRUE(m_manager->deliver(actionId, "to the second\n", true));
    EXPECT_EQ(second->ReadMessage().value_or("(none)"), "to the second\n");
}

TEST_F(GameBridgeTest, DeliverByGameIdPrefersTheActionIdWhoseConnectionIsOpen) {
    const std::string started = StartGame(kGameA);
    const std::string other = m_manager->GenerateActionIdAndInsert(std::to_string(kGameA), "2002");
    const std::string sortsLast = std::max(started, other);
    const std::string sortsFirst = std::min(started, other);

    // The id that sorts last was bound once and its connection is gone; the other is open.
    std::unique_ptr<BridgeClient> gone = Join(kKeyA, sortsLast);
    gone->ShutdownWrite();
    ASSERT_TRUE(gone->AwaitClosed());
    std::unique_ptr<BridgeClient> open = Join(kKeyA, sortsFirst);

    ASSERT_TRUE(m_manager->deliver(kGameA, "close request\n", true));
    EXPECT_EQ(open->ReadMessage().value_or("(none)"), "close request\n");

    for (int gameId : {0, -3, kGameB}) {
        EXPECT_FALSE(m_manager->deliver(gameId, "x", true)) << gameId;
    }
    EXPECT_FALSE(m_manager->deliver(std::string(32, 'f'), "x", true));
}

TEST_F(GameBridgeTest, FiftyGamesEachGetTheirOwnAnswers) {
    constexpr int kGames = 50;
    StartGame(kGameA);
    m_window.SetHandler([&](const std::string& name, const std::string& json) {
        if (name == "user_info") {
            const std::string actionId = ActionIdOf(json);
            m_manager->deliver(actionId, "{\"for\":\"" + actionId + "\"}\n", true);
        }
    });
    std::vector<std::string> ids;
    std::vector<std::unique_ptr<BridgeClient>> games;
    for (int i = 0; i < kGames; ++i) {
        ids.push_back(
            m_manager->GenerateActionIdAndInsert(std::to_string(kGameA), "user" + std::to_string(i)));
        games.push_back(Join(kKeyA, ids.back()));
    }
    std::vector<std::thread> threads;
    std::vector<std::string> answers(kGames);
    for (int i = 0; i < kGames; ++i) {
        threads.emplace_back([&, i] {
            if (games[i]->SendAction(Action("user_info", ids[i]))) {
                answers[i] = games[i]->ReadMessage().value_or("(none)");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kGames; ++i) {
        EXPECT_EQ(answers[i], "{\"for\":\"" + ids[i] + "\"}\n") << i;
    }

    // One game leaving disturbs none of the others.
    games[7]->Close();
    for (int i = 0; i < kGames; i += 7) {
        if (i == 7) {
            continue;
        }
        ASSERT_TRUE(games[i]->SendAction(Action("login_report", ids[i], ",\"login_status\":0")));
        EXPECT_EQ(games[i]->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report")) << i;
    }
}

// The window's answers from inside its handler, and frames delivered from other threads meanwhile,
// leave in the order deliver was called.
TEST_F(GameBridgeTest, FramesLeaveInTheOrderDeliverWasCalled) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    std::promise<void> answered;
    m_window.SetHandler([&](const std::string& name, const std::string& json) {
        if (name != "user_info") {
            return;
        }
        m_manager->deliver(kGameA, "1\n", true);
        std::thread([&] { m_manager->deliver(actionId, "2\n", true); }).join();
        m_manager->deliver(ActionIdOf(json), "3\n", true);
        answered.set_value();
    });
    ASSERT_TRUE(game->SendAction(Action("user_info", actionId)));
    // While the handler returns, or after.
    answered.get_future().wait();
    ASSERT_TRUE(m_manager->deliver(actionId, "4\n", true));
    for (const char* expected : {"1\n", "2\n", "3\n", "4\n"}) {
        EXPECT_EQ(game->ReadMessage().value_or("(none)"), expected);
    }
}

// A frame larger than the socket takes at once goes out whole, in pieces as the game reads, without
// holding up the frames queued after it or other games.
TEST_F(GameBridgeTest, AFrameLargerThanTheSocketTakesGoesOutWholeAndOthersAreServedMeanwhile) {
    const std::string idA = StartGame(kGameA);
    const std::string idB = StartGame(kGameB);
    std::unique_ptr<BridgeClient> slow = Join(kKeyA, idA);
    std::unique_ptr<BridgeClient> other = Join(kKeyB, idB);
    const std::string big = "{\"blob\":\"" + std::string(6 * 1024 * 1024, 'x') + "\"}\n";
    ASSERT_TRUE(m_manager->deliver(idA, big, true));
    ASSERT_TRUE(m_manager->deliver(idA, "after\n", true));
    // The slow game has read nothing yet.
    ASSERT_TRUE(other->SendHeartbeat());
    EXPECT_EQ(other->ReadFrame().value_or("(none)"), "h");
    ASSERT_TRUE(other->SendAction(Action("login_report", idB, ",\"login_status\":0")));
    EXPECT_EQ(other->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "login_report"));

    const std::optional<std::string> first = slow->ReadMessage();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), big.size());
    EXPECT_TRUE(*first == big);
    EXPECT_EQ(slow->ReadMessage().value_or("(none)"), "after\n");
}

// The window's answer is written from inside its handler while the I/O thread waits; what the socket
// does not take there is left to the I/O thread, which goes on serving other games meanwhile.
TEST_F(GameBridgeTest, AnAnswerLargerThanTheSocketTakesGoesOutWholeFromInsideTheHandler) {
    const std::string idA = StartGame(kGameA);
    const std::string idB = StartGame(kGameB);
    std::unique_ptr<BridgeClient> slow = Join(kKeyA, idA);
    std::unique_ptr<BridgeClient> other = Join(kKeyB, idB);
    const std::string big = "{\"blob\":\"" + std::string(6 * 1024 * 1024, 'x') + "\"}\n";
    std::promise<void> answered;
    m_window.SetHandler([&](const std::string& name, const std::string& json) {
        if (name != "user_info" || ActionIdOf(json) != idA) {
            return;
        }
        m_manager->deliver(idA, big, true);
        m_manager->deliver(idA, "after\n", true);
        answered.set_value();
    });
    ASSERT_TRUE(slow->SendAction(Action("user_info", idA)));
    answered.get_future().wait();
    // The slow game has read nothing yet.
    ASSERT_TRUE(other->SendHeartbeat());
    EXPECT_EQ(other->ReadFrame().value_or("(none)"), "h");

    const std::optional<std::string> first = slow->ReadMessage();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), big.size());
    EXPECT_TRUE(*first == big);
    EXPECT_EQ(slow->ReadMessage().value_or("(none)"), "after\n");
}

// ---------------------------------------------------------------------------------------------
// Heartbeat check and online-time report

TEST_F(GameBridgeTest, OnlineTimeIsReportedOnceForABoundGameThatKeepsItsHeartbeat) {
    VeskBridgeTimings timings;
    timings.heartbeatCheck = std::chrono::milliseconds(40);
    timings.onlineReportAfter = std::chrono::milliseconds(300);
    m_manager->SetTimingsForTest(timings);

    const std::string actionId = StartGame(kGameA);
    const auto connected = std::chrono::steady_clock::now();
    std::unique_ptr<BridgeClient> bound = Join(kKeyA, actionId);
    std::unique_ptr<BridgeClient> unbound = Connect(kKeyA);

    auto heartbeats = [&] {
        for (BridgeClient* client : {bound.get(), unbound.get()}) {
            ASSERT_TRUE(client->SendHeartbeat());
            ASSERT_EQ(client->ReadFrame().value_or("(none)"), "h");
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + bridgetest::kLimit;
    while (!m_window.AwaitCount(WM_ONLINE_POINT_TASK, 1, std::chrono::milliseconds(10)) &&
           std::chrono::steady_clock::now() < deadline) {
        heartbeats();
    }
    const auto reports = m_window.Records(WM_ONLINE_POINT_TASK);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value, static_cast<WPARAM>(kGameA));
    EXPECT_GE(reports[0].at - connected, timings.onlineReportAfter);

    // Many more checks with heartbeats: no second report, none for the connection without init.
    const auto more = std::chrono::steady_clock::now() + 10 * timings.heartbeatCheck;
    while (std::chrono::steady_clock::now() < more) {
        heartbeats();
    }
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(m_window.Records(WM_ONLINE_POINT_TASK).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The log

TEST_F(GameBridgeTest, TheLogOfAFullSessionHoldsNoKeyNoDecryptedTextAndNoLoginData) {
    GameLoginVeskInfoModel login;
    login.gameId = kGameA;
    login.loginParam = "{\"ticket\":\"LP-SECRET-9f3a\"}";
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(login);
    const std::string actionId = StartGame(kGameA);
    m_window.SetHandler([&](const std::string& name, const std::string& json) {
        if (name == "user_info") {
            m_manager->deliver(ActionIdOf(json), "{\"data\":{\"nickname\":\"COOKIE-NAME-7c1e\"}}\n", true);
        }
    });
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    ASSERT_TRUE(game->SendAction(Action("user_info", actionId)));
    ASSERT_TRUE(game->ReadMessage());
    ASSERT_TRUE(game->SendAction(Action(
        "pay", actionId, ",\"goods_id\":\"GOODS-SECRET-55\",\"role\":\"ROLE-SECRET-12\",\"is_sub\":0")));
    ASSERT_TRUE(game->ReadMessage());
    ASSERT_TRUE(game->SendAction(Action("open_window", actionId, ",\"url\":\"file:///URL-SECRET-3\"")));
    ASSERT_TRUE(game->ReadMessage());
    ASSERT_TRUE(game->SendAction("not json TEXT-SECRET-8"));
    ASSERT_TRUE(game->ReadMessage());
    game->ShutdownWrite();
    ASSERT_TRUE(game->AwaitClosed());
    m_manager->Shutdown();

    std::string log;
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "log";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        log += testsupport::ReadBytes(entry.path());
    }
    // The log was written, down to the frame lines.
    EXPECT_NE(log.find("Init Socket Server, port: [" + std::to_string(m_manager->GetPort()) + "]"),
              std::string::npos);
    EXPECT_NE(log.find("Receive source message, length: "), std::string::npos);
    EXPECT_NE(log.find("[Tolvane]: 接收到Socket消息"), std::string::npos);
    std::string upperKey = kKeyA;
    std::transform(upperKey.begin(), upperKey.end(), upperKey.begin(), ::toupper);
    for (const std::string& secret :
         {std::string(kKeyA), upperKey, std::string(kKeyB), std::string("LP-SECRET"),
          std::string("login_param"), std::string("COOKIE-NAME"), std::string("GOODS-SECRET"),
          std::string("ROLE-SECRET"), std::string("URL-SECRET"), std::string("TEXT-SECRET")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// ---------------------------------------------------------------------------------------------
// Shutting down

TEST_F(GameBridgeTest, ShutdownClosesConnectionsAndTheNextInstanceServesTheSameIds) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);

    VeskServerManager* old = m_manager;
    old->Shutdown();
    EXPECT_TRUE(game->AwaitClosed());
    EXPECT_FALSE(old->deliver(actionId, "x", true));
    EXPECT_EQ(old->GetVeskServer(), nullptr);
    old->Shutdown();

    m_manager = &VeskServerManager::GetInstance();
    EXPECT_NE(m_manager, old);
    ASSERT_GT(m_manager->GetPort(), 0);
    m_manager->SetUiContext(m_window.Handle(), nullptr);
    // The table of issued ids belongs to an instance; the ids themselves stay those of the run.
    EXPECT_FALSE(m_manager->IsExistActionId(actionId));
    EXPECT_EQ(m_manager->GenerateActionIdAndInsert(std::to_string(kGameA), "1001"), actionId);
    std::unique_ptr<BridgeClient> again = Join(kKeyA, actionId);
    ASSERT_TRUE(m_manager->deliver(actionId, "hello again\n", true));
    EXPECT_EQ(again->ReadMessage().value_or("(none)"), "hello again\n");
}

TEST_F(GameBridgeTest, AProcessEndsCleanlyWhileTheBridgeServes) {
    // The child's exit shuts its bridge down from static destruction; it must neither hang nor crash.
    testsupport::EnvOverride mode(kStubVariable, "exit-while-serving");
    FILE* child = ::popen(("/proc/" + std::to_string(::getpid()) + "/exe").c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), child) != nullptr;
    const int status = ::pclose(child);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "served\n");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(GameBridgeTest, WithoutTheInitialisationVectorOnlyHeartbeatsAreServed) {
    m_manager->Shutdown();
    DeploymentSettings::UseFile(L"/nonexistent/Deployment.ini");
    m_manager = &VeskServerManager::GetInstance();
    DeploymentSettings::UseFile(L"");
    ASSERT_GT(m_manager->GetPort(), 0);

    std::unique_ptr<BridgeClient> game = Connect(kKeyA);
    ASSERT_TRUE(game->SendAction(Action("init", std::string(32, '1'))));
    ExpectNothingPending(*game);
}

}  // namespace

#pragma once
// The local game bridge: a game the client started connects back over TCP to 127.0.0.1 and exchanges
// encrypted JSON actions with the client. VeskServerManager is the bridge's one instance per process:
// the listening socket and its accept loop (VeskServer), the room that ties each connection to an
// action id and a game id, the table of action ids the client issued, and the two deliver operations
// through which the main window sends text to a game. Actions reach the window given to SetUiContext
// as WM_GAME_ACTION (commlib/GameBridgeMessages.h).
//
// Threads: one I/O thread runs every accept, read, write and timer of the bridge; process watches run
// on threads of their own, tracked by the manager. Every member may be called from any thread unless
// its comment says otherwise. No lock of the bridge is held while a window message is sent, and
// deliver never waits for the I/O thread, so the main window may call it inside its WM_GAME_ACTION
// handler. Nothing throws out of a member.
//
// Lifetime: the first GetInstance builds the instance and starts it; Shutdown stops it (I/O thread
// stopped and joined, watches ended and joined, connections closed). An instance that was shut down
// stays valid as an object (its deliver returns false) until the process ends, and the next
// GetInstance builds a fresh one. When nobody called Shutdown, the process's static destruction does.
//
// Action ids: the MD5 digest, as 32 lower-case hexadecimal characters, of
//   "VeskAct_" + first + "_" + second + "_" + R
// where R is 32 hexadecimal characters of a random value drawn once per process start. The same texts
// give the same id for the whole run (across fresh instances too); another process cannot compute it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "commlib/CommExport.h"
#include "commlib/GameBridgeMessages.h"
#include "platform/winapi/WinTypes.h"

class CFacadeBase;
class VeskServer;
namespace asio {
class io_context;
}

// The bridge's waits. Tests shorten them with VeskServerManager::SetTimingsForTest; the client keeps
// the defaults.
struct ZORV_COMM_API VeskBridgeTimings {
    // Period of a connection's heartbeat check.
    std::chrono::milliseconds heartbeatCheck{std::chrono::seconds(30)};
    // How long after its start a connection's online-time report falls due (steady clock).
    std::chrono::milliseconds onlineReportAfter{std::chrono::seconds(1800)};
    // A process watch waits n of these before its n-th check of the game's process.
    std::chrono::milliseconds watchStep{std::chrono::seconds(1)};
};

class ZORV_COMM_API VeskServerManager {
public:
    // The bridge, built and started by the first call (listening on 127.0.0.1, on a port the system
    // chooses, with its I/O thread running). When the listening socket cannot be opened, the result
    // has port 0 and accepts nothing; the next call tries again with a fresh instance. Blocks only
    // while an instance is built.
    static VeskServerManager& GetInstance();

    VeskServerManager(const VeskServerManager&) = delete;
    VeskServerManager& operator=(const VeskServerManager&) = delete;

    // The window that receives WM_GAME_ACTION and WM_ONLINE_POINT_TASK (null: the messages go
    // nowhere), and the root facade, which the bridge keeps and returns but never uses. Replaces
    // earlier values.
    void SetUiContext(HWND hwnd, CFacadeBase* facade);
    HWND GetHwnd();
    CFacadeBase* GetFacadePtr();

    // The listening port (host order); 0 when the socket could not be opened.
    int GetPort();
    // The listening address as text: "127.0.0.1" (empty when the socket could not be opened).
    std::string GetAddressString();
    // The acceptor and its room; null after Shutdown or when the socket could not be opened.
    VeskServer* GetVeskServer();
    // The bridge's I/O service, for the bridge's own objects only (its sessions and timers): other
    // libraries do not run operations on it. Valid until Shutdown.
    asio::io_context& GetIoContext();

    // The action id of the two texts (see the top of this file).
    std::string GenerateActionId(std::string first, std::string second);
    // The action id of (game id text, user id text), remembered with the game id text (an earlier
    // entry of the same id is replaced).
    std::string GenerateActionIdAndInsert(std::string gameIdText, std::string userId);
    // Whether the table of issued ids holds the id.
    bool IsExistActionId(std::string actionId);
    // The game id text the id was issued for; empty when it was not issued.
    std::string GetGameIdByActionId(std::string actionId);

    // Sends the text to the connection bound to the action id: encrypted under that game's key and
    // Base64-encoded when `encrypt`, then a TAB. True when the text was handed to the connection
    // (not that the game received it); false, with a log line, when no open connection is bound to
    // the id or the bridge was shut down. Never waits for the I/O thread.
    bool deliver(const std::string& actionId, const std::string& text, bool encrypt);
    // deliver by action id, always encrypted, to an action id issued for the game id; among several,
    // the last (in ascending id order) whose connection is bound and open, else the last one. False
    // for a game id below 1 or when there is no such action id.
    bool deliver(int gameId, const std::string& text, bool encrypt);

    // Stops the bridge: no new connection, watch or window message; the I/O thread stopped and
    // joined, the watch threads woken and joined, every connection closed. Later calls do nothing.
    // Call it from the UI thread or any thread but the bridge's own, and not from inside a
    // WM_GAME_ACTION or WM_ONLINE_POINT_TASK handler. Blocks until the threads ended: when the caller
    // owns the UI window, messages sent to it meanwhile are handled. A thread that has not ended
    // after 30 s is given up on (left to end by itself; the instance's resources are then kept).
    void Shutdown();

    // --- Test support --------------------------------------------------------------------------
    // Replaces the waits; connections and watches started afterwards use the new values.
    void SetTimingsForTest(const VeskBridgeTimings& timings);
    // The number of process watches started so far by this instance.
    size_t GetWatchesStartedForTest();
    // True once at least `started` watches were started and none of them runs any more; false when
    // `limit` passed first.
    bool AwaitWatchesForTest(size_t started, std::chrono::milliseconds limit);

    // The bridge's inner state; opaque outside the library.
    struct Internals;

private:
    friend class VeskSession;
    friend struct VeskServerManagerRegistry;

    VeskServerManager();
    ~VeskServerManager();

    // Opens the listening socket, creates the room and queues the first accept.
    void Init();
    // Starts the I/O thread.
    void Start();

    std::unique_ptr<Internals> m_internals;
};

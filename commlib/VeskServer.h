#pragma once
// The bridge's acceptor and room, and the manager's inner state; used by VeskServerManager and
// VeskSession only (not exported).
//
// A socket id is the native handle number of a connection; an action id is a text issued by
// GenerateActionIdAndInsert; a game id is an int.

// ThreadSanitizer cannot follow memory fences; asio's handler fences are redundant with the locks
// its queues hand handlers over with, so they are left out in that build.
#if defined(__SANITIZE_THREAD__) && !defined(ASIO_DISABLE_FENCED_BLOCK)
#define ASIO_DISABLE_FENCED_BLOCK
#endif
#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commlib/VeskServerManager.h"

class VeskSession;

// A member of the room: one game connection.
class Participant {
public:
    explicit Participant(int socketId) : m_socketId(socketId) {}
    virtual ~Participant() = default;
    // Queues the text as one frame (encrypted when `encrypt`); any thread, never waits.
    virtual void deliver(const char* text, bool encrypt) = 0;

    int SocketId() const { return m_socketId; }

private:
    const int m_socketId;
};

// Ties connections to action ids and game ids. Changed only by the I/O thread; read from any thread.
// One lock guards the four maps, held only for a lookup or an update.
class session_room {
public:
    // Adds the participant under its socket id; an existing entry for that id is kept.
    void join(const std::shared_ptr<Participant>& participant);
    // Removes the participant's entry, its socket-to-action entry and every action-to-socket entry
    // naming its socket id. Action-to-game entries stay, so that a game that reconnects with the same
    // action id finds its game id again.
    void leave(const Participant& participant);
    // Drops every entry (at shutdown).
    void clear();

    // The action id the socket is bound to ("" when none) and that id's game id (0 when none).
    std::pair<std::string, int> BindingOfSocket(int socketId);
    // The game id of the action id; 0 when none.
    int GameOfAction(const std::string& actionId);
    // A socket other than `exceptSocket` that holds the action id (its socket-to-action entry names
    // it, or the action-to-socket entry names the socket) and whose participant is still in the room.
    std::optional<int> OpenHolderOf(const std::string& actionId, int exceptSocket);
    // The first socket id (ascending) whose socket-to-action entry names the action id.
    std::optional<int> SocketNamingAction(const std::string& actionId);

    // The binding of an accepted "init": each entry added only when its key is absent, except that an
    // action-to-socket entry naming a socket no longer in the room is replaced.
    void AddInitBinding(int socketId, const std::string& actionId, int gameId);
    // Moves the socket-to-action entry of `from` to `to`.
    void MoveSocketBinding(int from, int to, const std::string& actionId);
    // Sets the action-to-socket entry of the action id.
    void SetActionSocket(const std::string& actionId, int socketId);

    // The participant the action id is bound to, or null: then *socketId is the bound socket id when
    // there is one (its participant is gone), else -1.
    std::shared_ptr<Participant> ParticipantOfAction(const std::string& actionId, int* socketId);
    // Action ids of the game id in ascending order, each with whether it is bound to a participant
    // still in the room.
    std::vector<std::pair<std::string, bool>> ActionsOfGame(int gameId);

private:
    std::mutex m_lock;
    std::map<int, std::string> m_socketToAction;
    std::map<int, std::shared_ptr<Participant>> m_participants;
    std::map<std::string, int> m_actionToSocket;
    std::map<std::string, int> m_actionToGame;
};

// The acceptor on 127.0.0.1 and the room.
class VeskServer {
public:
    // Opens, binds (port 0: the system chooses) and listens; throws asio::system_error on failure.
    VeskServer(VeskServerManager& manager, asio::io_context& io);
    // Queues one accept; each completion queues the next.
    void do_accept();
    // Closes the acceptor (I/O thread stopped, or on the I/O thread).
    void close();

    session_room& room() { return m_room; }
    asio::ip::tcp::endpoint endpoint() const { return m_endpoint; }

private:
    VeskServerManager& m_manager;
    asio::ip::tcp::acceptor m_acceptor;
    // Paces the next accept after a failed one, so that a lasting failure (no free descriptor) does
    // not spin the I/O thread.
    asio::steady_timer m_retryTimer;
    asio::ip::tcp::endpoint m_endpoint;
    session_room m_room;
};

// Given to a process watch: waits that end early when the bridge shuts down.
class WatchControl {
public:
    virtual ~WatchControl() = default;
    // Waits `duration`; false when the bridge is shutting down (at once or during the wait).
    virtual bool Wait(std::chrono::milliseconds duration) = 0;
};

struct VeskServerManager::Internals {
    // The I/O service lives behind a pointer so that Shutdown can destroy it, and with it every
    // pending operation and the sessions they hold, while the manager object stays valid.
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<VeskServer> server;
    std::thread ioThread;
    bool ioThreadDone = false;  // under watchLock

    std::atomic<HWND> hwnd{nullptr};
    std::atomic<CFacadeBase*> facade{nullptr};
    int port = 0;
    std::string address;
    bool initFailed = false;

    std::mutex actionLock;
    std::map<std::string, std::string> actionIds;

    // Held shared by deliver while it looks up and hands over; exclusively by Shutdown while it
    // destroys the server and the I/O service.
    std::shared_mutex lifeLock;
    std::atomic<bool> stopping{false};
    std::mutex shutdownLock;
    bool shutDown = false;   // under shutdownLock
    bool abandoned = false;  // a thread was given up on: the resources are kept for it

    struct Watch {
        std::thread thread;
        bool done = false;
    };
    std::mutex watchLock;
    std::condition_variable watchChanged;
    std::list<Watch> watches;
    size_t watchesStarted = 0;

    std::mutex timingLock;
    VeskBridgeTimings timings;

    // The bridge's initialisation vector; none when the deployment settings could not be read.
    std::optional<std::array<unsigned char, 16>> iv;
    std::atomic<bool> ivMissingLogged{false};

    // While the I/O thread waits in SendToUi (ioWaitsForUi), deliver writes the frames itself (typically
    // the window answering an action inside its handler, so the answer leaves without waking the I/O
    // thread first); the sessions whose writing the I/O thread must take up again afterwards (a frame
    // the socket did not take at once, a failed write) are listed in resumeWriting.
    std::mutex heldLock;
    bool ioWaitsForUi = false;                                // under heldLock
    std::vector<std::shared_ptr<VeskSession>> resumeWriting;  // under heldLock

    // Sends the message to the UI window (nothing when there is none or the bridge is stopping).
    // Blocks until the window handled it. Called without any bridge lock held. On the I/O thread it
    // then takes up the writing left to it meanwhile.
    void SendToUi(UINT message, WPARAM wParam, LPARAM lParam);
    // Forgets every issued action id of the game id, once its process has ended: a later "init"
    // with one of them is refused until the client issues it again for a new start.
    void RetireActionIds(int gameId);
    // Runs `body` on a tracked thread; false (nothing started) when stopping or the thread cannot
    // be started.
    bool StartWatch(std::function<void(WatchControl&)> body);
    VeskBridgeTimings Timings();
    // Logs once that data frames cannot be handled without the initialisation vector.
    void NoteMissingIv();
};

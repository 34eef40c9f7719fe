/*
 * Runs the bridge between the client's UI window and game processes: a loopback acceptor served by
 * one asio I/O thread, a room relating sockets, action ids and game ids, and a manager from
 * GetInstance that issues action ids and delivers text to games. The constructor reads the
 * initialisation vector, makes the I/O service, binds the acceptor in Init and starts the I/O
 * thread in Start. Shutdown sets stopping, stops the service and waits a bounded time for the I/O
 * thread and the process watches. Only if all of them ended does it destroy server and service
 * under the exclusive life lock, which deliver holds shared. Managers that are replaced or shut
 * down stay alive in the registry.
 */
#include "commlib/VeskServerManager.h"

#include <sys/random.h>
#include <unistd.h>

#include <exception>
#include <iomanip>
#include <random>
#include <sstream>

#include "commlib/LoopbackPeer.h"
#include "commlib/VeskServer.h"
#include "commlib/VeskSession.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MD5.h"
#include "utilitylib/VeskGameManager.h"

namespace {

constexpr char kTag[] = "Socket";
// Mixed into the digest input of every action id, ahead of the two given texts.
constexpr char kActionIdPrefix[] = "VeskAct_";
// How long Shutdown waits for one of the bridge's threads before giving up on it.
constexpr auto kThreadEndLimit = std::chrono::seconds(30);
// While the caller of Shutdown owns the UI window, it looks for messages sent to it this often.
constexpr auto kPumpInterval = std::chrono::milliseconds(10);

// Whether this thread runs a bridge's I/O service.
thread_local bool t_runsBridgeIo = false;

// 32 hexadecimal characters of a random value drawn once per process start.
const std::string& ProcessSecret() {
    // Built once, on first use. getrandom fills the 16 bytes, possibly over several calls. If it
    // stops short, std::random_device refills all four words, and if that throws, time and process
    // id overwrite the first two.
    static const std::string secret = [] {
        uint32_t words[4] = {};
        size_t filled = 0;
        while (filled < sizeof(words)) {
            const ssize_t count =
                ::getrandom(reinterpret_cast<char*>(words) + filled, sizeof(words) - filled, 0);
            if (count <= 0) {
                break;
            }
            filled += static_cast<size_t>(count);
        }
        if (filled < sizeof(words)) {
            try {
                std::random_device device;
                for (uint32_t& word : words) {
                    word = device();
                }
            } catch (const std::exception&) {
                // No source of randomness at all: the ids are still unique per run, only not secret.
                VESK_LOG(err, kTag, "No random source for the action ids");
                words[0] = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
                words[1] = static_cast<uint32_t>(::getpid());
            }
        }
        std::ostringstream text;
        for (const uint32_t word : words) {
            // Each word becomes 8 zero-padded hex digits (0x1a gives 0000001a), so the text is
            // always 32 characters.
            text << std::hex << std::setw(8) << std::setfill('0') << word;
        }
        return text.str();
    }();
    return secret;
}

// True when the calling thread created the window; a SendMessageW to it from another thread then
// completes only while this thread handles messages.
bool CallerOwnsWindow(HWND hwnd) {
    return hwnd != nullptr && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

// Waits until `done()` holds (checked under `lock`) or the limit passes. When `pump`, messages sent to
// the calling thread are handled meanwhile, so that a bridge thread waiting in SendMessageW for this
// thread can finish.
bool AwaitDone(std::mutex& lock, std::condition_variable& changed, const std::function<bool()>& done,
               bool pump) {
    // The limit covers the whole wait, not each wake-up.
    const auto deadline = std::chrono::steady_clock::now() + kThreadEndLimit;
    std::unique_lock<std::mutex> guard(lock);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (!pump) {
            changed.wait_until(guard, deadline);
            continue;
        }
        // Wakes at least every kPumpInterval. PeekMessageW with PM_NOREMOVE dispatches pending
        // sent messages without taking posted ones off the queue. The lock is released around it,
        // so no message handler runs with it held.
        changed.wait_for(guard, kPumpInterval);
        guard.unlock();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        guard.lock();
    }
    return true;
}

}  // namespace

// The process's instances: the current one and those shut down before it, which stay valid objects
// for whoever still holds a reference. Constructed after the logger and the game manager (see
// GetInstance), so that it is destroyed before them.
struct VeskServerManagerRegistry {
    static void Destroy(VeskServerManager* manager) { delete manager; }
    using Owned = std::unique_ptr<VeskServerManager, void (*)(VeskServerManager*)>;

    // Runs at static destruction and shuts the current manager down. Managers that abandoned a
    // thread are released, not deleted, so the still-running thread keeps a valid object.
    ~VeskServerManagerRegistry() {
        std::lock_guard<std::mutex> guard(lock);
        if (current) {
            current->Shutdown();
            retired.push_back(std::move(current));
        }
        for (Owned& manager : retired) {
            // A manager with a thread that was given up on keeps its resources for that thread.
            if (manager->m_internals->abandoned) {
                manager.release();
            }
        }
    }

    std::mutex lock;
    Owned current{nullptr, Destroy};
    std::vector<Owned> retired;
};

// --- Internals -------------------------------------------------------------------------------

void VeskServerManager::Internals::SendToUi(UINT message, WPARAM wParam, LPARAM lParam) {
    // Nothing is sent once stopping is set, or while SetUiContext has not given a window.
    if (stopping.load()) {
        return;
    }
    const HWND window = hwnd.load();
    if (window == nullptr) {
        return;
    }
    // Off the I/O thread the call simply blocks. On it, ioWaitsForUi is set first, so a deliver
    // called meanwhile from the window's handler writes its frames itself rather than waiting for
    // this blocked thread.
    if (!t_runsBridgeIo) {
        SendMessageW(window, message, wParam, lParam);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(heldLock);
        ioWaitsForUi = true;
    }
    SendMessageW(window, message, wParam, lParam);
    std::vector<std::shared_ptr<VeskSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        ioWaitsForUi = false;
        // The list is taken and emptied under heldLock, and the sessions are resumed after the
        // lock is released.
        sessions.swap(resumeWriting);
    }
    for (const std::shared_ptr<VeskSession>& session : sessions) {
        session->resume_writing();
    }
}

namespace {

class WatchWaits : public WatchControl {
public:
    WatchWaits(std::mutex& lock, std::condition_variable& changed, std::atomic<bool>& stopping)
        : m_lock(lock), m_changed(changed), m_stopping(stopping) {}
    // Returns false as soon as stopping is set, and true when the full duration passed. Shutdown
    // sets stopping under this same lock before notifying, so the wake cannot be missed.
    bool Wait(std::chrono::milliseconds duration) override {
        std::unique_lock<std::mutex> guard(m_lock);
        return !m_changed.wait_for(guard, duration, [this] { return m_stopping.load(); });
    }

private:
    std::mutex& m_lock;
    std::condition_variable& m_changed;
    std::atomic<bool>& m_stopping;
};

}  // namespace

// The thread is listed in watches before it runs; Shutdown waits on the done flags and then joins
// or detaches each thread.
bool VeskServerManager::Internals::StartWatch(std::function<void(WatchControl&)> body) {
    std::lock_guard<std::mutex> guard(watchLock);
    if (stopping.load()) {
        return false;
    }
    // Threads of watches that ended are joined here, so the list holds only recent ones.
    for (auto it = watches.begin(); it != watches.end();) {
        if (it->done) {
            it->thread.join();
            it = watches.erase(it);
        } else {
            ++it;
        }
    }
    // std::list keeps `watch` at a fixed address while other entries are erased, so the thread can
    // set its done flag through the captured reference.
    watches.emplace_back();
    Watch& watch = watches.back();
    try {
        watch.thread = std::thread([this, &watch, body = std::move(body)] {
            WatchWaits waits(watchLock, watchChanged, stopping);
            try {
                body(waits);
            } catch (const std::exception& error) {
                VESK_LOG(err, "Tolvane", "process watch failed: {}", error.what());
            }
            // done is set under watchLock and notified; the joins here, Shutdown and
            // AwaitWatchesForTest all rely on this flag.
            std::lock_guard<std::mutex> done(watchLock);
            watch.done = true;
            watchChanged.notify_all();
        });
    } catch (const std::exception& error) {
        // A thread that could not be made leaves no entry, so Shutdown never waits for it.
        watches.pop_back();
        VESK_LOG(err, "Tolvane", "process watch cannot start: {}", error.what());
        return false;
    }
    ++watchesStarted;
    return true;
}

VeskBridgeTimings VeskServerManager::Internals::Timings() {
    std::lock_guard<std::mutex> guard(timingLock);
    return timings;
}

void VeskServerManager::Internals::NoteMissingIv() {
    // exchange lets exactly one caller log, even when several threads find the vector missing at
    // once; the constructor pre-sets the flag when it already logged.
    if (!ivMissingLogged.exchange(true)) {
        VESK_LOG(err, kTag,
                 "The bridge's initialisation vector is not available: data frames are neither "
                 "decrypted nor sent");
    }
}

// --- session_room ------------------------------------------------------------------------------

void session_room::join(const std::shared_ptr<Participant>& participant) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_participants.emplace(participant->SocketId(), participant);
}

void session_room::leave(const Participant& participant) {
    const int socketId = participant.SocketId();
    std::lock_guard<std::mutex> guard(m_lock);
    const auto member = m_participants.find(socketId);
    // Only this participant's own entry is removed; a different object listed under the same
    // socket number stays.
    if (member != m_participants.end() && member->second.get() == &participant) {
        m_participants.erase(member);
    }
    m_socketToAction.erase(socketId);
    // Every entry naming the socket goes: a later connection may receive the same socket number, and
    // must not receive what was meant for this one.
    for (auto it = m_actionToSocket.begin(); it != m_actionToSocket.end();) {
        it = it->second == socketId ? m_actionToSocket.erase(it) : std::next(it);
    }
}

void session_room::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_socketToAction.clear();
    m_participants.clear();
    m_actionToSocket.clear();
    m_actionToGame.clear();
}

std::pair<std::string, int> session_room::BindingOfSocket(int socketId) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto action = m_socketToAction.find(socketId);
    if (action == m_socketToAction.end()) {
        return {std::string(), 0};
    }
    const auto game = m_actionToGame.find(action->second);
    return {action->second, game != m_actionToGame.end() ? game->second : 0};
}

int session_room::GameOfAction(const std::string& actionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto game = m_actionToGame.find(actionId);
    return game != m_actionToGame.end() ? game->second : 0;
}

std::optional<int> session_room::OpenHolderOf(const std::string& actionId, int exceptSocket) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Socket-to-action entries are tried first, in ascending socket order, and the
    // action-to-socket entry only after them.
    for (const auto& [socketId, action] : m_socketToAction) {
        if (action == actionId && socketId != exceptSocket && m_participants.count(socketId) != 0) {
            return socketId;
        }
    }
    const auto bound = m_actionToSocket.find(actionId);
    if (bound != m_actionToSocket.end() && bound->second != exceptSocket &&
        m_participants.count(bound->second) != 0) {
        return bound->second;
    }
    return std::nullopt;
}

std::optional<int> session_room::SocketNamingAction(const std::string& actionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [socketId, action] : m_socketToAction) {
        if (action == actionId) {
            return socketId;
        }
    }
    return std::nullopt;
}

void session_room::AddInitBinding(int socketId, const std::string& actionId, int gameId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_socketToAction.emplace(socketId, actionId);
    const auto bound = m_actionToSocket.find(actionId);
    if (bound == m_actionToSocket.end()) {
        m_actionToSocket.emplace(actionId, socketId);
    } else if (m_participants.count(bound->second) == 0) {
        bound->second = socketId;
    }
    m_actionToGame.emplace(actionId, gameId);
}

void session_room::MoveSocketBinding(int from, int to, const std::string& actionId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_socketToAction.erase(from);
    // operator[] overwrites any entry `to` already had.
    m_socketToAction[to] = actionId;
}

void session_room::SetActionSocket(const std::string& actionId, int socketId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_actionToSocket[actionId] = socketId;
}

std::shared_ptr<Participant> session_room::ParticipantOfAction(const std::string& actionId, int* socketId) {
    std::lock_guard<std::mutex> guard(m_lock);
    *socketId = -1;
    const auto bound = m_actionToSocket.find(actionId);
    if (bound == m_actionToSocket.end()) {
        return nullptr;
    }
    *socketId = bound->second;
    const auto member = m_participants.find(bound->second);
    return member != m_participants.end() ? member->second : nullptr;
}

std::vector<std::pair<std::string, bool>> session_room::ActionsOfGame(int gameId) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::pair<std::string, bool>> actions;
    for (const auto& [actionId, game] : m_actionToGame) {
        if (game != gameId) {
            continue;
        }
        const auto bound = m_actionToSocket.find(actionId);
        // An action counts as open only when its action-to-socket entry exists and that socket
        // still has a participant.
        const bool open = bound != m_actionToSocket.end() && m_participants.count(bound->second) != 0;
        actions.emplace_back(actionId, open);
    }
    return actions;
}

// --- VeskServer ----------------------------------------------------------------------------------

VeskServer::VeskServer(VeskServerManager& manager, asio::io_context& io)
    : m_manager(manager), m_acceptor(io), m_retryTimer(io) {
    // Bound to loopback only, so no other machine can connect; local_endpoint then reads back the
    // port the system picked.
    const asio::ip::tcp::endpoint wanted(asio::ip::address_v4::loopback(), 0);
    m_acceptor.open(wanted.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(wanted);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    m_endpoint = m_acceptor.local_endpoint();
}

void VeskServer::do_accept() {
    m_acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        // Cancelled by close, or completed after it: no further accept is queued, which ends the
        // accept chain.
        if (error == asio::error::operation_aborted || !m_acceptor.is_open()) {
            return;
        }
        if (error) {
            // Any other error retries after 100 ms through the timer instead of at once.
            m_retryTimer.expires_after(std::chrono::milliseconds(100));
            m_retryTimer.async_wait([this](const asio::error_code& waitError) {
                if (!waitError) {
                    do_accept();
                }
            });
            return;
        }
        try {
            // A game sends small frames and waits for their answers: with Nagle's algorithm a frame
            // written before the game acknowledged the previous one would wait for its delayed
            // acknowledgement.
            asio::error_code optionError;
            socket.set_option(asio::ip::tcp::no_delay(true), optionError);
            if (optionError) {
                VESK_LOG(warn, kTag, "TCP_NODELAY not set on a game connection: {}", optionError.message());
            }
            // The descriptor number serves as the socket id; the system may hand the same number
            // to a later connection, which is why session_room::leave drops every entry naming it.
            const int socketId = static_cast<int>(socket.native_handle());
            // The port and the action id are readable by every user of the computer: only a game of
            // the client's own user is served, and any other connection is closed before it is read.
            const std::optional<uid_t> owner = LoopbackPeerUid(socketId);
            if (!owner || *owner != ::geteuid()) {
                VESK_LOG(warn, kTag, "Connection refused, id: [{}]: its socket belongs to {}", socketId,
                         owner ? "user " + std::to_string(*owner) : std::string("an unknown user"));
                asio::error_code ignored;
                socket.close(ignored);
                do_accept();
                return;
            }
            VESK_LOG(info, kTag, "Client connect, id: [{}]", socketId);
            std::make_shared<VeskSession>(std::move(socket), m_room, m_manager)->start();
        } catch (const std::exception& exception) {
            VESK_LOG(err, kTag, "A connection could not be started: {}", exception.what());
        }
        // The next accept is queued whether or not starting this session threw.
        do_accept();
    });
}

void VeskServer::close() {
    asio::error_code ignored;
    m_retryTimer.cancel();
    m_acceptor.close(ignored);
}

// --- VeskServerManager ---------------------------------------------------------------------------

VeskServerManager& VeskServerManager::GetInstance() {
    // ProcessSecret is also called here, so its static outlives the registry and its draw happens
    // before the first action id.
    static VeskServerManagerRegistry& registry = []() -> VeskServerManagerRegistry& {
        // Made before the registry, so that they are still there when the registry's destruction
        // shuts the bridge down at process exit.
        CLogger::get();
        VeskGameManager::getInstance();
        ProcessSecret();
        static VeskServerManagerRegistry instance;
        return instance;
    }();

    std::lock_guard<std::mutex> guard(registry.lock);
    // A manager whose Init failed or that is stopping is retired, not deleted, since callers may
    // still hold a reference; a new one takes its place.
    if (registry.current) {
        const bool usable =
            !registry.current->m_internals->initFailed && !registry.current->m_internals->stopping.load();
        if (usable) {
            return *registry.current;
        }
        registry.retired.push_back(std::move(registry.current));
    }
    // Created under the registry lock, so two callers never both create a manager.
    registry.current.reset(new VeskServerManager());
    return *registry.current;
}

VeskServerManager::VeskServerManager() : m_internals(std::make_unique<Internals>()) {
    Internals& in = *m_internals;
    std::string error;
    if (const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get(&error)) {
        in.iv = settings->bridgeIv;
    } else {
        VESK_LOG(
            err, kTag,
            "The bridge's initialisation vector could not be read ({}): data frames are neither decrypted "
            "nor sent",
            error);
        // Marked as logged, so NoteMissingIv does not report the missing vector a second time.
        in.ivMissingLogged.store(true);
    }
    try {
        // A concurrency hint of 1 matches the single I/O thread that runs the service.
        in.io = std::make_unique<asio::io_context>(1);
        // The work guard keeps run() from returning while no operation is pending.
        in.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
            in.io->get_executor());
    } catch (const std::exception& exception) {
        VESK_LOG(err, kTag, "The bridge's I/O service could not be made: {}", exception.what());
        in.initFailed = true;
        // Without a service no server is made, and the port stays 0.
        return;
    }
    Init();
    if (!in.initFailed) {
        Start();
    }
}

VeskServerManager::~VeskServerManager() {
    Shutdown();
}

void VeskServerManager::Init() {
    Internals& in = *m_internals;
    try {
        in.server = std::make_unique<VeskServer>(*this, *in.io);
        // The first accept is queued before the I/O thread exists and runs once that thread calls
        // run().
        in.server->do_accept();
        in.port = in.server->endpoint().port();
        in.address = in.server->endpoint().address().to_string();
        VESK_LOG(info, kTag, "Init Socket Server, port: [{}]", in.port);
    } catch (const std::exception& exception) {
        VESK_LOG(err, kTag, "Init Socket Server failed: {}", exception.what());
        in.server.reset();
        in.port = 0;
        in.address.clear();
        in.initFailed = true;
    }
}

void VeskServerManager::Start() {
    Internals& in = *m_internals;
    try {
        in.ioThread = std::thread([&in] {
            VESK_LOG(info, kTag, "Run Socket Server, port: [{}]", in.port);
            t_runsBridgeIo = true;
            // A throwing handler makes run() return; the loop calls it again, so one failure does
            // not end the service. run() returns normally only after stop, or once the work guard
            // is gone and nothing is pending.
            for (;;) {
                try {
                    in.io->run();
                    break;
                } catch (const std::exception& exception) {
                    VESK_LOG(err, kTag, "Socket Server handler failed: {}", exception.what());
                }
            }
            // Shutdown waits on ioThreadDone rather than on join, so its wait can be bounded.
            std::lock_guard<std::mutex> guard(in.watchLock);
            in.ioThreadDone = true;
            in.watchChanged.notify_all();
        });
    } catch (const std::exception& exception) {
        // The port is known, but nothing is ever accepted.
        VESK_LOG(err, kTag, "The bridge's I/O thread could not be started: {}", exception.what());
        std::lock_guard<std::mutex> guard(in.watchLock);
        // Marked done, so Shutdown does not wait for a thread that never existed.
        in.ioThreadDone = true;
    }
}

void VeskServerManager::SetUiContext(HWND hwnd, CFacadeBase* facade) {
    m_internals->hwnd.store(hwnd);
    m_internals->facade.store(facade);
}

HWND VeskServerManager::GetHwnd() {
    return m_internals->hwnd.load();
}

CFacadeBase* VeskServerManager::GetFacadePtr() {
    return m_internals->facade.load();
}

int VeskServerManager::GetPort() {
    return m_internals->port;
}

std::string VeskServerManager::GetAddressString() {
    return m_internals->address;
}

VeskServer* VeskServerManager::GetVeskServer() {
    std::shared_lock<std::shared_mutex> guard(m_internals->lifeLock);
    return m_internals->server.get();
}

asio::io_context& VeskServerManager::GetIoContext() {
    return *m_internals->io;
}

std::string VeskServerManager::GenerateActionId(std::string first, std::string second) {
    // The digest input is the prefix, the two texts and the process secret, joined by underscores.
    // The same pair gives the same id within one process start and a different one after a
    // restart.
    MD5 digest(kActionIdPrefix + first + "_" + second + "_" + ProcessSecret());
    return digest.toString();
}

std::string VeskServerManager::GenerateActionIdAndInsert(std::string gameIdText, std::string userId) {
    std::string actionId = GenerateActionId(gameIdText, userId);
    std::lock_guard<std::mutex> guard(m_internals->actionLock);
    // Issuing an existing id again overwrites its game id text; ids stay until RetireActionIds
    // removes them.
    m_internals->actionIds[actionId] = gameIdText;
    return actionId;
}

void VeskServerManager::Internals::RetireActionIds(int gameId) {
    // Game ids are compared as text against what GenerateActionIdAndInsert stored, so a stored
    // "007" does not match game 7.
    const std::string gameIdText = std::to_string(gameId);
    std::lock_guard<std::mutex> guard(actionLock);
    for (auto entry = actionIds.begin(); entry != actionIds.end();) {
        if (entry->second == gameIdText) {
            VESK_LOG(info, kTag, "ActionId retired, its game has ended: actionId={}, gameId={}", entry->first,
                     gameId);
            entry = actionIds.erase(entry);
        } else {
            ++entry;
        }
    }
}

bool VeskServerManager::IsExistActionId(std::string actionId) {
    std::lock_guard<std::mutex> guard(m_internals->actionLock);
    return m_internals->actionIds.count(actionId) != 0;
}

std::string VeskServerManager::GetGameIdByActionId(std::string actionId) {
    std::lock_guard<std::mutex> guard(m_internals->actionLock);
    const auto found = m_internals->actionIds.find(actionId);
    return found != m_internals->actionIds.end() ? found->second : std::string();
}

bool VeskServerManager::deliver(const std::string& actionId, const std::string& text, bool encrypt) {
    Internals& in = *m_internals;
    // Held shared for the whole delivery, so Shutdown cannot destroy the server or the
    // participant's session meanwhile.
    std::shared_lock<std::shared_mutex> guard(in.lifeLock);
    if (in.server == nullptr || in.stopping.load()) {
        VESK_LOG(warn, kTag, "发送Socket消息失败，未找到Socket Id，ActionId: {}", actionId);
        return false;
    }
    int socketId = -1;
    const std::shared_ptr<Participant> participant =
        in.server->room().ParticipantOfAction(actionId, &socketId);
    if (participant == nullptr) {
        if (socketId < 0) {
            VESK_LOG(warn, kTag, "发送Socket消息失败，未找到Socket Id，ActionId: {}", actionId);
        } else {
            VESK_LOG(warn, kTag, "发送Socket消息失败，未找到Socket对象，SocketId: {}", socketId);
        }
        return false;
    }
    try {
        // Participant::deliver only queues the frame, so true means handed over, not sent.
        participant->deliver(text.c_str(), encrypt);
    } catch (const std::exception& exception) {
        VESK_LOG(err, kTag, "发送Socket消息失败: {}", exception.what());
        return false;
    }
    return true;
}

// The encrypt argument is ignored: frames addressed by game id are always encrypted.
bool VeskServerManager::deliver(int gameId, const std::string& text, bool /*encrypt*/) {
    if (gameId < 1) {
        VESK_LOG(warn, kTag, "发送Socket消息失败，GameId 异常，gameId: {}", gameId);
        return false;
    }
    std::string actionId;
    {
        Internals& in = *m_internals;
        std::shared_lock<std::shared_mutex> guard(in.lifeLock);
        if (in.server != nullptr) {
            std::string lastOpen;
            // Actions arrive in ascending order. actionId ends as the last one of the game, and
            // lastOpen as the last one still in the room, which is preferred. Example: A closed, B
            // open, C closed gives B; with all three closed C is chosen, and its delivery then
            // fails with a log entry.
            for (const auto& [candidate, open] : in.server->room().ActionsOfGame(gameId)) {
                actionId = candidate;
                if (open) {
                    lastOpen = candidate;
                }
            }
            if (!lastOpen.empty()) {
                actionId = lastOpen;
            }
        }
    }
    if (actionId.empty()) {
        VESK_LOG(warn, kTag, "发送Socket消息失败，未找到 Action ID，gameId:");
        return false;
    }
    return deliver(actionId, text, true);
}

void VeskServerManager::Shutdown() {
    Internals& in = *m_internals;
    // shutdownLock is held throughout, so a second caller waits until the first has finished and
    // then returns at once.
    std::lock_guard<std::mutex> shutdownGuard(in.shutdownLock);
    if (in.shutDown) {
        return;
    }
    in.shutDown = true;
    {
        std::lock_guard<std::mutex> guard(in.watchLock);
        // stopping is set under watchLock, so a watch inside WatchWaits::Wait cannot miss the
        // notify.
        in.stopping.store(true);
        in.watchChanged.notify_all();
    }
    if (in.io != nullptr) {
        // stop makes run() return after the current handler; pending handlers are left unrun.
        in.io->stop();
    }
    // When the caller owns the UI window, a bridge thread may be blocked in SendMessageW to it, so
    // the waits below handle sent messages.
    const bool pump = CallerOwnsWindow(in.hwnd.load());
    bool allEnded = true;
    if (in.ioThread.joinable()) {
        if (AwaitDone(
                in.watchLock, in.watchChanged, [&in] { return in.ioThreadDone; }, pump)) {
            in.ioThread.join();
        } else {
            // After the limit the thread is detached and counts as not ended.
            in.ioThread.detach();
            allEnded = false;
        }
    }
    {
        const bool watchesEnded = AwaitDone(
            in.watchLock, in.watchChanged,
            [&in] {
                for (const Internals::Watch& watch : in.watches) {
                    if (!watch.done) {
                        return false;
                    }
                }
                return true;
            },
            pump);
        std::lock_guard<std::mutex> guard(in.watchLock);
        for (Internals::Watch& watch : in.watches) {
            if (watch.done) {
                watch.thread.join();
            } else {
                watch.thread.detach();
            }
        }
        allEnded = allEnded && watchesEnded;
        // Entries of detached watches are kept, since their threads still set done through them.
        if (watchesEnded) {
            in.watches.clear();
        }
    }
    // With any thread still running nothing is destroyed: server, room and service stay for it,
    // and the registry never deletes this manager.
    if (!allEnded) {
        VESK_LOG(err, kTag, "Socket Server shut down with a thread still running");
        in.abandoned = true;
        return;
    }
    // Taking the lock exclusively waits for every deliver in progress to finish.
    std::unique_lock<std::shared_mutex> life(in.lifeLock);
    if (in.server != nullptr) {
        in.server->close();
        in.server->room().clear();
    }
    in.server.reset();
    // Destroys every pending operation, and with them the sessions they hold (their sockets close).
    in.work.reset();
    in.io.reset();
    VESK_LOG(info, kTag, "Socket Server shut down, port: [{}]", in.port);
}

void VeskServerManager::SetTimingsForTest(const VeskBridgeTimings& timings) {
    std::lock_guard<std::mutex> guard(m_internals->timingLock);
    m_internals->timings = timings;
}

size_t VeskServerManager::GetWatchesStartedForTest() {
    std::lock_guard<std::mutex> guard(m_internals->watchLock);
    return m_internals->watchesStarted;
}

bool VeskServerManager::AwaitWatchesForTest(size_t started, std::chrono::milliseconds limit) {
    Internals& in = *m_internals;
    std::unique_lock<std::mutex> guard(in.watchLock);
    // True when, within `limit`, at least `started` watches have been started and every listed one
    // is done.
    return in.watchChanged.wait_for(guard, limit, [&] {
        if (in.watchesStarted < started) {
            return false;
        }
        for (const Internals::Watch& watch : in.watches) {
            if (!watch.done) {
                return false;
            }
        }
        return true;
    });
}

#include "platform/winapi/CrossProcess.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/CrossProcessHooks.h"

namespace {

// Every frame is a header and at most kMaxFrame bytes; the data of one WM_COPYDATA at most kMaxCopyData.
constexpr uint32_t kMaxFrame = 64 * 1024;
constexpr uint32_t kMaxCopyData = 16 * 1024 * 1024;
// How long a question to another process (find, is-window), or one read of a request, may take: the
// other process's listening threads answer them without waiting for its windows.
constexpr int kQuestionTimeoutMs = 2000;
// How long the whole of one request to this process may take to arrive, its copied data included (at
// most 16 MiB, a few milliseconds between processes of one machine when it is not busy).
constexpr int kRequestTimeoutMs = 5000;
constexpr int kMaxConnections = 32;
constexpr uint32_t kNoText = 0xFFFFFFFF;
constexpr UINT kCourierRun = WM_APP + 1;

enum FrameType : uint32_t {
    kFind = 1,      // class, text -> instance, handle, thread id
    kQuery = 2,     // instance, handle -> alive, thread id
    kCopyData = 3,  // instance, handle, wParam, dwData, size; then kData frames -> result
    kData = 4,
    kReply = 5,
};

struct FrameHeader {
    uint32_t type;
    uint32_t length;
};

// --- Bytes on a socket -----------------------------------------------------------------------------

bool SendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads exactly `size` bytes; false when the connection ends first, a read times out, or the
// deadline, when there is one, passes first (however the bytes trickle in).
bool ReceiveAll(int fd, void* data, size_t size, Deadline deadline = std::nullopt) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
        }
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool SendFrame(int fd, FrameType type, const std::string& payload) {
    const FrameHeader header{type, static_cast<uint32_t>(payload.size())};
    return payload.size() <= kMaxFrame && SendAll(fd, &header, sizeof(header)) &&
           SendAll(fd, payload.data(), payload.size());
}

std::optional<std::string> ReceiveFrame(int fd, FrameType expected, Deadline deadline = std::nullopt) {
    FrameHeader header{};
    if (!ReceiveAll(fd, &header, sizeof(header), deadline) || header.type != expected ||
        header.length > kMaxFrame) {
        return std::nullopt;
    }
    std::string payload(header.length, '\0');
    if (!ReceiveAll(fd, payload.data(), payload.size(), deadline)) {
        return std::nullopt;
    }
    return payload;
}

// Fixed-size values and texts in a payload, in the machine's byte order (both ends are on this machine).
class Writer {
public:
    template <typename T>
    Writer& Put(T value) {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
        return *this;
    }
    Writer& PutText(LPCWSTR text) {
        if (text == nullptr) {
            return Put(kNoText);
        }
        const std::string utf8 = winapi::WideToUtf8(text);
        Put(static_cast<uint32_t>(utf8.size()));
        m_bytes += utf8;
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
    template <typename T>
    bool Get(T* value) {
        if (m_bytes.size() - m_offset < sizeof(T)) {
            return false;
        }
        std::memcpy(value, m_bytes.data() + m_offset, sizeof(T));
        m_offset += sizeof(T);
        return true;
    }
    // nullopt inside the optional for an absent text.
    bool GetText(std::optional<std::wstring>* text) {
        uint32_t size = 0;
        if (!Get(&size)) {
            return false;
        }
        if (size == kNoText) {
            *text = std::nullopt;
            return true;
        }
        if (m_bytes.size() - m_offset < size) {
            return false;
        }
        *text = winapi::Utf8ToWide(m_bytes.substr(m_offset, size));
        m_offset += size;
        return true;
    }

private:
    const std::string& m_bytes;
    size_t m_offset = 0;
};

class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

void SetTimeouts(int fd, int milliseconds) {
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

std::optional<ucred> PeerOf(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::nullopt;
    }
    return peer;
}

// The user's folder of window sockets, made when missing; nullopt when it is not a private folder of
// this user. It is made and checked through the open runtime folder; the sockets themselves take a path.
std::optional<std::string> SocketFolder() {
    const std::optional<winapi::detail::TrustedFolder> runtime = winapi::detail::OpenRuntimeFolder();
    if (!runtime) {
        return std::nullopt;
    }
    const winapi::posix::FileDescriptor folder = winapi::detail::OpenPrivateFolder(
        runtime->folder.Get(), "vesk-windows", winapi::detail::WhenMissing::Make,
        winapi::detail::WhenOpen::Refuse);
    if (!folder.Valid()) {
        return std::nullopt;
    }
    return winapi::detail::JoinPath(runtime->path, "vesk-windows");
}

std::string SocketPath(const std::string& folder, pid_t pid) {
    return folder + "/" + std::to_string(pid) + ".sock";
}

// A connection to a process's socket whose listener is of this user; -1 when it is gone or of another.
int ConnectTo(const std::string& path, int timeoutMs, ucred* peer) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    SetTimeouts(fd, timeoutMs);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    std::optional<ucred> credentials = PeerOf(fd);
    if (!credentials || credentials->uid != ::geteuid()) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    *peer = *credentials;
    return fd;
}

// --- The other processes' windows known here -------------------------------------------------------

struct RemoteWindow {
    std::string path;
    pid_t pid = 0;
    uint64_t instance = 0;  // the listener's, so that a later process with the same pid is not taken for it
    uint64_t handle = 0;    // in its own process
    DWORD threadId = 0;
    bool gone = false;
};

struct RemoteTable {
    std::mutex lock;
    std::unordered_map<HWND, RemoteWindow> byLocal;
    std::map<std::tuple<pid_t, uint64_t, uint64_t>, HWND> byRemote;
};

RemoteTable& Remotes() {
    static RemoteTable* table = new RemoteTable;
    return *table;
}

std::optional<RemoteWindow> FindRemote(HWND handle) {
    RemoteTable& table = Remotes();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byLocal.find(handle);
    if (it == table.byLocal.end()) {
        return std::nullopt;
    }
    return it->second;
}

void MarkGone(HWND handle) {
    RemoteTable& table = Remotes();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byLocal.find(handle);
    if (it != table.byLocal.end()) {
        it->second.gone = true;
    }
}

HWND LocalHandleFor(const RemoteWindow& remote) {
    RemoteTable& table = Remotes();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto key = std::make_tuple(remote.pid, remote.instance, remote.handle);
    auto it = table.byRemote.find(key);
    if (it != table.byRemote.end()) {
        table.byLocal[it->second].threadId = remote.threadId;
        return it->second;
    }
    const HWND local = winapi::detail::NewWindowHandle();
    table.byLocal.emplace(local, remote);
    table.byRemote.emplace(key, local);
    return local;
}

// Asks the window's process whether the window still exists; its owner thread id when it does.
std::optional<DWORD> AskAlive(HWND handle) {
    std::optional<RemoteWindow> remote = FindRemote(handle);
    if (!remote || remote->gone) {
        return std::nullopt;
    }
    ucred peer{};
    Socket socket(ConnectTo(remote->path, kQuestionTimeoutMs, &peer));
    uint32_t alive = 0;
    DWORD threadId = 0;
    std::optional<std::string> reply;
    if (socket.Fd() < 0 || peer.pid != remote->pid ||
        !SendFrame(socket.Fd(), kQuery, Writer().Put(remote->instance).Put(remote->handle).Bytes()) ||
        !(reply = ReceiveFrame(socket.Fd(), kReply))) {
        MarkGone(handle);
        return std::nullopt;
    }
    Reader reader(*reply);
    if (!reader.Get(&alive) || !reader.Get(&threadId) || alive == 0) {
        MarkGone(handle);
        return std::nullopt;
    }
    return threadId;
}

// --- Listening for the other processes -------------------------------------------------------------

// One connection being served. Its slot is given up (the socket shut down) only under the listener's
// lock, and its thread closes the socket only once it has left the slots under that lock, so a shut-down
// never meets a descriptor number that was reused.
struct Connection {
    explicit Connection(int socket) : fd(socket) {}
    const int fd;
    // How much of the first frame its thread has read: 0 nothing, 1 the header (`payload` bytes still to
    // come), 2 all of it.
    std::atomic<int> read{0};
    std::atomic<uint32_t> payload{0};
};

struct Listener {
    int fd = -1;
    pid_t owner = 0;  // a child forked from this process leaves the socket alone at its end
    std::string path;
    uint64_t instance = 0;
    std::mutex lock;
    std::vector<std::shared_ptr<Connection>> connections;  // oldest first, at most kMaxConnections
};

Listener* g_listener = nullptr;

// WM_COPYDATA records being handed to a window of this process, with who sent them.
struct InFlight {
    std::mutex lock;
    std::unordered_map<const COPYDATASTRUCT*, ucred> senders;
    // Deliveries whose answer has not left yet: a process that ends right after handling one (its loop
    // ended by the message) waits for the answer to leave.
    int unanswered = 0;
    std::condition_variable answered;
};

InFlight& Deliveries() {
    static InFlight* inFlight = new InFlight;
    return *inFlight;
}

thread_local UINT t_handlingMessage = 0;
thread_local LPARAM t_handlingLParam = 0;

// A window of this process (not one of another process known here) that still exists.
bool IsLocalWindow(HWND handle) {
    return handle != nullptr && !winapi::detail::IsRemoteWindow(handle) && IsWindow(handle);
}

std::string ThreadReply(HWND handle) {
    const bool alive = IsLocalWindow(handle);
    return Writer()
        .Put(static_cast<uint32_t>(alive ? 1 : 0))
        .Put(static_cast<DWORD>(alive ? GetWindowThreadProcessId(handle, nullptr) : 0))
        .Bytes();
}

void Deliver(int fd, const ucred& peer, Reader& reader, Deadline deadline) {
    uint64_t instance = 0;
    uint64_t handleValue = 0;
    uint64_t wParam = 0;
    uint64_t kind = 0;
    uint32_t size = 0;
    if (!reader.Get(&instance) || !reader.Get(&handleValue) || !reader.Get(&wParam) || !reader.Get(&kind) ||
        !reader.Get(&size) || size > kMaxCopyData) {
        return;
    }
    std::vector<char> data;
    data.reserve(size);
    while (data.size() < size) {
        std::optional<std::string> frame = ReceiveFrame(fd, kData, deadline);
        if (!frame || frame->size() > size - data.size()) {
            return;
        }
        data.insert(data.end(), frame->begin(), frame->end());
    }
    const HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(handleValue));
    LRESULT result = 0;
    if (instance == g_listener->instance && IsLocalWindow(handle)) {
        COPYDATASTRUCT copyData{};
        copyData.dwData = static_cast<ULONG_PTR>(kind);
        copyData.cbData = size;
        copyData.lpData = size > 0 ? data.data() : nullptr;
        {
            std::lock_guard<std::mutex> guard(Deliveries().lock);
            Deliveries().senders.emplace(&copyData, peer);
            ++Deliveries().unanswered;
        }
        // The owner thread handles it as a message sent from this thread, in its own loop.
        result = SendMessageW(handle, WM_COPYDATA, static_cast<WPARAM>(wParam),
                              reinterpret_cast<LPARAM>(&copyData));
        {
            std::lock_guard<std::mutex> guard(Deliveries().lock);
            Deliveries().senders.erase(&copyData);
        }
        (void)SendFrame(fd, kReply, Writer().Put(static_cast<int64_t>(result)).Bytes());
        std::lock_guard<std::mutex> guard(Deliveries().lock);
        --Deliveries().unanswered;
        Deliveries().answered.notify_all();
        return;
    }
    (void)SendFrame(fd, kReply, Writer().Put(static_cast<int64_t>(result)).Bytes());
}

// Whether the peer has sent its whole first frame: its thread read it, or it waits in the socket whole.
// Called under the listener's lock.
bool SentWholeRequest(const Connection& connection) {
    const int read = connection.read.load();
    if (read == 2) {
        return true;
    }
    int queued = 0;
    if (::ioctl(connection.fd, FIONREAD, &queued) != 0) {
        return false;
    }
    size_t needed = connection.payload.load();
    if (read == 0) {
        FrameHeader header{};
        if (::recv(connection.fd, &header, sizeof(header), MSG_PEEK | MSG_DONTWAIT) !=
                static_cast<ssize_t>(sizeof(header)) ||
            header.length > kMaxFrame) {
            return false;
        }
        needed = sizeof(header) + header.length;
    }
    // Its thread took bytes meanwhile: it is busy with them, so not idle.
    return connection.read.load() != read || static_cast<size_t>(queued) >= needed;
}

// Takes a slot for the connection. When all are taken, the oldest connection that has not sent a whole
// request gives its slot up: a peer that keeps every slot with connections that say nothing (reconnecting
// as soon as one is closed) cannot keep out the questions of others. False when every slot serves a
// whole request.
bool TakeSlot(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> guard(g_listener->lock);
    auto& slots = g_listener->connections;
    if (slots.size() >= static_cast<size_t>(kMaxConnections)) {
        const auto idle =
            std::find_if(slots.begin(), slots.end(),
                         [](const std::shared_ptr<Connection>& held) { return !SentWholeRequest(*held); });
        if (idle == slots.end()) {
            return false;
        }
        // Its thread's reads end at once; the thread closes the socket.
        ::shutdown((*idle)->fd, SHUT_RDWR);
        slots.erase(idle);
    }
    slots.push_back(connection);
    return true;
}

void GiveUpSlot(const Connection* connection) {
    std::lock_guard<std::mutex> guard(g_listener->lock);
    auto& slots = g_listener->connections;
    const auto held = std::find_if(slots.begin(), slots.end(), [&](const std::shared_ptr<Connection>& slot) {
        return slot.get() == connection;
    });
    if (held != slots.end()) {
        slots.erase(held);
    }
}

void Serve(std::shared_ptr<Connection> connection, ucred peer) {
    const int fd = connection->fd;
    Socket socket(fd);
    // Leaves the slots before the socket is closed (locals end in the reverse order of their making).
    struct SlotKeeper {
        const Connection* connection;
        ~SlotKeeper() { GiveUpSlot(connection); }
    } slot{connection.get()};
    SetTimeouts(fd, kQuestionTimeoutMs);
    // The whole request, its data included, has one limit: a sender that trickles its bytes would
    // otherwise hold one of the few listening threads for as long as it likes.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    FrameHeader header{};
    if (ReceiveAll(fd, &header, sizeof(header), deadline) && header.length <= kMaxFrame) {
        connection->payload = header.length;
        connection->read = 1;
        std::string payload(header.length, '\0');
        if (ReceiveAll(fd, payload.data(), payload.size(), deadline)) {
            connection->read = 2;
            Reader reader(payload);
            if (header.type == kFind) {
                std::optional<std::wstring> className;
                std::optional<std::wstring> text;
                if (reader.GetText(&className) && reader.GetText(&text)) {
                    const HWND found = winapi::detail::FindLocalTopLevelWindow(
                        className ? className->c_str() : nullptr, text ? text->c_str() : nullptr);
                    (void)SendFrame(
                        fd, kReply,
                        Writer()
                            .Put(g_listener->instance)
                            .Put(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(found)))
                            .Put(static_cast<DWORD>(found ? GetWindowThreadProcessId(found, nullptr) : 0))
                            .Bytes());
                }
            } else if (header.type == kQuery) {
                uint64_t instance = 0;
                uint64_t handle = 0;
                if (reader.Get(&instance) && reader.Get(&handle)) {
                    (void)SendFrame(fd, kReply,
                                    instance == g_listener->instance
                                        ? ThreadReply(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)))
                                        : ThreadReply(nullptr));
                }
            } else if (header.type == kCopyData) {
                Deliver(fd, peer, reader, deadline);
            }
        }
    }
}

void AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(g_listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                continue;
            }
            return;
        }
        // Only the user's own processes are answered; the folder already keeps others out.
        std::optional<ucred> peer = PeerOf(fd);
        if (!peer || peer->uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        std::shared_ptr<Connection> connection;
        try {
            connection = std::make_shared<Connection>(fd);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            continue;
        }
        if (!TakeSlot(connection)) {
            ::close(fd);
            continue;
        }
        try {
            std::thread(Serve, connection, *peer).detach();
        } catch (const std::system_error&) {
            GiveUpSlot(connection.get());
            ::close(fd);
        }
    }
}

void StartListening() {
    std::optional<std::string> folder = SocketFolder();
    if (!folder) {
        return;
    }
    auto listener = std::make_unique<Listener>();
    listener->owner = ::getpid();
    listener->path = SocketPath(*folder, listener->owner);
    if (::getrandom(&listener->instance, sizeof(listener->instance), 0) != sizeof(listener->instance)) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener->path.size() >= sizeof(address.sun_path)) {
        return;
    }
    std::memcpy(address.sun_path, listener->path.c_str(), listener->path.size() + 1);
    listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->fd < 0) {
        return;
    }
    // A file of this pid's name is left by an earlier process that had it.
    ::unlink(listener->path.c_str());
    if (::bind(listener->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(listener->path.c_str(), 0600) != 0 || ::listen(listener->fd, 16) != 0) {
        ::close(listener->fd);
        return;
    }
    g_listener = listener.release();
    std::atexit([] {
        if (::getpid() != g_listener->owner) {
            return;
        }
        ::unlink(g_listener->path.c_str());
        std::unique_lock<std::mutex> guard(Deliveries().lock);
        Deliveries().answered.wait_for(guard, std::chrono::seconds(2),
                                       [] { return Deliveries().unanswered == 0; });
    });
    try {
        std::thread(AcceptLoop).detach();
    } catch (const std::system_error&) {
    }
}

// --- Sending to another process ---------------------------------------------------------------------

struct CopyDataJob {
    int fd;
    Writer request;
    const COPYDATASTRUCT* copyData;
    bool delivered = false;
    LRESULT result = 0;
};

void RunCopyData(CopyDataJob& job) {
    if (!SendFrame(job.fd, kCopyData, job.request.Bytes())) {
        return;
    }
    const char* data = static_cast<const char*>(job.copyData->lpData);
    for (uint32_t offset = 0; offset < job.copyData->cbData; offset += kMaxFrame) {
        const uint32_t part = std::min<uint32_t>(kMaxFrame, job.copyData->cbData - offset);
        if (!SendFrame(job.fd, kData, std::string(data + offset, part))) {
            return;
        }
    }
    // The answer comes once the window's owner has handled the message, however long that takes.
    SetTimeouts(job.fd, 0);
    std::optional<std::string> reply = ReceiveFrame(job.fd, kReply);
    int64_t result = 0;
    if (reply && Reader(*reply).Get(&result)) {
        job.delivered = true;
        job.result = static_cast<LRESULT>(result);
    }
}

LRESULT CALLBACK CourierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kCourierRun) {
        RunCopyData(*reinterpret_cast<CopyDataJob*>(lParam));
        DestroyWindow(window);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the exchange on a thread of its own while the calling thread waits in a send to it, so that the
// caller handles what is sent to it meanwhile (the other process's window may send back before it
// answers).
void RunOnCourier(CopyDataJob& job) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = CourierProc;
        windowClass.lpszClassName = L"VeskCrossProcessCourier";
        RegisterClassW(&windowClass);
    });
    std::promise<HWND> made;
    std::future<HWND> courierWindow = made.get_future();
    std::thread courier;
    try {
        courier = std::thread([&made] {
            const HWND window = CreateWindowExW(0, L"VeskCrossProcessCourier", L"", 0, 0, 0, 0, 0,
                                                HWND_MESSAGE, nullptr, nullptr, nullptr);
            made.set_value(window);
            if (window == nullptr) {
                return;
            }
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                DispatchMessageW(&msg);
            }
        });
    } catch (const std::system_error&) {
        RunCopyData(job);  // without a thread to spare, the caller waits without handling sends
        return;
    }
    const HWND window = courierWindow.get();
    if (window != nullptr) {
        SendMessageW(window, kCourierRun, 0, reinterpret_cast<LPARAM>(&job));
    }
    courier.join();
}

}  // namespace

// --- The message runtime's hooks ---------------------------------------------------------------------

void winapi::detail::OnTopLevelWindowCreated() {
    static std::once_flag started;
    std::call_once(started, StartListening);
}

bool winapi::detail::IsRemoteWindow(HWND window) {
    RemoteTable& table = Remotes();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.byLocal.count(window) != 0;
}

BOOL winapi::detail::IsRemoteWindowAlive(HWND window) {
    return IsRemoteWindow(window) && AskAlive(window) ? TRUE : FALSE;
}

DWORD winapi::detail::RemoteWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::optional<DWORD> threadId = AskAlive(window);
    if (!threadId) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId != nullptr) {
        *processId = static_cast<DWORD>(FindRemote(window)->pid);
    }
    return *threadId;
}

LRESULT winapi::detail::SendToRemoteWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto* copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (message != WM_COPYDATA) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (copyData == nullptr || copyData->cbData > kMaxCopyData ||
        (copyData->cbData > 0 && copyData->lpData == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<RemoteWindow> remote = FindRemote(window);
    ucred peer{};
    Socket socket(remote && !remote->gone ? ConnectTo(remote->path, kQuestionTimeoutMs, &peer) : -1);
    if (socket.Fd() < 0 || peer.pid != remote->pid) {
        MarkGone(window);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    CopyDataJob job{socket.Fd(), Writer(), copyData};
    job.request.Put(remote->instance)
        .Put(remote->handle)
        .Put(static_cast<uint64_t>(wParam))
        .Put(static_cast<uint64_t>(copyData->dwData))
        .Put(static_cast<uint32_t>(copyData->cbData));
    RunOnCourier(job);
    if (!job.delivered) {
        MarkGone(window);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return job.result;
}

winapi::detail::HandlingSentMessage::HandlingSentMessage(UINT message, LPARAM lParam)
    : m_previousMessage(t_handlingMessage), m_previous(t_handlingLParam) {
    t_handlingMessage = message;
    t_handlingLParam = lParam;
}

winapi::detail::HandlingSentMessage::~HandlingSentMessage() {
    t_handlingMessage = m_previousMessage;
    t_handlingLParam = m_previous;
}

// --- The public face ------------------------------------------------------------------------------------

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    if (className != nullptr && *className == L'\0') {
        className = nullptr;
    }
    if (const HWND local = winapi::detail::FindLocalTopLevelWindow(className, windowName)) {
        return local;
    }
    std::optional<std::string> folder = SocketFolder();
    if (!folder) {
        return nullptr;
    }
    std::vector<pid_t> pids;
    if (DIR* dir = ::opendir(folder->c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && std::strcmp(end, ".sock") == 0 && pid > 0 && pid != ::getpid()) {
                pids.push_back(static_cast<pid_t>(pid));
            }
        }
        ::closedir(dir);
    }
    const std::string question = Writer().PutText(className).PutText(windowName).Bytes();
    for (pid_t pid : pids) {
        RemoteWindow remote;
        remote.path = SocketPath(*folder, pid);
        ucred peer{};
        Socket socket(ConnectTo(remote.path, kQuestionTimeoutMs, &peer));
        if (socket.Fd() < 0 && errno == ECONNREFUSED && ::kill(pid, 0) != 0 && errno == ESRCH) {
            // Left by a process that was killed: nothing listens there, and its process is gone.
            ::unlink(remote.path.c_str());
            continue;
        }
        std::optional<std::string> reply;
        if (socket.Fd() < 0 || peer.pid != pid || !SendFrame(socket.Fd(), kFind, question) ||
            !(reply = ReceiveFrame(socket.Fd(), kReply))) {
            continue;
        }
        Reader reader(*reply);
        if (reader.Get(&remote.instance) && reader.Get(&remote.handle) && reader.Get(&remote.threadId) &&
            remote.handle != 0) {
            remote.pid = pid;
            return LocalHandleFor(remote);
        }
    }
    return nullptr;
}

BOOL winapi::CopyDataSender(DWORD* processId, DWORD* userId) {
    std::optional<ucred> sender;
    if (t_handlingMessage == WM_COPYDATA) {
        std::lock_guard<std::mutex> guard(Deliveries().lock);
        auto it = Deliveries().senders.find(reinterpret_cast<const COPYDATASTRUCT*>(t_handlingLParam));
        if (it != Deliveries().senders.end()) {
            sender = it->second;
        }
    }
    if (processId != nullptr) {
        *processId = sender ? static_cast<DWORD>(sender->pid) : 0;
    }
    if (userId != nullptr) {
        *userId = sender ? static_cast<DWORD>(sender->uid) : 0;
    }
    return sender ? TRUE : FALSE;
}

#include "platform/winapi/Sync.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// This version of the C library declares the pidfd functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/CrossProcessHooks.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/PosixIo.h"
#include "platform/winapi/PrivatePage.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/ProcessObjects.h"

namespace {

using Clock = std::chrono::steady_clock;

// A named mutex that another process owns can only be noticed by trying its file lock again (and a
// process that could not be watched by looking at its pidfd again).
constexpr auto kFileLockPollInterval = std::chrono::milliseconds(10);
// How long creating or opening a named mutex may wait for the runtime folder's gate and a new mutex's lock.
constexpr auto kGateTimeout = std::chrono::seconds(3);
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;
// Longer encoded names are cut and completed with a hash, to stay within a file name's length.
constexpr size_t kMaxEncodedName = 160;
constexpr char kOwnedMark = '1';
constexpr char kFreeMark = '0';

pid_t CurrentTid() {
    thread_local const pid_t t_tid = gettid();
    return t_tid;
}

enum class ObjectKind { Event, Mutex, Thread, Process, Payload };

// Every state of every kernel object of the process is read and changed under Kernel::lock, and
// every change that may release a waiter notifies Kernel::changed.
class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectKind Kind() const { return m_kind; }
    // Whether the wait functions accept the object.
    virtual bool IsWaitable() const { return true; }
    // Whether a waiter must look at the object again from time to time: no change of it is
    // notified.
    virtual bool NeedsPolling() const { return false; }
    // Whether a wait of thread tid would get the object now, as far as this process knows.
    virtual bool IsReady(pid_t tid) const = 0;
    // Whether getting it also needs its lock between processes, which may fail.
    virtual bool NeedsFileLock(pid_t) const { return false; }
    virtual bool TryLockFile() { return true; }
    // Gives the file lock back after a TryLockFile whose wait did not complete.
    virtual void UndoFileLock() {}
    // Completes a successful wait; true when the object was an abandoned mutex.
    virtual bool Take(pid_t tid) = 0;

private:
    ObjectKind m_kind;
};

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> handles;
    uintptr_t nextHandle = kFirstHandle;
    std::unordered_map<std::wstring, std::weak_ptr<KernelObject>> names;
    // Serialises creating and opening named objects (taken before `lock`), so that the look-up of
    // a name and the registration of a new object are one step even when the files of a named
    // mutex are prepared in between, outside `lock`.
    std::mutex nameLock;
};

// Never destroyed: threads may still close handles while the process exits.
Kernel& K() {
    static Kernel* kernel = new Kernel;
    return *kernel;
}

HANDLE InsertLocked(Kernel& k, std::shared_ptr<KernelObject> object) {
    uintptr_t value = k.nextHandle;
    k.nextHandle += kHandleStep;
    k.handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindLocked(Kernel& k, HANDLE handle) {
    auto it = k.handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == k.handles.end() ? nullptr : it->second;
}

// The object of `handle` when it is of `kind`; else null, with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> FindKindLocked(Kernel& k, HANDLE handle, ObjectKind kind) {
    std::shared_ptr<KernelObject> object = FindLocked(k, handle);
    if (!object || object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

std::shared_ptr<KernelObject> FindNameLocked(Kernel& k, const std::wstring& name) {
    auto it = k.names.find(name);
    if (it == k.names.end()) {
        return nullptr;
    }
    std::shared_ptr<KernelObject> object = it->second.lock();
    if (!object) {
        k.names.erase(it);
    }
    return object;
}

// Empty when no object of the process has the name. Else a new handle to it, or null (with
// ERROR_INVALID_HANDLE) when the name belongs to an object of another kind. Sets no last error on
// success: each caller reports a found name its own way.
std::optional<HANDLE> OpenNameLocked(Kernel& k, const std::wstring& name, ObjectKind kind) {
    std::shared_ptr<KernelObject> existing = FindNameLocked(k, name);
    if (!existing) {
        return std::nullopt;
    }
    if (existing->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertLocked(k, std::move(existing));
}

bool IsUnnamed(LPCWSTR name) {
    return name == nullptr || name[0] == L'\0';
}

// ---------------------------------------------------------------------------------------------
// Events and threads

class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool signaled)
        : KernelObject(ObjectKind::Event), m_manualReset(manualReset), m_signaled(signaled) {}

    bool IsReady(pid_t) const override { return m_signaled; }
    bool Take(pid_t) override {
        if (!m_manualReset) {
            m_signaled = false;
        }
        return false;
    }
    void Set(bool signaled) { m_signaled = signaled; }

private:
    bool m_manualReset;
    bool m_signaled;
};

class ThreadObject : public KernelObject {
public:
    ThreadObject() : KernelObject(ObjectKind::Thread) {}

    bool IsReady(pid_t) const override { return m_done; }
    bool Take(pid_t) override { return false; }

    pid_t m_tid = 0;
    bool m_done = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

// ---------------------------------------------------------------------------------------------
// Lock files of named mutexes
//
// Per name, two files in the runtime folder: "<name>.open", on which every process that holds the
// mutex open keeps a shared lock, and "<name>.lock", which the owning process holds exclusively
// and whose first byte tells whether its owner released it ('0') or went away while owning it
// ('1'). Whether a name already exists is decided under the folder's gate file, so that two
// processes creating the same name at once cannot both see it as new.

// flock (LOCK_EX or LOCK_SH), tried again until `deadline` while another holds a lock in the way. false
// with errno set on failure, EWOULDBLOCK when the deadline passed first.
bool LockFileBefore(int fd, int operation, Clock::time_point deadline) {
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR && errno != EWOULDBLOCK) {
            return false;
        }
        if (errno == EWOULDBLOCK) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(kFileLockPollInterval);
        }
    }
}

class NamedMutexFiles {
public:
    NamedMutexFiles(int openFd, int lockFd) : m_openFd(openFd), m_lockFd(lockFd) {}
    ~NamedMutexFiles() {
        // The ownership lock goes first: a process seen without the open lock owns nothing.
        close(m_lockFd);
        close(m_openFd);
    }
    NamedMutexFiles(const NamedMutexFiles&) = delete;
    NamedMutexFiles& operator=(const NamedMutexFiles&) = delete;

    bool IsLocked() const { return m_locked; }
    bool WasAbandoned() const { return m_abandoned; }

    bool TryLock() {
        if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            return false;
        }
        Acquired();
        return true;
    }
    bool LockBefore(Clock::time_point deadline) {
        if (!LockFileBefore(m_lockFd, LOCK_EX, deadline)) {
            return false;
        }
        Acquired();
        return true;
    }
    // abandoned: leave the mark that tells the next owner its predecessor did not release.
    void Unlock(bool abandoned) {
        if (!abandoned) {
            WriteMark(kFreeMark);
        }
        flock(m_lockFd, LOCK_UN);
        m_locked = false;
    }
    // Back to the state before TryLock.
    void Undo() {
        WriteMark(m_abandoned ? kOwnedMark : kFreeMark);
        flock(m_lockFd, LOCK_UN);
        m_locked = false;
    }
    void ResetMark() { WriteMark(kFreeMark); }

private:
    void Acquired() {
        char mark = kFreeMark;
        m_abandoned = pread(m_lockFd, &mark, 1, 0) == 1 && mark == kOwnedMark;
        WriteMark(kOwnedMark);
        m_locked = true;
    }
    void WriteMark(char mark) {
        if (pwrite(m_lockFd, &mark, 1, 0) != 1) {
            // Without its mark the lock still excludes; only the abandoned report is lost.
        }
    }

    int m_openFd;
    int m_lockFd;
    bool m_locked = false;
    bool m_abandoned = false;
};

}  // namespace

std::optional<winapi::detail::TrustedFolder> winapi::detail::OpenRuntimeFolder() {
    // The locks and window sockets of the user live here: a folder whose path someone else may change could
    // hand them to that someone, or keep them from working.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        std::optional<TrustedFolder> runtime = OpenTrustedPath(xdg, WhenMissing::Leave);
        if (runtime && IsOwnFolder(runtime->folder.Get(), Access::NoEntry)) {
            return runtime;
        }
    }
    if (std::optional<TrustedFolder> temporary = OpenUserTempFolder(WhenMissing::Make)) {
        return temporary;
    }
    // The name in the shared temporary folder is taken (anyone may make it first): a folder in the user's
    // own cache folder, else in the client's own folder in the user's data, which nobody else can take.
    std::vector<std::string> bases;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        bases.push_back(cache);
    } else if (const std::string home = HomeFolder(); !home.empty() && home[0] == '/') {
        bases.push_back(home + "/.cache");
    }
    const std::string data = WideToUtf8(KnownFolderPath(CSIDL_LOCAL_APPDATA));
    if (!data.empty() && data[0] == '/') {
        bases.push_back(data + "/VeskMiniClient");
    }
    for (const std::string& path : bases) {
        const std::optional<TrustedFolder> base = OpenTrustedPath(path, WhenMissing::Make);
        if (!base || !IsOwnFolder(base->folder.Get(), Access::NoWrite)) {
            continue;
        }
        posix::FileDescriptor own =
            OpenPrivateFolder(base->folder.Get(), "vesk-runtime", WhenMissing::Make, WhenOpen::Refuse);
        if (own.Valid()) {
            return TrustedFolder{std::move(own), JoinPath(base->path, "vesk-runtime")};
        }
    }
    return std::nullopt;
}

namespace {

// A file name part that keeps letters, digits, "-" and "_" and writes every other character as
// "%" and eight hexadecimal digits: no separator and no dot survives, and different names stay
// different.
std::string EncodeName(const std::wstring& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (wchar_t c : name) {
        bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'-' || c == L'_';
        if (keep) {
            encoded += static_cast<char>(c);
            continue;
        }
        uint32_t code = static_cast<uint32_t>(c);
        encoded += '%';
        for (int shift = 28; shift >= 0; shift -= 4) {
            encoded += kHex[(code >> shift) & 0xF];
        }
    }
    if (encoded.size() > kMaxEncodedName) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : encoded) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        encoded.resize(kMaxEncodedName);
        encoded += '~';
        for (int shift = 60; shift >= 0; shift -= 4) {
            encoded += kHex[(hash >> shift) & 0xF];
        }
    }
    return encoded;
}

// A lock file of the open runtime folder, never reached through a link.
int OpenLockFile(int folder, const std::string& name) {
    return openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

using winapi::posix::FileDescriptor;

enum class MissingName { Create, Fail };

// Opens the files of a named mutex for this process. *existed: another process holds it open.
// takeOwnership (only for a mutex that did not exist): the files come back locked for the caller.
// Null with *error on failure.
std::unique_ptr<NamedMutexFiles> OpenNamedMutexFiles(const std::wstring& name, MissingName missing,
                                                     bool takeOwnership, bool* existed, DWORD* error) {
    const std::optional<winapi::detail::TrustedFolder> folder = winapi::detail::OpenRuntimeFolder();
    if (!folder) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const int runtime = folder->folder.Get();
    const std::string base = "vesk-mutex-" + EncodeName(name);
    FileDescriptor gate(OpenLockFile(runtime, "vesk-mutex.gate"));
    if (gate.Get() < 0) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // The user's own processes hold the gate only for a few file steps: one that keeps it longer is stuck,
    // and waiting for it would keep this call, a client's start among them, from ever returning.
    const Clock::time_point deadline = Clock::now() + kGateTimeout;
    if (!LockFileBefore(gate.Get(), LOCK_EX, deadline)) {
        *error = errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED;
        return nullptr;
    }
    FileDescriptor openFd(OpenLockFile(runtime, base + ".open"));
    FileDescriptor lockFd(OpenLockFile(runtime, base + ".lock"));
    if (openFd.Get() < 0 || lockFd.Get() < 0) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (flock(openFd.Get(), LOCK_EX | LOCK_NB) == 0) {
        *existed = false;
    } else if (errno == EWOULDBLOCK) {
        *existed = true;
    } else {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (!*existed && missing == MissingName::Fail) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // From exclusive (new) or none (existing) to shared; nobody else decides under the gate.
    if (!LockFileBefore(openFd.Get(), LOCK_SH, deadline)) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    auto files = std::make_unique<NamedMutexFiles>(openFd.Release(), lockFd.Release());
    if (!*existed) {
        files->ResetMark();
        // Only a process that is just ending can still hold the lock of a mutex nobody has open.
        if (takeOwnership && !files->LockBefore(deadline)) {
            *error = errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED;
            return nullptr;
        }
    }
    return files;
}

// ---------------------------------------------------------------------------------------------
// Mutexes

class MutexObject;

// The mutexes the current thread owns, so that they are abandoned when it ends. Ownership does
// not keep a mutex alive: as on Windows, closing its last handle frees it (and its name) even
// while it is owned, which abandons it for waiters of other processes.
class OwnedMutexes {
public:
    ~OwnedMutexes() { AbandonAll(); }
    void Add(const std::shared_ptr<MutexObject>& mutex) { m_list.push_back(mutex); }
    void Remove(const MutexObject* mutex) {
        for (auto it = m_list.begin(); it != m_list.end();) {
            std::shared_ptr<MutexObject> entry = it->lock();
            if (!entry || entry.get() == mutex) {
                it = m_list.erase(it);
            } else {
                ++it;
            }
        }
    }
    void AbandonAll();

private:
    std::vector<std::weak_ptr<MutexObject>> m_list;
};

thread_local OwnedMutexes t_ownedMutexes;

class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
public:
    explicit MutexObject(std::unique_ptr<NamedMutexFiles> files)
        : KernelObject(ObjectKind::Mutex), m_files(std::move(files)) {}

    bool IsReady(pid_t tid) const override { return m_owner == 0 || m_owner == tid; }
    bool NeedsFileLock(pid_t tid) const override { return m_files && m_owner != tid && !m_files->IsLocked(); }
    bool TryLockFile() override { return m_files->TryLock(); }
    void UndoFileLock() override { m_files->Undo(); }

    bool Take(pid_t tid) override {
        if (m_owner == tid) {
            ++m_count;
            return false;
        }
        m_owner = tid;
        m_count = 1;
        bool abandoned = m_abandoned || (m_files && m_files->WasAbandoned());
        m_abandoned = false;
        t_ownedMutexes.Add(shared_from_this());
        return abandoned;
    }

    // Caller: under Kernel::lock. False when the calling thread does not own the mutex.
    bool Release(pid_t tid) {
        if (m_owner != tid) {
            return false;
        }
        if (--m_count > 0) {
            return true;
        }
        m_owner = 0;
        if (m_files) {
            m_files->Unlock(false);
        }
        t_ownedMutexes.Remove(this);
        return true;
    }

    // The owning thread ends: under Kernel::lock.
    void Abandon(pid_t tid) {
        if (m_owner != tid) {
            return;
        }
        m_owner = 0;
        m_count = 0;
        m_abandoned = true;
        if (m_files) {
            m_files->Unlock(true);
        }
    }

private:
    std::unique_ptr<NamedMutexFiles> m_files;
    pid_t m_owner = 0;
    unsigned m_count = 0;
    bool m_abandoned = false;
};

void OwnedMutexes::AbandonAll() {
    std::vector<std::shared_ptr<MutexObject>> alive;
    for (const auto& entry : m_list) {
        if (std::shared_ptr<MutexObject> mutex = entry.lock()) {
            alive.push_back(std::move(mutex));
        }
    }
    m_list.clear();
    if (alive.empty()) {
        return;
    }
    Kernel& k = K();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        for (const auto& mutex : alive) {
            mutex->Abandon(CurrentTid());
        }
    }
    k.changed.notify_all();
}

// A handle to the named mutex, found among the objects of the process or through its files. A
// mutex new to every process is owned by the calling thread when initialOwner says so.
// *existed: the name was in use already. Null with the last error set on failure.
HANDLE OpenNamedMutex(const std::wstring& name, MissingName missing, bool initialOwner, bool* existed) {
    Kernel& k = K();
    std::lock_guard<std::mutex> nameGuard(k.nameLock);
    {
        std::lock_guard<std::mutex> guard(k.lock);
        if (std::optional<HANDLE> found = OpenNameLocked(k, name, ObjectKind::Mutex)) {
            *existed = true;
            return *found;
        }
    }
    DWORD error = ERROR_SUCCESS;
    std::unique_ptr<NamedMutexFiles> files =
        OpenNamedMutexFiles(name, missing, initialOwner, existed, &error);
    if (!files) {
        SetLastError(error);
        return nullptr;
    }
    auto mutex = std::make_shared<MutexObject>(std::move(files));
    std::lock_guard<std::mutex> guard(k.lock);
    if (initialOwner && !*existed) {
        mutex->Take(CurrentTid());
    }
    k.names[name] = mutex;
    return InsertLocked(k, std::move(mutex));
}

// ---------------------------------------------------------------------------------------------
// Waits

constexpr DWORD kNotYet = 0xFFFFFFFE;

DWORD TryTakeAny(const std::vector<std::shared_ptr<KernelObject>>& objects, pid_t tid, bool* poll) {
    for (size_t i = 0; i < objects.size(); ++i) {
        KernelObject& object = *objects[i];
        if (!object.IsReady(tid)) {
            continue;
        }
        if (object.NeedsFileLock(tid) && !object.TryLockFile()) {
            *poll = true;
            continue;
        }
        bool abandoned = object.Take(tid);
        return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
    }
    return kNotYet;
}

DWORD TryTakeAll(const std::vector<std::shared_ptr<KernelObject>>& objects, pid_t tid, bool* poll) {
    for (const auto& object : objects) {
        if (!object->IsReady(tid)) {
            return kNotYet;
        }
    }
    std::vector<KernelObject*> fileLocked;
    for (const auto& object : objects) {
        if (!object->NeedsFileLock(tid)) {
            continue;
        }
        if (!object->TryLockFile()) {
            for (KernelObject* done : fileLocked) {
                done->UndoFileLock();
            }
            *poll = true;
            return kNotYet;
        }
        fileLocked.push_back(object.get());
    }
    DWORD result = WAIT_OBJECT_0;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->Take(tid) && result == WAIT_OBJECT_0) {
            result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        }
    }
    return result;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Kernel& k = K();
    const pid_t tid = CurrentTid();
    const bool limited = milliseconds != INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? milliseconds : 0);
    std::vector<std::shared_ptr<KernelObject>> objects;
    std::unique_lock<std::mutex> lock(k.lock);
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<KernelObject> object = FindLocked(k, handles[i]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    if (waitAll) {
        std::unordered_set<const KernelObject*> seen;
        for (const auto& object : objects) {
            if (!seen.insert(object.get()).second) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }
    for (;;) {
        bool poll = false;
        DWORD result = waitAll ? TryTakeAll(objects, tid, &poll) : TryTakeAny(objects, tid, &poll);
        if (result != kNotYet) {
            return result;
        }
        for (const auto& object : objects) {
            poll = poll || object->NeedsPolling();
        }
        Clock::time_point now = Clock::now();
        if (limited && now >= deadline) {
            return WAIT_TIMEOUT;
        }
        if (!limited && !poll) {
            k.changed.wait(lock);
            continue;
        }
        Clock::time_point wake = limited ? deadline : Clock::time_point::max();
        if (poll && now + kFileLockPollInterval < wake) {
            wake = now + kFileLockPollInterval;
        }
        k.changed.wait_until(lock, wake);
    }
}

// ---------------------------------------------------------------------------------------------
// Threads

struct ThreadStart {
    std::shared_ptr<ThreadObject> object;
    std::function<DWORD()> body;
};

void ReportEscapedException(const char* what) {
    std::fprintf(stderr, "thread %d ended by an unhandled exception: %s\n", static_cast<int>(CurrentTid()),
                 what);
    std::fflush(stderr);
    std::abort();
}

void* ThreadMain(void* parameter) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    Kernel& k = K();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        start->object->m_tid = CurrentTid();
    }
    k.changed.notify_all();
    DWORD exitCode = 0;
    try {
        exitCode = start->body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        ReportEscapedException(e.what());
    } catch (...) {
        ReportEscapedException("not a standard exception");
    }
    // Before the handle is signalled, so that a waiter for the thread finds its mutexes abandoned.
    t_ownedMutexes.AbandonAll();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        start->object->m_exitCode = exitCode;
        start->object->m_done = true;
    }
    k.changed.notify_all();
    return nullptr;
}

// Null (last error set) when the thread cannot be started.
HANDLE StartThread(std::function<DWORD()> body, pid_t* threadId) {
    auto object = std::make_shared<ThreadObject>();
    auto start = std::make_unique<ThreadStart>(ThreadStart{object, std::move(body)});
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, ThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    start.release();  // ThreadMain owns it now
    Kernel& k = K();
    std::unique_lock<std::mutex> lock(k.lock);
    if (threadId != nullptr) {
        k.changed.wait(lock, [&] { return object->m_tid != 0; });
        *threadId = object->m_tid;
    }
    return InsertLocked(k, object);
}

// ---------------------------------------------------------------------------------------------
// Processes
//
// A process object holds a pidfd of its process, which becomes readable once the process has
// ended. One watcher thread polls every pidfd and wakes the waiters; the objects also look at their
// pidfd themselves whenever they are asked, so that a wait or an exit-code query never reports a
// process as running after it has ended. A child of this process is reaped only when its object
// is freed: until then its pid stays taken, so no other process can be mistaken for it.

class ProcessObject;

// true when the child behind `pidfd` has been reaped now, or cannot be waited for (someone else
// reaped it); false while it still runs.
bool ReapChild(int pidfd) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
            return info.si_pid != 0;
        }
        if (errno != EINTR) {
            return true;
        }
    }
}

bool PidfdEnded(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && entry.revents != 0;
}

class ProcessWatcher {
public:
    // Never destroyed: process objects may be freed while the process exits.
    static ProcessWatcher& Get() {
        static ProcessWatcher* watcher = new ProcessWatcher;
        return *watcher;
    }

    // Starts the thread once; false when it cannot be started.
    bool Start() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_started) {
            return true;
        }
        if (m_epoll < 0) {
            m_epoll = epoll_create1(EPOLL_CLOEXEC);
            if (m_epoll < 0) {
                return false;
            }
        }
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) {
            return false;
        }
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        m_started = pthread_create(&thread, &attributes, &ProcessWatcher::ThreadMain, this) == 0;
        pthread_attr_destroy(&attributes);
        return m_started;
    }

    // Wakes the waiters of `object` once `pidfd` becomes readable. 0 when it cannot be watched.
    uint64_t Watch(int pidfd, std::weak_ptr<ProcessObject> object) {
        std::lock_guard<std::mutex> guard(m_lock);
        return AddLocked(Entry{pidfd, std::move(object), false});
    }

    void Forget(uint64_t id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(id);
        if (it != m_entries.end()) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
            m_entries.erase(it);
        }
    }

    // Takes over the pidfd of a child whose object was freed before the child ended, and reaps
    // the child when it ends.
    void Adopt(int pidfd) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (AddLocked(Entry{pidfd, {}, true}) == 0) {
            // Without a watch the child stays a zombie until this process ends; nothing else is lost.
            close(pidfd);
        }
    }

private:
    struct Entry {
        int fd = -1;
        std::weak_ptr<ProcessObject> object;
        bool orphan = false;
    };

    uint64_t AddLocked(Entry entry) {
        if (m_epoll < 0) {
            return 0;
        }
        uint64_t id = m_nextId++;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, entry.fd, &event) != 0) {
            return 0;
        }
        m_entries.emplace(id, std::move(entry));
        return id;
    }

    static void* ThreadMain(void* self) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        static_cast<ProcessWatcher*>(self)->Run();
        return nullptr;
    }

    void Run() {
        constexpr int kBatch = 16;
        epoll_event events[kBatch];
        for (;;) {
            int count = epoll_wait(m_epoll, events, kBatch, -1);
            for (int i = 0; i < count; ++i) {
                Ended(events[i].data.u64);
            }
        }
    }

    void Ended(uint64_t id);

    std::mutex m_lock;
    int m_epoll = -1;
    bool m_started = false;
    uint64_t m_nextId = 1;
    std::unordered_map<uint64_t, Entry> m_entries;
};

// The children of this process that have an object, so that OpenProcess of a child's pid finds
// the object that will reap it. Its lock is taken after Kernel::lock, never before.
struct ChildTable {
    std::mutex lock;
    std::unordered_map<pid_t, std::weak_ptr<ProcessObject>> children;
};

ChildTable& Children() {
    static ChildTable* table = new ChildTable;
    return *table;
}

class ProcessObject : public KernelObject {
public:
    ProcessObject(int pidfd, pid_t pid, bool child)
        : KernelObject(ObjectKind::Process), m_pidfd(pidfd), m_pid(pid), m_child(child) {}

    // May run under Kernel::lock (the last reference can go anywhere): takes only the watcher's
    // and the child table's locks and does not block.
    ~ProcessObject() override {
        if (m_watchId != 0) {
            ProcessWatcher::Get().Forget(m_watchId);
        }
        if (!m_child) {
            close(m_pidfd);
            return;
        }
        {
            ChildTable& table = Children();
            std::lock_guard<std::mutex> guard(table.lock);
            auto it = table.children.find(m_pid);
            if (it != table.children.end() && it->second.expired()) {
                table.children.erase(it);
            }
        }
        if (ReapChild(m_pidfd)) {
            close(m_pidfd);
        } else {
            ProcessWatcher::Get().Adopt(m_pidfd);
        }
    }

    // Before the object is shared.
    void SetWatchId(uint64_t id) { m_watchId = id; }

    bool IsReady(pid_t) const override {
        Refresh();
        return m_ended;
    }
    bool Take(pid_t) override { return false; }
    // An object that is not watched is looked at by its waiters every few milliseconds.
    bool NeedsPolling() const override { return m_watchId == 0 && !m_ended; }

    pid_t Pid() const { return m_pid; }

    // Caller: under Kernel::lock (as for every member below).
    bool HasEnded() const {
        Refresh();
        return m_ended;
    }
    DWORD ExitCode() const {
        Refresh();
        return m_ended ? m_exitCode : STILL_ACTIVE;
    }
    // false with the last error set when the signal cannot be sent (the process has ended).
    bool Terminate(UINT exitCode) {
        if (HasEnded()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0) != 0) {
            SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : winapi::posix::ErrorFromErrno(errno));
            return false;
        }
        if (!m_terminateCode) {
            m_terminateCode = exitCode;
        }
        return true;
    }

private:
    void Refresh() const {
        if (m_ended || !PidfdEnded(m_pidfd)) {
            return;
        }
        m_ended = true;
        m_exitCode = m_terminateCode.value_or(0);
        siginfo_t info{};
        if (m_child && waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
            info.si_pid != 0) {
            if (info.si_code == CLD_EXITED) {
                m_exitCode = static_cast<DWORD>(info.si_status & 0xFF);
            } else if (!(m_terminateCode && info.si_status == SIGKILL)) {
                m_exitCode = static_cast<DWORD>(128 + info.si_status);
            }
        }
    }

    int m_pidfd;
    pid_t m_pid;
    bool m_child;
    uint64_t m_watchId = 0;
    std::optional<DWORD> m_terminateCode;
    mutable bool m_ended = false;
    mutable DWORD m_exitCode = STILL_ACTIVE;
};

void ProcessWatcher::Ended(uint64_t id) {
    Entry entry;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            return;
        }
        entry = std::move(it->second);
        m_entries.erase(it);
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, entry.fd, nullptr);
    }
    if (entry.orphan) {
        ReapChild(entry.fd);
        close(entry.fd);
        return;
    }
    std::shared_ptr<ProcessObject> object = entry.object.lock();
    if (!object) {
        return;
    }
    Kernel& k = K();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        object->HasEnded();
    }
    k.changed.notify_all();
    // The last reference may go here, outside Kernel::lock.
}

// Makes the object of a pidfd (taken over) and has it watched.
std::shared_ptr<ProcessObject> MakeProcessObject(int pidfd, pid_t pid, bool child) {
    auto object = std::make_shared<ProcessObject>(pidfd, pid, child);
    object->SetWatchId(ProcessWatcher::Get().Watch(pidfd, object));
    return object;
}

std::shared_ptr<ProcessObject> FindProcessLocked(Kernel& k, HANDLE handle) {
    return std::static_pointer_cast<ProcessObject>(FindKindLocked(k, handle, ObjectKind::Process));
}

bool IsCurrentProcessHandle(HANDLE handle) {
    return handle == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

class PayloadObject : public KernelObject {
public:
    explicit PayloadObject(std::shared_ptr<winapi::internal::HandlePayload> payload)
        : KernelObject(ObjectKind::Payload), m_payload(std::move(payload)) {}
    bool IsWaitable() const override { return false; }
    bool IsReady(pid_t) const override { return false; }
    bool Take(pid_t) override { return false; }

    std::shared_ptr<winapi::internal::HandlePayload> m_payload;
};

}  // namespace

// -------------------------------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->Impl = new std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->Impl)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return static_cast<std::recursive_mutex*>(section->Impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->Impl)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->Impl);
    section->Impl = nullptr;
}

// -------------------------------------------------------------------------------------------------
// Handles

BOOL CloseHandle(HANDLE handle) {
    Kernel& k = K();
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        auto it = k.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == k.handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        k.handles.erase(it);
    }
    // The object (and a named mutex's files) may be freed here, outside the lock.
    object.reset();
    return TRUE;
}

// -------------------------------------------------------------------------------------------------
// Events

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    Kernel& k = K();
    auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    if (IsUnnamed(name)) {
        std::lock_guard<std::mutex> guard(k.lock);
        HANDLE handle = InsertLocked(k, std::move(event));
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    std::lock_guard<std::mutex> nameGuard(k.nameLock);
    std::lock_guard<std::mutex> guard(k.lock);
    if (std::optional<HANDLE> found = OpenNameLocked(k, name, ObjectKind::Event)) {
        if (*found != nullptr) {
            SetLastError(ERROR_ALREADY_EXISTS);
        }
        return *found;
    }
    k.names[name] = event;
    HANDLE handle = InsertLocked(k, std::move(event));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name == nullptr) {
        return CreateEventW(attributes, manualReset, initialState, nullptr);
    }
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 0) {
        return nullptr;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length) <= 0) {
        return nullptr;
    }
    return CreateEventW(attributes, manualReset, initialState, wide.c_str());
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    if (IsUnnamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> nameGuard(k.nameLock);
    std::lock_guard<std::mutex> guard(k.lock);
    if (std::optional<HANDLE> found = OpenNameLocked(k, name, ObjectKind::Event)) {
        return *found;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

namespace {
BOOL ChangeEvent(HANDLE handle, bool signaled) {
    Kernel& k = K();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        std::shared_ptr<KernelObject> object = FindKindLocked(k, handle, ObjectKind::Event);
        if (!object) {
            return FALSE;
        }
        static_cast<EventObject&>(*object).Set(signaled);
    }
    if (signaled) {
        k.changed.notify_all();
    }
    return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) {
    return ChangeEvent(event, true);
}

BOOL ResetEvent(HANDLE event) {
    return ChangeEvent(event, false);
}

// -------------------------------------------------------------------------------------------------
// Mutexes

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    if (IsUnnamed(name)) {
        auto mutex = std::make_shared<MutexObject>(nullptr);
        Kernel& k = K();
        std::lock_guard<std::mutex> guard(k.lock);
        if (initialOwner) {
            mutex->Take(CurrentTid());
        }
        HANDLE handle = InsertLocked(k, std::move(mutex));
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    bool existed = false;
    HANDLE handle = OpenNamedMutex(name, MissingName::Create, initialOwner != FALSE, &existed);
    if (handle != nullptr) {
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return handle;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    if (IsUnnamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    return OpenNamedMutex(name, MissingName::Fail, false, &existed);
}

BOOL ReleaseMutex(HANDLE handle) {
    Kernel& k = K();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        std::shared_ptr<KernelObject> object = FindKindLocked(k, handle, ObjectKind::Mutex);
        if (!object) {
            return FALSE;
        }
        if (!static_cast<MutexObject&>(*object).Release(CurrentTid())) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
    }
    k.changed.notify_all();
    return TRUE;
}

// -------------------------------------------------------------------------------------------------
// Waits

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return Wait(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return Wait(count, handles, waitAll != FALSE, milliseconds);
}

// -------------------------------------------------------------------------------------------------
// Threads

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD, LPDWORD threadId) {
    if (startAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    pid_t tid = 0;
    HANDLE handle = StartThread([startAddress, parameter] { return startAddress(parameter); },
                                threadId != nullptr ? &tid : nullptr);
    if (handle != nullptr && threadId != nullptr) {
        *threadId = static_cast<DWORD>(tid);
    }
    return handle;
}

uintptr_t _beginthreadex(void*, unsigned, unsigned(WINAPI* startAddress)(void*), void* argList, unsigned,
                         unsigned* threadId) {
    if (startAddress == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pid_t tid = 0;
    HANDLE handle = StartThread([startAddress, argList] { return static_cast<DWORD>(startAddress(argList)); },
                                threadId != nullptr ? &tid : nullptr);
    if (handle == nullptr) {
        errno = EAGAIN;
        return 0;
    }
    if (threadId != nullptr) {
        *threadId = static_cast<unsigned>(tid);
    }
    return reinterpret_cast<uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    std::shared_ptr<KernelObject> object = FindKindLocked(k, thread, ObjectKind::Thread);
    if (!object) {
        return FALSE;
    }
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& threadObject = static_cast<const ThreadObject&>(*object);
    *exitCode = threadObject.m_done ? threadObject.m_exitCode : STILL_ACTIVE;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

// -------------------------------------------------------------------------------------------------
// Processes

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    const auto pid = static_cast<pid_t>(processId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!ProcessWatcher::Get().Start()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::shared_ptr<ProcessObject> object;
    {
        ChildTable& table = Children();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.children.find(pid);
        if (it != table.children.end()) {
            object = it->second.lock();
        }
    }
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (object) {
        // A child's pid is not reaped while its object lives, so /proc/<pid> is that child.
        if (stat(folder.c_str(), &info) == 0 && info.st_uid != geteuid()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    } else {
        int pidfd = pidfd_open(pid, 0);
        if (pidfd < 0) {
            SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                           : winapi::posix::ErrorFromErrno(errno));
            return nullptr;
        }
        bool found = stat(folder.c_str(), &info) == 0;
        // The pidfd still naming a live process proves that /proc/<pid> was that process.
        if (!found || PidfdEnded(pidfd)) {
            close(pidfd);
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (info.st_uid != geteuid()) {
            close(pidfd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        object = MakeProcessObject(pidfd, pid, false);
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    return InsertLocked(k, std::move(object));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsCurrentProcessHandle(process)) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    std::shared_ptr<ProcessObject> object = FindProcessLocked(k, process);
    if (!object) {
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    if (IsCurrentProcessHandle(process)) {
        _exit(static_cast<int>(exitCode & 0xFF));
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    std::shared_ptr<ProcessObject> object = FindProcessLocked(k, process);
    if (!object) {
        return FALSE;
    }
    return object->Terminate(exitCode) ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD GetProcessId(HANDLE process) {
    return static_cast<DWORD>(winapi::internal::ProcessHandlePid(process));
}

namespace winapi::internal {

bool InsertStartedProcess(int pidfd, pid_t pid, HANDLE* process, HANDLE* thread) {
    std::shared_ptr<ProcessObject> object = MakeProcessObject(pidfd, pid, true);
    {
        ChildTable& table = Children();
        std::lock_guard<std::mutex> guard(table.lock);
        table.children[pid] = object;
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    *process = InsertLocked(k, object);
    *thread = InsertLocked(k, std::move(object));
    return true;
}

bool StartProcessWatch() {
    return ProcessWatcher::Get().Start();
}

pid_t ProcessHandlePid(HANDLE process) {
    if (IsCurrentProcessHandle(process)) {
        return getpid();
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    std::shared_ptr<ProcessObject> object = FindProcessLocked(k, process);
    return object ? object->Pid() : 0;
}

bool ProcessHandleRunning(HANDLE process) {
    if (IsCurrentProcessHandle(process)) {
        return true;
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    std::shared_ptr<ProcessObject> object = FindProcessLocked(k, process);
    return object && !object->HasEnded();
}

HANDLE InsertPayload(std::shared_ptr<HandlePayload> payload) {
    auto object = std::make_shared<PayloadObject>(std::move(payload));
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    return InsertLocked(k, std::move(object));
}

std::shared_ptr<HandlePayload> FindPayload(HANDLE handle) {
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    std::shared_ptr<KernelObject> object = FindKindLocked(k, handle, ObjectKind::Payload);
    return object ? static_cast<PayloadObject&>(*object).m_payload : nullptr;
}

}  // namespace winapi::internal

// Windows of another process of the user: found by caption, sent WM_COPYDATA through the other process's
// socket, refused to another user, and gone with their process. The other process is CrossProcessPeer.

#include "platform/winapi/CrossProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace {

constexpr uid_t kNobody = 65534;

// What the test's own window was sent.
struct Receipt {
    ULONG_PTR kind;
    std::string text;
    BOOL senderKnown;
    DWORD pid;
    DWORD uid;
};
std::vector<Receipt> g_receipts;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        Receipt receipt{copyData->dwData,
                        std::string(static_cast<const char*>(copyData->lpData), copyData->cbData), FALSE, 0,
                        0};
        receipt.senderKnown = winapi::CopyDataSender(&receipt.pid, &receipt.uid);
        g_receipts.push_back(receipt);
        return 555;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A running CrossProcessPeer whose standard output is read line by line.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> words = {CROSS_PROCESS_PEER};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, CROSS_PROCESS_PEER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_output = ::fdopen(fds[0], "r");
        if (spawned != 0 || m_output == nullptr) {
            throw std::runtime_error("cannot start the peer");
        }
    }
    ~Peer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        std::fclose(m_output);
    }

    pid_t Pid() const { return m_pid; }

    // The next line without its line feed; empty at the end of the output.
    std::string ReadLine() {
        char line[512];
        if (std::fgets(line, sizeof(line), m_output) == nullptr) {
            return std::string();
        }
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

class CrossProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_runtime = new testsupport::TempFolder("/tmp/vesk-xproc");
        ::setenv("XDG_RUNTIME_DIR", s_runtime->Path().c_str(), 1);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = ParentProc;
        windowClass.lpszClassName = L"ParentClass";
        RegisterClassW(&windowClass);
        // The test's own top-level window: its process listens from now on.
        s_parent = CreateWindowExW(0, L"ParentClass", L"Parent Caption", 0, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
    }
    void SetUp() override {
        ASSERT_NE(s_parent, nullptr);
        g_receipts.clear();
    }

    static std::string SocketOf(pid_t pid) {
        return s_runtime->Path() + "/vesk-windows/" + std::to_string(pid) + ".sock";
    }

    static testsupport::TempFolder* s_runtime;
    static HWND s_parent;
};
testsupport::TempFolder* CrossProcessTest::s_runtime = nullptr;
HWND CrossProcessTest::s_parent = nullptr;

std::string Expected(unsigned long kind, unsigned long wParam, const std::string& data, long back) {
    unsigned sum = 0;
    for (unsigned char c : data) {
        sum = sum * 31 + c;
    }
    return "copydata kind=" + std::to_string(kind) + " wparam=" + std::to_string(wParam) +
           " size=" + std::to_string(data.size()) + " sum=" + std::to_string(sum) +
           " known=1 pid=" + std::to_string(::getpid()) + " uid=" + std::to_string(::getuid()) +
           " back=" + std::to_string(back);
}

TEST_F(CrossProcessTest, AWindowOfAnotherProcessIsFoundAndTakesCopyDataAsASentMessage) {
    Peer peer({"serve", "PeerClass", "Peer Caption"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    struct stat info {};
    ASSERT_EQ(::stat(SocketOf(peer.Pid()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((s_runtime->Path() + "/vesk-windows").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const HWND window = FindWindowW(nullptr, L"peer CAPTION");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowW(L"peerclass", L"Peer Caption"), window);
    EXPECT_EQ(FindWindowW(L"OtherClass", L"Peer Caption"), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, L"No Such Caption"), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, L"Parent Caption"), s_parent);  // this process's own come first

    // A handle of this process's count, which no window here has.
    EXPECT_GE(reinterpret_cast<uintptr_t>(window), 0x10000u);
    EXPECT_NE(window, s_parent);
    const HWND local =
        CreateWindowExW(0, L"ParentClass", L"Later", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_NE(local, window);
    EXPECT_TRUE(IsWindow(window));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(window, &pid), static_cast<DWORD>(peer.Pid()));  // its main thread
    EXPECT_EQ(pid, static_cast<DWORD>(peer.Pid()));

    // More than one frame of data, and the window's answer back.
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    COPYDATASTRUCT copyData{5, static_cast<DWORD>(data.size()), data.data()};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(local),
                           reinterpret_cast<LPARAM>(&copyData)),
              200000 + 5000);
    EXPECT_EQ(peer.ReadLine(), Expected(5, reinterpret_cast<uintptr_t>(local), data, 0));

    // Nothing but WM_COPYDATA crosses.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(PostMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData)));
    EXPECT_FALSE(DestroyWindow(window));
    COPYDATASTRUCT empty{6, 0, nullptr};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 6000);
    EXPECT_EQ(peer.ReadLine(), Expected(6, 0, "", 0));  // no line for WM_USER + 1 before it

    // While this thread waits for its answer, the peer's window sends back to this process's window.
    char ping[] = "ping";
    COPYDATASTRUCT pingData{7, 4, ping};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&pingData)), 4 + 7000 + 555);
    EXPECT_EQ(peer.ReadLine(), Expected(7, 0, "ping", 555));
    ASSERT_EQ(g_receipts.size(), 1u);
    EXPECT_EQ(g_receipts[0].kind, 8u);
    EXPECT_EQ(g_receipts[0].text, "pong");
    EXPECT_TRUE(g_receipts[0].senderKnown);
    EXPECT_EQ(g_receipts[0].pid, static_cast<DWORD>(peer.Pid()));
    EXPECT_EQ(g_receipts[0].uid, static_cast<DWORD>(::getuid()));

    // A WM_COPYDATA of this process has no other process behind it, nor has a thread that handles none.
    std::thread([] {
        char own[] = "own";
        COPYDATASTRUCT ownData{9, 3, own};
        SendMessageW(s_parent, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&ownData));
        PostMessageW(s_parent, WM_NULL, 0, 0);  // ends the loop below
    }).detach();
    MSG msg;
    while (g_receipts.size() < 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    ASSERT_EQ(g_receipts.size(), 2u);
    EXPECT_FALSE(g_receipts[1].senderKnown);
    EXPECT_EQ(g_receipts[1].pid, 0u);
    DWORD uid = 1;
    EXPECT_FALSE(winapi::CopyDataSender(&pid, &uid));
    EXPECT_EQ(uid, 0u);

    COPYDATASTRUCT quit{99, 0, nullptr};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&quit)), 99000);
    const int status = peer.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    DestroyWindow(local);
}

TEST_F(CrossProcessTest, AProcessThatHasGoneTakesNothingAndIsFoundNoMore) {
    auto peer = std::make_unique<Peer>(std::vector<std::string>{"serve", "GoneClass", "Gone Caption"});
    ASSERT_EQ(peer->ReadLine(), "ready");
    const HWND window = FindWindowW(L"GoneClass", nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsWindow(window));
    const std::string socket = SocketOf(peer->Pid());
    peer.reset();  // killed, its socket file left behind
    ASSERT_TRUE(std::filesystem::exists(socket));

    char data[] = "late";
    COPYDATASTRUCT copyData{1, 4, data};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData)), 0);
    EXPECT_FALSE(IsWindow(window));
    DWORD pid = 7;
    EXPECT_EQ(GetWindowThreadProcessId(window, &pid), 0u);
    EXPECT_EQ(FindWindowW(L"GoneClass", nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(socket));  // cleared by the search that met it
}

// Connections of the user's own processes that send their requests a byte at a time, each byte well
// within the limit of one read, hold the listening side no longer than one request's limit: the
// window is found again while they keep trickling.
TEST_F(CrossProcessTest, ConnectionsThatTrickleTheirRequestsDoNotKeepTheWindowUnreachable) {
    Peer peer({"serve", "TrickleClass", "Trickle Caption"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    const std::string path = SocketOf(peer.Pid());
    std::vector<int> held;
    for (int i = 0; i < 40; ++i) {  // more than the listening side serves at once
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // A find whose 60,000 bytes of texts are still to come.
        const uint32_t header[2] = {1, 60000};
        ASSERT_EQ(::send(fd, header, sizeof(header), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(header)));
        held.push_back(fd);
    }
    std::mutex lock;
    std::condition_variable stopped;
    bool stop = false;
    std::thread trickle([&] {
        std::unique_lock<std::mutex> guard(lock);
        do {
            for (int fd : held) {
                (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            // The pace of the senders, faster than any one read's limit of two seconds.
        } while (!stopped.wait_for(guard, std::chrono::milliseconds(500), [&] { return stop; }));
    });
    HWND found = nullptr;
    const bool reachable = testsupport::Eventually(
        [&] {
            found = FindWindowW(L"TrickleClass", nullptr);
            return found != nullptr;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    stopped.notify_all();
    trickle.join();
    for (int fd : held) {
        ::close(fd);
    }
    EXPECT_TRUE(reachable) << "the window stayed unreachable for 30 s";
}

// A process of the user that keeps every slot of the listening side with connections that say nothing,
// and connects again as soon as one of them is closed, does not keep the window from being found: each
// look-up finds it.
TEST_F(CrossProcessTest, IdleConnectionsReconnectingAsSoonAsASlotFreesDoNotHideTheWindow) {
    Peer peer({"serve", "FloodClass", "Flood Caption"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    const std::string path = SocketOf(peer.Pid());
    const auto connectIdle = [&path] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> reconnected{0};
    std::thread flood([&] {
        std::vector<pollfd> held;
        for (int i = 0; i < 40; ++i) {  // more than the listening side serves at once
            held.push_back({connectIdle(), POLLIN, 0});
        }
        while (!stop) {
            (void)::poll(held.data(), held.size(), 50);
            for (pollfd& wait : held) {
                char byte = 0;
                if (wait.fd < 0 || (wait.revents != 0 && ::recv(wait.fd, &byte, 1, MSG_DONTWAIT) <= 0)) {
                    if (wait.fd >= 0) {
                        ::close(wait.fd);
                    }
                    wait.fd = connectIdle();
                    ++reconnected;
                }
                wait.revents = 0;
            }
        }
        for (const pollfd& wait : held) {
            if (wait.fd >= 0) {
                ::close(wait.fd);
            }
        }
    });
    // The slots are all taken once connections beyond them have been closed and made again.
    const bool flooding =
        testsupport::Eventually([&] { return reconnected.load() >= 100; }, std::chrono::seconds(30));
    int found = 0;
    if (flooding) {
        for (int i = 0; i < 10; ++i) {
            if (FindWindowW(L"FloodClass", nullptr) != nullptr) {
                ++found;
            }
        }
    }
    stop = true;
    flood.join();
    ASSERT_TRUE(flooding) << "the idle connections were never closed and made again";
    EXPECT_EQ(found, 10) << "look-ups that found the window, of 10";
}

// The peer program and the libraries of the build it loads, copied into a folder every user may
// enter: the build folder may be one that only its owner can (a clone made in a 0700 folder).
class ReachablePeer {
public:
    ReachablePeer() {
        ::chmod(m_folder.Path().c_str(), 0755);
        Copy(CROSS_PROCESS_PEER);
        // The peer links what this test links; every library loaded from outside the system's
        // folders is one of the build's.
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* self) {
                const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
                if (!path.empty() && path[0] == '/' && path.rfind("/usr/", 0) != 0 &&
                    path.rfind("/lib", 0) != 0) {
                    static_cast<ReachablePeer*>(self)->Copy(path);
                }
                return 0;
            },
            this);
    }
    std::string Program() const { return m_folder.Path() + "/CrossProcessPeer"; }
    std::string Folder() const { return m_folder.Path(); }
    bool Ready() const { return m_ready; }

private:
    void Copy(const std::string& from) {
        const std::string to = m_folder.Path() + "/" + std::filesystem::path(from).filename().string();
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        m_ready = m_ready && !error && ::chmod(to.c_str(), 0755) == 0;
    }

    testsupport::TempFolder m_folder{"/tmp/vesk-xproc-peer"};
    bool m_ready = true;
};

// Runs "CrossProcessPeer find Parent Caption" as `uid` with the runtime folder `runtime`, from a copy
// every user can run; its output. When the peer could not start, the output says why.
std::string FindAs(uid_t uid, const std::string& runtime) {
    const ReachablePeer peer;
    if (!peer.Ready()) {
        return "the peer could not be copied to " + peer.Folder();
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const std::string program = peer.Program();
    const std::string environment = "XDG_RUNTIME_DIR=" + runtime;
    const std::string libraries = "LD_LIBRARY_PATH=" + peer.Folder();
    char* const envp[] = {const_cast<char*>(environment.c_str()), const_cast<char*>(libraries.c_str()),
                          nullptr};
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("find"),
                          const_cast<char*>("Parent Caption"), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);  // the loader's complaint, when it cannot load the peer
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            const char message[] = "the peer could not become its user\n";
            (void)!::write(fds[1], message, sizeof(message) - 1);
            ::_exit(3);
        }
        ::execve(program.c_str(), argv, envp);
        const char message[] = "the peer could not be started\n";
        (void)!::write(fds[1], message, sizeof(message) - 1);
        ::_exit(4);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        output += "(the peer ended with status " + std::to_string(status) + ")";
    }
    return output;
}

// A runtime folder of `owner` whose sockets' folder holds a link to this process's socket.
std::string RuntimeWithLink(const testsupport::TempFolder& folder, uid_t owner, const std::string& socket) {
    const std::string windows = folder.Path() + "/vesk-windows";
    if (::mkdir(windows.c_str(), 0700) != 0 ||
        ::link(socket.c_str(), (windows + "/" + std::to_string(::getpid()) + ".sock").c_str()) != 0 ||
        ::chown(windows.c_str(), owner, owner) != 0 || ::chown(folder.Path().c_str(), owner, owner) != 0) {
        return std::string();
    }
    return folder.Path();
}

TEST_F(CrossProcessTest, AProcessOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    const std::string socket = SocketOf(::getpid());
    testsupport::TempFolder rootRuntime("/tmp/vesk-xproc-root");
    testsupport::TempFolder otherRuntime("/tmp/vesk-xproc-other");
    const std::string asRoot = RuntimeWithLink(rootRuntime, 0, socket);
    const std::string asOther = RuntimeWithLink(otherRuntime, kNobody, socket);
    ASSERT_FALSE(asRoot.empty());
    ASSERT_FALSE(asOther.empty());
    // The socket itself is the user's alone; opened to everyone here, only the peer check is left.
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

    EXPECT_EQ(FindAs(0, asRoot), "found " + std::to_string(::getpid()) + "\n");
    EXPECT_EQ(FindAs(kNobody, asOther), "none\n");
    EXPECT_EQ(::chmod(socket.c_str(), 0600), 0);
}

}  // namespace

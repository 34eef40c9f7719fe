#pragma once
// An X server of the test's own (Xvfb, 1920 x 1080, 24-bit colour, no TCP), for tests that need a
// display: it chooses a free display number itself and reports it (-displayfd), and it is stopped and
// reaped when the object ends (only the process this object started). Header-only; use from one thread.
// Also: capturing a part of its screen (ImageMagick's import) and moving its pointer (xdotool).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class XvfbServer {
public:
    // A server with one screen of that size ("WIDTHxHEIGHT").
    explicit XvfbServer(const std::string& screen = "1920x1080") {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> arguments{"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                           screen + "x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // The server ends with the test, even one a sanitizer aborts. Only async-signal-safe calls
            // until exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            // The pipe's writing end as fd 3, where Xvfb writes its display number; its output is quiet.
            ::dup2(pipeFds[1], 3);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execv("/usr/bin/Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (m_pid < 0) {
            ::close(pipeFds[0]);
            return;
        }
        // The number arrives once the server accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{pipeFds[0], POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0) {
                continue;
            }
            char ch = 0;
            if (::read(pipeFds[0], &ch, 1) != 1 || ch == '\n') {
                break;
            }
            number += ch;
        }
        ::close(pipeFds[0]);
        if (!number.empty()) {
            m_display = ":" + number;
        }
    }
    ~XvfbServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& Display() const { return m_display; }

    // Writes the screen's rectangle (x, y, width, height) to `pngPath`; false when the capture failed.
    bool Capture(int x, int y, int width, int height, const std::string& pngPath) const {
        const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
        return Run(
            {"import", "-display", m_display, "-window", "root", "-crop", crop, "+repage", "png:" + pngPath});
    }

    // Runs xdotool on this display with the arguments ("mousemove", "10", "20", "click", "1"...).
    bool Pointer(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "xdotool");
        return Run(arguments);
    }

    // Runs a program of the X tools against this display and waits for it; true when it exits 0.
    bool Run(std::vector<std::string> arguments) const { return Spawn(std::move(arguments), nullptr); }

    // Runs a program of the X tools as Run does and gives what it printed (xwininfo's window tree, xprop's
    // properties); true when it exits 0.
    bool Read(std::vector<std::string> arguments, std::string* output) const {
        return Spawn(std::move(arguments), output);
    }

private:
    bool Spawn(std::vector<std::string> arguments, std::string* output) const {
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment{"DISPLAY=" + m_display};
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("DISPLAY=", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // What the tools print (window ids) is wanted only when asked for.
        int pipeFds[2] = {-1, -1};
        if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        pid_t pid = -1;
        const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (output) {
            ::close(pipeFds[1]);
            output->clear();
            char buffer[4096];
            ssize_t got = 0;
            while (spawned && (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
                if (got > 0) {
                    output->append(buffer, static_cast<size_t>(got));
                } else if (errno != EINTR) {
                    break;
                }
            }
            ::close(pipeFds[0]);
        }
        if (!spawned) {
            return false;
        }
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace testsupport

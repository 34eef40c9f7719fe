#pragma once
// Runs a program of the build as a process of its own for a test: its standard output is read line by
// line as it comes (awaited with poll, never by sleeping), its standard error goes to the test's. A
// process still running when the object ends is killed and reaped (only the process this object
// started). Use from one thread.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/messagebox/LineReader.h"
#include "tests/support/SpawnProgram.h"

namespace messagebox_test {

class ChildProgram {
public:
    // Starts `program` with `arguments` and the test's environment plus `extraEnvironment`
    // ("NAME=value" entries, which win over the test's). Started() tells whether it runs.
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extraEnvironment = {}) {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const pid_t pid = testsupport::SpawnProgram(program, arguments, extraEnvironment, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (pid <= 0) {
            ::close(output[0]);
            return;
        }
        m_Pid = pid;
        m_Output = output[0];
        m_Reader = LineReader(m_Output);
    }

    ~ChildProgram() {
        if (m_Pid > 0 && !m_Exit) {
            ::kill(m_Pid, SIGKILL);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
        if (m_Output >= 0) {
            ::close(m_Output);
        }
    }

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return m_Pid > 0; }
    // The process id (-1 when it did not start); the process stays a zombie until Wait or the end reaps it.
    pid_t Pid() const { return m_Pid; }

    // The next line of its output (without the line end); nullopt at the end of the output or when
    // nothing came within the limit.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return m_Reader.ReadLine(limit);
    }

    // The rest of the output, up to its end.
    std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::string all;
        while (auto line = ReadLine(limit)) {
            all += *line + "\n";
        }
        return all + m_Reader.Pending();
    }

    // Its exit code once it ended within the limit (128 + signal for a signal); nullopt otherwise. The
    // wait is the output's end (the program closes it when it ends), then the reaping.
    std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (m_Exit) {
            return m_Exit;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_Reader.Ended() && m_Reader.Fill(deadline)) {
        }
        if (!m_Reader.Ended()) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(m_Pid, &status, 0) != m_Pid) {
            return std::nullopt;
        }
        m_Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_Exit;
    }

private:
    pid_t m_Pid = -1;
    int m_Output = -1;
    // Reads m_Output; an ended input when the program could not be started.
    LineReader m_Reader{-1};
    std::optional<int> m_Exit;
};

}  // namespace messagebox_test

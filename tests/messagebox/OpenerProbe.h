#pragma once
// Stands in for the system's opener of web addresses (the shell's VESK_OPENER): a small script that
// writes the argument it is given as one line into a pipe the test reads, so a test awaits what a window
// opened without polling. An address that carries a secret comes as the path of a private page; the probe
// reads it as the browser would. Construct it on the test's thread; NextAddress blocks for at most its
// limit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/messagebox/LineReader.h"
#include "tests/support/ForwardingPage.h"
#include "tests/support/TestFiles.h"

namespace messagebox_test {

class OpenerProbe {
public:
    OpenerProbe() : m_Folder("/tmp/vesk-opener") {
        m_Pipe = m_Folder.Path() + "/opened";
        m_Script = m_Folder.Path() + "/opener.sh";
        if (::mkfifo(m_Pipe.c_str(), 0600) != 0) {
            throw std::runtime_error("cannot make the opener's pipe");
        }
        // Read end first (non-blocking open), then a write end of our own, so the pipe never reports
        // an end while the opener comes and goes.
        m_Read = ::open(m_Pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_KeepOpen = ::open(m_Pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        m_Reader = LineReader(m_Read);
        std::ofstream script(m_Script);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << m_Pipe << "'\n";
        script.close();
        ::chmod(m_Script.c_str(), 0700);
    }

    ~OpenerProbe() {
        if (m_Read >= 0) {
            ::close(m_Read);
        }
        if (m_KeepOpen >= 0) {
            ::close(m_KeepOpen);
        }
    }

    OpenerProbe(const OpenerProbe&) = delete;
    OpenerProbe& operator=(const OpenerProbe&) = delete;

    // The program to name in VESK_OPENER.
    const std::string& Script() const { return m_Script; }

    // The address the browser reaches from the next argument the opener was given (the argument itself,
    // or the address its private page forwards to); nullopt when none came in time. "(unreadable page)"
    // for a page others may read or that forwards nowhere clear.
    std::optional<std::string> NextAddress(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const std::optional<std::string> argument = m_Reader.ReadLine(limit);
        if (!argument) {
            return std::nullopt;
        }
        m_Arguments.push_back(*argument);
        return testsupport::ReachedAddress(*argument).value_or("(unreadable page)");
    }

    // Every argument the opener was given so far, as NextAddress read them.
    const std::vector<std::string>& Arguments() const { return m_Arguments; }

private:
    testsupport::TempFolder m_Folder;
    std::string m_Pipe;
    std::string m_Script;
    int m_Read = -1;
    int m_KeepOpen = -1;
    LineReader m_Reader{-1};
    std::vector<std::string> m_Arguments;
};

}  // namespace messagebox_test

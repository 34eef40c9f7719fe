#pragma once
// The client's log lines written while an object of this class lives, for a test to read.

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "utilitylib/Logger.h"

namespace testsupport {

class LogLines {
public:
    LogLines() : m_Sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_Lines)) {
        CLogger::get()->sinks().push_back(m_Sink);
    }
    ~LogLines() {
        auto& sinks = CLogger::get()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_Sink), sinks.end());
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::string Text() {
        CLogger::get()->flush();
        return m_Lines.str();
    }

private:
    std::ostringstream m_Lines;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_Sink;
};

}  // namespace testsupport

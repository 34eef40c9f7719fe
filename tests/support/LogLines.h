#pragma once
// The client's log lines written while an object of this class lives, for a test to read. Other threads
// may log all the while, and objects may be made, read and ended on any thread meanwhile.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "utilitylib/Logger.h"

namespace testsupport {

namespace detail {

// The text of the lines it was given, read under the lock its writes take.
class CapturedLines : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return m_Text;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        m_Text.append(line.data(), line.size());
    }
    void flush_() override {}

private:
    std::string m_Text;
};

// The shared logger's one sink for captures. A logger walks its sinks with no lock, so its own list is
// changed once only, before main, when no other thread can be logging; captures then come and go in this
// sink's list, which its writes walk under its lock.
inline const std::shared_ptr<spdlog::sinks::dist_sink_mt>& Captures() {
    static const std::shared_ptr<spdlog::sinks::dist_sink_mt> captures = [] {
        auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
        CLogger::get()->sinks().push_back(sink);
        return sink;
    }();
    return captures;
}

inline const bool g_CapturesInPlace = (Captures(), true);

}  // namespace detail

class LogLines {
public:
    LogLines() : m_Sink(std::make_shared<detail::CapturedLines>()) { detail::Captures()->add_sink(m_Sink); }
    ~LogLines() { detail::Captures()->remove_sink(m_Sink); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Every line captured so far, each whole.
    std::string Text() { return m_Sink->Text(); }

private:
    std::shared_ptr<detail::CapturedLines> m_Sink;
};

}  // namespace testsupport

#pragma once
// The lines of a logger written while a capture lives, for a test to read. Other threads may log all the
// while, and captures may be made, read and ended on any thread meanwhile. Knows no logger of its own: a
// test support header adds the sink for captures to the logger it serves (AddCaptures), once, before main.

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// One logger's sink for captures. A logger walks its sinks with no lock, so its own list is changed once
// only, before main, when no other thread can be logging; captures then come and go in this sink's list. A
// line is handed to the captures listed when it comes, outside the list's lock, so that a capture may log
// itself.
class CaptureSinks : public spdlog::sinks::sink {
public:
    void add_sink(std::shared_ptr<spdlog::sinks::sink> capture) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Captures.push_back(std::move(capture));
    }
    void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& capture) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Captures.erase(std::remove(m_Captures.begin(), m_Captures.end(), capture), m_Captures.end());
    }

    void log(const spdlog::details::log_msg& message) override {
        for (const auto& capture : Listed()) {
            if (capture->should_log(message.level)) {
                capture->log(message);
            }
        }
    }
    void flush() override {
        for (const auto& capture : Listed()) {
            capture->flush();
        }
    }
    // Each capture keeps its own format.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::vector<std::shared_ptr<spdlog::sinks::sink>> Listed() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Captures;
    }

    std::mutex m_Mutex;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> m_Captures;
};

// Adds a sink for captures to `logger`'s list; call it once per logger, before main (a static's initialiser).
inline std::shared_ptr<CaptureSinks> AddCaptures(spdlog::logger& logger) {
    auto sink = std::make_shared<CaptureSinks>();
    logger.sinks().push_back(sink);
    return sink;
}

}  // namespace detail

// Every line given to the logger whose sink for captures `captures` is, while the object lives.
class LoggerLines {
public:
    explicit LoggerLines(std::shared_ptr<detail::CaptureSinks> captures)
        : m_Captures(std::move(captures)), m_Sink(std::make_shared<detail::CapturedLines>()) {
        m_Captures->add_sink(m_Sink);
    }
    ~LoggerLines() { m_Captures->remove_sink(m_Sink); }
    LoggerLines(const LoggerLines&) = delete;
    LoggerLines& operator=(const LoggerLines&) = delete;

    // Every line captured so far, each whole.
    std::string Text() { return m_Sink->Text(); }

private:
    std::shared_ptr<detail::CaptureSinks> m_Captures;
    std::shared_ptr<detail::CapturedLines> m_Sink;
};

}  // namespace testsupport

#pragma once
// The client's log lines (the shared logger of CLogger) written while an object of this class lives, for a
// test to read, and a hook on one line. Other threads may log all the while, and objects may be made, read
// and ended on any thread meanwhile.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/LoggerLines.h"
#include "utilitylib/Logger.h"

namespace testsupport {

namespace detail {

// The client's shared logger's sink for captures.
inline const std::shared_ptr<CaptureSinks>& Captures() {
    static const std::shared_ptr<CaptureSinks> captures = AddCaptures(*CLogger::get());
    return captures;
}

inline const bool g_CapturesInPlace = (Captures(), true);

}  // namespace detail

class LogLines : public LoggerLines {
public:
    LogLines() : LoggerLines(detail::Captures()) {}
};

// Runs `action` once, on the logging thread, when the client's shared logger is given a line holding `text`:
// a hook between two steps of work that logs in between. The action may log. It runs at most once, and never
// starts once the object is ending.
class OnLogLine {
public:
    OnLogLine(std::string text, std::function<void()> action)
        : m_Sink(std::make_shared<Hook>(std::move(text), std::move(action))) {
        detail::Captures()->add_sink(m_Sink);
    }
    ~OnLogLine() {
        m_Sink->Disarm();
        detail::Captures()->remove_sink(m_Sink);
    }
    OnLogLine(const OnLogLine&) = delete;
    OnLogLine& operator=(const OnLogLine&) = delete;

    bool Ran() const { return m_Sink->Ran(); }

private:
    class Hook : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
    public:
        Hook(std::string text, std::function<void()> action)
            : m_Text(std::move(text)), m_Action(std::move(action)) {}
        void Disarm() { m_Taken = true; }
        bool Ran() const { return m_Ran; }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            if (m_Taken.load() ||
                std::string_view(message.payload.data(), message.payload.size()).find(m_Text) ==
                    std::string_view::npos) {
                return;
            }
            if (!m_Taken.exchange(true)) {
                m_Action();
                m_Ran = true;
            }
        }
        void flush_() override {}

    private:
        std::string m_Text;
        std::function<void()> m_Action;
        std::atomic<bool> m_Taken{false};
        std::atomic<bool> m_Ran{false};
    };

    std::shared_ptr<Hook> m_Sink;
};

}  // namespace testsupport

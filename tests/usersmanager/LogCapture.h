#pragma once
// Collects the lines of the client's shared logger ("sys") for the life of the object, at every
// level, then gives the logger back its level and sinks.

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LogLines.h"
#include "utilitylib/Logger.h"

namespace testsupport {

class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    LogCapture() : m_logger(CLogger::get()), m_sink(std::make_shared<Sink>()), m_oldLevel(m_logger->level()) {
        // Through the captures' shared sink: other threads may be logging meanwhile (see LogLines.h).
        detail::Captures()->add_sink(m_sink);
        m_logger->set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        detail::Captures()->remove_sink(m_sink);
        m_logger->set_level(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many lines of that level contain `part`.
    int Count(spdlog::level::level_enum level, const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        return static_cast<int>(
            std::count_if(m_sink->lines.begin(), m_sink->lines.end(), [&](const Line& line) {
                return line.level == level && line.text.find(part) != std::string::npos;
            }));
    }
    // The lines of that level written with the module tag `tag`, each without its "[tag]: " and followed
    // by a line feed, in order: what the lines read as once printed on their own.
    std::string Text(spdlog::level::level_enum level, const std::string& tag) const {
        const std::string prefix = "[" + tag + "]: ";
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        std::string text;
        for (const Line& line : m_sink->lines) {
            if (line.level == level && line.text.compare(0, prefix.size(), prefix) == 0) {
                text += line.text.substr(prefix.size()) + "\n";
            }
        }
        return text;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        m_sink->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& message) override {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
        }
        void flush_() override {}
        mutable std::mutex mutex;
        std::vector<Line> lines;
    };

    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<Sink> m_sink;
    spdlog::level::level_enum m_oldLevel;
};

}  // namespace testsupport

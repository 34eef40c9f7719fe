#pragma once
// A stand-in of the client's main window for the game bridge: a window on a UI thread of its own that
// receives WM_GAME_ACTION, keeps a copy of every action (when recording), and answers "user_info" inside
// its handler through VeskServerManager::deliver by the action's id, as the main window does:
//   {"data":{"game_id":G,"nickname":N,"picture":"","platform_level":1,"uid":U,"vip":""},"return_action":"user_info"}
// and a line feed, N and U given to the constructor.
//
// Construct and destroy on the test's thread (shut the bridge down first, so that nothing is sent to a
// window that is going); Handle, Actions, Count, FailedDeliveries and Await may be called from any
// thread. Await blocks for at most its limit. Header-only.

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commlib/GameBridgeMessages.h"
#include "commlib/VeskServerManager.h"
#include "platform/winapi/Messages.h"
#include "tests/support/RecordingWindow.h"

namespace e2e {

struct GameAction {
    std::string name;
    std::string json;  // as received, line feed included
    int gameId = -1;   // its "game_id"; -1 when it has none
};

// How many of the actions are of the name and for the game id.
inline size_t CountActions(const std::vector<GameAction>& actions, const std::string& name, int gameId) {
    size_t count = 0;
    for (const GameAction& action : actions) {
        count += action.name == name && action.gameId == gameId ? 1 : 0;
    }
    return count;
}

class GameActionWindow {
public:
    enum class Recording { Keep, Drop };

    GameActionWindow(std::string uid, std::string nickname, Recording recording = Recording::Keep)
        : m_uid(std::move(uid)), m_nickname(std::move(nickname)), m_recording(recording) {}

    GameActionWindow(const GameActionWindow&) = delete;
    GameActionWindow& operator=(const GameActionWindow&) = delete;

    // Null when the window could not be created.
    HWND Handle() const { return m_window.Handle(); }

    std::vector<GameAction> Actions() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_actions;
    }

    // How many actions of the name arrived for the game id.
    size_t Count(const std::string& name, int gameId) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return CountActions(m_actions, name, gameId);
    }

    // user_info answers that deliver refused.
    size_t FailedDeliveries() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failedDeliveries;
    }

    // True once `condition` holds over the actions so far; false when `limit` passed first. The
    // condition runs under the window's lock: it must not call the window's members.
    bool Await(const std::function<bool(const std::vector<GameAction>&)>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return condition(m_actions); });
    }

private:
    void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_GAME_ACTION) {
            OnGameAction(reinterpret_cast<const char*>(wParam), reinterpret_cast<const char*>(lParam));
        }
    }

    void OnGameAction(const char* name, const char* json) {
        GameAction action;
        action.name = name != nullptr ? name : "";
        action.json = json != nullptr ? json : "";
        Json::Value root;
        std::string ignored;
        const bool parsed =
            m_reader->parse(action.json.data(), action.json.data() + action.json.size(), &root, &ignored) &&
            root.isObject();
        if (parsed && root["game_id"].isInt()) {
            action.gameId = root["game_id"].asInt();
        }
        bool answerFailed = false;
        if (action.name == "user_info" && parsed && root["action_id"].isString()) {
            answerFailed = !VeskServerManager::GetInstance().deliver(root["action_id"].asString(),
                                                                     UserInfoAnswer(action.gameId), true);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_failedDeliveries += answerFailed ? 1 : 0;
        if (m_recording == Recording::Keep) {
            m_actions.push_back(std::move(action));
            m_changed.notify_all();
        }
    }

    // The answer's text, written directly: its members are fixed and already in ascending order, and
    // the window's own work should cost little beside the bridge's in measurements.
    std::string UserInfoAnswer(int gameId) const {
        return "{\"data\":{\"game_id\":" + std::to_string(gameId) + ",\"nickname\":" + m_quotedNickname +
               ",\"picture\":\"\",\"platform_level\":1,\"uid\":" + m_quotedUid +
               ",\"vip\":\"\"},\"return_action\":\"user_info\"}\n";
    }

    const std::string m_uid;
    const std::string m_nickname;
    const std::string m_quotedUid = Json::valueToQuotedString(m_uid.c_str());
    const std::string m_quotedNickname = Json::valueToQuotedString(m_nickname.c_str());
    const Recording m_recording;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<GameAction> m_actions;
    size_t m_failedDeliveries = 0;
    // Used on the window's thread only.
    const std::unique_ptr<Json::CharReader> m_reader{[] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        return builder.newCharReader();
    }()};
    // Last: its thread ends before the state above goes.
    testsupport::WindowThread m_window{
        [this](UINT message, WPARAM wParam, LPARAM lParam) { OnMessage(message, wParam, lParam); }};
};

}  // namespace e2e

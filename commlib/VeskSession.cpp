/*
 * Serves one game's TCP connection on the bridge's I/O thread. start_read cuts the byte stream
 * into TAB-ended frames and hands each to handle_frame: "h" is a heartbeat and is echoed. Every
 * other frame is Base64 AES text under the connection's game key, which is learned from the first
 * frame that decrypts to JSON. Its action name picks one of the session's strategies, bind_action
 * ties the connection to an action id and game in the room, and process_action forwards the action
 * to the UI window or starts a process watch. Replies and delivered text go through one outgoing
 * queue: what fits is written at once, the rest by async_write. end_session closes once, lets
 * queued frames out first, and starts a disconnect watch.
 */
#include "commlib/VeskSession.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "utilitylib/Crypto.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskGameManager.h"

namespace {

constexpr char kTag[] = "Socket";
constexpr char kWatchTag[] = "Tolvane";
// A close or restart watch checks the game's process kCloseWatchChecks times before trying to kill
// it, up to kKillAttempts times. A disconnect watch checks kDisconnectWatchChecks times and never
// kills.
constexpr int kCloseWatchChecks = 3;
constexpr int kDisconnectWatchChecks = 4;
constexpr int kKillAttempts = 3;

// Whether the text is JSON whose root is an object or null: what a frame under the right key gives.
std::optional<Json::Value> ParseActionRoot(const std::string& plain) {
    // Any other root (an array, a number, a text) counts as a wrong key, so decrypt_frame goes on
    // to its next candidate key.
    std::optional<Json::Value> root = jsonread::Parse(plain);
    if (!root || !(root->isObject() || root->isNull())) {
        return std::nullopt;
    }
    return root;
}

// A game id text as the client issues it: decimal, above 0.
std::optional<int> GameIdFromText(const std::string& text) {
    // At most 10 digits keeps value inside long long before the range check. "42" gives 42, "007"
    // gives 7, while "0", "-5", "+5" and "2147483648" give nothing.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 2147483647LL) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The payload of the close_game action that a disconnect watch reports, e.g. {"game_id":7}.
std::string GameIdJson(int gameId) {
    Json::Value data(Json::objectValue);
    data["game_id"] = gameId;
    return jsonread::WriteCompact(data);
}

// The window receives pointers into name and json, so they are valid only while this call runs.
void SendGameAction(VeskServerManager::Internals& internals, const std::string& name,
                    const std::string& json) {
    internals.SendToUi(WM_GAME_ACTION, reinterpret_cast<WPARAM>(name.c_str()),
                       reinterpret_cast<LPARAM>(json.c_str()));
}

const char* StateText(bool running) {
    return running ? "运行中" : "已关闭";
}

}  // namespace

// The socket's native handle becomes the participant's id (SocketId), which is the key of this
// connection's bindings in the room.
VeskSession::VeskSession(asio::ip::tcp::socket socket, session_room& room, VeskServerManager& manager)
    : Participant(static_cast<int>(socket.native_handle())),
      m_socket(std::move(socket)),
      m_room(room),
      m_manager(manager),
      m_internals(*manager.m_internals),
      m_readBuffer(kReadCap),
      m_heartbeatTimer(m_socket.get_executor()) {
    // One instance per action name serves every frame of that action on this connection. emplace
    // keeps the first strategy when two report the same name.
    std::vector<std::unique_ptr<ActionStrategy>> strategies;
    strategies.push_back(std::make_unique<InitStrategy>());
    strategies.push_back(std::make_unique<PayStrategy>());
    strategies.push_back(std::make_unique<LoginRepoetStrategy>());
    strategies.push_back(std::make_unique<SupportStrategy>());
    strategies.push_back(std::make_unique<UserInfoStrategy>());
    strategies.push_back(std::make_unique<PassiveCloseGameStrategy>());
    strategies.push_back(std::make_unique<CloseGameStrategy>());
    strategies.push_back(std::make_unique<RestartGameStrategy>());
    strategies.push_back(std::make_unique<OpenWindowStrategy>());
    for (std::unique_ptr<ActionStrategy>& strategy : strategies) {
        const std::string name = strategy->GetActionName();
        m_strategies.emplace(name, std::move(strategy));
    }
}

// The errors of close are ignored, so destroying a session never throws.
VeskSession::~VeskSession() {
    asio::error_code ignored;
    m_heartbeatTimer.cancel();
    m_socket.close(ignored);
}

// Needs the session to be owned by a shared_ptr already, since shared_from_this is used here and
// by every handler. Timings are copied once, so later SetTimingsForTest values reach only newer
// connections. With the defaults the online report falls due 1800 s after connecting.
void VeskSession::start() {
    m_timings = m_internals.Timings();
    m_connectionTime = Clock::now();
    m_onlineReportDue = m_connectionTime + m_timings.onlineReportAfter;
    asio::error_code error;
    m_socket.non_blocking(true, error);
    // A socket that cannot be made non-blocking is read only after a readiness wait, and written
    // only through async_write.
    m_directWrites = !error;
    m_room.join(shared_from_this());
    start_read();
    start_heartbeat_check();
}

// May run on any thread. The frame is copied first, because the caller's text may not outlive the
// post.
void VeskSession::deliver(const char* text, bool encrypt) {
    std::string frame = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> guard(m_internals.heldLock);
        // While the I/O thread waits for the UI, nothing else touches the queue, so the frame is
        // written here. This happens only when no posted frame is pending: if an earlier frame is
        // still posted, this one is posted too, which keeps the frames in the order deliver was
        // called.
        if (m_internals.ioWaitsForUi && m_postedFrames.load() == 0) {
            write_while_io_waits(frame, encrypt);
            return;
        }
        // The count rises under heldLock, before the post, so a later deliver that takes the lock
        // sees this frame as pending.
        m_postedFrames.fetch_add(1);
    }
    // The captured shared_ptr keeps the session alive until the frame is queued on the I/O thread.
    asio::post(m_socket.get_executor(), [self = shared_from_this(), frame = std::move(frame), encrypt] {
        self->queue_frame(frame, encrypt);
        self->m_postedFrames.fetch_sub(1);
    });
}

// --- Reading -------------------------------------------------------------------------------------

// A frame already in the buffer, or already in the socket, is taken at once rather than through the I/O
// service: handing the service a read that is already done costs it a look at every socket first, a
// system call on the path of every action. A few frames at a time, then the other connections get their
// turn.
void VeskSession::start_read() {
    // A read that got less than it asked for emptied the socket: what arrives later wakes the I/O service
    // again, so the socket is not asked once more only to say it has nothing. Only within this turn: in
    // between, the service may have taken the socket's wake-up while no wait was pending.
    bool emptied = false;
    for (int frames = 0; frames < kFramesPerTurn; ++frames) {
        if (m_ended) {
            return;
        }
        const std::optional<size_t> length = buffered_frame_length();
        // The buffer is checked before reading, so frames already received are handled before more
        // bytes are asked for.
        if (length || m_readBuffer.size() >= m_readBuffer.max_size()) {
            // A frame, or a full buffer without a TAB.
            on_read(length ? asio::error_code() : asio::error::not_found, length.value_or(0));
            continue;
        }
        if (!m_directWrites && frames > 0) {
            break;  // a socket that could not be made non-blocking is read once per readiness
        }
        if (emptied) {
            wait_readable();
            return;
        }
        asio::error_code error;
        const size_t wanted = ReadSize();
        // The socket is non-blocking here, so it returns what is there or would_block, and the
        // thread never waits.
        const size_t read = m_socket.read_some(m_readBuffer.prepare(wanted), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            wait_readable();
            return;
        }
        if (error) {
            end_session();
            return;
        }
        m_readBuffer.commit(read);
        // E.g. 4096 bytes asked and 100 got: the socket is empty, and the next turn of the loop
        // waits for readiness instead.
        emptied = m_directWrites && read < wanted;
    }
    if (!m_directWrites) {
        wait_readable();
        return;
    }
    // kFramesPerTurn frames were handled: the rest is read in a later handler, after the other
    // connections' handlers.
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->start_read(); });
}

// A failed wait ends the session. A wait completing after the end does nothing.
void VeskSession::wait_readable() {
    m_socket.async_wait(asio::socket_base::wait_read,
                        [self = shared_from_this()](const asio::error_code& error) {
                            if (self->m_ended) {
                                return;
                            }
                            if (error) {
                                self->end_session();
                                return;
                            }
                            self->start_read();
                        });
}

// Returns the frame's length including its TAB, e.g. 4 for a buffer holding "abc\tde".
// m_searchedBytes is reset by on_read once a frame is consumed.
std::optional<size_t> VeskSession::buffered_frame_length() {
    const asio::const_buffer data = m_readBuffer.data();
    const char* begin = static_cast<const char*>(data.data());
    // What was searched before holds no TAB: a long frame that arrives in pieces is searched once.
    const char* tab =
        static_cast<const char*>(std::memchr(begin + m_searchedBytes, '\t', data.size() - m_searchedBytes));
    if (tab == nullptr) {
        m_searchedBytes = data.size();
        return std::nullopt;
    }
    return static_cast<size_t>(tab - begin) + 1;
}

// Asks for at least 512 bytes or the buffer's spare capacity, whichever is larger, but never more
// than 65536 or the room left below the cap. E.g. spare 200 and room 10000 give 512; spare 3000
// and room 100 give 100.
size_t VeskSession::ReadSize() const {
    const size_t room = m_readBuffer.max_size() - m_readBuffer.size();
    const size_t spare = m_readBuffer.capacity() - m_readBuffer.size();
    return std::min(std::max<size_t>(512, spare), std::min<size_t>(65536, room));
}

void VeskSession::on_read(const asio::error_code& error, size_t length) {
    // Consuming shifts the data, so a search offset kept from before would skip bytes.
    m_searchedBytes = 0;
    try {
        if (error == asio::error::not_found) {
            // The cap is reached without a TAB: the text up to the first line feed (all of it when
            // there is none) is dropped, and the connection goes on.
            const auto data = m_readBuffer.data();
            const auto begin = asio::buffers_begin(data);
            const auto end = asio::buffers_end(data);
            const auto lineFeed = std::find(begin, end, '\n');
            const size_t dropped =
                lineFeed == end ? m_readBuffer.size() : static_cast<size_t>(lineFeed - begin) + 1;
            m_readBuffer.consume(dropped);
            VESK_LOG(warn, kTag, "Message too long. Max len is [{}], buffer msg length: {}", kReadCap,
                     dropped);
            send_error_reply(VESK_SERVER_ERROR);
        } else {
            // The read buffer's data is one contiguous block.
            const asio::const_buffer data = m_readBuffer.data();
            // length - 1 leaves out the TAB. The text is copied before consume frees those bytes.
            std::string text(static_cast<const char*>(data.data()), length - 1);
            m_readBuffer.consume(length);
            handle_frame(text);
        }
    } catch (const std::exception& exception) {
        VESK_LOG(err, kTag, "Handel msg exception: {}", exception.what());
        send_error_reply(VESK_SERVER_ERROR);
    }
}

void VeskSession::handle_frame(const std::string& text) {
    // The heartbeat echo goes out unencrypted and marks the period as seen for on_heartbeat_check.
    if (text == "h") {
        queue_frame("h", false);
        m_heartbeatSeen.store(true);
        return;
    }
    // The debug lines of a frame are written or left out together: one look at the logger per frame.
    const bool debugLog = CLogger::get()->should_log(spdlog::level::debug);
    if (debugLog) {
        VESK_LOG(debug, kTag, "Receive source message, length: {}", text.size());
    }
    // A lone TAB is ignored without a reply.
    if (text.empty()) {
        return;
    }
    // A failed decryption and a frame that decrypts to empty text both give empty here, and both
    // get the invalid-ciphertext reply.
    const std::string plain = decrypt_frame(text);
    if (plain.empty()) {
        VESK_LOG(warn, kTag, "Encrypted text is invalid, length: {}", text.size());
        send_error_reply(VESK_INVALID_CIPHERTEXT);
        return;
    }
    if (debugLog) {
        VESK_LOG(debug, kWatchTag, "接收到Socket消息，解密消息, length: {}", plain.size());
    }
    const std::optional<Json::Value> root = ParseActionRoot(plain);
    if (!root) {
        send_error_reply(VESK_INVALID_JSON_FORMAT);
        return;
    }
    // A name that cannot be read as text is a failure of the frame as a whole (error reply 101).
    std::optional<std::string> name = jsonread::ToString(
        root->isObject() && root->isMember("action") ? (*root)["action"] : Json::Value::nullSingleton());
    // An empty "action" falls back to "return_action", so a frame may name its action by either
    // field.
    if (name && name->empty()) {
        name = jsonread::ToString(root->isObject() && root->isMember("return_action")
                                      ? (*root)["return_action"]
                                      : Json::Value::nullSingleton());
    }
    if (!name) {
        throw std::runtime_error("the action name is not a text");
    }
    // An unknown name and a frame its strategy cannot read get the same reply.
    const auto found = m_strategies.find(*name);
    if (found == m_strategies.end() || !found->second->ParseJson(*root)) {
        send_error_reply(VESK_INVALID_JSON_TYPE);
        return;
    }
    ActionStrategy* strategy = found->second.get();
    // Any result of bind_action other than 0 becomes VESK_ILLEGAL_USER. process_action then passes
    // it through and sends nothing to the window.
    const Vesk_ERRROR_CODE bound = bind_action(strategy) == 0 ? VESK_SUCCESS : VESK_ILLEGAL_USER;
    const Vesk_ERRROR_CODE result = process_action(strategy, bound);
    // The reply's code is 1 for a positive result and 0 otherwise.
    strategy->SetCode(result > 0 ? 1 : 0);
    strategy->SetMsg(GetVeskErrorText(result));
    if (result == VESK_PENDING) {
        // The reply is not sent (the answer comes later); it is written only for the debug log.
        if (debugLog) {
            VESK_LOG(debug, kTag, "[忽略]返回Socket消息, action: {}, code: {}, length: {}", *name,
                     result > 0 ? 1 : 0, strategy->GenerateJsonString().size());
        }
        return;
    }
    const std::string reply = strategy->GenerateJsonString();
    if (debugLog) {
        VESK_LOG(debug, kTag, "返回Socket消息, action: {}, code: {}, length: {}", *name, result > 0 ? 1 : 0,
                 reply.size());
    }
    queue_frame(reply, true);
}

// Returns the plain text, cut at its first NUL, or an empty text on any failure. The output buffer
// is 16 bytes larger than the cipher, and the decoded cipher is released with free.
std::string VeskSession::decrypt_with(const std::string& text, const Key& key) {
    const std::pair<unsigned char*, unsigned int> cipher =
        utility::Base64Decode(text.data(), static_cast<unsigned int>(text.size()));
    if (cipher.first == nullptr) {
        return std::string();
    }
    std::vector<unsigned char> plain(cipher.second + 16);
    int plainLength = 0;
    const bool decrypted = utility::aes_decrypt(cipher.first, static_cast<int>(cipher.second), key.data(),
                                                m_internals.iv->data(), plain.data(), &plainLength);
    std::free(cipher.first);
    if (!decrypted) {
        return std::string();
    }
    const char* begin = reinterpret_cast<const char*>(plain.data());
    return std::string(begin, strnlen(begin, static_cast<size_t>(plainLength)));
}

// Needs the shared iv; without it every frame is refused. Once a key is found, only that key is
// tried, for as long as the connection lasts.
std::string VeskSession::decrypt_frame(const std::string& text) {
    if (!m_internals.iv) {
        m_internals.NoteMissingIv();
        return std::string();
    }
    if (m_hasKey) {
        return decrypt_with(text, m_key);
    }
    VeskGameManager& games = VeskGameManager::getInstance();
    std::vector<std::string> candidates;
    // The latest game's key is tried first, then the key of every running game.
    candidates.push_back(games.GetLatestGameAesKey());
    VESK_LOG(debug, kTag, "Last Game Aes Key, length: {}", candidates.back().size());
    for (std::string& key : games.GetAllRunGameAesKeys()) {
        VESK_LOG(debug, kTag, "strAesKey, length: {}", key.size());
        candidates.push_back(std::move(key));
    }
    std::string plain;
    for (const std::string& candidate : candidates) {
        const std::optional<Key> key = utility::KeyFromHex(candidate);
        if (!key) {
            VESK_LOG(debug, kTag, "Skipped a game key that is not 32 hexadecimal characters, length: {}",
                     candidate.size());
            continue;
        }
        plain = decrypt_with(text, *key);
        // The first key that yields an object or null root is kept for the connection. When no key
        // fits, the last attempt's text is returned: a non-empty one leads to the invalid-JSON
        // reply rather than the invalid-ciphertext one.
        if (ParseActionRoot(plain)) {
            m_key = *key;
            m_hasKey = true;
            break;
        }
    }
    return plain;
}

// --- Binding and dispatch --------------------------------------------------------------------------

bool VeskSession::check_init_info(std::string actionId, std::string gameIdText) {
    // Holds only for an action id in the manager's table of issued ids, with a game id text.
    return !gameIdText.empty() && m_manager.IsExistActionId(actionId);
}

// As a side effect, a game that is neither starting nor running has its action ids retired.
bool VeskSession::game_still_runs(int gameId) {
    if (VeskGameManager::getInstance().IsGameStartingOrRunning(gameId)) {
        return true;
    }
    m_internals.RetireActionIds(gameId);
    return false;
}

// False until a key was found, and for game ids below 1. Otherwise the connection's key must equal
// the key of that game, read as hex.
bool VeskSession::key_belongs_to(int gameId) {
    if (!m_hasKey || gameId < 1) {
        return false;
    }
    const std::optional<Key> key =
        utility::KeyFromHex(VeskGameManager::getInstance().GetGameAesKeyFromGameid(gameId));
    return key && *key == m_key;
}

// Returns VESK_SUCCESS or VESK_ILLEGAL_USER. An init frame must carry an issued action id whose
// game id text is a valid number. Its game must be starting or running, the frame's key must be
// that game's key, and no other open connection may hold the id; then the connection is bound to
// the id and the game.
int VeskSession::bind_action(ActionStrategy* strategy) {
    const int socketId = SocketId();
    const std::string actionId = strategy->GetActionId();
    if (strategy->GetActionName() == "init") {
        const std::string gameIdText = m_manager.GetGameIdByActionId(actionId);
        const std::optional<int> gameId = GameIdFromText(gameIdText);
        if (!check_init_info(actionId, gameIdText) || !gameId) {
            VESK_LOG(warn, kTag, "Init invalid, actionId={}", actionId);
            return VESK_ILLEGAL_USER;
        }
        if (!game_still_runs(*gameId)) {
            VESK_LOG(warn, kTag, "Init invalid, the game {} of actionId={} has ended", *gameId, actionId);
            return VESK_ILLEGAL_USER;
        }
        if (!key_belongs_to(*gameId)) {
            VESK_LOG(warn, kTag, "Init invalid, the frame's key is not the key of game {}, actionId={}",
                     *gameId, actionId);
            return VESK_ILLEGAL_USER;
        }
        if (const std::optional<int> holder = m_room.OpenHolderOf(actionId, socketId)) {
            VESK_LOG(warn, kTag, "Init invalid, actionId={} is held by the open connection {}", actionId,
                     *holder);
            return VESK_ILLEGAL_USER;
        }
        m_gameId = *gameId;
        strategy->SetGameId(*gameId);
        m_room.AddInitBinding(socketId, actionId, *gameId);
        return VESK_SUCCESS;
    }

    // Any other action must carry the id this connection is bound to. An unbound connection may
    // take over an id named by a connection that is no longer open, as a reconnecting game does.
    const std::string boundAction = m_room.BindingOfSocket(socketId).first;
    if (!boundAction.empty()) {
        if (boundAction != actionId) {
            return VESK_ILLEGAL_USER;
        }
    } else {
        const std::optional<int> holder = m_room.SocketNamingAction(actionId);
        if (!holder) {
            return VESK_ILLEGAL_USER;
        }
        // The connection holding the id is still open: the id stays with it.
        if (m_room.OpenHolderOf(actionId, socketId)) {
            VESK_LOG(warn, kTag, "Illegal user: actionId={} is held by the open connection {}", actionId,
                     *holder);
            return VESK_ILLEGAL_USER;
        }
        // The binding moves from the old socket id to this one, so later frames from this
        // connection pass the first branch.
        m_room.MoveSocketBinding(*holder, socketId, actionId);
    }
    const int gameId = m_room.GameOfAction(actionId);
    // A game answers the client's close request and ends at once, so its answer, written on its own
    // connection while it ran, may be read after its end. That answer is still served: all it does is
    // have the game reported closed as answered, which it is. Nothing else of an ended game is served.
    const bool closeAnswer = !boundAction.empty() && strategy->GetActionName() == "passive_close_game";
    if (!game_still_runs(gameId) && !closeAnswer) {
        VESK_LOG(warn, kTag, "Illegal user: the game {} of actionId={} has ended", gameId, actionId);
        return VESK_ILLEGAL_USER;
    }
    if (!key_belongs_to(gameId)) {
        VESK_LOG(warn, kTag, "Illegal user: the frame's key is not the key of game {}, actionId={}", gameId,
                 actionId);
        return VESK_ILLEGAL_USER;
    }
    // Records this connection as the one deliver reaches for this action id.
    m_room.SetActionSocket(actionId, socketId);
    strategy->SetGameId(gameId);
    return VESK_SUCCESS;
}

// Each accepted action goes to the window as WM_GAME_ACTION with its message data. user_info and
// passive_close_game answer VESK_PENDING, so no reply is sent now. close_game and restart_game are
// answered at once, and their watch reports to the window later.
Vesk_ERRROR_CODE VeskSession::process_action(ActionStrategy* strategy, Vesk_ERRROR_CODE value) {
    if (value != VESK_SUCCESS) {
        return value;
    }
    const std::string name = strategy->GetActionName();
    if (name == "init") {
        auto* init = static_cast<InitStrategy*>(strategy);
        // The init action carries the login parameters of its game.
        init->SetLoginParams(
            VeskGameManager::getInstance().GetVeskLoginModelFromGameid(init->GetGameId()).loginParam);
        SendGameAction(m_internals, name, init->GetMessageData());
        return VESK_SUCCESS;
    }
    if (name == "pay") {
        SendGameAction(m_internals, name, static_cast<PayStrategy*>(strategy)->GetMessageData());
        return VESK_SUCCESS;
    }
    if (name == "login_report") {
        SendGameAction(m_internals, name, static_cast<LoginRepoetStrategy*>(strategy)->GetMessageData());
        return VESK_SUCCESS;
    }
    if (name == "support") {
        SendGameAction(m_internals, name, static_cast<SupportStrategy*>(strategy)->GetMessageData());
        return VESK_SUCCESS;
    }
    if (name == "user_info") {
        SendGameAction(m_internals, name, static_cast<UserInfoStrategy*>(strategy)->GetMessageData());
        return VESK_PENDING;
    }
    if (name == "open_window") {
        auto* openWindow = static_cast<OpenWindowStrategy*>(strategy);
        // Only web addresses reach the window, which hands them to a browser.
        if (!openWindow->HasWebAddress()) {
            VESK_LOG(warn, kTag, "open_window refused: not an http or https address, length: {}",
                     openWindow->GetUrl().size());
            return VESK_INVALID_JSON_TYPE;
        }
        SendGameAction(m_internals, name, openWindow->GetMessageData());
        return VESK_SUCCESS;
    }
    if (name == "passive_close_game") {
        // Its watch sends passive_close_game to the window once the game has ended or been killed.
        detect_process(name, strategy->GetGameId(),
                       static_cast<PassiveCloseGameStrategy*>(strategy)->GetMessageData());
        return VESK_PENDING;
    }
    if (name == "close_game") {
        detect_process(name, strategy->GetGameId(),
                       static_cast<CloseGameStrategy*>(strategy)->GetMessageData());
        return VESK_SUCCESS;
    }
    if (name == "restart_game") {
        detect_process(name, strategy->GetGameId(),
                       static_cast<RestartGameStrategy*>(strategy)->GetMessageData());
        return VESK_SUCCESS;
    }
    return VESK_SUCCESS;
}

// --- Sending -------------------------------------------------------------------------------------

void VeskSession::send_error_reply(Vesk_ERRROR_CODE code) {
    // The reply uses return_action "exception" and is encrypted like every other reply.
    Json::Value reply(Json::objectValue);
    reply["code"] = static_cast<int>(code);
    reply["msg"] = GetVeskErrorText(code);
    reply["return_action"] = "exception";
    queue_frame(jsonread::WriteCompact(reply), true);
}

// Plain text gets only the TAB. Encrypted text is AES under the connection's key and the shared
// iv, then Base64, then the TAB. Returns nothing when that fails, and the caller then drops the
// frame without a reply.
std::optional<std::string> VeskSession::make_frame(const std::string& text, bool encrypt) {
    if (!encrypt) {
        return text + '\t';
    }
    if (!m_internals.iv) {
        m_internals.NoteMissingIv();
        return std::nullopt;
    }
    std::vector<unsigned char> cipher(text.size() + 16);
    int cipherLength = 0;
    if (!utility::aes_encrypt(reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()), m_key.data(), m_internals.iv->data(),
                              cipher.data(), &cipherLength)) {
        VESK_LOG(err, kTag, "A frame could not be encrypted, length: {}", text.size());
        return std::nullopt;
    }
    char* base64 = utility::Base64Encode(cipher.data(), static_cast<unsigned long>(cipherLength));
    if (base64 == nullptr) {
        return std::nullopt;
    }
    std::string frame = base64;
    std::free(base64);
    frame += '\t';
    return frame;
}

// I/O thread only, or while it waits for the UI. After the end, frames are still taken while a
// write is under way, so they leave before the socket closes; otherwise they are dropped.
void VeskSession::queue_frame(const std::string& text, bool encrypt) {
    if (m_ended && !m_writing) {
        return;
    }
    std::optional<std::string> frame = make_frame(text, encrypt);
    if (!frame) {
        return;
    }
    m_outgoing.push_back(std::move(*frame));
    if (!m_writing) {
        do_write();
    }
}

// Runs on the delivering thread under heldLock, while the I/O thread waits for the UI. Writes what
// the socket takes now. When a rest remains or the write failed, the session is added to
// resumeWriting, and resume_writing later hands it to do_write, which writes the rest or meets the
// failure.
void VeskSession::write_while_io_waits(const std::string& text, bool encrypt) {
    if (m_ended && !m_writing) {
        return;
    }
    std::optional<std::string> frame = make_frame(text, encrypt);
    if (!frame) {
        return;
    }
    m_outgoing.push_back(std::move(*frame));
    if (m_writing) {
        return;  // the write under way takes it along
    }
    if (write_what_fits() && m_outgoing.empty()) {
        return;
    }
    m_internals.resumeWriting.push_back(shared_from_this());
}

void VeskSession::resume_writing() {
    if (!m_writing && !m_outgoing.empty()) {
        do_write();
    }
}

// Returns false only on a write error. Would-block and partial writes return true with the rest at
// the front: e.g. 4 of a 10-byte frame written leaves its last 6 bytes. A blocking socket writes
// nothing here.
bool VeskSession::write_what_fits() {
    while (m_directWrites && !m_outgoing.empty()) {
        asio::error_code error;
        const size_t written = m_socket.write_some(asio::buffer(m_outgoing.front()), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            return true;
        }
        if (error) {
            return false;
        }
        if (written < m_outgoing.front().size()) {
            m_outgoing.front().erase(0, written);
            return true;
        }
        m_outgoing.pop_front();
    }
    return true;
}

// m_writing stays true while an async_write is pending, so queue_frame only appends. Each
// completion pops the frame and loops, until the queue is empty.
void VeskSession::do_write() {
    // What the socket takes at once is written at once; only the rest waits for the socket.
    if (!write_what_fits()) {
        on_write_failed();
        return;
    }
    if (m_outgoing.empty()) {
        m_writing = false;
        // A session that ended while writing closes its socket once the queue has drained.
        if (m_ended) {
            close_socket();
        }
        return;
    }
    m_writing = true;
    asio::async_write(m_socket, asio::buffer(m_outgoing.front()),
                      [self = shared_from_this()](const asio::error_code& error, size_t /*written*/) {
                          if (error) {
                              self->on_write_failed();
                              return;
                          }
                          self->m_outgoing.pop_front();
                          self->do_write();
                      });
}

// Queued frames are dropped. A session that has not ended yet ends now, and with m_writing false
// it closes at once.
void VeskSession::on_write_failed() {
    m_writing = false;
    m_outgoing.clear();
    if (m_ended) {
        close_socket();
    } else {
        end_session();
    }
}

// Runs once. The disconnect watch is started before leaving the room, because it reads this
// connection's binding from the room.
void VeskSession::end_session() {
    if (m_ended) {
        return;
    }
    m_ended = true;
    detect_process_disconnect();
    m_room.leave(*this);
    m_heartbeatTimer.cancel();
    // What is still queued goes out first; a peer that is gone fails the write, which closes too.
    if (!m_writing) {
        close_socket();
    }
}

void VeskSession::close_socket() {
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

// --- Heartbeat check -------------------------------------------------------------------------------

void VeskSession::start_heartbeat_check() {
    m_heartbeatTimer.expires_after(m_timings.heartbeatCheck);
    std::weak_ptr<VeskSession> weak = shared_from_this();
    m_heartbeatTimer.async_wait([weak](const asio::error_code& error) {
        if (error) {
            return;
        }
        if (const std::shared_ptr<VeskSession> self = weak.lock()) {
            self->on_heartbeat_check();
        }
    });
}

// Each period consumes the heartbeat flag. The online report is sent once per connection, in the
// first period with a heartbeat after the due time and with a bound game: with the defaults, the
// first 30 s check after 1800 s. A missing heartbeat is only logged and does not end the session.
void VeskSession::on_heartbeat_check() {
    if (m_ended) {
        return;
    }
    if (m_heartbeatSeen.exchange(false)) {
        if (!m_onlineReported && m_gameId > 0 && Clock::now() >= m_onlineReportDue) {
            VESK_LOG(info, kTag, "Report OnlinePointTask, gameId={}", m_gameId);
            m_internals.SendToUi(WM_ONLINE_POINT_TASK, static_cast<WPARAM>(m_gameId), 0);
            m_onlineReported = true;
        }
    } else {
        VESK_LOG(info, kTag, "Heartbeat check timer expired. gameId={}", m_gameId);
    }
    start_heartbeat_check();
}

// --- Process watches -------------------------------------------------------------------------------

void VeskSession::detect_process(std::string actionName, int gameId, std::string json) {
    // m_closing keeps a disconnect during the watch from starting a second watch. It is cleared
    // again when the kill fails or the watch cannot start.
    m_closing.store(true);
    const std::chrono::milliseconds step = m_internals.Timings().watchStep;
    VeskServerManager::Internals& internals = m_internals;
    const bool started = internals.StartWatch(
        [self = shared_from_this(), &internals, actionName, gameId, json, step](WatchControl& control) {
            VeskGameManager& games = VeskGameManager::getInstance();
            for (int check = 1; check <= kCloseWatchChecks; ++check) {
                // The waits grow by one step each time: with 1 s steps the three checks come 1, 3
                // and 6 s after the start. When Wait returns false, the watch ends without a
                // message.
                if (!control.Wait(step * check)) {
                    return;
                }
                const bool running = games.IsGameRunning(gameId);
                VESK_LOG(info, kWatchTag, "检测进程状态，睡眠: {}s, gameId:{},状态:{}", check, gameId,
                         StateText(running));
                if (!running) {
                    SendGameAction(internals, actionName, json);
                    return;
                }
            }
            for (int attempt = 0; attempt < kKillAttempts; ++attempt) {
                // A game that ended by itself since the last check cannot be killed any more: it is
                // closed all the same.
                if (games.TerminateGameProcess(gameId) || !games.IsGameRunning(gameId)) {
                    SendGameAction(internals, actionName, json);
                    return;
                }
            }
            VESK_LOG(err, kWatchTag, "强制进程结束失败, gameId: {}", gameId);
            self->m_closing.store(false);
        });
    if (!started) {
        m_closing.store(false);
    }
}

void VeskSession::detect_process_disconnect() {
    // A game being closed by a watch is not watched again.
    if (m_closing.load()) {
        VESK_LOG(info, kWatchTag, "Socket 断开连接, 正在关闭游戏，不处理");
        return;
    }
    const auto [actionId, gameId] = m_room.BindingOfSocket(SocketId());
    VESK_LOG(info, kWatchTag, "Socket 断开连接, actionId: {}, gameId:{}", actionId, gameId);
    // A connection that was never bound to an action id or a game starts no watch.
    if (actionId.empty() || gameId == 0) {
        VESK_LOG(info, kWatchTag, "Socket 断开，不处理，无该ActionId 或 GameId");
        return;
    }
    const std::string json = GameIdJson(gameId);
    const std::chrono::milliseconds step = m_internals.Timings().watchStep;
    VeskServerManager::Internals& internals = m_internals;
    // Waits 1, 2, 3 and 4 steps (10 s in all with 1 s steps) and reports close_game only when the
    // process ended within them. A game still running after the fourth check is not reported.
    internals.StartWatch([&internals, gameId = gameId, json, step](WatchControl& control) {
        VeskGameManager& games = VeskGameManager::getInstance();
        for (int check = 1; check <= kDisconnectWatchChecks; ++check) {
            if (!control.Wait(step * check)) {
                return;
            }
            const bool running = games.IsGameRunning(gameId);
            VESK_LOG(info, kWatchTag, "检测进程状态，睡眠: {}s, gameId:{},状态:{}", check, gameId,
                     StateText(running));
            if (!running) {
                SendGameAction(internals, "close_game", json);
                return;
            }
        }
    });
}

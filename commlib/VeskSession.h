#pragma once
// One game's connection to the bridge (internal to the library).
//
// Wire protocol, both directions: a stream of frames, each a text followed by one TAB. "h" is the
// heartbeat (not encrypted; the bridge answers each with "h"). Every other frame is the Base64 text
// (no line breaks) of the AES-128-CBC cipher text, PKCS#7 padded, of a compact JSON text, under the
// game's 16-byte key and the bridge's initialisation vector; every frame on its own. The read buffer
// holds at most kReadCap bytes; the outgoing queue has no cap.
//
// A session is owned only through shared references: the room holds one while it is a member, every
// pending read and write and every queued send holds one, and a close watch holds one until it ends.
// The heartbeat timer does not keep it alive. All its work runs on the bridge's I/O thread except
// deliver (any thread; hands the frame to the I/O thread, or writes it while that thread waits for the
// window) and the watch threads (which share only
// the closing mark with it).

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commlib/ActionStrategy.h"
#include "commlib/GameBridgeMessages.h"
#include "commlib/VeskServer.h"

class VeskSession : public Participant, public std::enable_shared_from_this<VeskSession> {
public:
    static constexpr size_t kReadCap = 5242880;
    // Frames a connection's read takes in one turn of the I/O thread before the others get theirs.
    static constexpr int kFramesPerTurn = 16;

    VeskSession(asio::ip::tcp::socket socket, session_room& room, VeskServerManager& manager);
    ~VeskSession() override;
    VeskSession(const VeskSession&) = delete;
    VeskSession& operator=(const VeskSession&) = delete;

    // Joins the room, starts reading and the heartbeat check. I/O thread, once, right after
    // construction.
    void start();
    // Queues one frame: the text (its bytes up to the terminating zero), encrypted and Base64-encoded
    // when `encrypt`, then a TAB. Any thread; the work is posted to the I/O thread, except while the I/O
    // thread waits for the window (see write_while_io_waits).
    void deliver(const char* text, bool encrypt) override;
    asio::ip::tcp::socket& GetSocket() { return m_socket; }

private:
    friend struct VeskServerManager::Internals;
    using Clock = std::chrono::steady_clock;
    using Key = std::array<unsigned char, 16>;

    // Takes the frames the buffer and the socket hold, then waits for the socket.
    void start_read();
    void wait_readable();
    // The length of the first frame in the read buffer, its TAB included; none without a TAB.
    std::optional<size_t> buffered_frame_length();
    size_t ReadSize() const;
    // One frame read (error none), or a full buffer without a TAB (error not_found).
    void on_read(const asio::error_code& error, size_t length);
    void handle_frame(const std::string& text);
    // Writes the queued frames; m_writing while a write waits for the socket.
    void do_write();
    // Writes what the socket takes at once of the queued frames; false when the socket failed.
    bool write_what_fits();
    void on_write_failed();
    // The frame of a text as it goes on the wire, TAB included; none when it cannot be encrypted.
    std::optional<std::string> make_frame(const std::string& text, bool encrypt);
    void queue_frame(const std::string& text, bool encrypt);
    // deliver's path while the I/O thread is blocked in SendToUi, under Internals::heldLock: the I/O
    // thread touches no session until it has taken that lock again, so the caller (typically the window
    // answering the action inside its handler) writes the frame to the socket itself, and the answer
    // does not wait for the I/O thread to wake. What the socket does not take at once, and a failed
    // write, are left to the I/O thread (Internals::resumeWriting), which never starts a wait for the
    // socket from another thread.
    void write_while_io_waits(const std::string& text, bool encrypt);
    // I/O thread: takes up writing where write_while_io_waits left it.
    void resume_writing();
    void send_error_reply(Vesk_ERRROR_CODE code);
    // The plain text of a data frame; chooses and keeps the key on the first data frame.
    std::string decrypt_frame(const std::string& text);
    std::string decrypt_with(const std::string& text, const Key& key);
    int bind_action(ActionStrategy* strategy);
    bool check_init_info(std::string actionId, std::string gameIdText);
    // Whether the game's process is being started or runs; when it has ended, its action ids are
    // retired.
    bool game_still_runs(int gameId);
    // Whether the session's key is the key of the game's running entry.
    bool key_belongs_to(int gameId);
    Vesk_ERRROR_CODE process_action(ActionStrategy* strategy, Vesk_ERRROR_CODE value);
    void start_heartbeat_check();
    void on_heartbeat_check();
    void detect_process(std::string actionName, int gameId, std::string json);
    void detect_process_disconnect();
    // After a read or write failure: the lost-connection watch, leaving the room, the socket closed
    // once the queue is empty. Once per session.
    void end_session();
    void close_socket();

    asio::ip::tcp::socket m_socket;
    session_room& m_room;
    VeskServerManager& m_manager;
    VeskServerManager::Internals& m_internals;
    asio::streambuf m_readBuffer;
    // The bytes at the start of the read buffer already searched for a TAB.
    size_t m_searchedBytes = 0;
    std::deque<std::string> m_outgoing;
    bool m_writing = false;
    // Whether a frame may be written at once, without waiting for the socket, and the socket read until it
    // has nothing (it is non-blocking).
    bool m_directWrites = false;
    // Frames posted by deliver and not yet queued: while there are any, a later frame is posted too,
    // so that frames keep the order in which deliver was called.
    std::atomic<int> m_postedFrames{0};
    std::map<std::string, std::unique_ptr<ActionStrategy>> m_strategies;
    Key m_key{};
    bool m_hasKey = false;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_heartbeatSeen{false};
    asio::steady_timer m_heartbeatTimer;
    VeskBridgeTimings m_timings;
    int m_gameId = 0;
    Clock::time_point m_connectionTime;
    Clock::time_point m_onlineReportDue;
    bool m_onlineReported = false;
    bool m_ended = false;
};

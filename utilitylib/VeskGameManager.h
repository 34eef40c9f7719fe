#pragma once
// The client's view of its installed and running games, one per process (getInstance).
//
// It keeps an in-memory copy of the game records of list.data (VeskDownConfigUtils, which pushes
// every list it writes into UpdateAllGameConfigModel), starts a game's program with the command line
// that lets the game connect back to the game bridge, remembers each started game's process and game
// key, answers whether a game still runs, ends a game with its child processes, uninstalls games,
// and keeps the per-game login data that the client's game-login request fetches.
//
// Threads: every member may be called from any thread. One mutex guards the records, the login
// models, the running games, the run-state set, the second-instance flag and the latest game key;
// each operation takes it only for its own accesses and returns copies. It is never held while a
// process is created, waited on or terminated, nor while list.data, a download file or a manifest
// is read or written, so a list write from another thread (which calls UpdateAllGameConfigModel)
// cannot deadlock with a running operation. Members that touch files or processes block for that
// work and say so; the others only take the mutex. Nothing throws out of a member.
//
// Processes: a started game is held by its process handle, not by its process id, so a process that
// has ended is never confused with a later one that received the same id, and only the game (and
// the processes it started itself) can ever be ended through it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi/WinTypes.h"
#include "utilitylib/GameModels.h"
#include "utilitylib/UtilityExport.h"

// The start request of a game. The client fills every field; StartGame reads gameId, language,
// port and actionId.
struct ZORV_UTILITY_API GameRunConfig {
    std::string product;   // "Vesk"
    std::string reserved;  // left empty
    int uid = 0;           // the logged-in user's id
    int gameId = 0;
    std::string extra;     // empty
    std::string language;  // the current language code ("en", "cn", ...)
    int port = 0;          // the game bridge's listening port
    std::string actionId;  // the bridge's action id for this start
};

// What StartGame did.
enum GameStartResult : int {
    GameStartSuccess = 0,       // the game's process was started
    GameStartExeMissing = 1,    // the program named by the game's record does not exist (or is a folder)
    GameStartCreateFailed = 2,  // the process could not be created
};

// What the client shows for a game. Values other than these two are accepted by SetGameRunState
// and change nothing.
enum GameRunState : int {
    GameRunStateRunning = 0,
    GameRunStateNotRunning = 1,
};

// A game's login data for the current user, as the game-login request fills it. A new model has the
// values below (gameId -1, versionCode -1, everything else zero, false or empty).
struct ZORV_UTILITY_API GameLoginVeskInfoModel {
    int gameId = -1;
    int gameStatus = 0;  // 3: the game was taken down (or the request's "state" was false)
    int userStatus = 0;  // 1: the user is blocked
    bool isTestUser = false;
    std::string loginParam;  // compact JSON text handed to the game by the bridge's "init"
    int versionCode = -1;
    std::string version;
    std::string url;
};

class ZORV_UTILITY_API VeskGameManager {
public:
    // The one instance, made on first use from any thread and destroyed at process exit. Does not block
    // beyond the first construction.
    static VeskGameManager& getInstance();

    VeskGameManager(const VeskGameManager&) = delete;
    VeskGameManager& operator=(const VeskGameManager&) = delete;

    // Start-up load, once after the single-instance check: ClearGameDownLoadFileLock, then every
    // record of list.data in state 0, 3 or 4 becomes state 1 (each such record is stored back on its
    // own, so that another client process's changes to other records are kept), then every record
    // goes into the records map. Blocks for file work.
    void InitGameData();
    // Removes a lock file of list.data left from an earlier run, then checks the unfinished download
    // (VeskDownConfigUtils::CheckDownloadFile) of every record in state 0 or 1. Blocks for file work.
    void ClearGameDownLoadFileLock();

    // The in-memory records, ascending game id.
    std::vector<AllGameConfigInfoModel> GetAllGameConfigArray();
    std::map<int, AllGameConfigInfoModel> GetAllGameConfigMap();
    // A copy of the in-memory record of the id; a default record (game_id -1, state -1) when the id
    // has none. Looking an unknown id up adds nothing to the records.
    AllGameConfigInfoModel GetGameConfigInfoModelFromGameid(int gameId);
    // Sets the in-memory record of the record's game id (memory only; list.data is not touched).
    void UpdateAllGameConfigWithSimpleModel(const AllGameConfigInfoModel& record);
    // Replaces the whole records map by the given list (a later record replaces an earlier one of the
    // same id).
    void UpdateAllGameConfigModel(std::vector<AllGameConfigInfoModel> records);
    // The same with records shared with the caller, which never changes them afterwards: VeskDownConfigUtils
    // hands every list it writes this way, from any thread, so that a long list is not copied per change.
    void UpdateAllGameConfigShared(std::vector<std::shared_ptr<const AllGameConfigInfoModel>> records);
    // Removes the in-memory record of the id (memory only); true.
    bool DelegeAllGameConfigFromGameid(int gameId);

    // The state of the id's record in list.data; -1 when it has no record. Blocks for the read.
    int GetGameState(int gameId);

    // Starts the program named by the record's local_path (read from list.data) with the command line
    //   "<program>" port_id=<port> action_id=<actionId> language=<language>
    // (one blank after every argument; the program path always in quotes, an argument in quotes only
    // when it holds a blank, a tab or a quote, by the Windows rules). Missing program (or a folder):
    // the record's state becomes -1 in list.data, GameStartExeMissing. Creation failure:
    // GameStartCreateFailed, the system error code logged. Success: the id is marked running, the
    // game's key is read from its manifest (empty when it has none), the running-games entry of the id
    // (process handle, id, key) replaces an older one, and the key becomes the latest game key.
    // Blocks for the file reads and the process creation; does not wait for the game.
    GameStartResult StartGame(const GameRunConfig& config);

    // GameRunStateRunning adds the id to the run-state set, GameRunStateNotRunning removes it, any
    // other value changes nothing. The run-state set is only what the client shows; it is separate
    // from the running games that StartGame records.
    void SetGameRunState(int gameId, GameRunState state);
    GameRunState GetGameRunState(int gameId);

    // True while the process that StartGame started for the id runs (a game that ended, whatever its
    // exit code, 259 included, is not running). False for an id below 1 or never started; looking up
    // adds nothing. Does not block.
    bool IsGameRunning(int gameId);
    // True from the moment StartGame registers the game (before its process exists: a game may
    // connect back before StartGame returns) until that process has ended; false for an id never
    // started. The game bridge accepts a game's action id only while this holds. Does not block.
    bool IsGameStartingOrRunning(int gameId);
    // Ends the game's process and the processes it started directly (only processes of this user),
    // with exit code 0. False (and an error line) for an id of 0 or less, an id never started, or a
    // game whose process has already ended; true otherwise. The running-games entry stays. Blocks
    // while the processes are listed and signalled, then until the game's process is gone (at most
    // 5 s), so that IsGameRunning is false once it returns true.
    bool TerminateGameProcess(int gameId);
    // TerminateGameProcess for every id of the run-state set, ascending; false. Called when the
    // client exits or restarts itself.
    bool TerminateAllRunningGameProcessWhenExitClient();
    // Forgets the running-games entry of the id (the process is not touched); false.
    bool CloseGame(int gameId);

    // The key of the most recently started game; empty until a game was started.
    std::string GetLatestGameAesKey();
    // The keys of all running-games entries, ascending game id (an empty key gives an empty text).
    std::vector<std::string> GetAllRunGameAesKeys();
    // The key of the id's running-games entry, or an empty text.
    std::string GetGameAesKeyFromGameid(int gameId);

    // Deletes the game's files (inside its game folder only) and removes its record from list.data
    // and from memory (VeskDownConfigUtils::DelegeAllGameConfigFromGameid). The running-games entry
    // and the run state are not touched. Blocks for the file work.
    void UninstallGame(int gameId);

    // Stores a copy of the model under its gameId when that is above 0; otherwise nothing.
    void UpdateGameLoginVeskInfoModel(GameLoginVeskInfoModel model);
    // The stored model of an id above 0, else a new model.
    GameLoginVeskInfoModel GetVeskLoginModelFromGameid(int gameId);

    // The second-instance flag (false at start); CanShowClientGameTab is its negation.
    void UpdateMiniClienOverOpenStatus(bool secondInstance);
    bool CanShowClientGameTab();

private:
    VeskGameManager();
    ~VeskGameManager();

    // A started game. The process handle is shared so that an operation can use it after letting
    // the mutex go; the last holder closes it.
    struct RunningGame {
        DWORD processId = 0;
        int gameId = 0;
        std::string gameKey;
        std::shared_ptr<void> process;
        // Between the registration of the key and the creation of the process by StartGame.
        bool starting = false;
    };

    // Copy of the running-games entry of the id, or null; under the mutex.
    std::shared_ptr<void> RunningProcessOf(int gameId, DWORD* processId);
    // Lets go of the entry's process handle once the process has ended, so that the ended game is reaped
    // at once instead of staying a zombie until the client exits. Waits on a thread of its own.
    void WatchGameEnd(int gameId, std::shared_ptr<void> process);

    // A thread waiting for a game's end; done once it has returned.
    struct EndWatch {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    using SharedRecord = std::shared_ptr<const AllGameConfigInfoModel>;
    // Sets the record of its id in m_records; under the mutex.
    void PutRecordLocked(SharedRecord record);

    std::mutex m_mutex;
    // Ascending game id, one record an id. A record is never changed in place: a change replaces it, so
    // that records can be shared with the list's writer and with callers' copies in progress.
    std::vector<SharedRecord> m_records;
    std::map<int, GameLoginVeskInfoModel> m_loginModels;
    std::map<int, RunningGame> m_runningGames;
    std::set<int> m_runStates;
    bool m_secondInstance = false;
    std::string m_latestGameKey;
    // Set when the manager goes, to end the end watches; made with the first watch.
    HANDLE m_stopWatches = nullptr;
    std::mutex m_watchLock;
    std::vector<EndWatch> m_endWatches;
};

#include "utilitylib/VeskGameManager.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Sync.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace {

constexpr char kLogTag[] = "Vesk_Download";

// How long TerminateGameProcess waits for the game's process to be gone after ending it. SIGKILL
// ends a process at once; the limit only keeps a stuck kernel from holding the caller.
constexpr DWORD kTerminateWaitMs = 5000;

std::shared_ptr<void> HoldProcessHandle(HANDLE process) {
    return std::shared_ptr<void>(process, [](void* handle) { CloseHandle(handle); });
}

bool ProcessStillRuns(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// The pids of the processes whose parent is parentId, from a fresh snapshot; false when no
// snapshot could be taken.
bool ListChildProcesses(DWORD parentId, std::vector<DWORD>& children) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId) {
            children.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return true;
}

}  // namespace

VeskGameManager& VeskGameManager::getInstance() {
    static VeskGameManager instance;
    return instance;
}

VeskGameManager::VeskGameManager() = default;

VeskGameManager::~VeskGameManager() {
    std::vector<EndWatch> watches;
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        watches = std::move(m_endWatches);
        if (m_stopWatches != nullptr) {
            SetEvent(m_stopWatches);
        }
    }
    for (EndWatch& watch : watches) {
        watch.thread.join();
    }
    if (m_stopWatches != nullptr) {
        CloseHandle(m_stopWatches);
    }
}

void VeskGameManager::WatchGameEnd(int gameId, std::shared_ptr<void> process) {
    std::lock_guard<std::mutex> lock(m_watchLock);
    if (m_stopWatches == nullptr) {
        m_stopWatches = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (m_stopWatches == nullptr) {
            // The game is reaped when its entry is replaced or the client ends; nothing else is lost.
            VESK_LOG(err, kLogTag, "the end of game {} cannot be watched", gameId);
            return;
        }
    }
    // Watches of games that ended before are joined here, so that they do not pile up.
    for (auto it = m_endWatches.begin(); it != m_endWatches.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_endWatches.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    const HANDLE stop = m_stopWatches;
    std::thread thread([this, gameId, process = std::move(process), stop, done]() mutable {
        HANDLE handles[] = {process.get(), stop};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
            VESK_LOG(info, kLogTag, "the process of game {} has ended", gameId);
            std::shared_ptr<void> ended;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                const auto found = m_runningGames.find(gameId);
                if (found != m_runningGames.end() && found->second.process == process) {
                    ended = std::move(found->second.process);
                }
            }
            // The last handles go here, after the mutex: closing them reaps the ended process.
            ended.reset();
        }
        process.reset();
        done->store(true);
    });
    m_endWatches.push_back(EndWatch{std::move(thread), std::move(done)});
}

void VeskGameManager::InitGameData() {
    try {
        ClearGameDownLoadFileLock();

        std::vector<AllGameConfigInfoModel> records = VeskDownConfigUtils::GetAllGameConfigArray();
        bool writeFailed = false;
        for (AllGameConfigInfoModel& record : records) {
            if (record.state != 0 && record.state != 3 && record.state != 4) {
                continue;
            }
            record.state = 1;
            // One record at a time: each change is then a whole read-modify-write under the list's
            // lock, so a record that another client process writes meanwhile is not overwritten by
            // this start-up's older copy of the list.
            if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
                writeFailed = true;
            }
        }
        if (writeFailed) {
            VESK_LOG(err, kLogTag, "InitGameData: a record could not be marked as interrupted");
            records = VeskDownConfigUtils::GetAllGameConfigArray();
        }

        std::lock_guard<std::mutex> lock(m_mutex);
        for (AllGameConfigInfoModel& record : records) {
            PutRecordLocked(std::make_shared<const AllGameConfigInfoModel>(std::move(record)));
        }
    } catch (const std::exception& error) {
        VESK_LOG(err, kLogTag, "InitGameData failed: {}", error.what());
    }
}

void VeskGameManager::ClearGameDownLoadFileLock() {
    try {
        VeskDownConfigUtils::RemoveConfigLockFile();
        for (const AllGameConfigInfoModel& record : VeskDownConfigUtils::GetAllGameConfigArray()) {
            if (record.state == 0 || record.state == 1) {
                VeskDownConfigUtils::CheckDownloadFile(record);
            }
        }
    } catch (const std::exception& error) {
        VESK_LOG(err, kLogTag, "ClearGameDownLoadFileLock failed: {}", error.what());
    }
}

std::vector<AllGameConfigInfoModel> VeskGameManager::GetAllGameConfigArray() {
    std::vector<SharedRecord> shared;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        shared = m_records;
    }
    // The records are copied outside the lock: they never change once shared.
    std::vector<AllGameConfigInfoModel> records;
    records.reserve(shared.size());
    for (const SharedRecord& record : shared) {
        records.push_back(*record);
    }
    return records;
}

std::map<int, AllGameConfigInfoModel> VeskGameManager::GetAllGameConfigMap() {
    std::map<int, AllGameConfigInfoModel> records;
    for (AllGameConfigInfoModel& record : GetAllGameConfigArray()) {
        const int gameId = record.game_id;
        records.emplace_hint(records.end(), gameId, std::move(record));
    }
    return records;
}

namespace {

bool IdLess(const std::shared_ptr<const AllGameConfigInfoModel>& record, int gameId) {
    return record->game_id < gameId;
}

}  // namespace

AllGameConfigInfoModel VeskGameManager::GetGameConfigInfoModelFromGameid(int gameId) {
    AllGameConfigInfoModel record;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::lower_bound(m_records.begin(), m_records.end(), gameId, IdLess);
        if (found != m_records.end() && (*found)->game_id == gameId) {
            record = **found;
        }
    }
    VESK_LOG(debug, kLogTag, "内存获取游戏状态，gameid=={}，状态==={}", record.game_id, record.state);
    return record;
}

void VeskGameManager::PutRecordLocked(SharedRecord record) {
    const auto at = std::lower_bound(m_records.begin(), m_records.end(), record->game_id, IdLess);
    if (at != m_records.end() && (*at)->game_id == record->game_id) {
        *at = std::move(record);
    } else {
        m_records.insert(at, std::move(record));
    }
}

void VeskGameManager::UpdateAllGameConfigWithSimpleModel(const AllGameConfigInfoModel& record) {
    auto shared = std::make_shared<const AllGameConfigInfoModel>(record);
    std::lock_guard<std::mutex> lock(m_mutex);
    PutRecordLocked(std::move(shared));
}

void VeskGameManager::UpdateAllGameConfigModel(std::vector<AllGameConfigInfoModel> records) {
    std::vector<SharedRecord> shared;
    shared.reserve(records.size());
    for (AllGameConfigInfoModel& record : records) {
        shared.push_back(std::make_shared<const AllGameConfigInfoModel>(std::move(record)));
    }
    UpdateAllGameConfigShared(std::move(shared));
}

void VeskGameManager::UpdateAllGameConfigShared(std::vector<SharedRecord> records) {
    // One look at the logger for the whole list: a long list is handed over on every change.
    if (CLogger::get()->should_log(spdlog::level::debug)) {
        for (const SharedRecord& record : records) {
            VESK_LOG(debug, kLogTag, "开始更新内存状态态，gameid=={}，状态==={}", record->game_id,
                     record->state);
        }
    }
    // Lists come mostly in strictly ascending ids, which is already the order kept. Otherwise they are
    // ordered by id, and of the records of one id the last one given stays.
    const auto ascending = [](const SharedRecord& a, const SharedRecord& b) {
        return a->game_id < b->game_id;
    };
    const bool strictlyAscending =
        std::adjacent_find(records.begin(), records.end(), [](const SharedRecord& a, const SharedRecord& b) {
            return a->game_id >= b->game_id;
        }) == records.end();
    if (!strictlyAscending) {
        std::stable_sort(records.begin(), records.end(), ascending);
        std::vector<SharedRecord> unique;
        unique.reserve(records.size());
        for (SharedRecord& record : records) {
            if (!unique.empty() && unique.back()->game_id == record->game_id) {
                unique.back() = std::move(record);
            } else {
                unique.push_back(std::move(record));
            }
        }
        records.swap(unique);
    }
    VESK_LOG(debug, kLogTag, "UpdateAllGameConfigModel更新完成");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.swap(records);
    }
    // The records replaced are freed here, outside the lock.
}

bool VeskGameManager::DelegeAllGameConfigFromGameid(int gameId) {
    SharedRecord removed;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::lower_bound(m_records.begin(), m_records.end(), gameId, IdLess);
    if (found != m_records.end() && (*found)->game_id == gameId) {
        removed = std::move(*found);
        m_records.erase(found);
    }
    return true;
}

int VeskGameManager::GetGameState(int gameId) {
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId);
    return record.game_id <= 0 ? -1 : record.state;
}

GameStartResult VeskGameManager::StartGame(const GameRunConfig& config) {
    try {
        const int gameId = config.gameId;
        AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId);

        // Each argument is quoted by the rules the game's command-line parser applies, so a value
        // holding a blank or a quote stays one argument and cannot add others.
        const std::string arguments[] = {"port_id=" + std::to_string(config.port),
                                         "action_id=" + config.actionId, "language=" + config.language};
        std::wstring commandLineArgs;
        for (const std::string& argument : arguments) {
            std::wstring wideArgument;
            CCharacterConversion::AnsiToUnicode(argument, wideArgument);
            commandLineArgs += winapi::QuoteCommandLineArgument(wideArgument) + L" ";
        }
        std::wstring recordedPath;
        CCharacterConversion::AnsiToUnicode(record.local_path, recordedPath);
        // The game sees its own path, and the log shows it, as this system writes it, whatever form the
        // record keeps it in.
        const std::wstring exePath =
            recordedPath.empty() ? recordedPath : winapi::FromNativePath(winapi::ToNativePath(recordedPath));
        VESK_LOG(debug, kLogTag, "commandLineArgs={}", winapi::WideToUtf8(commandLineArgs));
        VESK_LOG(debug, kLogTag, "exePath={}", winapi::WideToUtf8(exePath));

        if (record.local_path.empty() || FileOps::FileExist(exePath.c_str()) != 1) {
            if (record.game_id == gameId && gameId > 0) {
                record.state = -1;
                if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
                    VESK_LOG(err, kLogTag, "StartGame: the missing program of game {} could not be recorded",
                             gameId);
                }
            }
            return GameStartExeMissing;
        }

        // The program name is the first token of the command line and is always quoted; a quote
        // inside it could not be, and would shift every argument after it.
        if (exePath.find(L'"') != std::wstring::npos) {
            VESK_LOG(err, kLogTag, "Error starting process. Error code:{}", ERROR_INVALID_NAME);
            return GameStartCreateFailed;
        }
        std::wstring commandLine = winapi::QuoteProgramName(exePath) + L" " + commandLineArgs;

        // The key goes in before the process starts: a game may send "init" as soon as it runs, and
        // the bridge accepts it only under a registered key.
        std::string gameKey;
        const VeskmanifestModel manifest = VeskDownConfigUtils::GetGameMainifestModel(gameId);
        if (!manifest.SecretKey.empty()) {
            gameKey = VeskDownConfigUtils::AesDecrptyKey(manifest.SecretKey);
        }
        std::optional<RunningGame> previous;
        std::string previousLatestKey;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_runningGames.find(gameId);
            if (found != m_runningGames.end()) {
                previous = found->second;
            }
            previousLatestKey = m_latestGameKey;
            RunningGame& slot = m_runningGames[gameId];
            slot.gameId = gameId;
            slot.gameKey = gameKey;
            slot.starting = true;
            m_latestGameKey = gameKey;
        }

        STARTUPINFOW startupInfo{};
        startupInfo.cb = sizeof(startupInfo);
        PROCESS_INFORMATION processInfo{};
        if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startupInfo, &processInfo)) {
            VESK_LOG(err, kLogTag, "Error starting process. Error code:{}", GetLastError());
            // Nothing runs under the key: the entry goes back to what it was.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (previous) {
                m_runningGames[gameId] = std::move(*previous);
            } else {
                m_runningGames.erase(gameId);
            }
            m_latestGameKey = previousLatestKey;
            return GameStartCreateFailed;
        }
        CloseHandle(processInfo.hThread);
        std::shared_ptr<void> process = HoldProcessHandle(processInfo.hProcess);
        VESK_LOG(debug, kLogTag, "Process started successfully.");

        SetGameRunState(gameId, GameRunStateRunning);

        std::shared_ptr<void> replaced;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            RunningGame& slot = m_runningGames[gameId];
            // The older entry's handle is closed after the mutex is let go.
            replaced = std::move(slot.process);
            slot.processId = processInfo.dwProcessId;
            slot.gameId = gameId;
            slot.gameKey = gameKey;
            slot.process = std::move(process);
            slot.starting = false;
        }
        previous.reset();
        WatchGameEnd(gameId, RunningProcessOf(gameId, nullptr));
        VESK_LOG(debug, kLogTag, "processInfo.dwProcessId=={}.", processInfo.dwProcessId);
        return GameStartSuccess;
    } catch (const std::exception& error) {
        VESK_LOG(err, kLogTag, "StartGame failed: {}", error.what());
        return GameStartCreateFailed;
    }
}

void VeskGameManager::SetGameRunState(int gameId, GameRunState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (state == GameRunStateRunning) {
        m_runStates.insert(gameId);
    } else if (state == GameRunStateNotRunning) {
        m_runStates.erase(gameId);
    }
}

GameRunState VeskGameManager::GetGameRunState(int gameId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runStates.count(gameId) != 0 ? GameRunStateRunning : GameRunStateNotRunning;
}

std::shared_ptr<void> VeskGameManager::RunningProcessOf(int gameId, DWORD* processId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_runningGames.find(gameId);
    if (found == m_runningGames.end()) {
        return nullptr;
    }
    if (processId != nullptr) {
        *processId = found->second.processId;
    }
    return found->second.process;
}

bool VeskGameManager::IsGameRunning(int gameId) {
    if (gameId < 1) {
        return false;
    }
    const std::shared_ptr<void> process = RunningProcessOf(gameId, nullptr);
    // The exit code cannot tell: a game may end with 259 (STILL_ACTIVE). Only the handle's wait can.
    return process != nullptr && ProcessStillRuns(process.get());
}

bool VeskGameManager::IsGameStartingOrRunning(int gameId) {
    if (gameId < 1) {
        return false;
    }
    std::shared_ptr<void> process;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_runningGames.find(gameId);
        if (found == m_runningGames.end()) {
            return false;
        }
        if (found->second.starting) {
            return true;
        }
        process = found->second.process;
    }
    return process != nullptr && ProcessStillRuns(process.get());
}

bool VeskGameManager::TerminateGameProcess(int gameId) {
    if (gameId <= 0) {
        return false;
    }
    DWORD gameProcessId = 0;
    const std::shared_ptr<void> process = RunningProcessOf(gameId, &gameProcessId);
    if (process == nullptr) {
        return false;
    }
    if (!ProcessStillRuns(process.get())) {
        VESK_LOG(err, kLogTag, "无法打开进程 ");
        return false;
    }

    // The game's own handle keeps its pid from being reused while we hold it, so its children are
    // found by that pid. A child's pid is pinned only once it is opened: it is opened first and then
    // kept only when a second snapshot still shows it as the game's child, so a pid that a child
    // left and another process took in between is never ended.
    std::vector<DWORD> candidates;
    if (!ListChildProcesses(gameProcessId, candidates)) {
        return false;
    }
    std::map<DWORD, std::shared_ptr<void>> opened;
    for (DWORD childId : candidates) {
        HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, childId);
        if (child != nullptr) {
            opened[childId] = HoldProcessHandle(child);
        }
    }
    std::vector<DWORD> confirmed;
    if (!opened.empty() && !ListChildProcesses(gameProcessId, confirmed)) {
        return false;
    }

    // The game goes first, so that it cannot start new children while its children are ended.
    TerminateProcess(process.get(), 0);
    for (DWORD childId : confirmed) {
        const auto found = opened.find(childId);
        if (found != opened.end()) {
            TerminateProcess(found->second.get(), 0);
        }
    }
    WaitForSingleObject(process.get(), kTerminateWaitMs);
    return true;
}

bool VeskGameManager::TerminateAllRunningGameProcessWhenExitClient() {
    std::set<int> running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = m_runStates;
    }
    for (int gameId : running) {
        TerminateGameProcess(gameId);
    }
    return false;
}

bool VeskGameManager::CloseGame(int gameId) {
    std::shared_ptr<void> process;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_runningGames.find(gameId);
    if (found != m_runningGames.end()) {
        process = std::move(found->second.process);
        m_runningGames.erase(found);
    }
    return false;
}

std::string VeskGameManager::GetLatestGameAesKey() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latestGameKey;
}

std::vector<std::string> VeskGameManager::GetAllRunGameAesKeys() {
    std::vector<std::string> keys;
    std::lock_guard<std::mutex> lock(m_mutex);
    keys.reserve(m_runningGames.size());
    for (const auto& entry : m_runningGames) {
        keys.push_back(entry.second.gameKey);
    }
    return keys;
}

std::string VeskGameManager::GetGameAesKeyFromGameid(int gameId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_runningGames.find(gameId);
    return found == m_runningGames.end() ? std::string() : found->second.gameKey;
}

void VeskGameManager::UninstallGame(int gameId) {
    VESK_LOG(debug, kLogTag, "UninstallGame={}", gameId);
    try {
        if (!VeskDownConfigUtils::DelegeAllGameConfigFromGameid(gameId)) {
            VESK_LOG(err, kLogTag, "UninstallGame: game {} could not be removed", gameId);
        }
    } catch (const std::exception& error) {
        VESK_LOG(err, kLogTag, "UninstallGame failed: {}", error.what());
    }
    VESK_LOG(debug, kLogTag, "UninstallGame 完成={}", gameId);
}

void VeskGameManager::UpdateGameLoginVeskInfoModel(GameLoginVeskInfoModel model) {
    if (model.gameId <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const int gameId = model.gameId;
    m_loginModels[gameId] = std::move(model);
}

GameLoginVeskInfoModel VeskGameManager::GetVeskLoginModelFromGameid(int gameId) {
    if (gameId <= 0) {
        return GameLoginVeskInfoModel();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_loginModels.find(gameId);
    return found == m_loginModels.end() ? GameLoginVeskInfoModel() : found->second;
}

void VeskGameManager::UpdateMiniClienOverOpenStatus(bool secondInstance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secondInstance = secondInstance;
}

bool VeskGameManager::CanShowClientGameTab() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_secondInstance;
}

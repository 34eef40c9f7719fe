/*
 * Downloads a game package part by part with libcurl into part files, resuming each part from the
 * size of its file, checking each finished part's MD5, and saving progress to the game's download
 * file and game record through VeskDownConfigUtils. StartDownload runs RunDownload on the calling
 * thread, while PauseDownload, ResumeDownload and CancelDownload only set flags that the transfer
 * callback OnTransferInfo and WaitUnlessCancelled read. For each part, TransferPart configures the
 * handle, OnData writes the data and sets flags when a limit is hit, and EndOfTransfer turns those
 * flags and the libcurl code into a PartEnd. RunDownload retries broken connections and failed
 * host look-ups after waits, and hands every other failure to FailDownload, which marks the record
 * stopped and posts WM_DOWNLOAD_ERROR. Disk room for what is left of the package is held in m_Room
 * before any transfer and released when StartDownload returns.
 */
#include "client/requests/VeskFileDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/winapi/Paths.h"
#include "utilitylib/DiskSpace.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskDownConfigUtils.h"

// OnTransferInfo is declared with int64_t offsets but is handed to libcurl as its transfer-info
// callback, so the build stops if curl_off_t is a different type.
static_assert(std::is_same<curl_off_t, int64_t>::value, "the transfer callbacks take libcurl's offsets");

namespace {

constexpr char kTag[] = "Vesk_Download";
// Values of the game record's state field as this file reads and writes them: 4 and 5 count as
// already downloaded, and a record in state 3 keeps that state when a run starts.
constexpr int kStateDownloading = 0;
constexpr int kStateStopped = 1;
constexpr int kStateDownloaded = 2;
constexpr int kStateUpdateRequested = 3;
constexpr int kStateUnpacking = 4;
constexpr int kStateInstalled = 5;
// Failed host look-ups tolerated before the download fails; the counter is g_LookupRetries, which
// OnTransferInfo clears once data arrives.
constexpr int kLookupRetries = 3;
// Until the last part has passed its check the package is not complete, whatever its bytes say.
constexpr double kMostBeforeChecked = 0.99;
// 256 KiB, passed as CURLOPT_BUFFERSIZE, which bounds how much OnData receives per call.
constexpr long kReceiveBuffer = 256 * 1024;

// Host look-up retries since data last arrived, across every downloader of the process.
std::atomic<int> g_LookupRetries{0};

// curl_global_init must run before the first curl_easy_init and is not thread-safe, so call_once
// makes exactly one call even when downloaders are created on several threads.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether files can be made in the folder: it is a folder this user may write in, or the nearest folder
// above it that exists is.
bool FolderWritable(const std::string& path) {
    // Climbs towards the root until a path exists: for a missing "/a/b/c" under an existing "/a",
    // "/a" is judged. The depth limit of 256 bounds the loop.
    std::filesystem::path folder(winapi::ToNativePathA(path));
    for (int depth = 0; depth < 256 && !folder.empty(); ++depth) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(folder, error);
        if (std::filesystem::exists(status)) {
            // Both W_OK and X_OK are needed, because creating entries in a folder requires write
            // and search permission.
            return std::filesystem::is_directory(status) && ::access(folder.c_str(), W_OK | X_OK) == 0;
        }
        // At the root the parent equals the path itself, which ends the loop without reaching the
        // depth limit.
        const std::filesystem::path parent = folder.lexically_normal().parent_path();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    return false;
}

// Bytes of the regular file at the client path; 0 when there is none.
int64_t FileBytes(const std::string& path) {
    struct stat status {};
    // stat follows links; a missing path or anything other than a regular file counts as 0 bytes.
    if (::stat(winapi::ToNativePathA(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(status.st_size);
}

// Removes the regular file at the native path when it is empty.
void RemoveIfEmpty(const std::string& nativePath) {
    struct stat status {};
    // lstat is used so that a symbolic link is never followed or removed. A file already gone
    // (ENOENT) is not logged.
    if (::lstat(nativePath.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
        ::unlink(nativePath.c_str()) != 0 && errno != ENOENT) {
        VESK_LOG(err, kTag, "the empty part file {} could not be deleted: {}", nativePath,
                 std::strerror(errno));
    }
}

// Lowers only A to Z, so the stored digest text can be compared with the md5 result regardless of
// its letter case.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// How one part's transfer ended. RunDownload moves on after Complete, waits and tries again after
// Broken and LookupFailed, and returns false after every other value.
enum class VeskFileDownloader::PartEnd {
    Complete,
    Cancelled,
    Broken,
    LookupFailed,
    TimedOut,
    Failed,
    CannotOpen,
    WriteFailed,
    TooLarge,
    NoLength,
    NoRoom,
    SpaceUnknown
};

// The saved download state is loaded only when the download file exists and names a game id above
// 0; the saved currentDownIndex becomes the part to resume. Otherwise m_DownInfo is left as
// constructed, and RunDownload tries to prepare it again.
VeskFileDownloader::VeskFileDownloader(const GameInfo& info, HWND window) : m_Info(info), m_Window(window) {
    InitCurlOnce();
    m_Curl = curl_easy_init();
    if (VeskDownConfigUtils::CheckExisDownConfigFile(m_Info)) {
        GameDownInfoModel downInfo = VeskDownConfigUtils::GetGameDownInfoModel(m_Info.game_id);
        if (downInfo.game_id > 0) {
            m_ListRecord = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(m_Info.game_id);
            m_PartIndex = downInfo.currentDownIndex;
            m_DownInfo = std::move(downInfo);
        }
    }
    VESK_LOG(info, kTag, "VeskFileDownloader 构造信息，游戏:{}，版本: {} - {} ，链接:{}", m_Info.game_id,
             m_Info.version_code, m_Info.version, m_Info.down_url);
}

VeskFileDownloader::~VeskFileDownloader() {
    VESK_LOG(info, kTag, "释放VeskFileDownloader");
    // The callback is cleared before the part file and handle are closed.
    m_ProgressCallback = nullptr;
    if (m_PartFile >= 0) {
        ::close(m_PartFile);
    }
    if (m_Curl != nullptr) {
        curl_easy_cleanup(m_Curl);
    }
}

// Unpausing happens under m_WaitLock and then wakes any waiter, so a retry wait in progress can go
// on. When another call is already running the download, this call returns true at once instead of
// waiting for it.
bool VeskFileDownloader::StartDownload() {
    VESK_LOG(info, kTag, "StartDownload gameid={}", m_Info.game_id);
    {
        std::lock_guard<std::mutex> lock(m_WaitLock);
        m_Paused = false;
    }
    m_Wake.notify_all();
    // exchange returns the old value: true means another thread is inside RunDownload.
    if (m_Running.exchange(true)) {
        return true;
    }
    bool done = false;
    if (m_Cancelled) {
        VESK_LOG(info, kTag, "下载已取消，不再开始，游戏id:{}", m_Info.game_id);
    } else {
        done = RunDownload();
    }
    // The room held by HoldPackage or ReplyFits is released whatever the outcome, including on
    // cancel.
    m_Room.Release();
    m_Running = false;
    return done;
}

bool VeskFileDownloader::PauseDownload() {
    VESK_LOG(info, kTag, "PauseDownload gameid={}", m_Info.game_id);
    // Returns true only when this call changed the state. No wake is needed here, because waiters
    // only wait for the pause to end; the running transfer sees the flag in OnTransferInfo.
    return !m_Paused.exchange(true);
}

bool VeskFileDownloader::ResumeDownload() {
    VESK_LOG(info, kTag, "ResumeDownload gameid={}", m_Info.game_id);
    bool wasPaused = false;
    {
        std::lock_guard<std::mutex> lock(m_WaitLock);
        // The change is made under m_WaitLock so that it cannot fall between a waiter's check of
        // its predicate and its sleep, which would lose the wake.
        wasPaused = m_Paused.exchange(false);
    }
    m_Wake.notify_all();
    return wasPaused;
}

void VeskFileDownloader::CancelDownload() {
    {
        // Set under the lock for the same reason as in ResumeDownload; the transfer itself sees
        // the flag at its next OnTransferInfo call and aborts.
        std::lock_guard<std::mutex> lock(m_WaitLock);
        m_Cancelled = true;
    }
    m_Wake.notify_all();
    VESK_LOG(info, kTag, "执行 CancelDownload 取消下载，游戏id:{}", m_Info.game_id);
}

double VeskFileDownloader::GetProgress() const {
    return m_Progress.load();
}

bool VeskFileDownloader::IsPaused() const {
    return m_Paused.load();
}

// Works from the saved download file alone, with no downloader. Example: 4 parts, current index 2,
// a part total of 1000 bytes with 500 on disk gives (2 + 0.5) / 4 = 0.625. The result is capped at
// 0.99, and a bad index or an empty list gives 0.
double VeskFileDownloader::ProgressOnDisk(int gameId) {
    const GameDownInfoModel saved = VeskDownConfigUtils::GetGameDownInfoModel(gameId);
    const int count = static_cast<int>(saved.data.size());
    if (saved.game_id < 1 || count == 0 || saved.currentDownIndex < 0 || saved.currentDownIndex >= count) {
        return 0;
    }
    const GameDownDataModel& part = saved.data[static_cast<size_t>(saved.currentDownIndex)];
    const int64_t onDisk = VeskDownConfigUtils::getFileSize(saved);
    // A part of unknown size (0 or less) adds nothing; more bytes than announced still count as at
    // most one whole part.
    const double fraction =
        part.totlebytes > 0 ? std::min(1.0, static_cast<double>(onDisk) / static_cast<double>(part.totlebytes)) : 0;
    return std::min(kMostBeforeChecked, (saved.currentDownIndex + fraction) / count);
}

bool VeskFileDownloader::RunDownload() {
    // The record is read again on each run, because the game may have been uninstalled since this
    // downloader was created.
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(m_Info.game_id);
    if (record.game_id < 1 || m_DownInfo.game_id < 1) {
        // The game was uninstalled while this downloader lived, or its records could not be prepared when
        // it was made: prepare them now.
        VESK_LOG(info, kTag, "卸载完立即下载");
        if (VeskDownConfigUtils::CheckExisDownConfigFile(m_Info)) {
            GameDownInfoModel downInfo = VeskDownConfigUtils::GetGameDownInfoModel(m_Info.game_id);
            if (downInfo.game_id > 0) {
                record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(m_Info.game_id);
                m_PartIndex = downInfo.currentDownIndex;
                m_DownInfo = std::move(downInfo);
            }
        }
    }
    m_ListRecord = record;
    // Nothing is transferred: progress 1.0 is reported and the call counts as success.
    if (record.state == kStateUnpacking || record.state == kStateInstalled) {
        VESK_LOG(info, kTag, "已经下载完成return");
        m_Progress = 1.0;
        if (m_ProgressCallback) {
            m_ProgressCallback(record, 1.0);
        }
        return true;
    }
    // An update asked for while the record shows the game downloading is refused.
    if (record.state == kStateDownloading && m_Info.update_flag == 1) {
        VESK_LOG(info, kTag, "当前正在下载中，不允许更新");
        return false;
    }
    if (m_DownInfo.game_id < 1) {
        // Its parts list did not come, or its download file could not be written in the install folder.
        // The game keeps a record all the same, so that the player can continue (or uninstall) it from
        // the folder chosen rather than start over. A game recorded already (Continue asks with no
        // folder) is prepared in its record's folder, which is the one to judge.
        const bool recorded = record.game_id == m_Info.game_id;
        if (!recorded && !VeskDownConfigUtils::AddStoppedRecord(m_Info)) {
            VESK_LOG(err, kTag, "the stopped download of game {} could not be recorded", m_Info.game_id);
        }
        const std::string& folder = recorded ? record.user_select_path : m_Info.user_select_path;
        FailDownload("the game's download could not be prepared",
                     FolderWritable(folder) ? kDownloadFailedNetwork : kDownloadFailedFolder);
        return false;
    }
    m_PartCount = static_cast<int>(m_DownInfo.data.size());
    VESK_LOG(info, kTag, "当前下载的index=[{}]", m_PartIndex);
    // The saved index must name a listed part, or data[] below would be read out of range.
    if (m_PartIndex < 0 || m_PartIndex >= m_PartCount) {
        VESK_LOG(err, kTag, "当前创建的下载对象有问题 index={} parts={}", m_PartIndex, m_PartCount);
        FailDownload("the download file names no such part", kDownloadFailedCheck);
        return false;
    }
    if (m_Curl == nullptr) {
        FailDownload("no transfer handle", kDownloadFailedNetwork);
        return false;
    }
    // Room is held for the whole remainder before any byte is fetched, so a package that cannot
    // fit fails at once rather than part way through.
    switch (HoldPackage()) {
        case diskspace::HoldResult::kHeld:
            break;
        case diskspace::HoldResult::kNoRoom:
            FailDownload("the package does not fit in the free space of the install folder's disk",
                         kDownloadFailedDiskFull);
            return false;
        case diskspace::HoldResult::kSpaceUnknown:
            FailDownload("the free space of the install folder's disk cannot be read",
                         kDownloadFailedSpaceUnknown);
            return false;
    }
    // Any state other than 3 becomes 0 (downloading) for the run; SetListState writes nothing if
    // the state is already 0.
    if (record.state != kStateUpdateRequested) {
        SetListState(kStateDownloading);
    }

    // Breaks of the connection in a row that brought no new data.
    int breaks = 0;
    // Each pass handles the part at m_PartIndex; passes after Broken or LookupFailed repeat the
    // same part.
    for (;;) {
        if (m_Cancelled) {
            VESK_LOG(info, kTag, "请求已经取消，游戏id:{}", m_Info.game_id);
            return false;
        }
        const int index = m_PartIndex;
        GameDownDataModel& part = m_DownInfo.data[static_cast<size_t>(index)];
        m_DownInfo.currentDownIndex = index;
        // The file's size is the resume offset. m_PartStart and m_PartBytes start equal, so
        // m_PartBytes > m_PartStart afterwards means this pass brought data.
        const int64_t onDisk = VeskDownConfigUtils::getFileSize(m_DownInfo);
        m_PartStart = onDisk;
        m_PartBytes = onDisk;
        PartEnd end = PartEnd::Complete;
        // A part whose file already holds its announced size goes straight to its check. A part of
        // unknown size is always requested.
        if (part.totlebytes <= 0 || onDisk < part.totlebytes) {
            end = TransferPart(part, index, m_PartCount);
        }
        // Only breaks in a row that brought no data count towards the growing delay.
        if (m_PartBytes > m_PartStart) {
            breaks = 0;
        }
        switch (end) {
            case PartEnd::Complete:
                if (!FinishPart(index)) {
                    return false;
                }
                if (index == m_PartCount - 1) {
                    return true;
                }
                m_PartIndex = index + 1;
                breaks = 0;
                continue;
            case PartEnd::Cancelled:
                VESK_LOG(info, kTag, "请求已经取消，返回状态 CURLE_ABORTED_BY_CALLBACK");
                return false;
            case PartEnd::Broken: {
                ++breaks;
                // Doubling delay: with a first delay of 500 ms, the first, second and third breaks
                // wait 500, 1000 and 2000 ms. The shift is capped at 16 to avoid overflow, and the
                // delay is capped at longestReconnectDelay.
                const std::chrono::milliseconds grown =
                    m_Timing.firstReconnectDelay * (1 << std::min(breaks - 1, 16));
                const std::chrono::milliseconds delay = std::min(grown, m_Timing.longestReconnectDelay);
                VESK_LOG(info, kTag, "网络中断回复，{}ms后开始重新构建下载", delay.count());
                if (!WaitUnlessCancelled(delay)) {
                    return false;
                }
                continue;
            }
            case PartEnd::LookupFailed: {
                // The counter is shared by every downloader in the process. With kLookupRetries 3,
                // the waits are step × 1, 2 and 3, and the fourth failure without data in between
                // fails the download.
                const int retry = ++g_LookupRetries;
                if (retry > kLookupRetries) {
                    FailDownload("the host could not be looked up", kDownloadFailedNetwork);
                    return false;
                }
                const auto delay = m_Timing.lookupRetryStep * retry;
                VESK_LOG(info, kTag, "拔网线操作，{}ms后开始重新构建下载", delay.count());
                if (!WaitUnlessCancelled(delay)) {
                    return false;
                }
                continue;
            }
            // libcurl also reports the low-speed limit set in TransferPart as
            // CURLE_OPERATION_TIMEDOUT, so a stalled transfer ends here, not in a retry.
            case PartEnd::TimedOut:
                FailDownload("the transfer timed out", kDownloadFailedNetwork);
                return false;
            case PartEnd::Failed:
                FailDownload("the transfer failed", kDownloadFailedNetwork);
                return false;
            case PartEnd::CannotOpen:
                FailDownload("the part file cannot be opened", kDownloadFailedFolder);
                return false;
            case PartEnd::WriteFailed: {
                // The part's file is deleted and its saved bytes zeroed, so the next run fetches
                // it from the start. ENOSPC, EDQUOT and EFBIG report a full disk; other errors
                // report the folder.
                DiscardPart(part);
                const bool full = m_WriteError == ENOSPC || m_WriteError == EDQUOT || m_WriteError == EFBIG;
                FailDownload("the part file could not be written",
                             full ? kDownloadFailedDiskFull : kDownloadFailedFolder);
                return false;
            }
            case PartEnd::TooLarge:
                // The state is set before DiscardPart because DiscardPart saves m_DownInfo, which
                // writes this state too.
                m_DownInfo.state = VeskDownConfigUtils::kDownStateCheckFailed;
                DiscardPart(part);
                FailDownload("the server sent more than the part's size", kDownloadFailedCheck);
                return false;
            case PartEnd::NoLength:
                DiscardPart(part);
                FailDownload("the package of no announced size came without a length", kDownloadFailedCheck);
                return false;
            case PartEnd::NoRoom:
                // Nothing of this reply was written; what the part had on disk is kept for Continue.
                FailDownload("the reply does not fit in the free space of the install folder",
                             kDownloadFailedDiskFull);
                return false;
            case PartEnd::SpaceUnknown:
                FailDownload("the free space of the install folder's disk cannot be read",
                             kDownloadFailedSpaceUnknown);
                return false;
        }
    }
}

VeskFileDownloader::PartEnd VeskFileDownloader::TransferPart(GameDownDataModel& part, int index,
                                                             int partCount) {
    const int64_t offset = VeskDownConfigUtils::getFileSize(m_DownInfo);
    m_PartPath = winapi::ToNativePathA(part.savepath);
    // Unbuffered: the file's size is what the next resume starts from, whenever the transfer ends. A part
    // not begun yet gets its file with its first byte (CreatePartFile).
    m_PartFile = ::open(m_PartPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // ENOENT is accepted: the file of a part not yet begun is created by CreatePartFile. errno is
    // read only when open failed, because the || short-circuits.
    const bool openable = m_PartFile >= 0 || errno == ENOENT;
    m_PartStart = offset;
    m_PartBytes = offset;
    // Every part listed by the web service has its size announced, 0 included; only the file of a
    // one-file package has none, and is held to the length of its reply instead.
    m_PartTotal = (m_Info.file_type == 1 && part.totlebytes <= 0) ? -1 : part.totlebytes;
    // ReportProgress reads the part index and count from these fields while the transfer runs.
    m_PartIndex = index;
    m_PartCount = partCount;
    if (!openable) {
        VESK_LOG(err, kTag, "the part file {} cannot be opened: {}", part.savepath, std::strerror(errno));
        return PartEnd::CannotOpen;
    }
    VESK_LOG(info, kTag, "从[{}]开始下载", offset);
    // Per-transfer flags, set by OnData and OnTransferInfo during curl_easy_perform and read
    // afterwards by EndOfTransfer; they must be cleared before each transfer.
    m_TransferPaused = false;
    m_WriteFailed = false;
    m_WriteError = 0;
    m_TooLarge = false;
    m_NoLength = false;
    m_RoomChecked = false;
    m_NoRoom = false;
    m_SpaceUnknown = false;
    // Throttled like every other non-forced report, so it may save nothing.
    ReportProgress(false);

    CURL* curl = m_Curl;
    // Clears every option left from the previous part, so none of them carries over to this one.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, part.url.c_str());
    // Only the web service's own schemes; a redirect is not followed (peer and host checks stay on).
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An error page must never end up in a part file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &VeskFileDownloader::OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &VeskFileDownloader::OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // libcurl asks for the rest of the part from this offset (a range request over HTTP).
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    if (part.totlebytes - offset > 0) {
        // A reply that announces more than what is left of the part is refused before its body; one
        // without a length, and any reply for a part with nothing left (libcurl reads a limit of 0 as no
        // limit), is held to the part's size where its data is written (OnData).
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(part.totlebytes - offset));
    }
    // A transfer that runs below 2 bytes per second for lowSpeedTime seconds is ended by libcurl
    // as timed out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 2L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_Timing.lowSpeedTime.count()));
    VESK_LOG(info, kTag, "curl_easy_perform=[{}]", m_Info.game_id);
    // Blocks until the part ends; OnData and OnTransferInfo run on this thread during the call.
    const CURLcode result = curl_easy_perform(curl);
    VESK_LOG(info, kTag, "构建curl_easy_perform对象=[{}]", m_Info.game_id);

    // A failed close counts as a failed write, since written data may not have reached the disk.
    // The descriptor is set to -1 so that the destructor and CreatePartFile do not reuse it.
    if (m_PartFile >= 0 && ::close(m_PartFile) != 0) {
        m_WriteFailed = true;
    }
    m_PartFile = -1;
    m_DownInfo.data[static_cast<size_t>(index)].savebytes = m_PartBytes;
    const PartEnd end = EndOfTransfer(part, result);
    // EndOfTransfer has to run first so that only a Complete part of 0 bytes gets its empty file.
    if (end == PartEnd::Complete && m_PartBytes == 0 && !CreatePartFile()) {
        // A part of no bytes is complete with its empty file, which the check reads.
        m_WriteFailed = true;
        return PartEnd::WriteFailed;
    }
    // A part that ended badly with no bytes leaves no empty file, so its size on disk does not
    // stand for progress.
    if (end != PartEnd::Complete && m_PartBytes == 0) {
        RemoveIfEmpty(m_PartPath);
    }
    return end;
}

// The flags are checked before the libcurl code because OnData stops the transfer by returning 0,
// which libcurl reports as CURLE_WRITE_ERROR; without this order, every limit would end as Failed.
VeskFileDownloader::PartEnd VeskFileDownloader::EndOfTransfer(const GameDownDataModel& part, int curlResult) {
    const auto result = static_cast<CURLcode>(curlResult);
    if (m_TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        VESK_LOG(err, kTag, "the server sent more than the {} bytes of part {}", part.totlebytes, part.savepath);
        return PartEnd::TooLarge;
    }
    if (m_NoLength) {
        VESK_LOG(err, kTag, "the reply for {} gave no length and the package announces no size", part.url);
        return PartEnd::NoLength;
    }
    if (m_NoRoom) {
        return PartEnd::NoRoom;
    }
    if (m_SpaceUnknown) {
        return PartEnd::SpaceUnknown;
    }
    if (m_WriteFailed) {
        VESK_LOG(err, kTag, "the part file {} could not be written", part.savepath);
        return PartEnd::WriteFailed;
    }
    switch (result) {
        case CURLE_OK:
            return PartEnd::Complete;
        case CURLE_ABORTED_BY_CALLBACK:
            return PartEnd::Cancelled;
        // Both codes mean the connection broke mid-body; RunDownload resumes them from the file's
        // size.
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            VESK_LOG(warn, kTag, "接收服务器数据失败{}", curl_easy_strerror(result));
            return PartEnd::Broken;
        case CURLE_COULDNT_RESOLVE_HOST:
            VESK_LOG(warn, kTag, "接收服务器数据失败{}", curl_easy_strerror(result));
            return PartEnd::LookupFailed;
        case CURLE_OPERATION_TIMEDOUT:
            VESK_LOG(warn, kTag, "网络问题，超时{}", curl_easy_strerror(result));
            return PartEnd::TimedOut;
        default:
            VESK_LOG(warn, kTag, "下载结果不！=curle_OK,下载取消，或者其他问题{}",
                     curl_easy_strerror(result));
            VESK_LOG(warn, kTag, "下载结果不！=curle_OK,code={}", static_cast<int>(result));
            return PartEnd::Failed;
    }
}

// A saved state with game id -1 means the download file was deleted during the transfer. An empty
// stored digest always fails the check.
bool VeskFileDownloader::FinishPart(int index) {
    VESK_LOG(info, kTag, "HandleFileDownFinished{}", m_Info.game_id);
    if (VeskDownConfigUtils::GetGameDownInfoModel(m_Info.game_id).game_id == -1) {
        VESK_LOG(err, kTag, "下载过程中，删除了文件return掉{}", m_Info.game_id);
        FailDownload("the download file was deleted", kDownloadFailedCheck);
        return false;
    }
    GameDownDataModel& part = m_DownInfo.data[static_cast<size_t>(index)];
    m_DownInfo.currentDownIndex = index;
    const int64_t onDisk = VeskDownConfigUtils::getFileSize(m_DownInfo);
    const std::string digest = VeskDownConfigUtils::md5(part.savepath);
    if (part.md5.empty() || digest != LowerAscii(part.md5)) {
        VESK_LOG(err, kTag, "MD5 校验不成功=[{},{}]", digest, part.md5);
        // A part that failed its check is fetched again from its start, never resumed, and against the
        // parts list as the service gives it then.
        m_DownInfo.state = VeskDownConfigUtils::kDownStateCheckFailed;
        DiscardPart(part);
        FailDownload("a part failed its MD5 check", kDownloadFailedCheck);
        return false;
    }
    // A part of unknown size records what is on disk as its saved bytes.
    part.savebytes = part.totlebytes > 0 ? part.totlebytes : onDisk;
    const bool last = index == m_PartCount - 1;
    m_DownInfo.state = kStateDownloaded;
    // After a middle part the next index and share are saved: finishing index 1 of 4 saves
    // currentDownIndex 2 and percent 0.5.
    if (!last) {
        m_DownInfo.currentDownIndex = index + 1;
        m_DownInfo.percent = static_cast<double>(index + 1) / m_PartCount;
        if (!VeskDownConfigUtils::UpdateGameDownInfo(m_DownInfo)) {
            FailDownload("the download file could not be written", kDownloadFailedFolder);
            return false;
        }
        return true;
    }
    m_DownInfo.percent = 1.0;
    if (!VeskDownConfigUtils::UpdateGameDownInfo(m_DownInfo)) {
        FailDownload("the download file could not be written", kDownloadFailedFolder);
        return false;
    }
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(m_Info.game_id);
    if (record.game_id != m_Info.game_id) {
        FailDownload("the game's record is gone", kDownloadFailedCheck);
        return false;
    }
    // local_path is set only when the finished last part is also the first, which means a one-part
    // package. Both the record's saved and total bytes take the last part's saved bytes.
    if (index == 0) {
        record.local_path = part.savepath;
    }
    record.savebytes = part.savebytes;
    record.totlebytes = part.savebytes;
    record.state = kStateDownloaded;
    if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
        FailDownload("the game's record could not be written", kDownloadFailedFolder);
        return false;
    }
    m_ListRecord = record;
    VESK_LOG(info, kTag, "全部下载完成=[{}]", m_Info.game_id);
    m_Progress = 1.0;
    if (m_ProgressCallback) {
        record.game_name = m_Info.game_name;
        m_ProgressCallback(record, 1.0);
    }
    return true;
}

// Every failure ends up here: the record becomes stopped and the window, when there is one, gets
// the game id in wParam and the failure code in lParam.
void VeskFileDownloader::FailDownload(const char* why, DownloadFailure failure) {
    VESK_LOG(err, kTag, "download of game {} stopped: {}", m_Info.game_id, why);
    SetListState(kStateStopped);
    if (m_Window != nullptr) {
        PostMessageW(m_Window, WM_DOWNLOAD_ERROR, static_cast<WPARAM>(m_Info.game_id),
                     static_cast<LPARAM>(failure));
    }
}

// Deleting a file already gone is not an error. m_DownInfo is saved with the zeroed count, so a
// later run starts this part from byte 0.
void VeskFileDownloader::DiscardPart(GameDownDataModel& part) {
    if (::unlink(winapi::ToNativePathA(part.savepath).c_str()) != 0 && errno != ENOENT) {
        VESK_LOG(err, kTag, "the part file {} could not be deleted: {}", part.savepath, std::strerror(errno));
    }
    part.savebytes = 0;
    m_PartBytes = 0;
    if (!VeskDownConfigUtils::UpdateGameDownInfo(m_DownInfo)) {
        VESK_LOG(err, kTag, "the download file of game {} could not be written", m_Info.game_id);
    }
}

void VeskFileDownloader::SetListState(int state) {
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(m_Info.game_id);
    // No write happens when the record is missing, belongs to another game, or already holds the
    // state.
    if (record.game_id != m_Info.game_id || record.state == state) {
        return;
    }
    record.state = state;
    if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
        VESK_LOG(err, kTag, "the record of game {} could not be set to state {}", m_Info.game_id, state);
        return;
    }
    m_ListRecord = record;
}

// m_Progress is updated on every call, but saving the download file and calling the callback
// happen at most once per progressInterval unless forced. Example: index 1 of 3 with 250 of 1000
// bytes gives (1 + 0.25) / 3 ≈ 0.417, capped at 0.99 until the last check passes.
void VeskFileDownloader::ReportProgress(bool force) {
    const int64_t total = m_PartTotal > 0 ? m_PartTotal : 0;
    const double fraction = total > 0 ? std::min(1.0, static_cast<double>(m_PartBytes) / total) : 0.0;
    const double progress = std::min(kMostBeforeChecked, (m_PartIndex + fraction) / std::max(1, m_PartCount));
    m_Progress = progress;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_LastReport < m_Timing.progressInterval) {
        return;
    }
    m_LastReport = now;
    // A copy is saved so that m_DownInfo keeps the index and bytes that RunDownload and FinishPart
    // set.
    GameDownInfoModel saved = m_DownInfo;
    saved.currentDownIndex = m_PartIndex;
    saved.data[static_cast<size_t>(m_PartIndex)].savebytes = m_PartBytes;
    saved.percent = progress;
    if (!VeskDownConfigUtils::UpdateGameDownInfo(saved)) {
        VESK_LOG(err, kTag, "the download file of game {} could not be written", m_Info.game_id);
    }
    // While paused, nothing is reported to the owner, but the download file is still saved.
    if (m_ProgressCallback && !m_Paused) {
        AllGameConfigInfoModel record = m_ListRecord;
        record.game_id = m_Info.game_id;
        record.game_name = m_Info.game_name;
        record.state = kStateDownloading;
        m_ProgressCallback(record, progress);
    }
}

// First waits out the delay, ending early only on cancel, then holds for as long as the download
// is paused. Returns false only when cancelled.
bool VeskFileDownloader::WaitUnlessCancelled(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(m_WaitLock);
    m_Wake.wait_for(lock, delay, [this] { return m_Cancelled.load(); });
    // No connection is made for a paused download: it waits for the resume.
    m_Wake.wait(lock, [this] { return m_Cancelled.load() || !m_Paused.load(); });
    return !m_Cancelled;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which EndOfTransfer reads
// as Cancelled.
int VeskFileDownloader::OnTransferInfo(void* self, int64_t, int64_t now, int64_t, int64_t) {
    auto* downloader = static_cast<VeskFileDownloader*>(self);
    if (downloader == nullptr || downloader->m_Cancelled) {
        VESK_LOG(info, kTag, "取消下载为true，读写数据中返回1");
        return 1;
    }
    // The owner's pause and resume are applied here, on the thread that performs the transfer.
    const bool paused = downloader->m_Paused;
    if (paused != downloader->m_TransferPaused) {
        // curl_easy_pause is called here because it must run on the thread performing the
        // transfer; m_TransferPaused keeps it from being called again while nothing has changed.
        const CURLcode result = curl_easy_pause(downloader->m_Curl, paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
        if (result != CURLE_OK) {
            VESK_LOG(err, kTag, "curl_easy_pause failed={}", curl_easy_strerror(result));
        }
        downloader->m_TransferPaused = paused;
    }
    // Received data shows the host was looked up, so the process-wide look-up count starts over.
    if (now > 0 && g_LookupRetries.load() != 0) {
        VESK_LOG(info, kTag, "网络失败问题重试次数重置");
        g_LookupRetries = 0;
    }
    if (!paused) {
        downloader->ReportProgress(false);
    }
    return 0;
}

// Holds the bytes the current and later parts still lack: sizes of 1000 and 2000 with 400 on disk
// for the first give {600, 2000}. Parts with no size, or with their whole size on disk, add
// nothing.
diskspace::HoldResult VeskFileDownloader::HoldPackage() {
    // What the parts' sizes from the parts list lack on disk; a one-file package announces none and is held
    // to its reply's length when that comes (ReplyFits).
    std::vector<uint64_t> left;
    for (size_t i = static_cast<size_t>(m_PartIndex); i < m_DownInfo.data.size(); ++i) {
        const GameDownDataModel& part = m_DownInfo.data[i];
        const int64_t missing = part.totlebytes - FileBytes(part.savepath);
        if (missing > 0) {
            left.push_back(static_cast<uint64_t>(missing));
        }
    }
    if (left.empty()) {
        // Everything is on disk already: nothing more is written, so no room is needed.
        m_Room.Release();
        return diskspace::HoldResult::kHeld;
    }
    const std::string partPath =
        winapi::ToNativePathA(m_DownInfo.data[static_cast<size_t>(m_PartIndex)].savepath);
    const diskspace::HoldResult held = m_Room.Hold(partPath, left);
    if (held == diskspace::HoldResult::kNoRoom) {
        VESK_LOG(err, kTag,
                 "game {} still has {} part files to download: more than its install folder's disk can take",
                 m_Info.game_id, left.size());
    }
    return held;
}

// Only a package with no announced size is held here, to the Content-Length of its reply. A reply
// without one counts as no room.
diskspace::HoldResult VeskFileDownloader::ReplyFits() {
    if (m_PartTotal >= 0) {
        // Held with the package, by the size its parts list gives.
        return diskspace::HoldResult::kHeld;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
        return diskspace::HoldResult::kNoRoom;
    }
    const diskspace::HoldResult held = m_Room.Hold(m_PartPath, static_cast<uint64_t>(length));
    if (held == diskspace::HoldResult::kNoRoom) {
        VESK_LOG(err, kTag,
                 "the reply for game {} announces {} bytes: more than the install folder's disk can take",
                 m_Info.game_id, static_cast<int64_t>(length));
    }
    return held;
}

// Does nothing once the file is open. On failure, errno is kept in m_WriteError so that
// RunDownload can tell a full disk from a folder problem.
bool VeskFileDownloader::CreatePartFile() {
    if (m_PartFile >= 0) {
        return true;
    }
    m_PartFile = ::open(m_PartPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_PartFile < 0) {
        m_WriteError = errno;
        VESK_LOG(err, kTag, "the part file {} cannot be made: {}", m_PartPath, std::strerror(m_WriteError));
        return false;
    }
    return true;
}

// Returning anything other than bytes makes libcurl stop the transfer; the flag set beforehand
// tells EndOfTransfer why. Example: with a total of 1000 and 900 written, a 200-byte chunk sets
// m_TooLarge and none of the chunk is written.
size_t VeskFileDownloader::OnData(char* data, size_t size, size_t count, void* self) {
    auto* downloader = static_cast<VeskFileDownloader*>(self);
    const size_t bytes = size * count;
    if (downloader->m_PartTotal >= 0) {
        if (downloader->m_PartBytes + static_cast<int64_t>(bytes) > downloader->m_PartTotal) {
            downloader->m_TooLarge = true;
            return 0;
        }
    } else {
        // libcurl ends a body at the length its reply gives; a body without one could go on for ever.
        curl_off_t length = -1;
        if (curl_easy_getinfo(downloader->m_Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0) {
            downloader->m_NoLength = true;
            return 0;
        }
    }
    // The room check runs once per transfer, on the first chunk, after the length checks have
    // passed.
    if (!downloader->m_RoomChecked) {
        downloader->m_RoomChecked = true;
        const diskspace::HoldResult held = downloader->ReplyFits();
        if (held != diskspace::HoldResult::kHeld) {
            (held == diskspace::HoldResult::kNoRoom ? downloader->m_NoRoom : downloader->m_SpaceUnknown) =
                true;
            return 0;
        }
    }
    // The file is created only when there is a byte to write, so a reply that fails before its
    // body leaves no file.
    if (bytes > 0 && !downloader->CreatePartFile()) {
        downloader->m_WriteFailed = true;
        return 0;
    }
    size_t written = 0;
    // Partial writes are continued and EINTR is retried; a write that returns 0 is reported as
    // ENOSPC.
    while (written < bytes) {
        const ssize_t result = ::write(downloader->m_PartFile, data + written, bytes - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            downloader->m_WriteError = result < 0 ? errno : ENOSPC;
            VESK_LOG(err, kTag, "the part file could not be written: {}", std::strerror(downloader->m_WriteError));
            downloader->m_WriteFailed = true;
            return 0;
        }
        written += static_cast<size_t>(result);
        downloader->m_PartBytes += result;
        // Each chunk on disk is reported to m_Room, after m_PartBytes (which becomes the next
        // resume offset and progress) has been advanced.
        downloader->m_Room.Wrote(static_cast<uint64_t>(result));
    }
    return bytes;
}

#include "utilitylib/VeskZlibHelper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/archive/ArchiveKit.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DiskSpace.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/GameModels.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStateDownloaded = 2;
constexpr int kStateUnpacking = 4;
constexpr int kFileTypeProgram = 1;

// The hidden folder inside the game folder that a package is extracted into before it is moved into
// place. A package may not hold an item of that name at its top.
constexpr char kStagingFolderName[] = ".vesk-unpacking";

// Games being unpacked in this process.
std::mutex g_BusyLock;
std::set<int> g_BusyGames;

// Marks a game as being unpacked for the life of the object; Taken() is false when it already was.
class BusyGame {
public:
    explicit BusyGame(int gameId) : m_GameId(gameId) {
        std::lock_guard<std::mutex> guard(g_BusyLock);
        m_Taken = g_BusyGames.insert(gameId).second;
    }
    ~BusyGame() {
        if (m_Taken) {
            std::lock_guard<std::mutex> guard(g_BusyLock);
            g_BusyGames.erase(m_GameId);
        }
    }
    BusyGame(const BusyGame&) = delete;
    BusyGame& operator=(const BusyGame&) = delete;
    bool Taken() const { return m_Taken; }

private:
    int m_GameId;
    bool m_Taken = false;
};

// A failure after the record was marked as unpacking; the text goes to the log.
struct UnpackFailure {
    std::string logText;
    UnzipFailure cause = kUnzipFailedPackage;
};

// Reads the package (its parts in order, as one archive) and extracts it into a folder through the
// archive kit. Paths are UTF-8. Throws the kit's ArchiveException.
class ZlibHelper {
public:
    ZlibHelper(std::vector<std::string> sources, std::string destination)
        : m_Sources(std::move(sources)), m_Destination(std::move(destination)) {}

    // Opens the package and adds up the uncompressed sizes of its items.
    std::uint64_t GetTotalSize() {
        m_Reader = std::make_unique<archivekit::CArchiveReader>(m_Sources, archivekit::ArchiveFormat::kZip);
        m_TotalSize = m_Reader->Size();
        return m_TotalSize;
    }
    const std::vector<archivekit::ArchiveItem>& Items() const { return m_Reader->Items(); }

    void SetProgressCallback(std::function<bool(double)> callback) { m_Progress = std::move(callback); }
    void SetFileCallback(std::function<void(std::string)> callback) { m_File = std::move(callback); }

    void Unzip() {
        if (!m_Reader) {
            GetTotalSize();
        }
        m_Reader->SetProgressCallback([this](std::uint64_t bytes) { return ProgressHandler(bytes); });
        m_Reader->SetFileCallback([this](const std::string& name) { FileHandler(name); });
        m_Reader->SetTotalCallback([](std::uint64_t) {});
        m_Reader->ExtractTo(m_Destination);
    }

private:
    bool ProgressHandler(std::uint64_t bytes) {
        // A package of folders and empty files has no meaningful fraction; its end is reported by
        // the caller once it is installed.
        if (!m_Progress || m_TotalSize == 0) {
            return true;
        }
        return m_Progress(static_cast<double>(bytes) / static_cast<double>(m_TotalSize));
    }

    void FileHandler(const std::string& name) {
        VESK_LOG(debug, "VeskZlibHelper", "{}", name);
        if (m_File) {
            m_File(name);
        }
    }

    std::vector<std::string> m_Sources;
    std::string m_Destination;
    std::uint64_t m_TotalSize = 0;
    std::function<bool(double)> m_Progress;
    std::function<void(std::string)> m_File;
    std::unique_ptr<archivekit::CArchiveReader> m_Reader;
};

bool IsSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

fs::path Normalised(const std::string& ansiPath) {
    fs::path path = fs::path(winapi::ToNativePathA(ansiPath)).lexically_normal();
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    return path;
}

// The record's game folder (native) when it is the record's own: the install base, "Tolvane" and a
// safe game name. Empty otherwise: nothing is written for such a record.
fs::path OwnGameFolder(const AllGameConfigInfoModel& record) {
    if (!IsSafeName(record.game_name) || record.user_select_path.empty() || record.game_folder.empty()) {
        return {};
    }
    const fs::path folder = Normalised(record.game_folder);
    if (folder != Normalised(FileOps::JoinPath(FileOps::JoinPath(record.user_select_path, "Tolvane"),
                                               record.game_name))) {
        return {};
    }
    return folder;
}

bool IsRegularFile(const std::string& nativePath) {
    struct stat info {};
    return ::stat(nativePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes links as themselves and never follows one, also one swapped in while the walk runs.
bool RemoveTree(const fs::path& path) {
    return FileOps::DeleteTreeWithoutFollowing(path.string());
}

// Moves every entry of `from` into `to`, replacing what is there by the same name; folders present
// on both sides are merged. Links are moved as themselves and never entered. False with a reason
// when an entry could not be moved.
bool MoveInto(const fs::path& from, const fs::path& to, std::string& reason) {
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path target = to / it->path().filename();
        const fs::file_status source = it->symlink_status(error);
        const fs::file_status present = fs::symlink_status(target, error);
        error.clear();
        if (fs::is_directory(source) && fs::is_directory(present)) {
            if (!MoveInto(it->path(), target, reason)) {
                return false;
            }
            continue;
        }
        if (fs::is_directory(present) || (fs::exists(present) && fs::is_directory(source))) {
            if (!RemoveTree(target)) {
                error = std::make_error_code(std::errc::io_error);
            }
        }
        if (!error) {
            fs::rename(it->path(), target, error);
        }
        if (error) {
            reason = "cannot move " + it->path().string() + " to " + target.string() + ": " + error.message();
            return false;
        }
    }
    if (error) {
        reason = "cannot list " + from.string() + ": " + error.message();
        return false;
    }
    return true;
}

void PostUnzipError(HWND window, int gameId, UnzipFailure cause = kUnzipFailedPackage) {
    if (window != nullptr) {
        PostMessageW(window, WM_DOWNLOAD_UNZIP_ERROR, static_cast<WPARAM>(gameId),
                     static_cast<LPARAM>(cause));
    }
}

// Whether what is still to be written no longer fits in the free space of the folder's disk.
bool DiskFullFor(const fs::path& folder, std::uint64_t stillToWrite) {
    const std::optional<diskspace::VolumeSpace> space = diskspace::QuerySpace(folder.string());
    return space && space->available < stillToWrite;
}

// Whether a write failed for want of room: bytes, inodes or quota (or the process's file size limit).
bool IsNoRoomError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A record this unpacking marked as unpacking goes back to downloaded.
void RestoreDownloaded(int gameId) {
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId);
    if (record.game_id == gameId && record.state == kStateUnpacking) {
        record.state = kStateDownloaded;
        if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
            VESK_LOG(err, "Unzip", "cannot set game {} back to downloaded", gameId);
        }
    }
}

}  // namespace

VeskZlibHelper::VeskZlibHelper(int gameId, HWND window) : m_GameId(gameId), m_Window(window) {}

void VeskZlibHelper::SetProgressCallback(std::function<void(double)> callback) {
    m_ProgressCallback = std::move(callback);
}

void VeskZlibHelper::SetUnzipFileProgressCallback(std::function<void(std::string)> callback) {
    m_FileCallback = std::move(callback);
}

bool VeskZlibHelper::UnzipProgressCallback(double fraction) {
    // The end (1.0) is reported once the game is installed, not when the last byte is written.
    if (m_ProgressCallback && fraction < 1.0) {
        m_ProgressCallback(fraction < 0.0 ? 0.0 : fraction);
    }
    return true;
}

void VeskZlibHelper::UnzipFileProgressCallback(std::string name) {
    if (m_FileCallback) {
        m_FileCallback(std::move(name));
    }
}

void VeskZlibHelper::StartUnzip() {
    VESK_LOG(debug, "StartUnzip", "调用StartUnzip方法");
    bool marked = false;
    bool installed = false;
    UnzipFailure cause = kUnzipFailedPackage;
    fs::path staging;
    try {
        const BusyGame busy(m_GameId);
        AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(m_GameId);
        if (!busy.Taken() || record.game_id != m_GameId || record.state != kStateDownloaded) {
            VESK_LOG(err, "Unzip", "StartUnzipFile 状态错误");
            PostUnzipError(m_Window, m_GameId);
            return;
        }
        const GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(m_GameId);
        if (download.game_id <= 0) {
            PostUnzipError(m_Window, m_GameId);
            return;
        }
        if (download.filetype == kFileTypeProgram) {
            VESK_LOG(err, "Unzip", "FT_Exe 类型传递错误 <= 0");
            return;
        }
        const fs::path gameFolder = OwnGameFolder(record);
        if (gameFolder.empty()) {
            VESK_LOG(err, "Unzip", "game folder refused: {}",
                     CCharacterConversion::GetUtf8FromeAnsi(record.game_folder));
            PostUnzipError(m_Window, m_GameId);
            return;
        }
        // Every part must be there before the record changes.
        std::vector<std::string> parts;
        for (const GameDownDataModel& part : download.data) {
            parts.push_back(CCharacterConversion::GetUtf8FromeAnsi(part.savepath));
            if (!IsRegularFile(winapi::ToNativePathA(part.savepath))) {
                PostUnzipError(m_Window, m_GameId);
                VESK_LOG(err, "Unzip", "传递的解压文件不存在{}", parts.back());
                return;
            }
        }
        if (parts.empty()) {
            PostUnzipError(m_Window, m_GameId);
            VESK_LOG(err, "Unzip", "传递的解压文件不存在{}", "");
            return;
        }

        record.state = kStateUnpacking;
        if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
            throw UnpackFailure{"cannot mark game " + std::to_string(m_GameId) + " as unpacking"};
        }
        marked = true;

        // A folder left by an unpacking that died halfway goes first.
        staging = gameFolder / kStagingFolderName;
        RemoveTree(staging);
        VESK_LOG(debug, "Unzip", "解压");
        // What the package holds is held on the game folder's disk before a byte of it is written, with
        // what downloads and other unpacking of the client still expect to write there.
        diskspace::DiskReservation room;
        std::uint64_t total = 0;
        std::uint64_t written = 0;
        try {
            ZlibHelper helper(parts, staging.string());
            total = helper.GetTotalSize();
            for (const archivekit::ArchiveItem& item : helper.Items()) {
                if (item.path.substr(0, item.path.find_first_of("/\\")) == kStagingFolderName) {
                    throw UnpackFailure{"解压exception" + std::string("an item uses a reserved name: ") +
                                        item.path};
                }
            }
            std::vector<std::uint64_t> files;
            for (const archivekit::ArchiveItem& item : helper.Items()) {
                if (item.kind == archivekit::ItemKind::kFile) {
                    files.push_back(item.size);
                }
            }
            const diskspace::HoldResult held = room.Hold(gameFolder.string(), files);
            if (held == diskspace::HoldResult::kSpaceUnknown) {
                throw UnpackFailure{
                    "the free space of the disk of " + gameFolder.string() + " cannot be read",
                    kUnzipFailedSpaceUnknown};
            }
            if (held != diskspace::HoldResult::kHeld) {
                throw UnpackFailure{"the " + std::to_string(total) + " bytes of game " +
                                        std::to_string(m_GameId) + " do not fit on the disk of " +
                                        gameFolder.string(),
                                    kUnzipFailedDiskFull};
            }
            helper.SetProgressCallback([this, &room, &written, total](double fraction) {
                const auto now = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
                room.Wrote(now > written ? now - written : 0);
                written = std::max(written, now);
                return UnzipProgressCallback(fraction);
            });
            helper.SetFileCallback([this](std::string name) { UnzipFileProgressCallback(std::move(name)); });
            helper.Unzip();
        } catch (const archivekit::ArchiveException& error) {
            // Something else filled the disk meanwhile, or it has no inode or quota left for the game: the
            // player is told so, not that the package is bad.
            const bool full = error.code() == archivekit::ArchiveErrorCode::kWriteFailed &&
                              (IsNoRoomError(error.systemError()) ||
                               DiskFullFor(gameFolder, total - std::min(total, written)));
            throw UnpackFailure{std::string("解压exception") + error.what(),
                                full ? kUnzipFailedDiskFull : kUnzipFailedPackage};
        }
        VESK_LOG(debug, "Unzip", "完成");

        std::string reason;
        if (!MoveInto(staging, gameFolder, reason)) {
            throw UnpackFailure{"cannot move the unpacked game into place: " + reason};
        }
        RemoveTree(staging);

        VESK_LOG(debug, "Unzip", "解压完成.开始删除下载文件");
        if (!VeskDownConfigUtils::UnzipFinieshUpdateConfig(m_GameId)) {
            throw UnpackFailure{"the install completion failed for game " + std::to_string(m_GameId)};
        }
        installed = true;
    } catch (const UnpackFailure& failure) {
        VESK_LOG(err, "Unzip", "{}", failure.logText);
        cause = failure.cause;
    } catch (const std::exception& error) {
        VESK_LOG(err, "Unzip", "unpacking failed: {}", error.what());
    } catch (...) {
        VESK_LOG(err, "Unzip", "unpacking failed");
    }

    if (!installed) {
        try {
            if (!staging.empty()) {
                RemoveTree(staging);
            }
            if (marked) {
                RestoreDownloaded(m_GameId);
            }
        } catch (...) {
            VESK_LOG(err, "Unzip", "cannot clean up after the failed unpacking of game {}", m_GameId);
        }
        PostUnzipError(m_Window, m_GameId, cause);
        return;
    }
    try {
        if (m_ProgressCallback) {
            m_ProgressCallback(1.0);
        }
    } catch (...) {
        VESK_LOG(err, "Unzip", "the progress callback failed");
    }
}

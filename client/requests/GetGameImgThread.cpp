/*
 * Fetches each listed game's four pictures to disk and hands their paths to a waiter. Run walks
 * the game list and skips ids that cannot name a folder. For each kind in kKinds it asks
 * LocalPicture, which reuses the file named by the address's hash when present; otherwise it
 * downloads through DownloadGameImg and deletes the older file of that kind only after the new one
 * is in place. The collected map reaches the shared Outcome only after ClaimOutcome succeeds under
 * the Outcome's lock, and the notify message follows. MergeGameImgInfos later folds such a map
 * into another one kind by kind.
 */
#include "client/requests/GetGameImgThread.h"

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "client/requests/RequestMessages.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MD5.h"

namespace {

constexpr char kLogTag[] = "Tolvane";
constexpr wchar_t kWideLogTag[] = L"Tolvane";
constexpr DWORD kReadPieceBytes = 1023;

// Pairs a kind's name with two member pointers, the address read from GameDetail and the path
// written into GameImgInfo, so one loop serves all four kinds.
struct PictureKind {
    const char* name;
    std::string GameDetail::*address;
    std::wstring GameImgInfo::*path;
};

// In the order of handling.
const PictureKind kKinds[] = {
    {"icon_s", &GameDetail::icon_s, &GameImgInfo::icon_s},
    {"icon_b", &GameDetail::icon_b, &GameImgInfo::icon_b},
    {"back_pic", &GameDetail::back_pic, &GameImgInfo::back_pic},
    {"long_back_pic", &GameDetail::long_back_pic, &GameImgInfo::long_back_pic},
};

bool IsWebAddress(const std::string& address) {
    const auto startsWith = [&address](const char* prefix) {
        const std::string text(prefix);
        if (address.size() < text.size()) {
            return false;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(address[i])) != text[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// The first file of the game folder whose name begins with the kind; empty when there is none.
std::wstring OldPicture(const std::wstring& gameFolder, const std::string& kind) {
    // "First" is the first entry readdir returns, in no set order; a folder that cannot be opened
    // counts as having no old picture.
    DIR* folder = opendir(winapi::ToNativePath(gameFolder).c_str());
    if (folder == nullptr) {
        return std::wstring();
    }
    std::wstring found;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        // A name shorter than the kind cannot match, and neither can "." or "..". A ".…part" file
        // cannot match either, because no kind begins with a dot.
        if (name.compare(0, kind.size(), kind) == 0) {
            // gameFolder already ends with a separator, so the entry name is appended as it is.
            found = gameFolder + winapi::FromNativePath(name);
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace

GetGameImgThread::GetGameImgThread(std::wstring pictureFolder, GameDetailList list,
                                   std::shared_ptr<Outcome> outcome, HWND notify, bool singleGame)
    : m_strPictureFolder(std::move(pictureFolder)),
      m_GameDetails(std::move(list)),
      m_pOutcome(std::move(outcome)),
      m_hNotify(notify),
      m_bSingleGame(singleGame) {
    m_TimeOut = kTimeOutMs;
}

// For example, "1001" passes, while "", "a/b", "a\\b" and "x..y" fail.
bool GetGameImgThread::IsSafeGameId(const std::string& gameId) {
    return !gameId.empty() && gameId.find('/') == std::string::npos &&
           gameId.find('\\') == std::string::npos && gameId.find("..") == std::string::npos;
}

std::wstring GetGameImgThread::PicturePath(const std::wstring& pictureFolder, const std::string& gameId,
                                           const std::string& kind, const std::string& address) {
    // Example: folder L"C:\pics\", id "1001", kind "icon_s" give C:\pics\1001\icon_s_<hash>.png. A
    // changed address changes the hash, so the existing file is missed and a fetch follows.
    return pictureFolder + CCharacterConversion::GetUnicodeFromeUtf8(gameId) + L"\\" +
           CCharacterConversion::GetUnicodeFromeUtf8(kind) + L"_" +
           CCharacterConversion::GetUnicodeFromeUtf8(MD5(address).toString()) + L".png";
}

void GetGameImgThread::Run() {
    GameImgInfoMap images;
    for (const GameDetail& detail : m_GameDetails) {
        // Checked before every game so a long list stops early; returning here leaves the Outcome
        // untouched and posts nothing.
        if (IsGivenUp()) {
            return;
        }
        if (!IsSafeGameId(detail.gameId)) {
            // Only a non-empty unusable id is worth a warning; an empty one is skipped silently.
            if (!detail.gameId.empty()) {
                VESK_LOG(warn, kLogTag, "game id \"{}\" cannot name a picture folder: no pictures",
                         detail.gameId);
            }
            continue;
        }
        GameImgInfo info;
        info.gameId = detail.gameId;
        for (const PictureKind& kind : kKinds) {
            info.*kind.path = LocalPicture(detail.gameId, detail.*kind.address, kind.name);
        }
        // For a game id listed twice, emplace keeps the first entry.
        images.emplace(detail.gameId, std::move(info));
    }

    {
        // The waiter locks the same mutex, so it sees either no result or the whole map with done
        // set, never a half-filled one.
        std::lock_guard<std::mutex> guard(m_pOutcome->lock);
        if (!ClaimOutcome()) {
            return;
        }
        m_pOutcome->images = std::move(images);
        m_pOutcome->done = true;
    }
    // Without the single-game flag the refresh carries lParam 0 for any list, even an empty one.
    if (!m_bSingleGame) {
        PostResult(m_hNotify, WM_GAME_TITLE_REFRESH, 0, 0);
        return;
    }
    // One game's refresh names that game; for any other number of games, or an id that is no number, the
    // pictures are kept but nobody is told.
    const std::optional<int> number =
        m_GameDetails.size() == 1 ? GameIdNumber(m_GameDetails.front().gameId) : std::nullopt;
    if (number) {
        PostResult(m_hNotify, WM_GAME_TITLE_REFRESH, 0, *number);
    }
}

std::wstring GetGameImgThread::LocalPicture(const std::string& gameId, const std::string& address,
                                            const std::string& kind) {
    // Any empty input yields no path and no fetch.
    if (gameId.empty() || address.empty() || kind.empty()) {
        return std::wstring();
    }
    const std::wstring gameFolder =
        m_strPictureFolder + CCharacterConversion::GetUnicodeFromeUtf8(gameId) + L"\\";
    const std::wstring target = PicturePath(m_strPictureFolder, gameId, kind, address);
    // Only a result of 1 counts as present; every other result is treated as missing.
    if (FileOps::FileExist(target.c_str()) == 1) {
        return target;
    }
    // Looked up before the fetch so it can be returned on failure or deleted on success. Target
    // was just found missing, so old is always a different file.
    const std::wstring old = OldPicture(gameFolder, kind);
    // A non-web address keeps whatever old picture there is, possibly none.
    if (!IsWebAddress(address)) {
        VESK_LOG(warn, kLogTag, "picture address of game {} is not http or https: not fetched", gameId);
        return old;
    }
    // Success also needs the renamed file to exist afterwards before the old one is removed.
    if (DownloadGameImg(CCharacterConversion::GetUnicodeFromeUtf8(address), target) &&
        FileOps::FileExist(target.c_str()) == 1) {
        if (!old.empty()) {
            FileOps::DeleteFileW(old.c_str());
        }
        return target;
    }
    return old;
}

bool GetGameImgThread::DownloadGameImg(const std::wstring& address, const std::wstring& savePath) {
    if (address.empty() || savePath.empty()) {
        return false;
    }
    // A 0 here ends the fetch before any request is sent.
    if (FileOps::MakeSureDirExist(savePath.c_str()) == 0) {
        VESK_LOG(debug, kWideLogTag, L"Downloading game img, imgUrl={}, savePath={}",
                 LoggableAddress(address), savePath);
        return false;
    }
    VESK_LOG(debug, kWideLogTag, L"Downloading game img, imgUrl={}, savePath={}", LoggableAddress(address),
             savePath);
    // A name no kind begins with, so that a left-over part is never taken for an old picture.
    const size_t slash = savePath.find_last_of(L"\\/");
    // Example: "C:\pics\1001\icon_s_ab.png" becomes "C:\pics\1001\.icon_s_ab.png.part". With no
    // separator, npos + 1 is 0, so the whole name gets the dot and suffix.
    const std::wstring partPath =
        savePath.substr(0, slash + 1) + L"." + savePath.substr(slash + 1) + L".part";
    const std::string nativePart = winapi::ToNativePath(partPath);
    std::unique_ptr<CHttpResponseW> response;
    FILE* file = nullptr;
    bool complete = false;
    try {
        // Owned by the unique_ptr, so the response is freed on every return, including after an
        // exception.
        response.reset(m_HttpClient.RequestGet(address, FALSE));
        if (response->GetStatus() != 200) {
            VESK_LOG(debug, kWideLogTag, L"Download game img failed, imgUrl={}, savePath={}",
                     LoggableAddress(address), savePath);
            return false;
        }
        // "w+b" truncates a part file left from an earlier attempt.
        file = std::fopen(nativePart.c_str(), "w+b");
        if (file == nullptr) {
            return false;
        }
        char buffer[kReadPieceBytes];
        bool written = true;
        // The loop ends when ReadContent returns 0; a short fwrite stops it and marks the part
        // incomplete.
        while (DWORD read = response->ReadContent(buffer, kReadPieceBytes)) {
            if (std::fwrite(buffer, 1, read, file) != read) {
                written = false;
                break;
            }
        }
        // The fclose result counts because buffered write errors can surface at close. Clearing
        // file keeps the cleanup below from closing it twice.
        complete = std::fclose(file) == 0 && written;
        file = nullptr;
    } catch (const std::exception& error) {
        VESK_LOG(warn, kLogTag, "GetGameImgThread Error: {}", error.what());
    }
    // Reached after an exception thrown mid-download, when the part file is still open.
    if (file != nullptr) {
        std::fclose(file);
    }
    // Only a complete part is renamed onto savePath; anything else is removed, so savePath never
    // holds a cut download.
    if (complete && std::rename(nativePart.c_str(), winapi::ToNativePath(savePath).c_str()) == 0) {
        return true;
    }
    std::remove(nativePart.c_str());
    return false;
}

// Example: into holds icon_s=A and from holds icon_s="" and icon_b=B. Afterwards icon_s stays A
// and icon_b becomes B; a game id new to into is copied whole.
void MergeGameImgInfos(GameImgInfoMap& into, const GameImgInfoMap& from) {
    for (const auto& [gameId, info] : from) {
        const auto [entry, added] = into.emplace(gameId, info);
        if (added) {
            continue;
        }
        for (const PictureKind& kind : kKinds) {
            if (!(info.*kind.path).empty()) {
                entry->second.*kind.path = info.*kind.path;
            }
        }
    }
}

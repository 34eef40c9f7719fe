#pragma once
// The pictures of client games: for every game of its list, makes sure the game's four pictures (icon_s,
// icon_b, back_pic, long_back_pic) are on disk in "<picture folder><game id>\<kind>_<MD5 of the
// address>.png", fetching those that are missing (a changed address names a new file; the old file of that
// kind is deleted once the new one is there), and collects the paths in a map of its own. Made and started
// (Start(false), 20 s) by CGamesMainFacade::InitGameImgByGameDetail, which merges the map after the worker
// has ended.
//
// Safety: a game id is a folder name, so one that is empty or holds a separator or ".." gets no pictures;
// only http and https addresses are fetched; a picture is written under a temporary name and renamed when
// it is complete, so a cut download never passes for a picture.
//
// Outcome: once the waiter has given up on it, the worker hands over nothing and posts nothing. Otherwise
// it fills the shared Outcome (under its lock, done = true) and posts WM_GAME_TITLE_REFRESH to the notify
// window: lParam the game's number when the single-game flag is set and the list holds one game, 0 without
// the flag; nothing with the flag and another number of games (or an id that is no number).
//
// Objects delete themselves: create one with new and call Start(false) as the last use of the pointer.

#include <memory>
#include <mutex>
#include <string>

#include "client/requests/GameDetail.h"
#include "client/requests/GameImgInfo.h"
#include "commlib/HttpThreadBase.h"

class GetGameImgThread : public CHttpThreadBase {
public:
    static constexpr DWORD kTimeOutMs = 20000;

    // What the worker hands to its waiter. The waiter locks `lock` after Start returned: `done` is then
    // final (the worker claims its outcome and fills this under the same lock).
    struct Outcome {
        std::mutex lock;
        bool done = false;
        GameImgInfoMap images;
    };

    // `pictureFolder`: the client path of the picture folder, ending with a separator.
    GetGameImgThread(std::wstring pictureFolder, GameDetailList list, std::shared_ptr<Outcome> outcome,
                     HWND notify, bool singleGame);

    // True for a game id that can name a folder of its own inside the picture folder.
    static bool IsSafeGameId(const std::string& gameId);
    // The picture's path: folder, game id, "\", kind, "_", MD5 of the address's UTF-8 bytes, ".png".
    static std::wstring PicturePath(const std::wstring& pictureFolder, const std::string& gameId,
                                    const std::string& kind, const std::string& address);

private:
    void Run() override;
    // The local path of one picture, fetched when missing; the old picture of that kind (or empty) when the
    // fetch fails.
    std::wstring LocalPicture(const std::string& gameId, const std::string& address, const std::string& kind);
    // Fetches the address into savePath; false (and no file at savePath) on any failure.
    bool DownloadGameImg(const std::wstring& address, const std::wstring& savePath);

    std::wstring m_strPictureFolder;
    GameDetailList m_GameDetails;
    std::shared_ptr<Outcome> m_pOutcome;
    HWND m_hNotify;
    bool m_bSingleGame;
};

// Puts a finished download's pictures into the facade's map: a new game is added; for a game already there,
// each kind whose new path is not empty replaces the old one (a changed address names a new file, and the
// old one is gone).
void MergeGameImgInfos(GameImgInfoMap& into, const GameImgInfoMap& from);

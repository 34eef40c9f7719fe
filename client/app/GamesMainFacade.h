#pragma once
// Module 4 of the client's module tree: the client program's own facade. It runs the start flow (update
// check, login window, main window and the engine's message loop), keeps the single-instance mutex handle,
// and holds what the main window and the request threads share about games: the list of game details, the
// map of the games' local pictures, and a task poster to the UI thread.
//
// Threads. Made, started and released on the UI thread. The detail list is read and written by the UI thread
// and by request threads: every use goes through UseGameDetailList, under the facade's one lock. The picture
// map is written only by InitGameImgByGameDetail on the UI thread and read there. PostUiTask may be called
// from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/requests/GameDetail.h"
#include "client/requests/GameImgInfo.h"
#include "client/requests/GetGameImgThread.h"
#include "client/requests/UserInfoModel.h"
#include "commlib/FacadeBase.h"
#include "commlib/ObserverBase.h"
#include "platform/winapi/WinTypes.h"
#include "utilitylib/CriticalSection.h"
#include "utilitylib/MessageLoopWin.h"

class CAttitudeBackWindow;

class CGamesMainFacade : public CObserverBase {
public:
    // UI thread (the task poster belongs to the thread that makes the facade).
    explicit CGamesMainFacade(CFacadeBase* parent);
    // Frees the lists and maps; the mutex handle is not closed here.
    ~CGamesMainFacade() override;
    CGamesMainFacade(const CGamesMainFacade&) = delete;
    CGamesMainFacade& operator=(const CGamesMainFacade&) = delete;

    // Packets are ignored.
    void Process(CPacket* packet) override;

    // UI thread; blocks for the whole visible life of the client. Keeps the mutex; runs the update guidance
    // window (module 6) and, when the update step allows it, the login window (module 1, automatic login as
    // `autoLogin` says); after a login opens the main window on the site's client page and runs the engine's
    // message loop until the last window is gone. Every other end (no update module, a failed update check,
    // no login, no main window) posts the quit message with code 0, except a missing login module, which
    // returns at once. `value` plays no part.
    void Start(HANDLE mutex, int value, bool autoLogin);

    // UI thread; blocks until the pictures are fetched or 20 s have passed. Makes sure the four pictures of
    // every listed game are on disk in the picture folder ("Games/" in the program folder) and records their
    // paths in the picture map; then the main window hears WM_GAME_TITLE_REFRESH (lParam the game's number
    // with `singleGame` and one game, else 0). A download given up on at 20 s changes the map not at all and
    // posts nothing.
    void InitGameImgByGameDetail(GameDetailList list, bool singleGame);
    // UI thread. The pictures of that game id (exact text), or null; valid until the next
    // InitGameImgByGameDetail.
    GameImgInfo* GetGameImgInfo(const std::string& gameId);
    // UI thread; returns at once. Fetches the pictures of the listed games as InitGameImgByGameDetail does,
    // on a worker of their own (20 s at most), so that a long list never holds the window still; `notify`
    // then hears WM_GAME_TITLE_REFRESH (lParam 0), and TakeFetchedGameImgs puts the pictures into the map.
    void FetchGameImgInBackground(GameDetailList list, HWND notify);
    // UI thread: merges the pictures of every background fetch that has ended into the picture map; true when
    // any did.
    bool TakeFetchedGameImgs();

    // Any thread: runs `use` on the detail list under the facade's lock and returns its result. `use` must
    // not wait for another thread that uses the list.
    template <typename Use>
    auto UseGameDetailList(Use&& use) {
        std::lock_guard<CCriticalSection> guard(m_GameDetailLock);
        return std::forward<Use>(use)(m_GameDetailList);
    }
    // Any thread: a copy of the detail list.
    GameDetailList CopyGameDetailList() {
        return UseGameDetailList([](const GameDetailList& list) { return list; });
    }

    // Any thread: queues `task` for the UI thread; it is dropped when `window` (unless null) is gone by then.
    void PostUiTask(HWND window, const std::function<void()>& task) { m_pTaskLoop->PostTask(window, task); }

    // Any thread: the user information of the last user information reply that was read (empty strings and
    // zeros before), kept under a lock of its own.
    void SetUserInfo(const UserInfoModel& info);
    UserInfoModel GetUserInfo() const;

    // The single-instance mutex kept by Start; null before.
    HANDLE GetMutexHandle() const { return m_hMutex; }
    // The mutex is closed by its taker (a restart): the facade holds none from now on.
    void ForgetMutexHandle() { m_hMutex = nullptr; }

    // UI thread: the feedback window open now (not owned; the main window keeps at most one), or null.
    CAttitudeBackWindow* GetAttitudeBackWindow() const { return m_pAttitudeBackWindow; }
    void SetAttitudeBackWindow(CAttitudeBackWindow* window) { m_pAttitudeBackWindow = window; }

    // The picture folder: the program folder followed by "Games\" (the client's path form).
    static std::wstring PictureFolder();

private:
    CFacadeBase* m_pParent;
    HANDLE m_hMutex = nullptr;
    GameImgInfoMap m_GameImgInfos;
    // Background picture fetches not yet merged (UI thread only).
    std::vector<std::shared_ptr<GetGameImgThread::Outcome>> m_PendingImgFetches;
    CCriticalSection m_GameDetailLock;
    GameDetailList m_GameDetailList;
    std::unique_ptr<CMessageLoopWin> m_pTaskLoop;
    mutable std::mutex m_UserInfoLock;
    UserInfoModel m_UserInfo;
    CAttitudeBackWindow* m_pAttitudeBackWindow = nullptr;
};

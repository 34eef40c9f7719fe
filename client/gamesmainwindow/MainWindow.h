#pragma once
// Browser::CMainWindow: the client's main window ("Tolvane", its skin GamesManagerWindow.xml of the
// GamesMainWindow skin folder) and the root browser window of the root-window manager. It owns the main
// BrowserWindow, whose one client handler carries the browsers of all its web tabs; the tab strip with its
// six fixed tabs (home, client, premium, coins, points, Lumenrank); the game download and unpack pools; the
// downloaders of the game library. Every request thread, the page bridge, the game bridge, the update
// library, the menus and its own timers report to it through HandleCustomMessage.
//
// Life: the root-window manager makes it, calls Init once and holds a reference. Closing is two steps: the
// first close hides the window and starts a one-second timer, whose close destroys it. The manager hears
// OnRootWindowDestroyed exactly once, after both the toolkit window (OnFinalMessage) and the browser
// window (its last browser gone) have ended; the game bridge is then shut down. The object is reference
// counted and deleted on the UI thread when the last reference goes.
//
// The game library panel of the client tab (its items, detail panel and game button, the list built from
// the game list reply, and the download and unpack tasks) lives in MainWindowLibrary.cpp and
// MainWindowTasks.cpp; its requests, boxes and dialog go through virtual operations a test may replace.
// The rest of the window's work (game launch and the bridge's actions, account information, restart and
// tray, menus and tool bar, page requests, the exit box, the exit log and the user information requests)
// enters through the virtual operations marked "Seams" below: each is the one place its message or step
// reaches and does the step's work itself; a test replaces one to see what it was asked instead.
// A heap payload is handed to its seam as a unique_ptr, so it is freed on every path.
//
// Threads: everything on the UI thread (the engine's UI thread), except Init, which may run on another
// thread and then creates the window through a task posted to the UI thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/DeleteOnMainThread.h"
#include "client/gamesmainwindow/GameTransfer.h"
#include "client/gamesmainwindow/WorkerPool.h"
#include "client/requests/GameDetail.h"
#include "client/requests/GameImgInfo.h"
#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "platform/cef/CefBrowser.h"
#include "platform/duilib/UIlib.h"

struct WebTabInfo;
class CGamesMainFacade;
class CMessageLoopWin;
class CWebTabBar;
class CWebTab;
class CWindowUI;
class CToolBarWindow;
struct tagUserSetting;
// Game launch and the running games' actions.
struct GameLoginReportInfo;
struct PayRequestInfo;

namespace Browser {

class CMainWindow : public DuiLib::WindowImplBase,
                    public BrowserWindow::Delegate,
                    public virtual CefBaseRefCounted {
public:
    // The root-window manager as the window sees it.
    class Delegate {
    public:
        virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
        // Both the toolkit window and the browser window are gone; told once.
        virtual void OnRootWindowDestroyed(CefBaseRefCounted* window) = 0;

    protected:
        virtual ~Delegate() = default;
    };

    // What the user chose in the exit box.
    enum class CloseChoice { kCancel, kExit, kTray };

    static constexpr int kPoolWorkers = 5;

    // `parent` is the root facade (not owned); every sibling module is asked of it when needed.
    explicit CMainWindow(CFacadeBase* parent);
    ~CMainWindow() override;

    // Keeps the delegate (not owned, outlives the window), the bounds and the settings, makes the browser
    // window for `startUrl`, then creates and shows the toolkit window (on the UI thread).
    void Init(Delegate* delegate, const RECT& bounds, const CefBrowserSettings& settings,
              const std::wstring& startUrl);
    // Replaces the main browser window; the browser host (module 9) gets the new one.
    void CreateBrowserWindow(const std::wstring& startUrl);

    // The close request of the close button, Escape, the system close command and a page's logout.
    void RequestClose();
    // The common end of the client: running games are stopped, the exit log sent (with the settings read
    // again when `reread`, else with the given ids when both are given), then a restart without
    // automatic login or the window closes.
    void ExitClient(const std::wstring& userId, const std::wstring& userName, bool reread, bool restart);
    // Selects the tab of `url` for `loginId` when one is open, else opens a new tab after home whose browser
    // is made for it. `browserId` is the caller's guess of the next browser id; the tab takes the id of the
    // browser actually made for it.
    void OpenWebTab(const std::wstring& url, const std::wstring& loginId, const std::wstring& loginCookie,
                    const std::wstring& title, const std::wstring& browserType, int browserId);
    // With a client area of at least 1260 x 700, the game background lies 1437 pixels left of the right
    // edge.
    void AdjustGameBackgroundLayout();
    // The browser host gets the window's login id and cookies, written again for the home address.
    void ApplyLoginCookies();

    // The downloads of the game library, one per game item (none: the item's entry goes); a download task
    // holds its transfer too.
    void SetDownloader(DuiLib::CControlUI* item, std::shared_ptr<GameTransfer> transfer);
    GameTransfer* GetDownloader(DuiLib::CControlUI* item) const;
    WorkerPool& DownloadPool() { return *m_downloadPool; }
    WorkerPool& UnpackPool() { return *m_unpackPool; }

    // ---- The game library panel: My Games, the detail panel and its game button (UI thread) ----
    // Builds an item of "game_list" from the game item skin for the game (tag = game id, name and tooltips,
    // icon) and appends it; the item, or null when the skin cannot be built.
    DuiLib::CControlUI* CreateGameItem(int gameId, const std::wstring& name, const std::wstring& iconPath);
    // Shows the item's game in the detail panel: pictures, name, version and the game button's state.
    void UpdateGameDetail(DuiLib::CControlUI* item);
    // The item menu of a game (uninstall) at the cursor.
    void ShowGameItemMenu(int gameId);
    // The game leaves the panel: its download is stopped and dropped, its item removed (the item next to it
    // shown first when it was the selected one), the selection settled and the web service told (operation
    // 0).
    void RemoveGameFromPanel(int gameId);
    // Adds an item for every known game detail that has none yet and decides whether to open My Games.
    void ReloadLeftListUI();
    // Asks the web service for the details of `gameIds` (decimal ids joined by ","); My Games gains their
    // games when they come.
    virtual void RequestGameDetails(const std::wstring& gameIds);
    // Tells the web service that the game joined (operation 1) or left (0) the user's game list.
    virtual void UpdateUserGameList(const std::wstring& gameId, int operation);
    // The item selected last in "game_list", or null.
    DuiLib::CControlUI* GetSelectedGameItem() const { return m_pSelectedGameItem; }
    // The item becomes the selected one (its mark shown, the previous one's hidden) and is shown.
    void SelectGameItem(DuiLib::CControlUI* item);
    // The first item of "game_list" whose tag is the game id, or null.
    DuiLib::CControlUI* FindGameItem(int gameId) const;
    // A copy of the game's detail from the games main facade; false when there is none.
    bool FindGameDetail(int gameId, GameDetail& detail) const;
    // An id text read from its leading digits ("1004", " 12x" give 1004, 12); -1 when it has none or is
    // out of range. Never throws.
    static int ReadGameId(const std::wstring& text);

    // State for the parts that build on the window and for tests.
    BrowserWindow* GetBrowserWindow() const { return m_browserWindow.get(); }
    CWebTabBar* GetTabBar() const { return m_pTabBar; }
    CWebTab* GetTabPages() const { return m_pTabPages; }
    DuiLib::CPaintManagerUI& PaintManager() { return m_pm; }
    CFacadeBase* GetParentFacade() const { return m_pParent; }
    int GetLastBrowserId() const { return m_nLastBrowserId; }
    bool IsReadyToClose() const { return m_bReadyToClose; }
    bool IsFinalised() const { return m_bFinalised; }
    // Whether the download progress timer runs (it sleeps while no download is to be followed).
    bool IsFollowingDownloads() const { return m_bProgressTimerRunning; }
    const std::wstring& GetHomeUrl() const { return m_HomeUrl; }
    const std::wstring& GetUserName() const { return m_UserName; }
    void SetGameBackgroundLabel(DuiLib::CControlUI* label) { m_pGameBkImgLabel = label; }
    // The game tool bar in "gametool", or null (none made, or gone with the window).
    CToolBarWindow* GetToolBarWindow() const;

    // The strip's width for a client area `clientWidth` pixels wide: the home tab's 97 pixels and as many
    // whole 147-pixel tabs as fit beside the head buttons; never below the home tab.
    static int TabStripWidth(int clientWidth);

    // WindowImplBase.
    LPCTSTR GetWindowClassName() const override;  // "CMainWindow"
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    // Escape is handled (a close request); every other key is not.
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // The message catalogue: each message's action runs once, then the window base sees the message.
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR className) override;

    // BrowserWindow::Delegate.
    void OnLinkDragged(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserWindowDestroyed() override;
    void OnSetAddress(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override;
    void OnSetFullscreen(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
    void OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                           bool canGoForward) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    void OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) override;

protected:
    // The fixed tabs, built once by InitWindow in this order; their browsers are made in the same order.
    void BuildHomeTab(const std::wstring& pageSkin);
    void BuildClientTab();
    void BuildWebTab(const std::wstring& url, const std::wstring& titleId);

    // Seams: sub-windows.
    virtual void OpenGameWindow(const std::wstring& url);
    virtual void OpenCommonTabWindow(const std::wstring& url);
    // Seams: requests started by the window.
    virtual void RequestClientGameList();
    virtual void StartUserRequests();
    virtual void SendExitLog(const std::wstring& userId, const std::wstring& userName);
    // Seams: the window's own parts of later work.
    virtual CloseChoice AskCloseChoice();
    virtual void CreateToolBarWindow();
    virtual void OnControlClick(DuiLib::TNotifyUI& msg);
    // Seams: the catalogue's larger handlers.
    virtual void ShowMyGames();
    virtual void RunScreenshotProgram();
    virtual void UninstallGameFromMenu(const std::wstring& itemName, const std::wstring& userData);
    virtual void OnTitleMenuCommand(WPARAM index);
    virtual void OnMainMenuCommand(WPARAM index, LPARAM restore);
    virtual void OnTrayIconNotify(WPARAM iconId, LPARAM mouseMessage);
    virtual void RestartClient(bool autoLogin);
    virtual void OnHeadPictureReady();
    virtual void OnMessageCountReady(int unread);
    virtual void OnUserInfoReady();
    // `reply`: the level request's own reply; null reads the login facade's stored reply.
    virtual void OnLevelInfoReady(std::unique_ptr<std::string> reply);
    virtual void OpenPrivilegePage(int which);
    // A key's release that may be one of the user's shortcuts. `modifiers` (CAnalyzeKeyValue's kAlt, kCtrl,
    // kShift) are those held as the key went down: in a quick chord the modifier is up before the key.
    virtual void OnShortcutKey(WPARAM keyCode, unsigned modifiers);
    virtual void RequestUserInfo();
    virtual void OnAccountData(const std::wstring& url, const std::wstring& loginId);
    virtual void OpenSmallNumberLogin();
    virtual void ToggleFullScreen();
    // Mutes or unmutes the current tab's page (the tool bar's sound buttons, the Sound shortcut). On a play
    // page the choice is its game's: kept in the user's "MutedGameIds", so that the game comes back so, in
    // this window and in a game window. The tool bar then shows how the page is.
    virtual void SetCurrentPageMuted(bool muted);
    // Shows the window (restored when minimised) and brings it to the top.
    virtual void RestoreMainWindow();
    // One of the user's shortcut operations ("BossKey", "SoundKey", "SwitchTabsKey", "FullScreenKey",
    // "RefreshKey"); any other name does nothing.
    virtual void RunShortcutOperation(const std::wstring& operation);
    // The drop list of the tabs the strip cannot show, under the tab row ("webdownbtn"); nothing without
    // hidden tabs.
    void ShowDropWebList();
    // The privilege balloon under "userlevel" (its mouse enter).
    void OpenPrivilegeWindow();
    // Seams: starts the head picture request for `url`; starts a program through the shell (restart).
    virtual void StartHeadPictureRequest(const std::wstring& url);
    virtual HINSTANCE StartProgram(const std::wstring& program, const std::wstring& arguments);
    // The address of the page the current tab shows now (its browser's), else the tab's own address.
    std::wstring CurrentPageUrl() const;
    // Selects the tab after the current one among those that fit the strip, the first after the last.
    void SwitchToNextTab();
    // "textTitle" greets `name`; "titlelabel" is 8 pixels wide per byte of the greeting (ANSI code page).
    void ShowGreeting(const std::wstring& name);
    virtual void OnGameListReply(std::unique_ptr<std::string> reply);
    // WM_GAME_LOGIN_INFO_READY: `answered` false when no answer to play by came (the service refused or did
    // not answer): the game is then left as it is.
    virtual void OnGameLoginInfoReady(int gameId, bool answered = true);
    virtual void OnGameAction(const std::string& action, const std::string& json);
    virtual void jumpToExeGameDetail(int gameId);
    virtual void OnGameTitleRefresh(int gameId);
    virtual void OnOpenPayment(const std::string& url);
    // WM_PAY_TOKEN_FAILED: the game's payment got no payment page.
    virtual void OnPayTokenFailed();
    virtual void OnPreRegisterResult(int gameId, std::unique_ptr<std::string> reply);
    virtual void OnDownloadResource(std::unique_ptr<std::string> request);
    // WM_DOWNLOAD_ERROR: `failure` is the downloader's DownloadFailure.
    virtual void OnDownloadError(int gameId, int failure = 0);
    // WM_DOWNLOAD_UNZIP_ERROR: `failure` is the unpacking's UnzipFailure.
    virtual void OnUnzipError(int gameId, int failure = 0);
    virtual void MessageLoadPlatformStore(std::unique_ptr<std::string> request);
    virtual void OnOnlinePointTask(int gameId);
    virtual void MessageOpenClientPage(std::unique_ptr<std::string> request);
    virtual void MessageUpdateBrowserCookie();

    // ---- The game library panel's seams and helpers ----
    // Seams: the My Games view of the client tab (shows the list and the detail panel); `gameId` the
    // promoted game's id, -1 for none.
    virtual void openDesktopMyGamePage(int gameId);

    // ---- Page requests (MainWindowPages.cpp) ----
    // Asks for the details of `gameIds`; `done` runs on the UI thread once they were stored, `failed` (when
    // set) instead when none came (a failed request, an empty or unreadable reply, the time-out).
    virtual void RequestGameDetailsThen(const std::wstring& gameIds, std::function<void()> done,
                                        std::function<void()> failed);
    // Seams: the payment window, the system's handler of a web address, and the two boxes (modal).
    virtual void OpenPaymentWindow(const std::wstring& url);
    // False when no handler could be started.
    virtual bool OpenWithSystem(const std::wstring& url);
    virtual MessageBoxResult ShowMessageBox(int type, const std::wstring& title, const std::wstring& content);
    virtual MessageBoxResult ShowRichMessageBox(const std::wstring& title, const std::wstring& content);
    // The completion of a pre-registration: the game's item (made when missing), selected with its button
    // "Pre-registered" when the panel still shows the game, and the rich box with the game's name and the
    // points.
    void ShowPreRegisterSuccess(int gameId, int point);
    // A language text used as a format with one text argument ("%s"; "%%" reads as "%"); never a printf.
    static std::wstring FormatWithText(const std::wstring& format, const std::wstring& argument);
    // "clearcachebtn": once the user confirms, starts the cache cleaner and closes this window.
    void OnClearCacheClick();
    // The install dialog for a first install: true with the chosen install base (ending with a separator)
    // when the user chose to install.
    virtual bool AskInstallFolder(const GameDetail& detail, std::wstring& installBase);
    // A modal warning box titled "id_note" with the language text `contentId`; closed without a module 2.
    virtual MessageBoxResult ShowWarningBox(const wchar_t* contentId);
    // The same question with OK and Cancel (a question box): what the player answered.
    virtual MessageBoxResult ShowQuestionBox(const wchar_t* contentId);
    // Any thread: reports a game event ("game_download", "game_install", ...) to the web service.
    virtual void SendGameEvent(int gameId, int versionCode, const std::string& action);
    virtual void StartPreRegister(int gameId);
    // Asks for the game's login information; the game starts when it arrives.
    virtual void RequestGameLoginInfo(int gameId);
    // Deletes the game's files and records (blocks for the file work).
    virtual void UninstallGame(int gameId);
    virtual bool IsGameRunning(int gameId);
    // Asks the running game to close ("passive_close_game" through the game bridge), as the panel's close
    // button does; the game answers and ends by itself.
    void SendCloseRequest(int gameId);
    // UI thread, blocks: sends every running game the close request, waits (at most a few seconds, serving
    // sent messages) until they have ended, and then ends those still running. What an exit and every
    // restart do first: a game that closes by itself keeps what the player did.
    void EndRunningGames();
    // A transfer for the download request; a test's may download otherwise.
    virtual std::shared_ptr<GameTransfer> MakeGameTransfer(const GameInfo& info);

    // The selected item's game id, or -1.
    int SelectedGameId() const;
    // True when the detail panel shows the game (its name label names it). An answer that comes for a game
    // changes the panel only then: the panel may show another game by now.
    bool PanelShowsGame(int gameId) const;
    void SetGameButtonText(const wchar_t* textId);
    // Enabled, or disabled in the disabled background of the game's state.
    void SetGameButtonEnabled(bool enabled);
    // The detail panel's progress bar and percentage shown (with `percent`, unless negative) or hidden.
    void ShowDetailProgress(bool visible, int percent = -1);
    CGamesMainFacade* GamesFacade() const;
    // The game's local pictures, or null.
    GameImgInfo* GameImages(int gameId) const;
    // Each item of My Games shows its game's big icon, where one is on disk.
    void ShowGameItemPictures();
    DuiLib::CListUI* GameList() const;
    // The main web site's origin followed by `path`; empty without the resource module.
    std::wstring MainSiteUrl(const std::wstring& path) const;
    // The address that signs the user in on the main web site and leads on to the corporate site's root
    // (the main menu's web site item): on the origin of the deployment's SiteUrl, "auth" and "to_url"
    // percent-encoded. Empty without the login module or the deployment settings. It holds the auth: it is
    // handed to the system's browser only, never logged.
    std::wstring CorporateSiteLoginUrl() const;
    // The site's sign-in address for the user's auth (percent-encoded, so "+", "/", "=" and "&" arrive
    // whole), followed by `redirect` ("&to_url=" and an encoded address, or empty); empty without a login.
    std::wstring SiteLoginUrl(const std::wstring& redirect) const;
    // Loads `url` in the browser of the strip's current tab.
    virtual void LoadInCurrentBrowser(const std::wstring& url);

    // --- Game launch and the running games' actions (MainWindowGames.cpp) ---
    // The reports and requests of the actions and the answer to a game, one call each, so that tests can
    // stand in for the web service and the game bridge. The request threads delete themselves. UI thread.
    virtual void SendGameLoginReport(const GameLoginReportInfo& report);
    virtual void StartPayTokenRequest(const PayRequestInfo& request);
    virtual void SendOnlinePointTaskReport(int gameId);
    // Hands the text to the game bound to the action id, encrypted; false when no game is bound to it.
    virtual bool DeliverToGame(const std::string& actionId, const std::string& text);

    // The module `number` of the root facade as T, or null.
    template <typename T>
    T* Module(ModuleNumber number) const {
        return m_pParent ? static_cast<T*>(m_pParent->GetModule(static_cast<int>(number))) : nullptr;
    }
    // The current user's settings; false when they cannot be read.
    bool ReadUserSetting(tagUserSetting& setting, std::wstring* userId = nullptr) const;
    // The language text of `id` (the id itself when the language files do not have it).
    static std::wstring Text(const wchar_t* id);

private:
    struct BridgeCall;

    // One message's action (the catalogue).
    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateToolkitWindow();
    // The user's update style for the update facade, which then acts on the start-up check's reply.
    void CheckUpdateVersion();
    // The user's screenshot key (default "Ctrl+Alt+A") as the window's hot key; a refusal is not reported.
    void RegisterScreenshotHotKey();
    void OnMenuClick(DuiLib::MenuCmd* record);
    // The main menu under "mainmenubtn", the title menu under the head picture (MainWindowMenu.h).
    void OpenMainMenu(DuiLib::CControlUI* button);
    void OpenTitleMenu();
    void RefreshDownloadProgress();
    // A game item's download line: "Downloading"/"Paused" and the percentage of `progress` (0 to 1) over the
    // item's bar, or the name alone without a progress.
    void ShowItemDownload(DuiLib::CControlUI* item, std::optional<double> progress, bool paused);
    // The item of a download that stopped (Continue takes it up): paused, at what is on disk.
    void ShowItemDownloadStopped(DuiLib::CControlUI* item, int gameId);
    // The progress timer runs while a download of the map is queued, runs or is paused, and for the one
    // refresh after the last one ended; it sleeps otherwise.
    void StartProgressTimer();
    void StopProgressTimerWhenIdle();
    void ShowUserGuide(WPARAM which);
    // The main menu's feedback command: the window restored, then the one feedback window
    // (MainWindowFeedback.cpp).
    void OpenFeedbackWindow();
    void ApplyCloseStyle(int closeStyle, const std::wstring& userId, const std::wstring& userName);
    // Both halves are gone: the manager is told, and the game bridge shut down.
    void NotifyRootWindowGone();
    // Deletes the browser window, letting the browser host forget it first.
    void ReleaseBrowserWindow();
    // A page and its tab for a fixed tab: the page from `pageSkin` with a "windowui" in its "browserui",
    // added to the page switcher.
    DuiLib::CControlUI* BuildPage(const std::wstring& pageSkin);
    DuiLib::CControlUI* BuildTabItem(const std::wstring& titleId);
    // A fixed tab for `page` at the strip's end (with a login only), its browser asked for; its record.
    WebTabInfo* AddFixedTab(DuiLib::CControlUI* page, const std::wstring& titleId, const std::wstring& url,
                            const std::wstring& kind, const std::wstring& browserType);
    CefRefPtr<CefRequestContext> RequestContext();
    std::wstring BrowserType() const;
    // The current tab's browser, or null.
    CefRefPtr<CefBrowser> CurrentTabBrowser() const;
    // The tool bar follows the page in front, whose address is `url`: "gametool" shown exactly when it is a
    // play page, the sound buttons telling whether the page is muted.
    void ShowGameTool(const std::wstring& url);
    // A browser of the window went to `url`. A mute is its game's: a page that now shows another game takes
    // that game's kept mute, and one that left a game for a page of no game plays again.
    void FollowGameSound(CefRefPtr<CefBrowser> browser, const std::wstring& url);
    // The game id of a play page's address; empty for any other address.
    static std::wstring GameOfPage(const std::wstring& url);
    bool IsGameMuted(const std::wstring& gameId) const;
    DuiLib::CControlUI* Find(const wchar_t* name) const;
    void StartOneShotTimer(UINT id, UINT elapse);
    static void ShutdownBridgeWhenIdle();

    // The game library (MainWindowLibrary.cpp, MainWindowTasks.cpp).
    DuiLib::CControlUI* BuildGameItem(int gameId, const std::wstring& name, const std::wstring& iconPath);
    DuiLib::CControlUI* GameItemOf(DuiLib::CControlUI* control) const;
    // The item handler: false for a refused menu (the notification goes no further).
    bool OnGameItemNotify(DuiLib::CControlUI* item, DuiLib::TNotifyUI& msg);
    // The panel's part of Notify; false when the notification goes no further.
    bool NotifyGameLibrary(DuiLib::TNotifyUI& msg);
    void OnGameButtonClick();
    // `state`: the game's record state as the button saw it (-1 also for an update).
    void StartGameDownload(int gameId, int state);
    void RequestPromotionGame();
    void OnPromotionGameDetail();
    // Stops and forgets the game's download and removes its item; true when it had a download.
    bool DropGameTransfer(int gameId, const char* logText);
    void RemoveGameItem(DuiLib::CControlUI* item);
    // Whether the detail panel shows the game (its item selected, or its details shown without an item).
    bool ShowsGame(int gameId) const;
    // When the game's item is the one selected, the item after it (before it when it is last) is selected
    // and shown instead; nothing when it is alone.
    void SelectNeighbourOf(int gameId);
    // The detail panel shows no game: no name, version or pictures, the game button empty and disabled.
    void ShowNoGame();
    // After the game's item left the list: the item selected in the list is shown (the game's details
    // dropped); without one, the panel shows no game when it showed this one (`wasShown`).
    void SettleSelection(int gameId, bool wasShown);
    // A running game is not uninstalled: true (and the box shown) when it runs.
    bool RefuseRunningGame(int gameId);
    void UninstallSelectedGame();
    std::shared_ptr<GameTransfer> TakeTransfer(DuiLib::CControlUI* item);
    // Any thread: `step` runs on the UI thread, dropped when the window is gone.
    void PostUiStep(std::function<void()> step);
    // Any thread: one unpacking per game; false when the game is queued or unpacking already.
    bool ClaimUnpack(int gameId);
    void ReleaseUnpack(int gameId);
    void QueueDownload(const std::shared_ptr<GameTransfer>& transfer);
    // Download worker: the downloader's progress report.
    void OnDownloadProgress(int gameId, int versionCode, double progress, int& lastPercent, bool& completed);
    void QueuePackageUnpack(int gameId);
    void QueueUnpack(int gameId, int versionCode, bool afterDownload);
    // UI steps.
    void ShowDownloadProgress(int gameId, double progress);
    // `percent` below 0: unpacking starts.
    void ShowUnpacking(int gameId, int percent);
    void HideUpdateMark(int gameId);
    void ShowGameStartable(int gameId);
    // Every download is paused and cancelled (closing).
    void StopTransfers();
    // The detail panel's icon and background are the game's own pictures, or none.
    void ShowGamePictures(int gameId);
    // After a removal, the page under My Games shows what the panel shows: its game's page, or the games to
    // install when it shows none.
    void ShowPanelGamePage();

    // --- Starting a game from the panel: one play request at a time per game (MainWindowLibrary.cpp) ---
    // Sends the game's play request unless one waits for its answer already (false then); the button of the
    // game says it is starting and ignores clicks until the answer comes. The request answers exactly once
    // (WM_GAME_LOGIN_INFO_READY: its reply, or its failure, time-out included).
    bool BeginPlayRequest(int gameId);
    // The answer to the game's play request came: Start asks again when clicked.
    void EndPlayRequest(int gameId);
    bool IsPlayRequestPending(int gameId) const { return m_PlayRequests.count(gameId) != 0; }
    // The same for a pre-registration: sent once until its answer (WM_PRE_REGISTER_RESULT) came; its game's
    // button ignores clicks meanwhile, whenever the game is shown.
    bool BeginPreRegister(int gameId);
    void EndPreRegister(int gameId) { m_PreRegisterRequests.erase(gameId); }
    bool IsPreRegisterPending(int gameId) const { return m_PreRegisterRequests.count(gameId) != 0; }
    // A first install into `info`'s folder (user_select_path) of a game whose record holds no files (state
    // -1: they were deleted, or its download never began): the record takes the chosen folder, since the
    // download finds its folder through the record.
    void RecordChosenFolder(const GameInfo& info);

    // --- Game launch and the running games' actions (MainWindowGames.cpp) ---
    // The game button says the game runs, the close button beside it.
    void ShowGameRunning();
    void HandleGameAction(const std::string& action, const std::string& json);
    void AnswerUserInfo(const std::string& action, const std::string& actionId, int gameId);
    // What a user_info answer takes from the login cookie. Games ask for it often and the cookie seldom
    // changes: it is parsed again only when its text differs from the last one read.
    struct UserInfoCookie {
        std::string text;
        bool readable = false;  // a JSON object (or null) whose members read are all texts
        std::string uid;
        std::string nickname;
        std::string picture;
    };
    const UserInfoCookie& ReadUserInfoCookie(const std::string& cookie);
    void OpenSupportPage();
    std::wstring CurrentUserId() const;
    // Runs `change` on the games main facade's details of the game, under its lock; false when the game
    // has none (or there is no such module).
    bool ChangeGameDetail(int gameId, const std::function<void(GameDetail&)>& change);
    void SetControlText(const wchar_t* name, const std::wstring& text);
    void ReportGameError(const char* where, const char* what);

    // How many of the window's handlers run inside a call of the game bridge (its SendMessage).
    static std::atomic<int> s_bridgeCallDepth;
    std::optional<UserInfoCookie> m_userInfoCookie;  // UI thread

    bool m_bInitialized = false;
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nRight = 0;
    int m_nBottom = 0;
    bool m_bWindowCreated = false;
    bool m_bFinalised = false;
    bool m_bBrowserWindowDestroyed = false;
    bool m_bRootWindowGoneTold = false;
    int m_nLastBrowserId = 0;
    Delegate* m_pDelegate = nullptr;
    std::unique_ptr<BrowserWindow> m_browserWindow;
    CefBrowserSettings m_BrowserSettings;

    CWebTabBar* m_pTabBar = nullptr;
    CWebTab* m_pTabPages = nullptr;
    DuiLib::CControlUI* m_pBackBtn = nullptr;
    DuiLib::CControlUI* m_pForwardBtn = nullptr;
    DuiLib::CControlUI* m_pRefreshBtn = nullptr;
    DuiLib::CControlUI* m_pDropListBtn = nullptr;
    DuiLib::CControlUI* m_pLevelBtn = nullptr;
    DuiLib::CControlUI* m_pWindowHead = nullptr;
    DuiLib::CControlUI* m_pHeadPicture = nullptr;
    DuiLib::CControlUI* m_pTitleLabel = nullptr;
    DuiLib::CControlUI* m_pGameBtn = nullptr;
    DuiLib::CControlUI* m_pSelectedGameItem = nullptr;
    DuiLib::CControlUI* m_pGameBkImgLabel = nullptr;
    DuiLib::CControlUI* m_pMessageCountLabel = nullptr;
    CFacadeBase* m_pParent;
    bool m_bUnreadMessages = true;
    std::wstring m_UserName;
    DuiLib::CControlUI* m_pGreetingLabel = nullptr;
    bool m_bFullScreen = false;
    // The modifiers held as each key of the window's own went down, read at its release.
    unsigned m_keyDownModifiers[256] = {};
    // The placement before full screen; the first one is taken when the window is set up.
    WINDOWPLACEMENT m_SavedPlacement{};
    CWindowUI* m_pGameTool = nullptr;
    // The tool bar hosted by "gametool": a child window that deletes itself; used only while its window is.
    CToolBarWindow* m_pToolBarWindow = nullptr;
    HWND m_hToolBarWindow = nullptr;
    // The game each browser of the window shows, by browser id; empty or absent: none.
    std::map<int, std::wstring> m_PageGames;
    // The client tab's record (owned by the strip): its browser plays a game's video, stopped on closing.
    WebTabInfo* m_pClientTabInfo = nullptr;

    std::unique_ptr<WorkerPool> m_downloadPool;
    std::unique_ptr<WorkerPool> m_unpackPool;
    std::unordered_map<DuiLib::CControlUI*, std::shared_ptr<GameTransfer>> m_Downloaders;
    bool m_bProgressTimerRunning = false;
    std::wstring m_HomeUrl;
    std::wstring m_LoginId;
    std::wstring m_LoginCookie;
    bool m_bReadyToClose = false;
    std::wstring m_PromotionGameId;

    // Page requests (MainWindowPages.cpp).
    std::wstring GamePageUrl(int gameId) const;
    void OnExeGameDetail(int gameId);
    void OnPromotedGameDetail(bool promoted);
    void FetchOneGamePictures(const GameDetail& detail);
    // The detail panel for a game that has no item: button by its status, name, version, no progress.
    void ShowDetailOf(int gameId, const GameDetail& detail);

    // The game library's own state.
    std::unique_ptr<CMessageLoopWin> m_pTaskLoop;
    std::mutex m_UnpackLock;
    std::set<int> m_UnpackingGames;
    bool m_bMyGamesDecided = false;
    // Games whose pictures were asked for in this window.
    std::set<int> m_PicturesAsked;
    // Games whose play request waits for its answer.
    std::set<int> m_PlayRequests;
    // Games whose pre-registration waits for its answer.
    std::set<int> m_PreRegisterRequests;
    DWORD m_dwGameBtnDisabledColor = 0xFF22AC38;

    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(CMainWindow);
};

}  // namespace Browser

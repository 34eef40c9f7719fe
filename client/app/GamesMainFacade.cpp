/*
 * Runs the client facade's start flow and keeps its game-picture bookkeeping. Start chains the
 * update guidance window, the login window and the main browser window, each found through the
 * parent's GetModule, and ends in the engine's message loop; a failed step posts a quit. Picture
 * fetches run on GetGameImgThread workers that fill a shared Outcome under its lock. The blocking
 * fetch merges as soon as Start returns. The background fetch keeps the Outcome in a pending list
 * that TakeFetchedGameImgs drains once done is set. User information is copied in and out under
 * its own mutex.
 */
#include "client/app/GamesMainFacade.h"

#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "client/requests/GetGameImgThread.h"
#include "login/LoginFacade.h"
#include "platform/duilib/UIBase.h"
#include "platform/winapi/Messages.h"
#include "resource/ResourceFacade.h"
#include "update/UpdateFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"

namespace {

constexpr char kLogTag[] = "Tolvane";

template <typename Module>
Module* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    // The static_cast trusts that the module at that number has the requested type; a null parent
    // yields null.
    return parent != nullptr ? static_cast<Module*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

// The site's client page, as the resource facade gives it.
std::wstring ClientPage(CFacadeBase* parent) {
    auto* resources = ModuleOf<CResourceFacade>(parent, ModuleNumber::kResourceFacade);
    // An empty page when the resource module is missing or ChangeLanguageUrl fails.
    if (resources == nullptr || !resources->ChangeLanguageUrl()) {
        return std::wstring();
    }
    return resources->m_ClientHomeUrl;
}

}  // namespace

CGamesMainFacade::CGamesMainFacade(CFacadeBase* parent)
    : m_pParent(parent), m_pTaskLoop(std::make_unique<CMessageLoopWin>()) {}

CGamesMainFacade::~CGamesMainFacade() = default;

void CGamesMainFacade::Process(CPacket* /*packet*/) {}

std::wstring CGamesMainFacade::PictureFolder() {
    wchar_t folder[1024] = {};
    FileOps::GetCurrentDir(folder);
    // The current directory from a 1024-character buffer, followed by "Games\".
    return std::wstring(folder) + L"Games\\";
}

void CGamesMainFacade::Start(HANDLE mutex, int /*value*/, bool autoLogin) {
    m_hMutex = mutex;
    auto* update = ModuleOf<CUpdateFacade>(m_pParent, ModuleNumber::kUpdateFacade);
    if (update != nullptr) {
        update->CreateUpdateGuidanceWindow(nullptr);
    }
    // Only the guidance window's result decides whether the login step runs.
    if (update == nullptr || !update->GetUpdateResult()) {
        PostQuitMessage(0);
        return;
    }
    auto* login = ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade);
    if (login == nullptr) {
        return;
    }
    login->CreateLoginWindow(autoLogin);
    if (!login->GetLoginResult()) {
        PostQuitMessage(0);
        return;
    }
    Browser::MainContext* context = Browser::MainContext::Get();
    Browser::BrowserWindowManager* windows = nullptr;
    if (context != nullptr) {
        context->SetRootFacade(m_pParent);
        windows = context->GetRootWindowManager();
    }
    // No bounds are given to the window manager; a framed window is centred afterwards.
    const RECT noBounds = {0, 0, 0, 0};
    Browser::RootWindowRef window =
        windows != nullptr ? windows->CreateRootWindow(
                                 noBounds, CCharacterConversion::GetUtf8FromeUnicode(ClientPage(m_pParent)))
                           : nullptr;
    if (!window) {
        // Nothing would ever end the message loop.
        VESK_LOG(err, kLogTag, "the main window could not be made: the client ends");
        PostQuitMessage(0);
        return;
    }
    if (auto* frame = dynamic_cast<DuiLib::CWindowWnd*>(window.get())) {
        frame->CenterWindow();
    }
    // Drops this frame's reference before the blocking loop, so the function holds no reference
    // while the loop runs.
    window = nullptr;
    CefRunMessageLoop();
}

void CGamesMainFacade::InitGameImgByGameDetail(GameDetailList list, bool singleGame) {
    VESK_LOG(debug, kLogTag, "InitGameImgByGameDetail");
    const std::wstring folder = PictureFolder();
    if (FileOps::MakeSureDirExist(folder.c_str()) == 0) {
        VESK_LOG(warn, kLogTag, "the picture folder cannot be made");
    }
    Browser::MainContext* context = Browser::MainContext::Get();
    const HWND mainWindow = context != nullptr ? context->GetMainWindowHandle() : nullptr;
    auto outcome = std::make_shared<GetGameImgThread::Outcome>();
    auto* thread = new GetGameImgThread(folder, std::move(list), outcome, mainWindow, singleGame);
    if (!thread->Start(false)) {
        // Nothing ran; the object is gone.
        return;
    }
    // Start(false) has returned after the worker finished or gave up; the lock orders this read
    // after the worker's writes.
    std::lock_guard<std::mutex> guard(outcome->lock);
    // done stays false when the fetch was given up on, and the map is left unchanged.
    if (outcome->done) {
        MergeGameImgInfos(m_GameImgInfos, outcome->images);
    }
}

void CGamesMainFacade::FetchGameImgInBackground(GameDetailList list, HWND notify) {
    if (list.empty()) {
        return;
    }
    const std::wstring folder = PictureFolder();
    if (FileOps::MakeSureDirExist(folder.c_str()) == 0) {
        VESK_LOG(warn, kLogTag, "the picture folder cannot be made");
    }
    auto outcome = std::make_shared<GetGameImgThread::Outcome>();
    auto* thread = new GetGameImgThread(folder, std::move(list), outcome, notify, false);
    // Only a started fetch is tracked; a failed Start leaves nothing pending.
    if (thread->Start(true)) {
        m_PendingImgFetches.push_back(std::move(outcome));
    }
}

bool CGamesMainFacade::TakeFetchedGameImgs() {
    bool merged = false;
    for (auto pending = m_PendingImgFetches.begin(); pending != m_PendingImgFetches.end();) {
        std::unique_lock<std::mutex> guard((*pending)->lock);
        // Unfinished fetches stay in the list for a later call.
        if (!(*pending)->done) {
            ++pending;
            continue;
        }
        MergeGameImgInfos(m_GameImgInfos, (*pending)->images);
        merged = true;
        // Unlocked before the erase, which may free the Outcome, and its mutex with it, when this
        // is the last reference.
        guard.unlock();
        pending = m_PendingImgFetches.erase(pending);
    }
    return merged;
}

GameImgInfo* CGamesMainFacade::GetGameImgInfo(const std::string& gameId) {
    const auto entry = m_GameImgInfos.find(gameId);
    // A pointer into the map itself, not a copy.
    return entry != m_GameImgInfos.end() ? &entry->second : nullptr;
}

void CGamesMainFacade::SetUserInfo(const UserInfoModel& info) {
    std::lock_guard<std::mutex> guard(m_UserInfoLock);
    // Copied under the lock, so a reader never sees a half-written record.
    m_UserInfo = info;
}

UserInfoModel CGamesMainFacade::GetUserInfo() const {
    std::lock_guard<std::mutex> guard(m_UserInfoLock);
    return m_UserInfo;
}

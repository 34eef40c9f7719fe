#include "client/app/ProcessApp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cwctype>
#include <exception>
#include <utility>
#include <vector>

#include "client/app/BusinessFacade.h"
#include "client/app/ClickHorizontalLayoutUI.h"
#include "client/app/GamesMainFacade.h"
#include "client/app/ListContainerElementExUI.h"
#include "client/browsermanager/ClientAppBrowser.h"
#include "client/browsermanager/ClientAppOther.h"
#include "client/browsermanager/ClientAppRenderer.h"
#include "client/browsermanager/MainContext.h"
#include "loghelper/LogHelper.h"
#include "platform/cef/CefApp.h"
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/Sync.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/ThreadBase.h"
#include "utilitylib/UpdateTempFolder.h"
#include "utilitylib/VeskGameManager.h"

namespace {

const wchar_t kSingleInstanceMutex[] = L"TOLVANE202103";
const wchar_t kUserAgent[] =
    L"Mozilla/5.0(WindowsNT 10.0; Win64;) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/73.0.3683 "
    L"VeskClient/1.2";
constexpr WORD kSkinArchiveId = 135;
// How long the end of a run waits for the requests it gave up on to leave what they were doing.
constexpr DWORD kWorkersStopMs = 5000;
// The background of the main window's skin (GamesManagerWindow.xml), behind its pages.
constexpr std::uint32_t kPageBackground = 0xFF393939;

bool SameNoCase(const std::wstring& left, const wchar_t* right) {
    size_t i = 0;
    for (; i < left.size() && right[i] != L'\0'; ++i) {
        if (std::towlower(left[i]) != std::towlower(right[i])) {
            return false;
        }
    }
    return i == left.size() && right[i] == L'\0';
}

// Tokens split at single blanks; quotes group blanks and are not part of the token.
std::vector<std::wstring> SplitTokens(const std::wstring& text) {
    std::vector<std::wstring> tokens(1);
    bool quoted = false;
    for (wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L' ' && !quoted) {
            tokens.emplace_back();
        } else {
            tokens.back() += c;
        }
    }
    return tokens;
}

std::wstring ProgramFolder() {
    wchar_t folder[1024] = {};
    FileOps::GetCurrentDir(folder);
    return folder;
}

// Whether an update stopped midway left its journal in the program folder's own "tmp". A journal seen through
// a "tmp" that is not the client's own (a link, a folder others may change) is not this installation's: the
// updater refuses it, so handing over to it would keep the client from ever starting.
bool UnfinishedUpdateJournal() {
    constexpr char kJournal[] = "UpdateJournal";
    const std::wstring folder = ProgramFolder();
    CUpdateTempFolder temp;
    if (temp.Open(folder, CUpdateTempFolder::WhenMissing::kFail)) {
        struct stat info {};
        return ::fstatat(temp.Descriptor(), kJournal, &info, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (FileOps::FileExist((folder + L"tmp\\UpdateJournal").c_str()) == 1) {
        VESK_LOG(warn, "Tolvane",
                 "update journal in \"tmp\" ignored: \"tmp\" is not the client's own folder");
    }
    return false;
}

void LogRunFailure(CBusinessFacade* root, const char* what) {
    if (root == nullptr) {
        return;
    }
    auto* logHelper = static_cast<CLogHelper*>(root->GetModule(static_cast<int>(ModuleNumber::kLogHelper)));
    if (logHelper == nullptr) {
        return;
    }
    const std::wstring text = what && *what ? winapi::Utf8ToWide(what) : L"Unknown exception";
    logHelper->Error(L"Catch Error", L"CProcessApp::RunApp %s", text.c_str());
}

}  // namespace

bool ParseCommandLine(StartOptions& options, const std::wstring& commandLine) {
    if (commandLine.empty()) {
        return false;
    }
    const std::vector<std::wstring> tokens = SplitTokens(commandLine);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::wstring& token = tokens[i];
        if (token.empty() || (token[0] != L'-' && token[0] != L'/')) {
            continue;
        }
        const std::wstring name = token.substr(1);
        // Each of the three takes the token after it; the values of "-R" and "-UpdateVersion" are not used.
        if (SameNoCase(name, L"R") || SameNoCase(name, L"UpdateVersion")) {
            ++i;
        } else if (SameNoCase(name, L"CanNotAutoLogin")) {
            options.autoLogin = false;
            ++i;
        }
    }
    return true;
}

CefSettings MakeCefSettings(Browser::MainContext& context, const std::wstring& programFolder) {
    CefSettings settings;
    context.PopulateSettings(&settings);
    settings.no_sandbox = 1;
    // The main window's own background (its skin's), shown while a page loads: no white flash on the
    // dark window.
    settings.background_color = kPageBackground;
    settings.cache_path = programFolder + L"Cache";
    settings.user_data_path = programFolder + L"Data";
    settings.user_agent = kUserAgent;
    // Certificate errors fail the load and reach the client handler, which shows them.
    settings.ignore_certificate_errors = 0;
    settings.log_severity = LOGSEVERITY_DISABLE;
    return settings;
}

CProcessApp::CProcessApp(HINSTANCE instance, const Gdiplus::GdiplusStartupInput& gdiplusInput)
    : m_hInstance(instance), m_GdiplusStartupInput(gdiplusInput) {}

bool CProcessApp::Init(HINSTANCE instance) {
    DuiLib::CPaintManagerUI::SetInstance(instance);
    const DuiLib::CDuiString instancePath = DuiLib::CPaintManagerUI::GetInstancePath();
    DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
    // A missing skin archive is not reported: the windows then find no skin files.
    const HMODULE module = DuiLib::CPaintManagerUI::GetResourceDll();
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kSkinArchiveId), L"ZIPRES")) {
        HGLOBAL data = LoadResource(module, resource);
        const DWORD size = SizeofResource(module, resource);
        if (data != nullptr && size != 0) {
            DuiLib::CPaintManagerUI::SetResourceZip(LockResource(data), size);
            DuiLib::CPaintManagerUI::SetResourcePath(instancePath);
        }
    }
    // The client's own controls, so that skins can use them.
    DuiLib::CControlFactory::GetInstance()->RegistControl(L"CClickHorizontalLayoutUI",
                                                          &CClickHorizontalLayoutUI::CreateControl);
    DuiLib::CControlFactory::GetInstance()->RegistControl(L"CListContainerElementExUI",
                                                          &CListContainerElementExUI::CreateControl);
    LanguageManager::GetInstance().Init();
    m_hRichEdit = LoadLibraryW(L"Riched20.dll");
    if (FAILED(CoInitialize(nullptr))) {
        return false;
    }
    if (FAILED(OleInitialize(nullptr))) {
        return false;
    }
    Gdiplus::GdiplusStartup(&m_GdiplusToken, &m_GdiplusStartupInput, nullptr);
    return true;
}

void CProcessApp::RunApp(const StartOptions& options) {
    // Child processes inherit it.
    SetEnvironmentVariableW(L"ComSpec", (ProgramFolder() + L"dummy_cmd.exe").c_str());

    CefMainArgs mainArgs(m_hInstance);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    CefRefPtr<CefApp> application;
    std::unique_ptr<Browser::MainContext> context;
    CBusinessFacade* root = nullptr;
    try {
        commandLine->InitFromString(GetCommandLineW());
        const Browser::ClientApp::ProcessType processType = Browser::ClientApp::GetProcessType(commandLine);
        if (processType == Browser::ClientApp::BrowserProcess) {
            // An update that was stopped midway left its journal: the installation may be mixed, so the
            // updater finishes it (and starts the client again) before this client runs anything.
            if (UnfinishedUpdateJournal()) {
                const std::wstring updater = ProgramFolder() + L"ZorvUpdate.exe";
                if (ShellExecuteW(nullptr, L"open", updater.c_str(), nullptr, nullptr, SW_SHOWNORMAL) <=
                    reinterpret_cast<HINSTANCE>(32)) {
                    VESK_LOG(err, "Tolvane", "the updater that finishes an update could not be started");
                }
                return;
            }
            m_hMutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
            if (m_hMutex == nullptr) {
                // No runtime folder, or its lock held by a stuck process: the client starts as the first.
                VESK_LOG(warn, "Tolvane", "the single-instance mutex could not be made (error {})",
                         GetLastError());
            } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
                // Another client runs: this one still starts, without the client-games tab.
                VeskGameManager::getInstance().UpdateMiniClienOverOpenStatus(true);
            }
            if (!Init(m_hInstance)) {
                return;
            }
            application = new Browser::ClientAppBrowser();
        } else if (processType == Browser::ClientApp::RendererProcess) {
            application = new Browser::ClientAppRenderer();
        } else {
            application = new Browser::ClientAppOther();
        }

        if (CefExecuteProcess(mainArgs, application, nullptr) >= 0) {
            return;
        }

        VeskGameManager::getInstance().InitGameData();
        context = std::make_unique<Browser::MainContext>(commandLine, nullptr, true);
        const CefSettings settings = MakeCefSettings(*context, ProgramFolder());
        if (!context->Initialize(mainArgs, settings, application, nullptr)) {
            // Without the engine there is no root-window manager and so no main window: no start flow.
            VESK_LOG(err, "Client", "the browser engine did not start: no start flow");
        }

        root = CBusinessFacade::GetInstance();
        root->SetInstanceHandle(m_hInstance);
        // A failing module has shown its box already; the run goes on with the modules initialised so far.
        root->Initialize();

        auto* resources =
            static_cast<CResourceFacade*>(root->GetModule(static_cast<int>(ModuleNumber::kResourceFacade)));
        const HINSTANCE resourceHandle = resources ? resources->GetResourceHandle() : nullptr;
        if (resourceHandle != nullptr) {
            DuiLib::CPaintManagerUI::SetResourceDll(resourceHandle);
            // The start flow: update check, login, main window and the engine's message loop.
            auto* games = static_cast<CGamesMainFacade*>(
                root->GetModule(static_cast<int>(ModuleNumber::kGamesMainFacade)));
            if (games != nullptr && context->IsInitialized()) {
                games->Start(m_hMutex, 0, options.autoLogin);
            }
        }
        context->Shutdown();
        // Requests still running hold the facades they report to: they stop before the tree goes.
        if (!CThreadBase::StopDetachedWorkers(kWorkersStopMs)) {
            VESK_LOG(warn, "Client", "requests still running when the facades were released");
        }
        std::exchange(root, nullptr)->Release();
        UnInit();
        context.reset();
        application = nullptr;
    } catch (const std::exception& error) {
        LogRunFailure(root, error.what());
        // Whatever had started stops here, so that no thread of the engine or the tree outlives the run.
        if (context && !context->IsShutdown()) {
            context->Shutdown();
        }
        if (root != nullptr) {
            (void)CThreadBase::StopDetachedWorkers(kWorkersStopMs);
            std::exchange(root, nullptr)->Release();
        }
    }
}

void CProcessApp::UnInit() {
    VESK_LOG(debug, "Tolvane", "CProcessApp::UnInit");
    if (m_hRichEdit != nullptr) {
        FreeLibrary(m_hRichEdit);
        m_hRichEdit = nullptr;
    }
    Gdiplus::GdiplusShutdown(m_GdiplusToken);
    OleUninitialize();
    CoUninitialize();
    DuiLib::CPaintManagerUI::Term();
}

int wWinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPWSTR commandLine, int /*showCommand*/) {
    CProcessApp app(instance, Gdiplus::GdiplusStartupInput());
    StartOptions options;
    ParseCommandLine(options, commandLine ? commandLine : L"");
    try {
        app.RunApp(options);
    } catch (const std::exception&) {
        // Nothing reports it further: the run is over either way.
    }
    return 0;
}

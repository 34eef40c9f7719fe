/*
 * Implements the helpers shared by the update library's windows and facade: skin lookup, dialog
 * creation, the program folder and package path, the installed version, language texts, and
 * starting the updater or the client. The main path is LaunchUpdater. It checks that the package
 * is in the program's own "tmp" and that the updater file exists, checks that both versions are
 * plain, and builds the command line. It then runs the caller's hook, ends the companion programs
 * and starts the updater. ShowUpdateFailedBox and ReportCaught reach modules of the root facade
 * and do nothing when that module is absent.
 */
#include "update/UpdateCommon.h"

#include "loghelper/LogHelper.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/winapi/Shell.h"
#include "update/DownloadTask.h"
#include "update/VersionNumber.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/KivConfig.h"
#include "utilitylib/Logger.h"
#include "utilitylib/SystemOperate.h"
#include "utilitylib/UpdateTempFolder.h"

namespace update_detail {

namespace {

constexpr char kLogTag[] = "Update";
// The updater program as it lies in the program folder: programs have no ".exe" here.
constexpr wchar_t kUpdaterFile[] = L"ZorvUpdate";

}  // namespace

DuiLib::CDuiString UpdateWindowBase::GetSkinFolder() {
    return L"";
}

LPCTSTR UpdateWindowBase::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

bool CreateDialog(DuiLib::WindowImplBase& window, HWND owner, LPCTSTR caption) {
    // Create returns a null handle on failure; the window is centred only once it exists.
    if (window.Create(owner, caption, kDialogStyle, WS_EX_WINDOWEDGE) == nullptr) {
        return false;
    }
    window.CenterWindow();
    return true;
}

DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name) {
    // FindControl gives null for an unknown name; the caller must still check for null after the
    // log line.
    DuiLib::CControlUI* control = manager.FindControl(name);
    if (control == nullptr) {
        VESK_LOG(err, L"Update", L"{}: the skin has no control named \"{}\"", windowClass, name);
    }
    return control;
}

std::wstring ProgramFolder() {
    // The buffer starts zeroed, so a GetCurrentDir that writes nothing yields an empty folder
    // rather than stray characters.
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return folder;
}

std::wstring PackagePath() {
    return ProgramFolder() + kPackageRelativePath;
}

std::wstring InstalledVersion() {
    CKivConfig config;
    // The load's result is not checked: when the file does not load, m_strVersion is returned as
    // CKivConfig left it.
    config.LoadConfig();
    return config.m_strVersion;
}

std::wstring TextOf(LPCTSTR id) {
    LPCTSTR text = DuiLib::CResourceManager::GetInstance()->GetText(id);
    // Falling back to the id shows its key instead of a blank label when the language files lack
    // it.
    return text != nullptr ? text : id;
}

bool LaunchUpdater(const std::wstring& offeredVersion, NextClientLogin login,
                   const std::function<void()>& beforeStart) {
    const std::wstring folder = ProgramFolder();
    const std::wstring package = PackagePath();
    const std::wstring installed = InstalledVersion();
    // The package counts only in the program's own "tmp", where it was downloaded: the updater refuses any
    // other.
    CUpdateTempFolder temp;
    // kFail leaves a missing "tmp" unmade, so no package can be found there; FileExist must report
    // exactly 1.
    const bool packageThere = temp.Open(folder, CUpdateTempFolder::WhenMissing::kFail) &&
                              FileOps::FileExist(temp.PathOf(DownloadTask::kPackageName).c_str()) == 1;
    // Every refusal happens before beforeStart or any process is ended, so a refused launch
    // changes nothing.
    if (!packageThere || FileOps::FileExist((folder + kUpdaterFile).c_str()) != 1) {
        VESK_LOG(warn, kLogTag, "updater not started: the package or the updater is missing");
        return false;
    }
    if (!update_version::IsPlainVersion(installed) || !update_version::IsPlainVersion(offeredVersion)) {
        // The versions stand bare on the updater's command line: anything else could add switches to it.
        VESK_LOG(warn, kLogTag, "updater not started: a version is not a plain version number");
        return false;
    }
    // With installed 1.2.3 and offered 1.2.4 this gives -UpdateZip "<folder>tmp\ZorvUpdate.zip"
    // -LocalVersion 1.2.3 -UpdateVersion 1.2.4. Only the path is quoted, because the folder may
    // contain spaces.
    std::wstring parameters =
        L"-UpdateZip \"" + package + L"\" -LocalVersion " + installed + L" -UpdateVersion " + offeredVersion;
    if (login == NextClientLogin::kNotAutomatic) {
        parameters += L" -CanNotAutoLogin";
    }
    if (beforeStart) {
        beforeStart();
    }
    // The companion programs are ended by image name just before the updater starts, after the
    // caller's hook has run.
    CSystemOperate::KillProcessFromName(L"ZorvLogger.exe");
    CSystemOperate::KillProcessFromName(L"ZorvBrowser.exe");
    const std::wstring updater = folder + kUpdaterProgram;
    const HINSTANCE started =
        ShellExecuteW(nullptr, L"open", updater.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32; any value of 32 or less is an error
    // code.
    if (reinterpret_cast<intptr_t>(started) <= 32) {
        VESK_LOG(err, kLogTag, "updater could not be started");
        return false;
    }
    return true;
}

bool StartClientAgain(NextClientLogin login) {
    const std::wstring client = ProgramFolder() + L"VeskClient.exe";
    const wchar_t* arguments =
        login == NextClientLogin::kAutomatic ? L"-R Restart" : L"-R Restart -CanNotAutoLogin";
    const HINSTANCE started = ShellExecuteW(nullptr, L"open", client.c_str(), arguments, nullptr, SW_SHOW);
    if (reinterpret_cast<intptr_t>(started) <= 32) {
        VESK_LOG(err, kLogTag, "the client could not be started again");
        return false;
    }
    return true;
}

void ShowUpdateFailedBox(CFacadeBase* parent, MessageBoxType type, HWND owner) {
    auto* boxes = ModuleOf<CMessageBoxFacade>(parent, ModuleNumber::kMessageBoxFacade);
    // Without the message-box module nothing is shown and the call returns at once.
    if (boxes != nullptr) {
        boxes->CreateMessageBoxWindow(type, TextOf(L"id_update_error"), TextOf(L"id_update_failed"), owner);
    }
}

void ReportCaught(CFacadeBase* parent, const wchar_t* where, const char* message) {
    auto* logHelper = ModuleOf<CLogHelper>(parent, ModuleNumber::kLogHelper);
    if (logHelper == nullptr) {
        return;
    }
    // A null message becomes empty text; the UTF-8 text is widened for the log helper's %s.
    const std::wstring text = CCharacterConversion::GetUnicodeFromeUtf8(message != nullptr ? message : "");
    logHelper->Error(L"Catch Error", L"%s %s", where, text.c_str());
}

}  // namespace update_detail

#pragma once
// Inside the update library: what its windows and its facade share. The windows' base, their creation as
// dialogs, finding a skin's controls by name (a name the skin lacks is logged), the modules of the root
// facade, the program folder, the installed version, language texts, and the start of the updater.
// UI thread unless said otherwise.

#include <functional>
#include <string>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "platform/duilib/UIlib.h"
#include "update/UpdateExport.h"
#include "update/UpdateFacade.h"

namespace update_detail {

// The toolkit's resource id of every window of the library.
inline constexpr unsigned kSkinResourceId = 103;
// Every window of the library: WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION |
// WS_SYSMENU, with WS_EX_WINDOWEDGE.
inline constexpr DWORD kDialogStyle = 0x96C80000;
inline constexpr wchar_t kPackageRelativePath[] = L"tmp\\ZorvUpdate.zip";
inline constexpr wchar_t kUpdaterProgram[] = L"ZorvUpdate.exe";
// The text colour of a failure.
inline constexpr DWORD kFailureTextColor = 0xFFDE3F05;

// The base of the library's windows: skins from the client's skin resource (empty skin folder, resource
// id 103). Like WindowImplBase it frees nothing when its native window goes; each window says who deletes
// it.
class ZORV_UPDATE_API UpdateWindowBase : public DuiLib::WindowImplBase {
public:
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
};

// Creates `window` with the library's dialog style over `owner` (may be null), centred. False when it
// could not be created.
bool CreateDialog(DuiLib::WindowImplBase& window, HWND owner, LPCTSTR caption);

// The control of that name, or null (logged with the window's class).
DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name);
template <typename T>
T* FindNamed(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name, LPCTSTR interfaceName) {
    DuiLib::CControlUI* control = FindNamedControl(manager, windowClass, name);
    return control != nullptr ? static_cast<T*>(control->GetInterface(interfaceName)) : nullptr;
}

// Module `number` of the root facade as T, or null (also without a root). Any thread.
template <typename T>
T* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    return parent != nullptr ? static_cast<T*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

// The program folder with its trailing separator. Any thread.
std::wstring ProgramFolder();
// The package path: the program folder's "tmp\ZorvUpdate.zip". Any thread.
std::wstring PackagePath();
// The installed version: Version of ZorvConfig.fig, empty when the file does not load. Any thread.
std::wstring InstalledVersion();
// The language text of `id` (the id itself when the language files lack it).
std::wstring TextOf(LPCTSTR id);

// Starts the updater for the package with the installed and the offered version, after running
// `beforeStart` (when given) and ending the client's companion programs; the updater starts the client
// again as `login` says. Refuses (runs, starts and ends nothing) when the package is missing from the
// program's own "tmp" (CUpdateTempFolder) or the updater is missing or either version is not a plain version
// number (they go onto its command line bare). True when the updater was started.
bool LaunchUpdater(const std::wstring& offeredVersion, NextClientLogin login = NextClientLogin::kAutomatic,
                   const std::function<void()>& beforeStart = {});
// Starts the client program of the program folder as a restart ("-R Restart", with "-CanNotAutoLogin"
// when it may not log in by itself). True when it was started.
bool StartClientAgain(NextClientLogin login);
// The "Update failed!" box (titled "Update Error") of that kind over `owner`, when module 2 exists;
// returns when it has closed.
void ShowUpdateFailedBox(CFacadeBase* parent, MessageBoxType type, HWND owner);

// Reports a caught exception through the log helper (module 3) as the client does: "Catch Error" and
// "<where> <message>". Any thread.
void ReportCaught(CFacadeBase* parent, const wchar_t* where, const char* message);

}  // namespace update_detail

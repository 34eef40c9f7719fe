/*
 * Runs the pre-download install dialog: InitWindow proposes a game folder from the remembered
 * setting, or the default when that one cannot be written, and shows it with its free space, while
 * Notify handles the folder button and the install button. The static helpers carry the path
 * rules: CompleteGameFolder turns a chosen base into the game folder shown, BaseOfGameFolder turns
 * it back for GetInstallPath, CanInstallIn decides writability, and FormatFreeSpace builds the
 * free-space line. The folder label's text is the state they share: every check and the returned
 * path are read back from it, so ShowFolder runs before UpdateFreeSpace.
 */
#include "client/gamesmainwindow/ClientGameInstallWnd.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/FolderDialog.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "platform/winapi/Windows.h"
#include "usersmanager/ClientConfigManager.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kSkinFile[] = L"SkinXml/GamesMainWindow/ClientGameInstallWnd.xml";
constexpr wchar_t kGameFolderName[] = L"Tolvane";
constexpr wchar_t kDefaultInstallPath[] = L"C:\\Tolvane\\";
constexpr int kResultCancel = 8;
// The creation styles the game library gives the dialog.
constexpr DWORD kStyle = 0x81;
constexpr DWORD kExStyle = 0x100;
constexpr double kBytesPerGigabyte = 1024.0 * 1024.0 * 1024.0;
// The free-space line says in this colour that a folder cannot be written.
constexpr DWORD kRefusedColor = 0xFFDE3F05;
const wchar_t* const kCovers[] = {L"cover_top", L"cover_left", L"cover_right", L"cover_bottom"};

// The language text for `id`; when the resource manager has none, the id itself is shown, so a
// missing text never leaves a label empty.
std::wstring Text(const wchar_t* id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    return text ? std::wstring(text) : std::wstring(id);
}

// True only when the text ends in a separator, the game folder name and a separator. start indexes
// the separator before the name: for "D:\Games\" plus the name plus "\" it is the backslash after
// Games, so a text ending in the name without the final separator fails.
bool EndsWithGameFolder(const std::wstring& folder) {
    const size_t name = std::wcslen(kGameFolderName);
    if (folder.size() < name + 2) {
        return false;
    }
    const size_t start = folder.size() - name - 2;
    return winapi::IsPathSeparator(folder[start]) && winapi::IsPathSeparator(folder.back()) &&
           folder.compare(start + 1, name, kGameFolderName) == 0;
}

// A folder as the client wrote it ("C:\Tolvane\", "D:\Games\") in the native form the label shows.
std::wstring NativeFolder(const std::wstring& folder) {
    // A round trip through the native form, so a Windows-style folder reaches the label in the
    // form the toolkit reads; an empty text is returned untouched.
    if (folder.empty()) {
        return folder;
    }
    return winapi::FromNativePath(winapi::ToNativePath(folder));
}

}  // namespace

ClientGameInstallWnd::Frame ClientGameInstallWnd::FrameOver(const RECT& mainWindow, const RECT& workArea) {
    // Each side is cut at the work area's right or bottom edge and at 0 on the left or top.
    // Example: a main window (100, 50, 1380, 850) on a work area (0, 0, 1920, 1040) gives 1280 by
    // 800, not plain; a main window 500 wide comes out at 534 and plain.
    const int width = std::min(mainWindow.right, workArea.right) - std::max(mainWindow.left, LONG{0});
    const int height = std::min(mainWindow.bottom, workArea.bottom) - std::max(mainWindow.top, LONG{0});
    Frame frame{std::max(width, kPanelWidth), std::max(height, kPanelHeight), false};
    // Plain also when a side exactly equals the panel's size, since then that axis has no room
    // left for covers.
    frame.plain = frame.width == kPanelWidth || frame.height == kPanelHeight;
    return frame;
}

ClientGameInstallWnd::Frame ClientGameInstallWnd::FrameOver(HWND mainWindow) {
    RECT window{0, 0, 0, 0};
    GetWindowRect(mainWindow, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // When the monitor cannot be asked, the whole primary screen is used as the work area.
    if (!GetMonitorInfoW(MonitorFromWindow(mainWindow, MONITOR_DEFAULTTONEAREST), &monitor)) {
        monitor.rcWork = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return FrameOver(window, monitor.rcWork);
}

std::wstring ClientGameInstallWnd::CompleteGameFolder(const std::wstring& folder) {
    if (folder.empty()) {
        return folder;
    }
    std::wstring complete = folder;
    // The added separator copies the last one the text already uses, so "D:\Games" gets a
    // backslash and "Games", which has none, gets "/".
    if (!winapi::IsPathSeparator(complete.back())) {
        const size_t last = complete.find_last_of(L"/\\");
        complete += last == std::wstring::npos ? L'/' : complete[last];
    }
    if (!EndsWithGameFolder(complete)) {
        complete += kGameFolderName;
        // The separator after the name is the character just before it, the one found or added
        // above: "D:\Games" becomes "D:\Games\" plus the name plus "\", and a text already ending
        // that way is returned unchanged.
        complete += complete[complete.size() - std::wcslen(kGameFolderName) - 1];
    }
    return complete;
}

std::wstring ClientGameInstallWnd::BaseOfGameFolder(const std::wstring& gameFolder) {
    if (!EndsWithGameFolder(gameFolder)) {
        return gameFolder;
    }
    // Keeps the separator before the name: "D:\Games\" plus the name plus "\" gives "D:\Games\".
    return gameFolder.substr(0, gameFolder.size() - std::wcslen(kGameFolderName) - 1);
}

std::wstring ClientGameInstallWnd::FormatFreeSpace(const std::wstring& format, double gigabytes) {
    std::wstring shown;
    bool converted = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            shown += format[i];
            continue;
        }
        // "%%" is written as one "%" and both characters are skipped.
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            shown += L'%';
            ++i;
            continue;
        }
        // Flags, width and precision, then the conversion.
        size_t end = i + 1;
        while (end < format.size() && (std::wcschr(L"-+ #0.", format[end]) || std::iswdigit(format[end]))) {
            ++end;
        }
        // Refused when a second conversion appears, the text ends inside the conversion, its
        // letter is not f, or the span from "%" to the letter is longer than 12 characters.
        // Example: "%d GB" with 12.5 gives "%d GB 12.50".
        if (converted || end >= format.size() || format[end] != L'f' || end - i > 12) {
            // Not the one number this line holds: the text is not trusted as a format.
            wchar_t number[64];
            std::swprintf(number, 64, L"%4.2f", gigabytes);
            return format + L" " + number;
        }
        // Only the checked conversion is handed to snprintf, never the rest of the language text.
        // Example: "Free: %.1f GB" with 12.5 gives "Free: 12.5 GB".
        const std::string conversion = winapi::WideToUtf8(format.substr(i, end - i + 1));
        char number[128];
        std::snprintf(number, sizeof number, conversion.c_str(), gigabytes);
        shown += winapi::Utf8ToWide(number);
        converted = true;
        i = end;
    }
    return shown;
}

bool ClientGameInstallWnd::CanInstallIn(const std::wstring& gameFolder) {
    if (gameFolder.empty()) {
        return false;
    }
    // Walks up from the game folder to the nearest path that exists, since the game folder itself
    // may not exist yet; a path whose status cannot be read counts as missing and the walk climbs
    // on.
    std::filesystem::path folder(winapi::ToNativePath(gameFolder));
    for (;;) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(folder, error);
        if (std::filesystem::exists(status)) {
            // The first existing path decides alone: a file there refuses, and a folder must let
            // this user both write and enter it.
            return std::filesystem::is_directory(status) && ::access(folder.c_str(), W_OK | X_OK) == 0;
        }
        const std::filesystem::path parent = folder.lexically_normal().parent_path();
        // At the root the parent equals the path, and for a relative path it becomes empty, so a
        // chain with nothing existing ends in false instead of looping.
        if (parent.empty() || parent == folder) {
            return false;
        }
        folder = parent;
    }
}

ClientGameInstallWnd::ClientGameInstallWnd() = default;

ClientGameInstallWnd::~ClientGameInstallWnd() = default;

int ClientGameInstallWnd::ShowOver(HWND mainWindow) {
    const Frame frame = FrameOver(mainWindow);
    m_bPlain = frame.plain;
    // A window that cannot be created returns the result still at its start value, which counts as
    // cancel.
    if (!Create(mainWindow, L"ClientGameInstallWnd", kStyle, kExStyle, 0, 0, frame.width, frame.height)) {
        VESK_LOG(err, "Tolvane", "the install window could not be created");
        return m_nResult;
    }
    // The skin gives the panel's size; the window covers the owner.
    SetWindowPos(m_hWnd, nullptr, 0, 0, frame.width, frame.height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindow();
    ShowModal();
    return m_nResult;
}

std::wstring ClientGameInstallWnd::GetInstallPath() {
    if (!m_pInstallPathLabel) {
        return std::wstring();
    }
    // Reads back what the label shows, so the path follows every folder the user picked; before
    // InitWindow has found the label it is empty.
    return BaseOfGameFolder(m_pInstallPathLabel->GetText().GetData());
}

LPCTSTR ClientGameInstallWnd::GetWindowClassName() const {
    return L"ClientGameInstallWnd";
}

CDuiString ClientGameInstallWnd::GetSkinFile() {
    return kSkinFile;
}

CDuiString ClientGameInstallWnd::GetSkinFolder() {
    return L"";
}

CControlUI* ClientGameInstallWnd::Find(const wchar_t* name) {
    // Logs each name the skin lacks; callers keep the null and skip that control.
    CControlUI* control = m_pm.FindControl(name);
    if (!control) {
        VESK_LOG(warn, "Tolvane", "the install window's skin has no control {}", winapi::WideToUtf8(name));
    }
    return control;
}

void ClientGameInstallWnd::InitWindow() {
    m_pInstallPathLabel = Find(L"install_path_label");
    m_pAvailableDiskLabel = Find(L"available_disk_label");
    CControlUI* gameName = Find(L"install_game_name");
    CControlUI* title = Find(L"vlay_title_bg");
    std::vector<CControlUI*> covers;
    for (const wchar_t* name : kCovers) {
        covers.push_back(Find(name));
    }

    const std::wstring remembered =
        ClientConfigManager::GetInstance().ReadConfig(L"LastInstallPath", kDefaultInstallPath);
    // The remembered folder may be Windows-style: it is made native, then completed to the game
    // folder. The default is taken without a writability check, so an unwritable default is still
    // shown, and UpdateFreeSpace marks it refused.
    std::wstring proposed = CompleteGameFolder(NativeFolder(remembered));
    if (!CanInstallIn(proposed)) {
        // A folder that cannot be written (any more) is not proposed: the default is.
        proposed = CompleteGameFolder(NativeFolder(kDefaultInstallPath));
    }
    if (m_pAvailableDiskLabel) {
        // The skin's own colour is saved before UpdateFreeSpace can switch to the refusal colour,
        // so a folder picked later that can be written gets it back.
        m_dwFreeSpaceColor = m_pAvailableDiskLabel->GetTextColor();
    }
    ShowFolder(proposed);

    if (gameName) {
        gameName->SetText(m_strGameName);
    }
    if (title && !m_strTitlePic.IsEmpty()) {
        // A picture the client wrote may be named the Windows way; the toolkit reads native paths.
        std::wstring picture = m_strTitlePic.GetData();
        // A drive letter and colon mark a Windows-style path; any other picture text goes to the
        // toolkit as written.
        if (picture.size() > 2 && std::iswalpha(picture[0]) && picture[1] == L':') {
            picture = NativeFolder(picture);
        }
        title->SetBkImage(picture.c_str());
    }
    UpdateFreeSpace();
    // The covers lose their background colour when FrameOver left no room around the panel.
    if (m_bPlain) {
        for (CControlUI* cover : covers) {
            if (cover) {
                cover->SetBkColor(0);
            }
        }
    }
}

void ClientGameInstallWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
        const CDuiString name = msg.pSender->GetName();
        if (name == L"select_dir_btn") {
            ChooseFolder();
            return;
        }
        if (name == L"install_btn") {
            // Nothing is downloaded into a folder that cannot take it: the window says so and stays.
            if (!CanInstallIn(m_pInstallPathLabel ? m_pInstallPathLabel->GetText().GetData() : L"")) {
                UpdateFreeSpace();
                return;
            }
            // The result is set before Close because ShowOver returns m_nResult once the modal
            // loop ends.
            m_nResult = kInstall;
            Close(kInstall);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

void ClientGameInstallWnd::ShowFolder(const std::wstring& gameFolder) {
    if (m_pInstallPathLabel) {
        m_pInstallPathLabel->SetText(gameFolder.c_str());
        m_pInstallPathLabel->SetToolTip(gameFolder.c_str());
    }
}

void ClientGameInstallWnd::UpdateFreeSpace() {
    if (!m_pAvailableDiskLabel) {
        return;
    }
    ULARGE_INTEGER available{};
    // Free space is asked of the base folder, while the writability check below is made on the
    // full game folder the label shows.
    const std::wstring folder = GetInstallPath();
    // What this user can still write: a file system keeps some blocks for the administrator, which an
    // install cannot use. A folder that is gone shows 0.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        VESK_LOG(info, "Tolvane", "no free space known for the install folder (error {})", GetLastError());
    }
    if (!CanInstallIn(m_pInstallPathLabel ? m_pInstallPathLabel->GetText().GetData() : L"")) {
        m_pAvailableDiskLabel->SetTextColor(kRefusedColor);
        m_pAvailableDiskLabel->SetText(Text(L"id_install_folder_not_writable").c_str());
        return;
    }
    m_pAvailableDiskLabel->SetTextColor(m_dwFreeSpaceColor);
    // Bytes to binary gigabytes: 5368709120 bytes gives 5.0.
    const double gigabytes = static_cast<double>(available.QuadPart) / kBytesPerGigabyte;
    m_pAvailableDiskLabel->SetText(FormatFreeSpace(Text(L"id_storage_space_available"), gigabytes).c_str());
}

void ClientGameInstallWnd::ChooseFolder() {
    const std::wstring title = Text(L"id_select_folder");
    BROWSEINFOW info{};
    info.hwndOwner = m_hWnd;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen) {
        return;
    }
    wchar_t path[MAX_PATH] = {};
    // The shell's item list is freed before either return, whether or not a path could be read
    // from it.
    const bool named = SHGetPathFromIDListW(chosen, path) == TRUE;
    CoTaskMemFree(chosen);
    if (!named) {
        return;
    }
    // The picked folder is a base: the game folder is added before it is shown, and the free-space
    // line is then refreshed for it.
    ShowFolder(CompleteGameFolder(path));
    UpdateFreeSpace();
}

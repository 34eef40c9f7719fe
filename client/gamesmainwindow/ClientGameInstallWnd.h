#pragma once
// ClientGameInstallWnd: the modal dialog the game library shows before a game's first download. It shows
// the game's name and picture, proposes an install folder (the one chosen last time, remembered by the
// caller as "LastInstallPath" of the client settings), lets the user pick another one with the folder
// dialog, shows the free space there, and tells whether the user chose to install.
//
// The folder shown is always a native path ending in the game folder "Tolvane/": the base folder the
// user picks with "Tolvane/" added (the game-folder rule, CompleteGameFolder). GetInstallPath gives the
// base folder back, which the caller hands to the download and remembers.
//
// The dialog covers its owner (the main window) with four dimming covers around the centred panel; when
// the owner leaves no room around the panel the covers are transparent ("plain").
//
// The object is the caller's: ShowOver (or Create and ShowModal) returns when the window has closed, then
// the caller reads the result and the path and deletes the object. UI thread only; blocks in the modal
// loop (and in the folder dialog's).

#include <string>

#include "platform/duilib/UIlib.h"
#include "platform/winapi/WinTypes.h"

class ClientGameInstallWnd : public DuiLib::WindowImplBase {
public:
    // The result that means "install"; any other (8 from the start) means cancel.
    static constexpr int kInstall = 6;
    static constexpr int kPanelWidth = 534;
    static constexpr int kPanelHeight = 420;

    // The window's size over its owner, and whether its covers are transparent.
    struct Frame {
        int width;
        int height;
        bool plain;
    };
    // The part of the main window's rectangle that lies on its monitor's work area (left and top cut at
    // 0), each side raised to at least the panel's; plain when a side came out at the panel's size.
    static Frame FrameOver(const RECT& mainWindow, const RECT& workArea);
    // The same for a window, with the work area of its monitor.
    static Frame FrameOver(HWND mainWindow);

    // The game-folder rule: "/" and "\" are both separators. An empty text stays empty; a separator is
    // added when the text does not end with one (the kind it already uses, else "/"); "Tolvane" and a
    // separator are added unless the text ends with a separator, "Tolvane" (this case) and a separator.
    static std::wstring CompleteGameFolder(const std::wstring& folder);
    // The base folder of a game folder: the trailing "Tolvane" and separator removed (only when the text
    // ends with a separator, "Tolvane" and a separator; a "Tolvane" earlier in the path stays).
    static std::wstring BaseOfGameFolder(const std::wstring& gameFolder);
    // The free-space line: `format` (a language text) with its one "%...f" conversion replaced by
    // `gigabytes`, "%%" by "%". A text with any other conversion is not used as a format: it is shown
    // with the number after it.
    static std::wstring FormatFreeSpace(const std::wstring& format, double gigabytes);
    // Whether a game can be installed in the game folder: it is a folder this user may write in, or the
    // nearest folder above it that exists is (the game folder is made there).
    static bool CanInstallIn(const std::wstring& gameFolder);

    ClientGameInstallWnd();
    ~ClientGameInstallWnd() override;

    // Set by the caller before the window is created.
    int m_nResult = 8;
    DuiLib::CDuiString m_strTitlePic;  // background of the title area; a file path, empty for the default
    DuiLib::CDuiString m_strGameName;
    bool m_bPlain = false;

    // Creates the window owned by `mainWindow` (at (0, 0) with the size of FrameOver, plain as it says),
    // centres it over the owner and runs it modally. Returns m_nResult.
    int ShowOver(HWND mainWindow);

    // The base folder of the folder shown (BaseOfGameFolder of it).
    std::wstring GetInstallPath();

    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    DuiLib::CControlUI* Find(const wchar_t* name);
    void ShowFolder(const std::wstring& gameFolder);
    void UpdateFreeSpace();
    void ChooseFolder();

    DuiLib::CControlUI* m_pInstallPathLabel = nullptr;
    DuiLib::CControlUI* m_pAvailableDiskLabel = nullptr;
    DWORD m_dwFreeSpaceColor = 0;  // the free-space line's own colour, back once a folder can be written
};

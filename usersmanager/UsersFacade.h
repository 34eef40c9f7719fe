#pragma once
// The users facade (module 5): the settings of every account that logged in on this machine, one
// XML file per account, "Users\<uid>\UserSetting.data" in the program folder; the current user's
// hot keys, the sound switch and the settings window.
//
// The file: a root UserSetting whose children are, in this order, UserName, Password, AutoLogin,
// StartRun, CloseStyle, UpdateStyle, BossKey, SoundKey, SwitchTabsKey, ScreenShotKey, FullScreenKey,
// RefreshKey, BrowerType, ExitDisplay, LoginData, LoginDataExpireTime, MutedGameIds (each with its
// value in the attribute Value), then SmallNumber with one User (UserName, Password, Url) per
// sub-account. It is UTF-8 both ways, so an account name of any language survives. Every operation
// loads the file anew; nothing is cached.
//
// A uid is a folder name: an empty uid, ".", "..", or one holding "/" or "\" is refused (false) and
// nothing is created anywhere.
//
// Threads: the UI thread (main, login, settings and sub-account windows). Nothing is locked; every
// operation blocks for its file work. No operation shows a message; none logs, except
// CreateSettingWindow when no window can be made.

#include <memory>
#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/WinImplBase.h"
#include "usersmanager/UserSetting.h"
#include "usersmanager/UsersSettingExport.h"

// Builds the settings window. The facade uses the library's own factory (CUserSettingWindowFactory) unless
// another is set; with none (null) CreateSettingWindow opens nothing.
class ZORV_USERSSETTING_API IUserSettingWindowFactory {
public:
    virtual ~IUserSettingWindowFactory();
    // A new settings window for the module tree `parent`, not yet created, or null. The facade
    // creates it, runs it modally and deletes it afterwards: it must not delete itself.
    virtual DuiLib::WindowImplBase* MakeSettingWindow(CFacadeBase* parent) = 0;
};

class ZORV_USERSSETTING_API CUsersFacade {
public:
    static constexpr int kUidChars = 50;
    static constexpr int kKeyNameChars = 14;

    explicit CUsersFacade(CFacadeBase* parent);
    // Deletes a settings window still held.
    ~CUsersFacade();
    CUsersFacade(const CUsersFacade&) = delete;
    CUsersFacade& operator=(const CUsersFacade&) = delete;

    // The factory of the settings window for every facade of the process (null: none). UI thread.
    static void SetWindowFactory(std::shared_ptr<IUserSettingWindowFactory> factory);

    bool Initialize();
    void Release();

    // Creates the user's file, or rebuilds it: every key of the table in order, keeping non-empty
    // values and the sub-accounts of the first SmallNumber, defaults for the rest; other elements
    // are dropped. false for a refused uid, a file that does not load (left unchanged) or a failed
    // save.
    bool InitUserSetting(const wchar_t* uid);
    // Fills the record from the file: UserName and Password always; every other field only when its
    // element holds a value. false, record untouched, for a refused uid or a missing or unreadable
    // file.
    bool GetUserSetting(const wchar_t* uid, tagUserSetting* setting);
    // Writes the Value of the existing element `key`. false for a refused uid, a null key or value,
    // a missing file or element, or a failed save. No element is ever created.
    bool SetUserSetting(const wchar_t* uid, const wchar_t* key, const wchar_t* value);
    bool SetUserHotKeySetting(const wchar_t* uid, const wchar_t* key, const wchar_t* value);
    // Rebuilds uid's file, makes uid the current user and writes UserName and Password (the
    // password's write may fail without failing the call). false for a null argument, a uid longer
    // than 49 characters, a failed rebuild or a failed UserName write.
    bool UpdateUserSetting(const wchar_t* userName, const wchar_t* uid, const wchar_t* password);
    // The current uid ("" before the first UpdateUserSetting). Valid while the facade lives.
    wchar_t* GetUserUId();
    // The current user's routine defaults (true) or hot-key defaults (false), saved only when every
    // element stands in the file's order. false without a current user.
    bool BackDefaultSetting(bool routine);
    // For the current user: the first hot key other than `key` whose text equals hotKey
    // (IsEqualHotKey); its element name goes to conflictKey (kKeyNameChars).
    bool IsConflictFastKey(const wchar_t* key, const wchar_t* hotKey, wchar_t* conflictKey);
    // For the current user: the first hot key whose text equals hotKey; its name goes to key.
    bool GetFastKeyOperate(const wchar_t* hotKey, wchar_t* key);
    // Turns the client's sound off when it is on, and on when it is off.
    void SetAudioVolume();
    // Runs the settings window modally over owner, one at a time, its caption "Setting" in the player's
    // language; without a factory (or when it gives no window) writes a log line and opens nothing.
    void CreateSettingWindow(HWND owner);

    // Two hot-key texts name the same key: the same Shift, Ctrl and Alt flags and the same key name
    // (case counts), as CAnalyzeKeyValue reads them. false when either is null.
    static bool IsEqualHotKey(const wchar_t* first, const wchar_t* second);

private:
    CFacadeBase* m_Parent;
    DuiLib::WindowImplBase* m_SettingWindow;
    wchar_t m_Uid[kUidChars];
};

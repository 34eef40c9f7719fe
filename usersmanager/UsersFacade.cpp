/*
 * Keeps each account's settings in an XML file under Users\<uid> in the current folder and runs
 * the settings window. The unnamed-namespace helpers form the path of a file operation:
 * IsFolderName gates the uid, PrepareSettingFile readies the folders before a write, LoadInto
 * enters the root, and SaveSettingFile writes UTF-8 and finishes the file. Each facade call loads
 * the file anew, edits it and saves it; nothing is kept between calls. UpdateUserSetting sets
 * m_Uid, and BackDefaultSetting and the hot-key queries read it. A process-wide factory, swapped
 * under a lock, supplies the window that CreateSettingWindow runs modally and then deletes.
 */
#include "usersmanager/UsersFacade.h"

#include "usersmanager/UserSettingWindow.h"

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <utility>

#include "platform/markup/MarkupXml.h"
#include "platform/winapi/Paths.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "utilitylib/CoreAudioVolume.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PrivateFiles.h"

namespace {

constexpr wchar_t kRoot[] = L"UserSetting";
constexpr wchar_t kValue[] = L"Value";
constexpr wchar_t kSmallNumber[] = L"SmallNumber";
constexpr wchar_t kUser[] = L"User";
// Capacity given to CopyText for the record's short text fields, terminator included, so a
// 25-character value keeps its first 19.
constexpr size_t kShortTextChars = 20;
// Capacity given to CopyText for UserName: at most 49 characters survive.
constexpr size_t kUserNameChars = 50;

struct Key {
    const wchar_t* name;
    const wchar_t* defaultValue;
};

// The file's keys in their order, with what a rebuild writes for a missing or empty value.
const Key kKeys[] = {
    {L"UserName", L""},
    {L"Password", L""},
    {L"AutoLogin", L"0"},
    {L"StartRun", L"0"},
    {L"CloseStyle", L"0"},
    {L"UpdateStyle", L"0"},
    {L"BossKey", L"Alt+Q"},
    {L"SoundKey", L"Alt+A"},
    {L"SwitchTabsKey", L"Ctrl+Tab"},
    {L"ScreenShotKey", L"Ctrl+Alt+A"},
    {L"FullScreenKey", L"F11"},
    {L"RefreshKey", L"F5"},
    {L"BrowerType", L"GOOGLE"},
    {L"ExitDisplay", L"0"},
    {L"LoginData", L"0"},
    {L"LoginDataExpireTime", L"0"},
    {L"MutedGameIds", L""},
};

// Kept in the same order as kKeys, because Restore finds each element only after the one before
// it.
const Key kRoutineDefaults[] = {
    {L"AutoLogin", L"0"},   {L"StartRun", L"0"},        {L"CloseStyle", L"0"},
    {L"UpdateStyle", L"0"}, {L"BrowerType", L"GOOGLE"},
};

const Key kHotKeyDefaults[] = {
    {L"BossKey", L"Alt+Q"},          {L"SoundKey", L"Alt+A"},
    {L"SwitchTabsKey", L"Ctrl+Tab"}, {L"ScreenShotKey", L"Ctrl+Alt+A"},
    {L"FullScreenKey", L"F11"},      {L"RefreshKey", L"F5"},
};

// In file order, since FindHotKey searches forward from the last element found; the longest names,
// such as "ScreenShotKey", are 13 characters and just fit kKeyNameChars (14).
const wchar_t* const kHotKeys[] = {L"BossKey",       L"SoundKey",      L"SwitchTabsKey",
                                   L"ScreenShotKey", L"FullScreenKey", L"RefreshKey"};

// Guards g_Factory between SetWindowFactory and the copy that CreateSettingWindow takes.
std::mutex g_FactoryLock;
// The library's own window until another factory (or none) is set.
std::shared_ptr<IUserSettingWindowFactory> g_Factory = std::make_shared<CUserSettingWindowFactory>();

// A uid names one folder under Users: nothing that reaches elsewhere.
bool IsFolderName(const wchar_t* uid) {
    // Null or empty is refused first, so the std::wstring below is never built from null.
    if (uid == nullptr || *uid == L'\0') {
        return false;
    }
    const std::wstring text = uid;
    // For example "42" passes, while "..", "a/b" and "a\\b" are refused.
    return text != L"." && text != L".." && text.find_first_of(L"/\\") == std::wstring::npos;
}

// Plain concatenation: with a folder of "C:\\Game\\" and uid "42" the path is
// "C:\\Game\\Users\\42\\UserSetting.data".
std::wstring SettingPath(const wchar_t* uid) {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return std::wstring(folder) + L"Users\\" + uid + L"\\UserSetting.data";
}

// The settings file holds the account's name, stored password and login data: it and its folders under
// "Users" are the user's alone. Before a write, its folders are made (or tightened) so; false when they
// cannot be made.
bool PrepareSettingFile(const std::wstring& path) {
    return PrivateFiles::PrepareFile(winapi::ToNativePath(path), PrivateFiles::UsersFolder());
}

bool SaveSettingFile(const CMarkupXml& document, const std::wstring& path) {
    // The save's result is what the caller gets; FinishFile runs even when the save failed, and
    // its own result is ignored.
    const bool saved = document.Save(path, MarkupEncoding::kUtf8);
    // A file the save has just made got the usual mode.
    (void)PrivateFiles::FinishFile(winapi::ToNativePath(path));
    return saved;
}

// Loads the file and enters its root; false when it cannot.
bool LoadInto(CMarkupXml& document, const std::wstring& path) {
    // Short-circuits, so a failed load never searches, and a missing root leaves nothing entered.
    return document.Load(path) && document.FindElem(kRoot) && document.IntoElem();
}

// The value of the first child `name` of the entered root, from the top; `fallback` when the element
// is missing or its value empty.
std::wstring Lookup(CMarkupXml& document, const wchar_t* name, const std::wstring& fallback) {
    // Resetting first lets keys be looked up in any order; resetting again leaves the next lookup
    // at the top as well.
    document.ResetMainPos();
    std::wstring value = fallback;
    if (document.FindElem(name)) {
        const std::wstring found = document.GetAttrib(kValue);
        if (!found.empty()) {
            value = found;
        }
    }
    document.ResetMainPos();
    return value;
}

void CopyText(wchar_t* target, size_t capacity, const std::wstring& text) {
    // Capacity counts the terminator: capacity 14 and a 20-character text copy 13 characters plus
    // L'\0'.
    const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::wmemcpy(target, text.c_str(), length);
    target[length] = L'\0';
}

// Leading digits (with a sign) as an int; other text 0.
int ToInt(const std::wstring& text) {
    // "12abc" gives 12 and "abc" gives 0; the clamps cover a long wider than int.
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Refuses before touching the disk, then readies the folders, then edits only the first child
// named key found from the top of the root.
bool WriteKey(const wchar_t* uid, const wchar_t* key, const wchar_t* value) {
    if (!IsFolderName(uid) || key == nullptr || value == nullptr) {
        return false;
    }
    const std::wstring path = SettingPath(uid);
    if (!PrepareSettingFile(path)) {
        return false;
    }
    CMarkupXml document;
    if (!LoadInto(document, path) || !document.FindElem(key) || !document.SetAttrib(kValue, value)) {
        return false;
    }
    return SaveSettingFile(document, path);
}

template <size_t N>
bool Restore(const wchar_t* uid, const Key (&keys)[N]) {
    if (!IsFolderName(uid)) {
        return false;
    }
    const std::wstring path = SettingPath(uid);
    if (!PrepareSettingFile(path)) {
        return false;
    }
    CMarkupXml document;
    if (!LoadInto(document, path)) {
        return false;
    }
    // Each search goes on after the element before: elements out of order are not found.
    for (const Key& key : keys) {
        if (!document.FindElem(key.name) || !document.SetAttrib(kValue, key.defaultValue)) {
            return false;
        }
    }
    return SaveSettingFile(document, path);
}

// The first of the hot keys, in their order, that `accept` takes (name, value); its name or empty.
template <typename Accept>
bool FindHotKey(const wchar_t* uid, Accept accept, wchar_t* name) {
    if (!IsFolderName(uid) || name == nullptr) {
        return false;
    }
    CMarkupXml document;
    if (!LoadInto(document, SettingPath(uid))) {
        return false;
    }
    for (const wchar_t* key : kHotKeys) {
        // A missing element is skipped; the search goes on from the last one found.
        if (!document.FindElem(key)) {
            continue;
        }
        const std::wstring value = document.GetAttrib(kValue);
        if (accept(key, value)) {
            CopyText(name, CUsersFacade::kKeyNameChars, key);
            return true;
        }
    }
    return false;
}

}  // namespace

IUserSettingWindowFactory::~IUserSettingWindowFactory() = default;

// Language is not in kKeys, so a rebuilt file has no Language element and GetUserSetting leaves
// "English" unless the file holds one.
tagUserSetting::tagUserSetting()
    : UserName{},
      AutoLogin(0),
      StartRun(0),
      CloseStyle(0),
      UpdateStyle(0),
      Language{L"English"},
      BossKey{L"Alt+Q"},
      SoundKey{L"Alt+A"},
      SwitchTabsKey{L"Ctrl+Tab"},
      ScreenShotKey{L"Ctrl+Alt+A"},
      FullScreenKey{L"F11"},
      RefreshKey{L"F5"},
      BrowerType{L"GOOGLE"},
      ExitDisplay(0),
      LoginDataExpireTime(0) {}

// m_Uid starts empty, so the current-user calls return false until UpdateUserSetting succeeds.
CUsersFacade::CUsersFacade(CFacadeBase* parent) : m_Parent(parent), m_SettingWindow(nullptr), m_Uid{} {}

CUsersFacade::~CUsersFacade() {
    delete m_SettingWindow;
}

// A window already being opened keeps the factory it copied; the new one serves the next
// CreateSettingWindow.
void CUsersFacade::SetWindowFactory(std::shared_ptr<IUserSettingWindowFactory> factory) {
    std::lock_guard<std::mutex> guard(g_FactoryLock);
    g_Factory = std::move(factory);
}

bool CUsersFacade::Initialize() {
    return true;
}

void CUsersFacade::Release() {}

bool CUsersFacade::InitUserSetting(const wchar_t* uid) {
    if (!IsFolderName(uid)) {
        return false;
    }
    // The new tree is built in memory and replaces the file only at the final save, so a failure
    // on the way leaves the old file as it was.
    CMarkupXml fresh;
    if (!fresh.AddElem(kRoot) || !fresh.IntoElem()) {
        return false;
    }
    const std::wstring path = SettingPath(uid);
    if (!PrepareSettingFile(path)) {
        return false;
    }
    CMarkupXml old;
    const bool hadFile = FileOps::FileExist(path.c_str()) != 0;
    // An existing file that does not load fails the call rather than being overwritten with
    // defaults.
    if (hadFile && !LoadInto(old, path)) {
        return false;
    }
    for (const Key& key : kKeys) {
        // Lookup resets its position on each key, so values are found wherever they stood in the
        // old file; an empty BossKey comes back as "Alt+Q".
        const std::wstring value = hadFile ? Lookup(old, key.name, key.defaultValue) : key.defaultValue;
        if (!fresh.FindElem(key.name) && !fresh.AddElem(key.name)) {
            return false;
        }
        if (!fresh.SetAttrib(kValue, value)) {
            return false;
        }
    }
    // SmallNumber follows the keys and is entered, so each copied User lands inside it.
    if ((!fresh.FindElem(kSmallNumber) && !fresh.AddElem(kSmallNumber)) || !fresh.IntoElem()) {
        return false;
    }
    if (hadFile) {
        // Only the first SmallNumber of the old file is read; FindChildElem steps through its User
        // children one by one.
        old.ResetMainPos();
        if (old.FindElem(kSmallNumber)) {
            while (old.FindChildElem(kUser)) {
                const std::wstring userName = old.GetChildAttrib(L"UserName");
                const std::wstring password = old.GetChildAttrib(L"Password");
                const std::wstring url = old.GetChildAttrib(L"Url");
                if (!fresh.AddElem(kUser) || !fresh.SetAttrib(L"UserName", userName) ||
                    !fresh.SetAttrib(L"Password", password) || !fresh.SetAttrib(L"Url", url)) {
                    return false;
                }
            }
        }
    }
    return SaveSettingFile(fresh, path);
}

bool CUsersFacade::GetUserSetting(const wchar_t* uid, tagUserSetting* setting) {
    if (!IsFolderName(uid) || setting == nullptr) {
        return false;
    }
    CMarkupXml document;
    if (!LoadInto(document, SettingPath(uid))) {
        return false;
    }
    // A missing element and an empty value both read as "", which the helpers below treat as "keep
    // the record's value".
    const auto text = [&document](const wchar_t* name) { return Lookup(document, name, L""); };
    const auto readInt = [&text](const wchar_t* name, int& field) {
        const std::wstring value = text(name);
        if (!value.empty()) {
            // Any non-empty text is converted, so a value such as "yes" sets the field to 0.
            field = ToInt(value);
        }
    };
    const auto readShort = [&text](const wchar_t* name, wchar_t* field) {
        const std::wstring value = text(name);
        if (!value.empty()) {
            CopyText(field, kShortTextChars, value);
        }
    };
    const auto readLong = [&text](const wchar_t* name, std::wstring& field) {
        const std::wstring value = text(name);
        if (!value.empty()) {
            field = value;
        }
    };
    // UserName and Password are overwritten even when empty, unlike the fields after them.
    CopyText(setting->UserName, kUserNameChars, text(L"UserName"));
    setting->Password = text(L"Password");
    readInt(L"AutoLogin", setting->AutoLogin);
    readInt(L"StartRun", setting->StartRun);
    readInt(L"CloseStyle", setting->CloseStyle);
    readInt(L"UpdateStyle", setting->UpdateStyle);
    readShort(L"Language", setting->Language);
    readShort(L"BossKey", setting->BossKey);
    readShort(L"SoundKey", setting->SoundKey);
    readShort(L"SwitchTabsKey", setting->SwitchTabsKey);
    readShort(L"ScreenShotKey", setting->ScreenShotKey);
    readShort(L"FullScreenKey", setting->FullScreenKey);
    readShort(L"RefreshKey", setting->RefreshKey);
    readShort(L"BrowerType", setting->BrowerType);
    readInt(L"ExitDisplay", setting->ExitDisplay);
    readLong(L"LoginData", setting->LoginData);
    readInt(L"LoginDataExpireTime", setting->LoginDataExpireTime);
    readLong(L"MutedGameIds", setting->MutedGameIds);
    return true;
}

bool CUsersFacade::SetUserSetting(const wchar_t* uid, const wchar_t* key, const wchar_t* value) {
    return WriteKey(uid, key, value);
}

bool CUsersFacade::SetUserHotKeySetting(const wchar_t* uid, const wchar_t* key, const wchar_t* value) {
    return WriteKey(uid, key, value);
}

bool CUsersFacade::UpdateUserSetting(const wchar_t* userName, const wchar_t* uid, const wchar_t* password) {
    // kUidChars is 50, so a uid of 50 or more characters is refused before any file work.
    if (userName == nullptr || uid == nullptr || password == nullptr || std::wcslen(uid) >= kUidChars) {
        return false;
    }
    // The rebuild comes before m_Uid changes, so a failed rebuild keeps the previous current user.
    if (!InitUserSetting(uid)) {
        return false;
    }
    CopyText(m_Uid, kUidChars, uid);
    if (!SetUserSetting(m_Uid, L"UserName", userName)) {
        return false;
    }
    (void)SetUserSetting(m_Uid, L"Password", password);
    return true;
}

wchar_t* CUsersFacade::GetUserUId() {
    return m_Uid;
}

bool CUsersFacade::BackDefaultSetting(bool routine) {
    if (m_Uid[0] == L'\0') {
        return false;
    }
    // Both tables are restored through the same forward search, so each must follow the file's
    // order.
    return routine ? Restore(m_Uid, kRoutineDefaults) : Restore(m_Uid, kHotKeyDefaults);
}

bool CUsersFacade::IsConflictFastKey(const wchar_t* key, const wchar_t* hotKey, wchar_t* conflictKey) {
    if (m_Uid[0] == L'\0' || key == nullptr || hotKey == nullptr) {
        return false;
    }
    const std::wstring own = key;
    return FindHotKey(
        m_Uid,
        [&](const wchar_t* name, const std::wstring& value) {
            // The name test is an exact, case-sensitive string compare; with key "BossKey" and
            // hotKey "Alt+A", a SoundKey of "Alt+A" is reported.
            return own != name && IsEqualHotKey(value.c_str(), hotKey);
        },
        conflictKey);
}

bool CUsersFacade::GetFastKeyOperate(const wchar_t* hotKey, wchar_t* key) {
    if (m_Uid[0] == L'\0' || hotKey == nullptr) {
        return false;
    }
    // No key is excluded; when two keys share a text, the first in kHotKeys order wins.
    return FindHotKey(
        m_Uid,
        [&](const wchar_t*, const std::wstring& value) { return IsEqualHotKey(value.c_str(), hotKey); }, key);
}

void CUsersFacade::SetAudioVolume() {
    // Reads the current state and writes its opposite, so two calls return the sound to where it
    // was.
    CCoreAudioVolume::EnableSound(!CCoreAudioVolume::GetEnableSound());
}

void CUsersFacade::CreateSettingWindow(HWND owner) {
    // m_SettingWindow stays set while the modal loop runs, so a second call during it returns
    // without opening another window.
    if (m_SettingWindow != nullptr) {
        return;
    }
    std::shared_ptr<IUserSettingWindowFactory> factory;
    {
        std::lock_guard<std::mutex> guard(g_FactoryLock);
        factory = g_Factory;
    }
    m_SettingWindow = factory ? factory->MakeSettingWindow(m_Parent) : nullptr;
    if (m_SettingWindow == nullptr) {
        VESK_LOG(warn, "Setting", "no settings window can be made; the settings window does not open");
        return;
    }
    // The desktop's window list names the window in the player's language.
    DuiLib::CResourceManager* texts = DuiLib::CResourceManager::GetInstance();
    const std::wstring caption = texts->HasText(L"id_setting") ? texts->GetText(L"id_setting") : L"Setting";
    // Create returns the window handle; null means the window was not created and ShowModal is
    // skipped.
    if (m_SettingWindow->Create(
            owner, caption.c_str(),
            WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
            WS_EX_WINDOWEDGE) != nullptr) {
        m_SettingWindow->CenterWindow();
        m_SettingWindow->ShowModal();
    } else {
        VESK_LOG(warn, "Setting", "the settings window could not be created");
    }
    // The facade owns the window in both branches, which is why a factory's window must not delete
    // itself.
    delete m_SettingWindow;
    m_SettingWindow = nullptr;
}

bool CUsersFacade::IsEqualHotKey(const wchar_t* first, const wchar_t* second) {
    if (first == nullptr || second == nullptr) {
        return false;
    }
    const CAnalyzeKeyValue a(first);
    const CAnalyzeKeyValue b(second);
    // All four parts must agree, so "Ctrl+A" and "Ctrl+Shift+A" differ in their Shift flag.
    return a.IsShift() == b.IsShift() && a.IsCtrl() == b.IsCtrl() && a.IsAlt() == b.IsAlt() &&
           a.KeyName() == b.KeyName();
}

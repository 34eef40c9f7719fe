#pragma once
// The interface language of the client. At start (Init) it takes the language saved in the client
// settings file, or else the language of the user's session, narrows it to one of the seven
// supported languages, saves it back and switches the window toolkit to that language's text file
// ("Language\lan_<code>.xml" in the skin resource). It also maps between codes and display names
// for the settings window and gives the current code to the modules that pass it on.
//
// Supported languages (display name, code, index in the settings window's language list):
//   "English" en 4, "français" fr 5, "Deutsch" de 6, "português brasileiro" pt 10,
//   "简体中文" cn 11, "繁體中文" tc 12, "español" es 13.
//
// No lock: every call comes from the UI thread. Init, SaveLanguageConfig and ResetLanguage block
// for their file accesses; the rest does not block.

#include <map>
#include <string>

#include "platform/duilib/UIBase.h"
#include "usersmanager/UsersSettingExport.h"

class ZORV_USERSSETTING_API LanguageManager {
public:
    // The one instance of the process, created on first use (thread-safe), destroyed at exit.
    static LanguageManager& GetInstance();

    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

    // Chooses and applies the language at start: the saved "Language", else the session's
    // language; a code that is not supported becomes "en"; the code is saved and made current.
    void Init();
    // The current code ("en" before Init).
    std::string GetCurrentLanguageCode();
    // The current display name in UTF-8 ("English" before Init).
    std::string GetCurrentLanguage();
    // Looks text up (a code when textIsCode is non-zero, else a UTF-8 display name; exact,
    // case-sensitive) and returns the entry's code when wantCode is non-zero, else its UTF-8 display
    // name. No match: "en" or "English", with a warn line.
    std::string GetSupportLanguage(std::string text, int textIsCode, int wantCode);
    // The index of a display name in the settings window's language list; -1 for any other text.
    int GetLanguageUiIndex(std::wstring displayName);
    // Writes "Language" = code into the client settings file.
    void SaveLanguageConfig(std::string code);
    // Makes code current and loads its texts into the window toolkit.
    void ResetLanguage(std::string code);

private:
    LanguageManager();
    ~LanguageManager() = default;

    // The session's interface language narrowed to a code: "zh" gives "cn" in region "CN", "tc"
    // elsewhere; another language is returned as it is (for example "fr" or "ja"); "en" when the
    // session has no usable language.
    std::string GetSystemLanguageCode();
    DuiLib::CDuiString GetLanguageFilePath(std::string code);
    DuiLib::CDuiString StringToDuiString(std::string utf8);

    std::string m_CurrentLanguageCode;
    // UTF-8.
    std::string m_CurrentLanguage;
    // Display name -> code, ordered by display name; filled by the constructor, never changed.
    std::map<std::wstring, std::string> m_SupportLanguages;
};

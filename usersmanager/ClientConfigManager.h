#pragma once
// The settings of the installation rather than of a user: the interface language, the last game
// opened, whether a web game was ever played, the last folder chosen for installing games. They live
// in "ClientConfig.ini" in the program folder, section "CLIENT_CONFIG", read and written through the
// private-profile functions (platform/winapi/Ini.h), so the file's layout is theirs:
//   "Language"        narrow  language code ("en", "fr", "de", "pt", "cn", "tc", "es")
//   "LastGameType"    narrow  "Web" or "Client"
//   "LastGameId"      narrow  id of the last client game, "-1" after a web game
//   "HavePlayWebGame" narrow  "1" once a web game was opened; absent before
//   "LastInstallPath" wide    folder last chosen for installing games
// Narrow texts are in the ANSI code page (platform/winapi/CodePage.h, UTF-8 unless changed).
//
// Nothing is held in memory: every read goes to the file, so a value written is seen at once by
// every reader, the updater program included. No lock: the callers are on the UI thread. Each call
// blocks for its file access.

#include <string>

#include "usersmanager/UsersSettingExport.h"

class ZORV_USERSSETTING_API ClientConfigManager {
public:
    // The one instance of the process, created on first use (thread-safe), destroyed at exit.
    static ClientConfigManager& GetInstance();

    ClientConfigManager(const ClientConfigManager&) = delete;
    ClientConfigManager& operator=(const ClientConfigManager&) = delete;

    bool IsExistConfigFile();

    // The value of key, or defaultValue when the file or the key is missing. A value longer than
    // 255 characters comes back cut to 255.
    std::wstring ReadConfig(std::wstring key, std::wstring defaultValue);
    // The same with key, default and result in the ANSI code page: text the code page cannot hold
    // comes back altered.
    std::string ReadConfig(std::string key, std::string defaultValue);

    // Writes key=value (the file is created when missing), then applies HandleHavePlayWebGame. A
    // failed write is logged, not reported: the callers have nothing to do about it.
    void SaveConfig(std::wstring key, std::wstring value);
    // The same with key and value in the ANSI code page.
    void SaveConfig(std::string key, std::string value);

    // Saving "LastGameType" = "Web" (exactly, case included) also records "HavePlayWebGame" = "1"
    // when it is not "1" yet. Called by the wide SaveConfig.
    void HandleHavePlayWebGame(std::wstring key, std::wstring value);

private:
    ClientConfigManager() = default;
    ~ClientConfigManager() = default;

    // Full path of the file: the program folder followed by "ClientConfig.ini".
    std::wstring GetConfigPath();
};

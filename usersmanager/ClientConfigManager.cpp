/*
 * Reads and writes single values in the CLIENT_CONFIG section of ClientConfig.ini through the
 * Windows private-profile calls, rebuilding the file's path on every call. The narrow overloads
 * convert their texts and pass through the wide ones. As a result, every read checks first that
 * the file exists, and every write is followed by HandleHavePlayWebGame.
 */
#include "usersmanager/ClientConfigManager.h"

#include "platform/winapi/Files.h"
#include "platform/winapi/Ini.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"

namespace {
constexpr wchar_t kSection[] = L"CLIENT_CONFIG";
constexpr wchar_t kFileName[] = L"ClientConfig.ini";
// The private-profile read buffer: longer values come back cut to 255 characters.
constexpr DWORD kValueBufferChars = 256;
constexpr char kTag[] = "ClientConfig";
}  // namespace

ClientConfigManager& ClientConfigManager::GetInstance() {
    static ClientConfigManager instance;
    return instance;
}

std::wstring ClientConfigManager::GetConfigPath() {
    // The whole program folder, however long: a path cut to a fixed buffer would name another file.
    return winapi::ProgramFolder() + kFileName;
}

bool ClientConfigManager::IsExistConfigFile() {
    // GetFileAttributesW fails for a missing path, so only then is the file treated as absent. A
    // folder with that name counts as present.
    const DWORD attributes = GetFileAttributesW(GetConfigPath().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

std::wstring ClientConfigManager::ReadConfig(std::wstring key, std::wstring defaultValue) {
    // Without the file, the default comes back without a read. With the file, a missing key still
    // yields defaultValue, through GetPrivateProfileStringW's default argument.
    if (!IsExistConfigFile()) {
        VESK_LOG(debug, kTag, "配置文件不存在，返回默认值");
        return defaultValue;
    }
    wchar_t value[kValueBufferChars] = {};
    GetPrivateProfileStringW(kSection, key.c_str(), defaultValue.c_str(), value, kValueBufferChars,
                             GetConfigPath().c_str());
    // The buffer is converted up to its first terminator, which GetPrivateProfileStringW always
    // writes.
    return value;
}

std::string ClientConfigManager::ReadConfig(std::string key, std::string defaultValue) {
    std::wstring wideKey;
    std::wstring wideDefault;
    CCharacterConversion::AnsiToUnicode(key, wideKey);
    CCharacterConversion::AnsiToUnicode(defaultValue, wideDefault);
    std::string value;
    // Both the file check and the 255-character cut of the wide overload apply here as well.
    CCharacterConversion::UnicodeToAnsi(ReadConfig(wideKey, wideDefault), value);
    return value;
}

void ClientConfigManager::SaveConfig(std::wstring key, std::wstring value) {
    if (!WritePrivateProfileStringW(kSection, key.c_str(), value.c_str(), GetConfigPath().c_str())) {
        VESK_LOG(warn, L"ClientConfig", L"写入配置失败:{}，错误:{}", key, GetLastError());
    }
    // This runs even after a failed write, so HavePlayWebGame can be recorded although
    // LastGameType was not stored.
    HandleHavePlayWebGame(key, value);
}

void ClientConfigManager::SaveConfig(std::string key, std::string value) {
    std::wstring wideKey;
    std::wstring wideValue;
    CCharacterConversion::AnsiToUnicode(key, wideKey);
    CCharacterConversion::AnsiToUnicode(value, wideValue);
    SaveConfig(wideKey, wideValue);
}

void ClientConfigManager::HandleHavePlayWebGame(std::wstring key, std::wstring value) {
    if (key != L"LastGameType" || value != L"Web") {
        return;
    }
    // A missing value reads as empty, which differs from "1". The nested SaveConfig re-enters this
    // method with key HavePlayWebGame, which returns at once, so the recursion stops after one
    // level.
    if (ReadConfig(std::string("HavePlayWebGame"), std::string()) != "1") {
        SaveConfig(std::string("HavePlayWebGame"), std::string("1"));
        VESK_LOG(info, kTag, "记录玩过页游");
    }
}

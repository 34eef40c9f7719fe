/*
 * Recovers the bridge keys a game needs and ciphers bridge frames with them. LoadBridgeKeys first
 * reads the manifest key and vector from the settings file through SettingsKey. ManifestGameKey
 * then deciphers the manifest's SecretKey with that manifest key, and the hexadecimal text it
 * yields becomes the 16-byte game key. EncryptFrame and DecryptFrame use the game key together
 * with the settings' vector. Buffers that held key text are zeroed once they have been parsed.
 */
#include "tools/sample-game/BridgeKeys.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/winapi/Ini.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/JsonRead.h"

namespace samplegame {
namespace {

// The cipher routines return buffers that are released with std::free, so their results are held
// in unique_ptrs with this deleter.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The 16 bytes of one settings value, read into a buffer of at most 127 characters. A missing key
// reads as the empty default and ends in the same error as malformed text.
std::optional<std::array<unsigned char, 16>> SettingsKey(const std::string& path, const char* key,
                                                         std::string* error) {
    char value[128] = {};
    GetPrivateProfileStringA(kSettingsSection, key, "", value, sizeof(value), path.c_str());
    std::optional<std::array<unsigned char, 16>> bytes = utility::KeyFromHex(value);
    // Zeroed whether or not it parsed, so the hex text does not stay on the stack.
    std::fill(std::begin(value), std::end(value), '\0');
    if (!bytes) {
        *error = path + ": [" + kSettingsSection + "] " + key + " is missing or not 32 hexadecimal digits";
    }
    return bytes;
}

// The game key text of the manifest's "SecretKey", deciphered with the manifest key (key and vector).
std::optional<std::string> ManifestGameKey(const std::string& path, const std::array<unsigned char, 16>& key,
                                           std::string* error) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    const std::optional<Json::Value> manifest = jsonread::Parse(*text);
    if (!manifest || !manifest->isObject() || !(*manifest)["SecretKey"].isString()) {
        *error = path + " is not a manifest with a text SecretKey";
        return std::nullopt;
    }
    const std::string secret = (*manifest)["SecretKey"].asString();
    int plainLength = 0;
    std::unique_ptr<unsigned char, FreeDeleter> plain(utility::AES_CBC_BASE64_Decrypt(
        secret.data(), static_cast<int>(secret.size()), key.data(), 0, &plainLength, key.data()));
    if (plain == nullptr) {
        *error = "the SecretKey of " + path + " does not decipher under the manifest key";
        return std::nullopt;
    }
    // The plain text is taken up to its first NUL, and then all plainLength bytes of the buffer
    // are zeroed.
    std::string gameKey(reinterpret_cast<const char*>(plain.get()));
    std::fill(plain.get(), plain.get() + plainLength, static_cast<unsigned char>(0));
    return gameKey;
}

}  // namespace

std::optional<BridgeKeys> LoadBridgeKeys(const std::string& settingsPath, const std::string& manifestPath,
                                         std::string* error) {
    // A null error is pointed at a local, so no assignment to *error below needs a check.
    std::string ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    // Checked apart from the values so that an unreadable file is reported as such. Otherwise
    // GetPrivateProfileStringA would return only the empty default, and the message would blame
    // the key.
    if (!ReadWholeFile(settingsPath)) {
        *error = "cannot read " + settingsPath;
        return std::nullopt;
    }
    const auto manifestKey = SettingsKey(settingsPath, "ManifestKey", error);
    // Iv is read only after ManifestKey parsed, so *error keeps the first problem found.
    const auto iv = manifestKey ? SettingsKey(settingsPath, "Iv", error) : std::nullopt;
    if (!manifestKey || !iv) {
        return std::nullopt;
    }
    std::optional<std::string> gameKeyText = ManifestGameKey(manifestPath, *manifestKey, error);
    if (!gameKeyText) {
        return std::nullopt;
    }
    const auto gameKey = utility::KeyFromHex(*gameKeyText);
    // The deciphered hex text is wiped before its bytes are checked, whatever the outcome.
    std::fill(gameKeyText->begin(), gameKeyText->end(), '\0');
    if (!gameKey) {
        *error = "the game key of " + manifestPath + " is not 32 hexadecimal digits";
        return std::nullopt;
    }
    BridgeKeys keys;
    keys.gameKey = *gameKey;
    keys.iv = *iv;
    return keys;
}

std::string EncryptFrame(const BridgeKeys& keys, const std::string& plain) {
    int cipherLength = 0;
    std::unique_ptr<char, FreeDeleter> text(utility::AES_CBC_BASE64_Encrypt(
        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()),
        keys.gameKey.data(), 0, &cipherLength, keys.iv.data()));
    // An empty frame means failure, and SendAction in main.cpp checks for it.
    return text != nullptr ? std::string(text.get()) : std::string();
}

std::optional<std::string> DecryptFrame(const BridgeKeys& keys, const std::string& frame) {
    int plainLength = 0;
    std::unique_ptr<unsigned char, FreeDeleter> plain(utility::AES_CBC_BASE64_Decrypt(
        frame.data(), static_cast<int>(frame.size()), keys.gameKey.data(), 0, &plainLength, keys.iv.data()));
    if (plain == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(plain.get()));
}

}  // namespace samplegame

#pragma once
// The sample game's keys for the client's game bridge, found the way a game finds them: the game key
// is enciphered in the game's manifest (veskmanifest.data, member "SecretKey": Base64 of AES-128-CBC
// under the platform's manifest key, which is also the initialisation vector); the platform's
// manifest key and the bridge's initialisation vector are values a game is built with. The sample
// game reads those two from its settings file (kSettingsFileName, section [Bridge], keys ManifestKey
// and Iv, 32 hexadecimal digits each), which the game package carries beside the program.
//
// Frames of the bridge: a data frame is the Base64 text of the AES-128-CBC cipher (PKCS#7) of the plain
// text under the game key and the bridge's initialisation vector; frames end with one TAB.
//
// Every function runs on the calling thread; LoadBridgeKeys blocks for its file reads. Nothing throws.
// No key is ever part of an error text.

#include <array>
#include <optional>
#include <string>

namespace samplegame {

inline constexpr char kSettingsFileName[] = "sample-game.ini";
inline constexpr char kSettingsSection[] = "Bridge";
inline constexpr char kManifestFileName[] = "veskmanifest.data";
// The steps the game runs when its command line names none, beside the program (GameActions.h).
inline constexpr char kActionsFileName[] = "sample-game.actions";

struct BridgeKeys {
    std::array<unsigned char, 16> gameKey{};
    std::array<unsigned char, 16> iv{};
};

// Reads the settings file and the manifest and deciphers the game key. nullopt, with *error naming the
// file and what is wrong, when a file cannot be read, a value is missing or malformed, or the manifest's
// key does not decipher to 32 hexadecimal digits.
std::optional<BridgeKeys> LoadBridgeKeys(const std::string& settingsPath, const std::string& manifestPath,
                                         std::string* error);

// The frame text (without its TAB) of a plain text; empty when the cipher fails.
std::string EncryptFrame(const BridgeKeys& keys, const std::string& plain);

// The plain text of a data frame (without its TAB), cut at its first NUL; nullopt when the frame is not
// Base64 or does not decipher under the game key.
std::optional<std::string> DecryptFrame(const BridgeKeys& keys, const std::string& frame);

}  // namespace samplegame

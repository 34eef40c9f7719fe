#pragma once
// Secrets kept on disk (remembered passwords, stored login data): AES-256-GCM under a key of the user,
// 32 random bytes in the file "SecretKey" of the user's "VeskMiniClient" folder (the folder of the
// client id), readable and writable by the user only, made on first use. The stored text is the
// Base64 of the 12-byte nonce (new for every text), the cipher text and the 16-byte tag, over the
// text's UTF-8 bytes; any length.
//
// Every function may be called from any thread at once; the first use in a process blocks while the
// key file is read or made. Nothing throws; no secret or key is ever logged.

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "utilitylib/UtilityExport.h"

// The text (up to its first NUL) encrypted into `encrypted`. An empty text gives an empty text. false,
// with `encrypted` empty, when no key could be had or read (nothing is then stored in readable form).
ZORV_UTILITY_API bool PasswordEncrypt(std::wstring text, std::wstring& encrypted);

// The text PasswordEncrypt made. A text that does not decrypt under the user's key (damaged, made
// under another key, or the plain Base64 of earlier versions) gives false and the empty text.
ZORV_UTILITY_API bool PasswordDecode(std::wstring encrypted, std::wstring& text);

namespace secrets {

// The key file of one folder and the cipher under it; the two functions above use the one of the user's
// folder. Tests give folders of their own.
class ZORV_UTILITY_API SecretBox {
public:
    static constexpr char kKeyFileName[] = "SecretKey";

    // `folder`: native path of an existing folder.
    explicit SecretBox(std::string folder);
    ~SecretBox();
    SecretBox(const SecretBox&) = delete;
    SecretBox& operator=(const SecretBox&) = delete;

    // As PasswordEncrypt and PasswordDecode.
    bool Encrypt(const std::wstring& text, std::wstring& encrypted);
    bool Decode(const std::wstring& encrypted, std::wstring& text);

private:
    using Key = std::array<unsigned char, 32>;
    // The folder's key, read, or made when there is none; kept once had. nullopt when the file cannot
    // be made or is not a key file of this user.
    std::optional<Key> LoadKey();

    const std::string m_folder;
    std::mutex m_lock;
    std::optional<Key> m_key;
};

}  // namespace secrets

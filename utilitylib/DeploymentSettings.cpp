/*
 * Reads the [Deployment] section of an INI file into a DeploymentSettings, checking each key with
 * its own test and stopping at the first key that fails; the error text names only that key and
 * what was expected. LoadFile does the reading. Load hands its result straight back, while Get
 * keeps one process-wide result behind a mutex and reads the file only when nothing is loaded yet
 * or UseFile has asked for a fresh read. Get hands out shared pointers to const settings, so a
 * fresh read swaps the pointer and earlier holders keep their copy.
 */
#include "utilitylib/DeploymentSettings.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Ini.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/Logger.h"

namespace {

// Buffer size in characters for one value, the terminating NUL included.
constexpr DWORD kValueChars = 4096;
// Values are trimmed and hold no line break, so this default marks a key that is not there.
constexpr wchar_t kAbsent[] = L"\n";

// kTooLong is kept apart from kMissing so that a present but overlong value is reported as
// malformed, not as missing.
enum class ReadResult { kValue, kMissing, kTooLong };

ReadResult ReadValue(const std::wstring& file, const wchar_t* key, std::wstring& value) {
    std::vector<wchar_t> buffer(kValueChars, L'\0');
    const DWORD length = GetPrivateProfileStringW(DeploymentSettings::kSection, key, kAbsent, buffer.data(),
                                                  kValueChars, file.c_str());
    value.assign(buffer.data(), length);
    // An empty value counts the same as an absent key, which is what lets an optional language
    // site be left empty.
    if (value == kAbsent || value.empty()) {
        return ReadResult::kMissing;
    }
    // A value that fills the buffer comes back cut to kValueChars - 1 = 4095 characters, so any
    // length of 4095 or more counts as too long; a value of exactly 4095 characters cannot be told
    // apart from a cut one and is refused too.
    return length >= kValueChars - 1 ? ReadResult::kTooLong : ReadResult::kValue;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        const wchar_t c =
            (text[i] >= L'A' && text[i] <= L'Z') ? static_cast<wchar_t>(text[i] - L'A' + L'a') : text[i];
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsWebAddress(const std::wstring& value) {
    size_t schemeLength = 0;
    if (StartsWithNoCase(value, L"http://")) {
        schemeLength = 7;
    } else if (StartsWithNoCase(value, L"https://")) {
        schemeLength = 8;
    } else {
        return false;
    }
    if (value.size() == schemeLength) {
        return false;
    }
    for (wchar_t c : value) {
        if (c <= L' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// True only for exactly `length` characters from '!' to '~': a 31-character key, or one holding a
// blank, fails.
bool IsPrintableAscii(const std::wstring& value, size_t length) {
    if (value.size() != length) {
        return false;
    }
    for (wchar_t c : value) {
        if (c <= L' ' || c >= 0x7f) {
            return false;
        }
    }
    return true;
}

// `bytes` is written only on success, so a failed check leaves the previous bytes in place.
bool DecodeHex16(const std::wstring& value, std::array<unsigned char, 16>& bytes) {
    // A character outside ASCII becomes several bytes, which the decoder refuses.
    const std::optional<std::array<unsigned char, 16>> decoded =
        utility::KeyFromHex(winapi::WideToUtf8(value));
    if (!decoded) {
        return false;
    }
    bytes = *decoded;
    return true;
}

// One key's value when it is there and passes `check`. The error names the file, the key and what
// was expected, never the value.
template <typename Check>
std::optional<std::wstring> ReadKey(const std::wstring& file, const std::string& nativePath,
                                    const wchar_t* key, const char* expected, Check check,
                                    std::string& error) {
    std::wstring value;
    const ReadResult result = ReadValue(file, key, value);
    // A value that is too long and a value that fails its check both reach the malformed message
    // below.
    if (result == ReadResult::kValue && check(value)) {
        return value;
    }
    error = "deployment settings file \"" + nativePath + "\": key \"" + winapi::WideToUtf8(key) +
            "\" in section [" + winapi::WideToUtf8(DeploymentSettings::kSection) + "]";
    if (result == ReadResult::kMissing) {
        error += " is missing or empty";
    } else {
        error += std::string(" is malformed (expected ") + expected + ")";
    }
    return std::nullopt;
}

// Keys are read in a fixed order and the first failure returns at once with `error` set; `error`
// is left untouched on success.
std::optional<DeploymentSettings> LoadFile(const std::wstring& file, std::string& error) {
    const std::string nativePath = winapi::ToNativePath(file);
    struct stat status {};
    // A path that does not exist or is not a regular file (a folder, say) is reported as a missing
    // file before any key is read.
    if (::stat(nativePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "deployment settings file \"" + nativePath + "\" is missing";
        return std::nullopt;
    }
    // A file that exists but cannot be opened for reading gets its own message as well.
    if (!std::ifstream(nativePath).good()) {
        error = "deployment settings file \"" + nativePath + "\" cannot be read";
        return std::nullopt;
    }

    DeploymentSettings settings;
    const auto webAddress = [](const std::wstring& value) { return IsWebAddress(value); };
    const auto signingKey = [](const std::wstring& value) { return IsPrintableAscii(value, 32); };
    // These two checks decode straight into `settings`, so the byte arrays are filled during the
    // check and the hex text is stored only once it has passed.
    const auto manifestKey = [&settings](const std::wstring& value) {
        return DecodeHex16(value, settings.manifestKey);
    };
    const auto bridgeIv = [&settings](const std::wstring& value) {
        return DecodeHex16(value, settings.bridgeIv);
    };
    constexpr char kAddress[] = "an http or https address";
    constexpr char kHex[] = "32 hexadecimal digits";

    std::optional<std::wstring> value = ReadKey(file, nativePath, L"SiteUrl", kAddress, webAddress, error);
    if (!value) {
        return std::nullopt;
    }
    settings.siteUrl = *value;
    if (!(value = ReadKey(file, nativePath, L"PurchaseUrl", kAddress, webAddress, error))) {
        return std::nullopt;
    }
    settings.purchaseUrl = *value;
    if (!(value = ReadKey(file, nativePath, L"LoginSiteUrl", kAddress, webAddress, error))) {
        return std::nullopt;
    }
    settings.loginSiteUrl = *value;
    if (!(value = ReadKey(file, nativePath, L"LogSiteUrl", kAddress, webAddress, error))) {
        return std::nullopt;
    }
    settings.logSiteUrl = *value;
    if (!(value = ReadKey(file, nativePath, L"CorporateUrl", kAddress, webAddress, error))) {
        return std::nullopt;
    }
    settings.corporateUrl = *value;
    if (!(value = ReadKey(file, nativePath, L"SigningKey", "32 printable ASCII characters without blanks",
                          signingKey, error))) {
        return std::nullopt;
    }
    // Stored as UTF-8; the check has already limited the key to ASCII, so it keeps exactly 32
    // bytes.
    settings.signingKey = winapi::WideToUtf8(*value);
    if (!(value = ReadKey(file, nativePath, L"ManifestKey", kHex, manifestKey, error))) {
        return std::nullopt;
    }
    settings.manifestKeyHex = winapi::WideToUtf8(*value);
    if (!(value = ReadKey(file, nativePath, L"BridgeIv", kHex, bridgeIv, error))) {
        return std::nullopt;
    }
    settings.bridgeIvHex = winapi::WideToUtf8(*value);
    // The language sites are optional. A probe skips a site whose key is missing or empty, while a
    // site that is present is read again through ReadKey, so a malformed or overlong value fails
    // the whole load. Absent sites stay empty strings.
    for (const auto& [key, site] :
         {std::pair{L"SiteUrlDe", &settings.siteUrlDe}, std::pair{L"SiteUrlFr", &settings.siteUrlFr}}) {
        std::wstring present;
        if (ReadValue(file, key, present) == ReadResult::kMissing) {
            continue;
        }
        if (!(value = ReadKey(file, nativePath, key, kAddress, webAddress, error))) {
            return std::nullopt;
        }
        *site = *value;
    }
    return settings;
}

// The one process-wide state; every field is read and written only while `lock` is held.
struct ProcessSettings {
    std::mutex lock;
    // Set after any load attempt, successful or not, so a failed read is not repeated by every
    // later Get until UseFile clears it.
    bool loaded = false;
    // nullopt stands for kFileName in the program folder.
    std::optional<std::wstring> file;
    std::shared_ptr<const DeploymentSettings> settings;
    std::string error;
};

// A function-local static, built on first use; C++ makes its initialisation thread-safe.
ProcessSettings& Process() {
    static ProcessSettings process;
    return process;
}

}  // namespace

std::optional<DeploymentSettings> DeploymentSettings::Load(const std::wstring& file, std::string* error) {
    std::string message;
    // Uses a local message, so *error comes back empty on success, and the process-wide state is
    // neither read nor changed.
    std::optional<DeploymentSettings> settings = LoadFile(file, message);
    if (error != nullptr) {
        *error = message;
    }
    return settings;
}

std::shared_ptr<const DeploymentSettings> DeploymentSettings::Get(std::string* error) {
    ProcessSettings& process = Process();
    // The lock stays held through the file read, so threads that call Get at the same time wait
    // for the one read instead of each loading the file.
    std::lock_guard<std::mutex> guard(process.lock);
    if (!process.loaded) {
        const std::wstring file = process.file.value_or(winapi::ProgramFolder() + kFileName);
        std::optional<DeploymentSettings> settings = LoadFile(file, process.error);
        if (settings.has_value()) {
            process.settings = std::make_shared<const DeploymentSettings>(std::move(*settings));
            // Cleared because `process.error` may still hold the text of an earlier failed load
            // made before a UseFile.
            process.error.clear();
        } else {
            process.settings.reset();
            // The failure is logged once per load attempt; later calls only hand back the kept
            // text.
            VESK_LOG(err, "Deployment", "{}", process.error);
        }
        process.loaded = true;
    }
    if (error != nullptr) {
        *error = process.error;
    }
    return process.settings;
}

void DeploymentSettings::UseFile(const std::wstring& file) {
    ProcessSettings& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    // Only `loaded` is cleared: the old settings stay in place until the next Get replaces them.
    process.file = file.empty() ? std::nullopt : std::optional<std::wstring>(file);
    process.loaded = false;
}

#include "utilitylib/VeskUtils.h"

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/winapi/Desktop.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MD5.h"
#include "utilitylib/UserDataFolder.h"

namespace VeskConfig {
namespace {

constexpr char kMachineIdFile[] = "/etc/machine-id";
constexpr char kClientIdKey[] = "ClientId";
constexpr char kHex[] = "0123456789abcdef";
// The key of the keyed hash that turns the machine id into the client id. The machine id must not
// leave the machine; the hash under an application's own key gives an id that is stable on this
// machine yet tells nothing of the machine id and cannot be matched with other applications' ids.
// It guards nothing, so it is no deployment secret.
constexpr unsigned char kMachineIdHashKey[] = {0x5f, 0x2c, 0x91, 0xd4, 0x0b, 0x7e, 0x63, 0xa8,
                                               0x1d, 0xf0, 0x44, 0x9b, 0xc6, 0x27, 0x8e, 0x35};
// The client id keeps the form peers know: 128 bits in 32 hexadecimal digits.
constexpr size_t kClientIdBytes = 16;

// The client id's progress, for the log at debug level: standard output stays quiet.
void PrintLine(const std::string& line) {
    VESK_LOG(debug, "VeskUtils", "{}", line);
}

std::string ToHex(const unsigned char* bytes, size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

// The machine id stands in for the registry's MachineGuid; its failure lines are those of the
// registry read it replaces.
std::string ReadMachineId(const std::string& file, bool view64) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        PrintLine(view64 ? "Failed to open registry key x64" : "Failed to open registry key x86");
        return std::string();
    }
    std::string line;
    if (!std::getline(in, line) && !in.eof()) {
        PrintLine("Failed to read registry value");
        return std::string();
    }
    const char* blanks = " \t\r\n";
    const size_t begin = line.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        return std::string();
    }
    return line.substr(begin, line.find_last_not_of(blanks) - begin + 1);
}

// HMAC-SHA256 of the machine id under the application's key, its first 128 bits in lower-case hex;
// empty when the digest cannot be made.
std::string HashMachineId(const std::string& machineId) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), kMachineIdHashKey, sizeof(kMachineIdHashKey),
             reinterpret_cast<const unsigned char*>(machineId.data()), machineId.size(), digest,
             &length) == nullptr ||
        length < kClientIdBytes) {
        return std::string();
    }
    return ToHex(digest, kClientIdBytes);
}

bool IsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FallbackDataFolder() {
    return winapi::ToNativePath(L"C:/VeskMiniClient");
}

}  // namespace

std::string UserDataFolder() {
    wchar_t knownFolder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                knownFolder))) {
        PrintLine("无法获取AppData\\Local路径");
        return FallbackDataFolder();
    }
    const std::string folder = winapi::ToNativePath(std::wstring(knownFolder) + L"\\VeskMiniClient");
    if (!IsFolder(folder) && ::mkdir(folder.c_str(), 0700) != 0 && !IsFolder(folder)) {
        PrintLine("无法创建文件夹");
        return FallbackDataFolder();
    }
    return folder;
}

namespace {

// A random (version 4) UUID in its 36-character lower-case form; empty when no random bytes could
// be had.
std::string NewUuid() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return std::string();
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const std::string hex = ToHex(bytes, sizeof(bytes));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

// The shared settings document: the file's JSON object, or an object with an empty id when the file
// is missing, is not JSON or holds another kind of value.
nlohmann::json ReadSharedSettings(const std::string& file) {
    nlohmann::json document;
    std::ifstream in(file, std::ios::binary);
    if (in.is_open()) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        document =
            nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    }
    if (!document.is_object()) {
        document = nlohmann::json::object();
        document[kClientIdKey] = "";
    }
    return document;
}

// Replaces the file as a whole (a temporary file beside it, then a rename), readable and writable
// by the user only. false when it could not be written; nothing is left behind then.
bool ReplaceFile(const std::string& file, const std::string& content) {
    return winapi::ReplaceFileContent(file, content, 0600, /*keepExistingMode=*/false) == ERROR_SUCCESS;
}

ClientIdStore& ProcessStore() {
    static ClientIdStore store(ClientIdPlaces{kMachineIdFile, std::string()});
    return store;
}

}  // namespace

ClientIdStore::ClientIdStore(ClientIdPlaces places) : m_places(std::move(places)) {}

std::string ClientIdStore::GetClientId() {
    // One lock over the whole operation: concurrent first calls wait for the first, then find its id.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_cache.empty()) {
        PrintLine("Using cached ClientId: " + m_cache);
        return m_cache;
    }

    const std::string folder = m_places.dataFolder.empty() ? UserDataFolder() : m_places.dataFolder;
    const std::string file = folder + "/" + kFileName;
    nlohmann::json document = ReadSharedSettings(file);
    const std::string machineId = ReadMachineId(m_places.machineIdFile, false);
    std::string rawId = machineId;
    rawId.erase(std::remove(rawId.begin(), rawId.end(), '-'), rawId.end());
    const auto stored = document.find(kClientIdKey);
    if (stored != document.end() && stored->is_string() && !stored->get<std::string>().empty()) {
        // An id stored as the raw machine id (as earlier versions did) is replaced once by its hash.
        if (rawId.empty() || stored->get<std::string>() != rawId) {
            m_cache = stored->get<std::string>();
            PrintLine("Read ClientId :" + m_cache);
            return m_cache;
        }
    }

    std::string id = machineId.empty() ? std::string() : HashMachineId(machineId);
    if (id.empty()) {
        PrintLine("MachineGUID is empty, try uuid ...");
        id = NewUuid();
        if (!id.empty()) {
            PrintLine("Random UUID Reuslt:" + id);
        }
    }
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());

    m_cache = id;
    document[kClientIdKey] = id;
    // Texts that are not UTF-8 (a machine id is read as it is) are written with replacement
    // characters rather than failing the write.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (IsFolder(folder) && ReplaceFile(file, text)) {
        PrintLine(text);
    }
    PrintLine("Init ClientId :" + id);
    return id;
}

std::string VeskUtils::GetClientId() {
    return ProcessStore().GetClientId();
}

std::string VeskUtils::GenerateSignature(const std::map<std::string, std::string>& params) {
    std::string error;
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get(&error);
    if (settings == nullptr || settings->signingKey.empty()) {
        VESK_LOG(err, "VeskUtils", "request not signed, no signing key: {}", error);
        return std::string();
    }
    std::string text;
    for (const auto& [key, value] : params) {
        text += key;
        text += '=';
        text += value;
        text += '&';
    }
    text += settings->signingKey;
    return sha256(text);
}

std::string VeskUtils::EncryptMD5(const std::string& text) {
    MD5 md5(text);
    const std::string digest = md5.toString();
    PrintLine("after MD5:" + digest);
    return digest;
}

void VeskUtils::GetDesktopResolution(int& width, int& height) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
}

std::string VeskUtils::MachineGUID() {
    return ReadMachineId(kMachineIdFile, Is64BitWindows());
}

bool VeskUtils::Is64BitWindows() {
    return false;
}

std::string VeskUtils::sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Fetched once and kept for the process: the digest named by EVP_sha256() is looked up anew at every use.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* const algorithm = fetched != nullptr ? fetched : EVP_sha256();
    if (EVP_Digest(text.data(), text.size(), digest, &length, algorithm, nullptr) != 1 || length != 32) {
        return std::string();
    }
    return ToHex(digest, length);
}

}  // namespace VeskConfig

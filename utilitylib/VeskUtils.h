#pragma once
// What every web request of the client carries: the client id, a stable identifier of the machine
// kept in the user's shared settings file, and the request signature, a SHA-256 digest over the
// request's parameters and the deployment's signing key (the "SigningKey" deployment setting, see
// utilitylib/DeploymentSettings.h). Also an MD5 text digest and the desktop size.
//
// The client id is a keyed hash of the machine id (/etc/machine-id), which must never leave the
// machine: HMAC-SHA256 under a fixed application key, its first 128 bits as 32 lower-case
// hexadecimal digits. Without a machine id it is a new random UUID with every "-" removed. It is
// stored as the member "ClientId" of the JSON object in the file "SharedConf" of the folder
// "VeskMiniClient" in the user's local data folder, so that it stays the same across runs; a stored
// id equal to the raw machine id (as earlier versions stored it) is replaced once. It is no secret.
//
// Every operation runs on the calling thread and may run on any number of threads at once.
// GetClientId blocks for file access until the first id is known, then only takes a lock.
// GenerateSignature blocks on its first call while the deployment settings are read. Nothing throws.

#include <map>
#include <mutex>
#include <string>

#include "utilitylib/UtilityExport.h"

namespace VeskConfig {

class ZORV_UTILITY_API VeskUtils {
public:
    // The client id, made and stored on the first call, then returned from memory. Concurrent first
    // calls all get the same id and the file is written once. Standard output gets "Using cached
    // ClientId: ", "Read ClientId :" or "Init ClientId :" with the id. An empty text only when no id
    // could be made (the next call tries again).
    static std::string GetClientId();

    // SHA-256, as 64 lower-case hexadecimal characters, of every "key=value&" in ascending byte order
    // of the keys (taken as they are: no escaping; empty values included; the last "&" kept),
    // followed by the signing key. Empty, with an error in the log, when the deployment settings
    // hold no signing key: a request then goes out unsigned rather than signed with a made-up key.
    static std::string GenerateSignature(const std::map<std::string, std::string>& params);

    // MD5 of the text's bytes as 32 lower-case hexadecimal characters; also printed to standard output
    // after "after MD5:".
    static std::string EncryptMD5(const std::string& text);

    // The desktop's width and height in pixels.
    static void GetDesktopResolution(int& width, int& height);

private:
    // The machine id, trimmed, or empty (with a line on standard output) when it cannot be read.
    static std::string MachineGUID();
    // Whether this is a 32-bit program on a 64-bit system; never the case here.
    static bool Is64BitWindows();
    static std::string sha256(const std::string& text);
};

// Where a client id comes from and where it is kept.
struct ClientIdPlaces {
    // A file holding the machine id (the first line counts, blanks around it removed).
    std::string machineIdFile;
    // Folder of the shared settings file, native; empty for the user's (made when missing, with a
    // fallback under the home folder when it cannot be).
    std::string dataFolder;
};

// The work of VeskUtils::GetClientId with its own cache and lock, so that tests can give it their
// own places. VeskUtils::GetClientId uses one process-wide store over /etc/machine-id and the
// user's folder.
class ZORV_UTILITY_API ClientIdStore {
public:
    explicit ClientIdStore(ClientIdPlaces places);
    ClientIdStore(const ClientIdStore&) = delete;
    ClientIdStore& operator=(const ClientIdStore&) = delete;

    // As VeskUtils::GetClientId; any thread, blocks for file access until an id is known.
    std::string GetClientId();

    // The shared settings file's name within its folder.
    static constexpr char kFileName[] = "SharedConf";

private:
    const ClientIdPlaces m_places;
    std::mutex m_lock;
    std::string m_cache;
};

}  // namespace VeskConfig

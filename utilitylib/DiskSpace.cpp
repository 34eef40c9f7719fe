#include "utilitylib/DiskSpace.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/winapi/Files.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"

namespace diskspace {

namespace {

constexpr std::uint64_t kMostKeptFree = 100ull * 1024 * 1024;
constexpr char kTag[] = "DiskSpace";

struct Held {
    dev_t device = 0;
    std::uint64_t left = 0;
};

std::mutex g_Lock;
std::map<const DiskReservation*, Held> g_Held;
SpaceQuery g_Query;

// The native path if it exists, else the nearest folder above it that does; its device.
std::optional<std::pair<std::string, dev_t>> ExistingAncestor(const std::string& nativePath) {
    std::filesystem::path path = std::filesystem::path(nativePath).lexically_normal();
    for (int depth = 0; depth < 256 && !path.empty(); ++depth) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) {
            return std::make_pair(path.string(), status.st_dev);
        }
        const std::filesystem::path parent = path.parent_path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    return std::nullopt;
}

}  // namespace

std::optional<VolumeSpace> QuerySpace(const std::string& nativeFolder) {
    SpaceQuery query;
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        query = g_Query;
    }
    if (query) {
        return query(nativeFolder);
    }
    ULARGE_INTEGER available{};
    ULARGE_INTEGER size{};
    if (!GetDiskFreeSpaceExW(CCharacterConversion::GetUnicodeFromeUtf8(nativeFolder).c_str(), &available, &size,
                             nullptr)) {
        VESK_LOG(warn, kTag, "no free space known for {}: error {}", nativeFolder, GetLastError());
        return std::nullopt;
    }
    VolumeSpace space;
    space.size = size.QuadPart;
    space.available = available.QuadPart;
    return space;
}

void SetSpaceQueryForTests(SpaceQuery query) {
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Query = std::move(query);
}

std::uint64_t KeptFree(std::uint64_t fileSystemSize) {
    return std::min(fileSystemSize / 100, kMostKeptFree);
}

DiskReservation::~DiskReservation() {
    Release();
}

bool DiskReservation::Hold(const std::string& nativePath, std::uint64_t bytes) {
    Release();
    const auto existing = ExistingAncestor(nativePath);
    if (!existing) {
        VESK_LOG(warn, kTag, "no folder of {} exists", nativePath);
        return false;
    }
    const std::optional<VolumeSpace> space = QuerySpace(existing->first);
    if (!space) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_Lock);
    std::uint64_t others = 0;
    for (const auto& entry : g_Held) {
        if (entry.second.device == existing->second) {
            others += entry.second.left;
        }
    }
    const std::uint64_t taken = KeptFree(space->size) + others;
    if (space->available < taken || space->available - taken < bytes) {
        VESK_LOG(warn, kTag,
                 "{} bytes do not fit on the disk of {}: {} bytes free, {} kept free, {} held by other work",
                 bytes, existing->first, space->available, KeptFree(space->size), others);
        return false;
    }
    g_Held[this] = Held{existing->second, bytes};
    return true;
}

void DiskReservation::Wrote(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(g_Lock);
    const auto it = g_Held.find(this);
    if (it != g_Held.end()) {
        it->second.left -= std::min(it->second.left, bytes);
    }
}

void DiskReservation::Release() {
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Held.erase(this);
}

std::uint64_t DiskReservation::Outstanding() const {
    std::lock_guard<std::mutex> guard(g_Lock);
    const auto it = g_Held.find(this);
    return it == g_Held.end() ? 0 : it->second.left;
}

}  // namespace diskspace

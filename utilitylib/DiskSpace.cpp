#include "utilitylib/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "utilitylib/Logger.h"

namespace diskspace {

namespace {

constexpr std::uint64_t kMostKeptFree = 100ull * 1024 * 1024;
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
constexpr char kTag[] = "DiskSpace";

struct Held {
    dev_t device = 0;
    std::uint64_t left = 0;
};

// g_Lock guards the reservations and the bytes written per file system; g_QueryLock the test's query.
std::mutex g_Lock;
std::map<const DiskReservation*, Held> g_Held;
// Bytes reported written per file system since the start, modulo 2^64: a difference of two readings is
// what was reported in between.
std::map<dev_t, std::uint64_t> g_Written;
std::mutex g_QueryLock;
SpaceQuery g_Query;

std::uint64_t AddOrAll(std::uint64_t a, std::uint64_t b) {
    return a > kAll - b ? kAll : a + b;
}

// The native path if it exists, else the nearest folder above it that does, with its device. Only a name
// that does not exist is passed over: a folder that cannot be looked into, or a file or a link loop in a
// folder's place, would have the space of another folder's disk measured for this path.
std::optional<std::pair<std::string, dev_t>> ExistingAncestor(const std::string& nativePath) {
    std::filesystem::path path = std::filesystem::path(nativePath).lexically_normal();
    for (int depth = 0; depth < 256 && !path.empty(); ++depth) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) {
            return std::make_pair(path.string(), status.st_dev);
        }
        if (errno != ENOENT) {
            VESK_LOG(warn, kTag, "the free space for {} cannot be read: {} is {}", nativePath, path.string(),
                     std::strerror(errno));
            return std::nullopt;
        }
        const std::filesystem::path parent = path.parent_path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    VESK_LOG(warn, kTag, "no folder of {} exists", nativePath);
    return std::nullopt;
}

// The room files of these sizes take in blocks of `block` bytes; nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> RoomOf(const std::vector<std::uint64_t>& fileBytes, std::uint64_t block) {
    std::uint64_t room = 0;
    for (const std::uint64_t bytes : fileBytes) {
        const std::uint64_t blocks = bytes / block + (bytes % block != 0 ? 1 : 0);
        if (blocks > kAll / block || room > kAll - blocks * block) {
            return std::nullopt;
        }
        room += blocks * block;
    }
    return room;
}

}  // namespace

std::optional<VolumeSpace> QuerySpace(const std::string& nativeFolder) {
    SpaceQuery query;
    {
        std::lock_guard<std::mutex> guard(g_QueryLock);
        query = g_Query;
    }
    if (query) {
        return query(nativeFolder);
    }
    struct statvfs volume {};
    if (::statvfs(nativeFolder.c_str(), &volume) != 0) {
        VESK_LOG(warn, kTag, "the free space of {} cannot be read: {}", nativeFolder, std::strerror(errno));
        return std::nullopt;
    }
    const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    VolumeSpace space;
    space.size = static_cast<std::uint64_t>(volume.f_blocks) * unit;
    space.available = static_cast<std::uint64_t>(volume.f_bavail) * unit;
    space.blockSize = unit != 0 ? unit : 1;
    return space;
}

void SetSpaceQueryForTests(SpaceQuery query) {
    std::lock_guard<std::mutex> guard(g_QueryLock);
    g_Query = std::move(query);
}

std::uint64_t KeptFree(std::uint64_t fileSystemSize) {
    return std::min(fileSystemSize / 100, kMostKeptFree);
}

DiskReservation::~DiskReservation() {
    Release();
}

HoldResult DiskReservation::Hold(const std::string& nativePath, std::uint64_t bytes) {
    return Hold(nativePath, std::vector<std::uint64_t>{bytes});
}

HoldResult DiskReservation::Hold(const std::string& nativePath, const std::vector<std::uint64_t>& fileBytes) {
    Release();
    const auto existing = ExistingAncestor(nativePath);
    if (!existing) {
        return HoldResult::kSpaceUnknown;
    }
    const dev_t device = existing->second;
    std::uint64_t writtenBefore = 0;
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        writtenBefore = g_Written[device];
    }
    // Read without the lock: a slow file system must not stall every writer of the process meanwhile.
    const std::optional<VolumeSpace> space = QuerySpace(existing->first);
    if (!space) {
        VESK_LOG(warn, kTag, "the free space of the disk of {} cannot be read", existing->first);
        return HoldResult::kSpaceUnknown;
    }
    const std::optional<std::uint64_t> room = RoomOf(fileBytes, std::max<std::uint64_t>(1, space->blockSize));
    if (!room) {
        VESK_LOG(warn, kTag, "the files for {} add up to more than 64 bits can count", nativePath);
        return HoldResult::kNoRoom;
    }
    std::lock_guard<std::mutex> guard(g_Lock);
    // What others wrote while the space was read may be missing from it, and is no longer among what they
    // still expect: it is taken as gone from the free space.
    const std::uint64_t writtenMeanwhile = g_Written[device] - writtenBefore;
    const std::uint64_t available = space->available - std::min(space->available, writtenMeanwhile);
    std::uint64_t others = 0;
    for (const auto& entry : g_Held) {
        if (entry.second.device == device) {
            others = AddOrAll(others, entry.second.left);
        }
    }
    const std::uint64_t taken = AddOrAll(KeptFree(space->size), others);
    if (available < taken || available - taken < *room) {
        VESK_LOG(warn, kTag,
                 "{} bytes do not fit on the disk of {}: {} bytes free, {} kept free, {} held by other work",
                 *room, existing->first, available, KeptFree(space->size), others);
        return HoldResult::kNoRoom;
    }
    g_Held[this] = Held{device, *room};
    return HoldResult::kHeld;
}

void DiskReservation::Wrote(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(g_Lock);
    const auto it = g_Held.find(this);
    if (it != g_Held.end()) {
        it->second.left -= std::min(it->second.left, bytes);
        g_Written[it->second.device] += bytes;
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

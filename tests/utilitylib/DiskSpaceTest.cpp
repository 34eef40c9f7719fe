// The room the client's downloads and unpacking hold on a disk, against free space the test sets through
// the space query, on folders of this machine (which give the file system).

#include "utilitylib/DiskSpace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

using diskspace::HoldResult;

bool Held(HoldResult result) {
    return result == HoldResult::kHeld;
}

class DiskSpaceTest : public ::testing::Test {
protected:
    void SetUp() override { SetSpace(1000 * kMiB, 500 * kMiB); }
    void TearDown() override { diskspace::SetSpaceQueryForTests(nullptr); }

    // Every file system the query is asked about has this size and this much free.
    void SetSpace(std::uint64_t size, std::uint64_t available) {
        diskspace::SetSpaceQueryForTests([size, available](const std::string&) {
            return std::optional<diskspace::VolumeSpace>(diskspace::VolumeSpace{size, available});
        });
    }

    testsupport::TempFolder m_Folder{"/tmp/vesk-disk-space"};
};

// What one reservation may take: the free space less what is kept free, 1 % of the file system at most
// 100 MiB.
TEST_F(DiskSpaceTest, AReservationFitsInTheFreeSpaceLessTheMarginKeptFree) {
    const struct {
        const char* what;
        std::uint64_t size;
        std::uint64_t available;
        std::uint64_t bytes;
        bool fits;
    } cases[] = {
        {"all but 1 % of a small disk", 1000 * kMiB, 500 * kMiB, 490 * kMiB, true},
        {"into the 1 % of a small disk", 1000 * kMiB, 500 * kMiB, 490 * kMiB + 1, false},
        {"a big disk keeps 100 MiB, not 1 %", 1000 * kGiB, 200 * kMiB, 100 * kMiB, true},
        {"into the 100 MiB of a big disk", 1000 * kGiB, 200 * kMiB, 100 * kMiB + 1, false},
        {"nothing on a disk fuller than its margin", 1000 * kMiB, 5 * kMiB, 0, false},
        {"more than the disk has", 1000 * kMiB, 500 * kMiB, 10 * kGiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetSpace(c.size, c.available);
        diskspace::DiskReservation room;
        EXPECT_EQ(Held(room.Hold(m_Folder.Path() + "/package.zip", c.bytes)), c.fits);
        EXPECT_EQ(room.Outstanding(), c.fits ? c.bytes : 0);
    }
}

// Work running at once shares the free space: what another reservation on the same file system still
// expects to write is not free for the next one, until it is written (then the free space says so) or the
// reservation ends.
TEST_F(DiskSpaceTest, ReservationsOnOneDiskShareItsFreeSpaceUntilWrittenOrReleased) {
    SetSpace(1000 * kMiB, 500 * kMiB);
    auto first = std::make_unique<diskspace::DiskReservation>();
    ASSERT_TRUE(Held(first->Hold(m_Folder.Path() + "/first/part.001", 300 * kMiB)));
    diskspace::DiskReservation second;
    EXPECT_FALSE(Held(second.Hold(m_Folder.Path() + "/second/part.001", 300 * kMiB)))
        << "each fits alone, the two do not";
    EXPECT_TRUE(Held(second.Hold(m_Folder.Path() + "/second/part.001", 190 * kMiB)));
    second.Release();

    // The first wrote 200 MiB: the disk has as much less free, and the first expects as much less.
    first->Wrote(200 * kMiB);
    EXPECT_EQ(first->Outstanding(), 100 * kMiB);
    SetSpace(1000 * kMiB, 300 * kMiB);
    EXPECT_TRUE(Held(second.Hold(m_Folder.Path() + "/second/part.001", 190 * kMiB)));
    EXPECT_FALSE(Held(second.Hold(m_Folder.Path() + "/second/part.001", 190 * kMiB + 1)));

    first.reset();
    EXPECT_TRUE(Held(second.Hold(m_Folder.Path() + "/second/part.001", 290 * kMiB)))
        << "the ended one still counts";

    // Another file system's reservations do not count here.
    diskspace::DiskReservation elsewhere;
    EXPECT_TRUE(Held(elsewhere.Hold("/proc/self", 290 * kMiB)));
}

// The free space of the system's own file systems, and a path that does not exist yet.
TEST_F(DiskSpaceTest, TheSystemsFreeSpaceIsAskedOfTheNearestExistingFolder) {
    diskspace::SetSpaceQueryForTests(nullptr);
    const std::optional<diskspace::VolumeSpace> space = diskspace::QuerySpace(m_Folder.Path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->size, 0u);
    EXPECT_LE(space->available, space->size);
    diskspace::DiskReservation room;
    EXPECT_TRUE(Held(room.Hold(m_Folder.Path() + "/Tolvane/game/veskdownload/part.001", 1)));
    EXPECT_FALSE(Held(room.Hold(m_Folder.Path() + "/Tolvane/game/veskdownload/part.001", space->size)));
}

// Each file is held as the whole blocks the file system gives it, and sizes that add up past 64 bits fit on
// no disk, however large.
TEST_F(DiskSpaceTest, FilesAreHeldByTheirWholeBlocksAndSumsPastSixtyFourBitsFitNowhere) {
    constexpr std::uint64_t kBlock = 4096;
    constexpr std::uint64_t kRoom = 490 * kMiB;  // 500 MiB free on a disk of 1000 MiB, less 10 MiB kept free
    constexpr std::uint64_t kQuarter = std::uint64_t{1} << 62;
    constexpr std::uint64_t kLargest = (std::uint64_t{1} << 63) - 1;
    constexpr std::uint64_t kAll = UINT64_MAX;
    const struct {
        const char* what;
        std::uint64_t size;
        std::uint64_t available;
        std::vector<std::uint64_t> files;
        HoldResult result;
    } cases[] = {
        {"whole blocks to the last byte",
         1000 * kMiB,
         500 * kMiB,
         {kRoom - 2 * kBlock, kBlock, kBlock},
         HoldResult::kHeld},
        {"a byte more takes a block more",
         1000 * kMiB,
         500 * kMiB,
         {kRoom - 2 * kBlock, kBlock, kBlock + 1},
         HoldResult::kNoRoom},
        {"odd sizes that fit by their bytes only",
         1000 * kMiB,
         500 * kMiB,
         {kRoom - 2, 1, 1},
         HoldResult::kNoRoom},
        {"four of 2^62", kAll, kAll, {kQuarter, kQuarter, kQuarter, kQuarter}, HoldResult::kNoRoom},
        {"2^63 - 1 twice and 2", kAll, kAll, {kLargest, kLargest, 2}, HoldResult::kNoRoom},
        {"a size whose blocks pass 64 bits", kAll, kAll, {kAll - 1}, HoldResult::kNoRoom},
        {"nothing at all", 1000 * kMiB, 500 * kMiB, {}, HoldResult::kHeld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        diskspace::SetSpaceQueryForTests([&c](const std::string&) {
            return std::optional<diskspace::VolumeSpace>(diskspace::VolumeSpace{c.size, c.available, kBlock});
        });
        diskspace::DiskReservation room;
        EXPECT_EQ(room.Hold(m_Folder.Path() + "/Tolvane/game/veskdownload/game.zip.001", c.files), c.result);
    }

    // A query that fails tells nothing of the room: it is never taken for a full disk.
    diskspace::SetSpaceQueryForTests(
        [](const std::string&) { return std::optional<diskspace::VolumeSpace>(); });
    diskspace::DiskReservation room;
    EXPECT_EQ(room.Hold(m_Folder.Path() + "/package.zip", 1), HoldResult::kSpaceUnknown);
}

// The free space is read while others write: what another reservation reports written in between is on
// the disk (or soon will be) but no longer among what it still expects, and is counted all the same.
TEST_F(DiskSpaceTest, BytesWrittenWhileTheFreeSpaceIsReadAreCounted) {
    constexpr std::uint64_t kSize = 1000 * kMiB;
    constexpr std::uint64_t kMargin = 10 * kMiB;
    constexpr std::uint64_t kWritten = 50 * kMiB;
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t available = 500 * kMiB;
    bool asked = false;
    bool written = false;
    bool slow = false;
    // A slow query: it reads the free space, then answers only once the writer below wrote (or after a
    // generous bound, where the writer cannot run meanwhile).
    diskspace::SetSpaceQueryForTests([&](const std::string&) {
        std::unique_lock<std::mutex> guard(lock);
        const diskspace::VolumeSpace space{kSize, available};
        if (slow) {
            asked = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return written; });
        }
        return std::optional<diskspace::VolumeSpace>(space);
    });
    diskspace::DiskReservation first;
    ASSERT_TRUE(Held(first.Hold(m_Folder.Path() + "/first.zip", 200 * kMiB)));
    // Exactly what is left once the first's 200 MiB and the margin are taken.
    const std::uint64_t room = 500 * kMiB - 200 * kMiB - kMargin;
    {
        std::lock_guard<std::mutex> guard(lock);
        slow = true;
    }
    std::thread writer([&] {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return asked; });
        available -= kWritten;
        guard.unlock();
        first.Wrote(kWritten);
        guard.lock();
        written = true;
        changed.notify_all();
    });
    diskspace::DiskReservation second;
    const bool overfull = Held(second.Hold(m_Folder.Path() + "/second.zip", room + 1));
    writer.join();
    EXPECT_FALSE(overfull) << "the second reservation took " << kWritten / kMiB
                           << " MiB written meanwhile as free: it eats into the margin";
    {
        std::lock_guard<std::mutex> guard(lock);
        slow = false;
    }
    EXPECT_TRUE(Held(second.Hold(m_Folder.Path() + "/second.zip", room)));
}

// The free space is measured on the disk the path will be on: only folders that do not exist yet are
// passed over on the way up. A folder on the path that cannot be looked into, or a file or a link loop
// standing in a folder's place, leaves the space unknown, and so does a space query that fails: nothing is
// held, and the system's parent disk is never asked instead.
TEST_F(DiskSpaceTest, ASpaceThatCannotBeReadIsNeverTakenFromAnotherFolder) {
    std::vector<std::string> asked;
    diskspace::SetSpaceQueryForTests([&](const std::string& folder) {
        asked.push_back(folder);
        return std::optional<diskspace::VolumeSpace>(diskspace::VolumeSpace{1000 * kMiB, 500 * kMiB});
    });
    namespace fs = std::filesystem;
    testsupport::WriteBytes(m_Folder.Path() + "/file", "x");
    fs::create_symlink("loop", m_Folder.Path() + "/loop");
    fs::create_directories(m_Folder.Path() + "/closed/inside");
    fs::permissions(m_Folder.Path() + "/closed", fs::perms::none);
    const bool closedIsClosed = ::access((m_Folder.Path() + "/closed/inside").c_str(), F_OK) != 0;
    struct Case {
        const char* what;
        std::string path;
        bool known;
    };
    std::vector<Case> cases = {
        {"folders that do not exist yet", m_Folder.Path() + "/Tolvane/game/veskdownload/part.001", true},
        {"a file in a folder's place", m_Folder.Path() + "/file/Tolvane/part.001", false},
        {"a link loop in a folder's place", m_Folder.Path() + "/loop/Tolvane/part.001", false},
    };
    if (closedIsClosed) {
        // Not for a user that reads every folder (root).
        cases.push_back(
            {"a folder that cannot be looked into", m_Folder.Path() + "/closed/inside/part.001", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        diskspace::DiskReservation room;
        EXPECT_EQ(room.Hold(c.path, kMiB), c.known ? HoldResult::kHeld : HoldResult::kSpaceUnknown);
        if (c.known) {
            EXPECT_EQ(asked, std::vector<std::string>{m_Folder.Path()});
        } else {
            EXPECT_TRUE(asked.empty()) << "the space of " << asked.front() << " was taken for " << c.path;
        }
    }
    fs::permissions(m_Folder.Path() + "/closed", fs::perms::owner_all);
}

}  // namespace

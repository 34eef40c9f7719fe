// The room the client's downloads and unpacking hold on a disk, against free space the test sets through
// the space query, on folders of this machine (which give the file system).

#include "utilitylib/DiskSpace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/TestFiles.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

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
        EXPECT_EQ(room.Hold(m_Folder.Path() + "/package.zip", c.bytes), c.fits);
        EXPECT_EQ(room.Outstanding(), c.fits ? c.bytes : 0);
    }
}

// Work running at once shares the free space: what another reservation on the same file system still
// expects to write is not free for the next one, until it is written (then the free space says so) or the
// reservation ends.
TEST_F(DiskSpaceTest, ReservationsOnOneDiskShareItsFreeSpaceUntilWrittenOrReleased) {
    SetSpace(1000 * kMiB, 500 * kMiB);
    auto first = std::make_unique<diskspace::DiskReservation>();
    ASSERT_TRUE(first->Hold(m_Folder.Path() + "/first/part.001", 300 * kMiB));
    diskspace::DiskReservation second;
    EXPECT_FALSE(second.Hold(m_Folder.Path() + "/second/part.001", 300 * kMiB))
        << "each fits alone, the two do not";
    EXPECT_TRUE(second.Hold(m_Folder.Path() + "/second/part.001", 190 * kMiB));
    second.Release();

    // The first wrote 200 MiB: the disk has as much less free, and the first expects as much less.
    first->Wrote(200 * kMiB);
    EXPECT_EQ(first->Outstanding(), 100 * kMiB);
    SetSpace(1000 * kMiB, 300 * kMiB);
    EXPECT_TRUE(second.Hold(m_Folder.Path() + "/second/part.001", 190 * kMiB));
    EXPECT_FALSE(second.Hold(m_Folder.Path() + "/second/part.001", 190 * kMiB + 1));

    first.reset();
    EXPECT_TRUE(second.Hold(m_Folder.Path() + "/second/part.001", 290 * kMiB))
        << "the ended one still counts";

    // Another file system's reservations do not count here.
    diskspace::DiskReservation elsewhere;
    EXPECT_TRUE(elsewhere.Hold("/proc/self", 290 * kMiB));
}

// The free space of the system's own file systems, and a path that does not exist yet.
TEST_F(DiskSpaceTest, TheSystemsFreeSpaceIsAskedOfTheNearestExistingFolder) {
    diskspace::SetSpaceQueryForTests(nullptr);
    const std::optional<diskspace::VolumeSpace> space = diskspace::QuerySpace(m_Folder.Path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->size, 0u);
    EXPECT_LE(space->available, space->size);
    diskspace::DiskReservation room;
    EXPECT_TRUE(room.Hold(m_Folder.Path() + "/Tolvane/game/veskdownload/part.001", 1));
    EXPECT_FALSE(room.Hold(m_Folder.Path() + "/Tolvane/game/veskdownload/part.001", space->size));
}

}  // namespace

// Unpacking a downloaded game package into the game's folder (VeskZlibHelper), with the game's
// records in the program folder (Users/shared/list.data of this test program) and the games in a
// temporary install base.
//
// The program doubles as the child process of the interrupted-unpacking test: started with
// kChildFlag and a game id it unpacks that game and stops for good once past half of it.

#include "utilitylib/VeskZlibHelper.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/DeclaredSizeZip.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestRun.h"
#include "tests/support/WrappingSizes.h"
#include "tests/support/TestDisk.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/DiskSpace.h"
#include "utilitylib/GameModels.h"
#include "utilitylib/VeskDownConfigUtils.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kChildFlag[] = "--unpack-child";
constexpr char kHalfWayLine[] = "half way";
constexpr int kStateDownloaded = 2;
constexpr int kStateUnpacking = 4;
constexpr int kStateInstalled = 5;

struct PackageEntry {
    PackageEntry(std::string name, std::string data, int mode = 0644, std::string linkTarget = {})
        : name(std::move(name)), data(std::move(data)), mode(mode), linkTarget(std::move(linkTarget)) {}

    std::string name;
    std::string data;
    int mode;
    std::string linkTarget;  // not empty: a symbolic link
};

// A ZIP package with exactly these entries (names as given).
std::string ZipBytes(const std::vector<PackageEntry>& entries) {
    std::vector<char> buffer(64 * 1024 * 1024);
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        ADD_FAILURE() << archive_error_string(writer);
    }
    for (const PackageEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.c_str());
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (item.linkTarget.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, item.mode);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, item.linkTarget.c_str());
        }
        EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
        if (!item.data.empty()) {
            archive_write_data(writer, item.data.data(), item.data.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

std::string Manifest(const std::string& program) {
    return nlohmann::json{{"ExeRelativePath", program}, {"SecretKey", ""}}.dump();
}

// A text that deflate shrinks, but not to nothing.
std::string Content(size_t size, unsigned seed) {
    std::string text;
    text.reserve(size);
    unsigned value = seed * 2654435761u + 1;
    while (text.size() < size) {
        value = value * 1103515245u + 12345u;
        text += static_cast<char>('a' + (value >> 16) % 11);
    }
    return text;
}

// A game's package: its program bin\game, a few data files, its manifest.
std::vector<PackageEntry> GamePackage(size_t dataFiles, size_t dataSize) {
    std::vector<PackageEntry> entries = {{"bin/game", "#!/bin/sh\necho game\n", 0755}};
    for (size_t i = 0; i < dataFiles; ++i) {
        entries.push_back(
            {"data/level" + std::to_string(i) + ".dat", Content(dataSize, static_cast<unsigned>(i))});
    }
    entries.push_back({"veskmanifest.data", Manifest("bin\\game")});
    return entries;
}

std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        paths.insert(fs::relative(it->path(), root).string());
    }
    return paths;
}

bool IsUnzipError(const RecordedMessage& message, int gameId) {
    return message.message == WM_USER + 154 && message.wParam == static_cast<WPARAM>(gameId) &&
           message.lParam == 0;
}

class UnpackTest : public ::testing::Test {
public:
    static constexpr int kGameId = 4301;

    void SetUp() override {
        // Each case starts from an empty list.
        std::error_code ignored;
        fs::remove(winapi::ToNativePathA(VeskDownConfigUtils::GetAllGamesListConfigPath()), ignored);
        fs::remove_all(fs::path(m_Install.Path()) / "Tolvane", ignored);
        m_Base = m_Install.Path() + "/";
        ASSERT_NE(m_Window.Handle(), nullptr);
    }

    // Adds the game's record and download file the way the client's downloader prepares a download
    // of one package file, stores the package (cut into `parts` part files listed in the download
    // file) and marks the record downloaded.
    void PrepareDownloaded(const std::string& packageBytes, size_t parts = 1) {
        GameInfo info;
        info.game_id = kGameId;
        info.game_name = "Harbor Tales";
        info.down_url = "http://127.0.0.1:9/packages/harbor.zip";
        info.file_type = 1;
        info.version = "1.0.0";
        info.version_code = 100;
        info.user_select_path = m_Base;
        ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
        GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
        ASSERT_EQ(download.game_id, kGameId);
        ASSERT_EQ(download.data.size(), 1u);
        const GameDownDataModel first = download.data[0];
        download.data.clear();
        const size_t partSize = (packageBytes.size() + parts - 1) / parts;
        for (size_t index = 0; index < parts; ++index) {
            GameDownDataModel part = first;
            part.index = static_cast<int>(index);
            if (parts > 1) {
                part.savepath += ".00" + std::to_string(index + 1);
            }
            const std::string bytes =
                packageBytes.substr(std::min(packageBytes.size(), index * partSize), partSize);
            part.totlebytes = part.savebytes = static_cast<int64_t>(bytes.size());
            testsupport::WriteBytes(winapi::ToNativePathA(part.savepath), bytes);
            download.data.push_back(part);
        }
        download.currentDownIndex = static_cast<int>(parts - 1);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(download));
        SetState(kStateDownloaded);
    }

    void SetState(int state) {
        AllGameConfigInfoModel record = Record();
        ASSERT_EQ(record.game_id, kGameId);
        record.state = state;
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));
    }

    static AllGameConfigInfoModel Record() {
        return VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId);
    }

    fs::path GameFolder() const { return fs::path(m_Install.Path()) / "Tolvane" / "Harbor Tales"; }

    std::vector<fs::path> PartFiles() const {
        std::vector<fs::path> files;
        for (const GameDownDataModel& part : VeskDownConfigUtils::GetGameDownInfoModel(kGameId).data) {
            files.push_back(winapi::ToNativePathA(part.savepath));
        }
        return files;
    }

    // Messages the window got so far, once everything posted before has arrived.
    std::vector<RecordedMessage> WindowMessages() {
        EXPECT_TRUE(m_Window.Flush());
        return m_Window.Messages();
    }

    testsupport::TempFolder m_Install{"/tmp/vesk-unpack"};
    std::string m_Base;
    RecordingWindow m_Window;
};

TEST_F(UnpackTest, InstallsAPackageInPartsAndReportsTheEndOnceInstalled) {
    const std::vector<PackageEntry> entries = GamePackage(6, 200 * 1024);
    PrepareDownloaded(ZipBytes(entries), 2);

    VeskZlibHelper unpacker(kGameId, m_Window.Handle());
    std::vector<std::pair<double, int>> progress;  // fraction, record state when reported
    std::vector<std::string> files;
    unpacker.SetProgressCallback([&](double fraction) { progress.emplace_back(fraction, Record().state); });
    unpacker.SetUnzipFileProgressCallback([&](std::string name) { files.push_back(std::move(name)); });
    unpacker.StartUnzip();

    const AllGameConfigInfoModel record = Record();
    EXPECT_EQ(record.state, kStateInstalled);
    EXPECT_EQ(record.local_path, record.game_folder + "/bin/game");
    EXPECT_EQ(testsupport::ReadBytes(GameFolder() / "bin/game"), entries[0].data);
    EXPECT_NE(fs::status(GameFolder() / "bin/game").permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const PackageEntry& entry : entries) {
        EXPECT_EQ(testsupport::ReadBytes(GameFolder() / entry.name), entry.data) << entry.name;
    }
    // The download folder went with the install completion; nothing of the unpacking is left.
    EXPECT_EQ(Tree(GameFolder()),
              (std::set<std::string>{"bin", "bin/game", "data", "data/level0.dat", "data/level1.dat",
                                     "data/level2.dat", "data/level3.dat", "data/level4.dat",
                                     "data/level5.dat", "veskmanifest.data"}));

    std::vector<std::string> names;
    for (const PackageEntry& entry : entries) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(files, names);
    ASSERT_GE(progress.size(), 3u);
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, 0.0);
        EXPECT_LT(progress[i].first, 1.0);
        EXPECT_LE(progress[i].first, progress[i + 1].first);
        EXPECT_EQ(progress[i].second, kStateUnpacking) << "while extracting the game is being unpacked";
    }
    EXPECT_DOUBLE_EQ(progress.back().first, 1.0);
    EXPECT_EQ(progress.back().second, kStateInstalled) << "the end is reported once the game is installed";
    EXPECT_TRUE(WindowMessages().empty());
}

// A package small enough to be written in one step reaches the end at once: it is still reported
// once, after the installation, and the installation happens once.
TEST_F(UnpackTest, TinyPackageIsInstalledAndReportedOnce) {
    // Only the manifest holds bytes: the first report is the last.
    PrepareDownloaded(ZipBytes({{"game", "", 0755}, {"veskmanifest.data", Manifest("game")}}));

    VeskZlibHelper unpacker(kGameId, m_Window.Handle());
    std::vector<double> progress;
    unpacker.SetProgressCallback([&](double fraction) { progress.push_back(fraction); });
    unpacker.StartUnzip();

    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(Record().state, kStateInstalled);
    EXPECT_TRUE(WindowMessages().empty());
}

// Situations in which nothing is unpacked. Each is set up on a downloaded game.
TEST_F(UnpackTest, RefusesWhatIsNotADownloadedPackage) {
    struct Case {
        std::string label;
        std::function<void(UnpackTest&)> spoil;
        bool posted;
        int stateAfter;
    };
    const std::vector<Case> cases = {
        {"installed already", [](UnpackTest& t) { t.SetState(kStateInstalled); }, true, kStateInstalled},
        {"being unpacked", [](UnpackTest& t) { t.SetState(kStateUnpacking); }, true, kStateUnpacking},
        {"no download file",
         [](UnpackTest&) {
             fs::remove(winapi::ToNativePathA(VeskDownConfigUtils::GetGameDownConfigPath(
                 Record().user_select_path, "Harbor Tales", kGameId)));
         },
         true, kStateDownloaded},
        {"package missing", [](UnpackTest& t) { fs::remove(t.PartFiles().back()); }, true, kStateDownloaded},
        {"a program, not a package",
         [](UnpackTest&) {
             GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
             download.filetype = 1;
             ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(download));
         },
         false, kStateDownloaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        PrepareDownloaded(ZipBytes(GamePackage(2, 1000)), 2);
        c.spoil(*this);
        const std::set<std::string> before = Tree(GameFolder());
        const size_t messagesBefore = WindowMessages().size();

        VeskZlibHelper(kGameId, m_Window.Handle()).StartUnzip();

        const std::vector<RecordedMessage> messages = WindowMessages();
        ASSERT_EQ(messages.size(), messagesBefore + (c.posted ? 1 : 0));
        if (c.posted) {
            EXPECT_TRUE(IsUnzipError(messages.back(), kGameId));
        }
        EXPECT_EQ(Record().state, c.stateAfter);
        EXPECT_EQ(Tree(GameFolder()), before) << "nothing is extracted";
    }

    // No record at all.
    SetUp();
    VeskZlibHelper(kGameId, m_Window.Handle()).StartUnzip();
    const std::vector<RecordedMessage> messages = WindowMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(IsUnzipError(messages.back(), kGameId));
    EXPECT_EQ(Record().game_id, -1) << "no record is added";
}

// Unpacking onto a small disk of the test's own (tests/support/TestDisk.h): a fake one that only the
// client's space query sees, and a mounted one (a tmpfs).
template <std::uint64_t kBytes>
class UnpackOnDiskTest : public UnpackTest, public ::testing::WithParamInterface<testsupport::DiskKind> {
public:
    void SetUp() override {
        m_Disk = std::make_unique<testsupport::TestDisk>(GetParam(), kBytes);
        if (!m_Disk->Ready()) {
            GTEST_SKIP() << m_Disk->Why();
        }
        UnpackTest::SetUp();
        m_Base = m_Disk->Path() + "/";
    }

    // Unpacks the game, noting how little was free whenever an item began, and checks that it failed as a
    // full disk, before anything was extracted, with the game downloaded and its package kept.
    void ExpectRefusedAsAFullDisk() {
        const std::size_t messagesBefore = WindowMessages().size();
        const std::uintmax_t freeBefore = m_Disk->Available();
        std::uintmax_t leastFree = freeBefore;
        std::vector<std::string> begun;
        VeskZlibHelper unpacker(kGameId, m_Window.Handle());
        unpacker.SetProgressCallback([&](double) { leastFree = std::min(leastFree, m_Disk->Available()); });
        unpacker.SetUnzipFileProgressCallback([&](std::string name) {
            begun.push_back(std::move(name));
            leastFree = std::min(leastFree, m_Disk->Available());
        });

        unpacker.StartUnzip();

        const std::vector<RecordedMessage> messages = WindowMessages();
        ASSERT_EQ(messages.size(), messagesBefore + 1);
        EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_DOWNLOAD_UNZIP_ERROR));
        EXPECT_EQ(messages.back().lParam, static_cast<LPARAM>(kUnzipFailedDiskFull));
        EXPECT_EQ(begun, std::vector<std::string>{}) << "items were extracted";
        EXPECT_EQ(leastFree, freeBefore) << "the package was unpacked into the disk while it filled";
        EXPECT_EQ(Record().state, kStateDownloaded);
        for (const fs::path& part : PartFiles()) {
            EXPECT_TRUE(fs::exists(part)) << part;
        }
    }

    std::unique_ptr<testsupport::TestDisk> m_Disk;
};

std::string DiskKindName(const ::testing::TestParamInfo<testsupport::DiskKind>& info) {
    return testsupport::NameOf(info.param);
}

using UnpackOnSmallDiskTest = UnpackOnDiskTest<4 * 1024 * 1024>;

// A package whose content does not fit on the game folder's disk fails as a full disk before it fills that
// disk: the window hears that the disk is full, and the game stays downloaded with its package, to be
// unpacked once there is room.
TEST_P(UnpackOnSmallDiskTest, APackageLargerThanItsDiskFailsAsAFullDiskBeforeFillingIt) {
    // 16 MiB that deflate shrinks to a few KiB.
    PrepareDownloaded(ZipBytes({{"bin/game", "#!/bin/sh\n", 0755},
                                {"data/world.dat", std::string(16 * 1024 * 1024, 'z')},
                                {"veskmanifest.data", Manifest("bin\\game")}}));
    ExpectRefusedAsAFullDisk();
}

INSTANTIATE_TEST_SUITE_P(Disks, UnpackOnSmallDiskTest,
                         ::testing::Values(testsupport::DiskKind::kFake, testsupport::DiskKind::kMounted),
                         DiskKindName);

using UnpackOn64MiBTest = UnpackOnDiskTest<64 * 1024 * 1024>;

// Items whose declared sizes add up past 64 bits are more than any disk holds: the package is refused before
// a byte, never taken for a small one.
TEST_P(UnpackOn64MiBTest, APackageWhoseSizesWrapIsRefusedBeforeAByte) {
    for (const testsupport::WrappingSizes& c : testsupport::SizesThatWrap()) {
        SCOPED_TRACE(c.what);
        UnpackTest::SetUp();
        fs::remove_all(fs::path(m_Disk->Path()) / "Tolvane");
        m_Base = m_Disk->Path() + "/";
        std::vector<testsupport::DeclaredItem> items;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            items.push_back(
                {"data/" + std::to_string(i) + ".dat", c.sizes[i], std::string(1024 * 1024, '\0')});
        }
        PrepareDownloaded(testsupport::DeclaredSizeZip(items));
        ExpectRefusedAsAFullDisk();
        EXPECT_GE(m_Disk->Available(), diskspace::KeptFree(m_Disk->Size()));
        EXPECT_FALSE(fs::exists(GameFolder() / "data"));
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, UnpackOn64MiBTest,
                         ::testing::Values(testsupport::DiskKind::kFake, testsupport::DiskKind::kMounted),
                         DiskKindName);

// A write that fails for want of room while bytes are to spare (the process's file size limit stands in for
// a quota here) is a full disk, not a damaged package: the box does not offer to delete a good package.
TEST_F(UnpackTest, AWriteRefusedForWantOfRoomIsAFullDiskNotADamagedPackage) {
    PrepareDownloaded(ZipBytes(GamePackage(2, 1024 * 1024)));
    VeskZlibHelper unpacker(kGameId, m_Window.Handle());
    {
        const sighandler_t oldSignal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = 256 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        unpacker.StartUnzip();
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldSignal);
    }
    const std::vector<RecordedMessage> messages = WindowMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].lParam, static_cast<LPARAM>(kUnzipFailedDiskFull));
    EXPECT_EQ(Record().state, kStateDownloaded);
}

// A disk without an inode left, with bytes to spare, is full: the player is told so and the package kept.
TEST_F(UnpackTest, ADiskWithoutInodesLeftIsFullNotAPackageDamaged) {
    testsupport::SmallFileSystem disk(16 * 1024 * 1024, 24);
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Why();
    }
    m_Base = disk.Path() + "/";
    PrepareDownloaded(ZipBytes(GamePackage(40, 100)));
    VeskZlibHelper unpacker(kGameId, m_Window.Handle());

    unpacker.StartUnzip();

    const std::vector<RecordedMessage> messages = WindowMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].lParam, static_cast<LPARAM>(kUnzipFailedDiskFull));
    EXPECT_EQ(Record().state, kStateDownloaded);
    for (const fs::path& part : PartFiles()) {
        EXPECT_TRUE(fs::exists(part)) << part;
    }
}

// A disk whose free space cannot be read is neither full nor holding a damaged package: the window hears
// that the space is unknown, and the package stays.
TEST_F(UnpackTest, ADiskWhoseSpaceCannotBeReadIsSaidSo) {
    PrepareDownloaded(ZipBytes(GamePackage(2, 1000)));
    diskspace::SetSpaceQueryForTests(
        [](const std::string&) { return std::optional<diskspace::VolumeSpace>(); });
    VeskZlibHelper unpacker(kGameId, m_Window.Handle());
    unpacker.StartUnzip();
    diskspace::SetSpaceQueryForTests(nullptr);

    const std::vector<RecordedMessage> messages = WindowMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].lParam, static_cast<LPARAM>(kUnzipFailedSpaceUnknown));
    EXPECT_EQ(Record().state, kStateDownloaded);
}

// A package that fails to unpack, or whose game cannot be completed, leaves the game downloaded
// but not installed: the package is kept for another try and the window hears of it.
TEST_F(UnpackTest, FailedUnpackingKeepsThePackageAndTheGameNotInstalled) {
    std::string damaged = ZipBytes(GamePackage(3, 100 * 1024));
    for (size_t i = damaged.size() / 2 - 300; i < damaged.size() / 2 + 300; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x33);
    }
    struct Case {
        std::string label;
        std::string package;
    };
    const std::vector<Case> cases = {
        {"damaged data", damaged},
        {"not an archive", std::string(5000, 'z')},
        {"no manifest", ZipBytes({{"bin/game", "run", 0755}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        PrepareDownloaded(c.package, 2);
        const std::vector<fs::path> parts = PartFiles();
        const size_t messagesBefore = WindowMessages().size();
        std::vector<double> progress;

        VeskZlibHelper unpacker(kGameId, m_Window.Handle());
        unpacker.SetProgressCallback([&](double fraction) { progress.push_back(fraction); });
        unpacker.StartUnzip();

        const std::vector<RecordedMessage> messages = WindowMessages();
        ASSERT_EQ(messages.size(), messagesBefore + 1);
        EXPECT_TRUE(IsUnzipError(messages.back(), kGameId));
        const AllGameConfigInfoModel record = Record();
        EXPECT_EQ(record.state, kStateDownloaded);
        EXPECT_EQ(record.local_path, "");
        std::string kept;
        for (const fs::path& part : parts) {
            kept += testsupport::ReadBytes(part);
        }
        EXPECT_EQ(kept, c.package) << "the package is kept as it was";
        EXPECT_FALSE(fs::exists(GameFolder() / ".vesk-unpacking"));
        for (double fraction : progress) {
            EXPECT_LT(fraction, 1.0);
        }
    }
}

// ACCEPTANCE: a package with an item that would land outside the game folder is refused whole;
// nothing is written anywhere in the install base.
TEST_F(UnpackTest, RefusesAPackageReachingOutsideTheGameFolder) {
    struct Case {
        std::string label;
        std::function<std::vector<PackageEntry>(const std::string& base)> entries;
    };
    const std::vector<Case> cases = {
        {"dot-dot",
         [](const std::string&) {
             return std::vector<PackageEntry>{
                 {"bin/game", "run", 0755}, {"../evil", "x"}, {"veskmanifest.data", Manifest("bin\\game")}};
         }},
        {"dot-dot to the base",
         [](const std::string&) {
             return std::vector<PackageEntry>{{"data/../../../evil", "x"},
                                              {"veskmanifest.data", Manifest("bin\\game")}};
         }},
        {"absolute path",
         [](const std::string& base) {
             return std::vector<PackageEntry>{{"bin/game", "run", 0755},
                                              {base + "evil", "x"},
                                              {"veskmanifest.data", Manifest("bin\\game")}};
         }},
        {"link out and through it",
         [](const std::string&) {
             return std::vector<PackageEntry>{{"up", "", 0777, "../.."}, {"up/evil", "x"}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        PrepareDownloaded(ZipBytes(c.entries(m_Base)), 1);
        const std::set<std::string> before = Tree(m_Install.Path());
        const size_t messagesBefore = WindowMessages().size();

        VeskZlibHelper(kGameId, m_Window.Handle()).StartUnzip();

        EXPECT_EQ(Tree(m_Install.Path()), before);
        EXPECT_FALSE(fs::exists(fs::path(m_Install.Path()) / "evil"));
        EXPECT_FALSE(fs::exists(fs::path(m_Install.Path()) / "Tolvane" / "evil"));
        const std::vector<RecordedMessage> messages = WindowMessages();
        ASSERT_EQ(messages.size(), messagesBefore + 1);
        EXPECT_TRUE(IsUnzipError(messages.back(), kGameId));
        EXPECT_EQ(Record().state, kStateDownloaded);
    }
}

// Runs this program as a child that unpacks the game and stops for good once past half of it.
pid_t SpawnUnpackChild(int gameId, int stdoutFd) {
    const std::string self = winapi::WideToUtf8(winapi::ProgramPath());
    std::vector<std::string> args = {self, kChildFlag, std::to_string(gameId)};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Reads the child's output until `line` appears (true) or the output ends or `limit` passes.
bool AwaitLine(int fd, const std::string& line, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    for (;;) {
        if (output.find(line + "\n") != std::string::npos) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
}

// ACCEPTANCE: a process killed halfway through the unpacking leaves the game not installed, and
// the next unpacking succeeds.
TEST_F(UnpackTest, UnpackingKilledHalfwayLeavesTheGameNotInstalledAndCanBeRedone) {
    const std::vector<PackageEntry> entries = GamePackage(8, 256 * 1024);
    PrepareDownloaded(ZipBytes(entries), 2);
    const std::set<std::string> baseBefore = Tree(m_Install.Path() + "/Tolvane");

    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = SpawnUnpackChild(kGameId, pipeFds[1]);
    close(pipeFds[1]);
    ASSERT_GT(child, 0);
    const bool halfWay = AwaitLine(pipeFds[0], kHalfWayLine, std::chrono::seconds(60));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipeFds[0]);
    ASSERT_TRUE(halfWay) << "the child did not get past half of the package";
    ASSERT_TRUE(WIFSIGNALED(status));

    AllGameConfigInfoModel record = Record();
    EXPECT_NE(record.state, kStateInstalled);
    EXPECT_EQ(record.local_path, "");
    EXPECT_FALSE(fs::exists(GameFolder() / "bin"));
    EXPECT_FALSE(fs::exists(GameFolder() / "data"));
    EXPECT_FALSE(fs::exists(GameFolder() / "veskmanifest.data"));
    for (const std::string& path : Tree(m_Install.Path() + "/Tolvane")) {
        EXPECT_TRUE(baseBefore.count(path) != 0 || path.rfind("Harbor Tales/.vesk-unpacking", 0) == 0)
            << "left behind: " << path;
    }

    // The downloader finds every part complete and marks the game downloaded again.
    SetState(kStateDownloaded);
    std::vector<double> progress;
    VeskZlibHelper unpacker(kGameId, m_Window.Handle());
    unpacker.SetProgressCallback([&](double fraction) { progress.push_back(fraction); });
    unpacker.StartUnzip();

    EXPECT_EQ(Record().state, kStateInstalled);
    for (const PackageEntry& entry : entries) {
        EXPECT_EQ(testsupport::ReadBytes(GameFolder() / entry.name), entry.data) << entry.name;
    }
    EXPECT_FALSE(fs::exists(GameFolder() / ".vesk-unpacking"));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(WindowMessages().empty());
}

// The sample game's package as the build makes it: two parts listed with their digests, a program
// that runs, and a manifest whose key is the game's key.
TEST_F(UnpackTest, InstallsTheSampleGameWhichThenRuns) {
    const std::string folder = VESK_SAMPLE_GAME_PACKAGE;
    const nlohmann::json list = nlohmann::json::parse(testsupport::ReadBytes(folder + "parts.json"));
    ASSERT_EQ(list["data"].size(), 2u);
    std::string package;
    for (const auto& part : list["data"]) {
        const std::string bytes = testsupport::ReadBytes(folder + part["file_name"].get<std::string>());
        EXPECT_EQ(VeskDownConfigUtils::md5(folder + part["file_name"].get<std::string>()), part["md5"]);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), part["file_size"].get<int64_t>());
        package += bytes;
    }
    PrepareDownloaded(package, 2);
    VeskZlibHelper(kGameId, m_Window.Handle()).StartUnzip();  // no callbacks set
    const AllGameConfigInfoModel record = Record();
    ASSERT_EQ(record.state, kStateInstalled);
    EXPECT_TRUE(WindowMessages().empty());

    DeploymentSettings::UseFile(winapi::Utf8ToWide(VESK_SAMPLE_GAME_SETTINGS));
    const VeskmanifestModel manifest = VeskDownConfigUtils::GetGameMainifestModel(kGameId);
    std::string gameKey = testsupport::ReadBytes(VESK_SAMPLE_GAME_KEY_FILE);
    gameKey.erase(gameKey.find_last_not_of(" \r\n") + 1);
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey(manifest.SecretKey), gameKey);
    DeploymentSettings::UseFile(L"");

    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string program = winapi::ToNativePathA(record.local_path);
    std::vector<std::string> args = {program, "port_id=47001", "action_id=a1b2", "language=en"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t game = -1;
    ASSERT_EQ(posix_spawn(&game, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    EXPECT_TRUE(AwaitLine(pipeFds[0], "language=en", std::chrono::seconds(30)));
    kill(game, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(game, &status, 0), game);
    close(pipeFds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends the game cleanly";
}

// The child of the interrupted-unpacking test: reports each fraction, and once past half stops for
// good inside the progress report, so that it is killed in the middle of the unpacking.
int RunUnpackChild(int gameId) {
    VeskZlibHelper unpacker(gameId, nullptr);
    unpacker.SetProgressCallback([](double fraction) {
        if (fraction > 0.5) {
            std::printf("%s\n", kHalfWayLine);
            std::fflush(stdout);
            for (;;) {
                pause();
            }
        }
    });
    unpacker.StartUnzip();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kChildFlag) {
        return RunUnpackChild(std::atoi(argv[2]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::RunAllTests();
}

/*
 * Checks CArchiveReader and IsSafeItem against archives that the tests write themselves with
 * libarchive, as zip or tar, inside a temporary folder. WriteArchive builds each package from
 * TestEntry values. A test then opens the package with a reader, sometimes as split pieces,
 * registers file, progress and total callbacks, calls ExtractTo, and compares the resulting tree,
 * link targets, times and callback records with what was written. Failures are told apart by the
 * ArchiveErrorCode that ArchiveException carries. Tree and OpenFilesCount take snapshots of the
 * disk and of the descriptor table, so a test can compare state before and after a failed run.
 */
#include "platform/archive/ArchiveKit.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/DeclaredSizeZip.h"
#include "tests/support/WrappingSizes.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using archivekit::ArchiveErrorCode;
using archivekit::ArchiveException;
using archivekit::ArchiveFormat;
using archivekit::CArchiveReader;
using archivekit::ItemKind;

namespace {

// One entry to write. data is used only for files and target only for links, and mode applies only
// to regular files, since other kinds get fixed permissions.
struct TestEntry {
    TestEntry(std::string name, ItemKind kind, std::string data = {}, std::string target = {},
              int mode = 0644)
        : name(std::move(name)), kind(kind), data(std::move(data)), target(std::move(target)), mode(mode) {}

    std::string name;
    ItemKind kind;
    std::string data;    // a file's content
    std::string target;  // a link's target
    int mode;
};

// Zip and a pax-restricted tar; the tar form is needed for hard links and FIFOs in the refusal
// cases.
enum class TestFormat { kZip, kTar };

// A failing ASSERT here returns from this helper only, not from the calling test, so callers still
// run their own checks afterwards.
void WriteArchiveEntries(const std::string& path, TestFormat format, const std::vector<TestEntry>& entries) {
    archive* writer = archive_write_new();
    if (format == TestFormat::kZip) {
        archive_write_set_format_zip(writer);
    } else {
        archive_write_set_format_pax_restricted(writer);
    }
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    for (const TestEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.c_str());
        // Every entry gets the same fixed time, so the extraction test can compare a folder's time
        // with exactly this value.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
            case ItemKind::kFile:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, item.mode);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case ItemKind::kDirectory:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case ItemKind::kSymlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, item.target.c_str());
                break;
            case ItemKind::kHardlink:
                // A hard link is written as a regular file with size 0 and a hardlink target, as
                // tar stores one.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_hardlink(entry, item.target.c_str());
                archive_entry_set_size(entry, 0);
                break;
            case ItemKind::kOther:
                archive_entry_set_filetype(entry, AE_IFIFO);
                archive_entry_set_perm(entry, 0644);
                break;
        }
        // Warnings are accepted and only real failures stop the writer; a header that fails ends
        // the helper before its data is written.
        ASSERT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
        // Only regular files with content get a data write; empty files, folders and links carry
        // their header alone.
        if (item.kind == ItemKind::kFile && !item.data.empty()) {
            ASSERT_EQ(archive_write_data(writer, item.data.data(), item.data.size()),
                      static_cast<la_ssize_t>(item.data.size()));
        }
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

// Writes an archive with libarchive's writer, entries exactly as given (no name clean-up), as a
// packer on a UTF-8 system does: names beyond ASCII are stored as UTF-8 and marked so.
void WriteArchive(const std::string& path, TestFormat format, const std::vector<TestEntry>& entries) {
    // uselocale changes the locale of this thread only, so names are converted as UTF-8 without
    // touching the locale of other threads. The previous locale is restored even when an ASSERT
    // inside WriteArchiveEntries has returned early.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(utf8);
    WriteArchiveEntries(path, format, entries);
    uselocale(previous);
    freelocale(utf8);
}

// Every path below `root` (relative, "/" for folders' own entries not added), links not followed.
std::set<std::string> Tree(const fs::path& root) {
    // Errors go into error, so a missing or unreadable root yields an empty or partial set instead
    // of throwing.
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        paths.insert(fs::relative(it->path(), root).string());
    }
    return paths;
}

// A text that deflate shrinks, but not to nothing.
std::string Content(size_t size, unsigned seed) {
    std::string text;
    text.reserve(size);
    // A fixed generator seeded per call: the same seed always gives the same text. Because only
    // the seven letters 'a' to 'g' are used, deflate can compress the text, while their scrambled
    // order keeps it from shrinking to almost nothing.
    unsigned value = seed * 2654435761u + 1;
    while (text.size() < size) {
        value = value * 1103515245u + 12345u;
        text += static_cast<char>('a' + (value >> 16) % 7);
    }
    return text;
}

// Files this process holds open.
size_t OpenFilesCount() {
    size_t count = 0;
    std::error_code error;
    // The count includes the descriptor this iterator holds itself, which adds the same one to
    // every call, so two counts can be compared.
    for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

class ArchiveKitTest : public ::testing::Test {
protected:
    // gtest creates a new fixture, and with it a new m_Temp, for each test.
    testsupport::TempFolder m_Temp{"/tmp/vesk-archivekit"};
    fs::path Temp() const { return m_Temp.Path(); }
};

TEST_F(ArchiveKitTest, ListsItemsWithKindsAndSizes) {
    const std::string zip = (Temp() / "game.zip").string();
    WriteArchive(zip, TestFormat::kZip,
                 {{"bin/", ItemKind::kDirectory},
                  {"bin/game", ItemKind::kFile, Content(70000, 1), "", 0755},
                  {"empty.txt", ItemKind::kFile, ""},
                  {"readme.txt", ItemKind::kFile, "hello"},
                  {"current", ItemKind::kSymlink, "", "bin/game"}});

    // Items come back in archive order, with the folder entry first.
    const CArchiveReader reader(zip);
    ASSERT_EQ(reader.ItemsCount(), 5u);
    const auto& items = reader.Items();
    EXPECT_EQ(items[0].kind, ItemKind::kDirectory);
    EXPECT_EQ(items[1].path, "bin/game");
    EXPECT_EQ(items[1].kind, ItemKind::kFile);
    EXPECT_EQ(items[1].size, 70000u);
    EXPECT_EQ(items[2].size, 0u);
    EXPECT_EQ(items[3].size, 5u);
    EXPECT_EQ(items[4].kind, ItemKind::kSymlink);
    EXPECT_EQ(items[4].linkTarget, "bin/game");
    // 70000 + 0 + 5 from the three files; the folder and the link add nothing to the total.
    EXPECT_EQ(reader.Size(), 70005u);
}

// The total is what the unpacking holds on its disk before it writes: sizes whose sum does not fit in 64
// bits must not come out as a small total.
TEST_F(ArchiveKitTest, TheTotalOfSizesBeyondSixtyFourBitsDoesNotWrap) {
    // Each case declares sizes whose sum exceeds 2^64 while every entry holds only 1000 real
    // bytes, so the total has to be judged from declared sizes alone.
    for (const testsupport::WrappingSizes& c : testsupport::SizesThatWrap()) {
        SCOPED_TRACE(c.what);
        std::vector<testsupport::DeclaredItem> items;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            items.push_back({"data/" + std::to_string(i) + ".dat", c.sizes[i], std::string(1000, 'z')});
        }
        const fs::path zip = Temp() / "declared.zip";
        testsupport::WriteBytes(zip, testsupport::DeclaredSizeZip(items));

        const CArchiveReader reader(zip.string());

        ASSERT_EQ(reader.ItemsCount(), c.sizes.size());
        EXPECT_EQ(reader.Items()[0].size, c.sizes[0]) << "the sizes are listed as declared";
        // The total saturates at UINT64_MAX instead of wrapping round to a small number that a
        // disk-space check would accept.
        EXPECT_EQ(reader.Size(), UINT64_MAX) << "the total wrapped";
    }
}

TEST_F(ArchiveKitTest, ExtractsFilesFoldersAndLinksWithProgress) {
    const std::string zip = (Temp() / "game.zip").string();
    // 300000 bytes is large enough for the progress callback to fire more than once while this
    // single file is written.
    const std::string big = Content(300000, 2);
    WriteArchive(zip, TestFormat::kZip,
                 {{"bin/", ItemKind::kDirectory},
                  {"bin/game", ItemKind::kFile, big, "", 0755},
                  {"data/levels/1.dat", ItemKind::kFile, "level one"},
                  {"资料/说明.txt", ItemKind::kFile, "说明"},
                  {"current", ItemKind::kSymlink, "", "bin/game"},
                  {"data/levels/up", ItemKind::kSymlink, "", "../../bin"},
                  {"说明", ItemKind::kSymlink, "", "资料/说明.txt"}});

    CArchiveReader reader(zip);
    std::vector<std::uint64_t> progress;
    std::vector<std::string> files;
    std::vector<std::uint64_t> totals;
    reader.SetProgressCallback([&](std::uint64_t done) {
        progress.push_back(done);
        return true;
    });
    reader.SetFileCallback([&](const std::string& name) { files.push_back(name); });
    reader.SetTotalCallback([&](std::uint64_t total) { totals.push_back(total); });
    const fs::path target = Temp() / "out" / "game";
    reader.ExtractTo(target.string());

    EXPECT_EQ(testsupport::ReadBytes(target / "bin/game"), big);
    EXPECT_EQ(testsupport::ReadBytes(target / "data/levels/1.dat"), "level one");
    EXPECT_EQ(testsupport::ReadBytes(target / "资料/说明.txt"), "说明");
    EXPECT_NE(fs::status(target / "bin/game").permissions() & fs::perms::owner_exec, fs::perms::none);
    ASSERT_TRUE(fs::is_symlink(target / "current"));
    // Link targets are stored exactly as written in the archive, not resolved.
    EXPECT_EQ(fs::read_symlink(target / "current"), "bin/game");
    EXPECT_EQ(fs::read_symlink(target / "data/levels/up"), "../../bin");
    // Reading through the link reaches 资料/说明.txt, which shows that the link was created relative
    // to its own folder.
    EXPECT_EQ(testsupport::ReadBytes(target / "说明"), "说明");
    // A folder's time is set once everything in it was written.
    struct stat folder {};
    ASSERT_EQ(::stat((target / "bin").c_str(), &folder), 0);
    // Writing bin/game would have updated bin's time, so finding the archive's time shows that
    // folder times are set after their contents.
    EXPECT_EQ(folder.st_mtime, 1700000000);

    // The file callback gets each item's archive path in archive order, folders with their
    // trailing "/" and links included.
    EXPECT_EQ(files, (std::vector<std::string>{"bin/", "bin/game", "data/levels/1.dat", "资料/说明.txt",
                                               "current", "data/levels/up", "说明"}));
    EXPECT_EQ(totals, std::vector<std::uint64_t>{reader.Size()});
    ASSERT_GE(progress.size(), 2u) << "a large file is reported in steps";
    // Progress is cumulative and strictly rising, and it ends at the total that the total callback
    // reported once.
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress[i], progress[i - 1]);
    }
    EXPECT_EQ(progress.back(), reader.Size());
}

TEST_F(ArchiveKitTest, ReadsASplitArchiveAsOne) {
    const std::string zip = (Temp() / "whole.zip").string();
    std::vector<TestEntry> entries;
    for (int i = 0; i < 12; ++i) {
        entries.push_back({"part/file" + std::to_string(i), ItemKind::kFile, Content(40000, 10 + i)});
    }
    WriteArchive(zip, TestFormat::kZip, entries);
    const std::string bytes = testsupport::ReadBytes(zip);
    std::vector<std::string> pieces;
    // Adding one makes three pieces: a 900-byte archive gives pieces of 301, 301 and 298 bytes.
    const size_t pieceSize = bytes.size() / 3 + 1;
    for (size_t offset = 0, n = 1; offset < bytes.size(); offset += pieceSize, ++n) {
        // n stays at most 3, so the names are game.zip.001 to game.zip.003.
        pieces.push_back((Temp() / ("game.zip.00" + std::to_string(n))).string());
        testsupport::WriteBytes(pieces.back(), bytes.substr(offset, pieceSize));
    }
    ASSERT_EQ(pieces.size(), 3u);

    // The pieces are read in the order given, as one continuous archive.
    CArchiveReader reader(pieces);
    EXPECT_EQ(reader.ItemsCount(), entries.size());
    reader.ExtractTo((Temp() / "out").string());
    for (const TestEntry& entry : entries) {
        EXPECT_EQ(testsupport::ReadBytes(Temp() / "out" / entry.name), entry.data) << entry.name;
    }

    // With the middle piece gone, construction must fail with kOpenFailed, and the message must
    // name the missing piece.
    fs::remove(pieces[1]);
    // Descriptors are counted before and after the failed construction, and the two counts are
    // compared.
    const size_t filesOpen = OpenFilesCount();
    try {
        CArchiveReader missing(pieces);
        FAIL() << "a missing piece must fail";
    } catch (const ArchiveException& error) {
        EXPECT_EQ(error.code(), ArchiveErrorCode::kOpenFailed);
        EXPECT_NE(std::string(error.what()).find("game.zip.002"), std::string::npos) << error.what();
    }
    EXPECT_EQ(OpenFilesCount(), filesOpen) << "the pieces opened before the missing one stay open";
}

// The client's threads share one working folder, which an extraction must leave alone; names
// relative to it, also of the pieces a split archive reaches only while extracting, keep leading
// where they led.
TEST_F(ArchiveKitTest, LeavesTheWorkingFolderOfTheOtherThreadsAlone) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back({"data/file" + std::to_string(i), ItemKind::kFile, Content(60000, 20 + i)});
    }
    WriteArchive((Temp() / "whole.zip").string(), TestFormat::kZip, entries);
    const std::string bytes = testsupport::ReadBytes(Temp() / "whole.zip");
    std::vector<std::string> pieces;
    const size_t pieceSize = bytes.size() / 3 + 1;
    for (size_t offset = 0, n = 1; offset < bytes.size(); offset += pieceSize, ++n) {
        // The piece names are relative to the working folder that is current when the reader is
        // created, which is Temp() by then.
        pieces.push_back("game.zip.00" + std::to_string(n));
        testsupport::WriteBytes(Temp() / pieces.back(), bytes.substr(offset, pieceSize));
    }
    const fs::path callers = fs::current_path();
    // Restores the process's working folder on every exit path, including an ASSERT that returns
    // early.
    struct Restore {
        fs::path folder;
        ~Restore() { fs::current_path(folder); }
    } restore{callers};
    fs::current_path(Temp());
    // The folder is read back rather than taken from Temp(), so the comparisons use the same
    // spelling that current_path reports.
    const fs::path here = fs::current_path();

    // A thread that already runs is asked for its working folder while the extraction writes.
    std::promise<void> ask;
    std::promise<fs::path> answer;
    std::future<fs::path> answered = answer.get_future();
    // The thread is already running before the extraction starts and blocks until asked, so its
    // answer reflects the shared working folder in the middle of ExtractTo.
    std::thread other([&ask, &answer] {
        ask.get_future().wait();
        answer.set_value(fs::current_path());
    });
    CArchiveReader reader(pieces);
    bool asked = false;
    // The first file callback wakes the other thread and waits up to a minute for its answer, so
    // the question is asked while ExtractTo is still running.
    reader.SetFileCallback([&](const std::string&) {
        if (!asked) {
            asked = true;
            ask.set_value();
            ASSERT_EQ(answered.wait_for(std::chrono::minutes(1)), std::future_status::ready)
                << "the other thread did not answer";
        }
    });
    std::string failure;
    try {
        // A relative target is resolved against here; the checks below look for the files under
        // Temp()/"out".
        reader.ExtractTo("out");
    } catch (const ArchiveException& error) {
        failure = error.what();
    }
    // If ExtractTo threw before any callback ran, the promise is set here so that the other thread
    // stops waiting and join returns.
    if (!asked) {
        ask.set_value();
    }
    other.join();
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(asked);
    // The other thread must see the same folder as here, so an extraction may not change the
    // working folder of the whole process.
    EXPECT_EQ(answered.get(), here) << "another thread saw the working folder change";
    EXPECT_EQ(fs::current_path(), here);
    for (const TestEntry& entry : entries) {
        EXPECT_EQ(testsupport::ReadBytes(Temp() / "out" / entry.name), entry.data) << entry.name;
    }

    // Also a failed extraction gives the caller its working folder back.
    reader.SetFileCallback(nullptr);
    // A progress callback that returns false cancels the extraction; the working folder must be
    // unchanged after the throw.
    reader.SetProgressCallback([](std::uint64_t) { return false; });
    EXPECT_THROW(reader.ExtractTo("again"), ArchiveException);
    EXPECT_EQ(fs::current_path(), here);
}

TEST_F(ArchiveKitTest, OverwritesItemsAlreadyInTheFolder) {
    const std::string zip = (Temp() / "game.zip").string();
    WriteArchive(zip, TestFormat::kZip, {{"config.ini", ItemKind::kFile, "new"}});
    // The old file is longer than the new content, so a leftover tail would show up in the
    // comparison; keep.txt must survive because it is not in the archive.
    testsupport::WriteBytes(Temp() / "out/config.ini", "old content, longer than the new one");
    testsupport::WriteBytes(Temp() / "out/keep.txt", "kept");

    CArchiveReader(zip).ExtractTo((Temp() / "out").string());

    EXPECT_EQ(testsupport::ReadBytes(Temp() / "out/config.ini"), "new");
    EXPECT_EQ(testsupport::ReadBytes(Temp() / "out/keep.txt"), "kept");
}

// The client names folders the Windows way, and a user's folders may be reached through links.
TEST_F(ArchiveKitTest, ExtractsIntoAClientPathReachedThroughALink) {
    const std::string zip = (Temp() / "game.zip").string();
    WriteArchive(zip, TestFormat::kZip, {{"bin/run", ItemKind::kFile, "run"}});
    fs::create_directories(Temp() / "real");
    fs::create_directory_symlink(Temp() / "real", Temp() / "via");

    // The target uses "\\" separators and passes through the via link; the folders below it do not
    // exist yet and are created under real.
    CArchiveReader(zip).ExtractTo(Temp().string() + "\\via\\Tolvane\\Game");

    EXPECT_EQ(testsupport::ReadBytes(Temp() / "real/Tolvane/Game/bin/run"), "run");
}

TEST_F(ArchiveKitTest, ProgressCallbackStopsTheExtraction) {
    const std::string zip = (Temp() / "game.zip").string();
    WriteArchive(
        zip, TestFormat::kZip,
        {{"a.bin", ItemKind::kFile, Content(200000, 3)}, {"b.bin", ItemKind::kFile, Content(200000, 4)}});
    CArchiveReader reader(zip);
    int calls = 0;
    // The first call returns true (1 < 2) and the second false (2 < 2), so the extraction stops
    // during the first 200000-byte file.
    reader.SetProgressCallback([&](std::uint64_t) { return ++calls < 2; });
    try {
        reader.ExtractTo((Temp() / "out").string());
        FAIL() << "a stopped extraction must throw";
    } catch (const ArchiveException& error) {
        EXPECT_EQ(error.code(), ArchiveErrorCode::kCancelled);
    }
    EXPECT_EQ(calls, 2);
    // Exactly two calls, and the second file was never started.
    EXPECT_FALSE(fs::exists(Temp() / "out/b.bin"));
}

TEST_F(ArchiveKitTest, RefusesWhatIsNotAReadableArchive) {
    testsupport::WriteBytes(Temp() / "text.zip", "this is no archive at all");
    const std::string zip = (Temp() / "game.zip").string();
    WriteArchive(zip, TestFormat::kZip, {{"a.bin", ItemKind::kFile, Content(100000, 5)}});
    const std::string bytes = testsupport::ReadBytes(zip);
    testsupport::WriteBytes(Temp() / "cut.zip", bytes.substr(0, bytes.size() / 2));

    struct Case {
        std::string file;
        ArchiveErrorCode code;
    };
    // A missing file and a non-archive fail on opening; an archive cut in half fails with
    // kReadFailed, whether the throw comes from the constructor or from ExtractTo.
    const std::vector<Case> cases = {
        {"missing.zip", ArchiveErrorCode::kOpenFailed},
        {"text.zip", ArchiveErrorCode::kOpenFailed},
        {"cut.zip", ArchiveErrorCode::kReadFailed},
    };
    for (const Case& c : cases) {
        try {
            CArchiveReader reader((Temp() / c.file).string());
            reader.ExtractTo((Temp() / "out").string());
            ADD_FAILURE() << c.file << " was read";
        } catch (const ArchiveException& error) {
            EXPECT_EQ(error.code(), c.code) << c.file << ": " << error.what();
        }
    }
    // An empty list of pieces is refused when the reader is constructed.
    EXPECT_THROW(CArchiveReader(std::vector<std::string>{}), ArchiveException);
}

TEST_F(ArchiveKitTest, DamagedDataFailsTheExtraction) {
    const std::string zip = (Temp() / "game.zip").string();
    WriteArchive(zip, TestFormat::kZip, {{"a.bin", ItemKind::kFile, Content(100000, 6)}});
    std::string bytes = testsupport::ReadBytes(zip);
    // The headers are at the start and the end; the middle is compressed data.
    ASSERT_GT(bytes.size(), 2000u);
    // Flipping bits in the compressed middle leaves the headers at both ends intact, so opening
    // succeeds and the failure only shows while the data is extracted.
    for (size_t i = bytes.size() / 2 - 200; i < bytes.size() / 2 + 200; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    testsupport::WriteBytes(zip, bytes);

    CArchiveReader reader(zip);  // the listing comes from the intact central directory
    try {
        reader.ExtractTo((Temp() / "out").string());
        FAIL() << "damaged data must fail";
    } catch (const ArchiveException& error) {
        EXPECT_EQ(error.code(), ArchiveErrorCode::kReadFailed) << error.what();
    }
}

TEST(ArchiveKitSafety, JudgesNamesAndLinkTargets) {
    struct Case {
        std::string path;
        ItemKind kind;
        std::string target;
        bool safe;
    };
    // "..file" is a name and not a dot-dot component. Backslashes, drive prefixes, absolute paths
    // and empty names are refused. A link target is resolved from the link's own folder: from a/b,
    // "../../top" stays inside while "../../../outside" leaves it. From a, ".." reaches the root
    // and is allowed, but from the top level it leaves. Targets that put ".." after a name
    // ("x/..") are refused. Hard links and other kinds are always refused.
    const std::vector<Case> cases = {
        {"game/bin/run", ItemKind::kFile, "", true},
        {"./game//x", ItemKind::kFile, "", true},
        {"a/", ItemKind::kDirectory, "", true},
        {"..file", ItemKind::kFile, "", true},
        {"../evil", ItemKind::kFile, "", false},
        {"a/../../evil", ItemKind::kFile, "", false},
        {"a/..", ItemKind::kDirectory, "", false},
        {"a\\..\\evil", ItemKind::kFile, "", false},
        {"/etc/evil", ItemKind::kFile, "", false},
        {"\\evil", ItemKind::kFile, "", false},
        {"C:\\evil", ItemKind::kFile, "", false},
        {"c:evil", ItemKind::kFile, "", false},
        {"", ItemKind::kFile, "", false},
        {"lib/link", ItemKind::kSymlink, "real.so", true},
        {"lib/link", ItemKind::kSymlink, "../bin/run", true},
        {"a/b/link", ItemKind::kSymlink, "../../top", true},
        {"a/b/link", ItemKind::kSymlink, "../../../outside", false},
        {"link", ItemKind::kSymlink, "..", false},
        {"a/link", ItemKind::kSymlink, "..", true},
        {"a/link", ItemKind::kSymlink, "x/../..", false},
        {"a/link", ItemKind::kSymlink, "x/..", false},
        {"link", ItemKind::kSymlink, "/etc/passwd", false},
        {"link", ItemKind::kSymlink, "", false},
        {"a/hard", ItemKind::kHardlink, "a/file", false},
        {"fifo", ItemKind::kOther, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archivekit::IsSafeItem(c.path, c.kind, c.target), c.safe)
            << "\"" << c.path << "\" -> \"" << c.target << "\"";
    }
}

// Archives that try to write outside the target folder are refused whole, and nothing at all is
// written: neither outside nor inside the target folder.
TEST_F(ArchiveKitTest, RefusesArchivesThatReachOutsideAndWritesNothing) {
    struct Case {
        std::string label;
        TestFormat format;
        std::vector<TestEntry> entries;
    };
    const std::string outside = (Temp() / "victim").string();
    // The "ok.txt" entries are harmless, yet nothing may be written, so the whole archive must be
    // judged before anything is extracted. In "write through an inside link" every entry passes
    // IsSafeItem on its own; only writing through the link makes the archive unsafe.
    const std::vector<Case> cases = {
        {"dot-dot", TestFormat::kZip, {{"ok.txt", ItemKind::kFile, "ok"}, {"../evil", ItemKind::kFile, "x"}}},
        {"deep dot-dot", TestFormat::kZip, {{"a/b/../../../../evil", ItemKind::kFile, "x"}}},
        {"absolute",
         TestFormat::kZip,
         {{"ok.txt", ItemKind::kFile, "ok"}, {outside + "/evil", ItemKind::kFile, "x"}}},
        {"absolute tar", TestFormat::kTar, {{outside + "/evil", ItemKind::kFile, "x"}}},
        {"link out then write through it",
         TestFormat::kZip,
         {{"out", ItemKind::kSymlink, "", "../../victim"}, {"out/evil", ItemKind::kFile, "x"}}},
        {"absolute link", TestFormat::kZip, {{"out", ItemKind::kSymlink, "", outside}}},
        {"write through an inside link",
         TestFormat::kZip,
         {{"sub/", ItemKind::kDirectory},
          {"in", ItemKind::kSymlink, "", "sub"},
          {"in/evil", ItemKind::kFile, "x"}}},
        {"hard link", TestFormat::kTar, {{"a", ItemKind::kFile, "x"}, {"b", ItemKind::kHardlink, "", "a"}}},
        {"fifo", TestFormat::kTar, {{"pipe", ItemKind::kOther}}},
    };
    // The victim folder exists, so an absolute entry would point at a real, writable place.
    fs::create_directories(Temp() / "victim");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const fs::path package = Temp() / ("package" + std::to_string(i));
        WriteArchive(package.string(), c.format, c.entries);
        const fs::path target = Temp() / "games" / ("game" + std::to_string(i));
        // The snapshot taken before each case already includes its package and the traces of
        // earlier cases, so only new changes count.
        const auto before = Tree(Temp());

        try {
            // The package file has no extension, so kAuto has to tell zip from tar by content.
            CArchiveReader reader(package.string(), ArchiveFormat::kAuto);
            reader.ExtractTo(target.string());
            ADD_FAILURE() << "the archive was extracted";
        } catch (const ArchiveException& error) {
            EXPECT_EQ(error.code(), ArchiveErrorCode::kUnsafeItem) << error.what();
        }
        // The tree of the whole temporary folder must be unchanged: no target folder and no stray
        // file inside or outside it.
        EXPECT_EQ(Tree(Temp()), before);
        EXPECT_FALSE(fs::exists(outside + "/evil"));
    }
}

}  // namespace

/*
 * Tests the FileOps and ShellOps wide-character helpers on a POSIX host. They cover existence
 * checks, folder creation, copy, move and delete of files and trees, name parsing, sizes and
 * times, and shortcut files. Each FileOpsTest builds real files under a temporary folder and also
 * plants an "outside" folder that links in the trees point at, so ExpectOutsideIntact catches any
 * operation that followed a link. Paths reach the helpers through W, often spelled with
 * backslashes, so the expectations also pin how Windows-style separators are mapped. TreeOf
 * snapshots a tree as a set of relative names, while WorkingDirectory and EnvOverride limit
 * changes to the current directory and environment to one scope.
 */
#include "utilitylib/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "platform/winapi/Paths.h"
#include "platform/winapi/WinTypes.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvOverride;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Converts a native narrow path into the wide form every FileOps call takes, so the tests never
// build wide paths by hand.
std::wstring W(const std::string& native) {
    return winapi::FromNativePath(native);
}

// Every entry below root, relative, folders marked with a trailing "/"; links are not entered.
std::set<std::string> TreeOf(const std::string& root) {
    // A set keeps the entries sorted, so comparisons do not depend on the order in which the file
    // system lists them.
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = it->path().lexically_relative(root).string();
        // A link to a folder is recorded bare, for example "to-folder" rather than "to-folder/",
        // because is_symlink is tested first. The iterator's default options also do not descend
        // into a linked folder, so its target's contents never appear.
        entries.insert(it->is_directory() && !it->is_symlink() ? relative + "/" : relative);
    }
    return entries;
}

// Restores the working directory when it ends.
class WorkingDirectory {
public:
    // The old path is saved before switching; if switching throws, the object is never built and
    // its destructor will not restore anything.
    explicit WorkingDirectory(const std::string& folder) : m_saved(fs::current_path()) {
        fs::current_path(folder);
    }
    // Runs on any exit from the scope, including an ASSERT that returns early, so later tests
    // start from the original directory.
    ~WorkingDirectory() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

class FileOpsTest : public ::testing::Test {
protected:
    // Only the outside folder is filled; the tree starts empty, so tests that compare
    // TreeOf(m_tree) with an exact set see only what they create.
    void SetUp() override {
        WriteBytes(m_outside + "/keep.txt", "precious");
        WriteBytes(m_outside + "/inner/deep.txt", "also precious");
        fs::create_directories(m_tree);
    }

    // Called after any operation that meets a link into m_outside; a changed or missing file there
    // means the operation reached through the link.
    void ExpectOutsideIntact() {
        EXPECT_EQ("precious", ReadBytes(m_outside + "/keep.txt"));
        EXPECT_EQ("also precious", ReadBytes(m_outside + "/inner/deep.txt"));
    }

    testsupport::TempFolder m_folder{"/tmp/vesk-fileops"};
    // Member initialisers run in declaration order, so m_folder must stay declared above these
    // strings that read its path.
    const std::string m_root = m_folder.Path();
    const std::string m_outside = m_root + "/outside";  // a folder outside every tree the tests walk
    const std::string m_tree = m_root + "/tree";
};

// ---- the program's own paths ----

TEST(FileOpsProgramTest, CurrentDirIsTheProgramFolderWhateverTheWorkingDirectory) {
    // Read while still in the original working directory, so it can be compared with the value
    // read after moving to "/".
    wchar_t before[FileOps::kPathBufferChars];
    FileOps::GetCurrentDir(before);
    wchar_t dir[FileOps::kPathBufferChars];
    wchar_t path[FileOps::kPathBufferChars];
    wchar_t name[FileOps::kPathBufferChars];
    {
        // The inner scope restores the working directory before the assertions run.
        WorkingDirectory elsewhere("/");
        FileOps::GetCurrentDir(dir);
        FileOps::GetMainProgramPath(path);
        FileOps::GetMainProgramName(name);
    }
    // Equal results before and after the move show the value ignores the working directory.
    EXPECT_STREQ(before, dir);
    ASSERT_GT(std::wcslen(dir), 1u);
    EXPECT_EQ(L'/', dir[0]);
    // The trailing separator is what lets dir + name equal the full program path on the next
    // checks.
    EXPECT_EQ(L'/', dir[std::wcslen(dir) - 1]);
    EXPECT_STREQ(L"FileOpsTest", name);
    EXPECT_EQ(std::wstring(dir) + name, std::wstring(path));
    EXPECT_EQ(1, FileOps::FileExist(path));
    EXPECT_EQ(1, FileOps::DirExist(dir));
}

// ---- joining ----

TEST(FileOpsJoinTest, JoinsWithThisSystemsSeparatorOnce) {
    // Each case gives a folder, a name and the expected joined path.
    const struct {
        std::string folder;
        std::string name;
        std::string joined;
    } cases[] = {
        {"/games/", "Tolvane", "/games/Tolvane"},
        {"/games", "Tolvane", "/games/Tolvane"},
        // A folder written the Windows way keeps its form; only the joint is this system's.
        {"C:\\Tolvane\\", "Tolvane", "C:\\Tolvane\\Tolvane"},
        {"/games/Tolvane/Demo", "bin\\game.exe", "/games/Tolvane/Demo/bin/game.exe"},
        {"", "bin\\game", "bin/game"},
    };
    // The cases show that a trailing separator on the folder is not doubled, backslashes in the
    // name become "/", the folder keeps its own spelling, and an empty folder yields just the name
    // with no leading separator.
    for (const auto& c : cases) {
        EXPECT_EQ(FileOps::JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    }
}

// ---- existence and folders ----

TEST_F(FileOpsTest, ExistenceOfFilesFoldersAndLinks) {
    WriteBytes(m_tree + "/f.txt", "x");
    // Both links point into m_outside, so they exist and have real targets.
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/to-file");
    fs::create_directory_symlink(m_outside, m_tree + "/to-folder");
    struct Case {
        std::string path;
        int file;
        int folder;
    } cases[] = {
        {m_tree + "\\f.txt", 1, 0},  {m_tree, 0, 1},
        {m_tree + "\\", 0, 1},       {m_tree + "/missing", 0, 0},
        {m_tree + "/to-file", 1, 0}, {m_tree + "/to-folder", 0, 1},
    };
    // The backslash spelling of f.txt and a trailing backslash on the tree both resolve. A link
    // counts as whatever it points at: a link to a file is a file, and a link to a folder is a
    // folder.
    for (const auto& c : cases) {
        EXPECT_EQ(c.file, FileOps::FileExist(W(c.path).c_str())) << c.path;
        EXPECT_EQ(c.folder, FileOps::DirExist(W(c.path).c_str())) << c.path;
    }
    // A null path is reported as absent in both checks.
    EXPECT_EQ(0, FileOps::FileExist(nullptr));
    EXPECT_EQ(0, FileOps::DirExist(nullptr));
}

TEST_F(FileOpsTest, MakeSureDirExistCreatesTheFoldersAboveTheLastSeparator) {
    // HOME is redirected because a drive-letter path is mapped under it: the "C:\..." case expects
    // its folders below m_root/home.
    EnvOverride home("HOME", (m_root + "/home").c_str());
    fs::create_directories(m_root + "/home");
    // Relative cases such as "rel\\sub\\f.txt" are resolved against the working directory, so they
    // land under m_root.
    WorkingDirectory inRoot(m_root);
    struct Case {
        std::wstring path;
        std::vector<std::string> folders;  // must exist afterwards, below m_root
        std::string absent;                // must not exist afterwards
    } cases[] = {
        {W(m_tree) + L"\\a\\b\\file.txt", {"tree/a", "tree/a/b"}, "tree/a/b/file.txt"},
        {W(m_tree) + L"\\c\\d\\", {"tree/c", "tree/c/d"}, ""},
        {W(m_tree) + L"/e/f\\g", {"tree/e/f"}, "tree/e/f/g"},
        {W(m_tree) + L"\\\\h\\\\i\\\\name", {"tree/h/i"}, "tree/h/i/name"},
        {L"rel\\sub\\f.txt", {"rel", "rel/sub"}, "rel/sub/f.txt"},
        {L"C:\\Tolvane\\Users\\7\\UserSetting.data",
         {"home/Tolvane/Users/7"},
         "home/Tolvane/Users/7/UserSetting.data"},
        {L"only-a-name.txt", {}, "only-a-name.txt"},
    };
    // Everything after the last separator is treated as a file name and never created. "\\c\\d\\"
    // ends in a separator, so both c and d are made. In "/e/f\\g" the mixed separators give
    // folders e and f, with g left as a name. Doubled backslashes collapse, giving just h and i.
    // "only-a-name.txt" has no separator, so nothing is created, yet the call still returns 1.
    for (const auto& c : cases) {
        EXPECT_EQ(1, FileOps::MakeSureDirExist(c.path.c_str())) << winapi::ToNativePath(c.path);
        for (const auto& folder : c.folders) {
            EXPECT_TRUE(fs::is_directory(m_root + "/" + folder)) << folder;
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(m_root + "/" + c.absent)) << c.absent;
        }
    }
    // Folders that already exist are not an error; a second call on the same branch returns 1.
    EXPECT_EQ(1, FileOps::MakeSureDirExist(W(m_tree + "\\a\\b\\again.txt").c_str()));
}

TEST_F(FileOpsTest, MakeSureDirExistFailures) {
    WriteBytes(m_tree + "/file", "x");
    // A regular file standing where a folder is needed makes the call return 0, whether or not a
    // deeper component follows.
    EXPECT_EQ(0, FileOps::MakeSureDirExist(W(m_tree + "\\file\\x\\y.txt").c_str()));
    EXPECT_EQ(0, FileOps::MakeSureDirExist(W(m_tree + "\\file\\").c_str()));
    // The blocking file is left untouched rather than replaced by a folder.
    EXPECT_EQ("x", ReadBytes(m_tree + "/file"));
    // Empty and null paths return 0, unlike a bare name with no separator, which returns 1.
    EXPECT_EQ(0, FileOps::MakeSureDirExist(L""));
    EXPECT_EQ(0, FileOps::MakeSureDirExist(nullptr));
}

TEST_F(FileOpsTest, MakeDirCreatesOneLevel) {
    // Creates exactly one level, so it needs the parent to exist.
    EXPECT_TRUE(FileOps::MakeDir(W(m_tree + "\\one").c_str()));
    // CreateDirectoryW returns false when the folder already exists.
    EXPECT_FALSE(FileOps::CreateDirectoryW(W(m_tree + "\\one").c_str()));
    EXPECT_FALSE(FileOps::MakeDir(W(m_tree + "\\two\\three").c_str()));
    EXPECT_FALSE(FileOps::MakeDir(nullptr));
    EXPECT_EQ((std::set<std::string>{"one/"}), TreeOf(m_tree));
}

// ---- single files ----

TEST_F(FileOpsTest, CopyMoveAndRemoveSingleFiles) {
    std::wstring a = W(m_tree + "\\a.txt");
    std::wstring b = W(m_tree + "\\b.txt");
    WriteBytes(m_tree + "/a.txt", "A");
    // The third argument of the copy means "fail if the target exists": it succeeds here because
    // b.txt is missing, then fails on the next line because b.txt now exists.
    EXPECT_EQ(1, FileOps::CpFile(a.c_str(), b.c_str(), 1));
    EXPECT_EQ(0, FileOps::CopyFileW(a.c_str(), b.c_str(), 1));
    WriteBytes(m_tree + "/a.txt", "A2");
    // With 0 the copy overwrites, so b.txt takes the new contents "A2".
    EXPECT_EQ(1, FileOps::CopyFileW(a.c_str(), b.c_str(), 0));
    EXPECT_EQ("A2", ReadBytes(m_tree + "/b.txt"));

    WriteBytes(m_tree + "/b.txt", "B");
    // For moves the flag works the other way round: 0 refuses to replace an existing target, and
    // both files keep their contents.
    EXPECT_EQ(0, FileOps::MvFile(a.c_str(), b.c_str(), 0));
    EXPECT_EQ("A2", ReadBytes(m_tree + "/a.txt"));
    EXPECT_EQ("B", ReadBytes(m_tree + "/b.txt"));
    // With 1 the move replaces b.txt and removes a.txt.
    EXPECT_EQ(1, FileOps::MoveFileW(a.c_str(), b.c_str(), 1));
    EXPECT_FALSE(fs::exists(m_tree + "/a.txt"));
    EXPECT_EQ("A2", ReadBytes(m_tree + "/b.txt"));
    // With 0 the move succeeds because a.txt no longer exists.
    EXPECT_EQ(1, FileOps::MvFile(b.c_str(), a.c_str(), 0));

    // Removing works once; a missing, empty or null path then returns 0.
    EXPECT_EQ(1, FileOps::RemoveFile(a.c_str()));
    EXPECT_EQ(0, FileOps::DeleteFileW(a.c_str()));
    EXPECT_EQ(0, FileOps::DeleteFileW(L""));
    EXPECT_EQ(0, FileOps::RemoveFile(nullptr));
}

TEST_F(FileOpsTest, NothingIsScheduledForTheNextStart) {
    WriteBytes(m_tree + "/a.txt", "A");
    WriteBytes(m_tree + "/b.txt", "B");
    // Both calls that schedule work for the next start return 0 and change neither file.
    EXPECT_EQ(0, FileOps::MoveFileAfterReboot(W(m_tree + "/a.txt").c_str(), W(m_tree + "/b.txt").c_str()));
    EXPECT_EQ(0, FileOps::DeleteFileAfterReboot(W(m_tree + "/a.txt").c_str()));
    EXPECT_EQ("A", ReadBytes(m_tree + "/a.txt"));
    EXPECT_EQ("B", ReadBytes(m_tree + "/b.txt"));
}

TEST_F(FileOpsTest, FileSizeAndTimes) {
    std::string file = m_tree + "/data.bin";
    WriteBytes(file, std::string(1234, 'x'));
    // With utimensat, times[0] sets the access time and times[1] sets the modification time; flag
    // 0 follows links, although the path here is a regular file.
    struct timespec times[2] = {{1100000000, 0}, {1200000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    fs::create_symlink(file, m_tree + "/link");

    EXPECT_EQ(1234u, FileOps::GetFileSize(W(file).c_str()));
    // The size follows a link to its target's 1234 bytes.
    EXPECT_EQ(1234u, FileOps::GetFileSize(W(m_tree + "/link").c_str()));
    EXPECT_EQ(0u, FileOps::GetFileSize(W(m_tree + "/missing").c_str()));
    // A folder reports size 0, the same as a missing path.
    EXPECT_EQ(0u, FileOps::GetFileSize(W(m_tree).c_str()));
    EXPECT_EQ(1200000000, FileOps::GetFileLastWriteTime(W(file).c_str()));
    EXPECT_EQ(1100000000, FileOps::GetFileLastAccessTime(W(file).c_str()));
    // Creation time cannot be set through utimensat, so it is only bracketed between a fixed
    // earlier instant and now plus one second to allow for rounding.
    int64_t created = FileOps::GetFileCreationTime(W(file).c_str());
    EXPECT_GT(created, 1500000000);
    EXPECT_LE(created, static_cast<int64_t>(std::time(nullptr)) + 1);
    // Missing and null paths give 0 for every time query.
    EXPECT_EQ(0, FileOps::GetFileCreationTime(W(m_tree + "/missing").c_str()));
    EXPECT_EQ(0, FileOps::GetFileLastWriteTime(W(m_tree + "/missing").c_str()));
    EXPECT_EQ(0, FileOps::GetFileLastAccessTime(nullptr));
}

TEST_F(FileOpsTest, FileSizeOfFourGigabytesOrMoreIsTheLargestValueNotAWrappedOne) {
    std::string file = m_tree + "/huge.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The size is 2^32 + 10 = 4294967306 bytes, made sparse by ftruncate so no disk space is used.
    // The test is skipped if the file system refuses it.
    int truncated = ftruncate(fd, (int64_t{1} << 32) + 10);
    close(fd);
    if (truncated != 0) {
        GTEST_SKIP() << "the file system cannot hold a sparse file of that size";
    }
    // The size is clamped to the largest 32-bit value; wrapping to the low 32 bits would give 10.
    EXPECT_EQ(0xFFFFFFFFu, FileOps::GetFileSize(W(file).c_str()));
}

// ---- names ----

TEST(FileOpsNamesTest, ExtensionBaseNameAndParent) {
    const wchar_t* inFolder = L"C:\\games.v2\\readme";
    // The extension pointer lands on the last dot in the whole string, even inside a folder name.
    // In "C:\games.v2\readme" the dot is at index 8, after "C:\games".
    EXPECT_EQ(inFolder + 8, FileOps::GetFileExtName(inFolder));
    const wchar_t* twoDots = L"a\\b.tar.gz";
    // In "a\b.tar.gz" the last dot is at index 7, so the extension is ".gz" and includes its dot.
    EXPECT_EQ(twoDots + 7, FileOps::GetFileExtName(twoDots));
    EXPECT_EQ(nullptr, FileOps::GetFileExtName(L"noext"));
    EXPECT_EQ(nullptr, FileOps::GetFileExtName(static_cast<const wchar_t*>(nullptr)));

    wchar_t editable[] = L"dir\\name.txt";
    // The non-const overload returns a writable pointer into the caller's buffer, so writing a
    // terminator there strips the extension in place.
    wchar_t* extension = FileOps::GetFileExtName(editable);
    ASSERT_NE(nullptr, extension);
    *extension = L'\0';
    EXPECT_STREQ(L"dir\\name", editable);

    struct Case {
        const wchar_t* path;
        const wchar_t* base;
        int hasParent;
        const wchar_t* parent;
    } cases[] = {
        {L"C:\\Tolvane\\log\\a.log", L"a.log", 1, L"C:\\Tolvane\\log"},
        {L"/mixed\\seps/b.txt", L"b.txt", 1, L"/mixed\\seps"},
        {L"folder\\", L"", 1, L"folder"},
        {L"\\top", L"top", 1, L""},
        {L"plain", L"plain", 0, L""},
    };
    // The base name starts after the last separator of either kind, and the parent is everything
    // before that separator. "folder\\" gives an empty base and parent "folder". "\\top" gives an
    // empty parent but still returns 1. "plain" returns 0 and still writes an empty string.
    for (const auto& c : cases) {
        EXPECT_STREQ(c.base, FileOps::GetFileBaseName(c.path)) << c.path;
        wchar_t parent[FileOps::kPathBufferChars];
        // Filling the buffer with '#' proves a terminator is written even when the call returns 0.
        std::fill(std::begin(parent), std::end(parent), L'#');
        EXPECT_EQ(c.hasParent, FileOps::GetFileParentDir(c.path, parent)) << c.path;
        EXPECT_STREQ(c.parent, parent) << c.path;
    }
    const wchar_t* plain = L"plain";
    // For a name without separators, the base name is the input pointer itself, not a copy.
    EXPECT_EQ(plain, FileOps::GetFileBaseName(plain));
}

TEST(FileOpsNamesTest, ParentThatDoesNotFitTheBufferIsRefused) {
    // The parent here has kPathBufferChars characters and needs one more for the terminator, so it
    // cannot fit.
    std::wstring longPath = std::wstring(FileOps::kPathBufferChars, L'p') + L"\\name";
    std::vector<wchar_t> parent(FileOps::kPathBufferChars + 16, L'#');
    EXPECT_EQ(0, FileOps::GetFileParentDir(longPath.c_str(), parent.data()));
    // On refusal only the first character is cleared; the check at index kPathBufferChars shows
    // nothing is written past the buffer size.
    EXPECT_EQ(L'\0', parent[0]);
    EXPECT_EQ(L'#', parent[FileOps::kPathBufferChars]);

    // One character shorter fits exactly with its terminator, so the call returns 1.
    std::wstring fits = std::wstring(FileOps::kPathBufferChars - 1, L'p') + L"\\name";
    EXPECT_EQ(1, FileOps::GetFileParentDir(fits.c_str(), parent.data()));
    EXPECT_EQ(std::wstring(FileOps::kPathBufferChars - 1, L'p'), parent.data());
}

TEST(FileOpsNamesTest, FilterIllegalCharsReplacesEveryCharacterOfTheSet) {
    struct Case {
        const wchar_t* name;
        const wchar_t* filtered;
    } cases[] = {
        {L"my_game.new", L"my-game-new"},
        {L"a\\b/c:d*e?f\"g<h>i|j", L"a-b-c-d-e-f-g-h-i-j"},
        {L"\u6e38\u620f v1", L"\u6e38\u620f v1"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        std::wstring name = c.name;
        FileOps::FilterIllegalChars(name.data());
        EXPECT_EQ(std::wstring(c.filtered), name);
    }
    // A null name is accepted without effect.
    FileOps::FilterIllegalChars(nullptr);
}

TEST_F(FileOpsTest, TypeNameIsAlwaysTerminated) {
    WriteBytes(m_tree + "/notes.txt", "");
    wchar_t type[16];
    EXPECT_EQ(1, FileOps::GetFileTypeName(W(m_tree + "\\notes.txt").c_str(), type, 16));
    // For a .txt file the type name is the upper-cased extension followed by " File".
    EXPECT_STREQ(L"TXT File", type);

    std::fill(std::begin(type), std::end(type), L'#');
    // A size of 3 keeps two characters plus the terminator, and type[3] stays '#', so the size
    // bounds every write.
    EXPECT_EQ(1, FileOps::GetFileTypeName(W(m_tree + "\\notes.txt").c_str(), type, 3));
    EXPECT_STREQ(L"TX", type);
    EXPECT_EQ(L'#', type[3]);

    // A missing file, or a buffer size of 0, returns 0.
    EXPECT_EQ(0, FileOps::GetFileTypeName(W(m_tree + "\\missing.txt").c_str(), type, 16));
    EXPECT_EQ(0, FileOps::GetFileTypeName(W(m_tree + "\\notes.txt").c_str(), type, 0));
}

// ---- folders of files ----

TEST_F(FileOpsTest, DeleteFilesKeepsSubFolders) {
    WriteBytes(m_tree + "/a.txt", "");
    WriteBytes(m_tree + "/b", "");
    WriteBytes(m_tree + "/sub/c.txt", "");
    fs::create_directory_symlink(m_outside, m_tree + "/to-folder");
    // Only regular files directly in the folder are removed. The sub folder, its contents and the
    // link to a folder stay, as the expected set shows.
    FileOps::DeleteFiles(W(m_tree).c_str());
    EXPECT_EQ((std::set<std::string>{"sub/", "sub/c.txt", "to-folder"}), TreeOf(m_tree));
    ExpectOutsideIntact();
}

TEST_F(FileOpsTest, DeleteFilesWithExtensionMatchesWithoutCaseAndReports) {
    WriteBytes(m_tree + "/a.log", "");
    WriteBytes(m_tree + "/B.LOG", "");
    WriteBytes(m_tree + "/c.log.txt", "");
    WriteBytes(m_tree + "/log", "");
    WriteBytes(m_tree + "/sub.log/inner.log", "");

    // The reports go to the log; standard output and error stay quiet.
    testsupport::LogCapture log;
    // Capturing both streams lets the test prove the reports go only to the log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The suffix matches without regard to case, so a.log and B.LOG go. c.log.txt does not end in
    // it, "log" has no dot, and the folder sub.log and its contents are left, so the delete is
    // neither recursive nor applied to folders.
    FileOps::DeleteFilesWithExtension(W(m_tree).c_str(), L".log");
    EXPECT_EQ((std::set<std::string>{"c.log.txt", "log", "sub.log/", "sub.log/inner.log"}), TreeOf(m_tree));
    EXPECT_EQ("Deleting file: B.LOG\nDeleting file: a.log\n", log.Text(spdlog::level::debug, "FileOps"));

    log.Clear();
    // A missing folder is reported in the log instead of failing loudly.
    FileOps::DeleteFilesWithExtension(W(m_tree + "/missing").c_str(), L".log");
    EXPECT_EQ("Error finding files in the folder.\n", log.Text(spdlog::level::debug, "FileOps"));
    // Reading each capture also ends it, so neither stream stays redirected for later tests.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- recursive delete ----

TEST_F(FileOpsTest, RecursiveDeleteRemovesReadOnlyEntriesAndReportsSuccess) {
    WriteBytes(m_tree + "/a/b/c/deep.txt", "x");
    WriteBytes(m_tree + "/a/locked.txt", "x");
    // A read-only file, and below it a folder whose 0555 mode forbids removing its entries; the
    // recursive delete is still expected to clear both.
    chmod((m_tree + "/a/locked.txt").c_str(), 0444);
    chmod((m_tree + "/a/b").c_str(), 0555);
    fs::create_directories(m_tree + "/empty");

    EXPECT_EQ(1, FileOps::DeleteDirectory(W(m_tree).c_str(), true));
    EXPECT_FALSE(fs::exists(m_tree));
    // A folder that is already gone counts as deleted and returns 1.
    EXPECT_EQ(1, FileOps::DeleteDirectory(W(m_tree).c_str(), true))
        << "a folder that is not there is deleted";
}

TEST_F(FileOpsTest, RecursiveDeleteNeverFollowsLinks) {
    WriteBytes(m_tree + "/game/data.pak", "x");
    fs::create_directory_symlink(m_outside, m_tree + "/game/to-folder");
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/game/to-file");
    // A dangling link, so the walk meets a link whose target does not exist.
    fs::create_symlink(m_tree + "/nothing", m_tree + "/game/dangling");

    // The backslash spelling is resolved the same way as a native one.
    EXPECT_EQ(1, FileOps::DeleteDirectory(W(m_tree + "\\game").c_str(), true));
    EXPECT_FALSE(fs::exists(m_tree + "/game"));
    ExpectOutsideIntact();

    // The folder named is itself a link: the link goes, what it points at stays.
    fs::create_directory_symlink(m_outside, m_tree + "/linked-game");
    // Deleting a link named directly removes only the link, and the folder it points at keeps its
    // contents.
    EXPECT_EQ(1, FileOps::DeleteDirectory(W(m_tree + "\\linked-game").c_str(), true));
    EXPECT_FALSE(fs::is_symlink(m_tree + "/linked-game"));
    ExpectOutsideIntact();
}

TEST_F(FileOpsTest, NonRecursiveDeleteRemovesOnlyAnEmptyFolder) {
    WriteBytes(m_tree + "/full/f.txt", "x");
    fs::create_directories(m_tree + "/empty");
    // Without recursion a folder with contents is refused with 0 and kept, while an empty one is
    // removed.
    EXPECT_EQ(0, FileOps::DeleteDirectory(W(m_tree + "/full").c_str(), false));
    EXPECT_EQ(1, FileOps::DeleteDirectory(W(m_tree + "/empty").c_str(), false));
    EXPECT_EQ((std::set<std::string>{"full/", "full/f.txt"}), TreeOf(m_tree));
    // A file path is refused even with recursion on, and so are empty and null paths.
    EXPECT_EQ(0, FileOps::DeleteDirectory(W(m_tree + "/full/f.txt").c_str(), true));
    EXPECT_EQ(0, FileOps::DeleteDirectory(L"", true));
    EXPECT_EQ(0, FileOps::DeleteDirectory(nullptr, true));
}

// Removes a tree whose paths are too long to name, one level at a time.
void RemoveByHandle(int parent, const char* name) {
    // Each level is opened relative to its parent's descriptor, so no full path is ever formed.
    // O_NOFOLLOW stops a link from being entered.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR* dir = fdopendir(fd);
        std::vector<std::string> children;
        // Names are collected before any are removed, so the listing is not read while it changes.
        while (struct dirent* entry = readdir(dir)) {
            std::string child = entry->d_name;
            if (child != "." && child != "..") {
                children.push_back(child);
            }
        }
        for (const auto& child : children) {
            // unlinkat with flag 0 removes files and links; it fails on a folder, and only then
            // does the walk descend into it.
            if (unlinkat(dirfd(dir), child.c_str(), 0) != 0) {
                RemoveByHandle(dirfd(dir), child.c_str());
            }
        }
        closedir(dir);
    }
    // The folder itself goes last, once emptied; errors are ignored because this only cleans up.
    unlinkat(parent, name, AT_REMOVEDIR);
}

TEST_F(FileOpsTest, RecursiveDeleteReachesPathsTooLongToName) {
    // Deeper than a path can name: a walk by path fails here, a walk by handle does not.
    std::string deep = m_tree + "/deep";
    fs::create_directories(deep);
    int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 24 levels of a 200-character name plus a separator add 24 × 201 = 4824 bytes, beyond the
    // 4096-byte PATH_MAX that Linux uses.
    const std::string level(200, 'd');
    for (int i = 0; i < 24; ++i) {
        // Each level is created and opened relative to the previous descriptor, so every call
        // names only 200 characters.
        ASSERT_EQ(0, mkdirat(fd, level.c_str(), 0755));
        int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    close(file);
    close(fd);
    WriteBytes(m_tree + "/deep-sibling.txt", "x");

    // The result and whether the folder remains are recorded first, so cleanup can run before any
    // expectation reports.
    int result = FileOps::DeleteDirectory(W(deep).c_str(), true);
    bool kept = fs::exists(deep);
    if (kept) {
        // Whatever DeleteDirectory did, a leftover tree is removed by handle so the temporary
        // folder is not left holding it.
        int parentFd = open(m_tree.c_str(), O_RDONLY | O_DIRECTORY);
        RemoveByHandle(parentFd, "deep");
        close(parentFd);
    }
    EXPECT_EQ(1, result);
    EXPECT_FALSE(kept);
    // The delete is confined to the named folder and leaves its sibling.
    EXPECT_TRUE(fs::exists(m_tree + "/deep-sibling.txt"));
}

TEST_F(FileOpsTest, RecursiveDeleteReportsAFolderItCannotList) {
    // The superuser ignores permission bits, so the unreadable folder would not block anything.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not hold for the superuser";
    }
    WriteBytes(m_tree + "/game/closed/f.txt", "x");
    // Mode 0 prevents listing the folder, so the delete returns 0 and the folder survives.
    chmod((m_tree + "/game/closed").c_str(), 0);
    EXPECT_EQ(0, FileOps::DeleteDirectory(W(m_tree + "/game").c_str(), true));
    EXPECT_TRUE(fs::exists(m_tree + "/game/closed"));
}

TEST_F(FileOpsTest, DeleteDirectoryIfEmptyRemovesOnlyEmptyBranches) {
    WriteBytes(m_tree + "/a/b/c/file.txt", "x");
    fs::create_directories(m_tree + "/a/b/empty1/empty2");
    fs::create_directories(m_tree + "/a/side");
    fs::create_directories(m_root + "/empty-outside");
    // A link to an empty folder outside the tree, to show such a link is neither removed nor
    // followed.
    fs::create_directory_symlink(m_root + "/empty-outside", m_tree + "/a/link-to-empty");

    // Empty branches such as empty1/empty2 and side are removed, while every folder on the path to
    // file.txt stays. The link and its empty target both survive.
    EXPECT_TRUE(FileOps::DeleteDirectoryIfEmpty(W(m_tree).c_str()));
    EXPECT_EQ((std::set<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/file.txt", "a/link-to-empty"}),
              TreeOf(m_tree));
    EXPECT_TRUE(fs::is_directory(m_root + "/empty-outside"));

    fs::create_directories(m_tree + "/lone/empty");
    // A folder that holds only empty folders is removed itself, not just its children.
    EXPECT_TRUE(FileOps::DeleteDirectoryIfEmpty(W(m_tree + "/lone").c_str()));
    EXPECT_FALSE(fs::exists(m_tree + "/lone"));
    // Missing and null paths also return true.
    EXPECT_TRUE(FileOps::DeleteDirectoryIfEmpty(W(m_tree + "/missing").c_str()));
    EXPECT_TRUE(FileOps::DeleteDirectoryIfEmpty(nullptr));
}

// ---- copy and move of folders ----

TEST_F(FileOpsTest, CopyDirectoryCopiesTheTree) {
    WriteBytes(m_tree + "/src/a.txt", "A");
    WriteBytes(m_tree + "/src/sub/b.txt", "B");
    fs::create_directories(m_tree + "/src/empty");
    // The target must already exist; the failure cases below show a missing one returns 0.
    fs::create_directories(m_tree + "/dst");

    EXPECT_EQ(1, FileOps::CopyDirectory(W(m_tree + "\\src").c_str(), W(m_tree + "\\dst").c_str(), 0));
    // Equal snapshots mean every file and folder was copied, the empty folder included.
    EXPECT_EQ(TreeOf(m_tree + "/src"), TreeOf(m_tree + "/dst"));
    EXPECT_EQ("B", ReadBytes(m_tree + "/dst/sub/b.txt"));
}

TEST_F(FileOpsTest, CopyDirectoryOverwriteFlag) {
    WriteBytes(m_tree + "/src/a.txt", "new");
    WriteBytes(m_tree + "/src/z.txt", "z");
    WriteBytes(m_tree + "/dst/a.txt", "old");

    // With overwrite 0 an existing a.txt makes the copy return 0 and keep "old".
    EXPECT_EQ(0, FileOps::CopyDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/dst").c_str(), 0));
    EXPECT_EQ("old", ReadBytes(m_tree + "/dst/a.txt"));
    EXPECT_FALSE(fs::exists(m_tree + "/dst/z.txt")) << "the walk stops at the first failure";

    // With overwrite 1 the existing file is replaced and the rest of the tree is copied.
    EXPECT_EQ(1, FileOps::CopyDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/dst").c_str(), 1));
    EXPECT_EQ("new", ReadBytes(m_tree + "/dst/a.txt"));
    EXPECT_EQ("z", ReadBytes(m_tree + "/dst/z.txt"));
}

TEST_F(FileOpsTest, CopyDirectoryFailures) {
    WriteBytes(m_tree + "/src/a.txt", "A");
    // A missing source, a missing target or a null source each return 0.
    EXPECT_EQ(0, FileOps::CopyDirectory(W(m_tree + "/missing").c_str(), W(m_tree + "/dst").c_str(), 1));
    EXPECT_EQ(0,
              FileOps::CopyDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/no-such-target").c_str(), 1));
    EXPECT_EQ(0, FileOps::CopyDirectory(nullptr, W(m_tree).c_str(), 1));
}

TEST_F(FileOpsTest, CopyDirectoryIntoItselfDoesNotCopyTheCopy) {
    struct Case {
        std::string target;   // below the source
        std::string spelled;  // how the caller names it
    } cases[] = {
        {"copy", "\\copy"},
        {"copy", "/./copy/"},
        {"b/c", "\\b\\c"},
    };
    for (const auto& c : cases) {
        std::string source = m_tree + "/src";
        fs::remove_all(source);
        WriteBytes(source + "/a.txt", "A");
        WriteBytes(source + "/b/x.txt", "X");
        // The target lies inside the source and is created first, since the copy requires an
        // existing target.
        fs::create_directories(source + "/" + c.target);

        EXPECT_EQ(1, FileOps::CopyDirectory(W(source).c_str(), W(source + c.spelled).c_str(), 1))
            << c.spelled;
        // The copy holds the source's files, but no entry names the target's own path below
        // itself, so the target is left out of what gets copied. For "b/c" this means the copy has
        // b/x.txt but no b/c.
        std::set<std::string> copied = TreeOf(source + "/" + c.target);
        EXPECT_TRUE(copied.count("a.txt")) << c.spelled;
        EXPECT_TRUE(copied.count("b/x.txt")) << c.spelled;
        for (const auto& entry : copied) {
            EXPECT_EQ(std::string::npos, entry.find(c.target + "/")) << c.spelled << ": " << entry;
        }
    }
}

TEST_F(FileOpsTest, CopyDirectoryCopiesLinksAsLinks) {
    WriteBytes(m_tree + "/src/lib.so.1", "code");
    // The link's target is relative, so the copy keeps the same text and still resolves to the
    // copied lib.so.1.
    fs::create_symlink("lib.so.1", m_tree + "/src/lib.so");
    fs::create_directory_symlink(m_outside, m_tree + "/src/to-outside");
    fs::create_directories(m_tree + "/dst");

    EXPECT_EQ(1, FileOps::CopyDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/dst").c_str(), 1));
    EXPECT_EQ(fs::path("lib.so.1"), fs::read_symlink(m_tree + "/dst/lib.so"));
    EXPECT_EQ("code", ReadBytes(m_tree + "/dst/lib.so"));
    EXPECT_TRUE(fs::is_symlink(m_tree + "/dst/to-outside"));
    // A link to a folder is copied as a link with the same target, not as a copy of the folder.
    EXPECT_EQ(fs::path(m_outside), fs::read_symlink(m_tree + "/dst/to-outside"));

    // Deleting the copy afterwards must not reach through the copied link either.
    EXPECT_EQ(1, FileOps::DeleteDirectory(W(m_tree + "/dst").c_str(), true));
    ExpectOutsideIntact();
}

TEST_F(FileOpsTest, MoveDirectoryMovesFilesAndLinksAndLeavesEmptyFolders) {
    WriteBytes(m_tree + "/src/a.txt", "A");
    WriteBytes(m_tree + "/src/sub/b.txt", "B");
    fs::create_directory_symlink(m_outside, m_tree + "/src/sub/to-outside");
    WriteBytes(m_tree + "/dst/a.txt", "old");

    // Files and links are moved into the target, replacing an existing a.txt there; source folders
    // are left behind, emptied.
    FileOps::MoveDirectory(W(m_tree + "\\src").c_str(), W(m_tree + "\\dst").c_str());
    EXPECT_EQ((std::set<std::string>{"sub/"}), TreeOf(m_tree + "/src"));
    EXPECT_EQ((std::set<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/to-outside"}),
              TreeOf(m_tree + "/dst"));
    EXPECT_EQ("A", ReadBytes(m_tree + "/dst/a.txt"));
    EXPECT_EQ(fs::path(m_outside), fs::read_symlink(m_tree + "/dst/sub/to-outside"));
    ExpectOutsideIntact();
}

// A link in the target, to a folder or to a file, is replaced by what is copied or moved there; what
// it leads to is never written.
TEST_F(FileOpsTest, LinksInTheTargetAreReplacedNeverFollowed) {
    enum class Operation { Copy, Move };
    // Both operations run on a fresh tree, so the second is not affected by the first.
    for (Operation operation : {Operation::Copy, Operation::Move}) {
        SCOPED_TRACE(operation == Operation::Copy ? "copy" : "move");
        fs::remove_all(m_tree);
        WriteBytes(m_tree + "/src/sub/new.txt", "new");
        WriteBytes(m_tree + "/src/keep.txt", "replaced");
        fs::create_directories(m_tree + "/dst");
        // The target holds a link to a folder and a link to a file where the source has a real
        // folder and a real file.
        fs::create_directory_symlink(m_outside + "/inner", m_tree + "/dst/sub");
        fs::create_symlink(m_outside + "/keep.txt", m_tree + "/dst/keep.txt");

        if (operation == Operation::Copy) {
            EXPECT_EQ(1, FileOps::CopyDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/dst").c_str(), 1));
        } else {
            FileOps::MoveDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/dst").c_str());
        }
        // Nothing is written through either link; each one is replaced by a real folder or file in
        // dst.
        ExpectOutsideIntact();
        EXPECT_FALSE(fs::exists(m_outside + "/inner/new.txt"));
        EXPECT_FALSE(fs::is_symlink(m_tree + "/dst/sub"));
        EXPECT_FALSE(fs::is_symlink(m_tree + "/dst/keep.txt"));
        EXPECT_EQ("new", ReadBytes(m_tree + "/dst/sub/new.txt"));
        EXPECT_EQ("replaced", ReadBytes(m_tree + "/dst/keep.txt"));
    }
}

// The walk of the game folders' deletes: by descriptors, links removed as themselves.
TEST_F(FileOpsTest, DeleteTreeWithoutFollowingRemovesLinksAsThemselves) {
    WriteBytes(m_tree + "/game/a.txt", "A");
    WriteBytes(m_tree + "/game/locked/b.txt", "B");
    fs::create_directory_symlink(m_outside, m_tree + "/game/to-outside");
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/game/locked/keep-link");
    // Owner read and execute only, so entries in locked cannot be removed until its mode changes.
    fs::permissions(m_tree + "/game/locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(m_outside + "/inner", m_tree + "/top-link");

    std::vector<std::string> heard;
    // A trailing separator on the root is accepted; the callback receives a path and an int.
    EXPECT_TRUE(FileOps::DeleteTreeWithoutFollowing(
        m_tree + "/game/",
        [&](const std::string& path, int error) { heard.push_back(path + ":" + std::to_string(error)); }));
    // symlink_status is used so that a leftover link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_tree + "/game")));
    // The callback count is pinned at four for this tree.
    EXPECT_EQ(heard.size(), 4u);
    // Called with the callback omitted; a link named as the root is removed as a link.
    EXPECT_TRUE(FileOps::DeleteTreeWithoutFollowing(m_tree + "/top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_tree + "/top-link")));
    ExpectOutsideIntact();

    // A missing path returns true, but a regular file returns false and is left in place.
    EXPECT_TRUE(FileOps::DeleteTreeWithoutFollowing(m_tree + "/missing"));
    WriteBytes(m_tree + "/file", "f");
    EXPECT_FALSE(FileOps::DeleteTreeWithoutFollowing(m_tree + "/file"));
    EXPECT_TRUE(fs::exists(m_tree + "/file"));
}

TEST_F(FileOpsTest, MoveDirectoryIntoItselfSkipsTheTarget) {
    WriteBytes(m_tree + "/src/a.txt", "A");
    WriteBytes(m_tree + "/src/new/old.txt", "kept");
    // Moving a folder into its own sub folder moves a.txt into it, while the target itself is
    // skipped and keeps its own file.
    FileOps::MoveDirectory(W(m_tree + "/src").c_str(), W(m_tree + "/src/new").c_str());
    EXPECT_EQ((std::set<std::string>{"new/", "new/a.txt", "new/old.txt"}), TreeOf(m_tree + "/src"));
}

// ---- sizes of folders ----

TEST_F(FileOpsTest, DirectorySizeSumsTheTreeWithoutFollowingLinks) {
    WriteBytes(m_tree + "/a.bin", std::string(10, 'a'));
    WriteBytes(m_tree + "/sub/b.bin", std::string(20, 'b'));
    WriteBytes(m_tree + "/sub/deeper/c.bin", std::string(30, 'c'));
    fs::create_directories(m_tree + "/sub/empty");
    fs::create_directory_symlink(m_outside, m_tree + "/to-outside");
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/to-file");

    // 10 + 20 + 30 = 60. Neither link is counted: following the file link would add the 8 bytes of
    // "precious".
    EXPECT_EQ(60u, FileOps::GetDirectorySize(W(m_tree).c_str()));
    EXPECT_EQ(0u, FileOps::GetDirectorySize(W(m_tree + "/sub/empty").c_str()));
    // A missing or null folder gives 1, while an empty folder gives 0.
    EXPECT_EQ(1u, FileOps::GetDirectorySize(W(m_tree + "/missing").c_str()));
    EXPECT_EQ(1u, FileOps::GetDirectorySize(nullptr));
}

TEST_F(FileOpsTest, DirectorySizeWrapsInThirtyTwoBits) {
    std::string file = m_tree + "/huge.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    int truncated = ftruncate(fd, (int64_t{1} << 32) + 10);
    close(fd);
    if (truncated != 0) {
        GTEST_SKIP() << "the file system cannot hold a sparse file of that size";
    }
    WriteBytes(m_tree + "/small.bin", std::string(5, 's'));
    // The sizes add in 32 bits: 4294967306 + 5 = 4294967311, which wraps to 15. GetFileSize clamps
    // the same file's size instead.
    EXPECT_EQ(15u, FileOps::GetDirectorySize(W(m_tree).c_str()));
}

// ---- shell folders and shortcuts ----

class ShellOpsTest : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        m_home = m_root + "/home";
        fs::create_directories(m_home);
        // std::list builds each override in place and never moves it, so each can restore its
        // variable when the fixture ends.
        m_env.emplace_back("HOME", m_home.c_str());
        // Unsetting both XDG variables makes the special folders fall back to paths derived from
        // HOME.
        m_env.emplace_back("XDG_CONFIG_HOME", nullptr);
        m_env.emplace_back("XDG_DATA_HOME", nullptr);
    }

    std::string m_home;
    std::list<EnvOverride> m_env;
};

TEST_F(ShellOpsTest, SpecialFolders) {
    wchar_t path[MAX_PATH];
    EXPECT_EQ(1, ShellOps::GetDesktopPath(path));
    // The desktop is HOME/Desktop, programs the default data folder below HOME, and the
    // quick-launch path the default config folder with a backslash-separated suffix appended.
    EXPECT_EQ(W(m_home + "/Desktop"), path);
    EXPECT_EQ(1, ShellOps::GetProgramsPath(path));
    EXPECT_EQ(W(m_home + "/.local/share/applications"), path);
    EXPECT_EQ(1, ShellOps::GetIEQuickLaunchPath(path));
    EXPECT_EQ(W(m_home + "/.config") + L"\\Microsoft\\Internet Explorer\\Quick Launch", path);

    std::string longHome = m_root + "/" + std::string(200, 'h');
    // Overrides the fixture's HOME for the rest of this test only.
    EnvOverride home("HOME", longHome.c_str());
    // With a home 200 characters longer, the desktop path still succeeds, but the quick-launch
    // path returns 0 and leaves an empty string.
    EXPECT_EQ(1, ShellOps::GetDesktopPath(path));
    EXPECT_EQ(0, ShellOps::GetIEQuickLaunchPath(path));
    EXPECT_EQ(L'\0', path[0]);
    EXPECT_EQ(0, ShellOps::GetDesktopPath(nullptr));
}

TEST_F(ShellOpsTest, ShortcutNamedAfterTheTarget) {
    std::string desk = m_root + "/desk";
    fs::create_directories(desk);
    // The drive-letter target is mapped under HOME, as in MakeSureDirExist. The shortcut is named
    // after the target's base name without its extension, and the comment text becomes the Comment
    // line.
    ASSERT_EQ(1, ShellOps::CreateFileShortcut(L"C:\\Tolvane\\VeskClient.exe", W(desk).c_str(), nullptr,
                                              nullptr, 0x0741, L"Play games", 1));
    EXPECT_EQ(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=VeskClient\n"
        "Exec=\"" +
            m_home +
            "/Tolvane/VeskClient.exe\"\n"
            "Comment=Play games\n",
        ReadBytes(desk + "/VeskClient.desktop"));

    // Without a target, the running program; its name has no extension.
    ASSERT_EQ(1,
              ShellOps::CreateFileShortcut(nullptr, W(desk + "/").c_str(), nullptr, nullptr, 0, nullptr, 0));
    std::string own = ReadBytes(desk + "/FileOpsTest.desktop");
    EXPECT_NE(std::string::npos, own.find("Exec=\"" + winapi::ToNativePath(winapi::ProgramPath()) + "\"\n"))
        << own;
    // A null comment writes no Comment line at all.
    EXPECT_EQ(std::string::npos, own.find("Comment="));
}

TEST_F(ShellOpsTest, ShortcutWithAGivenNameAndText) {
    std::string desk = m_root + "/desk";
    fs::create_directories(desk);
    // A given name has its extension, ".LNK" here, replaced by ".desktop", and the Name line omits
    // it. A non-empty fourth argument replaces the Exec path.
    ASSERT_EQ(1, ShellOps::CreateFileShortcut(L"/opt/vesk/VeskClient", W(desk).c_str(), L"Vesk Client.LNK",
                                              L"/opt/vesk/Launcher", 0, L"", 0));
    std::string text = ReadBytes(desk + "/Vesk Client.desktop");
    EXPECT_NE(std::string::npos, text.find("Name=Vesk Client\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Exec=\"/opt/vesk/Launcher\"\n")) << text;

    // A name already ending in ".desktop" is kept as is. An empty fourth argument falls back to
    // the target, and the set check shows no other file was written.
    ASSERT_EQ(1, ShellOps::CreateFileShortcut(L"/opt/vesk/VeskClient", W(desk).c_str(), L"Other.desktop", L"",
                                              0, nullptr, 0));
    EXPECT_NE(std::string::npos, ReadBytes(desk + "/Other.desktop").find("Exec=\"/opt/vesk/VeskClient\"\n"));
    EXPECT_EQ((std::set<std::string>{"Other.desktop", "Vesk Client.desktop"}), TreeOf(desk));
}

TEST_F(ShellOpsTest, ShortcutFailures) {
    std::string desk = m_root + "/desk";
    fs::create_directories(desk);
    // A null folder, a target without any separator, or a missing folder each return 0.
    EXPECT_EQ(0, ShellOps::CreateFileShortcut(L"/opt/a", nullptr, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ(0, ShellOps::CreateFileShortcut(L"NoSeparator.exe", W(desk).c_str(), nullptr, nullptr, 0,
                                              nullptr, 0));
    EXPECT_EQ(0, ShellOps::CreateFileShortcut(L"/opt/a", W(m_root + "/no-desk").c_str(), nullptr, nullptr, 0,
                                              nullptr, 0));
    // The missing folder is not created, and the existing folder stays empty, so no partial
    // shortcut is left.
    EXPECT_FALSE(fs::exists(m_root + "/no-desk"));
    EXPECT_TRUE(fs::is_empty(desk));
}

}  // namespace

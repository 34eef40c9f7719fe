/*
 * Tests the Win32 file layer over a POSIX file system. Client paths with backslashes or drive
 * letters map to native paths under HOME. Attributes come from stat modes, where read-only means
 * no write bits, and FILETIME values from Unix times. Find calls list wildcard matches in name
 * order, links are reported, copied and removed as themselves, and copy, move and delete map
 * failures to Windows error codes. FilesTest gives each test a fresh root: work happens in "tree",
 * while "outside/keep.txt" proves that operations through links never reach their targets. Known
 * folders follow HOME and the XDG variables, and shortcuts are written as desktop entries.
 */
#include "platform/winapi/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvOverride;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// FILETIME counts 100 ns ticks from 1601. Adding kSecondsFrom1601To1970 moves a Unix second count
// onto that start: 1000000000.5 s becomes (1000000000 + 11644473600) * 10^7 + 5000000.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

std::wstring W(const std::string& native) {
    return winapi::FromNativePath(native);
}

// lstat reports the link itself and not its target. The mask keeps permission, setuid, setgid and
// sticky bits and drops the file type.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

int64_t TicksOf(const FILETIME& time) {
    // The high half is shifted 32 bits left and or-ed with the low half. The result is read as
    // signed, which is enough for the tick counts these tests expect.
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // keep.txt holds "precious", which link tests read back to prove the target was never
        // written.
        fs::create_directories(m_outside);
        fs::create_directories(m_tree);
        WriteBytes(m_outside + "/keep.txt", "precious");
    }

    // Names come in the order the Find calls return them, including "." and "..". An empty vector
    // means FindFirstFileW failed. Each full listing must end with ERROR_NO_MORE_FILES and a
    // successful close.
    std::vector<std::wstring> List(const std::string& pattern) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(W(pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            names.push_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
        EXPECT_TRUE(FindClose(find));
        return names;
    }

    // Members are initialised in declaration order, so m_folder must stay above m_root, and m_root
    // above the paths built from it.
    testsupport::TempFolder m_folder{"/tmp/vesk-files"};
    const std::string m_root = m_folder.Path();
    const std::string m_outside = m_root + "/outside";  // a folder outside the tree the tests walk
    const std::string m_tree = m_root + "/tree";
};

// ---- paths ----

struct MappingCase {
    const wchar_t* client;
    const char* native;  // "~" stands for the home folder
};

// Backslashes become slashes and a relative path stays relative. A drive letter of either case
// maps to HOME with its trailing slash dropped, so "C:" gives "~/" and "C:name" gives "~/name". A
// digit before the colon is no drive. Doubled separators are kept. Wide text becomes UTF-8,
// including characters outside the basic plane, which arrive as surrogate pairs where wchar_t is
// 16 bits.
TEST(PathsTest, ClientPathsMapToNativePaths) {
    EnvOverride home("HOME", "/home/tester/");
    const MappingCase cases[] = {
        {L"Users\\shared\\list.data", "Users/shared/list.data"},
        {L"C:\\Tolvane\\", "~/Tolvane/"},
        {L"d:/Games\\x.exe", "~/Games/x.exe"},
        {L"C:", "~/"},
        {L"C:name", "~/name"},
        {L"/abs\\mixed/path", "/abs/mixed/path"},
        {L"\\\\double\\\\", "//double//"},
        {L"1:\\x", "1:/x"},
        {L"\u65e5\u5fd7\\\u6587\u4ef6.log", "\xe6\x97\xa5\xe5\xbf\x97/\xe6\x96\x87\xe4\xbb\xb6.log"},
        {L"emoji\\\U0001F600", "emoji/\xf0\x9f\x98\x80"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        std::string expected = c.native;
        // Only a leading "~" is expanded, and it becomes HOME without its trailing slash.
        if (!expected.empty() && expected[0] == '~') {
            expected = "/home/tester" + expected.substr(1);
        }
        EXPECT_EQ(expected, winapi::ToNativePath(c.client)) << winapi::WideToUtf8(c.client);
    }
}

// Without HOME, or with a relative one, the home folder comes from the passwd entry of the current
// user. Trailing slashes are stripped from the expected value except on a lone "/".
TEST(PathsTest, HomeFallsBackToThePasswdEntry) {
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(nullptr, entry);
    std::string expected = entry->pw_dir;
    while (expected.size() > 1 && expected.back() == '/') {
        expected.pop_back();
    }
    {
        EnvOverride home("HOME", nullptr);
        EXPECT_EQ(expected + "/Tolvane", winapi::ToNativePath(L"C:\\Tolvane"));
    }
    {
        EnvOverride home("HOME", "relative/home");
        EXPECT_EQ(expected + "/x", winapi::ToNativePath(L"C:\\x"));
    }
}

// Names that are not valid UTF-8, including a cut-off sequence, must come back byte for byte after
// a trip through the wide form. Valid UTF-8 still decodes to ordinary characters, as the last
// check shows.
TEST(PathsTest, NativeNamesThatAreNotUtf8RoundTrip) {
    const std::string names[] = {"\xff\xfe-latin1", "half\xe6\x97", "ok-\xe6\x97\xa5",
                                 "\xed\xa0\x80-surrogate"};
    for (const auto& name : names) {
        std::wstring wide = winapi::FromNativePath(name);
        EXPECT_EQ(name, winapi::ToNativePath(wide)) << name;
    }
    EXPECT_EQ(L"ok-\u65e5", winapi::FromNativePath("ok-\xe6\x97\xa5"));
}

TEST(PathsTest, NarrowPathsAreReadInTheAnsiCodePage) {
    // The default ANSI code page is UTF-8, so these bytes pass through unchanged apart from the
    // separator.
    EXPECT_EQ("dir/\xe4\xb8\xad.txt", winapi::ToNativePathA("dir\\\xe4\xb8\xad.txt"));
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    std::string gbk = winapi::ToNativePathA("dir\\\xd6\xd0.txt");  // "中" in code page 936
    // The code page is set back before the check, so a failed expectation cannot leave it at 936
    // for later tests.
    winapi::SetAnsiCodePage(CP_UTF8);
    EXPECT_EQ("dir/\xe4\xb8\xad.txt", gbk);
}

TEST(PathsTest, ProgramFolderIsTheExecutablesFolderWhateverTheWorkingDirectory) {
    // ProgramFolder must follow the executable and not the working directory. The old directory is
    // restored before any expectation can stop the test.
    char* saved = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, saved);
    std::wstring before = winapi::ProgramFolder();
    ASSERT_EQ(0, chdir("/"));
    std::wstring after = winapi::ProgramFolder();
    ASSERT_EQ(0, chdir(saved));
    std::free(saved);

    EXPECT_EQ(before, after);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(L'/', after.front());
    EXPECT_EQ(L'/', after.back());
    // The folder ends with a slash, so folder plus the test binary's name gives the full program
    // path.
    EXPECT_EQ(after + L"FilesTest", winapi::ProgramPath());
    EXPECT_TRUE(fs::is_regular_file(winapi::ToNativePath(winapi::ProgramPath())));
}

TEST(PathsTest, ModuleFileNameIsCutAndTerminatedWhenTheBufferIsSmall) {
    std::wstring full = winapi::ProgramPath();
    std::vector<wchar_t> buffer(full.size() + 1, L'#');
    // A buffer of length plus one holds the whole path and returns its length without the NUL.
    EXPECT_EQ(full.size(), GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_EQ(full, buffer.data());

    wchar_t small[8];
    std::fill(std::begin(small), std::end(small), L'#');
    // An 8-character buffer returns 8, holds the first 7 characters plus a NUL, and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(8u, GetModuleFileNameW(nullptr, small, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(full.substr(0, 7), small);

    int other = 0;
    // The address of a local is no module handle, so the call returns 0 with ERROR_INVALID_HANDLE.
    EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(&other), buffer.data(), 10));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// ---- attributes ----

TEST_F(FilesTest, AttributesAndTheirErrors) {
    // A missing name in an existing folder gives FILE_NOT_FOUND. A missing parent, or a file used
    // as a parent, gives PATH_NOT_FOUND. A trailing separator after a file gives INVALID_NAME,
    // while a folder accepts one.
    WriteBytes(m_tree + "/plain.txt", "x");
    WriteBytes(m_tree + "/locked.txt", "x");
    chmod((m_tree + "/locked.txt").c_str(), 0444);
    fs::create_directory(m_tree + "/sub");

    struct Case {
        std::string path;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {m_tree + "/plain.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {m_tree + "/locked.txt", FILE_ATTRIBUTE_READONLY, 0},
        {m_tree + "/sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {m_tree + "\\sub\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {m_tree + "/missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {m_tree + "/nofolder/missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {m_tree + "/plain.txt/below", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {m_tree + "/plain.txt\\", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {"", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Cleared first so a stale code from a previous case cannot pass the check.
        SetLastError(0);
        EXPECT_EQ(c.attributes, GetFileAttributesW(W(c.path).c_str())) << c.path;
        if (c.error != 0) {
            EXPECT_EQ(c.error, GetLastError()) << c.path;
        }
    }
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY),
              GetFileAttributesA((m_tree + "/locked.txt").c_str()));
}

TEST_F(FilesTest, ReadOnlyIsTheAbsenceOfWritePermission) {
    std::string file = m_tree + "/f.txt";
    WriteBytes(file, "x");
    chmod(file.c_str(), 0664);
    // Setting read-only clears every write bit (0664 to 0444). Clearing it gives owner write back
    // only, so the result is 0644 and not the earlier 0664.
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(0444u, ModeOf(file));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesW(W(file).c_str()));
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(0644u, ModeOf(file));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), GetFileAttributesW(W(file).c_str()));

    EXPECT_FALSE(SetFileAttributesW(W(m_tree + "/missing").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(FilesTest, AttributeDataGivesSizeAndTimes) {
    std::string file = m_tree + "/data.bin";
    WriteBytes(file, std::string(5000, 'z'));
    // 2001-09-09 01:46:40 UTC and a fraction, as seconds since 1970.
    struct timespec times[2] = {{1000000000, 500000000}, {1000000100, 250000000}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(W(file).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), data.dwFileAttributes);
    EXPECT_EQ(0u, data.nFileSizeHigh);
    EXPECT_EQ(5000u, data.nFileSizeLow);
    EXPECT_EQ((1000000000 + kSecondsFrom1601To1970) * kTicksPerSecond + 5000000,
              TicksOf(data.ftLastAccessTime));
    EXPECT_EQ((1000000100 + kSecondsFrom1601To1970) * kTicksPerSecond + 2500000,
              TicksOf(data.ftLastWriteTime));
    // Only a positive value is required for the creation time.
    EXPECT_GT(TicksOf(data.ftCreationTime), 0);

    EXPECT_FALSE(GetFileAttributesExW(W(m_tree + "/missing").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // GetFileExMaxInfoLevel is not a level the call serves, so it fails with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetFileAttributesExW(W(file).c_str(), GetFileExMaxInfoLevel, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// ---- listing ----

TEST_F(FilesTest, FindListsMatchingEntriesInNameOrderWithDots) {
    WriteBytes(m_tree + "/b.log", "12345");
    WriteBytes(m_tree + "/A.LOG", "1");
    WriteBytes(m_tree + "/noext", "");
    fs::create_directory(m_tree + "/dir.d");

    EXPECT_EQ((std::vector<std::wstring>{L".", L"..", L"A.LOG", L"b.log", L"dir.d", L"noext"}),
              List(m_tree + "\\*.*"));
    EXPECT_EQ((std::vector<std::wstring>{L".", L"..", L"A.LOG", L"b.log", L"dir.d", L"noext"}),
              List(m_tree + "/*"));
    EXPECT_EQ((std::vector<std::wstring>{L"A.LOG", L"b.log"}), List(m_tree + "\\*.log"));
    EXPECT_EQ((std::vector<std::wstring>{L"A.LOG", L"b.log"}), List(m_tree + "\\?.l?g"));
    EXPECT_TRUE(List(m_tree + "\\??.log").empty());
    EXPECT_EQ((std::vector<std::wstring>{L"noext"}), List(m_tree + "\\noext.*"));
    EXPECT_EQ((std::vector<std::wstring>{L"b.log"}), List(m_tree + "\\b.log"));

    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(W(m_tree + "\\b*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    // The entry found carries its attributes and size. FindNextFileW then ends with
    // ERROR_NO_MORE_FILES.
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), data.dwFileAttributes);
    EXPECT_EQ(5u, data.nFileSizeLow);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(FindClose(find));
}

TEST_F(FilesTest, FindErrorsAndHandles) {
    WIN32_FIND_DATAW data{};
    // No match in an existing folder gives FILE_NOT_FOUND. A missing folder in the pattern gives
    // PATH_NOT_FOUND.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(W(m_tree + "\\*.none").c_str(), &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(W(m_tree + "\\missing\\*.*").c_str(), &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(W(m_tree + "\\absent.txt").c_str(), &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

    HANDLE find = FindFirstFileW(W(m_tree + "\\*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_TRUE(FindClose(find));
    // A closed handle is refused by a second close and by FindNextFileW, both with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &data));
}

TEST_F(FilesTest, EveryListedNameCanBeHandedBack) {
    // Some of these names are not valid UTF-8. Each listed name must still lead back to its file,
    // so every delete succeeds and the tree ends empty.
    const std::string names[] = {"\xc4\xe3\xba\xc3.txt", "\xe6\x97\xa5.txt", "\xff.txt"};
    for (const auto& name : names) {
        WriteBytes(m_tree + "/" + name, "x");
    }
    std::vector<std::wstring> listed = List(m_tree + "/*.txt");
    ASSERT_EQ(3u, listed.size());
    for (const auto& name : listed) {
        EXPECT_TRUE(DeleteFileW((W(m_tree) + L"/" + name).c_str())) << winapi::WideToUtf8(name);
    }
    EXPECT_TRUE(fs::is_empty(m_tree));
}

// ---- symbolic links ----

TEST_F(FilesTest, LinksAreReportedAsThemselves) {
    WriteBytes(m_tree + "/file.txt", "x");
    fs::create_directory_symlink(m_outside, m_tree + "/to-folder");
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/to-file");
    fs::create_symlink(m_tree + "/nothing", m_tree + "/dangling");

    // A folder link is DIRECTORY plus REPARSE_POINT, and a file link or dangling link is
    // REPARSE_POINT alone. Neither follows its target.
    const DWORD folderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(folderLink, GetFileAttributesW(W(m_tree + "/to-folder").c_str()));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
              GetFileAttributesW(W(m_tree + "/to-file").c_str()));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
              GetFileAttributesW(W(m_tree + "/dangling").c_str()));

    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(W(m_tree + "/to-*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    // to-file comes before to-folder in name order. The link's own size, 0, is reported and not
    // the target's.
    EXPECT_STREQ(L"to-file", data.cFileName);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), data.dwFileAttributes);
    EXPECT_EQ(0u, data.nFileSizeLow);
    ASSERT_TRUE(FindNextFileW(find, &data));
    EXPECT_STREQ(L"to-folder", data.cFileName);
    EXPECT_EQ(folderLink, data.dwFileAttributes);
    FindClose(find);

    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW(W(m_tree + "/to-file").c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(0u, info.nFileSizeLow);
}

TEST_F(FilesTest, RemovingALinkNeverTouchesWhatItPointsAt) {
    fs::create_directory_symlink(m_outside, m_tree + "/to-folder");
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/to-file");
    chmod((m_outside + "/keep.txt").c_str(), 0644);

    // Changing attributes through a link must leave keep.txt at 0644.
    EXPECT_TRUE(SetFileAttributesW(W(m_tree + "/to-file").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(0644u, ModeOf(m_outside + "/keep.txt"));

    // A folder link is refused by DeleteFileW like a folder. RemoveDirectoryW removes the link
    // only, and keep.txt survives.
    EXPECT_FALSE(DeleteFileW(W(m_tree + "/to-folder").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_TRUE(RemoveDirectoryW(W(m_tree + "/to-folder").c_str()));
    EXPECT_TRUE(DeleteFileW(W(m_tree + "/to-file").c_str()));

    EXPECT_TRUE(fs::is_empty(m_tree));
    EXPECT_EQ("precious", ReadBytes(m_outside + "/keep.txt"));
}

// ---- create, remove, delete ----

TEST_F(FilesTest, CreateRemoveAndDeleteReportWindowsErrors) {
    std::wstring folder = W(m_tree + "\\made");
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(m_tree + "/made"));
    // A second create gives ALREADY_EXISTS. A missing parent gives PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_FALSE(CreateDirectoryW(W(m_tree + "\\no\\made").c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());

    WriteBytes(m_tree + "/made/f.txt", "x");
    // A non-empty folder gives DIR_NOT_EMPTY. A file passed to RemoveDirectoryW gives
    // ERROR_DIRECTORY, and a folder passed to DeleteFileW gives ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DIR_NOT_EMPTY), GetLastError());
    EXPECT_FALSE(RemoveDirectoryW(W(m_tree + "/made/f.txt").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), GetLastError());
    EXPECT_FALSE(DeleteFileW(folder.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

    chmod((m_tree + "/made/f.txt").c_str(), 0444);
    // A 0444 file is still deleted. Deleting it again gives FILE_NOT_FOUND, and an empty path
    // fails.
    EXPECT_TRUE(DeleteFileW(W(m_tree + "\\made\\f.txt").c_str()));
    EXPECT_FALSE(DeleteFileW(W(m_tree + "\\made\\f.txt").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(DeleteFileW(L""));
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
    // Removing a folder that is already gone reports FILE_NOT_FOUND.
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(FilesTest, NarrowFormsTakeAnsiPaths) {
    std::string folder = m_tree + "/\xe4\xb8\xad";  // "中" in UTF-8, the default ANSI code page
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    WriteBytes(folder + "/a.txt", "abc");
    // The A forms take backslashes and ANSI text like the W forms.
    EXPECT_TRUE(CopyFileA((folder + "\\a.txt").c_str(), (folder + "\\b.txt").c_str(), TRUE));
    EXPECT_TRUE(MoveFileExA((folder + "\\b.txt").c_str(), (folder + "\\c.txt").c_str(), 0));
    EXPECT_EQ("abc", ReadBytes(folder + "/c.txt"));
    EXPECT_TRUE(DeleteFileA((folder + "\\c.txt").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "\\c.txt").c_str()));

    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    // Under code page 936 the same character, in that code page's bytes, reaches the folder
    // created above in UTF-8. The code page is reset before the check.
    DWORD attributes = GetFileAttributesA((m_tree + "/\xd6\xd0/a.txt").c_str());
    winapi::SetAnsiCodePage(CP_UTF8);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), attributes);
}

// ---- copy ----

TEST_F(FilesTest, CopyKeepsContentPermissionsAndModificationTime) {
    std::string from = m_tree + "/from.bin";
    // Just over 3 MiB and odd in length. The pattern i*31%251 makes bytes vary with position, so a
    // misplaced or missing block changes the content.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 31 % 251);
    }
    WriteBytes(from, bytes);
    chmod(from.c_str(), 0640);
    // Access time 1200000000, modification time 1300000000. Only the modification time must carry
    // over to the copy.
    struct timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, from.c_str(), times, 0));

    ASSERT_TRUE(CopyFileW(W(from).c_str(), W(m_tree + "\\to.bin").c_str(), TRUE));
    EXPECT_EQ(bytes, ReadBytes(m_tree + "/to.bin"));
    EXPECT_EQ(0640u, ModeOf(m_tree + "/to.bin"));
    struct stat info {};
    ASSERT_EQ(0, stat((m_tree + "/to.bin").c_str(), &info));
    EXPECT_EQ(1300000000, info.st_mtime);
}

TEST_F(FilesTest, CopyOntoAnExistingTarget) {
    std::string from = m_tree + "/from.txt";
    std::string to = m_tree + "/to.txt";
    WriteBytes(from, "new");
    WriteBytes(to, "old");

    // With fail-if-exists, the target stays "old" and the error is ERROR_FILE_EXISTS.
    EXPECT_FALSE(CopyFileW(W(from).c_str(), W(to).c_str(), TRUE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    EXPECT_EQ("old", ReadBytes(to));

    EXPECT_TRUE(CopyFileW(W(from).c_str(), W(to).c_str(), FALSE));
    EXPECT_EQ("new", ReadBytes(to));
    // Copying a file onto itself with overwrite allowed succeeds and keeps its content.
    EXPECT_TRUE(CopyFileW(W(from).c_str(), W(from).c_str(), FALSE));
    EXPECT_EQ("new", ReadBytes(from));

    // A link at the target is replaced; the file it points at is never written through it.
    fs::create_symlink(m_outside + "/keep.txt", m_tree + "/link.txt");
    // A link at the target counts as existing. With overwrite, the link itself is replaced by a
    // regular file.
    EXPECT_FALSE(CopyFileW(W(from).c_str(), W(m_tree + "/link.txt").c_str(), TRUE));
    EXPECT_TRUE(CopyFileW(W(from).c_str(), W(m_tree + "/link.txt").c_str(), FALSE));
    EXPECT_FALSE(fs::is_symlink(m_tree + "/link.txt"));
    EXPECT_EQ("new", ReadBytes(m_tree + "/link.txt"));
    EXPECT_EQ("precious", ReadBytes(m_outside + "/keep.txt"));

    // No temporary file is left beside the targets.
    EXPECT_EQ((std::vector<std::wstring>{L"from.txt", L"link.txt", L"to.txt"}), List(m_tree + "/*.txt"));
    // List includes "." and "..", so subtracting 2 leaves exactly from, to and link: no temporary
    // entries.
    EXPECT_EQ(3u, List(m_tree + "/*").size() - 2);
}

TEST_F(FilesTest, CopyErrors) {
    fs::create_directory(m_tree + "/folder");
    WriteBytes(m_tree + "/f.txt", "x");
    struct Case {
        std::string from;
        std::string to;
        DWORD error;
    } cases[] = {
        {m_tree + "/missing.txt", m_tree + "/g.txt", ERROR_FILE_NOT_FOUND},
        {m_tree + "/none/missing.txt", m_tree + "/g.txt", ERROR_PATH_NOT_FOUND},
        {m_tree + "/folder", m_tree + "/g.txt", ERROR_ACCESS_DENIED},
        {m_tree + "/f.txt", m_tree + "/folder", ERROR_ACCESS_DENIED},
        {m_tree + "/f.txt", m_tree + "/none/g.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CopyFileW(W(c.from).c_str(), W(c.to).c_str(), FALSE)) << c.from << " -> " << c.to;
        EXPECT_EQ(c.error, GetLastError()) << c.from << " -> " << c.to;
    }
    // None of the failed copies may leave g.txt behind.
    EXPECT_FALSE(fs::exists(m_tree + "/g.txt"));
}

TEST_F(FilesTest, CopyOfALinkAsALink) {
    fs::create_symlink("../outside/keep.txt", m_tree + "/rel");
    fs::create_directory_symlink(m_outside, m_tree + "/dir-link");
    // COPY_FILE_COPY_SYMLINK copies the link text as is, so a relative target stays relative. It
    // works for folder links, and fail-if-exists still applies.
    ASSERT_TRUE(CopyFileExW(W(m_tree + "/rel").c_str(), W(m_tree + "/rel2").c_str(), nullptr, nullptr,
                            nullptr, COPY_FILE_COPY_SYMLINK | COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(fs::path("../outside/keep.txt"), fs::read_symlink(m_tree + "/rel2"));
    ASSERT_TRUE(CopyFileExW(W(m_tree + "/dir-link").c_str(), W(m_tree + "/dir-link2").c_str(), nullptr,
                            nullptr, nullptr, COPY_FILE_COPY_SYMLINK));
    EXPECT_EQ(fs::path(m_outside), fs::read_symlink(m_tree + "/dir-link2"));
    EXPECT_FALSE(CopyFileExW(W(m_tree + "/rel").c_str(), W(m_tree + "/rel2").c_str(), nullptr, nullptr,
                             nullptr, COPY_FILE_COPY_SYMLINK | COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());

    // Without the flag the content is copied.
    ASSERT_TRUE(CopyFileW(W(m_tree + "/rel").c_str(), W(m_tree + "/content").c_str(), TRUE));
    EXPECT_FALSE(fs::is_symlink(m_tree + "/content"));
    EXPECT_EQ("precious", ReadBytes(m_tree + "/content"));
}

// ---- move ----

TEST_F(FilesTest, MoveRenamesAndReplacesOnlyWhenAsked) {
    std::string a = m_tree + "/a.txt";
    std::string b = m_tree + "/b.txt";
    WriteBytes(a, "A");
    WriteBytes(b, "B");

    // COPY_ALLOWED alone does not allow replacing, so both files keep their content and the error
    // is ALREADY_EXISTS.
    EXPECT_FALSE(MoveFileExW(W(a).c_str(), W(b).c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_EQ("A", ReadBytes(a));
    EXPECT_EQ("B", ReadBytes(b));

    EXPECT_TRUE(MoveFileExW(W(a).c_str(), W(b).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ("A", ReadBytes(b));

    fs::create_directory(m_tree + "/folder");
    // A file cannot replace a folder even with MOVEFILE_REPLACE_EXISTING. A folder moved with no
    // flags is renamed.
    EXPECT_FALSE(MoveFileExW(W(b).c_str(), W(m_tree + "/folder").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_TRUE(MoveFileExW(W(m_tree + "/folder").c_str(), W(m_tree + "/renamed").c_str(), 0));
    EXPECT_TRUE(fs::is_directory(m_tree + "/renamed"));

    EXPECT_FALSE(MoveFileExW(W(m_tree + "/missing").c_str(), W(a).c_str(), 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // A null target without the reboot flag is invalid. The failed rename of a missing source
    // comes first and reports FILE_NOT_FOUND.
    EXPECT_FALSE(MoveFileExW(W(b).c_str(), nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(FilesTest, MoveAtRebootIsRefusedAsForAUserWithoutRights) {
    std::string a = m_tree + "/a.txt";
    WriteBytes(a, "A");
    // Every delayed move is refused with ACCESS_DENIED, with or without a target. The source stays
    // and no target appears.
    EXPECT_FALSE(MoveFileExW(W(a).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_FALSE(MoveFileExW(W(a).c_str(), W(m_tree + "/b.txt").c_str(),
                             MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ("A", ReadBytes(a));
    EXPECT_FALSE(fs::exists(m_tree + "/b.txt"));
}

TEST_F(FilesTest, MoveToAnotherFileSystemCopiesOnlyWhenAllowed) {
    struct stat here {};
    struct stat there {};
    // Needs /dev/shm on a different device from the temp root, otherwise the test is skipped.
    if (stat("/dev/shm", &there) != 0 || stat(m_root.c_str(), &here) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    testsupport::TempFolder otherFolder("/dev/shm/vesk-files");
    const std::string other = otherFolder.Path();
    WriteBytes(m_tree + "/a.txt", "moved");
    fs::create_symlink("a.txt", m_tree + "/link");

    // Without COPY_ALLOWED a cross-device move fails with NOT_SAME_DEVICE. With it, the file moves
    // and the link moves as a link.
    EXPECT_FALSE(MoveFileExW(W(m_tree + "/a.txt").c_str(), W(other + "/a.txt").c_str(), 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SAME_DEVICE), GetLastError());
    EXPECT_TRUE(
        MoveFileExW(W(m_tree + "/a.txt").c_str(), W(other + "/a.txt").c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_TRUE(MoveFileExW(W(m_tree + "/link").c_str(), W(other + "/link").c_str(), MOVEFILE_COPY_ALLOWED));
    // A folder is refused across devices even with COPY_ALLOWED.
    bool folderRefused =
        !MoveFileExW(W(m_outside).c_str(), W(other + "/outside").c_str(), MOVEFILE_COPY_ALLOWED);
    DWORD folderError = GetLastError();

    // The link's relative target "a.txt" now resolves to the moved file, so reading through it
    // gives "moved".
    std::string content = ReadBytes(other + "/link");
    bool linkKept = fs::is_symlink(other + "/link");
    bool sourcesGone = !fs::exists(m_tree + "/a.txt") && !fs::is_symlink(m_tree + "/link");
    EXPECT_EQ("moved", content);
    EXPECT_TRUE(linkKept);
    EXPECT_TRUE(sourcesGone);
    EXPECT_TRUE(folderRefused);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SAME_DEVICE), folderError);
    EXPECT_EQ("precious", ReadBytes(m_outside + "/keep.txt"));
}

// ---- known folders ----

class KnownFoldersTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        // HOME points into the temp root, and the XDG variables are unset so the defaults apply.
        m_home = m_root + "/home";
        fs::create_directories(m_home + "/.config");
        // std::list never relocates its elements, so each EnvOverride stays in place until the
        // fixture ends.
        m_env.emplace_back("HOME", m_home.c_str());
        m_env.emplace_back("XDG_CONFIG_HOME", nullptr);
        m_env.emplace_back("XDG_DATA_HOME", nullptr);
        m_env.emplace_back("XDG_DATA_DIRS", nullptr);
    }
    // Resolves an id to an item list and then to a path. "<failed>" and "<too long>" tell the two
    // failures apart, and the list is freed in both paths.
    std::wstring PathOf(int csidl) {
        LPITEMIDLIST pidl = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl))) {
            return L"<failed>";
        }
        wchar_t path[MAX_PATH];
        BOOL found = SHGetPathFromIDListW(pidl, path);
        ILFree(pidl);
        return found ? path : L"<too long>";
    }

    std::string m_home;
    std::list<EnvOverride> m_env;
};

TEST_F(KnownFoldersTest, DefaultsUnderTheHomeFolder) {
    struct Case {
        int csidl;
        std::string path;
    } cases[] = {
        {CSIDL_DESKTOP, m_home + "/Desktop"},
        {CSIDL_PERSONAL, m_home + "/Documents"},
        {CSIDL_APPDATA, m_home + "/.config"},
        {CSIDL_LOCAL_APPDATA, m_home + "/.local/share"},
        {CSIDL_PROGRAMS, m_home + "/.local/share/applications"},
        {CSIDL_COMMON_APPDATA, "/usr/local/share"},
    };
    // Each default comes from HOME alone. CSIDL_COMMON_APPDATA is a fixed system folder.
    for (const auto& c : cases) {
        EXPECT_EQ(W(c.path), PathOf(c.csidl)) << c.csidl;
    }
    LPITEMIDLIST pidl = nullptr;
    // 0x7e gives E_INVALIDARG and leaves pidl null.
    EXPECT_EQ(E_INVALIDARG, SHGetSpecialFolderLocation(nullptr, 0x7e, &pidl));
    EXPECT_EQ(nullptr, pidl);
}

TEST_F(KnownFoldersTest, XdgVariablesAndUserDirs) {
    std::string config = m_root + "/cfg";
    fs::create_directories(config);
    // user-dirs.dirs is read from XDG_CONFIG_HOME. $HOME is expanded and escaped quotes are
    // unescaped. The trailing slash of the documents entry is dropped.
    WriteBytes(config + "/user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOCUMENTS_DIR=\"/srv/docs/\\\"quoted\\\"\"\n"
               "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EnvOverride configHome("XDG_CONFIG_HOME", config.c_str());
    EnvOverride dataHome("XDG_DATA_HOME", (m_root + "/data").c_str());
    EnvOverride dataDirs("XDG_DATA_DIRS", "relative/share:/opt/share:/usr/share");

    EXPECT_EQ(W(m_home + "/Schreibtisch"), PathOf(CSIDL_DESKTOP));
    EXPECT_EQ(W("/srv/docs/\"quoted\""), PathOf(CSIDL_PERSONAL));
    EXPECT_EQ(W(config), PathOf(CSIDL_APPDATA));
    EXPECT_EQ(W(m_root + "/data"), PathOf(CSIDL_LOCAL_APPDATA));
    EXPECT_EQ(W(m_root + "/data/applications"), PathOf(CSIDL_PROGRAMS));
    // The first absolute entry of XDG_DATA_DIRS wins, and the relative one is skipped.
    EXPECT_EQ(L"/opt/share", PathOf(CSIDL_COMMON_APPDATA));

    // A relative XDG_DATA_HOME is ignored and the home default is used. This override nests inside
    // the earlier one and is undone first.
    EnvOverride relative("XDG_DATA_HOME", "not/absolute");
    EXPECT_EQ(W(m_home + "/.local/share"), PathOf(CSIDL_LOCAL_APPDATA));
}

TEST_F(KnownFoldersTest, FolderPathCreatesOnRequestAndRefusesWhatDoesNotFit) {
    wchar_t path[MAX_PATH];
    // Without CSIDL_FLAG_CREATE the path is returned but the folder is not made. With it, the
    // folder is created with mode 0700.
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path));
    EXPECT_EQ(W(m_home + "/.local/share"), path);
    EXPECT_FALSE(fs::exists(m_home + "/.local/share"));
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path));
    EXPECT_TRUE(fs::is_directory(m_home + "/.local/share"));
    EXPECT_EQ(0700u, ModeOf(m_home + "/.local/share") & 0777);
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x7e, nullptr, 0, path));

    // The home path alone is already longer than MAX_PATH, so the Desktop path cannot fit.
    std::string longHome = m_root + "/" + std::string(250, 'h');
    EnvOverride home("HOME", longHome.c_str());
    // Marked first so the check proves the failing call wrote an empty string.
    path[0] = L'#';
    EXPECT_EQ(E_FAIL, SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, path));
    EXPECT_EQ(L'\0', path[0]);
    EXPECT_EQ(L"<too long>", PathOf(CSIDL_DESKTOP));
}

// ---- type names and shortcut files ----

TEST_F(FilesTest, TypeNamesComeFromTheExtension) {
    WriteBytes(m_tree + "/notes.txt", "");
    WriteBytes(m_tree + "/archive.tar.Gz", "");
    WriteBytes(m_tree + "/README", "");
    struct Case {
        std::string path;
        const wchar_t* type;
    } cases[] = {
        {m_tree + "/notes.txt", L"TXT File"},
        {m_tree + "/archive.tar.Gz", L"GZ File"},
        {m_tree + "/README", L"File"},
        {m_tree, L"File folder"},
    };
    // The type is the last extension in upper case plus " File", so "archive.tar.Gz" gives "GZ
    // File". A name without an extension gives "File", and a folder gives "File folder".
    for (const auto& c : cases) {
        SHFILEINFOW info{};
        ASSERT_EQ(
            1u, SHGetFileInfoW(W(c.path).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), SHGFI_TYPENAME))
            << c.path;
        EXPECT_STREQ(c.type, info.szTypeName) << c.path;
    }
    SHFILEINFOW info{};
    // A missing file fails unless SHGFI_USEFILEATTRIBUTES is set. That flag types the name alone.
    EXPECT_EQ(0u, SHGetFileInfoW(W(m_tree + "/missing.txt").c_str(), FILE_ATTRIBUTE_NORMAL, &info,
                                 sizeof(info), SHGFI_TYPENAME));
    EXPECT_EQ(1u, SHGetFileInfoW(W(m_tree + "/missing.txt").c_str(), FILE_ATTRIBUTE_NORMAL, &info,
                                 sizeof(info), SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES));
    EXPECT_STREQ(L"TXT File", info.szTypeName);
}

TEST_F(FilesTest, ShortcutFilesQuoteTheTarget) {
    std::string file = m_tree + "/Vesk.desktop";
    // A client path's backslash becomes a slash and % is doubled. Quote, $, backtick and backslash
    // are escaped inside the quotes, then each backslash is doubled again for the entry's string
    // escaping, so a quote is written as \\". The newline in the comment is written as \n.
    winapi::Shortcut shortcut{W("/opt/My \"Games\"/run$HOME`x`\\100%.bin"), L"Vesk \u5ba2\u6237\u7aef",
                              L"Line one\nline two"};
    ASSERT_TRUE(winapi::WriteShortcutFile(W(file), shortcut));
    EXPECT_EQ(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vesk \xe5\xae\xa2\xe6\x88\xb7\xe7\xab\xaf\n"
        "Exec=\"/opt/My \\\\\"Games\\\\\"/run\\\\$HOME\\\\`x\\\\`/100%%.bin\"\n"
        "Comment=Line one\\nline two\n",
        ReadBytes(file));
    // The entry must be executable by its owner.
    EXPECT_TRUE(ModeOf(file) & S_IXUSR);

    // Replaced as a whole, also when a link stands at the name.
    fs::remove(file);
    // A link at the name is replaced by a regular file, and keep.txt is left as it was. An empty
    // comment leaves out the Comment line entirely.
    fs::create_symlink(m_outside + "/keep.txt", file);
    ASSERT_TRUE(
        winapi::WriteShortcutFile(W(file), winapi::Shortcut{L"C:\\Tolvane\\VeskClient", L"Vesk", L""}));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ("precious", ReadBytes(m_outside + "/keep.txt"));
    EXPECT_EQ(std::string::npos, ReadBytes(file).find("Comment="));

    // A newline in the target gives INVALID_NAME. A missing folder gives PATH_NOT_FOUND.
    EXPECT_FALSE(
        winapi::WriteShortcutFile(W(m_tree + "/x.desktop"), winapi::Shortcut{L"/bin/a\nb", L"x", L""}));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
    EXPECT_FALSE(
        winapi::WriteShortcutFile(W(m_tree + "/none/x.desktop"), winapi::Shortcut{L"/bin/a", L"x", L""}));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    // Only Vesk.desktop remains once "." and ".." are subtracted, so the failed writes left
    // nothing.
    EXPECT_EQ(1u, List(m_tree + "/*").size() - 2);
}

}  // namespace

// ---- free space of a volume ----

TEST_F(FilesTest, FreeSpaceIsTheVolumesInBytes) {
    // With HOME set to the root, "C:\" lands on the same volume. A file path resolves to its
    // volume too.
    EnvOverride home("HOME", m_root.c_str());
    const fs::space_info expected = fs::space(m_root);
    // Other programs write meanwhile: the free figures may move a little, the size may not.
    const ULONGLONG slack = 256ull << 20;
    for (const std::wstring& path : {W(m_root), std::wstring(L"C:\\"), W(m_outside + "/keep.txt")}) {
        SCOPED_TRACE(winapi::WideToUtf8(path));
        ULARGE_INTEGER available{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free));
        // Total must match exactly, while available and free may drift within 256 MiB. Available
        // never exceeds free.
        EXPECT_EQ(total.QuadPart, expected.capacity);
        EXPECT_NEAR(static_cast<double>(available.QuadPart), static_cast<double>(expected.available),
                    static_cast<double>(slack));
        EXPECT_NEAR(static_cast<double>(free.QuadPart), static_cast<double>(expected.free),
                    static_cast<double>(slack));
        EXPECT_LE(available.QuadPart, free.QuadPart);
        // Each output may be left out.
        EXPECT_TRUE(GetDiskFreeSpaceExW(path.c_str(), nullptr, nullptr, &free));
    }
    // A folder that is not there: a failure that leaves the outputs alone.
    ULARGE_INTEGER untouched{};
    // A marker value proves that a failed call leaves its outputs unchanged.
    untouched.QuadPart = 7;
    EXPECT_FALSE(GetDiskFreeSpaceExW(W(m_root + "/missing/deeper").c_str(), &untouched, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(untouched.QuadPart, 7u);
}

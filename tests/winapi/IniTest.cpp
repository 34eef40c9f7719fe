/*
 * Exercises the private-profile functions against real files: reading strings and integers,
 * listing sections and keys, writing and deleting, refusing text that would break a file, the
 * narrow forms under two ANSI code pages, and concurrent readers and writers. The fixture gives
 * each test its own temporary folder. Each test writes a file with WriteBytes, calls the functions
 * by path, and checks either their results or the raw bytes with ReadBytes. Get and List wrap
 * GetPrivateProfileStringW so that a case can compare a length and a text, or a list of names.
 * kSample is the shared file whose lines hold the rules the reading tests check.
 */
#include "platform/winapi/Ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Splits a NUL-separated list ending in a double NUL.
std::vector<std::wstring> SplitList(const wchar_t* buffer) {
    // Each name starts just past the previous name's NUL, so p advances by that name's length plus
    // one. The loop stops at an empty name, which is the second NUL. A buffer that starts with NUL
    // gives an empty vector.
    std::vector<std::wstring> names;
    for (const wchar_t* p = buffer; *p != L'\0'; p += names.back().size() + 1)
        names.emplace_back(p);
    return names;
}

class IniTest : public ::testing::Test {
protected:
    std::wstring File() const { return m_file.wstring(); }

    // length is what the call returned, the characters copied without the terminator; text is the
    // buffer up to its first NUL.
    struct Got {
        DWORD length;
        std::wstring text;
    };
    Got Get(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue = L"<def>",
            DWORD size = 256) const {
        // The call is told about size units, but the buffer has one more, and the '#' fill marks
        // every unit the call does not write.
        std::vector<wchar_t> buffer(size + 1, L'#');
        const DWORD length =
            GetPrivateProfileStringW(section, key, defaultValue, buffer.data(), size, File().c_str());
        return {length, std::wstring(buffer.data())};
    }
    // A null key asks for the section's key names, and a null section asks for the section names;
    // both come as one NUL-separated list that SplitList breaks up.
    std::vector<std::wstring> List(const wchar_t* section) const {
        std::vector<wchar_t> buffer(1024, L'#');
        GetPrivateProfileStringW(section, nullptr, L"<def>", buffer.data(), 1024, File().c_str());
        return SplitList(buffer.data());
    }

    // Members are initialized in declaration order, so m_temp exists before m_folder and m_file
    // take its path.
    testsupport::TempFolder m_temp{"/tmp/vesk-initest"};
    const fs::path m_folder = m_temp.Path();
    const fs::path m_file = m_folder / "ClientConfig.ini";
};

// Version appears twice, a lower-case section of the same name follows Paths, and Flag has no '='
// at all, so the cases below can check which line wins.
const char kSample[] =
    "\xEF\xBB\xBF; settings of the client\r\n"
    "[CLIENT_CONFIG]\r\n"
    "Version = 1.2.3   \r\n"
    "  Language=\"zh-CN\"\r\n"
    "Title=' spaced inside '\r\n"
    "Half=\"open\r\n"
    "Equation=a=b\r\n"
    "Flag\r\n"
    "# not a key=1\r\n"
    "Name=\xE6\xB8\xB8\xE6\x88\x8F\r\n"
    "Version=second\r\n"
    "Count=42\r\n"
    "\r\n"
    "[ Paths ]\r\n"
    "Install=C:\\Tolvane\\Games\r\n"
    "Empty=\r\n"
    "[client_config]\r\n"
    "Late=not seen\r\n";

TEST_F(IniTest, ReadsValuesTheWindowsWay) {
    WriteBytes(m_file, kSample);
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        std::wstring value;
    };
    const Case cases[] = {
        {L"CLIENT_CONFIG", L"Version", L"1.2.3"},      // blanks around trimmed; the first key wins
        {L"client_config", L"VERSION", L"1.2.3"},      // names compare without case
        {L" CLIENT_CONFIG ", L" version ", L"1.2.3"},  // blanks around the names asked for
        {L"CLIENT_CONFIG", L"Language", L"zh-CN"},     // quotes removed
        {L"CLIENT_CONFIG", L"Title", L" spaced inside "},
        {L"CLIENT_CONFIG", L"Half", L"\"open"},        // an unmatched quote stays
        {L"CLIENT_CONFIG", L"Equation", L"a=b"},       // the first "=" separates
        {L"CLIENT_CONFIG", L"Flag", L""},              // a key without a value
        {L"CLIENT_CONFIG", L"Name", L"\u6E38\u620F"},  // UTF-8
        {L"CLIENT_CONFIG", L"# not a key", L"<def>"},  // a comment
        {L"CLIENT_CONFIG", L"Late", L"<def>"},         // only the first section of a name counts
        {L"Paths", L"Install", L"C:\\Tolvane\\Games"},
        {L"Paths", L"Empty", L""},
        {L"Paths", L"Version", L"<def>"},  // keys belong to their section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << testing::PrintToString(std::wstring(c.key)));
        // The returned length must equal the characters of the value, so it never counts the
        // terminator.
        const Got got = Get(c.section, c.key);
        EXPECT_EQ(c.value, got.text);
        EXPECT_EQ(c.value.size(), got.length);
    }
}

TEST_F(IniTest, MissingFileSectionOrKeyGivesTheDefault) {
    // No file has been written yet, so even a section and key that the sample holds give the
    // default.
    EXPECT_EQ(L"fallback", Get(L"CLIENT_CONFIG", L"Version", L"fallback").text);
    WriteBytes(m_file, kSample);
    for (const wchar_t* section : {L"Nope", L"CLIENT_CONFIG"}) {
        const Got got = Get(section, L"Missing", L"fallback");
        EXPECT_EQ(L"fallback", got.text);
        // "fallback" is 8 characters, and the length of a default is reported the same way as a
        // found value's.
        EXPECT_EQ(8u, got.length);
    }
    // A null default is empty; trailing blanks of a default are dropped.
    const Got empty = Get(L"Nope", L"Missing", nullptr);
    EXPECT_EQ(L"", empty.text);
    EXPECT_EQ(0u, empty.length);
    // Only the default's trailing blanks go; the two leading ones stay.
    EXPECT_EQ(L"  pad", Get(L"Nope", L"Missing", L"  pad  ").text);
    // A folder is not a file.
    fs::create_directory(m_folder / "dir.ini");
    wchar_t buffer[16];
    // A folder named like a file is read as a missing file, so the 3-character default comes back.
    EXPECT_EQ(3u, GetPrivateProfileStringW(L"a", L"b", L"def", buffer, 16,
                                           (m_folder / "dir.ini").wstring().c_str()));
}

TEST_F(IniTest, LongValuesAreCutAndTerminated) {
    WriteBytes(m_file, "[S]\nk=abcdefgh\n");
    struct Case {
        DWORD size;
        DWORD length;
        std::wstring text;
    };
    // The size counts the terminator: 9 holds all 8 characters plus NUL, 8 keeps 7, 4 keeps 3, and
    // 1 leaves room only for the NUL. So whenever the value is cut, the length is size minus one.
    const Case cases[] = {{9, 8, L"abcdefgh"}, {8, 7, L"abcdefg"}, {4, 3, L"abc"}, {1, 0, L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Got got = Get(L"S", L"k", L"", c.size);
        EXPECT_EQ(c.length, got.length);
        EXPECT_EQ(c.text, got.text);
    }
    // The default is cut the same way.
    EXPECT_EQ(L"dEF", Get(L"S", L"none", L"dEFAULT", 4).text);
    // Size 0 writes nothing.
    wchar_t untouched[2] = {L'x', L'y'};
    EXPECT_EQ(0u, GetPrivateProfileStringW(L"S", L"k", L"", untouched, 0, File().c_str()));
    // With size 0 the call returns 0, and the first unit keeps its 'x'.
    EXPECT_EQ(L'x', untouched[0]);
}

TEST_F(IniTest, ListsSectionsAndKeys) {
    WriteBytes(m_file, kSample);
    // Section names come in file order with their blanks trimmed, and the later lower-case
    // CLIENT_CONFIG adds no second entry.
    EXPECT_EQ((std::vector<std::wstring>{L"CLIENT_CONFIG", L"Paths"}), List(nullptr));
    // Keys come in file order and the second Version is listed once. Flag counts even though it
    // has no '=', and the '#' line is no key.
    EXPECT_EQ((std::vector<std::wstring>{L"Version", L"Language", L"Title", L"Half", L"Equation", L"Flag",
                                         L"Name", L"Count"}),
              List(L"client_config"));
    EXPECT_TRUE(List(L"Nope").empty());

    wchar_t buffer[32];
    // "CLIENT_CONFIG\0Paths\0\0": 20 units before the final NUL.
    EXPECT_EQ(20u, GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 32, File().c_str()));
    // 21 units are compared so that the final NUL is checked too.
    EXPECT_EQ(std::wstring(L"CLIENT_CONFIG\0Paths\0\0", 21), std::wstring(buffer, 21));
    // Too small: the last name is cut and two NULs end the buffer.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // With 18 units, "CLIENT_CONFIG" and its NUL take 14 and "Pa" and its NUL take 3, and the last
    // NUL fills unit 17. The call returns 16, two less than the size.
    EXPECT_EQ(16u, GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 18, File().c_str()));
    EXPECT_EQ(std::wstring(L"CLIENT_CONFIG\0Pa\0\0", 18), std::wstring(buffer, 18));
    // Unit 18 lies past the size given, so it keeps its '#'.
    EXPECT_EQ(L'#', buffer[18]);
    // A missing file lists nothing.
    EXPECT_EQ(0u, GetPrivateProfileStringW(nullptr, nullptr, L"def", buffer, 32,
                                           (m_folder / "none.ini").wstring().c_str()));
    // A list request does not use the default; the buffer gets an empty list, which is two NULs.
    EXPECT_EQ(L'\0', buffer[0]);
    EXPECT_EQ(L'\0', buffer[1]);
}

TEST_F(IniTest, ReadsLeadingIntegers) {
    WriteBytes(m_file,
               "[N]\nplain=42\nneg=-7\nplus=+5\nspaced=  12abc\nword=abc\nempty=\nhuge=99999999999\n"
               "quoted=\"15\"\n");
    struct Case {
        const wchar_t* key;
        UINT value;
    };
    // The file's section is "N" but the cases ask for "n", so names match without case. -7 comes
    // back as the UINT it wraps to. Blanks before the digits are skipped and reading stops at the
    // first non-digit. Text or an empty value gives the default, an overflow stops at INT_MAX, and
    // quotes are removed before the digits are read.
    const Case cases[] = {
        {L"plain", 42},    {L"neg", static_cast<UINT>(-7)},
        {L"plus", 5},      {L"spaced", 12},
        {L"word", 777},    {L"empty", 777},
        {L"missing", 777}, {L"huge", INT_MAX},
        {L"quoted", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        EXPECT_EQ(c.value, GetPrivateProfileIntW(L"n", c.key, 777, File().c_str()));
    }
    // A negative default wraps the same way, so -1 comes back as the largest UINT.
    EXPECT_EQ(static_cast<UINT>(-1), GetPrivateProfileIntW(L"N", L"missing", -1, File().c_str()));
    EXPECT_EQ(3u, GetPrivateProfileIntW(L"N", L"plain", 3, (m_folder / "none.ini").wstring().c_str()));
}

TEST_F(IniTest, WritesCreateFileSectionAndKey) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"CLIENT_CONFIG", L"Version", L"1.0", File().c_str()));
    // A new file is written with LF line ends and no BOM.
    EXPECT_EQ("[CLIENT_CONFIG]\nVersion=1.0\n", ReadBytes(m_file));
    ASSERT_TRUE(WritePrivateProfileStringW(L"CLIENT_CONFIG", L"Lang", L"en", File().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Other", L"x", L"\u6E38", File().c_str()));
    // A new key goes after the last key of its section, a new section goes at the file's end, and
    // wide text is stored as UTF-8.
    EXPECT_EQ("[CLIENT_CONFIG]\nVersion=1.0\nLang=en\n[Other]\nx=\xE6\xB8\xB8\n", ReadBytes(m_file));
    EXPECT_EQ(L"\u6E38", Get(L"other", L"X").text);
}

TEST_F(IniTest, WritesKeepCommentsOrderAndLineEnds) {
    WriteBytes(m_file,
               "\xEF\xBB\xBF; top comment\r\n"
               "[A]\r\n"
               "; about one\r\n"
               "One=1\r\n"
               "Two = 2\r\n"
               "\r\n"
               "[B]\r\n"
               "Three=3\r\n");
    // Replacing keeps the key's place and spelling; a new key goes after the section's last line.
    ASSERT_TRUE(WritePrivateProfileStringW(L"a", L"ONE", L"uno", File().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"Four", L"4", File().c_str()));
    // Lines written into this file take its CRLF ends, and the BOM and the top comment stay as
    // they were.
    EXPECT_EQ(
        "\xEF\xBB\xBF; top comment\r\n"
        "[A]\r\n"
        "; about one\r\n"
        "One=uno\r\n"
        "Two = 2\r\n"
        "Four=4\r\n"
        "\r\n"
        "[B]\r\n"
        "Three=3\r\n",
        ReadBytes(m_file));

    // A null value deletes the key; a null key the whole section with its comments.
    ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"two", nullptr, File().c_str()));
    // Keys and sections match without case: "two" removed "Two = 2" and "b" removed the whole [B]
    // block. The blank line before [B] stays with A.
    ASSERT_TRUE(WritePrivateProfileStringW(L"b", nullptr, nullptr, File().c_str()));
    EXPECT_EQ(
        "\xEF\xBB\xBF; top comment\r\n"
        "[A]\r\n"
        "; about one\r\n"
        "One=uno\r\n"
        "Four=4\r\n"
        "\r\n",
        ReadBytes(m_file));
    // Removing A takes its comment and trailing blank line too, so only the lines before the first
    // section remain.
    ASSERT_TRUE(WritePrivateProfileStringW(L"A", nullptr, nullptr, File().c_str()));
    EXPECT_EQ("\xEF\xBB\xBF; top comment\r\n", ReadBytes(m_file));
}

TEST_F(IniTest, DeletingWhatIsNotThereChangesNothing) {
    const fs::path missing = m_folder / "missing.ini";
    // Deleting from a file that does not exist succeeds and creates nothing.
    EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"k", nullptr, missing.wstring().c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(L"A", nullptr, nullptr, missing.wstring().c_str()));
    EXPECT_FALSE(fs::exists(missing));

    WriteBytes(m_file, "[A]\nk=1\n");
    EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"other", nullptr, File().c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(L"Z", nullptr, nullptr, File().c_str()));
    // Deleting an absent key or section succeeds without changing a byte.
    EXPECT_EQ("[A]\nk=1\n", ReadBytes(m_file));
}

TEST_F(IniTest, RefusesTextsThatWouldBreakTheFile) {
    WriteBytes(m_file, "[A]\nk=1\n");
    struct Case {
        const char* what;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
    };
    // Each text would end a line, start a line read as a section or comment, or split a key from
    // its value, so a later read would find other keys than the ones written.
    const Case cases[] = {
        {"line break in value", L"A", L"k", L"1\n[Evil]\nx=1"},
        {"carriage return in value", L"A", L"k", L"1\rx"},
        {"line break in key", L"A", L"k\nx", L"1"},
        {"equals in key", L"A", L"a=b", L"1"},
        {"key read as a section", L"A", L"[B]", L"1"},
        {"key read as a comment", L"A", L";k", L"1"},
        {"line break in section", L"A]\n[B", L"k", L"1"},
        {"null section", nullptr, L"k", L"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error is reset first so that the value checked comes from this call.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, File().c_str()));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
    // No refused call changed the file.
    EXPECT_EQ("[A]\nk=1\n", ReadBytes(m_file));
}

TEST_F(IniTest, WriteIntoMissingFolderFails) {
    const fs::path path = m_folder / "no" / "such.ini";
    EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"k", L"1", path.wstring().c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    // The write does not create missing folders.
    EXPECT_FALSE(fs::exists(m_folder / "no"));
}

TEST_F(IniTest, AcceptsBackslashesAndRelativeNames) {
    // A path written with backslashes names the same file as its slash form.
    const std::wstring windowsForm = m_folder.wstring() + L"\\Deployment.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"Site", L"Address", L"http://127.0.0.1", windowsForm.c_str()));
    EXPECT_EQ("[Site]\nAddress=http://127.0.0.1\n", ReadBytes(m_folder / "Deployment.ini"));

    const fs::path previous = fs::current_path();
    fs::current_path(m_folder);
    wchar_t buffer[64];
    const DWORD length = GetPrivateProfileStringW(L"Site", L"Address", L"", buffer, 64, L"Deployment.ini");
    // The working directory is restored right after the only call that needs it and before any
    // check can fail, so later tests do not run in the temporary folder.
    fs::current_path(previous);
    // 16 is the number of characters in the value, without the terminator.
    EXPECT_EQ(16u, length);
    EXPECT_EQ(std::wstring(L"http://127.0.0.1"), buffer);
}

TEST_F(IniTest, NarrowFormsUseTheAnsiCodePage) {
    const std::string path = m_file.string();
    // UTF-8 as the ANSI page: a cut value never splits a character.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "name", "\xE6\xB8\xB8\xE6\x88\x8F", path.c_str()));
    char buffer[16];
    // Narrow lengths count bytes, here the six bytes of the value.
    EXPECT_EQ(6u, GetPrivateProfileStringA("S", "NAME", "", buffer, 16, path.c_str()));
    EXPECT_STREQ("\xE6\xB8\xB8\xE6\x88\x8F", buffer);
    // A size of 6 leaves room for five bytes, yet the result stops at 3, on a character boundary.
    EXPECT_EQ(3u, GetPrivateProfileStringA("S", "name", "", buffer, 6, path.c_str()));
    EXPECT_STREQ("\xE6\xB8\xB8", buffer);

    // GBK as the ANSI page: the file stays UTF-8.
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    // Every call under code page 936 runs before the page is restored, and the restore comes
    // before any check that could end the test, so later tests keep CP_UTF8.
    const bool wrote = WritePrivateProfileStringA("S", "gbk", "\xD6\xD0\xCE\xC4", path.c_str());
    const DWORD length = GetPrivateProfileStringA("S", "name", "", buffer, 16, path.c_str());
    const UINT number = GetPrivateProfileIntA("s", "missing", 5, path.c_str());
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    EXPECT_TRUE(wrote);
    EXPECT_EQ(4u, length);
    // The value written as UTF-8 earlier comes out converted to code page 936, in 4 bytes.
    EXPECT_STREQ("\xD3\xCE\xCF\xB7", buffer);
    // Section names still match without case under the other page, and the missing key gives the
    // default.
    EXPECT_EQ(5u, number);
    EXPECT_EQ(L"\u4E2D\u6587", Get(L"S", L"gbk").text);
    // The key written through code page 936 is stored in the file as UTF-8.
    EXPECT_NE(std::string::npos, ReadBytes(m_file).find("gbk=\xE4\xB8\xAD\xE6\x96\x87\n"));
}

TEST_F(IniTest, WriteReplacesTheWholeFileAtOnce) {
    WriteBytes(m_file, "[Data]\nvalue=start\n[End]\nlast=1\n");
    // The chmod lets the end of the test see whether replacing the file kept its mode bits.
    ASSERT_EQ(0, ::chmod(m_file.c_str(), 0640));
    // A reader of the raw bytes, outside the process's lock as another program would be, must
    // always see a whole file: every write keeps the trailing section.
    std::atomic<bool> done{false};
    // The reader compares the tail of each read with the [End] section, which never changes, and
    // counts any read that lacks it as partial. The reads == 0 condition keeps the loop going
    // until at least one read has happened.
    auto reader = std::async(std::launch::async, [&] {
        int partial = 0;
        int reads = 0;
        const std::string trailer = "[End]\nlast=1\n";
        while (!done.load() || reads == 0) {
            const std::string bytes = ReadBytes(m_file);
            ++reads;
            if (bytes.size() < trailer.size() ||
                bytes.compare(bytes.size() - trailer.size(), trailer.size(), trailer) != 0) {
                ++partial;
            }
        }
        return partial;
    });
    for (int i = 0; i < 300; ++i) {
        // Lengths cycle through 1000, 4000 and up to 19000 as i % 7 goes from 0 to 6, so the file
        // grows and shrinks between writes, and the letter changes on each one.
        const std::wstring value(static_cast<size_t>(1000 + (i % 7) * 3000),
                                 static_cast<wchar_t>(L'a' + i % 26));
        ASSERT_TRUE(WritePrivateProfileStringW(L"Data", L"value", value.c_str(), File().c_str()));
    }
    done = true;
    EXPECT_EQ(0, reader.get());
    // Nothing is left behind, and the file keeps its permissions.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
    struct stat st {};
    ASSERT_EQ(0, ::stat(m_file.c_str(), &st));
    // Only the permission bits are compared.
    EXPECT_EQ(0640u, st.st_mode & 0777u);
}

TEST_F(IniTest, WritesFromManyThreadsAreNotLost) {
    constexpr int kThreads = 6;
    constexpr int kKeysEach = 25;
    std::vector<std::future<bool>> writers;
    for (int t = 0; t < kThreads; ++t) {
        // Every write reads, changes and writes back the whole file, so an update lost between
        // threads would drop keys from the count below.
        writers.push_back(std::async(std::launch::async, [this, t] {
            bool ok = true;
            for (int k = 0; k < kKeysEach; ++k) {
                const std::wstring key = L"t" + std::to_wstring(t) + L"k" + std::to_wstring(k);
                // The write comes before "&& ok", so it still runs after an earlier write failed.
                ok = WritePrivateProfileStringW(L"Shared", key.c_str(), std::to_wstring(k).c_str(),
                                                File().c_str()) &&
                     ok;
            }
            return ok;
        }));
    }
    for (auto& writer : writers)
        EXPECT_TRUE(writer.get());
    // 6 threads times 25 keys give 150 distinct names, and all of them must be listed.
    EXPECT_EQ(static_cast<size_t>(kThreads * kKeysEach), List(L"Shared").size());
    // This is thread 5's last key, written with k = 24.
    EXPECT_EQ(24u, GetPrivateProfileIntW(L"Shared", L"t5k24", -1, File().c_str()));
}

}  // namespace

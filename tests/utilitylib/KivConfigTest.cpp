/*
 * Tests CKivConfig, which loads settings from an XML file named ZorvConfig.fig in the program
 * folder into public members and rewrites single elements of that file through SaveConfig. The
 * fixture deletes the file before and after each test, so tests share nothing on disk. Load cases
 * write the file, run LoadConfig on a config filled with preset values, and compare all seven
 * members, so a member still at its preset shows the load never reached that element. Save cases
 * reload or reparse the file to see what was written, and check that a failed save leaves its
 * bytes unchanged.
 */
#include "utilitylib/KivConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/markup/MarkupXml.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The file as the installation ships it.
const char kShipped[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<KivSystem>\n"
    "\t<Version Value=\"1.0.3.7\" Build=\"17\" />\n"
    "\t<LastLoginUser Value=\"player@example.com\" />\n"
    "\t<LogServerAddr Ip=\"10.0.0.5\" Port=\"8090\" />\n"
    "\t<ToolTip Value=\"3\" />\n"
    "\t<FirstOpen Value=\"false\" />\n"
    "\t<PromotionExeGame Value=\"1004\" />\n"
    "</KivSystem>\n";

// Values a load must not touch unless it reads the element.
CKivConfig Preset() {
    // Every preset differs from the constructor defaults, including FirstOpen false where the
    // default is true, so any member a load writes becomes visible.
    CKivConfig config;
    config.m_strVersion = L"preset-version";
    config.m_strLastLoginUser = L"preset-user";
    config.m_strLogServerIp = L"preset-ip";
    config.m_nLogServerPort = -7;
    config.m_strToolTip = L"preset-tip";
    config.m_bFirstOpen = false;
    config.m_strPromotionExeGame = L"preset-game";
    return config;
}

// Mirrors the config's members in a fixed order so a row can give all expected values as one brace
// list.
struct Members {
    std::wstring version;
    std::wstring lastLoginUser;
    std::wstring logServerIp;
    int logServerPort;
    std::wstring toolTip;
    bool firstOpen;
    std::wstring promotionExeGame;
};

Members Of(const CKivConfig& c) {
    return {c.m_strVersion, c.m_strLastLoginUser, c.m_strLogServerIp,     c.m_nLogServerPort,
            c.m_strToolTip, c.m_bFirstOpen,       c.m_strPromotionExeGame};
}

// Compares field by field so a failure names the member that differs.
void ExpectMembers(const CKivConfig& config, const Members& expected) {
    const Members actual = Of(config);
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.lastLoginUser, expected.lastLoginUser);
    EXPECT_EQ(actual.logServerIp, expected.logServerIp);
    EXPECT_EQ(actual.logServerPort, expected.logServerPort);
    EXPECT_EQ(actual.toolTip, expected.toolTip);
    EXPECT_EQ(actual.firstOpen, expected.firstOpen);
    EXPECT_EQ(actual.promotionExeGame, expected.promotionExeGame);
}

// The expected state whenever a load must change nothing.
const Members kPresetMembers = Of(Preset());

class KivConfigTest : public ::testing::Test {
protected:
    // Removing the file in both SetUp and TearDown keeps a file left by an earlier test or run out
    // of this one.
    void SetUp() override { RemoveFile(); }
    void TearDown() override { RemoveFile(); }

    // The file lives in the program folder, which is this test program's own folder.
    static std::string NativePath() { return winapi::WideToUtf8(winapi::ProgramFolder()) + "ZorvConfig.fig"; }

    // Owner permissions are restored first so a file made read-only by a save case can be removed;
    // remove_all also clears a folder created under this name, and errors are ignored because only
    // absence matters.
    static void RemoveFile() {
        std::error_code ignored;
        fs::permissions(NativePath(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(NativePath(), ignored);
    }

    // Wraps the body in an XML declaration and the KivSystem root, so cases list only child
    // elements.
    static void WriteFile(const std::string& body) {
        WriteBytes(NativePath(), "<?xml version=\"1.0\"?>\n<KivSystem>" + body + "</KivSystem>\n");
    }
};

// Defaults are empty texts, port 0 and FirstOpen true.
TEST_F(KivConfigTest, ConstructionGivesEveryMemberAValue) {
    CKivConfig config;
    ExpectMembers(config, {L"", L"", L"", 0, L"", true, L""});
}

TEST_F(KivConfigTest, CopyAndAssignmentCopyEveryMember) {
    const CKivConfig preset = Preset();
    CKivConfig copy(preset);
    ExpectMembers(copy, kPresetMembers);
    CKivConfig assigned;
    assigned = preset;
    ExpectMembers(assigned, kPresetMembers);
}

// The shipped file must load fully, FirstOpen "false" and the promotion value included.
TEST_F(KivConfigTest, LoadReadsTheShippedFile) {
    WriteBytes(NativePath(), kShipped);
    CKivConfig config;
    ASSERT_TRUE(config.LoadConfig());
    ExpectMembers(config, {L"1.0.3.7", L"player@example.com", L"10.0.0.5", 8090, L"3", false, L"1004"});
}

// The rows show Version, LastLoginUser, LogServerAddr and ToolTip are required in that order: when
// one is not found after the previous, LoadConfig returns false, members read before it keep their
// new values and later ones their presets. FirstOpen is optional; without it the load sets true,
// and with it only the exact text "true" gives true. PromotionExeGame is read whether it comes
// before or after FirstOpen, and its absence does not fail the load.
TEST_F(KivConfigTest, LoadFollowsTheElementOrder) {
    const std::string version = "<Version Value=\"2.0\"/>";
    const std::string user = "<LastLoginUser Value=\"u\"/>";
    const std::string server = "<LogServerAddr Ip=\"1.2.3.4\" Port=\"99\"/>";
    const std::string tip = "<ToolTip Value=\"5\"/>";
    const std::string game = "<PromotionExeGame Value=\"77\"/>";
    // The four elements every successful load needs, in the order it looks for them.
    const std::string required = version + user + server + tip;
    struct Case {
        const char* label;
        std::string body;
        bool result;
        Members expected;
    };
    // The port rows show leading digits are kept ("12ab" gives 12), text with no digits gives 0,
    // blanks and a sign are accepted, and 99999999999 is clamped to 2147483647; a missing Ip reads
    // as empty.
    const std::vector<Case> cases = {
        {"no FirstOpen: first start, and the game after ToolTip is still read",
         required + game,
         true,
         {L"2.0", L"u", L"1.2.3.4", 99, L"5", true, L"77"}},
        {"FirstOpen exactly true",
         required + "<FirstOpen Value=\"true\"/>",
         true,
         {L"2.0", L"u", L"1.2.3.4", 99, L"5", true, L"preset-game"}},
        {"FirstOpen with a capital T",
         required + "<FirstOpen Value=\"True\"/>" + game,
         true,
         {L"2.0", L"u", L"1.2.3.4", 99, L"5", false, L"77"}},
        {"FirstOpen as a digit",
         required + "<FirstOpen Value=\"1\"/>",
         true,
         {L"2.0", L"u", L"1.2.3.4", 99, L"5", false, L"preset-game"}},
        {"FirstOpen without Value",
         required + "<FirstOpen/>",
         true,
         {L"2.0", L"u", L"1.2.3.4", 99, L"5", false, L"preset-game"}},
        {"the game before FirstOpen is read too",
         required + game + "<FirstOpen Value=\"true\"/>",
         true,
         {L"2.0", L"u", L"1.2.3.4", 99, L"5", true, L"77"}},
        {"ToolTip before LogServerAddr",
         version + user + tip + server,
         false,
         {L"2.0", L"u", L"1.2.3.4", 99, L"preset-tip", false, L"preset-game"}},
        {"LastLoginUser missing",
         version + server + tip,
         false,
         {L"2.0", L"preset-user", L"preset-ip", -7, L"preset-tip", false, L"preset-game"}},
        {"Version missing", user + server + tip, false, kPresetMembers},
        {"other elements and attributes are passed over",
         "<Extra/>" + version + "<Extra/>" + user + "<LogServerAddr Port=\"12ab\" Other=\"x\"/>" + tip,
         true,
         {L"2.0", L"u", L"", 12, L"5", true, L"preset-game"}},
        {"missing attributes read empty",
         "<Version/><LastLoginUser/><LogServerAddr/><ToolTip/>",
         true,
         {L"", L"", L"", 0, L"", true, L"preset-game"}},
        {"a port that is not a number",
         version + user + "<LogServerAddr Ip=\"h\" Port=\"port\"/>" + tip,
         true,
         {L"2.0", L"u", L"h", 0, L"5", true, L"preset-game"}},
        {"a port with blanks and a sign",
         version + user + "<LogServerAddr Ip=\"h\" Port=\" -15\"/>" + tip,
         true,
         {L"2.0", L"u", L"h", -15, L"5", true, L"preset-game"}},
        {"a port beyond int",
         version + user + "<LogServerAddr Ip=\"h\" Port=\"99999999999\"/>" + tip,
         true,
         {L"2.0", L"u", L"h", 2147483647, L"5", true, L"preset-game"}},
    };
    // Each row rewrites the file and starts from the presets, so rows stay independent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(c.body);
        CKivConfig config = Preset();
        EXPECT_EQ(config.LoadConfig(), c.result);
        ExpectMembers(config, c.expected);
    }
}

// Whether the file is missing, malformed, rooted elsewhere, empty or a folder, LoadConfig must
// return false and leave every preset in place.
TEST_F(KivConfigTest, LoadWithoutAUsableFileChangesNothing) {
    struct Case {
        const char* label;
        const char* content;  // null: no file
    };
    const std::vector<Case> cases = {
        {"no file", nullptr},
        {"not well formed", "<KivSystem><Version Value=\"1\"></KivSystem>"},
        {"another root", "<Other><Version Value=\"1\"/></Other>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the file the previous row wrote, so the "no file" row really has none.
        RemoveFile();
        if (c.content != nullptr) {
            WriteBytes(NativePath(), c.content);
        }
        CKivConfig config = Preset();
        EXPECT_FALSE(config.LoadConfig());
        ExpectMembers(config, kPresetMembers);
    }
    RemoveFile();
    // A folder at the file's path; TearDown removes it through remove_all.
    fs::create_directory(NativePath());
    CKivConfig config = Preset();
    EXPECT_FALSE(config.LoadConfig()) << "a folder of that name";
    ExpectMembers(config, kPresetMembers);
}

// SaveConfig works on the file, not on the writer's members: a fresh writer saves, and a separate
// config loads the result.
TEST_F(KivConfigTest, SaveChangesOneValueAndKeepsTheRest) {
    WriteBytes(NativePath(), kShipped);
    CKivConfig writer;
    ASSERT_TRUE(writer.SaveConfig(L"Version", L"1.0.4.0"));
    ASSERT_TRUE(writer.SaveConfig(L"ToolTip", L"7"));

    CKivConfig config;
    ASSERT_TRUE(config.LoadConfig());
    ExpectMembers(config, {L"1.0.4.0", L"player@example.com", L"10.0.0.5", 8090, L"7", false, L"1004"});
    // The raw bytes show the element was rewritten in place with only Value changed and Build
    // kept.
    EXPECT_NE(ReadBytes(NativePath()).find("<Version Value=\"1.0.4.0\" Build=\"17\" />"), std::string::npos)
        << "other attributes stay";
}

// A missing element is added as the last child of the root with only a Value attribute, on its own
// tab-indented line.
TEST_F(KivConfigTest, SaveAppendsAMissingElementAsTheLastChild) {
    WriteFile("<Version Value=\"2.0\"/><LogServerAddr Ip=\"\" Port=\"0\"/><ToolTip Value=\"0\"/>");
    CKivConfig writer;
    ASSERT_TRUE(writer.SaveConfig(L"LastLoginUser", L"newcomer"));

    // The file is reparsed independently and the root's children listed in order; GetAttrib after
    // the loop reads from the last element found, which must be the appended one.
    CMarkupXml xml;
    ASSERT_TRUE(xml.Load(winapi::FromNativePath(NativePath())));
    ASSERT_TRUE(xml.FindElem(L"KivSystem"));
    ASSERT_TRUE(xml.IntoElem());
    std::vector<std::wstring> names;
    while (xml.FindElem()) {
        names.push_back(xml.GetTagName());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Version", L"LogServerAddr", L"ToolTip", L"LastLoginUser"}));
    EXPECT_EQ(xml.GetAttrib(L"Value"), L"newcomer");
    EXPECT_NE(ReadBytes(NativePath()).find("\t<LastLoginUser Value=\"newcomer\" />\n</KivSystem>"),
              std::string::npos)
        << "only the Value attribute";
}

// Saving FirstOpen into a file that lacks it appends it after PromotionExeGame: every value of the
// saved file still loads.
TEST_F(KivConfigTest, AFileSavedWithANewFirstOpenKeepsEveryValueReadable) {
    WriteFile(
        "<Version Value=\"2.0\"/><LastLoginUser Value=\"u\"/><LogServerAddr Ip=\"h\" Port=\"1\"/>"
        "<ToolTip Value=\"5\"/><PromotionExeGame Value=\"77\"/>");
    CKivConfig writer;
    // Reloading into presets then shows both the appended FirstOpen and the PromotionExeGame ahead
    // of it are read.
    ASSERT_TRUE(writer.SaveConfig(L"FirstOpen", L"false"));
    CKivConfig config = Preset();
    ASSERT_TRUE(config.LoadConfig());
    ExpectMembers(config, {L"2.0", L"u", L"h", 1, L"5", false, L"77"});
}

// The account mixes non-ASCII characters with the XML specials less-than, ampersand, quote and
// greater-than; saving and loading must return the identical wide string.
TEST_F(KivConfigTest, SavedNonAsciiTextsLoadBack) {
    WriteBytes(NativePath(), kShipped);
    const std::wstring account = L"\u73a9\u5bb6 Jos\u00e9 <&\">";
    CKivConfig writer;
    ASSERT_TRUE(writer.SaveConfig(L"LastLoginUser", account));
    CKivConfig config;
    ASSERT_TRUE(config.LoadConfig());
    EXPECT_EQ(config.m_strLastLoginUser, account);
}

// Saving with no file present reports success and still creates no file.
TEST_F(KivConfigTest, SaveWithoutAFileCreatesNone) {
    CKivConfig writer;
    EXPECT_TRUE(writer.SaveConfig(L"FirstOpen", L"false"));
    EXPECT_FALSE(fs::exists(NativePath()));
}

// Each row must make SaveConfig return false and leave the file byte for byte as written: a
// read-only file, malformed text, a different root, an empty element name, or a name containing a
// space.
TEST_F(KivConfigTest, SaveThatCannotWriteReportsFailureAndLeavesTheFile) {
    struct Case {
        const char* label;
        std::string content;
        bool readOnly;
        const wchar_t* element;
    };
    const std::vector<Case> cases = {
        {"read-only file", kShipped, true, L"FirstOpen"},
        {"not well formed", "<KivSystem><Version Value=\"1\">", false, L"Version"},
        {"another root", "<Other><Version Value=\"1\"/></Other>", false, L"Version"},
        {"empty element name", kShipped, false, L""},
        {"element name that is no XML name", kShipped, false, L"Last Login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Restores permissions and deletes the previous row's file, which may be read-only, before
        // writing this row's content.
        RemoveFile();
        WriteBytes(NativePath(), c.content);
        if (c.readOnly) {
            // ASSERT stops the test if the file could not be made read-only, since the save would
            // then be tested against a writable file.
            ASSERT_EQ(::chmod(NativePath().c_str(), 0444), 0);
        }
        CKivConfig writer;
        EXPECT_FALSE(writer.SaveConfig(c.element, L"changed"));
        EXPECT_EQ(ReadBytes(NativePath()), c.content);
    }
}

}  // namespace

/*
 * Tests CUserOperateLogFacade through a FakeRootFacade. SetUp removes the log folder, registers
 * the facade with the fake root and initializes it. Each test then calls SetParameter and
 * SendOperateLog and reads back the daily operate_*.log files, parsing every line as JSON and
 * checking it member by member. The tests cover the identity kept from the latest SetParameter,
 * appending to an existing file, file and folder modes, escaping of non-ASCII and special text,
 * whole lines under concurrent writers, and that Process records nothing. TearDown releases the
 * facade and sets the ANSI code page back to UTF-8.
 */
#include "operatelog/UserOperateLogFacade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packet/Packet.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/JsonRead.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The log folder is the daily loggers' folder in the program folder, this test program's own.
std::string LogFolder() {
    // Computed on every call; SetUp removes this folder whole, so every test starts with no log
    // folder.
    return winapi::WideToUtf8(winapi::ProgramFolder()) + "log";
}

// The name carries the local date, e.g. 5 March 2024 gives operate_2024-03-05.log, the name the
// facade's file must have.
std::string FileFor(const std::tm& local) {
    char name[64] = {};
    std::strftime(name, sizeof(name), "operate_%Y-%m-%d.log", &local);
    return LogFolder() + "/" + name;
}

// localtime_r fills a local tm, so the concurrent test's threads share no static result as they
// would with localtime.
std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Numbers default to -1 and the result to false, so a line whose members have the wrong types
// shows as mismatched values instead of passing.
struct Record {
    std::string category;
    std::string uid, userid, ip, version, logintime, describe;
    int operatetype = -1;
    int operatenum = -1;
    bool operateresult = false;
};

// A missing or non-string member is reported with its key, and an empty string is returned so the
// caller can go on comparing.
std::string TextMember(const Json::Value& object, const char* key) {
    const Json::Value* member = object.find(key, key + std::strlen(key));
    EXPECT_TRUE(member != nullptr && member->isString()) << key;
    return member != nullptr && member->isString() ? member->asString() : std::string();
}

// One line of the file as a record, with the types of its members checked.
Record Parse(const std::string& line) {
    Record record;
    std::optional<Json::Value> root = jsonread::Parse(line);
    EXPECT_TRUE(root && root->isObject()) << line;
    if (!root || !root->isObject()) {
        return record;
    }
    const Json::Value& head = (*root)["head"];
    const Json::Value& body = (*root)["body"];
    // head must hold exactly one member and body exactly eleven, so an extra or missing member
    // fails even when every checked member is right.
    EXPECT_EQ(head.size(), 1u);
    EXPECT_EQ(body.size(), 11u);
    record.category = TextMember(head, "category");
    record.uid = TextMember(body, "uid");
    record.userid = TextMember(body, "userid");
    record.ip = TextMember(body, "ip");
    record.version = TextMember(body, "version");
    record.logintime = TextMember(body, "logintime");
    record.describe = TextMember(body, "describe");
    // operatetime and IEVersion are only checked to be strings; their values are not compared.
    TextMember(body, "operatetime");
    TextMember(body, "IEVersion");
    EXPECT_TRUE(body["operatetype"].isInt() && body["operatenum"].isInt() && body["operateresult"].isBool());
    // The numbers are taken only when all three have the right types; otherwise the record keeps
    // -1, -1 and false.
    if (body["operatetype"].isInt() && body["operatenum"].isInt() && body["operateresult"].isBool()) {
        record.operatetype = body["operatetype"].asInt();
        record.operatenum = body["operatenum"].asInt();
        record.operateresult = body["operateresult"].asBool();
    }
    return record;
}

class UserOperateLogFacadeTest : public ::testing::Test {
protected:
    // The folder is removed before the facade is registered and initialized, so a file left from
    // an earlier run cannot add lines; Initialize must return 1.
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(LogFolder(), ignored);
        m_Root.SetModule(ModuleNumber::kUserOperateLogFacade, &m_Facade);
        ASSERT_EQ(m_Facade.Initialize(), 1);
    }
    void TearDown() override {
        m_Facade.Release();
        // Restored after every test so each one starts with UTF-8 as the ANSI code page.
        ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    }

    // Every line written since `before`: today's file, and the next day's when midnight passed.
    std::vector<std::string> Lines(const std::tm& before) const {
        // A set, so both names collapse to one file when the date did not change. Across midnight
        // the earlier date sorts first, which keeps the lines in write order.
        std::set<std::string> files = {FileFor(before), FileFor(LocalNow())};
        std::vector<std::string> lines;
        for (const std::string& file : files) {
            std::istringstream in(ReadBytes(file));
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared before m_Facade so it is constructed first, because the facade is given its
    // address.
    FakeRootFacade m_Root;
    CUserOperateLogFacade m_Facade{&m_Root};
};

TEST_F(UserOperateLogFacadeTest, EachOperationIsOneJsonLineWithTheCurrentIdentity) {
    const std::tm before = LocalNow();
    // This record comes before any SetParameter, so its identity members must be present as empty
    // strings.
    m_Facade.SendOperateLog(11, 1, false, L"Wrong password");
    m_Facade.SetParameter(L"1001", L"player", L"192.168.1.20", L"1.0.3.7", L"2024/3/5 9:7:3");
    m_Facade.SendOperateLog(11, 1, true, L"Login success");
    m_Facade.SetParameter(L"1002", L"other", L"10.0.0.1", L"1.0.4.0", L"2024/3/6 10:0:0");
    m_Facade.SendOperateLog(6, 4, true, L"Login automatically");

    const std::vector<std::string> lines = Lines(before);
    ASSERT_EQ(lines.size(), 3u);
    struct Expected {
        const char *uid, *userid, *ip, *version, *logintime;
        int type, num;
        bool result;
        const char* describe;
    };
    // One entry per line in write order; each line carries the identity from the latest
    // SetParameter before it.
    const Expected expected[] = {
        {"", "", "", "", "", 11, 1, false, "Wrong password"},
        {"1001", "player", "192.168.1.20", "1.0.3.7", "2024/3/5 9:7:3", 11, 1, true, "Login success"},
        {"1002", "other", "10.0.0.1", "1.0.4.0", "2024/3/6 10:0:0", 6, 4, true, "Login automatically"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Record r = Parse(lines[i]);
        const Expected& e = expected[i];
        EXPECT_EQ(r.category, "vizeriv_oss");
        EXPECT_EQ(r.uid, e.uid);
        EXPECT_EQ(r.userid, e.userid);
        EXPECT_EQ(r.ip, e.ip);
        EXPECT_EQ(r.version, e.version);
        EXPECT_EQ(r.logintime, e.logintime);
        EXPECT_EQ(r.operatetype, e.type);
        EXPECT_EQ(r.operatenum, e.num);
        EXPECT_EQ(r.operateresult, e.result);
        EXPECT_EQ(r.describe, e.describe);
    }
}

TEST_F(UserOperateLogFacadeTest, RecordsAreAppendedToAnExistingFile) {
    const std::tm before = LocalNow();
    // The earlier line is no record; the facade must append after it rather than truncate the
    // file.
    WriteBytes(FileFor(before), "{\"earlier\":1}\n");
    m_Facade.SendOperateLog(11, 3, true, L"Update http download");
    const std::vector<std::string> lines = Lines(before);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "{\"earlier\":1}");
    EXPECT_EQ(Parse(lines.back()).describe, "Update http download");
}

// The records tell what the player did: the file and the log folder are the user's alone, also when an
// earlier one was left open to others.
TEST_F(UserOperateLogFacadeTest, TheRecordsAreTheUsersAlone) {
    const struct {
        const char* name;
        mode_t folderMode;  // 0: no folder yet
        mode_t fileMode;    // 0: no file yet
    } cases[] = {
        {"a new folder and file", 0, 0},
        {"an open folder and file left behind", 0755, 0644},
        {"a file others may write", 0700, 0666},
    };
    // With umask 022, newly made files and folders would be readable by others, so the 0600 and
    // 0700 checks show that the facade sets the modes itself.
    const mode_t oldMask = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(LogFolder(), ignored);
        const std::string file = FileFor(LocalNow());
        // For example, the second case leaves a 0755 folder and a 0644 file; after one record they
        // must read 0700 and 0600.
        if (c.folderMode != 0) {
            ASSERT_TRUE(fs::create_directories(LogFolder()));
            ASSERT_EQ(chmod(LogFolder().c_str(), c.folderMode), 0);
        }
        if (c.fileMode != 0) {
            WriteBytes(file, "{\"earlier\":1}\n");
            ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
        }
        m_Facade.SendOperateLog(6, 4, true, L"Login automatically");
        // The date is taken again after writing, in case midnight passed since file was named.
        const std::string written = FileFor(LocalNow());
        struct stat info {};
        ASSERT_EQ(stat(written.c_str(), &info), 0) << written;
        // Only the permission bits are compared, leaving out the file-type bits of st_mode.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << written;
        ASSERT_EQ(stat(LogFolder().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    umask(oldMask);
}

TEST_F(UserOperateLogFacadeTest, NonAsciiAndSpecialTextsStayValidJson) {
    const std::wstring name = L"\u73a9\u5bb6 Jos\u00e9";
    const std::wstring message = L"\u5bc6\u7801\u9519\u8bef \"quoted\"\nsecond line\\";
    const std::tm before = LocalNow();
    // Null ip, version and login time must come out as empty strings, and so must the null
    // description in the second call.
    m_Facade.SetParameter(L"7", name.c_str(), nullptr, nullptr, nullptr);
    m_Facade.SendOperateLog(11, 1, false, message.c_str());
    m_Facade.SendOperateLog(3, 5, true, nullptr);
    const std::vector<std::string> lines = Lines(before);
    // The message holds a newline, a quote and a backslash; two lines means the newline was
    // escaped, and the parsed texts must equal the UTF-8 forms of the wide strings.
    ASSERT_EQ(lines.size(), 2u) << "a line break in a text is escaped, not written";
    const Record first = Parse(lines[0]);
    EXPECT_EQ(first.userid, winapi::WideToUtf8(name));
    EXPECT_EQ(first.describe, winapi::WideToUtf8(message));
    EXPECT_EQ(first.ip, "");
    EXPECT_EQ(Parse(lines[1]).describe, "");
}

TEST_F(UserOperateLogFacadeTest, ConcurrentCallersWriteWholeLines) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    const std::tm before = LocalNow();
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Every thread waits on the shared future so all of them start calling together, which
        // raises the chance of interleaved writes.
        threads.emplace_back([this, t, go] {
            go.wait();
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread sets its own identity before every record, so SetParameter and
                // SendOperateLog calls from different threads race.
                m_Facade.SetParameter(std::to_wstring(t).c_str(), L"user", L"ip", L"v", L"time");
                // Thread t writes 100 copies of its own letter, a for thread 0 through d for
                // thread 3, so a line cut short or mixed with another changes its length or fails
                // to parse.
                m_Facade.SendOperateLog(t, i, true, std::wstring(100, L'a' + t).c_str());
            }
        });
    }
    start.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> lines = Lines(before);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : lines) {
        const Record r = Parse(line);
        EXPECT_EQ(r.describe.size(), 100u);
        seen.emplace(r.operatetype, r.operatenum);
    }
    // The pair is the thread number and the loop index, so 200 distinct pairs for 200 lines means
    // no record was lost or written twice.
    EXPECT_EQ(seen.size(), lines.size()) << "every operation exactly once";
}

TEST_F(UserOperateLogFacadeTest, ProcessIgnoresPackets) {
    CPacket packet;
    packet.AddBodyKey("uid", std::string("1"));
    m_Facade.Process(&packet);
    // Both a packet and a null pointer must be accepted, and neither may create the log folder.
    m_Facade.Process(nullptr);
    EXPECT_FALSE(fs::exists(LogFolder())) << "nothing is recorded from a packet";
}

}  // namespace

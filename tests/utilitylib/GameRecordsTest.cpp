/*
 * Exercises the game records list kept as Users/shared/list.data under the program folder, through
 * VeskDownConfigUtils, and checks after each change that the VeskGameManager singleton is handed
 * the same list. The fixture wipes the Users folder and empties the manager before each test, then
 * restores the UTF-8 ANSI code page afterwards, so tests may switch pages freely. Tests cover the
 * byte-exact compact text of the file, code page conversion, reading damaged or unusual JSON,
 * removal of game folders, permissions, locking and failed writes. The last test starts this same
 * program eight times as writers, chosen by an environment variable checked during static
 * initialization, and reads the file while they change it.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

// Declared so the concurrency test can copy this process's environment into each writer it spawns.
extern char** environ;

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

namespace {

// Environment variable that turns a started copy of this program into a writer; its value is that
// writer's index.
constexpr char kWriterEnv[] = "VESK_RECORDS_TEST_WRITER";
// With 8 writers of 50 changes each, the concurrency test seeds 400 records, and each writer owns
// a contiguous run of 50 ids.
constexpr int kWriters = 8;
constexpr int kChangesPerWriter = 50;

// Callers append "Users..." straight after this folder, adding no separator of their own.
std::string ProgramFolder() {
    return winapi::WideToUtf8(winapi::ProgramFolder());
}

// Forward slashes are used here for the test's own file access, while the path the code reports
// uses backslashes (see ListLiesInTheProgramFolder).
std::string ListFile() {
    return ProgramFolder() + "Users/shared/list.data";
}

// The folder is built as base + "Tolvane\" + name, which is the shape that removal accepts as the
// game's own folder. For example, id 3 gives state 2, version_code 30 and version "1.3". Members
// not set here keep their default values.
AllGameConfigInfoModel Record(int id, const std::string& name, const std::string& base) {
    AllGameConfigInfoModel record;
    record.game_id = id;
    record.game_name = name;
    record.user_select_path = base;
    record.game_folder = base + "Tolvane\\" + name;
    record.state = 2;
    record.version_code = id * 10;
    record.version = "1." + std::to_string(id);
    return record;
}

// Compares each of the twelve members separately, so that a failure names the member that differs
// instead of reporting only an unequal record.
void ExpectSameRecord(const AllGameConfigInfoModel& expected, const AllGameConfigInfoModel& actual) {
    EXPECT_EQ(expected.game_id, actual.game_id);
    EXPECT_EQ(expected.game_name, actual.game_name);
    EXPECT_EQ(expected.md5, actual.md5);
    EXPECT_EQ(expected.savebytes, actual.savebytes);
    EXPECT_EQ(expected.totlebytes, actual.totlebytes);
    EXPECT_EQ(expected.local_path, actual.local_path);
    EXPECT_EQ(expected.game_folder, actual.game_folder);
    EXPECT_EQ(expected.game_type, actual.game_type);
    EXPECT_EQ(expected.state, actual.state);
    EXPECT_EQ(expected.version_code, actual.version_code);
    EXPECT_EQ(expected.version, actual.version);
    EXPECT_EQ(expected.user_select_path, actual.user_select_path);
}

// Keeps the list's order and any duplicate ids, so that tests can check both.
std::vector<int> Ids(const std::vector<AllGameConfigInfoModel>& list) {
    std::vector<int> ids;
    for (const AllGameConfigInfoModel& record : list) {
        ids.push_back(record.game_id);
    }
    return ids;
}

// The ids the manager singleton holds at this moment, which may differ from what the file says.
std::vector<int> ManagerIds() {
    return Ids(VeskGameManager::getInstance().GetAllGameConfigArray());
}

// rfind at position 0 is a prefix test on the file name. Passing an error code makes a missing
// Users/shared folder give an empty result instead of throwing.
std::vector<std::string> BrokenCopies() {
    std::vector<std::string> copies;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(ProgramFolder() + "Users/shared", ignored)) {
        if (entry.path().filename().string().rfind("list.data.broken-", 0) == 0) {
            copies.push_back(entry.path().string());
        }
    }
    return copies;
}

// Each test starts with no list file and an empty manager, installing games under a temporary
// folder.
class GameRecordsTest : public ::testing::Test {
protected:
    // Removing Users makes the list missing at the start of every test. The manager is a
    // singleton, so it is emptied here to drop what earlier tests handed it.
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(ProgramFolder() + "Users", ignored);
        VeskGameManager::getInstance().UpdateAllGameConfigModel({});
    }
    // Several tests switch to code page 936 and may stop early on an ASSERT, so the UTF-8 page is
    // restored here whatever happened.
    void TearDown() override { winapi::SetAnsiCodePage(CP_UTF8); }

    // The install base as the client writes it: ending with a separator.
    std::string Base() const { return m_games.Path() + "/"; }

    // Temporary folder used as the install base in records; Base() appends a separator to it.
    TempFolder m_games{"/tmp/vesk-records"};
};

TEST_F(GameRecordsTest, ListLiesInTheProgramFolder) {
    // The reported path uses backslashes, even though the tests reach the same file with forward
    // slashes.
    EXPECT_EQ(VeskDownConfigUtils::GetAllGamesListConfigPath(), ProgramFolder() + "Users\\shared\\list.data");
}

TEST_F(GameRecordsTest, ReadingAMissingListCreatesItEmpty) {
    // A missing list reads as no records and is created as a zero-byte file, not as "{}".
    EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
    ASSERT_TRUE(fs::is_regular_file(ListFile()));
    EXPECT_EQ(fs::file_size(ListFile()), 0u);
}

// The records are under "Users", which is the user's alone: made so whatever the umask lets through, and
// tightened when found open to others.
TEST_F(GameRecordsTest, TheListAndItsFoldersAreTheUsersAlone) {
    // lstat is used so that a link is judged as itself. The 07777 mask keeps the permission,
    // setuid, setgid and sticky bits, and 0 on failure makes a missing path fail every comparison.
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    // A umask of 022 would leave group and others with read access, so the expected modes of 0700
    // and 0600 show that the code sets them itself. The umask is restored before any assertion can
    // return early.
    const mode_t oldMask = ::umask(022);
    const bool written = VeskDownConfigUtils::UpdateAllGameConfigModel({Record(1, "Demo", Base())});
    ::umask(oldMask);
    ASSERT_TRUE(written);
    const std::string users = ProgramFolder() + "Users";
    for (const std::string& folder : {users, users + "/shared"}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    for (const std::string& file : {ListFile(), ListFile() + ".lock"}) {
        EXPECT_EQ(modeOf(file), 0600u) << file;
    }

    // Loosening the modes and then writing an empty list checks that an existing folder and file
    // opened to others are tightened back on the next write.
    ASSERT_EQ(::chmod((users + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(ListFile().c_str(), 0644), 0);
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    EXPECT_EQ(modeOf(users + "/shared"), 0700u);
    EXPECT_EQ(modeOf(ListFile()), 0600u);
}

// An emptied list is written as "{}", not "[]". The reader takes the object form back as no
// records, and the manager is emptied too.
TEST_F(GameRecordsTest, EmptyListIsWrittenAsAnEmptyObject) {
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(1, "Demo", Base())}));
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    EXPECT_EQ(ReadBytes(ListFile()), "{}");
    EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
    EXPECT_TRUE(ManagerIds().empty());
}

TEST_F(GameRecordsTest, RecordIsWrittenCompactlyWithSortedKeysAndReadBackWhole) {
    AllGameConfigInfoModel record;
    record.game_id = 7;
    record.game_name = "Démo";
    record.md5 = "0cc175b9c0f1b6a831c399e269772661";
    record.savebytes = 5000000000;  // sizes beyond 32 bits
    record.totlebytes = 5000000001;
    record.local_path = "D:\\Jeux é\\Tolvane\\Démo\\démo.exe";
    record.game_folder = "D:\\Jeux é\\Tolvane\\Démo";
    record.game_type = "rpg";
    record.state = 5;
    record.version_code = 12;
    record.version = "1.2";
    record.user_select_path = "D:\\Jeux é\\";
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));

    EXPECT_EQ(
        ReadBytes(ListFile()),
        R"([{"game_folder":"D:\\Jeux é\\Tolvane\\Démo","game_id":7,"game_name":"Démo","game_type":"rpg",)"
        R"("local_path":"D:\\Jeux é\\Tolvane\\Démo\\démo.exe","md5":"0cc175b9c0f1b6a831c399e269772661",)"
        R"("savebytes":5000000000,"state":5,"totlebytes":5000000001,"user_select_path":"D:\\Jeux é\\",)"
        R"("version":"1.2","version_code":12}])");
    const std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
    ASSERT_EQ(list.size(), 1u);
    ExpectSameRecord(record, list[0]);
    // The manager must hold the same single record, with every member intact.
    ASSERT_EQ(VeskGameManager::getInstance().GetAllGameConfigArray().size(), 1u);
    ExpectSameRecord(record, VeskGameManager::getInstance().GetAllGameConfigArray()[0]);
}

// The list's text is written directly, not dumped by the JSON library; it must stay byte for byte what
// the library's compact dump of the records gives, in the UTF-8 code page and in another one.
TEST_F(GameRecordsTest, WrittenTextIsTheCompactDumpOfTheRecords) {
    // Covers the empty text, JSON's escaped characters, an embedded NUL (its length of 12 is given
    // so the string does not stop at the NUL), control bytes and DEL, and multibyte characters up
    // to four bytes.
    std::vector<std::string> texts = {
        "",
        "quote \" and backslash \\ and slash /",
        std::string("nul \0 inside", 12),
        "\b\t\n\f\r \x01 \x1f \x7f",
        "Démo 中文 \xF0\x9F\x98\x80",
    };
    // Texts are scanned eight bytes at a time: escapes at every place of a word and beyond the first
    // words, after plain ASCII and after non-ASCII bytes.
    for (const char* escaped : {"\"", "\\", "\x01", "\x1f"}) {
        // The lengths sit around multiples of eight (7, 8, 9, 15, 16, 17, 31), which puts the
        // escape at the last byte of a word, at the first byte of the next word and beyond. Each
        // text holds the escape twice.
        for (const size_t before : {0, 1, 6, 7, 8, 9, 14, 15, 16, 17, 31}) {
            texts.push_back(std::string(before, 'a') + escaped + std::string(before, 'b') + escaped);
            texts.push_back("é" + std::string(before, 'a') + escaped + "中" + escaped);
        }
    }
    // In code page 936 the expected bytes are the UTF-8 dump converted to that page, as the
    // comparison below shows.
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), 936u}) {
        ASSERT_TRUE(winapi::SetAnsiCodePage(codePage));
        std::vector<AllGameConfigInfoModel> list;
        for (const std::string& text : texts) {
            const int id = static_cast<int>(list.size()) + 1;
            AllGameConfigInfoModel record = Record(id, text, Base());
            record.md5 = text;
            record.game_type = text;
            record.version = text;
            // local_path carries the odd text only in the UTF-8 page; in code page 936 it stays
            // the plain game folder.
            record.local_path = codePage == CP_UTF8 ? record.game_folder + text : record.game_folder;
            // Numbers at their limits check how they are printed: odd ids take the int64 and int
            // minimums, even ids take the int64 maximum and state 0, totlebytes is negative, and
            // version_code is INT_MAX.
            record.savebytes =
                id % 2 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
            record.totlebytes = -id;
            record.state = id % 2 ? std::numeric_limits<int>::min() : 0;
            record.version_code = std::numeric_limits<int>::max();
            list.push_back(record);
        }
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list)) << codePage;

        // The expected text is the library's conversion of each record, dumped with no indent,
        // which is the compact form.
        nlohmann::json expected = nlohmann::json::array();
        for (const AllGameConfigInfoModel& record : list) {
            expected.push_back(nlohmann::json(record));
        }
        const std::string utf8 = expected.dump();
        EXPECT_EQ(ReadBytes(ListFile()),
                  codePage == CP_UTF8 ? utf8 : CCharacterConversion::GetAnsiFromeUtf8(utf8))
            << codePage;
    }
}

// Path members are written as the page's own bytes, so the raw bytes of the folder must appear in
// the file, and reading must give back every member unchanged.
TEST_F(GameRecordsTest, PathFieldsStayInTheAnsiCodePage) {
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    const std::string gbkFolder = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
    AllGameConfigInfoModel record = Record(3, "Demo", m_games.Path() + "\\" + gbkFolder + "\\");
    record.local_path = record.game_folder + "\\game.exe";
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));

    const std::string text = ReadBytes(ListFile());
    EXPECT_NE(text.find(gbkFolder), std::string::npos) << "the file is written in the ANSI code page";
    const std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
    ASSERT_EQ(list.size(), 1u);
    ExpectSameRecord(record, list[0]);
}

// Three NULs are inserted at the middle of the text, wherever that falls, and one is added at the
// end. The reader must skip them and still find both records.
TEST_F(GameRecordsTest, NulBytesInTheListAreIgnored) {
    ASSERT_TRUE(
        VeskDownConfigUtils::UpdateAllGameConfigModel({Record(1, "A", Base()), Record(2, "B", Base())}));
    std::string text = ReadBytes(ListFile());
    text.insert(text.size() / 2, std::string(3, '\0'));
    text.push_back('\0');
    WriteBytes(ListFile(), text);
    EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1, 2}));
}

// Id 5 is stored twice. Lookup returns the first of the two, and an unknown id returns a default
// record whose game_id is -1. A lookup leaves the file unchanged, and the test expects the manager
// to hold ids 3 and 5, with one entry for the duplicated id.
TEST_F(GameRecordsTest, LookupGivesTheFirstRecordOfTheIdAndChangesNothing) {
    AllGameConfigInfoModel first = Record(5, "First", Base());
    AllGameConfigInfoModel second = Record(5, "Second", Base());
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(3, "C", Base()), first, second}));
    const std::string before = ReadBytes(ListFile());

    ExpectSameRecord(first, VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(5));
    ExpectSameRecord(AllGameConfigInfoModel(), VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(9));
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(9).game_id, -1);
    EXPECT_EQ(ReadBytes(ListFile()), before);
    EXPECT_EQ(ManagerIds(), (std::vector<int>{3, 5}));
}

TEST_F(GameRecordsTest, ReplacingARecordKeepsTheOthersAndTheirOrder) {
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(
        {Record(3, "C", Base()), Record(1, "A", Base()), Record(2, "B", Base())}));
    AllGameConfigInfoModel changed = Record(1, "A", Base());
    changed.state = 5;
    changed.local_path = changed.game_folder + "\\a.exe";

    // The single-record update replaces the record with the matching id where it stands, so the
    // order stays 3, 1, 2, and the manager sees the new state.
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(changed));
    const std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
    EXPECT_EQ(Ids(list), (std::vector<int>{3, 1, 2}));
    ExpectSameRecord(changed, list[1]);
    EXPECT_EQ(VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(1).state, 5);
}

// Each written list is kept for the next edit, copied into the storage of records an earlier edit
// replaced: whatever lengths the lists and their texts have, the next edit starts from exactly the list
// last written.
TEST_F(GameRecordsTest, EachEditStartsFromExactlyTheListLastWritten) {
    // Builds count records whose texts all have textLength characters. 'a' + id % 26 gives each id
    // its own letter in the name, so records of the same length still differ.
    const auto list = [&](int count, size_t textLength) {
        std::vector<AllGameConfigInfoModel> records;
        for (int id = 1; id <= count; ++id) {
            AllGameConfigInfoModel record = Record(id, std::string(textLength, 'a' + id % 26), Base());
            record.md5 = std::string(textLength, 'f');
            record.local_path = record.game_folder + "\\" + std::string(textLength, 'x') + ".exe";
            records.push_back(record);
        }
        return records;
    };
    const struct {
        int count;
        size_t textLength;
    } kLists[] = {{5, 40}, {2, 3}, {7, 100}, {7, 1}, {0, 0}, {3, 20}};
    for (const auto& shape : kLists) {
        SCOPED_TRACE("count " + std::to_string(shape.count) + ", texts of " +
                     std::to_string(shape.textLength));
        std::vector<AllGameConfigInfoModel> expected = list(shape.count, shape.textLength);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(expected));
        // An empty list has no record to change; a single-record update of an unknown id returns
        // false, as ReplacingAnUnknownIdChangesNothing shows.
        if (!expected.empty()) {
            AllGameConfigInfoModel& changed = expected.back();
            changed.state = 5;
            changed.version = "9.9";
            // This second edit must start from the list that the whole-list write just stored, and
            // only its last record may differ.
            ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(changed));
        }
        const std::vector<AllGameConfigInfoModel> written = VeskDownConfigUtils::GetAllGameConfigArray();
        ASSERT_EQ(Ids(written), Ids(expected));
        for (size_t i = 0; i < expected.size(); ++i) {
            ExpectSameRecord(expected[i], written[i]);
        }
        EXPECT_EQ(ManagerIds(), Ids(expected));
    }
}

// Between two changes of this process, list.data may be changed by another: replaced as every writer
// replaces it, rewritten in place (same size or not), or removed. The next change must start from what the
// file says then, and the game manager must be handed that.
TEST_F(GameRecordsTest, AChangeStartsFromTheFileAnotherWriterLeft) {
    // The library's compact dump, which WrittenTextIsTheCompactDumpOfTheRecords shows to be byte
    // for byte the writer's own text, so file contents can be compared exactly.
    const auto textOf = [](const std::vector<AllGameConfigInfoModel>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const AllGameConfigInfoModel& record : list) {
            array.push_back(nlohmann::json(record));
        }
        return array.dump();
    };
    // Truncates and rewrites the same file, unlike replaced, which writes a sibling file and
    // renames it over list.data, so both kinds of outside change are covered.
    const auto inPlace = [](const std::string& text) {
        const int fd = ::open(ListFile().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };
    const auto replaced = [](const std::string& text) {
        WriteBytes(ListFile() + ".other", text);
        ASSERT_EQ(::rename((ListFile() + ".other").c_str(), ListFile().c_str()), 0);
    };
    const struct {
        const char* what;
        // Game 1 is written with state 2, so states 4 and 3 keep the text the same length unless
        // game 3 is also added.
        int otherState;  // the state the other writer gives game 1 (one digit: the same size)
        bool addsGame;   // the other writer also adds game 3
        std::function<void(const std::string&)> write;
    } kCases[] = {
        {"replaced by a rename", 4, true, replaced},
        {"replaced by a rename, same size", 4, false, replaced},
        {"rewritten in place", 3, true, inPlace},
        {"rewritten in place, same size", 3, false, inPlace},
        {"removed", -1, false, [](const std::string&) { ASSERT_EQ(::unlink(ListFile().c_str()), 0); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<AllGameConfigInfoModel> mine = {Record(1, "One", Base()), Record(2, "Two", Base())};
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(mine));
        const std::string before = ReadBytes(ListFile());

        std::vector<AllGameConfigInfoModel> others;
        if (c.otherState >= 0) {
            others = mine;
            others[0].state = c.otherState;
            if (c.addsGame) {
                others.push_back(Record(3, "Three", Base()));
            }
            // Checks the case's own premise: the text written by the other party has the earlier
            // length exactly when no game is added.
            ASSERT_EQ(textOf(others).size() == before.size(), !c.addsGame);
        }
        // In the removal case this deletes the file, and the empty list others stays empty.
        c.write(textOf(others));

        // A change of game 2 only: it must keep what the other writer left of the rest.
        AllGameConfigInfoModel changed = mine[1];
        changed.state = 5;
        std::vector<AllGameConfigInfoModel> expected = others;
        for (AllGameConfigInfoModel& record : expected) {
            if (record.game_id == 2) {
                record = changed;
            }
        }
        // The change succeeds only when the file still holds game 2. After removal there is
        // nothing to change, so the call returns false.
        EXPECT_EQ(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(changed), !others.empty());
        if (others.empty()) {
            // No game 2 to change: nothing is written.
            EXPECT_FALSE(fs::exists(ListFile()));
            continue;
        }
        // The file must be the other writer's text with only game 2 replaced, and the manager must
        // hold exactly those records.
        EXPECT_EQ(ReadBytes(ListFile()), textOf(expected));
        const std::vector<AllGameConfigInfoModel> held =
            VeskGameManager::getInstance().GetAllGameConfigArray();
        ASSERT_EQ(Ids(held), Ids(expected));
        for (size_t i = 0; i < expected.size(); ++i) {
            ExpectSameRecord(expected[i], held[i]);
        }
    }
}

// A rewrite takes the text of a record unchanged since the last write from that write, and writes every
// record that changed anew: a change of any one member shows in the file, whatever the others are.
TEST_F(GameRecordsTest, EveryChangedMemberOfARecordIsWritten) {
    // One change for each member except game_id, eleven in all, so that every member is shown to
    // reach the file.
    const std::function<void(AllGameConfigInfoModel&)> kChanges[] = {
        [](AllGameConfigInfoModel& r) { r.game_name += "x"; },
        [](AllGameConfigInfoModel& r) { r.md5 = "0cc175b9c0f1b6a831c399e269772661"; },
        [](AllGameConfigInfoModel& r) { ++r.savebytes; },
        [](AllGameConfigInfoModel& r) { --r.totlebytes; },
        [](AllGameConfigInfoModel& r) { r.local_path += "\\game.exe"; },
        [](AllGameConfigInfoModel& r) { r.game_folder += "2"; },
        [](AllGameConfigInfoModel& r) { r.game_type = "web"; },
        [](AllGameConfigInfoModel& r) { r.state = 4; },
        [](AllGameConfigInfoModel& r) { ++r.version_code; },
        [](AllGameConfigInfoModel& r) { r.version += ".1"; },
        [](AllGameConfigInfoModel& r) { r.user_select_path += "Sub\\"; },
    };
    std::vector<AllGameConfigInfoModel> list;
    for (int id = 1; id <= 4; ++id) {
        list.push_back(Record(id, "Game " + std::to_string(id), Base()));
    }
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list));
    size_t which = 0;
    for (const auto& change : kChanges) {
        SCOPED_TRACE("change " + std::to_string(which));
        // In turn a single record's change, then the whole list given anew with one record changed.
        AllGameConfigInfoModel& record = list[which++ % list.size()];
        change(record);
        if (which % 2 == 0) {
            ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));
        } else {
            ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list));
        }
        nlohmann::json expected = nlohmann::json::array();
        for (const AllGameConfigInfoModel& each : list) {
            expected.push_back(nlohmann::json(each));
        }
        EXPECT_EQ(ReadBytes(ListFile()), expected.dump());
    }
    // The same records written again in another ANSI code page: their texts are that page's.
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    list[0].game_name = "\xE6\xB8\xB8\xE6\x88\x8F";
    list[1].user_select_path = Base() + "\xD3\xCE\xCF\xB7\\";
    // The same records are first written in the UTF-8 page, then written again in code page 936,
    // and that second write must not reuse the text stored by the first.
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list));
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list));
    {
        nlohmann::json expected = nlohmann::json::array();
        for (const AllGameConfigInfoModel& each : list) {
            expected.push_back(nlohmann::json(each));
        }
        // The dump is converted while code page 936 is still set, matching what the second write
        // produced.
        EXPECT_EQ(ReadBytes(ListFile()), CCharacterConversion::GetAnsiFromeUtf8(expected.dump()));
    }
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));

    // Records given in another order and one removed: each keeps its own text.
    std::vector<AllGameConfigInfoModel> reordered = {list[3], list[0], list[2]};
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(reordered));
    nlohmann::json expected = nlohmann::json::array();
    for (const AllGameConfigInfoModel& each : reordered) {
        expected.push_back(nlohmann::json(each));
    }
    EXPECT_EQ(ReadBytes(ListFile()), expected.dump());
    EXPECT_EQ(ManagerIds(), (std::vector<int>{1, 3, 4}));
}

// A change starts from the list last written, not from reading the file again, when that list is exactly
// what reading the file gives. In another ANSI page, Chinese names and paths in the page read back as they
// are; a character the page lacks, or path bytes that are no text in it, do not: the change must then
// start from what the file says, and the game manager must be handed that.
TEST_F(GameRecordsTest, AChangeStartsFromWhatTheFileSaysInAnotherAnsiPage) {
    // Every case runs in code page 936. readsBack says whether the name, folder and base written
    // for game 1 come back unchanged when the file is read.
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    const struct {
        const char* what;
        std::string name;
        std::string base;
        bool readsBack;
    } kCases[] = {
        {"Chinese name and path", "\xE6\xB8\xB8\xE6\x88\x8F 1", Base() + "\xD3\xCE\xCF\xB7\\", true},
        {"a character the page lacks", "\xEA\xB2\x8C\xEC\x9E\x84", Base(), false},
        {"a path byte that begins no character", "Demo", Base() + "\xFF\\", false},
        {"a path ending in a lead byte", "Demo", Base() + "x\xD3", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<AllGameConfigInfoModel> written = {Record(1, c.name, c.base),
                                                             Record(2, "Other", Base())};
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(written));
        // The expected list is whatever reading the file gives, not what was written. The two
        // differ in the cases where readsBack is false.
        std::vector<AllGameConfigInfoModel> expected = VeskDownConfigUtils::GetAllGameConfigArray();
        ASSERT_EQ(Ids(expected), (std::vector<int>{1, 2}));
        EXPECT_EQ(c.readsBack, expected[0].game_name == c.name &&
                                   expected[0].game_folder == written[0].game_folder &&
                                   expected[0].user_select_path == c.base);

        expected[1].state = 5;
        // After this change of game 2, both the manager and a fresh read must equal the list as
        // read, including game 1's converted members.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(expected[1]));
        for (const auto& list : {VeskGameManager::getInstance().GetAllGameConfigArray(),
                                 VeskDownConfigUtils::GetAllGameConfigArray()}) {
            ASSERT_EQ(Ids(list), Ids(expected));
            for (size_t i = 0; i < expected.size(); ++i) {
                ExpectSameRecord(expected[i], list[i]);
            }
        }
    }
}

TEST_F(GameRecordsTest, ReplacingAnUnknownIdChangesNothing) {
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(1, "A", Base())}));
    const std::string before = ReadBytes(ListFile());
    // The manager is handed a list that differs from the file, so it can be seen whether a failed
    // change hands it anything.
    VeskGameManager::getInstance().UpdateAllGameConfigModel({Record(4, "Mine", Base())});

    EXPECT_FALSE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(Record(9, "Nine", Base())));
    EXPECT_EQ(ReadBytes(ListFile()), before);
    EXPECT_EQ(ManagerIds(), (std::vector<int>{4})) << "the manager is handed nothing";
}

// The game folder holds nested files, a subfolder without write permission (its entries cannot be
// unlinked while that holds), a link to a folder outside, and a sibling game. The record's folder
// uses a backslash while these files use "/". Id 2 is listed twice, and removal must drop both
// records.
TEST_F(GameRecordsTest, RemovingAGameDropsEveryRecordOfItAndItsFolderOnly) {
    const AllGameConfigInfoModel game = Record(2, "Doomed", Base());
    const std::string folder = Base() + "Tolvane/Doomed";
    WriteBytes(folder + "/bin/game", "program");
    WriteBytes(folder + "/veskdownload/2.json", "{}");
    fs::create_directories(folder + "/locked");
    WriteBytes(folder + "/locked/file", "x");
    fs::permissions(folder + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    // A link inside the game folder is removed as itself; what it points at stays.
    WriteBytes(Base() + "Outside/keep.txt", "keep");
    fs::create_directory_symlink(Base() + "Outside", folder + "/link");
    WriteBytes(Base() + "Tolvane/Other/keep.txt", "keep");
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(
        {game, Record(1, "A", Base()), Record(2, "Doomed", Base()), Record(3, "Other", Base())}));

    EXPECT_TRUE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(2));
    EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1, 3}));
    EXPECT_EQ(ManagerIds(), (std::vector<int>{1, 3}));
    // symlink_status makes a leftover link at the folder's place count as existing too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(ReadBytes(Base() + "Outside/keep.txt"), "keep");
    EXPECT_EQ(ReadBytes(Base() + "Tolvane/Other/keep.txt"), "keep");
}

TEST_F(GameRecordsTest, RemovingAGameWithoutFolderOrWithoutRecord) {
    ASSERT_TRUE(
        VeskDownConfigUtils::UpdateAllGameConfigModel({Record(1, "A", Base()), Record(2, "Gone", Base())}));
    // The folder of game 2 was never created, and its records are still removed with success.
    EXPECT_TRUE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(2))
        << "a folder already gone is no failure";
    EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1}));

    const std::string before = ReadBytes(ListFile());
    // With no record left, removal of id 2 or of id 0 fails, and the file is not rewritten.
    EXPECT_FALSE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(2));
    EXPECT_FALSE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(0));
    EXPECT_EQ(ReadBytes(ListFile()), before);
}

// Records whose folder is not base + "Tolvane\" + a plain name: the record goes, nothing is deleted.
TEST_F(GameRecordsTest, RemovalNeverDeletesOutsideTheGamesOwnFolder) {
    // Each case gives a name or folder that is not base + "Tolvane\" + a plain name: a parent
    // step, a separator, an absolute name, or a folder elsewhere. The files in Victim and
    // Neighbour are written again each round and must survive.
    struct Case {
        const char* what;
        std::string name;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"name climbing out", "../Victim", Base() + "Tolvane\\..\\Victim"},
        {"name that is the parent", "..", Base() + "Tolvane\\.."},
        {"name with a separator", "Tolvane/../../Victim", Base() + "Tolvane\\Tolvane/../../Victim"},
        {"folder elsewhere", "Demo", Base() + "Victim"},
        {"absolute name", Base() + "Victim", Base() + "Victim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Base() + "Victim/keep.txt", "keep");
        WriteBytes(Base() + "Tolvane/Neighbour/keep.txt", "keep");
        AllGameConfigInfoModel record = Record(6, "x", Base());
        record.game_name = c.name;
        record.game_folder = c.folder;
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));

        // Removal still succeeds and the record is gone from the list.
        EXPECT_TRUE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(6));
        EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
        EXPECT_EQ(ReadBytes(Base() + "Victim/keep.txt"), "keep");
        EXPECT_EQ(ReadBytes(Base() + "Tolvane/Neighbour/keep.txt"), "keep");
    }
}

TEST_F(GameRecordsTest, ReadingABrokenListLeavesItAlone) {
    // One complete record with id 1 and every key present, used to build the cases.
    const std::string valid =
        R"({"game_folder":"f","game_id":1,"game_name":"A","game_type":"","local_path":"",)"
        R"("md5":"","savebytes":0,"state":2,"totlebytes":0,"user_select_path":"",)"
        R"("version":"","version_code":3})";
    struct Case {
        const char* what;
        std::string text;
        std::vector<int> ids;  // the complete records
    };
    // Text after the array makes the whole file unreadable, giving no records even though it
    // begins with two valid ones. A damaged element inside a parsable array skips only itself,
    // while an element with a text game_id in a one-element array leaves nothing.
    const std::vector<Case> cases = {
        {"two records and text that is not JSON", "[" + valid + "," + valid + "] trailing", {}},
        {"not JSON", "not json at all", {}},
        {"an element that is not an object", "[" + valid + ",17]", {1}},
        {"a record lacking keys", "[" + valid + R"(,{"game_id":2}])", {1}},
        {"a text where a number belongs", R"([{"game_id":"1"}])", {}},
        {"a damaged record before good ones", R"([{"game_id":2},)" + valid + "]", {1}},
        {"neither array nor object", "42", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(ListFile(), c.text);
        EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), c.ids);
        // Reading never rewrites a damaged file and never sets a copy of it aside.
        EXPECT_EQ(ReadBytes(ListFile()), c.text);
        EXPECT_TRUE(BrokenCopies().empty());
    }
}

TEST_F(GameRecordsTest, ReadingTakesEveryWellFormedShape) {
    // Builds a record with id given as raw JSON text. state is 2.9 and version_code is 3, so every
    // record read must show state 2, a fraction truncated.
    const auto record = [](const std::string& id, const std::string& extra = "") {
        return R"({"game_folder":"f","game_id":)" + id +
               R"(,"game_name":"A","game_type":"","local_path":"",)" +
               R"("md5":"","savebytes":0,"state":2.9,"totlebytes":0,"user_select_path":"","version":"",)" +
               R"("version_code":3)" + extra + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<int> ids;
    };
    // The values of an object of records are taken as the list. Ids 4.7 and -2.5 become 4 and -2,
    // truncated toward zero. Unknown members are ignored whatever they hold, and white space
    // between tokens is accepted.
    const std::vector<Case> cases = {
        {"an object of records", R"({"x":)" + record("8") + R"(,"y":)" + record("9") + "}", {8, 9}},
        {"floating ids truncated toward zero", "[" + record("4.7") + "," + record("-2.5") + "]", {4, -2}},
        {"unknown members of any kind",
         "[" + record("5", R"(,"extra":{"game_id":"x","list":[1,{}]})") + "]",
         {5}},
        {"white space around tokens", " [ \n" + record("6") + " ]\n", {6}},
        {"an empty array", "[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(ListFile(), c.text);
        const std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
        EXPECT_EQ(Ids(list), c.ids);
        for (const AllGameConfigInfoModel& read : list) {
            EXPECT_EQ(read.state, 2);
            EXPECT_EQ(read.version_code, 3);
        }
    }

    // A number that does not fit its member is not cut to fit.
    WriteBytes(ListFile(), "[" + record("1") + "," + record("3000000000") + "]");
    // 3000000000 exceeds the int range of game_id, so that record is skipped rather than wrapped
    // or clamped, and only id 1 is read.
    EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1}));
}

// One damaged record hides no other game: the complete ones stay listed and changeable, and the
// damaged element stays in the file byte for byte, whatever the change.
TEST_F(GameRecordsTest, ADamagedRecordAmongGoodOnesIsKeptAndSkipped) {
    // The complete record for an id, dumped by the library.
    const auto element = [](int id) {
        nlohmann::json value = Record(id, "G" + std::to_string(id), "/games/");
        return value.dump();
    };
    struct Damage {
        const char* what;
        std::string text;
    };
    const std::string good3 = element(3);
    // The wrong-type case is game 3's complete text with its closing brace dropped and a second
    // "state" member appended as a string. version_code 99999999999 exceeds the int range. The
    // last case is an array where a record belongs.
    const std::vector<Damage> damages = {
        {"a key missing", R"({"game_id":7,"game_name":"Seven", "state" : 5})"},
        {"a value of the wrong type", good3.substr(0, good3.size() - 1) + R"(,"state":"5"})"},
        {"a number out of range", R"({"game_folder":"f","game_id":9,"game_name":"N","game_type":"",)"
                                  R"("local_path":"","md5":"","savebytes":0,"state":2,"totlebytes":0,)"
                                  R"("user_select_path":"","version":"","version_code":99999999999})"},
        {"not an object", R"([ "a", {"game_id": 1} ])"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::error_code ignored;
        fs::remove_all(ProgramFolder() + "Users", ignored);
        // The damaged element sits among complete records 1, 2 and 4, with a newline and spaces
        // around it, so byte-for-byte survival includes that white space.
        WriteBytes(ListFile(),
                   "[" + element(1) + "," + element(2) + ",\n  " + damage.text + " ," + element(4) + "]");
        EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1, 2, 4}));

        AllGameConfigInfoModel changed = Record(2, "G2", "/games/");
        changed.state = 5;
        // A change of game 2 must leave 1, 2 and 4 listed and keep the damaged element's text
        // somewhere in the file.
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(changed));
        EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1, 2, 4}));
        EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(2).state, 5);
        EXPECT_EQ(ManagerIds(), (std::vector<int>{1, 2, 4}));
        EXPECT_NE(ReadBytes(ListFile()).find(damage.text), std::string::npos) << ReadBytes(ListFile());

        EXPECT_TRUE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(4));
        // Even after a removal and a whole-list write that names only game 5, the damaged element
        // must still be in the file, while reading lists only 5.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(5, "G5", "/games/")}));
        EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{5}));
        EXPECT_NE(ReadBytes(ListFile()).find(damage.text), std::string::npos) << ReadBytes(ListFile());
        EXPECT_TRUE(BrokenCopies().empty());
    }
}

// At start, the interrupted games are marked and the manager lists every complete record.
TEST_F(GameRecordsTest, StartUpWithADamagedRecordKeepsTheOtherGames) {
    nlohmann::json running = Record(1, "G1", "/games/");
    // Game 1 is stored with state 0. After start-up it must read back with state 1, while game 3
    // keeps its state.
    running["state"] = 0;
    const std::string damaged = R"({"game_id":2,"game_name":"Two"})";
    WriteBytes(ListFile(), "[" + running.dump() + "," + damaged + "," +
                               nlohmann::json(Record(3, "G3", "/games/")).dump() + "]");
    // Start-up must list games 1 and 3, leave the damaged record in the file, and set no copy
    // aside.
    VeskGameManager::getInstance().InitGameData();
    EXPECT_EQ(ManagerIds(), (std::vector<int>{1, 3}));
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1).state, 1);
    EXPECT_NE(ReadBytes(ListFile()).find(damaged), std::string::npos);
    EXPECT_TRUE(BrokenCopies().empty());
}

TEST_F(GameRecordsTest, ABrokenListIsKeptAsideNeverWiped) {
    // The text after the array makes the whole file unreadable, so no record can be salvaged from
    // it.
    const std::string broken = R"([{"game_id":1,"game_name":"A"}] and more)";
    struct Change {
        const char* what;
        std::function<bool()> apply;
        std::vector<int> ids;  // list.data after the change
    };
    const AllGameConfigInfoModel record = Record(4, "D", Base());
    // A whole-list write succeeds and gives {4}. A single-record change and a removal must fail,
    // since the set-aside file leaves no record to change, so apply negates their results.
    const std::vector<Change> changes = {
        {"whole list", [&] { return VeskDownConfigUtils::UpdateAllGameConfigModel({record}); }, {4}},
        {"one record", [&] { return !VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record); }, {}},
        {"removal", [] { return !VeskDownConfigUtils::DelegeAllGameConfigFromGameid(1); }, {}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::error_code ignored;
        // The Users folder is wiped each round, so exactly one set-aside copy can come from this
        // change.
        fs::remove_all(ProgramFolder() + "Users", ignored);
        WriteBytes(ListFile(), broken);

        EXPECT_TRUE(change.apply());
        const std::vector<std::string> copies = BrokenCopies();
        ASSERT_EQ(copies.size(), 1u);
        // The copy holds the broken bytes unchanged, and afterwards both the file and the manager
        // hold the ids in change.ids.
        EXPECT_EQ(ReadBytes(copies[0]), broken);
        EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), change.ids);
        EXPECT_EQ(ManagerIds(), change.ids);
    }
}

TEST_F(GameRecordsTest, AFailedWriteIsReportedAndTheManagerFollowsTheFile) {
    const AllGameConfigInfoModel kept = Record(1, "A", Base());
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({kept}));
    const std::string before = ReadBytes(ListFile());

    // Bytes that are not UTF-8, also right before an escape within the same eight bytes.
    for (const char* name : {"\xFF\xFE", "ab\xFF\"", "abcdef\xC3\\xyz", "0123456789abcd\xFF\\tail"}) {
        AllGameConfigInfoModel notUtf8 = Record(2, "B", Base());
        notUtf8.game_name = name;
        EXPECT_FALSE(VeskDownConfigUtils::UpdateAllGameConfigModel({kept, notUtf8})) << name;
        EXPECT_EQ(ReadBytes(ListFile()), before);
        EXPECT_EQ(ManagerIds(), (std::vector<int>{1}));
    }

    // A write that the file system refuses half-way (file size limit).
    std::vector<AllGameConfigInfoModel> big;
    for (int id = 1; id <= 50; ++id) {
        big.push_back(Record(id, "Game" + std::to_string(id), Base()));
    }
    // The manager is emptied first, so ids {1} afterwards show it was loaded again from the file,
    // which still holds the earlier list.
    VeskGameManager::getInstance().UpdateAllGameConfigModel({});
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of the signal
    // ending the test process. Both the limit and the handler are restored before any expectation.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 512 bytes is well below the text of fifty records, so the write is cut off part-way.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = VeskDownConfigUtils::UpdateAllGameConfigModel(big);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(ListFile()), before);
    EXPECT_EQ(ManagerIds(), (std::vector<int>{1}));
    // No temporary file with ".tmp" in its name may be left beside the list after the failed
    // write.
    for (const auto& entry : fs::directory_iterator(ProgramFolder() + "Users/shared")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(GameRecordsTest, AWriterWaitsWhileAnotherHoldsTheListLock) {
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(1, "A", Base())}));
    const std::string lockFile = ListFile() + ".lock";
    // flock locks belong to an open file description, so this separate open blocks the writer's
    // own lock even within the same process.
    const int holder = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::future<bool> writer = std::async(std::launch::async, [this] {
        return VeskDownConfigUtils::UpdateAllGameConfigModel({Record(2, "B", Base())});
    });
    // The writer runs on another thread and must still be waiting after 300 ms.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the write went ahead under another holder's lock";
    // Removing the lock file while another holds it must leave the file in place, and the list
    // must still be the one written before.
    VeskDownConfigUtils::RemoveConfigLockFile();
    EXPECT_TRUE(fs::exists(lockFile)) << "a held lock is never removed";
    EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{1}));

    ::close(holder);
    // Closing the holder's descriptor releases the lock, and the waiting writer must then finish
    // and replace the list with game 2.
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(Ids(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{2}));
}

TEST(GameFileOpsTest, CreateDirectoryRecursiveMakesEveryMissingFolder) {
    TempFolder folder("/tmp/vesk-fileops");
    // The native path is converted to the program's wide path form, to which backslash parts are
    // appended below.
    const std::wstring root = winapi::FromNativePath(folder.Path());
    EXPECT_TRUE(VeskDownConfigUtils::CreateDirectoryRecursive(root + L"\\a\\b\\c"));
    EXPECT_TRUE(fs::is_directory(folder.Path() + "/a/b/c"));
    // Creating folders that already exist succeeds again.
    EXPECT_TRUE(VeskDownConfigUtils::CreateDirectoryRecursive(root + L"\\a\\b\\c"));
    WriteBytes(folder.Path() + "/file", "x");
    // A path through a regular file cannot be created, and an empty path fails.
    EXPECT_FALSE(VeskDownConfigUtils::CreateDirectoryRecursive(root + L"\\file\\d"));
    EXPECT_FALSE(VeskDownConfigUtils::CreateDirectoryRecursive(L""));
}

TEST(GameFileOpsTest, GetJsonFromAnsiParsesExactlyOneValue) {
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    // Text in code page 936 is converted into a UTF-8 JSON value. The page is restored before the
    // assertions, because this plain TEST has no TearDown to do it.
    const nlohmann::json value = VeskDownConfigUtils::GetJsonFromAnsi("{\"name\":\"\xD6\xD0\"}");
    winapi::SetAnsiCodePage(CP_UTF8);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value["name"], "中");

    EXPECT_EQ(VeskDownConfigUtils::GetJsonFromAnsi("{}"), nlohmann::json::object());
    // A second value, a comment, empty text and an unfinished object each give a discarded value
    // instead of throwing.
    for (const char* text : {"{} {}", "{\"a\":1} // note", "", "{"}) {
        EXPECT_TRUE(VeskDownConfigUtils::GetJsonFromAnsi(text).is_discarded()) << text;
    }
}

TEST(GameFileOpsTest, ReadAndWriteWholeTextFiles) {
    TempFolder folder("/tmp/vesk-fileops");
    // The path mixes a backslash with the native separators.
    const std::string file = folder.Path() + "\\notes.txt";
    ASSERT_TRUE(VeskDownConfigUtils::writeFile(file, "one\r\ntwo\nthree"));
    // The text read back has its CRLF turned into a newline and a final newline added. A missing
    // file reads as an empty string, and writing into a missing folder fails instead of creating
    // it.
    EXPECT_EQ(VeskDownConfigUtils::readFile(file), "one\ntwo\nthree\n");
    EXPECT_EQ(VeskDownConfigUtils::readFile(folder.Path() + "/missing"), "");
    EXPECT_FALSE(VeskDownConfigUtils::writeFile(folder.Path() + "/no/such/folder/x", "x"));
}

TEST(GameModelsJsonTest, DownloadFileFormKeepsItsKeysAndNeverThrows) {
    GameDownInfoModel model;
    model.unzippercent = 0.5f;
    model.percent = 0.25;
    model.game_id = 12;
    model.game_name = "Demo";
    model.currentDownIndex = 1;
    model.version = "in memory only";
    model.user_select_path = "D:\\Games\\";
    nlohmann::json value = model;
    // Keys are sorted, version is not written, and the data member is left out when there are no
    // parts.
    EXPECT_EQ(value.dump(),
              R"({"currentDownIndex":1,"downtype":0,"filetype":0,"game_id":12,"game_name":"Demo",)"
              R"("percent":0.25,"state":0,"unzippercent":0.5,"user_select_path":"D:\\Games\\",)"
              R"("version_code":0})")
        << "no parts, no \"data\"";

    GameDownDataModel part;
    part.index = 2;
    part.savepath = "D:\\Games\\\\Tolvane\\Demo\\veskdownload\\p.002";
    part.totlebytes = 6000000000;
    part.url = "https://cdn.example.test/p.002";
    part.md5 = "d41d8cd98f00b204e9800998ecf8427e";
    model.data = {part};
    value = model;
    GameDownInfoModel back;
    // from_json returns whether the value was accepted. The part, including its 64-bit size, comes
    // back whole, while version, which is never written, reads back empty.
    ASSERT_TRUE(from_json(value, back));
    EXPECT_EQ(back.game_id, 12);
    EXPECT_EQ(back.percent, 0.25);
    EXPECT_EQ(back.version, "");
    ASSERT_EQ(back.data.size(), 1u);
    EXPECT_EQ(back.data[0].savepath, part.savepath);
    EXPECT_EQ(back.data[0].totlebytes, 6000000000);

    // Refused in turn: an array, a lone key, a game_id given as text, and a part lacking its keys.
    const std::vector<std::string> refused = {
        R"([])",
        R"({"game_id":12})",
        R"({"currentDownIndex":1,"downtype":0,"filetype":0,"game_id":"12","game_name":"Demo","percent":0.25,)"
        R"("state":0,"unzippercent":0.5,"user_select_path":"","version_code":0})",
        R"({"currentDownIndex":1,"data":[{"index":0}],"downtype":0,"filetype":0,"game_id":12,"game_name":"Demo",)"
        R"("percent":0.25,"state":0,"unzippercent":0.5,"user_select_path":"","version_code":0})",
    };
    for (const std::string& text : refused) {
        GameDownInfoModel read;
        // Each text is rejected with false, not by throwing.
        EXPECT_FALSE(from_json(nlohmann::json::parse(text), read)) << text;
    }
    VeskmanifestModel manifest;
    // A manifest of this shape is likewise refused with false.
    EXPECT_FALSE(from_json(nlohmann::json::parse(R"({"ExeRelativePath":["x"],"SecretKey":"k"})"), manifest));
}

// ---- Acceptance: eight processes change the list at once ----

// The program started again as one of the writers: it waits on descriptor 3 until the test opens the
// gate, changes its fifty records one at a time and ends before any test runs.
int RunAsWriter(int writer) {
    // The gate pipe's write ends are closed in every writer when it starts the program, because
    // the pipe is close-on-exec. read therefore returns 0 only once the test closes its own write
    // end.
    char gate = 0;
    while (::read(3, &gate, 1) > 0) {
    }
    int failures = 0;
    for (int change = 0; change < kChangesPerWriter; ++change) {
        // Writer w owns ids w*50+1 to w*50+50; for example, writer 2 changes ids 101 to 150.
        const int id = writer * kChangesPerWriter + change + 1;
        AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(id);
        record.state = 5;
        record.version = "writer " + std::to_string(writer);
        // A lookup that does not find the id, or a change that fails, counts as a failure.
        if (record.game_id != id || !VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
            ++failures;
        }
    }
    // The exit code reports whether all fifty changes succeeded.
    return failures == 0 ? 0 : 1;
}

// Runs during static initialization, before main, so a spawned copy does its work and leaves
// through _Exit without running any test or static destructor. In the test process itself the
// value is false.
const bool kRanAsWriter = [] {
    if (const char* writer = std::getenv(kWriterEnv)) {
        std::_Exit(RunAsWriter(std::atoi(writer)));
    }
    return false;
}();

TEST_F(GameRecordsTest, EightProcessesChangingTheListAtOnceLoseNothing) {
    // Fails if this process had itself been started as a writer.
    ASSERT_FALSE(kRanAsWriter);
    std::vector<AllGameConfigInfoModel> seed;
    // Seeds all 400 records, ids 1 to 400, in order.
    for (int id = 1; id <= kWriters * kChangesPerWriter; ++id) {
        seed.push_back(Record(id, "Game" + std::to_string(id), Base()));
    }
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(seed));

    int gate[2];
    // Close-on-exec keeps both ends out of the writers, except the read end that dup2 places on
    // descriptor 3 for each of them.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    // The path of the running program, which is started again as each writer.
    const std::string program = winapi::WideToUtf8(winapi::ProgramPath());
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        // Each writer gets this process's environment plus its own index. The envp pointers point
        // into environment, which is not changed after they are taken and outlives posix_spawn.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.push_back(std::string(kWriterEnv) + "=" + std::to_string(writer));
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The dup2 copy on descriptor 3 does not carry close-on-exec, so it stays open in the
        // writer.
        posix_spawn_file_actions_adddup2(&actions, gate[0], 3);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // opens the gate: every writer starts now

    // Read the file as fast as possible while they write: it must parse every time.
    int reads = 0;
    int unparsable = 0;
    std::map<pid_t, int> exitCodes;
    // The writers get 90 seconds in all; any still running after that is killed and counted as a
    // failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (exitCodes.size() < writers.size() && std::chrono::steady_clock::now() < deadline) {
        // Parsed without exceptions, so bad text gives a discarded value. Every read must give an
        // array of all 400 records, so a reader never sees a half-written file.
        const nlohmann::json list = nlohmann::json::parse(ReadBytes(ListFile()), nullptr, false);
        ++reads;
        if (list.is_discarded() || !list.is_array() || list.size() != seed.size()) {
            ++unparsable;
        }
        for (pid_t pid : writers) {
            int status = 0;
            // Each writer is polled without blocking until its exit is recorded; a writer ended by
            // a signal is recorded as -1.
            if (exitCodes.count(pid) == 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                exitCodes[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
    }
    // Writers that did not finish are killed and reaped, so that none outlives the test.
    for (pid_t pid : writers) {
        if (exitCodes.count(pid) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "writer " << pid << " did not finish";
        } else {
            EXPECT_EQ(exitCodes[pid], 0) << "writer " << pid << " had a failed change";
        }
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(unparsable, 0) << "of " << reads << " reads";

    // The file must keep every seeded id in order, and each record must carry its own writer's
    // change.
    const std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
    ASSERT_EQ(list.size(), seed.size());
    int changed = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // The index divided by 50 gives the owning writer; for example, index 120 belongs to
        // writer 2.
        const int writer = static_cast<int>(i) / kChangesPerWriter;
        EXPECT_EQ(list[i].game_id, seed[i].game_id);
        if (list[i].state == 5 && list[i].version == "writer " + std::to_string(writer)) {
            ++changed;
        }
    }
    // All 400 records must be changed, so no writer's change was lost to another's rewrite.
    EXPECT_EQ(changed, kWriters * kChangesPerWriter);
    EXPECT_TRUE(BrokenCopies().empty());
}

}  // namespace

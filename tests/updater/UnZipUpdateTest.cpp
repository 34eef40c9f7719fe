// The updater's file work on a temporary program folder: packages made here, installations laid out here,
// the outcome read from the messages posted to a recording window and from the files left.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestFiles.h"
#include "updater/UnZipUpdate.h"
#include "updater/UpdaterMessages.h"

namespace fs = std::filesystem;

namespace {

struct ZipItem {
    std::string name;
    std::string data;
    unsigned mode = 0644;
    enum class Type { kFile, kFolder, kLink } type = Type::kFile;
};

std::string ZipBytes(const std::vector<ZipItem>& items) {
    std::vector<char> buffer(16 * 1024 * 1024);
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const ZipItem& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        if (item.type == ZipItem::Type::kFolder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (item.type == ZipItem::Type::kLink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, item.data.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, item.mode);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        }
        EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
        if (item.type == ZipItem::Type::kFile && !item.data.empty()) {
            archive_write_data(writer, item.data.data(), item.data.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

// Every file below `root` with its bytes, and every folder (a name ending "/"), links as "-> target".
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = testsupport::ReadBytes(it->path());
        }
    }
    return tree;
}

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

int CountOf(const std::vector<RecordedMessage>& messages, UINT message) {
    int count = 0;
    for (const auto& recorded : messages) {
        count += recorded.message == message ? 1 : 0;
    }
    return count;
}

class UnZipUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        m_Install = fs::path(m_Root.Path()) / "install";
        fs::create_directories(m_Install / "tmp");
        m_Package = m_Install / "tmp" / "ZorvUpdate.zip";
        m_Update.programFolder = winapi::Utf8ToWide(m_Install.string() + "/");
        m_Update.packagePath = winapi::Utf8ToWide(m_Package.string());
        m_Update.notify = m_Window.Handle();
    }

    void Write(const std::string& relative, const std::string& bytes, unsigned mode = 0644) {
        const fs::path path = m_Install / relative;
        fs::create_directories(path.parent_path());
        testsupport::WriteBytes(path, bytes);
        fs::permissions(path, static_cast<fs::perms>(mode));
    }

    // The installation without the work folder "tmp".
    std::map<std::string, std::string> Installation() {
        std::map<std::string, std::string> tree = TreeOf(m_Install);
        for (auto it = tree.begin(); it != tree.end();) {
            it = it->first.rfind("tmp", 0) == 0 ? tree.erase(it) : std::next(it);
        }
        return tree;
    }

    // Runs the worker on its thread until it posted one of the outcomes to `window` (the fixture's when
    // null); the messages it posted there.
    std::vector<RecordedMessage> Run(bool finishJournal = false, RecordingWindow* window = nullptr) {
        RecordingWindow& to = window != nullptr ? *window : m_Window;
        m_Update.notify = to.Handle();
        EXPECT_TRUE(m_Update.Start(finishJournal, L"1.0.0", L"1.0.1"));
        const bool ended = to.Await([](const std::vector<RecordedMessage>& messages) {
            if (messages.empty()) {
                return false;
            }
            const UINT last = messages.back().message;
            return last == WM_UPDATE_SUCCEEDED || last == WM_UPDATE_UNZIP_FAILED ||
                   last == WM_UPDATE_BACKUP_FAILED || last == WM_UPDATE_ROLLBACK_DONE ||
                   last == WM_UPDATE_ROLLBACK_FAILED;
        });
        m_Update.Stop();
        EXPECT_TRUE(to.Flush());
        const auto messages = to.Messages();
        EXPECT_TRUE(ended) << "no outcome after " << messages.size() << " messages";
        return messages;
    }

    UpdateJournal Journal() {
        UpdateJournal journal;
        EXPECT_TRUE(UpdateJournal::Read(JournalPath(), journal));
        return journal;
    }
    bool HasJournal() { return fs::exists(m_Install / "tmp" / "UpdateJournal"); }
    std::wstring JournalPath() const { return m_Update.programFolder + L"tmp/UpdateJournal"; }

    testsupport::TempFolder m_Root{"/tmp/vesk-updater"};
    fs::path m_Install;
    fs::path m_Package;
    RecordingWindow m_Window;
    CUnZipUpdate m_Update;
};

// A package of 2 folders and 8 files over an installation holding 5 of them: the new files with their modes,
// the work folders gone, "KivUpdate.exe" left out, the journal at "done".
TEST_F(UnZipUpdateTest, AnUpdateReplacesAndAddsFilesWithTheirModes) {
    Write("VeskClient", "old client", 0755);
    Write("libZorvUtility.so", "old library", 0755);
    Write("Skin.zip", "old skin");
    Write("lang/lan_en.xml", "old english");
    Write("lang/lan_fr.xml", "old french", 0600);
    Write("keep.txt", "not in the package");
    const std::vector<ZipItem> items = {
        {"lang/", "", 0755, ZipItem::Type::kFolder},    {"lang/lan_en.xml", "new english"},
        {"lang\\lan_fr.xml", "new french", 0640},       {"lang/lan_de.xml", "new german"},
        {"plugins/", "", 0755, ZipItem::Type::kFolder}, {"plugins/KivUpdate.exe", "never copied", 0755},
        {"plugins/helper", "new helper", 06777},        {"VeskClient", "new client", 0755},
        {"libZorvUtility.so", "new library", 0755},     {"Skin.zip", "new skin"},
    };
    testsupport::WriteBytes(m_Package, ZipBytes(items));

    const auto messages = Run();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().message, static_cast<UINT>(WM_UPDATE_UNZIP_BEGIN));
    EXPECT_EQ(messages.front().wParam, 50u);
    EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_UPDATE_SUCCEEDED));
    // Ten unpacked, nine backed up and nine copied (one is never either), then the two trees deleted.
    EXPECT_GE(CountOf(messages, WM_UPDATE_STEP), 28);

    EXPECT_EQ(Installation(), (std::map<std::string, std::string>{
                                  {"VeskClient", "new client"},
                                  {"libZorvUtility.so", "new library"},
                                  {"Skin.zip", "new skin"},
                                  {"keep.txt", "not in the package"},
                                  {"lang/", ""},
                                  {"lang/lan_en.xml", "new english"},
                                  {"lang/lan_fr.xml", "new french"},
                                  {"lang/lan_de.xml", "new german"},
                                  {"plugins/", ""},
                                  {"plugins/helper", "new helper"},
                              }));
    EXPECT_EQ(ModeOf(m_Install / "VeskClient"), 0755u);
    EXPECT_EQ(ModeOf(m_Install / "lang/lan_fr.xml"), 0640u);
    EXPECT_EQ(ModeOf(m_Install / "plugins/helper"), 0755u) << "no set-id bit, nobody else writes";
    EXPECT_FALSE(fs::exists(m_Install / "tmp/KivUpdate"));
    EXPECT_FALSE(fs::exists(m_Install / "tmp/Back"));
    EXPECT_EQ(Journal().stage, UpdateJournal::Stage::kDone);
    EXPECT_EQ(Journal().localVersion, L"1.0.0");
    EXPECT_EQ(Journal().updateVersion, L"1.0.1");
}

// Installed files are only ever renamed over, never written in place: another name of an old file (as the
// back-up is) still holds its old bytes and mode after the update.
TEST_F(UnZipUpdateTest, AnUpdateNeverWritesAnInstalledFileInPlace) {
    Write("VeskClient", "old client", 0755);
    Write("lang/lan_en.xml", "old english", 0600);
    const fs::path kept = fs::path(m_Root.Path()) / "kept";
    fs::create_directories(kept);
    fs::create_hard_link(m_Install / "VeskClient", kept / "VeskClient");
    fs::create_hard_link(m_Install / "lang/lan_en.xml", kept / "lan_en.xml");
    testsupport::WriteBytes(
        m_Package, ZipBytes({{"VeskClient", "new client", 0755}, {"lang/lan_en.xml", "new english", 0644}}));

    ASSERT_EQ(Run().back().message, static_cast<UINT>(WM_UPDATE_SUCCEEDED));
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "VeskClient"), "new client");
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "lang/lan_en.xml"), "new english");
    EXPECT_EQ(ModeOf(m_Install / "lang/lan_en.xml"), 0644u);
    EXPECT_EQ(testsupport::ReadBytes(kept / "VeskClient"), "old client");
    EXPECT_EQ(testsupport::ReadBytes(kept / "lan_en.xml"), "old english");
    EXPECT_EQ(ModeOf(kept / "lan_en.xml"), 0600u);
}

// A file of the package where the installation has a folder: the copy stops there, and the back-up puts the
// files already copied back, byte for byte; the journal stays for the window to close.
TEST_F(UnZipUpdateTest, AFailingCopyRollsBackToTheOldFiles) {
    Write("a.txt", "old a");
    Write("sub/b.txt", "old b", 0600);
    Write("z.txt/inside", "a folder where the package has a file");
    testsupport::WriteBytes(m_Package, ZipBytes({{"a.txt", "new a"},
                                                 {"sub/b.txt", "new b"},
                                                 {"sub/added.txt", "added"},
                                                 {"z.txt", "cannot land"}}));
    const auto before = Installation();

    const auto messages = Run();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_UPDATE_ROLLBACK_DONE));
    ASSERT_EQ(CountOf(messages, WM_UPDATE_ROLLBACK_BEGIN), 1);
    for (const auto& message : messages) {
        if (message.message == WM_UPDATE_ROLLBACK_BEGIN) {
            EXPECT_EQ(message.wParam, 2u) << "a.txt and sub in the back-up";
        }
    }
    auto after = Installation();
    // Added files may stay after a roll-back.
    after.erase("sub/added.txt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(ModeOf(m_Install / "sub/b.txt"), 0600u);
    // The restored files are copies: what the next client writes into them leaves the back-up as it was.
    testsupport::WriteBytes(m_Install / "a.txt", "written by the client");
    testsupport::WriteBytes(m_Install / "sub/b.txt", "written by the client");
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "tmp/Back/a.txt"), "old a");
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "tmp/Back/sub/b.txt"), "old b");
    EXPECT_TRUE(HasJournal());
    EXPECT_EQ(Journal().stage, UpdateJournal::Stage::kCopy);
    for (const auto& [name, bytes] : TreeOf(m_Install)) {
        EXPECT_EQ(name.find(".vesk-copy-"), std::string::npos) << name;
    }
}

// Names that could write anywhere else, links and entries too long to name refuse the whole package before
// anything is written.
TEST_F(UnZipUpdateTest, UnsafePackagesAreRefusedBeforeAnythingIsWritten) {
    Write("VeskClient", "old client", 0755);
    const std::string outside = m_Root.Path() + "/outside";
    const struct {
        const char* what;
        std::vector<ZipItem> items;
    } cases[] = {
        {"parent", {{"ok.txt", "x"}, {"../x", "escaped"}}},
        {"parent with backslash", {{"ok.txt", "x"}, {"..\\x", "escaped"}}},
        {"deep parent", {{"ok.txt", "x"}, {"a/../../x", "escaped"}}},
        {"absolute", {{"ok.txt", "x"}, {outside + "/x", "escaped"}}},
        {"absolute with backslash", {{"ok.txt", "x"}, {"\\x", "escaped"}}},
        {"drive letter", {{"ok.txt", "x"}, {"C:\\x", "escaped"}}},
        {"link", {{"ok.txt", "x"}, {"VeskClient", outside, 0777, ZipItem::Type::kLink}}},
        {"long component", {{"ok.txt", "x"}, {std::string(300, 'n'), "long"}}},
        {"long path",
         {{"ok.txt", "x"},
          {[] {
               std::string name;
               for (int i = 0; i < 40; ++i) {
                   name += std::string(120, 'd') + "/";
               }
               return name + "f";
           }(),
           "deep"}}},
    };
    const auto before = Installation();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteBytes(m_Package, ZipBytes(c.items));
        const auto messages = Run();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_UPDATE_UNZIP_FAILED));
        EXPECT_EQ(CountOf(messages, WM_UPDATE_STEP), 0);
        EXPECT_TRUE(TreeOf(m_Install / "tmp/KivUpdate").empty());
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(fs::path(m_Root.Path()) / "x"));
        EXPECT_FALSE(HasJournal());
        EXPECT_EQ(Installation(), before);
    }
    // Neither is a package that is no zip, or none at all.
    testsupport::WriteBytes(m_Package, "not a zip");
    EXPECT_EQ(Run().back().message, static_cast<UINT>(WM_UPDATE_UNZIP_FAILED));
    fs::remove(m_Package);
    EXPECT_EQ(Run().back().message, static_cast<UINT>(WM_UPDATE_UNZIP_FAILED));
    EXPECT_EQ(Installation(), before);
}

// Stopped before the back-up is whole (the window is being closed): the back-up fails, nothing installed
// changed, no journal.
TEST_F(UnZipUpdateTest, ABackUpStoppedByTheWindowFails) {
    Write("a.txt", "old a");
    testsupport::WriteBytes(m_Package, ZipBytes({{"a.txt", "new a"}}));
    m_Update.running = false;
    EXPECT_FALSE(m_Update.StartUpdate());
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_EQ(m_Window.Messages().back().message, static_cast<UINT>(WM_UPDATE_BACKUP_FAILED));
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "a.txt"), "old a");
    EXPECT_FALSE(HasJournal());
}

// What a kill leaves: a journal, a back-up, a half-copied installation and a copy temporary. Finishing the
// journal rolls back ("copy") or only cleans up ("done").
TEST_F(UnZipUpdateTest, AJournalLeftByAKillIsFinished) {
    for (const auto stage : {UpdateJournal::Stage::kCopy, UpdateJournal::Stage::kDone}) {
        SCOPED_TRACE(stage == UpdateJournal::Stage::kCopy ? "copy" : "done");
        fs::remove_all(m_Install);
        Write("a.txt", "new a");
        Write("sub/b.txt", "old b");
        Write("sub/.vesk-copy-AbC123", "half a copy");
        Write("tmp/Back/a.txt", "old a");
        Write("tmp/KivUpdate/a.txt", "new a");
        UpdateJournal journal;
        journal.stage = stage;
        journal.localVersion = L"1.0.0";
        journal.updateVersion = L"1.0.1";
        ASSERT_TRUE(journal.Write(JournalPath()));

        const auto messages = Run(true);
        ASSERT_FALSE(messages.empty());
        const bool copy = stage == UpdateJournal::Stage::kCopy;
        EXPECT_EQ(messages.back().message,
                  static_cast<UINT>(copy ? WM_UPDATE_ROLLBACK_DONE : WM_UPDATE_SUCCEEDED));
        EXPECT_EQ(Installation(),
                  (std::map<std::string, std::string>{
                      {"a.txt", copy ? "old a" : "new a"}, {"sub/", ""}, {"sub/b.txt", "old b"}}));
        EXPECT_EQ(fs::exists(m_Install / "tmp/Back"), copy) << "the back-up goes once the copy is whole";
    }
}

// A back-up that cannot be put back is its own outcome, and the journal stays for the next start.
TEST_F(UnZipUpdateTest, AFailedRollBackKeepsTheJournal) {
    Write("tmp/Back/a.txt", "old a");
    Write("a.txt/blocker", "a folder where the back-up has a file");
    UpdateJournal journal;
    ASSERT_TRUE(journal.Write(JournalPath()));
    const auto messages = Run(true);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_UPDATE_ROLLBACK_FAILED));
    EXPECT_TRUE(HasJournal());
}

// The work killed before each of its file operations in turn (SIGKILL, in a child process), then finished
// as the next start finishes it: every time the installation is wholly old or wholly new (added files may
// stay after a roll-back), without a temporary file, and the outcome says which.
TEST_F(UnZipUpdateTest, AKillAtAnyFileOperationLeavesAWholeInstallationOnceFinished) {
    const std::map<std::string, std::string> oldFiles = {
        {"VeskClient", "old client"}, {"lib/", ""}, {"lib/libA.so", "old a"}, {"keep.txt", "keep"}};
    const std::map<std::string, std::string> newFiles = {
        {"VeskClient", "new client"}, {"lib/", ""},   {"lib/libA.so", "new a"},    {"lib/libB.so", "added b"},
        {"keep.txt", "keep"},         {"added/", ""}, {"added/notes.txt", "added"}};
    const std::string package = ZipBytes({{"VeskClient", "new client", 0755},
                                          {"lib/libA.so", "new a"},
                                          {"lib/libB.so", "added b"},
                                          {"added/notes.txt", "added"}});
    bool completed = false;
    for (int stopAt = 1; !completed && stopAt < 200; ++stopAt) {
        SCOPED_TRACE("killed before file operation " + std::to_string(stopAt));
        fs::remove_all(m_Install);
        fs::create_directories(m_Install / "tmp");
        Write("VeskClient", "old client", 0755);
        Write("lib/libA.so", "old a");
        Write("keep.txt", "keep");
        testsupport::WriteBytes(m_Package, package);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CUnZipUpdate work;
            work.programFolder = m_Update.programFolder;
            work.packagePath = m_Update.packagePath;
            int operations = 0;
            work.beforeFileOperation = [&operations, stopAt] {
                if (++operations == stopAt) {
                    raise(SIGKILL);
                }
            };
            work.running = true;
            work.StartUpdate();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        completed = WIFEXITED(status);

        // The next start: a journal is finished; without one nothing installed may have changed.
        UINT outcome = WM_UPDATE_SUCCEEDED;
        if (HasJournal()) {
            CUnZipUpdate next;
            next.programFolder = m_Update.programFolder;
            RecordingWindow window;
            next.notify = window.Handle();
            ASSERT_TRUE(next.Start(true, L"", L""));
            ASSERT_TRUE(window.Await([](const std::vector<RecordedMessage>& messages) {
                return !messages.empty() && (messages.back().message == WM_UPDATE_SUCCEEDED ||
                                             messages.back().message == WM_UPDATE_ROLLBACK_DONE ||
                                             messages.back().message == WM_UPDATE_ROLLBACK_FAILED);
            }));
            next.Stop();
            outcome = window.Messages().back().message;
        } else {
            EXPECT_FALSE(completed) << "a finished update always leaves its journal for the window";
            outcome = WM_UPDATE_ROLLBACK_DONE;
        }
        auto installed = Installation();
        for (const auto& [name, bytes] : installed) {
            EXPECT_EQ(name.find(".vesk-"), std::string::npos) << "a temporary was left: " << name;
        }
        if (outcome == WM_UPDATE_SUCCEEDED) {
            EXPECT_EQ(installed, newFiles);
        } else {
            ASSERT_EQ(outcome, static_cast<UINT>(WM_UPDATE_ROLLBACK_DONE));
            for (const char* added : {"lib/libB.so", "added/", "added/notes.txt"}) {
                installed.erase(added);
            }
            EXPECT_EQ(installed, oldFiles);
        }
    }
    EXPECT_TRUE(completed) << "the work was never let run to its end";
}

}  // namespace

namespace {

// "tmp" is the updater's own folder. When it is a link, or a folder that someone else may change (itself or
// a folder on its path open to others), the update fails before anything is unpacked, and neither what that
// folder holds nor the installation changes; a journal found there is not finished.
TEST_F(UnZipUpdateTest, ATmpThatIsNotTheUpdatersOwnFolderFailsTheUpdateAndIsLeftAlone) {
    const fs::path root = m_Root.Path();
    const fs::path elsewhere = root / "elsewhere";
    const fs::path package = root / "package" / "ZorvUpdate.zip";
    testsupport::WriteBytes(package, ZipBytes({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}));
    m_Update.packagePath = winapi::Utf8ToWide(package.string());
    enum class Tmp { kLink, kOpenToOthers, kOnAPathOpenToOthers };
    const struct {
        const char* what;
        Tmp tmp;
        bool finishJournal;
        UINT outcome;
    } cases[] = {
        {"a link, updating", Tmp::kLink, false, WM_UPDATE_UNZIP_FAILED},
        {"a link, finishing a journal found through it", Tmp::kLink, true, WM_UPDATE_ROLLBACK_FAILED},
        {"a folder others may write in", Tmp::kOpenToOthers, false, WM_UPDATE_UNZIP_FAILED},
        {"below a folder others may write in", Tmp::kOnAPathOpenToOthers, false, WM_UPDATE_UNZIP_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_Install);
        fs::remove_all(elsewhere);
        Write("a.txt", "old a");
        Write("sub/b.txt", "old b");
        // What a folder at "tmp" could hold: work folders, a back-up and a journal of someone else's.
        const fs::path held = c.tmp == Tmp::kLink ? elsewhere : m_Install / "tmp";
        for (const char* file : {"KivUpdate/keep.txt", "Back/keep.txt", "Back/a.txt", "ZorvUpdate.zip"}) {
            fs::create_directories((held / file).parent_path());
            testsupport::WriteBytes(held / file, std::string("held ") + file);
        }
        UpdateJournal journal;
        ASSERT_TRUE(journal.Write(winapi::Utf8ToWide((held / "UpdateJournal").string())));
        if (c.tmp == Tmp::kLink) {
            fs::create_directory_symlink(elsewhere, m_Install / "tmp");
        } else if (c.tmp == Tmp::kOpenToOthers) {
            fs::permissions(held, fs::perms::all);
        } else {
            fs::permissions(root, fs::perms::all);
        }
        const auto heldBefore = TreeOf(held);
        const auto before = Installation();

        RecordingWindow window;
        const auto messages = Run(c.finishJournal, &window);
        fs::permissions(root, fs::perms::owner_all);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().message, c.outcome);
        EXPECT_EQ(CountOf(messages, WM_UPDATE_STEP), 0);
        EXPECT_EQ(TreeOf(held), heldBefore);
        EXPECT_EQ(Installation(), before);
        EXPECT_FALSE(m_Update.RemoveInstalledPackage());
        EXPECT_TRUE(fs::exists(held / "ZorvUpdate.zip"));
    }
}

// The work folders under "tmp" are the updater's own: when one of them is a link to a folder elsewhere, what
// that folder holds is neither removed nor walked.
TEST_F(UnZipUpdateTest, AWorkFolderThatIsALinkLeadsNowhere) {
    struct Case {
        const char* what;
        const char* link;  // relative to the program folder
        std::function<void(CUnZipUpdate&)> work;
    };
    const Case cases[] = {
        {"tmp, removing the installed package", "tmp",
         [](CUnZipUpdate& update) { EXPECT_FALSE(update.RemoveInstalledPackage()); }},
        {"tmp/Back, deleting the back-up", "tmp/Back",
         [](CUnZipUpdate& update) { update.DeleteUpdateFiles(update.programFolder + L"tmp/Back/"); }},
        {"tmp/KivUpdate, deleting the unpacked tree", "tmp/KivUpdate",
         [](CUnZipUpdate& update) { update.DeleteUpdateFiles(update.programFolder + L"tmp/KivUpdate/"); }},
    };
    const fs::path elsewhere = fs::path(m_Root.Path()) / "elsewhere";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_Install / "tmp");
        fs::create_directories(m_Install / "tmp");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere / "inner");
        testsupport::WriteBytes(elsewhere / "ZorvUpdate.zip", "someone else's file");
        testsupport::WriteBytes(elsewhere / "inner" / "kept.txt", "kept");
        const fs::path link = m_Install / c.link;
        fs::remove_all(link);
        fs::create_directory_symlink(elsewhere, link);
        c.work(m_Update);
        EXPECT_EQ(testsupport::ReadBytes(elsewhere / "ZorvUpdate.zip"), "someone else's file");
        EXPECT_EQ(testsupport::ReadBytes(elsewhere / "inner" / "kept.txt"), "kept");
    }
}

}  // namespace

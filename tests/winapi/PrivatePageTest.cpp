// Where the private forwarding pages of the shell's "open" go: only below a base folder whose whole path
// nobody else may change, else in the client's own data folder, else in the user's own temporary folder,
// so that an address with a secret still opens and nobody else can put a page of their own where the
// browser will read it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/PrivatePage.h"
#include "platform/winapi/Shell.h"
#include "tests/support/Eventually.h"
#include "tests/support/ForwardingPage.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvOverride;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

constexpr uid_t kOtherUser = 65534;
constexpr wchar_t kIntrudersAddress[] = L"https://intruder.example/";

// One entry of a case's fixture, below the case's own folder.
struct Entry {
    const char* path;              // "<uid>" stands for this user's id
    mode_t mode;                   // a folder's mode (chmod, so the umask does not change it)
    const char* linkTo = nullptr;  // a link to this entry of the fixture instead of a folder
    bool otherUsers = false;       // owned by another user (needs root), a link as well as a folder
};

// `text` with every "<uid>" replaced by this user's id.
std::string WithUid(std::string text) {
    const std::string uid = std::to_string(geteuid());
    for (size_t at = text.find("<uid>"); at != std::string::npos; at = text.find("<uid>", at)) {
        text.replace(at, 5, uid);
    }
    return text;
}

struct BaseCase {
    const char* name;
    std::vector<Entry> layout;
    const char* runtime;   // XDG_RUNTIME_DIR below the fixture; null: none
    const char* cache;     // XDG_CACHE_HOME below the fixture; null: none (~/.cache)
    const char* expected;  // the base whose "vesk-open" takes the page; null: no base serves
    // A folder another user may change (write in, or own): that user moves away whatever of it lies on
    // the page's path and puts a page of their own in its place.
    const char* intruder;
    const char* home = "home";  // HOME below the fixture
};

std::ostream& operator<<(std::ostream& out, const BaseCase& c) {
    return out << c.name;
}

// The message boxes shown while a case runs: their texts.
std::vector<std::wstring> g_boxes;

int RecordBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    g_boxes.emplace_back(text != nullptr ? text : L"");
    return IDOK;
}

class PageBaseTest : public testing::TestWithParam<BaseCase> {
protected:
    void SetUp() override {
        g_boxes.clear();
        winapi::SetMessageBoxPresenter(&RecordBox);
    }
    void TearDown() override { winapi::SetMessageBoxPresenter(nullptr); }

    // A recorder standing in for the system's opener: its arguments, one per NUL, into `record`.
    void UseRecordingOpener() {
        const std::string script = m_temp.Path() + "/opener";
        WriteBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + m_record +
                               ".part'\nmv '" + m_record + ".part' '" + m_record + "'\n");
        ASSERT_EQ(chmod(script.c_str(), 0700), 0);
        m_opener.emplace("VESK_OPENER", script.c_str());
    }

    // What the opener was given, once it has run.
    std::optional<std::string> Opened() const {
        if (!testsupport::Eventually([&] { return access(m_record.c_str(), F_OK) == 0; },
                                     std::chrono::seconds(30))) {
            return std::nullopt;
        }
        std::string argument = ReadBytes(m_record);
        if (argument.empty() || argument.back() != '\0') {
            return std::nullopt;
        }
        argument.pop_back();
        return argument;
    }

    TempFolder m_temp{"/tmp/vesk-pagebase"};
    std::string m_record = m_temp.Path() + "/opened";
    std::optional<EnvOverride> m_opener;
};

// The intruder's move: the entry of `folder` on the page's path goes aside, and the same path then leads
// to a page of the intruder's that forwards elsewhere.
void Intrude(const std::string& folder, const std::string& page) {
    const size_t end = page.find('/', folder.size() + 1);
    ASSERT_NE(end, std::string::npos) << page;
    const std::string entry = page.substr(0, end);
    ASSERT_EQ(std::rename(entry.c_str(), (entry + ".moved").c_str()), 0) << entry;
    WriteBytes(page, winapi::ForwardingPage(kIntrudersAddress));
    ASSERT_EQ(chmod(page.c_str(), 0600), 0);
}

TEST_P(PageBaseTest, APageGoesOnlyWhereNobodyElseCanChangeItsPath) {
    const BaseCase& c = GetParam();
    if (std::any_of(c.layout.begin(), c.layout.end(), [](const Entry& e) { return e.otherUsers; }) &&
        geteuid() != 0) {
        GTEST_SKIP() << "a folder of another user can be made only when the test runs as root";
    }
    const std::string root = m_temp.Path() + "/case";
    const std::string home = root + "/" + c.home;
    const std::string tmp = root + "/tmp";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    for (const Entry& entry : c.layout) {
        const std::string path = root + "/" + WithUid(entry.path);
        if (entry.linkTo != nullptr) {
            ASSERT_EQ(symlink((root + "/" + entry.linkTo).c_str(), path.c_str()), 0) << path;
        } else {
            ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) << path;
            ASSERT_EQ(chmod(path.c_str(), entry.mode), 0) << path;
        }
        if (entry.otherUsers) {
            ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
        }
    }
    const auto below = [&root](const char* path) {
        return path != nullptr ? std::optional<std::string>(root + "/" + path) : std::nullopt;
    };
    const std::optional<std::string> runtime = below(c.runtime);
    const std::optional<std::string> cache = below(c.cache);
    EnvOverride homeFolder("HOME", home.c_str());
    EnvOverride runtimeFolder("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
    EnvOverride cacheFolder("XDG_CACHE_HOME", cache ? cache->c_str() : nullptr);
    EnvOverride dataFolder("XDG_DATA_HOME", nullptr);
    EnvOverride temporaryFolder("TMPDIR", tmp.c_str());
    UseRecordingOpener();

    const std::wstring address = L"https://site.example/?ct=user&ac=clientLogin&auth=SECRET";
    const INT_PTR result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, 1));
    if (c.expected == nullptr) {
        EXPECT_LE(result, 32) << "a page was written although no base is safe";
        // The player learns why nothing opened.
        ASSERT_EQ(g_boxes.size(), 1u) << "no box told the player that the address cannot be opened";
        EXPECT_NE(g_boxes[0].find(L"only you"), std::wstring::npos) << winapi::WideToUtf8(g_boxes[0]);
        return;
    }
    ASSERT_GT(result, 32) << "the address did not open; error " << GetLastError();
    EXPECT_TRUE(g_boxes.empty()) << winapi::WideToUtf8(g_boxes.front());
    const std::optional<std::string> opened = Opened();
    ASSERT_TRUE(opened) << "the opener was not started";
    const std::string& page = *opened;
    const std::string folder = root + "/" + WithUid(c.expected) + "/vesk-open";
    EXPECT_EQ(page.rfind(folder + "/", 0), 0u) << page << " is not in " << folder;
    char resolved[PATH_MAX] = {};
    ASSERT_NE(realpath(page.c_str(), resolved), nullptr) << page;
    EXPECT_EQ(std::string(resolved), page) << "the page's path passes through a link";
    struct stat info {};
    ASSERT_EQ(lstat(fs::path(page).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    if (c.intruder != nullptr) {
        const std::string intruder = root + "/" + c.intruder;
        if (page.rfind(intruder + "/", 0) == 0) {
            Intrude(intruder, page);
        }
    }
    EXPECT_EQ(testsupport::ReachedAddress(page), std::optional<std::string>(winapi::WideToUtf8(address)))
        << "the browser reads " << ReadBytes(page);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, PageBaseTest,
    testing::Values(
        BaseCase{"runtime folder in a folder anyone may write",
                 {{"open", 0777}, {"open/rt", 0700}},
                 "open/rt",
                 nullptr,
                 "home/.cache",
                 "open"},
        BaseCase{"runtime folder in a folder its group may write",
                 {{"shared", 0775}, {"shared/rt", 0700}},
                 "shared/rt",
                 nullptr,
                 "home/.cache",
                 "shared"},
        BaseCase{"runtime folder in a folder of another user",
                 {{"foreign", 0755, nullptr, true}, {"foreign/rt", 0700}},
                 "foreign/rt",
                 nullptr,
                 "home/.cache",
                 "foreign"},
        BaseCase{"runtime folder in a sticky folder anyone may write",
                 {{"sticky", 01777}, {"sticky/rt", 0700}},
                 "sticky/rt",
                 nullptr,
                 "sticky/rt",
                 nullptr},
        BaseCase{"runtime folder a link, in a folder anyone may write, to a folder of the user's",
                 {{"mine", 0700}, {"mine/rt", 0700}, {"open", 0777}, {"open/rt", 0, "mine/rt"}},
                 "open/rt",
                 nullptr,
                 "home/.cache",
                 "open"},
        BaseCase{"a link of the user's (or root's) on the runtime folder's path in the user's own folder",
                 {{"mine", 0700}, {"mine/rt", 0700}, {"mine/to", 0, "mine"}},
                 "mine/to/rt",
                 nullptr,
                 "mine/rt",
                 nullptr},
        BaseCase{"a link of another user's on the runtime folder's path in the user's own folder",
                 {{"mine", 0700}, {"mine/rt", 0700}, {"mine/to", 0, "mine", true}},
                 "mine/to/rt",
                 nullptr,
                 "home/.cache",
                 nullptr},
        BaseCase{"the home folder reached through a link of the user's (or root's)",
                 {{"users", 0755}, {"users/me", 0700}, {"me", 0, "users/me"}},
                 nullptr,
                 nullptr,
                 "users/me/.cache",
                 nullptr,
                 "me"},
        BaseCase{"the home folder reached through a link of another user's",
                 {{"users", 0755}, {"users/me", 0700}, {"me", 0, "users/me", true}},
                 nullptr,
                 nullptr,
                 "tmp/vesk-<uid>",
                 nullptr,
                 "me"},
        BaseCase{"cache folder in a folder anyone may write, no runtime folder",
                 {{"open", 0777}, {"open/cache", 0700}},
                 nullptr,
                 "open/cache",
                 "home/.cache",
                 "open"},
        BaseCase{"no runtime folder, and a cache folder its group may write",
                 {{"home/.cache", 0775}},
                 nullptr,
                 nullptr,
                 "home/.local/share/VeskMiniClient",
                 "home/.cache"},
        BaseCase{"no runtime folder, and the cache and data folders writable by their group",
                 {{"home/.cache", 0775}, {"home/.local", 0775}},
                 nullptr,
                 nullptr,
                 "tmp/vesk-<uid>",
                 nullptr},
        BaseCase{"no safe folder: cache and data folders writable by their group, vesk-<uid> open",
                 {{"home/.cache", 0775}, {"home/.local", 0775}, {"tmp/vesk-<uid>", 0777}},
                 nullptr,
                 nullptr,
                 nullptr,
                 nullptr}),
    [](const testing::TestParamInfo<BaseCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace

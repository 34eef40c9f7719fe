// The cache cleaner after a real session, on an X server of the test's own, against the platform service: a
// client logged in has loaded the site's pages, whose engine filled "Cache"; the main window's clear-cache
// button, then "Clear now" and the cleaner's "Clear", end the client and delete every file below "Cache"; the
// next client logs the player in again by itself and loads its pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/e2e/ClientEndToEnd.h"

#ifndef CACHE_CLEANER
#error "CACHE_CLEANER (the path of the built cache cleaner) is not defined"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::Client;
using e2e::ClientFolder;
using e2e::Eventually;
using e2e::Json;

constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";
constexpr char kConfirm[] = "CClearAcheWindow";
constexpr char kCleaner[] = "CClearCacheWindow";

// The files (and links) below `folder`, relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_directory() || it->is_symlink()) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
    }
    return files;
}

std::vector<std::string> FoldersBelow(const fs::path& folder) {
    std::vector<std::string> folders;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory() && !it->is_symlink()) {
            folders.push_back(fs::relative(it->path(), folder).string());
        }
    }
    return folders;
}

class CacheCleanerEndToEndTest : public e2e::ClientTest {
protected:
    // Logs the demo player in.
    static void LogIn(Client& client, const ClientFolder& folder) {
        ASSERT_TRUE(client.AwaitWindow(kLogin)) << folder.Logs();
        ASSERT_FALSE(
            e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
        ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
        ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
    }

    // Waits until the main window's page of the site has loaded.
    void AwaitThePage(Client& client, const ClientFolder& folder) {
        ASSERT_TRUE(client.AwaitWindow(kMain, 120000)) << folder.Logs();
        std::string seen;
        EXPECT_TRUE(Eventually([&] {
            const Json dump = e2e::Ui(client.Socket(), {"dump", kMain});
            seen = dump.is_object() ? dump.value("pages", Json::array()).dump() : std::string();
            for (const Json& page : dump.is_object() ? dump.value("pages", Json::array()) : Json()) {
                if (page.value("control", "") == "windowui" && !page.value("loading", true) &&
                    page.value("address", "").rfind(m_service->BaseUrl(), 0) == 0) {
                    return true;
                }
            }
            return false;
        })) << "the main window's page did not load: "
            << seen;
    }
};

TEST_F(CacheCleanerEndToEndTest, AfterASessionTheCleanerEmptiesCacheAndTheNextClientLoadsItsPages) {
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    fs::copy_file(CACHE_CLEANER, folder.Path() / "VeskClearCache");
    const fs::path cache = folder.Path() / "Cache";

    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client, folder);
    AwaitThePage(client, folder);
    ASSERT_TRUE(Eventually([&] { return !FilesBelow(cache).empty(); })) << "the session left no cache";

    // The clear-cache button asks first; "Clear now" starts the cleaner and closes the client.
    ASSERT_TRUE(client.Click(kMain, "clearcachebtn"));
    ASSERT_TRUE(client.AwaitWindow(kConfirm));
    Keep(client, kConfirm, "clear-cache-confirm");
    // The engine makes folders as it goes: those it made so far are kept.
    const std::vector<std::string> folders = FoldersBelow(cache);
    ASSERT_TRUE(client.Click(kConfirm, "cleanbtn"));

    // The cleaner listens beside the client while the client still holds the socket, else on it.
    const std::vector<std::string> sockets{folder.Socket() + ".VeskClearCache", folder.Socket()};
    std::string socket;
    ASSERT_TRUE(Eventually([&] {
        for (const std::string& each : sockets) {
            if (fs::exists(each) && !e2e::Ui(each, {"wait", kCleaner, "--timeout", "500"}).is_null()) {
                socket = each;
                return true;
            }
        }
        return false;
    })) << folder.Logs();
    const Json answer = e2e::Ui(socket, {"pid"});
    const long cleaner = answer.is_object() ? answer.value("pid", 0L) : 0L;
    ASSERT_GT(cleaner, 0);
    ASSERT_FALSE(e2e::Ui(socket, {"click", kCleaner, "clearbtn"}).is_null());
    std::string dump;
    EXPECT_TRUE(Eventually([&] {
        dump = e2e::Ui(socket, {"dump", kCleaner}).dump();
        return dump.find("Cache cleared successfully.") != std::string::npos;
    })) << dump;
    EXPECT_FALSE(e2e::Ui(socket, {"shot", kCleaner, "/tmp/vesk-e2e-cleaner-after-session.png"}).is_null());

    // The client ended (the cleaner ends what is left of it), every file below "Cache" is gone, its folders
    // stay.
    // Seen by its process: the cleaner it started holds its output.
    EXPECT_TRUE(Eventually([&] { return !e2e::Runs(client.Pid()); })) << "the client did not end";
    EXPECT_EQ(FilesBelow(cache), std::vector<std::string>{});
    const std::vector<std::string> kept = FoldersBelow(cache);
    for (const std::string& each : folders) {
        EXPECT_NE(std::find(kept.begin(), kept.end(), each), kept.end()) << each << " was removed";
    }
    ASSERT_FALSE(e2e::Ui(socket, {"click", kCleaner, "closebtn"}).is_null());
    EXPECT_TRUE(Eventually([&] { return !e2e::Runs(cleaner); })) << "the cleaner did not end";

    // The next client logs the player in by itself, as the first login chose, and loads its pages.
    fs::remove(folder.Socket());
    Client next(folder, Display());
    ASSERT_TRUE(next.Started());
    AwaitThePage(next, folder);
    EXPECT_TRUE(next.Shot(kMain, "/tmp/vesk-e2e-after-clearing-main.png"));
    ASSERT_TRUE(e2e::ExitFromMainWindow(next.Socket()));
    EXPECT_EQ(next.Wait(), 0);
}

}  // namespace

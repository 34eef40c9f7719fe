// Site data and what a load's failure reports: cookies set by the host reach the site, those with an
// expiry outlive the program and session ones do not, the data folder is private to the user, clearing,
// the user agent per view, and the kind of each load error, a self-signed certificate among them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tests/support/SelfSignedServer.h"
#include "tests/webview/WebViewTestSupport.h"

using webtest::LoopUntil;
using webtest::RecordingObserver;

namespace {

// Wraps the engine's callback APIs in waits on the test's event loop, so each check reads as a
// plain call that returns once the engine has answered.
class SiteDataTest : public webtest::ViewTest {
protected:
    // Spins the loop until the context hands back the cookies for `address`. If no answer comes in
    // time, the expectation fails and an empty list is returned, so later size checks fail rather
    // than crash.
    std::vector<webview::Cookie> Cookies(webview::WebContext& site, const std::string& address) {
        std::optional<std::vector<webview::Cookie>> cookies;
        site.GetCookies(address, [&](std::vector<webview::Cookie> c) { cookies = std::move(c); });
        EXPECT_TRUE(LoopUntil([&] { return cookies.has_value(); }));
        return cookies.value_or(std::vector<webview::Cookie>{});
    }
    // `start` is given the completion callback. The result is true only when the callback ran
    // within the wait and reported success, so a timeout and an explicit false both give false.
    bool Done(const std::function<void(std::function<void(bool)>)>& start) {
        std::optional<bool> ok;
        start([&](bool result) { ok = result; });
        return LoopUntil([&] { return ok.has_value(); }) && *ok;
    }
    // The cookie header of the last request for `path` the server saw.
    std::string CookieHeaderOf(const std::string& path) {
        // Kept apart from "" so a failure message can tell no request at all from a request sent
        // without cookies. Every matching request overwrites `header`, so the last one wins.
        std::string header = "(no request)";
        for (const auto& request : server.Service().Requests()) {
            if (request.path == path) {
                // The lookup uses the exact key "cookie" as spelled here.
                auto found = request.headers.find("cookie");
                header = found == request.headers.end() ? "" : found->second;
            }
        }
        return header;
    }
};

// Runs the test host program on this desktop and gives its exit status and output.
std::pair<int, std::string> RunHost(const std::string& arguments, const std::string& environment) {
    // `environment` is put before the command as shell text, either variable assignments or an
    // `env` call, and stderr is merged into the captured output. `arguments` are not quoted, so
    // the shell splits them on spaces.
    const std::string command = environment + " " VESK_WEBVIEW_HOST " " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return {-1, output};
    }
    char buffer[4096];
    size_t read = 0;
    // Reads until end of file, which normally comes when the host program closes its output on
    // exit.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, read);
    }
    // pclose gives a wait status. Anything other than a normal exit, such as a signal or a pclose
    // error, maps to -1, which no exit code in 0..255 can equal.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(SiteDataTest, CookiesWithAnExpiryOutliveTheProgramSessionCookiesDoNotAndTheFolderIsPrivate) {
    testsupport::TempFolder home("/tmp/vesk-webview-site");
    const std::string folder = home.Path() + "/site-data";
    server.Page("/page", "<html><head><title>Page</title></head></html>");
    const std::string address = server.Address("/page");
    {
        // Creating the context is expected to make the folder with mode 0700, owner only.
        auto site = webview::WebContext::Create({folder});
        ASSERT_NE(site, nullptr);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // Positional fields, as the checks below use them: name, value, domain, path, expiry,
        // secure, httpOnly. Here `kept` expires a day (86400 s) from now and is the only httpOnly
        // cookie.
        webview::Cookie kept{"kept", "k1", "127.0.0.1", "/", std::time(nullptr) + 86400, false, true};
        webview::Cookie session{"session", "s1", "127.0.0.1", "/", std::nullopt, false, false};
        webview::Cookie elsewhere{"other", "o1", "127.0.0.1", "/elsewhere", std::nullopt, false, false};
        webview::Cookie secure{"secure", "x1", "127.0.0.1", "/", std::nullopt, true, false};
        for (const auto& cookie : {kept, session, elsewhere, secure}) {
            ASSERT_TRUE(Done([&](auto done) { site->SetCookie(cookie, done); })) << cookie.name;
        }
        const std::vector<webview::Cookie> read = Cookies(*site, address);
        // Keyed by name, so a duplicate name would collapse into one entry and lower the count
        // below.
        std::map<std::string, webview::Cookie> byName;
        for (const auto& cookie : read) {
            byName[cookie.name] = cookie;
        }
        // `elsewhere` is excluded by its path and `secure` by the page's http scheme, leaving
        // `kept` and `session`.
        ASSERT_EQ(byName.size(), 2u) << "only the cookies an http page at / gets";
        EXPECT_EQ(byName["kept"].value, "k1");
        EXPECT_TRUE(byName["kept"].httpOnly);
        ASSERT_TRUE(byName["kept"].expires.has_value());
        EXPECT_FALSE(byName["session"].expires.has_value());

        RecordingObserver observer;
        // Uses this test's own context with its data folder, not the fixture's shared `context`.
        auto view = webview::WebView::Create(host.Handle(), webtest::kPageRect, site, &observer, {});
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(LoadAndWait(*view, observer, address));
        // The service's log masks cookie values: the names tell which cookies were sent.
        const std::string header = CookieHeaderOf("/page");
        EXPECT_NE(header.find("kept="), std::string::npos) << header;
        EXPECT_NE(header.find("session="), std::string::npos) << header;
        EXPECT_EQ(header.find("other="), std::string::npos) << header;
        EXPECT_EQ(header.find("secure="), std::string::npos) << header;
    }
    // A pre-existing folder that others could enter is made private too.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    // The program again, as a process of its own.
    server.Service().ClearRequests();
    // A separate process on the same Xvfb display, reading the same folder. Only the cookie with
    // an expiry should have reached disk. The host must also return the folder, loosened to 0755
    // just above, to 0700.
    const auto [status, output] = RunHost("--data " + folder + " --exit-after-load " + address,
                                          "DISPLAY=" + webtest::Desktop().Display());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("finished"), std::string::npos) << output;
    const std::string header = CookieHeaderOf("/page");
    EXPECT_NE(header.find("kept="), std::string::npos) << header;
    EXPECT_EQ(header.find("session="), std::string::npos) << header;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The modes of what `folder` holds that others could reach ("path 644"), the folder included.
std::vector<std::string> OpenToOthers(const std::string& folder) {
    // lstat inspects links themselves without following them, and links are skipped. Mode & 077 is
    // nonzero when group or others have any bit. For example, 0644 becomes "644", which fits
    // `mode` with room to spare.
    std::vector<std::string> open;
    const auto note = [&](const std::filesystem::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 0777));
            open.push_back(path.string() + " " + mode);
        }
    };
    note(folder);
    // This is the throwing overload, so an unreadable subdirectory ends the test with an exception
    // rather than a note.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        note(entry.path());
    }
    return open;
}

// Whether a file under `folder` holds `text`.
bool AnyFileHolds(const std::string& folder, const std::string& text) {
    // The error_code overload stops quietly on the first error. A cache folder the engine has not
    // created yet yields false, so the LoopUntil polling this keeps trying.
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        // Directories and other non-regular entries are skipped before any read.
        if (entry->is_regular_file(error) &&
            testsupport::ReadBytes(entry->path()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(SiteDataTest, TheCacheIsTheUsersAloneWhatEverAnEarlierSessionLeftThere) {
    testsupport::TempFolder home("/tmp/vesk-webview-cache");
    const std::string cache = home.Path() + "/Cache";
    // An earlier session left the cache open to every user of the computer.
    testsupport::WriteBytes(cache + "/old/entry", "left behind");
    ASSERT_EQ(::chmod((cache + "/old/entry").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((cache + "/old").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(cache.c_str(), 0755), 0);
    // max-age=3600 lets the engine store the reply. The query token gives a distinct string to
    // look for in the cache files.
    server.Service().RegisterRoute("/cached", platform_service::Signing::kNone,
                                   [](const platform_service::RouteRequest&) {
                                       platform_service::Reply reply;
                                       reply.contentType = "text/html";
                                       reply.body = "<html><head><title>Cached</title></head></html>";
                                       reply.headers.emplace_back("Cache-Control", "max-age=3600");
                                       return reply;
                                   });
    {
        webview::WebContext::Options options;
        options.dataFolder = home.Path() + "/Data";
        options.cacheFolder = cache;
        auto site = webview::WebContext::Create(options);
        ASSERT_NE(site, nullptr);
        RecordingObserver observer;
        auto view = webview::WebView::Create(host.Handle(), webtest::kPageRect, site, &observer, {});
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/cached?token=cache-token-1")));
        // The engine writes its cache in its own time.
        ASSERT_TRUE(LoopUntil([&] { return AnyFileHolds(cache, "cache-token-1"); }))
            << "the page never reached the engine's cache";
    }
    // Checked after the view and context have gone out of scope. The old entry's bytes must
    // survive, so tightening permissions must not delete or rewrite what was there.
    const std::vector<std::string> open = OpenToOthers(cache);
    EXPECT_TRUE(open.empty()) << testing::PrintToString(open);
    EXPECT_EQ(testsupport::ReadBytes(cache + "/old/entry"), "left behind");
}

TEST_F(SiteDataTest, CookiesAreDeletedAndClearedAndEachViewHasItsUserAgent) {
    const std::string address = server.Address("/page");
    server.Page("/page", "<html><head><title>Page</title></head></html>");
    // `one` expires in an hour and `two` is a session cookie. Both count before the delete.
    webview::Cookie one{"one", "1", "127.0.0.1", "/", std::time(nullptr) + 3600, false, false};
    webview::Cookie two{"two", "2", "127.0.0.1", "/", std::nullopt, false, false};
    ASSERT_TRUE(Done([&](auto done) { context->SetCookie(one, done); }));
    ASSERT_TRUE(Done([&](auto done) { context->SetCookie(two, done); }));
    ASSERT_EQ(Cookies(*context, address).size(), 2u);
    ASSERT_TRUE(Done([&](auto done) { context->DeleteCookie(one, done); }));
    const auto left = Cookies(*context, address);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "two");
    // The kinds to clear are flags combined with |. Clearing cookies must also remove the session
    // cookie that survived the delete.
    ASSERT_TRUE(Done([&](auto done) {
        context->Clear(webview::WebContext::kCookies | webview::WebContext::kCache, done);
    }));
    EXPECT_TRUE(Cookies(*context, address).empty());

    RecordingObserver first;
    RecordingObserver second;
    webview::WebView::Options options;
    options.userAgent = "VeskTest/1.0";
    auto agent = webview::WebView::Create(host.Handle(), RECT{0, 40, 400, 600}, context, &first, options);
    auto plain = webview::WebView::Create(host.Handle(), RECT{400, 40, 800, 600}, context, &second, {});
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(plain, nullptr);
    // Reads the newest request the server saw from any view, so it is only meaningful right after
    // each load. "(none)" tells no requests from a request without the header.
    auto userAgentOfLastRequest = [&] {
        const auto requests = server.Service().Requests();
        if (requests.empty()) {
            return std::string("(none)");
        }
        auto found = requests.back().headers.find("user-agent");
        return found == requests.back().headers.end() ? std::string() : found->second;
    };
    ASSERT_TRUE(LoadAndWait(*agent, first, address));
    EXPECT_EQ(userAgentOfLastRequest(), "VeskTest/1.0");
    ASSERT_TRUE(LoadAndWait(*plain, second, address));
    EXPECT_NE(userAgentOfLastRequest(), "VeskTest/1.0");
    // A view given no agent sends the engine's default, which names AppleWebKit.
    EXPECT_NE(userAgentOfLastRequest().find("AppleWebKit"), std::string::npos);
    // The new agent applies to later loads, as the next request shows.
    agent->SetUserAgent("VeskTest/2.0");
    EXPECT_EQ(agent->UserAgent(), "VeskTest/2.0");
    ASSERT_TRUE(LoadAndWait(*agent, first, address));
    EXPECT_EQ(userAgentOfLastRequest(), "VeskTest/2.0");
}

TEST_F(SiteDataTest, EachFailedLoadReportsItsKind) {
    testsupport::SelfSignedServer tls;
    ASSERT_TRUE(tls.Started());
    struct Case {
        std::string address;
        webview::NetworkError kind;
        webview::CertificateError certificate;
    };
    // A port nothing listens on is refused. The .invalid top-level domain never resolves. The
    // engine refuses port 25 itself without connecting. The server's self-signed certificate fails
    // on its issuing authority.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(webtest::ClosedPort()) + "/", webview::NetworkError::kRefused,
         webview::CertificateError::kNone},
        {"http://no-such-host.invalid/", webview::NetworkError::kUnknownHost,
         webview::CertificateError::kNone},
        {"http://127.0.0.1:25/", webview::NetworkError::kBlockedPort, webview::CertificateError::kNone},
        {tls.Address(), webview::NetworkError::kCertificate,
         webview::CertificateError::kAuthority},
    };
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    for (const Case& c : cases) {
        // Cleared per case, so failures[0] belongs to this address.
        observer.failures.clear();
        // LoadAndWait succeeds once the load has ended, failure included. The failure is then read
        // from the observer.
        ASSERT_TRUE(LoadAndWait(*view, observer, c.address)) << c.address;
        ASSERT_EQ(observer.failures.size(), 1u)
            << c.address << " " << testing::PrintToString(observer.events);
        EXPECT_EQ(observer.failures[0].kind, c.kind)
            << c.address << ": " << observer.failures[0].engineMessage;
        EXPECT_EQ(observer.failures[0].certificate, c.certificate) << c.address;
        EXPECT_EQ(observer.failures[0].address, c.address);
    }

    // A load that is stopped.
    platform_service::Misbehaviour slow;
    // A 3000 ms delay on /slow leaves time to stop the load after it has started.
    slow.route = "/slow";
    slow.delayMs = 3000;
    server.Page("/slow", "<title>Slow</title>");
    server.Service().SetMisbehaviour(slow);
    observer.failures.clear();
    observer.events.clear();
    ASSERT_TRUE(view->Load(server.Address("/slow")));
    ASSERT_TRUE(LoopUntil([&] { return observer.Has("started"); }));
    view->Stop();
    ASSERT_TRUE(LoopUntil([&] { return observer.Has("failed"); }));
    // A load ended by Stop reports itself as cancelled.
    EXPECT_EQ(observer.failures[0].kind, webview::NetworkError::kCancelled);
}

TEST_F(SiteDataTest, TheHostProgramWithoutADisplaySaysSoOnceAndEndsCleanly) {
    const auto [status, output] =
        RunHost("--exit-after-load data:text/html,x", "env -u DISPLAY -u WAYLAND_DISPLAY");
    // Exit status 3 is what the host gives when it has no view to show.
    EXPECT_EQ(status, 3) << output;
    EXPECT_NE(output.find("error no-view"), std::string::npos) << output;
    size_t lines = 0;
    // Each search starts one past the previous match, counting every error line tagged this way.
    // Exactly one is allowed.
    for (size_t at = output.find("[WebView] [error]"); at != std::string::npos;
         at = output.find("[WebView] [error]", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << output;
}

}  // namespace

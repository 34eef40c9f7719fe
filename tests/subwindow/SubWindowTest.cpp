// The sub-window base with real browsers under the test program's Xvfb server: the account of the window
// with the focus is the one whose cookies the next page load carries and whose login id the session record
// holds; the cookie itself never reaches the log; Escape leaves a window open, the system menu's maximise
// and restore switch the head's boxes, and the close box ends the window; and the message loop ends only
// after the main window and the last sub-window have all ended. The payment window keeps what it loads out
// of the engine's disk cache, with the session's cookies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefCookie.h"
#include "platform/duilib/Automation.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/subwindow/SubWindowTestSupport.h"
#include "utilitylib/Logger.h"

namespace {

using Browser::GameWindowManager;
using Browser::PaymentWindowManager;
using subwindowtest::LoopUntil;
using subwindowtest::OpenWindowCount;
using subwindowtest::SiteRequest;
namespace fs = std::filesystem;

constexpr RECT kNoBounds{0, 0, 0, 0};
constexpr char kSecret[] = "auth-secret-9f3c2a71";

// Trace lines are written only when the marker is in the program folder as the log starts: before main.
const bool kTraceOn = [] {
    std::ofstream(winapi::WideToUtf8(winapi::ProgramFolder()) + kLogTraceMarkerName).put('\n');
    return true;
}();

// The log files of the program folder and how long each is; earlier runs' files stay there.
std::map<fs::path, std::uintmax_t> LogSizes() {
    CLogger::get()->flush();
    std::map<fs::path, std::uintmax_t> sizes;
    std::error_code ignored;
    for (const auto& entry :
         fs::directory_iterator(winapi::WideToUtf8(winapi::ProgramFolder()) + "log", ignored)) {
        sizes[entry.path()] = entry.file_size(ignored);
    }
    return sizes;
}

// What the log files gained since `before`.
std::string LogTextSince(const std::map<fs::path, std::uintmax_t>& before) {
    std::string text;
    for (const auto& [path, size] : LogSizes()) {
        const auto earlier = before.find(path);
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(earlier == before.end() ? 0 : std::min(earlier->second, size)));
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// Stands for the main window in the root-window manager's set.
class RootStandIn : public virtual CefBaseRefCounted {
    IMPLEMENT_REFCOUNTING(RootStandIn);
};

// Marks the cookie store's deletion as done.
class DeletionDone : public CefDeleteCookiesCallback {
public:
    explicit DeletionDone(std::shared_ptr<bool> done) : m_done(std::move(done)) {}
    void OnComplete(int) override { *m_done = true; }

private:
    std::shared_ptr<bool> m_done;
    IMPLEMENT_REFCOUNTING(DeletionDone);
};

class SubWindowBaseTest : public subwindowtest::SubWindowTest {
protected:
    // The store runs its operations one after another: a deletion of a cookie nobody sets, asked for now,
    // is done once everything asked before it is. The returned condition turns true then.
    std::function<bool()> StoreCaughtUp() {
        auto done = std::make_shared<bool>(false);
        CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
        if (!manager ||
            !manager->DeleteCookies(CefString(Site("/")), "no-such-cookie", new DeletionDone(done))) {
            *done = true;  // nothing can be waited for: the load tells
        }
        return [done] { return *done; };
    }

    // A game window of that account on the recording page, once its page has come.
    CefRefPtr<Browser::GameWindow> OpenRecorded(const std::wstring& loginId, const std::wstring& cookie,
                                                const std::string& title) {
        const size_t before = Requests().size();
        GameWindowManager::GetInstance().createWindow(&root, host.Handle(), kNoBounds,
                                                      CefString(Site("/echo?t=" + title)), loginId, cookie);
        EXPECT_TRUE(LoopUntil([&] { return Requests().size() > before; }));
        for (const auto& window : GameWindowManager::GetInstance().GetWindows()) {
            if (window->GetLoginId() == loginId) {
                return window;
            }
        }
        return nullptr;
    }

    // The cookies the window's page carries when it loads again after the window got the focus and the
    // cookie store has written what the focus asked of it.
    std::string CookiesAfterFocus(Browser::GameWindow& window) {
        SendMessageW(window.GetHWND(), WM_SETFOCUS, 0, 0);
        if (!LoopUntil(StoreCaughtUp())) {
            return "(the cookie store did not answer)";
        }
        const size_t before = Requests().size();
        window.GetBrowser()->Reload();
        if (!LoopUntil([&] { return Requests().size() > before; })) {
            return "(no load)";
        }
        return Requests().back().cookies;
    }
};

TEST_F(SubWindowBaseTest, TheWindowWithTheFocusWritesItsAccountsCookiesForTheNextLoad) {
    CefRefPtr<Browser::GameWindow> alice = OpenRecorded(L"alice", LR"({"vesk_uid":"1"})", "A");
    ASSERT_NE(alice, nullptr);
    EXPECT_NE(Requests().back().cookies.find("vesk_uid=1"), std::string::npos)
        << "written before the first load";
    CefRefPtr<Browser::GameWindow> bob = OpenRecorded(L"bob", LR"({"vesk_uid":"2"})", "B");
    ASSERT_NE(bob, nullptr);
    EXPECT_NE(Requests().back().cookies.find("vesk_uid=2"), std::string::npos);

    EXPECT_NE(CookiesAfterFocus(*alice).find("vesk_uid=1"), std::string::npos);
    EXPECT_NE(CookiesAfterFocus(*bob).find("vesk_uid=2"), std::string::npos);
    EXPECT_NE(CookiesAfterFocus(*alice).find("vesk_uid=1"), std::string::npos);
}

TEST_F(SubWindowBaseTest, FocusStoresTheWindowsAccountInTheSessionRecordAndNeverLogsTheCookie) {
    const auto logBefore = LogSizes();
    const std::wstring cookie = CefString(std::string(R"({"vesk_uid":"7","vesk_auth":")") + kSecret + "\"}");
    // The support page's address carries the auth in its query, as a start address may.
    CefRefPtr<Browser::GameWindow> window = OpenRecorded(L"carol", cookie, std::string("C&auth=") + kSecret);
    ASSERT_NE(window, nullptr);
    const struct {
        std::wstring loginId;
        std::wstring cookie;
        std::wstring storedId;  // what the session record holds afterwards ("before" when untouched)
        std::wstring storedCookie;
    } cases[] = {
        {L"", L"", L"before", L"before"},
        {L"carol", L"", L"carol", L"before"},
        {L"", cookie, L"before", cookie},
        {L"carol", cookie, L"carol", cookie},
    };
    for (const auto& c : cases) {
        session.SetCurrentLoginId(L"before");
        session.SetCurrentCookie(L"before");
        window->SetLoginId(c.loginId);
        window->SetLoginCookie(c.cookie);
        SendMessageW(window->GetHWND(), WM_SETFOCUS, 0, 0);
        std::wstring storedId;
        std::wstring storedCookie;
        session.GetCurrentLoginId(storedId);
        session.GetCurrentCookie(storedCookie);
        EXPECT_EQ(storedId, c.storedId)
            << CefString(c.loginId).ToString() << " / " << CefString(c.cookie).ToString();
        EXPECT_EQ(storedCookie, c.storedCookie);
    }
    const std::string log = LogTextSince(logBefore);
    EXPECT_NE(log.find("[SUB_WIN]: Set LoginId: carol"), std::string::npos) << "the log is at trace level";
    EXPECT_EQ(log.find(kSecret), std::string::npos)
        << "the login cookie or the address's auth reached the log";
}

TEST_F(SubWindowBaseTest, EscapeKeepsTheWindowTheSystemMenuSwitchesTheBoxesAndTheCloseBoxEndsIt) {
    PaymentWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Pay")));
    ASSERT_EQ(OpenWindowCount(), 1u);
    CefRefPtr<Browser::PaymentWindow> window = PaymentWindowManager::GetInstance().GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return window->GetBrowser() != nullptr; }));
    HWND handle = window->GetHWND();

    ASSERT_TRUE(DuiLib::Automation::PressKey(handle, L"", L"Escape"));
    ASSERT_TRUE(hosttest::FlushUiTasks());
    EXPECT_TRUE(IsWindow(handle));

    const auto boxes = [&] {
        std::vector<DuiLib::Automation::ControlEntry> controls;
        DuiLib::Automation::DumpWindow(handle, &controls);
        std::string shown;
        for (const auto& control : controls) {
            if (control.name == L"maxbtn" || control.name == L"restorebtn") {
                shown += (shown.empty() ? "" : " ") + CefString(control.name).ToString();
            }
        }
        return shown;
    };
    EXPECT_EQ(boxes(), "maxbtn");
    SendMessageW(handle, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_EQ(boxes(), "restorebtn");
    SendMessageW(handle, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(boxes(), "maxbtn");
    SendMessageW(handle, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    SendMessageW(handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(boxes(), "restorebtn") << "minimising a maximised window keeps its boxes";

    ASSERT_TRUE(DuiLib::Automation::Click(handle, L"closebtn"));
    ASSERT_TRUE(LoopUntil([] { return OpenWindowCount() == 0; }));
    EXPECT_EQ(context->GetRootWindowManager()->GetSubWindowCount(), 0u);
}

// The files below `folder` that hold `text`, relative to it.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (fs::recursive_directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        if (!entry->is_regular_file(ignored)) {
            continue;
        }
        std::ifstream in(entry->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) {
            found.push_back(entry->path().lexically_relative(folder).string());
        }
    }
    return found;
}

bool AnyFileHolds(const fs::path& folder, const std::string& text) {
    return !FilesHolding(folder, text).empty();
}

TEST_F(SubWindowBaseTest, APaymentPageLeavesNothingInTheCacheAndSharesTheSessionsCookies) {
    // A page that the engine may keep for an hour, with a picture and a script that may be kept as long; its
    // token travels in every address. It sets a cookie, and shows in its title that its script ran.
    struct Seen {
        std::mutex lock;
        std::vector<SiteRequest> requests;
    };
    // The server may still be asked after the test's body: what it records outlives the body.
    auto seen = std::make_shared<Seen>();
    const auto cacheable = [seen](const std::string& type, const std::string& body) {
        return [seen, type, body](const platform_service::RouteRequest& request) {
            {
                std::lock_guard<std::mutex> guard(seen->lock);
                seen->requests.push_back(
                    SiteRequest{request.raw->target, request.raw->get_header_value("Cookie")});
            }
            platform_service::Reply reply;
            reply.contentType = type;
            reply.body = body;
            reply.headers.emplace_back("Cache-Control", "max-age=3600");
            const std::string token = request.raw->get_param_value("token");
            if (type == "text/html") {
                reply.body = "<title>Cacheable</title><body><img src=\"/cacheable-picture?token=" + token +
                             "\"><script src=\"/cacheable-script?token=" + token + "\"></script></body>";
                reply.headers.emplace_back("Set-Cookie", "set_by_" + token + "=1; Path=/");
            }
            return reply;
        };
    };
    server.Service().RegisterRoute("/cacheable", platform_service::Signing::kNone,
                                   cacheable("text/html", ""));
    server.Service().RegisterRoute("/cacheable-picture", platform_service::Signing::kNone,
                                   cacheable("image/gif", "GIF89a-picture"));
    server.Service().RegisterRoute("/cacheable-script", platform_service::Signing::kNone,
                                   cacheable("application/javascript", "document.title += ' ran';"));
    const auto requested = [&](const std::string& prefix) {
        std::lock_guard<std::mutex> guard(seen->lock);
        std::vector<SiteRequest> found;
        for (const SiteRequest& request : seen->requests) {
            if (request.target.rfind(prefix, 0) == 0) {
                found.push_back(request);
            }
        }
        return found;
    };
    const auto shown = [](Browser::SubWindow& window) {
        std::vector<DuiLib::Automation::PageEntry> pages;
        DuiLib::Automation::ListPages(window.GetHWND(), &pages);
        return !pages.empty() && pages.front().title == "Cacheable ran";
    };
    const fs::path cache = s_folder->Path() + "/Cache";

    PaymentWindowManager::GetInstance().createWindow(CefString(Site("/cacheable?token=paytoken7")));
    ASSERT_EQ(PaymentWindowManager::GetInstance().GetWindowCount(), 1u);
    CefRefPtr<Browser::PaymentWindow> payment = PaymentWindowManager::GetInstance().GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return shown(*payment); }));
    ASSERT_TRUE(LoopUntil([&] { return requested("/cacheable-picture?token=paytoken7").size() == 1; }));
    const std::vector<SiteRequest> paid = requested("/cacheable?token=paytoken7");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_NE(paid[0].cookies.find("vesk_auth=main-auth"), std::string::npos)
        << "the payment page carries the session's login: " << paid[0].cookies;

    // An ordinary window's page, loaded afterwards: its entries reach the cache after the payment page's
    // would have. Last comes the engine's record of what the page went on to load (the page's address with
    // the whole addresses it fetched, in one file; the page itself names them without the site), written a
    // few seconds after the page's last load.
    Browser::CommonTabWindowManager::GetInstance().createWindow(
        CefString(Site("/cacheable?token=tabtoken7")));
    ASSERT_TRUE(LoopUntil([&] { return requested("/cacheable-script?token=tabtoken7").size() == 1; }));
    const auto recorded = [&] {
        const std::vector<std::string> page = FilesHolding(cache, Site("/cacheable?token=tabtoken7"));
        const std::vector<std::string> picture =
            FilesHolding(cache, Site("/cacheable-picture?token=tabtoken7"));
        return std::find_first_of(page.begin(), page.end(), picture.begin(), picture.end()) != page.end();
    };
    EXPECT_TRUE(LoopUntil(
        [&] {
            return AnyFileHolds(cache, "/cacheable?token=tabtoken7") &&
                   AnyFileHolds(cache, "/cacheable-picture?token=tabtoken7") &&
                   AnyFileHolds(cache, "/cacheable-script?token=tabtoken7") && recorded();
        },
        std::chrono::seconds(60)))
        << "an ordinary page never reached the engine's cache whole: "
        << ::testing::PrintToString(FilesHolding(cache, "tabtoken7"));
    const std::vector<std::string> holding = FilesHolding(cache, "paytoken7");
    EXPECT_TRUE(holding.empty()) << "the payment page or what it fetched is in the cache, in "
                                 << ::testing::PrintToString(holding);
    const std::vector<SiteRequest> tab = requested("/cacheable?token=tabtoken7");
    ASSERT_EQ(tab.size(), 1u);
    EXPECT_NE(tab[0].cookies.find("set_by_paytoken7=1"), std::string::npos)
        << "the cookie the payment page got is the session's: " << tab[0].cookies;
}

TEST_F(SubWindowBaseTest, TheLoopEndsOnlyAfterTheMainWindowAndTheLastSubWindowHaveEnded) {
    Browser::BrowserWindowManager* manager = context->GetRootWindowManager();
    CefRefPtr<RootStandIn> mainWindow(new RootStandIn());
    manager->AddRootWindow(mainWindow.get());
    GameWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Game")));
    PaymentWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Pay")));
    Browser::CommonTabWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Tab")));
    ASSERT_EQ(manager->GetSubWindowCount(), 3u);

    // As the main window goes: every sub-window is asked to close, then the main window leaves the set.
    auto registeredAtTheEnd = std::make_shared<size_t>(0);
    auto timedOut = std::make_shared<bool>(false);
    CefPostTask(TID_UI, CefCreateClosureTask([manager, mainWindow, registeredAtTheEnd] {
                    CloseAll();
                    manager->OnRootWindowDestroyed(mainWindow.get());
                    *registeredAtTheEnd = manager->GetSubWindowCount();
                }));
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([timedOut] {
                           *timedOut = true;
                           CefQuitMessageLoop();
                       }),
                       60000);
    CefRunMessageLoop();
    EXPECT_FALSE(*timedOut) << "the loop did not end";
    EXPECT_EQ(*registeredAtTheEnd, 3u) << "the sub-windows close from the loop, after the main window left";
    EXPECT_EQ(OpenWindowCount(), 0u) << "the loop ended before the sub-windows did";
    EXPECT_EQ(manager->GetSubWindowCount(), 0u);
    EXPECT_EQ(manager->GetRootWindowCount(), 0u);
}

}  // namespace

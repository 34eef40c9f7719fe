// What a page asks of its host: new windows, the context menu, leaving the page (also when its view
// closes), alerts and confirms, downloads, and its process ending. Pages under an Xvfb server the test
// starts, clicked as a person would.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/webview/WebViewTestSupport.h"

using webtest::LoopUntil;
using webtest::RecordingObserver;

namespace {

class PageRequestTest : public webtest::ViewTest {
protected:
    std::unique_ptr<webview::WebView> LoadedView(RecordingObserver& observer, const std::string& path) {
        auto view = MakeView(observer);
        if (view && !LoadAndWait(*view, observer, server.Address(path))) {
            ADD_FAILURE() << "the page did not load";
        }
        return view;
    }
};

const char kLinks[] = R"(<html><head><title>Links</title><style>body { margin: 0 } a { display: block;
    height: 100px; font-size: 40px }</style></head><body>
    <a id="blank" href="/target" target="_blank">new window</a>
    <a id="opener" href="#" onclick="window.open('/opened'); return false;">open by script</a>
    <div style="height: 300px">right here</div></body></html>)";

TEST_F(PageRequestTest, NewWindowsAndTheContextMenuReachTheHostWhichDecides) {
    server.Page("/links", kLinks);
    server.Page("/target", "<html><head><title>Target</title></head></html>");
    RecordingObserver observer;
    auto view = LoadedView(observer, "/links");
    ASSERT_NE(view, nullptr);

    ASSERT_TRUE(ClickPage(50, 50));
    ASSERT_TRUE(LoopUntil([&] { return observer.newWindows.size() == 1; }));
    EXPECT_EQ(observer.newWindows[0], server.Address("/target"));
    ASSERT_TRUE(ClickPage(50, 150));
    ASSERT_TRUE(LoopUntil([&] { return observer.newWindows.size() == 2; }));
    EXPECT_EQ(observer.newWindows[1], server.Address("/opened"));
    EXPECT_EQ(view->Address(), server.Address("/links"));

    ASSERT_TRUE(ClickPage(50, 300, 3));
    ASSERT_TRUE(LoopUntil([&] { return observer.contextMenus == 1; }));

    // The host may take the new window's address into this view.
    observer.newWindowAnswer = webview::NewWindow::kOpenHere;
    observer.events.clear();
    ASSERT_TRUE(ClickPage(50, 50));
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "Target"; })) << view->Title();
}

TEST_F(PageRequestTest, AlertsAndConfirmsAreTheHostsToAnswerAndNeverBlock) {
    server.Page("/dialogs", "<html><head><title>Dialogs</title></head><body></body></html>");
    RecordingObserver observer;
    auto view = LoadedView(observer, "/dialogs");
    ASSERT_NE(view, nullptr);
    std::optional<webview::ScriptResult> result;
    const char kScript[] = "alert('careful'); [confirm('first?'), confirm('second?'), prompt('name?')]";
    for (bool answer : {true, false}) {
        observer.confirmAnswer = answer;
        result.reset();
        view->RunScript(kScript, [&](const webview::ScriptResult& r) { result = r; });
        ASSERT_TRUE(LoopUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->json, answer ? "[true,true,null]" : "[false,false,null]");
    }
    EXPECT_EQ(observer.alerts, (std::vector<std::string>{"careful", "careful"}));
    EXPECT_EQ(observer.confirms.size(), 4u);
    EXPECT_EQ(observer.confirms[0], "first?");

    // Without an observer nothing waits for a person: confirms are refused.
    view->SetObserver(nullptr);
    result.reset();
    view->RunScript(kScript, [&](const webview::ScriptResult& r) { result = r; });
    ASSERT_TRUE(LoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->json, "[false,false,null]");
}

TEST_F(PageRequestTest, LeavingAPageThatAsksFirstIsTheHostsDecision) {
    server.Page("/asks", R"(<html><head><title>Asks</title></head><body style="height: 500px">
        <script>window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'stay'; });
        onclick = function () { document.title = 'Used'; };</script></body></html>)");
    server.Page("/next", "<html><head><title>Next</title></head></html>");
    RecordingObserver observer;
    auto view = LoadedView(observer, "/asks");
    ASSERT_NE(view, nullptr);
    // The engine asks only about pages a person has used.
    ASSERT_TRUE(ClickPage(200, 200));
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "Used"; })) << view->Title();

    observer.leaveAnswer = false;
    std::optional<webview::ScriptResult> done;
    view->RunScript("location.href = '/next'; 1", [&](const webview::ScriptResult& r) { done = r; });
    ASSERT_TRUE(LoopUntil([&] { return observer.beforeUnloads.size() == 1; }));
    // Staying: the next page never shows (a second's chance to, ended early when it does).
    EXPECT_FALSE(LoopUntil([&] { return view->Title() != "Used"; }, std::chrono::seconds(1)))
        << view->Title();

    observer.leaveAnswer = true;
    view->RunScript("location.href = '/next'; 1", [&](const webview::ScriptResult& r) { done = r; });
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "Next"; }));
    EXPECT_EQ(observer.beforeUnloads.size(), 2u);
}

TEST_F(PageRequestTest, AClosingViewAsksThePageAndTellsNothingOfItAfterItLetGo) {
    server.Page("/plain", "<html><head><title>Plain</title></head><body></body></html>");
    server.Page("/asks", R"(<html><head><title>Asks</title></head><body style="height: 500px">
        <script>window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'stay'; });
        onclick = function () { document.title = 'Used'; };</script></body></html>)");
    struct Case {
        const char* name;
        const char* path;  // none: the view shows no page
        bool used;         // the engine asks only about pages a person has used
        bool leave;        // the host's answer
        size_t questions;
        bool closes;
    };
    const Case cases[] = {
        {"a view without a page", nullptr, false, true, 0, true},
        {"a page without a question", "/plain", false, true, 0, true},
        {"a used page the person leaves", "/asks", true, true, 1, true},
        {"a used page the person stays on", "/asks", true, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingObserver observer;
        auto view = c.path ? LoadedView(observer, c.path) : MakeView(observer);
        ASSERT_NE(view, nullptr);
        if (c.path) {
            // The engine may tell the page's title after its load finished: heard before the close.
            ASSERT_TRUE(LoopUntil([&] { return !view->Title().empty(); }));
        }
        if (c.used) {
            ASSERT_TRUE(ClickPage(200, 200));
            ASSERT_TRUE(LoopUntil([&] { return view->Title() == "Used"; })) << view->Title();
        }
        const std::string shown = view->Address();
        observer.leaveAnswer = c.leave;
        observer.events.clear();
        view->TryClose();
        if (!c.closes) {
            ASSERT_TRUE(LoopUntil([&] { return observer.beforeUnloads.size() == c.questions; }));
            // A round trip through the page after its answer: a close would have come before it.
            std::optional<webview::ScriptResult> title;
            view->RunScript("document.title", [&](const webview::ScriptResult& r) { title = r; });
            ASSERT_TRUE(LoopUntil([&] { return title.has_value(); }));
            EXPECT_EQ(title->json, "\"Used\"");
            EXPECT_EQ(view->Address(), shown);
            EXPECT_TRUE(observer.events.empty()) << testing::PrintToString(observer.events);
            continue;
        }
        ASSERT_TRUE(LoopUntil([&] { return observer.Has("close allowed"); }))
            << testing::PrintToString(observer.events);
        EXPECT_EQ(observer.beforeUnloads.size(), c.questions);
        if (c.path) {
            // The page was left for an empty document, of which the host hears nothing.
            std::string document;
            ASSERT_TRUE(LoopUntil([&] {
                view->RunScript("document.URL", [&](const webview::ScriptResult& r) { document = r.json; });
                return document.rfind("\"about:blank", 0) == 0;
            })) << document;
        }
        EXPECT_EQ(observer.events, std::vector<std::string>{"close allowed"});
    }
}

TEST_F(PageRequestTest, ADownloadLandsOnlyWhereTheHostChose) {
    const std::string content(100000, 'x');
    server.Page("/file.bin", content, "application/octet-stream");
    testsupport::TempFolder folder("/tmp/vesk-webview-downloads");
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);

    // Refused: nothing is written anywhere the test can see, and the load ends as a download.
    ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/file.bin")));
    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_EQ(observer.failures[0].kind, webview::NetworkError::kDownload);
    // Nothing lands (a second's chance to, ended early when something does).
    EXPECT_FALSE(
        LoopUntil([&] { return !observer.downloads.empty() || !std::filesystem::is_empty(folder.Path()); },
                  std::chrono::seconds(1)));
    EXPECT_TRUE(observer.downloads.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

    const std::string target = folder.Path() + "/chosen.bin";
    std::string offered;
    observer.downloadTarget = [&](const std::string& address, const std::string& suggested) {
        offered = address + " " + suggested;
        return std::optional<std::string>(target);
    };
    ASSERT_TRUE(view->Load(server.Address("/file.bin")));
    ASSERT_TRUE(LoopUntil([&] { return !observer.downloads.empty(); }));
    EXPECT_EQ(observer.downloads[0], std::make_pair(target, true));
    EXPECT_EQ(offered, server.Address("/file.bin") + " file.bin");
    EXPECT_EQ(testsupport::ReadBytes(target), content);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);

    // The host's choice names a file that is there: it stays as it was, and the download takes the first
    // free name beside it, which the end of the download tells.
    const std::string own = "the player's own file";
    testsupport::WriteBytes(target, own);
    for (const char* saved : {"/chosen (1).bin", "/chosen (2).bin"}) {
        observer.downloads.clear();
        ASSERT_TRUE(view->Load(server.Address("/file.bin")));
        ASSERT_TRUE(LoopUntil([&] { return !observer.downloads.empty(); }));
        EXPECT_EQ(observer.downloads[0], std::make_pair(folder.Path() + saved, true));
        EXPECT_TRUE(testsupport::ReadBytes(folder.Path() + saved) == content)
            << saved << " is not the download";
    }
    EXPECT_TRUE(testsupport::ReadBytes(target) == own) << "the file there before was replaced";
}

TEST_F(PageRequestTest, AnEndedPageProcessIsReportedAndTheViewLoadsAgain) {
    server.Page("/page", "<html><head><title>Page</title></head></html>");
    RecordingObserver observer;
    auto view = LoadedView(observer, "/page");
    ASSERT_NE(view, nullptr);
    const std::vector<pid_t> processes = webtest::PageProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(LoopUntil([&] { return observer.crashes == 1; }));
    ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/page")));
    EXPECT_TRUE(observer.Has("finished"));
}

// A view made to share another's process ends with it; a page of another site ("localhost" is not
// "127.0.0.1") is still given a process of its own, as is a view that shares nothing.
TEST_F(PageRequestTest, AViewSharesTheProcessItWasGivenButNotWithAnotherSite) {
    server.Page("/page", "<html><head><title>Page</title></head></html>");
    const std::vector<pid_t> earlier = webtest::PageProcesses();
    RecordingObserver firstObserver;
    auto first = LoadedView(firstObserver, "/page");
    ASSERT_NE(first, nullptr);
    // The first page's process: the one that came with it.
    std::vector<pid_t> firstProcesses;
    for (pid_t pid : webtest::PageProcesses()) {
        if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end()) {
            firstProcesses.push_back(pid);
        }
    }
    ASSERT_FALSE(firstProcesses.empty());

    webview::WebView::Options sharing;
    sharing.shareProcessWith = first.get();
    struct Case {
        const char* name;
        bool shares;
        std::string address;
        bool endsWithTheFirst;
    };
    const std::string otherSite = "http://localhost:" + server.Address("/page").substr(17);
    const Case cases[] = {
        {"same site, shared", true, server.Address("/page"), true},
        {"another site, shared", true, otherSite, false},
        {"same site, not shared", false, server.Address("/page"), false},
    };
    std::vector<std::unique_ptr<RecordingObserver>> observers;
    std::vector<std::unique_ptr<webview::WebView>> views;
    for (const Case& c : cases) {
        observers.push_back(std::make_unique<RecordingObserver>());
        views.push_back(webview::WebView::Create(host.Handle(), webtest::kPageRect, context,
                                                 observers.back().get(),
                                                 c.shares ? sharing : webview::WebView::Options{}));
        ASSERT_NE(views.back(), nullptr) << c.name;
        ASSERT_TRUE(LoadAndWait(*views.back(), *observers.back(), c.address)) << c.name;
        ASSERT_TRUE(observers.back()->Has("finished")) << c.name;
    }

    for (pid_t pid : firstProcesses) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(LoopUntil([&] { return firstObserver.crashes == 1; }));
    ASSERT_TRUE(LoopUntil([&] { return observers[0]->crashes == 1; })) << cases[0].name;
    // The other pages would have heard of an end by the time a script of theirs answers.
    for (size_t i = 0; i < views.size(); ++i) {
        if (!cases[i].endsWithTheFirst) {
            EXPECT_EQ(Run(*views[i], "1 + 1").json, "2") << cases[i].name;
            EXPECT_EQ(observers[i]->crashes, 0) << cases[i].name;
        }
    }
}

// Views sharing one process whose loads are all asked for at once, before any page of theirs has shown: every
// one loads, in that one process, however the first of them ends (its page shown, failed, stopped or its view
// gone). A load stopped before it ran never runs.
TEST_F(PageRequestTest, ViewsSharingAProcessAllLoadWhenAskedAtOnce) {
    server.Page("/tab", "<html><head><title>Tab</title></head></html>");
    const std::string refused = "http://127.0.0.1:" + std::to_string(webtest::ClosedPort()) + "/tab";
    enum class First { kLoads, kFails, kStopped, kGone };
    struct Case {
        const char* name;
        First first;
    };
    const Case cases[] = {
        {"the first page shows", First::kLoads},
        {"the first load fails", First::kFails},
        {"the first load is stopped", First::kStopped},
        {"the first view goes", First::kGone},
    };
    for (const Case& c : cases) {
        const std::vector<pid_t> earlier = webtest::PageProcesses();
        RecordingObserver firstObserver;
        auto first = MakeView(firstObserver);
        ASSERT_NE(first, nullptr) << c.name;
        webview::WebView::Options sharing;
        sharing.shareProcessWith = first.get();
        std::vector<std::unique_ptr<RecordingObserver>> observers;
        std::vector<std::unique_ptr<webview::WebView>> views;
        for (int i = 0; i < 5; ++i) {
            observers.push_back(std::make_unique<RecordingObserver>());
            views.push_back(webview::WebView::Create(host.Handle(), webtest::kPageRect, context,
                                                     observers.back().get(), sharing));
            ASSERT_NE(views.back(), nullptr) << c.name;
        }
        ASSERT_TRUE(first->Load(c.first == First::kFails ? refused : server.Address("/tab"))) << c.name;
        for (auto& view : views) {
            ASSERT_TRUE(view->Load(server.Address("/tab"))) << c.name;
        }
        // The last view's load is stopped at once: it never loads.
        views.back()->Stop();
        if (c.first == First::kStopped) {
            first->Stop();
        } else if (c.first == First::kGone) {
            first.reset();
        }
        const auto shown = [&](size_t i) { return !views[i]->IsLoading() && views[i]->Title() == "Tab"; };
        const bool allShown = LoopUntil([&] {
            for (size_t i = 0; i + 1 < views.size(); ++i) {
                if (!shown(i)) {
                    return false;
                }
            }
            return true;
        });
        std::vector<std::string> addresses;
        for (const auto& view : views) {
            addresses.push_back(view->Address() + (view->IsLoading() ? " (loading)" : ""));
        }
        ASSERT_TRUE(allShown) << c.name << ": " << testing::PrintToString(addresses);
        EXPECT_EQ(views.back()->Address(), "") << c.name;
        EXPECT_FALSE(views.back()->IsLoading()) << c.name;
        if (c.first == First::kLoads) {
            EXPECT_TRUE(LoopUntil([&] { return firstObserver.Has("finished"); })) << c.name;
        }
        std::vector<pid_t> added;
        for (pid_t pid : webtest::PageProcesses()) {
            if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end()) {
                added.push_back(pid);
            }
        }
        EXPECT_EQ(added.size(), 1u) << c.name << ": " << testing::PrintToString(added);
    }
}

}  // namespace

// What a page asks of its host: new windows, the context menu, leaving the page, alerts and confirms,
// downloads, and its process ending. Pages under an Xvfb server the test starts, clicked as a person would.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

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
        </script></body></html>)");
    server.Page("/next", "<html><head><title>Next</title></head></html>");
    RecordingObserver observer;
    auto view = LoadedView(observer, "/asks");
    ASSERT_NE(view, nullptr);
    // The engine asks only about pages a person has used.
    ASSERT_TRUE(ClickPage(200, 200));
    LoopUntil([] { return false; }, std::chrono::seconds(1));

    observer.leaveAnswer = false;
    std::optional<webview::ScriptResult> done;
    view->RunScript("location.href = '/next'; 1", [&](const webview::ScriptResult& r) { done = r; });
    ASSERT_TRUE(LoopUntil([&] { return observer.beforeUnloads.size() == 1; }));
    LoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(view->Title(), "Asks");

    observer.leaveAnswer = true;
    view->RunScript("location.href = '/next'; 1", [&](const webview::ScriptResult& r) { done = r; });
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "Next"; }));
    EXPECT_EQ(observer.beforeUnloads.size(), 2u);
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
    LoopUntil([] { return false; }, std::chrono::seconds(1));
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

// The engine's page processes among this process's children.
std::vector<pid_t> PageProcesses() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string command = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && command == "WebKitWebProces") {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

TEST_F(PageRequestTest, AnEndedPageProcessIsReportedAndTheViewLoadsAgain) {
    server.Page("/page", "<html><head><title>Page</title></head></html>");
    RecordingObserver observer;
    auto view = LoadedView(observer, "/page");
    ASSERT_NE(view, nullptr);
    const std::vector<pid_t> processes = PageProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(LoopUntil([&] { return observer.crashes == 1; }));
    ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/page")));
    EXPECT_TRUE(observer.Has("finished"));
}

}  // namespace

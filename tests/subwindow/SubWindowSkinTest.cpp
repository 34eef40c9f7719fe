// The sub-windows' skins without a desktop: every window builds its skin and finds every control it names,
// every text id of the skins is in all seven language files, and a window whose browser could never be made
// (no desktop here) still tells its manager exactly once that it has ended when it is closed, also when it
// was started from another thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/subwindow/CommonTabWindow.h"
#include "platform/winapi/CodePage.h"
#include "client/subwindow/GameWindow.h"
#include "client/subwindow/PaymentWindow.h"
#include "platform/cef/CefApp.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/webview/WebViewTestSupport.h"
#include "usersmanager/LanguageManager.h"

namespace {

using webtest::LoopUntil;

// The manager's part: counts each window's end.
class EndRecorder : public Browser::SubWindow::Delegate {
public:
    CefRefPtr<CefRequestContext> GetRequestContext(Browser::SubWindow*) override { return nullptr; }
    // Every report is kept in order, so the final comparison in Check fails on a missing report, a
    // second one, or one for another window.
    void OnSubWindowDestroyed(Browser::SubWindow* window) override { ended.push_back(window); }
    std::vector<Browser::SubWindow*> ended;
};

// A window whose controls the test may look up by name.
template <class Window>
class Inspected : public Window {
public:
    using Window::Window;
    // Looks the name up in the window's own paint manager, so only controls that the built skin
    // really holds count.
    bool Has(const std::wstring& name) { return this->m_pm.FindControl(name.c_str()) != nullptr; }
};

// The head controls that every sub-window skin is checked for, on top of its own.
const std::vector<std::wstring> kHead{L"windowhead", L"container",  L"minbtn",
                                      L"maxbtn",     L"restorebtn", L"closebtn"};

// Takes the list by value and appends the six head names, so With({L"browserui", L"windowui"})
// yields eight names: the window's own first, then kHead.
std::vector<std::wstring> With(std::vector<std::wstring> names) {
    names.insert(names.end(), kHead.begin(), kHead.end());
    return names;
}

class SubWindowSkinTest : public ::testing::Test {
protected:
    // The engine is started once for the whole suite, after the headless switch is set, and is
    // shut down after the last test.
    static void SetUpTestSuite() {
        ::setenv("VESK_HEADLESS", "1", 1);
        CefSettings settings;
        settings.no_sandbox = 1;
        // SetUp asserts this flag, so every test fails at once instead of running against an
        // engine that never started.
        s_started = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
    }
    static void TearDownTestSuite() { CefShutdown(); }

    void SetUp() override {
        ASSERT_TRUE(s_started);
        // The empty wide literal joins the narrow folder macro into a wide string.
        DuiLib::CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        // Each test starts from English, whatever language an earlier test left behind.
        LanguageManager::GetInstance().ResetLanguage("en");
    }

    // Starts the window, checks its controls, closes it and expects exactly one report of its end.
    template <class Window>
    void Check(const std::vector<std::wstring>& names) {
        EndRecorder manager;
        // The reference keeps the object alive after its window is gone, so GetHWND and get()
        // still work for the checks after Close.
        CefRefPtr<Inspected<Window>> window(new Inspected<Window>(&m_root));
        window->Init(&manager, nullptr, RECT{0, 0, 0, 0}, CefBrowserSettings(), L"http://127.0.0.1:9/page",
                     L"id", L"");
        // The window itself must exist straight after Init, even though no browser is ever made
        // for it.
        ASSERT_TRUE(IsWindow(window->GetHWND())) << Window::kClassName;
        for (const std::wstring& name : names) {
            EXPECT_TRUE(window->Has(name))
                << CefString(Window::kClassName).ToString() << " has no " << CefString(name).ToString();
        }
        // Nothing may report an end while the window is still open.
        EXPECT_TRUE(manager.ended.empty());
        window->Close(true);
        // The end report may arrive only from the message loop, so the test waits for it instead
        // of checking at once.
        ASSERT_TRUE(LoopUntil([&] { return !manager.ended.empty(); }));
        EXPECT_FALSE(IsWindow(window->GetHWND()));
        // Exactly one report, and it names this window.
        EXPECT_EQ(manager.ended, std::vector<Browser::SubWindow*>{window.get()});
    }

    FakeRootFacade m_root;
    static inline bool s_started = false;
};

TEST_F(SubWindowSkinTest, EveryWindowFindsEveryControlItNamesAndEndsOnceWithoutABrowser) {
    Check<Browser::PaymentWindow>(With({L"browserui", L"windowui"}));
    Check<Browser::GameWindow>(
        With({L"browserui", L"windowui", L"fullScreenWindowhead", L"headTitleLabel", L"webupdatebtn",
              L"gametool", L"accountbtn", L"openvoicebtn", L"closevoicebtn", L"catchscreenbtn",
              L"clearcachebtn", L"fullscreenbtn", L"exitfullbtn"}));
    Check<Browser::CommonTabWindow>(
        With({L"tabbarcontainer", L"tabcontainer", L"webbackbtn", L"webupbtn", L"webupdatebtn"}));

    DuiLib::CDialogBuilder builder;
    // The page skin is built on its own; the cast gives null if its root is no container, and the
    // test owns the result and deletes it.
    auto* page = dynamic_cast<DuiLib::CContainerUI*>(builder.Create(Browser::CSubWinTabItem::kPageSkinFile));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->FindSubControl(L"browserui"), nullptr);
    delete page;
    DuiLib::CDialogBuilder itemBuilder;
    auto* item = dynamic_cast<DuiLib::CContainerUI*>(itemBuilder.Create(Browser::CSubWinTabBar::kItemSkinFile));
    ASSERT_NE(item, nullptr);
    for (const wchar_t* name : {L"moption", L"bclosebtn", L"tabSep"}) {
        EXPECT_NE(item->FindSubControl(name), nullptr) << winapi::WideToUtf8(name);
    }
    delete item;
}

TEST_F(SubWindowSkinTest, AWindowStartedFromAnotherThreadIsMadeOnTheUiThread) {
    EndRecorder manager;
    CefRefPtr<Browser::PaymentWindow> window(new Browser::PaymentWindow(&m_root));
    // Init runs on another thread and is joined, but the window shows up only once the loop has
    // run, hence the wait below.
    std::thread([&] {
        window->Init(&manager, nullptr, RECT{0, 0, 0, 0}, CefBrowserSettings(), L"http://127.0.0.1:9/", L"",
                     L"");
    }).join();
    ASSERT_TRUE(LoopUntil([&] { return IsWindow(window->GetHWND()) != FALSE; }));
    // The window belongs to the test's thread, not the one that called Init.
    EXPECT_EQ(GetWindowThreadProcessId(window->GetHWND(), nullptr), GetCurrentThreadId());
    window->Close(false);
    ASSERT_TRUE(LoopUntil([&] { return !manager.ended.empty(); }));
    EXPECT_EQ(manager.ended.size(), 1u);
}

TEST(SubWindowLanguageTest, EveryTextIdOfTheSkinsIsInAllSevenLanguages) {
    std::set<std::string> ids;
    // Captures the id inside each %[id] reference of a skin file.
    const std::regex reference(R"(%\[([A-Za-z0-9_]+)\])");
    for (const char* skin :
         {"CommonTabWindow.xml", "GameWindow.xml", "PaymentWindow.xml", "SubWinTabItem.xml"}) {
        std::ifstream in(std::string(VESK_SKIN_FOLDER) + "SkinXml/SubWindow/" + skin);
        ASSERT_TRUE(in) << skin;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
            ids.insert((*it)[1]);
        }
    }
    // A lower bound, so that a reference pattern matching nothing cannot let the language checks
    // pass with no ids at all.
    EXPECT_GE(ids.size(), 10u);
    for (const char* code : {"en", "fr", "de", "pt", "cn", "tc", "es"}) {
        std::ifstream in(std::string(VESK_SKIN_FOLDER) + "Language/lan_" + code + ".xml");
        ASSERT_TRUE(in) << code;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& id : ids) {
            // Ids hold only letters, digits and underscores, so they go into the pattern
            // unescaped; the entry must also have non-empty text.
            const std::regex entry("<Text id=\"" + id + "\">[^<]+</Text>");
            EXPECT_TRUE(std::regex_search(text, entry)) << code << " lacks " << id;
        }
    }
}

}  // namespace

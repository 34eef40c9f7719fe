// The client's handlers hear the page's requests as a real engine would ask them, under an Xvfb server of
// the test's, with pages clicked and typed into as a person would: the context menu, leaving and closing a
// page, links into other tabs, script dialogs answered through automation, downloads and their save box,
// storage quotas and dropped links through the test hooks, keys, and a browser moved to another window.
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefTesting.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/DisplayHost.h"
#include "platform/winapi/MessageBox.h"
#include "tests/cef/CefTestSupport.h"
#include "tests/support/PngPixel.h"

namespace {

using ceftest::HasEvent;
using webtest::LoopUntil;

constexpr std::int64_t kQuotaLimit = 20 * 1024 * 1024;

// Records what every handler hears, one line per event, and answers as the test sets it up.
class HandlerClient : public CefClient,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefDisplayHandler,
                      public CefRequestHandler,
                      public CefContextMenuHandler,
                      public CefJSDialogHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefKeyboardHandler {
public:
    // Each handler appends one line that starts with a keyword such as "browse", "tab" or "menu".
    // Tests clear the list between cases and read it by that prefix through Has and Only, so the
    // keywords are what the assertions match on.
    std::vector<std::string> events;
    // Every browser that OnAfterCreated reports is kept here as a reference-counted pointer.
    std::vector<CefRefPtr<CefBrowser>> created;

    // When set, OnBeforeContextMenu empties the model after logging its count, so the engine has
    // nothing left to show.
    bool clearMenu = false;
    bool answerDialogs =
        false;  // OnJSDialog and OnBeforeUnloadDialog take the dialog (and keep the callback)
    // Set only while answerDialogs is true. A test answers the dialog with Continue and then sets
    // this back to null, because its waits compare it with null to tell that a new dialog has
    // arrived.
    CefRefPtr<CefJSDialogCallback> dialogCallback;
    std::optional<std::string> downloadPath;  // continue the download to this path (with the save box)
    // Returned from OnBeforeBrowse, where true cancels the navigation. The link test uses this to
    // hear each request while the page stays on /links.
    bool refuseBrowse = false;
    // Returned from OnDragEnter, where true refuses the drop, so DropLink reports kRefused and
    // nothing loads.
    bool refuseDrop = false;
    // OnPreKeyEvent returns true for every key event whose windows_key_code equals this. That key
    // then never reaches the page or OnKeyEvent. At 0 no letter key matches.
    int keyTakenBeforePage = 0;  // a virtual key OnPreKeyEvent takes

    // Each getter returns this, so one object receives every handler call and writes everything
    // into the one events list.
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { created.push_back(browser); }
    // Logs and returns false, which lets the close go on to OnBeforeClose and its "closed" line.
    bool DoClose(CefRefPtr<CefBrowser>) override {
        events.push_back("doclose");
        return false;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { events.push_back("closed"); }
    // Returning true cancels the popup, so a target=_blank click logs "popup <url>" and no second
    // browser window opens.
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url, const CefString&,
                       WindowOpenDisposition, bool, const CefPopupFeatures&, CefWindowInfo&,
                       CefRefPtr<CefClient>&, CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&,
                       bool*) override {
        events.push_back("popup " + url.ToString());
        return true;
    }
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading, bool, bool) override {
        events.push_back(loading ? "loading" : "idle");
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { events.push_back("end"); }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
        events.push_back("title " + title.ToString());
    }

    // Logs for example "browse <url> link gesture". " link" is added only for TT_LINK transitions
    // and " gesture" only for user gestures, so a dropped link logs the bare URL.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                        bool gesture, bool) override {
        events.push_back("browse " + request->GetURL().ToString() +
                         (request->GetTransitionType() == TT_LINK ? " link" : "") +
                         (gesture ? " gesture" : ""));
        return refuseBrowse;
    }
    // Returning true tells the engine the open is dealt with, so a middle click or a Ctrl click
    // only logs "tab <url>" and nothing opens.
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                          WindowOpenDisposition, bool) override {
        events.push_back("tab " + url.ToString());
        return true;
    }
    // Decides by size, later, as a handler that asks a person would.
    bool OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString& origin, std::int64_t size,
                        CefRefPtr<CefRequestCallback> callback) override {
        // Answers at once through the callback. Continue(true) grants only sizes up to
        // kQuotaLimit, so 20971520 is granted and 20971521 is refused.
        events.push_back("quota " + origin.ToString() + " " + std::to_string(size));
        callback->Continue(size <= kQuotaLimit);
        return true;
    }

    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                             CefRefPtr<CefMenuModel> model) override {
        // The count is logged before any Clear, so "menu 0" would mean the engine itself gave an
        // empty model.
        events.push_back("menu " + std::to_string(model->GetCount()));
        if (clearMenu) {
            model->Clear();
        }
    }

    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, JSDialogType type, const CefString& message,
                    const CefString&, CefRefPtr<CefJSDialogCallback> callback, bool&) override {
        // The type is logged as its enum number. With answerDialogs set, returning true keeps the
        // dialog for a later Continue; otherwise false lets the engine show its own box, which the
        // tests click through automation.
        events.push_back("dialog " + std::to_string(type) + " " + message.ToString());
        if (answerDialogs) {
            dialogCallback = callback;
        }
        return answerDialogs;
    }
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString&, bool,
                              CefRefPtr<CefJSDialogCallback> callback) override {
        events.push_back("beforeunload");
        if (answerDialogs) {
            dialogCallback = callback;
        }
        return answerDialogs;
    }

    // Without downloadPath the callback is never continued, so the download goes no further. With
    // it, Continue(path, true) asks for the save box, offering that path.
    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override {
        events.push_back("download " + name.ToString() + " " + item->GetURL().ToString());
        if (downloadPath) {
            callback->Continue(*downloadPath, true);
        }
    }
    // Progress updates log nothing; only the end is logged. A finished download gives, for
    // example, "complete <full path> 200000", the received byte count.
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback>) override {
        if (item->IsComplete()) {
            events.push_back("complete " + item->GetFullPath().ToString() + " " +
                             std::to_string(item->GetReceivedBytes()));
        } else if (item->IsCanceled()) {
            events.push_back("canceled");
        }
    }

    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data,
                     cef_drag_operations_mask_t mask) override {
        // " link" is added when the allowed operations include linking. The return value is
        // refuseDrop, where true turns the drop down.
        events.push_back("drag " + data->GetLinkURL().ToString() +
                         ((mask & DRAG_OPERATION_LINK) ? " link" : ""));
        return refuseDrop;
    }

    // For a letter, windows_key_code is the upper-case character, so pressing x logs "prekey X".
    // Only raw key-downs are logged, but the comparison below runs for every event type of the
    // key.
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle, bool*) override {
        if (event.type == KEYEVENT_RAWKEYDOWN) {
            events.push_back("prekey " + std::string(1, static_cast<char>(event.windows_key_code)));
        }
        return event.windows_key_code == keyTakenBeforePage;
    }
    // Logs raw key-downs that come back after the page has had them. In the keys test only Y
    // arrives here: the page prevents x and Z is taken before the page.
    bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle) override {
        if (event.type == KEYEVENT_RAWKEYDOWN) {
            events.push_back("key " + std::string(1, static_cast<char>(event.windows_key_code)));
        }
        return false;
    }

    // Has and Only both match at the start of each line: rfind(prefix, 0) == 0 is a starts-with
    // test. So Only("key") keeps "key Y" but not "prekey X", and Only keeps the events' order.
    bool Has(const std::string& prefix) const { return HasEvent(events, prefix); }
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> kept;
        std::copy_if(events.begin(), events.end(), std::back_inserter(kept),
                     [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
        return kept;
    }
    IMPLEMENT_REFCOUNTING(HandlerClient);
};

// The fixture's server, client, host, Create and WaitForLoadEnd come from BrowserTest.
class CefHandlerTest : public ceftest::BrowserTest<HandlerClient> {
protected:
    // Serves html at path, opens a browser on it and waits for the load to end. On failure it
    // records a non-fatal failure and returns null, so each caller's ASSERT_TRUE(browser) stops
    // the test.
    CefRefPtr<CefBrowser> Loaded(const std::string& path, const std::string& html) {
        server.Page(path, html);
        CefRefPtr<CefBrowser> browser = Create(server.Address(path));
        if (!browser || !WaitForLoadEnd()) {
            ADD_FAILURE() << "the page did not load";
            return nullptr;
        }
        return browser;
    }

    // xdotool on the desktop at a point of the browser's page: "click 1", "click 3"...
    bool AtPage(CefRefPtr<CefBrowser> browser, int x, int y, std::vector<std::string> actions) {
        // The window rectangle gives the page's desktop origin. With the window at (200, 100),
        // x=100 and y=50 move the pointer to (300, 150).
        RECT window{0, 0, 0, 0};
        GetWindowRect(browser->GetHost()->GetWindowHandle(), &window);
        std::vector<std::string> arguments{"mousemove", std::to_string(window.left + x),
                                           std::to_string(window.top + y)};
        // The actions follow the mousemove in one call, so the clicks or keys happen at the new
        // position.
        arguments.insert(arguments.end(), actions.begin(), actions.end());
        return webtest::Desktop().Pointer(arguments);
    }

    // Runs the loop until everything queued for the UI thread so far has run.
    void Flush() {
        // A task posted now runs after everything already queued for the UI thread. Once the flag
        // is set, handler work queued earlier has run, which the tests need before checking that
        // something did not happen.
        bool flushed = false;
        CefPostTask(TID_UI, CefCreateClosureTask([&flushed] { flushed = true; }));
        ASSERT_TRUE(LoopUntil([&] { return flushed; }));
    }
};

// The value PixelAt is expected to give for the pages' #00FF00 background.
constexpr uint32_t kGreen = 0xFF00FF00;

// The colour in the middle of the browser's place in a host window's picture.
uint32_t PagePixel(HWND window) {
    std::string png;
    // A picture that cannot be taken gives 0, which never equals kGreen, so waits on the colour
    // keep looping.
    if (!DuiLib::Automation::TakePicture(window, &png)) {
        return 0;
    }
    // (400, 300) is the centre of the 800x600 window that the move test gives the second host.
    return testsupport::PixelAt(png, 400, 300);
}

// A page that asks before it is left, and says when a person used it.
const char kAsks[] = R"(<title>Asks</title><body style="height: 400px">
    <script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });
    onclick = () => { document.title = 'used'; };</script>)";

// A modal box of the toolkit once its loop runs, from another thread; null after half a minute.
HWND AwaitBox() {
    // Polls the desktop's windows every 5 ms and returns the first modal SystemMessageBox it finds
    // before the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const DuiLib::Automation::WindowEntry& entry : DuiLib::Automation::ListWindows()) {
            if (entry.className == L"SystemMessageBox" && entry.modal) {
                return entry.window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

// The box's caption and text, as automation reads them.
std::wstring BoxTexts(HWND box) {
    // Joins the caption and text controls in dump order, each followed by "|". The dialog test
    // expects "<origin>|Careful|" for an alert.
    std::vector<DuiLib::Automation::ControlEntry> controls;
    DuiLib::Automation::DumpWindow(box, &controls);
    std::wstring texts;
    for (const DuiLib::Automation::ControlEntry& control : controls) {
        if (control.name == L"caption" || control.name == L"text") {
            texts += control.text + L"|";
        }
    }
    return texts;
}

// The engine's context menu, shown on the desktop.
GtkWidget* ShownMenu() {
    // Keeps the last visible toplevel whose child is a GtkMenu. g_list_free frees only the list
    // that gtk_window_list_toplevels returned, not the windows.
    GtkWidget* shown = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry; entry = entry->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry->data));
        if (gtk_widget_get_visible(GTK_WIDGET(entry->data)) && child && GTK_IS_MENU(child)) {
            shown = child;
        }
    }
    g_list_free(windows);
    return shown;
}

TEST_F(CefHandlerTest, AContextMenuShowsOnlyWhatTheHandlerLeavesInIt) {
    CefRefPtr<CefBrowser> browser = Loaded("/menu", "<title>Menu</title><p>Some text to click on</p>");
    ASSERT_TRUE(browser);
    // The untouched menu runs first, and it is popped down afterwards so it is not still showing
    // when the cleared round checks that no menu appears.
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared" : "left as it was");
        client->clearMenu = clear;
        client->events.clear();
        // Button 3 is the right click that opens the context menu.
        ASSERT_TRUE(AtPage(browser, 200, 200, {"click", "3"}));
        ASSERT_TRUE(LoopUntil([&] { return client->Has("menu"); }));
        // The events were cleared just before the click, so front() is the menu line.
        EXPECT_NE(client->events.front(), "menu 0") << "the engine's own items are in the model";
        if (clear) {
            // Flush lets any menu display queued after the handler happen before the check that
            // none appeared.
            Flush();
            EXPECT_EQ(ShownMenu(), nullptr);
        } else {
            ASSERT_TRUE(LoopUntil([] { return ShownMenu() != nullptr; }));
            gtk_menu_popdown(GTK_MENU(ShownMenu()));
        }
    }
}

TEST_F(CefHandlerTest, AnOrdinaryCloseWaitsForThePageAndAForcedOneDoesNotAsk) {
    client->answerDialogs = true;
    CefRefPtr<CefBrowser> browser = Loaded("/asks", kAsks);
    ASSERT_TRUE(browser);
    // The engine asks only for pages a person has used.
    ASSERT_TRUE(AtPage(browser, 100, 100, {"click", "1"}));
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title used"); }));

    // A close that is not forced runs the page's beforeunload handler first, which reaches
    // OnBeforeUnloadDialog.
    browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("beforeunload"); }))
        << testing::PrintToString(client->events);
    // Continue(false) answers "stay". The callback is dropped so a later wait can tell a new
    // dialog from this one.
    client->dialogCallback->Continue(false, CefString());
    client->dialogCallback = nullptr;
    Flush();
    EXPECT_FALSE(client->Has("doclose")) << "the page asked to stay";
    EXPECT_NE(browser->GetHost()->GetWindowHandle(), nullptr);

    client->events.clear();
    // The second close is asked again, because the page stayed open and is still marked as used.
    browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("beforeunload"); }));
    Flush();
    EXPECT_FALSE(client->Has("closed")) << "the close waits for the handler's answer";
    // Continue(true) answers "leave", and only then does the close go on.
    client->dialogCallback->Continue(true, CefString());
    ASSERT_TRUE(LoopUntil([&] { return client->Has("closed"); }));
    EXPECT_EQ(client->events, (std::vector<std::string>{"beforeunload", "doclose", "closed"}));

    CefRefPtr<CefBrowser> forced = Loaded("/asks", kAsks);
    ASSERT_TRUE(forced);
    client->events.clear();
    ASSERT_TRUE(AtPage(forced, 100, 100, {"click", "1"}));
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title used"); }));
    client->events.clear();
    // A forced close skips beforeunload, so only the DoClose and OnBeforeClose lines are left
    // after the clear.
    forced->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("closed"); }));
    EXPECT_EQ(client->events, (std::vector<std::string>{"doclose", "closed"}));
}

TEST_F(CefHandlerTest, ALaterAnswerLetsANavigationGoAndAnUnhandledQuestionIsABox) {
    server.Page("/next", "<title>Next</title>");
    client->answerDialogs = true;
    CefRefPtr<CefBrowser> browser = Loaded("/asks", kAsks);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(AtPage(browser, 100, 100, {"click", "1"}));
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title used"); }));
    // A script navigation of a used page also asks beforeunload, and the navigation waits on the
    // answer.
    browser->GetMainFrame()->ExecuteJavaScript("location.href = '/next'", "", 0);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("beforeunload"); }));
    Flush();
    // While the answer is pending, the frame is still on /asks.
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Address("/asks"));
    client->dialogCallback->Continue(true, CefString());
    client->dialogCallback = nullptr;
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title Next"); }));
    EXPECT_EQ(client->Only("beforeunload").size(), 1u) << "the page was asked once";

    // Now the handler declines, so the engine shows its own box. Another thread finds and clicks
    // it while this thread runs the loop in LoopUntil.
    client->answerDialogs = false;
    client->events.clear();
    browser->GetMainFrame()->LoadURL(server.Address("/asks"));
    ASSERT_TRUE(WaitForLoadEnd());
    ASSERT_TRUE(AtPage(browser, 100, 100, {"click", "1"}));
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title used"); }));
    std::wstring texts;
    // An ASSERT in this lambda only returns from the lambda. The join comes before texts is read,
    // so its write has finished.
    std::thread person([&] {
        HWND box = AwaitBox();
        ASSERT_NE(box, nullptr);
        texts = BoxTexts(box);
        EXPECT_TRUE(DuiLib::Automation::Click(box, L"okbtn"));
    });
    browser->GetHost()->CloseBrowser(false);
    const bool closed = LoopUntil([&] { return client->Has("closed"); });
    person.join();
    EXPECT_TRUE(closed);
    EXPECT_NE(texts.find(L"Leave this page?"), std::wstring::npos) << texts;
}

TEST_F(CefHandlerTest, LinksReachTheRequestAndLifeSpanHandlersAsTheyWereClicked) {
    server.Page("/target", "<title>Target</title>");
    CefRefPtr<CefBrowser> browser = Loaded("/links", R"(<title>Links</title><style>a { display: block;
        height: 100px; font-size: 40px }</style><a href="/target">same tab</a>
        <a href="/target" target="_blank">new window</a>)");
    ASSERT_TRUE(browser);
    const std::string target = server.Address("/target");
    struct Case {
        std::string name;
        int y;
        std::vector<std::string> actions;
        std::vector<std::string> heard;  // browse, tab and popup events
    };
    // Each link is a 100-pixel block, so y=50 is on the same-tab link and y=150 on the
    // target=_blank link.
    const Case cases[] = {
        {"a click", 50, {"click", "1"}, {"browse " + target + " link gesture"}},
        {"a middle click", 50, {"click", "2"}, {"tab " + target}},
        {"a click with Ctrl", 50, {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}, {"tab " + target}},
        {"a click on a link with a target", 150, {"click", "1"}, {"popup " + target}},
    };
    // Every navigation is cancelled, and the tab and popup handlers also return true, so every
    // case can end on /links.
    client->refuseBrowse = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client->events.clear();
        ASSERT_TRUE(AtPage(browser, 100, c.y, c.actions));
        ASSERT_TRUE(
            LoopUntil([&] { return client->Has("browse") || client->Has("tab") || client->Has("popup"); }));
        // After the first matching line, Flush lets any other browse, tab or popup calls land
        // before they are collected.
        Flush();
        std::vector<std::string> heard;
        // Collected by kind in this fixed order, so each expected list is written as browse, then
        // tab, then popup lines.
        for (const char* kind : {"browse", "tab", "popup"}) {
            for (const std::string& event : client->Only(kind)) {
                heard.push_back(event);
            }
        }
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Address("/links"));
    }
}

TEST_F(CefHandlerTest, UnhandledDialogsAreBoxesThatAutomationAnswers) {
    CefRefPtr<CefBrowser> browser = Loaded("/dialogs", "<title>Dialogs</title>");
    ASSERT_TRUE(browser);
    // The box caption is expected to be the page's origin, as a wide string.
    const std::wstring origin = CefString(server.Address("/")).ToWString();
    struct Case {
        std::string script;
        std::wstring button;
        std::wstring texts;
        std::string title;  // what the page got
    };
    // confirm returns true for okbtn and false for cancelbtn, and the page writes that result into
    // its title.
    const Case cases[] = {
        {"alert('Careful'); document.title = 'after alert'", L"okbtn", origin + L"|Careful|", "after alert"},
        {"document.title = 'confirmed ' + confirm('Sure?')", L"okbtn", origin + L"|Sure?|", "confirmed true"},
        {"document.title = 'confirmed ' + confirm('Sure?')", L"cancelbtn", origin + L"|Sure?|",
         "confirmed false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        client->events.clear();
        std::wstring texts;
        std::thread person([&] {
            HWND box = AwaitBox();
            ASSERT_NE(box, nullptr);
            texts = BoxTexts(box);
            EXPECT_TRUE(DuiLib::Automation::Click(box, c.button));
        });
        browser->GetMainFrame()->ExecuteJavaScript(c.script, "", 0);
        const bool answered = LoopUntil([&] { return client->Has("title " + c.title); });
        person.join();
        EXPECT_TRUE(answered) << testing::PrintToString(client->events);
        EXPECT_EQ(texts, c.texts);
        // Each script shows exactly one dialog.
        EXPECT_EQ(client->Only("dialog").size(), 1u);
    }

    // A handler that takes the dialog answers it, later.
    client->answerDialogs = true;
    client->events.clear();
    browser->GetMainFrame()->ExecuteJavaScript("document.title = 'named ' + prompt('Name?', 'nobody')", "",
                                               0);
    // dialogCallback is still null here, because answerDialogs was false for every earlier case.
    ASSERT_TRUE(LoopUntil([&] { return client->dialogCallback != nullptr; }));
    Flush();
    // The prompt has not been answered yet, so the page's title has not changed.
    EXPECT_FALSE(client->Has("title named"));
    // Continue(true, "Ada") makes prompt return "Ada" in place of its default, "nobody".
    client->dialogCallback->Continue(true, "Ada");
    client->dialogCallback = nullptr;
    EXPECT_TRUE(LoopUntil([&] { return client->Has("title named Ada"); }));
}

TEST_F(CefHandlerTest, ADownloadGoesOnlyWhereTheHandlerAndThePersonSaid) {
    // 200000 bytes, so a finished download reports 200000 received bytes.
    const std::string content(200000, 'x');
    server.Page("/file.bin", content, "application/octet-stream");
    testsupport::TempFolder downloads("/tmp/vesk-cef-downloads");
    const std::string path = downloads.Path() + "/chosen.bin";
    CefRefPtr<CefBrowser> browser = Create("");
    ASSERT_TRUE(browser);
    struct Case {
        std::string name;
        std::optional<std::string> continued;
        // An empty button means no save box is expected, and the person thread returns at once.
        std::wstring button;  // in the save box; empty: no box
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"not continued", std::nullopt, L"", {}},
        {"cancelled in the save box", path, L"cancelbtn", {"canceled"}},
        {"saved", path, L"okbtn", {"complete " + path + " 200000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client->events.clear();
        client->downloadPath = c.continued;
        std::wstring texts;
        std::thread person([&] {
            if (c.button.empty()) {
                return;
            }
            HWND box = AwaitBox();
            ASSERT_NE(box, nullptr);
            texts = BoxTexts(box);
            EXPECT_TRUE(DuiLib::Automation::Click(box, c.button));
        });
        browser->GetMainFrame()->LoadURL(server.Address("/file.bin"));
        ASSERT_TRUE(LoopUntil([&] { return client->Has("download"); }));
        if (!c.heard.empty()) {
            // The first five characters, "compl" or "cance", wait for the expected outcome line
            // without relying on the rest of it.
            EXPECT_TRUE(LoopUntil([&] { return client->Has(c.heard.front().substr(0, 5)); }));
        }
        person.join();
        Flush();
        // Every case, including the one not continued, logs exactly one download line naming
        // file.bin.
        EXPECT_EQ(client->Only("download"),
                  (std::vector<std::string>{"download file.bin " + server.Address("/file.bin")}));
        std::vector<std::string> heard = client->Only("complete");
        for (const std::string& event : client->Only("canceled")) {
            heard.push_back(event);
        }
        EXPECT_EQ(heard, c.heard);
        if (!c.button.empty()) {
            EXPECT_NE(texts.find(CefString(path).ToWString()), std::wstring::npos)
                << "the box offers the path";
        }
        // The folder holds chosen.bin only after okbtn. A cancel or an uncontinued download leaves
        // it empty.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(downloads.Path())) {
            files.push_back(entry.path().string());
        }
        EXPECT_EQ(files, c.button == L"okbtn" ? std::vector<std::string>{path} : std::vector<std::string>{});
    }
    // The file from the last case, which saved, has all of the content's bytes.
    EXPECT_EQ(std::filesystem::file_size(path), content.size());
}

TEST_F(CefHandlerTest, QuotaRequestsAndDroppedLinksComeThroughTheHooksToTheHandlers) {
    server.Page("/dropped", "<title>Dropped</title>");
    CefRefPtr<CefBrowser> browser = Loaded("/quota", "<title>Quota</title>");
    ASSERT_TRUE(browser);
    const int id = browser->GetIdentifier();
    using cef::testing::QuotaAnswer;
    // Exactly the limit is granted and one byte more is refused. An id no browser in this test has
    // gets kNoBrowser.
    EXPECT_EQ(cef::testing::RequestQuota(id, kQuotaLimit), QuotaAnswer::kGranted);
    EXPECT_EQ(cef::testing::RequestQuota(id, kQuotaLimit + 1), QuotaAnswer::kRefused);
    EXPECT_EQ(cef::testing::RequestQuota(id + 1000, 1), QuotaAnswer::kNoBrowser);
    // From another thread (automation's), the hook waits for the UI thread's answer.
    std::future<QuotaAnswer> asked =
        std::async(std::launch::async, [id] { return cef::testing::RequestQuota(id, 1); });
    ASSERT_TRUE(
        LoopUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(asked.get(), QuotaAnswer::kGranted);
    const std::string origin = server.Address("/");
    // The handler logs only three requests: the one for an unknown id never reaches it.
    EXPECT_EQ(client->Only("quota"),
              (std::vector<std::string>{"quota " + origin + " 20971520", "quota " + origin + " 20971521",
                                        "quota " + origin + " 1"}));

    const std::string dropped = server.Address("/dropped");
    client->events.clear();
    client->refuseDrop = true;
    EXPECT_EQ(cef::testing::DropLink(id, dropped), cef::testing::DropAnswer::kRefused);
    // Flush makes sure a navigation the refused drop might have queued would already have logged.
    Flush();
    EXPECT_EQ(client->Only("drag"), (std::vector<std::string>{"drag " + dropped + " link"}));
    EXPECT_FALSE(client->Has("browse")) << "a refused drop never navigates";
    client->refuseDrop = false;
    EXPECT_EQ(cef::testing::DropLink(id, dropped), cef::testing::DropAnswer::kLoaded);
    EXPECT_TRUE(LoopUntil([&] { return client->Has("title Dropped"); }));
    // A drop navigation logs neither " link" nor " gesture".
    EXPECT_EQ(client->Only("browse"), (std::vector<std::string>{"browse " + dropped}));
}

TEST_F(CefHandlerTest, KeysReachTheHandlerBeforeThePageAndAfterItWhenItDidNotTakeThem) {
    CefRefPtr<CefBrowser> browser = Loaded("/keys", R"(<title>Keys</title><body style="height: 400px">
        <script>var seen = ''; addEventListener('keydown', e => {
          seen += e.key; document.title = 'seen ' + seen; if (e.key == 'x') e.preventDefault(); });</script>)");
    ASSERT_TRUE(browser);
    // 'Z' is the key code of the z key, so only z is taken before the page.
    client->keyTakenBeforePage = 'Z';
    // The click gives the page the keyboard focus before the keys are typed.
    ASSERT_TRUE(AtPage(browser, 100, 100, {"click", "1"}));
    Flush();
    client->events.clear();
    ASSERT_TRUE(webtest::Desktop().Pointer({"key", "x", "z", "y"}));
    // Y is the last key and the only one to reach OnKeyEvent, so the earlier ones have been
    // handled by the time it arrives.
    ASSERT_TRUE(LoopUntil([&] { return client->Has("key Y"); })) << testing::PrintToString(client->events);
    EXPECT_EQ(client->Only("prekey"), (std::vector<std::string>{"prekey X", "prekey Z", "prekey Y"}));
    EXPECT_EQ(client->Only("key"), (std::vector<std::string>{"key Y"}));
    // The page's title comes on its own way: "seen xy" only when the page never saw the key taken before it.
    EXPECT_TRUE(LoopUntil([&] { return client->Has("title seen xy"); }))
        << testing::PrintToString(client->events);
}

TEST_F(CefHandlerTest, ABrowserFollowsItsWindowToAnotherParentAndHidesAsAHiddenPopup) {
    CefRefPtr<CefBrowser> browser =
        Loaded("/moved", R"(<title>Moved</title><body style="background: #00FF00"><script>
        document.onvisibilitychange = () => { document.title = document.visibilityState; };</script>)");
    ASSERT_TRUE(browser);
    // The green background showing in the first host means the page has been drawn there.
    ASSERT_TRUE(LoopUntil([&] { return PagePixel(host.Handle()) == kGreen; }));
    // Muting is a state the browser keeps, checked after the move.
    browser->GetHost()->SetAudioMuted(true);
    HWND window = browser->GetHost()->GetWindowHandle();
    webtest::HostWindow other;
    ASSERT_NE(other.Handle(), nullptr);
    // 800x600 puts PagePixel's (400, 300) at the centre of the new parent.
    MoveWindow(other.Handle(), 200, 100, 800, 600, TRUE);

    // SetParent returns the old parent, which is the fixture's host.
    ASSERT_EQ(SetParent(window, other.Handle()), host.Handle());
    ASSERT_TRUE(LoopUntil([&] { return DuiLib::Display::HostedPages(other.Handle()).size() == 1; }));
    EXPECT_TRUE(DuiLib::Display::HostedPages(host.Handle()).empty());
    DuiLib::Display::HostedPage* page = DuiLib::Display::HostedPages(other.Handle()).front();
    EXPECT_TRUE(page->PageShown());
    EXPECT_EQ(page->PageTitle(), "Moved");
    EXPECT_TRUE(browser->GetHost()->IsAudioMuted()) << "the page kept its state across the move";
    EXPECT_TRUE(LoopUntil([&] { return PagePixel(other.Handle()) == kGreen; }))
        << "the page shows in the new parent";
    // The old host no longer shows the page.
    EXPECT_NE(PagePixel(host.Handle()), kGreen);

    // What the tab strip does before closing a tab: a hidden popup, left with its parent.
    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP);
    // The hidden page fires visibilitychange, and its title becomes "hidden".
    ASSERT_TRUE(LoopUntil([&] { return !page->PageShown(); }));
    EXPECT_TRUE(LoopUntil([&] { return client->Has("title hidden"); }));
    browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(LoopUntil([&] { return client->Has("closed"); }));
}

}  // namespace

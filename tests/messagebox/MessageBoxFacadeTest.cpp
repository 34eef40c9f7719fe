// The message box facade and its windows, in process: the modal boxes are driven through the toolkit's
// automation from a thread of the test while their modal loop runs on the test's main thread, which is
// the UI thread; the modeless windows are driven on the UI thread itself.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commlib/NetWorkManager.h"
#include "messagebox/MessageBoxFacade.h"
#include "messagebox/TrayIcon.h"
#include "messagebox/TrayMenu.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/markup/MarkupXml.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Tray.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "tests/messagebox/OpenerProbe.h"
#include "tests/messagebox/OwnerWindow.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;
using messagebox_test::OpenerProbe;
using messagebox_test::OwnerWindow;

namespace {

namespace Automation = DuiLib::Automation;

// Posted to the owner window with a class name's address in wParam; the handler installed in SetUp
// passes it on to AnswerProbe, so it is only answered while some message loop runs on the UI
// thread.
constexpr UINT kProbeMessage = WM_APP + 1;
// Posted to the owner to run m_Reenter on the UI thread; the handler ignores it while m_Reenter is
// empty.
constexpr UINT kReenterMessage = WM_APP + 2;

// Looks the id up in whichever language file was loaded last, so an expectation built with it
// follows each LoadLanguage call a test makes.
std::wstring Text(LPCTSTR id) {
    return CResourceManager::GetInstance()->GetText(id);
}

// The first visible control of that name in a dump, or null.
const Automation::ControlEntry* FindEntry(const std::vector<Automation::ControlEntry>& dump,
                                          const std::wstring& name) {
    // Stops at the first match, so a later control with the same name is never returned; tests
    // that need every match, such as the menu labels, scan the dump themselves.
    for (const auto& entry : dump) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// A failed dump adds a non-fatal failure and returns what was gathered, possibly nothing, so the
// FindEntry checks that follow fail instead of reading a missing entry.
std::vector<Automation::ControlEntry> Dump(HWND window) {
    std::vector<Automation::ControlEntry> dump;
    EXPECT_TRUE(Automation::DumpWindow(window, &dump));
    return dump;
}

// Built from automation's list of top-level windows; tests use the count to prove that exactly one
// window, or none, of a class exists.
std::vector<HWND> WindowsOfClass(const std::wstring& className) {
    std::vector<HWND> found;
    for (const auto& entry : Automation::ListWindows()) {
        if (entry.className == className) {
            found.push_back(entry.window);
        }
    }
    return found;
}

// Returns nullopt for a window no longer listed, for instance one already destroyed, which is why
// callers test the optional before reading caption or owner.
std::optional<Automation::WindowEntry> FindWindowEntry(HWND window) {
    for (const auto& entry : Automation::ListWindows()) {
        if (entry.window == window) {
            return entry;
        }
    }
    return std::nullopt;
}

// The folder comes back as a narrow string so ConfigFile can append its file name to it directly.
std::string ProgramFolder() {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return std::filesystem::path(folder).string();
}

// The client configuration file in the test's program folder, removed at the end.
class ConfigFile {
public:
    // Deleting any leftover file on construction makes each test start with no configuration
    // unless it writes one; the destructor deletes it again so the next test is not affected.
    ConfigFile() : m_Path(ProgramFolder() + "ZorvConfig.fig") { std::filesystem::remove(m_Path); }
    ~ConfigFile() { std::filesystem::remove(m_Path); }

    // A whole file whose children are given as XML text.
    void Write(const std::string& children) {
        // Every written file gets the XML declaration and the KivSystem root, so cases only list
        // the child elements they care about.
        testsupport::WriteBytes(m_Path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KivSystem>\n" +
                                            children + "</KivSystem>\n");
    }
    // The usual file with the given ToolTip value.
    void WriteWithToolTip(const std::string& toolTip) {
        // The version 3.2.1 written here is the one the about-window tests expect to see in the
        // version text.
        Write(
            "<Version Value=\"3.2.1\"/>\n<LastLoginUser Value=\"player\"/>\n"
            "<LogServerAddr Ip=\"127.0.0.1\" Port=\"9000\"/>\n<ToolTip Value=\"" +
            toolTip + "\"/>\n<FirstOpen Value=\"false\"/>\n");
    }
    bool Exists() const { return std::filesystem::exists(m_Path); }
    // ToolTip's Value, wherever it stands.
    std::wstring ToolTip() const {
        // Reading goes through the same markup parser the client uses, so a file the client writes
        // back is judged the way the client would read it.
        CMarkupXml xml;
        // FindElem after IntoElem searches among KivSystem's children, so ToolTip is found
        // whatever elements stand before it.
        if (!xml.Load(std::filesystem::path(m_Path).wstring()) || !xml.FindElem(L"KivSystem") ||
            !xml.IntoElem() || !xml.FindElem(L"ToolTip")) {
            return L"<none>";
        }
        return xml.GetAttrib(L"Value");
    }

private:
    std::string m_Path;
};

// Each test gets a fresh owner window, English texts and a log check; the modal helpers below keep
// the UI on the test's main thread.
class MessageBoxFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skin folder comes from a build-time macro; loading English before every test makes
        // Text() agree with what a freshly built window shows.
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
        // The owner must exist before its handler is set, because both app messages are delivered
        // to it.
        ASSERT_NE(m_Owner.Handle(), nullptr);
        m_Owner.SetHandler([this](OwnerWindow&, UINT message, WPARAM wParam, LPARAM) {
            if (message == kProbeMessage) {
                AnswerProbe(reinterpret_cast<const wchar_t*>(wParam));
            } else if (message == kReenterMessage && m_Reenter) {
                m_Reenter();
            }
        });
    }

    // Guide bubbles are closed first and the queue drained so deferred destruction runs before the
    // log is read; a "control named" line means some window's skin lacked a control it looked for.
    void TearDown() override {
        CloseLeftovers();
        m_Owner.DrainPosted();
        const std::string logged = m_LibraryLog.Text();
        EXPECT_EQ(logged.find("control named"), std::string::npos) << logged;
    }

    // Runs `show` on this (the UI) thread and, on a thread of its own, `drive` with the handle of the
    // window of `className` whose modal loop `show` runs. `drive` returns whether it closed the window;
    // when it did not (a failed expectation), the window is closed with its close box so `show` returns.
    template <typename Show>
    auto RunModal(const std::wstring& className, Show show, const std::function<bool(HWND)>& drive) {
        // The class name is kept in a member because the probe message carries a pointer to its
        // characters, which must stay valid until the UI thread handles the message.
        m_ProbeClass = className;
        // A promise can be satisfied once, so each call starts with a new one and takes its future
        // before posting the probe.
        m_Probe = std::promise<HWND>();
        std::future<HWND> opened = m_Probe.get_future();
        m_ProbeAnswered = false;
        // Handled only once a loop runs on this thread again, which is the modal loop of `show`.
        PostMessageW(m_Owner.Handle(), kProbeMessage, reinterpret_cast<WPARAM>(m_ProbeClass.c_str()), 0);
        // The driver captures by reference; this is valid because join runs before RunModal
        // returns. It waits up to 60 seconds for the UI thread to report the modal window.
        std::thread driver([&] {
            if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "no modal window appeared";
                return;
            }
            // A null handle means the probe ran but no modal window of the class was listed at
            // that moment.
            const HWND window = opened.get();
            if (window == nullptr) {
                ADD_FAILURE() << "no modal window of that class";
                return;
            }
            // When drive reports it did not close the window, the close box is used so the modal
            // loop in show ends and this thread does not wait forever.
            if (!drive(window)) {
                Automation::CloseWindow(window);
            }
        });
        // show runs the window's modal loop right here; the probe posted above is dispatched
        // inside that loop, which is how the driver learns the handle.
        auto result = show();
        // If show returned without ever dispatching the probe, draining the queue runs AnswerProbe
        // now, so the driver gets an answer (probably null) instead of waiting out its timeout.
        if (!m_ProbeAnswered) {
            m_Owner.DrainPosted();
        }
        // Joining before returning keeps the driver from outliving the locals and captures it
        // refers to, and makes its failures part of this test.
        driver.join();
        return result;
    }

    // Runs on the UI thread; only modal windows count, and when several match the last one listed
    // wins. The flag is set before the promise so RunModal sees it once show returns.
    void AnswerProbe(const wchar_t* className) {
        HWND found = nullptr;
        for (const auto& entry : Automation::ListWindows()) {
            if (entry.className == className && entry.modal) {
                found = entry.window;
            }
        }
        m_ProbeAnswered = true;
        m_Probe.set_value(found);
    }

    // Only guide bubbles are swept here; they are modeless and close on focus loss, so a test that
    // fails early can leave one open.
    void CloseLeftovers() {
        for (const wchar_t* name : {L"CUserGuidanceWindow"}) {
            for (HWND window : WindowsOfClass(name)) {
                Automation::CloseWindow(window);
            }
        }
    }

    // What the library logs during the test: a window that does not find a control its skin should hold
    // says so in the log.
    testsupport::LogLines m_LibraryLog;
    // The owner starts at the screen origin with size 1280 by 800; the centring expectations in
    // the tests below are computed from these numbers.
    OwnerWindow m_Owner{0, 0, 1280, 800};
    std::wstring m_ProbeClass;
    std::promise<HWND> m_Probe;
    bool m_ProbeAnswered = false;
    // Called by the owner's handler on kReenterMessage; set only by the reentrancy test.
    std::function<void()> m_Reenter;
};

// --- Message boxes -------------------------------------------------------------------------------

TEST_F(MessageBoxFacadeTest, MessageBoxShowsThePageOfItsKindAndReturnsTheChoice) {
    // One row per kind and choice: button null means the box is ended with its close box, and
    // textControl null means no control is checked for the content.
    struct Case {
        const char* what;
        int type;
        const wchar_t* button;  // null: the title bar's close box
        MessageBoxResult expected;
        int page;
        const wchar_t* textControl;  // the control showing the content; null: the content is not shown
        bool contentShown;
    };
    // Kind 5 is outside the known kinds: the box falls back to the error page (tab 1) but leaves
    // its text empty.
    const Case cases[] = {
        {"success, OK", 0, L"okonebtn", MESSAGEBOX_RESULT_OK, 0, L"contentone", true},
        {"error, OK", 1, L"okonebtn", MESSAGEBOX_RESULT_OK, 1, L"contenttwo", true},
        {"warning, closed", 2, nullptr, MESSAGEBOX_RESULT_CLOSED, 2, L"contentthree", true},
        {"question, OK", 3, L"oktwobtn", MESSAGEBOX_RESULT_OK, 3, L"contentfour", true},
        {"question, cancel", 3, L"cancletwobtn", MESSAGEBOX_RESULT_CANCEL, 3, L"contentfour", true},
        {"question, closed", 3, nullptr, MESSAGEBOX_RESULT_CLOSED, 3, L"contentfour", true},
        {"restart", 4, L"okthreebtn", MESSAGEBOX_RESULT_OK, 4, nullptr, false},
        {"later", 4, L"canclethreebtn", MESSAGEBOX_RESULT_CANCEL, 4, nullptr, false},
        {"restart page, closed", 4, nullptr, MESSAGEBOX_RESULT_CLOSED, 4, nullptr, false},
        {"unknown kind: error page without text", 5, L"okonebtn", MESSAGEBOX_RESULT_OK, 1, L"contenttwo",
         false},
    };
    // A null root is enough here because these boxes do not use the module tree.
    CMessageBoxFacade facade(nullptr);
    // Long texts are shown whole.
    const std::wstring title = L"Title " + std::wstring(300, L'T');
    // 3000 characters check that nothing truncates the content on its way into the control.
    const std::wstring content = L"Content " + std::wstring(3000, L'c');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = RunModal(
            L"CMessageBoxWindow",
            [&] {
                // The int is cast to the enum so an out-of-range kind such as 5 can reach the
                // facade.
                return facade.CreateMessageBoxWindow(static_cast<MessageBoxType>(c.type), title, content,
                                                     m_Owner.Handle());
            },
            [&](HWND box) {
                // Checked from the driver thread while the modal loop runs: the owner must be
                // disabled for the box's lifetime and enabled again after it returns.
                EXPECT_FALSE(IsWindowEnabled(m_Owner.Handle())) << "the owner is disabled while the box runs";
                const auto window = FindWindowEntry(box);
                EXPECT_TRUE(window && window->caption == title);
                EXPECT_TRUE(window && window->owner == m_Owner.Handle());
                const auto dump = Dump(box);
                const auto* titleEntry = FindEntry(dump, L"textTitle");
                EXPECT_TRUE(titleEntry && titleEntry->text == title);
                const auto* tab = FindEntry(dump, L"settingtab");
                // The tab control's selected index is the page the kind chose, e.g. 3 for both
                // question rows.
                EXPECT_TRUE(tab && tab->selected == c.page);
                if (c.textControl != nullptr) {
                    const auto* text = FindEntry(dump, c.textControl);
                    EXPECT_TRUE(text != nullptr);
                    if (text != nullptr) {
                        // When the kind shows no content the named control must be empty rather
                        // than hold the string.
                        EXPECT_EQ(text->text, c.contentShown ? content : L"");
                    }
                }
                // For kinds that hide the content, no control at all may show its prefix, so it
                // cannot have been put into some other control.
                if (!c.contentShown) {
                    for (const auto& entry : dump) {
                        EXPECT_EQ(entry.text.find(L"Content "), std::wstring::npos)
                            << "shown in " << entry.name;
                    }
                }
                // Closing through the title bar is what yields MESSAGEBOX_RESULT_CLOSED, whichever
                // buttons the page has.
                if (c.button == nullptr) {
                    return Automation::CloseWindow(box);
                }
                return Automation::Click(box, c.button);
            });
        // After the call returns, the owner is usable again and no box of this class remains.
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(IsWindowEnabled(m_Owner.Handle()));
        EXPECT_TRUE(WindowsOfClass(L"CMessageBoxWindow").empty()) << "the box is gone after the call";
    }
}

TEST_F(MessageBoxFacadeTest, ButtonsShowTheTextsOfTheLanguageLoadedWhenTheBoxIsBuilt) {
    // Each row pairs a button control with the text id whose current translation it must show.
    struct Case {
        const char* what;
        int type;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> buttons;  // control, text id
    };
    const Case cases[] = {
        {"one button", 0, {{L"okonebtn", L"id_ok_upper"}}},
        {"OK and cancel", 3, {{L"oktwobtn", L"id_ok_upper"}, {L"cancletwobtn", L"id_cancel_upper"}}},
        {"restart and later", 4, {{L"okthreebtn", L"id_restart"}, {L"canclethreebtn", L"id_later"}}},
    };
    CMessageBoxFacade facade(nullptr);
    for (const wchar_t* language : {L"Language\\lan_en.xml", L"Language\\lan_fr.xml"}) {
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(language));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::wstring> expected;
            for (const auto& button : c.buttons) {
                // The expected texts are computed on the UI thread before the box is built, so
                // they come from the language loaded for this round.
                expected.push_back(Text(button.second));
            }
            RunModal(
                L"CMessageBoxWindow",
                [&] {
                    // A null owner is accepted; only the button texts matter in this test.
                    return facade.CreateMessageBoxWindow(static_cast<MessageBoxType>(c.type), L"t", L"c",
                                                         nullptr);
                },
                [&](HWND box) {
                    const auto dump = Dump(box);
                    for (size_t i = 0; i < c.buttons.size(); ++i) {
                        const auto* entry = FindEntry(dump, c.buttons[i].first);
                        EXPECT_TRUE(entry && entry->text == expected[i]) << c.buttons[i].first;
                    }
                    return Automation::CloseWindow(box);
                });
        }
    }
    // The French file is a translation: a box built after the switch really shows other texts.
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_fr.xml"));
    // Read while French is loaded, then compared with English below, proving the two rounds above
    // really checked different strings.
    const std::wstring later = Text(L"id_later");
    // English is restored before the comparison and for later tests.
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
    EXPECT_NE(later, Text(L"id_later"));
}

TEST_F(MessageBoxFacadeTest, RichMessageBoxShowsItsTextOnlyForTheTextKind) {
    // Kind 0 carries text and an OK button; kind 1 is the title-only kind, which can only be
    // closed.
    struct Case {
        const char* what;
        int type;
        bool pressOk;
        MessageBoxResult expected;
        bool textShown;
    };
    const Case cases[] = {
        {"text, OK", 0, true, MESSAGEBOX_RESULT_OK, true},
        {"text, closed", 0, false, MESSAGEBOX_RESULT_CLOSED, true},
        {"title only: can only be closed", 1, false, MESSAGEBOX_RESULT_CLOSED, false},
    };
    CMessageBoxFacade facade(nullptr);
    // Title and content contain markup tags; the dump must return them unchanged, so the markup is
    // handed to the controls as given.
    const std::wstring title = L"<b>Registered</b>";
    const std::wstring content = L"Welcome<n><f 1><c #FF0000>Game</c></f>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = RunModal(
            L"CRichMessageBoxWindow",
            [&] {
                return facade.CreateRichMessageBoxWindow(static_cast<RichMessageBoxType>(c.type), title,
                                                         content, m_Owner.Handle());
            },
            [&](HWND box) {
                const auto dump = Dump(box);
                const auto* titleEntry = FindEntry(dump, L"textTitle");
                EXPECT_TRUE(titleEntry && titleEntry->text == title);
                const auto* text = FindEntry(dump, L"tx_html_0");
                const auto* ok = FindEntry(dump, L"okbtn_0");
                if (c.textShown) {
                    // The text and OK button controls carry the suffix _0 in the skin; both must
                    // exist and show the given content and the translated OK.
                    EXPECT_TRUE(text && text->text == content);
                    EXPECT_TRUE(ok && ok->text == Text(L"id_ok_upper"));
                } else {
                    // In the title-only kind neither control is present, so clicking OK must fail.
                    EXPECT_EQ(text, nullptr);
                    EXPECT_EQ(ok, nullptr);
                    EXPECT_FALSE(Automation::Click(box, L"okbtn_0"));
                }
                // For the title-only row pressOk is false, so the box ends through its close box
                // and reports CLOSED.
                return c.pressOk ? Automation::Click(box, L"okbtn_0") : Automation::CloseWindow(box);
            });
        EXPECT_EQ(result, c.expected);
    }
}

// --- Clear-cache window --------------------------------------------------------------------------

TEST_F(MessageBoxFacadeTest, ClearCacheWindowShowsItsTipsAndReportsTheChoice) {
    struct Case {
        const char* what;
        bool clean;
        MessageBoxResult expected;
    };
    const Case cases[] = {
        {"clear now", true, MESSAGEBOX_RESULT_OK},
        {"closed", false, MESSAGEBOX_RESULT_CLOSED},
    };
    // The clear-cache box has only one button; closing it is the only other way out.
    CMessageBoxFacade facade(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = RunModal(
            L"CClearAcheWindow", [&] { return facade.CreateClearAcheWindow(m_Owner.Handle()); },
            [&](HWND window) {
                const auto entry = FindWindowEntry(window);
                // The caption is empty even though a title is shown inside the window.
                EXPECT_TRUE(entry && entry->caption.empty());
                const auto dump = Dump(window);
                const auto* title = FindEntry(dump, L"textTitle");
                EXPECT_TRUE(title && title->text == Text(L"id_clear_cache"));
                const auto* first = FindEntry(dump, L"content1");
                EXPECT_TRUE(first && first->text == Text(L"id_clear_cache_tips_blank_screen"));
                const auto* second = FindEntry(dump, L"content2");
                EXPECT_TRUE(second && second->text == Text(L"id_clear_cache_tips_load_longer"));
                const auto* clean = FindEntry(dump, L"cleanbtn");
                EXPECT_TRUE(clean && clean->text == Text(L"id_clear_now"));
                // Clicking the clean button reports OK; closing reports CLOSED.
                return c.clean ? Automation::Click(window, L"cleanbtn") : Automation::CloseWindow(window);
            });
        EXPECT_EQ(result, c.expected);
    }
}

// The tool bar asks before clearing: its box stands centred over the window that holds the bar (the bar is a
// child window along that window's top), like the other boxes, and that window waits for it meanwhile.
TEST_F(MessageBoxFacadeTest, ClearCacheWindowFromAToolBarIsCentredOverTheWindowHoldingIt) {
    // A plain class with the default window procedure is enough to stand for the tool bar.
    WNDCLASSW barClass{};
    barClass.lpfnWndProc = DefWindowProcW;
    barClass.lpszClassName = L"VeskTestToolBar";
    // The return value is not checked; the window creation below is asserted instead.
    RegisterClassW(&barClass);
    // A child of the owner at y 60, full width and 40 high, so its own rectangle differs from the
    // owner's.
    const HWND bar = CreateWindowExW(0, L"VeskTestToolBar", L"ToolBar", WS_CHILD | WS_VISIBLE, 0, 60, 1280,
                                     40, m_Owner.Handle(), nullptr, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    CMessageBoxFacade facade(nullptr);
    RECT placed{};
    bool ownerEnabled = true;
    RunModal(
        L"CClearAcheWindow", [&] { return facade.CreateClearAcheWindow(bar); },
        [&](HWND window) {
            // Both values are recorded by the driver while the box is open; they are checked after
            // RunModal so a failing one still lets the box close.
            GetWindowRect(window, &placed);
            ownerEnabled = IsWindowEnabled(m_Owner.Handle()) != FALSE;
            return Automation::CloseWindow(window);
        });
    // 450 x 300 in the middle of the 1280 x 800 owner.
    EXPECT_EQ(placed.left, 415);
    // The expected position follows from centring 450 by 300 over the 1280 by 800 owner at the
    // origin: left (1280 - 450) / 2 = 415, top (800 - 300) / 2 = 250.
    EXPECT_EQ(placed.top, 250);
    EXPECT_EQ(placed.right - placed.left, 450);
    EXPECT_EQ(placed.bottom - placed.top, 300);
    EXPECT_FALSE(ownerEnabled) << "the window holding the tool bar stayed usable under the box";
    EXPECT_TRUE(IsWindowEnabled(m_Owner.Handle()));
    // The bar is destroyed explicitly because it is not owned by any fixture member.
    DestroyWindow(bar);
}

// --- About window --------------------------------------------------------------------------------

class AboutWindowTest : public MessageBoxFacadeTest {
protected:
    // Each about-window test gets its own settings file in a temporary folder; the site address in
    // it is the one the link must open.
    void SetUp() override {
        MessageBoxFacadeTest::SetUp();
        m_Settings = m_Folder.Path() + "/Deployment.ini";
        testsupport::WriteBytes(m_Settings,
                                "[Deployment]\nSiteUrl=https://site.example.test\n"
                                "PurchaseUrl=https://pay.example.test\n"
                                "LoginSiteUrl=https://site.example.test/login-site\n"
                                "LogSiteUrl=https://site.example.test/log-site\n"
                                "CorporateUrl=https://corporate.example.test/\n"
                                "SigningKey=9fd4e968be14a7d6af29763f25ef29a2\n"
                                "ManifestKey=dfa64f4ed44bc5b95389c1ee39bb2fa0\n"
                                "BridgeIv=eb4075c985b99f46055a4c9a3a80858f\n");
        // Pointing the settings at this file makes the resource facade's Initialize below read it,
        // and it must report 1.
        DeploymentSettings::UseFile(std::filesystem::path(m_Settings).wstring());
        ASSERT_EQ(m_Resources.Initialize(), 1);
    }
    // The base TearDown runs first so bubbles are closed and the log checked while these settings
    // are still in force; the empty path then clears them for later tests.
    void TearDown() override {
        MessageBoxFacadeTest::TearDown();
        DeploymentSettings::UseFile(L"");
    }

    // Opens the about box over the owner and clicks its link, then closes it; returns the dump.
    std::vector<Automation::ControlEntry> OpenAndFollowLink(CMessageBoxFacade& facade) {
        // The show lambda returns 0 only so RunModal has a value to return. The dump is taken
        // before the link is clicked.
        std::vector<Automation::ControlEntry> dump;
        RunModal(
            L"CAboutTolvaneWindow",
            [&] {
                facade.CreateAboutTolvaneWindow(m_Owner.Handle());
                return 0;
            },
            [&](HWND window) {
                // The desktop's window list names the box in the player's language.
                const auto entry = FindWindowEntry(window);
                EXPECT_TRUE(entry && entry->caption == Text(L"id_about_tolvane"));
                dump = Dump(window);
                // The click must succeed; the address it sends out is read later from the opener
                // probe.
                EXPECT_TRUE(Automation::Click(window, L"aboutbtn"));
                return Automation::CloseWindow(window);
            });
        return dump;
    }

    // m_Resources is declared after m_Root because it is constructed with m_Root's address;
    // members are built in declaration order.
    testsupport::TempFolder m_Folder{"/tmp/vesk-about"};
    std::string m_Settings;
    FakeRootFacade m_Root;
    CResourceFacade m_Resources{&m_Root};
    ConfigFile m_Config;
    OpenerProbe m_Opener;
    // The VESK_OPENER variable points at the probe's script for the fixture's lifetime, so
    // addresses opened by the link are recorded by the probe instead of opening anything else.
    testsupport::EnvOverride m_OpenerVariable{"VESK_OPENER", m_Opener.Script().c_str()};
};

TEST_F(AboutWindowTest, WithTheResourceFacadeShowsTheVersionAndOpensTheSite) {
    // ToolTip 0 stands for a config with no guides recorded; only the version matters here.
    m_Config.WriteWithToolTip("0");
    // Registering the resource facade is what lets the about window take the site address and
    // version from it.
    m_Root.SetModule(ModuleNumber::kResourceFacade, &m_Resources);
    CMessageBoxFacade facade(&m_Root);
    const auto dump = OpenAndFollowLink(facade);

    const auto* link = FindEntry(dump, L"aboutbtn");
    // With the resource facade present the link's text is the configured site address itself.
    EXPECT_TRUE(link && link->text == L"https://site.example.test");
    const auto* title = FindEntry(dump, L"textTitle");
    EXPECT_TRUE(title && title->text == Text(L"id_about_tolvane"));
    // The link sent exactly the configured address to the opener.
    EXPECT_EQ(m_Opener.NextAddress(), std::optional<std::string>("https://site.example.test"));
}

TEST_F(AboutWindowTest, TheCaptionAndTheVersionReadInThePlayersLanguage) {
    struct Case {
        const wchar_t* language;
        const wchar_t* caption;
        const wchar_t* version;
    };
    // Each language must translate both the window caption and the version line, which carries
    // 3.2.1 from the config file.
    const Case cases[] = {
        {L"Language\\lan_en.xml", L"About Tolvane", L"Tolvane client version: 3.2.1"},
        {L"Language\\lan_de.xml", L"Über Tolvane", L"Tolvane-Client-Version: 3.2.1"},
        {L"Language\\lan_cn.xml", L"关于 Tolvane", L"Tolvane 客户端版本：3.2.1"},
    };
    m_Config.WriteWithToolTip("0");
    m_Root.SetModule(ModuleNumber::kResourceFacade, &m_Resources);
    CMessageBoxFacade facade(&m_Root);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.language));
        // The language is switched before the box is built, because the window reads its texts
        // while being built.
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(c.language));
        std::wstring caption;
        std::wstring version;
        RunModal(
            L"CAboutTolvaneWindow",
            [&] {
                facade.CreateAboutTolvaneWindow(m_Owner.Handle());
                return 0;
            },
            [&](HWND window) {
                const auto entry = FindWindowEntry(window);
                // Placeholder strings make a missing window or control show up in the failure
                // message instead of as an empty string.
                caption = entry ? entry->caption : L"(no window)";
                const auto dump = Dump(window);
                const auto* shown = FindEntry(dump, L"versioninfo");
                version = shown ? shown->text : L"(hidden)";
                return Automation::CloseWindow(window);
            });
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(version, c.version);
    }
    // English is restored so later tests get the texts SetUp expects.
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
}

TEST_F(AboutWindowTest, WithoutTheResourceFacadeKeepsTheSkinTextsAndOpensTheConfiguredSite) {
    // No resource facade is registered this time, only the config file.
    m_Config.WriteWithToolTip("0");
    CMessageBoxFacade facade(&m_Root);
    const auto dump = OpenAndFollowLink(facade);

    const auto* version = FindEntry(dump, L"versioninfo");
    // Without the resource facade the version control keeps the skin's untranslated version
    // template, with no number added.
    EXPECT_TRUE(version && version->text == Text(L"id_tolvane_client_version"));
    const auto* link = FindEntry(dump, L"aboutbtn");
    // The link keeps its skin text instead of the address, but clicking still opens the address
    // from the settings.
    EXPECT_TRUE(link && link->text != L"https://site.example.test");
    EXPECT_EQ(m_Opener.NextAddress(), std::optional<std::string>("https://site.example.test"));
}

TEST_F(AboutWindowTest, AFailedConfigurationLoadLeavesTheVersionEmpty) {
    // No config file is written, so the version cannot be read and the control holds only the
    // template text.
    m_Root.SetModule(ModuleNumber::kResourceFacade, &m_Resources);
    CMessageBoxFacade facade(&m_Root);
    const auto dump = OpenAndFollowLink(facade);
    const auto* version = FindEntry(dump, L"versioninfo");
    EXPECT_TRUE(version && version->text == Text(L"id_tolvane_client_version"));
    EXPECT_EQ(m_Opener.NextAddress(), std::optional<std::string>("https://site.example.test"));
}

TEST_F(AboutWindowTest, OnlyWebAddressesReachTheShell) {
    // Without settings the resource facade keeps whatever its address member holds; a program's path
    // there must not be started.
    m_Root.SetModule(ModuleNumber::kResourceFacade, &m_Resources);
    // The settings now name a file that does not exist, so the address comes only from what the
    // test writes into m_SiteRootUrl.
    DeploymentSettings::UseFile(std::filesystem::path(m_Folder.Path() + "/missing.ini").wstring());
    // A local program path, a file address, a script address and an empty string; none of these
    // may be handed to the opener.
    const std::wstring refused[] = {
        std::filesystem::path(m_Opener.Script()).wstring(),
        L"file:///etc/passwd",
        L"javascript:alert(1)",
        L"",
    };
    CMessageBoxFacade facade(&m_Root);
    for (const auto& address : refused) {
        // Written straight into the resource facade's member before each open, so each refused
        // address is what the link would send.
        m_Resources.m_SiteRootUrl = address;
        OpenAndFollowLink(facade);
    }
    // Back to settings: the next address the opener sees is this one, so none of the above went out.
    DeploymentSettings::UseFile(std::filesystem::path(m_Settings).wstring());
    OpenAndFollowLink(facade);
    EXPECT_EQ(m_Opener.NextAddress(), std::optional<std::string>("https://site.example.test"));
}

TEST_F(AboutWindowTest, ASecondRequestWhileTheBoxIsOpenReturnsAtOnce) {
    CMessageBoxFacade facade(&m_Root);
    // Filled inside the nested call: whether it ran and how many about windows existed at that
    // moment.
    bool reentered = false;
    size_t windowsDuringReentry = 0;
    // The nested request runs on the UI thread inside the first box's modal loop; it must return
    // at once without opening a second box.
    m_Reenter = [&] {
        facade.CreateAboutTolvaneWindow(m_Owner.Handle());
        reentered = true;
        windowsDuringReentry = WindowsOfClass(L"CAboutTolvaneWindow").size();
    };
    RunModal(
        L"CAboutTolvaneWindow",
        [&] {
            facade.CreateAboutTolvaneWindow(m_Owner.Handle());
            return 0;
        },
        [&](HWND window) {
            // The request arrives as the client's would: a message handled inside the box's modal loop.
            std::promise<void> handled;
            // The previous function is copied into inner first, so the new lambda calls it rather
            // than itself, then signals the driver that the message was handled.
            m_Reenter = [&, inner = m_Reenter] {
                inner();
                handled.set_value();
            };
            // Posted from the driver thread so it is handled by the UI thread's modal loop, the
            // way a client message would arrive.
            PostMessageW(m_Owner.Handle(), kReenterMessage, 0, 0);
            // The driver waits for the nested call to finish before closing the box, so the count
            // is taken while the first box is still open.
            EXPECT_EQ(handled.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
            return Automation::CloseWindow(window);
        });
    EXPECT_TRUE(reentered);
    // One window during reentry means the second request opened nothing new.
    EXPECT_EQ(windowsDuringReentry, 1u);
    EXPECT_TRUE(WindowsOfClass(L"CAboutTolvaneWindow").empty());
    // Closed, a new request opens a box again.
    RunModal(
        L"CAboutTolvaneWindow",
        [&] {
            facade.CreateAboutTolvaneWindow(m_Owner.Handle());
            return 0;
        },
        [&](HWND window) { return Automation::CloseWindow(window); });
}

// --- Exit-full-screen button ---------------------------------------------------------------------

TEST_F(MessageBoxFacadeTest, ExitFullScreenButtonIsOneWindowCentredOnItsFirstOwner) {
    // ownerWidth is the width the owner is resized to; x is the expected left edge of the 100-wide
    // button.
    struct Case {
        int ownerWidth;
        LONG x;
    };
    // Each x is (ownerWidth - 100) / 2: 1280 gives 590, 1000 gives 450, 1920 gives 910, and an
    // 80-wide owner gives -10, so a button wider than its owner sticks out to the left.
    const Case cases[] = {{1280, 590}, {1000, 450}, {1920, 910}, {80, -10}};
    CMessageBoxFacade facade(nullptr);
    // A second owner is passed on later calls only to show the facade ignores it.
    OwnerWindow other(0, 0, 640, 480);
    HWND button = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ownerWidth);
        // The owner is resized before each call; the button must be centred on the current width,
        // not the width it had when it was created.
        ASSERT_TRUE(MoveWindow(m_Owner.Handle(), 0, 0, c.ownerWidth, 800, FALSE));
        // Later calls name another owner; the first one stays the owner.
        facade.CreateExitFullScreenWindow(button == nullptr ? m_Owner.Handle() : other.Handle());
        // One window only, across all four calls, and the same handle every time.
        const auto buttons = WindowsOfClass(L"CExitFullScreenWindow");
        ASSERT_EQ(buttons.size(), 1u);
        if (button == nullptr) {
            button = buttons[0];
        }
        EXPECT_EQ(buttons[0], button);
        // The parent stays the first owner even though later calls named the other window.
        EXPECT_EQ(GetParent(button), m_Owner.Handle());
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(button, &rect));
        EXPECT_EQ(rect.left, c.x);
        EXPECT_EQ(rect.top, 20);
        EXPECT_EQ(rect.right - rect.left, 100);
        EXPECT_EQ(rect.bottom - rect.top, 30);
        EXPECT_TRUE(IsWindowVisible(button));
        // The button takes the keyboard focus, which is what later hides it when the focus moves
        // away.
        EXPECT_EQ(GetFocus(), button);
    }
    // Release destroys the button window and leaves none of its class behind.
    facade.Release();
    EXPECT_FALSE(IsWindow(button));
    EXPECT_TRUE(WindowsOfClass(L"CExitFullScreenWindow").empty());
}

TEST_F(MessageBoxFacadeTest, ExitFullScreenButtonTellsItsOwnerAndHides) {
    // Released at the end of this test, so the button does not outlive the owner used here.
    CMessageBoxFacade facade(nullptr);
    facade.CreateExitFullScreenWindow(m_Owner.Handle());
    const auto buttons = WindowsOfClass(L"CExitFullScreenWindow");
    ASSERT_EQ(buttons.size(), 1u);
    const HWND button = buttons[0];
    const auto dump = Dump(button);
    const auto* entry = FindEntry(dump, L"exitfullbtn");
    EXPECT_TRUE(entry && entry->text == Text(L"id_exit_full_screen"));

    // The click must post exactly one toggle message with zero parameters to the owner and hide
    // the button.
    ASSERT_TRUE(Automation::Click(button, L"exitfullbtn"));
    ASSERT_EQ(m_Owner.Messages().size(), 1u);
    EXPECT_EQ(m_Owner.Messages()[0].message, static_cast<UINT>(WM_TOGGLE_FULL_SCREEN));
    EXPECT_EQ(m_Owner.Messages()[0].wParam, 0u);
    EXPECT_EQ(m_Owner.Messages()[0].lParam, 0);
    EXPECT_FALSE(IsWindowVisible(button));

    // The next mouse move in full-screen mode shows it again at the same place; losing the focus hides it.
    facade.CreateExitFullScreenWindow(m_Owner.Handle());
    // A repeated request shows the same window again instead of making a new one; 590 is (1280 -
    // 100) / 2 for the unchanged owner.
    EXPECT_TRUE(IsWindowVisible(button));
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(button, &rect));
    EXPECT_EQ(rect.left, 590);
    SetFocus(m_Owner.Handle());
    // Draining lets the focus-change messages run; the button is then hidden but its window still
    // exists.
    m_Owner.DrainPosted();
    EXPECT_FALSE(IsWindowVisible(button));
    EXPECT_TRUE(IsWindow(button));
    facade.Release();
}

// A button whose window was closed (WM_CLOSE) is made again at the next request.
TEST_F(MessageBoxFacadeTest, ExitFullScreenButtonIsMadeAgainOnceItsWindowIsGone) {
    // The button is closed by WM_CLOSE instead of through the facade, so the facade's stored
    // window dies behind its back.
    CMessageBoxFacade facade(nullptr);
    facade.CreateExitFullScreenWindow(m_Owner.Handle());
    auto buttons = WindowsOfClass(L"CExitFullScreenWindow");
    ASSERT_EQ(buttons.size(), 1u);
    ASSERT_TRUE(Automation::CloseWindow(buttons[0]));
    // Draining lets the destruction finish so IsWindow can confirm the handle is dead.
    m_Owner.DrainPosted();
    ASSERT_FALSE(IsWindow(buttons[0]));

    // The next request must notice the dead window and build a new, visible one under the same
    // owner.
    facade.CreateExitFullScreenWindow(m_Owner.Handle());
    buttons = WindowsOfClass(L"CExitFullScreenWindow");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(IsWindowVisible(buttons[0]));
    EXPECT_EQ(GetParent(buttons[0]), m_Owner.Handle());
    facade.Release();
    EXPECT_TRUE(WindowsOfClass(L"CExitFullScreenWindow").empty());
}

// --- Guide bubbles -------------------------------------------------------------------------------

TEST_F(MessageBoxFacadeTest, GuideBubblePutsItsArrowTipAtTheAnchor) {
    // clientPoint is the anchor in the owner's client coordinates; expected is the bubble's screen
    // rectangle.
    struct Case {
        const char* what;
        int guideType;
        POINT ownerOrigin;
        POINT clientPoint;
        RECT expected;
        bool arrowOnTop;
        const wchar_t* text;
    };
    // Every bubble is 231 by 141. Account guide: anchor (100 + 75, 50 + 40) = (175, 90) is its
    // top-left corner; hidden tabs: its right edge sits on the anchor x 800, so left is 800 - 231
    // = 569.
    const Case cases[] = {
        {"account guide",
         2,
         {100, 50},
         {75, 40},
         {175, 90, 406, 231},
         true,
         L"Account details, messages and orders can be viewed here."},
        {"more options", 4, {100, 50}, {10, 90}, {110, 140, 341, 281}, true, L"Click here for more options!"},
        {"hidden tabs: upper right corner at the anchor",
         8,
         {0, 0},
         {800, 60},
         {569, 60, 800, 201},
         true,
         L"Hidden tabs can be found here."},
    };
    // Creates no file, so any guide record write has no file to update and nothing is created.
    ConfigFile config;
    CMessageBoxFacade facade(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The owner is moved without repainting; screen coordinates are owner origin plus client
        // point, as the cases assume.
        ASSERT_TRUE(MoveWindow(m_Owner.Handle(), c.ownerOrigin.x, c.ownerOrigin.y, 1280, 800, FALSE));
        facade.CreateUserGuideWindow(c.clientPoint, c.guideType, m_Owner.Handle());
        const auto bubbles = WindowsOfClass(L"CUserGuidanceWindow");
        ASSERT_EQ(bubbles.size(), 1u);
        const HWND bubble = bubbles[0];
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(bubble, &rect));
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
        // The bubble is owned by, not a child of, the owner window.
        EXPECT_EQ(GetWindow(bubble, GW_OWNER), m_Owner.Handle());
        EXPECT_EQ(GetFocus(), bubble);
        const auto dump = Dump(bubble);
        // Exactly one of the two arrow controls is present, matching where the bubble points.
        EXPECT_EQ(FindEntry(dump, L"topguide") != nullptr, c.arrowOnTop);
        EXPECT_EQ(FindEntry(dump, L"bottomguide") != nullptr, !c.arrowOnTop);
        const auto* text = FindEntry(dump, L"guideedit");
        EXPECT_TRUE(text && text->text == c.text);

        // Losing the focus closes it, and it frees itself.
        SetFocus(m_Owner.Handle());
        // Draining runs the posted close and the bubble's own cleanup, after which its handle must
        // be invalid.
        m_Owner.DrainPosted();
        EXPECT_FALSE(IsWindow(bubble));
    }
}

TEST_F(MessageBoxFacadeTest, GuideArrowPicturesFollowTheVariant) {
    // Both variants use the top arrow control; only its picture differs between left and right.
    struct Case {
        int guideType;
        const wchar_t* arrow;
        const wchar_t* picture;
    };
    const Case cases[] = {
        {2, L"topguide", L"Resource/KivMessageBox/guidelefttop.png"},
        {8, L"topguide", L"Resource/KivMessageBox/guiderighttop.png"},
    };
    ConfigFile config;
    CMessageBoxFacade facade(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guideType);
        facade.CreateUserGuideWindow(POINT{400, 300}, c.guideType, m_Owner.Handle());
        const auto bubbles = WindowsOfClass(L"CUserGuidanceWindow");
        ASSERT_EQ(bubbles.size(), 1u);
        // The paint manager is reached directly from the window so the arrow's background image
        // can be read, which the dump does not report.
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(bubbles[0]);
        ASSERT_NE(manager, nullptr);
        CControlUI* arrow = manager->FindControl(c.arrow);
        ASSERT_NE(arrow, nullptr);
        EXPECT_STREQ(arrow->GetBkImage(), c.picture);
        EXPECT_TRUE(arrow->IsVisible());
        // Closed and drained before the next case so only one bubble exists when the count is
        // checked.
        Automation::CloseWindow(bubbles[0]);
        m_Owner.DrainPosted();
    }
}

TEST_F(MessageBoxFacadeTest, GuideRecordGainsTheTypeAndKeepsTheGuidesShownBefore) {
    // The file elements other than ToolTip; cases add or leave out a ToolTip element after them.
    const std::string fullFile =
        "<Version Value=\"3.2.1\"/>\n<LastLoginUser Value=\"player\"/>\n"
        "<LogServerAddr Ip=\"127.0.0.1\" Port=\"9000\"/>\n";
    struct Case {
        const char* what;
        // An empty string means the test writes no file at all.
        std::string children;  // empty: no file
        int guideType;
        std::wstring expected;  // ToolTip afterwards; "<none>": no file
        int bubbles;
    };
    // The new type is OR-ed into the stored value: 6 with 8 gives 14, 14 with 4 stays 14, 3 with 4
    // gives 7, and a non-number counts as 0 so 2 gives 2.
    const Case cases[] = {
        {"stored 6, hidden tabs guide", fullFile + "<ToolTip Value=\"6\"/>\n", 8, L"14", 1},
        {"a type without a bubble is still recorded", fullFile + "<ToolTip Value=\"\"/>\n", 16, L"16", 0},
        {"a type already recorded", fullFile + "<ToolTip Value=\"14\"/>\n", 4, L"14", 1},
        {"a record that is not a number counts as none", fullFile + "<ToolTip Value=\"abc\"/>\n", 2, L"2", 1},
        {"no record yet: the element is added", fullFile, 2, L"2", 1},
        {"another element missing: the shown guides stay",
         "<Version Value=\"3.2.1\"/>\n<LogServerAddr Ip=\"\" Port=\"0\"/>\n<ToolTip Value=\"6\"/>\n", 8,
         L"14", 1},
        {"record before the log server: the shown guides stay",
         "<Version Value=\"3.2.1\"/>\n<LastLoginUser Value=\"p\"/>\n<ToolTip Value=\"3\"/>\n"
         "<LogServerAddr Ip=\"\" Port=\"0\"/>\n",
         4, L"7", 1},
        {"no configuration file: nothing is created", "", 8, L"<none>", 1},
    };
    // Each case gets its own config file and facade, so a record written by one case cannot leak
    // into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigFile config;
        if (!c.children.empty()) {
            config.Write(c.children);
        }
        // A fresh facade per case makes GetToolTipType reflect only this case's file.
        CMessageBoxFacade facade(nullptr);
        facade.CreateUserGuideWindow(POINT{10, 10}, c.guideType, m_Owner.Handle());
        // Type 16 has no bubble yet is still recorded; without any file the bubble still appears.
        EXPECT_EQ(WindowsOfClass(L"CUserGuidanceWindow").size(), static_cast<size_t>(c.bubbles));
        EXPECT_EQ(config.ToolTip(), c.expected);
        EXPECT_EQ(config.Exists(), !c.children.empty());
        if (!c.children.empty()) {
            // When a file exists the facade's in-memory value equals what it wrote; expected is
            // then always a number, so stoi cannot throw.
            EXPECT_EQ(facade.GetToolTipType(), std::stoi(c.expected));
        } else {
            // Without a file the facade reports 0.
            EXPECT_EQ(facade.GetToolTipType(), 0);
        }
        // The bubble is closed and the queue drained before the next case checks the window count.
        CloseLeftovers();
        m_Owner.DrainPosted();
    }
}

// --- Notification-area icon ----------------------------------------------------------------------

const winapi::TrayIcon* FindIcon(const std::vector<winapi::TrayIcon>& icons, HWND window) {
    // Returns the first icon registered for the window, or null when it has none.
    for (const auto& icon : icons) {
        if (icon.window == window) {
            return &icon;
        }
    }
    return nullptr;
}

TEST_F(MessageBoxFacadeTest, NotifyIconCarriesTheClientsIconAndTipUntilRelease) {
    // This handle is only compared with the module the icon reports; it is set as the library's
    // resource module for the test.
    const auto resourceModule = reinterpret_cast<HINSTANCE>(0x51500);
    CPaintManagerUI::SetResourceDll(resourceModule);
    struct Case {
        const char* what;
        std::wstring tip;
        size_t shown;
    };
    // The tip is cut to 127 characters: 127 stays whole, while 128 and 400 lose everything after
    // the 127th.
    const Case cases[] = {
        {"the platform's name", L"Tolvane", 7},
        {"empty", L"", 0},
        {"exactly 127 characters are shown whole", std::wstring(127, L'a'), 127},
        {"128 characters lose the last", std::wstring(128, L'b'), 127},
        {"far too long", std::wstring(400, L'c'), 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new facade per case so each SetNotifyIcon adds the icon afresh and Release removes it.
        CMessageBoxFacade facade(nullptr);
        // SetNotifyIcon reports success as 1.
        EXPECT_EQ(facade.SetNotifyIcon(m_Owner.Handle(), c.tip), 1);
        auto icons = winapi::GetTrayIcons();
        const auto* icon = FindIcon(icons, m_Owner.Handle());
        ASSERT_NE(icon, nullptr);
        // The icon is registered under id 100 and calls back with WM_USER + 102.
        EXPECT_EQ(icon->id, 100u);
        EXPECT_EQ(icon->callbackMessage, static_cast<UINT>(WM_USER + 102));
        EXPECT_EQ(icon->tip, c.tip.substr(0, c.shown));
        EXPECT_EQ(icon->infoFlags, static_cast<DWORD>(NIIF_INFO));
        const auto described = winapi::DescribeIcon(icon->icon);
        ASSERT_TRUE(described.has_value());
        EXPECT_EQ(described->module, resourceModule);
        // The icon is loaded from the resource module set above, resource id 104.
        EXPECT_EQ(described->id, 104);
        facade.Release();
        // Release must remove the icon from the notification area.
        EXPECT_EQ(FindIcon(winapi::GetTrayIcons(), m_Owner.Handle()), nullptr);
    }
    // Reset so later tests do not load from this module.
    CPaintManagerUI::SetResourceDll(nullptr);
}

TEST_F(MessageBoxFacadeTest, MouseOverTheIconReachesItsWindow) {
    CPaintManagerUI::SetResourceDll(reinterpret_cast<HINSTANCE>(0x51500));
    CMessageBoxFacade facade(nullptr);
    facade.SetNotifyIcon(m_Owner.Handle(), L"Tolvane");
    // Simulates a right-button release over icon 100; the owner must receive exactly one
    // notification.
    ASSERT_TRUE(winapi::SimulateTrayMouse(m_Owner.Handle(), 100, WM_RBUTTONUP));
    m_Owner.DrainPosted();
    ASSERT_EQ(m_Owner.Messages().size(), 1u);
    EXPECT_EQ(m_Owner.Messages()[0].message, static_cast<UINT>(WM_TRAY_ICON_NOTIFY));
    // wParam carries the icon id and lParam the mouse message, matching what the shell passes to
    // the callback.
    EXPECT_EQ(m_Owner.Messages()[0].wParam, 100u);
    EXPECT_EQ(m_Owner.Messages()[0].lParam, WM_RBUTTONUP);
    facade.Release();
    CPaintManagerUI::SetResourceDll(nullptr);
}

TEST_F(MessageBoxFacadeTest, TrayIconShakingEndsOnTheKeptIconAndCloseKeepsTheRecordWhole) {
    const auto module = reinterpret_cast<HINSTANCE>(0x51500);
    CPaintManagerUI::SetResourceDll(module);
    // Looks up the owner's icon anew each time, because shaking and closing replace or remove it.
    auto shown = [this]() -> std::optional<winapi::TrayIcon> {
        for (const auto& icon : winapi::GetTrayIcons()) {
            if (icon.window == m_Owner.Handle()) {
                return icon;
            }
        }
        return std::nullopt;
    };
    Zorv::CTrayIcon icon;
    icon.Init(m_Owner.Handle(), L"Tolvane");
    ASSERT_TRUE(shown());
    // The icon shown right after Init is the one shaking must end on.
    const HICON kept = shown()->icon;
    // A second icon from the same module, used as the frame shown during the shake.
    const HICON other = LoadIconW(module, MAKEINTRESOURCEW(105));
    icon.StartShake(m_Owner.Handle());
    // SetIcon during the shake changes what is shown at once.
    icon.SetIcon(other, 0);
    EXPECT_EQ(shown()->icon, other);
    icon.SetTip(L"New tip");
    EXPECT_EQ(shown()->tip, L"New tip");
    // Stopping restores the icon kept from Init, whatever SetIcon put there.
    icon.StopShake(m_Owner.Handle());
    EXPECT_EQ(shown()->icon, kept);
    // KillTimer returns FALSE when the window has no timer with id 1, which shows StopShake
    // already removed it.
    EXPECT_FALSE(KillTimer(m_Owner.Handle(), 1)) << "the shake timer is gone";
    icon.Close();
    // Close removes the icon from the notification area.
    EXPECT_FALSE(shown());
    // The icon can be added again with every member, not only the one Close named.
    icon.Init(m_Owner.Handle(), L"Again");
    // Re-adding after Close must carry the new tip and the callback message, not only the fields
    // Close used.
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->tip, L"Again");
    EXPECT_EQ(shown()->callbackMessage, static_cast<UINT>(WM_TRAY_ICON_NOTIFY));
    icon.Close();
    CPaintManagerUI::SetResourceDll(nullptr);
}

// --- Tray menu -----------------------------------------------------------------------------------

class TrayMenuTest : public MessageBoxFacadeTest {
protected:
    // Opens a menu at the point and returns its window.
    HWND OpenMenu(CMessageBoxFacade& facade, POINT point) {
        // Every existing window is remembered first, so the menu can be told apart as the one
        // window that appears afterwards.
        std::set<HWND> before;
        for (const auto& entry : Automation::ListWindows()) {
            before.insert(entry.window);
        }
        // CreateTrayMenu reports success as 1.
        EXPECT_EQ(
            facade.CreateTrayMenu(m_Owner.Handle(), m_Owner.PaintManager(), CDuiPoint(point.x, point.y)), 1);
        // If several new windows appear, the last one listed is taken; null means none appeared.
        HWND menu = nullptr;
        for (const auto& entry : Automation::ListWindows()) {
            if (before.count(entry.window) == 0) {
                menu = entry.window;
            }
        }
        return menu;
    }
};

// A tray menu whose skin cannot be built frees itself: nobody else ever could.
TEST_F(TrayMenuTest, AMenuWhoseSkinCannotBeBuiltIsFreed) {
    class CountedMenu : public CTrayMenu {
    public:
        // The menu is built with a null second argument and records in its destructor that it was
        // deleted.
        CountedMenu(HWND owner, bool* freed) : CTrayMenu(owner, nullptr), m_freed(freed) {}
        ~CountedMenu() override { *m_freed = true; }

    private:
        bool* m_freed;
    };
    // The menu is created with new and no pointer is kept, so only Init's own cleanup can set this
    // flag.
    bool freed = false;
    (new CountedMenu(m_Owner.Handle(), &freed))
        ->Init(nullptr, L"SkinXml\\KivMessageBox\\NoSuchMenu.xml", POINT{100, 100}, m_Owner.PaintManager());
    // A true flag proves Init deleted the menu when the skin file was missing.
    EXPECT_TRUE(freed);
}

TEST_F(TrayMenuTest, OpensAboveAndLeftOfThePointWithTheLanguageTexts) {
    CMessageBoxFacade facade(nullptr);
    // The menu must sit above and left of the point: right edge 1000, bottom 700, size 160 by 150,
    // so its top-left is (840, 550).
    const HWND menu = OpenMenu(facade, POINT{1000, 700});
    ASSERT_NE(menu, nullptr);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(menu, &rect));
    EXPECT_EQ(rect.right, 1000);
    EXPECT_EQ(rect.bottom, 700);
    EXPECT_EQ(rect.right - rect.left, 160);
    EXPECT_EQ(rect.bottom - rect.top, 150);

    const auto dump = Dump(menu);
    // Every label control shares the name menulb, so all of them are gathered in order.
    std::vector<std::wstring> labels;
    for (const auto& entry : dump) {
        if (entry.name == L"menulb") {
            labels.push_back(entry.text);
        }
    }
    // The labels appear in this order, each in the loaded language.
    const std::vector<std::wstring> expected = {Text(L"id_settings"), Text(L"id_update"),
                                                Text(L"id_about_tolvane"), Text(L"id_exit")};
    EXPECT_EQ(labels, expected);
    Automation::CloseWindow(menu);
    m_Owner.DrainPosted();
}

TEST_F(TrayMenuTest, EachItemPostsItsCommandToTheOwnerAndTheMenuCloses) {
    struct Case {
        const wchar_t* item;
        WPARAM command;
    };
    // Each item posts its own command number; 2 and 3 are not used by these items.
    const Case cases[] = {{L"systemsetting", 0}, {L"checkupdate", 1}, {L"aboutvesk", 4}, {L"mainexit", 5}};
    CMessageBoxFacade facade(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command);
        // Messages from the previous round are cleared so each click is checked alone.
        m_Owner.ClearMessages();
        const HWND menu = OpenMenu(facade, POINT{1000, 700});
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(Automation::Click(menu, c.item));
        // Draining delivers the posted command and lets the menu's closing finish.
        m_Owner.DrainPosted();
        ASSERT_EQ(m_Owner.Messages().size(), 1u);
        EXPECT_EQ(m_Owner.Messages()[0].message, static_cast<UINT>(WM_MAIN_MENU_COMMAND));
        EXPECT_EQ(m_Owner.Messages()[0].wParam, c.command);
        // lParam is 1 for every item; the menu window must be gone afterwards.
        EXPECT_EQ(m_Owner.Messages()[0].lParam, 1);
        EXPECT_FALSE(IsWindow(menu));
    }
}

TEST_F(TrayMenuTest, HoverShowsTheHoverFrameAndLeavingRestoresPictureAndColour) {
    struct Case {
        const wchar_t* item;
        const wchar_t* normal;
        const wchar_t* hover;
    };
    // Hover only moves the picture's source rectangle to the next frame in the same file; dest
    // stays the same.
    const Case cases[] = {
        {L"systemsetting",
         L"file='Resource/GamesMainWindow/systemsetting.png' dest='0,0,14,14' source='0,0,14,14'",
         L"file='Resource/GamesMainWindow/systemsetting.png' dest='0,0,14,14' source='14,0,28,14'"},
        {L"checkupdate", L"file='Resource/GamesMainWindow/update.png' dest='0,0,12,14' source='0,0,12,14'",
         L"file='Resource/GamesMainWindow/update.png' dest='0,0,12,14' source='12,0,24,14'"},
        {L"aboutvesk", L"file='Resource/GamesMainWindow/aboutvesk.png' dest='0,0,14,14' source='0,0,14,14'",
         L"file='Resource/GamesMainWindow/aboutvesk.png' dest='0,0,14,14' source='14,0,28,14'"},
        {L"mainexit",
         L"file='Resource/GamesMainWindow/titlemenuexit.png' dest='0,0,14,14' source='0,0,14,14'",
         L"file='Resource/GamesMainWindow/titlemenuexit.png' dest='0,0,14,14' source='14,0,28,14'"},
    };
    CMessageBoxFacade facade(nullptr);
    const HWND menu = OpenMenu(facade, POINT{1000, 700});
    ASSERT_NE(menu, nullptr);
    // The menu's controls are reached through its paint manager to read picture and colour, which
    // the dump does not report.
    CPaintManagerUI* manager = CPaintManagerUI::FromWindow(menu);
    ASSERT_NE(manager, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.item));
        CControlUI* item = manager->FindControl(c.item);
        ASSERT_NE(item, nullptr);
        // Picture and label are found inside each item, since every item reuses the same child
        // names.
        CControlUI* picture = manager->FindSubControlByName(item, L"menuico");
        CControlUI* label = manager->FindSubControlByName(item, L"menulb");
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(label, nullptr);

        // Hovering swaps in the hover frame and turns the label text to 0xFFFFFFFF; leaving
        // restores the normal frame and 0xFFCFCFCF.
        ASSERT_TRUE(Automation::Hover(menu, c.item, true));
        EXPECT_STREQ(picture->GetBkImage(), c.hover);
        EXPECT_EQ(label->GetTextColor(), 0xFFFFFFFFu);
        ASSERT_TRUE(Automation::Hover(menu, c.item, false));
        EXPECT_STREQ(picture->GetBkImage(), c.normal);
        EXPECT_EQ(label->GetTextColor(), 0xFFCFCFCFu);
    }
    // Hovering alone must post nothing to the owner.
    EXPECT_TRUE(m_Owner.Messages().empty()) << "hovering posts no command";
    Automation::CloseWindow(menu);
    m_Owner.DrainPosted();
}

// --- Module tree ---------------------------------------------------------------------------------

TEST(MessageBoxFacadeModuleTest, InitializeAttachesToTheNetworkManagerWhenThereIsOne) {
    // root says whether a root is given, manager whether a network manager is registered in it,
    // expected what Initialize returns.
    struct Case {
        const char* what;
        bool root;
        bool manager;
        int expected;
    };
    // Without a root Initialize reports 1; with a root but no network manager it reports 0; with
    // both it reports 1.
    const Case cases[] = {
        {"no root", false, false, 1},
        {"root without a network manager", true, false, 0},
        {"root with a network manager", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root and manager per case, so a registration made in one case cannot reach the
        // next.
        FakeRootFacade root;
        CNetWorkManager manager;
        if (c.manager) {
            root.SetModule(ModuleNumber::kNetWorkManager, &manager);
        }
        CMessageBoxFacade facade(c.root ? &root : nullptr);
        EXPECT_EQ(facade.Initialize(), c.expected);
        // Release is called in every case, including the one where Initialize reported 0.
        facade.Release();
    }
}

}  // namespace

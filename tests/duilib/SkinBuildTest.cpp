// Building windows from skins: controls and attributes, language texts, layout, the zip, custom kinds,
// and skins that are wrong.
#include <archive.h>
#include <archive_entry.h>

#include <map>

#include "tests/duilib/DuiTestSupport.h"

using namespace DuiLib;
using duitest::LogCapture;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

// English language table. Its two ids are the ones the form's "%[id]" texts name, and SetUp loads
// it before each test.
const char kLanguageEn[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Language code="en"><Text id="id_title">Settings</Text><Text id="id_ok">OK</Text></Language>)";
// French table with the same two ids, so a test can tell from a control's text which table it was
// resolved against.
const char kLanguageFr[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Language code="fr"><Text id="id_title">Paramètres</Text><Text id="id_ok">Valider</Text></Language>)";

// Form used by most tests: a 300x200 window with a 40-high caption and two fonts. The root layout
// holds a title bar, an edit, a progress bar, a tab layout and a hidden float control. The layout
// test works out its expected positions from these attributes.
const char kFormSkin[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="300,200" caption="0,0,0,40">
  <Font id="0" name="Arial" size="12" default="true"/>
  <Font id="1" name="Arial" size="16" bold="true"/>
  <VerticalLayout name="root" bkcolor="#FF232323" inset="10,10,10,10">
    <HorizontalLayout name="titlebar" height="40" childpadding="4">
      <Label name="title" text="%[id_title]" textcolor="#FFCFCFCF" font="1" tooltip="the title"/>
      <Button name="okbtn" width="80" text="%[id_ok]" userdata="ok-data" tag="7" padding="0,5,6,5"
              normalimage="file='Resource/ok.png' source='0,0,80,30'"/>
    </HorizontalLayout>
    <Edit name="password" height="30" password="true" maxchar="16" tipvalue="Password"/>
    <Progress name="progress" height="10" min="0" max="200" value="40"/>
    <TabLayout name="pages" selectedid="1">
      <Label name="page0" text="zero"/>
      <Label name="page1" text="one"/>
    </TabLayout>
    <Control name="badge" float="true" pos="250,5,270,25" visible="false"/>
  </VerticalLayout>
</Window>)";

// Edges in left, top, right, bottom order, so expected positions read like a pos attribute.
RECT Rect(int left, int top, int right, int bottom) {
    return RECT{left, top, right, bottom};
}

::testing::AssertionResult SameRect(const RECT& actual, const RECT& expected) {
    // All four edges must match. On a mismatch the message shows both rects, e.g. "(10,10,200,50)
    // instead of (10,10,290,50)".
    if (actual.left == expected.left && actual.top == expected.top && actual.right == expected.right &&
        actual.bottom == expected.bottom) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << actual.left << "," << actual.top << "," << actual.right << "," << actual.bottom
           << ") instead of (" << expected.left << "," << expected.top << "," << expected.right << ","
           << expected.bottom << ")";
}

// Each test gets a fresh skin folder holding both language tables, an image file and the form,
// with English already loaded.
class SkinBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        skin.Write("Language/lan_en.xml", kLanguageEn);
        skin.Write("Language/lan_fr.xml", kLanguageFr);
        // Only the path kept in normalimage is checked, never a decoded picture, so any content
        // will do.
        skin.Write("Resource/ok.png", "not really a picture");
        skin.Write("SkinXml/Test/Form.xml", kFormSkin);
        // A failed load stops the test here, because later expectations read English texts such as
        // "OK" and "Settings".
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
    }

    // Creates the window on this thread; the test deletes it.
    std::unique_ptr<RecordingWindow> Open(const std::wstring& file) {
        // Returned even when Create fails, so callers check GetHWND before using the window.
        auto window = std::make_unique<RecordingWindow>(file);
        window->Create(nullptr, L"Form", WS_POPUP, 0);
        return window;
    }

    // Files written through it are what the skin paths below resolve against.
    SkinFolder skin;
};

TEST_F(SkinBuildTest, BuildsTheControlsWithTheirAttributes) {
    auto window = Open(L"SkinXml\\Test\\Form.xml");
    // A null handle means the skin was not built, and every lookup below would be meaningless.
    ASSERT_NE(window->GetHWND(), nullptr);
    // One successful build gives exactly one init.
    EXPECT_EQ(window->initCount, 1);

    RECT rect;
    ASSERT_TRUE(GetWindowRect(window->GetHWND(), &rect));
    // size="300,200" sets the outer window rect.
    EXPECT_EQ(rect.right - rect.left, 300);
    EXPECT_EQ(rect.bottom - rect.top, 200);
    // caption="0,0,0,40": only the bottom edge is checked.
    EXPECT_EQ(window->Manager().GetCaptionRect().bottom, 40);
    // Font id 1 is 16 bold. Font id 0, marked default, supplies the default font name.
    EXPECT_EQ(window->Manager().GetFontInfo(1)->iSize, 16);
    EXPECT_TRUE(window->Manager().GetFontInfo(1)->bBold);
    EXPECT_EQ(window->Manager().GetDefaultFontInfo()->sFontName, L"Arial");

    auto* title = window->Find<CLabelUI>(L"title");
    ASSERT_NE(title, nullptr);
    // "%[id_title]" was resolved against the English table while the window was built.
    EXPECT_EQ(title->GetText(), L"Settings");
    EXPECT_EQ(title->GetToolTip(), L"the title");
    // textcolor "#FFCFCFCF" is read as ARGB, giving 0xFFCFCFCF.
    EXPECT_EQ(title->GetTextColor(), 0xFFCFCFCFu);
    EXPECT_EQ(title->GetFont(), 1);

    auto* ok = window->Find<CButtonUI>(L"okbtn");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetText(), L"OK");
    EXPECT_EQ(ok->GetUserData(), L"ok-data");
    // tag="7" becomes the unsigned value 7.
    EXPECT_EQ(ok->GetTag(), 7u);
    EXPECT_EQ(ok->GetFixedWidth(), 80);
    // The image attribute is kept verbatim as one string.
    EXPECT_EQ(std::wstring(ok->GetNormalImage()), L"file='Resource/ok.png' source='0,0,80,30'");
    // GetInterface returns the control itself for its own kind and null for an unrelated kind such
    // as Option.
    EXPECT_EQ(ok->GetInterface(DUI_CTR_BUTTON), ok);
    EXPECT_EQ(ok->GetInterface(DUI_CTR_OPTION), nullptr);
    EXPECT_EQ(std::wstring(ok->GetClass()), L"ButtonUI");

    auto* password = window->Find<CEditUI>(L"password");
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->IsPasswordMode());
    EXPECT_EQ(password->GetMaxChar(), 16u);
    EXPECT_EQ(std::wstring(password->GetTipValue()), L"Password");

    auto* progress = window->Find<CProgressUI>(L"progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetValue(), 40);
    EXPECT_EQ(progress->GetMaxValue(), 200);

    auto* pages = window->Find<CTabLayoutUI>(L"pages");
    ASSERT_NE(pages, nullptr);
    // selectedid="1" selects the second child, so only page1 is visible.
    EXPECT_EQ(pages->GetCurSel(), 1);
    EXPECT_FALSE(window->Find<CLabelUI>(L"page0")->IsVisible());
    EXPECT_TRUE(window->Find<CLabelUI>(L"page1")->IsVisible());

    auto* root = window->Find<CVerticalLayoutUI>(L"root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FindSubControl(L"okbtn"), ok);
    // Direct children only: titlebar, password, progress, pages and badge. The label and button
    // inside titlebar do not count.
    EXPECT_EQ(root->GetCount(), 5);
    // The button's parent is the title bar, not root.
    EXPECT_EQ(ok->GetParent(), window->Find<CControlUI>(L"titlebar"));
    // visible="false" keeps the float control hidden.
    EXPECT_FALSE(window->Find<CControlUI>(L"badge")->IsVisible());
    // An unknown name yields null rather than an error.
    EXPECT_EQ(window->Find<CControlUI>(L"nosuchname"), nullptr);
    // The handle is destroyed before the unique_ptr frees the object.
    DestroyWindow(window->GetHWND());
}

TEST_F(SkinBuildTest, LaysOutStackedFloatingAndPaddedControls) {
    auto window = Open(L"SkinXml/Test/Form.xml");
    ASSERT_NE(window->GetHWND(), nullptr);
    // GetPos is read only after a layout pass.
    window->Manager().UpdateLayout();
    // Worked example for the button. Its left is 200 + 4 child padding = 204, its top 10 + 5 = 15,
    // its right 204 + 80 = 284 and its bottom 50 - 5 = 45. Its right padding of 6 brings it to the
    // inner edge at 290.
    struct Case {
        const wchar_t* name;
        RECT expected;
    };
    // Inset 10 on every side: 280 x 180 inside. The title bar is 40 high; the button, 80 wide, sits at the
    // right of the label (which takes what is left: 280 - 4 - 80 - 6) inside its padding 0,5,6,5. The edit
    // (30) and the progress bar (10) follow; the tab layout takes the rest (180 - 80 = 100).
    const Case cases[] = {
        {L"root", Rect(0, 0, 300, 200)},      {L"titlebar", Rect(10, 10, 290, 50)},
        {L"title", Rect(10, 10, 200, 50)},    {L"okbtn", Rect(204, 15, 284, 45)},
        {L"password", Rect(10, 50, 290, 80)}, {L"progress", Rect(10, 80, 290, 90)},
        {L"pages", Rect(10, 90, 290, 190)},   {L"page1", Rect(10, 90, 290, 190)},
    };
    for (const Case& c : cases) {
        CControlUI* control = window->Find<CControlUI>(c.name);
        // The wide name is copied char by char into a narrow string only to label the failure.
        ASSERT_NE(control, nullptr) << std::string(c.name, c.name + wcslen(c.name));
        EXPECT_TRUE(SameRect(control->GetPos(), c.expected)) << std::string(c.name, c.name + wcslen(c.name));
    }
    // A float control is placed at its pos relative to its parent, shown or not.
    CControlUI* badge = window->Find<CControlUI>(L"badge");
    // The badge is shown and laid out again. Root sits at 0,0, so its pos relative to root equals
    // window coordinates.
    badge->SetVisible(true);
    window->Manager().UpdateLayout();
    EXPECT_TRUE(SameRect(badge->GetPos(), Rect(250, 5, 270, 25)));

    // Resizing the window lays the controls out again.
    MoveWindow(window->GetHWND(), 0, 0, 400, 200, TRUE);
    // With width 400 the inner right edge is 390. The button ends 6 earlier at 384 and starts at
    // 304, 100 to the right, while the label stretches. No explicit UpdateLayout is called: the
    // resize alone lays out again.
    EXPECT_TRUE(SameRect(window->Find<CControlUI>(L"okbtn")->GetPos(), Rect(304, 15, 384, 45)));
    DestroyWindow(window->GetHWND());
}

// A code handed out stays what it was after the language changes: another thread may hold it.
TEST(ResourceManagerTest, ALanguageCodeHandedOutStaysValid) {
    CResourceManager* resources = CResourceManager::GetInstance();
    // Copied into a std::wstring so the singleton shared by other tests can be restored.
    const std::wstring saved = resources->GetLanguage();
    // A long code followed by a shorter one, so the second SetLanguage replaces a longer value.
    resources->SetLanguage(L"pt-long-code-for-the-test");
    // Pointer kept across the next SetLanguage, like one held by another thread.
    const wchar_t* handedOut = resources->GetLanguage();
    resources->SetLanguage(L"es");
    EXPECT_EQ(std::wstring(handedOut), L"pt-long-code-for-the-test");
    EXPECT_EQ(std::wstring(resources->GetLanguage()), L"es");
    // Restores the language the singleton had before this test.
    resources->SetLanguage(saved.c_str());
}

TEST_F(SkinBuildTest, TextsComeFromTheLanguageLoadedWhenTheWindowIsBuilt) {
    // Built while English is loaded.
    auto english = Open(L"SkinXml\\Test\\Form.xml");
    // A forward-slash path is accepted as well as the backslash one used in SetUp.
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language/lan_fr.xml"));
    // The code comes from the Language element's code attribute, not from the file name.
    EXPECT_EQ(std::wstring(CResourceManager::GetInstance()->GetLanguage()), L"fr");
    auto french = Open(L"SkinXml\\Test\\Form.xml");

    // The texts of a window already built keep the language they were resolved with.
    EXPECT_EQ(english->Find<CButtonUI>(L"okbtn")->GetText(), L"OK");
    EXPECT_EQ(english->Find<CLabelUI>(L"title")->GetText(), L"Settings");
    EXPECT_EQ(french->Find<CButtonUI>(L"okbtn")->GetText(), L"Valider");
    EXPECT_EQ(french->Find<CLabelUI>(L"title")->GetText(), L"Paramètres");
    // Lookups after the switch read the French table.
    EXPECT_EQ(std::wstring(CResourceManager::GetInstance()->GetText(L"id_ok")), L"Valider");
    DestroyWindow(english->GetHWND());
    DestroyWindow(french->GetHWND());
}

TEST_F(SkinBuildTest, LanguageTextsKeepTheirPointersAndReportWhatIsMissing) {
    CResourceManager* texts = CResourceManager::GetInstance();
    // Taken from the English table before any of the loads below.
    LPCTSTR ok = texts->GetText(L"id_ok");
    LogCapture log;
    // A missing table returns false and logs its file name.
    EXPECT_FALSE(texts->LoadLanguage(L"Language\\lan_xx.xml"));
    EXPECT_NE(log.Text().find("lan_xx.xml"), std::string::npos);
    // A failed load keeps the texts held.
    EXPECT_EQ(std::wstring(texts->GetText(L"id_ok")), L"OK");

    // Truncated XML: the Text element is never closed.
    skin.Write("Language/lan_bad.xml", "<Language><Text id=\"id_ok\">");
    EXPECT_FALSE(texts->LoadLanguage(L"Language\\lan_bad.xml"));
    // A parse failure also keeps the English texts.
    EXPECT_EQ(std::wstring(texts->GetText(L"id_ok")), L"OK");

    ASSERT_TRUE(texts->LoadLanguage(L"Language\\lan_fr.xml"));
    // The text handed out before the switch is still readable.
    EXPECT_EQ(std::wstring(ok), L"OK");
    // An unknown id falls back to the id itself, is reported as absent and is logged.
    EXPECT_EQ(std::wstring(texts->GetText(L"id_unknown")), L"id_unknown");
    EXPECT_FALSE(texts->HasText(L"id_unknown"));
    EXPECT_NE(log.Text().find("id_unknown"), std::string::npos);
    // Only a string that is exactly one "%[id]" is replaced. The same reference with other text
    // around it is returned unchanged.
    EXPECT_EQ(texts->ResolveText(L"%[id_ok]"), L"Valider");
    EXPECT_EQ(texts->ResolveText(L"plain %[id_ok]"), L"plain %[id_ok]");
}

TEST_F(SkinBuildTest, SkinWithMissingPiecesLoadsAndSaysWhatIsMissing) {
    skin.Write("SkinXml/Test/Gaps.xml", R"(<Window size="100,100">
  <VerticalLayout>
    <Label name="known" text="%[id_not_in_language]"/>
    <Control name="picture" bkimage="Resource/missing.png"/>
    <Sparkles name="strange">
      <Button name="inner" text="inside"/>
    </Sparkles>
  </VerticalLayout>
</Window>)");
    // Capture starts before the build, so messages written while parsing are caught.
    LogCapture log;
    auto window = Open(L"SkinXml\\Test\\Gaps.xml");
    ASSERT_NE(window->GetHWND(), nullptr);
    // The Label still gets text: the bare id.
    EXPECT_EQ(window->Find<CLabelUI>(L"known")->GetText(), L"id_not_in_language");
    // An element of unknown kind still yields a control that Find returns as a container, with its
    // Button child built inside it.
    auto* strange = window->Find<CContainerUI>(L"strange");
    ASSERT_NE(strange, nullptr);
    EXPECT_EQ(strange->FindSubControl(L"inner"), window->Find<CButtonUI>(L"inner"));
    const std::string lines = log.Text();
    // Each of the three gaps is named in the log: the text id, the image path and the element
    // kind.
    for (const char* expected : {"id_not_in_language", "Resource/missing.png", "Sparkles"}) {
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << " not in: " << lines;
    }
    DestroyWindow(window->GetHWND());
}

TEST_F(SkinBuildTest, SkinThatCannotBeBuiltFailsCreateCleanly) {
    struct Case {
        const char* what;
        const char* file;
        const char* content;  // null: no such file
    };
    // An unclosed element, a window with a font but no control, and a file that was never written.
    const Case cases[] = {
        {"not XML", "SkinXml/Test/Broken.xml", "<Window size=\"10,10\"><VerticalLayout></Window>"},
        {"no control", "SkinXml/Test/Empty.xml", "<Window size=\"10,10\"><Font id=\"0\"/></Window>"},
        {"missing file", "SkinXml/Test/Absent.xml", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The absent case writes nothing.
        if (c.content) {
            skin.Write(c.file, c.content);
        }
        // A fresh capture per case, so each check sees only the messages of its own build.
        LogCapture log;
        bool finalCalled = false;
        // On the stack, because a failed Create leaves the object with the caller. The narrow path
        // is widened char by char.
        RecordingWindow window(std::wstring(c.file, c.file + strlen(c.file)));
        // Points at a local, so a final message would be seen after Create returns.
        window.finalFlag = &finalCalled;
        // Failure is reported as a null handle from Create.
        EXPECT_EQ(window.Create(nullptr, L"Broken", WS_POPUP, 0), nullptr);
        EXPECT_EQ(window.GetHWND(), nullptr);
        EXPECT_EQ(window.initCount, 0);
        // The object stays the caller's: no final message.
        EXPECT_FALSE(finalCalled);
        // With no window, ShowModal returns (UINT)-1 instead of running a modal loop.
        EXPECT_EQ(window.ShowModal(), static_cast<UINT>(-1));
        // The log names the skin file that could not be built.
        EXPECT_NE(log.Text().find(c.file), std::string::npos) << log.Text();
    }
}

// A zip of the skin folder's files, written with libarchive.
std::string ZipOf(const std::map<std::string, std::string>& files) {
    // Filled by the write callback as libarchive emits the zip.
    std::string bytes;
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    // &bytes is the client data. There is no open or close callback; the capture-less lambda
    // converts to the write callback pointer.
    archive_write_open(
        zip, &bytes, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            // Returning the full length tells libarchive every byte was taken.
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    // std::map iterates in key order, so entries are written sorted by path.
    for (const auto& file : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, file.first.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size goes into the header, so it is set before archive_write_header and matches the
        // data written after.
        archive_entry_set_size(entry, static_cast<la_int64_t>(file.second.size()));
        archive_write_header(zip, entry);
        archive_write_data(zip, file.second.data(), file.second.size());
        archive_entry_free(entry);
    }
    // Close finishes the archive. bytes holds a complete zip only after it, and free then releases
    // the writer.
    archive_write_close(zip);
    archive_write_free(zip);
    return bytes;
}

TEST_F(SkinBuildTest, ReadsSkinsFromAZipFileOrZipBytes) {
    const std::string zip = ZipOf({{"SkinXml/Zipped/Form.xml", kFormSkin},
                                   {"Language/lan_fr.xml", kLanguageFr},
                                   {"Resource/ok.png", "png"}});
    // The zip sits in the skin folder next to the plain files.
    skin.Write("Skin.zip", zip);
    // Only the zip is read once it is set: the folder's own skin file is not found through it.
    CPaintManagerUI::SetResourceZip(L"Skin.zip");
    EXPECT_FALSE(CPaintManagerUI::ResourceFileExists(L"SkinXml/Test/Form.xml"));
    // Zip lookups ignore case and separator: "skinxml\\zipped\\FORM.xml" matches
    // "SkinXml/Zipped/Form.xml".
    EXPECT_TRUE(CPaintManagerUI::ResourceFileExists(L"skinxml\\zipped\\FORM.xml"));
    // The language table is read from the zip too.
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_fr.xml"));
    auto fromFile = Open(L"SkinXml\\Zipped\\Form.xml");
    ASSERT_NE(fromFile->GetHWND(), nullptr);
    EXPECT_EQ(fromFile->Find<CButtonUI>(L"okbtn")->GetText(), L"Valider");

    // Same zip from memory. zip stays alive until the end of the test, and the cast only fits the
    // char* parameter.
    CPaintManagerUI::SetResourceZip(const_cast<char*>(zip.data()), static_cast<unsigned>(zip.size()));
    auto fromMemory = Open(L"SkinXml/Zipped/Form.xml");
    ASSERT_NE(fromMemory->GetHWND(), nullptr);
    EXPECT_NE(fromMemory->Find<CLabelUI>(L"title"), nullptr);

    LogCapture log;
    // A file named as a zip but with damaged content.
    skin.Write("Damaged.zip", "PK\x03\x04 this is not the rest of a zip");
    CPaintManagerUI::SetResourceZip(L"Damaged.zip");
    RecordingWindow damaged(L"SkinXml/Zipped/Form.xml");
    // The build fails and the log names the damaged zip.
    EXPECT_EQ(damaged.Create(nullptr, L"Damaged", WS_POPUP, 0), nullptr);
    EXPECT_NE(log.Text().find("Damaged.zip"), std::string::npos) << log.Text();
    DestroyWindow(fromFile->GetHWND());
    DestroyWindow(fromMemory->GetHWND());
}

// The DECLARE/IMPLEMENT pair, once registered below, lets the builder create this class for a
// <CustomBadge> element.
class CustomBadge : public CLabelUI {
public:
    LPCTSTR GetClass() const override { return L"CustomBadgeUI"; }
    DECLARE_DUICONTROL(CustomBadge)
};
IMPLEMENT_DUICONTROL(CustomBadge)

class CustomStrip : public CHorizontalLayoutUI {
public:
    // Not registered with the factory, so only the window's CreateControl below produces it.
    LPCTSTR GetClass() const override { return L"CustomStripUI"; }
};

TEST_F(SkinBuildTest, CustomKindsComeFromTheFactoryOrTheWindow) {
    // Registered before the window is built.
    REGIST_DUICONTROL(CustomBadge)
    skin.Write("SkinXml/Test/Custom.xml", R"(<Window size="100,100">
  <VerticalLayout>
    <CustomBadge name="badge" text="b"/>
    <Strip name="strip"><Label name="inside"/></Strip>
  </VerticalLayout>
</Window>)");
    class StripWindow : public RecordingWindow {
    public:
        StripWindow() : RecordingWindow(L"SkinXml/Test/Custom.xml") {}
        // Returns null for every other name, so the Label, the layout and the registered badge
        // come from the builder and factory.
        CControlUI* CreateControl(LPCTSTR className) override {
            return std::wstring(className) == L"Strip" ? new CustomStrip() : nullptr;
        }
    };
    StripWindow window;
    ASSERT_NE(window.Create(nullptr, L"Custom", WS_POPUP, 0), nullptr);
    // dynamic_cast checks the actual class, not just that a control exists.
    EXPECT_NE(dynamic_cast<CustomBadge*>(window.Find<CControlUI>(L"badge")), nullptr);
    auto* strip = dynamic_cast<CustomStrip*>(window.Find<CControlUI>(L"strip"));
    ASSERT_NE(strip, nullptr);
    // The strip's one child is the Label from the skin.
    EXPECT_EQ(strip->GetCount(), 1);
    DestroyWindow(window.GetHWND());
}

TEST_F(SkinBuildTest, BuilderBuildsAgainFromTheMarkupItKept) {
    skin.Write("SkinXml/Test/Item.xml", R"(<HorizontalLayout height="25">
  <Label name="username" text="%[id_ok]"/><Button name="itemclosebtn" width="13"/>
</HorizontalLayout>)");
    CDialogBuilder builder;
    // Before any Create the builder holds no markup.
    EXPECT_FALSE(builder.GetMarkup()->IsValid());
    // Creating from a file parses it and keeps the markup in the builder.
    std::unique_ptr<CControlUI> first(builder.Create(L"SkinXml\\Test\\Item.xml"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(builder.GetMarkup()->IsValid());
    // Create(0) builds a second, separate tree from the kept markup without reading the file. No
    // window owns either tree, so unique_ptr does.
    std::unique_ptr<CControlUI> second(builder.Create(static_cast<UINT>(0)));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // Both trees carry the same attributes, with "%[id_ok]" resolved to the English "OK".
    for (CControlUI* item : {first.get(), second.get()}) {
        auto* layout = static_cast<CContainerUI*>(item->GetInterface(DUI_CTR_HORIZONTALLAYOUT));
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->GetFixedHeight(), 25);
        ASSERT_NE(layout->FindSubControl(L"username"), nullptr);
        EXPECT_EQ(layout->FindSubControl(L"username")->GetText(), L"OK");
        EXPECT_NE(layout->FindSubControl(L"itemclosebtn"), nullptr);
    }
    // Markup given directly, and a parent to add to.
    CVerticalLayoutUI parent;
    // A markup string instead of a path. The last argument is the parent the new control is added
    // to, as its first item.
    CControlUI* added =
        builder.Create(L"<Label name=\"direct\" text=\"x\"/>", nullptr, nullptr, nullptr, &parent);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(parent.GetItemAt(0), added);
}

TEST_F(SkinBuildTest, NamesAreFoundWhateverTheirCase) {
    auto window = Open(L"SkinXml\\Test\\Form.xml");
    ASSERT_NE(window->GetHWND(), nullptr);
    CPaintManagerUI& manager = window->Manager();
    // Root is a vertical layout, so it can be treated as a container.
    auto* root = static_cast<CContainerUI*>(manager.FindControl(L"root"));
    ASSERT_NE(root, nullptr);
    CControlUI* ok = manager.FindControl(L"okbtn");
    ASSERT_NE(ok, nullptr);
    // Every lookup path matches the name in any case.
    for (const wchar_t* name : {L"okbtn", L"OkBtn", L"OKBTN"}) {
        const std::string shown(name, name + wcslen(name));
        EXPECT_EQ(manager.FindControl(name), ok) << shown;
        EXPECT_EQ(root->FindSubControl(name), ok) << shown;
        EXPECT_EQ(manager.FindSubControlByName(root, name), ok) << shown;
    }
    // Case is all a lookup forgives.
    for (const wchar_t* name : {L"okbt", L"okbtn ", L"okbtnx"}) {
        const std::string shown(name, name + wcslen(name));
        EXPECT_EQ(manager.FindControl(name), nullptr) << shown;
        EXPECT_EQ(root->FindSubControl(name), nullptr) << shown;
        EXPECT_EQ(manager.FindSubControlByName(root, name), nullptr) << shown;
    }
    DestroyWindow(window->GetHWND());
}

TEST(DuiStringTest, TextOperations) {
    CDuiString text(L"Hello World");
    EXPECT_EQ(text.GetLength(), 11);
    EXPECT_EQ(text.Left(5), L"Hello");
    EXPECT_EQ(text.Mid(6), L"World");
    EXPECT_EQ(text.Mid(6, 2), L"Wo");
    EXPECT_EQ(text.Right(3), L"rld");
    // A count past the end returns the whole string.
    EXPECT_EQ(text.Right(50), L"Hello World");
    // A start past the end gives an empty string.
    EXPECT_EQ(text.Mid(40), L"");
    EXPECT_EQ(text.Find(L'o'), 4);
    // Searching from 5 skips the 'o' at 4 and finds the one in "World" at 7.
    EXPECT_EQ(text.Find(L'o', 5), 7);
    EXPECT_EQ(text.Find(L"World"), 6);
    EXPECT_EQ(text.Find(L"moon"), -1);
    // The last 'o' is the one in "World" at 7.
    EXPECT_EQ(text.ReverseFind(L'o'), 7);
    EXPECT_EQ(text.CompareNoCase(L"hello world"), 0);
    CDuiString copy = text;
    // Returns the number of replacements: both 'o's, 2.
    EXPECT_EQ(copy.Replace(L"o", L"00"), 2);
    EXPECT_EQ(copy, L"Hell00 W00rld");
    CDuiString formatted;
    // %hs takes a narrow string argument.
    formatted.Format(L"%s=%d %hs", L"count", 42, "narrow");
    EXPECT_EQ(formatted, L"count=42 narrow");
    CDuiString big;
    // A 5000-character result is kept whole.
    big.Format(L"%s", std::wstring(5000, L'x').c_str());
    EXPECT_EQ(big.GetLength(), 5000);
    CDuiString joined = CDuiString(L"a") + L"b";
    // += also takes a single character.
    joined += L'c';
    EXPECT_EQ(joined, L"abc");
    EXPECT_TRUE(CDuiString().IsEmpty());
}

}  // namespace

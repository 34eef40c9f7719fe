// Each kind of message box and each small window of the library, opened by a program of its own
// (MessageBoxProgram) and driven from outside as a person would: the real tools/vesk-ui reads what the
// window shows through the automation socket and presses its buttons, in English and in French, and the
// program reports the result or the window messages its owner received.

#include "tests/messagebox/MessageBoxAcceptanceTest.h"

using namespace messagebox_test;

namespace {

// Each listed id must exist in both language files and differ between them; otherwise the loops
// over kLanguages below would check the same strings twice and could not tell the languages apart.
TEST_F(MessageBoxAcceptanceTest, LanguagesDifferInTheTextsTheseWindowsShow) {
    const auto english = LoadTexts("en");
    const auto french = LoadTexts("fr");
    for (const char* id : {"id_cancel_upper", "id_restart", "id_later", "id_settings", "id_about_tolvane",
                           "id_clear_now", "id_tolvane_client_version"}) {
        // ASSERT_TRUE returns from the test on a missing id, so the at() calls below never throw.
        ASSERT_TRUE(english.count(id) && french.count(id)) << id;
        EXPECT_NE(english.at(id), french.at(id)) << id;
    }
}

TEST_F(MessageBoxAcceptanceTest, MessageBoxesShowTheirKindAndReturnThePressedButton) {
    // One row per way out of a box: type is the program's box argument, expected the number in its
    // result line, page the tab settingtab must select, textControl the label holding the content
    // (empty: none checked), contentShown whether the content may appear at all.
    struct Case {
        const char* what;
        int type;
        std::string button;  // empty: the title bar's close box
        int expected;
        int page;
        std::string textControl;
        bool contentShown;
        std::vector<std::pair<std::string, std::string>> buttons;  // control, text id
    };
    const std::vector<std::pair<std::string, std::string>> one = {{"okonebtn", "id_ok_upper"}};
    const std::vector<std::pair<std::string, std::string>> two = {{"oktwobtn", "id_ok_upper"},
                                                                  {"cancletwobtn", "id_cancel_upper"}};
    const std::vector<std::pair<std::string, std::string>> restart = {{"okthreebtn", "id_restart"},
                                                                      {"canclethreebtn", "id_later"}};
    // Rows of one type share page, text control and buttons; type 3 is checked three times,
    // expecting 1 for OK, 2 for Cancel and 0 for the close box. Type 5 reuses type 1's page and
    // label but must leave the label empty.
    const Case cases[] = {
        {"success", 0, "okonebtn", 1, 0, "contentone", true, one},
        {"error", 1, "okonebtn", 1, 1, "contenttwo", true, one},
        {"warning closed", 2, "", 0, 2, "contentthree", true, one},
        {"question OK", 3, "oktwobtn", 1, 3, "contentfour", true, two},
        {"question cancel", 3, "cancletwobtn", 2, 3, "contentfour", true, two},
        {"question closed", 3, "", 0, 3, "contentfour", true, two},
        {"restart", 4, "okthreebtn", 1, 4, "", false, restart},
        {"later", 4, "canclethreebtn", 2, 4, "", false, restart},
        {"type 5: the error page without text", 5, "okonebtn", 1, 1, "contenttwo", false, one},
    };
    // Accents, guillemets and CJK characters check that the UTF-8 texts pass unchanged through the
    // command line, the window and the dump.
    const std::string title = "Título – 提示";
    const std::string content = "Contenu : le jeu « Sample » est prêt.";
    for (const char* language : kLanguages) {
        const auto texts = LoadTexts(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.what);
            // A fresh program per case; Start returns only after its "ready" line, so the wait
            // inside AwaitAndDump starts after launch.
            auto program = Start(language, {"box", std::to_string(c.type), title, content});
            const Json dump = AwaitAndDump("CMessageBoxWindow");
            // The caption comes from the window list and the title label from the dump; both must
            // carry the title.
            EXPECT_EQ(ListedWindow("CMessageBoxWindow").value("caption", ""), title);
            EXPECT_EQ(Control(dump, "textTitle").value("text", ""), title);
            EXPECT_EQ(Control(dump, "settingtab").value("selected", -1), c.page);
            for (const auto& [control, id] : c.buttons) {
                EXPECT_EQ(Control(dump, control).value("text", ""), texts.at(id)) << control;
            }
            if (!c.textControl.empty()) {
                // The default "?" makes a missing control fail even where an empty text is
                // expected.
                EXPECT_EQ(Control(dump, c.textControl).value("text", "?"), c.contentShown ? content : "");
            }
            if (!c.contentShown) {
                // Searching the whole serialized dump for a word of the content catches it in any
                // control, not only the one checked above.
                EXPECT_EQ(dump.dump().find("Contenu"), std::string::npos);
            }
            if (c.button.empty()) {
                EXPECT_EQ(VeskUi({"close", "CMessageBoxWindow"}), 0);
            } else {
                EXPECT_EQ(VeskUi({"click", "CMessageBoxWindow", c.button}), 0);
            }
            // ExpectEnd reads the single result line, then requires exit code 0.
            ExpectEnd(*program, {"result " + std::to_string(c.expected)});
        }
    }
}

TEST_F(MessageBoxAcceptanceTest, PicturesShowEveryLanguageWithRealGlyphsInsideTheControls) {
    // All seven language files, not only the two of kLanguages, so every script the skin ships
    // gets drawn.
    const char* const languages[] = {"en", "fr", "de", "pt", "cn", "tc", "es"};
    const std::string picture = m_Folder.Path() + "/shot.png";
    for (const char* language : languages) {
        const auto texts = LoadTexts(language);
        struct Window {
            std::vector<std::string> arguments;
            std::string windowClass;
            int width;
            int height;
        };
        // The message box takes its title and content from the language itself, so its texts too
        // are checked for glyphs and fit; width and height are the picture sizes vesk-ui must
        // report.
        const Window windows[] = {
            {{"box", "3", texts.at("id_clear_cache"), texts.at("id_game_decompression_failed_tips")},
             "CMessageBoxWindow",
             470,
             300},
            {{"clear-cache"}, "CClearAcheWindow", 450, 300},
            {{"about"}, "CAboutTolvaneWindow", 470, 295},
        };
        for (const Window& window : windows) {
            SCOPED_TRACE(std::string(language) + ": " + window.windowClass);
            auto program = Start(language, window.arguments);
            ASSERT_EQ(VeskUi({"wait", window.windowClass, "--timeout", "30000"}), 0);
            const Json shot = VeskUiJson({"shot", window.windowClass, picture});
            EXPECT_EQ(shot.value("width", 0), window.width);
            EXPECT_EQ(shot.value("height", 0), window.height);
            // Every character has its glyph, and every text fits its control.
            EXPECT_EQ(shot.value("unknownGlyphs", -1), 0);
            EXPECT_EQ(shot.value("cutTexts", -1), 0);
            const std::string png = testsupport::ReadBytes(picture);
            // The first eight bytes must be the PNG file signature, so a picture file was written.
            EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
            EXPECT_EQ(VeskUi({"close", window.windowClass}), 0);
            // Only reaps the program after the close; its exit code is not checked here.
            program->Wait();
        }
    }
}

TEST_F(MessageBoxAcceptanceTest, RichMessageBoxesShowTheirTextOrOnlyTheirTitle) {
    struct Case {
        const char* what;
        int type;
        bool pressOk;
        int expected;
    };
    // Type 0 shows text and an OK button; type 1 shows only the title, so it can only be closed
    // and gives 0.
    const Case cases[] = {
        {"text, OK", 0, true, 1},
        {"text, closed", 0, false, 0},
        {"title only", 1, false, 0},
    };
    const std::string title = "Pre-registration";
    // The content carries markup; tx_html_0 must report it raw, tags included, so it is compared
    // as written.
    const std::string content = "Done<n><f 1><c #FF0000>Sample</c></f>";
    for (const char* language : kLanguages) {
        const auto texts = LoadTexts(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.what);
            auto program = Start(language, {"rich", std::to_string(c.type), title, content});
            const Json dump = AwaitAndDump("CRichMessageBoxWindow");
            EXPECT_EQ(Control(dump, "textTitle").value("text", ""), title);
            if (c.type == 0) {
                EXPECT_EQ(Control(dump, "tx_html_0").value("text", ""), content);
                EXPECT_EQ(Control(dump, "okbtn_0").value("text", ""), texts.at("id_ok_upper"));
            } else {
                EXPECT_TRUE(Control(dump, "tx_html_0").empty());
                EXPECT_TRUE(Control(dump, "okbtn_0").empty());
                // vesk-ui exits with 1 when the named control is absent; the failed press leaves
                // the box open for the close below.
                EXPECT_EQ(VeskUi({"click", "CRichMessageBoxWindow", "okbtn_0"}), 1)
                    << "no OK button to press";
            }
            EXPECT_EQ(VeskUi(c.pressOk ? std::vector<std::string>{"click", "CRichMessageBoxWindow", "okbtn_0"}
                                       : std::vector<std::string>{"close", "CRichMessageBoxWindow"}),
                      0);
            ExpectEnd(*program, {"result " + std::to_string(c.expected)});
        }
    }
}

TEST_F(MessageBoxAcceptanceTest, ClearCacheWindowAsksInTheLanguageAndReportsTheChoice) {
    struct Case {
        const char* what;
        bool clean;
        int expected;
    };
    // Pressing cleanbtn must give 1, closing by the title bar 0.
    const Case cases[] = {{"clear now", true, 1}, {"closed", false, 0}};
    for (const char* language : kLanguages) {
        const auto texts = LoadTexts(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.what);
            auto program = Start(language, {"clear-cache"});
            const Json dump = AwaitAndDump("CClearAcheWindow");
            EXPECT_EQ(Control(dump, "textTitle").value("text", ""), texts.at("id_clear_cache"));
            EXPECT_EQ(Control(dump, "content1").value("text", ""),
                      texts.at("id_clear_cache_tips_blank_screen"));
            EXPECT_EQ(Control(dump, "content2").value("text", ""),
                      texts.at("id_clear_cache_tips_load_longer"));
            EXPECT_EQ(Control(dump, "cleanbtn").value("text", ""), texts.at("id_clear_now"));
            EXPECT_EQ(VeskUi(c.clean ? std::vector<std::string>{"click", "CClearAcheWindow", "cleanbtn"}
                                     : std::vector<std::string>{"close", "CClearAcheWindow"}),
                      0);
            ExpectEnd(*program, {"result " + std::to_string(c.expected)});
        }
    }
}

TEST_F(MessageBoxAcceptanceTest, AboutBoxShowsTheVersionAndOpensTheSite) {
    for (const char* language : kLanguages) {
        SCOPED_TRACE(language);
        const auto texts = LoadTexts(language);
        auto program = Start(language, {"about"});
        const Json dump = AwaitAndDump("CAboutTolvaneWindow");
        EXPECT_EQ(Control(dump, "textTitle").value("text", ""), texts.at("id_about_tolvane"));
        // A space after the label, unless a full-width colon ends it and keeps the distance.
        const std::string label = texts.at("id_tolvane_client_version");
        // Compares the last three bytes of the UTF-8 label; a label shorter than three bytes
        // cannot end in the colon and gets the space.
        const bool fullWidthColon =
            label.size() >= 3 && label.compare(label.size() - 3, 3, "\xEF\xBC\x9A") == 0;
        // With kVersion 4.5.6, a label without the full-width colon must read label + " 4.5.6";
        // one ending in it reads label + "4.5.6".
        EXPECT_EQ(Control(dump, "versioninfo").value("text", ""),
                  label + (fullWidthColon ? "" : " ") + kVersion);
        EXPECT_EQ(Control(dump, "aboutbtn").value("text", ""), kSite);
        // TextsOf collects every control named closebtn in dump order; only the last one's text is
        // compared.
        EXPECT_EQ(TextsOf(dump, "closebtn").back(), texts.at("id_close"));
        EXPECT_EQ(VeskUi({"click", "CAboutTolvaneWindow", "aboutbtn"}), 0);
        // The opener probe records the address the program asked to open; the click must hand over
        // exactly kSite, as written into Deployment.ini by SetUp.
        EXPECT_EQ(m_Opener.NextAddress(), std::optional<std::string>(kSite));
        EXPECT_EQ(VeskUi({"close", "CAboutTolvaneWindow"}), 0);
        // The about box has no result; the program reports "closed" after the close and must exit
        // with 0.
        ExpectEnd(*program, {"closed"});
    }
}

TEST_F(MessageBoxAcceptanceTest, ExitFullScreenButtonSitsAtTheTopMiddleAndTellsItsOwner) {
    for (const char* language : kLanguages) {
        SCOPED_TRACE(language);
        const auto texts = LoadTexts(language);
        auto program = Start(language, {"exit-full-screen"});
        const Json dump = AwaitAndDump("CExitFullScreenWindow");
        EXPECT_EQ(Control(dump, "exitfullbtn").value("text", ""), texts.at("id_exit_full_screen"));
        EXPECT_EQ(ListedWindow("CExitFullScreenWindow").value("rect", Json::array()),
                  Json::parse("[590,20,690,50]"));
        EXPECT_EQ(VeskUi({"click", "CExitFullScreenWindow", "exitfullbtn"}), 0);
        // WM_TOGGLE_FULL_SCREEN, wParam 0, lParam 0.
        ExpectEnd(*program, {"message 1158 0 0"});
    }
}

TEST_F(MessageBoxAcceptanceTest, TrayMenuItemsSendTheirCommandsToTheOwner) {
    struct Case {
        std::string item;
        int command;
    };
    const Case cases[] = {{"systemsetting", 0}, {"checkupdate", 1}, {"aboutvesk", 4}, {"mainexit", 5}};
    for (const char* language : kLanguages) {
        const auto texts = LoadTexts(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.item);
            auto program = Start(language, {"tray"});
            // The tray program prints "menu <class>" first; the text after the five-character
            // prefix names the menu window used below.
            const auto menuLine = program->ReadLine();
            ASSERT_TRUE(menuLine && menuLine->rfind("menu ", 0) == 0) << menuLine.value_or("(none)");
            const std::string menuClass = menuLine->substr(5);

            // Exactly one notification icon, with the tip and id the program gave it.
            const Json icons = VeskUiJson({"tray"}).value("icons", Json::array());
            ASSERT_EQ(icons.size(), 1u);
            EXPECT_EQ(icons[0].value("tip", ""), "Tolvane");
            EXPECT_EQ(icons[0].value("id", 0), 100);

            const Json dump = AwaitAndDump(menuClass);
            const std::vector<std::string> expected = {texts.at("id_settings"), texts.at("id_update"),
                                                       texts.at("id_about_tolvane"), texts.at("id_exit")};
            // The four items in this order; the case's command numbers 0, 1, 4 and 5 are not their
            // positions.
            EXPECT_EQ(TextsOf(dump, "menulb"), expected);
            // The menu's lower right corner is at the pointer (1000, 700).
            const Json rect = ListedWindow(menuClass).value("rect", Json::array());
            ASSERT_EQ(rect.size(), 4u);
            // Indices 2 and 3 of [left, top, right, bottom] are the lower right corner.
            EXPECT_EQ(rect[2], 1000);
            EXPECT_EQ(rect[3], 700);
            EXPECT_EQ(VeskUi({"click", menuClass, c.item}), 0);
            // WM_MAIN_MENU_COMMAND with the item's command and lParam 1.
            ExpectEnd(*program, {"message 1125 " + std::to_string(c.command) + " 1"});
        }
    }
}

TEST_F(MessageBoxAcceptanceTest, GuideBubblePointsAtItsAnchorAndRecordsTheGuide) {
    struct Case {
        const char* what;
        int type;
        int x;
        int y;
        std::vector<int> rect;
        std::string text;
        int mask;
    };
    // Both bubbles are 231 wide and 141 tall: the account one has its left top at its anchor (75,
    // 40), the hidden tabs one its right edge at its anchor, 1260 - 231 = 1029.
    const Case cases[] = {
        {"account guide",
         2,
         75,
         40,
         {75, 40, 306, 181},
         "Account details, messages and orders can be viewed here.",
         6},
        {"hidden tabs guide", 8, 1260, 50, {1029, 50, 1260, 191}, "Hidden tabs can be found here.", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten per case, since both cases run in one test and SetUp writes the config only
        // once; each case starts from ToolTip 6.
        WriteConfig("6");
        auto program =
            Start("en", {"guide", std::to_string(c.type), std::to_string(c.x), std::to_string(c.y)});
        const Json dump = AwaitAndDump("CUserGuidanceWindow");
        EXPECT_EQ(Control(dump, "guideedit").value("text", ""), c.text);
        EXPECT_FALSE(Control(dump, "topguide").empty());
        // A top arrow and no bottom one: in both cases the bubble hangs below its anchor, its top
        // at the anchor's y.
        EXPECT_TRUE(Control(dump, "bottomguide").empty());
        EXPECT_EQ(ListedWindow("CUserGuidanceWindow").value("rect", Json::array()), Json(c.rect));
        EXPECT_EQ(VeskUi({"close", "CUserGuidanceWindow"}), 0);
        // After "closed" the program reports the recorded mask: ToolTip 6 stays 6 after the type 2
        // guide and becomes 14 after the type 8 one, as the rows expect.
        ExpectEnd(*program, {"closed", "mask " + std::to_string(c.mask)});
    }
}

}  // namespace

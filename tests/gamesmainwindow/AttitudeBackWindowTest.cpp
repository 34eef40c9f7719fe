// The feedback window without a desktop, against the platform service: driven through automation as a
// person would (the picture dialog answered, boxes read and closed) while the window runs its modal loop on
// the test's thread. Pictures of the window with three pictures stay in the test's build folder.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/gamesmainwindow/AttitudeBackWindow.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "tests/requests/RequestTestSupport.h"
#include "tests/support/Eventually.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/ResultData.h"

using namespace DuiLib;

namespace {

// Upper bound for every wait in this file: AwaitModal, AwaitUploadsDone, the failure-mark wait and
// the wait for the posted task in the last test.
constexpr auto kLimit = std::chrono::seconds(30);

// The toolkit window of that class running its modal loop, newest first; null after kLimit.
HWND AwaitModal(const wchar_t* className) {
    // Each matching entry overwrites `found`, so the last match in the order ListWindows gives
    // wins. Once set, the predicate stays true and the polling ends.
    HWND found = nullptr;
    // The result of Eventually is not used here: a `found` still null is what tells the caller the
    // wait ran out.
    testsupport::Eventually(
        [&] {
            for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
                // All four must hold, so a hidden or disabled window of that class never counts as
                // the running one.
                if (entry.className == className && entry.modal && entry.enabled && entry.visible) {
                    found = entry.window;
                }
            }
            return found != nullptr;
        },
        kLimit);
    return found;
}

// The shown control of that name, when it is shown.
std::optional<Automation::ControlEntry> Shown(HWND window, const std::wstring& name) {
    // DumpWindow fills a flat list of controls and the first one with that name is returned. An
    // empty result is what PlacesShown and the failure-mark checks read as "not shown".
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(window, &controls);
    for (const Automation::ControlEntry& control : controls) {
        if (control.name == name) {
            return control;
        }
    }
    return std::nullopt;
}

// The texts a message box shows (its title and its content).
std::vector<std::wstring> BoxTexts(HWND box) {
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(box, &controls);
    std::vector<std::wstring> texts;
    for (const Automation::ControlEntry& control : controls) {
        // rfind at position 0 is a prefix test, so every control whose name starts with "content"
        // counts. Empty texts are skipped, which is why a box with one content line gives exactly
        // the two texts the tests compare against.
        if ((control.name == L"textTitle" || control.name.rfind(L"content", 0) == 0) &&
            !control.text.empty()) {
            texts.push_back(control.text);
        }
    }
    return texts;
}

// Looks up the text for the current language. Expectations built from it follow whichever language
// a test switched to.
std::wstring Text(const wchar_t* id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    // An id the resources do not know comes back as the id itself, so a comparison still has a
    // text rather than a null.
    return text ? text : id;
}

// A picture a person might attach: a colourful PNG of 190 x 160 pixels; `hue` tells the three apart.
std::string MakePicture(const std::string& path, double hue) {
    // RGB24 at 190 x 160 pixels. SetUp passes `hue` as 0, 0.5 and 1.0, so the three pictures
    // differ in colour and in the hill's shape, and their bytes differ too.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 190, 160);
    cairo_t* cr = cairo_create(surface);
    // A vertical gradient over the full 160 rows. At hue 0 the top stop is (0.2, 0.45, 0.85); at
    // hue 1 it becomes (0.8, 0.45, 0.35).
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 160);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.2 + 0.6 * hue, 0.45, 0.85 - 0.5 * hue);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.95, 0.75 + 0.2 * hue, 0.5);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    cairo_set_source_rgb(cr, 1.0, 0.9, 0.3);
    // A full circle of radius 22 centred at (140, 45), filled yellow.
    cairo_arc(cr, 140, 45, 22, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.15 + 0.3 * hue, 0.4, 0.2);
    cairo_move_to(cr, 0, 160);
    // The hill's first peak sits at y = 80 + 20 * hue: 80, 90 or 100 for the three pictures.
    cairo_line_to(cr, 60, 80 + 20 * hue);
    cairo_line_to(cr, 110, 130);
    cairo_line_to(cr, 150, 95);
    cairo_line_to(cr, 190, 160);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    // The bytes are read back from disk so a later test can compare what the service serves with
    // exactly what was uploaded.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each test runs the feedback window against the fixture's service, with automation reached
// through the socket set in m_Automation.
class AttitudeBackWindowTest : public requests_test::ServiceFixture {
protected:
    // The skin path and language are set before the service starts. Each test starts from English
    // with a logged-in user and three fresh pictures on disk.
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        StartService();
        _RESULTDATA user;
        // This uid is what the submitted comment's "uid" parameter is expected to carry.
        user.uid = L"100001";
        user.cookies = LR"({"vesk_uid":"100001"})";
        m_Login.SetLoginSuccessResult(true, &user);
        // Message boxes raised by the window go through m_Boxes. The registration is removed again
        // in TearDown.
        m_Root.SetModule(ModuleNumber::kMessageBoxFacade, &m_Boxes);
        m_Folder = std::make_unique<testsupport::TempFolder>("/tmp/vesk-feedback");
        for (int i = 0; i < 3; ++i) {
            m_Pictures.push_back(m_Folder->Path() + "/view" + std::to_string(i + 1) + ".png");
            // i / 2.0 gives the hues 0, 0.5 and 1.0 for view1.png to view3.png.
            m_PictureBytes.push_back(MakePicture(m_Pictures.back(), i / 2.0));
        }
    }

    void TearDown() override {
        // Unregistered before the base teardown so the root keeps no pointer to m_Boxes. The
        // language goes back to English because several tests switch it.
        m_Root.SetModule(ModuleNumber::kMessageBoxFacade, nullptr);
        LanguageManager::GetInstance().ResetLanguage("en");
        requests_test::ServiceFixture::TearDown();
    }

    // Runs the window modally on this thread while `drive` works it from another; the modal result.
    UINT RunWindow(const std::function<void(HWND)>& drive) {
        // The driver starts first because ShowOver blocks this thread in the modal loop. The
        // driver waits until the window is running before acting on it. An ASSERT inside this
        // lambda ends only the driver.
        std::thread driver([&drive] {
            HWND window = AwaitModal(L"CAttitudeBackWindow");
            ASSERT_NE(window, nullptr);
            drive(window);
            // Whatever the steps left open, the window closes.
            if (IsWindow(window)) {
                // Closing whatever is still open lets ShowOver return, so join below does not wait
                // forever.
                Automation::CloseWindow(window);
            }
        });
        // The window is built and run on the test's own thread with no owner. Its result is the
        // modal result, for example 1 after the success box's OK.
        CAttitudeBackWindow window(&m_Root);
        const UINT result = window.ShowOver(nullptr);
        // Joined only after ShowOver returns, and `drive` is captured by reference, so the
        // caller's function must outlive this call.
        driver.join();
        return result;
    }

    // Clicks "uploadbtn" and answers the picture dialog with `file`.
    static void ChoosePicture(HWND window, const std::string& file) {
        ASSERT_TRUE(Automation::Click(window, L"uploadbtn"));
        HWND dialog = AwaitModal(L"FileDialog");
        ASSERT_NE(dialog, nullptr);
        // The dialog's edit takes wide text, so the UTF-8 path is converted first. OK then answers
        // with that file.
        ASSERT_TRUE(Automation::SetText(dialog, L"file_edit", winapi::Utf8ToWide(file)));
        ASSERT_TRUE(Automation::Click(dialog, L"okbtn"));
    }

    static bool Enabled(HWND window, const wchar_t* name) {
        const auto control = Shown(window, name);
        // False both when the control is not shown and when it is shown but disabled.
        return control && control->enabled;
    }

    // The number of picture places shown.
    static int PlacesShown(HWND window) {
        int shown = 0;
        // Three fixed places, so the count is always 0 to 3.
        for (const wchar_t* place : {L"pictureone", L"picturetwo", L"picturethree"}) {
            shown += Shown(window, place) ? 1 : 0;
        }
        return shown;
    }

    // Waits until `places` pictures are shown with no upload under way (the upload button has its own text
    // again and the submit button is enabled).
    static bool AwaitUploadsDone(HWND window, int places) {
        return testsupport::Eventually(
            [&] {
                const auto upload = Shown(window, L"uploadbtn");
                // All three must hold at once. While an upload runs, the button's text differs
                // from its own label, so matching the place count alone could pass too early.
                return PlacesShown(window) == places && upload &&
                       upload->text == Text(L"id_upload_file_upper") && Enabled(window, L"sunmitbtn");
            },
            kLimit);
    }

    // Uploads the picture and waits until its answer was taken.
    void Attach(HWND window, int picture) {
        // Counted before choosing, so the wait targets one more place; with two shown it waits for
        // three.
        const int before = PlacesShown(window);
        ChoosePicture(window, m_Pictures[picture]);
        ASSERT_TRUE(AwaitUploadsDone(window, before + 1)) << "the upload did not end";
    }

    // The modal box open over the window: its texts, then closed by `button` (its close box when empty).
    std::vector<std::wstring> AnswerBox(const wchar_t* button = L"") {
        // EXPECT rather than ASSERT because this returns a value. On a timeout the empty vector
        // makes the caller's comparison fail.
        HWND box = AwaitModal(L"CMessageBoxWindow");
        EXPECT_NE(box, nullptr);
        if (!box) {
            return {};
        }
        // Texts are read before the box is closed, since closing removes its controls.
        const std::vector<std::wstring> texts = BoxTexts(box);
        // `*button` is false only for the default empty name, which closes the box with its close
        // box instead of clicking a button.
        EXPECT_TRUE(*button ? Automation::Click(box, button) : Automation::CloseWindow(box));
        return texts;
    }

    void WritePicture(HWND window, const std::string& name) {
        std::string png;
        ASSERT_TRUE(Automation::TakePicture(window, &png));
        // Written under VESK_PICTURES with the given name, replacing any earlier picture of that
        // name.
        std::ofstream(std::string(VESK_PICTURES) + "/" + name, std::ios::binary) << png;
    }

    // Built with the root's address. The root must already exist, and it does, since base members
    // are constructed before derived ones.
    CMessageBoxFacade m_Boxes{&m_Root};
    std::unique_ptr<testsupport::TempFolder> m_Folder;
    std::vector<std::string> m_Pictures;
    std::vector<std::string> m_PictureBytes;
    // These are members rather than SetUp steps, so the variables are set before SetUp starts the
    // service and shows any window.
    testsupport::EnvOverride m_Headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_Sockets{"/tmp/vesk-feedback-ui"};
    // Members initialise in declaration order, so m_Sockets must stay declared above this line:
    // its Path() is read here.
    testsupport::EnvOverride m_Automation{"VESK_AUTOMATION", (m_Sockets.Path() + "/ui.sock").c_str()};
};

// Each of the two languages runs one window with three uploads. The dialog visit ends in cancel
// and sends nothing, so 2 x 3 = 6 upload requests in total.
TEST_F(AttitudeBackWindowTest, ThreeUploadsDisableTheUploadButtonAndRemovingOneEnablesIt) {
    for (const char* language : {"en", "cn"}) {
        SCOPED_TRACE(language);
        LanguageManager::GetInstance().ResetLanguage(language);
        RunWindow([&](HWND window) {
            // The counter starts at 0 of the 400-character limit.
            EXPECT_EQ(Shown(window, L"textcount")->text, L"0/400");
            EXPECT_EQ(Shown(window, L"attitudecontent")->text, Text(L"id_share_feedback_with_us"));
            EXPECT_EQ(PlacesShown(window), 0);
            WritePicture(window, std::string("feedback-start-") + language + ".png");
            // The picture dialog as a person sees it, in the pictures' folder.
            ASSERT_TRUE(Automation::Click(window, L"uploadbtn"));
            HWND dialog = AwaitModal(L"FileDialog");
            ASSERT_NE(dialog, nullptr);
            // Typing the folder and pressing Return moves the dialog's listing into the pictures'
            // folder. Selecting entry 0 shows a file highlighted for the saved picture.
            ASSERT_TRUE(Automation::SetText(dialog, L"file_edit", winapi::Utf8ToWide(m_Folder->Path())));
            ASSERT_TRUE(Automation::PressKey(dialog, L"file_edit", L"Return"));
            ASSERT_TRUE(Automation::Select(dialog, L"file_list", 0));
            WritePicture(dialog, std::string("feedback-file-dialog-") + language + ".png");
            ASSERT_TRUE(Automation::Click(dialog, L"cancelbtn"));
            for (int i = 0; i < 3; ++i) {
                Attach(window, i);
                EXPECT_EQ(PlacesShown(window), i + 1);
                // After one or two pictures the button stays enabled; after the third (i == 2) it
                // must be disabled.
                EXPECT_EQ(Enabled(window, L"uploadbtn"), i < 2);
                EXPECT_TRUE(Enabled(window, L"sunmitbtn"));
            }
            ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"The new tab list is great."));
            ASSERT_TRUE(Automation::TypeText(window, L"freedemail", L"player@example.test"));
            WritePicture(window, std::string("feedback-three-pictures-") + language + ".png");
            // Removing the second picture leaves two places and frees a slot, so upload is enabled
            // again.
            ASSERT_TRUE(Automation::Click(window, L"picturetwobtn"));
            EXPECT_EQ(PlacesShown(window), 2);
            EXPECT_TRUE(Enabled(window, L"uploadbtn"));
        });
    }
    EXPECT_EQ(RequestsOf("miniClient.uploadPic").size(), 6u);
}

// The picture dialog speaks the player's language: its title, its buttons and the kind of files it lists.
TEST_F(AttitudeBackWindowTest, ThePictureDialogSpeaksThePlayersLanguage) {
    // The expected texts follow the order of the control names in the loop below.
    struct Case {
        const char* language;
        std::vector<std::wstring> texts;  // title, choose, cancel, the files listed
    };
    const Case cases[] = {
        {"en", {L"Open", L"Open", L"Cancel", L"Files(*.JPEG,*.PNG)"}},
        {"fr", {L"Ouvrir", L"Ouvrir", L"Annuler", L"Fichiers (*.JPEG, *.PNG)"}},
        {"de", {L"Öffnen", L"Öffnen", L"Abbrechen", L"Dateien (*.JPEG, *.PNG)"}},
        {"pt", {L"Abrir", L"Abrir", L"Cancelar", L"Arquivos (*.JPEG, *.PNG)"}},
        {"cn", {L"打开", L"打开", L"取消", L"文件 (*.JPEG, *.PNG)"}},
        {"tc", {L"開啟", L"開啟", L"取消", L"檔案 (*.JPEG, *.PNG)"}},
        {"es", {L"Abrir", L"Abrir", L"Cancelar", L"Archivos (*.JPEG, *.PNG)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        LanguageManager::GetInstance().ResetLanguage(c.language);
        RunWindow([&](HWND window) {
            ASSERT_TRUE(Automation::Click(window, L"uploadbtn"));
            HWND dialog = AwaitModal(L"FileDialog");
            ASSERT_NE(dialog, nullptr);
            std::vector<std::wstring> texts;
            for (const wchar_t* name : {L"caption", L"okbtn", L"cancelbtn", L"filter"}) {
                const auto control = Shown(dialog, name);
                // A missing control becomes "(not shown)" so the comparison's diff names it
                // instead of failing on a null.
                texts.push_back(control ? control->text : std::wstring(L"(not shown)"));
            }
            EXPECT_EQ(texts, c.texts);
            std::string png;
            Automation::PictureInfo info;
            EXPECT_TRUE(Automation::TakePicture(dialog, &png, &info));
            // Both counts reported with the picture must be zero for every language in the table.
            EXPECT_EQ(info.unknownGlyphs, 0);
            EXPECT_EQ(info.cutTexts, 0);
            std::ofstream(std::string(VESK_PICTURES) + "/feedback-picture-dialog-" + c.language + ".png",
                          std::ios::binary)
                << png;
            ASSERT_TRUE(Automation::Click(dialog, L"cancelbtn"));
        });
    }
}

// Two uploads; the first is removed, and the remaining picture must be sent under key "1" of the
// image JSON.
TEST_F(AttitudeBackWindowTest, RemovingTheFirstOfTwoPicturesSendsOnlyTheSecondAsThePictureOne) {
    const UINT result = RunWindow([&](HWND window) {
        Attach(window, 0);
        Attach(window, 1);
        ASSERT_TRUE(Automation::Click(window, L"pictureonebtn"));
        EXPECT_EQ(PlacesShown(window), 1);
        ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"Loading is slow."));
        // "Loading is slow." is 16 characters, so the counter reads 16/400.
        EXPECT_EQ(Shown(window, L"textcount")->text, L"16/400");
        ASSERT_TRUE(Automation::TypeText(window, L"freedemail", L"player@example.test"));
        ASSERT_TRUE(Automation::Click(window, L"sunmitbtn"));
        // The service took it: the success box, whose OK closes the window.
        EXPECT_EQ(AnswerBox(L"okonebtn"),
                  (std::vector<std::wstring>{Text(L"id_feedback"), Text(L"id_feedback_submit")}));
    });
    // 1 is the modal result left after the success box's OK closes the window.
    EXPECT_EQ(result, 1u);
    const Json::Value sent = RequestsOf("feedback.clientFeedback");
    ASSERT_EQ(sent.size(), 1u);
    // The second upload's address ends in 2.png; its served bytes are checked below against the
    // second picture.
    const std::string second = m_Service->BaseUrl() + "/img/feedback/2.png";
    EXPECT_EQ(sent[0]["params"]["image"].asString(), R"({"1":")" + second + R"("})");
    EXPECT_EQ(sent[0]["params"]["feedback"].asString(), "Loading is slow.");
    EXPECT_EQ(sent[0]["params"]["contact"].asString(), "player@example.test");
    EXPECT_EQ(sent[0]["params"]["uid"].asString(), "100001");
    // That address holds the second picture.
    const auto served = m_Service->MakeClient().Get("/img/feedback/2.png");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, m_PictureBytes[1]);
}

TEST_F(AttitudeBackWindowTest, APictureAboveTwoMebibytesIsRefusedAndNothingIsUploaded) {
    const std::string big = m_Folder->Path() + "/big.png";
    // 3,000,000 bytes is above 2 MiB = 2 x 1024 x 1024 = 2,097,152 bytes, the size of limit.png
    // below.
    std::ofstream(big, std::ios::binary) << std::string(3000000, 'x');
    const std::string limit = m_Folder->Path() + "/limit.png";
    // Neither file is a real PNG, yet limit.png is uploaded, so in this test only the size
    // decides.
    std::ofstream(limit, std::ios::binary) << std::string(2097152, 'x');
    RunWindow([&](HWND window) {
        ChoosePicture(window, big);
        EXPECT_EQ(AnswerBox(),
                  (std::vector<std::wstring>{Text(L"id_note"), Text(L"id_feedback_file_size_tips")}));
        // After the refusal the window has zero places and an upload button back to its own label.
        EXPECT_TRUE(AwaitUploadsDone(window, 0));
        EXPECT_TRUE(Enabled(window, L"uploadbtn"));
        // Exactly 2 MiB is taken.
        ChoosePicture(window, limit);
        EXPECT_TRUE(AwaitUploadsDone(window, 1));
    });
    // Only limit.png reaches the service; the big file sends nothing.
    EXPECT_EQ(RequestsOf("miniClient.uploadPic").size(), 1u);
}

TEST_F(AttitudeBackWindowTest, AFailedUploadEmptiesItsPlaceAndEnablesBothButtons) {
    struct Case {
        const char* name;
        std::optional<std::string> body;
        bool cut;
    };
    // Each case is a different unusable answer to the upload: a refusal, an empty address, an
    // address given as an object, an empty body and a cut connection.
    const Case cases[] = {
        {"refused", std::string(R"({"state":false,"msg":"no"})"), false},
        {"no address", std::string(R"({"state":true,"data":""})"), false},
        {"address no text", std::string(R"({"state":true,"data":{"url":"http://x/1.png"}})"), false},
        {"empty reply", std::string(), false},
        {"broken connection", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The upload route answers with this case's body (or cuts) without delay.
        Misbehave("miniClient.uploadPic", 0, c.body, c.cut);
        RunWindow([&](HWND window) {
            EXPECT_FALSE(Shown(window, L"uploadresult"));
            ChoosePicture(window, m_Pictures[0]);
            // The failure mark shows once the answer was taken.
            ASSERT_TRUE(
                testsupport::Eventually([&] { return Shown(window, L"uploadresult").has_value(); }, kLimit));
            EXPECT_TRUE(AwaitUploadsDone(window, 0));
            EXPECT_TRUE(Enabled(window, L"uploadbtn"));
            // The count is 0 again: three more pictures fit.
            ASSERT_TRUE(m_Service->Reset());
            for (int i = 0; i < 3; ++i) {
                Attach(window, i);
            }
            EXPECT_EQ(PlacesShown(window), 3);
            // Three pictures fit after the failure, so the failed one was not counted.
            EXPECT_FALSE(Enabled(window, L"uploadbtn"));
        });
    }
}

TEST_F(AttitudeBackWindowTest, ARefusedCommentShowsTheServicesMessageAndTheWindowStays) {
    vesk_test::ServiceMisbehaviour refusal;
    refusal.route = "feedback.clientFeedback";
    refusal.body = R"({"state":false,"code":3,"msg":"Feedback is closed for today."})";
    ASSERT_TRUE(m_Service->SetMisbehaviour(refusal));
    RunWindow([&](HWND window) {
        // Only the placeholders: nothing is sent.
        ASSERT_TRUE(Automation::Click(window, L"sunmitbtn"));
        // An empty comment is refused locally with the "can't be empty" note.
        EXPECT_EQ(AnswerBox(),
                  (std::vector<std::wstring>{Text(L"id_note"), Text(L"id_feedback_cant_empty")}));
        ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"Please add a dark theme."));
        ASSERT_TRUE(Automation::Click(window, L"sunmitbtn"));
        EXPECT_EQ(AnswerBox(),
                  (std::vector<std::wstring>{Text(L"id_note"), Text(L"id_feedback_cant_empty")}));
        ASSERT_TRUE(Automation::TypeText(window, L"freedemail", L"player@example.test"));
        ASSERT_TRUE(Automation::Click(window, L"sunmitbtn"));
        EXPECT_EQ(AnswerBox(),
                  (std::vector<std::wstring>{Text(L"id_error"), L"Feedback is closed for today."}));
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_TRUE(Enabled(window, L"sunmitbtn"));
    });
    // The two local refusals sent nothing, so only the last submit reached the service.
    EXPECT_EQ(RequestsOf("feedback.clientFeedback").size(), 1u);
}

// The service answers only after the comment's time-out, answers nothing, or answers what cannot be read: the
// window says the feedback was not sent, and stays, to be sent again.
TEST_F(AttitudeBackWindowTest, ACommentWithoutAUsableAnswerShowsThatTheFeedbackWasNotSent) {
    struct Case {
        const char* name;
        int delayMs;
        std::optional<std::string> body;
        bool cut;
    };
    const Case cases[] = {
        // The comment is given up on after 15 s.
        {"too late", 17000, std::nullopt, false},
        {"empty reply", 0, std::string(), false},
        {"not JSON", 0, std::string("<html>busy</html>"), false},
        {"broken connection", 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Misbehave("feedback.clientFeedback", c.delayMs, c.body, c.cut);
        RunWindow([&](HWND window) {
            ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"Please add a dark theme."));
            ASSERT_TRUE(Automation::TypeText(window, L"freedemail", L"player@example.test"));
            ASSERT_TRUE(Automation::Click(window, L"sunmitbtn"));
            EXPECT_EQ(AnswerBox(),
                      (std::vector<std::wstring>{Text(L"id_error"), Text(L"id_feedback_failure")}));
            EXPECT_TRUE(IsWindowVisible(window));
            EXPECT_TRUE(Enabled(window, L"sunmitbtn"));
        });
        // Exactly one request per case: the window must not send the comment again on its own.
        EXPECT_EQ(RequestsOf("feedback.clientFeedback").size(), 1u);
    }
}

// The service takes a while to answer: more clicks on the submit button meanwhile send nothing more.
TEST_F(AttitudeBackWindowTest, TheSubmitButtonIgnoresClicksWhileItsCommentIsUnderWay) {
    vesk_test::ServiceMisbehaviour slow;
    slow.route = "feedback.clientFeedback";
    // A service that takes longer than a quick request may, but still takes the comment: the window waits
    // for it, so that a second click cannot send the same comment again.
    slow.delayMs = 8000;
    ASSERT_TRUE(m_Service->SetMisbehaviour(slow));
    const UINT result = RunWindow([&](HWND window) {
        ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"Please add a dark theme."));
        ASSERT_TRUE(Automation::TypeText(window, L"freedemail", L"player@example.test"));
        ASSERT_TRUE(Automation::Click(window, L"sunmitbtn"));
        // Checked right after the click, while the answer is still delayed.
        EXPECT_FALSE(Enabled(window, L"sunmitbtn"));
        // A person clicks again; the button takes no click.
        Automation::Click(window, L"sunmitbtn");
        WritePicture(window, "feedback-submitting.png");
        EXPECT_EQ(AnswerBox(L"okonebtn"),
                  (std::vector<std::wstring>{Text(L"id_feedback"), Text(L"id_feedback_submit")}));
    });
    // The delayed answer still succeeds, so the OK of the success box gives result 1 and only one
    // request was sent.
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(RequestsOf("feedback.clientFeedback").size(), 1u);
}

TEST_F(AttitudeBackWindowTest, TheCommentTakesAtMostFourHundredCharacters) {
    RunWindow([&](HWND window) {
        ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"ab"));
        EXPECT_EQ(Shown(window, L"textcount")->text, L"2/400");
        // SetText replaces "ab", leaving 398 characters. Typing "yz!" then adds y and z to reach
        // 400, and the "!" is dropped.
        ASSERT_TRUE(Automation::SetText(window, L"attitudecontent", std::wstring(398, L'x')));
        ASSERT_TRUE(Automation::TypeText(window, L"attitudecontent", L"yz!"));
        EXPECT_EQ(Shown(window, L"attitudecontent")->text.size(), 400u);
        EXPECT_EQ(Shown(window, L"textcount")->text, L"400/400");
    });
}

// Opening goes through the games main facade, which must remember the open window and forget it on
// close.
TEST_F(AttitudeBackWindowTest, TheMainMenusCommandOpensOneWindowAtATimeAndForgetsItWhenItCloses) {
    m_Root.SetModule(ModuleNumber::kGamesMainFacade, &m_Games);
    int windowsOpen = 0;
    std::thread driver([&] {
        HWND window = AwaitModal(L"CAttitudeBackWindow");
        ASSERT_NE(window, nullptr);
        EXPECT_NE(m_Games.GetAttitudeBackWindow(), nullptr);
        // A second command arrives through the open window's modal loop.
        bool asked = false;
        // The task runs through the open window's modal loop. `asked` turns true only after the
        // second OpenFor returns, so seeing it within kLimit shows that no second modal window
        // took over the loop.
        m_Games.PostUiTask(nullptr, [&] {
            CAttitudeBackWindow::OpenFor(&m_Root, nullptr);
            asked = true;
        });
        EXPECT_TRUE(testsupport::Eventually([&] { return asked; }, kLimit));
        // Counted while the first window is still open; exactly one window of the class is
        // expected.
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            windowsOpen += entry.className == L"CAttitudeBackWindow" ? 1 : 0;
        }
        Automation::CloseWindow(window);
    });
    // Blocks this thread until the driver closes the window.
    CAttitudeBackWindow::OpenFor(&m_Root, nullptr);
    driver.join();
    EXPECT_EQ(windowsOpen, 1);
    // After the close, the facade no longer holds the window.
    EXPECT_EQ(m_Games.GetAttitudeBackWindow(), nullptr);
    // Without the games main facade nothing opens.
    m_Root.SetModule(ModuleNumber::kGamesMainFacade, nullptr);
    // With no facade registered, OpenFor must return without any window of the class being listed.
    CAttitudeBackWindow::OpenFor(&m_Root, nullptr);
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        EXPECT_NE(entry.className, L"CAttitudeBackWindow");
    }
}

}  // namespace

// MessageBoxW without a window toolkit, and re-parenting windows.
#include <gtest/gtest.h>

#include <vector>

#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"

namespace {

// With no presenter set, MessageBoxW returns IDOK at once and writes the caption, a colon and a
// space, the text converted from UTF-16 to UTF-8, and a newline to standard error.
TEST(MessageBoxTest, WithoutPresenterAnswersOkAtOnceAndWritesTheTextToStandardError) {
    testing::internal::CaptureStderr();
    const int answer = MessageBoxW(nullptr, L"LogHelper initialize fail\uFF01", L"Error", MB_ICONINFORMATION);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDOK);
    EXPECT_NE(written.find("Error: LogHelper initialize fail\xEF\xBC\x81\n"), std::string::npos) << written;
}

TEST(MessageBoxTest, PresenterAnswersAndZeroFromItMeansOk) {
    // These are static so the lambda can use them without capturing anything, and their values
    // carry over between the calls below.
    static int s_answer = 0;
    static UINT s_type = 0;
    winapi::SetMessageBoxPresenter([](HWND, LPCWSTR, LPCWSTR, UINT type) {
        s_type = type;
        return s_answer;
    });
    s_answer = IDNO;
    EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(s_type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    s_answer = 0;
    // A presenter answer of 0 is turned into IDOK; a null caption is also accepted.
    EXPECT_EQ(MessageBoxW(nullptr, L"text", nullptr, MB_YESNO), IDOK);
    // A button set that does not exist is refused before anything is shown.
    s_type = 0;
    EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", 0x0000000EL), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // s_type is reset just before the call and still 0 afterwards, which shows the presenter was
    // never called for the refused type.
    EXPECT_EQ(s_type, 0u);
    // Removes the presenter so later tests go through the standard-error path again.
    winapi::SetMessageBoxPresenter(nullptr);
}

TEST(MessageBoxTest, ButtonSetsAndTheirCloseAnswers) {
    struct Case {
        UINT type;
        std::vector<int> buttons;
        int close;
    };
    // Per the table, a set that contains IDCANCEL closes with IDCANCEL, the lone OK closes with
    // IDOK, sets without either close with 0, and an unknown set yields no buttons.
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0},
        {MB_YESNOCANCEL | MB_ICONWARNING, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_YESNO, {IDYES, IDNO}, 0},
        {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, IDCANCEL},
        {0x0000000FL, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(winapi::MessageBoxButtons(c.type), c.buttons);
        EXPECT_EQ(winapi::MessageBoxCloseAnswer(c.type), c.close);
    }
}

class SetParentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"SetParentTestWindow";
        RegisterClassW(&windowClass);
    }
    // Destroys in reverse creation order, so children go before their parents. Handles a test
    // already destroyed, directly or through their parent, make DestroyWindow fail, and that
    // result is ignored.
    void TearDown() override {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            DestroyWindow(*it);
        }
    }
    HWND Make(DWORD style, int x, int y, HWND parent = nullptr) {
        HWND window = CreateWindowExW(0, L"SetParentTestWindow", L"", style, x, y, 100, 80, parent, nullptr,
                                      nullptr, nullptr);
        windows.push_back(window);
        return window;
    }
    // Reads the screen position of the window's top-left corner.
    static POINT Place(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return POINT{rect.left, rect.top};
    }
    std::vector<HWND> windows;
};

TEST_F(SetParentTest, ChildMovesWithItsNewParentAndItsVisibilityFollowsIt) {
    HWND first = Make(WS_POPUP | WS_VISIBLE, 100, 100);
    HWND second = Make(WS_POPUP, 500, 300);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 20, first);
    // A child's screen position is its parent's origin plus its own offset: 100 + 10 = 110.
    EXPECT_EQ(Place(child).x, 110);

    // SetParent returns the previous parent.
    EXPECT_EQ(SetParent(child, second), first);
    EXPECT_EQ(GetParent(child), second);
    // The child keeps its offset (10, 20) under the new parent at (500, 300), giving 510 and 320.
    EXPECT_EQ(Place(child).x, 510);
    EXPECT_EQ(Place(child).y, 320);
    EXPECT_FALSE(IsWindowVisible(child));  // the new parent is hidden

    MoveWindow(second, 50, 60, 400, 300, FALSE);
    ShowWindow(second, SW_SHOW);
    // Moving the parent moves the child with it: (50 + 10, 60 + 20) = (60, 80).
    EXPECT_EQ(Place(child).x, 60);
    EXPECT_EQ(Place(child).y, 80);
    EXPECT_TRUE(IsWindowVisible(child));

    EXPECT_EQ(SetParent(child, first), second);
    // Each call returns the parent it replaces, and a null parent detaches the window.
    EXPECT_EQ(SetParent(child, nullptr), first);
    EXPECT_EQ(GetParent(child), nullptr);
}

TEST_F(SetParentTest, DestroyingTheNewParentDestroysTheChild) {
    HWND first = Make(WS_POPUP, 0, 0);
    HWND second = Make(WS_POPUP, 0, 0);
    HWND child = Make(WS_CHILD, 0, 0, first);
    SetParent(child, second);
    // The original parent no longer owns the child, so destroying it leaves the child alive;
    // destroying the new parent takes the child with it.
    DestroyWindow(first);
    EXPECT_TRUE(IsWindow(child));
    DestroyWindow(second);
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(SetParentTest, RefusesCyclesAndWindowsThatDoNotExist) {
    HWND top = Make(WS_POPUP, 0, 0);
    HWND child = Make(WS_CHILD, 0, 0, top);
    HWND grandChild = Make(WS_CHILD, 0, 0, child);
    // Putting top under its own grandchild would create a cycle, so the call fails and the
    // hierarchy is left unchanged.
    EXPECT_EQ(SetParent(top, grandChild), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetParent(top, top), nullptr);
    EXPECT_EQ(GetParent(top), nullptr);
    // A handle no window has gives ERROR_INVALID_WINDOW_HANDLE, and the child stays under top.
    EXPECT_EQ(SetParent(child, reinterpret_cast<HWND>(0x7FFFFFF0)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetParent(child), top);
}

}  // namespace

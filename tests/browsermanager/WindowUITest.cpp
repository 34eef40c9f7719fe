// The hosted-window control: the native window it carries goes where the control goes and shows and
// hides with it, whoever changes the control; without a window the control is a plain control.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/browsermanager/WindowUI.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

using namespace DuiLib;

namespace {

// One class serves every helper window. It is registered on the first MakeWindow call.
constexpr wchar_t kClassName[] = L"WindowUITestWindow";

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Width and height come from the rect; for example {500,500,520,520} gives a 20 by 20 window at
// 500,500. The class is registered on every call, so a failed re-registration still leaves the
// earlier class usable.
HWND MakeWindow(HWND parent, DWORD style, const RECT& rect) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);  // a second registration fails harmlessly
    return CreateWindowExW(0, kClassName, L"", style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
}

// Reads the WS_VISIBLE bit itself rather than calling IsWindowVisible. A hidden parent would make
// IsWindowVisible report false, and the test wants only what the control did to this window.
bool Shown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Prints left,top,right,bottom, so a failed comparison shows all four numbers.
std::string Describe(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) +
           "," + std::to_string(rect.bottom);
}

// A page switcher of two pages; the first holds the control, the second is empty. The controls are the
// switcher's (it deletes them).
class WindowUITest : public ::testing::Test {
protected:
    // The parent is placed at the screen origin, so the screen rectangles read by WindowRect equal
    // the positions the tests give. The bystander is a sibling the control must leave alone. The
    // control sits on page 0, which is selected.
    void SetUp() override {
        m_parent = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, RECT{0, 0, 800, 600});
        m_hosted = MakeWindow(m_parent, WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10});
        m_bystander = MakeWindow(m_parent, WS_CHILD | WS_VISIBLE, RECT{500, 500, 520, 520});
        ASSERT_NE(m_hosted, nullptr);
        ASSERT_NE(m_bystander, nullptr);
        m_page = new CVerticalLayoutUI();
        m_control = new CWindowUI();
        m_page->Add(m_control);
        m_pages.Add(m_page);
        m_pages.Add(new CControlUI());
        m_pages.SelectItem(0, false);
    }

    void TearDown() override {
        DestroyWindow(m_parent);  // and its children
    }

    // The screen rectangle of the window; it stays all zero if GetWindowRect fails.
    RECT WindowRect(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }

    HWND m_parent = nullptr;
    HWND m_hosted = nullptr;
    HWND m_bystander = nullptr;
    CTabLayoutUI m_pages;
    CVerticalLayoutUI* m_page = nullptr;
    CWindowUI* m_control = nullptr;
};

TEST_F(WindowUITest, HostedWindowFollowsPlaceAndVisibility) {
    // The handle is assigned directly. From here on, positioning or hiding the control, or its
    // container, acts on this window.
    m_control->m_hWnd = m_hosted;
    // Placing the switcher gives its selected page, and the control inside it, the whole rect. So
    // the hosted window takes 3,105,403,405 before the control is placed on its own.
    m_pages.SetPos(RECT{3, 105, 403, 405});
    EXPECT_EQ(Describe(WindowRect(m_hosted)), "3,105,403,405") << "the container placed the control";
    m_control->SetPos(RECT{10, 20, 110, 70});
    EXPECT_EQ(Describe(WindowRect(m_hosted)), "10,20,110,70");

    struct Step {
        const char* what;
        std::function<void()> act;
        bool shown;
    };
    // The steps run in order, each starting from the state the previous one left. After each, the
    // window's visible bit and the control's IsVisible must agree with the expected value, whether
    // the control, its page or the switcher changed.
    const Step steps[] = {
        {"control hidden", [this] { m_control->SetVisible(false); }, false},
        {"control shown", [this] { m_control->SetVisible(true); }, true},
        {"other page selected", [this] { m_pages.SelectItem(1, false); }, false},
        {"its page selected again", [this] { m_pages.SelectItem(0, false); }, true},
        {"its page hidden", [this] { m_page->SetVisible(false); }, false},
        {"its page shown", [this] { m_page->SetVisible(true); }, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Shown(m_hosted), step.shown) << step.what;
        EXPECT_EQ(m_control->IsVisible(), step.shown) << step.what;
    }
    // The bystander keeps its visibility and rectangle through every step, and the hosted window
    // keeps its parent.
    EXPECT_TRUE(Shown(m_bystander));
    EXPECT_EQ(Describe(WindowRect(m_bystander)), "500,500,520,520");
    EXPECT_EQ(GetParent(m_hosted), m_parent) << "the control only places the window";
}

// With no handle assigned, moving, hiding and deselecting change only the control, and both
// windows keep their SetUp state.
TEST_F(WindowUITest, WithoutAWindowOnlyTheControlMovesAndHides) {
    m_control->SetPos(RECT{10, 20, 110, 70});
    m_control->SetVisible(false);
    m_pages.SelectItem(1, false);
    EXPECT_EQ(Describe(m_control->GetPos()), "10,20,110,70");
    EXPECT_FALSE(m_control->IsVisible());
    for (HWND window : {m_hosted, m_bystander}) {
        EXPECT_TRUE(Shown(window));
    }
    EXPECT_EQ(Describe(WindowRect(m_hosted)), "0,0,10,10");
    EXPECT_EQ(Describe(WindowRect(m_bystander)), "500,500,520,520");
    // The class name and the interface lookup still identify the control when no window is
    // attached.
    EXPECT_EQ(std::wstring(m_control->GetClass()), L"WindowUI");
    EXPECT_EQ(m_control->GetInterface(DUI_CTR_WINDOWUI), m_control);
}

}  // namespace

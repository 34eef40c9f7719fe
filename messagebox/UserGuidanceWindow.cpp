/*
 * Shows a guide bubble that deletes itself. The constructor turns the anchor into screen
 * coordinates. ShowUserGuidance creates the window, during which the toolkit calls InitWindow to
 * find the arrows and the text control. PlaceWindow then picks an arrow and moves the window so
 * the chosen corner sits on the anchor. Losing the focus closes the bubble, after which
 * OnFinalMessage deletes the object.
 */
#include "messagebox/UserGuidanceWindow.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {
constexpr wchar_t kClassName[] = L"CUserGuidanceWindow";
}  // namespace

CUserGuidanceWindow::CUserGuidanceWindow(int variant, HWND owner, int x, int y)
    : m_pTopGuide(nullptr),
      m_pBottomGuide(nullptr),
      m_pGuideEdit(nullptr),
      m_nVariant(variant),
      m_hOwner(owner) {
    m_Anchor.x = x;
    m_Anchor.y = y;
    ::ClientToScreen(owner, &m_Anchor);
}

CUserGuidanceWindow::~CUserGuidanceWindow() = default;

void CUserGuidanceWindow::ShowUserGuidance(const std::wstring& text) {
    if (Create(m_hOwner, L"UserGuidance", WS_POPUP, WS_EX_WINDOWEDGE) == nullptr) {
        // OnFinalMessage never comes for a window that was not created.
        delete this;
        return;
    }
    // This comes after Create because PlaceWindow relies on m_hWnd and on the controls InitWindow
    // found.
    PlaceWindow(text);
    ShowWindow(true, true);
}

void CUserGuidanceWindow::PlaceWindow(const std::wstring& text) {
    POINT position{0, 0};
    auto showArrow = [](CControlUI* arrow, CControlUI* other, LPCTSTR picture) {
        if (arrow != nullptr) {
            arrow->SetBkImage(picture);
            arrow->SetVisible(true);
        }
        if (other != nullptr) {
            other->SetVisible(false);
        }
    };
    // For example, variant 4 with a screen anchor of (500, 300) puts the window at (269, 159), so
    // its lower right corner is the anchor. A variant outside 1 to 4 leaves both arrows as the
    // skin has them and the window at (0, 0).
    switch (m_nVariant) {
        case 1:
            showArrow(m_pTopGuide, m_pBottomGuide, L"Resource/KivMessageBox/guidelefttop.png");
            position = m_Anchor;
            break;
        case 2:
            showArrow(m_pTopGuide, m_pBottomGuide, L"Resource/KivMessageBox/guiderighttop.png");
            position = POINT{m_Anchor.x - kWidth, m_Anchor.y};
            break;
        case 3:
            showArrow(m_pBottomGuide, m_pTopGuide, L"Resource/KivMessageBox/guideleftbottom.png");
            position = POINT{m_Anchor.x, m_Anchor.y - kHeight};
            break;
        case 4:
            showArrow(m_pBottomGuide, m_pTopGuide, L"Resource/KivMessageBox/guiderightbottom.png");
            position = POINT{m_Anchor.x - kWidth, m_Anchor.y - kHeight};
            break;
        default:
            break;
    }
    if (m_pGuideEdit != nullptr) {
        m_pGuideEdit->SetText(text.c_str());
    }
    ::MoveWindow(m_hWnd, position.x, position.y, kWidth, kHeight, FALSE);
}

CDuiString CUserGuidanceWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\UserGuidanceWindow.xml";
}

LPCTSTR CUserGuidanceWindow::GetWindowClassName() const {
    return kClassName;
}

void CUserGuidanceWindow::InitWindow() {
    m_pTopGuide = FindNamedControl(m_pm, kClassName, L"topguide");
    m_pBottomGuide = FindNamedControl(m_pm, kClassName, L"bottomguide");
    m_pGuideEdit = FindNamedControl(m_pm, kClassName, L"guideedit");
}

LRESULT CUserGuidanceWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (message == WM_KILLFOCUS) {
        // Close only starts the teardown; the message still goes on to the toolkit.
        Close();
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CUserGuidanceWindow::OnFinalMessage(HWND window) {
    // The base runs while the object still exists; nothing may follow the delete.
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

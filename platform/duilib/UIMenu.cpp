#include "platform/duilib/UIMenu.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/duilib/Internal.h"

namespace DuiLib {

namespace {

using detail::Is;

// Windows of menus alive, with the window of their main paint manager (null for none); a clicked menu
// element closes only a menu window.
struct MenuWindows {
    std::mutex lock;
    std::map<HWND, HWND> windows;
};

detail::Locked<MenuWindows> LockMenuWindows() {
    static MenuWindows* menus = new MenuWindows();
    return detail::Locked<MenuWindows>(*menus);
}

bool IsMenuWindow(HWND window) {
    return LockMenuWindows()->windows.count(window) > 0;
}

// Where a menu of `length` starts along one axis: before `point` (ending at it) when `before`, else after it
// (starting at it); on the other side when it does not fit between `low` and `high` on its own side but
// does on the other, and pushed inside [low, high) when it fits on neither.
int PlaceAlong(int point, int length, bool before, LONG low, LONG high) {
    const bool fitsBefore = point - length >= low;
    const bool fitsAfter = point + length <= high;
    if (before && !fitsBefore && fitsAfter) {
        before = false;
    } else if (!before && !fitsAfter && fitsBefore) {
        before = true;
    }
    const int start = before ? point - length : point;
    return static_cast<int>(std::max<LONG>(low, std::min<LONG>(start, high - length)));
}

HWND MainWindowOfMenu(HWND window) {
    auto menus = LockMenuWindows();
    const auto found = menus->windows.find(window);
    return found == menus->windows.end() ? nullptr : found->second;
}

template <size_t N>
void CopyCut(TCHAR (&to)[N], const CDuiString& from) {
    const size_t count = std::min(static_cast<size_t>(from.GetLength()), N - 1);
    std::copy_n(from.GetData(), count, to);
    to[count] = 0;
}

// Tells the window that opened the menu which element was chosen.
void PostMenuClick(HWND menuWindow, CMenuElementUI& element) {
    HWND mainWindow = MainWindowOfMenu(menuWindow);
    CPaintManagerUI* main =
        mainWindow && IsWindow(mainWindow) ? CPaintManagerUI::FromWindow(mainWindow) : nullptr;
    if (!main) {
        return;
    }
    MenuCmd* record = detail::NewMenuRecord(*main);
    CopyCut(record->szName, element.GetName());
    CopyCut(record->szUserData, element.GetUserData());
    CopyCut(record->szText, element.GetText());
    if (!PostMessageW(mainWindow, WM_MENUCLICK, reinterpret_cast<WPARAM>(record), 0)) {
        main->DeletePtr(record);
    }
}

}  // namespace

// --- CMenuUI / CMenuElementUI ----------------------------------------------------------------------

LPCTSTR CMenuUI::GetClass() const {
    return L"MenuUI";
}

LPVOID CMenuUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_MENU)) {
        return static_cast<CMenuUI*>(this);
    }
    return CListUI::GetInterface(name);
}

LPCTSTR CMenuElementUI::GetClass() const {
    return L"MenuElementUI";
}

LPVOID CMenuElementUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_MENUELEMENT)) {
        return static_cast<CMenuElementUI*>(this);
    }
    return CListContainerElementUI::GetInterface(name);
}

bool CMenuElementUI::Activate() {
    if (!CControlUI::Activate() || !m_pManager) {
        return false;
    }
    HWND window = m_pManager->GetPaintWindow();
    // Posted before the notification, which may close the menu and free this element.
    PostMenuClick(window, *this);
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
    // The menu closes after the click; its Notify may have closed it already, and the window may be
    // gone: the close goes by the handle, never through this element.
    if (window && IsWindow(window) && IsMenuWindow(window)) {
        PostMessageW(window, WM_CLOSE, IDOK, 0);
    }
    return true;
}

void CMenuElementUI::DoEvent(TEventUI& event) {
    TrackHot(event);
    switch (event.Type) {
        case UIEVENT_MOUSEENTER:
            if (IsEnabled() && m_pManager) {
                m_pManager->SendNotify(this, DUI_MSGTYPE_SETFOCUS);
            }
            return;
        case UIEVENT_MOUSELEAVE:
            if (m_pManager) {
                m_pManager->SendNotify(this, DUI_MSGTYPE_KILLFOCUS);
            }
            return;
        case UIEVENT_BUTTONDOWN:
            return;
        case UIEVENT_BUTTONUP:
            if (IsEnabled()) {
                Activate();
            }
            return;
        case UIEVENT_KEYDOWN:
            if (event.chKey == VK_RETURN && IsEnabled()) {
                Activate();
                return;
            }
            break;
        default:
            break;
    }
    CListContainerElementUI::DoEvent(event);
}

// --- CMenuWnd --------------------------------------------------------------------------------------

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd() {
    if (m_pAlive != nullptr) {
        *m_pAlive = false;
    }
}

bool CMenuWnd::InitSelfFreeing(CMenuElementUI* owner, STRINGorID xml, POINT point,
                               CPaintManagerUI* mainPaintManager, std::map<CDuiString, bool>* menuCheckInfo,
                               DWORD alignment) {
    bool alive = true;
    m_pAlive = &alive;
    CMenuWnd::Init(owner, xml, point, mainPaintManager, menuCheckInfo, alignment);
    if (!alive) {
        return false;
    }
    m_pAlive = nullptr;
    if (m_hWnd == nullptr) {
        delete this;
        return false;
    }
    return true;
}

void CMenuWnd::Init(CMenuElementUI* owner, STRINGorID xml, POINT point, CPaintManagerUI* mainPaintManager,
                    std::map<CDuiString, bool>* menuCheckInfo, DWORD alignment) {
    m_pOwner = owner;
    m_pMainPaintManager = mainPaintManager;
    m_pMenuCheckInfo = menuCheckInfo;
    m_BasedPoint = point;
    m_dwAlignment = alignment;
    if (IS_INTRESOURCE(xml.m_lpstr)) {
        detail::Log().error("a menu's skin is named by path, not by resource id");
        return;
    }
    m_xml = xml.m_lpstr;
    HWND ownerWindow = mainPaintManager ? mainPaintManager->GetPaintWindow() : nullptr;
    if (ownerWindow && !IsWindow(ownerWindow)) {
        ownerWindow = nullptr;
    }
    if (!Create(ownerWindow, L"Menu", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 0, 0)) {
        return;
    }
    LockMenuWindows()->windows[m_hWnd] = ownerWindow;
    detail::DismissOnOutsidePress(m_hWnd);
    ResizeMenu();
    ShowWindow(true, true);
}

CMenuUI* CMenuWnd::GetMenuUI() {
    CControlUI* root = m_pm.GetRoot();
    if (!root) {
        return nullptr;
    }
    if (auto* menu = static_cast<CMenuUI*>(root->GetInterface(DUI_CTR_MENU))) {
        return menu;
    }
    struct Search {
        static CControlUI* CALLBACK Find(CControlUI* control, LPVOID) {
            return control->GetInterface(DUI_CTR_MENU) ? control : nullptr;
        }
    };
    CControlUI* found = root->FindControl(&Search::Find, nullptr, UIFIND_ALL | UIFIND_ME_FIRST);
    return found ? static_cast<CMenuUI*>(found->GetInterface(DUI_CTR_MENU)) : nullptr;
}

void CMenuWnd::ResizeMenu() {
    if (!m_hWnd) {
        return;
    }
    SIZE size = m_pm.GetInitSize();
    if (size.cx <= 0 || size.cy <= 0) {
        // What the items need: the widest fixed width and the fixed heights stacked.
        int width = 0;
        int height = 0;
        if (CMenuUI* menu = GetMenuUI()) {
            const RECT inset = menu->GetInset();
            for (int i = 0; i < menu->GetCount(); ++i) {
                CControlUI* item = menu->GetItemAt(i);
                if (!item->IsVisible()) {
                    continue;
                }
                const RECT pad = item->GetPadding();
                width = std::max(width, static_cast<int>(item->GetFixedWidth() + pad.left + pad.right));
                height += item->GetFixedHeight() + pad.top + pad.bottom;
            }
            width += inset.left + inset.right;
            height += inset.top + inset.bottom;
            width = std::max(width, menu->GetFixedWidth());
        }
        size = SIZE{size.cx > 0 ? size.cx : width, size.cy > 0 ? size.cy : height};
    }
    // The alignment's side of the point, or the other side when the menu has no room there (a tray at the
    // top edge, a click near the right edge); either way wholly inside the work area.
    const RECT area = detail::WorkAreaOf(m_hWnd);
    const int x = PlaceAlong(m_BasedPoint.x, size.cx, (m_dwAlignment & eMenuAlignment_Right) != 0, area.left,
                             area.right);
    const int y = PlaceAlong(m_BasedPoint.y, size.cy, (m_dwAlignment & eMenuAlignment_Bottom) != 0, area.top,
                             area.bottom);
    SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, size.cx, size.cy, SWP_NOACTIVATE);
}

CPaintManagerUI* CMenuWnd::GetMainPaintManager() const {
    return m_pMainPaintManager;
}

LPCTSTR CMenuWnd::GetWindowClassName() const {
    return L"MenuWnd";
}

CDuiString CMenuWnd::GetSkinFolder() {
    return CDuiString();
}

CDuiString CMenuWnd::GetSkinFile() {
    return m_xml;
}

void CMenuWnd::Notify(TNotifyUI&) {}

void CMenuWnd::OnFinalMessage(HWND window) {
    LockMenuWindows()->windows.erase(window);
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

LRESULT CMenuWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KILLFOCUS) {
        HWND next = reinterpret_cast<HWND>(wParam);
        // Focus moving inside the menu (to a window it holds) keeps it open.
        bool inside = false;
        for (HWND at = next; at;
             at = (GetWindowLongPtrW(at, GWL_STYLE) & WS_CHILD) ? GetParent(at) : nullptr) {
            if (at == m_hWnd) {
                inside = true;
                break;
            }
        }
        if (!inside) {
            Close(IDCANCEL);
        }
    } else if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
        Close(IDCANCEL);
    }
    return WindowImplBase::HandleMessage(message, wParam, lParam);
}

}  // namespace DuiLib

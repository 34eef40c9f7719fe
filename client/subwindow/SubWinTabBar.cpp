/*
 * Builds and removes the tab strip's items and the page container's pages from skin files. Each
 * item's tag holds its WebTabInfo pointer, and its close button's tag holds the item pointer.
 * AddTab, MarkSelected and RemoveTab keep these in step: the strip's items, the selected look,
 * m_pSelected and the linked pages. The destructor frees the info of every item still in the
 * strip. The helpers in the anonymous namespace accept null at each step.
 */
#include "client/subwindow/SubWinTabBar.h"

#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace Browser {

namespace {

// Null when the item is null, is not a container, or has no child of that name, so calls can be
// chained without checks.
DuiLib::CControlUI* Child(DuiLib::CControlUI* item, const wchar_t* name) {
    auto* container =
        item ? static_cast<DuiLib::CContainerUI*>(item->GetInterface(DUI_CTR_CONTAINER)) : nullptr;
    return container ? container->FindSubControl(name) : nullptr;
}

void ShowControl(DuiLib::CControlUI* control, bool visible) {
    if (control) {
        control->SetVisible(visible);
    }
}

}  // namespace

CSubWinTabItem::CSubWinTabItem(CFacadeBase* rootFacade, DuiLib::CPaintManagerUI* manager)
    : m_pRootFacade(rootFacade), m_pManager(manager) {}

DuiLib::CControlUI* CSubWinTabItem::CreatePage() {
    // The first call parses the skin file. After that the builder's markup is valid, and each
    // later call builds from the parsed copy.
    return m_builder.GetMarkup()->IsValid() ? m_builder.Create(nullptr, m_pManager)
                                            : m_builder.Create(kPageSkinFile, nullptr, nullptr, m_pManager);
}

CSubWinTabBar::CSubWinTabBar(CFacadeBase* rootFacade, DuiLib::CPaintManagerUI* manager)
    : m_pRootFacade(rootFacade), m_pManager(manager) {}

CSubWinTabBar::~CSubWinTabBar() {
    // Only the WebTabInfo in each remaining item's tag is freed here.
    for (int i = 0; i < GetCount(); ++i) {
        delete InfoOf(GetItemAt(i));
    }
}

WebTabInfo* CSubWinTabBar::InfoOf(DuiLib::CControlUI* item) {
    // The tag holds the pointer AddTab stored, or 0 after RemoveTab, which reads back as null.
    return item ? reinterpret_cast<WebTabInfo*>(item->GetTag()) : nullptr;
}

DuiLib::COptionUI* CSubWinTabBar::OptionOf(DuiLib::CControlUI* item) {
    DuiLib::CControlUI* option = Child(item, L"moption");
    return option ? static_cast<DuiLib::COptionUI*>(option->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

DuiLib::CContainerUI* CSubWinTabBar::AddTab(WebTabInfo* info, const std::wstring& text) {
    DuiLib::CControlUI* built = m_builder.GetMarkup()->IsValid()
                                    ? m_builder.Create(nullptr, m_pManager)
                                    : m_builder.Create(kItemSkinFile, nullptr, nullptr, m_pManager);
    auto* item = built ? static_cast<DuiLib::CContainerUI*>(built->GetInterface(DUI_CTR_CONTAINER)) : nullptr;
    DuiLib::COptionUI* option = OptionOf(item);
    // On a failed build, both the partial control and the handed-over info are freed. This keeps
    // the rule that the strip owns `info` once it is passed in.
    if (!item || !option) {
        delete built;
        delete info;
        return nullptr;
    }
    item->SetTag(reinterpret_cast<UINT_PTR>(info));
    // The close button points back at its item, so a click on it identifies the tab to remove.
    if (DuiLib::CControlUI* close = Child(item, L"bclosebtn")) {
        close->SetTag(reinterpret_cast<UINT_PTR>(item));
    }
    Add(item);
    option->SetText(text.c_str());
    option->SetToolTip(text.c_str());
    // Selecting with notification lets listeners of the selection react to the new tab.
    option->Selected(true, true);
    return item;
}

void CSubWinTabBar::MarkSelected(DuiLib::CContainerUI* item) {
    // Reselecting the current item skips this. Otherwise the old item loses its close button and
    // background, and gets its separator back.
    if (m_pSelected && m_pSelected != item) {
        ShowControl(Child(m_pSelected, L"bclosebtn"), false);
        ShowControl(Child(m_pSelected, L"tabSep"), true);
        m_pSelected->SetBkImage(L"");
    }
    if (item) {
        ShowControl(Child(item, L"bclosebtn"), true);
        ShowControl(Child(item, L"tabSep"), false);
        item->SetBkImage(kSelectedBackground);
    }
    m_pSelected = item;
}

DuiLib::CContainerUI* CSubWinTabBar::FindItem(int browserId) const {
    for (int i = 0; i < GetCount(); ++i) {
        DuiLib::CControlUI* item = GetItemAt(i);
        const WebTabInfo* info = InfoOf(item);
        if (info && info->nBrowserId == browserId) {
            return static_cast<DuiLib::CContainerUI*>(item->GetInterface(DUI_CTR_CONTAINER));
        }
    }
    return nullptr;
}

void CSubWinTabBar::RemoveTab(DuiLib::CContainerUI* item, CefRefPtr<CefBrowser> browser) {
    const int count = GetCount();
    const int index = GetItemIndex(item);
    DuiLib::COptionUI* option = OptionOf(item);
    // For example, with 4 tabs, closing index 3 selects 2 and closing index 1 selects 2. With one
    // tab, next stays 0, which equals index, so nothing is selected.
    if (option && option->IsSelected()) {
        int next = 0;
        if (count >= 2 && index >= 0) {
            next = index == count - 1 ? index - 1 : index + 1;
        }
        if (next != index) {
            if (DuiLib::COptionUI* nextOption = OptionOf(GetItemAt(next))) {
                nextOption->Selected(true, true);
            }
            if (m_pPages) {
                m_pPages->SelectItem(next);
            }
        }
    }
    // Cleared so that m_pSelected never points at a removed item.
    if (m_pSelected == item) {
        m_pSelected = nullptr;
    }
    if (browser) {
        // The browser's window leaves the strip's window first, so that its closing shows nothing there.
        if (HWND window = browser->GetHost()->GetWindowHandle()) {
            LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
            style &= ~static_cast<LONG_PTR>(WS_CHILD);
            style |= WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MAXIMIZEBOX;
            SetWindowLongPtrW(window, GWL_STYLE, style);
            SetParent(window, nullptr);
            ::ShowWindow(window, SW_HIDE);
        }
        // A close that is not forced lets the page's unload handling run first.
        browser->GetHost()->CloseBrowser(false);
    }
    WebTabInfo* info = InfoOf(item);
    if (m_pPages && info && info->pPage) {
        // The page goes before the info that points at it is freed.
        m_pPages->Remove(info->pPage);
    }
    delete info;
    if (item) {
        // Zeroed so that InfoOf on this item gives null rather than freed memory.
        item->SetTag(0);
        Remove(item);
    }
}

}  // namespace Browser

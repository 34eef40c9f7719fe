/*
 * Ties one window to a tree of controls: it turns the window's messages into events for controls,
 * keeps the focus, hover, press and timer state, and passes notifications to registered notifiers
 * and message filters. All state lives in Impl. Init binds the window, AttachDialog sets the root
 * tree, MessageHandler takes the window's messages, and the static TranslateMessage runs
 * pre-filters from the message loop. Layout and painting wait: Invalidate and NeedUpdate post a
 * single private update message, and handling it deletes delayed controls, lays out the root and
 * paints. Handlers may destroy the manager, so paths that call out check a shared alive flag
 * before touching it again.
 */
#include "platform/duilib/UIManager.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIMenu.h"

namespace DuiLib {

namespace {

// Window timer ids are handed out upward from this value, one for each control and id pair, and
// are kept apart from the control's own timer id.
constexpr UINT_PTR kFirstTimerId = 0x7F000000;

// Shift and Ctrl as the thread's key messages say, in their order: the desktop's own key state may already
// have moved on (the key let go) by the time a queued key message is handled.
thread_local WORD t_heldKeys = 0;

// Left and right keys share one flag, so releasing either Shift key clears the Shift flag even
// while the other is still down. Keys other than Shift and Ctrl leave the state alone.
void FollowHeldKeys(UINT message, WPARAM key) {
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    WORD flag = 0;
    if (key == VK_SHIFT || key == VK_LSHIFT || key == VK_RSHIFT) {
        flag = detail::kKeyShift;
    } else if (key == VK_CONTROL || key == VK_LCONTROL || key == VK_RCONTROL) {
        flag = detail::kKeyControl;
    }
    if (flag != 0 && (down || up)) {
        t_heldKeys = down ? static_cast<WORD>(t_heldKeys | flag) : static_cast<WORD>(t_heldKeys & ~flag);
    }
}

// A WM_CHAR carries no modifier state here: its event gets 0, while key down and key up events get
// the flags tracked so far on this thread.
WORD HeldKeys(UINT message, WPARAM) {
    if (message == WM_CHAR) {
        return 0;
    }
    return t_heldKeys;
}

// Walks up the parent chain from `control`, so a control counts as inside itself; a null `control`
// gives false.
bool IsSelfOrInside(CControlUI* control, CControlUI* ancestor) {
    for (CControlUI* at = control; at; at = at->GetParent()) {
        if (at == ancestor) {
            return true;
        }
    }
    return false;
}

// Match callback for the tree search: the name compare ignores case, and a non-null return stops
// the search at that control.
CControlUI* CALLBACK FindByName(CControlUI* control, LPVOID data) {
    return detail::EqualNoCase(control->GetName().Str(), static_cast<LPCTSTR>(data)) ? control : nullptr;
}

// Accepts the first control that the search offers, so the search flags alone decide the hit
// (visible, hit-tested, topmost first).
CControlUI* CALLBACK FindHit(CControlUI* control, LPVOID) {
    return control;
}

// `index` is counted down on each class match, so it picks the zero-based nth match in the order
// the search visits controls.
struct ClassSearch {
    LPCTSTR className;
    int index;
};

// With index 1, the first match turns the count to 0 and is passed over, and the second match
// compares 0 and is returned. Class names are compared with case.
CControlUI* CALLBACK FindByClass(CControlUI* control, LPVOID data) {
    auto* search = static_cast<ClassSearch*>(data);
    if (std::wcscmp(control->GetClass(), search->className) == 0) {
        if (search->index-- == 0) {
            return control;
        }
    }
    return nullptr;
}

// Tab-stop controls in the order the tree search visits them; that order is the Tab order.
struct TabStops {
    std::vector<CControlUI*> controls;
};

// Always returns null so the search never stops early and covers the whole tree it is allowed to
// reach.
CControlUI* CALLBACK CollectTabStops(CControlUI* control, LPVOID data) {
    if ((control->GetControlFlags() & UIFLAG_TABSTOP) != 0 && control->IsKeyboardEnabled()) {
        static_cast<TabStops*>(data)->controls.push_back(control);
    }
    return nullptr;
}

// Reads a PNG's size from its header; false for anything else.
bool PngSize(const std::string& bytes, int* width, int* height) {
    // The first 24 bytes must hold the signature and the IHDR chunk name; width and height are
    // then big-endian 32-bit words at offsets 16 and 20. On false the outputs are left untouched.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return false;
    }
    auto word = [&bytes](size_t at) {
        return (static_cast<int>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<int>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<int>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<int>(static_cast<unsigned char>(bytes[at + 3]));
    };
    *width = word(16);
    *height = word(20);
    return true;
}

// Adds `item` to a list of notifiers, filters or option group members; false when it is null or there
// already.
template <typename T>
bool AddOnce(std::vector<T*>& list, T* item) {
    // Keeps each list free of duplicates, so an item added twice is still called only once and one
    // Remove call takes it out.
    if (!item || std::find(list.begin(), list.end(), item) != list.end()) {
        return false;
    }
    list.push_back(item);
    return true;
}

// False when `item` is not in the list.
template <typename T>
bool RemoveFrom(std::vector<T*>& list, T* item) {
    // Only the first occurrence is erased, which is enough because AddOnce never stores an item
    // twice.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

}  // namespace

// Every piece of manager state, kept out of the header; the destructor, ReapObjects and
// WM_NCDESTROY clear the raw control pointers here so none of them outlives its control.
struct CPaintManagerUI::Impl {
    HWND window = nullptr;
    CDuiString name;
    CControlUI* root = nullptr;
    CControlUI* focus = nullptr;
    CControlUI* hover = nullptr;
    CControlUI* hoverItem = nullptr;  // the list element holding `hover`
    // The control that got the left press; it receives mouse moves and the button-up until the
    // press ends.
    CControlUI* click = nullptr;
    // Only a flag that controls can query; no Win32 mouse capture is taken here.
    bool captured = false;
    POINT mouse{0, 0};
    std::vector<INotifyUI*> notifiers;
    std::vector<IMessageFilterUI*> preFilters;
    std::vector<IMessageFilterUI*> filters;
    std::map<std::wstring, CStdPtrArray> optionGroups;
    // Maps a control's own timer id to the window timer that drives it; WM_TIMER matches on
    // `windowTimer`.
    struct Timer {
        CControlUI* control;
        UINT id;
        UINT_PTR windowTimer;
    };
    std::vector<Timer> timers;
    UINT_PTR nextTimer = kFirstTimerId;
    SIZE initSize{0, 0};
    RECT sizeBox{0, 0, 0, 0};
    RECT caption{0, 0, 0, 0};
    SIZE roundCorner{0, 0};
    SIZE minInfo{0, 0};
    SIZE maxInfo{0, 0};
    int opacity = 255;
    bool backgroundTransparent = false;
    std::map<std::wstring, CDuiString> windowAttributes;
    std::map<std::wstring, CDuiString> defaultAttributes;
    std::map<int, TFontInfo> fonts;
    TFontInfo defaultFont;
    std::map<std::wstring, TImageInfo> images;
    // Starts true so that the first UpdateLayout lays out the root.
    bool updateNeeded = true;
    // True while an update message is queued, so that any number of invalidations between two
    // updates posts only one message.
    bool updatePosted = false;
    // Notifications sent with async set, delivered one per posted message in the order they were
    // sent.
    std::deque<TNotifyUI> asyncNotifies;
    // Controls handed over for deletion; they are deleted on the next update message or by the
    // destructor.
    std::vector<CControlUI*> delayedCleanup;
    std::unique_ptr<detail::Canvas> canvas = std::make_unique<detail::Canvas>();
    // Records posted to the window (WM_MENUCLICK) that the window has not freed yet.
    std::vector<std::unique_ptr<MenuCmd>> menuRecords;
    // Cleared when the manager goes, so that code which called out (a notification, an event) can tell
    // whether the manager still exists when it gets control back.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // If PostMessageW fails, the flag stays false so the next invalidation tries to post again.
    void PostUpdate() {
        if (window && !updatePosted && IsWindow(window)) {
            updatePosted = PostMessageW(window, detail::UpdateMessage(), 0, 0) != FALSE;
        }
    }

    // Ends the timers `match` selects; returns whether there were any.
    template <typename Match>
    bool KillTimers(Match match) {
        bool killed = false;
        // Erases while iterating: `erase` returns the next element, so the iterator only advances
        // on the else branch.
        for (auto it = timers.begin(); it != timers.end();) {
            if (match(*it)) {
                if (window) {
                    ::KillTimer(window, it->windowTimer);
                }
                it = timers.erase(it);
                killed = true;
            } else {
                ++it;
            }
        }
        return killed;
    }
};

CPaintManagerUI::CPaintManagerUI() : m_impl(std::make_unique<Impl>()) {}

// The alive flag is cleared first so that any caller further up the stack that is still inside a
// handler sees the manager as gone.
CPaintManagerUI::~CPaintManagerUI() {
    *m_impl->alive = false;
    if (m_impl->window) {
        detail::UnregisterManager(m_impl->window, this);
        // The window may already be destroyed; its timers then went with it, and only live windows
        // have theirs killed.
        if (IsWindow(m_impl->window)) {
            RemoveAllTimers();
        }
    }
    m_impl->focus = nullptr;
    m_impl->hover = nullptr;
    m_impl->hoverItem = nullptr;
    m_impl->click = nullptr;
    // The root field is cleared before the tree is deleted, so anything that reaches the manager
    // during the deletion finds no root.
    CControlUI* root = m_impl->root;
    m_impl->root = nullptr;
    delete root;
    // The list is swapped out before the deletions, so a deletion that adds to the list cannot
    // disturb this loop.
    std::vector<CControlUI*> delayed;
    delayed.swap(m_impl->delayedCleanup);
    for (CControlUI* control : delayed) {
        delete control;
    }
}

void CPaintManagerUI::Init(HWND window, LPCTSTR name) {
    // Re-binding to another window first removes this manager from the old window's lookup entry.
    if (m_impl->window) {
        detail::UnregisterManager(m_impl->window, this);
    }
    m_impl->window = window;
    m_impl->name = name;
    if (window) {
        detail::RegisterManager(window, this);
        detail::AttachToDisplay(window);
    }
}

HWND CPaintManagerUI::GetPaintWindow() const {
    return m_impl->window;
}

HDC CPaintManagerUI::GetPaintDC() const {
    return nullptr;
}

LPCTSTR CPaintManagerUI::GetName() const {
    return m_impl->name;
}

POINT CPaintManagerUI::GetMousePos() const {
    return m_impl->mouse;
}

SIZE CPaintManagerUI::GetClientSize() const {
    RECT rc{0, 0, 0, 0};
    if (m_impl->window) {
        GetClientRect(m_impl->window, &rc);
    }
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

SIZE CPaintManagerUI::GetInitSize() {
    return m_impl->initSize;
}

// The window is resized to this size only while no root is attached.
void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_impl->initSize = SIZE{cx, cy};
    if (!m_impl->root && m_impl->window && IsWindow(m_impl->window)) {
        SetWindowPos(m_impl->window, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

RECT& CPaintManagerUI::GetSizeBox() {
    return m_impl->sizeBox;
}

void CPaintManagerUI::SetSizeBox(RECT& rc) {
    m_impl->sizeBox = rc;
}

RECT& CPaintManagerUI::GetCaptionRect() {
    return m_impl->caption;
}

void CPaintManagerUI::SetCaptionRect(RECT& rc) {
    m_impl->caption = rc;
}

SIZE CPaintManagerUI::GetRoundCorner() const {
    return m_impl->roundCorner;
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_impl->roundCorner = SIZE{cx, cy};
}

SIZE CPaintManagerUI::GetMinInfo() const {
    return m_impl->minInfo;
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    m_impl->minInfo = SIZE{cx, cy};
}

SIZE CPaintManagerUI::GetMaxInfo() const {
    return m_impl->maxInfo;
}

void CPaintManagerUI::SetMaxInfo(int cx, int cy) {
    m_impl->maxInfo = SIZE{cx, cy};
}

void CPaintManagerUI::SetTransparent(int opacity) {
    // Clamped to 0..255, so 300 is stored as 255 and -5 as 0.
    m_impl->opacity = std::max(0, std::min(opacity, 255));
}

void CPaintManagerUI::SetBackgroundTransparent(bool transparent) {
    m_impl->backgroundTransparent = transparent;
}

LPCTSTR CPaintManagerUI::GetWindowAttribute(LPCTSTR name) const {
    // A null name looks up the empty key; an unknown name gives null rather than an empty string.
    auto it = m_impl->windowAttributes.find(name ? name : L"");
    return it == m_impl->windowAttributes.end() ? nullptr : it->second.GetData();
}

void CPaintManagerUI::SetWindowAttribute(LPCTSTR name, LPCTSTR value) {
    if (name) {
        m_impl->windowAttributes[name] = value;
    }
}

void CPaintManagerUI::AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic,
                              bool isDefault) {
    TFontInfo font;
    font.id = id;
    font.sFontName = name;
    font.iSize = size;
    font.bBold = bold;
    font.bUnderline = underline;
    font.bItalic = italic;
    // A font added again under the same id replaces the earlier one.
    m_impl->fonts[id] = font;
    if (isDefault) {
        m_impl->defaultFont = font;
    }
    // Font changes make the canvas drop the fonts it has built, so later painting builds them
    // again from the new settings.
    m_impl->canvas->ForgetFonts();
}

TFontInfo* CPaintManagerUI::GetDefaultFontInfo() {
    return &m_impl->defaultFont;
}

TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
    auto it = m_impl->fonts.find(id);
    // An unknown id falls back to the default font, so callers always get a non-null pointer.
    return it == m_impl->fonts.end() ? &m_impl->defaultFont : &it->second;
}

void CPaintManagerUI::SetDefaultFont(LPCTSTR name, int size, bool bold, bool underline, bool italic) {
    m_impl->defaultFont.sFontName = name;
    m_impl->defaultFont.iSize = size;
    m_impl->defaultFont.bBold = bold;
    m_impl->defaultFont.bUnderline = underline;
    m_impl->defaultFont.bItalic = italic;
    m_impl->canvas->ForgetFonts();
}

const TImageInfo* CPaintManagerUI::GetImage(LPCTSTR bitmap) {
    // Entries are cached by the exact name, including names whose file could not be read, so a
    // missing picture is looked up only once until the cache is cleared.
    const std::wstring key(bitmap ? bitmap : L"");
    auto it = m_impl->images.find(key);
    if (it != m_impl->images.end()) {
        return &it->second;
    }
    TImageInfo info;
    info.sPath = detail::PictureFile(key);
    std::string bytes;
    // `bExists` is set only when the name resolves to a path and its bytes can be read; a PNG
    // header then supplies the size, and other formats leave the size unset.
    info.bExists = !info.sPath.IsEmpty() && ReadResourceFile(info.sPath, &bytes);
    if (info.bExists) {
        PngSize(bytes, &info.nX, &info.nY);
    }
    // The returned pointer stays valid until this entry is removed, because map nodes do not move
    // when other entries are added.
    return &m_impl->images.emplace(key, info).first->second;
}

const TImageInfo* CPaintManagerUI::GetImageEx(LPCTSTR bitmap) {
    return GetImage(bitmap);
}

void CPaintManagerUI::RemoveImage(LPCTSTR bitmap) {
    m_impl->images.erase(bitmap ? bitmap : L"");
}

void CPaintManagerUI::RemoveAllImages() {
    m_impl->images.clear();
}

void CPaintManagerUI::ReloadSharedImages() {
    // The cached entries are dropped along with the decoded pictures, and a full repaint is posted
    // so every picture is looked up again.
    m_impl->images.clear();
    // A picture file may have been written anew under the same name: it is decoded again.
    detail::ForgetPictures();
    Invalidate();
}

void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR attributes) {
    if (controlName) {
        m_impl->defaultAttributes[controlName] = attributes;
    }
}

LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR controlName) const {
    auto it = m_impl->defaultAttributes.find(controlName ? controlName : L"");
    return it == m_impl->defaultAttributes.end() ? nullptr : it->second.GetData();
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    if (!root) {
        return false;
    }
    // Attaching the same root again keeps it; a different root replaces the old tree, which is
    // deleted.
    if (m_impl->root && m_impl->root != root) {
        CControlUI* old = m_impl->root;
        m_impl->root = nullptr;
        delete old;
    }
    m_impl->root = root;
    // Binds the whole tree to this manager before the layout pass is posted.
    InitControls(root, nullptr);
    NeedUpdate();
    return true;
}

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
    if (!control) {
        return false;
    }
    // Without an explicit parent the control keeps the parent it already has, so a subtree can be
    // rebound in place.
    control->SetManager(this, parent ? parent : control->GetParent(), true);
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
    if (!control) {
        return;
    }
    Impl& impl = *m_impl;
    // Each piece of state that points at the control or anything inside it is cleared, so none of
    // it is left pointing at a control on its way out.
    if (impl.focus && IsSelfOrInside(impl.focus, control)) {
        impl.focus = nullptr;
    }
    if (impl.hover && IsSelfOrInside(impl.hover, control)) {
        impl.hover = nullptr;
    }
    if (impl.hoverItem && IsSelfOrInside(impl.hoverItem, control)) {
        impl.hoverItem = nullptr;
    }
    if (impl.click && IsSelfOrInside(impl.click, control)) {
        impl.click = nullptr;
    }
    // Timers of the control and of all its descendants are killed at the window as well as dropped
    // from the list.
    impl.KillTimers([control](const Impl::Timer& timer) { return IsSelfOrInside(timer.control, control); });
    for (auto group = impl.optionGroups.begin(); group != impl.optionGroups.end();) {
        CStdPtrArray& members = group->second;
        members.erase(
            std::remove_if(members.begin(), members.end(),
                           [control](CControlUI* member) { return IsSelfOrInside(member, control); }),
            members.end());
        // A group left with no members is erased; otherwise the loop moves on to the next group.
        group = members.empty() ? impl.optionGroups.erase(group) : std::next(group);
    }
    // Queued notifications sent by the control or its descendants are dropped so they are never
    // delivered.
    impl.asyncNotifies.erase(std::remove_if(impl.asyncNotifies.begin(), impl.asyncNotifies.end(),
                                            [control](const TNotifyUI& msg) {
                                                return msg.pSender && IsSelfOrInside(msg.pSender, control);
                                            }),
                             impl.asyncNotifies.end());
    if (impl.root == control) {
        impl.root = nullptr;
    }
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* control) {
    if (!control) {
        return;
    }
    m_impl->delayedCleanup.push_back(control);
    // A posted update message is what empties the delayed list, so without a live window the
    // controls wait for the destructor.
    if (m_impl->window && IsWindow(m_impl->window)) {
        m_impl->PostUpdate();
    }
}

CControlUI* CPaintManagerUI::GetRoot() const {
    return m_impl->root;
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR name) const {
    if (!m_impl->root || !name) {
        return nullptr;
    }
    // Searches all controls, including hidden ones, and checks the root itself first; only the
    // first match is returned.
    return m_impl->root->FindControl(FindByName, const_cast<LPTSTR>(name), UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    if (!m_impl->root) {
        return nullptr;
    }
    // Only visible controls that pass the hit test at `pt` are candidates, the topmost first, so
    // the deepest control drawn on top wins.
    return m_impl->root->FindControl(FindHit, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* parent, POINT pt) const {
    if (!parent) {
        return nullptr;
    }
    return parent->FindControl(FindHit, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, LPCTSTR name) const {
    if (!parent || !name) {
        return nullptr;
    }
    return parent->FindControl(FindByName, const_cast<LPTSTR>(name), UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index) {
    if (!parent || !className) {
        return nullptr;
    }
    // Counted down by FindByClass as matches are found.
    ClassSearch search{className, index};
    return parent->FindControl(FindByClass, &search, UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::GetFocus() const {
    return m_impl->focus;
}

void CPaintManagerUI::SetFocus(CControlUI* control, bool focusWnd) {
    Impl& impl = *m_impl;
    // A local copy keeps the flag readable after the manager and its Impl have been destroyed by a
    // handler.
    std::shared_ptr<bool> alive = impl.alive;
    // A control of another manager, or one that is hidden or disabled, is ignored; a null control
    // clears the focus.
    if (control && (control->GetManager() != this || !control->IsVisible() || !control->IsEnabled())) {
        return;
    }
    // The focus event to `target` (its sender the control gaining the focus), then the notification.
    auto tell = [this, control](CControlUI* target, int type, LPCTSTR notification) {
        TEventUI event;
        event.Type = type;
        event.pSender = control;
        event.dwTimestamp = GetTickCount();
        target->Event(event);
        SendNotify(target, notification);
    };
    if (control != impl.focus) {
        CControlUI* old = impl.focus;
        // The focus is cleared before the old control is told, so its handlers see no focused
        // control and may set one themselves.
        impl.focus = nullptr;
        if (old) {
            tell(old, UIEVENT_KILLFOCUS, DUI_MSGTYPE_KILLFOCUS);
            if (!*alive) {
                return;
            }
        }
        // A handler of "killfocus" may have moved the focus or removed the control meanwhile.
        if (control && !impl.focus && control->GetManager() == this && control->IsVisible() &&
            control->IsEnabled()) {
            impl.focus = control;
            tell(control, UIEVENT_SETFOCUS, DUI_MSGTYPE_SETFOCUS);
            if (!*alive) {
                return;
            }
        }
    }
    // Independent of the control focus, the window itself takes the keyboard focus when asked and
    // not already focused.
    if (focusWnd && impl.window && IsWindow(impl.window) && ::GetFocus() != impl.window) {
        ::SetFocus(impl.window);
    }
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* control) {
    SetFocus(control);
}

bool CPaintManagerUI::SetNextTabControl(bool forward) {
    if (!m_impl->root) {
        return false;
    }
    TabStops stops;
    // Only visible, enabled controls are searched, and a tab stop also needs its keyboard input
    // enabled.
    m_impl->root->FindControl(CollectTabStops, &stops, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
    if (stops.controls.empty()) {
        return false;
    }
    const auto at = std::find(stops.controls.begin(), stops.controls.end(), m_impl->focus);
    const int count = static_cast<int>(stops.controls.size());
    int index;
    // With no focus, or with a focus that is not a tab stop, the first stop is used going forward
    // and the last going back.
    if (at == stops.controls.end()) {
        index = forward ? 0 : count - 1;
    } else {
        index = static_cast<int>(at - stops.controls.begin()) + (forward ? 1 : -1);
        // Wraps around: with 3 stops, moving forward from index 2 gives (3 + 3) % 3 = 0, and
        // moving back from 0 gives (-1 + 3) % 3 = 2.
        index = (index + count) % count;
    }
    CControlUI* next = stops.controls[static_cast<size_t>(index)];
    SetFocus(next);
    // A field reached with the keyboard has its text selected, so that typing replaces it, as desktop
    // fields do (a click keeps the caret instead); unless its "setfocus" handler moved the focus on.
    if (m_impl->focus == next) {
        if (auto* edit = static_cast<CEditUI*>(next->GetInterface(DUI_CTR_EDIT))) {
            edit->SetSelAll();
        } else if (auto* rich = static_cast<CRichEditUI*>(next->GetInterface(DUI_CTR_RICHEDIT))) {
            rich->SetSelAll();
        }
    }
    return true;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT timerId, UINT elapse) {
    Impl& impl = *m_impl;
    if (!control || !impl.window || !IsWindow(impl.window)) {
        return false;
    }
    for (const Impl::Timer& timer : impl.timers) {
        if (timer.control == control && timer.id == timerId) {
            // An existing pair keeps its window timer, so calling again only restarts it with the
            // new interval.
            return ::SetTimer(impl.window, timer.windowTimer, elapse, nullptr) != 0;
        }
    }
    // The counter advances even when the window refuses the timer, so that id is simply never
    // used.
    const UINT_PTR windowTimer = impl.nextTimer++;
    if (::SetTimer(impl.window, windowTimer, elapse, nullptr) == 0) {
        return false;
    }
    impl.timers.push_back(Impl::Timer{control, timerId, windowTimer});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT timerId) {
    // SetTimer keeps one timer per control and id.
    return m_impl->KillTimers([control, timerId](const Impl::Timer& timer) {
        // Returns true only when such a timer was running.
        return timer.control == control && timer.id == timerId;
    });
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    m_impl->KillTimers([control](const Impl::Timer& timer) { return timer.control == control; });
}

void CPaintManagerUI::RemoveAllTimers() {
    m_impl->KillTimers([](const Impl::Timer&) { return true; });
}

void CPaintManagerUI::SetCapture() {
    m_impl->captured = true;
}

void CPaintManagerUI::ReleaseCapture() {
    m_impl->captured = false;
}

bool CPaintManagerUI::IsCaptured() {
    return m_impl->captured;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    return AddOnce(m_impl->notifiers, notifier);
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    return RemoveFrom(m_impl->notifiers, notifier);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    Impl& impl = *m_impl;
    // The pointer position and time are stamped when the notification is sent, so a queued one
    // keeps the values of that moment.
    msg.ptMouse = impl.mouse;
    msg.dwTimestamp = GetTickCount();
    if (async) {
        // Each queued notification posts its own message, and each message delivers one
        // notification from the front of the queue.
        impl.asyncNotifies.push_back(msg);
        if (impl.window) {
            PostMessageW(impl.window, detail::AsyncNotifyMessage(), 0, 0);
        }
        return;
    }
    std::shared_ptr<bool> alive = impl.alive;
    // Notifiers are walked over a copy, so a notifier may add or remove notifiers while they are
    // being called.
    const std::vector<INotifyUI*> notifiers = impl.notifiers;
    for (INotifyUI* notifier : notifiers) {
        // A notifier may remove another (or the window may go) while notifications are delivered.
        if (!*alive) {
            return;
        }
        // A notifier removed by an earlier one during this pass is skipped; one added during the
        // pass is first called on the next notification.
        if (std::find(impl.notifiers.begin(), impl.notifiers.end(), notifier) == impl.notifiers.end()) {
            continue;
        }
        // An exception from one notifier is logged and the rest are still called.
        try {
            notifier->Notify(msg);
        } catch (const std::exception& error) {
            detail::Log().error("handling \"{}\" failed: {}", detail::Utf8(msg.sType.Str()), error.what());
        }
    }
}

void CPaintManagerUI::SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
    TNotifyUI msg;
    msg.pSender = control;
    msg.sType = type;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
    return AddOnce(m_impl->preFilters, filter);
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
    return RemoveFrom(m_impl->preFilters, filter);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
    return AddOnce(m_impl->filters, filter);
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
    return RemoveFrom(m_impl->filters, filter);
}

bool CPaintManagerUI::PreMessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    std::shared_ptr<bool> alive = m_impl->alive;
    // Pre-filters are also walked over a copy; the first one that sets `handled` ends the pass and
    // provides the result.
    const std::vector<IMessageFilterUI*> filters = m_impl->preFilters;
    for (IMessageFilterUI* filter : filters) {
        // Returning true when the manager is gone keeps the caller from dispatching a message
        // aimed at a destroyed window.
        if (!*alive) {
            return true;
        }
        bool handled = false;
        const LRESULT answer = filter->MessageHandler(message, wParam, lParam, handled);
        if (handled) {
            result = answer;
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::MessageLoop() {
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Messages a pre-filter handled are neither translated nor dispatched.
        if (!TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

bool CPaintManagerUI::TranslateMessage(const LPMSG msg) {
    if (!msg || !msg->hwnd) {
        return false;
    }
    // The window's own filters, then those of the windows it is a child of.
    HWND window = msg->hwnd;
    // Walks from the message's window up its chain of parent windows, at most 64 levels, asking
    // each window that has a manager in turn.
    for (int depth = 0; window && depth < 64; ++depth) {
        if (CPaintManagerUI* manager = detail::FindManager(window)) {
            LRESULT result = 0;
            try {
                if (manager->PreMessageHandler(msg->message, msg->wParam, msg->lParam, result)) {
                    return true;
                }
            } catch (const std::exception& error) {
                detail::Log().error("a message filter failed: {}", error.what());
                // A throwing filter counts as having handled the message, so it is not dispatched.
                return true;
            }
        }
        // The walk stops at the first top-level window, since a window without WS_CHILD has no
        // parent in this chain.
        if (!(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)) {
            break;
        }
        window = GetParent(window);
    }
    return false;
}

bool CPaintManagerUI::MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    Impl& impl = *m_impl;
    if (!impl.window) {
        return false;
    }
    std::shared_ptr<bool> alive = impl.alive;
    {
        // Message filters see every message before any built-in handling; a filter can take over a
        // message completely.
        const std::vector<IMessageFilterUI*> filters = impl.filters;
        for (IMessageFilterUI* filter : filters) {
            bool handled = false;
            const LRESULT answer = filter->MessageHandler(message, wParam, lParam, handled);
            // Checked right after each call because a filter may have destroyed the window and
            // this manager.
            if (!*alive) {
                return true;
            }
            if (handled) {
                result = answer;
                return true;
            }
        }
    }

    auto makeEvent = [&impl](int type, CControlUI* sender, WPARAM eventWParam = 0, LPARAM eventLParam = 0) {
        TEventUI event;
        event.Type = type;
        event.pSender = sender;
        event.dwTimestamp = GetTickCount();
        event.ptMouse = impl.mouse;
        event.wKeyState = 0;
        event.wParam = eventWParam;
        event.lParam = eventLParam;
        return event;
    };
    // The control under the pointer of a mouse message, the layout brought up to date first.
    auto controlAtPointer = [this, &impl, lParam] {
        // The layout is brought up to date before the hit test, so a mouse message never hits
        // controls at stale positions.
        UpdateLayout();
        impl.mouse = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        return FindControl(impl.mouse);
    };

    // Display messages are handled before any other case and always count as handled.
    if (detail::HandleDisplayMessage(impl.window, message, wParam)) {
        result = 0;
        return true;
    }
    if (message == detail::UpdateMessage()) {
        // Cleared first, so that changes made while painting can post another update.
        impl.updatePosted = false;
        std::vector<CControlUI*> delayed;
        delayed.swap(impl.delayedCleanup);
        for (CControlUI* control : delayed) {
            delete control;
        }
        UpdateLayout();
        // An installed renderer paints the root itself; otherwise the canvas is painted and shown,
        // and only while the window is shown on the display.
        IRenderUI* renderer = GetRenderer();
        if (renderer && impl.root) {
            renderer->Paint(impl.window, impl.root);
        } else if (impl.root && detail::IsShownOnDisplay(impl.window)) {
            if (detail::Canvas* canvas = detail::PaintWindow(this)) {
                detail::PresentOnDisplay(impl.window, *canvas);
            }
        }
        result = 0;
        return true;
    }
    if (message == detail::AsyncNotifyMessage()) {
        if (!impl.asyncNotifies.empty()) {
            TNotifyUI msg = impl.asyncNotifies.front();
            impl.asyncNotifies.pop_front();
            SendNotify(msg, false);
        }
        result = 0;
        return true;
    }
    if (message == detail::WindowInitMessage()) {
        SendNotify(impl.root, DUI_MSGTYPE_WINDOWINIT);
        result = 0;
        return true;
    }

    switch (message) {
        case WM_SIZE:
            // Marks the layout stale and lays out at once, then posts an update to repaint. False
            // lets the window's default handling run as well.
            impl.updateNeeded = true;
            UpdateLayout();
            if (impl.root) {
                impl.PostUpdate();
            }
            return false;
        case WM_TIMER:
            // Only timers set through SetTimer are matched; other timer ids fall through to the
            // window. The event carries the control's own timer id in wParam.
            for (const Impl::Timer& timer : impl.timers) {
                if (timer.windowTimer == wParam) {
                    TEventUI event = makeEvent(UIEVENT_TIMER, timer.control, timer.id, lParam);
                    timer.control->Event(event);
                    result = 0;
                    return true;
                }
            }
            return false;
        case WM_MOUSEMOVE: {
            CControlUI* control = controlAtPointer();
            // The list element holding the control under the pointer is under the pointer too: a menu item
            // lights up whichever of its parts the pointer is on.
            CControlUI* item = control;
            // Climbs from the control under the pointer to the nearest list element holding it,
            // which is null when there is none.
            while (item && !item->GetInterface(DUI_CTR_LISTITEM)) {
                item = item->GetParent();
            }
            if (control != impl.hover || item != impl.hoverItem) {
                // Pointer moving from label A to icon B inside list element L: left is {A, L} and
                // entered is {B, L}, so A gets a leave event and B an enter event, while L, which
                // is in both, gets neither.
                CControlUI* const left[] = {impl.hover, impl.hoverItem != impl.hover ? impl.hoverItem : nullptr};
                CControlUI* const entered[] = {control, item != control ? item : nullptr};
                impl.hover = control;
                impl.hoverItem = item;
                for (CControlUI* old : left) {
                    if (old && old != control && old != item) {
                        TEventUI event = makeEvent(UIEVENT_MOUSELEAVE, old);
                        old->Event(event);
                        if (!*alive) {
                            return true;
                        }
                    }
                }
                for (CControlUI* now : entered) {
                    // Enter events stop once a handler has changed the hover control, so controls
                    // no longer under the pointer are not told they were entered.
                    if (now && now != left[0] && now != left[1] && impl.hover == control) {
                        TEventUI event = makeEvent(UIEVENT_MOUSEENTER, now);
                        now->Event(event);
                        if (!*alive) {
                            return true;
                        }
                    }
                }
            }
            // While a button is held the pressed control gets the moves, even outside it, which
            // lets a drag keep working.
            CControlUI* target = impl.click ? impl.click : impl.hover;
            if (target) {
                TEventUI event = makeEvent(UIEVENT_MOUSEMOVE, target);
                target->Event(event);
            }
            return false;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            CControlUI* control = controlAtPointer();
            // A hit in a control that belongs to another manager is not handled here.
            if (!control || control->GetManager() != this) {
                return false;
            }
            impl.click = control;
            // Only tab stops with keyboard input take the focus on a click; other controls get the
            // press without changing the focus.
            if ((control->GetControlFlags() & UIFLAG_TABSTOP) != 0 && control->IsKeyboardEnabled()) {
                SetFocus(control);
                if (!*alive) {
                    return true;
                }
            }
            // A focus handler may have cleared or replaced the pressed control; the press then
            // ends here and is reported as handled.
            if (impl.click != control) {
                return true;
            }
            TEventUI event = makeEvent(message == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK,
                                       control, wParam, lParam);
            control->Event(event);
            return false;
        }
        case WM_LBUTTONUP: {
            // The button-up goes to the control that got the press, wherever the pointer is now,
            // so there is no hit test here.
            impl.mouse = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            CControlUI* control = impl.click;
            impl.click = nullptr;
            if (!control) {
                return false;
            }
            TEventUI event = makeEvent(UIEVENT_BUTTONUP, control, wParam, lParam);
            control->Event(event);
            return false;
        }
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP: {
            CControlUI* control = controlAtPointer();
            if (!control) {
                return false;
            }
            // The right button-up is reported as a context-menu event to the control under the
            // pointer.
            TEventUI event = makeEvent(message == WM_RBUTTONDOWN ? UIEVENT_RBUTTONDOWN : UIEVENT_CONTEXTMENU,
                                       control, wParam, lParam);
            control->Event(event);
            return false;
        }
        case WM_MOUSEWHEEL:
            if (impl.hover) {
                TEventUI event = makeEvent(UIEVENT_SCROLLWHEEL, impl.hover, wParam, lParam);
                impl.hover->Event(event);
            }
            return false;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR: {
            // Key state is tracked before anything else, so presses of Shift and Ctrl, including
            // those around Tab, are counted.
            FollowHeldKeys(message, wParam);
            CControlUI* control = impl.focus;
            if (message == WM_KEYDOWN && wParam == VK_TAB) {
                // GetKeyState is negative while Shift is down, so Shift+Tab moves backward. The
                // Tab press is consumed even when no tab stop takes the focus.
                SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
                return true;
            }
            if (!control) {
                return false;
            }
            int type = UIEVENT_KEYDOWN;
            if (message == WM_KEYUP || message == WM_SYSKEYUP) {
                type = UIEVENT_KEYUP;
            } else if (message == WM_CHAR) {
                type = UIEVENT_CHAR;
            } else if (message == WM_SYSKEYDOWN) {
                type = UIEVENT_SYSKEY;
            }
            TEventUI event = makeEvent(type, control, wParam, lParam);
            // For WM_CHAR wParam is the character typed; for key messages it is the virtual key
            // code.
            event.chKey = static_cast<TCHAR>(wParam);
            event.wKeyState = HeldKeys(message, wParam);
            control->Event(event);
            return false;
        }
        case WM_KILLFOCUS:
            // Losing the window focus ends any press and capture, so a button-up delivered
            // elsewhere cannot leave a control pressed.
            impl.click = nullptr;
            impl.captured = false;
            return false;
        case WM_DESTROY:
            // Timers are killed here, while the window still exists to own them.
            RemoveAllTimers();
            detail::DetachFromDisplay(impl.window);
            return false;
        case WM_NCDESTROY:
            // The controls outlive the window (they belong to the window object), but nothing may reach
            // the window through them any more.
            impl.focus = nullptr;
            impl.hover = nullptr;
            impl.hoverItem = nullptr;
            impl.click = nullptr;
            // The window is gone, so the timer list is only forgotten and no KillTimer call is
            // needed.
            impl.timers.clear();
            detail::UnregisterManager(impl.window, this);
            return false;
        default:
            return false;
    }
}

bool CPaintManagerUI::AddOptionGroup(LPCTSTR groupName, CControlUI* control) {
    if (!groupName || !control) {
        return false;
    }
    // The group is created on first use; adding a control already in the group returns false.
    return AddOnce(m_impl->optionGroups[groupName], control);
}

CStdPtrArray* CPaintManagerUI::GetOptionGroup(LPCTSTR groupName) {
    auto it = m_impl->optionGroups.find(groupName ? groupName : L"");
    return it == m_impl->optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(LPCTSTR groupName, CControlUI* control) {
    auto it = m_impl->optionGroups.find(groupName ? groupName : L"");
    if (it == m_impl->optionGroups.end()) {
        return;
    }
    CStdPtrArray& members = it->second;
    members.erase(std::remove(members.begin(), members.end(), control), members.end());
    // A group left empty is erased, so GetOptionGroup then returns null for it.
    if (members.empty()) {
        m_impl->optionGroups.erase(it);
    }
}

void CPaintManagerUI::RemoveAllOptionGroups() {
    m_impl->optionGroups.clear();
}

void CPaintManagerUI::Invalidate() {
    m_impl->canvas->InvalidateAll();
    // Invalidation only marks the canvas; the painting itself happens on the posted update
    // message.
    m_impl->PostUpdate();
}

void CPaintManagerUI::Invalidate(RECT& rc) {
    m_impl->canvas->Invalidate(rc);
    m_impl->PostUpdate();
}

void CPaintManagerUI::NeedUpdate() {
    m_impl->updateNeeded = true;
    m_impl->PostUpdate();
}

bool CPaintManagerUI::IsUpdateNeeded() const {
    return m_impl->updateNeeded;
}

void CPaintManagerUI::UpdateLayout() {
    Impl& impl = *m_impl;
    if (!impl.updateNeeded || !impl.root || !impl.window || !IsWindow(impl.window)) {
        return;
    }
    // Cleared before SetPos, so a control that asks for another layout during it sets the flag
    // again and gets a further pass.
    impl.updateNeeded = false;
    RECT client{0, 0, 0, 0};
    GetClientRect(impl.window, &client);
    // The root always spans the whole client area; its children are placed from there.
    impl.root->SetPos(client, false);
    // Anything may have moved.
    impl.canvas->InvalidateAll();
}

CPaintManagerUI* CPaintManagerUI::FromWindow(HWND window) {
    return detail::FindManager(window);
}

void CPaintManagerUI::DeletePtr(void* ptr) {
    if (!ptr) {
        return;
    }
    // Menu records are owned by this manager from NewMenuRecord until the window hands them back
    // here.
    auto& records = m_impl->menuRecords;
    const auto found =
        std::find_if(records.begin(), records.end(),
                     [ptr](const std::unique_ptr<MenuCmd>& record) { return record.get() == ptr; });
    // A pointer not found among the records is logged and not freed, since this manager never
    // allocated it.
    if (found == records.end()) {
        detail::Log().error("DeletePtr: a pointer this window was not given; left alone");
        return;
    }
    records.erase(found);
}

namespace detail {

Canvas& CanvasOf(CPaintManagerUI& manager) {
    return *manager.m_impl->canvas;
}

MenuCmd* NewMenuRecord(CPaintManagerUI& manager) {
    // The unique_ptr keeps the record at one address while the vector grows, so the pointer posted
    // to the window stays valid until DeletePtr.
    manager.m_impl->menuRecords.push_back(std::make_unique<MenuCmd>());
    return manager.m_impl->menuRecords.back().get();
}

Canvas* PaintWindow(CPaintManagerUI* manager) {
    if (!manager || !manager->GetRoot()) {
        return nullptr;
    }
    // The layout is brought up to date before painting, so the canvas is painted with current
    // positions.
    manager->UpdateLayout();
    Canvas& canvas = CanvasOf(*manager);
    SIZE round = manager->GetRoundCorner();
    canvas.Paint(manager, manager->GetRoot(), manager->GetClientSize(), round);
    // Null when the canvas has no surface after painting, so callers show nothing.
    return canvas.Surface() ? &canvas : nullptr;
}

}  // namespace detail

}  // namespace DuiLib

/*
 * Drives the toolkit's windows for automation: it lists windows, controls and hosted pages,
 * clicks, types, presses keys, selects items, takes pictures and runs page scripts. Any action
 * that touches a window goes through OnWindowThread. A caller on another thread registers a Task
 * under a fresh id in the shared TheTasks map, posts detail::AutomationMessage with that id, and
 * waits on the task. detail::RunAutomationTask, given the id on the window's thread, takes the
 * task out of the map, runs it and finishes it. Controls are found by name among the visible ones,
 * in depth-first order. Out-parameters are written only when the work on the window thread reports
 * success.
 */
#include "platform/duilib/Automation.h"

#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/DisplayHost.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/WindowGeometry.h"

namespace DuiLib {

// --- Running work on a window's thread -------------------------------------------------------------

namespace {

// A caller waits at most this long for a task once it has been posted. It checks every kCheckStep
// so that it also notices a window that went away before the task started.
constexpr auto kAnswerLimit = std::chrono::seconds(60);
constexpr auto kCheckStep = std::chrono::milliseconds(100);

// One piece of work handed to a window's thread. `lock` guards started, done and result. `started`
// is set only by RunAutomationTask. `done` and `result` are set only through Finish.
struct Task {
    std::function<bool()> work;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    bool result = false;

    // The first call decides the result; later calls only wake the waiter again. If
    // ReleaseAutomationCaller has already finished a task with true, the work's own Finish(false)
    // at its end changes nothing.
    void Finish(bool value) {
        std::lock_guard<std::mutex> guard(lock);
        if (!done) {
            done = true;
            result = value;
        }
        changed.notify_all();
    }
};

// The tasks posted but not yet taken by their window thread, keyed by the id carried in the
// message's WPARAM. Ids start at 1 and only grow.
struct Tasks {
    std::mutex lock;
    std::map<WPARAM, std::shared_ptr<Task>> waiting;
    WPARAM next = 1;
};

// Allocated once and never destroyed, so the map still exists for any thread that reaches it late
// in the process's life.
Tasks& TheTasks() {
    static Tasks* tasks = new Tasks();
    return *tasks;
}

// The tasks running on this thread, innermost last.
thread_local std::vector<std::shared_ptr<Task>> t_running;

// Returns work()'s result, or false when the window is missing, the post fails, the window goes
// before the task starts, or the limit passes. On the window's own thread the work runs directly,
// with no task or message.
bool OnWindowThread(HWND window, std::function<bool()> work) {
    if (!window || !IsWindow(window)) {
        return false;
    }
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        return work();
    }
    // The task is shared between this waiter and RunAutomationTask, so whichever side ends last
    // keeps it alive.
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    Tasks& tasks = TheTasks();
    WPARAM id;
    {
        std::lock_guard<std::mutex> guard(tasks.lock);
        id = tasks.next++;
        tasks.waiting[id] = task;
    }
    // Erasing the id makes a late RunAutomationTask for it return without running anything.
    // Erasing an id that is already gone is harmless, so this runs on every exit path.
    auto forget = [&tasks, id] {
        std::lock_guard<std::mutex> guard(tasks.lock);
        tasks.waiting.erase(id);
    };
    if (!PostMessageW(window, detail::AutomationMessage(), id, 0)) {
        forget();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    std::unique_lock<std::mutex> lock(task->lock);
    // Waits in steps rather than once so that the window and deadline checks below run even when
    // nothing notifies.
    while (!task->done) {
        task->changed.wait_for(lock, kCheckStep);
        if (task->done) {
            break;
        }
        // A task that never started because its window went (its message was dropped) gets no answer.
        if ((!task->started && !IsWindow(window)) || std::chrono::steady_clock::now() >= deadline) {
            // Both locks are taken in the order tasks.lock, then task->lock, as RunAutomationTask
            // does, so the task lock is dropped while the map entry is erased.
            lock.unlock();
            forget();
            lock.lock();
            // The window thread may have taken the task between the check above and forget(). If
            // it has started and the deadline is not yet reached, the wait goes on for its answer.
            if (!task->started || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
    }
    // A task given up on counts as false, even if its work later returns true.
    const bool result = task->done && task->result;
    lock.unlock();
    forget();
    return result;
}

}  // namespace

namespace detail {

// Runs on the window's thread for a posted id. An id that is no longer in the map was abandoned by
// its caller and is skipped.
void RunAutomationTask(WPARAM id) {
    std::shared_ptr<Task> task;
    {
        Tasks& tasks = TheTasks();
        std::lock_guard<std::mutex> guard(tasks.lock);
        auto it = tasks.waiting.find(id);
        if (it == tasks.waiting.end()) {
            return;
        }
        task = it->second;
        // Removing the entry under the map lock makes the caller's later forget() a no-op and
        // keeps a repeated message from running the work twice.
        tasks.waiting.erase(it);
    }
    {
        std::lock_guard<std::mutex> guard(task->lock);
        // Set under the task's lock so that the caller's recheck after forget() sees it and keeps
        // waiting instead of giving up.
        task->started = true;
    }
    // Recorded so that ReleaseAutomationCaller, called from inside the work, can reach this task;
    // nested tasks push and pop in stack order.
    t_running.push_back(task);
    bool result = false;
    // An exception thrown by the work is logged and counts as false. The waiter is still finished,
    // so it does not wait out the full limit.
    try {
        result = task->work();
    } catch (const std::exception& error) {
        Log().error("automation failed: {}", error.what());
    }
    t_running.pop_back();
    task->Finish(result);
}

// Called from inside work on the window's thread: every task running on this thread reports true
// to its caller at once, while the work itself goes on. For example, work that enters a loop can
// release its caller before the loop returns.
void ReleaseAutomationCaller() {
    for (const std::shared_ptr<Task>& task : t_running) {
        task->Finish(true);
    }
}

}  // namespace detail

// --- Finding controls ------------------------------------------------------------------------------

namespace {

// Pre-order walk: a control comes before its children, and an invisible control hides its whole
// subtree. The root has depth 0, its items depth 1, and so on.
void CollectVisible(CControlUI* control, int depth, std::vector<std::pair<CControlUI*, int>>* out) {
    if (!control || !control->IsVisible()) {
        return;
    }
    out->emplace_back(control, depth);
    if (auto* container = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"))) {
        // A list's header is an item of the layout but not an element.
        if (auto* list = static_cast<CListUI*>(control->GetInterface(DUI_CTR_LIST))) {
            if (CListHeaderUI* header = list->GetHeader()) {
                // The header is added before the list's items, at the same depth as they are.
                CollectVisible(header, depth + 1, out);
            }
        }
        for (int i = 0; i < container->GetCount(); ++i) {
            CollectVisible(container->GetItemAt(i), depth + 1, out);
        }
    }
}

std::vector<std::pair<CControlUI*, int>> VisibleControls(CPaintManagerUI* manager) {
    std::vector<std::pair<CControlUI*, int>> controls;
    // The layout is brought up to date first, so visibility and positions reflect pending changes.
    manager->UpdateLayout();
    CollectVisible(manager->GetRoot(), 0, &controls);
    return controls;
}

// "name" or "name#n" (the n-th visible control of that name, from 1).
CControlUI* FindVisible(CPaintManagerUI* manager, const std::wstring& selector) {
    // For example "ok#2" gives name "ok" and wanted 2. "ok#" and "ok#2x" are taken whole as names.
    // At most six digits are accepted, so stoi cannot overflow.
    std::wstring name = selector;
    int wanted = 1;
    const size_t hash = selector.rfind(L'#');
    if (hash != std::wstring::npos && hash + 1 < selector.size() && selector.size() - hash <= 7 &&
        selector.find_first_not_of(L"0123456789", hash + 1) == std::wstring::npos) {
        name = selector.substr(0, hash);
        wanted = std::stoi(selector.substr(hash + 1));
    }
    // "#3" (empty name) and "ok#0" find nothing.
    if (name.empty() || wanted < 1) {
        return nullptr;
    }
    for (const auto& entry : VisibleControls(manager)) {
        // Names are compared with detail::EqualNoCase; wanted counts down over the matches in walk
        // order.
        if (detail::EqualNoCase(entry.first->GetName().Str(), name) && --wanted == 0) {
            return entry.first;
        }
    }
    return nullptr;
}

// Checks only the window's own WS_VISIBLE bit, not whether its owner or parent is shown.
bool WindowUsable(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0 && IsWindowEnabled(window);
}

// Runs `action` on the window's thread with the named control when the window and the control can be
// used as a person would.
bool WithControl(HWND window, const std::wstring& name,
                 const std::function<bool(CPaintManagerUI*, CControlUI*)>& action) {
    // The name and action are copied into the work, which may run on another thread. A missing,
    // disabled or invisible control gives false without calling the action.
    return OnWindowThread(window, [window, name, action] {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        if (!manager || !WindowUsable(window)) {
            return false;
        }
        CControlUI* control = FindVisible(manager, name);
        if (!control || !control->IsEnabled()) {
            return false;
        }
        return action(manager, control);
    });
}

// Integer midpoint: a control spanning left 10 to right 31 gives x = 10 + 21/2 = 20.
POINT Center(CControlUI* control) {
    const RECT& rc = control->GetPos();
    return POINT{rc.left + (rc.right - rc.left) / 2, rc.top + (rc.bottom - rc.top) / 2};
}

void SendEvent(CControlUI* control, int type, POINT pt) {
    TEventUI event;
    event.Type = type;
    event.pSender = control;
    event.dwTimestamp = GetTickCount();
    event.ptMouse = pt;
    control->Event(event);
}

// Only tab-stop, keyboard-enabled controls take the focus. The result is false when the control no
// longer belongs to this manager afterwards; callers then stop but still report true.
bool Focus(CPaintManagerUI* manager, CControlUI* control) {
    if ((control->GetControlFlags() & UIFLAG_TABSTOP) != 0 && control->IsKeyboardEnabled()) {
        manager->SetFocus(control);
    }
    return control->GetManager() == manager;
}

// Hands a message to the window as its message loop would: the pre-translation filters, then the window.
void Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A WM_CHAR, key or other message goes first to the toolkit's pre-translation filters, and
    // reaches the window procedure only when none of them consumes it.
    MSG msg{window, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
        DispatchMessageW(&msg);
    }
}

// The class name without a trailing "UI": "ButtonUI" gives "Button", while "UI" alone stays as it
// is.
std::wstring KindOf(CControlUI* control) {
    std::wstring kind = control->GetClass();
    if (kind.size() > 2 && kind.compare(kind.size() - 2, 2, L"UI") == 0) {
        kind.erase(kind.size() - 2);
    }
    return kind;
}

int VirtualKey(const std::wstring& name) {
    static const std::map<std::wstring, int> kKeys = {
        {L"return", VK_RETURN},   {L"enter", VK_RETURN},  {L"escape", VK_ESCAPE},  {L"esc", VK_ESCAPE},
        {L"tab", VK_TAB},         {L"back", VK_BACK},     {L"backspace", VK_BACK}, {L"delete", VK_DELETE},
        {L"del", VK_DELETE},      {L"space", VK_SPACE},   {L"up", VK_UP},          {L"down", VK_DOWN},
        {L"left", VK_LEFT},       {L"right", VK_RIGHT},   {L"home", VK_HOME},      {L"end", VK_END},
        {L"pageup", VK_PRIOR},    {L"pagedown", VK_NEXT}, {L"insert", VK_INSERT},  {L"ctrl", VK_CONTROL},
        {L"control", VK_CONTROL}, {L"alt", VK_MENU},      {L"shift", VK_SHIFT},
    };
    // Named keys are matched in lower case, so "Enter", "ENTER" and "enter" are the same key.
    const std::wstring lower = detail::Lower(name);
    auto it = kKeys.find(lower);
    if (it != kKeys.end()) {
        return it->second;
    }
    // F1 to F12; the name comes from outside, so a long digit string is refused by its length, not
    // converted.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == L'f' &&
        lower.find_first_not_of(L"0123456789", 1) == std::wstring::npos) {
        // "f12" gives 12 and VK_F1 + 11. "f0" and "f13" fall through and, being longer than one
        // character, give 0.
        const int number = std::stoi(lower.substr(1));
        if (number >= 1 && number <= 12) {
            return VK_F1 + number - 1;
        }
    }
    // A single ASCII letter or digit maps to its upper-case character, which is its virtual-key
    // code: "a" gives 'A'. Other characters give 0.
    if (name.size() == 1 && std::iswalnum(static_cast<wint_t>(name[0])) && name[0] < 0x80) {
        return static_cast<int>(std::towupper(static_cast<wint_t>(name[0])));
    }
    return 0;
}

// The keys of "Ctrl+Alt+A" in order; empty when a part names no key. A "+" as the key itself ("Ctrl++")
// is not supported; an empty part fails.
std::vector<int> KeyCombination(const std::wstring& key) {
    // For example "Ctrl+Alt+A" gives VK_CONTROL, VK_MENU, 'A'. The loop runs while start <= size,
    // so a trailing empty part is still looked up: "Ctrl+" and "" both fail.
    std::vector<int> keys;
    size_t start = 0;
    while (start <= key.size()) {
        size_t plus = key.find(L'+', start);
        const std::wstring part =
            key.substr(start, plus == std::wstring::npos ? std::wstring::npos : plus - start);
        const int vk = VirtualKey(part);
        if (vk == 0) {
            return {};
        }
        keys.push_back(vk);
        if (plus == std::wstring::npos) {
            break;
        }
        start = plus + 1;
    }
    return keys;
}

}  // namespace

namespace Automation {

// Runs on the caller's thread, reading only what Win32 returns for each registered window. Windows
// already destroyed are skipped.
std::vector<WindowEntry> ListWindows() {
    std::vector<WindowEntry> entries;
    for (const detail::RegisteredWindow& registered : detail::RegisteredWindows()) {
        HWND window = registered.window;
        if (!IsWindow(window)) {
            continue;
        }
        WindowEntry entry;
        entry.window = window;
        entry.className = registered.className;
        const int length = GetWindowTextLengthW(window);
        // One extra character for the terminator; the string is then cut to the count actually
        // copied, which may be shorter if the caption changed meanwhile.
        std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
        caption.resize(static_cast<size_t>(GetWindowTextW(window, caption.data(), length + 1)));
        entry.caption = caption;
        entry.visible = (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
        entry.modal = registered.modal;
        entry.enabled = IsWindowEnabled(window) != FALSE;
        entry.owner = GetWindow(window, GW_OWNER);
        // A zero rectangle is left in place if GetWindowRect fails.
        entry.rect = RECT{0, 0, 0, 0};
        GetWindowRect(window, &entry.rect);
        entries.push_back(entry);
    }
    return entries;
}

bool DumpWindow(HWND window, std::vector<ControlEntry>* out) {
    if (!out) {
        return false;
    }
    std::vector<ControlEntry> entries;
    // Entries are gathered on the window's thread into a local vector and moved out only when the
    // window had a paint manager and a root.
    const bool found = OnWindowThread(window, [window, &entries] {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        if (!manager || !manager->GetRoot()) {
            return false;
        }
        CControlUI* focus = manager->GetFocus();
        for (const auto& item : VisibleControls(manager)) {
            CControlUI* control = item.first;
            ControlEntry entry;
            entry.depth = item.second;
            entry.name = control->GetName().Str();
            entry.kind = KindOf(control);
            entry.text = control->GetText().Str();
            entry.tooltip = control->GetToolTip().Str();
            entry.enabled = control->IsEnabled();
            entry.focused = control == focus;
            // -1 means "no selection state"; the else-if chain below sets it by the first
            // interface that matches, in this order.
            entry.selected = -1;
            entry.rect = control->GetPos();
            if (auto* edit = static_cast<CEditUI*>(control->GetInterface(DUI_CTR_EDIT))) {
                entry.text = edit->GetShownText().Str();
                entry.value = entry.text;
            } else if (auto* rich = static_cast<CRichEditUI*>(control->GetInterface(DUI_CTR_RICHEDIT))) {
                entry.text = rich->GetShownText().Str();
                entry.value = entry.text;
            } else if (auto* option = static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION))) {
                entry.selected = option->IsSelected() ? 1 : 0;
            } else if (auto* tab = static_cast<CTabLayoutUI*>(control->GetInterface(DUI_CTR_TABLAYOUT))) {
                entry.selected = tab->GetCurSel();
            } else if (auto* combo = static_cast<CComboUI*>(control->GetInterface(DUI_CTR_COMBO))) {
                entry.selected = combo->GetCurSel();
                entry.value = combo->GetText().Str();
            } else if (auto* list = static_cast<CListUI*>(control->GetInterface(DUI_CTR_LIST))) {
                // A list that is also a menu reports no selection.
                entry.selected = control->GetInterface(DUI_CTR_MENU) ? -1 : list->GetCurSel();
            } else if (auto* progress = static_cast<CProgressUI*>(control->GetInterface(DUI_CTR_PROGRESS))) {
                // For example a progress at 30 of 100 gives "30/100".
                entry.value =
                    std::to_wstring(progress->GetValue()) + L"/" + std::to_wstring(progress->GetMaxValue());
            } else if (!control->GetInterface(DUI_CTR_MENUELEMENT)) {
                // List items report whether they are selected, except those that are menu
                // elements.
                if (auto* element = static_cast<IListItemUI*>(control->GetInterface(DUI_CTR_LISTITEM))) {
                    entry.selected = element->IsSelected() ? 1 : 0;
                }
            }
            entries.push_back(entry);
        }
        return true;
    });
    if (found) {
        *out = std::move(entries);
    }
    return found;
}

// Returns true whenever the window and control were usable, even if the focus change or
// button-down removed the control and the click went no further.
bool Click(HWND window, const std::wstring& control) {
    return WithControl(window, control, [](CPaintManagerUI* manager, CControlUI* target) {
        const POINT pt = Center(target);
        if (!Focus(manager, target)) {
            return true;
        }
        SendEvent(target, UIEVENT_BUTTONDOWN, pt);
        // The button-down handler may move or remove the control, so the release is sent only
        // while it still belongs to this manager.
        if (target->GetManager() != manager) {
            return true;
        }
        // Nothing of the control is touched after the release: its handler may remove it.
        SendEvent(target, UIEVENT_BUTTONUP, pt);
        return true;
    });
}

bool SetText(HWND window, const std::wstring& control, const std::wstring& text) {
    // Only writable edit and rich-edit controls accept text; any other kind, or a read-only one,
    // gives false.
    return WithControl(window, control, [&text](CPaintManagerUI*, CControlUI* target) {
        if (auto* edit = static_cast<CEditUI*>(target->GetInterface(DUI_CTR_EDIT))) {
            if (edit->IsReadOnly()) {
                return false;
            }
            edit->SetText(text.c_str());
            return true;
        }
        if (auto* rich = static_cast<CRichEditUI*>(target->GetInterface(DUI_CTR_RICHEDIT))) {
            if (rich->IsReadOnly()) {
                return false;
            }
            rich->SetText(text.c_str());
            return true;
        }
        return false;
    });
}

bool TypeText(HWND window, const std::wstring& control, const std::wstring& text) {
    return WithControl(window, control, [window, &text](CPaintManagerUI* manager, CControlUI* target) {
        if (!Focus(manager, target)) {
            return true;
        }
        // One WM_CHAR per UTF-16 unit, each with a repeat count of 1. Typing stops if a
        // character's handling destroyed the window.
        for (wchar_t ch : text) {
            if (!IsWindow(window)) {
                break;
            }
            Deliver(window, WM_CHAR, static_cast<WPARAM>(ch), 1);
        }
        return true;
    });
}

bool PressKey(HWND window, const std::wstring& control, const std::wstring& key) {
    // The combination is parsed before any thread switch, so an unknown key name fails without
    // touching the window.
    const std::vector<int> keys = KeyCombination(key);
    if (keys.empty()) {
        return false;
    }
    // Presses the keys in order and releases them in reverse. For Alt+F4, Alt and F4 go down as
    // WM_SYSKEYDOWN and F4 comes up as WM_SYSKEYUP. Alt's own release is also a system key-up,
    // without bit 29, since alt is already false by then.
    auto press = [window, keys] {
        bool ctrl = false;
        bool alt = false;
        auto deliver = [window, &ctrl, &alt](int vk, bool down) {
            if (vk == VK_CONTROL) {
                ctrl = down;
            } else if (vk == VK_MENU) {
                alt = down;
            }
            // The key's state is recorded through winapi::SetKeyDown before its message. This
            // still happens after the window is gone, so a release is always recorded.
            winapi::SetKeyDown(vk, down);
            if (!IsWindow(window)) {
                return;
            }
            // Keys pressed while Alt (without Ctrl) is held, Alt itself included, are system keys.
            const bool system = (alt || (vk == VK_MENU && !down)) && !ctrl;
            // Bit 0 is a repeat count of 1, and bit 29 is set while Alt is held. Key-ups also set
            // bits 30 and 31 (previously down, being released).
            LPARAM lParam = 1 | (alt ? (1 << 29) : 0);
            if (!down) {
                lParam |= (static_cast<LPARAM>(1) << 30) | (static_cast<LPARAM>(1) << 31);
            }
            const UINT message =
                down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
            Deliver(window, message, static_cast<WPARAM>(vk), lParam);
        };
        for (int vk : keys) {
            deliver(vk, true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            deliver(*it, false);
        }
        return true;
    };
    // An empty control name sends the keys to the window itself, needing only a paint manager and
    // a usable window.
    if (control.empty()) {
        return OnWindowThread(window, [window, press] {
            if (!CPaintManagerUI::FromWindow(window) || !WindowUsable(window)) {
                return false;
            }
            return press();
        });
    }
    return WithControl(window, control, [press](CPaintManagerUI* manager, CControlUI* target) {
        if (!Focus(manager, target)) {
            return true;
        }
        return press();
    });
}

bool SendOneKey(HWND window, const std::wstring& control, const std::wstring& key, bool down) {
    const std::vector<int> keys = KeyCombination(key);
    // Exactly one key: "Ctrl+A" is refused. Modifiers come from the state that earlier SendOneKey
    // calls left behind.
    if (keys.size() != 1) {
        return false;
    }
    const int vk = keys.front();
    auto send = [window, vk, down] {
        winapi::SetKeyDown(vk, down);
        // The modifiers held now, this key's own change included, decide as PressKey's do.
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        const bool alt = GetKeyState(VK_MENU) < 0;
        const bool system = (alt || (vk == VK_MENU && !down)) && !ctrl;
        LPARAM lParam = 1 | (alt ? (1 << 29) : 0);
        if (!down) {
            lParam |= (static_cast<LPARAM>(1) << 30) | (static_cast<LPARAM>(1) << 31);
        }
        const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        Deliver(window, message, static_cast<WPARAM>(vk), lParam);
        return true;
    };
    if (control.empty()) {
        return OnWindowThread(window, [window, send] {
            if (!CPaintManagerUI::FromWindow(window) || !WindowUsable(window)) {
                return false;
            }
            return send();
        });
    }
    return WithControl(window, control, [send](CPaintManagerUI* manager, CControlUI* target) {
        if (!Focus(manager, target)) {
            return true;
        }
        return send();
    });
}

// Every key but the last must be Ctrl, Alt or Shift: "A+B" is refused. Runs on the caller's thread
// and involves no window.
bool PressHotKey(const std::wstring& key) {
    const std::vector<int> keys = KeyCombination(key);
    if (keys.empty()) {
        return false;
    }
    UINT modifiers = 0;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        switch (keys[i]) {
            case VK_CONTROL:
                modifiers |= MOD_CONTROL;
                break;
            case VK_MENU:
                modifiers |= MOD_ALT;
                break;
            case VK_SHIFT:
                modifiers |= MOD_SHIFT;
                break;
            default:
                return false;
        }
    }
    return winapi::PressHotKey(modifiers, static_cast<UINT>(keys.back()));
}

bool Select(HWND window, const std::wstring& control, int index) {
    return WithControl(window, control, [index](CPaintManagerUI*, CControlUI* target) {
        if (auto* tab = static_cast<CTabLayoutUI*>(target->GetInterface(DUI_CTR_TABLAYOUT))) {
            return tab->SelectItem(index);
        }
        // List owners take the index only within the container's item count; -1 or a count past
        // the end gives false.
        if (auto* owner = static_cast<IListOwnerUI*>(target->GetInterface(L"IListOwner"))) {
            auto* container = static_cast<IContainerUI*>(target->GetInterface(L"IContainer"));
            if (index < 0 || !container || index >= container->GetCount()) {
                return false;
            }
            return owner->SelectItem(index, false, true);
        }
        return false;
    });
}

// Only the toolkit events are sent, at the control's centre; the system pointer does not move.
bool Hover(HWND window, const std::wstring& control, bool enter) {
    return WithControl(window, control, [enter](CPaintManagerUI*, CControlUI* target) {
        SendEvent(target, enter ? UIEVENT_MOUSEENTER : UIEVENT_MOUSELEAVE, Center(target));
        return true;
    });
}

bool MovePointer(HWND window, int x, int y) {
    // x and y are client coordinates packed into one LPARAM. The message is sent synchronously,
    // and only while the window and its ancestors are visible.
    return OnWindowThread(window, [window, x, y] {
        if (!IsWindowVisible(window)) {
            return false;
        }
        SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        return true;
    });
}

namespace {

// Redraws the window's picture on its thread; the PNG too when `png` is not null.
bool Picture(HWND window, Redraw redraw, PictureInfo* info, std::string* png) {
    // Filled on the window's thread and copied out only when the whole picture succeeded, so the
    // callers' outputs stay untouched on failure.
    PictureInfo result;
    std::string bytes;
    const bool taken = OnWindowThread(window, [window, redraw, png, &result, &bytes] {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        if (!manager || !manager->GetRoot()) {
            return false;
        }
        // With Redraw::kAll the whole canvas is invalidated, so LastPainted reports everything
        // rather than only what changed.
        if (redraw == Redraw::kAll) {
            detail::CanvasOf(*manager).InvalidateAll();
        }
        detail::Canvas* canvas = detail::PaintWindow(manager);
        if (!canvas) {
            return false;
        }
        int fill = 0;
        // Windows hosting pages take this branch first, so their window region is not applied to
        // the picture.
        if (png && detail::HasHosted(window)) {
            // What the window hosts (web pages) is drawn over a copy: the toolkit's picture stays its own.
            cairo_surface_t* source = canvas->Surface();
            cairo_surface_t* copy =
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(source),
                                           cairo_image_surface_get_height(source));
            cairo_t* cr = cairo_create(copy);
            cairo_set_source_surface(cr, source, 0, 0);
            cairo_paint(cr);
            detail::PaintHosted(window, cr);
            cairo_destroy(cr);
            const bool encoded = detail::Canvas::EncodePng(copy, &bytes);
            cairo_surface_destroy(copy);
            if (!encoded) {
                return false;
            }
        } else if (std::vector<POINT> region; png && winapi::GetWindowRegionPoints(window, &region, &fill)) {
            // A window shaped by its region is seen as that shape: outside it the picture is transparent.
            cairo_surface_t* source = canvas->Surface();
            cairo_surface_t* shaped =
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(source),
                                           cairo_image_surface_get_height(source));
            cairo_t* cr = cairo_create(shaped);
            // The first line_to with no current point acts as a move_to, so the points trace the
            // closed outline directly.
            for (const POINT& point : region) {
                cairo_line_to(cr, point.x, point.y);
            }
            cairo_close_path(cr);
            cairo_set_fill_rule(cr, fill == ALTERNATE ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
            cairo_set_source_surface(cr, source, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            const bool encoded = detail::Canvas::EncodePng(shaped, &bytes);
            cairo_surface_destroy(shaped);
            if (!encoded) {
                return false;
            }
        } else if (png && !canvas->EncodePng(&bytes)) {
            return false;
        }
        result.width = cairo_image_surface_get_width(canvas->Surface());
        result.height = cairo_image_surface_get_height(canvas->Surface());
        result.redrawn = canvas->LastPainted();
        // The text statistics are read only when something was painted in this pass.
        if (!result.redrawn.empty()) {
            result.unknownGlyphs = canvas->Stats().unknownGlyphs;
            result.cutTexts = canvas->Stats().cutTexts;
        }
        return true;
    });
    if (!taken) {
        return false;
    }
    if (png) {
        *png = std::move(bytes);
    }
    if (info) {
        *info = std::move(result);
    }
    return true;
}

}  // namespace

bool RedrawPicture(HWND window, Redraw redraw, PictureInfo* info) {
    return Picture(window, redraw, info, nullptr);
}

bool TakePicture(HWND window, std::string* png, PictureInfo* info, Redraw redraw) {
    // A null png gives false before any work is posted to the window.
    return png && Picture(window, redraw, info, png);
}

namespace {

// Edges are inclusive, so equal rectangles hold each other.
bool Holds(const RECT& outer, const RECT& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

// Computed in long so that the product is not done in int.
long Area(const RECT& rc) {
    return static_cast<long>(rc.right - rc.left) * (rc.bottom - rc.top);
}

// The smallest named visible control that holds `rect`.
CControlUI* Holder(const std::vector<std::pair<CControlUI*, int>>& controls, const RECT& rect) {
    CControlUI* best = nullptr;
    for (const auto& entry : controls) {
        CControlUI* control = entry.first;
        if (!control->GetName().IsEmpty() && Holds(control->GetPos(), rect) &&
            (!best || Area(control->GetPos()) <= Area(best->GetPos()))) {
            best = control;
        }
    }
    return best;
}

// What a script run by automation answers; shared with the page, which may answer after the wait ended.
struct ScriptAnswer {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool ok = false;
    std::string text;
};

}  // namespace

bool ListPages(HWND window, std::vector<PageEntry>* out) {
    if (!out) {
        return false;
    }
    std::vector<PageEntry> entries;
    const bool found = OnWindowThread(window, [window, &entries] {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        // A window without a root still lists its pages, each with an empty control name.
        const auto controls = manager && manager->GetRoot() ? VisibleControls(manager)
                                                            : std::vector<std::pair<CControlUI*, int>>();
        for (Display::HostedPage* page : Display::HostedPages(window)) {
            PageEntry entry{L"",
                            page->PageAddress(),
                            page->PageTitle(),
                            page->PageLoading(),
                            page->PageShown(),
                            page->PagePlace()};
            if (CControlUI* holder = Holder(controls, entry.rect)) {
                entry.control = holder->GetName().Str();
            }
            entries.push_back(std::move(entry));
        }
        return true;
    });
    if (found) {
        *out = std::move(entries);
    }
    return found;
}

bool RunScript(HWND window, const std::wstring& control, const std::string& script, std::string* result,
               std::string* error, int limitMs) {
    auto answer = std::make_shared<ScriptAnswer>();
    const DWORD waiter = GetCurrentThreadId();
    const bool onWindowThread = window && GetWindowThreadProcessId(window, nullptr) == waiter;
    std::string why = "no window";
    // The script goes to the first hosted page whose place lies inside the named control's
    // rectangle. `why` records which step failed, for the error text.
    const bool started = OnWindowThread(window, [&] {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        CControlUI* holder = manager && manager->GetRoot() ? FindVisible(manager, control) : nullptr;
        if (!holder) {
            why = "no such visible control";
            return false;
        }
        for (Display::HostedPage* page : Display::HostedPages(window)) {
            if (!Holds(holder->GetPos(), page->PagePlace())) {
                continue;
            }
            page->RunPageScript(script, [answer, onWindowThread, waiter](bool ok, const std::string& text) {
                {
                    std::lock_guard<std::mutex> guard(answer->lock);
                    answer->done = true;
                    answer->ok = ok;
                    answer->text = text;
                }
                answer->changed.notify_all();
                // A waiter on the window thread sleeps in GetMessageW, so an empty message wakes
                // it to see `done`.
                if (onWindowThread) {
                    PostThreadMessageW(waiter, WM_NULL, 0, 0);
                }
            });
            return true;
        }
        why = "the control shows no page";
        return false;
    });
    // A negative limit counts as 0, so the page must have answered already.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    if (started && onWindowThread) {
        // The page answers through this thread's loop: run it meanwhile.
        const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
        MSG msg;
        while (!answer->done && std::chrono::steady_clock::now() < deadline) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                // WM_QUIT ends this inner loop; it is posted again so that the enclosing message
                // loop also ends.
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop this one runs inside
                break;
            }
            if (got < 0) {
                break;
            }
            if (!CPaintManagerUI::TranslateMessage(&msg)) {
                DispatchMessageW(&msg);
            }
        }
        KillTimer(nullptr, timer);
    }
    std::unique_lock<std::mutex> lock(answer->lock);
    if (started && !onWindowThread) {
        // Off the window thread the answer arrives on another thread; the predicate guards against
        // spurious wakeups.
        answer->changed.wait_until(lock, deadline, [&] { return answer->done; });
    }
    // A page that answers after this point is not reported; its text is dropped with the shared
    // answer.
    if (!answer->done) {
        if (error) {
            *error = started ? "the page did not answer in time" : why;
        }
        return false;
    }
    if (answer->ok && result) {
        *result = answer->text;
    } else if (!answer->ok && error) {
        *error = answer->text;
    }
    return answer->ok;
}

bool CloseWindow(HWND window) {
    return OnWindowThread(window, [window] {
        if (!WindowUsable(window)) {
            return false;
        }
        if (CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window)) {
            // A visible, enabled control named "closebtn" is clicked like any button, so the
            // window's own close handling runs. Without one, WM_CLOSE is posted with IDCLOSE.
            CControlUI* closeButton = FindVisible(manager, L"closebtn");
            if (closeButton && closeButton->IsEnabled()) {
                const POINT pt = Center(closeButton);
                SendEvent(closeButton, UIEVENT_BUTTONDOWN, pt);
                if (closeButton->GetManager() == manager) {
                    SendEvent(closeButton, UIEVENT_BUTTONUP, pt);
                }
                return true;
            }
        }
        return PostMessageW(window, WM_CLOSE, IDCLOSE, 0) != FALSE;
    });
}

}  // namespace Automation

}  // namespace DuiLib

/*
 * Implements the toolkit's base layer: shared helpers for logging, text conversion and
 * case-insensitive matching; a per-process registry of live windows and their paint managers;
 * CDuiString over std::wstring; thin point, size and rectangle wrappers; and CWindowWnd, which
 * ties a C++ object to a native window. __WndProc links the object during WM_NCCREATE and unlinks
 * it during WM_NCDESTROY, and every message in between goes through HandleMessage. ShowModal runs
 * a nested message loop whose result lives on its own stack, and __WndProc writes WM_CLOSE's
 * wParam into it through a thread-local stack of slots. The registry is shared across threads
 * behind a mutex, while the modal slots are per thread.
 */
#include "platform/duilib/UIBase.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <mutex>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <pugixml.hpp>

#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/WideFormat.h"

namespace DuiLib {

// --- Shared internals ------------------------------------------------------------------------------

namespace detail {

spdlog::logger& Log() {
    // Built once on first call. An existing "DuiLib" logger is reused, so every caller logs
    // through the same sink.
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (std::shared_ptr<spdlog::logger> existing = spdlog::get("DuiLib")) {
            return existing;
        }
        // A new logger writes to stderr through the multithreaded sink, so it can be shared by
        // several threads.
        auto created =
            std::make_shared<spdlog::logger>("DuiLib", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        try {
            spdlog::register_logger(created);
        } catch (const spdlog::spdlog_ex&) {
            // Registered by another thread meanwhile: use that one.
            if (std::shared_ptr<spdlog::logger> existing = spdlog::get("DuiLib")) {
                return existing;
            }
        }
        return created;
    }();
    return *logger;
}

std::string Utf8(const std::wstring& text) {
    return pugi::as_utf8(text);
}

std::wstring Wide(const std::string& text) {
    return pugi::as_wide(text);
}

std::wstring Lower(const std::wstring& text) {
    std::wstring result = text;
    // Maps each wchar_t on its own with towlower, so the result always has the input's length.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch))); });
    return result;
}

// Each &, <, > and double quote becomes its entity and other characters are copied as they are.
// For example, a<b&"c" becomes a&lt;b&amp;&quot;c&quot;. The input is read once, so an ampersand
// that was just added is never escaped a second time.
std::wstring MarkupAttribute(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t ch : text) {
        switch (ch) {
            case L'&':
                escaped += L"&amp;";
                break;
            case L'<':
                escaped += L"&lt;";
                break;
            case L'>':
                escaped += L"&gt;";
                break;
            case L'"':
                escaped += L"&quot;";
                break;
            default:
                escaped += ch;
        }
    }
    return escaped;
}

// The four-iterator std::equal returns false when the lengths differ, so "ab" never matches "abc".
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    // Runs for every control a name lookup passes, so it compares in place.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
    });
}

namespace {
// Holds both lists under one mutex; windows carry the modal flag that SetWindowModal toggles.
struct Registry {
    std::mutex lock;
    std::vector<RegisteredWindow> windows;
    std::vector<std::pair<HWND, CPaintManagerUI*>> managers;
};

Locked<Registry> LockRegistry() {
    // Allocated on first use and never deleted here, so it stays valid for code that runs during
    // static destruction.
    static Registry* registry = new Registry();
    return Locked<Registry>(*registry);
}
}  // namespace

void RegisterWindow(HWND window, const std::wstring& className) {
    // Duplicates are not checked; UnregisterWindow removes every entry for the handle.
    LockRegistry()->windows.push_back(RegisteredWindow{window, className, false});
}

void UnregisterWindow(HWND window) {
    Locked<Registry> registry = LockRegistry();
    auto& windows = registry->windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [window](const RegisteredWindow& entry) { return entry.window == window; }),
                  windows.end());
}

void SetWindowModal(HWND window, bool modal) {
    Locked<Registry> registry = LockRegistry();
    // Updates every entry for the handle, so duplicate registrations stay consistent.
    for (RegisteredWindow& entry : registry->windows) {
        if (entry.window == window) {
            entry.modal = modal;
        }
    }
}

std::vector<RegisteredWindow> RegisteredWindows() {
    // Returns a copy taken under the lock, so callers can walk it without holding the mutex.
    return LockRegistry()->windows;
}

void RegisterManager(HWND window, CPaintManagerUI* manager) {
    LockRegistry()->managers.emplace_back(window, manager);
}

void UnregisterManager(HWND window, CPaintManagerUI* manager) {
    Locked<Registry> registry = LockRegistry();
    auto& managers = registry->managers;
    // Removes only entries that match both the window and the manager, so a different manager
    // still registered for the same window is kept.
    managers.erase(std::remove(managers.begin(), managers.end(), std::make_pair(window, manager)),
                   managers.end());
}

CPaintManagerUI* FindManager(HWND window) {
    Locked<Registry> registry = LockRegistry();
    // Searches newest first, so the manager registered last for a window wins when several are
    // present.
    for (auto it = registry->managers.rbegin(); it != registry->managers.rend(); ++it) {
        if (it->first == window) {
            return it->second;
        }
    }
    return nullptr;
}

UINT AutomationMessage() {
    // RegisterWindowMessageW returns the same id for the same name in every process; the
    // function-local static asks for it only once.
    static const UINT message = RegisterWindowMessageW(L"DuiLib.Automation");
    return message;
}

UINT UpdateMessage() {
    static const UINT message = RegisterWindowMessageW(L"DuiLib.Update");
    return message;
}

UINT AsyncNotifyMessage() {
    static const UINT message = RegisterWindowMessageW(L"DuiLib.AsyncNotify");
    return message;
}

UINT WindowInitMessage() {
    static const UINT message = RegisterWindowMessageW(L"DuiLib.WindowInit");
    return message;
}

}  // namespace detail

// --- CDuiString ------------------------------------------------------------------------------------

CDuiString::CDuiString(TCHAR ch) : m_text(1, ch) {}

CDuiString::CDuiString(LPCTSTR text, int length) {
    Assign(text, length);
}

CDuiString::CDuiString(const std::wstring& text) : m_text(text) {}

void CDuiString::Empty() {
    m_text.clear();
}

int CDuiString::GetLength() const {
    return static_cast<int>(m_text.size());
}

bool CDuiString::IsEmpty() const {
    return m_text.empty();
}

TCHAR CDuiString::GetAt(int index) const {
    // An index out of range yields L'\0' rather than undefined access; SetAt likewise ignores it.
    return index >= 0 && index < GetLength() ? m_text[static_cast<size_t>(index)] : L'\0';
}

void CDuiString::Append(LPCTSTR text) {
    if (text) {
        m_text += text;
    }
}

void CDuiString::Assign(LPCTSTR text, int length) {
    if (!text) {
        m_text.clear();
        return;
    }
    const size_t available = std::wcslen(text);
    // A negative length takes the whole text and a larger one is clamped to wcslen. For example,
    // Assign(L"abc", 5) stores "abc" and Assign(L"abc", 2) stores "ab".
    m_text.assign(text, length < 0 ? available : std::min(available, static_cast<size_t>(length)));
}

LPCTSTR CDuiString::GetData() const {
    return m_text.c_str();
}

void CDuiString::SetAt(int index, TCHAR ch) {
    if (index >= 0 && index < GetLength()) {
        m_text[static_cast<size_t>(index)] = ch;
    }
}

CDuiString::operator LPCTSTR() const {
    return m_text.c_str();
}

TCHAR CDuiString::operator[](int index) const {
    return GetAt(index);
}

CDuiString& CDuiString::operator=(LPCTSTR text) {
    Assign(text);
    return *this;
}

CDuiString& CDuiString::operator=(const std::wstring& text) {
    m_text = text;
    return *this;
}

CDuiString& CDuiString::operator=(TCHAR ch) {
    m_text.assign(1, ch);
    return *this;
}

CDuiString CDuiString::operator+(const CDuiString& other) const {
    return CDuiString(m_text + other.m_text);
}

CDuiString CDuiString::operator+(LPCTSTR text) const {
    CDuiString result(*this);
    result.Append(text);
    return result;
}

CDuiString& CDuiString::operator+=(const CDuiString& other) {
    m_text += other.m_text;
    return *this;
}

CDuiString& CDuiString::operator+=(LPCTSTR text) {
    Append(text);
    return *this;
}

CDuiString& CDuiString::operator+=(TCHAR ch) {
    m_text += ch;
    return *this;
}

bool CDuiString::operator==(LPCTSTR text) const {
    return Compare(text) == 0;
}

bool CDuiString::operator!=(LPCTSTR text) const {
    return Compare(text) != 0;
}

bool CDuiString::operator<=(LPCTSTR text) const {
    return Compare(text) <= 0;
}

bool CDuiString::operator<(LPCTSTR text) const {
    return Compare(text) < 0;
}

bool CDuiString::operator>=(LPCTSTR text) const {
    return Compare(text) >= 0;
}

bool CDuiString::operator>(LPCTSTR text) const {
    return Compare(text) > 0;
}

bool CDuiString::operator==(const CDuiString& other) const {
    return m_text == other.m_text;
}

bool CDuiString::operator!=(const CDuiString& other) const {
    return m_text != other.m_text;
}

bool CDuiString::operator<(const CDuiString& other) const {
    return m_text < other.m_text;
}

int CDuiString::Compare(LPCTSTR text) const {
    // A null argument compares as the empty text, so a CDuiString holding "" equals a null
    // pointer.
    return m_text.compare(text ? text : L"");
}

int CDuiString::CompareNoCase(LPCTSTR text) const {
    // Compares lowered copies with towlower, one character at a time; neither text is changed.
    return detail::Lower(m_text).compare(detail::Lower(text ? text : L""));
}

void CDuiString::MakeUpper() {
    std::transform(m_text.begin(), m_text.end(), m_text.begin(),
                   [](wchar_t ch) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch))); });
}

void CDuiString::MakeLower() {
    m_text = detail::Lower(m_text);
}

CDuiString CDuiString::Left(int length) const {
    if (length <= 0) {
        return CDuiString();
    }
    // substr clamps the count, so Left(10) on "abc" returns "abc".
    return CDuiString(m_text.substr(0, static_cast<size_t>(length)));
}

CDuiString CDuiString::Mid(int start, int length) const {
    if (start < 0) {
        start = 0;
    }
    // A negative start counts as 0 and a start at or past the end gives an empty result. For
    // example, "hello".Mid(1, 3) returns "ell" and Mid(1) returns "ello".
    if (start >= GetLength()) {
        return CDuiString();
    }
    return CDuiString(m_text.substr(static_cast<size_t>(start),
                                    length < 0 ? std::wstring::npos : static_cast<size_t>(length)));
}

CDuiString CDuiString::Right(int length) const {
    if (length <= 0) {
        return CDuiString();
    }
    // Right(3) on "hello" starts at 2 and gives "llo"; Right(10) starts at 0 and gives the whole
    // text.
    const int start = std::max(0, GetLength() - length);
    return CDuiString(m_text.substr(static_cast<size_t>(start)));
}

int CDuiString::Find(TCHAR ch, int start) const {
    // start may equal the length. Searching there finds nothing, so the call returns -1.
    if (start < 0 || start > GetLength()) {
        return -1;
    }
    const size_t at = m_text.find(ch, static_cast<size_t>(start));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CDuiString::Find(LPCTSTR text, int start) const {
    if (!text || start < 0 || start > GetLength()) {
        return -1;
    }
    const size_t at = m_text.find(text, static_cast<size_t>(start));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CDuiString::ReverseFind(TCHAR ch) const {
    const size_t at = m_text.rfind(ch);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CDuiString::Replace(LPCTSTR from, LPCTSTR to) {
    // An empty or null pattern replaces nothing, which prevents an endless loop on zero-length
    // matches.
    if (!from || !*from) {
        return 0;
    }
    const std::wstring source(from);
    const std::wstring target(to ? to : L"");
    int count = 0;
    size_t at = 0;
    while ((at = m_text.find(source, at)) != std::wstring::npos) {
        m_text.replace(at, source.size(), target);
        // The search resumes after the inserted text, so a target that contains the pattern is not
        // matched again. Replacing "a" with "aa" in "aaa" gives "aaaaaa" and returns 3.
        at += target.size();
        ++count;
    }
    return count;
}

int CDuiString::FormatList(LPCTSTR clientFormat, va_list args) {
    // Cleared first, so every failure path leaves an empty text.
    m_text.clear();
    if (!clientFormat) {
        return 0;
    }
    // Converts the client-style format (%s as wide, %hs as narrow) into the meaning the C
    // library's vswprintf expects.
    const std::wstring translated = winapi::ToLibraryWideFormat(clientFormat);
    const wchar_t* format = translated.c_str();
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        // vswprintf consumes the va_list, so each attempt works on a fresh copy and args stays
        // untouched for the next try.
        va_copy(copy, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (written >= 0) {
            m_text.assign(buffer.data(), static_cast<size_t>(written));
            return written;
        }
        // vswprintf gives no size: grow until it fits, within reason (a format error also lands here).
        if (buffer.size() >= (1u << 24)) {
            return -1;
        }
        buffer.resize(buffer.size() * 4);
    }
}

int CDuiString::Format(LPCTSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatList(format, args);
    va_end(args);
    return result;
}

int CDuiString::SmallFormat(LPCTSTR format, ...) {
    // Formats exactly as Format does.
    va_list args;
    va_start(args, format);
    const int result = FormatList(format, args);
    va_end(args);
    return result;
}

// --- Points, sizes, rectangles ---------------------------------------------------------------------

CDuiPoint::CDuiPoint() {
    x = 0;
    y = 0;
}

CDuiPoint::CDuiPoint(const POINT& src) {
    x = src.x;
    y = src.y;
}

CDuiPoint::CDuiPoint(int px, int py) {
    x = px;
    y = py;
}

CDuiPoint::CDuiPoint(LPARAM lParam) {
    // GET_X_LPARAM and GET_Y_LPARAM sign-extend, so coordinates left of or above the primary
    // monitor stay negative.
    x = GET_X_LPARAM(lParam);
    y = GET_Y_LPARAM(lParam);
}

CDuiSize::CDuiSize() {
    cx = 0;
    cy = 0;
}

CDuiSize::CDuiSize(const SIZE& src) {
    cx = src.cx;
    cy = src.cy;
}

CDuiSize::CDuiSize(const RECT rc) {
    // Width and height come from the rectangle's edges; an inverted rectangle gives negative
    // values.
    cx = rc.right - rc.left;
    cy = rc.bottom - rc.top;
}

CDuiSize::CDuiSize(int width, int height) {
    cx = width;
    cy = height;
}

CDuiRect::CDuiRect() {
    left = top = right = bottom = 0;
}

CDuiRect::CDuiRect(const RECT& src) {
    left = src.left;
    top = src.top;
    right = src.right;
    bottom = src.bottom;
}

CDuiRect::CDuiRect(int l, int t, int r, int b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
}

int CDuiRect::GetWidth() const {
    return right - left;
}

int CDuiRect::GetHeight() const {
    return bottom - top;
}

void CDuiRect::Empty() {
    left = top = right = bottom = 0;
}

bool CDuiRect::IsNull() const {
    // True only when all four edges are zero; a rectangle that has zero width elsewhere is not
    // null.
    return left == 0 && right == 0 && top == 0 && bottom == 0;
}

void CDuiRect::Join(const RECT& rc) {
    // Grows to the bounding box of both. Joining (0,0,0,0) with (10,10,20,20) gives (0,0,20,20),
    // because the null rectangle still counts as the point at the origin.
    left = std::min(left, rc.left);
    top = std::min(top, rc.top);
    right = std::max(right, rc.right);
    bottom = std::max(bottom, rc.bottom);
}

void CDuiRect::ResetOffset() {
    // Moves the rectangle so that left and top become 0 while width and height stay the same.
    Offset(-left, -top);
}

void CDuiRect::Normalize() {
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
}

void CDuiRect::Offset(int cx, int cy) {
    left += cx;
    right += cx;
    top += cy;
    bottom += cy;
}

void CDuiRect::Inflate(int cx, int cy) {
    // Grows each side outward: (10,10,20,20).Inflate(2,3) becomes (8,7,22,23). Negative values
    // shrink it, which is how Deflate works.
    left -= cx;
    right += cx;
    top -= cy;
    bottom += cy;
}

void CDuiRect::Deflate(int cx, int cy) {
    Inflate(-cx, -cy);
}

void CDuiRect::Union(CDuiRect& rc) {
    Join(rc);
}

// --- CWindowWnd ------------------------------------------------------------------------------------

namespace {
// The result slot of the modal loop running for a window; the loop keeps the value on its own stack so
// that a window object deleting itself on its final message leaves it intact.
thread_local std::vector<std::pair<HWND, UINT*>> t_modalResults;

UINT* ModalResultSlot(HWND window) {
    for (auto it = t_modalResults.rbegin(); it != t_modalResults.rend(); ++it) {
        if (it->first == window) {
            return it->second;
        }
    }
    return nullptr;
}
}  // namespace

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // A window whose object goes first must not call into it any more.
    if (m_hWnd && IsWindow(m_hWnd)) {
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    }
}

HWND CWindowWnd::GetHWND() const {
    return m_hWnd;
}

CWindowWnd::operator HWND() const {
    return m_hWnd;
}

UINT CWindowWnd::GetClassStyle() const {
    return 0;
}

bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSW windowClass{};
    windowClass.style = GetClassStyle();
    windowClass.lpfnWndProc = &CWindowWnd::__WndProc;
    windowClass.hInstance = CPaintManagerUI::GetInstance();
    windowClass.lpszClassName = GetWindowClassName();
    // Registration is per class name. ERROR_CLASS_ALREADY_EXISTS is treated as success, so every
    // instance of a class after the first still creates.
    if (RegisterClassW(&windowClass) != 0) {
        return true;
    }
    if (GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        return true;
    }
    detail::Log().error("cannot register the window class {} (error {})", detail::Utf8(GetWindowClassName()),
                        GetLastError());
    return false;
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, const RECT rc, HMENU menu) {
    return Create(parent, name, style, exStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                  menu);
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                        HMENU menu) {
    // Refuses while this object still owns a live window; m_hWnd is set from inside __WndProc, not
    // from the return value below.
    if (m_hWnd && IsWindow(m_hWnd)) {
        detail::Log().error("window {} is created already", detail::Utf8(GetWindowClassName()));
        return nullptr;
    }
    Automation::StartServerFromEnvironment();
    if (!RegisterWindowClass()) {
        return nullptr;
    }
    // Set while CreateWindowExW runs. If creation fails after WM_NCCREATE, WM_NCDESTROY arrives
    // inside this call and __WndProc then skips OnFinalMessage, so the object stays the caller's.
    m_creating = true;
    // this goes in as lpCreateParams; __WndProc picks it up on WM_NCCREATE.
    HWND window = CreateWindowExW(exStyle, GetWindowClassName(), name, style, x, y, cx, cy, parent, menu,
                                  CPaintManagerUI::GetInstance(), this);
    m_creating = false;
    if (!window) {
        m_hWnd = nullptr;
        detail::Log().error("cannot create the window {}", detail::Utf8(GetWindowClassName()));
    }
    return window;
}

HWND CWindowWnd::CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle) {
    // Creates at 0,0 with zero size, so the caller sizes and places the window afterwards.
    return Create(parent, name, style, exStyle, 0, 0, 0, 0, nullptr);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (!m_hWnd) {
        return;
    }
    HWND window = m_hWnd;
    ::ShowWindow(window, show ? SW_SHOW : SW_HIDE);
    if (show && takeFocus) {
        SetFocus(window);
    } else if (!show && GetFocus() == window) {
        SetFocus(nullptr);
    }
}

UINT CWindowWnd::ShowModal() {
    HWND window = m_hWnd;
    if (!window || !IsWindow(window)) {
        return static_cast<UINT>(-1);
    }
    // Everything the loop needs lives on this stack: the object may delete itself before the loop ends.
    UINT result = 0;
    t_modalResults.emplace_back(window, &result);
    HWND owner = GetWindow(window, GW_OWNER);
    ::ShowWindow(window, SW_SHOW);
    // Read before disabling. A nested modal with the same owner sees it already disabled and does
    // not re-enable it when it ends, leaving that to the outer loop.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (owner) {
        EnableWindow(owner, FALSE);
    }
    SetFocus(window);
    detail::SetWindowModal(window, true);
    detail::ReleaseAutomationCaller();

    MSG msg;
    while (IsWindow(window)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW returns 0 for WM_QUIT. Posting it again with the same exit code lets the
        // enclosing loop end as well.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1) {
            break;
        }
        // Messages the paint manager does not claim go through the standard translate and
        // dispatch.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    detail::SetWindowModal(window, false);
    t_modalResults.erase(
        std::find(t_modalResults.begin(), t_modalResults.end(), std::make_pair(window, &result)));
    if (owner && IsWindow(owner) && ownerWasEnabled) {
        EnableWindow(owner, TRUE);
        // The focus returns to the owner only when the modal window is gone, nothing else took the
        // focus, and the owner is visible.
        if (!IsWindow(window) && GetFocus() == nullptr &&
            (GetWindowLongPtrW(owner, GWL_STYLE) & WS_VISIBLE)) {
            SetFocus(owner);
        }
    }
    return result;
}

void CWindowWnd::Close(UINT ret) {
    if (m_hWnd) {
        // Posted, not sent, so the call returns before the window handles WM_CLOSE; __WndProc then
        // stores ret as the modal result.
        PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(ret), 0);
    }
}

void CWindowWnd::CenterWindow() {
    HWND window = m_hWnd;
    RECT own;
    if (!window || !GetWindowRect(window, &own)) {
        return;
    }
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // Centred on the owner when it shows, else on the monitor; kept within the monitor's work area.
    const RECT desktop = detail::WorkAreaOf(window);
    RECT area = desktop;
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner && (GetWindowLongPtrW(owner, GWL_STYLE) & WS_VISIBLE) && !IsIconic(owner)) {
        GetWindowRect(owner, &area);
    }
    // For example, a 1920x1040 work area with no visible owner and a 400x300 window gives x = 760
    // and y = 370.
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    // min applies first and max last, so a window wider than the work area is aligned to its left
    // or top edge.
    x = std::max(static_cast<int>(desktop.left), std::min(x, static_cast<int>(desktop.right) - width));
    y = std::max(static_cast<int>(desktop.top), std::min(y, static_cast<int>(desktop.bottom) - height));
    SetWindowPos(window, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace detail {

RECT WorkAreaOf(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // Falls back to the primary screen size when the monitor query fails or reports an empty work
    // area.
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info) &&
        info.rcWork.right > info.rcWork.left && info.rcWork.bottom > info.rcWork.top) {
        return info.rcWork;
    }
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

SIZE FitSize(SIZE wish, SIZE least, const RECT& area) {
    // The wish is capped by the area, then raised to the minimum, so least wins over area. Wish
    // 800x600, least 300x200 and area 640x480 give 640x480; an area 200 wide gives width 300.
    const LONG width = std::min(wish.cx, area.right - area.left);
    const LONG height = std::min(wish.cy, area.bottom - area.top);
    return SIZE{std::max(width, least.cx), std::max(height, least.cy)};
}

}  // namespace detail

void CWindowWnd::SetIcon(UINT resourceId) {
    // Only stored; nothing here loads or sets an icon.
    m_iconId = resourceId;
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT client;
    if (!m_hWnd || !GetClientRect(m_hWnd, &client)) {
        return;
    }
    // A negative cx or cy takes the current client width or height; the values are passed to
    // SetWindowPos as the window's size.
    SetWindowPos(m_hWnd, nullptr, 0, 0, cx < 0 ? client.right : cx, cy < 0 ? client.bottom : cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Default behaviour; subclasses override it and usually call this for messages they do not
    // handle.
    return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CALLBACK CWindowWnd::__WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* self = nullptr;
    // WM_NCCREATE links the object to the handle. Every later message finds it again through
    // GWLP_USERDATA.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        self = static_cast<CWindowWnd*>(create->lpCreateParams);
        if (self) {
            self->m_hWnd = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            detail::RegisterWindow(window, self->GetWindowClassName());
        }
    } else {
        self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    // Messages that arrive before WM_NCCREATE, or after the object was unlinked, get default
    // handling. WM_NCDESTROY still drops the registry entry.
    if (!self) {
        if (message == WM_NCDESTROY) {
            detail::UnregisterWindow(window);
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    try {
        // Automation tasks run before HandleMessage, so subclasses never see this message.
        if (message == detail::AutomationMessage()) {
            detail::RunAutomationTask(wParam);
            return 0;
        }
        if (message == WM_CLOSE) {
            // The value is recorded and the message still goes on to HandleMessage, which decides
            // whether the window really closes.
            if (UINT* slot = ModalResultSlot(window)) {
                *slot = static_cast<UINT>(wParam);
            }
        }
        if (message == WM_NCDESTROY) {
            // HandleMessage runs while the link is still intact. After that the object is
            // unlinked, unregistered and its handle cleared.
            const LRESULT result = self->HandleMessage(message, wParam, lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            detail::UnregisterWindow(window);
            self->m_hWnd = nullptr;
            if (ModalResultSlot(window)) {
                // Wakes the modal loop, which may be waiting for a posted message.
                PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
            }
            // OnFinalMessage runs last because it may delete the object; self is not touched after
            // it.
            if (!self->m_creating) {
                self->OnFinalMessage(window);
            }
            return result;
        }
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        detail::Log().error("window {}: message {:#x} failed: {}", detail::Utf8(self->GetWindowClassName()),
                            message, error.what());
    } catch (...) {
        detail::Log().error("window {}: message {:#x} failed", detail::Utf8(self->GetWindowClassName()),
                            message);
    }
    return 0;
}

}  // namespace DuiLib

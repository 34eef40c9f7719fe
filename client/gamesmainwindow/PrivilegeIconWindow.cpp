#include "client/gamesmainwindow/PrivilegeIconWindow.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <iterator>
#include <optional>

#include "client/requests/RequestMessages.h"
#include "client/requests/UserRequestThreads.h"
#include "login/LoginFacade.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/ResponseParams.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kSkinFile[] = L"SkinXml/GamesMainWindow/PrivilegeIconWindow.xml";
constexpr const wchar_t* kPerkNames[CPrivilegeIconWindow::kPerks] = {L"pursebtn", L"chathor", L"outtesthor",
                                                                     L"intesthor", L"actdatehor"};
constexpr const wchar_t* kBadgeNames[CPrivilegeIconWindow::kBadges] = {
    L"privilegeone",  L"privilegetwo", L"privilegethree", L"privilegefour",
    L"privilegefive", L"privilegesix", L"privilegeseven"};
// The balloon: a box under a small arrow at its top left, which points at the level button.
constexpr POINT kBalloon[] = {{0, 12}, {25, 12}, {34, 0}, {43, 12}, {330, 12}, {330, 160}, {0, 160}};
// The level box: 7 pixels a character and 12 of margin.
constexpr int kLevelCharWidth = 7;
constexpr int kLevelBoxMargin = 12;
constexpr UINT_PTR kPointerTimer = 1;

bool Contains(const RECT& rect, POINT point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The reply's "data" object when the reply's state is true, else null.
const Json::Value* TrueData(const CResponseParams& reply) {
    return reply.state && reply.data.isObject() ? &reply.data : nullptr;
}

// The leading decimal digits of `text` (blanks before them allowed), capped at INT_MAX; none gives 0.
int LeadingNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
    }
    return static_cast<int>(value);
}

// The level as the player's language writes it ("Lvl. 12").
std::wstring LevelText(int level) {
    return std::wstring(CResourceManager::GetInstance()->GetText(L"id_level_short")) + L" " +
           std::to_wstring(level);
}

// The next level as the player's language writes it. The service names it in English ("Lvl. 13") or by its
// number: the number it ends in is the level; a text without one is shown as it came.
std::optional<std::wstring> NextLevelText(const Json::Value& next) {
    if (next.isIntegral()) {
        const std::optional<int32_t> number = jsonread::ToInt32(next);
        return number ? std::optional<std::wstring>(LevelText(*number)) : std::nullopt;
    }
    if (!next.isString()) {
        return std::nullopt;
    }
    std::string text = next.asString();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    size_t digits = text.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) {
        --digits;
    }
    if (digits == text.size()) {
        return winapi::Utf8ToWide(next.asString());
    }
    return LevelText(LeadingNumber(text.substr(digits)));
}

}  // namespace

CPrivilegeIconWindow::CPrivilegeIconWindow(CFacadeBase* parent, POINT anchor, RECT level)
    : m_pParent(parent),
      m_Anchor(anchor),
      m_Level(level),
      m_Pointer{(level.left + level.right) / 2, (level.top + level.bottom) / 2} {
    GetCursorPos(&m_CursorAtPointer);
}

CPrivilegeIconWindow::~CPrivilegeIconWindow() {
    StopWatchingOwner();
}

bool CPrivilegeIconWindow::Open(HWND owner) {
    m_hOwner = owner;
    if (!Create(owner, L"PrivilegeIconWindow", WS_POPUP, WS_EX_WINDOWEDGE, 0, 0, 0, 0)) {
        VESK_LOG(err, "Tolvane", "the privilege window could not be created");
        delete this;
        return false;
    }
    MoveWindow(m_hWnd, m_Anchor.x, m_Anchor.y, kWidth, kHeight, TRUE);
    SetWindowRgn(m_hWnd, CreatePolygonRgn(kBalloon, static_cast<int>(std::size(kBalloon)), WINDING), TRUE);
    // A press anywhere else takes the focus from it, which closes it.
    DuiLib::DismissOnOutsidePress(m_hWnd);
    m_pOwnerManager = CPaintManagerUI::FromWindow(owner);
    if (m_pOwnerManager) {
        m_pOwnerManager->AddMessageFilter(&m_OwnerMoves);
    }
    ShowWindow(true, true);
    SetTimer(m_hWnd, kPointerTimer, kPointerCheckMs, nullptr);
    return true;
}

LRESULT CPrivilegeIconWindow::OwnerMoves::MessageHandler(UINT message, WPARAM, LPARAM lParam, bool&) {
    if (message == WM_MOUSEMOVE) {
        m_Balloon.PointerMovedIn(m_Balloon.m_hOwner, lParam);
    }
    return 0;
}

void CPrivilegeIconWindow::StopWatchingOwner() {
    // The owner's manager may have gone with the owner.
    if (m_pOwnerManager && IsWindow(m_hOwner) && CPaintManagerUI::FromWindow(m_hOwner) == m_pOwnerManager) {
        m_pOwnerManager->RemoveMessageFilter(&m_OwnerMoves);
    }
    m_pOwnerManager = nullptr;
}

void CPrivilegeIconWindow::PointerMovedIn(HWND window, LPARAM point) {
    POINT at{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
    ClientToScreen(window, &at);
    m_Pointer = at;
    GetCursorPos(&m_CursorAtPointer);
}

void CPrivilegeIconWindow::FollowPointer() {
    POINT cursor{};
    GetCursorPos(&cursor);
    // The desktop saw the pointer move since the last move a window was told of.
    if (cursor.x != m_CursorAtPointer.x || cursor.y != m_CursorAtPointer.y) {
        m_Pointer = cursor;
        m_CursorAtPointer = cursor;
    }
    RECT balloon{};
    GetWindowRect(m_hWnd, &balloon);
    // The pointer crosses the strip between the button and the balloon on its way down.
    const RECT between{m_Level.left, m_Level.top, m_Level.right, std::max(m_Level.bottom, balloon.top)};
    const bool inside = Contains(balloon, m_Pointer) || Contains(between, m_Pointer);
    m_OutsideLooks = inside ? 0 : m_OutsideLooks + 1;
    // Leaving one window for the other, the pointer is outside both for a moment: the window it leaves is
    // told before the one it enters.
    if (m_OutsideLooks >= 2) {
        Close(IDCANCEL);
    }
}

int CPrivilegeIconWindow::ReadCount(const std::string& replyText, const char* member) {
    const CResponseParams reply(replyText.c_str());
    const Json::Value* data = TrueData(reply);
    const Json::Value* value = data ? jsonread::FindMember(*data, member) : nullptr;
    if (!value) {
        return 0;
    }
    if (value->isString()) {
        return LeadingNumber(value->asString());
    }
    const std::optional<double> number = jsonread::ToDouble(*value);
    if (!number || !std::isfinite(*number) || *number < 0) {
        return 0;
    }
    return *number >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(*number);
}

LPCTSTR CPrivilegeIconWindow::GetWindowClassName() const {
    return L"CPrivilegeIconWindow";
}

CDuiString CPrivilegeIconWindow::GetSkinFile() {
    return kSkinFile;
}

CDuiString CPrivilegeIconWindow::GetSkinFolder() {
    return L"";
}

CControlUI* CPrivilegeIconWindow::Find(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    if (!control) {
        VESK_LOG(warn, "Tolvane", "the privilege window's skin has no control {}", winapi::WideToUtf8(name));
    }
    return control;
}

void CPrivilegeIconWindow::InitWindow() {
    m_pLevelBox = Find(L"horlayoutlevel");
    m_pLevelInfo = Find(L"levelinfo");
    m_pUpdateInfo = Find(L"updateinfo");
    CControlUI* progress = Find(L"progessinfo");
    m_pProgress = progress ? static_cast<CProgressUI*>(progress->GetInterface(DUI_CTR_PROGRESS)) : nullptr;
    for (int i = 0; i < kPerks; ++i) {
        m_pPerks[i] = Find(kPerkNames[i]);
    }
    for (int i = 0; i < kBadges; ++i) {
        m_pBadges[i] = Find(kBadgeNames[i]);
    }
    auto* login =
        m_pParent
            ? static_cast<CLoginFacade*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
            : nullptr;
    if (login) {
        // The request deletes itself; its reply comes back as WM_LEVEL_INFO_READY.
        (new CGetLevelThread(m_pParent, m_hWnd, login->GetAuth()))->Start(true);
    }
}

LRESULT CPrivilegeIconWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                  BOOL& bHandled) {
    switch (message) {
        case WM_KILLFOCUS:
            Close(IDCANCEL);
            break;
        case WM_TIMER:
            if (wParam == kPointerTimer) {
                FollowPointer();
            }
            break;
        case WM_MOUSEMOVE:
            PointerMovedIn(m_hWnd, lParam);
            break;
        case WM_LEVEL_INFO_READY:
            OnLevelReply(std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
            break;
        case WM_PRIVILEGE_ICON_READY:
            OnPrivilegeReply(std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
            break;
        default:
            break;
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CPrivilegeIconWindow::OnLevelReply(std::unique_ptr<std::string> reply) {
    auto* login =
        m_pParent
            ? static_cast<CLoginFacade*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
            : nullptr;
    if (!login || !reply) {
        return;
    }
    // The owner's level button follows this reply; it takes its own copy and frees it.
    if (m_hOwner && IsWindow(m_hOwner)) {
        SendMessageW(m_hOwner, WM_LEVEL_INFO_READY, 0, reinterpret_cast<LPARAM>(new std::string(*reply)));
    }
    const CResponseParams level(reply->c_str());
    if (const Json::Value* data = TrueData(level)) {
        if (const std::optional<int32_t> number = jsonread::MemberInt32(*data, "level")) {
            const std::wstring text = LevelText(*number);
            if (m_pLevelInfo) {
                m_pLevelInfo->SetText(text.c_str());
            }
            if (m_pLevelBox) {
                m_pLevelBox->SetFixedWidth(kLevelCharWidth * static_cast<int>(text.size()) + kLevelBoxMargin);
            }
        }
        const Json::Value* next = jsonread::FindMember(*data, "nextLv");
        if (const std::optional<std::wstring> text = next ? NextLevelText(*next) : std::nullopt) {
            if (m_pUpdateInfo) {
                m_pUpdateInfo->SetText(text->c_str());
            }
        }
        if (const std::optional<double> percent = jsonread::MemberDouble(*data, "percent")) {
            if (m_pProgress && std::isfinite(*percent)) {
                m_pProgress->SetValue(static_cast<int>(std::max(-1e9, std::min(1e9, *percent))));
            }
        }
    }
    // The request deletes itself; its reply comes back as WM_PRIVILEGE_ICON_READY.
    (new CGetPrivilegeIconThread(m_pParent, m_hWnd, login->GetAuth()))->Start(true);
}

void CPrivilegeIconWindow::OnPrivilegeReply(std::unique_ptr<std::string> reply) {
    auto* login =
        m_pParent
            ? static_cast<CLoginFacade*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
            : nullptr;
    if (!login || !reply || !TrueData(CResponseParams(reply->c_str()))) {
        return;
    }
    // More than there are enables or shows none.
    const int privilege = ReadCount(*reply, "privilege");
    const int badge = ReadCount(*reply, "badge");
    for (int i = 0; i < kPerks; ++i) {
        if (m_pPerks[i]) {
            m_pPerks[i]->SetEnabled(privilege <= kPerks && i < privilege);
        }
    }
    for (int i = 0; i < kBadges; ++i) {
        if (m_pBadges[i]) {
            m_pBadges[i]->SetVisible(badge <= kBadges && i < badge);
        }
    }
}

void CPrivilegeIconWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
        const CDuiString& name = msg.pSender->GetName();
        if (name == L"perksbtn") {
            PostMessageW(m_hOwner, WM_OPEN_PRIVILEGE_PAGE, 0, 0);
        } else if (name == L"pursebtn") {
            PostMessageW(m_hOwner, WM_OPEN_PRIVILEGE_PAGE, 1, 0);
        }
    }
    WindowImplBase::Notify(msg);
}

void CPrivilegeIconWindow::OnFinalMessage(HWND window) {
    StopWatchingOwner();
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

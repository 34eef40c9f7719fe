#include "messagebox/MessageBoxFacade.h"

#include <climits>
#include <cwchar>
#include <memory>

#include "commlib/NetWorkManager.h"
#include "messagebox/AboutTolvaneWindow.h"
#include "messagebox/ClearAcheWindow.h"
#include "messagebox/ExitFullScreenWindow.h"
#include "messagebox/MessageBoxWindow.h"
#include "messagebox/RichMessageBoxWindow.h"
#include "messagebox/TrayMenu.h"
#include "messagebox/UserGuidanceWindow.h"
#include "messagebox/WindowCommon.h"
#include "platform/markup/MarkupXml.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/KivConfig.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {

constexpr int kNetWorkNumber = 1;
constexpr DWORD kTrayMenuAlignment = eMenuAlignment_Right | eMenuAlignment_Bottom;
constexpr int kExitButtonWidth = 100;
constexpr int kExitButtonHeight = 30;
constexpr int kExitButtonTop = 20;

// The guide bubbles: the guide type, the arrow variant and the text.
struct Guide {
    int type;
    int variant;
    LPCTSTR text;
};
constexpr Guide kGuides[] = {
    {2, 1, L"Account details, messages and orders can be viewed here."},
    {4, 1, L"Click here for more options!"},
    {8, 2, L"Hidden tabs can be found here."},
};

// Leading blanks, an optional sign and digits; 0 without digits; clamped to int.
int DecimalOf(const std::wstring& text) {
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// The ToolTip element's Value wherever it stands among the root's children: a file that lacks an element
// the full load needs still keeps the record of the guides already shown.
std::wstring ReadToolTipElement() {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    CMarkupXml xml;
    if (!xml.Load(std::wstring(folder) + L"ZorvConfig.fig") || !xml.FindElem(L"KivSystem") ||
        !xml.IntoElem() || !xml.FindElem(L"ToolTip")) {
        return std::wstring();
    }
    return xml.GetAttrib(L"Value");
}

// The guide mask of the configuration file; 0 when there is none.
int ReadGuideMask() {
    CKivConfig config;
    std::wstring text;
    if (config.LoadConfig()) {
        text = config.m_strToolTip;
    } else {
        text = ReadToolTipElement();
    }
    return text.empty() ? 0 : DecimalOf(text);
}

}  // namespace

CMessageBoxFacade::CMessageBoxFacade(CFacadeBase* parent)
    : m_pParent(parent), m_pAboutWindow(nullptr), m_pExitFullScreenWindow(nullptr) {}

CMessageBoxFacade::~CMessageBoxFacade() = default;

int CMessageBoxFacade::Initialize() {
    if (m_pParent == nullptr) {
        return 1;
    }
    auto* manager =
        static_cast<CNetWorkManager*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kNetWorkManager)));
    if (manager == nullptr) {
        return 0;
    }
    manager->AttachModule(this, kNetWorkNumber);
    return 1;
}

void CMessageBoxFacade::Release() {
    if (m_pExitFullScreenWindow != nullptr) {
        // The object must not outlive its window's procedure: destroy the window first.
        const HWND window = m_pExitFullScreenWindow->GetHWND();
        if (window != nullptr && ::IsWindow(window)) {
            ::DestroyWindow(window);
        }
        delete m_pExitFullScreenWindow;
        m_pExitFullScreenWindow = nullptr;
    }
    if (m_pParent != nullptr) {
        if (auto* manager = static_cast<CNetWorkManager*>(
                m_pParent->GetModule(static_cast<int>(ModuleNumber::kNetWorkManager)))) {
            manager->DetachModule(this, kNetWorkNumber);
        }
    }
    m_TrayIcon.Close();
}

void CMessageBoxFacade::Process(CPacket* /*packet*/) {}

MessageBoxResult CMessageBoxFacade::CreateMessageBoxWindow(MessageBoxType type, std::wstring title,
                                                           std::wstring content, HWND parent) {
    auto window = std::make_unique<CMessageBoxWindow>(m_pParent);
    return window->CreateMessageBoxWindow(type, std::move(title), std::move(content), parent);
}

MessageBoxResult CMessageBoxFacade::CreateRichMessageBoxWindow(RichMessageBoxType type, std::wstring title,
                                                               std::wstring content, HWND parent) {
    auto window = std::make_unique<CRichMessageBoxWindow>(m_pParent);
    return window->CreateMessageBoxWindow(type, std::move(title), std::move(content), parent);
}

MessageBoxResult CMessageBoxFacade::CreateClearAcheWindow(HWND parent) {
    auto window = std::make_unique<CClearAcheWindow>(m_pParent);
    return window->CreateClearAcheWindow(parent);
}

void CMessageBoxFacade::CreateExitFullScreenWindow(HWND owner) {
    if (m_pExitFullScreenWindow != nullptr) {
        // Its window may have been closed (WM_CLOSE): the button is then made again.
        const HWND window = m_pExitFullScreenWindow->GetHWND();
        if (window == nullptr || !::IsWindow(window)) {
            delete m_pExitFullScreenWindow;
            m_pExitFullScreenWindow = nullptr;
        }
    }
    if (m_pExitFullScreenWindow == nullptr) {
        auto window = std::make_unique<CExitFullScreenWindow>(m_pParent);
        if (CreateDialogWindow(*window, owner, L"") == nullptr) {
            return;
        }
        m_pExitFullScreenWindow = window.release();
    }
    const HWND window = m_pExitFullScreenWindow->GetHWND();
    RECT client{0, 0, 0, 0};
    ::GetClientRect(::GetParent(window), &client);
    const int x = (client.right - client.left) / 2 - kExitButtonWidth / 2;
    ::MoveWindow(window, x, kExitButtonTop, kExitButtonWidth, kExitButtonHeight, FALSE);
    m_pExitFullScreenWindow->ShowWindow(true, true);
}

int CMessageBoxFacade::SetNotifyIcon(HWND window, std::wstring tip) {
    m_TrayIcon.Init(window, std::move(tip));
    return 1;
}

int CMessageBoxFacade::CreateTrayMenu(HWND owner, CPaintManagerUI* paintManager, CDuiPoint point) {
    // The menu frees itself when it closes (also when it cannot be built).
    auto* menu = new CTrayMenu(owner, m_pParent);
    menu->Init(nullptr, L"SkinXml\\KivMessageBox\\TrayMenu.xml", point, paintManager, nullptr,
               kTrayMenuAlignment);
    return 1;
}

void CMessageBoxFacade::CreateAboutTolvaneWindow(HWND parent) {
    if (m_pAboutWindow != nullptr) {
        return;
    }
    auto window = std::make_unique<CAboutTolvaneWindow>(m_pParent);
    m_pAboutWindow = window.get();
    // The desktop's window list names the box by its caption: its title in the player's language.
    RunModal(*window, parent, CResourceManager::GetInstance()->GetText(L"id_about_tolvane"));
    m_pAboutWindow = nullptr;
}

void CMessageBoxFacade::CreateUserGuideWindow(POINT point, int guideType, HWND owner) {
    for (const auto& guide : kGuides) {
        if (guide.type == guideType) {
            // The bubble frees itself when its window is gone.
            auto* bubble = new CUserGuidanceWindow(guide.variant, owner, point.x, point.y);
            bubble->ShowUserGuidance(guide.text);
            break;
        }
    }
    const int mask = guideType | ReadGuideMask();
    wchar_t text[16] = {};
    swprintf(text, sizeof(text) / sizeof(text[0]), L"%d", mask);
    CKivConfig config;
    config.SaveConfig(L"ToolTip", text);
}

int CMessageBoxFacade::GetToolTipType() {
    return ReadGuideMask();
}

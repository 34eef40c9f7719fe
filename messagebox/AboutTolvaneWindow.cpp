/*
 * Shows the about box. InitWindow first looks up the four named controls. Only when the resource
 * facade module is present does it go on to write the site's root address onto the link button and
 * append the configured version to the version label. A click on "aboutbtn" opens SiteAddress(),
 * and "cancelbtn" closes the window.
 */
#include "messagebox/AboutTolvaneWindow.h"

#include "messagebox/WindowCommon.h"
#include "resource/ResourceFacade.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/KivConfig.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {
constexpr wchar_t kClassName[] = L"CAboutTolvaneWindow";

// A null facade gives null. Otherwise the module registered under kResourceFacade is cast to
// CResourceFacade without any check.
CResourceFacade* ResourceFacadeOf(CFacadeBase* facade) {
    return facade != nullptr ? static_cast<CResourceFacade*>(
                                   facade->GetModule(static_cast<int>(ModuleNumber::kResourceFacade)))
                             : nullptr;
}
}  // namespace

CAboutTolvaneWindow::CAboutTolvaneWindow(CFacadeBase* facade)
    : m_pFacade(facade),
      m_pVersionInfo(nullptr),
      m_pTextTitle(nullptr),
      m_pCloseBtn(nullptr),
      m_pAboutBtn(nullptr) {}

CAboutTolvaneWindow::~CAboutTolvaneWindow() = default;

CDuiString CAboutTolvaneWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\AboutTolvaneWindow.xml";
}

LPCTSTR CAboutTolvaneWindow::GetWindowClassName() const {
    return kClassName;
}

void CAboutTolvaneWindow::InitWindow() {
    m_pVersionInfo = FindNamedControl(m_pm, kClassName, L"versioninfo");
    m_pTextTitle = FindNamedControl(m_pm, kClassName, L"textTitle");
    m_pCloseBtn = FindNamedControl(m_pm, kClassName, L"closebtn");
    m_pAboutBtn = FindNamedControl(m_pm, kClassName, L"aboutbtn");

    CResourceFacade* resources = ResourceFacadeOf(m_pFacade);
    if (resources == nullptr) {
        return;
    }
    // Called before m_SiteRootUrl is read, as SiteAddress does too, so the button text and the
    // opened address come through the same step.
    resources->ChangeLanguageUrl();
    if (m_pAboutBtn != nullptr) {
        m_pAboutBtn->SetText(resources->m_SiteRootUrl.c_str());
    }
    CKivConfig config;
    config.LoadConfig();
    // The result of LoadConfig is not checked. The label changes only when m_strVersion ends up
    // non-empty, so a missing version keeps the skin's text.
    if (m_pVersionInfo != nullptr && !config.m_strVersion.empty()) {
        std::wstring text = m_pVersionInfo->GetText().GetData();
        // "version: 1.0.1"; a full-width colon already keeps its distance.
        if (!text.empty() && text.back() != L' ' && text.back() != L'\uFF1A') {
            text += L' ';
        }
        m_pVersionInfo->SetText((text + config.m_strVersion).c_str());
    }
}

std::wstring CAboutTolvaneWindow::SiteAddress() {
    if (CResourceFacade* resources = ResourceFacadeOf(m_pFacade)) {
        resources->ChangeLanguageUrl();
        return resources->m_SiteRootUrl;
    }
    // Used only when there is no resource facade. If no deployment settings are available, the
    // address is an empty string.
    const auto settings = DeploymentSettings::Get();
    return settings ? settings->siteUrl : std::wstring();
}

void CAboutTolvaneWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        if (name == L"aboutbtn") {
            OpenWebAddress(SiteAddress());
        } else if (name == L"cancelbtn") {
            Close();
        }
    }
    // Every notification, including the two clicks handled above, still reaches the base class.
    WindowImplBase::Notify(msg);
}

#include "updater/UpdaterApp.h"

#include <memory>
#include <set>

#include "loghelper/LogHelper.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Ini.h"
#include "platform/winapi/Locale.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Ole.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Winsock.h"
#include "updater/UnZipUpdate.h"
#include "updater/UpdateProgressWindow.h"
#include "updater/UpdaterLog.h"
#include "updater/VersionParam.h"

namespace {
constexpr WORD kResourceZipId = 142;
}

std::string UpdaterLanguageCode() {
    static const std::set<std::string> kCodes = {"en", "fr", "de", "pt", "cn", "tc", "es"};
    const std::wstring ini = winapi::ProgramFolder() + L"ClientConfig.ini";
    wchar_t saved[32] = {};
    GetPrivateProfileStringW(L"CLIENT_CONFIG", L"Language", L"", saved, 32, ini.c_str());
    std::string code = winapi::WideToUtf8(saved);
    if (kCodes.count(code) == 0) {
        const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
        wchar_t language[16] = {};
        wchar_t region[16] = {};
        GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, language, 16);
        GetLocaleInfoW(locale, LOCALE_SISO3166CTRYNAME, region, 16);
        code = winapi::WideToUtf8(language);
        if (code == "zh") {
            code = std::wstring(region) == L"CN" ? "cn" : "tc";
        }
    }
    return kCodes.count(code) != 0 ? code : "en";
}

void InitUpdaterLanguage() {
    const std::string code = UpdaterLanguageCode();
    DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
    resources->SetLanguage(winapi::Utf8ToWide(code).c_str());
    resources->LoadLanguage(winapi::Utf8ToWide("lan_" + code + ".xml").c_str());
}

CProcessApp::CProcessApp(const void* resourceZip, unsigned resourceSize)
    : m_ResourceZip(resourceZip), m_ResourceSize(resourceSize) {}

int CProcessApp::RunApp(const std::wstring& commandLine) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    DuiLib::CPaintManagerUI::SetInstance(instance);
    winapi::RegisterProgramResource(L"ZIPRES", kResourceZipId, m_ResourceZip, m_ResourceSize);
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kResourceZipId), L"ZIPRES");
    HGLOBAL data = resource != nullptr ? LoadResource(instance, resource) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(instance, resource) : 0;
    if (data == nullptr || size == 0) {
        return 0;
    }
    DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
    DuiLib::CPaintManagerUI::SetResourceZip(LockResource(data), size);
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath());
    InitUpdaterLanguage();
    if (FAILED(CoInitialize(nullptr))) {
        return 0;
    }
    if (FAILED(OleInitialize(nullptr))) {
        CoUninitialize();
        return 0;
    }
    WSADATA wsa{};
    WSAStartup(MAKEWORD(2, 2), &wsa);
    auto log = std::make_unique<CLogHelper>();
    log->Initialize(nullptr);
    SetUpdaterLog(log.get());

    UpdateParams params{};
    // An update a kill stopped is finished before anything else, with the versions it was started with.
    UpdateJournal journal;
    const bool finishJournal = UpdateJournal::Read(UpdateJournal::PathIn(winapi::ProgramFolder()), journal);
    bool ready = false;
    if (finishJournal) {
        if (journal.localVersion.size() < UpdateParams::kChars &&
            journal.updateVersion.size() < UpdateParams::kChars) {
            std::wcscpy(params.LocalVersion, journal.localVersion.c_str());
            std::wcscpy(params.UpdateVersion, journal.updateVersion.c_str());
            ready = true;
        }
    } else {
        ready = CVersionParam(params, commandLine);
    }
    if (!ready) {
        log->Error(L"CProcessApp", L"CVersionParam failed: %s,%s", L"RunApp", commandLine.c_str());
    } else {
        CUpdateProgressWindow window(&params, finishJournal);
        if (window.Create(nullptr, L"id_tolvane_client_udate", 0x81, WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE) !=
            nullptr) {
            window.CenterWindow();
            window.ShowWindow(true, true);
            DuiLib::CPaintManagerUI::MessageLoop();
        }
    }
    OleUninitialize();
    CoUninitialize();
    SetUpdaterLog(nullptr);
    log.reset();
    WSACleanup();
    return 0;
}

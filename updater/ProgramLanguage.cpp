/*
 * Chooses the language of a helper program and loads its skin and strings into DuiLib.
 * ProgramLanguageCode reads the choice saved in ClientConfig.ini and falls back to the user's
 * interface language. LoadProgramSkin registers and finds the zipped skin resource and hands it to
 * the paint manager. It calls LoadProgramLanguage last, once the resource type, zip and path are
 * all set.
 */
#include "updater/ProgramLanguage.h"

#include <set>

#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Ini.h"
#include "platform/winapi/Locale.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Paths.h"

std::string ProgramLanguageCode() {
    static const std::set<std::string> kCodes = {"en", "fr", "de", "pt", "cn", "tc", "es"};
    const std::wstring ini = winapi::ProgramFolder() + L"ClientConfig.ini";
    wchar_t saved[32] = {};
    // A 32-character buffer with an empty default: a missing file or key gives an empty code,
    // which is not in the set and so falls through to the session language.
    GetPrivateProfileStringW(L"CLIENT_CONFIG", L"Language", L"", saved, 32, ini.c_str());
    std::string code = winapi::WideToUtf8(saved);
    if (kCodes.count(code) == 0) {
        const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
        wchar_t language[16] = {};
        wchar_t region[16] = {};
        GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, language, 16);
        GetLocaleInfoW(locale, LOCALE_SISO3166CTRYNAME, region, 16);
        code = winapi::WideToUtf8(language);
        // Chinese is split by region: only the region "CN" gives "cn", and any other region gives
        // "tc".
        if (code == "zh") {
            code = std::wstring(region) == L"CN" ? "cn" : "tc";
        }
    }
    // A session language outside the set, such as "ja", ends as "en".
    return kCodes.count(code) != 0 ? code : "en";
}

void LoadProgramLanguage() {
    const std::string code = ProgramLanguageCode();
    DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
    resources->SetLanguage(winapi::Utf8ToWide(code).c_str());
    resources->LoadLanguage(winapi::Utf8ToWide("lan_" + code + ".xml").c_str());
}

bool LoadProgramSkin(int resourceId, const void* zip, unsigned long size) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    DuiLib::CPaintManagerUI::SetInstance(instance);
    // Registered before FindResourceW, so the lookup below can find the zip under this id and
    // type.
    winapi::RegisterProgramResource(L"ZIPRES", static_cast<WORD>(resourceId), zip, static_cast<DWORD>(size));
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), L"ZIPRES");
    HGLOBAL data = resource != nullptr ? LoadResource(instance, resource) : nullptr;
    const DWORD found = resource != nullptr ? SizeofResource(instance, resource) : 0;
    // A missing or empty resource fails before the toolkit is switched to zip resources, so
    // nothing is half set.
    if (data == nullptr || found == 0) {
        return false;
    }
    DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
    DuiLib::CPaintManagerUI::SetResourceZip(LockResource(data), found);
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath());
    LoadProgramLanguage();
    return true;
}

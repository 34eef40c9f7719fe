/*
 * Backs the resource facade. The language table is parsed from bytes linked into this library, the
 * web addresses are built from the deployment settings, and translations are looked up in the
 * parsed table. Initialize loads the table that GetLanguageByContent later searches. That search
 * goes through GetLanguageNode in two steps: first it finds a text's group by its wording in the
 * source language, then it reads the element for the current language in that group.
 * ChangeLanguageUrl rewrites the address members in place on each successful call.
 */
#include "resource/ResourceFacade.h"

#include <dlfcn.h>

#include <cstddef>
#include <vector>

#include "platform/markup/DuiMarkup.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"

// The language table built into this library (LanguagesXml.cpp, generated from Languages.xml).
extern const unsigned char kLanguagesXml[];
extern const std::size_t kLanguagesXmlSize;

namespace {

constexpr wchar_t kEnglish[] = L"English";
constexpr int kLanguageTableId = 105;
constexpr wchar_t kLanguageTableType[] = L"XML";
constexpr char kTag[] = "Resource";

// The stand-in of finding a resource of this module by id and type: only the language table is
// built in.
std::vector<BYTE> FindModuleResource(int id, const std::wstring& type) {
    // Any other id or type yields an empty vector, which Initialize reports as a missing table.
    if (id != kLanguageTableId || type != kLanguageTableType) {
        return {};
    }
    return std::vector<BYTE>(kLanguagesXml, kLanguagesXml + kLanguagesXmlSize);
}

// A site address as the addresses below are built from it: without its trailing "/".
std::wstring SiteRoot(std::wstring address) {
    while (!address.empty() && address.back() == L'/') {
        address.pop_back();
    }
    return address;
}

// The address as the value of a query parameter: only ":", "/", "?", "=" and "&" are encoded.
std::wstring PercentEncode(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
            case L':':
                out += L"%3A";
                break;
            case L'/':
                out += L"%2F";
                break;
            case L'?':
                out += L"%3F";
                break;
            case L'=':
                out += L"%3D";
                break;
            case L'&':
                out += L"%26";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

CResourceFacade::CResourceFacade(CFacadeBase* parent)
    : m_pParent(parent),
      m_pLanguageXml(std::make_unique<DuiLib::CMarkup>()),
      m_SourceLanguage(kEnglish),
      m_CurrentLanguage(kEnglish) {}

CResourceFacade::~CResourceFacade() = default;

int CResourceFacade::Initialize() {
    std::vector<BYTE> table = FindModuleResource(kLanguageTableId, kLanguageTableType);
    if (table.empty()) {
        VESK_LOG(err, kTag, "language table resource {} not found", kLanguageTableId);
        return 0;
    }
    // The whole built-in table is handed over in one call and parsed as UTF-8; a parse failure
    // leaves the facade without a usable table and returns 0.
    if (!m_pLanguageXml->LoadFromMem(table.data(), static_cast<DWORD>(table.size()),
                                     DuiLib::XMLFILE_ENCODING_UTF8)) {
        VESK_LOG(err, kTag, "language table resource {} does not parse", kLanguageTableId);
        return 0;
    }
    return 1;
}

void CResourceFacade::Release() {}

HINSTANCE CResourceFacade::GetResourceHandle() {
    // Windows names a module by its handle; here the handle of this library as the dynamic loader
    // knows it (taking it adds no reference), or its load address should the loader not answer.
    Dl_info info{};
    // Asking the loader about a function defined in this file locates the shared object that holds
    // this code, so the name found is this library's own file.
    if (dladdr(reinterpret_cast<void*>(&FindModuleResource), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    // RTLD_NOLOAD only returns a handle for an object that is already loaded. The dlclose right
    // after balances the count that dlopen took, and the library stays loaded because this code
    // runs from it.
    if (void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(handle);
        return reinterpret_cast<HINSTANCE>(handle);
    }
    return reinterpret_cast<HINSTANCE>(info.dli_fbase);
}

bool CResourceFacade::ChangeLanguageUrl() {
    std::string error;
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get(&error);
    if (!settings) {
        VESK_LOG(err, kTag, "web addresses unavailable: {}", error);
        return false;
    }
    const std::wstring site = SiteRoot(settings->siteUrl);
    const std::wstring purchase = SiteRoot(settings->purchaseUrl);
    const std::wstring redirect = L"&to_url=";
    // Assigned, never replaced: readers hold pointers to these members.
    m_ClientHomeUrl = site + L"/?ct=client";
    m_GamesUrl = site + L"/games/";
    m_ExeGamesUrl = site + L"/exe/";
    m_FavoriteUrl = site + L"/user/?ac=favorite";
    m_SiteRootUrl = site;
    m_UserCenterUrl = site + L"/user/";
    m_MessageUrl = site + L"/message/";
    m_PurchaseRedirect = redirect + purchase + L"/";
    m_PurchaseUrl = purchase + L"/";
    m_SupportRedirect = redirect + PercentEncode(site) + L"%2Fsupport%2F%3Fac%3Dlists%26type%3D2";
    m_SignRedirect = redirect + PercentEncode(site) + L"%2Fuser%2F%3Faction%3Dsign";
    m_RegisterUrl = site + L"/user/?ac=userPopups&type=reg&micro=1";
    m_PasswordResetUrl = site + L"/pwd/";
    m_OrderRedirect = redirect + site + L"/user/?ac=order";
    m_OrderUrl = site + L"/user/?ac=order";
    m_QmvUrl = site + L"/qmv/";
    m_BuyCoinUrl = purchase + L"/coin/?ac=buyCoin";
    m_PointUrl = site + L"/point/";
    m_UserPacksUrl = site + L"/user/?ac=userPacks&index=3";
    return true;
}

std::wstring CResourceFacade::GetLanguageType() {
    return m_CurrentLanguage;
}

void CResourceFacade::SetLanguageType(std::wstring language) {
    m_CurrentLanguage = std::move(language);
}

bool CResourceFacade::GetLanguageByContent(std::wstring content, std::wstring& translated) {
    // When the two languages match, the table is never consulted, so the text comes back even if
    // no table was loaded.
    if (m_SourceLanguage == m_CurrentLanguage) {
        translated = content;
        return true;
    }
    // The group is found by the text's wording in the source language; the translation is then the
    // sibling element named after the current language.
    const DuiLib::CMarkupNode group = GetLanguageNode(m_SourceLanguage, content);
    if (!group.IsValid()) {
        return false;
    }
    const DuiLib::CMarkupNode text = group.GetChild(m_CurrentLanguage.c_str());
    if (!text.IsValid()) {
        return false;
    }
    translated = text.GetAttributeValue(L"Content");
    return true;
}

DuiLib::CMarkupNode CResourceFacade::GetLanguageNode(std::wstring language, std::wstring content) {
    // The loop starts at the root's first "Language" child and then walks every sibling; the name
    // check below skips siblings of other kinds.
    for (DuiLib::CMarkupNode group = m_pLanguageXml->GetRoot().GetChild(L"Language"); group.IsValid();
         group = group.GetSibling()) {
        if (std::wstring(group.GetName()) != L"Language") {
            continue;
        }
        const DuiLib::CMarkupNode text = group.GetChild(language.c_str());
        // The comparison is exact and case-sensitive. When two groups share the same source text,
        // the first one in the document wins.
        if (text.IsValid() && content == text.GetAttributeValue(L"Content")) {
            return group;
        }
    }
    return {};
}

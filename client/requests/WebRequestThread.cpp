#include "client/requests/WebRequestThread.h"

#include <exception>
#include <vector>

#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"
#include "utilitylib/WebInternet.h"

namespace {

constexpr char kLogTag[] = "Tolvane";
constexpr DWORD kPostStepBytes = 1024;

}  // namespace

namespace {

std::wstring SiteRoot(std::wstring DeploymentSettings::*site) {
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get();
    std::wstring root = settings ? (*settings).*site : std::wstring();
    while (!root.empty() && root.back() == L'/') {
        root.pop_back();
    }
    return root;
}

}  // namespace

std::wstring MainSiteRoot() {
    return SiteRoot(&DeploymentSettings::siteUrl);
}

std::wstring PurchaseSiteRoot() {
    return SiteRoot(&DeploymentSettings::purchaseUrl);
}

std::wstring LogSiteRoot() {
    return SiteRoot(&DeploymentSettings::logSiteUrl);
}

std::optional<std::string> CWebRequestThread::CookieHeader(const std::string& cookieJson) {
    const std::optional<Json::Value> cookie = jsonread::Parse(cookieJson);
    if (!cookie || !cookie->isObject() || cookie->empty()) {
        return std::nullopt;
    }
    std::string header;
    // getMemberNames is in byte order of the names.
    for (const std::string& name : cookie->getMemberNames()) {
        const std::optional<std::string> value = jsonread::ToString((*cookie)[name]);
        if (!value) {
            return std::nullopt;
        }
        // A name such as "a;vesk_uid" would send a cookie of another name: that one alone stays at home. Its
        // name may be anything, so only its length is logged.
        if (!CWebInternet::IsCookieName(name)) {
            VESK_LOG(warn, kLogTag, "login cookie not sent: its name ({} bytes) is not a token", name.size());
            continue;
        }
        header += name + "=" + *value + ";";
    }
    // A line break or NUL would end the header (the kit refuses those, and a NUL would not even survive the
    // way to the kit's wide text).
    if (header.empty() || header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return header;
}

void CWebRequestThread::AddCookieHeader(const std::string& header) {
    // The values go out as their UTF-8 bytes, as the site wrote them (a name such as 测试玩家), whatever the
    // text form of the parameters.
    m_HttpClient.SetUseUtf8(true);
    m_HttpClient.AddHeader(L"cookie", CCharacterConversion::GetUnicodeFromeUtf8(header));
    m_HttpClient.SetUseUtf8(m_bUtf8);
}

CWebRequestThread::CWebRequestThread(CFacadeBase* parent, HWND window, std::wstring address, Method method,
                                     std::size_t readLimit, bool utf8, Extras extras)
    : m_pParent(parent),
      m_hWnd(window),
      m_strUrl(std::move(address)),
      m_Method(method),
      m_ReadLimit(readLimit),
      m_bUtf8(utf8),
      m_Extras(extras) {}

CWebRequestThread::~CWebRequestThread() = default;

void CWebRequestThread::OnRequestFailed(const char* what) {
    VESK_LOG(debug, kLogTag, "request failed: {}", what);
}

void CWebRequestThread::OnNoReply(const char* why) {
    VESK_LOG(debug, kLogTag, "request ended without a reply: {}", why);
}

std::vector<std::pair<std::wstring, std::wstring>> CWebRequestThread::ParamsOf(
    const std::map<std::string, std::string>& signature) {
    std::vector<std::pair<std::wstring, std::wstring>> params;
    for (const auto& [key, value] : signature) {
        params.emplace_back(CCharacterConversion::GetUnicodeFromeUtf8(key),
                            CCharacterConversion::GetUnicodeFromeUtf8(value));
    }
    return params;
}

bool CWebRequestThread::PostText(UINT message, WPARAM wParam, const std::string& text) {
    return PostResult(m_hWnd, message, wParam, std::make_unique<std::string>(text));
}

void CWebRequestThread::Run() {
    auto* login = GetSibling<CLoginFacade>(ModuleNumber::kLoginFacade);
    const bool sendsCookie = m_Extras != Extras::kNothing;
    if (login == nullptr && sendsCookie) {
        OnNoReply("no login to ask with");
        return;
    }
    std::optional<std::string> cookie;
    if (sendsCookie) {
        cookie = CookieHeader(CCharacterConversion::GetUtf8FromeUnicode(login->GetUserLoginCookie()));
        if (!cookie) {
            OnNoReply("no usable login cookie");
            return;
        }
    }
    try {
        m_HttpClient.SetUseUtf8(m_bUtf8);
        if (cookie) {
            // The kit refuses a value with a line break or NUL: the request then throws and nothing is sent.
            AddCookieHeader(*cookie);
        }
        RequestValues values;
        if (!MakeRequestValues(login, values)) {
            OnNoReply("the request could not be made");
            return;
        }
        for (const auto& [name, value] : values.params) {
            m_HttpClient.AddParam(name, value, 0);
        }
        if (m_Extras == Extras::kCookieAndSignature) {
            m_HttpClient.AddParam(L"sign",
                                  CCharacterConversion::GetUnicodeFromeUtf8(
                                      VeskConfig::VeskUtils::GenerateSignature(values.signature)),
                                  0);
        }
        if (m_Method == Method::kGet) {
            m_Response = m_HttpClient.RequestGet(m_strUrl, FALSE);
        } else {
            m_HttpClient.BeginPost(m_strUrl, FALSE);
            FinishPost(kPostStepBytes);
        }
        std::string reply = ReadReply(m_ReadLimit);
        if (IsGivenUp()) {
            return;
        }
        if (reply.empty()) {
            OnNoReply("the service answered nothing");
            return;
        }
        HttpResponseAnalyze(reply.data());
    } catch (const std::exception& error) {
        if (!IsGivenUp()) {
            OnRequestFailed(error.what());
        }
    }
    delete m_Response;
    m_Response = nullptr;
}

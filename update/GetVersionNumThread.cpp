#include "update/GetVersionNumThread.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "update/CheckUpdateParams.h"
#include "update/DownloadTask.h"
#include "update/UpdateFacade.h"
#include "update/UpdateMessages.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"

namespace {

constexpr char kLogTag[] = "Update";

}  // namespace

CGetVersionNumThread::CGetVersionNumThread(CFacadeBase* parent, std::wstring siteRoot, std::wstring version,
                                           HWND notify)
    : m_pParent(parent),
      m_strSiteRoot(std::move(siteRoot)),
      m_strVersion(std::move(version)),
      m_hNotify(notify) {}

CGetVersionNumThread::~CGetVersionNumThread() = default;

std::wstring CGetVersionNumThread::RequestAddress(const std::wstring& siteRoot, const std::string& clientId,
                                                  const std::wstring& version) {
    std::map<std::string, std::string> params = {
        {"version", CCharacterConversion::GetUtf8FromeUnicode(version)},
        {"clientId", clientId},
        {"plat", "en"},
        {"ct", "miniClient"},
        {"ac", "checkUpdateNew"},
    };
    params["sign"] = VeskConfig::VeskUtils::GenerateSignature(params);
    std::string query;
    for (const auto& [key, value] : params) {
        if (!query.empty()) {
            query += '&';
        }
        // The installed version comes from a file: encoded, it cannot add parameters or change the address.
        query += key + "=" + httpkit::PercentEncode(value);
    }
    std::wstring root = siteRoot;
    while (!root.empty() && root.back() == L'/') {
        root.pop_back();
    }
    return root + L"/?" + CCharacterConversion::GetUnicodeFromeUtf8(query);
}

void CGetVersionNumThread::Run() {
    try {
        std::wstring address =
            RequestAddress(m_strSiteRoot, VeskConfig::VeskUtils::GetClientId(), m_strVersion);
        // What the reply names is installed and run: it is asked only where no one on the way can answer.
        if (!DownloadTask::IsAllowedAddress(address)) {
            VESK_LOG(warn, kLogTag,
                     "version check refused: \"{}\" is reached neither over https nor on this machine",
                     DownloadTask::HostOf(address));
            PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
            return;
        }
        // Redirects are followed here rather than by the client, so that every hop is held to what the
        // first address is held to.
        m_HttpClient.SetFollowRedirects(false);
        for (int hop = 0;; ++hop) {
            m_Response = m_HttpClient.RequestGet(address, FALSE);
            if (m_Response == nullptr) {
                PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
                return;
            }
            const std::wstring location = m_Response->GetHeader(L"Location");
            if (!DownloadTask::IsRedirect(m_Response->GetStatus()) || location.empty()) {
                break;
            }
            delete m_Response;
            m_Response = nullptr;
            if (hop >= httpkit::kMaxRedirects) {
                VESK_LOG(warn, kLogTag, "version check: more than {} redirects", httpkit::kMaxRedirects);
                PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
                return;
            }
            const std::optional<std::wstring> next =
                DownloadTask::NextHop(address, location, "version check");
            if (!next) {
                PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
                return;
            }
            address = *next;
        }
        // An error page, or a redirect with nowhere to go, is no reply: read as one, its body would pass for
        // the service's answer.
        const DWORD status = m_Response->GetStatus();
        if (status < 200 || status > 299) {
            VESK_LOG(warn, kLogTag, "version check failed: status {}", status);
            delete m_Response;
            m_Response = nullptr;
            PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
            return;
        }
        char buffer[kReplyBufferBytes] = {};
        const DWORD read = m_Response->ReadContent(buffer, kReplyBufferBytes - 1);
        delete m_Response;
        m_Response = nullptr;
        if (read == 0) {
            PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
            return;
        }
        const CCheckUpdateParams params(buffer);
        auto* facade = m_pParent != nullptr ? static_cast<CUpdateFacade*>(m_pParent->GetModule(
                                                  static_cast<int>(ModuleNumber::kUpdateFacade)))
                                            : nullptr;
        if (facade == nullptr) {
            // Nowhere to keep the reply: the window must still hear that the check is over.
            PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
            return;
        }
        facade->SetUpdateParams(params);
        PostResult(m_hNotify, WM_UPDATE_CHECK_DONE, 0, 0);
    } catch (const httpclientexceptionW& error) {
        VESK_LOG(warn, kLogTag, "version check failed: {}", error.what());
        PostResult(m_hNotify, WM_REQUEST_FAILED, 0, 0);
    }
    delete m_Response;
    m_Response = nullptr;
}

void CGetVersionNumThread::TimeoutExit() {
    PostMessageW(m_hNotify, WM_REQUEST_FAILED, 0, 0);
}

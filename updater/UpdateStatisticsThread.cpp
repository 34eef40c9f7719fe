/*
 * Builds one installation report and sends it from CHttpThreadBase's worker. Run adds the form
 * fields, drives the POST in steps until a response exists, reads at most one buffer of the reply
 * and hands it to HttpResponseAnalyze. Any std::exception ends the attempt quietly.
 */
#include "updater/UpdateStatisticsThread.h"

#include <json/json.h>

#include <vector>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/VeskUtils.h"

namespace {
constexpr DWORD kReadLimit = 102399;
constexpr int kPostStepBytes = 1024;
}  // namespace

CUpdateStatisticsThread::CUpdateStatisticsThread(std::wstring url, std::wstring version, std::wstring ip,
                                                 HWND notify)
    : m_Url(std::move(url)), m_Version(std::move(version)), m_Ip(std::move(ip)), m_Notify(notify) {}

std::wstring CUpdateStatisticsThread::ReportUrl(const std::wstring& siteUrl) {
    std::wstring root = siteUrl;
    while (!root.empty() && root.back() == L'/') {
        root.pop_back();
    }
    return root + L"/?ct=miniClient&ac=installLog";
}

void CUpdateStatisticsThread::Run() {
    try {
        m_HttpClient.SetUseUtf8(TRUE);
        m_HttpClient.AddParam(L"version", m_Version, 0);
        m_HttpClient.AddParam(L"type", L"upgrade", 0);
        m_HttpClient.AddParam(L"ip", m_Ip, 0);
        m_HttpClient.AddParam(
            L"mac", CCharacterConversion::GetUnicodeFromeUtf8(VeskConfig::VeskUtils::GetClientId()), 0);
        m_HttpClient.BeginPost(m_Url, FALSE);
        CHttpPostStatW stat;
        // Each Proceed sends up to 1024 bytes, and the loop ends only when Proceed returns a
        // response.
        while (m_Response == nullptr) {
            m_HttpClient.Query(stat);
            m_Response = m_HttpClient.Proceed(kPostStepBytes);
        }
        // One zeroed character more than is read keeps the reply NUL-terminated, even when a full
        // 102399 bytes are read.
        std::vector<char> buffer(kReadLimit + 1, '\0');
        const DWORD read = m_Response->ReadContent(buffer.data(), kReadLimit);
        if (read > 0) {
            HttpResponseAnalyze(buffer.data());
        }
    } catch (const std::exception&) {
        // A report that cannot be sent changes nothing of the update.
    }
    // The response is freed on both the normal path and the exception path.
    delete m_Response;
    m_Response = nullptr;
}

void CUpdateStatisticsThread::HttpResponseAnalyze(const char* reply) {
    const std::optional<Json::Value> root = jsonread::Parse(reply);
    if (!root || !root->isObject()) {
        return;
    }
    const auto state = jsonread::MemberBool(*root, "state");
    const auto msg = jsonread::MemberString(*root, "msg");
    const auto code = jsonread::MemberInt32(*root, "code");
    static_cast<void>(state);
    static_cast<void>(msg);
    static_cast<void>(code);
}

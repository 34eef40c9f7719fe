#include "client/requests/GetPayTokenThread.h"

#include <cstring>
#include <optional>
#include <string>

#include "client/requests/RequestMessages.h"
#include "platform/httpkit/HttpClient.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

namespace {

constexpr char kLogTag[] = "Tolvane";

// The payment page's address up to its token.
std::string PaymentPrefix() {
    return CCharacterConversion::GetUtf8FromeUnicode(PurchaseSiteRoot()) + "/?ac=payment&is_micro=1&token=";
}

}  // namespace

GetPayTokenThread::GetPayTokenThread(CFacadeBase* parent, PayRequestInfo info, HWND window)
    : CWebRequestThread(parent, window, PurchaseSiteRoot() + L"/?ac=setClientPayData&is_micro=1",
                        Method::kPost, kReadLimit, /*utf8=*/true, Extras::kCookie),
      m_Info(std::move(info)) {}

bool GetPayTokenThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    values.params = {{L"game_id", std::to_wstring(m_Info.game_id)},
                     {L"goods_id", m_Info.goods_id},
                     {L"role", m_Info.role},
                     {L"roleid", m_Info.roleid},
                     {L"is_sub", std::to_wstring(m_Info.is_sub)},
                     {L"extraInfo", m_Info.extraInfo},
                     {L"lang", m_Info.lang}};
    if (m_Info.type != 0) {
        values.params.emplace_back(L"type", std::to_wstring(m_Info.type));
    }
    if (m_Info.versionCode != -1) {
        values.params.emplace_back(L"versionCode", std::to_wstring(m_Info.versionCode));
    }
    return true;
}

std::string GetPayTokenThread::PaymentAddress(const char* reply) {
    const std::optional<Json::Value> parsed = jsonread::Parse(reply);
    if (!parsed) {
        return std::string();
    }
    const Json::Value* data = jsonread::FindMember(*parsed, "data");
    const Json::Value* token = data != nullptr ? jsonread::FindMember(*data, "token") : nullptr;
    const std::optional<std::string> text = token != nullptr ? jsonread::ToString(*token) : std::nullopt;
    if (!text || text->empty()) {
        return std::string();
    }
    // The token is the service's text: encoded, it stays one value of the address whatever it holds.
    return PaymentPrefix() + httpkit::PercentEncode(*text);
}

void GetPayTokenThread::ReportFailure(const char* line) {
    VESK_LOG(warn, kLogTag, "{}", line);
    PostResult(m_hWnd, WM_PAY_TOKEN_FAILED, 0, 0);
}

void GetPayTokenThread::HttpResponseAnalyze(char* text) {
    const std::optional<Json::Value> parsed = jsonread::Parse(text);
    if (!parsed) {
        // Its text may be anything the service or a proxy in between sent: only its length is logged.
        ReportFailure(
            fmt::format("支付拉起失败，the reply is no JSON ({} bytes)", std::strlen(text)).c_str());
        return;
    }
    const std::string address = PaymentAddress(text);
    if (address.empty()) {
        ReportFailure("支付拉起失败，token为空");
        return;
    }
    // The token opens the payment: the log names the page only.
    VESK_LOG(info, kLogTag, "发送拉起支付事件:{}", PaymentPrefix() + "***");
    SendResult(m_hWnd, WM_OPEN_PAYMENT, reinterpret_cast<WPARAM>(address.c_str()), 0);
}

void GetPayTokenThread::OnRequestFailed(const char* what) {
    ReportFailure((std::string("请求支付token失败:") + what).c_str());
}

void GetPayTokenThread::OnNoReply(const char* why) {
    ReportFailure((std::string("支付拉起失败，") + why).c_str());
}

void GetPayTokenThread::TimeoutExit() {
    // The give-up owns the outcome: the message goes out unclaimed, and Run, given up on, tells nothing more.
    PostMessageW(m_hWnd, WM_PAY_TOKEN_FAILED, 0, 0);
}

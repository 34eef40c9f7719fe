#include "client/gamesmainwindow/AttitudeBackThread.h"

#include <memory>

#include "loghelper/LogHelper.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

CAttitudeBackThread::CAttitudeBackThread(CFacadeBase* parent, std::wstring comment, std::wstring contact,
                                         std::wstring pictureJson, std::wstring userId, HWND window)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=feedback&ac=clientFeedback", Method::kPost,
                        kReadLimit, false, Extras::kNothing),
      m_strComment(std::move(comment)),
      m_strContact(std::move(contact)),
      m_strPictureJson(std::move(pictureJson)),
      m_strUserId(std::move(userId)) {
    // The service may take the comment in after the quick requests' limit; giving up on it then would invite
    // the player to send the same comment again.
    m_TimeOut = kTimeOutMs;
}

bool CAttitudeBackThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    values.params = {{L"feedback", m_strComment},
                     {L"contact", m_strContact},
                     {L"image", m_strPictureJson},
                     {L"uid", m_strUserId}};
    return true;
}

void CAttitudeBackThread::HttpResponseAnalyze(char* text) {
    const std::optional<Json::Value> reply = jsonread::Parse(text);
    if (!reply) {
        VESK_LOG(warn, "Tolvane", "feedback reply not readable");
        PostResult(m_hWnd, WM_FEEDBACK_FAILED, 0, 0);
        return;
    }
    if (!reply->isNull() && jsonread::MemberBool(*reply, "state").value_or(false)) {
        PostResult(m_hWnd, WM_FEEDBACK_SUBMITTED, 0, 0);
        return;
    }
    std::wstring message;
    if (const Json::Value* msg = jsonread::FindMember(*reply, "msg")) {
        const std::optional<std::string> utf8 = jsonread::ToString(*msg);
        if (!utf8 || CCharacterConversion::Utf8ToUnicode(*utf8, message) != 1) {
            VESK_LOG(warn, "Tolvane", "feedback reply: its message is no text");
            PostResult(m_hWnd, WM_FEEDBACK_FAILED, 0, 0);
            return;
        }
    }
    auto payload = std::make_unique<std::wstring>(std::move(message));
    if (PostResult(m_hWnd, WM_FEEDBACK_FAILED, reinterpret_cast<WPARAM>(payload.get()), 0)) {
        payload.release();
    }
}

void CAttitudeBackThread::TimeoutExit() {
    // The player sent the comment and waits: without the service's words the window says it was not sent.
    // The give-up owns the outcome, so the message goes out unclaimed.
    PostMessageW(m_hWnd, WM_FEEDBACK_FAILED, 0, 0);
}

void CAttitudeBackThread::OnRequestFailed(const char* what) {
    if (auto* logHelper = GetSibling<CLogHelper>(ModuleNumber::kLogHelper)) {
        logHelper->Error(L"Catch Error", L"CAttitudeBackThread::Run %s",
                         CCharacterConversion::GetUnicodeFromeUtf8(what).c_str());
    }
    PostResult(m_hWnd, WM_FEEDBACK_FAILED, 0, 0);
}

void CAttitudeBackThread::OnNoReply(const char* why) {
    VESK_LOG(warn, "Tolvane", "feedback not sent: {}", why);
    PostResult(m_hWnd, WM_FEEDBACK_FAILED, 0, 0);
}

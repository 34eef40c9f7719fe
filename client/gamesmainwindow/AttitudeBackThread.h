#pragma once
// CAttitudeBackThread: the feedback window's comment to the web service, POST <site>/?ct=feedback&ac=
// clientFeedback with the form parameters "feedback" (the comment), "contact", "image" (the picture
// addresses as a JSON object, or empty) and "uid", sent in steps of 1024 bytes; no cookie, no signature.
// The reply (at most 2047 bytes, read once) is JSON:
//   state true                WM_FEEDBACK_SUBMITTED (0, 0);
//   state false, or null root WM_FEEDBACK_FAILED, wParam a heap std::wstring with the reply's "msg" (empty
//                             without one), which the window deletes; lParam 0.
//   anything else             WM_FEEDBACK_FAILED with wParam 0 (no words of the service's): no reply within
//                             the time-out (kTimeOutMs; a reply after it changes nothing), an empty reply, one that
//                             is no JSON, a "msg" that is no text, or a failure of the HTTP client such as a
//                             refused connection (also written to the log helper's exception log).
// So the window hears of every comment exactly once.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

#ifndef WM_FEEDBACK_SUBMITTED
#define WM_FEEDBACK_SUBMITTED (WM_USER + 100)
#endif
#ifndef WM_FEEDBACK_FAILED
#define WM_FEEDBACK_FAILED (WM_USER + 101)
#endif

class CAttitudeBackThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 2047;
    static constexpr int kTimeOutMs = 15000;

    CAttitudeBackThread(CFacadeBase* parent, std::wstring comment, std::wstring contact,
                        std::wstring pictureJson, std::wstring userId, HWND window);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void OnNoReply(const char* why) override;
    void TimeoutExit() override;

    std::wstring m_strComment;
    std::wstring m_strContact;
    std::wstring m_strPictureJson;
    std::wstring m_strUserId;
};

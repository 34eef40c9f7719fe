#pragma once
// CGetVersionNumThread: the version check, one request on a thread of its own (CHttpThreadBase). Made and
// started only by CUpdateFacade::StartVersionNumThread; the object deletes itself when done, also when its
// start fails.
//
// GET <SiteUrl>/?ac=checkUpdateNew&clientId=..&ct=miniClient&plat=en&sign=..&version=.. : the keys in byte
// order, the values percent-encoded on the wire and signed as they are. The reply (its first 10239
// bytes) is parsed into CCheckUpdateParams and stored in the update facade (module 6), then
// WM_UPDATE_CHECK_DONE goes to the notify window. Every other end (no reply, a status other than 2xx, an
// empty reply, a failed request, the time-out of 5000 ms, no update facade to store into) posts
// WM_REQUEST_FAILED instead, so the window hears exactly one of the two. A site reached neither over https
// nor on this machine (DownloadTask::IsAllowedAddress) is not asked, nor is a redirect followed that the
// package's download would refuse (DownloadTask::NextHop; at most httpkit::kMaxRedirects of them): such a
// check ends as a failed request.

#include <string>

#include "commlib/FacadeBase.h"
#include "commlib/HttpThreadBase.h"
#include "update/UpdateExport.h"

class ZORV_UPDATE_API CGetVersionNumThread : public CHttpThreadBase {
public:
    static constexpr unsigned kReplyBufferBytes = 10240;

    // siteRoot: the web service's site address; version: the installed version.
    CGetVersionNumThread(CFacadeBase* parent, std::wstring siteRoot, std::wstring version, HWND notify);
    ~CGetVersionNumThread() override;

    // The request's address for these values (no request is made). Any thread.
    static std::wstring RequestAddress(const std::wstring& siteRoot, const std::string& clientId,
                                       const std::wstring& version);

private:
    void Run() override;
    void TimeoutExit() override;

    CFacadeBase* m_pParent;
    std::wstring m_strSiteRoot;
    std::wstring m_strVersion;
    HWND m_hNotify;
};

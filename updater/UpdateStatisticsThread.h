#pragma once
// The installation report: one form POST of the version, "upgrade", the machine's IPv4 address and the
// client id to the site's "/?ct=miniClient&ac=installLog". Made with new; Start(false) runs it on a worker
// and waits at most 5000 ms, then gives it up (the worker is cancelled and frees the object).

#include <string>

#include "commlib/HttpThreadBase.h"

class CUpdateStatisticsThread : public CHttpThreadBase {
public:
    CUpdateStatisticsThread(std::wstring url, std::wstring version, std::wstring ip, HWND notify);

    // The report address of a site root ("http://host:port").
    static std::wstring ReportUrl(const std::wstring& siteUrl);

protected:
    void Run() override;

private:
    // The reply's "state", "msg" and "code" are read; nothing is done with them.
    void HttpResponseAnalyze(const char* reply);

    std::wstring m_Url;
    std::wstring m_Version;
    std::wstring m_Ip;
    HWND m_Notify;
};

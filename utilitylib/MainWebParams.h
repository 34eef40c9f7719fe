#pragma once
// The small message {"type": ..., "data": {"url": ...}} a page sends, read into two wide texts. Input
// that is not such a message leaves the texts empty (or the url empty); nothing is reported and
// nothing is thrown. Any thread; no state beyond the two members.

#include <json/json.h>

#include <string>

#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CMainWebParams {
public:
    explicit CMainWebParams(const char* json);
    CMainWebParams(const CMainWebParams& other);
    CMainWebParams& operator=(const CMainWebParams& other);
    ~CMainWebParams();

    std::wstring m_strType;
    std::wstring m_strUrl;

private:
    void ResponseAnalyze(const char* json);
    void ResponseData(const Json::Value& data);
};

#pragma once
// CCheckUpdateParams: the parsed reply of the version check,
//   {"state": bool, "msg": text, "data": {"version": text, "url": text, "force": bool}}.
// A member that is absent, null or not convertible (utilitylib/JsonRead.h) keeps its empty value; a text
// that is not JSON leaves every field empty. Texts arrive as UTF-8. Any thread; no state shared.

#include <json/json.h>

#include <string>

#include "update/UpdateExport.h"

class ZORV_UPDATE_API CCheckUpdateParams {
public:
    // Texts empty, flags false.
    CCheckUpdateParams();
    // Parses the reply text (may be null).
    explicit CCheckUpdateParams(const char* reply);
    CCheckUpdateParams(const CCheckUpdateParams& other);
    CCheckUpdateParams& operator=(const CCheckUpdateParams& other);
    virtual ~CCheckUpdateParams();

    bool state;
    std::wstring version;
    std::wstring msg;
    std::wstring url;
    bool force;

private:
    void ResponseAnalyze(const char* reply);
    void ResponseData(const Json::Value& data);
};

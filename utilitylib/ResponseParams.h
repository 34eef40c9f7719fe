#pragma once
// One reply of the platform's web service, read once at construction. A reply is a JSON object with
// the envelope "state", "code", "showCode", "msg" and "data"; each member below takes its value only
// when the key is present and not null and its value converts (see utilitylib/JsonRead.h; "code"
// and "showCode" go through the unsigned 32-bit conversion, so 4294967295 reads as -1). A value that
// does not convert leaves its member at the initial value and the other keys are still read. A text
// that is null, empty or not JSON, or a root that is not an object, leaves every member at its
// initial value.
//
// An object is used by one thread at a time; the class keeps no shared state. The typed readers are
// pure and may run on any thread. Nothing blocks; nothing throws.

#include <json/json.h>

#include <string>

#include "utilitylib/ResultData.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CResponseParams {
public:
    // state false, code 0, showCode 0, msg empty, data null.
    CResponseParams();
    // Reads the reply text (up to its first NUL). Before reading: state false, code 0, showCode 0,
    // msg empty, data the integer 0, which marks "no payload".
    CResponseParams(const char* text);
    CResponseParams(const CResponseParams& other);
    CResponseParams& operator=(const CResponseParams& other);
    ~CResponseParams();

    // The member `key` of `object`, converted to the type of `out`. false, with `out` unchanged, when
    // the object is null or the integer 0 (no payload), is not an object, lacks the key, holds null
    // for it, or the value does not convert. Texts arrive as UTF-8 and are handed out as wide text.
    // The int reader converts through the unsigned 32-bit form.
    static bool GetDataValue(Json::Value object, const char* key, std::wstring& out);
    static bool GetDataValue(Json::Value object, const char* key, int& out);
    static bool GetDataValue(Json::Value object, const char* key, double& out);
    static bool GetDataValue(Json::Value object, const char* key, bool& out);

    // As GetDataValue, but any value is handed out as JSON text in jsoncpp's styled form (one member
    // per line, three blanks of indentation, a final line feed), so a cookie object arrives as its
    // multi-line JSON text.
    static bool GetCookieValue(Json::Value object, const char* key, std::wstring& out);

    // Fills uid, nid, loginId, name, userImg, auth and cookies of the record from the payload keys
    // "uid", "nid", "login_id", "name", "user_img", "auth" and "cookies"; a key that cannot be read
    // leaves its field as it was, and the other fields are never touched. false, with the record
    // unchanged, when the payload is not a JSON object (no payload, or anything else): that is no
    // login.
    bool GetUserSuccessData(_RESULTDATA* record);

    bool state;
    int code;
    int showCode;
    std::wstring msg;
    Json::Value data;

private:
    void ResponseAnalyze(const char* text);
};

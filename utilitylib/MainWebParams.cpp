/*
 * Parses a JSON text once at construction and copies its "type" and "data"."url" members into wide
 * strings. ResponseAnalyze ignores null, empty or unparsable text and converts type only when that
 * member exists. If that conversion fails, the url is never read. ResponseData fills m_strUrl.
 */
#include "utilitylib/MainWebParams.h"

#include <optional>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"

CMainWebParams::CMainWebParams(const char* json) {
    ResponseAnalyze(json);
}

CMainWebParams::CMainWebParams(const CMainWebParams& other) = default;
CMainWebParams& CMainWebParams::operator=(const CMainWebParams& other) = default;
CMainWebParams::~CMainWebParams() = default;

void CMainWebParams::ResponseAnalyze(const char* json) {
    if (json == nullptr || *json == '\0') {
        return;
    }
    const std::optional<Json::Value> root = jsonread::Parse(json);
    if (!root) {
        return;
    }
    if (jsonread::FindMember(*root, "type") != nullptr) {
        // A type that is not text (or a boolean) ends the reading, as a failed conversion does.
        const std::optional<std::string> type = jsonread::MemberString(*root, "type");
        if (!type || !CCharacterConversion::Utf8ToUnicode(*type, m_strType)) {
            return;
        }
    }
    if (const Json::Value* data = jsonread::FindMember(*root, "data")) {
        ResponseData(*data);
    }
}

void CMainWebParams::ResponseData(const Json::Value& data) {
    // An absent url leaves m_strUrl empty. The conversion's result is not checked.
    if (const std::optional<std::string> url = jsonread::MemberString(data, "url")) {
        (void)CCharacterConversion::Utf8ToUnicode(*url, m_strUrl);
    }
}

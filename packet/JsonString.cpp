#include "packet/JsonString.h"

#include <exception>
#include <optional>
#include <utility>

#include "packet/PacketInternal.h"
#include "utilitylib/JsonRead.h"

// Empty, the object is still an object: its text is "{}", never "null".
CJsonString::CJsonString() : m_Value(Json::objectValue) {}

CJsonString::CJsonString(const char* text) : m_Value(Json::objectValue) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    std::optional<Json::Value> parsed = jsonread::Parse(text);
    // Only objects are kept, so that AddKey works on whatever the text was.
    if (parsed && parsed->isObject()) {
        m_Value.swap(*parsed);
    }
}

CJsonString::CJsonString(const CJsonString& other) = default;
CJsonString& CJsonString::operator=(const CJsonString& other) = default;
CJsonString::~CJsonString() = default;

void CJsonString::AddKey(std::string key, std::string value) {
    if (key.empty()) {
        return;
    }
    try {
        packetinternal::SetMember(m_Value, key, Json::Value(value));
    } catch (const std::exception&) {
        // Out of memory: the key is not added.
    }
}

bool CJsonString::GetKey(std::string key, std::string& value) const {
    if (key.empty()) {
        return false;
    }
    try {
        return packetinternal::ReadTextMember(m_Value, key, value);
    } catch (const std::exception&) {
        return false;
    }
}

bool CJsonString::ReadFromJson(std::string& text) const {
    text = jsonread::WriteCompact(m_Value);
    return !text.empty();
}

#pragma once
// Helpers shared by the packet library's sources; not part of its interface.

#include <json/json.h>

#include <string>

namespace packetinternal {

// True for the values that take keys: objects, and null (which becomes an object).
bool CanTakeKeys(const Json::Value& value);
// Sets target[key]; false, and nothing changes, when the target takes no keys.
bool SetMember(Json::Value& target, const std::string& key, Json::Value member);
// The member as text (a text itself, a boolean "true"/"false"); false, with `value` unchanged, when
// the target is not an object, the member is missing or null, or it is not a text or a boolean.
bool ReadTextMember(const Json::Value& object, const std::string& key, std::string& value);

}  // namespace packetinternal

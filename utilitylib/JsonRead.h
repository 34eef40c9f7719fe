#pragma once
// Typed readers over jsoncpp values, with the conversions the client relies on.
//
// The client was written against a jsoncpp that refused to turn numbers into text and turned
// texts into booleans by their length; the installed jsoncpp does neither (and throws where the
// old one did not). These readers fix the conversions once, so that no code calls asString/asInt
// on values it did not check:
//
//   target  | null  | integer          | real                    | bool   | text      | array, object
//   bool    | false | non-zero         | non-zero                | itself | non-empty | non-empty
//   uint32  | 0     | when 0..2^32-1   | truncated, 0..2^32-1    | 0 / 1  | -         | -
//   int32   | 0     | when it fits     | truncated, when it fits | 0 / 1  | -         | -
//   int64   | 0     | when it fits     | truncated, when it fits | 0 / 1  | -         | -
//   uint64  | 0     | when 0 or more   | truncated, when it fits | 0 / 1  | -         | -
//   double  | 0     | itself           | itself                  | 0 / 1  | -         | -
//   text    | ""    | -                | -                       | "true" / "false" | itself | -
//
// "-" is "not convertible": the reader returns std::nullopt. No function here throws.
// Every function is pure and may be called from any thread; none blocks.

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utilitylib/UtilityExport.h"

namespace jsonread {

[[nodiscard]] ZORV_UTILITY_API std::optional<bool> ToBool(const Json::Value& value);
[[nodiscard]] ZORV_UTILITY_API std::optional<uint32_t> ToUInt32(const Json::Value& value);
[[nodiscard]] ZORV_UTILITY_API std::optional<int32_t> ToInt32(const Json::Value& value);
[[nodiscard]] ZORV_UTILITY_API std::optional<int64_t> ToInt64(const Json::Value& value);
[[nodiscard]] ZORV_UTILITY_API std::optional<uint64_t> ToUInt64(const Json::Value& value);
[[nodiscard]] ZORV_UTILITY_API std::optional<double> ToDouble(const Json::Value& value);
[[nodiscard]] ZORV_UTILITY_API std::optional<std::string> ToString(const Json::Value& value);

// The member `key` of `object`, or null when `object` is not an object, has no such member, or the
// member is JSON null (a null member counts as absent). Never adds a member. The pointer lives as
// long as `object` is not changed.
[[nodiscard]] ZORV_UTILITY_API const Json::Value* FindMember(const Json::Value& object, std::string_view key);

// FindMember followed by the conversion above: nullopt when absent or not convertible.
[[nodiscard]] ZORV_UTILITY_API std::optional<bool> MemberBool(const Json::Value& object,
                                                              std::string_view key);
[[nodiscard]] ZORV_UTILITY_API std::optional<uint32_t> MemberUInt32(const Json::Value& object,
                                                                    std::string_view key);
[[nodiscard]] ZORV_UTILITY_API std::optional<int32_t> MemberInt32(const Json::Value& object,
                                                                  std::string_view key);
[[nodiscard]] ZORV_UTILITY_API std::optional<int64_t> MemberInt64(const Json::Value& object,
                                                                  std::string_view key);
[[nodiscard]] ZORV_UTILITY_API std::optional<uint64_t> MemberUInt64(const Json::Value& object,
                                                                    std::string_view key);
[[nodiscard]] ZORV_UTILITY_API std::optional<double> MemberDouble(const Json::Value& object,
                                                                  std::string_view key);
[[nodiscard]] ZORV_UTILITY_API std::optional<std::string> MemberString(const Json::Value& object,
                                                                       std::string_view key);

// Parses JSON text with the reader's usual leniency (comments allowed, any top-level value, text
// after the first value ignored). nullopt when the text holds no JSON value.
[[nodiscard]] ZORV_UTILITY_API std::optional<Json::Value> Parse(std::string_view text);

// The compact one-line form followed by one line feed: no blanks, object members in byte order of
// their keys, control characters escaped, every other byte of a text copied unchanged (texts may
// be UTF-8 or ANSI; their bytes travel as they are).
[[nodiscard]] ZORV_UTILITY_API std::string WriteCompact(const Json::Value& value);

}  // namespace jsonread

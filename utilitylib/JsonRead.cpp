#include "utilitylib/JsonRead.h"

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

namespace jsonread {
namespace {

// A real converts to an integer type when its truncation lies in [low, high]; `high` is given as
// the first value above the range so that 2^63 and 2^64, which doubles hold exactly, can be used.
template <typename T>
std::optional<T> TruncateReal(double real, double low, double aboveHigh) {
    if (!(real >= low) || !(real < aboveHigh)) {
        return std::nullopt;
    }
    return static_cast<T>(real);
}

template <typename T>
std::optional<T> ToInteger(const Json::Value& value, double realLow, double realAboveHigh) {
    using Limits = std::numeric_limits<T>;
    switch (value.type()) {
        case Json::nullValue:
            return T(0);
        case Json::intValue: {
            const Json::LargestInt number = value.asLargestInt();
            if constexpr (Limits::is_signed) {
                if (number < static_cast<Json::LargestInt>(Limits::min()) ||
                    number > static_cast<Json::LargestInt>(Limits::max())) {
                    return std::nullopt;
                }
            } else {
                if (number < 0 || static_cast<Json::LargestUInt>(number) > Limits::max()) {
                    return std::nullopt;
                }
            }
            return static_cast<T>(number);
        }
        case Json::uintValue: {
            const Json::LargestUInt number = value.asLargestUInt();
            if (number > static_cast<Json::LargestUInt>(Limits::max())) {
                return std::nullopt;
            }
            return static_cast<T>(number);
        }
        case Json::realValue:
            return TruncateReal<T>(value.asDouble(), realLow, realAboveHigh);
        case Json::booleanValue:
            return T(value.asBool() ? 1 : 0);
        default:
            return std::nullopt;
    }
}

template <typename T, typename Convert>
std::optional<T> ReadMember(const Json::Value& object, std::string_view key, Convert convert) {
    const Json::Value* member = FindMember(object, key);
    if (member == nullptr) {
        return std::nullopt;
    }
    return convert(*member);
}

}  // namespace

std::optional<bool> ToBool(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return false;
        case Json::intValue:
            return value.asLargestInt() != 0;
        case Json::uintValue:
            return value.asLargestUInt() != 0;
        case Json::realValue:
            return value.asDouble() != 0.0;
        case Json::booleanValue:
            return value.asBool();
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            value.getString(&begin, &end);
            return begin != end;
        }
        case Json::arrayValue:
        case Json::objectValue:
            return value.size() != 0;
    }
    return std::nullopt;
}

std::optional<uint32_t> ToUInt32(const Json::Value& value) {
    return ToInteger<uint32_t>(value, 0.0, 4294967296.0);
}

std::optional<int32_t> ToInt32(const Json::Value& value) {
    return ToInteger<int32_t>(value, -2147483648.0, 2147483648.0);
}

std::optional<int64_t> ToInt64(const Json::Value& value) {
    return ToInteger<int64_t>(value, -9223372036854775808.0, 9223372036854775808.0);
}

std::optional<uint64_t> ToUInt64(const Json::Value& value) {
    return ToInteger<uint64_t>(value, 0.0, 18446744073709551616.0);
}

std::optional<double> ToDouble(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return 0.0;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return value.asDouble();
        case Json::booleanValue:
            return value.asBool() ? 1.0 : 0.0;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> ToString(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return std::string();
        case Json::booleanValue:
            return std::string(value.asBool() ? "true" : "false");
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            value.getString(&begin, &end);
            return std::string(begin, end);
        }
        default:
            return std::nullopt;
    }
}

const Json::Value* FindMember(const Json::Value& object, std::string_view key) {
    // find() asserts on anything but an object or null, so the type is checked first.
    if (!object.isObject()) {
        return nullptr;
    }
    const Json::Value* member = object.find(key.data(), key.data() + key.size());
    if (member == nullptr || member->isNull()) {
        return nullptr;
    }
    return member;
}

std::optional<bool> MemberBool(const Json::Value& object, std::string_view key) {
    return ReadMember<bool>(object, key, ToBool);
}

std::optional<uint32_t> MemberUInt32(const Json::Value& object, std::string_view key) {
    return ReadMember<uint32_t>(object, key, ToUInt32);
}

std::optional<int32_t> MemberInt32(const Json::Value& object, std::string_view key) {
    return ReadMember<int32_t>(object, key, ToInt32);
}

std::optional<int64_t> MemberInt64(const Json::Value& object, std::string_view key) {
    return ReadMember<int64_t>(object, key, ToInt64);
}

std::optional<uint64_t> MemberUInt64(const Json::Value& object, std::string_view key) {
    return ReadMember<uint64_t>(object, key, ToUInt64);
}

std::optional<double> MemberDouble(const Json::Value& object, std::string_view key) {
    return ReadMember<double>(object, key, ToDouble);
}

std::optional<std::string> MemberString(const Json::Value& object, std::string_view key) {
    return ReadMember<std::string>(object, key, ToString);
}

// The reader and the writer are made once per thread: making one costs several times what reading or
// writing a short text does.
std::optional<Json::Value> Parse(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    try {
        thread_local const std::unique_ptr<Json::CharReader> reader = [] {
            Json::CharReaderBuilder builder;
            builder["collectComments"] = false;
            return std::unique_ptr<Json::CharReader>(builder.newCharReader());
        }();
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            return std::nullopt;
        }
        return root;
    } catch (const std::exception&) {
        // The reader throws on nesting beyond its depth limit; that is broken input too.
        return std::nullopt;
    }
}

std::string WriteCompact(const Json::Value& value) {
    // The same text as jsoncpp's FastWriter, except that bytes from 0x80 up are copied as they are:
    // FastWriter decodes them as UTF-8 and would mangle ANSI texts into \u escapes.
    try {
        thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
            Json::StreamWriterBuilder builder;
            builder["indentation"] = "";
            builder["commentStyle"] = "None";
            builder["emitUTF8"] = true;
            builder["enableYAMLCompatibility"] = false;
            builder["dropNullPlaceholders"] = false;
            builder["useSpecialFloats"] = false;
            return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
        }();
        thread_local std::ostringstream stream;
        stream.str(std::string());
        stream.clear();
        writer->write(value, &stream);
        stream << '\n';
        std::string text = stream.str();
        // The stream does not keep a large text's buffer for the rest of the thread's life.
        stream.str(std::string());
        return text;
    } catch (const std::exception&) {
        // Only allocation can fail here; an empty text tells the caller nothing was written.
        return std::string();
    }
}

}  // namespace jsonread

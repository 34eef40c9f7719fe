/*
 * Keeps a packet as two jsoncpp values, the header and the body, that grow one member at a time
 * through SetMember and are read back through ReadTextMember. CPacket reaches the parts' values
 * directly as their friend. It wraps each call in AddPartKey or GetPartKey, so an empty key or an
 * allocation failure gives 0 instead of a throw, and it uses m_Root only while turning the parts
 * into text or back. ReadFromJson builds a fresh root from copies of both parts on every call.
 * WriteToJson swaps parsed parts in only after every copy has succeeded.
 */
#include "packet/Packet.h"

#include <exception>
#include <optional>
#include <utility>

#include "packet/PacketInternal.h"
#include "utilitylib/JsonRead.h"

namespace packetinternal {

// A default-constructed part is null, so a packet's first key turns its part into an object: a
// fresh CPacket given AddBodyKey("uid", "7") ends with the body {"uid":"7"}.
bool CanTakeKeys(const Json::Value& value) {
    return value.isObject() || value.isNull();
}

bool SetMember(Json::Value& target, const std::string& key, Json::Value member) {
    // jsoncpp throws when asked to add a key to an array, a number or a text.
    if (!CanTakeKeys(target)) {
        return false;
    }
    // A second call with the same key replaces the earlier member instead of adding another one.
    target[key] = std::move(member);
    return true;
}

bool ReadTextMember(const Json::Value& object, const std::string& key, std::string& value) {
    const Json::Value* member = jsonread::FindMember(object, key);
    if (member == nullptr) {
        return false;
    }
    // Numbers, arrays and objects are not texts: the client tells its members apart this way.
    std::optional<std::string> text = jsonread::ToString(*member);
    if (!text) {
        return false;
    }
    // `value` is assigned only here, so on every false return the caller's string keeps what it
    // held.
    value = std::move(*text);
    return true;
}

}  // namespace packetinternal

using packetinternal::ReadTextMember;
using packetinternal::SetMember;

CPacketHeader::CPacketHeader() = default;
CPacketHeader::CPacketHeader(const CPacketHeader& other) = default;
CPacketHeader& CPacketHeader::operator=(const CPacketHeader& other) = default;
CPacketHeader::~CPacketHeader() = default;

void CPacketHeader::AddHeaderKey(std::string key, std::string value) {
    // The result of SetMember is dropped, so a header that takes no keys stays as it is without
    // any sign to the caller.
    SetMember(m_Value, key, Json::Value(value));
}

int CPacketHeader::GetHeaderKey(std::string key, std::string& value) const {
    return ReadTextMember(m_Value, key, value) ? 1 : 0;
}

Json::Value CPacketHeader::GetJson() const {
    // A copy: changing it leaves the header alone, and SetJson is the way to put a value back.
    return m_Value;
}

void CPacketHeader::SetJson(Json::Value value) {
    m_Value = std::move(value);
}

CPacketBody::CPacketBody() = default;
CPacketBody::CPacketBody(const CPacketBody& other) = default;
CPacketBody& CPacketBody::operator=(const CPacketBody& other) = default;
CPacketBody::~CPacketBody() = default;

void CPacketBody::AddBodyKey(std::string key, std::string value) {
    SetMember(m_Value, key, Json::Value(value));
}

void CPacketBody::AddBodyKey(std::string key, const char* value) {
    // The pointer is checked before Json::Value reads it as a C string.
    if (value != nullptr) {
        SetMember(m_Value, key, Json::Value(value));
    }
}

void CPacketBody::AddBodyKey(std::string key, int value) {
    SetMember(m_Value, key, Json::Value(value));
}

void CPacketBody::AddBodyKey(std::string key, bool value) {
    SetMember(m_Value, key, Json::Value(value));
}

int CPacketBody::GetBodyKey(std::string key, std::string& value) const {
    return ReadTextMember(m_Value, key, value) ? 1 : 0;
}

Json::Value CPacketBody::GetJson() const {
    return m_Value;
}

void CPacketBody::SetJson(Json::Value value) {
    m_Value = std::move(value);
}

CPacket::CPacket() = default;
CPacket::CPacket(const CPacket& other) = default;
CPacket& CPacket::operator=(const CPacket& other) = default;
CPacket::~CPacket() = default;

namespace {

// Sets a member of a packet part; 0 for an empty key or a part that takes no keys. Allocation
// failures stay inside the library.
int AddPartKey(Json::Value& part, const std::string& key, Json::Value member) {
    // Every CPacket adder passes through here, so the key "" never reaches SetMember.
    if (key.empty()) {
        return 0;
    }
    try {
        return SetMember(part, key, std::move(member)) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int GetPartKey(const Json::Value& part, const std::string& key, std::string& value) {
    if (key.empty()) {
        return 0;
    }
    try {
        return ReadTextMember(part, key, value) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int CPacket::AddHeaderKey(std::string key, std::string value) {
    // Reaches the header's value as a friend, so the caller gets the 1 or 0 that the header's own
    // AddHeaderKey drops.
    return AddPartKey(m_Header.m_Value, key, Json::Value(value));
}

int CPacket::AddBodyKey(std::string key, std::string value) {
    return AddPartKey(m_Body.m_Value, key, Json::Value(value));
}

int CPacket::AddBodyKey(std::string key, const char* value) {
    if (value == nullptr) {
        return 0;
    }
    return AddPartKey(m_Body.m_Value, key, Json::Value(value));
}

int CPacket::AddBodyKey(std::string key, int value) {
    // Stored as a JSON integer. After AddBodyKey("operatetype", 3), GetBodyKey("operatetype", s)
    // returns 0 and leaves s unchanged.
    return AddPartKey(m_Body.m_Value, key, Json::Value(value));
}

int CPacket::AddBodyKey(std::string key, bool value) {
    return AddPartKey(m_Body.m_Value, key, Json::Value(value));
}

int CPacket::GetHeaderKey(std::string key, std::string& value) const {
    return GetPartKey(m_Header.m_Value, key, value);
}

int CPacket::GetBodyKey(std::string key, std::string& value) const {
    return GetPartKey(m_Body.m_Value, key, value);
}

int CPacket::ReadFromJson(std::string& text) {
    try {
        // Rebuilt from an empty object on each call, so members that an earlier WriteToJson left
        // in m_Root besides head and body are not written back.
        m_Root = Json::Value(Json::objectValue);
        // Copies of the parts: the packet's header and body remain usable afterwards.
        m_Root["head"] = m_Header.m_Value;
        m_Root["body"] = m_Body.m_Value;
        text = jsonread::WriteCompact(m_Root);
        // Gives 0 only when the writer returned an empty string.
        return text.empty() ? 0 : 1;
    } catch (const std::exception&) {
        return 0;  // out of memory; the text was not written
    }
}

int CPacket::WriteToJson(std::string text) {
    if (text.empty()) {
        return 0;
    }
    std::optional<Json::Value> root = jsonread::Parse(text);
    // A text that is not an object has no parts; jsoncpp would throw when asked for "head" in it.
    if (!root || !root->isObject()) {
        return 0;
    }
    // These point into *root and must be used before root is swapped away below.
    const Json::Value* head = jsonread::FindMember(*root, "head");
    const Json::Value* body = jsonread::FindMember(*root, "body");
    try {
        // Both copies are made before anything of the packet changes; the swaps that follow only
        // exchange contents.
        Json::Value header = head != nullptr ? *head : Json::Value();
        Json::Value bodyValue = body != nullptr ? *body : Json::Value();
        m_Header.m_Value.swap(header);
        m_Body.m_Value.swap(bodyValue);
        // m_Root keeps the whole parsed object, including other members, until the next
        // ReadFromJson replaces it.
        m_Root.swap(*root);
        return 1;
    } catch (const std::exception&) {
        return 0;  // out of memory; the packet is unchanged
    }
}

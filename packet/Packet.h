#pragma once
// The message record the modules hand to one another and to the network manager: a header and a
// body, each a JSON object of named values, with a one-line text form.
//
// Text form (CPacket::ReadFromJson writes it, CPacket::WriteToJson reads it): one compact JSON
// object {"body":...,"head":...} (members sorted by key bytes, no blanks, a part without keys is
// null) followed by one line feed. Keys and texts are narrow strings whose bytes travel unchanged,
// whatever their encoding.
//
// Reading a member as text: a text member gives itself, a boolean "true" or "false"; a member that
// is missing or null gives 0, and so does a number, array or object (they are not texts). The
// readers never throw; `value` is left unchanged when they return 0.
//
// Plain values without locks: one thread at a time uses a packet; packets cross threads as copies.
// Copying copies the JSON values deeply. Nothing here blocks.

#include <json/json.h>

#include <string>

#include "packet/PacketExport.h"

class CPacket;

class ZORV_PACKET_API CPacketHeader {
public:
    CPacketHeader();
    CPacketHeader(const CPacketHeader& other);
    CPacketHeader& operator=(const CPacketHeader& other);
    ~CPacketHeader();

    // Sets the member to the text. The value becomes an object with its first key; a value set
    // with SetJson that is neither an object nor null is left as it is.
    void AddHeaderKey(std::string key, std::string value);
    // 1 with the member as text, 0 otherwise (see above).
    int GetHeaderKey(std::string key, std::string& value) const;

    Json::Value GetJson() const;
    void SetJson(Json::Value value);

protected:
    friend class CPacket;
    Json::Value m_Value;
};

class ZORV_PACKET_API CPacketBody {
public:
    CPacketBody();
    CPacketBody(const CPacketBody& other);
    CPacketBody& operator=(const CPacketBody& other);
    ~CPacketBody();

    // Set the member to a text, an integer or a boolean, as AddHeaderKey does. A null text pointer
    // adds nothing. (The const char* form keeps a literal from choosing the bool overload.)
    void AddBodyKey(std::string key, std::string value);
    void AddBodyKey(std::string key, const char* value);
    void AddBodyKey(std::string key, int value);
    void AddBodyKey(std::string key, bool value);
    // 1 with the member as text, 0 otherwise (an integer member gives 0).
    int GetBodyKey(std::string key, std::string& value) const;

    Json::Value GetJson() const;
    void SetJson(Json::Value value);

protected:
    friend class CPacket;
    Json::Value m_Value;
};

class ZORV_PACKET_API CPacket {
public:
    CPacket();
    CPacket(const CPacket& other);
    CPacket& operator=(const CPacket& other);
    ~CPacket();

    // 1 when the member was set; 0 for an empty key, a null text pointer, or a part that is
    // neither an object nor null.
    int AddHeaderKey(std::string key, std::string value);
    int AddBodyKey(std::string key, std::string value);
    int AddBodyKey(std::string key, const char* value);
    int AddBodyKey(std::string key, int value);
    int AddBodyKey(std::string key, bool value);

    // 1 with the member as text; 0 for an empty key and as the header's and body's readers.
    int GetHeaderKey(std::string key, std::string& value) const;
    int GetBodyKey(std::string key, std::string& value) const;

    // The names run against their direction, as the client has always called them:
    // ReadFromJson writes the packet's text form into `text` (always 1);
    int ReadFromJson(std::string& text);
    // WriteToJson fills the packet from a text form: 1, or 0 when the text is empty, is not JSON,
    // or is not a JSON object; on 0 the header and body are unchanged. A missing "head" or "body"
    // gives a null part; other members are ignored.
    int WriteToJson(std::string text);

private:
    CPacketHeader m_Header;
    CPacketBody m_Body;
    Json::Value m_Root;  // scratch space of the text operations
};

#pragma once
// A plain JSON object with text output, for small JSON arguments (such as the one handed to the
// screenshot program). Keys and texts are narrow strings whose bytes travel unchanged.
// A plain value without locks; nothing here blocks or throws.

#include <json/json.h>

#include <string>

#include "packet/PacketExport.h"

class ZORV_PACKET_API CJsonString {
public:
    // An empty object.
    CJsonString();
    // Parses `text` when it is not empty. A null or empty text, a text that is not JSON, and one whose
    // value is not an object give an empty object.
    explicit CJsonString(const char* text);
    CJsonString(const CJsonString& other);
    CJsonString& operator=(const CJsonString& other);
    ~CJsonString();

    // Sets the member to the text; an empty key is ignored.
    void AddKey(std::string key, std::string value);
    // True with the member as text (a text itself, a boolean "true" or "false"); false for an empty
    // key, a missing or null member, and a member that is a number, array or object.
    bool GetKey(std::string key, std::string& value) const;
    // `text` = the compact one-line JSON text of the object followed by a line feed ("{}\n" while no
    // key was added). True.
    bool ReadFromJson(std::string& text) const;

private:
    Json::Value m_Value;
};

/*
 * Implements the value types that messages carry, plus two text encoders. A CefValue holds one
 * variant, and each typed getter returns a zero value when the variant holds another type. A
 * CefListValue keeps reference-counted values that are created only when first touched. A
 * CefProcessMessage pairs a name with a list it creates itself. Base64 encoding goes through
 * OpenSSL, and URI escaping works byte by byte. The three handler getters at the top return no
 * handler.
 */
#include "platform/cef/CefValues.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefParser.h"

CefRefPtr<CefClient> CefBrowserProcessHandler::GetDefaultClient() {
    return nullptr;
}
CefRefPtr<CefResourceBundleHandler> CefApp::GetResourceBundleHandler() {
    return nullptr;
}
CefRefPtr<CefRenderProcessHandler> CefApp::GetRenderProcessHandler() {
    return nullptr;
}

CefRefPtr<CefValue> CefValue::Create() {
    return new CefValue();
}

// Maps the variant's alternative position to a value type. Position 0, and any position past 4,
// reports VTYPE_NULL.
cef_value_type_t CefValue::GetType() {
    switch (m_value.index()) {
        case 1:
            return VTYPE_BOOL;
        case 2:
            return VTYPE_INT;
        case 3:
            return VTYPE_DOUBLE;
        case 4:
            return VTYPE_STRING;
        default:
            return VTYPE_NULL;
    }
}
// A false bool and a value of any other type both give false, so callers cannot tell them apart
// without GetType.
bool CefValue::GetBool() {
    return std::holds_alternative<bool>(m_value) && std::get<bool>(m_value);
}
int CefValue::GetInt() {
    return std::holds_alternative<int>(m_value) ? std::get<int>(m_value) : 0;
}
double CefValue::GetDouble() {
    return std::holds_alternative<double>(m_value) ? std::get<double>(m_value) : 0.0;
}
CefString CefValue::GetString() {
    return std::holds_alternative<CefString>(m_value) ? std::get<CefString>(m_value) : CefString();
}
bool CefValue::SetNull() {
    m_value = std::monostate();
    return true;
}
bool CefValue::SetBool(bool value) {
    m_value = value;
    return true;
}
bool CefValue::SetInt(int value) {
    m_value = value;
    return true;
}
bool CefValue::SetDouble(double value) {
    m_value = value;
    return true;
}
bool CefValue::SetString(const CefString& value) {
    m_value = value;
    return true;
}

CefRefPtr<CefListValue> CefListValue::Create() {
    return new CefListValue();
}

size_t CefListValue::GetSize() {
    return m_values.size();
}
// Shrinking drops the values past the new size. Growing adds empty slots, which At fills in when
// they are first reached.
bool CefListValue::SetSize(size_t size) {
    m_values.resize(size);
    return true;
}
// Grows the list and creates missing values, so any setter works at any index. For example,
// SetInt(5, 7) on an empty list makes it size 6, and slots 0 to 4 stay empty.
CefRefPtr<CefValue> CefListValue::At(size_t index) {
    if (index >= m_values.size()) {
        m_values.resize(index + 1);
    }
    if (!m_values[index]) {
        m_values[index] = CefValue::Create();
    }
    return m_values[index];
}
// Each getter checks the bounds before calling At, so a read never grows the list. An empty slot
// inside the bounds is still created and reports VTYPE_NULL.
cef_value_type_t CefListValue::GetType(size_t index) {
    return index < m_values.size() ? At(index)->GetType() : VTYPE_INVALID;
}
bool CefListValue::GetBool(size_t index) {
    return index < m_values.size() && At(index)->GetBool();
}
int CefListValue::GetInt(size_t index) {
    return index < m_values.size() ? At(index)->GetInt() : 0;
}
double CefListValue::GetDouble(size_t index) {
    return index < m_values.size() ? At(index)->GetDouble() : 0.0;
}
CefString CefListValue::GetString(size_t index) {
    return index < m_values.size() ? At(index)->GetString() : CefString();
}
bool CefListValue::SetBool(size_t index, bool value) {
    return At(index)->SetBool(value);
}
bool CefListValue::SetInt(size_t index, int value) {
    return At(index)->SetInt(value);
}
bool CefListValue::SetDouble(size_t index, double value) {
    return At(index)->SetDouble(value);
}
bool CefListValue::SetString(size_t index, const CefString& value) {
    return At(index)->SetString(value);
}

CefProcessMessage::CefProcessMessage(const CefString& name)
    : m_name(name), m_arguments(CefListValue::Create()) {}
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    return new CefProcessMessage(name);
}
CefString CefProcessMessage::GetName() {
    return m_name;
}
CefRefPtr<CefListValue> CefProcessMessage::GetArgumentList() {
    return m_arguments;
}

CefString CefBase64Encode(const void* data, size_t dataSize) {
    if (dataSize == 0) {
        return CefString();
    }
    // Sized for 4 characters per 3 input bytes, rounded up, plus the NUL that EVP_EncodeBlock
    // writes. For 5 bytes that is 4*2+1 = 9.
    std::string text(4 * ((dataSize + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        static_cast<const unsigned char*>(data), static_cast<int>(dataSize));
    // Cuts the string to the count EVP_EncodeBlock returns, which drops the NUL. A count of zero
    // or less leaves the string empty.
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return CefString(text);
}

CefString CefURIEncode(const CefString& text, bool usePlus) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Encodes each byte of the narrow string on its own, so a multibyte character becomes several
    // escapes. Hex digits are uppercase: '/' becomes "%2F", and a space becomes "%20" unless
    // usePlus is set.
    for (unsigned char c : text.ToString()) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else if (c == ' ' && usePlus) {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return CefString(encoded);
}

#pragma once
// Values: preferences of request contexts and the arguments of process messages.

#include <string>
#include <variant>
#include <vector>

#include "platform/cef/CefBase.h"

enum cef_value_type_t { VTYPE_INVALID = 0, VTYPE_NULL, VTYPE_BOOL, VTYPE_INT, VTYPE_DOUBLE, VTYPE_STRING };

// One value; a new one is null.
class CEF_API CefValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefValue> Create();

    cef_value_type_t GetType();
    bool GetBool();
    int GetInt();
    double GetDouble();
    CefString GetString();
    bool SetNull();
    bool SetBool(bool value);
    bool SetInt(int value);
    bool SetDouble(double value);
    bool SetString(const CefString& value);

private:
    std::variant<std::monostate, bool, int, double, CefString> m_value;
    IMPLEMENT_REFCOUNTING(CefValue);
};

// A list of values, growing as it is set.
class CEF_API CefListValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    size_t GetSize();
    bool SetSize(size_t size);
    cef_value_type_t GetType(size_t index);
    bool GetBool(size_t index);
    int GetInt(size_t index);
    double GetDouble(size_t index);
    CefString GetString(size_t index);
    bool SetBool(size_t index, bool value);
    bool SetInt(size_t index, int value);
    bool SetDouble(size_t index, double value);
    bool SetString(size_t index, const CefString& value);

private:
    CefRefPtr<CefValue> At(size_t index);
    std::vector<CefRefPtr<CefValue>> m_values;
    IMPLEMENT_REFCOUNTING(CefListValue);
};

// A named message between a page's side and the browser.
class CEF_API CefProcessMessage : public CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    CefString GetName();
    CefRefPtr<CefListValue> GetArgumentList();

private:
    explicit CefProcessMessage(const CefString& name);
    CefString m_name;
    CefRefPtr<CefListValue> m_arguments;
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};

#pragma once
// The embedded browser's reference counting and text: every object handed across its interface is counted,
// held through CefRefPtr, and freed when its last reference goes (on whichever thread drops it).
// CefString is wide text (one code point per element) that converts to and from UTF-8.

#include <atomic>
#include <string>
#include <utility>

#include "platform/cef/CefExport.h"

class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // True when this released the last reference (the object is gone).
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() = default;
};

// The count behind IMPLEMENT_REFCOUNTING; thread-safe.
class CefRefCount {
public:
    void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return m_count.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return m_count.load(std::memory_order_acquire) >= 1; }

private:
    mutable std::atomic<int> m_count{0};
};

// In a class that implements interfaces of CefBaseRefCounted: the count, deleting the object at zero.
#define IMPLEMENT_REFCOUNTING(ClassName)                \
public:                                                 \
    void AddRef() const override {                      \
        ref_count_.AddRef();                            \
    }                                                   \
    bool Release() const override {                     \
        if (ref_count_.Release()) {                     \
            delete static_cast<const ClassName*>(this); \
            return true;                                \
        }                                               \
        return false;                                   \
    }                                                   \
    bool HasOneRef() const override {                   \
        return ref_count_.HasOneRef();                  \
    }                                                   \
    bool HasAtLeastOneRef() const override {            \
        return ref_count_.HasAtLeastOneRef();           \
    }                                                   \
                                                        \
private:                                                \
    CefRefCount ref_count_

// A counted reference (null allowed).
template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* object) : m_object(object) {
        if (m_object) {
            m_object->AddRef();
        }
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.m_object) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    CefRefPtr(CefRefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~CefRefPtr() {
        if (m_object) {
            m_object->Release();
        }
    }
    CefRefPtr& operator=(CefRefPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The object pointer, as the client's code compares and tests references.
    operator T*() const { return m_object; }

private:
    T* m_object = nullptr;
};

class CEF_API CefString {
public:
    CefString() = default;
    CefString(const std::wstring& text) : m_text(text) {}
    CefString(const wchar_t* text) : m_text(text ? text : L"") {}
    // UTF-8 (an invalid sequence becomes U+FFFD).
    CefString(const std::string& utf8);
    CefString(const char* utf8) : CefString(std::string(utf8 ? utf8 : "")) {}

    std::string ToString() const;  // UTF-8
    std::wstring ToWString() const { return m_text; }
    const wchar_t* c_str() const { return m_text.c_str(); }
    size_t length() const { return m_text.length(); }
    bool empty() const { return m_text.empty(); }
    void clear() { m_text.clear(); }
    operator std::wstring() const { return m_text; }
    bool operator==(const CefString& other) const { return m_text == other.m_text; }
    bool operator!=(const CefString& other) const { return m_text != other.m_text; }
    bool operator<(const CefString& other) const { return m_text < other.m_text; }

private:
    std::wstring m_text;
};

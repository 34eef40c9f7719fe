#pragma once
// The skin kit's XML reader: a document read from memory and walked through CMarkupNode values.
// Element names, texts and attribute values are wide texts; the pointers handed out stay valid
// until the document is loaded again, released or destroyed. Comments and processing
// instructions are skipped; entities are decoded.
//
// Threads: an object is used by one thread at a time; nothing blocks.

#include <memory>

#include "platform/markup/MarkupExport.h"
#include "platform/winapi/WinTypes.h"

namespace DuiLib {

// How LoadFromMem reads its bytes.
enum {
    XMLFILE_ENCODING_UTF8 = 0,     // UTF-8 (a byte-order mark is skipped)
    XMLFILE_ENCODING_UNICODE = 1,  // UTF-16, little-endian
    XMLFILE_ENCODING_ASNI = 2,     // the ANSI code page
};

class CMarkup;
struct MarkupElement;

// One element of a CMarkup document, or none (IsValid false). A node without an element answers
// every question with "none": invalid nodes, empty texts, false, 0.
class MARKUP_API CMarkupNode {
public:
    CMarkupNode() = default;

    bool IsValid() const;
    CMarkupNode GetParent() const;
    // The next element at the same level.
    CMarkupNode GetSibling() const;
    // The first child element, or the first one named `name` (compared exactly).
    CMarkupNode GetChild() const;
    CMarkupNode GetChild(LPCWSTR name) const;
    bool HasSiblings() const;
    bool HasChildren() const;
    LPCWSTR GetName() const;
    // The element's text.
    LPCWSTR GetValue() const;

    bool HasAttributes() const;
    bool HasAttribute(LPCWSTR name) const;
    int GetAttributeCount() const;
    // By index, in document order; "" for an index out of range.
    LPCWSTR GetAttributeName(int index) const;
    LPCWSTR GetAttributeValue(int index) const;
    // By name (compared exactly); "" when the element has no such attribute.
    LPCWSTR GetAttributeValue(LPCWSTR name) const;

private:
    friend class CMarkup;
    CMarkupNode(const CMarkup* owner, int index) : m_Owner(owner), m_Index(index) {}
    const MarkupElement* Get() const;

    const CMarkup* m_Owner = nullptr;
    int m_Index = -1;
};

class MARKUP_API CMarkup {
public:
    // Loads `xml` when it is given (Load).
    explicit CMarkup(LPCWSTR xml = nullptr);
    ~CMarkup();
    CMarkup(const CMarkup&) = delete;
    CMarkup& operator=(const CMarkup&) = delete;

    // Reads the document from a wide text. false, and an empty document, when it is not
    // well-formed XML with a root element.
    bool Load(LPCWSTR xml);
    // Reads the document from `size` bytes in the given encoding; false as for Load.
    bool LoadFromMem(BYTE* data, DWORD size, int encoding = XMLFILE_ENCODING_UTF8);
    // Drops the document.
    void Release();
    // true while a document is loaded.
    bool IsValid() const;
    // The root element; an invalid node when no document is loaded.
    CMarkupNode GetRoot();

private:
    friend class CMarkupNode;
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace DuiLib

/*
 * Parses XML with pugixml and copies its element tree into a flat table of MarkupElement records
 * in document order, then drops the pugixml document. Records link to each other by table index:
 * parent, first child and next sibling. A CMarkupNode holds only its owner and an index, and it
 * looks up the record again on every call. A later load, or Release, changes what an index
 * resolves to.
 */
#include "platform/markup/DuiMarkup.h"

#include <cwchar>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace DuiLib {

// Each link is an index into CMarkup::Impl::elements, or -1 when there is none. value joins only
// the element's direct text and CDATA children.
struct MarkupElement {
    std::wstring name;
    std::wstring value;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    int parent = -1;
    int firstChild = -1;
    int nextSibling = -1;
};

namespace {

// Uses the two-call pattern: the first call measures the output, the second fills it. The length
// is passed explicitly, so the input needs no terminator and no terminator is added to the result.
// A zero size returns early.
std::wstring AnsiToWide(const BYTE* data, DWORD size) {
    if (size == 0) {
        return std::wstring();
    }
    const char* text = reinterpret_cast<const char*>(data);
    int length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), result.data(), length);
    return result;
}

// Starts at `from` itself and skips text, comment and other non-element nodes. It returns a null
// node when no element follows.
pugi::xml_node NextElement(pugi::xml_node from) {
    while (from && from.type() != pugi::node_element) {
        from = from.next_sibling();
    }
    return from;
}

// Has static storage, so pointers to it stay valid after any reload or release.
const wchar_t kEmpty[] = L"";

}  // namespace

struct CMarkup::Impl {
    std::vector<MarkupElement> elements;  // in document order; the root is the first

    // Returns null for -1 and for indexes left over from a larger, earlier document.
    const MarkupElement* At(int index) const {
        return index >= 0 && static_cast<size_t>(index) < elements.size()
                   ? &elements[static_cast<size_t>(index)]
                   : nullptr;
    }

    // Clears the table first, so a failed parse leaves an empty document and IsValid is false. The
    // pugixml document is local, so every string is copied into wide text before it is freed.
    bool Parse(const void* data, size_t size, pugi::xml_encoding encoding) {
        elements.clear();
        pugi::xml_document doc;
        if (!doc.load_buffer(data, size, pugi::parse_default, encoding)) {
            return false;
        }
        Build(doc.document_element());
        return !elements.empty();
    }

    bool ParseWide(const std::wstring& text) {
        // Converts wide input to UTF-8 so pugixml always parses a single known encoding.
        std::string utf8 = winapi::WideToUtf8(text);
        return Parse(utf8.data(), utf8.size(), pugi::encoding_utf8);
    }

    // Copies the tree into the element table, without recursion so that nesting depth cannot
    // exhaust the stack.
    void Build(const pugi::xml_node& root) {
        if (!root) {
            return;
        }
        struct Pending {
            pugi::xml_node node;
            int parent;
            int previous;  // the element table index of the previous sibling, or -1
        };
        // An explicit stack. Popping children before the pending sibling gives preorder. For
        // example, <a><b><d/></b><c/></a> gives a=0, b=1, d=2, c=3.
        std::vector<Pending> pending{{root, -1, -1}};
        while (!pending.empty()) {
            // Takes a copy because the later push_back calls may reallocate the vector.
            Pending item = pending.back();
            pending.pop_back();
            // The slot this element is about to occupy.
            int index = static_cast<int>(elements.size());
            MarkupElement element;
            element.name = winapi::Utf8ToWide(item.node.name());
            element.parent = item.parent;
            std::string value;
            // For example, <t>ab<i/>cd</t> gives "abcd". Text inside <i> is not included.
            for (pugi::xml_node n = item.node.first_child(); n; n = n.next_sibling()) {
                if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                    value += n.value();
                }
            }
            element.value = winapi::Utf8ToWide(value);
            for (pugi::xml_attribute a = item.node.first_attribute(); a; a = a.next_attribute()) {
                element.attributes.emplace_back(winapi::Utf8ToWide(a.name()), winapi::Utf8ToWide(a.value()));
            }
            elements.push_back(std::move(element));
            // The previous sibling or the parent was stored earlier, at a smaller index, so the
            // link can be written into it now.
            if (item.previous >= 0) {
                elements[static_cast<size_t>(item.previous)].nextSibling = index;
            } else if (item.parent >= 0) {
                elements[static_cast<size_t>(item.parent)].firstChild = index;
            }
            // The next sibling is linked once this element's subtree is done: it is pushed first,
            // so it is taken after every child.
            pugi::xml_node next = NextElement(item.node.next_sibling());
            // The root has parent -1, so nothing next to it is followed.
            if (next && item.parent >= 0) {
                pending.push_back({next, item.parent, index});
            }
            pugi::xml_node firstChild = NextElement(item.node.first_child());
            if (firstChild) {
                pending.push_back({firstChild, index, -1});
            }
        }
    }
};

CMarkup::CMarkup(LPCWSTR xml) : m_Impl(std::make_unique<Impl>()) {
    if (xml != nullptr) {
        Load(xml);
    }
}

CMarkup::~CMarkup() = default;

bool CMarkup::Load(LPCWSTR xml) {
    if (xml == nullptr) {
        Release();
        return false;
    }
    return m_Impl->ParseWide(xml);
}

// A null pointer or an unknown encoding clears the document. ANSI bytes are widened with the
// system code page, then pass through UTF-8 like Load.
bool CMarkup::LoadFromMem(BYTE* data, DWORD size, int encoding) {
    if (data == nullptr) {
        Release();
        return false;
    }
    switch (encoding) {
        case XMLFILE_ENCODING_UTF8:
            return m_Impl->Parse(data, size, pugi::encoding_utf8);
        case XMLFILE_ENCODING_UNICODE:
            return m_Impl->Parse(data, size, pugi::encoding_utf16_le);
        case XMLFILE_ENCODING_ASNI:
            return m_Impl->ParseWide(AnsiToWide(data, size));
        default:
            Release();
            return false;
    }
}

// Nodes handed out earlier become invalid because At no longer finds their index.
void CMarkup::Release() {
    m_Impl->elements.clear();
}

bool CMarkup::IsValid() const {
    return !m_Impl->elements.empty();
}

CMarkupNode CMarkup::GetRoot() {
    // Index 0 is the root because Build stores it first.
    return IsValid() ? CMarkupNode(this, 0) : CMarkupNode();
}

// A node's element, or null for a node without one (or whose document was reloaded with fewer).
const MarkupElement* CMarkupNode::Get() const {
    // A default-constructed node has no owner and always resolves to null.
    return m_Owner ? m_Owner->m_Impl->At(m_Index) : nullptr;
}

bool CMarkupNode::IsValid() const {
    return Get() != nullptr;
}

CMarkupNode CMarkupNode::GetParent() const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return CMarkupNode();
    }
    return element->parent >= 0 ? CMarkupNode(m_Owner, element->parent) : CMarkupNode();
}

CMarkupNode CMarkupNode::GetSibling() const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return CMarkupNode();
    }
    return element->nextSibling >= 0 ? CMarkupNode(m_Owner, element->nextSibling) : CMarkupNode();
}

CMarkupNode CMarkupNode::GetChild() const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return CMarkupNode();
    }
    return element->firstChild >= 0 ? CMarkupNode(m_Owner, element->firstChild) : CMarkupNode();
}

// Checks the children in order and returns the first whose name matches exactly, case-sensitive.
CMarkupNode CMarkupNode::GetChild(LPCWSTR name) const {
    if (name == nullptr) {
        return CMarkupNode();
    }
    for (CMarkupNode child = GetChild(); child.IsValid(); child = child.GetSibling()) {
        if (std::wcscmp(child.GetName(), name) == 0) {
            return child;
        }
    }
    return CMarkupNode();
}

bool CMarkupNode::HasSiblings() const {
    return GetSibling().IsValid();
}

bool CMarkupNode::HasChildren() const {
    return GetChild().IsValid();
}

LPCWSTR CMarkupNode::GetName() const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return kEmpty;
    }
    return element->name.c_str();
}

LPCWSTR CMarkupNode::GetValue() const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return kEmpty;
    }
    return element->value.c_str();
}

bool CMarkupNode::HasAttributes() const {
    return GetAttributeCount() > 0;
}

bool CMarkupNode::HasAttribute(LPCWSTR name) const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return false;
    }
    if (name == nullptr) {
        return false;
    }
    for (const auto& attribute : element->attributes) {
        // With repeated names, the first attribute in document order answers.
        if (attribute.first == name) {
            return true;
        }
    }
    return false;
}

int CMarkupNode::GetAttributeCount() const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return 0;
    }
    return static_cast<int>(element->attributes.size());
}

LPCWSTR CMarkupNode::GetAttributeName(int index) const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return kEmpty;
    }
    // A negative index or an index of at least the count returns "" rather than failing.
    if (index < 0 || static_cast<size_t>(index) >= element->attributes.size()) {
        return kEmpty;
    }
    return element->attributes[static_cast<size_t>(index)].first.c_str();
}

LPCWSTR CMarkupNode::GetAttributeValue(int index) const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return kEmpty;
    }
    if (index < 0 || static_cast<size_t>(index) >= element->attributes.size()) {
        return kEmpty;
    }
    return element->attributes[static_cast<size_t>(index)].second.c_str();
}

LPCWSTR CMarkupNode::GetAttributeValue(LPCWSTR name) const {
    const MarkupElement* element = Get();
    if (element == nullptr) {
        return kEmpty;
    }
    if (name == nullptr) {
        return kEmpty;
    }
    for (const auto& attribute : element->attributes) {
        // Same first-match rule as HasAttribute, so a repeated name always yields the earliest
        // value.
        if (attribute.first == name) {
            return attribute.second.c_str();
        }
    }
    return kEmpty;
}

}  // namespace DuiLib

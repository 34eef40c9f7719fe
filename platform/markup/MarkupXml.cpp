/*
 * Wraps a pugixml document behind the CMarkupXml cursor and converts between the wide text callers
 * pass and the UTF-8 that pugixml holds. Impl keeps the document and three node handles: parent,
 * main and child. Every navigation and edit method reads or moves those handles. Load, SetDoc and
 * a failed parse all put them back at the top. Loading runs the file bytes through Parse; saving
 * runs SerializeUtf8, an optional step to the ANSI code page, then replaces the whole file.
 */
#include "platform/markup/MarkupXml.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/Paths.h"

namespace {

// Documents keep comments, processing instructions and the declaration across a load and save;
// text made only of white space is layout, which Save writes anew.
constexpr unsigned int kParseOptions = pugi::parse_full;
// format_no_declaration stops the serializer adding a declaration of its own; a declaration node
// the loaded document holds is written like any other node.
constexpr unsigned int kFormatOptions = pugi::format_indent | pugi::format_no_declaration;
constexpr unsigned int kNewFileMode = 0666;

std::string ToUtf8(const MarkupText& text) {
    return winapi::WideToUtf8(text.Get());
}

std::wstring ToWide(const char* utf8) {
    return winapi::Utf8ToWide(utf8 ? utf8 : "");
}

// Two passes: the first call only measures how many bytes the code page needs, and the second
// fills a string of that size; if measuring fails, the result is empty.
std::string WideToAnsi(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

bool IsNameStart(wchar_t c) {
    // Every code unit from 0x80 up counts as a name character, so non-ASCII names are accepted as
    // a whole.
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L':' || c >= 0x80;
}

bool IsNameChar(wchar_t c) {
    return IsNameStart(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

// Element and attribute names are checked before they are written, so that a saved document can
// always be read back.
bool IsXmlName(const MarkupText& name) {
    const wchar_t* text = name.Get();
    // An empty or null name gives L"" from Get, and its terminator is not a name start, so it is
    // refused here.
    if (!IsNameStart(text[0])) {
        return false;
    }
    for (const wchar_t* c = text + 1; *c; ++c) {
        if (!IsNameChar(*c)) {
            return false;
        }
    }
    return true;
}

bool Matches(const pugi::xml_node& node, const std::string& name) {
    // An empty name matches any element; text, comment and other non-element nodes never match.
    return node.type() == pugi::node_element && (name.empty() || name == node.name());
}

// `from` itself is tested first, so callers pass the node after the current one.
pugi::xml_node NextElement(pugi::xml_node from, const std::string& name) {
    for (; from; from = from.next_sibling()) {
        if (Matches(from, name)) {
            return from;
        }
    }
    return pugi::xml_node();
}

pugi::xml_node PreviousElement(const pugi::xml_node& node) {
    for (pugi::xml_node n = node.previous_sibling(); n; n = n.previous_sibling()) {
        if (n.type() == pugi::node_element) {
            return n;
        }
    }
    return pugi::xml_node();
}

bool HasElementChildren(const pugi::xml_node& node) {
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            return true;
        }
    }
    return false;
}

std::wstring DataOf(const pugi::xml_node& node) {
    // An element with any child element reads as empty, even if it also holds text. Otherwise its
    // text and CDATA pieces are joined in order, so "a<![CDATA[b]]>c" gives "abc", and comments
    // are skipped.
    if (!node || HasElementChildren(node)) {
        return std::wstring();
    }
    std::string data;
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            data += n.value();
        }
    }
    return winapi::Utf8ToWide(data);
}

std::wstring AttribOf(const pugi::xml_node& node, const MarkupText& name) {
    if (!node || name.IsEmpty()) {
        return std::wstring();
    }
    // A missing attribute comes back from pugixml as an empty handle whose value() is "", so it
    // reads as the empty text.
    return ToWide(node.attribute(ToUtf8(name).c_str()).value());
}

bool SetAttribOf(pugi::xml_node node, const MarkupText& name, const MarkupText& value) {
    if (!node || !IsXmlName(name)) {
        return false;
    }
    std::string utf8Name = ToUtf8(name);
    // An existing attribute is updated in place and keeps its position; only a new name is
    // appended after the others.
    pugi::xml_attribute attribute = node.attribute(utf8Name.c_str());
    if (!attribute) {
        attribute = node.append_attribute(utf8Name.c_str());
    }
    return attribute && attribute.set_value(ToUtf8(value).c_str());
}

// Fills a new element with its name and optional text; removes it again when that fails.
bool FillElement(pugi::xml_node owner, pugi::xml_node element, const MarkupText& name,
                 const MarkupText& data) {
    if (!element) {
        return false;
    }
    bool filled = element.set_name(ToUtf8(name).c_str());
    if (filled && !data.IsEmpty()) {
        filled = element.append_child(pugi::node_pcdata).set_value(ToUtf8(data).c_str());
    }
    // Removing the half-made element leaves the tree as it was, and callers return before they
    // move the cursor.
    if (!filled) {
        owner.remove_child(element);
    }
    return filled;
}

// Gathers the chunks pugixml writes during save into one string.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override {
        m_Text.append(static_cast<const char*>(data), size);
    }
    std::string& Text() { return m_Text; }

private:
    std::string m_Text;
};

}  // namespace

// parent is never null: at the top it is the document node. A null pos or child means "before the
// first child", and child, when set, is a child of pos.
struct CMarkupXml::Impl {
    pugi::xml_document doc;
    pugi::xml_node parent;
    pugi::xml_node pos;
    pugi::xml_node child;

    Impl() { ResetPos(); }

    void ResetPos() {
        parent = doc;
        pos = pugi::xml_node();
        child = pugi::xml_node();
    }

    bool Parse(const std::string& utf8) {
        doc.reset();
        pugi::xml_parse_result result =
            doc.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
        // Clearing again on failure means a text that is not well-formed leaves an empty document,
        // never a partial one.
        if (!result) {
            doc.reset();
        }
        ResetPos();
        return static_cast<bool>(result);
    }

    std::string SerializeUtf8() const {
        StringWriter writer;
        // Always serialized as UTF-8 with tab indentation; Save converts to the code page
        // afterwards when asked.
        doc.save(writer, PUGIXML_TEXT("\t"), kFormatOptions, pugi::encoding_utf8);
        return std::move(writer.Text());
    }
};

CMarkupXml::CMarkupXml() : m_Impl(std::make_unique<Impl>()) {}

// The result of SetDoc is dropped: a text that does not parse just leaves the document empty.
CMarkupXml::CMarkupXml(MarkupText doc) : CMarkupXml() {
    SetDoc(doc);
}

CMarkupXml::~CMarkupXml() = default;

bool CMarkupXml::Load(MarkupText path) {
    // The document and cursor are cleared before any check, so every failed Load leaves an empty
    // document.
    m_Impl->doc.reset();
    m_Impl->ResetPos();
    if (path.IsEmpty()) {
        return false;
    }
    std::string native = winapi::ToNativePath(path.Get());
    struct stat info {};
    // stat follows links, so a link to a regular file loads, while a folder or device is refused.
    if (stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::ifstream file(native, std::ios::binary);
    if (!file) {
        return false;
    }
    // The bytes are read without looking for an encoding; Parse always treats them as UTF-8.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // bad(), not fail(): reading to the end sets eof and fail as a matter of course.
    if (file.bad()) {
        return false;
    }
    return m_Impl->Parse(bytes);
}

bool CMarkupXml::Save(MarkupText path) const {
    return Save(path, MarkupEncoding::kAnsiCodePage);
}

bool CMarkupXml::Save(MarkupText path, MarkupEncoding encoding) const {
    if (path.IsEmpty()) {
        return false;
    }
    std::string target = winapi::ToNativePath(path.Get());
    struct stat info {};
    // If realpath cannot resolve the link, target stays the link's own path.
    if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // A link is written through to the file it names, as Windows would; it stays a link.
        if (char* resolved = realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // A read-only file cannot be opened for writing on Windows; replacing it here would succeed.
    if (stat(target.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0)) {
        return false;
    }
    // The ANSI form goes UTF-8, then wide, then the code page, since WideToAnsi takes wide text.
    std::string bytes = encoding == MarkupEncoding::kUtf8
                            ? m_Impl->SerializeUtf8()
                            : WideToAnsi(winapi::Utf8ToWide(m_Impl->SerializeUtf8()));
    return winapi::ReplaceFileContent(target, bytes, kNewFileMode) == ERROR_SUCCESS;
}

bool CMarkupXml::SetDoc(MarkupText doc) {
    if (doc.IsEmpty()) {
        m_Impl->doc.reset();
        m_Impl->ResetPos();
        return true;
    }
    return m_Impl->Parse(ToUtf8(doc));
}

std::wstring CMarkupXml::GetDoc() const {
    return winapi::Utf8ToWide(m_Impl->SerializeUtf8());
}

bool CMarkupXml::FindElem(MarkupText name) {
    Impl& m = *m_Impl;
    // With children a, b, a and main at the first a, FindElem("a") starts at b and lands on the
    // third child.
    pugi::xml_node start = m.pos ? m.pos.next_sibling() : m.parent.first_child();
    pugi::xml_node found = NextElement(start, ToUtf8(name));
    if (!found) {
        return false;
    }
    m.pos = found;
    // The old child belonged to the old main element, so the child position goes back to before
    // the first child.
    m.child = pugi::xml_node();
    return true;
}

bool CMarkupXml::FindChildElem(MarkupText name) {
    Impl& m = *m_Impl;
    // Without a main position, FindElem() with no name first moves main to the parent's next
    // element; with no element there, the call fails.
    if (!m.pos && !FindElem()) {
        return false;
    }
    pugi::xml_node start = m.child ? m.child.next_sibling() : m.pos.first_child();
    pugi::xml_node found = NextElement(start, ToUtf8(name));
    if (!found) {
        return false;
    }
    m.child = found;
    return true;
}

bool CMarkupXml::IntoElem() {
    Impl& m = *m_Impl;
    if (!m.pos) {
        return false;
    }
    m.parent = m.pos;
    // A null child makes the new main null, which is before the first child of the entered
    // element.
    m.pos = m.child;
    m.child = pugi::xml_node();
    return true;
}

bool CMarkupXml::OutOfElem() {
    Impl& m = *m_Impl;
    // At the top the parent is the document node, and there is nothing above it.
    if (m.parent.type() == pugi::node_document) {
        return false;
    }
    // The element just left becomes main and its former main becomes the child, so later searches
    // continue from where the cursor was.
    m.child = m.pos;
    m.pos = m.parent;
    m.parent = m.parent.parent();
    return true;
}

void CMarkupXml::ResetPos() {
    m_Impl->ResetPos();
}

void CMarkupXml::ResetMainPos() {
    // Unlike ResetPos, this keeps the parent.
    m_Impl->pos = pugi::xml_node();
    m_Impl->child = pugi::xml_node();
}

void CMarkupXml::ResetChildPos() {
    m_Impl->child = pugi::xml_node();
}

std::wstring CMarkupXml::GetTagName() const {
    // With no main position the handle is null, and pugixml gives an empty name, so the result is
    // "".
    return ToWide(m_Impl->pos.name());
}

std::wstring CMarkupXml::GetData() const {
    return DataOf(m_Impl->pos);
}

std::wstring CMarkupXml::GetAttrib(MarkupText name) const {
    return AttribOf(m_Impl->pos, name);
}

std::wstring CMarkupXml::GetChildTagName() const {
    return ToWide(m_Impl->child.name());
}

std::wstring CMarkupXml::GetChildData() const {
    return DataOf(m_Impl->child);
}

std::wstring CMarkupXml::GetChildAttrib(MarkupText name) const {
    return AttribOf(m_Impl->child, name);
}

bool CMarkupXml::SetAttrib(MarkupText name, MarkupText value) {
    return SetAttribOf(m_Impl->pos, name, value);
}

bool CMarkupXml::SetAttrib(MarkupText name, int value) {
    // The number is written in decimal; -5 becomes "-5".
    return SetAttribOf(m_Impl->pos, name, std::to_wstring(value));
}

bool CMarkupXml::SetChildAttrib(MarkupText name, MarkupText value) {
    return SetAttribOf(m_Impl->child, name, value);
}

bool CMarkupXml::SetChildAttrib(MarkupText name, int value) {
    return SetAttribOf(m_Impl->child, name, std::to_wstring(value));
}

bool CMarkupXml::SetData(MarkupText data) {
    pugi::xml_node node = m_Impl->pos;
    // Text, CDATA and comment children are all removed before one text node is added. Empty data
    // leaves the element with no children and returns true.
    if (!node || HasElementChildren(node)) {
        return false;
    }
    while (node.first_child()) {
        node.remove_child(node.first_child());
    }
    return data.IsEmpty() || node.append_child(pugi::node_pcdata).set_value(ToUtf8(data).c_str());
}

bool CMarkupXml::AddElem(MarkupText name, MarkupText data) {
    Impl& m = *m_Impl;
    if (!IsXmlName(name)) {
        return false;
    }
    // At the top of the document, a root element already present blocks a second one.
    if (m.parent.type() == pugi::node_document && m.doc.document_element()) {
        return false;
    }
    pugi::xml_node element = m.pos ? m.parent.insert_child_after(pugi::node_element, m.pos)
                                   : m.parent.append_child(pugi::node_element);
    if (!FillElement(m.parent, element, name, data)) {
        return false;
    }
    m.pos = element;
    m.child = pugi::xml_node();
    return true;
}

bool CMarkupXml::AddChildElem(MarkupText name, MarkupText data) {
    Impl& m = *m_Impl;
    if (!m.pos || !IsXmlName(name)) {
        return false;
    }
    pugi::xml_node element = m.child ? m.pos.insert_child_after(pugi::node_element, m.child)
                                     : m.pos.append_child(pugi::node_element);
    if (!FillElement(m.pos, element, name, data)) {
        return false;
    }
    m.child = element;
    return true;
}

bool CMarkupXml::RemoveElem() {
    Impl& m = *m_Impl;
    if (!m.pos) {
        return false;
    }
    // The earlier element is found before removal, so the next FindElem continues with the element
    // that followed the removed one.
    pugi::xml_node previous = PreviousElement(m.pos);
    m.parent.remove_child(m.pos);
    m.pos = previous;
    m.child = pugi::xml_node();
    return true;
}

bool CMarkupXml::RemoveChildElem() {
    Impl& m = *m_Impl;
    if (!m.child) {
        return false;
    }
    // The same as RemoveElem, one level down: the next FindChildElem continues after the removed
    // child.
    pugi::xml_node previous = PreviousElement(m.child);
    m.pos.remove_child(m.child);
    m.child = previous;
    return true;
}

#pragma once
// CMarkupXml: the XML document class the client's files are read and written with.
//
// The document is navigated with a cursor of three positions:
// - the parent: the element whose children are being walked (the document itself at the top);
// - the main position: one child of the parent, or none ("before the first child");
// - the child position: one child of the main element, or none.
// FindElem searches the parent's children after the main position (from the first child when there
// is none) and leaves the cursor unchanged when nothing matches. IntoElem makes the main element the
// parent and the child position the main position; OutOfElem goes back up. AddElem inserts after the
// main element, or as the last child when there is no main position, and the new element becomes
// the main position. The Child forms do the same one level down without moving the parent.
//
// Files are read as UTF-8 (whatever their declaration says) and written in the ANSI code page
// (platform/winapi/CodePage.h; UTF-8 by default): for ASCII content the two agree. A file that must
// keep any text whatever the code page is saved as UTF-8 instead (MarkupEncoding::kUtf8). Save replaces
// the file as a whole (written beside it, then renamed over it), so a failed or interrupted save
// leaves the old file intact; a link is written through, and a read-only file is not written.
// Saved documents are indented with tabs; comments, processing instructions and the declaration
// a loaded document holds are kept.
//
// Paths are client paths ("\" and "/" both separate; platform/winapi/Paths.h). A missing
// attribute or text reads as the empty text. Names given to AddElem/AddChildElem must be XML names.
//
// Threads: an object is used by one thread at a time. Load and Save block for the file work;
// everything else works in memory.

#include <memory>
#include <string>

#include "platform/markup/MarkupExport.h"

// A text argument: a wide C string (null reads as empty) or a std::wstring, taken implicitly so
// that callers pass either. It only points at the caller's text, for the duration of the call.
class MarkupText {
public:
    MarkupText() = default;
    MarkupText(const wchar_t* text) : m_Text(text) {}
    MarkupText(const std::wstring& text) : m_Text(text.c_str()) {}
    const wchar_t* Get() const { return m_Text ? m_Text : L""; }
    bool IsEmpty() const { return m_Text == nullptr || *m_Text == L'\0'; }

private:
    const wchar_t* m_Text = nullptr;
};

// How Save writes the document's text.
enum class MarkupEncoding {
    kAnsiCodePage,  // the process's ANSI code page: what cannot be represented is replaced
    kUtf8,          // UTF-8, which Load reads back unchanged
};

class MARKUP_API CMarkupXml {
public:
    CMarkupXml();
    // Starts with the document text `doc` (SetDoc).
    explicit CMarkupXml(MarkupText doc);
    ~CMarkupXml();
    CMarkupXml(const CMarkupXml&) = delete;
    CMarkupXml& operator=(const CMarkupXml&) = delete;

    // Reads the file as the document, cursor at the top. false for a missing file, a folder, or a
    // text that is not well-formed XML (the document is then empty).
    [[nodiscard]] bool Load(MarkupText path);
    // Writes the whole document to the file in the ANSI code page, replacing it as a whole. false
    // when the file cannot be written (its folder missing, no permission, read-only, a folder at
    // the path); the old file stays.
    [[nodiscard]] bool Save(MarkupText path) const;
    // The same in the given encoding.
    [[nodiscard]] bool Save(MarkupText path, MarkupEncoding encoding) const;
    // Replaces the document with the given text, cursor at the top. An empty text gives an empty
    // document and true; a text that is not well-formed gives an empty document and false.
    bool SetDoc(MarkupText doc);
    // The document as text (indented as Save writes it).
    std::wstring GetDoc() const;

    // Navigation (see above). A null or empty name matches any element.
    bool FindElem(MarkupText name = MarkupText());
    // Without a main position, first moves the main position to the next element (FindElem()).
    bool FindChildElem(MarkupText name = MarkupText());
    // Enters the main element: false, cursor unchanged, when there is no main position.
    bool IntoElem();
    // Leaves the parent: false at the top.
    bool OutOfElem();
    // Back to the top of the document, before the root element.
    void ResetPos();
    // Back to before the first child of the current parent (no main, no child position).
    void ResetMainPos();
    // Back to before the first child of the main element.
    void ResetChildPos();

    // The main element's name, text, attribute ("" when there is no main position).
    std::wstring GetTagName() const;
    std::wstring GetData() const;
    std::wstring GetAttrib(MarkupText name) const;
    // The same for the child position.
    std::wstring GetChildTagName() const;
    std::wstring GetChildData() const;
    std::wstring GetChildAttrib(MarkupText name) const;

    // Sets (or adds, after the others) an attribute of the main element; false when there is no
    // main position or the name is not an XML name.
    bool SetAttrib(MarkupText name, MarkupText value);
    bool SetAttrib(MarkupText name, int value);
    bool SetChildAttrib(MarkupText name, MarkupText value);
    bool SetChildAttrib(MarkupText name, int value);
    // Replaces the main element's text; false when there is no main position or it has child
    // elements.
    bool SetData(MarkupText data);

    // Adds an element with an optional text (see above). false for a name that is not an XML
    // name, or for a second element at the top of the document.
    bool AddElem(MarkupText name, MarkupText data = MarkupText());
    // Adds a child of the main element after the child position (as the last child when there is
    // none); it becomes the child position. false when there is no main position.
    bool AddChildElem(MarkupText name, MarkupText data = MarkupText());
    // Removes the main element (with its children); the main position moves to the element before
    // it, or to none. false when there is no main position.
    bool RemoveElem();
    // Removes the child element; the child position moves to the one before it, or to none.
    bool RemoveChildElem();

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

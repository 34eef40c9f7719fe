/*
 * Tests the DuiLib markup reader: CMarkup parses a whole document from wide text or from bytes in
 * a chosen encoding, and CMarkupNode is a light handle that moves through it by child, sibling and
 * parent. Nodes come from GetRoot and depend on their CMarkup, so a failed load or a Release turns
 * them invalid. Every accessor on an invalid node answers an empty string, zero or another invalid
 * node. For ANSI bytes the conversion follows the code page set through winapi::SetAnsiCodePage,
 * so the fixture puts it back to UTF-8 after every test.
 */
#include "platform/markup/DuiMarkup.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace {

using DuiLib::CMarkup;
using DuiLib::CMarkupNode;

// A table in the shape the resource facade reads: groups of one text in several languages.
const char kTable[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Languages>\n"
    "  <!-- login window -->\n"
    "  <Language>\n"
    "    <English Content=\"Password\" NumId=\"0\"/>\n"
    "    <France Content=\"Mot de passe\" NumId=\"1\"/>\n"
    "  </Language>\n"
    "  <Language>\n"
    "    <English Content=\"Account can not be empty!\" NumId=\"0\"/>\n"
    "    <France Content=\"Le compte ne peut pas \xc3\xaatre vide!\" NumId=\"1\"/>\n"
    "  </Language>\n"
    "  <Note>a &amp; b<![CDATA[ <c>]]></Note>\n"
    "</Languages>\n";

// LoadFromMem takes raw bytes. When the argument is a char array such as kTable, it becomes a
// std::string first, which stops at the array's terminator, so no zero byte is copied.
std::vector<BYTE> Bytes(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

// The translation of `content` into `language`, walking the nodes as the resource facade does.
std::wstring Translate(CMarkup& markup, const wchar_t* content, const wchar_t* language) {
    // Groups are tried in document order, and the first group whose English Content equals
    // `content` exactly wins. Children with other names, such as Note, are skipped.
    for (CMarkupNode group = markup.GetRoot().GetChild(); group.IsValid(); group = group.GetSibling()) {
        if (std::wcscmp(group.GetName(), L"Language") != 0) {
            continue;
        }
        CMarkupNode source = group.GetChild(L"English");
        if (source.IsValid() && std::wcscmp(source.GetAttributeValue(L"Content"), content) == 0) {
            // When the matching group has no child named `language`, this reads from an invalid
            // node, and the caller gets an empty string (the Russia case below).
            return group.GetChild(language).GetAttributeValue(L"Content");
        }
    }
    // "(none)" marks that no group matched, which a caller can tell apart from the empty string of
    // a missing language.
    return L"(none)";
}

class DuiMarkupTest : public ::testing::Test {
protected:
    // EveryEncodingReadsTheSameText switches the code page to 936. Restoring it here keeps later
    // tests from running under a code page an earlier test left behind.
    void TearDown() override { ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8)); }
};

TEST_F(DuiMarkupTest, TreeIsWalkedByChildAndSibling) {
    std::vector<BYTE> bytes = Bytes(kTable);
    CMarkup markup;
    ASSERT_TRUE(markup.LoadFromMem(bytes.data(), static_cast<DWORD>(bytes.size())));
    ASSERT_TRUE(markup.IsValid());

    CMarkupNode root = markup.GetRoot();
    EXPECT_STREQ(root.GetName(), L"Languages");
    EXPECT_FALSE(root.GetParent().IsValid());
    EXPECT_FALSE(root.HasSiblings());

    std::vector<std::wstring> names;
    for (CMarkupNode node = root.GetChild(); node.IsValid(); node = node.GetSibling()) {
        names.push_back(node.GetName());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Language", L"Language", L"Note"}))
        << "the comment is skipped";

    CMarkupNode second = root.GetChild().GetSibling();
    CMarkupNode france = second.GetChild(L"France");
    EXPECT_STREQ(france.GetAttributeValue(L"Content"), L"Le compte ne peut pas \u00eatre vide!");
    EXPECT_STREQ(france.GetParent().GetName(), L"Language");
    EXPECT_STREQ(france.GetParent().GetParent().GetName(), L"Languages");
    EXPECT_TRUE(second.HasChildren());
    EXPECT_FALSE(france.HasChildren());
    EXPECT_FALSE(france.HasSiblings());
    EXPECT_FALSE(second.GetChild(L"Germany").IsValid());
    // GetValue resolves the entity and adds the CDATA text verbatim, so both the escaped ampersand
    // and the bracketed <c> come back as plain characters.
    EXPECT_STREQ(root.GetChild(L"Note").GetValue(), L"a & b <c>");
}

TEST_F(DuiMarkupTest, AttributesAreReadByNameAndByIndex) {
    // The wide-text constructor parses at once. Attributes keep document order, so index 1 is
    // NumId.
    CMarkup markup(L"<e Content=\"x\" NumId=\"3\" Empty=\"\"/>");
    CMarkupNode node = markup.GetRoot();
    ASSERT_EQ(node.GetAttributeCount(), 3);
    EXPECT_TRUE(node.HasAttributes());
    EXPECT_STREQ(node.GetAttributeName(1), L"NumId");
    EXPECT_STREQ(node.GetAttributeValue(1), L"3");
    EXPECT_TRUE(node.HasAttribute(L"Empty"));
    EXPECT_FALSE(node.HasAttribute(L"content")) << "names compare exactly";
    // Each kind of miss answers an empty string, never a null pointer: an unknown name, an index
    // past the end, a negative index or a null name.
    EXPECT_STREQ(node.GetAttributeValue(L"Missing"), L"");
    EXPECT_STREQ(node.GetAttributeName(3), L"");
    EXPECT_STREQ(node.GetAttributeValue(-1), L"");
    EXPECT_STREQ(node.GetAttributeValue(nullptr), L"");
}

TEST_F(DuiMarkupTest, TableLookUpFindsTheGroupOfATextAndItsTranslation) {
    std::vector<BYTE> bytes = Bytes(kTable);
    CMarkup markup;
    ASSERT_TRUE(markup.LoadFromMem(bytes.data(), static_cast<DWORD>(bytes.size())));
    EXPECT_EQ(Translate(markup, L"Password", L"France"), L"Mot de passe");
    EXPECT_EQ(Translate(markup, L"Account can not be empty!", L"France"),
              L"Le compte ne peut pas \u00eatre vide!");
    EXPECT_EQ(Translate(markup, L"password", L"France"), L"(none)");
    EXPECT_EQ(Translate(markup, L"Password", L"Russia"), L"");
}

TEST_F(DuiMarkupTest, EveryEncodingReadsTheSameText) {
    const std::wstring expected = L"\u4e2d\u6587 caf\u00e9";
    struct Case {
        const char* label;
        std::string bytes;
        int encoding;
        UINT ansiCodePage;
    };
    // Builds UTF-16 little-endian bytes by hand, low byte first, and skips the literal's
    // terminator. Two bytes per character is enough because every character here fits in one
    // UTF-16 unit.
    std::string utf16;
    for (wchar_t c : L"<t v=\"\u4e2d\u6587 caf\u00e9\"/>") {
        if (c != L'\0') {
            utf16.push_back(static_cast<char>(c & 0xff));
            utf16.push_back(static_cast<char>((c >> 8) & 0xff));
        }
    }
    // All four cases spell the same document, so all must yield `expected`. The ANSI case is read
    // under code page 936 and the others under UTF-8.
    const std::vector<Case> cases = {
        {"utf-8", "<t v=\"\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9\"/>", DuiLib::XMLFILE_ENCODING_UTF8, CP_UTF8},
        {"utf-8 with bom", "\xef\xbb\xbf<t v=\"\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9\"/>",
         DuiLib::XMLFILE_ENCODING_UTF8, CP_UTF8},
        {"utf-16", utf16, DuiLib::XMLFILE_ENCODING_UNICODE, CP_UTF8},
        {"ansi 936", "<t v=\"\xd6\xd0\xce\xc4 caf\xa8\xa6\"/>", DuiLib::XMLFILE_ENCODING_ASNI, 936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The code page is set before the load because the conversion happens while the bytes are
        // parsed.
        ASSERT_TRUE(winapi::SetAnsiCodePage(c.ansiCodePage));
        std::vector<BYTE> bytes = Bytes(c.bytes);
        CMarkup markup;
        ASSERT_TRUE(markup.LoadFromMem(bytes.data(), static_cast<DWORD>(bytes.size()), c.encoding));
        EXPECT_EQ(std::wstring(markup.GetRoot().GetAttributeValue(L"v")), expected);
    }
}

TEST_F(DuiMarkupTest, MalformedInputLeavesNoDocument) {
    // The inputs are an empty text, an unclosed element, a mismatched end tag, text with no
    // element, and an unquoted attribute value.
    const std::vector<std::string> inputs = {"", "<a>", "<a></b>", "text only", "<a x=1/>"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        // Starting from a valid document shows that a failed load throws the earlier document away
        // instead of keeping it.
        CMarkup markup(L"<old/>");
        ASSERT_TRUE(markup.IsValid());
        std::vector<BYTE> bytes = Bytes(input);
        bytes.push_back(0);  // a valid pointer even for the empty input
        // The size excludes the pushed zero, so the parser sees exactly the input.
        EXPECT_FALSE(markup.LoadFromMem(bytes.data(), static_cast<DWORD>(input.size())));
        EXPECT_FALSE(markup.IsValid());
        EXPECT_FALSE(markup.GetRoot().IsValid());
    }
    CMarkup markup;
    EXPECT_FALSE(markup.Load(nullptr));
    // A null buffer is refused even though the size says four bytes.
    EXPECT_FALSE(markup.LoadFromMem(nullptr, 4));
    std::vector<BYTE> bytes = Bytes("<a/>");
    EXPECT_FALSE(markup.LoadFromMem(bytes.data(), 4, 7)) << "an unknown encoding";
}

TEST_F(DuiMarkupTest, NodesWithoutAnElementAnswerNone) {
    CMarkup markup;
    EXPECT_FALSE(markup.IsValid());
    // A CMarkup that never loaded gives an invalid root. Each call below must still answer with an
    // empty value rather than fail.
    CMarkupNode none = markup.GetRoot();
    EXPECT_FALSE(none.IsValid());
    EXPECT_STREQ(none.GetName(), L"");
    EXPECT_STREQ(none.GetValue(), L"");
    EXPECT_FALSE(none.GetChild().IsValid());
    EXPECT_FALSE(none.GetChild(L"x").IsValid());
    EXPECT_FALSE(none.GetSibling().IsValid());
    EXPECT_FALSE(none.HasAttribute(L"x"));
    EXPECT_EQ(none.GetAttributeCount(), 0);

    // A node of a document that was released answers none too.
    ASSERT_TRUE(markup.Load(L"<a><b/></a>"));
    CMarkupNode child = markup.GetRoot().GetChild();
    ASSERT_TRUE(child.IsValid());
    markup.Release();
    EXPECT_FALSE(child.IsValid());
    EXPECT_STREQ(child.GetName(), L"");
}

TEST_F(DuiMarkupTest, DeepNestingIsRead) {
    // Walking down through GetChild counts the levels, so the depth equals kDepth only if all
    // 200000 nested levels were kept.
    constexpr int kDepth = 200000;
    std::wstring text;
    for (int i = 0; i < kDepth; ++i) {
        text += L"<n>";
    }
    for (int i = 0; i < kDepth; ++i) {
        text += L"</n>";
    }
    CMarkup markup;
    ASSERT_TRUE(markup.Load(text.c_str()));
    int depth = 0;
    for (CMarkupNode node = markup.GetRoot(); node.IsValid(); node = node.GetChild()) {
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
}

}  // namespace

/*
 * Tests CMarkupXml, an XML editor driven by two cursors. The main position moves forward among the
 * siblings of one level through FindElem, and the child position moves among the main element's
 * children through FindChildElem. IntoElem makes the main element the new level, turning the child
 * position into the main position, and OutOfElem goes back so the entered element is main again.
 * Every edit works at one of these positions and is refused when there is none. GetDoc serializes
 * with a tab per level. Save converts to the ANSI code page, so the fixture restores UTF-8 and
 * works in a temporary folder.
 */
#include "platform/markup/MarkupXml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// The shape of the client's files: named children of one root, each with a Value.
const wchar_t kDoc[] =
    L"<root>"
    L"<a id=\"1\"/>"
    L"<b/>"
    L"<a id=\"2\"><c>inner</c><d/><c>second</c></a>"
    L"</root>";

class MarkupXmlTest : public ::testing::Test {
protected:
    // Each test starts from kDoc with no position: the cursor stands at the top, before the root.
    void SetUp() override { ASSERT_TRUE(m_Xml.SetDoc(kDoc)); }
    void TearDown() override { ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8)); }

    // Enters the root, leaving the cursor before its first child.
    void EnterRoot() {
        ASSERT_TRUE(m_Xml.FindElem(L"root"));
        ASSERT_TRUE(m_Xml.IntoElem());
    }

    // CMarkupXml takes wide paths in the client's form, so the folder's native path goes through
    // FromNativePath.
    std::wstring File(const std::string& name) const {
        return winapi::FromNativePath(m_Folder.Path() + "/" + name);
    }

    TempFolder m_Folder{"/tmp/vesk-markup"};
    CMarkupXml m_Xml;
};

TEST_F(MarkupXmlTest, FindElemSearchesForwardFromTheCurrentElement) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"1");
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"2");

    // Nothing after the second "a": neither another "a" nor the "b" before it; the cursor stays.
    EXPECT_FALSE(m_Xml.FindElem(L"a"));
    EXPECT_FALSE(m_Xml.FindElem(L"b"));
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"2");

    // ResetMainPos puts the cursor back before the first sibling, which lets the search reach b
    // again.
    m_Xml.ResetMainPos();
    ASSERT_TRUE(m_Xml.FindElem(L"b"));
    EXPECT_EQ(m_Xml.GetTagName(), L"b");
}

TEST_F(MarkupXmlTest, FindElemWithoutANameTakesTheNextElement) {
    EnterRoot();
    std::vector<std::wstring> names;
    // Without a name, FindElem takes whichever element follows the cursor. The loop therefore
    // visits the root's children in order and ends when the last one has been passed.
    while (m_Xml.FindElem()) {
        names.push_back(m_Xml.GetTagName());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b", L"a"}));
}

TEST_F(MarkupXmlTest, ElementsAreFoundOnlyAmongTheCurrentSiblings) {
    // "c" lives two levels down: not found from the top nor among the root's children.
    EXPECT_FALSE(m_Xml.FindElem(L"c"));
    EnterRoot();
    EXPECT_FALSE(m_Xml.FindElem(L"c"));
    // The root is not among its own children, so it cannot be found from inside.
    EXPECT_FALSE(m_Xml.FindElem(L"root"));
}

TEST_F(MarkupXmlTest, IntoElemAndOutOfElemMoveBetweenLevels) {
    EXPECT_FALSE(m_Xml.IntoElem()) << "no main position at the top before a search";
    EnterRoot();
    EXPECT_FALSE(m_Xml.IntoElem()) << "no main position right after entering";
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    // This enters the second a, whose children are c, d and c in that order.
    ASSERT_TRUE(m_Xml.IntoElem());
    ASSERT_TRUE(m_Xml.FindElem(L"c"));
    EXPECT_EQ(m_Xml.GetData(), L"inner");
    // The second search for c passes over d and stops at the next c.
    ASSERT_TRUE(m_Xml.FindElem(L"c"));
    EXPECT_EQ(m_Xml.GetData(), L"second");

    // Out again: the element entered is the main position once more, so the search goes on after it.
    ASSERT_TRUE(m_Xml.OutOfElem());
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"2");
    // Leaving the root's level makes root the main position again.
    ASSERT_TRUE(m_Xml.OutOfElem());
    EXPECT_EQ(m_Xml.GetTagName(), L"root");
    // There is no level above the top, so the call fails and the position stays on root.
    EXPECT_FALSE(m_Xml.OutOfElem());
    EXPECT_EQ(m_Xml.GetTagName(), L"root");
}

TEST_F(MarkupXmlTest, ChildPositionWalksTheMainElementsChildren) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    EXPECT_FALSE(m_Xml.FindChildElem()) << "the first a has no children";
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    ASSERT_TRUE(m_Xml.FindChildElem(L"c"));
    EXPECT_EQ(m_Xml.GetChildData(), L"inner");
    ASSERT_TRUE(m_Xml.FindChildElem(L"c"));
    EXPECT_EQ(m_Xml.GetChildData(), L"second");
    EXPECT_FALSE(m_Xml.FindChildElem(L"d")) << "d stands before the current child";
    // ResetChildPos moves only the child cursor back before the first child; the main position
    // stays on the second a.
    m_Xml.ResetChildPos();
    ASSERT_TRUE(m_Xml.FindChildElem(L"d"));
    EXPECT_EQ(m_Xml.GetChildTagName(), L"d");

    // Entering makes the child position the main position.
    ASSERT_TRUE(m_Xml.IntoElem());
    EXPECT_EQ(m_Xml.GetTagName(), L"d");
    // At d's level the search runs forward from d, so the c it finds is the second one.
    ASSERT_TRUE(m_Xml.FindElem(L"c"));
    EXPECT_EQ(m_Xml.GetData(), L"second");
}

TEST_F(MarkupXmlTest, AddElemAppendsAfterTheLastChildWithoutAPosition) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.AddElem(L"e", L"text"));
    EXPECT_EQ(m_Xml.GetTagName(), L"e") << "the new element becomes current";
    EXPECT_EQ(m_Xml.GetData(), L"text");
    EXPECT_TRUE(m_Xml.SetAttrib(L"Value", L"x"));
    // The serialized form puts each element on its own line with one tab per depth. Empty elements
    // are written as <x />, and the text ends with a newline.
    EXPECT_EQ(m_Xml.GetDoc(),
              L"<root>\n\t<a id=\"1\" />\n\t<b />\n\t<a id=\"2\">\n\t\t<c>inner</c>\n\t\t<d />\n"
              L"\t\t<c>second</c>\n\t</a>\n\t<e Value=\"x\">text</e>\n</root>\n");
}

TEST_F(MarkupXmlTest, AddElemInsertsAfterTheCurrentElement) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    // Each AddElem inserts directly after the current element and makes the new element current,
    // so y follows x and both come before b.
    ASSERT_TRUE(m_Xml.AddElem(L"x"));
    ASSERT_TRUE(m_Xml.AddElem(L"y"));
    m_Xml.ResetMainPos();
    std::vector<std::wstring> names;
    while (m_Xml.FindElem()) {
        names.push_back(m_Xml.GetTagName());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"x", L"y", L"b", L"a"}));
}

TEST_F(MarkupXmlTest, AddChildElemAppendsToTheMainElement) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"b"));
    // AddChildElem appends to b's children and moves the child position to the new User, which
    // SetChildAttrib then edits.
    ASSERT_TRUE(m_Xml.AddChildElem(L"User"));
    ASSERT_TRUE(m_Xml.SetChildAttrib(L"UserName", L"one"));
    ASSERT_TRUE(m_Xml.AddChildElem(L"User"));
    ASSERT_TRUE(m_Xml.SetChildAttrib(L"UserName", L"two"));
    // The integer overload writes the number in decimal, and it reads back as the text "7".
    ASSERT_TRUE(m_Xml.SetChildAttrib(L"Count", 7));
    m_Xml.ResetChildPos();
    ASSERT_TRUE(m_Xml.FindChildElem(L"User"));
    EXPECT_EQ(m_Xml.GetChildAttrib(L"UserName"), L"one");
    ASSERT_TRUE(m_Xml.FindChildElem(L"User"));
    EXPECT_EQ(m_Xml.GetChildAttrib(L"UserName"), L"two");
    EXPECT_EQ(m_Xml.GetChildAttrib(L"Count"), L"7");

    // After ResetMainPos there is no main element, so there is nothing to add a child to.
    m_Xml.ResetMainPos();
    EXPECT_FALSE(m_Xml.AddChildElem(L"User")) << "no main element to add to";
}

TEST_F(MarkupXmlTest, ANewDocumentIsBuiltFromTheTop) {
    CMarkupXml xml;
    EXPECT_EQ(xml.GetDoc(), L"");
    // At the top of an empty document AddElem creates the root, and a second top-level element is
    // refused.
    ASSERT_TRUE(xml.AddElem(L"UserSetting"));
    EXPECT_FALSE(xml.AddElem(L"Second")) << "a document has one root";
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.AddElem(L"UserName"));
    ASSERT_TRUE(xml.SetAttrib(L"Value", L"player"));
    ASSERT_TRUE(xml.AddElem(L"AutoLogin"));
    // This goes through the integer overload; 0 is written as "0".
    ASSERT_TRUE(xml.SetAttrib(L"Value", 0));
    EXPECT_EQ(
        xml.GetDoc(),
        L"<UserSetting>\n\t<UserName Value=\"player\" />\n\t<AutoLogin Value=\"0\" />\n</UserSetting>\n");
}

TEST_F(MarkupXmlTest, SetAttribChangesOneAttributeAndKeepsTheOthers) {
    ASSERT_TRUE(m_Xml.SetDoc(L"<root><e A=\"1\" Value=\"old\" Z=\"2\"/></root>"));
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"e"));
    ASSERT_TRUE(m_Xml.SetAttrib(L"Value", L"new"));
    ASSERT_TRUE(m_Xml.SetAttrib(L"Added", L""));
    // An existing attribute keeps its place when its value changes. A new one is appended last,
    // and an empty value is allowed.
    EXPECT_EQ(m_Xml.GetDoc(), L"<root>\n\t<e A=\"1\" Value=\"new\" Z=\"2\" Added=\"\" />\n</root>\n");
    EXPECT_EQ(m_Xml.GetAttrib(L"Missing"), L"");
}

TEST_F(MarkupXmlTest, NamesThatWouldBreakTheDocumentAreRefused) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"b"));
    const std::wstring before = m_Xml.GetDoc();
    // The names are empty, contain a space, '<', a quote or '=', or start with a digit. Each must
    // be refused by all three writers.
    for (const wchar_t* name : {L"", L"two words", L"a<b", L"1st", L"x\"y", L"q=1"}) {
        SCOPED_TRACE(testing::Message() << "name: " << winapi::WideToUtf8(name));
        EXPECT_FALSE(m_Xml.AddElem(name));
        EXPECT_FALSE(m_Xml.AddChildElem(name));
        EXPECT_FALSE(m_Xml.SetAttrib(name, L"v"));
    }
    // A refusal changes neither the document nor the position.
    EXPECT_EQ(m_Xml.GetDoc(), before);
    EXPECT_EQ(m_Xml.GetTagName(), L"b");
}

TEST_F(MarkupXmlTest, OperationsWithoutAMainPositionDoNothing) {
    EnterRoot();
    // Right after IntoElem there is no main position, so every read answers empty and every write
    // fails.
    EXPECT_EQ(m_Xml.GetTagName(), L"");
    EXPECT_EQ(m_Xml.GetData(), L"");
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"");
    EXPECT_FALSE(m_Xml.SetAttrib(L"id", L"3"));
    EXPECT_FALSE(m_Xml.SetData(L"text"));
    EXPECT_FALSE(m_Xml.RemoveElem());
    EXPECT_FALSE(m_Xml.RemoveChildElem());
    // Comparing with a fresh parse of kDoc checks that the serialized document did not change.
    EXPECT_EQ(m_Xml.GetDoc(), CMarkupXml(kDoc).GetDoc());
}

TEST_F(MarkupXmlTest, DataIsTheTextOfAnElementWithoutChildElements) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"b"));
    // Text containing <, & and quotes comes back unchanged from GetData.
    ASSERT_TRUE(m_Xml.SetData(L"1 < 2 & \"q\""));
    EXPECT_EQ(m_Xml.GetData(), L"1 < 2 & \"q\"");
    ASSERT_TRUE(m_Xml.FindElem(L"a"));
    EXPECT_EQ(m_Xml.GetData(), L"") << "an element with child elements has no data";
    // The children must survive the refused SetData, which the search for c checks.
    EXPECT_FALSE(m_Xml.SetData(L"lost")) << "setting it would drop the children";
    ASSERT_TRUE(m_Xml.IntoElem());
    EXPECT_TRUE(m_Xml.FindElem(L"c"));
}

TEST_F(MarkupXmlTest, RemoveElemMovesToThePreviousElement) {
    EnterRoot();
    ASSERT_TRUE(m_Xml.FindElem(L"b"));
    // Removing b makes its previous sibling, the first a, current.
    ASSERT_TRUE(m_Xml.RemoveElem());
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"1");
    // With the first child removed there is no previous element, so no main position remains. The
    // next FindElem then starts from the first child, which is now the second a.
    ASSERT_TRUE(m_Xml.RemoveElem());
    EXPECT_EQ(m_Xml.GetTagName(), L"") << "nothing before the first child";
    ASSERT_TRUE(m_Xml.FindElem());
    EXPECT_EQ(m_Xml.GetAttrib(L"id"), L"2");
    ASSERT_TRUE(m_Xml.FindChildElem(L"d"));
    // RemoveChildElem likewise moves the child position to the previous child, here the first c.
    ASSERT_TRUE(m_Xml.RemoveChildElem());
    EXPECT_EQ(m_Xml.GetChildData(), L"inner");
    EXPECT_EQ(m_Xml.GetDoc(),
              L"<root>\n\t<a id=\"2\">\n\t\t<c>inner</c>\n\t\t<c>second</c>\n\t</a>\n</root>\n");
}

TEST_F(MarkupXmlTest, SavedDocumentLoadsBackWithNonAsciiTextsAndSpecialCharacters) {
    // The name mixes an accented Latin letter, CJK characters and a character outside the Basic
    // Multilingual Plane.
    const std::wstring name = L"Jos\u00e9 \u738b\u5c0f\u660e \U0001F600";
    // Special holds every XML markup character plus a tab, so escaping and unescaping must
    // round-trip all of them.
    const std::wstring special = L"<&>\"' and\ttab";
    EnterRoot();
    // A non-ASCII element name is accepted.
    ASSERT_TRUE(m_Xml.AddElem(L"\u540d\u5b57", name));
    ASSERT_TRUE(m_Xml.SetAttrib(L"Value", name));
    ASSERT_TRUE(m_Xml.SetAttrib(L"Special", special));
    const std::wstring path = File("doc.xml");
    ASSERT_TRUE(m_Xml.Save(path));

    // UTF-8 on disk, since the ANSI code page is UTF-8 by default.
    EXPECT_NE(ReadBytes(winapi::ToNativePath(path)).find(winapi::WideToUtf8(name)), std::string::npos);

    CMarkupXml loaded;
    ASSERT_TRUE(loaded.Load(path));
    // The loaded document serializes to exactly the text that was saved.
    EXPECT_EQ(loaded.GetDoc(), m_Xml.GetDoc());
    ASSERT_TRUE(loaded.FindElem(L"root"));
    ASSERT_TRUE(loaded.IntoElem());
    ASSERT_TRUE(loaded.FindElem(L"\u540d\u5b57"));
    EXPECT_EQ(loaded.GetData(), name);
    EXPECT_EQ(loaded.GetAttrib(L"Value"), name);
    EXPECT_EQ(loaded.GetAttrib(L"Special"), special);
}

TEST_F(MarkupXmlTest, SaveWritesTheAnsiCodePage) {
    ASSERT_TRUE(m_Xml.SetDoc(L"<r Value=\"\u4e2d\u6587\"/>"));
    // Save uses the code page current at the call; SetDoc took wide text, so the switch affects
    // only the file's bytes.
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    const std::wstring path = File("gbk.xml");
    ASSERT_TRUE(m_Xml.Save(path));
    // The file holds only the serialized element in that code page, with no declaration and no
    // byte order mark.
    EXPECT_EQ(ReadBytes(winapi::ToNativePath(path)), "<r Value=\"\xd6\xd0\xce\xc4\" />\n");
}

TEST_F(MarkupXmlTest, LoadReadsUtf8WhateverTheDeclarationSays) {
    const std::string native = m_Folder.Path() + "/decl.xml";
    // The file starts with a UTF-8 byte order mark and declares GBK, yet under code page 936 the
    // value still reads as UTF-8.
    WriteBytes(native,
               "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!-- kept -->\n"
               "<r Value=\"caf\xc3\xa9\"/>\n");
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    CMarkupXml xml;
    ASSERT_TRUE(xml.Load(winapi::FromNativePath(native)));
    ASSERT_TRUE(xml.FindElem(L"r"));
    EXPECT_EQ(xml.GetAttrib(L"Value"), L"caf\u00e9");
    // The declaration and the comment survive a save.
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    ASSERT_TRUE(xml.Save(winapi::FromNativePath(native)));
    // The byte order mark is not written back, while the declaration and the comment are kept as
    // they were.
    EXPECT_EQ(ReadBytes(native),
              "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!-- kept -->\n<r Value=\"caf\xc3\xa9\" />\n");
}

TEST_F(MarkupXmlTest, PathsInTheClientsFormAreAccepted) {
    fs::create_directories(m_Folder.Path() + "/sub");
    // Backslash separators, as the client writes them, must reach the native subfolder.
    const std::wstring path = winapi::FromNativePath(m_Folder.Path()) + L"\\sub\\file.fig";
    ASSERT_TRUE(m_Xml.Save(path));
    EXPECT_TRUE(fs::exists(m_Folder.Path() + "/sub/file.fig"));
    CMarkupXml loaded;
    EXPECT_TRUE(loaded.Load(path));
}

TEST_F(MarkupXmlTest, LoadFailsAndEmptiesTheDocumentForUnreadableFiles) {
    WriteBytes(m_Folder.Path() + "/broken.xml", "<r><unclosed></r>");
    WriteBytes(m_Folder.Path() + "/empty.xml", "");
    WriteBytes(m_Folder.Path() + "/text.xml", "just text");
    fs::create_directories(m_Folder.Path() + "/folder.xml");
    // A missing file, malformed markup, an empty file, text without an element and a folder must
    // each fail to load.
    for (const char* name : {"missing.xml", "broken.xml", "empty.xml", "text.xml", "folder.xml"}) {
        SCOPED_TRACE(name);
        // Starting from kDoc shows that a failed Load clears the earlier document rather than
        // keeping it.
        CMarkupXml xml(kDoc);
        EXPECT_FALSE(xml.Load(File(name)));
        EXPECT_EQ(xml.GetDoc(), L"");
        EXPECT_FALSE(xml.FindElem());
    }
}

TEST_F(MarkupXmlTest, SetDocRefusesMalformedText) {
    // A refused SetDoc clears the document as well.
    EXPECT_FALSE(m_Xml.SetDoc(L"<r>"));
    EXPECT_EQ(m_Xml.GetDoc(), L"");
    // Empty or null text is accepted and gives an empty document.
    EXPECT_TRUE(m_Xml.SetDoc(L""));
    EXPECT_TRUE(m_Xml.SetDoc(nullptr));
    EXPECT_EQ(m_Xml.GetDoc(), L"");
}

TEST_F(MarkupXmlTest, SaveFailsWhenTheFileCannotBeWrittenAndKeepsTheOldFile) {
    const std::string readOnly = m_Folder.Path() + "/readonly.xml";
    WriteBytes(readOnly, "<old/>");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    fs::create_directories(m_Folder.Path() + "/folder.xml");

    EXPECT_FALSE(m_Xml.Save(File("readonly.xml")));
    EXPECT_EQ(ReadBytes(readOnly), "<old/>");
    // A missing folder is not created by Save.
    EXPECT_FALSE(m_Xml.Save(File("missing/file.xml")));
    EXPECT_FALSE(fs::exists(m_Folder.Path() + "/missing"));
    EXPECT_FALSE(m_Xml.Save(File("folder.xml")));
    EXPECT_TRUE(fs::is_directory(m_Folder.Path() + "/folder.xml"));
    EXPECT_FALSE(m_Xml.Save(L""));
    // Nothing is left behind beside the files.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(m_Folder.Path())) {
        entries.push_back(entry.path().filename().string());
    }
    // Only readonly.xml and folder.xml may remain, so the failed saves left no other file in the
    // folder.
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(MarkupXmlTest, SaveWritesThroughALinkAndKeepsThePermissions) {
    const std::string target = m_Folder.Path() + "/target.xml";
    WriteBytes(target, "<old/>");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_symlink(target, m_Folder.Path() + "/link.xml");
    // Saving through link.xml must write the target's content while link.xml stays a link.
    ASSERT_TRUE(m_Xml.Save(File("link.xml")));
    EXPECT_TRUE(fs::is_symlink(m_Folder.Path() + "/link.xml"));
    EXPECT_EQ(ReadBytes(target), winapi::WideToUtf8(m_Xml.GetDoc()));
    // The target keeps its 0600 permissions after the save.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

// Hot-key texts: parsing a stored text into what a hot key is registered with, and the text of a key
// pressed now. The key-name table is one block, so five names run on into the next slots; those are
// the texts shown, stored and parsed back.

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/winapi/WindowGeometry.h"
#include "usersmanager/AnalyzeKeyValue.h"

namespace {

constexpr unsigned kUntouched = 0xDEAD;

// Holds modifier keys down for the life of the object.
class HeldKeys {
public:
    explicit HeldKeys(std::vector<int> keys) : m_Keys(std::move(keys)) {
        for (int key : m_Keys) {
            winapi::SetKeyDown(key, true);
        }
    }
    ~HeldKeys() {
        for (int key : m_Keys) {
            winapi::SetKeyDown(key, false);
        }
    }

private:
    std::vector<int> m_Keys;
};

struct Parsed {
    bool ok;
    unsigned modifiers;
    unsigned code;
};

Parsed Parse(const std::wstring& text) {
    CAnalyzeKeyValue key(text.c_str());
    Parsed parsed{false, kUntouched, kUntouched};
    parsed.ok = key.GetHotKeyValue(parsed.modifiers, parsed.code);
    return parsed;
}

TEST(AnalyzeKeyValueTest, ParsesStoredTexts) {
    struct Case {
        std::wstring text;
        bool ok;
        unsigned modifiers;
        unsigned code;
    };
    const Case cases[] = {
        {L"Alt+Q", true, 1, 0x51},
        {L"Ctrl+Alt+A", true, 3, 0x41},
        {L"Ctrl+Tab", true, 2, 0x09},
        {L"F11", true, 0, 0x7A},
        {L"F5", true, 0, 0x74},
        {L"Q", true, 0, 0x51},
        {L"Ctrl+Shift", true, 6, 0x10},
        // The key name after the last "+" is empty: the last code whose name is empty, 255.
        {L"Alt+Num +", true, 1, 0xFF},
        // A modifier word without "+" leaves the key name empty too.
        {L"Shift", true, 4, 0xFF},
        {L"Ctrl+Shift+Alt+F1", true, 7, 0x70},
        {L"Ctrl+LEFT ARROWUP ARROW", true, 2, 0x25},
        {L"RIGHT ARRODOWN ARROWSelect", true, 0, 0x27},
        {L"Print ScreIns", true, 0, 0x2C},
        {L"k", true, 0, 0x92},
        // No such key: no hot key, and the caller's code stays.
        {L"Ctrl+q", false, 2, kUntouched},
        {L"LEFT ARROW", false, 0, kUntouched},
        {L"Print Screen", false, 0, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const Parsed parsed = Parse(c.text);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.modifiers, c.modifiers);
        EXPECT_EQ(parsed.code, c.code);
    }
}

TEST(AnalyzeKeyValueTest, PressedKeysGiveTheirTextWithTheHeldModifiers) {
    CAnalyzeKeyValue key;
    wchar_t out[50];
    EXPECT_TRUE(key.GetOperateKeyChar('Q', 0, out));
    EXPECT_STREQ(out, L"Q");
    EXPECT_TRUE(key.GetSetKeyChar('Q', 0, out));
    EXPECT_STREQ(out, L"Alt+Q");
    {
        HeldKeys held({VK_MENU, VK_CONTROL, VK_SHIFT});
        EXPECT_TRUE(key.GetOperateKeyChar(VK_F1, 0, out));
        EXPECT_STREQ(out, L"Ctrl+Shift+Alt+F1");
    }
    {
        HeldKeys held({VK_CONTROL});
        EXPECT_TRUE(key.GetSetKeyChar('Q', 0, out));
        EXPECT_STREQ(out, L"Ctrl+Q");
        EXPECT_TRUE(key.GetOperateKeyChar(VK_LEFT, 0, out));
        EXPECT_STREQ(out, L"Ctrl+LEFT ARROWUP ARROW");
        const Parsed parsed = Parse(out);
        EXPECT_EQ(parsed.modifiers, 2u);
        EXPECT_EQ(parsed.code, 0x25u);

        // A code without a name leaves the prefix alone; one above 255 leaves out untouched.
        EXPECT_FALSE(key.GetOperateKeyChar(0xFF, 0, out));
        EXPECT_STREQ(out, L"Ctrl+");
        std::wcscpy(out, L"before");
        EXPECT_FALSE(key.GetOperateKeyChar(256, 0, out));
        EXPECT_STREQ(out, L"before");
    }
}

// What the client stores is what it made from a key press: every such text, made with any modifier
// held, parses back to the key it was made from ("Num +" ends in "+" and cannot).
TEST(AnalyzeKeyValueTest, EveryKeyTextWithAModifierParsesBackToItsKey) {
    const std::vector<std::vector<int>> modifierSets = {
        {VK_CONTROL}, {VK_SHIFT}, {VK_MENU}, {VK_CONTROL, VK_MENU}, {VK_CONTROL, VK_SHIFT, VK_MENU}};
    CAnalyzeKeyValue key;
    int named = 0;
    for (const std::vector<int>& modifiers : modifierSets) {
        HeldKeys held(modifiers);
        for (unsigned code = 0; code < 256; ++code) {
            wchar_t out[50];
            if (!key.GetOperateKeyChar(code, 0, out) || code == VK_ADD) {
                continue;
            }
            ++named;
            SCOPED_TRACE(testing::Message() << "code " << code);
            const Parsed parsed = Parse(out);
            EXPECT_TRUE(parsed.ok);
            EXPECT_EQ(parsed.code, code);
        }
    }
    EXPECT_GT(named, 0);
}

}  // namespace

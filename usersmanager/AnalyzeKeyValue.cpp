/*
 * Each object builds its own key-name table, then reads a hot-key text into modifier flags and a
 * key name. It turns either those flags or the modifiers held now into a text. GetHotKeyValue
 * searches the table for the parsed name, and the text builders read the name at a code's slot and
 * prefix the modifiers. The table's layout decides the names in both directions.
 */
#include "usersmanager/AnalyzeKeyValue.h"

#include <cstring>
#include <cwchar>

#include "platform/winapi/WindowGeometry.h"

namespace {

// Hot-key texts longer than this are cut before being searched.
constexpr size_t kMaxHotKeyText = 1024;

struct NamedKey {
    unsigned code;
    const wchar_t* name;
};

// In ascending code order: a name that runs on is overwritten from the next slot on by the names
// written after it, which is what the table reads.
const NamedKey kNames[] = {
    {0x08, L"Backspace"},    {0x09, L"Tab"},        {0x10, L"Shift"},     {0x11, L"Ctrl"},
    {0x12, L"Alt"},          {0x13, L"Pause"},      {0x14, L"Caps Lock"}, {0x1B, L"Esc"},
    {0x20, L"Spacebar"},     {0x21, L"Page Up"},    {0x22, L"Page Domn"}, {0x23, L"End"},
    {0x24, L"Home"},         {0x25, L"LEFT ARROW"}, {0x26, L"UP ARROW"},  {0x27, L"RIGHT ARROW"},
    {0x28, L"DOWN ARROW"},   {0x29, L"Select"},     {0x2A, L"Print"},     {0x2B, L"EXECUTE"},
    {0x2C, L"Print Screen"}, {0x2D, L"Ins"},        {0x2E, L"Del"},       {0x2F, L"Help"},
};

const NamedKey kHighNames[] = {
    {0x5B, L"LWIN"},  {0x5C, L"RWIN"},  {0x6A, L"Num *"}, {0x6B, L"Num +"},    {0x6C, L"Separator"},
    {0x6D, L"Num -"}, {0x6E, L"Num ."}, {0x6F, L"Num /"}, {0x90, L"Num Lock"}, {0x91, L"Scroll Lock"},
    {0xBA, L";"},     {0xBB, L"="},     {0xBC, L","},     {0xBD, L"-"},        {0xBE, L"."},
    {0xBF, L"/"},     {0xC0, L"`"},     {0xDB, L"["},     {0xDD, L"]"},        {0xDE, L"'"},
};

// GetKeyState sets the high bit of its SHORT result while the key is down, which makes the value
// negative.
bool KeyDown(int virtualKey) {
    return GetKeyState(virtualKey) < 0;
}

}  // namespace

CAnalyzeKeyValue::CAnalyzeKeyValue() {
    InitKeyValueTable();
}

CAnalyzeKeyValue::CAnalyzeKeyValue(const wchar_t* hotKeyText) : CAnalyzeKeyValue() {
    AnalyzeValue(hotKeyText);
}

void CAnalyzeKeyValue::InitKeyValueTable() {
    // The whole table and its extra last character start as NUL, so slots never written read as
    // empty names.
    std::wmemset(m_Table, L'\0', kSlotCount * kSlotChars + 1);
    // Each name is copied with its terminator, from its slot on; the digits, letters, number-pad
    // keys and function keys come between the two lists in code order.
    const auto put = [this](unsigned code, const wchar_t* name) {
        const size_t length = std::wcslen(name);
        // A slot starts at the code times 10, so 0x25 starts at 370. The copy includes the
        // terminator unless that would pass the table's 2560 characters, so the extra final NUL is
        // never overwritten.
        const size_t start = static_cast<size_t>(code) * kSlotChars;
        const size_t room = static_cast<size_t>(kSlotCount) * kSlotChars - start;
        std::wmemcpy(&m_Table[start], name, length + 1 <= room ? length + 1 : room);
    };
    for (const NamedKey& key : kNames) {
        put(key.code, key.name);
    }
    wchar_t text[8];
    // Digits and capital letters are named by the character with their own code: 0x30 is "0" and
    // 0x41 is "A".
    for (unsigned code = 0x30; code <= 0x39; ++code) {
        std::swprintf(text, 8, L"%lc", static_cast<wint_t>(code));
        put(code, text);
    }
    for (unsigned code = 0x41; code <= 0x5A; ++code) {
        std::swprintf(text, 8, L"%lc", static_cast<wint_t>(code));
        put(code, text);
    }
    bool numPadDone = false;
    bool functionKeysDone = false;
    for (const NamedKey& key : kHighNames) {
        // The number-pad keys (0x60 to 0x69, "NUM 0" to "NUM 9") are written just before the first
        // listed code above their range, and the function keys (0x70 to 0x7B, "F1" to "F12")
        // likewise. This keeps every write in ascending code order, so later names overwrite
        // earlier run-ons as they do elsewhere.
        if (!numPadDone && key.code > 0x60) {
            for (unsigned code = 0x60; code <= 0x69; ++code) {
                std::swprintf(text, 8, L"NUM %u", code - 0x60);
                put(code, text);
            }
            numPadDone = true;
        }
        if (!functionKeysDone && key.code > 0x70) {
            for (unsigned code = 0x70; code <= 0x7B; ++code) {
                std::swprintf(text, 8, L"F%u", code - 0x70 + 1);
                put(code, text);
            }
            functionKeysDone = true;
        }
        put(key.code, key.name);
    }
}

void CAnalyzeKeyValue::AnalyzeValue(const wchar_t* hotKeyText) {
    std::wstring text = hotKeyText != nullptr ? hotKeyText : L"";
    if (text.size() > kMaxHotKeyText) {
        text.resize(kMaxHotKeyText);
    }
    // Modifier names are found anywhere in the text and case matters: "Ctrl+Alt+A" sets Ctrl and
    // Alt. The flags are only ever set.
    if (text.find(L"Shift") != std::wstring::npos) {
        m_Shift = true;
    }
    if (text.find(L"Ctrl") != std::wstring::npos) {
        m_Ctrl = true;
    }
    if (text.find(L"Alt") != std::wstring::npos) {
        m_Alt = true;
    }
    // With no modifier the whole text is the key name, as in "F11". Otherwise the key name is what
    // follows the last '+', and it stays empty when there is no '+'.
    if (!m_Shift && !m_Ctrl && !m_Alt) {
        m_KeyName = text;
        return;
    }
    const size_t plus = text.rfind(L'+');
    if (plus != std::wstring::npos) {
        m_KeyName = text.substr(plus + 1);
    }
}

bool CAnalyzeKeyValue::GetHotKeyValue(unsigned& modifiers, unsigned& virtualKey) {
    modifiers = (m_Shift ? 4u : 0u) | (m_Ctrl ? 2u : 0u) | (m_Alt ? 1u : 0u);
    bool found = false;
    // Every slot is compared and the last match wins; for "Ctrl+Alt+A" modifiers is 3 and
    // virtualKey is 0x41.
    for (unsigned code = 0; code < kSlotCount; ++code) {
        if (m_KeyName == NameOf(code)) {
            virtualKey = code;
            found = true;
        }
    }
    // Callers register the key only when this succeeds: no matching name is no hot key.
    return found;
}

bool CAnalyzeKeyValue::GetOperateKeyChar(unsigned virtualKey, long, wchar_t* out) {
    return KeyChar(virtualKey, false, out);
}

bool CAnalyzeKeyValue::GetKeyCharOf(unsigned virtualKey, unsigned modifiers, wchar_t* out) const {
    return TextOf(virtualKey, (modifiers & kCtrl) != 0, (modifiers & kShift) != 0, (modifiers & kAlt) != 0,
                  false, out);
}

bool CAnalyzeKeyValue::GetSetKeyChar(unsigned virtualKey, long, wchar_t* out) {
    return KeyChar(virtualKey, true, out);
}

bool CAnalyzeKeyValue::KeyChar(unsigned virtualKey, bool forceAlt, wchar_t* out) const {
    return TextOf(virtualKey, KeyDown(VK_CONTROL), KeyDown(VK_SHIFT), KeyDown(VK_MENU), forceAlt, out);
}

bool CAnalyzeKeyValue::TextOf(unsigned virtualKey, bool ctrl, bool shift, bool alt, bool forceAlt,
                              wchar_t* out) const {
    // Codes past the table are refused before out is touched.
    if (virtualKey >= kSlotCount || out == nullptr) {
        return false;
    }
    std::wstring text;
    if (ctrl) {
        text += L"Ctrl+";
    }
    if (shift) {
        text += L"Shift+";
    }
    // forceAlt adds "Alt+" only when neither Ctrl nor Shift is held, so a bare key captures as
    // "Alt+key".
    if (alt || (forceAlt && !ctrl && !shift)) {
        text += L"Alt+";
    }
    const wchar_t* name = NameOf(virtualKey);
    text += name;
    // The longest name (26 characters) and every prefix fit; the copy is bounded all the same.
    const size_t length = text.size() < kMaxKeyTextChars - 1 ? text.size() : kMaxKeyTextChars - 1;
    std::wmemcpy(out, text.c_str(), length);
    out[length] = L'\0';
    // out is written even for a nameless code; only the return value tells that the name was
    // empty.
    return *name != L'\0';
}

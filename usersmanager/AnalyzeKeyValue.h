#pragma once
// Hot-key texts: "Alt+Q", "Ctrl+Alt+A", "F11". Turns a text into the modifier flags and virtual-key
// code a hot key is registered with, and a key pressed now into its text. Key names come from one
// table of 256 slots of 10 characters laid out as a single block: a name of ten characters or more
// runs on into the slots after it, so five codes read longer names (code 0x25 reads "LEFT ARROWUP
// ARROW"); those texts are the ones shown, stored and parsed back.
//
// A short-lived local object; used by one thread at a time. Nothing blocks or throws.

#include <string>

#include "usersmanager/UsersSettingExport.h"

class ZORV_USERSSETTING_API CAnalyzeKeyValue {
public:
    static constexpr int kSlotCount = 256;
    static constexpr int kSlotChars = 10;
    // What GetOperateKeyChar and GetSetKeyChar write at most, the terminator included.
    static constexpr int kMaxKeyTextChars = 42;
    // The modifier bits of GetHotKeyValue and GetKeyCharOf.
    static constexpr unsigned kAlt = 1;
    static constexpr unsigned kCtrl = 2;
    static constexpr unsigned kShift = 4;

    // Flags false, key name empty, table filled.
    CAnalyzeKeyValue();
    // The same, then reads the text (at most 1024 characters are looked at; null reads as empty).
    explicit CAnalyzeKeyValue(const wchar_t* hotKeyText);
    CAnalyzeKeyValue(const CAnalyzeKeyValue& other) = default;
    CAnalyzeKeyValue& operator=(const CAnalyzeKeyValue& other) = default;
    ~CAnalyzeKeyValue() = default;

    // modifiers: 4 for Shift, 2 for Ctrl, 1 for Alt. virtualKey: the last code whose name equals the
    // key name (an empty key name therefore gives 255). false, with virtualKey unchanged, when no
    // code has that name.
    bool GetHotKeyValue(unsigned& modifiers, unsigned& virtualKey);
    // The text of a key pressed now: "Ctrl+", "Shift+", "Alt+" for the modifiers held (GetKeyState),
    // then the key's name. false when the code is above 255 (out untouched) or has no name (out then
    // holds the prefix alone). lParam is not used. out holds at least kMaxKeyTextChars characters.
    bool GetOperateKeyChar(unsigned virtualKey, long lParam, wchar_t* out);
    // The same, with "Alt+" as the prefix when no modifier is held (the settings window's capture).
    bool GetSetKeyChar(unsigned virtualKey, long lParam, wchar_t* out);
    // The text of the key pressed with the modifiers given rather than those held now (kShift, kCtrl,
    // kAlt: the bits GetHotKeyValue gives), as GetOperateKeyChar writes it.
    bool GetKeyCharOf(unsigned virtualKey, unsigned modifiers, wchar_t* out) const;

    bool IsShift() const { return m_Shift; }
    bool IsCtrl() const { return m_Ctrl; }
    bool IsAlt() const { return m_Alt; }
    const std::wstring& KeyName() const { return m_KeyName; }

private:
    void AnalyzeValue(const wchar_t* hotKeyText);
    void InitKeyValueTable();
    // The name read at code's slot: up to the first NUL after it.
    const wchar_t* NameOf(unsigned code) const { return &m_Table[code * kSlotChars]; }
    bool KeyChar(unsigned virtualKey, bool forceAlt, wchar_t* out) const;
    bool TextOf(unsigned virtualKey, bool ctrl, bool shift, bool alt, bool forceAlt, wchar_t* out) const;

    bool m_Shift = false;
    bool m_Ctrl = false;
    bool m_Alt = false;
    std::wstring m_KeyName;
    // One more character than the slots, always NUL, so that a name run on into the last slot ends.
    wchar_t m_Table[kSlotCount * kSlotChars + 1];
};

/*
 * Each Send method fills a zeroed WebDataRecord with its own texts and hands it to the target
 * window as WM_COPYDATA, tagged with a kind number. Fields a method does not fill stay zero. Every
 * text goes through CopyField, which cuts it to fit its fixed UTF-16 field.
 */
#include "utilitylib/WebDataSend.h"

#include <cwchar>

#include "platform/winapi/Sync.h"

namespace {

// These values travel as dwData of each WM_COPYDATA message and are the only thing that tells the
// records apart, so changing one changes what the target receives.
enum Kind : int {
    kUrlRequest = 0,
    kWebData = 1,
    kSystemUrl = 2,
    kWebTitle = 3,
    kUrlChange = 4,
    kUrlToWeb = 5,
    kAcheWebUrl = 6,
};

// Copies wide text into a UTF-16 field, cut so that it ends with a NUL inside the field and no
// character is split between its two halves. The field must be zero beforehand.
template <size_t N>
void CopyField(char16_t (&field)[N], const wchar_t* text) {
    // A null text leaves the field all zero, that is, empty.
    if (text == nullptr) {
        return;
    }
    size_t used = 0;
    for (; *text != L'\0'; ++text) {
        auto point = static_cast<uint32_t>(*text);
        // A code unit in the surrogate range, or a value above U+10FFFF, is written as U+FFFD.
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            point = 0xFFFD;
        }
        const size_t units = point > 0xFFFF ? 2 : 1;
        // One unit is always kept for the NUL. With N = 4, three units hold text: after two units,
        // a character needing two stops the copy, since 2 + 2 > 3.
        if (used + units > N - 1) {
            break;
        }
        if (units == 2) {
            // Worked example: U+1F600 becomes 0xF600, then high half 0xD800 + 0x3D = 0xD83D and
            // low half 0xDC00 + 0x200 = 0xDE00.
            point -= 0x10000;
            field[used++] = static_cast<char16_t>(0xD800 + (point >> 10));
            field[used++] = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            field[used++] = static_cast<char16_t>(point);
        }
    }
}

}  // namespace

CWebDataSend::CWebDataSend() = default;
CWebDataSend::~CWebDataSend() = default;

void CWebDataSend::SendUrlRequest(HWND target, const wchar_t* text1, const wchar_t* text2,
                                  const wchar_t* text3) {
    // Value-initialisation zeroes the record, which CopyField requires and which leaves unused
    // fields empty.
    WebDataRecord record{};
    CopyField(record.szUrl, text1);
    CopyField(record.szPageId, text2);
    CopyField(record.szBrowserType, text3);
    SendCopyData(target, kUrlRequest, sizeof(record), &record);
}

void CWebDataSend::SendWebData(HWND target, HWND window, const wchar_t* text1, const wchar_t* text2,
                               const wchar_t* text3, const wchar_t* text4) {
    WebDataRecord record{};
    // The handle is cut to the record's 32-bit field.
    record.dwWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
    record.dwProcessId = GetCurrentProcessId();
    CopyField(record.szUrl, text1);
    CopyField(record.szPageKind, text2);
    CopyField(record.szPageId, text3);
    CopyField(record.szBrowserType, text4);
    SendCopyData(target, kWebData, sizeof(record), &record);
}

void CWebDataSend::SendSystemUrl(HWND target, const wchar_t* text1) {
    WebDataRecord record{};
    CopyField(record.szUrl, text1);
    SendCopyData(target, kSystemUrl, sizeof(record), &record);
}

void CWebDataSend::SendWebTitle(HWND target, const wchar_t* text1, const wchar_t* text2) {
    WebDataRecord record{};
    CopyField(record.szTitle, text1);
    CopyField(record.szPageId, text2);
    SendCopyData(target, kWebTitle, sizeof(record), &record);
}

void CWebDataSend::SendUrlChanage(HWND target, const wchar_t* text1, const wchar_t* text2) {
    WebDataRecord record{};
    CopyField(record.szUrl, text1);
    CopyField(record.szPageId, text2);
    SendCopyData(target, kUrlChange, sizeof(record), &record);
}

void CWebDataSend::SendUrlToWeb(HWND target, const wchar_t* text1, const wchar_t* text2) {
    WebDataRecord record{};
    CopyField(record.szUrl, text1);
    CopyField(record.szBrowserType, text2);
    SendCopyData(target, kUrlToWeb, sizeof(record), &record);
}

void CWebDataSend::SendAcheWebUrl(HWND target, const wchar_t* text1, const wchar_t* text2,
                                  const wchar_t* text3, const wchar_t* text4, const wchar_t* text5) {
    WebDataRecord record{};
    CopyField(record.szUrl, text1);
    CopyField(record.szData, text2);
    CopyField(record.szPageKind, text3);
    CopyField(record.szPageId, text4);
    CopyField(record.szBrowserType, text5);
    SendCopyData(target, kAcheWebUrl, sizeof(record), &record);
}

void CWebDataSend::SendSmallNumber(HWND /*target*/, const wchar_t* /*text*/) {}

void CWebDataSend::SendCopyData(HWND target, int kind, int size, void* data) {
    COPYDATASTRUCT copyData{};
    copyData.dwData = static_cast<ULONG_PTR>(kind);
    copyData.cbData = static_cast<DWORD>(size);
    copyData.lpData = data;
    // SendMessageW returns only after the target has handled the message, so the record on this
    // call's stack is still alive while the target reads it.
    SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copyData));
}

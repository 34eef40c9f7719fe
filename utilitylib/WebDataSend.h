#pragma once
// Page data handed to another window (maybe in another process) in one fixed-size WM_COPYDATA record.
// Every operation blocks the calling thread until the target has handled the message (or returns at
// once when the target is gone), so it is called on the UI thread. The record is valid for the
// receiver only while it handles the message.

#include <cstddef>
#include <cstdint>

#include "platform/winapi/Messages.h"
#include "utilitylib/UtilityExport.h"

// The record's layout is what the receiving window reads byte by byte: UTF-16 texts, each ended by a
// NUL inside its field; a longer text is cut to its field. Fields a kind does not name are zero.
struct WebDataRecord {
    char16_t szPageId[10];
    uint32_t dwProcessId;
    uint32_t dwWindow;
    char16_t szData[1024];
    char16_t szUrl[256];
    char16_t szTitle[256];
    char16_t szPageKind[10];
    char16_t szBrowserType[10];
};
static_assert(sizeof(WebDataRecord) == 3140, "the record's size is part of the message");
static_assert(offsetof(WebDataRecord, szPageId) == 0);
static_assert(offsetof(WebDataRecord, dwProcessId) == 20);
static_assert(offsetof(WebDataRecord, dwWindow) == 24);
static_assert(offsetof(WebDataRecord, szData) == 28);
static_assert(offsetof(WebDataRecord, szUrl) == 2076);
static_assert(offsetof(WebDataRecord, szTitle) == 2588);
static_assert(offsetof(WebDataRecord, szPageKind) == 3100);
static_assert(offsetof(WebDataRecord, szBrowserType) == 3120);

class ZORV_UTILITY_API CWebDataSend {
public:
    CWebDataSend();
    ~CWebDataSend();

    // Kind 0: text1 → szUrl, text2 → szPageId, text3 → szBrowserType.
    void SendUrlRequest(HWND target, const wchar_t* text1, const wchar_t* text2, const wchar_t* text3);
    // Kind 1: window → dwWindow, this process's id → dwProcessId, text1 → szUrl, text2 → szPageKind,
    // text3 → szPageId, text4 → szBrowserType.
    void SendWebData(HWND target, HWND window, const wchar_t* text1, const wchar_t* text2,
                     const wchar_t* text3, const wchar_t* text4);
    // Kind 2: text1 → szUrl.
    void SendSystemUrl(HWND target, const wchar_t* text1);
    // Kind 3: text1 → szTitle, text2 → szPageId.
    void SendWebTitle(HWND target, const wchar_t* text1, const wchar_t* text2);
    // Kind 4: text1 → szUrl, text2 → szPageId.
    void SendUrlChanage(HWND target, const wchar_t* text1, const wchar_t* text2);
    // Kind 5: text1 → szUrl, text2 → szBrowserType.
    void SendUrlToWeb(HWND target, const wchar_t* text1, const wchar_t* text2);
    // Kind 6: text1 → szUrl, text2 → szData, text3 → szPageKind, text4 → szPageId, text5 → szBrowserType.
    void SendAcheWebUrl(HWND target, const wchar_t* text1, const wchar_t* text2, const wchar_t* text3,
                        const wchar_t* text4, const wchar_t* text5);
    // Sends nothing.
    void SendSmallNumber(HWND target, const wchar_t* text);

private:
    void SendCopyData(HWND target, int kind, int size, void* data);
};

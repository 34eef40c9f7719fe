#pragma once
// The updater's command line: "-UpdateZip PATH -LocalVersion A -UpdateVersion B" ("/" for "-", any case),
// optionally with "-CanNotAutoLogin": the client started after the update then does not log in by itself (the
// update was installed on the way of a log-out).

#include <string>

struct UpdateParams {
    static constexpr size_t kChars = 260;  // 259 characters and the terminator
    wchar_t LocalVersion[kChars];
    wchar_t UpdateVersion[kChars];
    wchar_t UpdateZip[kChars];
    bool CanNotAutoLogin = false;
};

// Reads the command line into `params` (which the caller zeroes). True only when all three values are given,
// none is longer than 259 characters, and UpdateZip names an existing file that is not a folder.
bool CVersionParam(UpdateParams& params, const std::wstring& commandLine);

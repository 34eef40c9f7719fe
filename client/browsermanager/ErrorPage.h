#pragma once
// Small helpers through which the browser host talks to a page: the inline page shown when a load fails,
// the names of the browser's error codes, data: addresses, and a script alert in a page. No state; any
// thread, except that the two that act on a frame or browser belong to the engine's UI thread.

#include <string>

#include "platform/cef/CefBrowser.h"

// The error page's HTML: its title "Page failed to load", the failed address (as a link), the error's
// name and number, and the extra text when there is one. The address and the extra text are HTML-escaped.
std::string BuildLoadErrorPage(const std::string& failedUrl, int errorCode, const std::string& otherInfo);
// Replaces the frame's content with the error page (UTF-8 texts). Nothing for a null frame.
void ShowLoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failedUrl, int errorCode,
                       const std::string& otherInfo);
// "ERR_CONNECTION_REFUSED" for -102 and so on; "UNKNOWN" for a code the table does not hold.
std::string GetNetErrorName(int errorCode);
// "data:" + MIME type + ";base64," + the data in Base64, URI-encoded.
std::string MakeDataUri(const std::string& data, const std::string& mimeType);
// The script that shows `text` in an alert box: "alert('...');" with the text made a safe string literal.
std::string BuildAlertScript(const std::string& text);
// Shows `text` (UTF-8) in an alert box of the browser's main frame. Nothing for a null browser.
void ShowPageAlert(CefRefPtr<CefBrowser> browser, const std::string& text);

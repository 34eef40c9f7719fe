#pragma once
// Marks what libWebView.so exports.

#define WEBVIEW_API __attribute__((visibility("default")))

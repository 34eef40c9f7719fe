#pragma once
// Marks what libCef.so exports.

#define CEF_API __attribute__((visibility("default")))

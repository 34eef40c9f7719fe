#pragma once
// Marks what libDuiLib.so exports.

#define DUILIB_API __attribute__((visibility("default")))

#pragma once
// Encoders the client uses to build data: addresses.

#include <cstddef>

#include "platform/cef/CefBase.h"

// Standard Base64 with padding.
CEF_API CefString CefBase64Encode(const void* data, size_t dataSize);
// Percent-encodes every character that is not unreserved in a URI; `usePlus`: spaces become "+".
CEF_API CefString CefURIEncode(const CefString& text, bool usePlus);

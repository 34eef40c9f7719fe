#pragma once
// Which addresses the sub-windows hand to a browser: http and https ones only (with something after the
// scheme), the scheme compared without case. Anything else (file:, javascript:, about:blank, a bare path)
// could make a browser open local files or run a script with the client's cookies. Any thread.

#include <string>

namespace Browser {

bool IsWebAddress(const std::wstring& url);

}  // namespace Browser

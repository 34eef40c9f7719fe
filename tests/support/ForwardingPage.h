#pragma once
// Reads what a browser would of a private forwarding page (platform/winapi/PrivatePage.h): the address
// its link and refresh name (HTML entities decoded) and the one its script goes to (\u escapes decoded).
// Header-only.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/support/TestFiles.h"

namespace testsupport {

// `text` with the entities &amp; &lt; &gt; &quot; &#39; decoded; nullopt for any other entity.
inline std::optional<std::string> HtmlDecoded(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string decoded;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            decoded += text[i++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, character] : kEntities) {
            if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                decoded += character;
                i += std::char_traits<char>::length(entity);
                known = true;
                break;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return decoded;
}

// A script string's text with its \uXXXX escapes (and surrogate pairs) decoded to UTF-8.
inline std::optional<std::string> ScriptDecoded(const std::string& text) {
    std::string decoded;
    const auto append = [&decoded](unsigned code) {
        if (code < 0x80) {
            decoded += static_cast<char>(code);
        } else if (code < 0x800) {
            decoded += static_cast<char>(0xC0 | (code >> 6));
            decoded += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            decoded += static_cast<char>(0xE0 | (code >> 12));
            decoded += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            decoded += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            decoded += static_cast<char>(0xF0 | (code >> 18));
            decoded += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            decoded += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            decoded += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '"' || text[i] == '<') {
            return std::nullopt;
        }
        if (text[i] != '\\') {
            decoded += text[i++];
            continue;
        }
        if (text.compare(i, 2, "\\u") != 0 || i + 6 > text.size()) {
            return std::nullopt;
        }
        unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
        i += 6;
        if (code >= 0xD800 && code < 0xDC00 && text.compare(i, 2, "\\u") == 0) {
            const auto low = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        append(code);
    }
    return decoded;
}

// The text between `before` and the next `after` in `page`; nullopt when either is missing.
inline std::optional<std::string> Between(const std::string& page, const std::string& before,
                                          const std::string& after) {
    const size_t start = page.find(before);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const size_t end = page.find(after, start + before.size());
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return page.substr(start + before.size(), end - start - before.size());
}

// The address the page sends the browser to, when its refresh, its script and its link all name the
// same one; nullopt otherwise.
inline std::optional<std::string> ForwardedAddress(const std::string& page) {
    const auto refresh = Between(page, "<meta http-equiv=\"refresh\" content=\"0;url=", "\">");
    const auto script = Between(page, "<script>location.replace(\"", "\");</script>");
    const auto link = Between(page, "<a href=\"", "\">");
    if (!refresh || !script || !link) {
        return std::nullopt;
    }
    const auto fromRefresh = HtmlDecoded(*refresh);
    const auto fromScript = ScriptDecoded(*script);
    const auto fromLink = HtmlDecoded(*link);
    if (!fromRefresh || fromRefresh != fromScript || fromRefresh != fromLink) {
        return std::nullopt;
    }
    return fromRefresh;
}

// What a browser given `argument` by the opener reaches: the address itself, or, for the path of a
// private page (a file only its owner may read), the address the page forwards to; nullopt for a page
// others may read or that forwards nowhere clear.
inline std::optional<std::string> ReachedAddress(const std::string& argument) {
    if (argument.empty() || argument[0] != '/') {
        return argument;
    }
    struct stat info {};
    if (::stat(argument.c_str(), &info) != 0 || (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return ForwardedAddress(ReadBytes(argument));
}

}  // namespace testsupport

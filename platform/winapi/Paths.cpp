/*
 * Converts paths between the client's wide form and native UTF-8 bytes, and finds the home folder
 * and the executable. ToNativePath turns separators into "/", replaces a drive prefix with
 * HomeFolder and encodes each character with AppendUtf8. FromNativePath decodes with DecodeUtf8
 * and turns each byte that fails into an escape character, which AppendUtf8 maps back to that same
 * byte. Public functions catch every exception and return an empty string.
 */
#include "platform/winapi/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace winapi {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;
// Bytes that are not UTF-8 travel as these wide characters (a range of lone low surrogates, which
// no valid UTF-8 text can produce), so that decoding a native name and encoding it again gives
// the same bytes.
constexpr wchar_t kEscapeFirst = 0xDC80;
constexpr wchar_t kEscapeLast = 0xDCFF;

void AppendUtf8(std::string& out, wchar_t c) {
    auto code = static_cast<uint32_t>(c);
    if (code >= static_cast<uint32_t>(kEscapeFirst) && code <= static_cast<uint32_t>(kEscapeLast)) {
        // An escape carries its byte in its low eight bits: U+DCC3 becomes the single byte 0xC3,
        // never a three-byte sequence.
        out.push_back(static_cast<char>(code - 0xDC00));
        return;
    }
    // Other surrogates, and values above U+10FFFF that a 32-bit wchar_t can hold, have no UTF-8
    // form and become U+FFFD, written as EF BF BD.
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        code = kReplacement;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        // Example: U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9, so C3 A9.
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& code) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so its bytes are escaped one by one.
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Example: C0 80 decodes to 0, below the minimum 0x80, and is refused as overlong; ED A0 80
    // gives U+D800 and is refused, so no decoded character collides with an escape.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

std::string ReadExecutableLink() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        // readlink adds no terminator and does not report truncation, so a result that fills the
        // buffer is retried with double the size: 256, 512 and so on.
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            // A program file replaced while it runs (as the updater does) is shown with this mark.
            const std::string deleted = " (deleted)";
            // The mark is dropped only when no file of the marked name exists, so an executable
            // really named that way keeps it.
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
                access(path.c_str(), F_OK) != 0) {
                path.resize(path.size() - deleted.size());
            }
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string HomeFolder() {
    try {
        std::string home;
        const char* env = std::getenv("HOME");
        if (env != nullptr && env[0] == '/') {
            home = env;
        } else {
            long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
            std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
            struct passwd entry {};
            struct passwd* found = nullptr;
            // ERANGE means the buffer is too small, so it doubles; any other failure or a missing
            // entry leaves found null and the home empty.
            while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
                buffer.resize(buffer.size() * 2);
            }
            if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
                home = found->pw_dir;
            }
        }
        // Trailing slashes go so callers can append "/name": "/home/u/" gives "/home/u" and "/"
        // gives "".
        while (!home.empty() && home.back() == '/') {
            home.pop_back();
        }
        return home;
    } catch (...) {
        return std::string();
    }
}

std::string ToNativePath(const std::wstring& path) {
    try {
        std::string native;
        native.reserve(path.size() + 16);
        size_t start = 0;
        // Examples with home "/home/u": "C:\docs" gives "/home/u/docs" through the loop, "C:"
        // gives "/home/u/", and "C:docs" gives "/home/u/docs".
        if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
            native = HomeFolder();
            start = 2;
            if (path.size() == 2) {
                native.push_back('/');
            } else if (!IsPathSeparator(path[2])) {
                // "C:name" is relative to the drive's current folder on Windows; here the drive is
                // the home folder.
                native.push_back('/');
            }
        }
        for (size_t i = start; i < path.size(); ++i) {
            wchar_t c = path[i];
            if (c == L'\0') {
                break;
            }
            if (IsPathSeparator(c)) {
                native.push_back('/');
            } else {
                AppendUtf8(native, c);
            }
        }
        return native;
    } catch (...) {
        return std::string();
    }
}

std::string ToNativePathA(const std::string& path) {
    try {
        // Under UTF-8 the narrow path is decoded with FromNativePath, so bytes that are not UTF-8
        // survive as escapes and come back unchanged.
        if (GetACP() == CP_UTF8) {
            return ToNativePath(FromNativePath(path));
        }
        if (path.empty()) {
            return std::string();
        }
        int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
        if (length <= 0) {
            return std::string();
        }
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
        return ToNativePath(wide);
    } catch (...) {
        return std::string();
    }
}

std::wstring FromNativePath(const std::string& nativePath) {
    try {
        std::wstring wide;
        wide.reserve(nativePath.size());
        size_t i = 0;
        while (i < nativePath.size()) {
            uint32_t code = 0;
            size_t length = DecodeUtf8(nativePath, i, code);
            if (length == 0) {
                // Only a byte of 0x80 or more can fail (any lower lead decodes as one byte), so
                // 0xDC00 plus it lands in U+DC80..U+DCFF; 0xFF gives U+DCFF.
                wide.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(nativePath[i])));
                ++i;
            } else {
                wide.push_back(static_cast<wchar_t>(code));
                i += length;
            }
        }
        return wide;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring ProgramPath() {
    try {
        // The executable of a running process does not change, so it is read once.
        static const std::wstring path = FromNativePath(ReadExecutableLink());
        return path;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring ProgramFolder() {
    try {
        std::wstring path = ProgramPath();
        // Example: "/opt/app/run" gives "/opt/app/"; an empty program path has no "/" and gives
        // "".
        size_t slash = path.find_last_of(L'/');
        if (slash == std::wstring::npos) {
            return std::wstring();
        }
        return path.substr(0, slash + 1);
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace winapi

#include "platform/winapi/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

constexpr UINT kUtf8 = CP_UTF8;
constexpr wchar_t kReplacementChar = 0xFFFD;
constexpr char kDefaultNarrowChar = '?';

// The flags each direction knows; anything else is refused as Windows refuses it.
constexpr DWORD kMbPrecomposed = 0x1;
constexpr DWORD kMbComposite = 0x2;
constexpr DWORD kMbUseGlyphChars = 0x4;
constexpr DWORD kMbKnownFlags = kMbPrecomposed | kMbComposite | kMbUseGlyphChars | MB_ERR_INVALID_CHARS;
constexpr DWORD kWcCompositeCheck = 0x200;
constexpr DWORD kWcDiscardNs = 0x10;
constexpr DWORD kWcSepChars = 0x20;
constexpr DWORD kWcDefaultChar = 0x40;
constexpr DWORD kWcNoBestFitChars = 0x400;
constexpr DWORD kWcKnownFlags = kWcCompositeCheck | kWcDiscardNs | kWcSepChars | kWcDefaultChar |
                                kWcNoBestFitChars | WC_ERR_INVALID_CHARS;
constexpr UINT kGb18030 = 54936;

std::atomic<UINT> g_ansiCodePage{kUtf8};

bool IsValidCodePoint(uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// ---- UTF-8, done by hand: it is the common case and its error handling must be exact. ----

// Decodes UTF-8; each maximal ill-formed subpart becomes one U+FFFD (the Unicode recommendation).
// Returns false on the first ill-formed subpart when `strict` is set.
bool DecodeUtf8(const char* src, size_t len, bool strict, std::wstring& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t i = 0;
    while (i < len) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        size_t need = 0;
        uint32_t cp = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;  // overlong
            if (b == 0xED)
                hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;  // overlong
            if (b == 0xF4)
                hi = 0x8F;  // beyond U+10FFFF
        } else {
            if (strict)
                return false;
            out.push_back(kReplacementChar);
            ++i;
            continue;
        }
        size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            if (i + j >= len) {
                ok = false;
                break;
            }
            const unsigned char c = s[i + j];
            const unsigned char min = (j == 1) ? lo : 0x80;
            const unsigned char max = (j == 1) ? hi : 0xBF;
            if (c < min || c > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            if (strict)
                return false;
            out.push_back(kReplacementChar);
            i += j;  // the lead byte and the continuation bytes that were valid so far
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += need + 1;
    }
    return true;
}

void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes wide text as UTF-8; a lone surrogate or a value beyond U+10FFFF becomes U+FFFD, or
// fails when `strict` is set. `replaced` tells whether anything was replaced.
bool EncodeUtf8(const wchar_t* src, size_t len, bool strict, std::string& out, bool& replaced) {
    for (size_t i = 0; i < len; ++i) {
        const auto cp = static_cast<uint32_t>(src[i]);
        if (IsValidCodePoint(cp)) {
            AppendUtf8(cp, out);
        } else {
            if (strict)
                return false;
            replaced = true;
            AppendUtf8(kReplacementChar, out);
        }
    }
    return true;
}

// ---- Other code pages through iconv. ----

std::string IconvName(UINT codePage) {
    switch (codePage) {
        case 20127:
            return "ASCII";
        case 936:
            return "CP936";
        case kGb18030:
            return "GB18030";
        case 20936:
            return "GB2312";
        case 20866:
            return "KOI8-R";
        case 51932:
            return "EUC-JP";
        case 51949:
            return "EUC-KR";
        default:
            break;
    }
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

enum class Direction { kToWide, kFromWide };

// iconv descriptors are not safe to share between threads: each thread keeps its own, opened on
// first use and closed when the thread ends.
class IconvCache {
public:
    IconvCache() = default;
    IconvCache(const IconvCache&) = delete;
    IconvCache& operator=(const IconvCache&) = delete;
    ~IconvCache() {
        for (auto& entry : m_handles) {
            if (entry.second != kInvalid)
                iconv_close(entry.second);
        }
    }

    // The descriptor for the direction, reset to its initial state; kInvalid when iconv lacks the page.
    iconv_t Get(UINT codePage, Direction direction) {
        const uint64_t key =
            (static_cast<uint64_t>(codePage) << 1) | (direction == Direction::kToWide ? 0 : 1);
        auto it = m_handles.find(key);
        if (it == m_handles.end()) {
            const std::string name = IconvName(codePage);
            iconv_t cd = direction == Direction::kToWide ? iconv_open("WCHAR_T", name.c_str())
                                                         : iconv_open(name.c_str(), "WCHAR_T");
            it = m_handles.emplace(key, cd).first;
        }
        if (it->second != kInvalid)
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

private:
    std::unordered_map<uint64_t, iconv_t> m_handles;
};

IconvCache& ThreadIconv() {
    thread_local IconvCache cache;
    return cache;
}

bool IsSupported(UINT codePage) {
    return codePage == kUtf8 || ThreadIconv().Get(codePage, Direction::kToWide) != IconvCache::kInvalid;
}

UINT ResolveCodePage(UINT codePage) {
    // There is one process setting; the OEM page follows it, as it does on the systems the client
    // was written for (936 for both).
    if (codePage == CP_ACP || codePage == CP_OEMCP)
        return g_ansiCodePage.load();
    return codePage;
}

enum class Outcome { kOk, kInvalidInput, kUnsupported };

Outcome DecodeIconv(UINT codePage, const char* src, size_t len, bool strict, std::wstring& out) {
    iconv_t cd = ThreadIconv().Get(codePage, Direction::kToWide);
    if (cd == IconvCache::kInvalid)
        return Outcome::kUnsupported;
    char* in = const_cast<char*>(src);
    size_t inLeft = len;
    std::wstring buffer(len + 4, L'\0');
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(&buffer[0]);
        size_t outLeft = buffer.size() * sizeof(wchar_t);
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer.data(), buffer.size() - outLeft / sizeof(wchar_t));
        if (rc != static_cast<size_t>(-1))
            break;
        if (error == E2BIG)
            continue;
        if (strict)
            return Outcome::kInvalidInput;
        out.push_back(kReplacementChar);
        if (error == EINVAL)
            break;  // an incomplete character at the end
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return Outcome::kOk;
}

Outcome EncodeIconv(UINT codePage, const wchar_t* src, size_t len, bool strict,
                    const std::string& defaultChar, std::string& out, bool& usedDefault) {
    iconv_t cd = ThreadIconv().Get(codePage, Direction::kFromWide);
    if (cd == IconvCache::kInvalid)
        return Outcome::kUnsupported;
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(src));
    size_t inLeft = len * sizeof(wchar_t);
    std::string buffer(len * 4 + 16, '\0');
    while (inLeft > 0) {
        // iconv in glibc converts lone surrogates without complaint; they are not text.
        const auto next = static_cast<uint32_t>(*reinterpret_cast<const wchar_t*>(in));
        if (!IsValidCodePoint(next)) {
            if (strict)
                return Outcome::kInvalidInput;
            out += defaultChar;
            usedDefault = true;
            in += sizeof(wchar_t);
            inLeft -= sizeof(wchar_t);
            continue;
        }
        // Up to the next invalid element, so that the check above sees every one of them.
        size_t run = 1;
        const auto* w = reinterpret_cast<const wchar_t*>(in);
        while (run < inLeft / sizeof(wchar_t) && IsValidCodePoint(static_cast<uint32_t>(w[run])))
            ++run;
        size_t runLeft = run * sizeof(wchar_t);
        while (runLeft > 0) {
            char* outPtr = &buffer[0];
            size_t outLeft = buffer.size();
            const size_t before = runLeft;
            const size_t rc = iconv(cd, &in, &runLeft, &outPtr, &outLeft);
            const int error = errno;
            out.append(buffer.data(), buffer.size() - outLeft);
            inLeft -= before - runLeft;
            if (rc != static_cast<size_t>(-1))
                break;
            if (error == E2BIG)
                continue;
            // A character the code page lacks: the default character stands in for it.
            out += defaultChar;
            usedDefault = true;
            in += sizeof(wchar_t);
            runLeft -= sizeof(wchar_t);
            inLeft -= sizeof(wchar_t);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Return to the initial shift state (a no-op for the pages used here).
    char* outPtr = &buffer[0];
    size_t outLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    return Outcome::kOk;
}

bool IsDoubleBytePage(UINT codePage) {
    switch (codePage) {
        case 932:
        case 936:
        case 949:
        case 950:
        case 20936:
        case 51932:
        case 51949:
        case kGb18030:
            return true;
        default:
            return false;
    }
}

// The caller's default character: its first character in the code page (one byte, or two for a
// lead byte of a double-byte page).
std::string DefaultCharFor(UINT codePage, LPCSTR defaultChar) {
    if (defaultChar == nullptr || defaultChar[0] == '\0')
        return std::string(1, kDefaultNarrowChar);
    const auto first = static_cast<unsigned char>(defaultChar[0]);
    if (first >= 0x80 && IsDoubleBytePage(codePage) && defaultChar[1] != '\0')
        return std::string(defaultChar, 2);
    return std::string(1, defaultChar[0]);
}

bool CheckBuffers(const void* src, int srcLen, const void* dst, int dstLen) {
    if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

template <typename Unit>
int CopyOut(const std::basic_string<Unit>& result, Unit* dst, int dstLen) {
    if (result.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(result.size());
    if (dstLen == 0) {
        SetLastError(ERROR_SUCCESS);
        return needed;
    }
    if (needed > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, result.data(), result.size() * sizeof(Unit));
    SetLastError(ERROR_SUCCESS);
    return needed;
}

// Sets the last error of a failed conversion; true when it succeeded.
bool Succeeded(Outcome outcome) {
    if (outcome == Outcome::kUnsupported) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (outcome == Outcome::kInvalidInput) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    if (!CheckBuffers(src, srcLen, dst, dstLen))
        return 0;
    const UINT page = ResolveCodePage(codePage);
    // Flags written for the ANSI page stay acceptable when that page is UTF-8 here.
    if ((codePage == kUtf8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) ||
        (flags & ~kMbKnownFlags) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t len = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    std::wstring result;
    result.reserve(len);
    Outcome outcome = Outcome::kOk;
    if (page == kUtf8) {
        outcome = DecodeUtf8(src, len, strict, result) ? Outcome::kOk : Outcome::kInvalidInput;
    } else {
        outcome = DecodeIconv(page, src, len, strict, result);
    }
    if (!Succeeded(outcome))
        return 0;
    return CopyOut(result, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    if (!CheckBuffers(src, srcLen, dst, dstLen))
        return 0;
    const UINT page = ResolveCodePage(codePage);
    // Windows refuses a default character for UTF-8. Code written for the ANSI page (CP_ACP) passed
    // them for a page that had one, so they are accepted there even when the page is UTF-8 here.
    if (codePage == kUtf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool strictAllowed = page == kUtf8 || page == kGb18030;
    if ((codePage == kUtf8 && (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) ||
        (flags & ~kWcKnownFlags) != 0 || (!strictAllowed && (flags & WC_ERR_INVALID_CHARS) != 0)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t len = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
    const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
    std::string result;
    result.reserve(len * 3);
    bool usedDefault = false;
    Outcome outcome = Outcome::kOk;
    if (page == kUtf8) {
        outcome = EncodeUtf8(src, len, strict, result, usedDefault) ? Outcome::kOk : Outcome::kInvalidInput;
    } else {
        outcome = EncodeIconv(page, src, len, strict, DefaultCharFor(page, defaultChar), result, usedDefault);
    }
    if (!Succeeded(outcome))
        return 0;
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return CopyOut(result, dst, dstLen);
}

UINT GetACP() {
    return g_ansiCodePage.load();
}

namespace winapi {

bool SetAnsiCodePage(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_OEMCP || !IsSupported(codePage))
        return false;
    // A page must convert both ways to serve as the ANSI page.
    if (codePage != kUtf8 && ThreadIconv().Get(codePage, Direction::kFromWide) == IconvCache::kInvalid)
        return false;
    g_ansiCodePage.store(codePage);
    return true;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    DecodeUtf8(text.data(), text.size(), false, out);
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    bool replaced = false;
    EncodeUtf8(text.data(), text.size(), false, out, replaced);
    return out;
}

}  // namespace winapi

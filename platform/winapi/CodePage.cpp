#include "platform/winapi/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Where the Windows functions put what they convert: straight into the caller's buffer, or nowhere when
// only the size is asked for. Units beyond the buffer are counted, not written.
template <typename Unit>
class UnitSink {
public:
    UnitSink(Unit* room, size_t size) : m_room(room), m_size(size) {}

    void push_back(Unit unit) {
        if (m_count < m_size)
            m_room[m_count] = unit;
        ++m_count;
    }
    void append(const Unit* units, size_t count) {
        if (m_count < m_size)
            std::memcpy(m_room + m_count, units, std::min(count, m_size - m_count) * sizeof(Unit));
        m_count += count;
    }
    UnitSink& operator+=(const std::basic_string<Unit>& units) {
        append(units.data(), units.size());
        return *this;
    }
    size_t size() const { return m_count; }

private:
    Unit* m_room;
    size_t m_size;
    size_t m_count = 0;
};

// The converters below write to a std::basic_string or a UnitSink alike (push_back, append, +=).

// ---- UTF-8, done by hand: it is the common case and its error handling must be exact. ----

constexpr uint32_t kIllFormed = 0xFFFFFFFFu;

// The character at s[i], moving i past it; a maximal ill-formed subpart (the Unicode recommendation)
// gives kIllFormed and i moves past that subpart.
inline uint32_t NextUtf8(const unsigned char* s, size_t len, size_t& i) {
    const unsigned char b = s[i];
    if (b < 0x80) {
        ++i;
        return b;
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
        ++i;
        return kIllFormed;
    }
    for (size_t j = 1; j <= need; ++j) {
        if (i + j >= len) {
            i += j;
            return kIllFormed;
        }
        const unsigned char c = s[i + j];
        const unsigned char min = (j == 1) ? lo : 0x80;
        const unsigned char max = (j == 1) ? hi : 0xBF;
        if (c < min || c > max) {
            i += j;  // the lead byte and the continuation bytes that were valid so far
            return kIllFormed;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += need + 1;
    return cp;
}

// Decodes UTF-8; each maximal ill-formed subpart becomes one U+FFFD. Returns false on the first
// ill-formed subpart when `strict` is set.
template <typename Out>
bool DecodeUtf8(const char* src, size_t len, bool strict, Out& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t i = 0;
    while (i < len) {
        const uint32_t cp = NextUtf8(s, len, i);
        if (cp == kIllFormed) {
            if (strict)
                return false;
            out.push_back(kReplacementChar);
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return true;
}

// Writes the code point's UTF-8 form at out (room for four bytes); returns its length.
inline size_t PutUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

template <typename Out>
void AppendUtf8(uint32_t cp, Out& out) {
    char bytes[4];
    out.append(bytes, PutUtf8(cp, bytes));
}

// Encodes wide text as UTF-8; a lone surrogate or a value beyond U+10FFFF becomes U+FFFD, or
// fails when `strict` is set. `replaced` tells whether anything was replaced.
template <typename Out>
bool EncodeUtf8(const wchar_t* src, size_t len, bool strict, Out& out, bool& replaced) {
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

// ---- Pages of one- and two-byte characters, through tables ----

// A page whose characters are one byte, or a lead byte and one trail byte, without shift states: the
// single-byte pages and the double-byte ones (936, 949, 950, 932). Its tables are built once per process
// from iconv's own answers for every byte, every lead and trail byte pair and every character of the Basic
// Multilingual Plane, so converting through them gives exactly what iconv gives, without iconv's set-up
// and its wide buffers on every call. A page of another shape (GB18030's four-byte characters) has none.
class PageTables {
public:
    // Decoding entries: the code point, or kNone; for a byte, kLead when a trail byte must follow.
    static constexpr uint32_t kNone = 1u << 31;
    static constexpr uint32_t kLead = 1u << 30;
    // The entry converts back to exactly what it came from (a byte sequence, a code point).
    static constexpr uint32_t kExact = 1u << 29;
    static constexpr uint32_t kCodePoint = 0x1FFFFF;
    // Encoding entries: the bytes (the first in the low byte) and their count (0: the page lacks the
    // character) at kLengthShift.
    static constexpr unsigned kLengthShift = 16;
    static constexpr uint32_t kEncodedExact = 1u << (kLengthShift + 2);

    // The tables of the page, built on first use; nullptr when the page is not of that shape or iconv
    // lacks it. Any thread; the tables live as long as the process and never change.
    static const PageTables* For(UINT codePage);

    uint32_t Byte(unsigned char b) const { return m_bytes[b]; }
    uint32_t Pair(unsigned char lead, unsigned char trail) const { return m_pairs[(lead << 8) | trail]; }
    // The character at s[i] and in `length` how many bytes it takes. kLead for a lead byte at the end (a
    // character cut short); kNone with a length of 1 for bytes that begin no character (the next byte may
    // begin one).
    uint32_t Next(const unsigned char* s, size_t len, size_t i, size_t& length) const {
        length = 1;
        const uint32_t entry = m_bytes[s[i]];
        if (entry != kLead || i + 1 == len)
            return entry;
        const uint32_t pair = Pair(s[i], s[i + 1]);
        if ((pair & kNone) == 0)
            length = 2;
        return pair;
    }
    // A code point below 0x10000.
    uint32_t Encoding(uint32_t cp) const { return m_encodings[cp]; }
    // The decoding entry of one character's bytes; kNone when they are not exactly one.
    uint32_t Decoding(const std::string& bytes) const {
        if (bytes.size() == 1 && m_bytes[static_cast<unsigned char>(bytes[0])] != kLead)
            return m_bytes[static_cast<unsigned char>(bytes[0])];
        if (bytes.size() == 2 && m_bytes[static_cast<unsigned char>(bytes[0])] == kLead)
            return Pair(static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]));
        return kNone;
    }
    // Every byte below 0x80 is the ASCII character of that value, both ways.
    bool AsciiAsIs() const { return m_asciiAsIs; }

private:
    static std::unique_ptr<PageTables> Build(UINT codePage);
    bool Fill(iconv_t toWide, iconv_t fromWide);

    uint32_t m_bytes[256] = {};
    std::vector<uint32_t> m_pairs;
    std::vector<uint32_t> m_encodings;
    bool m_asciiAsIs = false;
};

// One small conversion, for building tables: what iconv made of the whole input.
struct Probe {
    int error = 0;  // errno of a failed call, 0 when all input was converted
    size_t consumed = 0;
    size_t produced = 0;  // bytes
    unsigned char out[16] = {};
};

Probe RunIconv(iconv_t cd, const void* input, size_t length) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    Probe probe;
    char* in = static_cast<char*>(const_cast<void*>(input));
    size_t inLeft = length;
    char* out = reinterpret_cast<char*>(probe.out);
    size_t outLeft = sizeof(probe.out);
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
        probe.error = errno;
    probe.consumed = length - inLeft;
    probe.produced = sizeof(probe.out) - outLeft;
    return probe;
}

// One wide character decoded from exactly `length` bytes; kNone when iconv refused the bytes as they
// stand, kLead for a single byte that begins a longer character. false when iconv answered in a way a page
// of one- and two-byte characters does not.
bool DecodeProbe(iconv_t toWide, const unsigned char* bytes, size_t length, uint32_t& entry) {
    const Probe probe = RunIconv(toWide, bytes, length);
    if (probe.error == 0 && probe.consumed == length && probe.produced == sizeof(wchar_t)) {
        wchar_t c;
        std::memcpy(&c, probe.out, sizeof(c));
        entry = static_cast<uint32_t>(c) & PageTables::kCodePoint;
        return static_cast<uint32_t>(c) <= PageTables::kCodePoint;
    }
    if (probe.consumed != 0 || probe.produced != 0)
        return false;
    if (probe.error == EILSEQ) {
        entry = PageTables::kNone;
        return true;
    }
    if (probe.error == EINVAL && length == 1) {
        entry = PageTables::kLead;
        return true;
    }
    return false;
}

bool PageTables::Fill(iconv_t toWide, iconv_t fromWide) {
    m_pairs.assign(0x10000, kNone);
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char byte = static_cast<unsigned char>(b);
        if (!DecodeProbe(toWide, &byte, 1, m_bytes[b]))
            return false;
        if (m_bytes[b] != kLead)
            continue;
        for (unsigned t = 0; t < 256; ++t) {
            const unsigned char pair[2] = {byte, static_cast<unsigned char>(t)};
            if (!DecodeProbe(toWide, pair, 2, m_pairs[(b << 8) | t]) || m_pairs[(b << 8) | t] == kLead)
                return false;
        }
    }
    m_encodings.assign(0x10000, 0);
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        if (!IsValidCodePoint(cp))
            continue;
        const wchar_t c = static_cast<wchar_t>(cp);
        const Probe probe = RunIconv(fromWide, &c, sizeof(c));
        if (probe.error == EILSEQ && probe.consumed == 0 && probe.produced == 0)
            continue;
        // More than two bytes, or a NUL inside another character's bytes, is not this shape.
        if (probe.error != 0 || probe.produced == 0 || probe.produced > 2 ||
            (cp != 0 && std::memchr(probe.out, 0, probe.produced) != nullptr)) {
            return false;
        }
        m_encodings[cp] = probe.out[0] | (probe.produced == 2 ? probe.out[1] << 8 : 0) |
                          (static_cast<uint32_t>(probe.produced) << kLengthShift);
    }
    // Which entries convert back to what they came from.
    const auto decodes = [this](uint32_t encoding) {
        const unsigned char first = encoding & 0xFF;
        if ((encoding >> kLengthShift) == 1)
            return m_bytes[first];
        return m_bytes[first] == kLead ? m_pairs[(first << 8) | ((encoding >> 8) & 0xFF)] : kNone;
    };
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        const uint32_t encoding = m_encodings[cp];
        if ((encoding >> kLengthShift) != 0 && (decodes(encoding) & ~kExact) == cp)
            m_encodings[cp] |= kEncodedExact;
    }
    const auto encodes = [this](uint32_t entry, uint32_t bytes) {
        const uint32_t cp = entry & kCodePoint;
        return (entry & (kNone | kLead)) == 0 && cp < 0x10000 &&
               (m_encodings[cp] & (kEncodedExact - 1)) == bytes;
    };
    for (uint32_t b = 0; b < 256; ++b) {
        if (encodes(m_bytes[b], b | (1u << kLengthShift)))
            m_bytes[b] |= kExact;
    }
    for (uint32_t pair = 0; pair < 0x10000; ++pair) {
        // The first byte in the low byte of an encoding.
        if (encodes(m_pairs[pair], (pair >> 8) | ((pair & 0xFF) << 8) | (2u << kLengthShift)))
            m_pairs[pair] |= kExact;
    }
    m_asciiAsIs = true;
    for (uint32_t b = 0; b < 0x80; ++b)
        m_asciiAsIs = m_asciiAsIs && m_bytes[b] == (b | kExact);
    return true;
}

std::unique_ptr<PageTables> PageTables::Build(UINT codePage) {
    const std::string name = IconvName(codePage);
    const iconv_t toWide = iconv_open("WCHAR_T", name.c_str());
    const iconv_t fromWide = iconv_open(name.c_str(), "WCHAR_T");
    std::unique_ptr<PageTables> tables;
    if (toWide != IconvCache::kInvalid && fromWide != IconvCache::kInvalid) {
        tables = std::make_unique<PageTables>();
        if (!tables->Fill(toWide, fromWide))
            tables.reset();
    }
    if (toWide != IconvCache::kInvalid)
        iconv_close(toWide);
    if (fromWide != IconvCache::kInvalid)
        iconv_close(fromWide);
    return tables;
}

const PageTables* PageTables::For(UINT codePage) {
    // Each thread remembers the page it converted last, so that a conversion takes no lock.
    thread_local UINT lastPage = kUtf8;
    thread_local const PageTables* lastTables = nullptr;
    if (codePage == lastPage)
        return lastTables;
    static std::mutex mutex;
    static std::unordered_map<UINT, std::unique_ptr<PageTables>> built;
    const PageTables* tables = nullptr;
    if (codePage != kUtf8) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = built.find(codePage);
        if (it == built.end())
            it = built.emplace(codePage, Build(codePage)).first;
        tables = it->second.get();
    }
    lastPage = codePage;
    lastTables = tables;
    return tables;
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

// iconv writes into a chunk of this many bytes at a time, not into room for the whole text.
constexpr size_t kIconvChunk = 4096;

template <typename Out>
Outcome DecodeIconv(UINT codePage, const char* src, size_t len, bool strict, Out& out) {
    iconv_t cd = ThreadIconv().Get(codePage, Direction::kToWide);
    if (cd == IconvCache::kInvalid)
        return Outcome::kUnsupported;
    char* in = const_cast<char*>(src);
    size_t inLeft = len;
    wchar_t chunk[kIconvChunk / sizeof(wchar_t)];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof(chunk);
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(chunk, (sizeof(chunk) - outLeft) / sizeof(wchar_t));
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

template <typename Out>
Outcome EncodeIconv(UINT codePage, const wchar_t* src, size_t len, bool strict,
                    const std::string& defaultChar, Out& out, bool& usedDefault) {
    iconv_t cd = ThreadIconv().Get(codePage, Direction::kFromWide);
    if (cd == IconvCache::kInvalid)
        return Outcome::kUnsupported;
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(src));
    size_t inLeft = len * sizeof(wchar_t);
    char chunk[kIconvChunk];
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
            char* outPtr = chunk;
            size_t outLeft = sizeof(chunk);
            const size_t before = runLeft;
            const size_t rc = iconv(cd, &in, &runLeft, &outPtr, &outLeft);
            const int error = errno;
            out.append(chunk, sizeof(chunk) - outLeft);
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
    char* outPtr = chunk;
    size_t outLeft = sizeof(chunk);
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(chunk, sizeof(chunk) - outLeft);
    return Outcome::kOk;
}

// ---- Through the tables ----

template <typename Out>
Outcome DecodeTables(const PageTables& tables, const char* src, size_t len, bool strict, Out& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t i = 0;
    while (i < len) {
        size_t length = 0;
        const uint32_t entry = tables.Next(s, len, i, length);
        if ((entry & (PageTables::kNone | PageTables::kLead)) != 0) {
            if (strict)
                return Outcome::kInvalidInput;
            out.push_back(kReplacementChar);
            if (entry == PageTables::kLead)
                break;
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(entry & PageTables::kCodePoint));
        i += length;
    }
    return Outcome::kOk;
}

// The bytes of a character beyond the Basic Multilingual Plane, through iconv; false when the page
// lacks it.
bool EncodeBeyondBmp(UINT codePage, uint32_t cp, std::string& bytes) {
    const iconv_t cd = ThreadIconv().Get(codePage, Direction::kFromWide);
    if (cd == IconvCache::kInvalid)
        return false;
    const wchar_t c = static_cast<wchar_t>(cp);
    const Probe probe = RunIconv(cd, &c, sizeof(c));
    if (probe.error != 0 || probe.produced == 0)
        return false;
    bytes.assign(reinterpret_cast<const char*>(probe.out), probe.produced);
    return true;
}

template <typename Out>
Outcome EncodeTables(UINT codePage, const PageTables& tables, const wchar_t* src, size_t len, bool strict,
                     const std::string& defaultChar, Out& out, bool& usedDefault) {
    std::string beyond;
    for (size_t i = 0; i < len; ++i) {
        const auto cp = static_cast<uint32_t>(src[i]);
        if (!IsValidCodePoint(cp)) {
            if (strict)
                return Outcome::kInvalidInput;
            out += defaultChar;
            usedDefault = true;
            continue;
        }
        if (cp >= 0x10000) {
            if (EncodeBeyondBmp(codePage, cp, beyond)) {
                out += beyond;
            } else {
                out += defaultChar;
                usedDefault = true;
            }
            continue;
        }
        const uint32_t encoding = tables.Encoding(cp);
        const uint32_t length = (encoding >> PageTables::kLengthShift) & 3;
        if (length == 0) {
            out += defaultChar;
            usedDefault = true;
            continue;
        }
        out.push_back(static_cast<char>(encoding & 0xFF));
        if (length == 2)
            out.push_back(static_cast<char>((encoding >> 8) & 0xFF));
    }
    return Outcome::kOk;
}

// ---- Between the ANSI page and UTF-8 in one pass ----

// Gathers converted bytes in a small buffer and appends them to the result a block at a time.
class Appender {
public:
    explicit Appender(std::string& out) : m_out(out) {}
    ~Appender() { Flush(); }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Room for `count` bytes (a few, at most kLongRun) at the returned place; Advance says how many went in.
    char* Room(size_t count) {
        if (kSize - m_used < count)
            Flush();
        return m_buffer + m_used;
    }
    void Advance(size_t count) { m_used += count; }
    // A long run goes to the result at once, not through the block.
    void Put(const char* bytes, size_t count) {
        if (count > kLongRun) {
            Flush();
            m_out.append(bytes, count);
            return;
        }
        std::memcpy(Room(count), bytes, count);
        m_used += count;
    }
    void Put(char byte) {
        *Room(1) = byte;
        ++m_used;
    }
    void Flush() {
        m_out.append(m_buffer, m_used);
        m_used = 0;
    }

private:
    static constexpr size_t kLongRun = 64;
    static constexpr size_t kSize = 4096;
    std::string& m_out;
    char m_buffer[kSize];
    size_t m_used = 0;
};

// How many bytes from s on are ASCII other than NUL: they are the same text in UTF-8 and in the pages
// whose tables say so.
size_t PlainAsciiRun(const unsigned char* s, size_t len) {
    size_t i = 0;
    uint64_t word;
    while (len - i >= sizeof(word)) {
        std::memcpy(&word, s + i, sizeof(word));
        // The high bit of each byte from 0x80 up and of each zero byte; bytes after a zero byte may be
        // marked too, never one before it, so the lowest mark is exact.
        const uint64_t marks = (word | ((word - 0x0101010101010101u) & ~word)) & 0x8080808080808080u;
        if (marks != 0) {
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");
            return i + static_cast<size_t>(__builtin_ctzll(marks)) / 8;
        }
        i += sizeof(word);
    }
    while (i < len && s[i] != 0 && s[i] < 0x80)
        ++i;
    return i;
}

// Puts the ASCII run at s[i] (up to a NUL) as it is; returns where it ends.
size_t PutPlainAscii(const unsigned char* s, size_t len, size_t i, Appender& out) {
    const size_t run = PlainAsciiRun(s + i, len - i);
    out.Put(reinterpret_cast<const char*>(s + i), run);
    return i + run;
}

const char kReplacementUtf8[] = "\xEF\xBF\xBD";

// UTF-8 to itself, as decoding and encoding it again gives it: ill-formed subparts become U+FFFD.
bool Utf8AsUtf8(const unsigned char* s, size_t len, Appender& out) {
    bool exact = true;
    size_t i = 0;
    while (i < len) {
        i = PutPlainAscii(s, len, i, out);
        if (i == len)
            break;
        const size_t start = i;
        const uint32_t cp = NextUtf8(s, len, i);
        if (cp == 0)
            return false;  // the text ends at its first NUL
        if (cp == kIllFormed) {
            out.Put(kReplacementUtf8, 3);
            exact = false;
        } else {
            out.Put(reinterpret_cast<const char*>(s + start), i - start);
        }
    }
    return exact;
}

bool TablePageAsUtf8(const PageTables& tables, const unsigned char* s, size_t len, Appender& out) {
    bool exact = true;
    size_t i = 0;
    while (i < len) {
        if (tables.AsciiAsIs()) {
            i = PutPlainAscii(s, len, i, out);
            if (i == len)
                break;
        }
        size_t length = 0;
        const uint32_t entry = tables.Next(s, len, i, length);
        if ((entry & (PageTables::kNone | PageTables::kLead)) != 0) {
            out.Put(kReplacementUtf8, 3);
            if (entry == PageTables::kLead)
                return false;
            exact = false;
            ++i;
            continue;
        }
        i += length;
        uint32_t cp = entry & PageTables::kCodePoint;
        if (cp == 0)
            return false;
        exact = exact && (entry & PageTables::kExact) != 0;
        if (!IsValidCodePoint(cp)) {
            cp = kReplacementChar;
            exact = false;
        }
        out.Advance(PutUtf8(cp, out.Room(4)));
    }
    return exact;
}

bool Utf8AsTablePage(UINT codePage, const PageTables& tables, const unsigned char* s, size_t len,
                     Appender& out) {
    bool exact = true;
    std::string beyond;
    size_t i = 0;
    while (i < len) {
        if (tables.AsciiAsIs()) {
            i = PutPlainAscii(s, len, i, out);
            if (i == len)
                break;
        }
        uint32_t cp = NextUtf8(s, len, i);
        if (cp == 0)
            return false;
        if (cp == kIllFormed) {
            cp = kReplacementChar;
            exact = false;
        }
        if (cp >= 0x10000) {
            if (EncodeBeyondBmp(codePage, cp, beyond)) {
                exact = exact && (tables.Decoding(beyond) & ~PageTables::kExact) == cp;
                out.Put(beyond.data(), beyond.size());
            } else {
                exact = false;
                out.Put(kDefaultNarrowChar);
            }
            continue;
        }
        const uint32_t encoding = tables.Encoding(cp);
        const uint32_t length = (encoding >> PageTables::kLengthShift) & 3;
        if (length == 0) {
            out.Put(kDefaultNarrowChar);
            exact = false;
            continue;
        }
        exact = exact && (encoding & PageTables::kEncodedExact) != 0;
        char* at = out.Room(2);
        at[0] = static_cast<char>(encoding & 0xFF);
        at[1] = static_cast<char>((encoding >> 8) & 0xFF);
        out.Advance(length);
    }
    return exact;
}

enum class Towards { kUtf8, kAnsi };

// The pages without tables: through wide text as MultiByteToWideChar and WideCharToMultiByte do it, and
// back again to tell whether the result reads back as the text.
bool ThroughWideText(UINT codePage, const char* text, size_t len, Towards towards, std::string& out) {
    const auto toWide = [codePage](UINT from, const char* bytes, size_t count) {
        std::wstring wide;
        const bool ok = from == kUtf8 ? DecodeUtf8(bytes, count, false, wide)
                                      : DecodeIconv(codePage, bytes, count, false, wide) == Outcome::kOk;
        if (!ok)
            wide.clear();
        wide.resize(std::min(wide.size(), wide.find(L'\0')));
        return wide;
    };
    const auto toNarrow = [codePage](UINT to, const std::wstring& wide) {
        std::string narrow;
        bool usedDefault = false;
        const bool ok = to == kUtf8 ? EncodeUtf8(wide.data(), wide.size(), false, narrow, usedDefault)
                                    : EncodeIconv(codePage, wide.data(), wide.size(), false,
                                                  std::string(1, kDefaultNarrowChar), narrow,
                                                  usedDefault) == Outcome::kOk;
        if (!ok)
            narrow.clear();
        return narrow;
    };
    const UINT from = towards == Towards::kUtf8 ? codePage : kUtf8;
    const UINT to = towards == Towards::kUtf8 ? kUtf8 : codePage;
    const std::string result = toNarrow(to, toWide(from, text, len));
    out += result;
    return toNarrow(from, toWide(to, result.data(), result.size())) == std::string(text, len);
}

bool ConvertAnsiAndUtf8(const char* text, size_t len, Towards towards, std::string& out) {
    const UINT page = g_ansiCodePage.load();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const PageTables* tables = page == kUtf8 ? nullptr : PageTables::For(page);
    // Most texts (paths, names, numbers) are plain ASCII, the same text in both.
    if ((page == kUtf8 || (tables != nullptr && tables->AsciiAsIs())) && PlainAsciiRun(s, len) == len) {
        out.append(text, len);
        return true;
    }
    if (page == kUtf8) {
        Appender appender(out);
        return Utf8AsUtf8(s, len, appender);
    }
    if (tables == nullptr)
        return ThroughWideText(page, text, len, towards, out);
    Appender appender(out);
    return towards == Towards::kUtf8 ? TablePageAsUtf8(*tables, s, len, appender)
                                     : Utf8AsTablePage(page, *tables, s, len, appender);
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

// The Windows functions' result for `needed` units converted into a buffer of dstLen (0: a size query).
int Finish(size_t needed, int dstLen) {
    if (needed > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dstLen != 0 && needed > static_cast<size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(needed);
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
    UnitSink<wchar_t> result(dst, static_cast<size_t>(dstLen));
    Outcome outcome = Outcome::kOk;
    if (page == kUtf8) {
        outcome = DecodeUtf8(src, len, strict, result) ? Outcome::kOk : Outcome::kInvalidInput;
    } else if (const PageTables* tables = PageTables::For(page)) {
        outcome = DecodeTables(*tables, src, len, strict, result);
    } else {
        outcome = DecodeIconv(page, src, len, strict, result);
    }
    if (!Succeeded(outcome))
        return 0;
    return Finish(result.size(), dstLen);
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
    UnitSink<char> result(dst, static_cast<size_t>(dstLen));
    bool usedDefault = false;
    Outcome outcome = Outcome::kOk;
    if (page == kUtf8) {
        outcome = EncodeUtf8(src, len, strict, result, usedDefault) ? Outcome::kOk : Outcome::kInvalidInput;
    } else if (const PageTables* tables = PageTables::For(page)) {
        outcome = EncodeTables(page, *tables, src, len, strict, DefaultCharFor(page, defaultChar), result,
                               usedDefault);
    } else {
        outcome = EncodeIconv(page, src, len, strict, DefaultCharFor(page, defaultChar), result, usedDefault);
    }
    if (!Succeeded(outcome))
        return 0;
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return Finish(result.size(), dstLen);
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

bool AppendAnsiAsUtf8(std::string_view text, std::string& out) {
    return ConvertAnsiAndUtf8(text.data(), text.size(), Towards::kUtf8, out);
}

bool AppendUtf8AsAnsi(std::string_view text, std::string& out) {
    return ConvertAnsiAndUtf8(text.data(), text.size(), Towards::kAnsi, out);
}

}  // namespace winapi

#include "utilitylib/VeskDownConfigUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PrivateFiles.h"
#include "utilitylib/VeskGameManager.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr char kTag[] = "Vesk_Download";
constexpr char kListRelativePath[] = "Users\\shared\\list.data";
constexpr char kManifestName[] = "veskmanifest.data";
constexpr char kDownloadFolderName[] = "veskdownload";

// ---- Code pages ----

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: most of the texts checked are ASCII.
        uint64_t word;
        if (size - i >= sizeof(word) &&
            (std::memcpy(&word, bytes + i, sizeof(word)), word & 0x8080808080808080u) == 0) {
            i += sizeof(word);
            continue;
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            return false;
        }
        if (size - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0u) != 0x80u) {
                return false;
            }
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }
        if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
            (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

// ---- JSON members ----

// An integer member: any JSON number, a floating value truncated toward zero; a value that does not
// fit the member is refused rather than cast (which would be undefined).
template <typename Int>
bool FitSigned(int64_t value, Int& out) {
    if (value < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        value > static_cast<int64_t>(std::numeric_limits<Int>::max())) {
        return false;
    }
    out = static_cast<Int>(value);
    return true;
}

template <typename Int>
bool FitUnsigned(uint64_t value, Int& out) {
    if (value > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
        return false;
    }
    out = static_cast<Int>(value);
    return true;
}

template <typename Int>
bool FitFloat(double value, Int& out) {
    value = std::trunc(value);
    // -(double)min is the first value above max, for int and int64_t alike.
    const double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    if (!std::isfinite(value) || value < lowest || value >= -lowest) {
        return false;
    }
    out = static_cast<Int>(value);
    return true;
}

template <typename Int>
bool ReadInteger(const json& object, const char* key, Int& out) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    if (it->is_number_unsigned()) {
        return FitUnsigned(it->get<uint64_t>(), out);
    }
    if (it->is_number_integer()) {
        return FitSigned(it->get<int64_t>(), out);
    }
    if (it->is_number_float()) {
        return FitFloat(it->get<double>(), out);
    }
    return false;
}

template <typename Real>
bool ReadReal(const json& object, const char* key, Real& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return false;
    }
    out = static_cast<Real>(it->get<double>());
    return true;
}

bool ReadText(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// A path member: UTF-8 in the JSON, the ANSI code page in memory.
bool ReadPath(const json& object, const char* key, std::string& out) {
    std::string utf8;
    if (!ReadText(object, key, utf8)) {
        return false;
    }
    out = CCharacterConversion::GetAnsiFromeUtf8(utf8);
    return true;
}

std::string PathToJson(const std::string& ansi) {
    return CCharacterConversion::GetUtf8FromeAnsi(ansi);
}

// ---- Paths ----

std::string Native(const std::string& ansiPath) {
    return winapi::ToNativePathA(ansiPath);
}

// The native, lexically normal form without a trailing separator, for comparing two client paths.
// Files under the program folder's "Users" (the game records and their lock) are the user's alone; the
// others (a game's download files in its install folder) are made as any file.
bool IsPrivate(const std::string& native) {
    return PrivateFiles::IsInside(native, PrivateFiles::UsersFolder());
}

// Makes the folders of the file (native path) before it is written; those of a private file for the user
// alone, tightening one found open to others, and the file itself when it is there. False when its folder
// is not there.
bool MakeFoldersOf(const std::string& native) {
    if (IsPrivate(native)) {
        return PrivateFiles::PrepareFile(native, PrivateFiles::UsersFolder());
    }
    std::error_code error;
    const fs::path parent = fs::path(native).parent_path();
    fs::create_directories(parent, error);
    return fs::is_directory(parent, error);
}

mode_t NewFileMode(const std::string& native) {
    return IsPrivate(native) ? 0600 : 0644;
}

std::string NormalNative(const std::string& ansiPath) {
    std::string normal = fs::path(Native(ansiPath)).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

bool IsRegularFile(const std::string& nativePath) {
    struct stat info {};
    return ::stat(nativePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A path relative to its folder that stays in it by its text: not absolute, no drive, no "..".
bool IsContainedRelativePath(const std::string& relative) {
    if (relative.empty() || relative.find('\0') != std::string::npos ||
        relative.find(':') != std::string::npos ||
        winapi::IsPathSeparator(static_cast<unsigned char>(relative.front()))) {
        return false;
    }
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = start;
        while (end < relative.size() && !winapi::IsPathSeparator(static_cast<unsigned char>(relative[end]))) {
            ++end;
        }
        if (relative.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// True when the path, its links resolved as far as they exist, lies inside the folder (resolved too).
bool ResolvesInside(const std::string& nativeFolder, const std::string& nativePath) {
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(nativeFolder, error);
    if (error) {
        return false;
    }
    const fs::path path = fs::weakly_canonical(nativePath, error);
    if (error) {
        return false;
    }
    auto folderPart = folder.begin();
    auto pathPart = path.begin();
    for (; folderPart != folder.end(); ++folderPart, ++pathPart) {
        if (folderPart->empty()) {
            continue;  // the empty last element of a folder path with a trailing separator
        }
        if (pathPart == path.end() || *folderPart != *pathPart) {
            return false;
        }
    }
    return pathPart != path.end();
}

// ---- Whole files ----

enum class FileRead { Read, Missing, Failed };

// Reads into content's memory as it stands: a caller that reads the same file again and again keeps one
// buffer for it, and only what it grows by is cleared.
FileRead ReadWholeFile(const std::string& nativePath, std::string& content) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        content.clear();
        return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        content.clear();
        return FileRead::Failed;
    }
    // Read straight into the text, sized for the file as it stands (one byte more, to see its end at
    // once); it grows only if the file does meanwhile.
    size_t used = 0;
    content.resize(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1);
    for (;;) {
        if (used == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t count = ::read(fd, content.data() + used, content.size() - used);
        if (count > 0) {
            used += static_cast<size_t>(count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            content.clear();
            return FileRead::Failed;
        }
    }
    content.resize(used);
    ::close(fd);
    return FileRead::Read;
}

// ---- JSON texts ----

// An element of the list that is not a complete record: kept in the file as it stands, skipped by
// readers.
struct DamagedElement {
    size_t position = 0;  // among the list's elements, from 0
    std::string reason;
    std::string text;  // the element's JSON text as it stands in the file, in UTF-8
};

// Reads the records of list.data straight from the parser's events, without building the JSON
// tree first (which costs more than the rest of a rewrite). It accepts exactly what from_json of
// AllGameConfigInfoModel accepts for each element of an array or each member of an object; the
// other elements are noted as damaged, and the records after them are still read.
class RecordsReader : public nlohmann::json_sax<json> {
public:
    RecordsReader(std::vector<AllGameConfigInfoModel>& list, std::vector<DamagedElement>& damaged)
        : m_list(list), m_damaged(damaged) {}

    // The text was JSON; the shape may still be wrong (see ShapeError).
    bool SyntaxOk() const { return m_syntaxError.empty(); }
    const std::string& SyntaxError() const { return m_syntaxError; }
    // Set when the whole text is neither an array nor an object.
    const std::string& ShapeError() const { return m_shapeError; }
    // How many elements the list has, damaged ones included.
    size_t Elements() const { return m_position; }

    bool null() override { return Misplaced(); }
    bool boolean(bool) override { return Misplaced(); }
    bool number_integer(number_integer_t value) override {
        return Integer([value](auto& out) { return FitSigned(value, out); });
    }
    bool number_unsigned(number_unsigned_t value) override {
        return Integer([value](auto& out) { return FitUnsigned(value, out); });
    }
    bool number_float(number_float_t value, const string_t&) override {
        return Integer([value](auto& out) { return FitFloat(value, out); });
    }
    bool string(string_t& value) override {
        if (m_depth != 2 || m_field == Field::Unknown) {
            return Misplaced();
        }
        switch (m_field) {
            case Field::GameName:
                m_record.game_name = std::move(value);
                break;
            case Field::Md5:
                m_record.md5 = std::move(value);
                break;
            case Field::GameType:
                m_record.game_type = std::move(value);
                break;
            case Field::Version:
                m_record.version = std::move(value);
                break;
            case Field::LocalPath:
                m_record.local_path = CCharacterConversion::GetAnsiFromeUtf8(value);
                break;
            case Field::GameFolder:
                m_record.game_folder = CCharacterConversion::GetAnsiFromeUtf8(value);
                break;
            case Field::UserSelectPath:
                m_record.user_select_path = CCharacterConversion::GetAnsiFromeUtf8(value);
                break;
            default:
                m_recordBad = true;
                return true;
        }
        Seen();
        return true;
    }
    bool binary(binary_t&) override { return Misplaced(); }
    bool start_object(std::size_t) override {
        if (m_depth == 1) {
            m_record = AllGameConfigInfoModel();
            m_seen = 0;
            m_recordBad = false;
        } else if (m_depth > 1) {
            Misplaced();
        }
        ++m_depth;
        return true;
    }
    bool key(string_t& name) override {
        if (m_depth == 2) {
            m_field = FieldOf(name);
        }
        return true;
    }
    bool end_object() override {
        --m_depth;
        if (m_depth == 1) {
            if (m_recordBad || m_seen != kAllFields) {
                m_damaged.push_back({m_position, "not a complete game record", {}});
            } else {
                m_list.push_back(std::move(m_record));
            }
            ++m_position;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_depth != 0) {
            Misplaced();
        }
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override {
        m_syntaxError = exception.what();
        return false;
    }

private:
    enum class Field {
        GameId,
        GameName,
        Md5,
        SaveBytes,
        TotleBytes,
        LocalPath,
        GameFolder,
        GameType,
        State,
        VersionCode,
        Version,
        UserSelectPath,
        Unknown
    };
    static constexpr unsigned kAllFields = (1u << static_cast<unsigned>(Field::Unknown)) - 1;

    static Field FieldOf(const std::string& name) {
        static const std::pair<const char*, Field> kFields[] = {
            {"game_id", Field::GameId},
            {"game_name", Field::GameName},
            {"md5", Field::Md5},
            {"savebytes", Field::SaveBytes},
            {"totlebytes", Field::TotleBytes},
            {"local_path", Field::LocalPath},
            {"game_folder", Field::GameFolder},
            {"game_type", Field::GameType},
            {"state", Field::State},
            {"version_code", Field::VersionCode},
            {"version", Field::Version},
            {"user_select_path", Field::UserSelectPath},
        };
        for (const auto& [text, field] : kFields) {
            if (name == text) {
                return field;
            }
        }
        return Field::Unknown;
    }

    void Seen() { m_seen |= 1u << static_cast<unsigned>(m_field); }

    // A value of the wrong kind for its place: the whole text or an element of the list that is not
    // an object, or a known member of a record that is not of its type. Members this reader does not
    // know (and everything nested in them) are ignored, as from_json ignores them.
    bool Misplaced() {
        if (m_depth == 0) {
            m_shapeError = "the list is neither an array nor an object";
        } else if (m_depth == 1) {
            m_damaged.push_back({m_position, "not an object", {}});
            ++m_position;
        } else if (m_depth == 2 && m_field != Field::Unknown) {
            m_recordBad = true;
        }
        return true;
    }

    template <typename Fit>
    bool Integer(const Fit& fit) {
        if (m_depth != 2 || m_field == Field::Unknown) {
            return Misplaced();
        }
        bool ok = false;
        switch (m_field) {
            case Field::GameId:
                ok = fit(m_record.game_id);
                break;
            case Field::SaveBytes:
                ok = fit(m_record.savebytes);
                break;
            case Field::TotleBytes:
                ok = fit(m_record.totlebytes);
                break;
            case Field::State:
                ok = fit(m_record.state);
                break;
            case Field::VersionCode:
                ok = fit(m_record.version_code);
                break;
            default:
                break;
        }
        if (ok) {
            Seen();
        } else {
            m_recordBad = true;
        }
        return true;
    }

    std::vector<AllGameConfigInfoModel>& m_list;
    std::vector<DamagedElement>& m_damaged;
    AllGameConfigInfoModel m_record;
    Field m_field = Field::Unknown;
    unsigned m_seen = 0;
    bool m_recordBad = false;
    int m_depth = 0;
    size_t m_position = 0;
    std::string m_syntaxError;
    std::string m_shapeError;
};

// The texts of the elements of a JSON array or object (the member values), as they stand. The text
// must be JSON (checked before); white space around an element is not part of it.
std::vector<std::string> TopLevelElementTexts(const std::string& text) {
    std::vector<std::string> elements;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool objectForm = false;
    bool valueNext = false;  // in an object: the member's ":" was seen
    size_t start = std::string::npos;
    const auto finish = [&](size_t end) {
        if (start != std::string::npos) {
            elements.push_back(text.substr(start, end - start));
            start = std::string::npos;
        }
        valueNext = false;
    };
    size_t lastEnd = 0;  // one past the last character of the current element that is not white space
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                lastEnd = i + 1;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (depth == 1 && start == std::string::npos && c != ',' && c != ']' && c != '}') {
            if (!objectForm || valueNext) {
                start = i;
            } else if (c == ':') {
                valueNext = true;
                continue;
            }
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (depth == 0) {
                    objectForm = c == '{';
                }
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                if (depth == 0) {
                    finish(lastEnd);
                }
                break;
            case ',':
                if (depth == 1) {
                    finish(lastEnd);
                }
                break;
            default:
                break;
        }
        if (c != ',' || depth != 1) {
            lastEnd = i + 1;
        }
    }
    return elements;
}

// How a list.data text reads.
enum class ListParse {
    Read,     // a list: its complete records, and its damaged elements (which readers skip)
    NotAList  // not JSON, or neither an array nor an object: no records
};

// The records of a list.data text (NUL bytes ignored). The whole text is checked first: when it is not
// JSON, there are no records. In a list, an element that is not a complete record is damaged: it is
// skipped and returned with its text, so that a rewrite keeps it as it was.
ListParse ParseRecords(std::string content, std::vector<AllGameConfigInfoModel>& list,
                       std::vector<DamagedElement>& damaged, std::string& error) {
    list.clear();
    damaged.clear();
    content.erase(std::remove(content.begin(), content.end(), '\0'), content.end());
    if (content.empty()) {
        return ListParse::Read;
    }
    const std::string utf8 = CCharacterConversion::GetUtf8FromeAnsi(content);
    RecordsReader reader(list, damaged);
    json::sax_parse(utf8, &reader, json::input_format_t::json, true, false);
    if (!reader.SyntaxOk() || !reader.ShapeError().empty()) {
        list.clear();
        damaged.clear();
        error = !reader.SyntaxOk() ? reader.SyntaxError() : reader.ShapeError();
        return ListParse::NotAList;
    }
    if (!damaged.empty()) {
        const std::vector<std::string> texts = TopLevelElementTexts(utf8);
        if (texts.size() != reader.Elements()) {
            // Cannot happen for JSON; if it did, the damaged elements could not be kept as they are.
            list.clear();
            damaged.clear();
            error = "the list's elements cannot be told apart";
            return ListParse::NotAList;
        }
        for (DamagedElement& element : damaged) {
            element.text = texts[element.position];
        }
    }
    return ListParse::Read;
}

// Readers skip a damaged element; it stays in the file for the user (or a later client) to mend.
void LogDamagedElements(const std::vector<DamagedElement>& damaged) {
    for (const DamagedElement& element : damaged) {
        VESK_LOG(err, kTag, "list.data element {} skipped ({}): {}", element.position, element.reason,
                 element.text);
    }
}

// The file's text of a list being written. Room is made once per member for the most it can take
// (every text byte escaped to six), and its pieces go in without a check each: appending them one by
// one to a string cost as much as the bytes and the disk together. It is written into storage kept from
// one rewrite to the next, whose size only grows: a long list's text would otherwise cost fresh memory
// on every change.
class ListText {
public:
    ListText(std::string& storage, size_t expected) : m_text(storage) {
        if (m_text.size() < expected) {
            m_text.resize(expected);
        }
    }

    void MakeRoom(size_t most) {
        if (m_text.size() - m_used < most) {
            m_text.resize(std::max(m_text.size() * 2, m_used + most));
        }
    }
    template <size_t N>
    void Put(const char (&literal)[N]) {
        std::memcpy(&m_text[m_used], literal, N - 1);
        m_used += N - 1;
    }
    void Put(char c) { m_text[m_used++] = c; }
    void Put(const std::string& bytes) {
        std::memcpy(&m_text[m_used], bytes.data(), bytes.size());
        m_used += bytes.size();
    }
    // Needs room for kMostDigits.
    template <typename Int>
    void PutInteger(Int value) {
        char* const at = &m_text[m_used];
        m_used += static_cast<size_t>(std::to_chars(at, at + kMostDigits, value).ptr - at);
    }
    static constexpr size_t kMostDigits = 24;
    // What PutEscaped met besides ASCII text.
    struct Seen {
        bool nonAscii = false;  // bytes from 0x80 up: UTF-8 only if the caller checks it
        bool nul = false;
    };
    // The text quoted, as the JSON library's compact dump writes a string: quote, backslash and the
    // control characters escaped (\b \t \n \f \r by letter, the others as \u00xx), everything else as
    // it is. Needs room for 6 * size + 2.
    Seen PutEscaped(const std::string& text);

    size_t Used() const { return m_used; }
    std::string_view Text() const { return std::string_view(m_text.data(), m_used); }

private:
    std::string& m_text;
    size_t m_used = 0;
};

ListText::Seen ListText::PutEscaped(const std::string& text) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word scan below reads bytes little-endian");
    static const char kHex[] = "0123456789abcdef";
    // The high bit of every zero byte set (and maybe of bytes after the first zero byte).
    const auto zeroBytes = [](uint64_t word) {
        return (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
    };
    Seen seen;
    char* out = &m_text[m_used];
    *out++ = '"';
    const char* in = text.data();
    const char* const end = in + text.size();
    while (in != end) {
        // Eight bytes at a time up to the first that may need an escape (a control character, a quote or
        // a backslash). Each test marks the high bit of such bytes; it may also mark bytes after the
        // first one it marks, never before, so the lowest mark is exact.
        uint64_t word;
        while (end - in >= static_cast<ptrdiff_t>(sizeof(word))) {
            std::memcpy(&word, in, sizeof(word));
            const uint64_t marks = ((word - 0x2020202020202020u) & ~word & 0x8080808080808080u) |
                                   zeroBytes(word ^ 0x2222222222222222u) |
                                   zeroBytes(word ^ 0x5C5C5C5C5C5C5C5Cu);
            // Little-endian: the first byte in memory is the lowest of the word.
            const size_t plain = marks == 0 ? sizeof(word) : static_cast<size_t>(__builtin_ctzll(marks)) / 8;
            const uint64_t plainBits =
                plain == sizeof(word) ? ~uint64_t{0} : (uint64_t{1} << (8 * plain)) - 1;
            seen.nonAscii |= (word & plainBits & 0x8080808080808080u) != 0;
            std::memcpy(out, in, sizeof(word));
            out += plain;
            in += plain;
            if (plain != sizeof(word)) {
                break;
            }
        }
        if (in == end) {
            break;
        }
        const unsigned char c = static_cast<unsigned char>(*in++);
        if (c >= 0x20 && c != '"' && c != '\\') {
            seen.nonAscii |= c >= 0x80;
            *out++ = static_cast<char>(c);
            continue;
        }
        *out++ = '\\';
        switch (c) {
            case '"':
            case '\\':
                *out++ = static_cast<char>(c);
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\t':
                *out++ = 't';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\f':
                *out++ = 'f';
                break;
            case '\r':
                *out++ = 'r';
                break;
            default:
                seen.nul |= c == 0;
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = kHex[c >> 4];
                *out++ = kHex[c & 0xF];
                break;
        }
    }
    *out++ = '"';
    m_used = static_cast<size_t>(out - m_text.data());
    return seen;
}

// Room for a text member's value, escaped.
size_t MostEscaped(const std::string& text) {
    return 6 * text.size() + 2;
}

// A member "key":"text" (its key with the comma unless first); false when the text is not valid
// UTF-8.
template <size_t N>
bool PutText(ListText& out, const char (&key)[N], const std::string& utf8) {
    out.MakeRoom(N + MostEscaped(utf8));
    out.Put(key);
    const ListText::Seen seen = out.PutEscaped(utf8);
    return !seen.nonAscii || IsValidUtf8(utf8);
}

// A path member: the ANSI text converted to UTF-8 (in `scratch`, kept for the next path). `exact` becomes
// false when the UTF-8 text does not convert back to this very path: reading the file would then give
// another path than the one held.
template <size_t N>
void PutPath(ListText& out, const char (&key)[N], const std::string& ansi, std::string& scratch,
             bool& exact) {
    scratch.clear();
    exact = CCharacterConversion::AppendUtf8FromeAnsi(ansi, scratch) && exact;
    out.MakeRoom(N + MostEscaped(scratch));
    out.Put(key);
    out.PutEscaped(scratch);
}

template <size_t N, typename Int>
void PutInteger(ListText& out, const char (&key)[N], Int value) {
    out.MakeRoom(N + ListText::kMostDigits);
    out.Put(key);
    out.PutInteger(value);
}

// One record as the JSON library dumps its object compactly: the keys in sorted order. False when a text
// is not valid UTF-8 (the paths always are, once converted).
bool PutRecord(ListText& out, const AllGameConfigInfoModel& record, std::string& scratch, bool& exact) {
    PutPath(out, "{\"game_folder\":", record.game_folder, scratch, exact);
    PutInteger(out, ",\"game_id\":", record.game_id);
    bool ok = PutText(out, ",\"game_name\":", record.game_name);
    ok = PutText(out, ",\"game_type\":", record.game_type) && ok;
    PutPath(out, ",\"local_path\":", record.local_path, scratch, exact);
    ok = PutText(out, ",\"md5\":", record.md5) && ok;
    PutInteger(out, ",\"savebytes\":", record.savebytes);
    PutInteger(out, ",\"state\":", record.state);
    PutInteger(out, ",\"totlebytes\":", record.totlebytes);
    PutPath(out, ",\"user_select_path\":", record.user_select_path, scratch, exact);
    ok = PutText(out, ",\"version\":", record.version) && ok;
    PutInteger(out, ",\"version_code\":", record.version_code);
    out.MakeRoom(1);
    out.Put('}');
    return ok;
}

// Memory a rewrite keeps for the next one, under the records' lock.
struct RewriteStorage {
    std::string read;     // the file's text as read
    std::string utf8;     // the list's UTF-8 text
    std::string scratch;  // one path in UTF-8
};

// A record as last written, with its text in the file (the ANSI bytes of its JSON object, compact, keys
// sorted): a rewrite serialises only the records that differ from those written before, and reuses the
// others' texts. Never changed once made, so that the game manager can share the record.
struct WrittenRecord {
    AllGameConfigInfoModel record;
    std::string text;
    // Reading the text gives back this very record: its paths convert to UTF-8 and its whole text to the
    // ANSI page and back to exactly what they were.
    bool readsBack = true;
    // The ANSI code page the text is in.
    UINT codePage = 0;
};
using SharedWritten = std::shared_ptr<const WrittenRecord>;

// Every member of the record: a record that equals one written before has that one's text. A member added
// to the model goes here too.
bool SameRecord(const AllGameConfigInfoModel& a, const AllGameConfigInfoModel& b) {
    return a.game_id == b.game_id && a.savebytes == b.savebytes && a.totlebytes == b.totlebytes &&
           a.state == b.state && a.version_code == b.version_code && a.game_name == b.game_name &&
           a.md5 == b.md5 && a.local_path == b.local_path && a.game_folder == b.game_folder &&
           a.game_type == b.game_type && a.version == b.version && a.user_select_path == b.user_select_path;
}

// The record serialised anew. Null, with `error` set, when a text is not valid UTF-8.
SharedWritten WriteRecord(const AllGameConfigInfoModel& record, RewriteStorage& storage, std::string& error) {
    auto written = std::make_shared<WrittenRecord>();
    ListText utf8(storage.utf8, 512);
    if (!PutRecord(utf8, record, storage.scratch, written->readsBack)) {
        error = "game " + std::to_string(record.game_id) + " holds text that is not valid UTF-8";
        return nullptr;
    }
    written->readsBack =
        CCharacterConversion::AppendAnsiFromeUtf8(utf8.Text(), written->text) && written->readsBack;
    written->record = record;
    written->codePage = GetACP();
    return written;
}

// The file's text of a list, appended to `ansiText`: compact, keys sorted, in the ANSI code page; "{}" for
// no records. The damaged elements (UTF-8 JSON texts) follow the records as they are. Byte for byte what
// dumping the list's JSON array gives, put together from each record's text: a record that equals one in
// `before` (the records last written) keeps that one's text, the others are serialised (building a tree per
// record cost more than the bytes and the disk together). `written` receives the list's records with their
// texts. `readsBack`: reading the text gives back the very same list.
bool SerialiseRecords(const std::vector<AllGameConfigInfoModel>& list,
                      const std::vector<std::string>& damaged, const std::vector<SharedWritten>& before,
                      RewriteStorage& storage, std::vector<SharedWritten>& written, std::string& ansiText,
                      bool& readsBack, std::string& error) {
    readsBack = true;
    written.clear();
    if (list.empty() && damaged.empty()) {
        ansiText += "{}";
        return true;
    }
    // The records written before, found by id: mostly at the same place as before, or just after it.
    std::unordered_map<int, size_t> beforeAt;
    size_t next = 0;
    const auto earlier = [&](int gameId) -> const SharedWritten* {
        if (next < before.size() && before[next]->record.game_id == gameId) {
            return &before[next++];
        }
        if (beforeAt.empty()) {
            for (size_t i = 0; i < before.size(); ++i) {
                beforeAt.emplace(before[i]->record.game_id, i);
            }
        }
        const auto found = beforeAt.find(gameId);
        if (found == beforeAt.end()) {
            return nullptr;
        }
        next = found->second + 1;
        return &before[found->second];
    };
    written.reserve(list.size());
    const UINT codePage = GetACP();
    size_t size = 2 + list.size();
    for (const AllGameConfigInfoModel& record : list) {
        const SharedWritten* same = earlier(record.game_id);
        if (same != nullptr && (*same)->codePage == codePage && SameRecord((*same)->record, record)) {
            written.push_back(*same);
        } else {
            SharedWritten fresh = WriteRecord(record, storage, error);
            if (fresh == nullptr) {
                written.clear();
                return false;
            }
            written.push_back(std::move(fresh));
        }
        size += written.back()->text.size();
        readsBack = readsBack && written.back()->readsBack;
    }
    for (const std::string& element : damaged) {
        size += element.size() + 1;
    }
    ansiText.reserve(ansiText.size() + size);
    ansiText += '[';
    bool first = true;
    for (const SharedWritten& record : written) {
        if (!std::exchange(first, false)) {
            ansiText += ',';
        }
        ansiText += record->text;
    }
    for (const std::string& element : damaged) {
        if (!std::exchange(first, false)) {
            ansiText += ',';
        }
        readsBack = CCharacterConversion::AppendAnsiFromeUtf8(element, ansiText) && readsBack;
    }
    ansiText += ']';
    return true;
}

// ---- The list's locks ----

// Serialises every read-modify-write of list.data inside the process; the flock below does it
// between processes.
std::mutex& RecordsMutex() {
    static std::mutex mutex;
    return mutex;
}

// An exclusive flock on list.data.lock, released when the object ends (or its process does).
class RecordsFileLock {
public:
    explicit RecordsFileLock(std::string nativeLockPath) : m_path(std::move(nativeLockPath)) {}
    ~RecordsFileLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
            VESK_LOG(debug, kTag, "list.data 锁释放 ");
        }
    }
    RecordsFileLock(const RecordsFileLock&) = delete;
    RecordsFileLock& operator=(const RecordsFileLock&) = delete;

    // Waits up to waitMs for the lock. False when the lock file cannot be opened or the wait ran out.
    bool Acquire(int waitMs) {
        (void)MakeFoldersOf(m_path);
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, NewFileMode(m_path));
        if (m_fd < 0) {
            VESK_LOG(err, kTag, "list.data lock file cannot be opened: {}", std::strerror(errno));
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        auto pause = std::chrono::milliseconds(1);
        bool waiting = false;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                VESK_LOG(debug, kTag, "list.data 锁获取 ");
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK) {
                VESK_LOG(err, kTag, "list.data lock cannot be taken: {}", std::strerror(errno));
                break;
            }
            if (!waiting) {
                waiting = true;
                VESK_LOG(debug, kTag, "配置文件正在写入，等待中.\n");
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                VESK_LOG(err, kTag, "list.data lock not taken within {} ms", waitMs);
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        ::close(m_fd);
        m_fd = -1;
        return false;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// Moves a list.data that does not parse aside, so that no change ever writes over it.
bool MoveBrokenListAside(const std::string& nativePath) {
    const std::string stem =
        nativePath + ".broken-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::string target = stem;
    std::error_code error;
    for (int attempt = 1; fs::symlink_status(target, error).type() != fs::file_type::not_found; ++attempt) {
        target = stem + "-" + std::to_string(attempt);
    }
    if (::rename(nativePath.c_str(), target.c_str()) != 0) {
        VESK_LOG(err, kTag, "list.data does not parse and cannot be moved aside to {}: {}", target,
                 std::strerror(errno));
        return false;
    }
    VESK_LOG(err, kTag, "list.data does not parse; kept aside as {}", target);
    return true;
}

// What tells one version of list.data from another without reading it: every writer replaces the file
// by a rename (a new file each time), and any other change moves its modification and change times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

bool NotBefore(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Whether another change of the file in place could still leave it with this identity: its times are
// those of the file system's clock tick now running, which a change in the same tick would give it
// again. Such an identity tells nothing; the file's text must be looked at.
bool MayRecur(const FileIdentity& identity) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
        return true;
    }
    return NotBefore(identity.modified, now) || NotBefore(identity.changed, now);
}

// The file's identity; nullopt when it cannot be looked at (or is missing).
std::optional<FileIdentity> IdentityOf(const std::string& nativePath) {
    struct stat info {};
    if (::stat(nativePath.c_str(), &info) != 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

// The last list this process wrote, under RecordsMutex. A change that finds the file as this process left
// it (nobody wrote since) takes the list from here instead of reading and parsing the file again, which
// is most of the cost of a change of a long list.
struct LastWrittenList {
    bool valid = false;  // list.data was written with `text`, whose records read back as `list`
    // The file as written; when it still has this identity, it still holds `text` (unless the identity may
    // recur, which a read of the file then tells).
    FileIdentity identity;
    bool identityMayRecur = true;
    std::string text;  // the text written; its memory serves the next one
    std::vector<AllGameConfigInfoModel> list;
    // The list is not held in `list` but is that of the records of `written`, in their order: after a
    // whole new list was written, whose copy would have cost more than the rest of the rewrite.
    bool listInWritten = false;
    std::vector<DamagedElement> damaged;
    // The records last written with their texts, kept also when the file changed since: a record equal
    // to one of them is not serialised again.
    std::vector<SharedWritten> written;
    RewriteStorage storage;
};

LastWrittenList& LastWritten() {
    static LastWrittenList last;
    return last;
}

std::vector<AllGameConfigInfoModel> RecordsOf(const std::vector<SharedWritten>& written) {
    std::vector<AllGameConfigInfoModel> list;
    list.reserve(written.size());
    for (const SharedWritten& record : written) {
        list.push_back(record->record);
    }
    return list;
}

void HandToManager(std::vector<AllGameConfigInfoModel> list) {
    VeskGameManager::getInstance().UpdateAllGameConfigModel(std::move(list));
}

// The written records themselves go to the manager: nothing is copied.
void HandToManager(const std::vector<SharedWritten>& written) {
    std::vector<std::shared_ptr<const AllGameConfigInfoModel>> records;
    records.reserve(written.size());
    for (const SharedWritten& record : written) {
        records.emplace_back(record, &record->record);
    }
    VeskGameManager::getInstance().UpdateAllGameConfigShared(std::move(records));
}

}  // namespace

// ---- JSON forms of the models ----

// Members are set one by one: building from an initialiser list copies every value once more,
// which shows in the rewrite of a long list.
void to_json(json& j, const AllGameConfigInfoModel& model) {
    j = json(json::value_t::object);
    j["game_id"] = model.game_id;
    j["game_name"] = model.game_name;
    j["md5"] = model.md5;
    j["savebytes"] = model.savebytes;
    j["totlebytes"] = model.totlebytes;
    j["local_path"] = PathToJson(model.local_path);
    j["game_folder"] = PathToJson(model.game_folder);
    j["game_type"] = model.game_type;
    j["state"] = model.state;
    j["version_code"] = model.version_code;
    j["version"] = model.version;
    j["user_select_path"] = PathToJson(model.user_select_path);
}

bool from_json(const json& j, AllGameConfigInfoModel& model) {
    model = AllGameConfigInfoModel();
    if (!j.is_object()) {
        return false;
    }
    bool ok = ReadInteger(j, "game_id", model.game_id);
    ok = ReadText(j, "game_name", model.game_name) && ok;
    ok = ReadText(j, "md5", model.md5) && ok;
    ok = ReadInteger(j, "savebytes", model.savebytes) && ok;
    ok = ReadInteger(j, "totlebytes", model.totlebytes) && ok;
    ok = ReadPath(j, "local_path", model.local_path) && ok;
    ok = ReadPath(j, "game_folder", model.game_folder) && ok;
    ok = ReadText(j, "game_type", model.game_type) && ok;
    ok = ReadInteger(j, "state", model.state) && ok;
    ok = ReadInteger(j, "version_code", model.version_code) && ok;
    ok = ReadText(j, "version", model.version) && ok;
    ok = ReadPath(j, "user_select_path", model.user_select_path) && ok;
    return ok;
}

void to_json(json& j, const GameDownDataModel& model) {
    j = json(json::value_t::object);
    j["index"] = model.index;
    j["savepath"] = PathToJson(model.savepath);
    j["totlebytes"] = model.totlebytes;
    j["url"] = model.url;
    j["md5"] = model.md5;
    j["savebytes"] = model.savebytes;
}

bool from_json(const json& j, GameDownDataModel& model) {
    model = GameDownDataModel();
    if (!j.is_object()) {
        return false;
    }
    bool ok = ReadInteger(j, "index", model.index);
    ok = ReadPath(j, "savepath", model.savepath) && ok;
    ok = ReadInteger(j, "totlebytes", model.totlebytes) && ok;
    ok = ReadText(j, "url", model.url) && ok;
    ok = ReadText(j, "md5", model.md5) && ok;
    ok = ReadInteger(j, "savebytes", model.savebytes) && ok;
    return ok;
}

void to_json(json& j, const GameDownInfoModel& model) {
    j = json(json::value_t::object);
    j["unzippercent"] = static_cast<double>(model.unzippercent);
    j["downtype"] = model.downtype;
    j["version_code"] = model.version_code;
    j["state"] = model.state;
    j["percent"] = model.percent;
    j["filetype"] = model.filetype;
    j["game_id"] = model.game_id;
    j["game_name"] = model.game_name;
    j["currentDownIndex"] = model.currentDownIndex;
    j["user_select_path"] = PathToJson(model.user_select_path);
    if (!model.data.empty()) {
        json parts = json::array();
        for (const GameDownDataModel& part : model.data) {
            parts.push_back(json(part));
        }
        j["data"] = std::move(parts);
    }
}

bool from_json(const json& j, GameDownInfoModel& model) {
    model = GameDownInfoModel();
    if (!j.is_object()) {
        return false;
    }
    bool ok = ReadReal(j, "unzippercent", model.unzippercent);
    ok = ReadInteger(j, "downtype", model.downtype) && ok;
    ok = ReadInteger(j, "version_code", model.version_code) && ok;
    ok = ReadInteger(j, "state", model.state) && ok;
    ok = ReadReal(j, "percent", model.percent) && ok;
    ok = ReadInteger(j, "filetype", model.filetype) && ok;
    ok = ReadInteger(j, "game_id", model.game_id) && ok;
    ok = ReadText(j, "game_name", model.game_name) && ok;
    ok = ReadInteger(j, "currentDownIndex", model.currentDownIndex) && ok;
    ok = ReadPath(j, "user_select_path", model.user_select_path) && ok;
    const auto parts = j.find("data");
    if (parts != j.end()) {
        if (!parts->is_array()) {
            return false;
        }
        for (const json& element : *parts) {
            GameDownDataModel part;
            if (!::from_json(element, part)) {
                return false;
            }
            model.data.push_back(std::move(part));
        }
    }
    return ok;
}

void to_json(json& j, const VeskmanifestModel& model) {
    j = json{{"ExeRelativePath", model.ExeRelativePath}, {"SecretKey", model.SecretKey}};
}

bool from_json(const json& j, VeskmanifestModel& model) {
    model = VeskmanifestModel();
    if (!j.is_object()) {
        return false;
    }
    const bool ok = ReadText(j, "ExeRelativePath", model.ExeRelativePath);
    return ReadText(j, "SecretKey", model.SecretKey) && ok;
}

// ---- Game file and folder operations ----

bool VeskDownConfigUtils::CreateDirectoryRecursive(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    const std::string native = winapi::ToNativePath(path);
    std::error_code error;
    fs::create_directories(native, error);
    return fs::is_directory(native, error);
}

nlohmann::json VeskDownConfigUtils::GetJsonFromAnsi(std::string ansiText) {
    return json::parse(CCharacterConversion::GetUtf8FromeAnsi(ansiText), nullptr, false, false);
}

std::string VeskDownConfigUtils::readFile(const std::string& path) {
    std::ifstream in(Native(path));
    if (!in.is_open()) {
        return std::string();
    }
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        text += line;
        text += '\n';
    }
    return text;
}

bool VeskDownConfigUtils::writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(Native(path), std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    out << text;
    out.close();
    return !out.fail();
}

void VeskDownConfigUtils::CreateFileWithDirectories(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        VESK_LOG(debug, kTag, "无法提取文件名");
        return;
    }
    const std::string native = Native(path);
    if (IsPrivate(native) ? !MakeFoldersOf(native)
                          : !CreateDirectoryRecursive(
                                CCharacterConversion::GetUnicodeFromeAnsi(path.substr(0, separator)))) {
        return;
    }
    // Never truncates: a writer may have put the file in place since the caller found it missing.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, NewFileMode(native));
    if (fd < 0) {
        VESK_LOG(debug, kTag, "文件创建失败: {}", path);
        return;
    }
    ::close(fd);
}

bool VeskDownConfigUtils::DeleteDirectoryTree(const std::string& path) {
    // A running game writes in its folder: the walk goes by descriptors and never follows a link,
    // also one that replaces a folder while the walk runs.
    return FileOps::DeleteTreeWithoutFollowing(Native(path), [](const std::string& entry, int error) {
        if (error != 0) {
            VESK_LOG(debug, kTag, "Error deleting file: {} ({})", std::strerror(error), error);
        }
        VESK_LOG(debug, kTag, "remove path{}", entry);
        VESK_LOG(debug, kTag, "remove result{}", error == 0 ? 0 : -1);
    });
}

bool VeskDownConfigUtils::WriteFileAtomically(const std::string& path, const std::string& content) {
    const std::string native = Native(path);
    (void)MakeFoldersOf(native);
    const DWORD error = winapi::ReplaceFileContent(native, content, NewFileMode(native));
    if (error != ERROR_SUCCESS) {
        VESK_LOG(err, kTag, "cannot replace {}: error {}", native, error);
        return false;
    }
    return true;
}

bool VeskDownConfigUtils::IsSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

bool VeskDownConfigUtils::HasOwnGameFolder(const AllGameConfigInfoModel& record) {
    return IsSafeName(record.game_name) && !record.user_select_path.empty() && !record.game_folder.empty() &&
           NormalNative(FileOps::JoinPath(FileOps::JoinPath(record.user_select_path, "Tolvane"),
                                          record.game_name)) == NormalNative(record.game_folder);
}

// ---- Game records file ----

std::string VeskDownConfigUtils::GetAllGamesListConfigPath() {
    return CCharacterConversion::GetAnsiFromeUnicode(winapi::ProgramFolder()) + kListRelativePath;
}

std::vector<AllGameConfigInfoModel> VeskDownConfigUtils::GetAllGameConfigArray() {
    const std::string path = GetAllGamesListConfigPath();
    const std::string native = Native(path);
    if (!IsRegularFile(native)) {
        CreateFileWithDirectories(path);
    }
    std::string content;
    if (ReadWholeFile(native, content) != FileRead::Read) {
        VESK_LOG(err, kTag, "GetAllGameArray无法打开文件进行读取{}", path);
        return {};
    }
    std::vector<AllGameConfigInfoModel> list;
    std::vector<DamagedElement> damaged;
    std::string error;
    if (ParseRecords(content, list, damaged, error) == ListParse::NotAList) {
        VESK_LOG(err, kTag, "json exception={}", error);
        VESK_LOG(err, kTag, "fileContent={}", content);
    }
    LogDamagedElements(damaged);
    return list;
}

AllGameConfigInfoModel VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(int gameId) {
    for (AllGameConfigInfoModel& record : GetAllGameConfigArray()) {
        if (record.game_id == gameId) {
            return std::move(record);
        }
    }
    return AllGameConfigInfoModel();
}

VeskDownConfigUtils::RecordsResult VeskDownConfigUtils::EditAllGameConfig(
    const std::function<RecordsEdit(std::vector<AllGameConfigInfoModel>&)>& edit,
    const std::vector<AllGameConfigInfoModel>* replacement) {
    const std::string native = Native(GetAllGamesListConfigPath());
    std::lock_guard<std::mutex> guard(RecordsMutex());
    RecordsFileLock lock(native + ".lock");
    if (!lock.Acquire(kRecordsLockWaitMs)) {
        return RecordsResult::Failed;
    }

    // What the file holds before the edit: the list the manager must hold when nothing is written. It is
    // the list last written when the file is still the one written, else the list parsed from the file.
    LastWrittenList& last = LastWritten();
    std::vector<AllGameConfigInfoModel> parsed;
    bool beforeIsLast = false;
    std::vector<DamagedElement> damaged;
    bool movedAside = false;
    if (last.valid && !last.identityMayRecur && IdentityOf(native) == last.identity) {
        beforeIsLast = true;
        damaged = last.damaged;
    } else {
        std::string& content = last.storage.read;
        switch (ReadWholeFile(native, content)) {
            case FileRead::Missing:
                break;
            case FileRead::Failed:
                VESK_LOG(err, kTag, "list.data cannot be read for a change: {}", std::strerror(errno));
                return RecordsResult::Failed;
            case FileRead::Read: {
                std::string error;
                if (last.valid && content == last.text) {
                    beforeIsLast = true;
                    damaged = last.damaged;
                } else if (ParseRecords(content, parsed, damaged, error) == ListParse::NotAList) {
                    VESK_LOG(err, kTag, "json exception={}", error);
                    VESK_LOG(err, kTag, "fileContent={}", content);
                    if (!MoveBrokenListAside(native)) {
                        return RecordsResult::Failed;
                    }
                    parsed.clear();
                    movedAside = true;
                } else {
                    LogDamagedElements(damaged);
                }
                break;
            }
        }
    }

    // The last written list is edited in place rather than copied (a copy of every record costs more
    // than serialising it); its records as written stay in `last.written`, which gives the list back to the
    // manager should the edit not be written.
    // A whole new list is written as the caller holds it: the list before is not made at all.
    std::vector<AllGameConfigInfoModel> list;
    const std::vector<AllGameConfigInfoModel>& toWrite = replacement != nullptr ? *replacement : list;
    if (beforeIsLast) {
        if (replacement == nullptr) {
            list = last.listInWritten ? RecordsOf(last.written) : std::move(last.list);
        }
        last.list.clear();
        last.listInWritten = false;
        last.valid = false;
    } else if (replacement == nullptr) {
        list = parsed;
    }
    const auto restoreManager = [&] {
        if (beforeIsLast) {
            HandToManager(last.written);
        } else {
            HandToManager(std::move(parsed));
        }
    };
    if (replacement == nullptr && edit(list) == RecordsEdit::Keep) {
        if (beforeIsLast) {
            // Kept means unchanged: the list is still the file's.
            last.list = std::move(list);
            last.valid = true;
        }
        if (movedAside) {
            restoreManager();
        }
        return RecordsResult::Kept;
    }

    std::vector<std::string> damagedTexts;
    for (const DamagedElement& element : damaged) {
        damagedTexts.push_back(element.text);
    }
    // The new text goes into the memory of the last one, which is of no more use: it is what the file held
    // before this change or, when someone else wrote since, not what it holds.
    std::string text = std::move(last.text);
    text.clear();
    bool readsBack = false;
    std::string error;
    std::vector<SharedWritten> written;
    if (!SerialiseRecords(toWrite, damagedTexts, last.written, last.storage, written, text, readsBack,
                          error)) {
        VESK_LOG(err, kTag, "JSON serialization error: fail={}", error);
        restoreManager();
        return RecordsResult::Failed;
    }
    if (!WriteFileAtomically(native, text)) {
        VESK_LOG(err, kTag, "UpdateAllGameConfigModel fail");
        restoreManager();
        return RecordsResult::Failed;
    }
    last.written = std::move(written);
    last.text = std::move(text);
    const std::optional<FileIdentity> identity = IdentityOf(native);
    last.valid = readsBack && identity.has_value();
    if (last.valid) {
        last.identity = *identity;
        last.identityMayRecur = MayRecur(*identity);
        // Where they stand in the text just written: after the records.
        for (size_t i = 0; i < damaged.size(); ++i) {
            damaged[i].position = toWrite.size() + i;
        }
        last.damaged = std::move(damaged);
        last.listInWritten = replacement != nullptr;
        last.list = std::move(list);  // empty for a replacement
    } else {
        last.list.clear();
        last.listInWritten = false;
        last.damaged.clear();
    }
    HandToManager(last.written);
    return RecordsResult::Written;
}

bool VeskDownConfigUtils::UpdateAllGameConfigModel(const std::vector<AllGameConfigInfoModel>& list) {
    VESK_LOG(debug, kTag, "UpdateAllGameConfigModel ");
    const RecordsResult result =
        EditAllGameConfig([](std::vector<AllGameConfigInfoModel>&) { return RecordsEdit::Write; }, &list);
    return result == RecordsResult::Written;
}

bool VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(const AllGameConfigInfoModel& record) {
    VESK_LOG(debug, kTag, "start UpdateAllGameConfigWithSimpleModel ");
    const RecordsResult result = EditAllGameConfig([&record](std::vector<AllGameConfigInfoModel>& stored) {
        for (AllGameConfigInfoModel& candidate : stored) {
            if (candidate.game_id == record.game_id) {
                candidate = record;
                return RecordsEdit::Write;
            }
        }
        VESK_LOG(debug, kTag, "Element with game_id {} not found", record.game_id);
        return RecordsEdit::Keep;
    });
    VESK_LOG(debug, kTag, "UpdateAllGameConfigWithSimpleModel end ");
    return result == RecordsResult::Written;
}

bool VeskDownConfigUtils::DelegeAllGameConfigFromGameid(int gameId) {
    AllGameConfigInfoModel removed;
    const RecordsResult result =
        EditAllGameConfig([gameId, &removed](std::vector<AllGameConfigInfoModel>& stored) {
            const auto first = std::find_if(
                stored.begin(), stored.end(),
                [gameId](const AllGameConfigInfoModel& record) { return record.game_id == gameId; });
            if (gameId <= 0 || first == stored.end()) {
                return RecordsEdit::Keep;
            }
            removed = *first;
            stored.erase(std::remove_if(stored.begin(), stored.end(),
                                        [gameId](const AllGameConfigInfoModel& record) {
                                            return record.game_id == gameId;
                                        }),
                         stored.end());
            VESK_LOG(debug, kTag, "准备更新文件UpdateAllGameConfigModel=");
            return RecordsEdit::Write;
        });
    if (result == RecordsResult::Kept) {
        VESK_LOG(err, kTag, "游戏不存在={}", gameId);
        return false;
    }
    if (result == RecordsResult::Failed) {
        return false;
    }

    // The record is gone from the list first, so a failed write never leaves a record whose files
    // were deleted. Only the record's own game folder is ever deleted.
    std::error_code error;
    if (fs::symlink_status(Native(removed.game_folder), error).type() != fs::file_type::not_found &&
        !removed.game_folder.empty()) {
        if (HasOwnGameFolder(removed)) {
            if (!DeleteDirectoryTree(removed.game_folder)) {
                VESK_LOG(err, kTag, "game folder not deleted completely: {}", removed.game_folder);
            }
            VESK_LOG(debug, kTag, "删除文件={}", removed.game_folder);
        } else {
            VESK_LOG(err, kTag, "refused to delete {}: not the game's own folder under its install base",
                     removed.game_folder);
        }
    }
    VESK_LOG(debug, kTag, "卸载完成");
    return true;
}

void VeskDownConfigUtils::RemoveConfigLockFile() {
    VESK_LOG(debug, kTag, "list.data lock needs no removal: a lock ends with its holder");
}

// ---- Game manifest, game key, install completion ----

VeskmanifestModel VeskDownConfigUtils::GetGameMainifestModel(int gameId) {
    const AllGameConfigInfoModel record = GetGameConfigInfoModelFromGameid(gameId);
    if (record.game_id != gameId || gameId <= 0) {
        VESK_LOG(err, kTag, "游戏id不存在");
        return VeskmanifestModel();
    }
    const std::string nativeFolder = Native(record.game_folder);
    const std::string manifestPath = FileOps::JoinPath(record.game_folder, kManifestName);
    std::string content;
    if (ReadWholeFile(Native(manifestPath), content) != FileRead::Read) {
        return VeskmanifestModel();
    }
    if (content.empty()) {
        VESK_LOG(debug, kTag, "文件为空");
        return VeskmanifestModel();
    }
    VeskmanifestModel model;
    const json value = json::parse(content, nullptr, false, false);
    if (value.is_discarded() || !::from_json(value, model)) {
        VESK_LOG(err, kTag, "manifest is not a JSON object with ExeRelativePath and SecretKey: {}",
                 manifestPath);
        return VeskmanifestModel();
    }
    if (!model.ExeRelativePath.empty() &&
        (!IsContainedRelativePath(model.ExeRelativePath) ||
         !ResolvesInside(nativeFolder,
                         Native(FileOps::JoinPath(record.game_folder, model.ExeRelativePath))))) {
        VESK_LOG(err, kTag, "manifest program path leaves the game folder: {}", model.ExeRelativePath);
        return VeskmanifestModel();
    }
    return model;
}

std::string VeskDownConfigUtils::AesDecrptyKey(const std::string& secretKey) {
    if (secretKey.empty()) {
        return std::string();
    }
    std::string settingsError;
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get(&settingsError);
    if (!settings) {
        VESK_LOG(err, kTag, "game key not deciphered: {}", settingsError);
        return std::string();
    }
    const std::pair<unsigned char*, unsigned int> cipher =
        utility::Base64Decode(secretKey.data(), static_cast<unsigned int>(secretKey.size()));
    if (cipher.first == nullptr) {
        VESK_LOG(err, kTag, "game key not deciphered: SecretKey is not Base64");
        return std::string();
    }
    std::vector<unsigned char> plain(cipher.second + 16);
    int plainLength = 0;
    const unsigned char* key = settings->manifestKey.data();
    const bool ok = utility::aes_decrypt(cipher.first, static_cast<int>(cipher.second), key, key,
                                         plain.data(), &plainLength);
    std::free(cipher.first);
    if (!ok) {
        VESK_LOG(err, kTag, "game key not deciphered: SecretKey does not decipher under the manifest key");
        return std::string();
    }
    const auto end = std::find(plain.begin(), plain.begin() + plainLength, static_cast<unsigned char>(0));
    std::string gameKey(plain.begin(), end);
    std::fill(plain.begin(), plain.end(), 0);
    return gameKey;
}

bool VeskDownConfigUtils::UnzipFinieshUpdateConfig(int gameId) {
    const AllGameConfigInfoModel record = GetGameConfigInfoModelFromGameid(gameId);
    if (record.game_id != gameId || gameId <= 0) {
        return false;
    }
    const VeskmanifestModel manifest = GetGameMainifestModel(gameId);
    if (manifest.ExeRelativePath.empty()) {
        return false;
    }
    std::string gameFolder;
    const RecordsResult result = EditAllGameConfig([&](std::vector<AllGameConfigInfoModel>& stored) {
        for (AllGameConfigInfoModel& candidate : stored) {
            if (candidate.game_id != gameId) {
                continue;
            }
            // The manifest was checked against this folder; a record changed meanwhile is not completed.
            if (candidate.game_folder != record.game_folder || !HasOwnGameFolder(candidate)) {
                VESK_LOG(err, kTag, "install not completed: {} is not the game's own folder",
                         candidate.game_folder);
                return RecordsEdit::Keep;
            }
            candidate.local_path = FileOps::JoinPath(candidate.game_folder, manifest.ExeRelativePath);
            candidate.state = 5;
            gameFolder = candidate.game_folder;
            return RecordsEdit::Write;
        }
        return RecordsEdit::Keep;
    });
    if (result != RecordsResult::Written) {
        return false;
    }
    // Deleted once the record says installed: a failed store keeps the parts for another attempt.
    if (!DeleteDirectoryTree(FileOps::JoinPath(gameFolder, kDownloadFolderName))) {
        VESK_LOG(err, kTag, "download folder not deleted completely: {}",
                 Native(FileOps::JoinPath(gameFolder, kDownloadFolderName)));
    }
    return true;
}

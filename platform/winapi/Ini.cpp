/*
 * Implements the private-profile calls over INI files that are read whole into a vector of lines.
 * A read takes the process-wide lock only while loading the file into IniText. Query then walks
 * the classified lines to find a value or to collect section or key names. CopyValue or CopyList
 * copies the result out in the caller's units, cutting ANSI text only between whole characters. A
 * write checks its texts, then, under the same lock, reads the file, edits the lines with
 * ApplyWrite and writes the whole text back only when a line changed. The A forms convert their
 * texts to wide through AnsiArg and then share every path with the W forms.
 */
#include "platform/winapi/Ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/PosixIo.h"

namespace {

// The UTF-8 byte-order mark. Its size is given separately because sizeof on the literal would also
// count the terminator.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8BomSize = 3;

// One lock for every INI file of the process: the calls are rare and short, and one lock cannot be
// fooled by two spellings of the same path.
std::mutex g_iniMutex;

// ---- The file as lines ----

struct IniText {
    // exists becomes true once the file has been opened and read, and bom is kept so WriteIni can
    // write the mark back. eol is taken from the first line and reused for every line on write, so
    // a file with mixed line ends comes out in one style.
    bool exists = false;
    bool bom = false;
    std::string eol = "\n";
    std::vector<std::string> lines;  // without their line ends
};

// Classify puts each line into exactly one kind, and any non-blank line that is neither a comment
// nor a section header is an entry.
enum class LineKind { kBlank, kComment, kSection, kEntry };

struct LineInfo {
    LineKind kind = LineKind::kBlank;
    std::string name;   // section name or key, trimmed (UTF-8)
    std::string value;  // the entry's value, trimmed and unquoted (UTF-8)
};

// A fixed set of ASCII blanks, so the result does not depend on the locale the way isspace does.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
// Only ASCII blanks count. A wide character at or above 0x80 is never blank, and the narrowing
// cast happens only below 0x80, where it keeps the value.
bool IsBlankW(wchar_t c) {
    return c < 0x80 && IsBlank(static_cast<char>(c));
}

// An all-blank text gives an empty string. The first loop stops at end, so the second loop never
// passes begin.
std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::wstring TrimW(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlankW(text[begin]))
        ++begin;
    while (end > begin && IsBlankW(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// One pair is removed only when both ends hold the same quote. 'abc' gives abc, while 'abc" stays
// as it is. A lone quote character also stays, because the size check needs at least two
// characters.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Works on the trimmed line. An empty line is blank, a leading ; or # makes a comment, and a
// leading [ with a ] anywhere later makes a section named by the text up to the last ], so [a]b]
// names a]b. A [ line with no ] falls through and becomes an entry whose key starts with [.
LineInfo Classify(const std::string& line) {
    LineInfo info;
    const std::string trimmed = Trim(line);
    if (trimmed.empty())
        return info;
    if (trimmed[0] == ';' || trimmed[0] == '#') {
        info.kind = LineKind::kComment;
        return info;
    }
    if (trimmed[0] == '[') {
        const size_t close = trimmed.rfind(']');
        if (close != std::string::npos) {
            info.kind = LineKind::kSection;
            info.name = Trim(trimmed.substr(1, close - 1));
            return info;
        }
    }
    info.kind = LineKind::kEntry;
    // Only the first = splits the line, so a value may contain =: a = b=c gives key a and value
    // b=c.
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
        // A line without "=" names a key without a value.
        info.name = trimmed;
        return info;
    }
    info.name = Trim(trimmed.substr(0, equals));
    info.value = Unquote(Trim(trimmed.substr(equals + 1)));
    return info;
}

// Lower-cases text for comparison. ASCII goes through tolower and everything else through
// towlower, so how non-ASCII letters fold depends on the C library's current locale.
std::wstring Fold(const std::wstring& text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = (c < 0x80) ? static_cast<wchar_t>(std::tolower(static_cast<int>(c)))
                       : static_cast<wchar_t>(std::towlower(c));
    }
    return folded;
}

// The stored UTF-8 name is converted to wide before folding, so both sides are compared in the
// same form as the caller's wide text.
bool SameName(const std::string& utf8Name, const std::wstring& folded) {
    return Fold(winapi::Utf8ToWide(utf8Name)) == folded;
}

// Reads the file; a missing file is an empty text. Returns 0 or an errno value.
int ReadIni(const std::string& path, IniText& ini) {
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only ENOENT reads as an empty, missing file. Any other failure to open is returned to the
    // caller.
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    // Only a regular file is read. st starts zeroed, so when fstat itself fails, S_ISDIR is false
    // and fstat's errno is reported; a directory gives EISDIR.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return error;
    }
    std::string content;
    char buffer[16384];
    // Reads to end of file, retrying any read that a signal interrupted.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);

    ini.exists = true;
    size_t pos = 0;
    // The mark is skipped and never stored in lines; WriteIni restores it from ini.bom.
    if (content.compare(0, kUtf8BomSize, kUtf8Bom) == 0) {
        ini.bom = true;
        pos = kUtf8BomSize;
    }
    // The line-end style comes from the first LF only: a CR just before it selects CR LF. A file
    // without any LF keeps the default LF. The check firstLf > pos keeps the CR test from looking
    // at the mark or before the start of the text.
    const size_t firstLf = content.find('\n', pos);
    if (firstLf != std::string::npos && firstLf > pos && content[firstLf - 1] == '\r')
        ini.eol = "\r\n";
    // Splits at each LF and drops one CR before it. A final line without a line end is still a
    // line, but a trailing LF adds no empty line: a, LF, b, LF gives two lines, and so does a, LF,
    // b. An empty file gives no lines.
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        const size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos)
            end = content.size();
        if (end > pos && content[end - 1] == '\r')
            --end;
        ini.lines.push_back(content.substr(pos, end - pos));
        pos = next;
    }
    return 0;
}

// Replaces the file as a whole: a temporary file in the same folder, flushed to disk, then renamed
// over the old one. Returns ERROR_SUCCESS or the Windows error.
DWORD WriteIni(const std::string& path, const IniText& ini) {
    std::string target = path;
    struct stat st {};
    // A symbolic link is resolved so that the replacement lands on the file it names. When
    // realpath fails, the link's own path is used as given.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Write through a link to the file it names, as Windows would; the link stays a link.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            std::free(resolved);
        }
    }
    std::string data;
    if (ini.bom)
        data.append(kUtf8Bom, kUtf8BomSize);
    // Every line, the last one included, is followed by the line end, so a written file with lines
    // always ends with one.
    for (const std::string& line : ini.lines) {
        data += line;
        data += ini.eol;
    }
    // 0666 lets the umask decide, as for any new file.
    return winapi::ReplaceFileContent(target, data, 0666);
}

// ---- Queries ----

struct QueryResult {
    // list is true for a null section or a null key. Then names holds the names found and value is
    // not used. Otherwise value holds the found value or the trimmed default.
    bool list = false;
    std::vector<std::wstring> names;
    std::wstring value;
};

// Keeps the first spelling of each name and drops later names that differ only in case: [Main]
// followed by [MAIN] lists Main once. The folded forms are kept beside the names so each check is
// a plain comparison.
void AddUnique(std::vector<std::wstring>& names, std::vector<std::wstring>& folded, const std::string& name) {
    std::wstring wide = winapi::Utf8ToWide(name);
    std::wstring key = Fold(wide);
    for (const std::wstring& seen : folded) {
        if (seen == key)
            return;
    }
    folded.push_back(std::move(key));
    names.push_back(std::move(wide));
}

QueryResult Query(const std::string& path, const wchar_t* section, const wchar_t* key,
                  const wchar_t* defaultValue) {
    QueryResult result;
    result.list = section == nullptr || key == nullptr;
    // Only trailing blanks are removed from the default and leading ones stay, so " x " gives "
    // x".
    std::wstring fallback = defaultValue != nullptr ? defaultValue : L"";
    while (!fallback.empty() && IsBlankW(fallback.back()))
        fallback.pop_back();
    result.value = fallback;

    IniText ini;
    {
        // The lock covers only the read. Parsing works on the private copy after the lock is
        // released.
        std::lock_guard<std::mutex> lock(g_iniMutex);
        // Any read error, such as a directory or a denied file, answers with the default or an
        // empty list, the same as a missing file.
        if (ReadIni(path, ini) != 0)
            return result;
    }
    std::vector<std::wstring> seen;
    if (section == nullptr) {
        for (const std::string& line : ini.lines) {
            const LineInfo info = Classify(line);
            if (info.kind == LineKind::kSection)
                AddUnique(result.names, seen, info.name);
        }
        return result;
    }
    // The caller's names are trimmed and folded once here, while each line's name is folded as it
    // is met.
    const std::wstring wantedSection = Fold(TrimW(section));
    const std::wstring wantedKey = key != nullptr ? Fold(TrimW(key)) : std::wstring();
    bool inSection = false;
    for (const std::string& line : ini.lines) {
        const LineInfo info = Classify(line);
        if (info.kind == LineKind::kSection) {
            if (inSection)
                break;  // only the first section of the name counts
            inSection = SameName(info.name, wantedSection);
            continue;
        }
        // Comments and blank lines are skipped. A line without = still counts as a key, with an
        // empty value.
        if (!inSection || info.kind != LineKind::kEntry)
            continue;
        if (key == nullptr) {
            AddUnique(result.names, seen, info.name);
        } else if (SameName(info.name, wantedKey)) {
            result.value = winapi::Utf8ToWide(info.value);
            return result;
        }
    }
    return result;
}

// ---- Copying out, Windows' way ----

// Text in the caller's units, with the places where it may be cut (every place for wide text; the
// character boundaries for narrow text).
template <typename Char>
struct OutText {
    std::basic_string<Char> text;
    std::vector<size_t> cuts;  // empty: any place

    // Returns the longest prefix length, no greater than limit, that ends at an allowed cut. For
    // ANSI text with cuts 1, 3 and 4 (a two-byte character in the middle) and a limit of 2, it
    // returns 1, so the two-byte character is never split. It returns 0 when not even the first
    // character fits.
    size_t FitPrefix(size_t limit) const {
        if (text.size() <= limit)
            return text.size();
        if (cuts.empty())
            return limit;
        size_t best = 0;
        for (size_t cut : cuts) {
            if (cut > limit)
                break;
            best = cut;
        }
        return best;
    }
};

OutText<wchar_t> ToOut(const std::wstring& text) {
    return OutText<wchar_t>{text, {}};
}

// Converts one wide unit at a time and records the byte length after each one, so every cut falls
// between whole characters. A unit that fails to convert is left out.
OutText<char> ToOutAnsi(const std::wstring& text) {
    OutText<char> out;
    for (wchar_t c : text) {
        char buffer[16];
        const int got = WideCharToMultiByte(CP_ACP, 0, &c, 1, buffer, sizeof buffer, nullptr, nullptr);
        if (got <= 0)
            continue;
        out.text.append(buffer, static_cast<size_t>(got));
        out.cuts.push_back(out.text.size());
    }
    return out;
}

template <typename Char>
DWORD CopyValue(const OutText<Char>& value, Char* returned, DWORD size) {
    // A null or empty buffer gets nothing and 0 is returned. Otherwise at most size - 1 units are
    // copied, followed by a NUL. With size 4 and the value abcdef, it writes abc and a NUL and
    // returns 3.
    if (returned == nullptr || size == 0)
        return 0;
    const size_t count = value.FitPrefix(size - 1);
    std::copy(value.text.begin(), value.text.begin() + static_cast<std::ptrdiff_t>(count), returned);
    returned[count] = Char(0);
    return static_cast<DWORD>(count);
}

template <typename Char>
DWORD CopyList(const std::vector<OutText<Char>>& names, Char* returned, DWORD size) {
    if (returned == nullptr || size == 0)
        return 0;
    // A one-unit buffer can hold only the single NUL.
    if (size == 1) {
        returned[0] = Char(0);
        return 0;
    }
    // total counts each name together with its NUL; the whole list needs one more unit for the
    // closing NUL.
    size_t total = 0;
    for (const auto& name : names)
        total += name.text.size() + 1;
    if (total + 1 <= size) {
        size_t pos = 0;
        for (const auto& name : names) {
            std::copy(name.text.begin(), name.text.end(), returned + pos);
            pos += name.text.size();
            returned[pos++] = Char(0);
        }
        returned[pos] = Char(0);
        // An empty list still gets two NULs, and size is at least 2 here, so a caller scanning for
        // a double NUL stops at once.
        if (names.empty())
            returned[1] = Char(0);
        return static_cast<DWORD>(names.empty() ? 0 : total);
    }
    // Too small: the names that fit, the last one cut, and two NULs at the very end.
    const size_t room = size - 2;
    size_t pos = 0;
    for (const auto& name : names) {
        if (pos >= room)
            break;
        const size_t count = name.FitPrefix(room - pos);
        std::copy(name.text.begin(), name.text.begin() + static_cast<std::ptrdiff_t>(count), returned + pos);
        pos += count;
        // A cut name gets no NUL of its own; the padding and the two final NULs end it.
        if (count < name.text.size() || pos >= room)
            break;
        returned[pos++] = Char(0);
    }
    while (pos < room)
        returned[pos++] = Char(0);
    returned[size - 2] = Char(0);
    returned[size - 1] = Char(0);
    return static_cast<DWORD>(size - 2);
}

// Stops at the first non-digit, so 12abc gives 12. A value that does not start with a sign or
// digit, or a sign with no digit after it, gives the default.
UINT ParseLeadingInt(const std::wstring& value, INT defaultValue) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == L'-' || value[i] == L'+')) {
        negative = value[i] == L'-';
        ++i;
    }
    if (i >= value.size() || value[i] < L'0' || value[i] > L'9')
        return static_cast<UINT>(defaultValue);
    long long number = 0;
    for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
        // The magnitude is capped at INT_MAX + 1 while digits are read. This keeps long long from
        // overflowing and still lets -2147483648 come out exactly; a positive result is then
        // capped at INT_MAX. So 99999999999 gives INT_MAX, -99999999999 gives INT_MIN, and -1
        // gives 0xFFFFFFFF as a UINT.
        number = number * 10 + (value[i] - L'0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        number = INT_MAX;
    return static_cast<UINT>(static_cast<INT>(number));
}

// ---- Writes ----

bool HasLineBreak(const std::wstring& text) {
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

// Refuses texts that would read back differently. A line break would split the line, an = in the
// key would move the split point, and a key starting with ;, # or [ could read back as a comment
// or a section header. Write has already rejected a null section before this runs.
bool ValidForWrite(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    if (HasLineBreak(section))
        return false;
    if (key != nullptr) {
        const std::wstring trimmed = TrimW(key);
        if (HasLineBreak(key) || trimmed.find(L'=') != std::wstring::npos)
            return false;
        if (!trimmed.empty() && (trimmed[0] == L';' || trimmed[0] == L'#' || trimmed[0] == L'['))
            return false;
    }
    return value == nullptr || !HasLineBreak(value);
}

// Applies the change to the lines; false when nothing changes.
bool ApplyWrite(IniText& ini, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    const std::wstring sectionName = TrimW(section);
    const std::wstring wantedSection = Fold(sectionName);
    // headers ends with the line count, so the last section ends at the end of the file.
    std::vector<size_t> headers;  // every section header, and the end of the file
    std::vector<size_t> matching;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const LineInfo info = Classify(ini.lines[i]);
        if (info.kind != LineKind::kSection)
            continue;
        headers.push_back(i);
        if (SameName(info.name, wantedSection))
            matching.push_back(i);
    }
    headers.push_back(ini.lines.size());
    // Returns the first header after the given one, or the end of the file. With headers at 0 and
    // 5 in a 9-line file, the section at 0 ends at 5 and the section at 5 ends at 9.
    auto sectionEnd = [&headers](size_t header) {
        for (size_t h : headers) {
            if (h > header)
                return h;
        }
        return headers.back();
    };

    if (key == nullptr) {
        if (matching.empty())
            return false;
        // A null key removes every section of that name, not only the first, each with all its
        // lines up to the next header. Erasing from the last one backwards keeps the earlier
        // indices valid.
        for (auto it = matching.rbegin(); it != matching.rend(); ++it) {
            ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(*it),
                            ini.lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd(*it)));
        }
        return true;
    }

    const std::wstring keyName = TrimW(key);
    const std::wstring wantedKey = Fold(keyName);
    // A missing section is appended at the end of the file together with its entry. Deleting from
    // a missing section changes nothing.
    if (matching.empty()) {
        if (value == nullptr)
            return false;
        ini.lines.push_back("[" + winapi::WideToUtf8(sectionName) + "]");
        ini.lines.push_back(winapi::WideToUtf8(keyName) + "=" + winapi::WideToUtf8(value));
        return true;
    }
    // Only the first section of the name is edited, the same one Query reads.
    const size_t begin = matching.front() + 1;
    const size_t end = sectionEnd(matching.front());
    std::vector<size_t> found;
    // lastContent follows the last non-blank line of the section, which is the header itself when
    // the section is empty. A new key goes right after it, so blank lines that separate it from
    // the next section stay below the new key.
    size_t lastContent = matching.front();
    for (size_t i = begin; i < end; ++i) {
        const LineInfo info = Classify(ini.lines[i]);
        if (info.kind != LineKind::kBlank)
            lastContent = i;
        if (info.kind == LineKind::kEntry && SameName(info.name, wantedKey))
            found.push_back(i);
    }
    if (value == nullptr) {
        if (found.empty())
            return false;
        // Deleting removes every entry of that key in the first section, from the last backwards
        // so the indices stay valid.
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        return true;
    }
    if (!found.empty()) {
        std::string& line = ini.lines[found.front()];
        // The stored key keeps its spelling, but the line is rebuilt, so blanks around = and
        // quotes around the old value are lost. When the rebuilt line equals the old one, false
        // reports no change and the file is not written.
        const std::string replacement = Classify(line).name + "=" + winapi::WideToUtf8(value);
        if (replacement == line)
            return false;
        line = replacement;
        return true;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                     winapi::WideToUtf8(keyName) + "=" + winapi::WideToUtf8(value));
    return true;
}

BOOL Write(const std::string& path, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    if (section == nullptr) {
        if (key == nullptr && value == nullptr) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidForWrite(section, key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Validation runs before the lock, and the read, the edit and the write all run under it, so
    // two writers in this process cannot lose each other's change.
    std::lock_guard<std::mutex> lock(g_iniMutex);
    IniText ini;
    const int readError = ReadIni(path, ini);
    DWORD error = readError == 0        ? ERROR_SUCCESS
                  : readError == ENOENT ? ERROR_PATH_NOT_FOUND
                                        : winapi::posix::ErrorFromErrno(readError);
    // An unchanged file is not rewritten and the call still succeeds. A missing file is created
    // only when ApplyWrite has added lines.
    if (error == ERROR_SUCCESS && ApplyWrite(ini, section, key, value))
        error = WriteIni(path, ini);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ANSI texts of the A forms as wide text; null stays null.
struct AnsiArg {
    // An empty text becomes an empty wide text, not null, which matters because null selects
    // listing or deleting. The first call measures the length with its terminator, the buffer is
    // sized to that, and the terminator is trimmed afterwards. A text that fails to convert also
    // becomes empty, not null.
    explicit AnsiArg(LPCSTR text) : m_null(text == nullptr) {
        if (text == nullptr || text[0] == '\0')
            return;
        const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (size <= 0)
            return;
        m_text.resize(static_cast<size_t>(size));
        MultiByteToWideChar(CP_ACP, 0, text, -1, &m_text[0], size);
        m_text.resize(static_cast<size_t>(size - 1));
    }
    const wchar_t* Get() const { return m_null ? nullptr : m_text.c_str(); }

private:
    bool m_null;
    std::wstring m_text;
};

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
    // A null file name gives an empty path, which reads as a missing file, so the caller gets the
    // default or an empty list.
    const std::string path = fileName != nullptr ? winapi::ToNativePath(fileName) : std::string();
    const QueryResult result = Query(path, section, key, defaultValue);
    // Success is reported even when the file was missing or unreadable; the returned count is the
    // only result.
    SetLastError(ERROR_SUCCESS);
    if (!result.list)
        return CopyValue(ToOut(result.value), returned, size);
    std::vector<OutText<wchar_t>> names;
    for (const std::wstring& name : result.names)
        names.push_back(ToOut(name));
    return CopyList(names, returned, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                               LPCSTR fileName) {
    const std::string path = fileName != nullptr ? winapi::ToNativePathA(fileName) : std::string();
    const AnsiArg sectionW(section);
    const AnsiArg keyW(key);
    const AnsiArg defaultW(defaultValue);
    const QueryResult result = Query(path, sectionW.Get(), keyW.Get(), defaultW.Get());
    SetLastError(ERROR_SUCCESS);
    if (!result.list)
        return CopyValue(ToOutAnsi(result.value), returned, size);
    std::vector<OutText<char>> names;
    for (const std::wstring& name : result.names)
        names.push_back(ToOutAnsi(name));
    return CopyList(names, returned, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr)
        return static_cast<UINT>(defaultValue);
    // An empty default is passed, so a missing key gives an empty value, and ParseLeadingInt then
    // falls back to defaultValue.
    const QueryResult result = Query(winapi::ToNativePath(fileName), section, key, L"");
    return ParseLeadingInt(result.value, defaultValue);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr)
        return static_cast<UINT>(defaultValue);
    const AnsiArg sectionW(section);
    const AnsiArg keyW(key);
    const QueryResult result = Query(winapi::ToNativePathA(fileName), sectionW.Get(), keyW.Get(), L"");
    return ParseLeadingInt(result.value, defaultValue);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // This layer only rejects a null file name; Write sets the last error for everything else.
    return Write(winapi::ToNativePath(fileName), section, key, value);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const AnsiArg sectionW(section);
    const AnsiArg keyW(key);
    const AnsiArg valueW(value);
    return Write(winapi::ToNativePathA(fileName), sectionW.Get(), keyW.Get(), valueW.Get());
}

#include "update/DownloadTask.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>

#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/WinInet.h"
#include "update/UpdateMessages.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DiskSpace.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/UpdateTempFolder.h"

namespace {

constexpr char kLogTag[] = "Update";
constexpr wchar_t kPartSuffix[] = L".download";
constexpr DWORD kLengthBufferBytes = 64;
constexpr int kMaxRedirects = 5;

void CopyText(wchar_t* target, const std::wstring& text) {
    const std::size_t length = std::min<std::size_t>(text.size(), DownloadTask::kTextChars - 1);
    std::wmemcpy(target, text.c_str(), length);
    target[length] = L'\0';
}

struct Origin {
    std::wstring scheme;
    std::wstring host;
    std::wstring port;
    bool operator==(const Origin& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// The origin of an http or https address; nothing for any other text, or one whose host part is unclear
// (user information, blanks, backslashes or control characters).
std::optional<Origin> OriginOf(const std::wstring& address) {
    for (wchar_t c : address) {
        if (c <= L' ' || c == L'\\' || c == 0x7F) {
            return std::nullopt;
        }
    }
    const std::size_t separator = address.find(L"://");
    if (separator == std::wstring::npos) {
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = Lower(address.substr(0, separator));
    if (origin.scheme != L"http" && origin.scheme != L"https") {
        return std::nullopt;
    }
    const std::size_t start = separator + 3;
    const std::size_t end = address.find_first_of(L"/?#", start);
    const std::wstring authority =
        address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (authority.empty() || authority.find(L'@') != std::wstring::npos) {
        return std::nullopt;
    }
    const std::size_t colon = authority.rfind(L':');
    const std::size_t bracket = authority.rfind(L']');
    if (colon != std::wstring::npos && (bracket == std::wstring::npos || colon > bracket)) {
        origin.host = Lower(authority.substr(0, colon));
        origin.port = authority.substr(colon + 1);
    } else {
        origin.host = Lower(authority);
    }
    if (origin.port.empty()) {
        origin.port = origin.scheme == L"https" ? L"443" : L"80";
    }
    if (origin.host.empty() || origin.port.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return std::nullopt;
    }
    return origin;
}

// 127.0.0.0/8 written as four decimal numbers without leading zeros, [::1] or localhost (any case; already
// lower case here). The transfer reads any other form (a leading zero, octal or hexadecimal, fewer parts, a
// trailing dot) as a host name, which a name server may resolve to any machine.
bool IsLoopbackHost(const std::wstring& host) {
    if (host == L"localhost" || host == L"[::1]") {
        return true;
    }
    int parts = 0;
    int first = -1;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find(L'.', start), host.size());
        const std::wstring part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of(L"0123456789") != std::wstring::npos ||
            (part.size() > 1 && part[0] == L'0') || std::stoi(part) > 255) {
            return false;
        }
        if (parts == 0) {
            first = std::stoi(part);
        }
        ++parts;
        start = dot + 1;
    }
    return parts == 4 && first == 127;
}

// Whether `reference` begins with a scheme ("https:"), as RFC 3986 reads one.
bool HasScheme(const std::wstring& reference) {
    const std::size_t colon = reference.find(L':');
    if (colon == std::wstring::npos || colon == 0 || reference[0] > 0x7F || !std::iswalpha(reference[0])) {
        return false;
    }
    return std::all_of(
        reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon),
        [](wchar_t c) { return c <= 0x7F && (std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.'); });
}

// A reference that names a host of its own, as an absolute address (the base's scheme before "//host");
// empty for one that names none.
std::wstring WithOwnHost(const std::wstring& base, const std::wstring& reference) {
    if (HasScheme(reference)) {
        return reference;
    }
    if (reference.rfind(L"//", 0) == 0) {
        const std::size_t colon = base.find(L':');
        return colon == std::wstring::npos ? std::wstring() : base.substr(0, colon + 1) + reference;
    }
    return std::wstring();
}

// The address a Location header names, read against the address that answered with it; empty when it names
// none. A host of its own must come out as written: the transfer's reader turns "127.1" or "0x7f.0.0.1" into
// a loopback number, and only a host written plainly may be reached over http.
std::wstring ResolveLocation(const std::wstring& base, const std::wstring& location) {
    DWORD length = 0;
    if (InternetCombineUrlW(base.c_str(), location.c_str(), nullptr, &length, 0) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return std::wstring();
    }
    std::wstring next(length, L'\0');
    if (!InternetCombineUrlW(base.c_str(), location.c_str(), next.data(), &length, 0)) {
        return std::wstring();
    }
    next.resize(length);
    const std::wstring written = WithOwnHost(base, location);
    if (!written.empty()) {
        const std::optional<Origin> asWritten = OriginOf(written);
        const std::optional<Origin> asRead = OriginOf(next);
        if (!asWritten || !asRead || !(*asWritten == *asRead)) {
            return std::wstring();
        }
    }
    return next;
}

// A Content-Length text as a number; nothing when it is not wholly decimal digits that fit.
std::optional<unsigned long long> LengthOf(const wchar_t* text) {
    unsigned long long value = 0;
    if (*text == L'\0') {
        return std::nullopt;
    }
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        if (*c < L'0' || *c > L'9' || value > (~0ULL - 9) / 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long long>(*c - L'0');
    }
    return value;
}

// Closes the session and request handles and the file, whatever was opened.
struct Transfer {
    HINTERNET session = nullptr;
    HINTERNET request = nullptr;
    std::FILE* output = nullptr;
    ~Transfer() {
        if (request != nullptr) {
            InternetCloseHandle(request);
        }
        if (session != nullptr) {
            InternetCloseHandle(session);
        }
        if (output != nullptr) {
            std::fclose(output);
        }
    }
    // Closes the file; false when what was written could not be flushed.
    bool CloseFile() {
        const bool ok = std::fclose(output) == 0;
        output = nullptr;
        return ok;
    }
};

}  // namespace

DownloadTask::DownloadTask(HWND notify, const std::wstring& url, const std::wstring& programFolder)
    : hThread(nullptr),
      running(false),
      url{},
      programFolder{},
      notify(notify),
      m_Active(false),
      m_EndMessage(0),
      m_EndWParam(0) {
    CopyText(this->url, url);
    CopyText(this->programFolder, programFolder);
}

DownloadTask::~DownloadTask() {
    Stop();
}

bool DownloadTask::IsBusy() const {
    return m_Active;
}

bool DownloadTask::Start() {
    if (IsBusy()) {
        return false;
    }
    if (hThread != nullptr) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
        hThread = nullptr;
    }
    // Set before the thread runs, so that a Stop right after Start finds it set and clears it.
    running = true;
    m_Active = true;
    hThread = CreateThread(nullptr, 0, &DownloadTask::ThreadProc, this, 0, nullptr);
    if (hThread == nullptr) {
        running = false;
        m_Active = false;
        return false;
    }
    return true;
}

void DownloadTask::Stop() {
    running = false;
    if (hThread != nullptr) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
        hThread = nullptr;
    }
}

void DownloadTask::Retarget(HWND notify, const std::wstring& url) {
    this->notify = notify;
    CopyText(this->url, url);
}

void DownloadTask::Post(UINT message, WPARAM wParam) {
    PostMessageW(notify, message, wParam, 0);
}

DWORD WINAPI DownloadTask::ThreadProc(LPVOID argument) {
    auto* task = static_cast<DownloadTask*>(argument);
    task->m_EndMessage = 0;
    task->m_EndWParam = 0;
    try {
        // Opened once and written through: what is put at "tmp" meanwhile is never written into.
        CUpdateTempFolder temp;
        if (!temp.Open(task->programFolder, CUpdateTempFolder::WhenMissing::kMake)) {
            VESK_LOG(warn, kLogTag, "update package not downloaded: \"tmp\" is not the client's own folder");
            task->End(WM_UPDATE_DOWNLOAD_FAILED);
        } else {
            const std::wstring file = temp.PathOf(kPackageName);
            if (FileOps::FileExist(file.c_str()) == 1 && FileOps::DeleteFileW(file.c_str()) == 0) {
                task->End(WM_UPDATE_DOWNLOAD_FAILED);
            } else {
                task->DownloadFile(task->url, file.c_str());
            }
        }
    } catch (const std::exception& error) {
        VESK_LOG(err, kLogTag, "update download failed: {}", error.what());
        task->End(WM_UPDATE_DOWNLOAD_FAILED);
    }
    const UINT ending = task->running ? task->m_EndMessage : 0;
    // No longer busy before the window hears of the end: a download it starts on hearing it is not refused
    // (Start waits for this thread's last steps).
    task->m_Active = false;
    if (ending != 0) {
        task->Post(ending, task->m_EndWParam);
    }
    return 0;
}

bool DownloadTask::End(UINT message, WPARAM wParam) {
    m_EndMessage = message;
    m_EndWParam = wParam;
    return message == WM_UPDATE_DOWNLOAD_DONE;
}

bool DownloadTask::IsAllowedAddress(const std::wstring& url) {
    const std::optional<Origin> origin = OriginOf(url);
    if (!origin) {
        return false;
    }
    return origin->scheme == L"https" || IsLoopbackHost(origin->host);
}

std::string DownloadTask::HostOf(const std::wstring& url) {
    const std::optional<Origin> origin = OriginOf(url);
    return origin ? CCharacterConversion::GetUtf8FromeUnicode(origin->host) : std::string();
}

bool DownloadTask::IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::wstring> DownloadTask::NextHop(const std::wstring& from, const std::wstring& location,
                                                  const char* request) {
    const std::wstring next = ResolveLocation(from, location);
    const std::optional<Origin> origin = OriginOf(from);
    const std::optional<Origin> target = OriginOf(next);
    if (!target || (origin && origin->scheme == L"https" && target->scheme != L"https") ||
        !IsAllowedAddress(next)) {
        VESK_LOG(warn, kLogTag, "{}: redirect to \"{}\" refused", request,
                 HostOf(next.empty() ? WithOwnHost(from, location) : next));
        return std::nullopt;
    }
    return next;
}

bool DownloadTask::DownloadFile(const wchar_t* url, const wchar_t* file) {
    if (!IsAllowedAddress(url)) {
        VESK_LOG(warn, kLogTag,
                 "update package refused: \"{}\" is reached neither over https nor on this machine",
                 HostOf(url));
        return End(WM_UPDATE_DOWNLOAD_FAILED);
    }
    Transfer transfer;
    transfer.session = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (transfer.session == nullptr) {
        return End(WM_UPDATE_DOWNLOAD_FAILED);
    }
    // Redirects are followed here rather than by the transfer, so that every hop is checked as the first
    // address was: a download host is allowed, a step down from https to http is not.
    std::wstring address = url;
    for (int hop = 0;; ++hop) {
        transfer.request = InternetOpenUrlW(transfer.session, address.c_str(), nullptr, 0,
                                            INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
        if (transfer.request == nullptr) {
            VESK_LOG(warn, kLogTag, "update package: no reply (error {})", GetLastError());
            return End(WM_UPDATE_DOWNLOAD_FAILED);
        }
        DWORD status = 0;
        DWORD statusSize = sizeof status;
        if (!HttpQueryInfoW(transfer.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &statusSize, nullptr)) {
            return End(WM_UPDATE_DOWNLOAD_FAILED);
        }
        if (status == 200) {
            break;
        }
        wchar_t location[kTextChars] = {};
        DWORD locationSize = sizeof location;
        if (!IsRedirect(status) || hop >= kMaxRedirects ||
            !HttpQueryInfoW(transfer.request, HTTP_QUERY_LOCATION, location, &locationSize, nullptr)) {
            VESK_LOG(warn, kLogTag, "update package: status {} after {} redirects", status, hop);
            return End(WM_UPDATE_DOWNLOAD_FAILED);
        }
        const std::optional<std::wstring> next = NextHop(address, location, "update package");
        if (!next) {
            return End(WM_UPDATE_DOWNLOAD_FAILED);
        }
        InternetCloseHandle(transfer.request);
        transfer.request = nullptr;
        address = *next;
    }
    wchar_t lengthText[kLengthBufferBytes / sizeof(wchar_t)] = {};
    DWORD lengthSize = sizeof lengthText;
    std::optional<unsigned long long> size;
    if (HttpQueryInfoW(transfer.request, HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr)) {
        size = LengthOf(lengthText);
    }
    if (!size || *size == 0) {
        // Without a length nothing tells a whole package from a cut one.
        VESK_LOG(warn, kLogTag, "update package: no Content-Length");
        return End(WM_UPDATE_DOWNLOAD_FAILED);
    }
    Post(WM_UPDATE_DOWNLOAD_SIZE, static_cast<WPARAM>(static_cast<DWORD>(*size)));

    const std::wstring partPath = std::wstring(file) + kPartSuffix;
    // Held against its disk before a byte of it is written, with what other downloads of the client still
    // expect to write there.
    diskspace::DiskReservation room;
    switch (room.Hold(winapi::ToNativePath(partPath), *size)) {
        case diskspace::HoldResult::kHeld:
            break;
        case diskspace::HoldResult::kNoRoom:
            VESK_LOG(warn, kLogTag, "update package of {} bytes does not fit on the disk of its folder",
                     *size);
            return End(WM_UPDATE_DOWNLOAD_FAILED, kUpdateDownloadDiskFull);
        case diskspace::HoldResult::kSpaceUnknown:
            // Not a full disk: the plain failure, with why in the log.
            VESK_LOG(warn, kLogTag, "update package: the free space of its folder's disk cannot be read");
            return End(WM_UPDATE_DOWNLOAD_FAILED, kUpdateDownloadFailed);
    }
    transfer.output = std::fopen(winapi::ToNativePath(partPath).c_str(), "w+b");
    if (transfer.output == nullptr) {
        return End(WM_UPDATE_DOWNLOAD_FAILED);
    }
    unsigned long long received = 0;
    bool complete = false;
    bool failed = false;
    bool diskFull = false;
    char buffer[kReadBytes];
    while (running) {
        DWORD read = 0;
        if (!InternetReadFile(transfer.request, buffer, kReadBytes, &read)) {
            failed = true;
            break;
        }
        if (read == 0) {
            break;
        }
        if (read > *size - received) {
            VESK_LOG(warn, kLogTag, "update package: more than the {} bytes announced", *size);
            failed = true;
            break;
        }
        if (std::fwrite(buffer, 1, read, transfer.output) != read) {
            diskFull = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
            failed = true;
            break;
        }
        room.Wrote(read);
        received += read;
        if (running) {
            Post(WM_UPDATE_DOWNLOAD_PROGRESS, static_cast<WPARAM>(static_cast<DWORD>(received)));
        }
        if (received >= *size) {
            complete = true;
            break;
        }
    }
    const bool flushed = transfer.CloseFile();
    if (!flushed && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        diskFull = true;
    }
    if (!running) {
        // Stopped by the owner, which no longer listens.
        FileOps::DeleteFileW(partPath.c_str());
        return false;
    }
    if (!complete || failed || !flushed || FileOps::MoveFileW(partPath.c_str(), file, 1) == 0) {
        VESK_LOG(warn, kLogTag, "update package incomplete: {} of {} bytes", received, *size);
        FileOps::DeleteFileW(partPath.c_str());
        return End(WM_UPDATE_DOWNLOAD_FAILED, diskFull ? kUpdateDownloadDiskFull : kUpdateDownloadFailed);
    }
    End(WM_UPDATE_DOWNLOAD_DONE);
    return true;
}

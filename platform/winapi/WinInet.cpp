/*
 * Implements the WinInet download calls over libcurl's multi interface, driven on the caller's own
 * thread. A session handle holds only the agent name. InternetOpenUrlW builds a Request that owns
 * its easy and multi handles, registers the static callbacks with the Request as their data, and
 * drives the transfer until the final reply's headers are in. The header callback fills status and
 * headers; the body callback appends to a pending buffer that InternetReadFile drains, pausing the
 * transfer while a mebibyte waits unread. Both handle kinds share a base with a kind tag that is
 * checked before every cast.
 */
#include "platform/winapi/WinInet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace {

// How long one wait in Drive blocks for socket activity before performing again.
constexpr long kPollMs = 500;
constexpr long kMaxRedirects = 10;
// Received bytes kept for the reader before the transfer is paused.
constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

// Tags the concrete type behind an HINTERNET, so each entry point can refuse the wrong kind before
// its static_cast.
enum class Kind { kSession, kRequest };

// Base of both handle kinds; its virtual destructor lets InternetCloseHandle delete either kind
// through a Handle pointer.
struct Handle {
    explicit Handle(Kind kind) : kind(kind) {}
    virtual ~Handle() = default;
    const Kind kind;
};

struct Session : Handle {
    Session() : Handle(Kind::kSession) {}
    // UTF-8 User-Agent text; when empty, the option is not set on requests.
    std::string agent;
};

// Each byte passes to tolower as unsigned char, so bytes above 127 never reach it as negative
// values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips blanks, tabs and line breaks from both ends; a text of only those gives an empty string.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return std::string();
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Maps a failed transfer's libcurl code to the WinInet error the header promises; any code not
// listed becomes ERROR_INTERNET_CONNECTION_ABORTED.
DWORD ErrorOf(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return ERROR_INTERNET_SEC_CERT_ERRORS;
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

struct Request : Handle {
    Request() : Handle(Kind::kRequest) {}
    // Takes the easy handle out of the multi before cleaning up either one; each step is skipped
    // for a handle never created, so a half-built Request is freed as well.
    ~Request() override {
        if (multi != nullptr && easy != nullptr) {
            curl_multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        curl_slist_free_all(extraHeaders);
    }

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* extraHeaders = nullptr;
    // Set from INTERNET_FLAG_NO_AUTO_REDIRECT; TakeHeaderLine needs it to tell a followed
    // redirect's headers from the final ones.
    bool followRedirects = true;

    // The reply being received: its status and headers (a new status line starts them again).
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // Becomes true once the final reply's header block has ended or its body has begun;
    // InternetOpenUrlW drives the transfer until then.
    bool headersDone = false;

    // Received body bytes; those before `taken` were already copied out by InternetReadFile and
    // are erased only when more data arrives.
    std::string pending;
    std::size_t taken = 0;
    // True while OnBody has refused data because kMaxPendingBytes were unread; InternetReadFile
    // resumes the transfer once nothing is left to read.
    bool paused = false;
    // Set together with `result` when the multi handle reports the transfer done, whether it
    // succeeded or failed.
    bool finished = false;
    CURLcode result = CURLE_OK;

    // Linear search by exact name that returns the first match; callers pass lowercase names
    // because stored names are lowered.
    const std::string* FindHeader(const std::string& name) const {
        for (const auto& header : headers) {
            if (header.first == name) {
                return &header.second;
            }
        }
        return nullptr;
    }

    void TakeHeaderLine(const std::string& line) {
        // A status line starts a new reply (after an interim 100 or a followed redirect), so
        // earlier headers are dropped; "HTTP/1.1 404 Not Found" gives 404, and a line with no
        // blank gives 0.
        if (line.rfind("HTTP/", 0) == 0) {
            headers.clear();
            const auto space = line.find(' ');
            status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
            return;
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty()) {
            // The end of one reply's headers: an interim reply or a followed redirect is not the reply.
            const bool interim = status >= 100 && status < 200;
            // Counts as redirected only when libcurl will follow it: a 3xx status, following
            // switched on, and a Location to go to; otherwise the 3xx reply is the final one.
            const bool redirected =
                followRedirects && status >= 300 && status < 400 && FindHeader("location");
            if (!interim && !redirected) {
                headersDone = true;
            }
            return;
        }
        // A line without a colon is ignored; the name is lowered and both sides are trimmed, so
        // "Content-Length: 42" is stored as content-length and 42.
        const auto colon = trimmed.find(':');
        if (colon != std::string::npos) {
            headers.emplace_back(Lower(Trim(trimmed.substr(0, colon))), Trim(trimmed.substr(colon + 1)));
        }
    }

    // Drains every message the multi handle has queued; only the done message matters, as this
    // multi holds one transfer.
    void CollectEnd() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
    }

    // Unread bytes: the first `taken` bytes of pending were already handed out.
    std::size_t Available() const { return pending.size() - taken; }

    // Runs the transfer until `done` holds or the transfer has ended. False when the driving itself failed.
    template <typename Done>
    bool Drive(Done done) {
        // `done` is checked before the first perform, so a condition already met returns at once
        // without touching the network.
        while (!done() && !finished) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                return false;
            }
            CollectEnd();
            // Checked again before polling, so a condition met by this perform does not wait up to
            // kPollMs.
            if (done() || finished) {
                break;
            }
            // Waits up to kPollMs for activity on the transfer's sockets, after which the loop
            // performs again.
            if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
                return false;
            }
        }
        return true;
    }

    // libcurl passes one header line at a time, line break included; returning the full size tells
    // it the line was taken.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        static_cast<Request*>(self)->TakeHeaderLine(std::string(data, size * count));
        return size * count;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<Request*>(self);
        // Returning CURL_WRITEFUNC_PAUSE makes libcurl keep this chunk and deliver it again after
        // the transfer resumes, so no data is dropped while the reader lags.
        if (request->Available() >= kMaxPendingBytes) {
            request->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Bytes already read are dropped only here, before appending, so pending does not keep
        // growing with data already handed out.
        if (request->taken > 0) {
            request->pending.erase(0, request->taken);
            request->taken = 0;
        }
        request->pending.append(data, size * count);
        // A body means the headers before it were the reply's.
        request->headersDone = true;
        return size * count;
    }
};

// curl_global_init runs once per process, on the first session opened, whichever thread opens it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// True only when libcurl parses `url` as a whole address whose scheme, in any case, is http or
// https; a relative or unparsable text gives false.
bool IsWebAddress(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return false;
    }
    char* scheme = nullptr;
    bool web = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        const std::string lowered = Lower(scheme);
        web = lowered == "http" || lowered == "https";
    }
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return web;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `address` with every byte an address cannot hold written as "%" and two hexadecimal digits, in every
// part alike: what RFC 3986 allows (unreserved and reserved characters, and "%" that starts an escape)
// stays, a blank becomes "%20" wherever it stands, and so do control characters, bytes beyond ASCII and
// a "%" that starts no escape.
std::string PercentEncoded(const std::string& address) {
    // The unreserved and reserved marks of RFC 3986; letters and digits are tested separately.
    static const std::string kAllowed = "-._~:/?#[]@!$&'()*+,;=";
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto byte = static_cast<unsigned char>(address[i]);
        // A % stays only when two hexadecimal digits follow it, so "%41" is kept and "%zz" becomes
        // "%25zz".
        const bool escape =
            byte == '%' && i + 2 < address.size() && IsHexDigit(address[i + 1]) && IsHexDigit(address[i + 2]);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') ||
                           kAllowed.find(static_cast<char>(byte)) != std::string::npos;
        if (plain || escape) {
            encoded += static_cast<char>(byte);
        } else {
            // For example, a blank (0x20) becomes %20 and the UTF-8 byte 0xC3 becomes %C3, using
            // uppercase hexadecimal digits.
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

// The request header lines of `headers`, split at line breaks.
std::vector<std::string> HeaderLines(LPCWSTR headers, DWORD length) {
    std::vector<std::string> lines;
    if (headers == nullptr) {
        return lines;
    }
    // (DWORD)-1 means a NUL-terminated text; any other length is taken in characters.
    const std::wstring text =
        length == static_cast<DWORD>(-1) ? std::wstring(headers) : std::wstring(headers, length);
    std::size_t start = 0;
    while (start < text.size()) {
        // A CR LF pair ends a line at the CR and leaves an empty line at the LF, which the empty
        // check below drops, as it drops lines of only blanks.
        std::size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        // Each line is converted to UTF-8 on its own and trimmed before libcurl gets it.
        const std::string line = Trim(winapi::WideToUtf8(text.substr(start, end - start)));
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

// The access type, proxy and flags are ignored; the session records only the agent, and the caller
// frees it with InternetCloseHandle.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD) {
    GlobalInit();
    auto* session = new Session;
    if (agent != nullptr) {
        session->agent = winapi::WideToUtf8(agent);
    }
    return session;
}

HINTERNET InternetOpenUrlW(HINTERNET internet, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR) {
    // The kind tag is read through the base before the static_cast to Session further down.
    auto* session = static_cast<Handle*>(internet);
    if (session == nullptr || session->kind != Kind::kSession || url == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string address = winapi::WideToUtf8(url);
    // Only http and https are attempted; another scheme or an unparsable address is refused before
    // any libcurl handle exists.
    if (!IsWebAddress(address)) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    // Held by unique_ptr, so every failure return below frees the Request and its libcurl handles;
    // it is released only on success.
    auto request = std::make_unique<Request>();
    request->followRedirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    request->easy = curl_easy_init();
    request->multi = curl_multi_init();
    if (request->easy == nullptr || request->multi == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (const std::string& line : HeaderLines(headers, headersLength)) {
        request->extraHeaders = curl_slist_append(request->extraHeaders, line.c_str());
    }
    CURL* easy = request->easy;
    const std::string& agent = static_cast<Session*>(session)->agent;
    // The address and every redirect are limited to http and https, with at most kMaxRedirects
    // hops, and peer certificates and host names are verified. NOSIGNAL keeps libcurl's timeouts
    // from using signals. The low-speed pair fails a transfer that moves less than one byte per
    // second for kReceiveTimeoutMs / 1000 seconds, which is 30 with the header's value.
    bool ok =
        curl_easy_setopt(easy, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request->followRedirects ? 1L : 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, winapi::kConnectTimeoutMs) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, winapi::kReceiveTimeoutMs / 1000) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Request::OnHeader) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::OnBody) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get()) == CURLE_OK;
    if (ok && !agent.empty()) {
        ok = curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    }
    // libcurl keeps a pointer to the header list rather than a copy, so the Request owns the list
    // until its destructor frees it.
    if (ok && request->extraHeaders != nullptr) {
        ok = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->extraHeaders) == CURLE_OK;
    }
    // easy is cleaned up and nulled here because it was never added to the multi; the destructor
    // then frees only the multi and the header list.
    if (!ok || curl_multi_add_handle(request->multi, easy) != CURLM_OK) {
        curl_easy_cleanup(request->easy);
        request->easy = nullptr;
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    Request& pending = *request;
    // Blocks on this thread until the final reply's headers are in or the transfer has ended.
    if (!pending.Drive([&pending] { return pending.headersDone; })) {
        SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
        return nullptr;
    }
    // The transfer ended before any final headers arrived; a libcurl failure is mapped through
    // ErrorOf.
    if (!pending.headersDone && pending.result != CURLE_OK) {
        SetLastError(ErrorOf(pending.result));
        return nullptr;
    }
    if (!pending.headersDone) {
        // Ended without a reply.
        SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
        return nullptr;
    }
    // Ownership passes to the caller, who frees the handle with InternetCloseHandle.
    return request.release();
}

BOOL HttpQueryInfoW(HINTERNET handle, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD) {
    auto* base = static_cast<Handle*>(handle);
    if (base == nullptr || base->kind != Kind::kRequest || bufferLength == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* request = static_cast<Request*>(base);
    // The low word picks the item; the high bits carry modifiers such as HTTP_QUERY_FLAG_NUMBER.
    const DWORD level = infoLevel & 0xFFFF;
    const bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    std::string value;
    if (level == HTTP_QUERY_STATUS_CODE) {
        // The status of the last status line seen, for example 200; with redirects followed, that
        // is the final reply's status.
        value = std::to_string(request->status);
    } else if (level == HTTP_QUERY_CONTENT_LENGTH || level == HTTP_QUERY_LOCATION) {
        const std::string* header =
            request->FindHeader(level == HTTP_QUERY_LOCATION ? "location" : "content-length");
        if (header == nullptr) {
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return FALSE;
        }
        value = *header;
    } else {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (number) {
        // The required size is written back so the caller can retry with a larger buffer.
        if (*bufferLength < sizeof(DWORD) || buffer == nullptr) {
            *bufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // A value that is not a number gives 0, and text after the digits is ignored.
        const DWORD parsed = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        std::memcpy(buffer, &parsed, sizeof parsed);
        *bufferLength = sizeof(DWORD);
        return TRUE;
    }
    const std::wstring text = winapi::Utf8ToWide(value);
    // Bytes including the NUL: status 404 is three characters plus the NUL, so 8 bytes where
    // wchar_t is 2 bytes and 16 where it is 4.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *bufferLength = needed - sizeof(wchar_t);
    return TRUE;
}

BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD toRead, LPDWORD read) {
    auto* base = static_cast<Handle*>(handle);
    if (base == nullptr || base->kind != Kind::kRequest || read == nullptr ||
        (buffer == nullptr && toRead > 0)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* request = static_cast<Request*>(base);
    *read = 0;
    if (toRead == 0) {
        return TRUE;
    }
    // Only an empty buffer resumes a paused transfer and drives it; bytes already waiting are
    // returned without touching the network.
    if (request->Available() == 0) {
        if (request->paused) {
            request->paused = false;
            // Resuming lets libcurl deliver again the chunk OnBody refused; paused is cleared
            // first so OnBody can pause again if it runs during this call.
            curl_easy_pause(request->easy, CURLPAUSE_CONT);
        }
        // Drive stops at the first received byte or at the end of the transfer.
        if (!request->Drive([request] { return request->Available() > 0; })) {
            SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
            return FALSE;
        }
    }
    const std::size_t count = std::min<std::size_t>(toRead, request->Available());
    // With nothing left and nothing coming, the transfer has ended. A failure is reported only
    // once pending is empty, so bytes received before it can still be read; a clean end gives TRUE
    // with *read 0.
    if (count == 0) {
        if (request->finished && request->result != CURLE_OK) {
            SetLastError(request->result == CURLE_OPERATION_TIMEDOUT ? ERROR_INTERNET_TIMEOUT
                                                                     : ERROR_INTERNET_CONNECTION_ABORTED);
            return FALSE;
        }
        return TRUE;
    }
    // Bytes are copied out from `taken` onward; OnBody erases them later.
    std::memcpy(buffer, request->pending.data() + request->taken, count);
    request->taken += count;
    *read = static_cast<DWORD>(count);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    auto* base = static_cast<Handle*>(handle);
    if (base == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The virtual destructor runs Request's libcurl cleanup; a Session only frees its agent text.
    delete base;
    return TRUE;
}

BOOL InternetCombineUrlW(LPCWSTR baseUrl, LPCWSTR relativeUrl, LPWSTR buffer, LPDWORD bufferLength, DWORD) {
    if (baseUrl == nullptr || relativeUrl == nullptr || bufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Encoded before the library reads them: it refuses a blank in an absolute address, and writes one in a
    // reference's query as "+", which RFC 3986 reads as a plus sign.
    const std::string base = PercentEncoded(winapi::WideToUtf8(baseUrl));
    const std::string reference = PercentEncoded(winapi::WideToUtf8(relativeUrl));
    std::string combined;
    // The base must be a whole http or https address; a relative base is refused.
    if (!IsWebAddress(base)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    if (reference.empty() || reference[0] == '#') {
        // The library reads these against the base's folder; RFC 3986 keeps the base's path and query.
        combined = base.substr(0, base.find('#')) + reference;
    } else {
        // The reference is set over the base on the same handle, and libcurl resolves a relative
        // address against the one already set; an absolute reference replaces it.
        CURLU* parsed = curl_url();
        char* text = nullptr;
        const bool resolved = parsed != nullptr &&
                              curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
                              curl_url_set(parsed, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK &&
                              curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK;
        if (resolved) {
            combined = text;
        }
        curl_free(text);
        curl_url_cleanup(parsed);
        // The result is checked again so that an absolute reference with another scheme, such as
        // ftp, is refused.
        if (!resolved || !IsWebAddress(combined)) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return FALSE;
        }
    }
    const std::wstring wide = winapi::Utf8ToWide(combined);
    // Room for the NUL is required, so a buffer exactly as long as the address is too short; the
    // size reported then counts the NUL.
    if (buffer == nullptr || *bufferLength <= wide.size()) {
        *bufferLength = static_cast<DWORD>(wide.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = L'\0';
    *bufferLength = static_cast<DWORD>(wide.size());
    return TRUE;
}

// The handle is not looked at; only the proxy option is answered.
BOOL InternetQueryOptionW(HINTERNET, DWORD option, LPVOID buffer, LPDWORD bufferLength) {
    if (option != INTERNET_OPTION_PROXY || bufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The lowercase variable wins; an empty one counts as unset, so the uppercase one is tried
    // next.
    const char* proxy = std::getenv("https_proxy");
    if (proxy == nullptr || *proxy == '\0') {
        proxy = std::getenv("HTTPS_PROXY");
    }
    std::wstring text;
    if (proxy != nullptr && *proxy != '\0') {
        text = winapi::Utf8ToWide(proxy);
    }
    const std::size_t textBytes = text.empty() ? 0 : (text.size() + 1) * sizeof(WCHAR);
    const std::size_t needed = sizeof(INTERNET_PROXY_INFOW) + textBytes;
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = static_cast<DWORD>(needed);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* info = static_cast<INTERNET_PROXY_INFOW*>(buffer);
    info->dwAccessType = text.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY;
    info->lpszProxy = nullptr;
    info->lpszProxyBypass = nullptr;
    if (!text.empty()) {
        // The text is written right after the record in the caller's buffer, so lpszProxy stays
        // valid as long as that buffer does.
        auto* copy =
            reinterpret_cast<WCHAR*>(static_cast<unsigned char*>(buffer) + sizeof(INTERNET_PROXY_INFOW));
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = L'\0';
        info->lpszProxy = copy;
    }
    *bufferLength = static_cast<DWORD>(needed);
    return TRUE;
}

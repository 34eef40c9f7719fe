#pragma once
// The HTTP client kit the request threads are written against: an HTTP/1.1 client over libcurl.
//
// CHttpClientT<Tool, Encoder> collects headers and parameters, sends a GET, a form POST in one
// call, or a form POST in steps (BeginPost, then Query and Proceed until Proceed returns the
// response). Each request call returns a new CHttpResponseT that the caller owns and deletes; the
// response reads the body incrementally, so memory does not grow with the reply.
//
// Text: the W forms take wide text, the A forms narrow text in the ANSI code page. Parameters and
// header values are turned into bytes in the ANSI code page, or in UTF-8 after SetUseUtf8(true),
// then names and values of parameters are percent-encoded (every byte except A-Z a-z 0-9 - _ . ~).
// Parameters go out ordered by name, compared without regard to (ASCII) case; parameters of the
// same name keep the order in which they were added.
//
// Threads: a client is used by one thread. Cancel() alone may be called from any other thread, at
// any time; it makes a blocked call of the client or of its responses return promptly by throwing,
// and from then on the client refuses every request. All other calls block their thread while the
// network is involved (they say so below) and throw the kit's exception on failure; an HTTP error
// status is not a failure (the response carries it).
//
// Safety: only http and https addresses (redirects included) are fetched; certificates and host
// names are always checked. Redirects are followed (at most kMaxRedirects) unless the client leaves
// them to its caller (SetFollowRedirects), who can then look at every hop before asking it.
// Connection set-up is limited to kConnectTimeoutMs; a transfer has no overall time limit of its own
// (the caller cancels).

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/winapi/WinTypes.h"

#define HTTPKIT_API __attribute__((visibility("default")))

namespace httpkit {

// Error codes carried by the kit's exceptions (GetErrorCode).
enum ErrorCode : DWORD {
    kOk = 0,
    kCancelled = 1,          // Cancel() was called on the client
    kBadUrl = 2,             // the address cannot be parsed
    kUnsupportedScheme = 3,  // not http or https
    kBadHeader = 4,          // a header name or value added with AddHeader is not allowed
    kResolveFailed = 5,      // unknown host
    kConnectFailed = 6,      // refused or unreachable
    kTimedOut = 7,           // connection set-up took too long
    kTlsFailed = 8,          // certificate not trusted, name mismatch, handshake failure
    kSendFailed = 9,
    kReceiveFailed = 10,     // connection lost or body cut short
    kProtocolError = 11,     // malformed reply, too many redirects
    kNoPostInProgress = 12,  // Query or Proceed without BeginPost
    kInternalError = 13,
};

constexpr long kConnectTimeoutMs = 30000;
constexpr long kMaxRedirects = 10;
// Sent with every request unless the caller adds its own User-Agent header.
constexpr const char* kDefaultUserAgent = "VeskHttpKit/1.0";

struct Outcome {
    ErrorCode code = kOk;
    std::string message;  // UTF-8
    bool Failed() const { return code != kOk; }
};

// What a request sends; built by CHttpClientT.
struct RequestSpec {
    std::string url;  // UTF-8
    bool post = false;
    std::string body;                                          // form body of a POST, already encoded
    std::vector<std::pair<std::string, std::string>> headers;  // bytes as sent
    Outcome headerError;  // set when AddHeader was given something that cannot be sent
    bool followRedirects = true;  // false: a redirect is the response
};

// Shared by a client and every exchange it started, so that Cancel reaches them all. Opaque.
class CancelState;

// Creates the cancel state of a client. Any thread; does not block.
HTTPKIT_API std::shared_ptr<CancelState> NewCancelState();
// Marks the state cancelled and wakes every exchange of it that is waiting. Any thread; does not
// block beyond a short lock.
HTTPKIT_API void CancelAll(CancelState& state) noexcept;
HTTPKIT_API bool IsCancelled(const CancelState& state) noexcept;

// One request and its response, driven from the thread that started it. Never throws.
class HTTPKIT_API Exchange {
public:
    explicit Exchange(std::shared_ptr<CancelState> cancel);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Starts the request. Blocks: a GET until the response's headers are in; a POST until the
    // server is ready for the body (or has already answered).
    Outcome Start(const RequestSpec& request);
    // POST only: lets `bytes` more of the body go (0: all that is left) and blocks until they are
    // sent. *answered becomes true once the whole body is sent and the response's headers are in,
    // or the server answered early.
    Outcome Send(uint64_t bytes, bool* answered);
    // Blocks until `size` bytes are in `buffer` or the body ends; *got tells how many (0: end).
    Outcome Read(void* buffer, size_t size, size_t* got);

    uint64_t BodyTotal() const;
    uint64_t BodySent() const;
    DWORD StatusCode() const;
    // First header of that name in the final response, compared without regard to case; null
    // when absent. Valid while the exchange lives.
    const std::string* FindHeader(const std::string& name) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// Text helpers. Invalid input is replaced, never refused. Any thread; do not block.
HTTPKIT_API std::string WideToBytes(const std::wstring& text, bool utf8);  // UTF-8 or ANSI code page
HTTPKIT_API std::wstring BytesToWide(const std::string& bytes, bool utf8);
HTTPKIT_API std::string AnsiToUtf8(const std::string& text);
HTTPKIT_API std::string Utf8ToAnsi(const std::string& text);
HTTPKIT_API std::string PercentEncode(const std::string& bytes);
// Case-insensitive (ASCII) ordering of parameter names.
HTTPKIT_API bool NameLess(const std::wstring& a, const std::wstring& b);
HTTPKIT_API bool NameLess(const std::string& a, const std::string& b);

}  // namespace httpkit

// The kit's exceptions: what() is the UTF-8 message; GetErrorMsg() the message as the form's text;
// GetErrorCode() one of httpkit::ErrorCode.
class HTTPKIT_API httpclientexceptionA : public std::exception {
public:
    httpclientexceptionA(const std::string& message, DWORD errorCode)
        : m_message(message), m_code(errorCode) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const char* GetErrorMsg() const noexcept { return m_message.c_str(); }
    DWORD GetErrorCode() const noexcept { return m_code; }

private:
    std::string m_message;
    DWORD m_code;
};

class HTTPKIT_API httpclientexceptionW : public std::exception {
public:
    httpclientexceptionW(const std::string& utf8Message, DWORD errorCode)
        : m_message(utf8Message), m_wideMessage(httpkit::BytesToWide(utf8Message, true)), m_code(errorCode) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const wchar_t* GetErrorMsg() const noexcept { return m_wideMessage.c_str(); }
    DWORD GetErrorCode() const noexcept { return m_code; }

private:
    std::string m_message;
    std::wstring m_wideMessage;
    DWORD m_code;
};

// The text type a client passes, and how it becomes bytes.
struct CHttpToolW {
    typedef wchar_t CharType;
    typedef std::wstring StringType;
    typedef httpclientexceptionW Exception;
    static std::string ToBytes(const StringType& text, bool utf8) { return httpkit::WideToBytes(text, utf8); }
    static StringType FromBytes(const std::string& bytes, bool utf8) {
        return httpkit::BytesToWide(bytes, utf8);
    }
};

struct CHttpToolA {
    typedef char CharType;
    typedef std::string StringType;
    typedef httpclientexceptionA Exception;
    // Narrow text is in the ANSI code page; UTF-8 mode converts it.
    static std::string ToBytes(const StringType& text, bool utf8) {
        return utf8 ? httpkit::AnsiToUtf8(text) : text;
    }
    static StringType FromBytes(const std::string& bytes, bool utf8) {
        return utf8 ? httpkit::Utf8ToAnsi(bytes) : bytes;
    }
};

// URL encoders: text to percent-encoded bytes, from UTF-8 or the ANSI code page.
struct CHttpEncoderW {
    static std::string Encode(const std::wstring& text, bool utf8) {
        return httpkit::PercentEncode(CHttpToolW::ToBytes(text, utf8));
    }
};

struct CHttpEncoderA {
    static std::string Encode(const std::string& text, bool utf8) {
        return httpkit::PercentEncode(CHttpToolA::ToBytes(text, utf8));
    }
};

template <typename HttpTool, typename HttpEncoder>
class CHttpClientT;

// Progress of a POST sent in steps, filled by CHttpClientT::Query.
template <typename HttpTool>
class CHttpPostStatT {
public:
    uint64_t TotalBytes() const { return m_total; }  // size of the whole body
    uint64_t SentBytes() const { return m_sent; }    // bytes of it sent so far
    bool IsDone() const { return m_total == m_sent; }

private:
    template <typename, typename>
    friend class CHttpClientT;
    uint64_t m_total = 0;
    uint64_t m_sent = 0;
};

// A response: status and headers are in when the client hands it out; the body is read with
// ReadContent. Owned by the caller (delete). Used on the client's thread; it stays usable after
// the client is gone. Never delete it while a call on it runs on another thread: Cancel the
// client, let that call return (it throws), then delete.
template <typename HttpTool>
class CHttpResponseT {
public:
    typedef typename HttpTool::StringType StringType;
    typedef typename HttpTool::Exception Exception;

    virtual ~CHttpResponseT() = default;
    CHttpResponseT(const CHttpResponseT&) = delete;
    CHttpResponseT& operator=(const CHttpResponseT&) = delete;

    // The HTTP status code (200, 404...).
    DWORD GetStatus() const { return m_exchange->StatusCode(); }

    // The value of the first header of that name (any case); empty when absent.
    StringType GetHeader(const StringType& name) const {
        const std::string* value = m_exchange->FindHeader(HttpTool::ToBytes(name, m_utf8));
        return value ? HttpTool::FromBytes(*value, m_utf8) : StringType();
    }

    // The Content-Length header as a number; 0 when absent or not a number.
    uint64_t GetContentLength() const {
        const std::string* value = m_exchange->FindHeader("Content-Length");
        if (!value || value->empty())
            return 0;
        uint64_t length = 0;
        for (char c : *value) {
            if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10)
                return 0;
            length = length * 10 + static_cast<uint64_t>(c - '0');
        }
        return length;
    }

    // Reads the next bytes of the body into buffer: blocks until `size` bytes are there or the
    // body has ended, and returns how many were read (0 at the end). Throws the kit's exception
    // when the connection fails, the body is cut short, or the client was cancelled.
    DWORD ReadContent(void* buffer, DWORD size) {
        size_t got = 0;
        httpkit::Outcome outcome = m_exchange->Read(buffer, size, &got);
        if (outcome.Failed())
            throw Exception(outcome.message, outcome.code);
        return static_cast<DWORD>(got);
    }

private:
    template <typename, typename>
    friend class CHttpClientT;
    CHttpResponseT(std::shared_ptr<httpkit::Exchange> exchange, bool utf8)
        : m_exchange(std::move(exchange)), m_utf8(utf8) {}

    std::shared_ptr<httpkit::Exchange> m_exchange;
    bool m_utf8;
};

template <typename HttpTool, typename HttpEncoder>
class CHttpClientT {
public:
    typedef typename HttpTool::CharType CharType;
    typedef typename HttpTool::StringType StringType;
    typedef typename HttpTool::Exception Exception;
    typedef CHttpResponseT<HttpTool> CHttpResponse;
    typedef CHttpPostStatT<HttpTool> CHttpPostStat;

    // Flags of AddParam. 0: the kit percent-encodes name and value.
    enum : DWORD {
        ParamNormal = 0x0,
        ParamEncodedName = 0x1,   // the name is already percent-encoded: sent as given
        ParamEncodedValue = 0x2,  // the value is already percent-encoded: sent as given
        ParamEncoded = ParamEncodedName | ParamEncodedValue,
    };

    CHttpClientT() : m_cancel(httpkit::NewCancelState()) {}
    // A copy takes the headers, parameters, text mode and cancelled state; not a POST in progress.
    CHttpClientT(const CHttpClientT& other)
        : m_cancel(httpkit::NewCancelState()),
          m_utf8(other.m_utf8),
          m_follow(other.m_follow),
          m_headers(other.m_headers),
          m_headerError(other.m_headerError),
          m_params(other.m_params) {
        if (httpkit::IsCancelled(*other.m_cancel))
            httpkit::CancelAll(*m_cancel);
    }
    CHttpClientT& operator=(const CHttpClientT& other) {
        if (this != &other) {
            CHttpClientT copy(other);
            std::swap(m_cancel, copy.m_cancel);
            m_utf8 = copy.m_utf8;
            m_follow = copy.m_follow;
            m_headers = std::move(copy.m_headers);
            m_headerError = std::move(copy.m_headerError);
            m_params = std::move(copy.m_params);
            m_post.reset();
        }
        return *this;
    }
    virtual ~CHttpClientT() = default;

    // Parameters and headers are turned into UTF-8 (true) or the ANSI code page (false, the
    // default) from now on. Does not block.
    void SetUseUtf8(bool useUtf8) { m_utf8 = useUtf8; }

    // Whether later requests follow redirects (true, the default). With false, a redirect's reply is
    // itself the response (its Location header says where it leads) and nothing is asked of where it
    // leads. Does not block.
    void SetFollowRedirects(bool follow) { m_follow = follow; }

    // Adds a request header, sent with every later request. A name or value that cannot be sent
    // safely (an empty name, a name that is not an HTTP token, a line break or NUL in the value)
    // is not sent, and makes the next request throw (kBadHeader). Does not block, never throws.
    void AddHeader(const StringType& name, const StringType& value) {
        std::string nameBytes = HttpTool::ToBytes(name, m_utf8);
        std::string valueBytes = HttpTool::ToBytes(value, m_utf8);
        if (!HeaderNameValid(nameBytes) || !HeaderValueValid(valueBytes)) {
            m_headerError.code = httpkit::kBadHeader;
            m_headerError.message = "header not allowed: " + SafeForMessage(nameBytes);
            return;
        }
        m_headers.emplace_back(std::move(nameBytes), std::move(valueBytes));
    }

    // Adds a parameter: to the query of a GET, to the form body of a POST. Does not block.
    void AddParam(const StringType& name, const StringType& value, DWORD flags = ParamNormal) {
        Param param;
        param.name = name;
        param.encodedName =
            (flags & ParamEncodedName) ? HttpTool::ToBytes(name, m_utf8) : HttpEncoder::Encode(name, m_utf8);
        param.encodedValue = (flags & ParamEncodedValue) ? HttpTool::ToBytes(value, m_utf8)
                                                         : HttpEncoder::Encode(value, m_utf8);
        auto position = m_params.end();
        while (position != m_params.begin() && httpkit::NameLess(param.name, (position - 1)->name))
            --position;
        m_params.insert(position, std::move(param));
    }

    // GET of url with the parameters appended ("?" or "&"). bUseCache is accepted for the
    // client's calls; nothing is ever served from a cache. Blocks until the response's headers
    // are in; returns a new response (the caller deletes it). Throws the kit's exception.
    CHttpResponse* RequestGet(const StringType& url, BOOL bUseCache = FALSE) {
        (void)bUseCache;
        httpkit::RequestSpec request = MakeSpec(url, false);
        auto exchange = std::make_shared<httpkit::Exchange>(m_cancel);
        Check(exchange->Start(request));
        return new CHttpResponse(std::move(exchange), m_utf8);
    }

    // Form POST (application/x-www-form-urlencoded) of the parameters in one call. Blocks until
    // the response's headers are in; returns a new response. Throws the kit's exception.
    CHttpResponse* RequestPost(const StringType& url, BOOL bUseCache = FALSE) {
        BeginPost(url, bUseCache);
        CHttpResponse* response = nullptr;
        while (!response)
            response = Proceed(0);
        return response;
    }

    // Starts a form POST of the parameters whose body goes out in steps (Proceed). Blocks until
    // the server is connected and ready for the body. Throws the kit's exception.
    void BeginPost(const StringType& url, BOOL bUseCache = FALSE) {
        (void)bUseCache;
        m_post.reset();
        httpkit::RequestSpec request = MakeSpec(url, true);
        auto exchange = std::make_shared<httpkit::Exchange>(m_cancel);
        Check(exchange->Start(request));
        m_post = std::move(exchange);
    }

    // Fills stat with the progress of the POST started with BeginPost. Does not block. Throws
    // (kNoPostInProgress) when no POST is in progress.
    void Query(CHttpPostStat& stat) {
        if (!m_post)
            throw Exception("no POST in progress", httpkit::kNoPostInProgress);
        stat.m_total = m_post->BodyTotal();
        stat.m_sent = m_post->BodySent();
    }

    // Sends at most cbDesired more bytes of the body (0: all that is left). Returns null while
    // the body is not all sent; then blocks until the response's headers are in and returns the
    // new response (the caller deletes it), which ends the POST. Throws the kit's exception.
    CHttpResponse* Proceed(DWORD cbDesired) {
        if (!m_post)
            throw Exception("no POST in progress", httpkit::kNoPostInProgress);
        bool answered = false;
        httpkit::Outcome outcome = m_post->Send(cbDesired, &answered);
        if (outcome.Failed()) {
            m_post.reset();
            throw Exception(outcome.message, outcome.code);
        }
        if (!answered)
            return nullptr;
        return new CHttpResponse(std::move(m_post), m_utf8);
    }

    // Abandons what is in progress: a blocked call of this client or of one of its responses
    // throws (kCancelled) promptly, and every later request is refused. Any thread, any time;
    // does not block.
    void Cancel() { httpkit::CancelAll(*m_cancel); }

private:
    struct Param {
        StringType name;
        std::string encodedName;
        std::string encodedValue;
    };

    static bool HeaderNameValid(const std::string& name) {
        if (name.empty())
            return false;
        for (unsigned char c : name) {
            if (c <= 0x20 || c >= 0x7F || c == ':' || c == '(' || c == ')' || c == '<' || c == '>' ||
                c == '@' || c == ',' || c == ';' || c == '\\' || c == '"' || c == '/' || c == '[' ||
                c == ']' || c == '?' || c == '=' || c == '{' || c == '}')
                return false;
        }
        return true;
    }
    static bool HeaderValueValid(const std::string& value) {
        for (char c : value)
            if (c == '\r' || c == '\n' || c == '\0')
                return false;
        return true;
    }
    static std::string SafeForMessage(const std::string& text) {
        std::string safe;
        for (unsigned char c : text)
            safe += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        return safe;
    }

    std::string JoinedParams() const {
        size_t size = 0;
        for (const Param& param : m_params)
            size += param.encodedName.size() + param.encodedValue.size() + 2;
        std::string joined;
        joined.reserve(size);
        for (const Param& param : m_params) {
            if (!joined.empty())
                joined += '&';
            joined += param.encodedName;
            joined += '=';
            joined += param.encodedValue;
        }
        return joined;
    }

    httpkit::RequestSpec MakeSpec(const StringType& url, bool post) const {
        if (httpkit::IsCancelled(*m_cancel))
            throw Exception("request cancelled", httpkit::kCancelled);
        httpkit::RequestSpec request;
        request.url = HttpTool::ToBytes(url, true);
        request.post = post;
        request.followRedirects = m_follow;
        request.headers = m_headers;
        request.headerError = m_headerError;
        std::string params = JoinedParams();
        if (post) {
            request.body = std::move(params);
        } else if (!params.empty()) {
            // Parameters go before a fragment, after the address's own query if it has one.
            size_t fragment = std::min(request.url.find('#'), request.url.size());
            std::string_view head(request.url.data(), fragment);
            std::string joined;
            joined.reserve(request.url.size() + params.size() + 1);
            joined.append(head);
            if (head.find('?') == std::string_view::npos)
                joined += '?';
            else if (head.back() != '?' && head.back() != '&')
                joined += '&';
            joined += params;
            joined.append(request.url, fragment, std::string::npos);
            request.url = std::move(joined);
        }
        return request;
    }

    void Check(const httpkit::Outcome& outcome) const {
        if (outcome.Failed())
            throw Exception(outcome.message, outcome.code);
    }

    std::shared_ptr<httpkit::CancelState> m_cancel;
    bool m_utf8 = false;
    bool m_follow = true;
    std::vector<std::pair<std::string, std::string>> m_headers;
    httpkit::Outcome m_headerError;
    std::vector<Param> m_params;  // ordered by name
    std::shared_ptr<httpkit::Exchange> m_post;
};

typedef CHttpClientT<CHttpToolW, CHttpEncoderW> CHttpClientW;
typedef CHttpClientT<CHttpToolA, CHttpEncoderA> CHttpClientA;
typedef CHttpResponseT<CHttpToolW> CHttpResponseW;
typedef CHttpResponseT<CHttpToolA> CHttpResponseA;
typedef CHttpPostStatT<CHttpToolW> CHttpPostStatW;
typedef CHttpPostStatT<CHttpToolA> CHttpPostStatA;

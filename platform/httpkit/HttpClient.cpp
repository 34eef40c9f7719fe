#include "platform/httpkit/HttpClient.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/winapi/CodePage.h"

namespace httpkit {

namespace {

// Longest single wait for the network. curl's own timers end a wait sooner, and Cancel wakes it
// at once (curl_multi_wakeup), so this bound only matters if a wake-up were ever lost.
constexpr int kPollMs = 10000;

void EnsureCurlReady() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLM* NewMulti() {
    return curl_multi_init();
}
void FreeMulti(CURLM* multi) {
    curl_multi_cleanup(multi);
}
CURL* NewEasy() {
    return curl_easy_init();
}
void FreeEasy(CURL* easy) {
    curl_easy_cleanup(easy);
}

// Counts the forks this process came through: a handle kept before a fork belongs to the parent. Asking
// for the process id instead would cost a system call at every take and give of every request.
std::atomic<unsigned> g_forks{0};

unsigned ForkGeneration() {
    static const bool registered =
        ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
    (void)registered;
    return g_forks.load(std::memory_order_relaxed);
}

// One idle handle of a kind per thread, which the thread's next exchange takes instead of making its own:
// making a multi handle (with the socket pair its wake-ups use) and an easy handle (with its buffers) and
// cleaning them up cost a good part of a request on loopback. An exchange leaves nothing behind in them:
// its connection is closed when the transfer is done (CURLOPT_FORBID_REUSE), host names are not cached
// (CURLOPT_DNS_CACHE_TIMEOUT 0), TLS sessions are not kept (CURLOPT_SSL_SESSIONID_CACHE 0), and an easy
// handle keeps only the options every exchange sets alike (each exchange sets the others anew, and one that
// did not end well resets them all), so each exchange still connects afresh, as with handles of its own.
template <typename Handle, Handle* (*Make)(), void (*Free)(Handle*)>
class IdleHandle {
public:
    IdleHandle() = default;
    IdleHandle(const IdleHandle&) = delete;
    IdleHandle& operator=(const IdleHandle&) = delete;
    ~IdleHandle() {
        if (m_handle != nullptr)
            Free(m_handle);
    }

    // *configured tells whether the handle was kept with the options every exchange shares.
    Handle* Take(bool* configured = nullptr) {
        Handle* handle = m_handle;
        m_handle = nullptr;
        // A forked child does not share the parent's handle (nor a multi handle's wake-up sockets).
        if (handle != nullptr && m_generation != ForkGeneration()) {
            Free(handle);
            handle = nullptr;
        }
        if (configured != nullptr)
            *configured = handle != nullptr && m_configured;
        return handle != nullptr ? handle : Make();
    }

    // Keeps the handle, with no transfer in it, for the thread's next exchange.
    void Give(Handle* handle, bool configured = false) {
        if (m_handle != nullptr) {
            Free(handle);
            return;
        }
        m_handle = handle;
        m_configured = configured;
        m_generation = ForkGeneration();
    }

private:
    Handle* m_handle = nullptr;
    bool m_configured = false;
    unsigned m_generation = 0;
};

thread_local IdleHandle<CURLM, NewMulti, FreeMulti> t_idleMulti;
thread_local IdleHandle<CURL, NewEasy, FreeEasy> t_idleEasy;

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

template <typename Text>
bool AsciiNameLess(const Text& a, const Text& b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        auto left = AsciiLower(a[i]);
        auto right = AsciiLower(b[i]);
        if (left != right)
            return static_cast<uint32_t>(left) < static_cast<uint32_t>(right);
    }
    return a.size() < b.size();
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::string_view();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

Outcome Fail(ErrorCode code, std::string message) {
    return Outcome{code, std::move(message)};
}

ErrorCode CodeOf(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kResolveFailed;
        case CURLE_COULDNT_CONNECT:
            return kConnectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return kTimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return kTlsFailed;
        case CURLE_SEND_ERROR:
        case CURLE_SEND_FAIL_REWIND:
            return kSendFailed;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return kReceiveFailed;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kUnsupportedScheme;
        case CURLE_URL_MALFORMAT:
            return kBadUrl;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return kProtocolError;
        default:
            return kInternalError;
    }
}

}  // namespace

class CancelState {
public:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::vector<CURLM*> m_waiting;  // multi handles of the live exchanges, woken by Cancel
};

std::shared_ptr<CancelState> NewCancelState() {
    EnsureCurlReady();
    return std::make_shared<CancelState>();
}

void CancelAll(CancelState& state) noexcept {
    std::lock_guard<std::mutex> lock(state.m_mutex);
    state.m_cancelled = true;
    for (CURLM* multi : state.m_waiting)
        curl_multi_wakeup(multi);
}

bool IsCancelled(const CancelState& state) noexcept {
    return state.m_cancelled;
}

// One easy handle in a multi handle of its own (the thread's idle one, or a new one), driven from the
// caller's thread: every blocking call loops over curl_multi_perform and curl_multi_poll until what it
// waits for has happened, the transfer has ended, or Cancel has woken it.
class Exchange::Impl {
public:
    explicit Impl(std::shared_ptr<CancelState> cancel) : m_cancel(std::move(cancel)) {
        m_errorText[0] = '\0';
    }

    ~Impl() {
        if (m_multi) {
            std::lock_guard<std::mutex> lock(m_cancel->m_mutex);
            auto& waiting = m_cancel->m_waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), m_multi), waiting.end());
        }
        if (m_added)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy) {
            // A transfer that ended well leaves nothing in its handle but options: those of this exchange
            // go, the shared ones stay. Any other end (cancelled, failed, cut short, paused) resets all.
            bool keep = m_configured && m_finished && m_result == CURLE_OK && !m_recvPaused &&
                        !m_sendPaused && ClearExchangeOptions();
            if (!keep)
                curl_easy_reset(m_easy);
            t_idleEasy.Give(m_easy, keep);
        }
        if (m_multi)
            t_idleMulti.Give(m_multi);
        if (m_headerList)
            curl_slist_free_all(m_headerList);
        // The easy handle read the address from it until the options were cleared above.
        if (m_url)
            curl_url_cleanup(m_url);
    }

    Outcome Start(const RequestSpec& request) {
        if (m_started)
            return Fail(kInternalError, "request already started");
        m_started = true;
        if (request.headerError.Failed())
            return request.headerError;
        if (IsCancelled(*m_cancel))
            return Cancelled();
        Outcome checked = ParseUrl(request.url);
        if (checked.Failed())
            return checked;

        EnsureCurlReady();
        bool configured = false;
        m_easy = t_idleEasy.Take(&configured);
        m_multi = t_idleMulti.Take();
        if (!m_easy || !m_multi)
            return Fail(kInternalError, "cannot create a transfer");

        m_post = request.post;
        m_follow = request.followRedirects;
        m_body = request.body;
        bool hasUserAgent = false;
        for (const auto& [name, value] : request.headers) {
            // "Name:" alone would remove a header; "Name;" is how an empty value is sent.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            m_headerList = curl_slist_append(m_headerList, line.c_str());
            hasUserAgent = hasUserAgent || AsciiEqualNoCase(name, "User-Agent");
        }
        if (m_post)
            m_headerList = curl_slist_append(m_headerList, "Expect:");

        bool ok = configured || SetSharedOptions();
        // The address goes in parsed: given as text, curl would parse it a second time.
        ok = ok && Set(CURLOPT_CURLU, m_url) && Set(CURLOPT_ERRORBUFFER, m_errorText) &&
             Set(CURLOPT_HEADERDATA, this) && Set(CURLOPT_WRITEDATA, this) &&
             Set(CURLOPT_USERAGENT, hasUserAgent ? nullptr : kDefaultUserAgent) &&
             Set(CURLOPT_HTTPHEADER, m_headerList) && Set(CURLOPT_FOLLOWLOCATION, m_follow ? 1L : 0L);
        if (ok && m_post) {
            ok = Set(CURLOPT_POST, 1L) &&
                 Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size())) &&
                 Set(CURLOPT_READFUNCTION, &Impl::ReadThunk) && Set(CURLOPT_READDATA, this);
        } else if (ok) {
            ok = Set(CURLOPT_HTTPGET, 1L) && Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1}) &&
                 Set(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr)) &&
                 Set(CURLOPT_READDATA, static_cast<void*>(nullptr));
        }
        if (!ok)
            return Fail(kInternalError, "cannot set up the transfer");
        m_configured = true;

        {
            // Registered before the cancelled flag is looked at again, so no Cancel is missed.
            std::lock_guard<std::mutex> lock(m_cancel->m_mutex);
            m_cancel->m_waiting.push_back(m_multi);
        }
        if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
            return Fail(kInternalError, "cannot start the transfer");
        m_added = true;

        if (!m_post)
            return Drive([this] { return m_headersComplete; });
        // A POST is under way once curl asks for the first byte of the body (or has an answer).
        return Drive([this] { return m_bodyRequested || m_headersComplete; });
    }

    Outcome Send(uint64_t bytes, bool* answered) {
        *answered = false;
        if (!m_post || !m_added)
            return Fail(kNoPostInProgress, "no POST in progress");
        if (IsCancelled(*m_cancel))
            return Cancelled();
        uint64_t total = m_body.size();
        m_allowance = bytes == 0 ? total : std::min(total, m_allowance + bytes);
        if (m_sendPaused && m_taken < m_allowance) {
            m_sendPaused = false;
            curl_easy_pause(m_easy, m_recvPaused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
        }
        Outcome sent =
            Drive([this] { return (m_taken >= m_allowance && Uploaded() >= m_taken) || m_headersComplete; });
        if (sent.Failed())
            return sent;
        if (m_taken < total && !m_headersComplete && !m_finished)
            return Outcome{};
        Outcome reply = Drive([this] { return m_headersComplete; });
        if (reply.Failed())
            return reply;
        if (!m_headersComplete)
            return Fail(kProtocolError, "no reply");
        *answered = true;
        return Outcome{};
    }

    Outcome Read(void* buffer, size_t size, size_t* got) {
        *got = 0;
        if (!m_headersComplete)
            return Fail(kInternalError, "no response to read");
        if (IsCancelled(*m_cancel))
            return Cancelled();
        if (size == 0)
            return Outcome{};
        if (!buffer)
            return Fail(kInternalError, "no buffer to read into");

        char* target = static_cast<char*>(buffer);
        size_t filled = std::min(size, m_pending.size() - m_pendingPos);
        std::memcpy(target, m_pending.data() + m_pendingPos, filled);
        m_pendingPos += filled;
        if (filled < size) {
            m_target = target;
            m_targetSize = size;
            m_targetFilled = filled;
            if (m_recvPaused) {
                m_recvPaused = false;
                curl_easy_pause(m_easy, m_sendPaused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
            }
            Outcome outcome = Drive([this] { return m_targetFilled == m_targetSize; });
            filled = m_targetFilled;
            m_target = nullptr;
            m_targetSize = m_targetFilled = 0;
            if (outcome.Failed())
                return outcome;
        }
        *got = filled;
        return Outcome{};
    }

    uint64_t BodyTotal() const { return m_body.size(); }
    uint64_t BodySent() const { return m_added ? std::min<uint64_t>(Uploaded(), m_taken) : 0; }
    DWORD StatusCode() const { return m_status; }

    const std::string* FindHeader(const std::string& name) const {
        if (!m_headersSplit) {
            SplitHeaders();
            m_headersSplit = true;
        }
        for (const auto& header : m_headers)
            if (AsciiEqualNoCase(header.first, name))
                return &header.second;
        return nullptr;
    }

private:
    template <typename Value>
    bool Set(CURLoption option, Value value) {
        return curl_easy_setopt(m_easy, option, value) == CURLE_OK;
    }

    Outcome Cancelled() const { return Fail(kCancelled, "request cancelled"); }

    // The options every exchange sets alike, which a kept handle holds already.
    bool SetSharedOptions() {
        return Set(CURLOPT_PROTOCOLS_STR, "http,https") && Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
               Set(CURLOPT_MAXREDIRS, kMaxRedirects) && Set(CURLOPT_NOSIGNAL, 1L) &&
               Set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) && Set(CURLOPT_SSL_VERIFYPEER, 1L) &&
               Set(CURLOPT_SSL_VERIFYHOST, 2L) && Set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) &&
               Set(CURLOPT_HEADERFUNCTION, &Impl::HeaderThunk) &&
               Set(CURLOPT_WRITEFUNCTION, &Impl::WriteThunk) && Set(CURLOPT_QUICK_EXIT, 1L) &&
               Set(CURLOPT_FORBID_REUSE, 1L) && Set(CURLOPT_DNS_CACHE_TIMEOUT, 0L) &&
               Set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    // Takes out of the handle what points into this exchange, and the address text curl kept of it, so that
    // a kept handle holds nothing of one exchange for the next.
    bool ClearExchangeOptions() {
        return Set(CURLOPT_URL, static_cast<const char*>(nullptr)) &&
               Set(CURLOPT_CURLU, static_cast<CURLU*>(nullptr)) &&
               Set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr)) &&
               Set(CURLOPT_HEADERDATA, static_cast<void*>(nullptr)) &&
               Set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr)) &&
               Set(CURLOPT_READDATA, static_cast<void*>(nullptr)) &&
               Set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    }

    // Parses the address into m_url, which the transfer then uses, and refuses what is not http or https.
    Outcome ParseUrl(const std::string& url) {
        m_url = curl_url();
        if (!m_url)
            return Fail(kInternalError, "cannot parse the address");
        // The address itself stays out of messages: its query may carry a token.
        Outcome outcome;
        char* scheme = nullptr;
        if (curl_url_set(m_url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
            curl_url_get(m_url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
            outcome = Fail(kBadUrl, "malformed address");
        } else {
            std::string lowered = scheme;
            std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                           [](char c) { return AsciiLower(c); });
            if (lowered != "http" && lowered != "https")
                outcome = Fail(kUnsupportedScheme, "only http and https addresses are supported");
        }
        curl_free(scheme);
        return outcome;
    }

    uint64_t Uploaded() const {
        curl_off_t uploaded = 0;
        if (curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK || uploaded < 0)
            return 0;
        return static_cast<uint64_t>(uploaded);
    }

    Outcome TransferFailure() const {
        std::string message = curl_easy_strerror(m_result);
        if (m_errorText[0] != '\0')
            message += std::string(": ") + m_errorText;
        return Fail(CodeOf(m_result), std::move(message));
    }

    // Runs the transfer until done() holds. Ends early with the failure when the transfer fails
    // or the client is cancelled; returns success when the transfer ends well before done().
    template <typename Done>
    Outcome Drive(Done done) {
        for (;;) {
            if (IsCancelled(*m_cancel))
                return Cancelled();
            if (done())
                return Outcome{};
            if (m_finished)
                return m_result == CURLE_OK ? Outcome{} : TransferFailure();
            int running = 0;
            if (curl_multi_perform(m_multi, &running) != CURLM_OK)
                return Fail(kInternalError, "transfer failed");
            CollectEnd();
            if (done() || m_finished)
                continue;
            if (curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
                return Fail(kInternalError, "transfer failed");
        }
    }

    void CollectEnd() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            m_finished = true;
            m_result = message->data.result;
        }
        if (m_finished && m_result == CURLE_OK && !m_headersComplete) {
            // A final reply whose headers were taken for a redirect that was not followed.
            long code = 0;
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
            m_blockStatus = static_cast<DWORD>(code);
            CompleteHeaders();
        }
    }

    void CompleteHeaders() {
        m_headersComplete = true;
        m_status = m_blockStatus;
    }

    static size_t HeaderThunk(char* data, size_t size, size_t count, void* self) {
        return static_cast<Impl*>(self)->OnHeader(data, size * count);
    }
    static size_t WriteThunk(char* data, size_t size, size_t count, void* self) {
        return static_cast<Impl*>(self)->OnBody(data, size * count);
    }
    static size_t ReadThunk(char* data, size_t size, size_t count, void* self) {
        return static_cast<Impl*>(self)->OnBodyWanted(data, size * count);
    }

    size_t OnHeader(const char* data, size_t length) {
        // Trailers and anything after the final reply's headers do not change the response.
        if (m_headersComplete)
            return length;
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            m_headerBlock.clear();
            ForgetSplitHeaders();
            m_blockHasLocation = false;
            size_t space = line.find(' ');
            m_blockStatus = space == std::string_view::npos ? 0 : StatusOf(line.substr(space + 1));
            return length;
        }
        if (line.empty()) {
            // Interim replies and redirects that curl follows are followed by another block.
            bool interim = m_blockStatus < 200;
            bool followed = m_follow && m_blockStatus >= 300 && m_blockStatus < 400 && m_blockHasLocation;
            if (!interim && !followed)
                CompleteHeaders();
            return length;
        }
        // Only a redirect's Location matters while the reply comes in; the lines are kept as they are
        // and split into names and values when a header is first asked for.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return length;
        if (AsciiEqualNoCase(Trim(line.substr(0, colon)), "Location"))
            m_blockHasLocation = true;
        m_headerBlock.append(line);
        m_headerBlock += '\n';
        ForgetSplitHeaders();
        return length;
    }

    void ForgetSplitHeaders() {
        if (m_headersSplit) {
            m_headers.clear();
            m_headersSplit = false;
        }
    }

    // The number at the start of a status line's code, read as atoi reads it.
    static DWORD StatusOf(std::string_view text) {
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';
        DWORD value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + static_cast<DWORD>(text[i] - '0');
        return negative ? 0 - value : value;
    }

    // Every kept line holds a colon.
    void SplitHeaders() const {
        std::string_view block = m_headerBlock;
        while (!block.empty()) {
            size_t end = block.find('\n');
            std::string_view line = block.substr(0, end);
            block.remove_prefix(end + 1);
            size_t colon = line.find(':');
            m_headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
    }

    // Body bytes go straight into the reader's buffer; what does not fit waits in m_pending,
    // and while it waits the transfer is paused, so at most one piece is held here.
    size_t OnBody(const char* data, size_t length) {
        if (!m_headersComplete)
            CompleteHeaders();  // curl hands out bodies of final replies only
        if (m_pendingPos < m_pending.size()) {
            m_recvPaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        size_t room = m_target ? m_targetSize - m_targetFilled : 0;
        size_t direct = std::min(room, length);
        if (direct > 0) {
            std::memcpy(m_target + m_targetFilled, data, direct);
            m_targetFilled += direct;
        }
        if (direct < length) {
            m_pending.assign(data + direct, length - direct);
            m_pendingPos = 0;
        }
        return length;
    }

    size_t OnBodyWanted(char* data, size_t length) {
        m_bodyRequested = true;
        uint64_t allowed = m_allowance - m_taken;
        if (allowed == 0) {
            if (m_taken == m_body.size())
                return 0;
            m_sendPaused = true;
            return CURL_READFUNC_PAUSE;
        }
        size_t count = static_cast<size_t>(std::min<uint64_t>(allowed, length));
        std::memcpy(data, m_body.data() + m_taken, count);
        m_taken += count;
        return count;
    }

    std::shared_ptr<CancelState> m_cancel;
    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    curl_slist* m_headerList = nullptr;
    CURLU* m_url = nullptr;
    char m_errorText[CURL_ERROR_SIZE];
    bool m_started = false;
    bool m_configured = false;  // every option of this exchange is set
    bool m_added = false;
    bool m_finished = false;
    CURLcode m_result = CURLE_OK;

    bool m_follow = true;  // curl follows redirects

    // request body of a POST
    bool m_post = false;
    std::string m_body;
    uint64_t m_allowance = 0;  // bytes the caller has let go so far
    uint64_t m_taken = 0;      // bytes curl has taken
    bool m_bodyRequested = false;
    bool m_sendPaused = false;

    // reply
    DWORD m_blockStatus = 0;
    bool m_blockHasLocation = false;
    bool m_headersComplete = false;
    DWORD m_status = 0;
    std::string m_headerBlock;  // the final reply's header lines, each ended by a line feed
    mutable bool m_headersSplit = false;
    mutable std::vector<std::pair<std::string, std::string>> m_headers;

    // body being read
    char* m_target = nullptr;
    size_t m_targetSize = 0;
    size_t m_targetFilled = 0;
    std::string m_pending;
    size_t m_pendingPos = 0;
    bool m_recvPaused = false;
};

Exchange::Exchange(std::shared_ptr<CancelState> cancel) : m_impl(std::make_unique<Impl>(std::move(cancel))) {}
Exchange::~Exchange() = default;
Outcome Exchange::Start(const RequestSpec& request) {
    return m_impl->Start(request);
}
Outcome Exchange::Send(uint64_t bytes, bool* answered) {
    return m_impl->Send(bytes, answered);
}
Outcome Exchange::Read(void* buffer, size_t size, size_t* got) {
    return m_impl->Read(buffer, size, got);
}
uint64_t Exchange::BodyTotal() const {
    return m_impl->BodyTotal();
}
uint64_t Exchange::BodySent() const {
    return m_impl->BodySent();
}
DWORD Exchange::StatusCode() const {
    return m_impl->StatusCode();
}
const std::string* Exchange::FindHeader(const std::string& name) const {
    return m_impl->FindHeader(name);
}

// An ANSI page that is UTF-8 converts exactly as UTF-8 does: one pass instead of measuring and converting;
// and ASCII, which most parameters are, is its own UTF-8.
std::string WideToBytes(const std::wstring& text, bool utf8) {
    if (utf8 || GetACP() == CP_UTF8) {
        if (!std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c < 0x80; }))
            return winapi::WideToUtf8(text);
        std::string bytes(text.size(), '\0');
        std::transform(text.begin(), text.end(), bytes.begin(),
                       [](wchar_t c) { return static_cast<char>(c); });
        return bytes;
    }
    if (text.empty())
        return std::string();
    int length = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

std::wstring BytesToWide(const std::string& bytes, bool utf8) {
    if (utf8 || GetACP() == CP_UTF8) {
        if (!std::all_of(bytes.begin(), bytes.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return winapi::Utf8ToWide(bytes);
        return std::wstring(bytes.begin(), bytes.end());
    }
    if (bytes.empty())
        return std::wstring();
    int length = static_cast<int>(bytes.size());
    int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring text(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), needed);
    return text;
}

std::string AnsiToUtf8(const std::string& text) {
    return GetACP() == CP_UTF8 ? text : winapi::WideToUtf8(BytesToWide(text, false));
}

std::string Utf8ToAnsi(const std::string& text) {
    return GetACP() == CP_UTF8 ? text : WideToBytes(winapi::Utf8ToWide(text), false);
}

std::string PercentEncode(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto unreserved = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == '~';
    };
    size_t size = bytes.size();
    for (unsigned char c : bytes)
        size += unreserved(c) ? 0 : 2;
    std::string encoded(size, '\0');
    char* out = encoded.data();
    for (unsigned char c : bytes) {
        if (unreserved(c)) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '%';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0x0F];
        }
    }
    return encoded;
}

bool NameLess(const std::wstring& a, const std::wstring& b) {
    return AsciiNameLess(a, b);
}
bool NameLess(const std::string& a, const std::string& b) {
    return AsciiNameLess(a, b);
}

}  // namespace httpkit

// Views over WebKitGTK, hosted in the layer the toolkit keeps over a shown window's picture.
//
// Every engine object is touched on the display's thread only. Work the engine finishes later (scripts,
// snapshots, cookies) carries the owner's cancellable: the owner cancels it when it goes, and the engine
// then finishes the work with "cancelled", which frees it without calling anyone back.
#include "platform/webview/WebView.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/duilib/DisplayHost.h"
#include "platform/winapi/CoreAudio.h"
#include "platform/winapi/Messages.h"

namespace webview {

namespace {

constexpr char kPageMessage[] = "vesk.page-message";
// A call the page process refused: it came through a function of a document its frame no longer holds.
constexpr char kPageMessageRefused[] = "vesk.page-message-refused";
constexpr char kPageReply[] = "vesk.page-reply";
// To the page processes: a page whose requests are not to be stored (or no longer), by its page id.
constexpr char kNoDiskCache[] = "vesk.no-disk-cache";
// From them: a frame holds a new document.
constexpr char kFrameDocument[] = "vesk.frame-document";

spdlog::logger& Log() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (std::shared_ptr<spdlog::logger> existing = spdlog::get("WebView")) {
            return existing;
        }
        auto created =
            std::make_shared<spdlog::logger>("WebView", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        try {
            spdlog::register_logger(created);
        } catch (const spdlog::spdlog_ex&) {
            if (std::shared_ptr<spdlog::logger> existing = spdlog::get("WebView")) {
                return existing;
            }
        }
        return created;
    }();
    return *logger;
}

bool OnDisplayThread(const char* what) {
    if (DuiLib::Display::IsDisplayThread()) {
        return true;
    }
    Log().error("{} called off the display's thread: ignored", what);
    return false;
}

std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

// The folder of the page-process side (PageBridge), beside this library.
std::string ExtensionFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ExtensionFolder), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return (std::filesystem::path(info.dli_fname).parent_path() / "webview-extensions").string();
}

// Work the engine finishes later, with what it reports to.
template <typename Done>
struct Call {
    GCancellable* cancellable;
    Done done;
    Call(GCancellable* owner, Done callback)
        : cancellable(G_CANCELLABLE(g_object_ref(owner))), done(std::move(callback)) {}
    ~Call() { g_object_unref(cancellable); }
    // Whether the owner is still there to be told.
    bool Wanted() const { return !g_cancellable_is_cancelled(cancellable); }
};

NetworkError KindOf(const GError* error) {
    if (!error) {
        return NetworkError::kOther;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return NetworkError::kCancelled;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
                return NetworkError::kRefusedScheme;
            default:
                return NetworkError::kOther;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        switch (error->code) {
            case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
                return NetworkError::kDownload;
            case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT:
                return NetworkError::kBlockedPort;
            default:
                return NetworkError::kOther;
        }
    }
    if (error->domain == WEBKIT_DOWNLOAD_ERROR) {
        return NetworkError::kDownload;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return NetworkError::kRefused;
            case G_IO_ERROR_TIMED_OUT:
                return NetworkError::kTimedOut;
            case G_IO_ERROR_CANCELLED:
                return NetworkError::kCancelled;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return NetworkError::kUnknownHost;
            default:
                return NetworkError::kOther;
        }
    }
    if (error->domain == G_RESOLVER_ERROR) {
        return NetworkError::kUnknownHost;
    }
    if (error->domain == G_TLS_ERROR) {
        return NetworkError::kCertificate;
    }
    return NetworkError::kOther;
}

// A certificate may fail several checks; the one that says most about whom the view talks to wins.
CertificateError CertificateKindOf(GTlsCertificateFlags flags) {
    if (flags & G_TLS_CERTIFICATE_REVOKED) {
        return CertificateError::kRevoked;
    }
    if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) {
        return CertificateError::kAuthority;
    }
    if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) {
        return CertificateError::kHost;
    }
    if (flags & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED)) {
        return CertificateError::kDates;
    }
    return CertificateError::kOther;
}

std::string EncodePng(cairo_surface_t* surface) {
    std::string bytes;
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface, write, &bytes) != CAIRO_STATUS_SUCCESS) {
        bytes.clear();
    }
    return bytes;
}

Cookie CookieOf(SoupCookie* cookie) {
    Cookie result;
    result.name = Text(soup_cookie_get_name(cookie));
    result.value = Text(soup_cookie_get_value(cookie));
    result.domain = Text(soup_cookie_get_domain(cookie));
    result.path = Text(soup_cookie_get_path(cookie));
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        result.expires = g_date_time_to_unix(expires);
    }
    result.secure = soup_cookie_get_secure(cookie);
    result.httpOnly = soup_cookie_get_http_only(cookie);
    return result;
}

SoupCookie* SoupCookieOf(const Cookie& cookie) {
    SoupCookie* result = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                         cookie.path.c_str(), -1);
    if (cookie.expires) {
        GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
        soup_cookie_set_expires(result, expires);
        g_date_time_unref(expires);
    }
    soup_cookie_set_secure(result, cookie.secure);
    soup_cookie_set_http_only(result, cookie.httpOnly);
    return result;
}

}  // namespace

bool IsLoadableAddress(const std::string& address) {
    char* scheme = g_uri_parse_scheme(address.c_str());
    if (!scheme) {
        return false;
    }
    const bool loadable = g_ascii_strcasecmp(scheme, "http") == 0 ||
                          g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "data") == 0;
    g_free(scheme);
    return loadable;
}

std::string FreeFilePath(const std::string& path) {
    const auto taken = [](const std::string& candidate) {
        struct stat info {};
        return ::lstat(candidate.c_str(), &info) == 0;
    };
    if (!taken(path)) {
        return path;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    // "notes.txt" becomes "notes (1).txt"; a name without an extension, or one that only starts with a dot
    // (".profile"), takes the number at its end.
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        dot = name.size();
    }
    std::string candidate;
    for (unsigned n = 1;; ++n) {
        candidate = folder + name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

namespace {

// The ports no web page may reach (the web's own list of "bad ports"). The engine refuses them too, but
// quietly, with an empty page: the view reports them as a failed load of their own kind.
bool IsBlockedPort(const std::string& address) {
    static const int kBlocked[] = {
        1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
        69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
        135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
        540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
        4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        return false;
    }
    const int port = g_uri_get_port(uri);
    const bool web = g_ascii_strcasecmp(g_uri_get_scheme(uri), "http") == 0 ||
                     g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
    g_uri_unref(uri);
    return web && port > 0 && std::find(std::begin(kBlocked), std::end(kBlocked), port) != std::end(kBlocked);
}

// How long a close waits for a page's process to take its question up before leaving the page unasked. A
// process short of processor time answers in seconds; one that has not in this time is hung.
constexpr guint kCloseAnswerSeconds = 20;

bool IsDataAddress(const std::string& address) {
    return g_ascii_strncasecmp(address.c_str(), "data:", 5) == 0;
}

// What a page's frame may hold besides loadable addresses: the engine's empty documents.
bool IsFrameAddress(const std::string& address) {
    return IsLoadableAddress(address) || address == "about:blank" || address == "about:srcdoc";
}

}  // namespace

// --- Page replies -------------------------------------------------------------------------------------

PageReply::PageReply(void* message) : m_message(message) {}

PageReply::PageReply(PageReply&& other) noexcept : m_message(std::exchange(other.m_message, nullptr)) {}

PageReply& PageReply::operator=(PageReply&& other) noexcept {
    if (this != &other) {
        if (m_message) {
            Send(false, "no answer");
        }
        m_message = std::exchange(other.m_message, nullptr);
    }
    return *this;
}

PageReply::~PageReply() {
    if (m_message) {
        Send(false, "no answer");
    }
}

void PageReply::Resolve(const std::string& answer) {
    Send(true, answer);
}

void PageReply::Reject(const std::string& reason) {
    Send(false, reason);
}

void PageReply::Send(bool ok, const std::string& text) {
    if (!m_message || !OnDisplayThread("PageReply")) {
        return;
    }
    auto* message = static_cast<WebKitUserMessage*>(std::exchange(m_message, nullptr));
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kPageReply, g_variant_new("(bs)", ok, text.c_str())));
    g_object_unref(message);
}

// --- Script dialogs and downloads the host answers later ----------------------------------------------

// A dialog answered while the engine's signal runs needs nothing more; one answered later is held by a
// reference of the host's, which closing gives back.
struct DialogReply::State {
    WebKitScriptDialog* dialog = nullptr;
    bool held = false;  // referenced for a later answer
};

DialogReply::DialogReply(std::shared_ptr<State> state) : m_state(std::move(state)) {}

DialogReply::DialogReply(DialogReply&& other) noexcept : m_state(std::move(other.m_state)) {}

DialogReply& DialogReply::operator=(DialogReply&& other) noexcept {
    if (this != &other) {
        if (m_state) {
            Answer(false);
        }
        m_state = std::move(other.m_state);
    }
    return *this;
}

DialogReply::~DialogReply() {
    if (m_state) {
        Answer(false);
    }
}

void DialogReply::Answer(bool ok, const std::string& text) {
    if (!m_state || !OnDisplayThread("DialogReply")) {
        return;
    }
    std::shared_ptr<State> state = std::move(m_state);
    WebKitScriptDialog* dialog = state->dialog;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, ok);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Without a text set, the page's prompt gets null, as when cancelled.
            if (ok) {
                webkit_script_dialog_prompt_set_text(dialog, text.c_str());
            }
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    if (state->held) {
        webkit_script_dialog_close(dialog);
    }
}

DownloadTarget::DownloadTarget(void* download) : m_download(download) {}

DownloadTarget::DownloadTarget(DownloadTarget&& other) noexcept
    : m_download(std::exchange(other.m_download, nullptr)) {}

DownloadTarget& DownloadTarget::operator=(DownloadTarget&& other) noexcept {
    if (this != &other) {
        if (m_download) {
            Refuse();
        }
        m_download = std::exchange(other.m_download, nullptr);
    }
    return *this;
}

DownloadTarget::~DownloadTarget() {
    if (m_download) {
        Refuse();
    }
}

std::string DownloadTarget::Save(const std::string& path) {
    if (!m_download || !OnDisplayThread("DownloadTarget")) {
        return {};
    }
    if (path.empty() || !g_path_is_absolute(path.c_str())) {
        Refuse();
        return {};
    }
    const std::string free = FreeFilePath(path);
    auto* download = static_cast<WebKitDownload*>(std::exchange(m_download, nullptr));
    // A file that appears at the name meanwhile makes the download fail rather than be replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, free.c_str());
    g_object_unref(download);
    return free;
}

void DownloadTarget::Refuse() {
    if (!m_download || !OnDisplayThread("DownloadTarget")) {
        return;
    }
    auto* download = static_cast<WebKitDownload*>(std::exchange(m_download, nullptr));
    webkit_download_cancel(download);
    g_object_unref(download);
}

void WebViewObserver::OnScriptDialog(WebView& view, const ScriptDialog& dialog, DialogReply reply) {
    switch (dialog.kind) {
        case DialogKind::kAlert:
            OnAlert(view, dialog.message);
            reply.Answer(true);
            break;
        case DialogKind::kConfirm:
            reply.Answer(OnConfirm(view, dialog.message));
            break;
        case DialogKind::kBeforeUnload:
            reply.Answer(OnBeforeUnload(view, dialog.message));
            break;
        case DialogKind::kPrompt:
            break;  // nobody answers it: the page gets no text
    }
}

void WebViewObserver::OnDownloadStarting(WebView& view, const DownloadRequest& request,
                                         DownloadTarget target) {
    std::optional<std::string> path = OnDownloadRequest(view, request.address, request.suggestedName);
    if (path) {
        (void)target.Save(*path);
    }
}

void WebViewObserver::OnDownloadEnded(WebView& view, std::uint32_t, const std::string& path, bool ok) {
    OnDownloadFinished(view, path, ok);
}

// --- Site data ------------------------------------------------------------------------------------------

struct WebContext::Impl {
    WebKitWebsiteDataManager* data = nullptr;
    WebKitWebContext* context = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::filesystem::path privateFolder;  // closed to others again, whole, when the context goes
    std::string messageFunction;
    std::set<guint64> noDiskCachePages;  // the page ids of views whose loads are not to be stored

    ~Impl();
    WebKitCookieManager* Cookies() const { return webkit_website_data_manager_get_cookie_manager(data); }

    // What a page process of this context starts with: the message function's name and the pages whose
    // requests it asks not to be stored.
    GVariant* StartData() const {
        GVariantBuilder pages;
        g_variant_builder_init(&pages, G_VARIANT_TYPE("at"));
        for (guint64 page : noDiskCachePages) {
            g_variant_builder_add(&pages, "t", page);
        }
        return g_variant_new("(sat)", messageFunction.c_str(), &pages);
    }
    // Page processes that run already hear of the change; those that start later have it in their start data.
    void SetNoDiskCache(guint64 page, bool noDiskCache) {
        if (noDiskCache) {
            noDiskCachePages.insert(page);
        } else {
            noDiskCachePages.erase(page);
        }
        webkit_web_context_send_message_to_all_extensions(
            context, webkit_user_message_new(kNoDiskCache, g_variant_new("(tb)", page, noDiskCache)));
    }
};

namespace {

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer);

// A page process is about to start: it gets what the context's pages need as it stands now.
void OnInitializeExtensions(WebKitWebContext* context, gpointer data) {
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, static_cast<WebContext::Impl*>(data)->StartData());
}

// Makes `folder` (and what is in it) the user's alone: folders 0700, files 0600. Links are left as they are:
// they are never followed. False when the folder cannot be made or closed to others. `Inside::kWhenOpen`
// looks inside only when the folder itself was open to others.
enum class Inside { kAlways, kWhenOpen };
bool MakePrivate(const std::filesystem::path& folder, Inside inside) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info {};
    if (error || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    if ((info.st_mode & 07777) == 0700 && inside == Inside::kWhenOpen) {
        return true;  // closed: nothing inside can be reached by others
    }
    if (::chmod(folder.c_str(), 0700) != 0) {
        return false;
    }
    for (auto entry = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        const std::filesystem::file_status status = entry->symlink_status(error);
        if (std::filesystem::is_directory(status)) {
            ::chmod(entry->path().c_str(), 0700);
        } else if (std::filesystem::is_regular_file(status)) {
            ::chmod(entry->path().c_str(), 0600);
        }
    }
    return true;
}

}  // namespace

WebContext::Impl::~Impl() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (context) {
        g_signal_handlers_disconnect_by_data(context, this);
        g_object_unref(context);
    }
    if (data) {
        g_object_unref(data);
    }
    if (!privateFolder.empty()) {
        (void)MakePrivate(privateFolder, Inside::kAlways);
    }
}

std::shared_ptr<WebContext> WebContext::Create(const Options& options, std::string* error) {
    auto fail = [error](const std::string& reason) {
        Log().error("no web context: {}", reason);
        if (error) {
            *error = reason;
        }
        return nullptr;
    };
    if (!DuiLib::Display::IsDisplayThread()) {
        return fail("no display on this thread");
    }
    auto impl = std::make_unique<Impl>();
    if (options.dataFolder.empty()) {
        impl->data = webkit_website_data_manager_new_ephemeral();
    } else {
        std::error_code made;
        std::filesystem::create_directories(options.dataFolder, made);
        // The folder holds the user's logins (cookies): only the user may enter it.
        if (made || ::chmod(options.dataFolder.c_str(), 0700) != 0) {
            return fail("the data folder cannot be made private");
        }
        const std::filesystem::path folder(options.dataFolder);
        const std::filesystem::path cache =
            options.cacheFolder.empty() ? folder / "cache" : std::filesystem::path(options.cacheFolder);
        // The cache keeps the addresses of pages with their queries (tokens among them). What an earlier
        // session left open is closed now; what the engine's processes write (by their own file modes) is
        // closed to others by the folder, and itself when the context goes.
        if (!MakePrivate(cache, Inside::kWhenOpen)) {
            return fail("the cache folder cannot be made private");
        }
        impl->privateFolder = cache;
        impl->data = webkit_website_data_manager_new("base-data-directory", (folder / "data").c_str(),
                                                     "base-cache-directory", cache.c_str(), nullptr);
        // Only cookies with an expiry are written: the cookie store keeps session cookies in memory.
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(impl->data), (folder / "cookies.sqlite").c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // Views may share a page process (WebView::Options::shareProcessWith); a page of another site must
    // still never run in the process of this one's, so a navigation across sites changes process.
    impl->context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", impl->data,
                                        "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr));
    // The views show the platform's own pages, in tabs and windows left open for long, rather than a walk
    // from site to site: the engine keeps a smaller memory cache, which otherwise grows with every page each
    // tab has shown (and each view keeps no pages left behind for going back, WebView::Create).
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    impl->messageFunction = options.messageFunction;
    webkit_web_context_set_web_extensions_directory(impl->context, ExtensionFolder().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(impl->context, impl->StartData());
    g_signal_connect(impl->context, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions),
                     impl.get());
    g_signal_connect(impl->context, "download-started", G_CALLBACK(OnDownloadStarted), impl.get());
    return std::shared_ptr<WebContext>(new WebContext(std::move(impl)));
}

WebContext::WebContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WebContext::~WebContext() = default;

void WebContext::SetCookie(const Cookie& cookie, std::function<void(bool)> done) {
    if (!OnDisplayThread("SetCookie")) {
        return;
    }
    using Work = Call<std::function<void(bool)>>;
    SoupCookie* soup = SoupCookieOf(cookie);
    webkit_cookie_manager_add_cookie(
        m_impl->Cookies(), soup, m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            const bool ok =
                webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (call->Wanted() && call->done) {
                call->done(ok);
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
    soup_cookie_free(soup);
}

void WebContext::GetCookies(const std::string& address, std::function<void(std::vector<Cookie>)> done) {
    if (!OnDisplayThread("GetCookies")) {
        return;
    }
    using Work = Call<std::function<void(std::vector<Cookie>)>>;
    webkit_cookie_manager_get_cookies(
        m_impl->Cookies(), address.c_str(), m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            GList* list =
                webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            std::vector<Cookie> cookies;
            for (GList* item = list; item; item = item->next) {
                cookies.push_back(CookieOf(static_cast<SoupCookie*>(item->data)));
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            if (call->Wanted() && call->done) {
                call->done(std::move(cookies));
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
}

void WebContext::DeleteCookie(const Cookie& cookie, std::function<void(bool)> done) {
    if (!OnDisplayThread("DeleteCookie")) {
        return;
    }
    using Work = Call<std::function<void(bool)>>;
    SoupCookie* soup = SoupCookieOf(cookie);
    webkit_cookie_manager_delete_cookie(
        m_impl->Cookies(), soup, m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            const bool ok =
                webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (call->Wanted() && call->done) {
                call->done(ok);
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
    soup_cookie_free(soup);
}

void WebContext::Clear(unsigned data, std::function<void(bool)> done) {
    if (!OnDisplayThread("Clear")) {
        return;
    }
    unsigned types = 0;
    if (data & kCookies) {
        types |= WEBKIT_WEBSITE_DATA_COOKIES;
    }
    if (data & kCache) {
        types |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE;
    }
    if (data & kStorage) {
        types |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_SESSION_STORAGE |
                 WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE;
    }
    using Work = Call<std::function<void(bool)>>;
    webkit_website_data_manager_clear(
        m_impl->data, static_cast<WebKitWebsiteDataTypes>(types), 0, m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            const bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                                     result, nullptr);
            if (call->Wanted() && call->done) {
                call->done(ok);
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
}

// --- Views ----------------------------------------------------------------------------------------------

namespace {

// The views that share one page process (a view and those made to share its process). Until a page has
// committed in it, that process belongs to no site: first loads of several of its views at once then make the
// engine move some of them to new processes, and one such load is dropped without a word (the view's address
// goes back to empty and it stops loading; no failure, no ended process). So the group's first load runs
// alone, and the loads asked of its other views meanwhile wait until it commits, or ends without.
struct SharedProcess {
    bool committed = false;               // a page of the group committed a load
    WebView::Impl* opening = nullptr;     // the view whose load is the group's first, while it runs
    std::vector<WebView::Impl*> waiting;  // views whose load waits, in the order they asked
};

}  // namespace

// Views leave the process's sound when they go (any thread).
void ForgetSound(const WebView::Impl* impl);

struct WebView::Impl : DuiLib::Display::HostedPage {
    WebView* self = nullptr;
    std::shared_ptr<WebContext> context;
    WebViewObserver* observer = nullptr;
    HWND parent = nullptr;
    RECT rect{0, 0, 0, 0};
    WebKitWebView* view = nullptr;  // referenced by this object
    GtkWidget* layer = nullptr;
    bool alive = false;
    bool webOnly = false;          // Options::webOnly
    bool failed = false;           // the current load reported a failure
    bool awaitingStart = false;    // a load was asked for and has not started yet
    bool linkDropPending = false;  // a drop of a link asked for its data
    bool ownMuted = false;         // SetMuted (the process's muted sound mutes the view as well)
    guint placeAgain = 0;          // the idle source that places the view again after a move
    // Keys handed on to the page, by (type, time, key code): the engine gives back those the page did not
    // take as the same event again.
    std::vector<std::tuple<int, guint32, guint16>> keysToPage;
    std::string address;
    std::string title;
    // A close asks the page as a navigation of its main frame to this address would (TryClose); "" when no
    // close is asking. The page's answer is the navigation's: it goes on when the page lets go.
    std::string closeTarget;
    bool closeLetThrough = false;  // the last navigation the view let through was the close's
    guint closeLimit = 0;      // the source that lets a page that never answers go
    bool left = false;         // the page let go for a close: its host hears nothing more of it
    bool noDiskCache = false;  // Options::noDiskCache, told to the context's page processes
    std::shared_ptr<SharedProcess> process = std::make_shared<SharedProcess>();
    std::string waitingLoad;    // the address of a load that waits for the group's first one; "" for none
    bool startingLoad = false;  // the engine is being handed a load: its end of the earlier one is no end
    GCancellable* cancellable = g_cancellable_new();

    virtual ~Impl() {
        ForgetSound(this);
        // Off the display's thread (the view left to its window) no other view may be touched.
        LeaveGroup(view != nullptr);
        if (placeAgain) {
            g_source_remove(placeAgain);
        }
        if (closeLimit) {
            g_source_remove(closeLimit);
        }
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        DuiLib::Display::RemovePainter(this);
        DuiLib::Display::RemoveHostedPage(this);
        if (view && noDiskCache && context) {
            context->impl().SetNoDiskCache(webkit_web_view_get_page_id(view), false);
        }
        if (view) {
            g_signal_handlers_disconnect_by_data(view, this);
            if (alive) {
                gtk_widget_destroy(GTK_WIDGET(view));
            }
            g_object_unref(view);
        }
    }

    // What automation reads and runs.
    std::string PageAddress() const override { return address; }
    std::string PageTitle() const override { return title; }
    bool PageLoading() const override { return alive && (Waiting() || webkit_web_view_is_loading(view)); }
    bool PageShown() const override { return alive && gtk_widget_get_visible(GTK_WIDGET(view)); }
    RECT PagePlace() const override { return DuiLib::Display::ToLayer(parent, rect); }
    void RunPageScript(const std::string& script,
                       std::function<void(bool, const std::string&)> done) override {
        self->RunScript(script, [done = std::move(done)](const ScriptResult& result) {
            done(result.ok, result.ok ? result.json : result.error);
        });
    }

    void Place() {
        const RECT where = DuiLib::Display::ToLayer(parent, rect);
        gtk_widget_set_size_request(GTK_WIDGET(view), std::max<LONG>(1, where.right - where.left),
                                    std::max<LONG>(1, where.bottom - where.top));
        gtk_fixed_move(GTK_FIXED(layer), GTK_WIDGET(view), where.left, where.top);
    }

    // Automation's picture of the window shows the page too.
    void AddToPicture() {
        Impl* raw = this;
        DuiLib::Display::AddPainter(parent, raw, [raw](cairo_t* cr) {
            if (!raw->alive || !gtk_widget_get_visible(GTK_WIDGET(raw->view))) {
                return;
            }
            // A view just moved, resized or shown is placed by the desktop's next layout pass: the picture
            // may come first, so that pass runs now.
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(raw->view));
            if (GTK_IS_CONTAINER(top)) {
                gtk_container_check_resize(GTK_CONTAINER(top));
            }
            const RECT where = DuiLib::Display::ToLayer(raw->parent, raw->rect);
            // The pass above leaves a view waiting while its window waits for the desktop to confirm a new
            // size; the toolkit refuses to draw a widget in that state (a critical message on standard error,
            // and a picture of its old size). Its place is known, so it takes it here first.
            GtkWidget* view = GTK_WIDGET(raw->view);
            const int width = std::max<LONG>(1, where.right - where.left);
            const int height = std::max<LONG>(1, where.bottom - where.top);
            if (gtk_widget_get_realized(view)) {
                GtkAllocation layer{};
                gtk_widget_get_allocation(raw->layer, &layer);
                GtkAllocation placed{where.left, where.top, width, height};
                if (!gtk_widget_get_has_window(raw->layer)) {
                    placed.x += layer.x;
                    placed.y += layer.y;
                }
                gtk_widget_size_allocate(view, &placed);
            }
            cairo_translate(cr, where.left, where.top);
            cairo_rectangle(cr, 0, 0, where.right - where.left, where.bottom - where.top);
            cairo_clip(cr);
            gtk_widget_draw(GTK_WIDGET(raw->view), cr);
        });
    }

    // The engine names a new address before its load starts: the host hears it after "started". (A page's
    // title comes when the engine's page names it, which may be after "finished".)
    void SyncAddress() {
        const std::string now = Text(webkit_web_view_get_uri(view));
        if (now != address) {
            address = now;
            Tell([&](WebViewObserver& o) { o.OnAddressChanged(*self, now); });
        }
    }
    void SyncTitle() {
        const std::string now = Text(webkit_web_view_get_title(view));
        if (now != title) {
            title = now;
            Tell([&](WebViewObserver& o) { o.OnTitleChanged(*self, now); });
        }
    }

    // A new load was asked for: what it reports is its own.
    void Requested() {
        awaitingStart = true;
        failed = false;
    }

    // Starts a load of `address`, or keeps it while another view's load is its group's first.
    void LoadOrWait(const std::string& address) {
        Requested();
        SharedProcess& group = *process;
        if (!group.committed && group.opening && group.opening != this) {
            if (!Waiting()) {
                group.waiting.push_back(this);
            }
            waitingLoad = address;
            return;
        }
        ForgetWaitingLoad();
        if (!group.committed) {
            group.opening = this;
        }
        StartLoad(address);
    }
    bool Waiting() const { return !waitingLoad.empty(); }
    // A waiting load that is no longer wanted (the view stopped, or goes).
    void ForgetWaitingLoad() {
        if (Waiting()) {
            waitingLoad.clear();
            std::vector<Impl*>& waiting = process->waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
        }
    }
    // A page of the group committed: every load that waited starts now.
    void Committed() {
        process->committed = true;
        process->opening = nullptr;
        StartWaiting(process);
    }
    // This view's load ended before any page of the group committed, or the view goes: the next waiting load
    // is the group's first.
    void OpeningEnded(bool startNext = true) {
        if (process->opening == this && !startingLoad) {
            process->opening = nullptr;
            if (startNext) {
                StartWaiting(process);
            }
        }
    }
    void LeaveGroup(bool startNext = true) {
        ForgetWaitingLoad();
        OpeningEnded(startNext);
    }
    static void StartWaiting(const std::shared_ptr<SharedProcess>& group) {
        while (!group->waiting.empty() && (group->committed || !group->opening)) {
            Impl* next = group->waiting.front();
            group->waiting.erase(group->waiting.begin());
            const std::string address = std::exchange(next->waitingLoad, std::string());
            if (!group->committed) {
                group->opening = next;
            }
            next->StartLoad(address);
        }
    }
    void StartLoad(const std::string& address) {
        startingLoad = true;
        webkit_web_view_load_uri(view, address.c_str());
        startingLoad = false;
    }

    template <typename Report>
    void Tell(Report report) {
        if (observer && !left) {
            report(*observer);
        }
    }

    // Whether a main-frame navigation now starting (`starting`: a load started, or the view began loading) or
    // shown is the close's own, which the host never hears of. The engine may name the new address only
    // after the load started: the last navigation let through being the close's says so before.
    bool IsClosing(bool starting) const {
        return !closeTarget.empty() &&
               ((starting && closeLetThrough) || Text(webkit_web_view_get_uri(view)) == closeTarget);
    }

    // The page let go (or cannot be asked): the host closes the view.
    void CloseAllowed() {
        if (left) {
            return;
        }
        if (closeLimit) {
            g_source_remove(std::exchange(closeLimit, 0));
        }
        closeTarget.clear();
        closeLetThrough = false;
        WebViewObserver* told = observer;
        left = true;
        if (told) {
            told->OnCloseAllowed(*self);
        }
    }

    void ReportFailure(const std::string& failing, NetworkError kind, CertificateError certificate,
                       const char* message) {
        awaitingStart = false;
        if (failed) {
            return;
        }
        failed = true;
        LoadError error{failing, kind, certificate, Text(message)};
        Tell([&](WebViewObserver& o) { o.OnLoadFailed(*self, error); });
    }
};

namespace {

using ViewImpl = WebView::Impl;

// The process's sound is its pages': while its session is muted (CoreAudio.h) every view is, whatever its
// own mute says, and a view made meanwhile starts so.
std::mutex g_soundLock;
std::set<ViewImpl*> g_soundViews;  // the views made and not gone
bool g_processMuted = false;       // display thread only

void ApplyMute(ViewImpl& impl) {
    if (impl.alive && impl.view) {
        webkit_web_view_set_is_muted(impl.view, impl.ownMuted || g_processMuted);
    }
}

// Display thread.
void HearProcessSound(bool muted) {
    g_processMuted = muted;
    std::lock_guard<std::mutex> guard(g_soundLock);
    for (ViewImpl* impl : g_soundViews) {
        ApplyMute(*impl);
    }
}

gboolean HearProcessSoundLater(gpointer muted) {
    HearProcessSound(muted != nullptr);
    return G_SOURCE_REMOVE;
}

// Display thread: the view follows the process's sound from now on.
void JoinSound(ViewImpl* impl) {
    static std::once_flag listening;
    std::call_once(listening, [] {
        winapi::SetProcessSoundListener([](bool muted) {
            if (DuiLib::Display::IsDisplayThread()) {
                HearProcessSound(muted);
            } else {
                g_idle_add(HearProcessSoundLater, muted ? GINT_TO_POINTER(1) : nullptr);
            }
        });
    });
    {
        std::lock_guard<std::mutex> guard(g_soundLock);
        g_soundViews.insert(impl);
    }
    ApplyMute(*impl);
}

}  // namespace

void ForgetSound(const WebView::Impl* impl) {
    std::lock_guard<std::mutex> guard(g_soundLock);
    g_soundViews.erase(const_cast<WebView::Impl*>(impl));
}

namespace {

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && !impl->process->committed) {
        impl->Committed();
    }
    if (impl->IsClosing(event == WEBKIT_LOAD_STARTED)) {
        // The page answered the close's question (or had none to ask) and is being left.
        impl->CloseAllowed();
        return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        impl->failed = false;
        impl->awaitingStart = false;
        impl->Tell([&](WebViewObserver& o) { o.OnLoadStarted(*impl->self); });
        impl->SyncAddress();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        impl->awaitingStart = false;
        impl->SyncAddress();
        if (!impl->failed) {
            impl->Tell([&](WebViewObserver& o) { o.OnLoadFinished(*impl->self); });
        }
    }
}

void OnUri(WebKitWebView*, GParamSpec*, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    if (impl->IsClosing(false)) {
        impl->CloseAllowed();
        return;
    }
    if (!impl->awaitingStart) {
        impl->SyncAddress();
    }
}

void OnTitle(WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<ViewImpl*>(data)->SyncTitle();
}

void OnLoading(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    if (!webkit_web_view_is_loading(view)) {
        impl->OpeningEnded();
    }
    if (impl->IsClosing(webkit_web_view_is_loading(view))) {
        impl->CloseAllowed();
        return;
    }
    const bool loading = webkit_web_view_is_loading(view);
    if (!loading) {
        impl->awaitingStart = false;
        impl->SyncAddress();
    }
    const bool back = webkit_web_view_can_go_back(view);
    const bool forward = webkit_web_view_can_go_forward(view);
    impl->Tell([&](WebViewObserver& o) { o.OnLoadingStateChanged(*impl->self, loading, back, forward); });
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failing, GError* error, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    const NetworkError kind = KindOf(error);
    impl->ReportFailure(
        Text(failing), kind,
        kind == NetworkError::kCertificate ? CertificateError::kOther : CertificateError::kNone,
        error ? error->message : nullptr);
    // The host shows its own error page.
    return TRUE;
}

gboolean OnTlsFailed(WebKitWebView*, const char* failing, GTlsCertificate*, GTlsCertificateFlags flags,
                     gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    impl->ReportFailure(Text(failing), NetworkError::kCertificate, CertificateKindOf(flags),
                        "the server's certificate is not trusted");
    return TRUE;
}

void OpenNewWindow(ViewImpl* impl, WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string address = Text(webkit_uri_request_get_uri(request));
    const bool userGesture = webkit_navigation_action_is_user_gesture(action);
    // The engine writes the referrer from the document that asked.
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const std::string opener = Text(headers ? soup_message_headers_get_one(headers, "Referer") : nullptr);
    NewWindow answer = NewWindow::kRefuse;
    impl->Tell([&](WebViewObserver& o) {
        answer = o.OnNewWindowRequest(*impl->self, address, userGesture, opener);
    });
    if (answer == NewWindow::kOpenHere) {
        impl->self->Load(address);
    }
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the engine cannot show becomes a download, whose target the host chooses (or refuses).
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            !webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto* impl = static_cast<ViewImpl*>(data);
    const std::string target = Text(webkit_uri_request_get_uri(request));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // The close's own navigation: the page is asked before it goes on. Any other one let through after
        // it is what starts next.
        impl->closeLetThrough = !impl->closeTarget.empty() && target == impl->closeTarget;
        if (impl->closeLetThrough) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    if (!IsFrameAddress(target) || (impl->webOnly && IsDataAddress(target))) {
        // The address is the page's: it is not logged.
        Log().warn("a page's navigation to an address of a scheme this view does not load was refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const bool link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (link && (webkit_navigation_action_get_mouse_button(action) == 2 ||
                 (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK))) {
        // A link the person asked to open in another tab: never in this view.
        webkit_policy_decision_ignore(decision);
        bool cancelled = false;
        impl->Tell([&](WebViewObserver& o) { cancelled = o.OnOpenInNewTab(*impl->self, target); });
        if (!cancelled) {
            OpenNewWindow(impl, action);
        }
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // the engine asks for the window next ("create")
    }
    Navigation navigation;
    navigation.address = target;
    navigation.method = Text(webkit_uri_request_get_http_method(request));
    navigation.link = link;
    navigation.userGesture = webkit_navigation_action_is_user_gesture(action);
    navigation.redirect = webkit_navigation_action_is_redirect(action);
    bool cancelled = false;
    impl->Tell([&](WebViewObserver& o) { cancelled = o.OnNavigation(*impl->self, navigation); });
    if (cancelled) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    impl->Requested();
    if (IsBlockedPort(Text(webkit_uri_request_get_uri(request)))) {
        webkit_policy_decision_ignore(decision);
        impl->ReportFailure(Text(webkit_uri_request_get_uri(request)), NetworkError::kBlockedPort,
                            CertificateError::kNone, "the port is not one the web may use");
        return TRUE;
    }
    return FALSE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    OpenNewWindow(static_cast<ViewImpl*>(data), action);
    // The engine never opens a window of its own.
    return nullptr;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* engineMenu, GdkEvent* event,
                       WebKitHitTestResult* hit, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    bool suppress = false;
    impl->Tell([&](WebViewObserver& o) { suppress = o.OnContextMenuRequest(*impl->self); });
    if (suppress || !impl->observer) {
        return suppress;
    }
    ContextMenu menu;
    gdouble x = 0;
    gdouble y = 0;
    if (event && gdk_event_get_coords(event, &x, &y)) {
        menu.x = static_cast<int>(x);
        menu.y = static_cast<int>(y);
    }
    if (hit && webkit_hit_test_result_context_is_link(hit)) {
        menu.linkAddress = Text(webkit_hit_test_result_get_link_uri(hit));
    }
    std::vector<WebKitContextMenuItem*> engineItems;
    int position = 0;
    for (GList* entry = webkit_context_menu_get_items(engineMenu); entry; entry = entry->next, ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        engineItems.push_back(item);
        MenuItem shown;
        shown.position = position;
        if (!webkit_context_menu_item_is_separator(item)) {
            shown.action = static_cast<int>(webkit_context_menu_item_get_stock_action(item));
            // The label is only on the engine's older action object.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (GtkAction* action = webkit_context_menu_item_get_action(item)) {
                shown.label = Text(gtk_action_get_label(action));
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        menu.items.push_back(shown);
    }
    impl->observer->OnContextMenu(*impl->self, menu);
    std::vector<bool> kept(engineItems.size(), false);
    for (const MenuItem& item : menu.items) {
        if (item.position >= 0 && static_cast<size_t>(item.position) < kept.size()) {
            kept[item.position] = true;
        }
    }
    for (size_t at = 0; at < engineItems.size(); ++at) {
        if (!kept[at]) {
            webkit_context_menu_remove(engineMenu, engineItems[at]);
        }
    }
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(engineMenu) == 0;
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    ScriptDialog asked;
    asked.message = Text(webkit_script_dialog_get_message(dialog));
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            asked.kind = DialogKind::kAlert;
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            asked.kind = DialogKind::kConfirm;
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            asked.kind = DialogKind::kBeforeUnload;
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            asked.kind = DialogKind::kPrompt;
            asked.defaultText = Text(webkit_script_dialog_prompt_get_default_text(dialog));
            break;
    }
    if (asked.kind == DialogKind::kBeforeUnload && impl->closeLimit) {
        // The page asks: the close now waits for the host's answer, however long it takes.
        g_source_remove(std::exchange(impl->closeLimit, 0));
    }
    auto state = std::make_shared<DialogReply::State>();
    state->dialog = dialog;
    DialogReply reply(state);
    if (impl->observer && !impl->left) {
        impl->observer->OnScriptDialog(*impl->self, asked, std::move(reply));
    } else {
        WebViewObserver().OnScriptDialog(*impl->self, asked, std::move(reply));
    }
    if (state.use_count() > 1) {
        // The host keeps the reply: the page waits until it is answered.
        webkit_script_dialog_ref(dialog);
        state->held = true;
    }
    // The engine shows no dialog of its own.
    return TRUE;
}

gboolean OnCloseAllowed(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    impl->Tell([&](WebViewObserver& o) { o.OnCloseAllowed(*impl->self); });
    return TRUE;
}

KeyEvent KeyOf(const GdkEventKey* event) {
    KeyEvent key;
    key.down = event->type == GDK_KEY_PRESS;
    key.virtualKey = DuiLib::Display::VirtualKeyOf(event->keyval);
    if (event->state & GDK_SHIFT_MASK) {
        key.modifiers |= KeyEvent::kShift;
    }
    if (event->state & GDK_CONTROL_MASK) {
        key.modifiers |= KeyEvent::kControl;
    }
    if (event->state & GDK_MOD1_MASK) {
        key.modifiers |= KeyEvent::kAlt;
    }
    key.character = gdk_keyval_to_unicode(event->keyval);
    key.nativeCode = event->hardware_keycode;
    return key;
}

gboolean OnKeyBeforePage(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    const auto signature =
        std::make_tuple(static_cast<int>(event->type), event->time, event->hardware_keycode);
    auto given = std::find(impl->keysToPage.begin(), impl->keysToPage.end(), signature);
    if (given != impl->keysToPage.end()) {
        // The page did not take it: the engine's handler passes it on, and OnKeyAfterPage hears it.
        impl->keysToPage.erase(given);
        return FALSE;
    }
    bool taken = false;
    const KeyEvent key = KeyOf(event);
    impl->Tell([&](WebViewObserver& o) { taken = o.OnKeyBeforePage(*impl->self, key); });
    if (taken) {
        return TRUE;
    }
    // Keys the page takes never come back: only the last few are remembered.
    if (impl->keysToPage.size() >= 32) {
        impl->keysToPage.erase(impl->keysToPage.begin());
    }
    impl->keysToPage.push_back(signature);
    return FALSE;
}

gboolean OnKeyAfterPage(GtkWidget*, GdkEventKey* event, gpointer data) {
    // Runs only when the engine's own handler let the event go: a key the page gave back.
    auto* impl = static_cast<ViewImpl*>(data);
    const KeyEvent key = KeyOf(event);
    impl->Tell([&](WebViewObserver& o) { o.OnKeyNotTaken(*impl->self, key); });
    return FALSE;
}

void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    Log().warn("a page's process ended");
    impl->OpeningEnded();
    impl->Tell([&](WebViewObserver& o) { o.OnPageCrashed(*impl->self); });
    if (!impl->closeTarget.empty()) {
        impl->CloseAllowed();  // no page is left to ask
    }
}

gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    if (std::strcmp(webkit_user_message_get_name(message), kPageMessageRefused) == 0) {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        // Only the origin, and only what a log line can show of it.
        std::string origin = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                                 ? g_variant_get_string(parameters, nullptr)
                                 : "";
        origin.resize(std::min<size_t>(origin.size(), 255));
        std::replace_if(
            origin.begin(), origin.end(), [](char c) { return c < 0x20 || c > 0x7e; }, '?');
        Log().warn(
            "a page's call through a function of a document its frame no longer shows was refused "
            "(the function's origin: {})",
            origin);
        return TRUE;
    }
    if (std::strcmp(webkit_user_message_get_name(message), kFrameDocument) == 0) {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tb)"))) {
            guint64 frameId = 0;
            gboolean main = FALSE;
            g_variant_get(parameters, "(tb)", &frameId, &main);
            impl->Tell([&](WebViewObserver& o) { o.OnFrameDocument(*impl->self, frameId, main != FALSE); });
        }
        return TRUE;
    }
    if (std::strcmp(webkit_user_message_get_name(message), kPageMessage) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    PageReply reply(g_object_ref(message));
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbt)"))) {
        return TRUE;
    }
    const char* text = "";
    const char* frame = "";
    gboolean main = FALSE;
    guint64 frameId = 0;
    g_variant_get(parameters, "(&s&sbt)", &text, &frame, &main, &frameId);
    PageMessage page{text, frame, main != FALSE, frameId};
    if (impl->observer) {
        impl->observer->OnPageMessage(*impl->self, page, std::move(reply));
    }
    return TRUE;
}

void OnViewDestroyed(GtkWidget*, gpointer data) {
    // The window went and took the view with it.
    auto* impl = static_cast<ViewImpl*>(data);
    impl->alive = false;
    impl->LeaveGroup();
    DuiLib::Display::RemoveHostedPage(impl);
}

// Downloads: the view that started one decides where it goes.
ViewImpl* ImplOfDownload(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    return view ? static_cast<ViewImpl*>(g_object_get_data(G_OBJECT(view), "vesk-view")) : nullptr;
}

std::uint32_t IdOfDownload(WebKitDownload* download) {
    return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(download), "vesk-id"));
}

gboolean OnDecideDestination(WebKitDownload* download, const char* suggested, gpointer) {
    ViewImpl* impl = ImplOfDownload(download);
    DownloadTarget target(g_object_ref(download));
    if (impl && impl->observer) {
        DownloadRequest request;
        request.id = IdOfDownload(download);
        request.address = Text(webkit_uri_request_get_uri(webkit_download_get_request(download)));
        request.suggestedName = Text(suggested);
        impl->observer->OnDownloadStarting(*impl->self, request, std::move(target));
    }
    // Decided (or refused) now or later through the target: the engine waits for it.
    return TRUE;
}

void OnDownloadData(WebKitDownload* download, guint64, gpointer) {
    ViewImpl* impl = ImplOfDownload(download);
    if (!impl || !webkit_download_get_destination(download)) {
        return;
    }
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    const std::int64_t total = length > 0 ? static_cast<std::int64_t>(length) : -1;
    const auto received = static_cast<std::int64_t>(webkit_download_get_received_data_length(download));
    const std::uint32_t id = IdOfDownload(download);
    impl->Tell([&](WebViewObserver& o) { o.OnDownloadProgress(*impl->self, id, received, total); });
}

void ReportDownload(WebKitDownload* download, bool ok) {
    if (g_object_get_data(G_OBJECT(download), "vesk-reported")) {
        return;
    }
    g_object_set_data(G_OBJECT(download), "vesk-reported", GINT_TO_POINTER(1));
    const char* destination = webkit_download_get_destination(download);
    if (!destination) {
        return;  // refused: nothing was written
    }
    // The destination is a file address.
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    const std::string file = path ? path : destination;
    g_free(path);
    const std::uint32_t id = IdOfDownload(download);
    if (ViewImpl* impl = ImplOfDownload(download)) {
        impl->Tell([&](WebViewObserver& o) { o.OnDownloadEnded(*impl->self, id, file, ok); });
    }
}

void OnDownloadFailed(WebKitDownload* download, GError*, gpointer) {
    ReportDownload(download, false);
}

void OnDownloadFinished(WebKitDownload* download, gpointer) {
    ReportDownload(download, true);
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    static std::uint32_t lastId = 0;
    g_object_set_data(G_OBJECT(download), "vesk-id", GUINT_TO_POINTER(++lastId));
    g_signal_connect(download, "received-data", G_CALLBACK(OnDownloadData), nullptr);
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), nullptr);
}

// Links dropped on the view are the host's to decide: the drop is taken from the engine, whose own drop
// would navigate at once. Other drops (text, files) stay the engine's.
GtkTargetList* LinkTargets() {
    static GtkTargetList* targets = [] {
        static const GtkTargetEntry kEntries[] = {{const_cast<char*>("text/uri-list"), 0, 0},
                                                  {const_cast<char*>("_NETSCAPE_URL"), 0, 0}};
        return gtk_target_list_new(kEntries, G_N_ELEMENTS(kEntries));
    }();
    return targets;
}

gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    const GdkAtom target = gtk_drag_dest_find_target(widget, context, LinkTargets());
    if (target == GDK_NONE) {
        return FALSE;
    }
    impl->linkDropPending = true;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                        guint, guint time, gpointer data) {
    auto* impl = static_cast<ViewImpl*>(data);
    if (!impl->linkDropPending) {
        return;
    }
    impl->linkDropPending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // text/uri-list holds addresses one a line; _NETSCAPE_URL the address, then its title.
    std::string url;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        url = uris[0] ? uris[0] : "";
        g_strfreev(uris);
    } else if (const guchar* raw = gtk_selection_data_get_data(selection)) {
        const int length = std::max(0, gtk_selection_data_get_length(selection));
        url.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
        url = url.substr(0, url.find_first_of("\r\n"));
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (!url.empty()) {
        impl->self->DropLink(url);
    }
}

template <typename Handler>
void Connect(WebKitWebView* view, const char* signal, Handler handler, ViewImpl* impl) {
    g_signal_connect(view, signal, G_CALLBACK(handler), impl);
}

}  // namespace

std::unique_ptr<WebView> WebView::Create(HWND parent, const RECT& rect, std::shared_ptr<WebContext> context,
                                         WebViewObserver* observer, const Options& options,
                                         CreateError* error) {
    auto fail = [error](CreateError why, const char* reason) -> std::unique_ptr<WebView> {
        Log().error("no web view: {}", reason);
        if (error) {
            *error = why;
        }
        return nullptr;
    };
    if (!DuiLib::Display::IsDisplayThread()) {
        return fail(CreateError::kNoDisplay, "there is no display on this thread");
    }
    GtkWidget* layer = DuiLib::Display::ChildLayer(parent);
    if (!layer || !context) {
        return fail(CreateError::kNoWindow, "the window is not shown on the desktop");
    }
    auto impl = std::make_unique<Impl>();
    impl->context = std::move(context);
    impl->observer = observer;
    impl->parent = parent;
    impl->rect = rect;
    impl->layer = layer;
    const WebView* sharing = options.shareProcessWith;
    WebKitWebView* related = sharing && sharing->m_impl->alive && sharing->m_impl->context == impl->context
                                 ? sharing->m_impl->view
                                 : nullptr;
    // A related view takes the other's context and process, but settings and scripts of its own.
    //
    // The platform's pages are documents: the page process draws them without the engine's GL compositing,
    // which on a desktop without a GPU ran as software GL and held two thirds of a page process's memory
    // (a window's six tabs: 370 MB against 105 MB), for nothing a player sees. The policy is given with the
    // settings the view is made with: switched on a made view, the shared page process of a window's tabs
    // ended as soon as they loaded.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    impl->view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context->impl().context, "settings",
                               settings, nullptr)));
    g_object_unref(settings);
    impl->alive = true;
    JoinSound(impl.get());
    if (related) {
        impl->process = sharing->m_impl->process;
    }
    impl->webOnly = options.webOnly;
    if (options.noDiskCache) {
        // Before the view's first load: its page process knows before it sends the first request.
        impl->noDiskCache = true;
        impl->context->impl().SetNoDiskCache(webkit_web_view_get_page_id(impl->view), true);
    }
    g_object_set_data(G_OBJECT(impl->view), "vesk-view", impl.get());
    if (!options.userAgent.empty()) {
        webkit_settings_set_user_agent(webkit_web_view_get_settings(impl->view), options.userAgent.c_str());
    }
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(impl->view),
                                                                  options.scriptWindows);
    // A page left behind is not kept alive (its document, scripts and drawing, in its process) for going
    // back to it: going back loads it again, as the platform's pages load quickly.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(impl->view), FALSE);
    if (options.backgroundColor != 0) {
        // The window's own colour while a page loads, instead of a white flash on a dark window.
        const std::uint32_t argb = options.backgroundColor;
        const GdkRGBA colour{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                             ((argb >> 24) & 0xFF) / 255.0};
        webkit_web_view_set_background_color(impl->view, &colour);
    }
    Impl* raw = impl.get();
    Connect(impl->view, "load-changed", OnLoadChanged, raw);
    Connect(impl->view, "notify::uri", OnUri, raw);
    Connect(impl->view, "notify::title", OnTitle, raw);
    Connect(impl->view, "notify::is-loading", OnLoading, raw);
    Connect(impl->view, "load-failed", OnLoadFailed, raw);
    Connect(impl->view, "load-failed-with-tls-errors", OnTlsFailed, raw);
    Connect(impl->view, "decide-policy", OnDecidePolicy, raw);
    Connect(impl->view, "create", OnCreate, raw);
    Connect(impl->view, "context-menu", OnContextMenu, raw);
    Connect(impl->view, "script-dialog", OnScriptDialog, raw);
    Connect(impl->view, "web-process-terminated", OnTerminated, raw);
    Connect(impl->view, "user-message-received", OnUserMessage, raw);
    Connect(impl->view, "destroy", OnViewDestroyed, raw);
    Connect(impl->view, "close", OnCloseAllowed, raw);
    Connect(impl->view, "key-press-event", OnKeyBeforePage, raw);
    Connect(impl->view, "key-release-event", OnKeyBeforePage, raw);
    g_signal_connect_after(impl->view, "key-press-event", G_CALLBACK(OnKeyAfterPage), raw);
    g_signal_connect_after(impl->view, "key-release-event", G_CALLBACK(OnKeyAfterPage), raw);
    Connect(impl->view, "drag-drop", OnDragDrop, raw);
    Connect(impl->view, "drag-data-received", OnDragDataReceived, raw);
    gtk_fixed_put(GTK_FIXED(layer), GTK_WIDGET(impl->view), 0, 0);
    impl->Place();
    gtk_widget_show(GTK_WIDGET(impl->view));
    raw->AddToPicture();
    std::unique_ptr<WebView> view(new WebView(std::move(impl)));
    raw->self = view.get();
    DuiLib::Display::AddHostedPage(parent, raw);
    if (error) {
        *error = CreateError::kNone;
    }
    return view;
}

WebView::WebView(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WebView::~WebView() {
    if (!OnDisplayThread("~WebView")) {
        // The engine may not be touched here: the view is left to its window.
        m_impl->view = nullptr;
    }
}

void WebView::SetObserver(WebViewObserver* observer) {
    m_impl->observer = observer;
}

HWND WebView::Parent() const {
    return m_impl->parent;
}

void WebView::SetRect(const RECT& rect) {
    m_impl->rect = rect;
    if (m_impl->alive && OnDisplayThread("SetRect")) {
        m_impl->Place();
    }
}

RECT WebView::Rect() const {
    return m_impl->rect;
}

void WebView::Show(bool shown) {
    if (m_impl->alive && OnDisplayThread("Show")) {
        gtk_widget_set_visible(GTK_WIDGET(m_impl->view), shown);
    }
}

bool WebView::Alive() const {
    return m_impl->alive;
}

bool WebView::DropLink(const std::string& url) {
    if (!m_impl->alive || !OnDisplayThread("DropLink")) {
        return false;
    }
    if (!IsLoadableAddress(url) || IsDataAddress(url)) {
        return false;
    }
    bool refused = false;
    m_impl->Tell([&](WebViewObserver& o) { refused = o.OnLinkDropped(*this, url); });
    return !refused && Load(url);
}

bool WebView::Load(const std::string& address) {
    if (!m_impl->alive || !OnDisplayThread("Load")) {
        return false;
    }
    if (!IsLoadableAddress(address) || (m_impl->webOnly && IsDataAddress(address))) {
        Log().warn("an address of a scheme this view does not load was not loaded");
        return false;
    }
    m_impl->LoadOrWait(address);
    return true;
}

// The engine's own try-close gives the page's process a few milliseconds to take the question up, and
// closes without asking when it has not: a page process short of processor time then loses what its page
// asked to keep. A navigation of the main frame asks the page too, and waits for it: the close navigates the
// main frame (from a script world of its own, out of the page's reach) to an empty document at an address
// only this view knows, and the host hears of the page letting go when that navigation starts, and of
// nothing that follows: it closes the view.
void WebView::TryClose() {
    if (!m_impl->alive || !OnDisplayThread("TryClose") || m_impl->left) {
        return;
    }
    Impl* impl = m_impl.get();
    const std::string shown = Text(webkit_web_view_get_uri(impl->view));
    if (shown.empty() || shown.rfind("about:", 0) == 0) {
        // No page that could ask (an empty document is left without a question).
        impl->CloseAllowed();
        return;
    }
    static unsigned closes = 0;
    impl->closeTarget =
        "about:blank#vesk-close-" + std::to_string(++closes) + "-" + std::to_string(g_random_int());
    if (impl->closeLimit) {
        g_source_remove(impl->closeLimit);
    }
    // A page whose process never takes the question up is hung: it is left without asking, in time.
    impl->closeLimit = g_timeout_add_seconds(
        kCloseAnswerSeconds,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->closeLimit = 0;
            Log().warn("a page did not answer whether it may be left: it is closed without asking");
            self->CloseAllowed();
            return G_SOURCE_REMOVE;
        },
        impl);
    const std::string script = "location.href = \"" + impl->closeTarget + "\";";
    using Work = Call<std::function<void(bool)>>;
    webkit_web_view_evaluate_javascript(
        impl->view, script.c_str(), static_cast<gssize>(script.size()), "vesk-close", nullptr,
        impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                g_object_unref(value);
            }
            const bool ran = error == nullptr;
            g_clear_error(&error);
            if (call->Wanted()) {
                call->done(ran);
            }
        },
        new Work(impl->cancellable, [impl, target = impl->closeTarget](bool ran) {
            if (!ran && impl->closeTarget == target) {
                impl->CloseAllowed();  // the page cannot be asked (its process is gone)
            }
        }));
}

void WebView::SetMuted(bool muted) {
    if (m_impl->alive && OnDisplayThread("SetMuted")) {
        m_impl->ownMuted = muted;
        ApplyMute(*m_impl);
    }
}

bool WebView::IsMuted() const {
    return m_impl->alive && DuiLib::Display::IsDisplayThread() && webkit_web_view_get_is_muted(m_impl->view);
}

void WebView::FollowWindow() {
    if (!m_impl->alive || !OnDisplayThread("FollowWindow")) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(m_impl->view);
    GtkWidget* layer = DuiLib::Display::ChildLayer(m_impl->parent);
    if (!layer) {
        // No longer in a window shown on the desktop (a popup now, or in a window that is not shown).
        gtk_widget_hide(widget);
        return;
    }
    if (layer != m_impl->layer) {
        g_object_ref(widget);
        gtk_container_remove(GTK_CONTAINER(m_impl->layer), widget);
        gtk_fixed_put(GTK_FIXED(layer), widget, 0, 0);
        g_object_unref(widget);
        m_impl->layer = layer;
        DuiLib::Display::RemovePainter(m_impl.get());
        DuiLib::Display::RemoveHostedPage(m_impl.get());
        m_impl->AddToPicture();
        DuiLib::Display::AddHostedPage(m_impl->parent, m_impl.get());
    }
    m_impl->Place();
    gtk_widget_set_visible(widget, IsWindowVisible(m_impl->parent));
    // A view taken to another window has lost what it showed: a change of size makes the page draw again.
    gtk_widget_set_size_request(widget, 1, 1);
    if (m_impl->placeAgain == 0) {
        m_impl->placeAgain = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                impl->placeAgain = 0;
                if (impl->alive) {
                    impl->Place();
                }
                return G_SOURCE_REMOVE;
            },
            m_impl.get());
    }
}

void WebView::Stop() {
    if (m_impl->alive && OnDisplayThread("Stop")) {
        if (m_impl->Waiting()) {
            m_impl->ForgetWaitingLoad();
            m_impl->awaitingStart = false;
        }
        webkit_web_view_stop_loading(m_impl->view);
        // A load stopped before its page's process took it up leaves the engine saying it loads: the loads
        // that waited for it go on now.
        m_impl->OpeningEnded();
    }
}

void WebView::Reload() {
    // A load that waits is as good as reloaded: it has not begun.
    if (m_impl->alive && OnDisplayThread("Reload") && !m_impl->Waiting()) {
        m_impl->Requested();
        webkit_web_view_reload(m_impl->view);
    }
}

bool WebView::GoBack() {
    if (!m_impl->alive || !OnDisplayThread("GoBack") || !webkit_web_view_can_go_back(m_impl->view)) {
        return false;
    }
    m_impl->Requested();
    webkit_web_view_go_back(m_impl->view);
    return true;
}

bool WebView::GoForward() {
    if (!m_impl->alive || !OnDisplayThread("GoForward") || !webkit_web_view_can_go_forward(m_impl->view)) {
        return false;
    }
    m_impl->Requested();
    webkit_web_view_go_forward(m_impl->view);
    return true;
}

std::string WebView::Address() const {
    return m_impl->address;
}

std::string WebView::Title() const {
    return m_impl->title;
}

bool WebView::IsLoading() const {
    return m_impl->alive && DuiLib::Display::IsDisplayThread() &&
           (m_impl->Waiting() || webkit_web_view_is_loading(m_impl->view));
}

void WebView::SetUserAgent(const std::string& userAgent) {
    if (m_impl->alive && OnDisplayThread("SetUserAgent")) {
        webkit_settings_set_user_agent(webkit_web_view_get_settings(m_impl->view),
                                       userAgent.empty() ? nullptr : userAgent.c_str());
    }
}

std::string WebView::UserAgent() const {
    if (!m_impl->alive || !DuiLib::Display::IsDisplayThread()) {
        return {};
    }
    return Text(webkit_settings_get_user_agent(webkit_web_view_get_settings(m_impl->view)));
}

void WebView::RunScript(const std::string& script, std::function<void(const ScriptResult&)> done) {
    if (!m_impl->alive || !OnDisplayThread("RunScript")) {
        return;
    }
    using Work = Call<std::function<void(const ScriptResult&)>>;
    webkit_web_view_evaluate_javascript(
        m_impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            ScriptResult outcome;
            if (value) {
                outcome.ok = true;
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    outcome.json = Text(json);
                    g_free(json);
                }
                g_object_unref(value);
            } else {
                outcome.error = error ? error->message : "the script failed";
            }
            g_clear_error(&error);
            if (call->Wanted() && call->done) {
                call->done(outcome);
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
}

void WebView::ReadText(std::function<void(const std::string&, bool)> done) {
    if (!m_impl->alive || !OnDisplayThread("ReadText")) {
        return;
    }
    static const char kScript[] = "document.body ? document.body.innerText : ''";
    using Work = Call<std::function<void(const std::string&, bool)>>;
    webkit_web_view_evaluate_javascript(
        m_impl->view, kScript, -1, nullptr, nullptr, m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::string text;
            if (value) {
                char* string = jsc_value_to_string(value);
                text = Text(string);
                g_free(string);
                g_object_unref(value);
            }
            if (call->Wanted() && call->done) {
                call->done(text, value != nullptr);
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
}

void WebView::Snapshot(std::function<void(const std::string&)> done) {
    if (!m_impl->alive || !OnDisplayThread("Snapshot")) {
        return;
    }
    using Work = Call<std::function<void(const std::string&)>>;
    webkit_web_view_get_snapshot(
        m_impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, m_impl->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Work> call(static_cast<Work*>(data));
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::string png;
            if (surface) {
                png = EncodePng(surface);
                cairo_surface_destroy(surface);
            }
            if (call->Wanted() && call->done) {
                call->done(png);
            }
        },
        new Work(m_impl->cancellable, std::move(done)));
}

void WebView::SetFrameScript(const std::string& script) {
    if (!m_impl->alive || !OnDisplayThread("SetFrameScript")) {
        return;
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_impl->view);
    webkit_user_content_manager_remove_all_scripts(content);
    if (script.empty()) {
        return;
    }
    WebKitUserScript* added =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, added);
    webkit_user_script_unref(added);
}

}  // namespace webview

// The web engine's page-process side of page-to-host messages. Loaded by every page process of a view's
// context (the context names this folder); it gives every frame of every page, as its document starts, the
// host's message function. A call sends the text to the host together with the address and identifier of
// the document the function was made for, as this process recorded them when it made it: the page writes
// the text, never the address. The promise the call returns settles with the host's answer, or fails when
// the host or the page goes away. The host hears of every new document of a frame, with the frame.
//
// A function outlives its document: another frame may keep it after its frame moved on to another page. The
// engine announces only documents that may run scripts, so a frame can move on unannounced (to a sandboxed
// document without scripts); what the frame shows is therefore looked at when the call is made. A call
// counts only while its frame still holds the very document the function was made for (the one whose global
// object carries that function's mark), of the same origin, with a script context of the bridge's world;
// any other is refused in the page (its promise fails) and the host hears only the origin of the document
// it belonged to.
//
// It also keeps the pages the host names out of the engine's disk cache: every request of such a page, its
// document's and every sub-resource's, asks not to be stored ("Cache-Control: no-store", which the engine's
// network cache honours) and is kept out of the engine's record of what pages load, while cookies stay
// those of the context.
#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>

namespace {

// The message names both sides use.
constexpr char kMessage[] = "vesk.page-message";
constexpr char kRefused[] = "vesk.page-message-refused";
// On a document's global object: the mark of the functions made for that document, set before any script
// of the document runs. No page may change or delete it (not writable, not configurable, not enumerable):
// a page that could set it to the mark of an earlier document of its frame would pass that document's kept
// function off as its own. Each document of a frame, its empty first one included, has a global object of
// its own.
constexpr char kDocumentMark[] = "__veskDocument";
// From the host: a page whose requests are not to be stored, or no longer.
constexpr char kNoDiskCache[] = "vesk.no-disk-cache";
// To the host: a frame holds a new document (what the earlier one started is gone with it).
constexpr char kFrameDocument[] = "vesk.frame-document";

std::string& FunctionName() {
    static std::string name;
    return name;
}

// What one frame's function knows: its frame and page, weakly (a frame may go while its script lives on),
// and the document it was made for: its mark, its address and its origin.
struct FrameLink {
    GWeakRef frame;
    GWeakRef page;
    WebKitScriptWorld* world = nullptr;  // the bridge's (the engine's default world, which lives on)
    double document = 0;                 // the document's mark
    std::string address;
    std::string origin;  // also for the host's log when a call is refused
};

// A mark no other document of this process has had. Whole numbers stay exact in a script's number up to
// 2^53.
double NextDocumentMark() {
    static double last = 0;
    return ++last;
}

// "scheme://host[:port]" of an address; "" when it has none (about:blank, data:).
std::string OriginOf(const char* address) {
    GUri* uri = address ? g_uri_parse(address, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!uri) {
        return {};
    }
    std::string origin;
    if (const char* host = g_uri_get_host(uri); host && *host) {
        origin = std::string(g_uri_get_scheme(uri)) + "://" + host;
        if (g_uri_get_port(uri) > 0) {
            origin += ":" + std::to_string(g_uri_get_port(uri));
        }
    }
    g_uri_unref(uri);
    return origin;
}

void FreeLink(gpointer data) {
    auto* link = static_cast<FrameLink*>(data);
    g_weak_ref_clear(&link->frame);
    g_weak_ref_clear(&link->page);
    delete link;
}

// One call waiting for the host's answer.
struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
};

void Settle(Pending* pending, bool ok, const char* text) {
    JSCValue* result =
        jsc_value_function_call(ok ? pending->resolve : pending->reject, G_TYPE_STRING, text, G_TYPE_NONE);
    if (result) {
        g_object_unref(result);
    }
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    delete pending;
}

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        Settle(pending, false, "no answer");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    gboolean ok = FALSE;
    const char* text = "";
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        g_variant_get(parameters, "(b&s)", &ok, &text);
    }
    Settle(pending, ok, text);
    g_object_unref(reply);
}

// The mark on the global object of `context`'s document; 0 when it has none.
double MarkOf(JSCContext* context) {
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* mark = jsc_value_object_get_property(global, kDocumentMark);
    const double document = mark && jsc_value_is_number(mark) ? jsc_value_to_double(mark) : 0;
    if (mark) {
        g_object_unref(mark);
    }
    g_object_unref(global);
    jsc_context_clear_exception(context);
    return document;
}

// Whether the frame holds now the document `link` was made for.
bool HoldsItsDocument(WebKitFrame* frame, const FrameLink& link) {
    if (OriginOf(webkit_frame_get_uri(frame)) != link.origin) {
        return false;
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, link.world);
    if (!context) {
        return false;
    }
    const bool same = MarkOf(context) == link.document;
    g_object_unref(context);
    return same;
}

void OnCall(const char* text, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* link = static_cast<FrameLink*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&link->frame));
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&link->page));
    auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
    if (!frame || !page) {
        Settle(pending, false, "no page");
    } else if (!HoldsItsDocument(frame, *link)) {
        Settle(pending, false, "not this document's");
        webkit_web_page_send_message_to_view(
            page, webkit_user_message_new(kRefused, g_variant_new_string(link->origin.c_str())), nullptr,
            nullptr, nullptr);
    } else {
        GVariant* parameters = g_variant_new("(ssbt)", text ? text : "", link->address.c_str(),
                                             webkit_frame_is_main_frame(frame),
                                             static_cast<guint64>(webkit_frame_get_id(frame)));
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(kMessage, parameters), nullptr,
                                             OnReply, pending);
    }
    if (frame) {
        g_object_unref(frame);
    }
    if (page) {
        g_object_unref(page);
    }
}

// The page's function: text in, a promise out.
constexpr char kWrapper[] =
    "(function (send) { return function (text) { return new Promise(function (resolve, reject) {"
    " send(String(text), resolve, reject); }); }; })";

// Puts `value` at `path` of the frame's global object: a plain name ("hostMessage"), or names joined by dots
// ("external.invoke") whose leading parts are objects, made where the page has none yet.
void SetByPath(JSCContext* context, const std::string& path, JSCValue* value) {
    JSCValue* holder = jsc_context_get_global_object(context);
    size_t start = 0;
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        const std::string name = path.substr(start, dot - start);
        JSCValue* next = jsc_value_object_get_property(holder, name.c_str());
        if (!next || !jsc_value_is_object(next)) {
            if (next) {
                g_object_unref(next);
            }
            next = jsc_value_new_object(context, nullptr, nullptr);
            jsc_value_object_set_property(holder, name.c_str(), next);
        }
        g_object_unref(holder);
        holder = next;
        start = dot + 1;
    }
    jsc_value_object_set_property(holder, path.substr(start).c_str(), value);
    g_object_unref(holder);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    // Before anything of the new document can reach the host.
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(kFrameDocument,
                                g_variant_new("(tb)", static_cast<guint64>(webkit_frame_get_id(frame)),
                                              webkit_frame_is_main_frame(frame))),
        nullptr, nullptr, nullptr);
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) {
        return;
    }
    // A new document in the frame: the functions of the ones before no longer speak for it. The mark goes
    // on before any script of the document runs.
    const double document = NextDocumentMark();
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* mark = jsc_value_new_number(context, document);
    jsc_value_object_define_property_data(global, kDocumentMark, static_cast<JSCValuePropertyFlags>(0), mark);
    g_object_unref(mark);
    g_object_unref(global);
    jsc_context_clear_exception(context);
    const char* address = webkit_frame_get_uri(frame);
    auto* link = new FrameLink();
    g_weak_ref_init(&link->frame, frame);
    g_weak_ref_init(&link->page, page);
    link->world = world;
    link->document = document;
    link->address = address ? address : "";
    link->origin = OriginOf(address);
    JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(OnCall), link, FreeLink, G_TYPE_NONE,
                                            3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* wrapper = jsc_context_evaluate(context, kWrapper, -1);
    JSCValue* function = jsc_value_function_call(wrapper, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    SetByPath(context, FunctionName(), function);
    g_object_unref(function);
    g_object_unref(wrapper);
    g_object_unref(send);
    g_object_unref(context);
}

// The ids of the pages whose requests are not to be stored.
std::set<guint64>& NoDiskCachePages() {
    static std::set<guint64> pages;
    return pages;
}

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    if (NoDiskCachePages().count(webkit_web_page_get_id(page)) == 0) {
        return FALSE;
    }
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (!headers) {
        return FALSE;
    }
    // Added to what the page asked for: the directives are a list. The engine's cache then keeps no copy.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The engine also writes down, per page address, which resources the page went on to load, so that a
    // later visit can fetch them early; that record, addresses and queries included, ignores "no-store"
    // but is never kept for a conditional request. A validator that can match nothing makes the request
    // conditional for the engine only: without a range, every server ignores "If-Range". A request for a
    // range keeps its own conditions untouched.
    if (!soup_message_headers_get_one(headers, "Range") &&
        !soup_message_headers_get_one(headers, "If-Range")) {
        soup_message_headers_append(headers, "If-Range", "\"vesk-no-store\"");
    }
    return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

gboolean OnHostMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kNoDiskCache) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tb)"))) {
        guint64 page = 0;
        gboolean noDiskCache = FALSE;
        g_variant_get(parameters, "(tb)", &page, &noDiskCache);
        if (noDiskCache) {
            NoDiskCachePages().insert(page);
        } else {
            NoDiskCachePages().erase(page);
        }
    }
    return TRUE;
}

}  // namespace

// The start data: the message function's name ("" for none) and the pages whose requests are not stored.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    auto* value = const_cast<GVariant*>(data);
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("(sat)"))) {
        return;
    }
    const char* function = "";
    GVariantIter* pages = nullptr;
    g_variant_get(value, "(&sat)", &function, &pages);
    guint64 page = 0;
    while (g_variant_iter_loop(pages, "t", &page)) {
        NoDiskCachePages().insert(page);
    }
    g_variant_iter_free(pages);
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(OnHostMessage), nullptr);
    FunctionName() = function;
    if (FunctionName().empty()) {
        return;
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), nullptr);
}

#pragma once
// The shape every request of the client to the platform's web service shares (the game list, the game
// details and the later game, user and report requests): one heap object per request, on a thread of its
// own (CHttpThreadBase), which
//   1. takes the login facade (module 1) of the parent facade; without one nothing is sent;
//   2. turns the login cookie JSON into one "cookie" header, "name=value;" for every member in byte order of
//      the names (CookieHeader), sent as UTF-8; a member whose name is no HTTP token is left out; a cookie
//      that is no JSON object, one without members, or one with a member that is a number, array or object
//      sends nothing;
//   3. adds the request's parameters and "sign", the signature (VeskUtils::GenerateSignature) of the
//      request's own signature map, whose values are signed as they are and sent percent-encoded;
//   4. sends a GET, or a form POST in steps of 1024 bytes;
//   5. reads the reply once, at most the request's read limit: the kit returns up to that many bytes in one
//      read, and whatever this read returns is the reply; an empty read ends the request (OnNoReply);
//   6. hands the NUL-terminated reply to HttpResponseAnalyze.
// A failure of the HTTP client (no connection, a refused header such as a cookie with a line break, a failed
// read) or of the analysis ends the request; the subclass decides what, if anything, it reports
// (OnRequestFailed). Results reach windows only by posted messages (PostText, CHttpThreadBase::PostResult) or
// by tasks posted to the UI thread, never after the request was given up on.
//
// Some requests send less: no signature (the pay token and online-point requests), or neither cookie nor
// signature (the exit log, which then needs no login facade either); see Extras.
//
// Objects delete themselves: create one with new and call Start as the last use of the pointer.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commlib/FacadeBase.h"
#include "commlib/HttpThreadBase.h"

class CLoginFacade;

class CWebRequestThread : public CHttpThreadBase {
public:
    enum class Method { kGet, kPost };
    // What goes out besides the request's own parameters.
    enum class Extras {
        kCookieAndSignature,  // the login cookie header and "sign"
        kCookie,              // the login cookie header only
        kNothing,             // neither; the login facade is then not required
    };

    // The cookie header value of a login cookie JSON text (UTF-8): "a=1;b=2;" for {"b":"2","a":"1"}. Texts,
    // true/false and null are converted as the reply readers convert them (jsonread::ToString); a member
    // whose name is not an HTTP token (CWebInternet::IsCookieName) is left out, with a log line giving the
    // name's length. nullopt when the text is no JSON object, has no member left, holds a member that is not
    // convertible, or a line break or NUL that a header cannot carry. Any thread.
    [[nodiscard]] static std::optional<std::string> CookieHeader(const std::string& cookieJson);

protected:
    // What Run sends besides the cookie: the parameters in the order given (names and values wide, the kit
    // encodes them) and the signature map (UTF-8).
    struct RequestValues {
        std::vector<std::pair<std::wstring, std::wstring>> params;
        std::map<std::string, std::string> signature;
    };

    // `address`: the full address (site, path and fixed query); `readLimit`: the most bytes of the reply
    // that are read; `utf8`: parameters go out as UTF-8 instead of the ANSI code page.
    CWebRequestThread(CFacadeBase* parent, HWND window, std::wstring address, Method method,
                      std::size_t readLimit, bool utf8 = false, Extras extras = Extras::kCookieAndSignature);
    ~CWebRequestThread() override;

    // Worker thread: the request's parameters and signature map (unused without a signature). The user id
    // and the client id are read at this time. `login` is null only for a request of Extras::kNothing
    // whose facade has no login facade. False: nothing is sent.
    virtual bool MakeRequestValues(CLoginFacade* login, RequestValues& values) = 0;
    // Worker thread: the reply of a read that returned bytes, NUL-terminated (a NUL byte in it ends the
    // text there, so it may be empty). Exceptions of the
    // standard library end the request like a failure of the client.
    virtual void HttpResponseAnalyze(char* text) = 0;
    // Worker thread: the request failed after it was built (the client's failure, or an exception of the
    // analysis); `what` its text. The default drops it.
    virtual void OnRequestFailed(const char* what);
    // Worker thread: the request ended with no reply to analyse and no failure of the client: it could not be
    // made (no login, no usable cookie, MakeRequestValues refused) or the reply's one read returned no bytes;
    // `why` says which. A request the player waits on reports it as a failure; the default drops it.
    virtual void OnNoReply(const char* why);

    // Worker thread: adds the "cookie" header (a CookieHeader value); its bytes are UTF-8 whatever
    // SetUseUtf8 says for the parameters.
    void AddCookieHeader(const std::string& header);

    // The entries of a signature map as parameters, in map order.
    static std::vector<std::pair<std::wstring, std::wstring>> ParamsOf(
        const std::map<std::string, std::string>& signature);

    // Worker thread: posts a heap copy of `text` as lParam; the copy is freed here when nothing is posted
    // (the window is gone, or the request was given up on).
    bool PostText(UINT message, WPARAM wParam, const std::string& text);

    // The facade's module `number`, or null.
    template <typename Module>
    Module* GetSibling(ModuleNumber number) const {
        return m_pParent != nullptr ? static_cast<Module*>(m_pParent->GetModule(static_cast<int>(number)))
                                    : nullptr;
    }

    CFacadeBase* m_pParent;
    HWND m_hWnd;
    std::wstring m_strUrl;

private:
    void Run() final;

    Method m_Method;
    std::size_t m_ReadLimit;
    bool m_bUtf8;
    Extras m_Extras;
};

// The web service's sites from the deployment settings, without a trailing "/"; empty without settings.
std::wstring MainSiteRoot();
std::wstring PurchaseSiteRoot();
std::wstring LogSiteRoot();

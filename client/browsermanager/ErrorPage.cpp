/*
 * Builds the texts the browser host puts into pages: an HTML error page for a failed load,
 * delivered to the frame as a Base64 data: address, and a script that raises an alert box. Both
 * take text from outside, so each runs it through its own escaping first: HTML entities for the
 * page and string-literal escapes for the script. Error codes become names through a fixed table
 * lookup.
 */
#include "client/browsermanager/ErrorPage.h"

#include <map>

#include "platform/cef/CefParser.h"

namespace {

// The failed address and the extra text come from the network and from pages: escaped, they stay text in
// a page that can reach the client's bridge.
std::string EscapeHtml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each byte is checked on its own, so multi-byte UTF-8 sequences pass through unchanged and
    // only the five markup characters grow, e.g. a<b becomes a&lt;b.
    for (char ch : text) {
        switch (ch) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += ch;
        }
    }
    return escaped;
}

}  // namespace

std::string BuildLoadErrorPage(const std::string& failedUrl, int errorCode, const std::string& otherInfo) {
    // Escaped once and used twice: as the link target inside double quotes and as the link text.
    const std::string url = EscapeHtml(failedUrl);
    std::string page =
        "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
        "<h3>Page failed to load.</h3>URL: <a href=\"" +
        url + "\">" + url + "</a><br/>Error: " + GetNetErrorName(errorCode) + " (" +
        std::to_string(errorCode) + ")";
    // An empty extra text adds nothing, not even the line break.
    if (!otherInfo.empty()) {
        page += "<br/>" + EscapeHtml(otherInfo);
    }
    page += "</body></html>";
    return page;
}

void ShowLoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failedUrl, int errorCode,
                       const std::string& otherInfo) {
    if (!frame) {
        return;
    }
    // The frame navigates to a data: address that holds the whole page, so afterwards its address
    // is that data: address.
    frame->LoadURL(MakeDataUri(BuildLoadErrorPage(failedUrl, errorCode, otherInfo), "text/html"));
}

std::string GetNetErrorName(int errorCode) {
    static const std::map<int, const char*> kNames{
        {0, "ERR_NONE"},
        {-2, "ERR_FAILED"},
        {-3, "ERR_ABORTED"},
        {-4, "ERR_INVALID_ARGUMENT"},
        {-5, "ERR_INVALID_HANDLE"},
        {-6, "ERR_FILE_NOT_FOUND"},
        {-7, "ERR_TIMED_OUT"},
        {-8, "ERR_FILE_TOO_BIG"},
        {-9, "ERR_UNEXPECTED"},
        {-10, "ERR_ACCESS_DENIED"},
        {-11, "ERR_NOT_IMPLEMENTED"},
        {-100, "ERR_CONNECTION_CLOSED"},
        {-101, "ERR_CONNECTION_RESET"},
        {-102, "ERR_CONNECTION_REFUSED"},
        {-103, "ERR_CONNECTION_ABORTED"},
        {-104, "ERR_CONNECTION_FAILED"},
        {-105, "ERR_NAME_NOT_RESOLVED"},
        {-106, "ERR_INTERNET_DISCONNECTED"},
        {-107, "ERR_SSL_PROTOCOL_ERROR"},
        {-108, "ERR_ADDRESS_INVALID"},
        {-109, "ERR_ADDRESS_UNREACHABLE"},
        {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
        {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
        {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
        {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
        {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
        {-200, "ERR_CERT_COMMON_NAME_INVALID"},
        {-201, "ERR_CERT_DATE_INVALID"},
        {-202, "ERR_CERT_AUTHORITY_INVALID"},
        {-203, "ERR_CERT_CONTAINS_ERRORS"},
        {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
        {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
        {-206, "ERR_CERT_REVOKED"},
        {-207, "ERR_CERT_INVALID"},
        {-219, "ERR_CERT_END"},
        {-300, "ERR_INVALID_URL"},
        {-301, "ERR_DISALLOWED_URL_SCHEME"},
        {-302, "ERR_UNKNOWN_URL_SCHEME"},
        {-310, "ERR_TOO_MANY_REDIRECTS"},
        {-311, "ERR_UNSAFE_REDIRECT"},
        {-312, "ERR_UNSAFE_PORT"},
        {-320, "ERR_INVALID_RESPONSE"},
        {-321, "ERR_INVALID_CHUNKED_ENCODING"},
        {-322, "ERR_METHOD_NOT_SUPPORTED"},
        {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
        {-324, "ERR_EMPTY_RESPONSE"},
        {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
        {-400, "ERR_CACHE_MISS"},
        {-501, "ERR_INSECURE_RESPONSE"},
    };
    // A code the table lacks, such as -1 or any positive number, gives "UNKNOWN".
    const auto found = kNames.find(errorCode);
    return found != kNames.end() ? found->second : "UNKNOWN";
}

std::string MakeDataUri(const std::string& data, const std::string& mimeType) {
    // Base64 turns arbitrary bytes into plain text; for "<b>" the value before URI-encoding is
    // "data:text/html;base64,PGI+".
    return "data:" + mimeType + ";base64," +
           CefURIEncode(CefBase64Encode(data.data(), data.size()), false).ToString();
}

std::string BuildAlertScript(const std::string& text) {
    // A backslash, an apostrophe or a line break left as it is would end the literal or break the script,
    // and the alert would not show.
    std::string literal;
    literal.reserve(text.size());
    // Only these four characters are rewritten; the text it's\done becomes it\'s\\done, so
    // alert('it\'s\\done'); stays a single string.
    for (char ch : text) {
        switch (ch) {
            case '\\':
                literal += "\\\\";
                break;
            case '\'':
                literal += "\\'";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '\r':
                literal += "\\r";
                break;
            default:
                literal += ch;
        }
    }
    // The apostrophe is the delimiter, so a double quote needs no escape here.
    return "alert('" + literal + "');";
}

void ShowPageAlert(CefRefPtr<CefBrowser> browser, const std::string& text) {
    if (!browser) {
        return;
    }
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) {
        // The frame's own address is passed as the script's source address for error reports, and
        // 0 as its starting line.
        frame->ExecuteJavaScript(BuildAlertScript(text), frame->GetURL(), 0);
    }
}

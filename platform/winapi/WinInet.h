#pragma once
// The WinInet subset of a plain download: an internet session, one GET of an address, its status and
// Content-Length, and its body read in pieces. Over libcurl: http and https only, certificates always
// checked, the system's proxy settings (the environment's) taken as WinInet's preconfigured ones.
//
// InternetOpenUrlW blocks until the reply's headers have arrived (or the connection failed); each
// InternetReadFile blocks until at least one byte or the end of the body is there. A connection gets
// kConnectTimeoutMs to open; a transfer that receives nothing for kReceiveTimeoutMs fails. Handles are
// used by one thread at a time; different handles may be used on different threads at once. Nothing
// throws.

#include "platform/winapi/WinTypes.h"

typedef void* HINTERNET;

#ifndef INTERNET_OPEN_TYPE_PRECONFIG
#define INTERNET_OPEN_TYPE_PRECONFIG 0
#endif
#ifndef INTERNET_OPEN_TYPE_DIRECT
#define INTERNET_OPEN_TYPE_DIRECT 1
#endif
#ifndef INTERNET_OPEN_TYPE_PROXY
#define INTERNET_OPEN_TYPE_PROXY 3
#endif
#ifndef INTERNET_OPTION_PROXY
#define INTERNET_OPTION_PROXY 38
#endif
#ifndef INTERNET_FLAG_NO_CACHE_WRITE
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000
#endif
#ifndef INTERNET_FLAG_RELOAD
#define INTERNET_FLAG_RELOAD 0x80000000
#endif
// A redirect reply is the reply: its status (3xx) is what HttpQueryInfoW shows.
#ifndef INTERNET_FLAG_NO_AUTO_REDIRECT
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000
#endif
#ifndef HTTP_QUERY_CONTENT_LENGTH
#define HTTP_QUERY_CONTENT_LENGTH 5
#endif
#ifndef HTTP_QUERY_STATUS_CODE
#define HTTP_QUERY_STATUS_CODE 19
#endif
// With this flag the value is written as a DWORD instead of text.
#ifndef HTTP_QUERY_LOCATION
#define HTTP_QUERY_LOCATION 33
#endif
#ifndef HTTP_QUERY_FLAG_NUMBER
#define HTTP_QUERY_FLAG_NUMBER 0x20000000
#endif
#ifndef ERROR_INTERNET_TIMEOUT
#define ERROR_INTERNET_TIMEOUT 12002L
#endif
#ifndef ERROR_INTERNET_INVALID_URL
#define ERROR_INTERNET_INVALID_URL 12005L
#endif
#ifndef ERROR_INTERNET_UNRECOGNIZED_SCHEME
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#endif
#ifndef ERROR_INTERNET_NAME_NOT_RESOLVED
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#endif
#ifndef ERROR_INTERNET_CANNOT_CONNECT
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#endif
#ifndef ERROR_INTERNET_CONNECTION_ABORTED
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#endif
#ifndef ERROR_INTERNET_SEC_CERT_ERRORS
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L
#endif
#ifndef ERROR_HTTP_HEADER_NOT_FOUND
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#endif

// The proxy setting InternetQueryOptionW(INTERNET_OPTION_PROXY) writes; its texts live in the same buffer,
// after the record.
typedef struct {
    DWORD dwAccessType;
    LPCWSTR lpszProxy;
    LPCWSTR lpszProxyBypass;
} INTERNET_PROXY_INFOW;

namespace winapi {
inline constexpr long kConnectTimeoutMs = 60000;
inline constexpr long kReceiveTimeoutMs = 30000;
}  // namespace winapi

// A session: the agent name (may be null) goes into every request's User-Agent. Only
// INTERNET_OPEN_TYPE_PRECONFIG is known; other access types are taken as it. Null only when memory
// runs out.
WINAPI_API HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass,
                                   DWORD flags);

// A GET of `url` in the session, returned once the final reply's headers are in. `headers` (may be
// null; length in characters, or (DWORD)-1 for a terminated text) are more request header lines separated
// by "\r\n". Null with the last error set: ERROR_INVALID_HANDLE (no session), ERROR_INTERNET_INVALID_URL,
// ERROR_INTERNET_UNRECOGNIZED_SCHEME (not http or https), ERROR_INTERNET_NAME_NOT_RESOLVED,
// ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_SEC_CERT_ERRORS, ERROR_INTERNET_TIMEOUT,
// ERROR_INTERNET_CONNECTION_ABORTED. Any HTTP status is a reply (a 404 too).
WINAPI_API HINTERNET InternetOpenUrlW(HINTERNET internet, LPCWSTR url, LPCWSTR headers, DWORD headersLength,
                                      DWORD flags, DWORD_PTR context);

// HTTP_QUERY_STATUS_CODE, HTTP_QUERY_CONTENT_LENGTH or HTTP_QUERY_LOCATION of a request handle, as text
// (with its terminating NUL; *bufferLength in bytes, on return the bytes written without the NUL, or the bytes needed with
// ERROR_INSUFFICIENT_BUFFER) or, with HTTP_QUERY_FLAG_NUMBER, as a DWORD. A header the reply lacks:
// FALSE with ERROR_HTTP_HEADER_NOT_FOUND. `index` is not used.
WINAPI_API BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                               LPDWORD index);

// Up to `toRead` bytes of the body. TRUE with *read 0 at the end of a body received whole; FALSE (last
// error ERROR_INTERNET_CONNECTION_ABORTED or ERROR_INTERNET_TIMEOUT) when the transfer failed, a body
// shorter than its Content-Length included.
WINAPI_API BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read);

// Closes a request or a session handle (a session only after its requests).
WINAPI_API BOOL InternetCloseHandle(HINTERNET handle);

// The address `relativeUrl` names when read against the absolute http or https address `baseUrl`, as RFC 3986
// section 5 resolves a reference: an absolute one stands alone, "//host/p" keeps the base's scheme, "/p" its
// authority, "p" and "../p" replace its last segment (dot segments removed), "?q" keeps its whole path and
// "#f" its path and query. `flags` is not used: characters an address cannot hold (a blank, a control
// character, a letter beyond ASCII as its UTF-8 bytes, a "%" that starts no escape) are written
// percent-encoded in whichever part they stand, a blank as "%20" in a query too. `buffer` receives the
// address; *bufferLength is its size in characters, on return the characters written without the NUL, or,
// with ERROR_INSUFFICIENT_BUFFER, the characters needed with it. FALSE with ERROR_INTERNET_INVALID_URL when
// either text is no address the transfer can read (another scheme included).
WINAPI_API BOOL InternetCombineUrlW(LPCWSTR baseUrl, LPCWSTR relativeUrl, LPWSTR buffer, LPDWORD bufferLength,
                                    DWORD flags);

// INTERNET_OPTION_PROXY only (any handle, null included): the user's HTTPS proxy as the environment gives
// it, "https_proxy", else (unset or empty) "HTTPS_PROXY". Both unset or empty: INTERNET_OPEN_TYPE_DIRECT with null texts;
// otherwise INTERNET_OPEN_TYPE_PROXY with lpszProxy the variable's text as written and lpszProxyBypass
// null. `buffer` receives the record and its text; *bufferLength is its size in bytes, on return the bytes
// used, or the bytes needed with ERROR_INSUFFICIENT_BUFFER. Another option: FALSE with
// ERROR_INVALID_PARAMETER.
WINAPI_API BOOL InternetQueryOptionW(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD bufferLength);

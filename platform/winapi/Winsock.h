#pragma once
// Start-up and clean-up of Windows sockets. Sockets here are POSIX sockets, which need neither;
// the stand-in keeps the count of start-ups so that the calls pair up as on Windows.
// Any thread; nothing blocks.

#include "platform/winapi/WinTypes.h"

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
typedef WSADATA* LPWSADATA;

#define SOCKET_ERROR (-1)

#define WSAEFAULT 10014L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L

// 0 and `data` filled (version min(requested, 2.2), highest 2.2); WSAVERNOTSUPPORTED for a
// requested version below 1.1 (the count does not change); WSAEFAULT for a null `data`.
WINAPI_API int WSAStartup(WORD versionRequested, LPWSADATA data);
// 0 and one start-up less; SOCKET_ERROR with the last error WSANOTINITIALISED when none is left.
WINAPI_API int WSACleanup();

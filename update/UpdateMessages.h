#pragma once
// The window messages of the update library (WM_USER + n), all posted. The version check posts exactly
// one of WM_UPDATE_CHECK_DONE (the reply is stored in the update facade) and WM_REQUEST_FAILED. A download
// posts WM_UPDATE_DOWNLOAD_SIZE, WM_UPDATE_DOWNLOAD_PROGRESS for every piece received, then
// WM_UPDATE_DOWNLOAD_DONE or WM_UPDATE_DOWNLOAD_FAILED (nothing more once its owner stopped it).

#include "platform/winapi/Messages.h"

#define WM_UPDATE_CHECK_DONE (WM_USER + 111)
// The login library uses the same number for its own failed requests.
#ifndef WM_REQUEST_FAILED
#define WM_REQUEST_FAILED (WM_USER + 113)
#endif
// wParam: the package size in bytes, low 32 bits.
#define WM_UPDATE_DOWNLOAD_SIZE (WM_USER + 500)
// wParam: the bytes received so far, low 32 bits.
#define WM_UPDATE_DOWNLOAD_PROGRESS (WM_USER + 501)
#define WM_UPDATE_DOWNLOAD_DONE (WM_USER + 502)
// wParam: why (UpdateDownloadFailure).
#define WM_UPDATE_DOWNLOAD_FAILED (WM_USER + 503)
// Sent (not posted) by the finish window to its owner right before its "Update" starts the updater, which
// ends the client at once: the owner ends what must not be cut off (running games) before it returns.
#define WM_UPDATE_CLIENT_ENDING (WM_USER + 504)

// Why a download of the update package failed: WM_UPDATE_DOWNLOAD_FAILED's wParam.
enum UpdateDownloadFailure : int {
    kUpdateDownloadFailed = 0,
    // The package does not fit in the free space of its folder's disk (less what is kept free there).
    kUpdateDownloadDiskFull = 1,
};

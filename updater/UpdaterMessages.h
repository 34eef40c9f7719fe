#pragma once
// Messages of the updater program, numbered within its own process; all are posted to the progress window,
// wParam and lParam 0 unless stated.

#include "platform/winapi/Messages.h"

#define WM_UPDATE_TRAYICON (WM_USER + 100)          // lParam: the mouse message on the icon
#define WM_UPDATE_UNZIP_BEGIN (WM_USER + 104)       // wParam: the progress maximum (5 x entries)
#define WM_UPDATE_STEP (WM_USER + 105)              // one entry processed
#define WM_UPDATE_SUCCEEDED (WM_USER + 106)         // the installation is the new version
#define WM_UPDATE_UNZIP_FAILED (WM_USER + 107)      // nothing installed changed
#define WM_UPDATE_PROCESSES_CLOSED (WM_USER + 108)  // wParam: 1 when a client process did not end
#define WM_UPDATE_ROLLBACK_BEGIN (WM_USER + 109)    // wParam: top-level entries of the back-up
#define WM_UPDATE_ROLLBACK_FAILED (WM_USER + 110)   // the back-up could not be put back; the journal stays
#define WM_UPDATE_ROLLBACK_DONE (WM_USER + 111)     // the installation is the old version again
#define WM_UPDATE_BACKUP_FAILED (WM_USER + 112)     // nothing installed changed

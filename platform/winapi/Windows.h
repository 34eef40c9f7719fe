#pragma once
// The whole Win32 subset, for code that would include <windows.h>.

#include "platform/winapi/WinTypes.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/CrossProcess.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/Ini.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Locale.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/Tray.h"
#include "platform/winapi/WideFormat.h"
#include "platform/winapi/WindowGeometry.h"

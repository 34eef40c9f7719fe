#pragma once
// One user's settings as read from and written to the user's settings file (CUsersFacade). A plain
// record owned by its caller; the constructor sets the defaults. Fixed-length texts always end with
// a terminator. Password holds the encrypted text the login window hands over, whole, whatever its
// length.

#include <string>

#include "usersmanager/UsersSettingExport.h"

struct ZORV_USERSSETTING_API tagUserSetting {
    tagUserSetting();

    wchar_t UserName[50];
    std::wstring Password;
    int AutoLogin;
    int StartRun;
    int CloseStyle;
    int UpdateStyle;
    wchar_t Language[20];
    wchar_t BossKey[20];
    wchar_t SoundKey[20];
    wchar_t SwitchTabsKey[20];
    wchar_t ScreenShotKey[20];
    wchar_t FullScreenKey[20];
    wchar_t RefreshKey[20];
    wchar_t BrowerType[20];
    int ExitDisplay;
    std::wstring LoginData;
    int LoginDataExpireTime;
    std::wstring MutedGameIds;
};

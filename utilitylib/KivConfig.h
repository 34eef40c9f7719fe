#pragma once
// CKivConfig: the client configuration file "ZorvConfig.fig" in the program folder, which holds
// what the client remembers across runs independent of any user (installed version, last account,
// first start, guidance tips shown, log server, promoted game). The file comes with the
// installation and is never created here.
//
// Layout: a root element KivSystem whose children are, in this order, Version, LastLoginUser,
// LogServerAddr (Ip, Port), ToolTip, FirstOpen (optional) and PromotionExeGame (optional), each
// holding its text in the attribute Value. LoadConfig reads them in that order, each search going
// on after the element found before, so elements out of order are not found.
//
// Each user makes its own object; the file is not locked, so two writers at the same moment can
// lose one another's change. Any thread; LoadConfig and SaveConfig block for the file work.
// Nothing is logged or thrown.

#include <string>

#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CKivConfig {
public:
    // Text members empty, port 0, first start true: a failed load leaves these values.
    CKivConfig();
    CKivConfig(const CKivConfig& other);
    CKivConfig& operator=(const CKivConfig& other);
    ~CKivConfig();

    // Reads the file into the members; true when Version, LastLoginUser, LogServerAddr and
    // ToolTip were found. false when the file is missing, is a folder or is not well formed, or
    // when one of those four is missing: members read before the failing step keep their new
    // values, the others stay as they were. A missing attribute reads as the empty text.
    bool LoadConfig();
    // Sets the attribute Value of the first child of KivSystem named `element` (adding the
    // element as the last child when it is missing), leaving its other attributes, and saves the
    // file as a whole. true when the file does not exist (nothing is written); false when it does
    // not load, has no KivSystem root, the element name is empty or not an XML name, or the save
    // fails (the file then stays as it was).
    bool SaveConfig(std::wstring element, std::wstring value);

    std::wstring m_strLastLoginUser;
    std::wstring m_strVersion;
    std::wstring m_strToolTip;
    std::wstring m_strLogServerIp;
    int m_nLogServerPort;
    bool m_bFirstOpen;
    std::wstring m_strPromotionExeGame;
};

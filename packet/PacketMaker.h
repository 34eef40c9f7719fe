#pragma once
// CPacketMaker fills a packet with one record of the user-operation log: who did what, when, from
// which address, with which client and browser version. Head: "category" = "vizeriv_oss". Body:
// "uid", "userid", "ip", "logintime", "version" and "describe" as texts in the ANSI code page (so
// valid UTF-8, hence valid JSON text, while that code page is UTF-8), "operatetype" and
// "operatenum" as integers, "operateresult" as a boolean, "operatetime" the local time of the call
// (FormatOperateTime) and "IEVersion" the installed browser control's version (empty when there is
// none). Keys already in the packet with these names are replaced; other keys stay.
//
// No state: any thread, one packet per call; nothing blocks but the registry read of the version.

#include <ctime>
#include <string>

#include "packet/Packet.h"
#include "packet/PacketExport.h"

class ZORV_PACKET_API CPacketMaker {
public:
    CPacketMaker();
    ~CPacketMaker();
    CPacketMaker& operator=(const CPacketMaker& other);

    // Always true. A null text is taken as the empty text.
    bool MakeUserLogPacket(CPacket& packet, const wchar_t* uid, const wchar_t* userid, const wchar_t* ip,
                           const wchar_t* logintime, const wchar_t* version, int operatetype, int operatenum,
                           bool operateresult, const wchar_t* describe);

    // "year/month/day hour:minute:second" without leading zeros, e.g. "2024/3/5 9:7:3".
    static std::wstring FormatOperateTime(const std::tm& local);
};

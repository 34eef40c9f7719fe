/*
 * Builds one user-operation record into a caller's packet. Ansi converts each wide text to a
 * narrow ANSI string, FormatOperateTime formats the local time of the call, and CSystemOperate
 * supplies the browser control's version. Every key goes through CPacket's adders, whose results
 * are not checked, so MakeUserLogPacket returns true whatever they give.
 */
#include "packet/PacketMaker.h"

#include <cwchar>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/SystemOperate.h"

namespace {

constexpr int kVersionChars = 64;
constexpr int kTimeChars = 1024;

std::string Ansi(const wchar_t* text) {
    std::string result;
    // A null text is converted as the empty text.
    CCharacterConversion::UnicodeToAnsi(text != nullptr ? text : L"", result);
    return result;
}

}  // namespace

CPacketMaker::CPacketMaker() = default;

CPacketMaker::~CPacketMaker() = default;

// No state to copy, so assignment only returns itself.
CPacketMaker& CPacketMaker::operator=(const CPacketMaker&) {
    return *this;
}

std::wstring CPacketMaker::FormatOperateTime(const std::tm& local) {
    wchar_t text[kTimeChars] = {};
    // tm_year counts from 1900 and tm_mon from 0: tm_year 124 and tm_mon 2 print as "2024/3/...".
    std::swprintf(text, kTimeChars, L"%u/%u/%u %d:%d:%d", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool CPacketMaker::MakeUserLogPacket(CPacket& packet, const wchar_t* uid, const wchar_t* userid,
                                     const wchar_t* ip, const wchar_t* logintime, const wchar_t* version,
                                     int operatetype, int operatenum, bool operateresult,
                                     const wchar_t* describe) {
    wchar_t ieVersion[kVersionChars] = {};
    if (!CSystemOperate::GetIeVersion(ieVersion)) {
        // Cleared on failure, so IEVersion becomes the empty text rather than whatever the call
        // may have left in the buffer.
        ieVersion[0] = L'\0';
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm rather than a shared one, which keeps the maker usable
    // from any thread.
    localtime_r(&now, &local);
    const std::wstring operateTime = FormatOperateTime(local);

    packet.AddHeaderKey("category", "vizeriv_oss");
    packet.AddBodyKey("uid", Ansi(uid));
    packet.AddBodyKey("userid", Ansi(userid));
    packet.AddBodyKey("ip", Ansi(ip));
    packet.AddBodyKey("logintime", Ansi(logintime));
    packet.AddBodyKey("version", Ansi(version));
    // Passed as int and bool, so these pick the integer and boolean adders and are stored as JSON
    // numbers and booleans.
    packet.AddBodyKey("operatetype", operatetype);
    packet.AddBodyKey("operatenum", operatenum);
    packet.AddBodyKey("operateresult", operateresult);
    packet.AddBodyKey("operatetime", Ansi(operateTime.c_str()));
    packet.AddBodyKey("IEVersion", Ansi(ieVersion));
    packet.AddBodyKey("describe", Ansi(describe));
    return true;
}

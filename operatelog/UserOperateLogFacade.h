#pragma once
// CUserOperateLogFacade: the user-operation log, module 8 of the client's module tree. It records
// what the user did (logged in, changed a setting, downloaded an update) as one compact JSON line
// per operation, the text form of the operation-log packet (packet/PacketMaker.h), appended to the
// daily file "log/operate_YYYY-MM-DD.log" of the program folder (the folder of the daily loggers,
// utilitylib/Logger.h; the date is the local date of the record). The file and the folder are the
// user's alone (utilitylib/PrivateFiles.h). It sends nothing over the network. A record that cannot
// be written is dropped with a warning in the "sys" log; callers rely on no result.
//
// Threads: every operation may be called from any thread; records are appended whole, one at a
// time. SendOperateLog blocks for one append to the file.

#include <mutex>
#include <string>

#include "commlib/ObserverBase.h"
#include "operatelog/OperateLogExport.h"

class CFacadeBase;

class ZORV_OPERATELOG_API CUserOperateLogFacade : public CObserverBase {
public:
    // The root facade is kept, not owned.
    explicit CUserOperateLogFacade(CFacadeBase* parent);
    virtual ~CUserOperateLogFacade();
    CUserOperateLogFacade(const CUserOperateLogFacade&) = delete;
    CUserOperateLogFacade& operator=(const CUserOperateLogFacade&) = delete;

    // Packets from a connection are not used: the log is written, not sent.
    void Process(CPacket* packet) override;

    // 1: there is nothing to prepare.
    int Initialize();
    // Called by the root before deletion; nothing is held open.
    void Release();

    // The identity the following records carry: user id, user name, the machine's address, the
    // client version and the login time ("year/month/day hour:minute:second"). A null text is
    // taken as empty; until the first call every field is empty.
    void SetParameter(const wchar_t* uid, const wchar_t* userName, const wchar_t* ip, const wchar_t* version,
                      const wchar_t* loginTime);
    // Records one operation: its category, number, success and description.
    void SendOperateLog(int category, int operation, bool success, const wchar_t* describe);

private:
    CFacadeBase* m_pParent;
    std::mutex m_Lock;  // guards the identity and serialises the appends
    std::wstring m_strUid;
    std::wstring m_strUserName;
    std::wstring m_strIp;
    std::wstring m_strVersion;
    std::wstring m_strLoginTime;
};

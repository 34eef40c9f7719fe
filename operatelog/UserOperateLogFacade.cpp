#include "operatelog/UserOperateLogFacade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "packet/Packet.h"
#include "packet/PacketMaker.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PrivateFiles.h"

namespace {

std::wstring TextOf(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

// "<program folder>log\operate_YYYY-MM-DD.log" for the local date now.
std::wstring TodaysFile() {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t name[64] = {};
    std::wcsftime(name, sizeof(name) / sizeof(name[0]), L"operate_%Y-%m-%d.log", &local);
    return std::wstring(folder) + L"log\\" + name;
}

// Appends the whole line in one write, so that other writers of the file (another process of
// the client) never split it. Returns 0, or the errno of the failure.
int AppendLine(const std::wstring& path, const std::string& line) {
    // What the player did is the user's alone, as the other logs of the folder are.
    const std::string native = winapi::ToNativePath(path);
    if (!PrivateFiles::PrepareFile(native, PrivateFiles::LogFolder())) {
        return ENOENT;
    }
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    size_t done = 0;
    while (done < line.size()) {
        ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

}  // namespace

CUserOperateLogFacade::CUserOperateLogFacade(CFacadeBase* parent) : m_pParent(parent) {}

CUserOperateLogFacade::~CUserOperateLogFacade() = default;

void CUserOperateLogFacade::Process(CPacket*) {}

int CUserOperateLogFacade::Initialize() {
    return 1;
}

void CUserOperateLogFacade::Release() {}

void CUserOperateLogFacade::SetParameter(const wchar_t* uid, const wchar_t* userName, const wchar_t* ip,
                                         const wchar_t* version, const wchar_t* loginTime) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_strUid = TextOf(uid);
    m_strUserName = TextOf(userName);
    m_strIp = TextOf(ip);
    m_strVersion = TextOf(version);
    m_strLoginTime = TextOf(loginTime);
}

void CUserOperateLogFacade::SendOperateLog(int category, int operation, bool success,
                                           const wchar_t* describe) {
    try {
        std::lock_guard<std::mutex> guard(m_Lock);
        CPacket packet;
        CPacketMaker maker;
        maker.MakeUserLogPacket(packet, m_strUid.c_str(), m_strUserName.c_str(), m_strIp.c_str(),
                                m_strLoginTime.c_str(), m_strVersion.c_str(), category, operation, success,
                                TextOf(describe).c_str());
        std::string line;
        if (packet.ReadFromJson(line) != 1) {
            return;
        }
        const std::wstring path = TodaysFile();
        if (int error = AppendLine(path, line)) {
            VESK_LOG(warn, "OperateLog", "operation record not written to {}: {}", winapi::ToNativePath(path),
                     std::strerror(error));
        }
    } catch (const std::exception&) {
        // Out of memory: the record is lost; the caller waits for nothing.
    }
}

#include "commlib/NetWorkClient.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "commlib/NetWorkConnection.h"
#include "packet/Packet.h"

namespace {
constexpr DWORD kKeepAliveIntervalMs = 60000;
const char kKeepAlive[] = "1\n";
}  // namespace

CINetWorkClient::~CINetWorkClient() = default;

CNetWorkClient::CNetWorkClient(CNetWorkManager* manager)
    : m_pManager(manager), m_pConnection(nullptr), m_bStop(false), m_StopEvent(nullptr, TRUE) {}

CNetWorkClient::~CNetWorkClient() {
    Stop();
}

int CNetWorkClient::OnReceive(CNetWorkConnection* connection, const char* data, int length, int type) {
    try {
        switch (type) {
            case kNetWorkData: {
                CPacket packet;
                if (data != nullptr && length > 0) {
                    // Text that is no packet leaves the packet empty; the observers still hear of it.
                    [[maybe_unused]] const int parsed = packet.WriteToJson(std::string(data, length));
                }
                std::lock_guard<CCriticalSection> lock(m_Lock);
                // An observer may attach or detach observers from its Process: walk a copy, and skip
                // those that are no longer attached when their turn comes.
                const std::vector<CObserverBase*> observers = m_Observers;
                for (CObserverBase* observer : observers) {
                    if (std::find(m_Observers.begin(), m_Observers.end(), observer) != m_Observers.end()) {
                        observer->Process(&packet);
                    }
                }
                break;
            }
            case kNetWorkError:
            case kNetWorkClosed:
                if (!m_bStop && connection != nullptr) {
                    [[maybe_unused]] const int reopened = connection->Open(nullptr, 0);
                }
                break;
            default:
                break;
        }
    } catch (const std::exception&) {
        // An observer's failure must not end the connection's event thread.
    }
    return 1;
}

void CNetWorkClient::SetConnection(CNetWorkConnection* connection) {
    m_pConnection = connection;
}

CNetWorkConnection* CNetWorkClient::GetConnection() const {
    return m_pConnection;
}

void CNetWorkClient::AttachObserver(CObserverBase* observer) {
    if (observer == nullptr) {
        return;
    }
    std::lock_guard<CCriticalSection> lock(m_Lock);
    m_Observers.push_back(observer);
}

void CNetWorkClient::DetachObserver(CObserverBase* observer) {
    // Taking the lock also waits for a packet being handed out on the event thread.
    std::lock_guard<CCriticalSection> lock(m_Lock);
    const auto found = std::find(m_Observers.begin(), m_Observers.end(), observer);
    if (found != m_Observers.end()) {
        m_Observers.erase(found);
    }
}

int CNetWorkClient::StartKeepAliveThread() {
    // Not the client's lock: this runs under the manager's clients lock, which comes after it.
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    if (m_bStop || m_KeepAliveThread.joinable() || m_StopEvent.GetEvent() == nullptr) {
        return 0;
    }
    try {
        m_KeepAliveThread = std::thread(&CNetWorkClient::KeepAliveMain, this);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

bool CNetWorkClient::IsKeepAliveRunning() const {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return m_KeepAliveThread.joinable();
}

void CNetWorkClient::KeepAliveMain() {
    while (!m_bStop) {
        CNetWorkConnection* connection = m_pConnection;
        if (connection != nullptr) {
            [[maybe_unused]] const int sent =
                connection->Send(kKeepAlive, static_cast<int>(sizeof(kKeepAlive) - 1));
        }
        // Stop sets the event: the wait ends at once instead of after the interval.
        if (m_StopEvent.WaitForEvent(kKeepAliveIntervalMs) != WAIT_TIMEOUT) {
            break;
        }
    }
}

void CNetWorkClient::Stop() {
    {
        std::lock_guard<CCriticalSection> lock(m_Lock);
        m_Observers.clear();
        m_bStop = true;
    }
    m_StopEvent.SetEvent();
    CNetWorkConnection* connection = m_pConnection;
    // Closing first ends a keep-alive send that waits on the connection.
    if (connection != nullptr) {
        connection->Close();
    }
    std::thread keepAlive;
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        keepAlive.swap(m_KeepAliveThread);
    }
    if (keepAlive.joinable()) {
        keepAlive.join();
    }
    m_pConnection = nullptr;
    delete connection;
}

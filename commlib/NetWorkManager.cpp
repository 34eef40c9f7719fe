/*
 * Keeps a map from connection numbers to shared clients, each owning one TCP connection made here.
 * It counts socket start-ups so that each one is paired with one clean-up. Lookups happen under
 * the clients lock. Client calls that may wait on observers run after that lock is let go:
 * FindClient hands out a shared copy, and StopServers empties the map before stopping what it
 * took. SendPacket instead sends while holding the lock, which keeps the connection alive.
 */
#include "commlib/NetWorkManager.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "commlib/TcpConnection.h"
#include "platform/winapi/Winsock.h"

CNetWorkManager::CNetWorkManager() : m_pCurrentClient(nullptr), m_nSocketStartups(0) {}

CNetWorkManager::~CNetWorkManager() {
    // Close should have run; a client left running would call into a manager that is gone.
    StopServers();
    while (m_nSocketStartups > 0) {
        --m_nSocketStartups;
        WSACleanup();
    }
}

int CNetWorkManager::Initialize() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 0;
    }
    // Counted only on success, since a failed start-up needs no clean-up.
    ++m_nSocketStartups;
    return 1;
}

void CNetWorkManager::Close() {
    StopServers();
    while (m_nSocketStartups > 0) {
        --m_nSocketStartups;
        WSACleanup();
    }
}

void CNetWorkManager::StopServers() {
    std::map<int, std::shared_ptr<CNetWorkClient>> clients;
    {
        std::lock_guard<CCriticalSection> lock(m_ClientsLock);
        // The swap leaves the member map empty, so a later StartNetWork may register the same
        // numbers again.
        clients.swap(m_Clients);
        m_pCurrentClient = nullptr;
    }
    // Without the clients lock: stopping waits for observers that are being called, and they may
    // call the manager.
    for (auto& entry : clients) {
        // Clients stop in ascending number order. Each is destroyed once this local map and every
        // copy from FindClient let go.
        entry.second->Stop();
    }
}

std::shared_ptr<CNetWorkClient> CNetWorkManager::FindClient(int number) {
    std::lock_guard<CCriticalSection> lock(m_ClientsLock);
    const auto found = m_Clients.find(number);
    return found != m_Clients.end() ? found->second : nullptr;
}

int CNetWorkManager::StartNetWork(int number, const char* host, unsigned short port) {
    if (host == nullptr || *host == '\0' || port == 0) {
        return 0;
    }
    try {
        std::lock_guard<CCriticalSection> lock(m_ClientsLock);
        if (m_Clients.count(number) != 0) {
            return 0;
        }
        // Registered before the connection exists, so a failed connection leaves the client in the
        // map and keeps the number taken.
        auto client = std::make_shared<CNetWorkClient>(this);
        m_Clients[number] = client;
        // The clients lock is held through the connect. The connecting thread's connected and
        // failed events reach the client's OnReceive, which takes no lock for those types.
        CNetWorkConnection* connection = CreateConnection(host, port, client.get());
        if (connection == nullptr) {
            return 0;
        }
        client->SetConnection(connection);
        // SetConnection came first because the thread reads the connection; the start result is
        // ignored and 1 is returned regardless.
        [[maybe_unused]] const int started = client->StartKeepAliveThread();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int CNetWorkManager::SendPacket(CPacket* packet, int number) {
    if (packet == nullptr) {
        return 0;
    }
    try {
        // The clients lock keeps the connection from being deleted while it sends.
        std::lock_guard<CCriticalSection> lock(m_ClientsLock);
        const auto found = m_Clients.find(number);
        if (found == m_Clients.end()) {
            return 0;
        }
        CNetWorkConnection* connection = found->second->GetConnection();
        if (connection == nullptr) {
            return 0;
        }
        std::string text;
        if (packet->ReadFromJson(text) != 1) {
            return 0;
        }
        // Both a -3 and a 0 from Send become 0.
        return connection->Send(text.data(), static_cast<int>(text.size())) == 1 ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void CNetWorkManager::AttachModule(CObserverBase* observer, int number) {
    try {
        if (const std::shared_ptr<CNetWorkClient> client = FindClient(number)) {
            client->AttachObserver(observer);
        }
    } catch (const std::exception&) {
        // Out of memory: the observer is not attached.
    }
}

void CNetWorkManager::DetachModule(CObserverBase* observer, int number) {
    // The client's lock is taken after the clients lock was let go (see the lock order).
    if (const std::shared_ptr<CNetWorkClient> client = FindClient(number)) {
        client->DetachObserver(observer);
    }
}

int CNetWorkManager::StartSendWorkThread() {
    std::lock_guard<CCriticalSection> lock(m_ClientsLock);
    if (m_pCurrentClient != nullptr && !m_pCurrentClient->IsKeepAliveRunning()) {
        [[maybe_unused]] const int started = m_pCurrentClient->StartKeepAliveThread();
    }
    return 1;
}

CNetWorkConnection* CNetWorkManager::CreateConnection(const char* host, unsigned short port,
                                                      CINetWorkClient* client) {
    if (host == nullptr || *host == '\0') {
        return nullptr;
    }
    try {
        std::lock_guard<CCriticalSection> lock(m_CreateLock);
        auto connection = std::make_unique<CTcpConnection>(client);
        // Close runs before deletion and sets the shut-down flag, so the destructor does not close
        // again.
        if (!connection->CreateEvents()) {
            connection->Close();
            return nullptr;
        }
        if (!connection->Open(host, port)) {
            return nullptr;  // the connection is closed and deleted here
        }
        return connection.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

#pragma once
// The TCP connection of the network manager. What arrives is handed to the receiver one line at a
// time: TCP delivers bytes, and a packet's text form is one line ending with a line feed, so bytes
// after the last line feed wait in the receive buffer for the rest of their line. Threads, waits
// and locks as in CNetWorkConnection.

#include <string>

#include "commlib/NetWorkConnection.h"

class ZORV_COMM_API CTcpConnection : public CNetWorkConnection {
public:
    // A line that grows beyond this without its line feed is a broken stream: the receiver is
    // told of an error and the connection is dropped.
    static constexpr size_t kMaxLineLength = 16 * 1024 * 1024;

    explicit CTcpConnection(CINetWorkClient* receiver);
    ~CTcpConnection() override;

    int Send(const char* data, int length) override;
    int Reconnect() override;
    // Each complete line (with its line feed) goes to the receiver as data (type 1). The peer
    // closing gives type 5, a read error type 4 with a short description; both mark the
    // connection closed and drop an unfinished line.
    int OnRead() override;

private:
    std::string m_ReceiveBuffer;
    unsigned m_nBufferGeneration;
};

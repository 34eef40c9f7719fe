#pragma once
// Who is at the other end of a loopback TCP connection: the user that owns the peer's socket, as the
// kernel records it. The game bridge serves only games of the client's own user; a port and an action
// id on a game's command line are readable by every local user, so they prove nothing by themselves.
//
// Every function may be called from any thread; none throws. Each reads the kernel's tables once
// (a socket-diagnostics request, or /proc/net/tcp and tcp6) and does not wait for the network.

#include <sys/types.h>

#include <optional>

#include "commlib/CommExport.h"

// The owner of the socket at the other end of the connected loopback socket `socketFd`: asked of the
// kernel's socket diagnostics first, then looked up in /proc/net/tcp and tcp6. None when the
// connection is not a loopback TCP connection or its peer is no longer there.
ZORV_COMM_API std::optional<uid_t> LoopbackPeerUid(int socketFd);

// The two ways on their own (tests compare them).
ZORV_COMM_API std::optional<uid_t> LoopbackPeerUidByDiagnostics(int socketFd);
ZORV_COMM_API std::optional<uid_t> LoopbackPeerUidByProcTables(int socketFd);

/*
 * Finds the user that owns the socket at the other end of a connected TCP socket. Both ends are
 * read from the socket and turned into End values, with IPv4 held as IPv4-mapped IPv6. The peer's
 * socket is then searched for as the kernel sees it from the peer's side: its own end is the peer,
 * and its other end is ours. The netlink socket-diagnostics request is tried first, and the
 * /proc/net/tcp and tcp6 text tables are the fallback. In both ways a mapped peer is looked for
 * among IPv4 sockets first, then among IPv6 ones.
 */
#include "commlib/LoopbackPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// One end of a connection: address (IPv4 as a mapped IPv6 address) and port in host order.
struct End {
    in6_addr address{};
    uint16_t port = 0;
};

// IPv4 becomes ::ffff:a.b.c.d (bytes 10 and 11 set to 0xff, the four address bytes last), so both
// families compare as 16 bytes; ports end in host order; any other family fails.
bool ToEnd(const sockaddr_storage& storage, End& end) {
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        end.address = in6_addr{};
        end.address.s6_addr[10] = 0xff;
        end.address.s6_addr[11] = 0xff;
        std::memcpy(&end.address.s6_addr[12], &v4.sin_addr, 4);
        end.port = ntohs(v4.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        end.address = v6.sin6_addr;
        end.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

bool IsMapped(const in6_addr& address) {
    return IN6_IS_ADDR_V4MAPPED(&address);
}

// The connection as this side sees it: `local` is ours, `remote` the peer's socket.
bool EndsOf(int socketFd, End& local, End& remote) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (::getsockname(socketFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
        !ToEnd(storage, local)) {
        return false;
    }
    storage = sockaddr_storage{};
    length = sizeof(storage);
    // An unconnected socket fails getpeername, so EndsOf returns false and every caller answers
    // none.
    return ::getpeername(socketFd, reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
           ToEnd(storage, remote);
}

// Fills a diagnostics address field: IPv4 in the first word, IPv6 in all four.
void PutAddress(__be32 field[4], const in6_addr& address, int family) {
    // For AF_INET only the last four bytes of the mapped address are sent, because the kernel
    // reads an IPv4 address from the first word alone.
    if (family == AF_INET) {
        std::memcpy(&field[0], &address.s6_addr[12], 4);
    } else {
        std::memcpy(field, &address, 16);
    }
}

// Asks for the one socket whose own end is `peer` and whose other end is `ours`, in one family.
std::optional<uid_t> AskDiagnostics(int family, const End& peer, const End& ours) {
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All TCP states are accepted, so the peer's socket is found whatever state it is in.
    message.request.idiag_states = ~0u;
    // Source is the peer and destination is ours because the kernel matches from the viewpoint of
    // the socket being searched for; ports go in network order.
    message.request.id.idiag_sport = htons(peer.port);
    message.request.id.idiag_dport = htons(ours.port);
    PutAddress(message.request.id.idiag_src, peer.address, family);
    PutAddress(message.request.id.idiag_dst, ours.address, family);
    // No socket cookie is known, so the kernel matches on addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (::sendto(netlink, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
        alignas(nlmsghdr) char buffer[8192];
        // A request without NLM_F_DUMP is answered with a single message, so one recv is enough.
        const ssize_t got = ::recv(netlink, buffer, sizeof(buffer), 0);
        if (got > 0) {
            auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
            int left = static_cast<int>(got);
            for (; NLMSG_OK(reply, left); reply = NLMSG_NEXT(reply, left)) {
                // A message that is not a socket record, such as an NLMSG_ERROR when no socket
                // matches, ends the search with no owner.
                if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                    reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    break;
                }
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
                // Only the first record is used; its uid is the user that owns the peer's socket.
                owner = static_cast<uid_t>(found->idiag_uid);
                break;
            }
        }
    }
    ::close(netlink);
    return owner;
}

// An address and port of /proc/net/tcp ("0100007F:1F90") or tcp6: the words as the kernel printed
// them, each the native reading of four bytes of the address.
bool ParseProcEnd(const std::string& text, bool six, End& end) {
    const size_t colon = text.find(':');
    const size_t digits = six ? 32 : 8;
    // The colon must follow exactly 8 hex digits (IPv4) or 32 (IPv6), and a port must follow the
    // colon.
    if (colon != digits || text.size() <= colon + 1) {
        return false;
    }
    std::array<uint32_t, 4> words{};
    for (size_t word = 0; word < digits / 8; ++word) {
        // Each group of eight hex digits is one word; copying the words back in native order
        // restores the address bytes as the kernel held them. A bad digit makes stoul throw, and
        // FindInTable catches it.
        words[word] = static_cast<uint32_t>(std::stoul(text.substr(word * 8, 8), nullptr, 16));
    }
    end.address = in6_addr{};
    if (six) {
        std::memcpy(&end.address, words.data(), 16);
    } else {
        end.address.s6_addr[10] = 0xff;
        end.address.s6_addr[11] = 0xff;
        std::memcpy(&end.address.s6_addr[12], &words[0], 4);
    }
    // The port is hex as well: for example, "0050" gives 80.
    end.port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
}

bool SameEnd(const End& a, const End& b) {
    return a.port == b.port && std::memcmp(&a.address, &b.address, sizeof(a.address)) == 0;
}

std::optional<uid_t> FindInTable(const char* path, bool six, const End& peer, const End& ours) {
    std::ifstream table(path);
    std::string line;
    // When the file cannot be opened, no line is read and the search gives none.
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        unsigned long uid = 0;
        // The fields are read in order: slot, local, remote, state, tx:rx queues, timer and
        // retransmits, then the uid as the eighth; a short line is skipped.
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid)) {
            continue;
        }
        try {
            End local;
            End remote;
            if (ParseProcEnd(localText, six, local) && ParseProcEnd(remoteText, six, remote) &&
                SameEnd(local, peer) && SameEnd(remote, ours)) {
                return static_cast<uid_t>(uid);
            }
        } catch (const std::exception&) {
            // Only the line whose hex cannot be parsed is skipped, not the rest of the table.
            continue;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> LoopbackPeerUidByDiagnostics(int socketFd) {
    End ours;
    End peer;
    if (!EndsOf(socketFd, ours, peer)) {
        return std::nullopt;
    }
    // A peer on an IPv6 socket may reach an IPv4 listener through a mapped address.
    if (IsMapped(peer.address)) {
        if (std::optional<uid_t> owner = AskDiagnostics(AF_INET, peer, ours)) {
            return owner;
        }
    }
    return AskDiagnostics(AF_INET6, peer, ours);
}

std::optional<uid_t> LoopbackPeerUidByProcTables(int socketFd) {
    End ours;
    End peer;
    if (!EndsOf(socketFd, ours, peer)) {
        return std::nullopt;
    }
    if (IsMapped(peer.address)) {
        if (std::optional<uid_t> owner = FindInTable("/proc/net/tcp", false, peer, ours)) {
            return owner;
        }
    }
    return FindInTable("/proc/net/tcp6", true, peer, ours);
}

std::optional<uid_t> LoopbackPeerUid(int socketFd) {
    // Any none from the diagnostics, whether the request failed or found no socket, falls back to
    // the tables.
    if (std::optional<uid_t> owner = LoopbackPeerUidByDiagnostics(socketFd)) {
        return owner;
    }
    return LoopbackPeerUidByProcTables(socketFd);
}

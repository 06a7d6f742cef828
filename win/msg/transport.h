#pragma once
// Private: the bytes and sockets that carry messages between threads and
// processes.
//
// Each thread that owns windows listens on a Unix SOCK_SEQPACKET socket in the
// machine's run/msg folder. A sender connects once per receiving thread and
// keeps the connection; records keep their boundaries, so a record is whole or
// absent, and a peer's death shows as the end of the connection.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "win/base/error.h"

namespace win::msgdetail {

enum class WireKind : std::uint16_t { Post = 1, Send = 2, Reply = 3, Cancel = 4 };

constexpr std::uint32_t kWireMagic = 0x47534D51;  // "QMSG"
constexpr std::uint16_t kWireVersion = 1;

// One record; integers only.
struct Wire {
    std::uint32_t magic = kWireMagic;
    std::uint16_t version = kWireVersion;
    std::uint16_t kind = 0;
    std::uint64_t seq = 0;  // a send's number, echoed by its reply or cancel
    std::uint64_t hwnd = 0;
    std::uint32_t message = 0;
    std::uint32_t error = 0;  // reply: a Windows error, 0 when handled
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::int64_t result = 0;  // reply: the procedure's answer
};
static_assert(sizeof(Wire) == 56);

// An owned socket descriptor.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool broken = false;  // the peer is gone or broke the protocol

private:
    int fd_;
};

enum class SendResult { Sent, Full, Gone };
SendResult sendWire(int fd, const Wire& w);

enum class RecvResult { Got, Empty, Closed };
// A record that is not a whole, valid Wire counts as Closed: the peer broke
// the protocol and is dropped.
RecvResult recvWire(int fd, Wire& w);

// Listens on dir/name (mode 0600). Fails with a Windows error.
Result<std::shared_ptr<Socket>> listenAt(const std::filesystem::path& dir, const std::string& name);
// Non-blocking connect to dir/name: ERROR_INVALID_WINDOW_HANDLE when nobody
// listens there, ERROR_NOT_ENOUGH_QUOTA when its backlog is full.
Result<std::shared_ptr<Socket>> connectTo(const std::filesystem::path& dir, const std::string& name);
std::shared_ptr<Socket> acceptFrom(const Socket& listener);

// Waits (real time) until fd is writable or timeoutMs passed.
bool waitWritable(int fd, int timeoutMs);

}  // namespace win::msgdetail

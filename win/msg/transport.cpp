#include "win/msg/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win::msgdetail {

namespace fs = std::filesystem;

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

SendResult sendWire(int fd, const Wire& w) {
    for (;;) {
        const ssize_t n = ::send(fd, &w, sizeof w, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(sizeof w)) return SendResult::Sent;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return SendResult::Full;
        return SendResult::Gone;
    }
}

RecvResult recvWire(int fd, Wire& w) {
    unsigned char buf[sizeof(Wire) + 8];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RecvResult::Empty;
        if (n != ssize_t(sizeof(Wire))) return RecvResult::Closed;
        std::memcpy(&w, buf, sizeof w);
        if (w.magic != kWireMagic || w.version != kWireVersion) return RecvResult::Closed;
        return RecvResult::Got;
    }
}

namespace {

// sun_path holds 108 bytes; a deeper machine folder is reached through a
// directory descriptor instead.
class Address {
public:
    Address(const fs::path& dir, const std::string& name) {
        std::memset(&addr_, 0, sizeof addr_);
        addr_.sun_family = AF_UNIX;
        std::string full = (dir / name).string();
        if (full.size() >= sizeof addr_.sun_path) {
            dirFd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd_ < 0) return;
            full = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + name;
        }
        ok_ = full.size() < sizeof addr_.sun_path;
        if (ok_) std::memcpy(addr_.sun_path, full.c_str(), full.size() + 1);
    }
    ~Address() {
        if (dirFd_ >= 0) ::close(dirFd_);
    }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }

private:
    sockaddr_un addr_{};
    int dirFd_ = -1;
    bool ok_ = false;
};

int newSocket() { return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

Result<std::shared_ptr<Socket>> listenAt(const fs::path& dir, const std::string& name) {
    Address addr(dir, name);
    if (!addr.ok()) return failure<std::shared_ptr<Socket>>(ERROR_FILENAME_EXCED_RANGE);
    auto s = std::make_shared<Socket>(newSocket());
    if (s->fd() < 0) return failure<std::shared_ptr<Socket>>(ERROR_TOO_MANY_OPEN_FILES);
    ::unlink((dir / name).c_str());
    if (::bind(s->fd(), addr.get(), addr.size()) != 0) return failure<std::shared_ptr<Socket>>(ERROR_ACCESS_DENIED);
    ::chmod((dir / name).c_str(), 0600);
    if (::listen(s->fd(), SOMAXCONN) != 0) return failure<std::shared_ptr<Socket>>(ERROR_ACCESS_DENIED);
    return s;
}

Result<std::shared_ptr<Socket>> connectTo(const fs::path& dir, const std::string& name) {
    Address addr(dir, name);
    if (!addr.ok()) return failure<std::shared_ptr<Socket>>(ERROR_INVALID_WINDOW_HANDLE);
    auto s = std::make_shared<Socket>(newSocket());
    if (s->fd() < 0) return failure<std::shared_ptr<Socket>>(ERROR_TOO_MANY_OPEN_FILES);
    // Room for the posts a receiver may leave unread for a while.
    const int buffer = 1 << 20;
    ::setsockopt(s->fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (;;) {
        if (::connect(s->fd(), addr.get(), addr.size()) == 0) return s;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return failure<std::shared_ptr<Socket>>(ERROR_NOT_ENOUGH_QUOTA);
        return failure<std::shared_ptr<Socket>>(ERROR_INVALID_WINDOW_HANDLE);
    }
}

std::shared_ptr<Socket> acceptFrom(const Socket& listener) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_shared<Socket>(fd);
}

bool waitWritable(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLOUT);
}

}  // namespace win::msgdetail

/*
 * Carries gdb's bytes over a loopback TCP socket. The listener binds in its constructor, and
 * accept() blocks until a client comes, then hands out a connection that owns its own descriptor.
 * An end of stream or a socket error seen by a read or a write sets one flag that is not reset,
 * after which reads give nothing and writes do nothing.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/gdb/connection.hpp"

namespace emu::gdb {

namespace {

class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection() override { ::close(fd_); }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // An empty result means either that no byte is there yet (only when `wait` is false) or that the
  // connection ended; closed() tells the two apart.
  std::optional<std::uint8_t> read(bool wait) override {
    if (closed_) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // The zero timeout makes this a check that does not block. A hangup also counts as ready, so
    // recv() below gets to see the end.
    if (!wait && ::poll(&p, 1, 0) <= 0) return std::nullopt;
    std::uint8_t byte = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, &byte, 1, 0);
      if (n == 1) return byte;
      if (n < 0 && errno == EINTR) continue;
      // Reached on an orderly end (n is 0) as well as on an error.
      closed_ = true;
      return std::nullopt;
    }
  }
  bool closed() const override { return closed_; }
  void write(std::string_view bytes) override {
    while (!closed_ && !bytes.empty()) {
      // Without MSG_NOSIGNAL a send to a peer that has gone would raise SIGPIPE, which by default
      // ends the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        return;
      }
      // send() may take only part of the bytes; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool closed_ = false;
};

}  // namespace

TcpListener::TcpListener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(fmt::format("gdb: cannot open a socket: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
    // close() may overwrite errno, so it is saved for the message.
    const int e = errno;
    ::close(fd_);
    throw std::runtime_error(fmt::format("gdb: cannot listen on 127.0.0.1:{}: {}", port, std::strerror(e)));
  }
  // With port 0 the kernel picks a free port; reading the address back gives port_ the real
  // number.
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

TcpListener::~TcpListener() { ::close(fd_); }

std::unique_ptr<Connection> TcpListener::accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const int one = 1;
      // Packets are small and answered one by one.
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<TcpConnection>(fd);
    }
    if (errno != EINTR) throw std::runtime_error(fmt::format("gdb: accept failed: {}", std::strerror(errno)));
  }
}

}  // namespace emu::gdb

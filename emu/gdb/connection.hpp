// The byte stream to gdb: a TCP connection on the loopback address, or a
// recorded exchange in the tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace emu::gdb {

class Connection {
 public:
  virtual ~Connection() = default;
  // The next byte; waits for it when `wait`, else nullopt when none has
  // arrived. nullopt when `wait` and the stream has ended.
  virtual std::optional<std::uint8_t> read(bool wait) = 0;
  virtual bool closed() const = 0;
  virtual void write(std::string_view bytes) = 0;
};

// Listens on 127.0.0.1:port (0: a free port the system picks) from
// construction on; std::runtime_error with a one-line message when it
// cannot.
class TcpListener {
 public:
  explicit TcpListener(std::uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  std::uint16_t port() const { return port_; }
  // Waits for gdb to connect.
  std::unique_ptr<Connection> accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace emu::gdb

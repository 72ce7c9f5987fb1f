// A raw loopback TCP connection for tests that must see the server's bytes
// as sent (an HTTP client would hide framing faults, closes and interim
// answers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::service::testing {

class Wire {
 public:
  // Connects to 127.0.0.1:`port`, from `source` (another loopback address,
  // to act as a different client) when given.
  explicit Wire(std::uint16_t port, const char* source = nullptr);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  bool connected() const { return connected_; }

  // Sends all of `bytes`; false when the connection refused them.
  bool send(std::string_view bytes);
  // Sends `bytes` and waits (up to 5 s) until the server's side has
  // acknowledged all of them, so that the next piece arrives apart.
  bool sendDelivered(std::string_view bytes);

  // One whole answer: status line, headers and a Content-Length body (an
  // interim "100 Continue" has none). Empty when the server closed first or
  // nothing complete came within `timeoutMs`.
  std::string answer(int timeoutMs = 5000);

  // True when the server closes the connection within `timeoutMs` (any
  // bytes still arriving before the end are kept for answer()).
  bool closedWithin(int timeoutMs);

 private:
  bool receive(int timeoutMs);

  int fd_;
  bool connected_ = false;
  std::string pending_;
};

// The status of a raw answer, 0 when it is not one.
int statusOf(const std::string& answer);
std::string bodyOf(const std::string& answer);

}  // namespace veldra::service::testing

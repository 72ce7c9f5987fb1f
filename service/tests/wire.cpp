/*
 * Wraps one loopback TCP socket together with a buffer, pending_, of bytes received but not yet
 * handed out. receive() and closedWithin() append to that buffer, and answer() cuts one complete
 * HTTP response off its front, so extra bytes stay for the next call. statusOf() and bodyOf() then
 * pick apart the text that answer() returns.
 */
#include "wire.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace veldra::service::testing {

using Clock = std::chrono::steady_clock;

Wire::Wire(std::uint16_t port, const char* source) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) return;
  // If the source address does not parse or cannot be bound, the socket stays open but connected_
  // stays false.
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

Wire::~Wire() {
  if (fd_ >= 0) ::close(fd_);
}

bool Wire::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a false return instead
    // of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Wire::sendDelivered(std::string_view bytes) {
  if (!send(bytes)) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    int unacknowledged = 0;
    // On Linux, SIOCOUTQ gives the count of sent bytes the peer has not yet acknowledged; zero
    // means everything was delivered.
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

std::string Wire::answer(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto headEnd = pending_.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::string head = pending_.substr(0, headEnd + 4);
      std::size_t bodyLength = 0;
      const auto cl = head.find("Content-Length: ");
      // The header name is matched with this exact case. The offset 16 is the length of
      // "Content-Length: ", and stoul stops at the following "\r". For example, a 40-byte head
      // with length 5 needs 45 buffered bytes.
      if (cl != std::string::npos) bodyLength = std::stoul(head.substr(cl + 16));
      if (pending_.size() >= head.size() + bodyLength) {
        std::string whole = pending_.substr(0, head.size() + bodyLength);
        pending_.erase(0, whole.size());
        return whole;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A close by the server makes receive() fail, so a partial answer comes back as "".
    if (left <= 0 || !receive(static_cast<int>(left))) return "";
  }
}

bool Wire::closedWithin(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Both an orderly close (0) and an error count as closed.
    if (n <= 0) return true;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

bool Wire::receive(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

int statusOf(const std::string& answer) {
  // "HTTP/1.1 " is 9 characters, so the 3-digit code sits at offsets 9 to 11. For example,
  // "HTTP/1.1 204 No Content" gives 204.
  return answer.size() > 12 && answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string bodyOf(const std::string& answer) {
  const auto headEnd = answer.find("\r\n\r\n");
  return headEnd == std::string::npos ? "" : answer.substr(headEnd + 4);
}

}  // namespace veldra::service::testing

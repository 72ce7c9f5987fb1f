// The plain-HTTP server: the HTTP library parses, routes and writes every
// request, while this class owns the connection loop around it.
//
// Why: the library's own loop (up to cpp-httplib 0.11) waits for the next
// request of a keep-alive connection for the whole keep-alive timeout even
// after stop(), so stopping took seconds while any client held a connection
// open; it also polls the socket before every read and write and sends the
// status line and headers apart from the body. Here:
//  - an idle connection waits in one poll() on its socket and on a stop pipe,
//    so beginStop() ends every idle wait, and every read of a request that
//    has not fully arrived, at once; requests already being handled are
//    answered first;
//  - a read tries the socket without blocking and polls only when it is empty;
//  - each answer leaves in one send() (writes are gathered until the request
//    is done, or until the connection must wait for more of the request, as
//    "Expect: 100-continue" needs).
// Where the library's connection loop differs (other versions, Windows) the
// library's loop is used unchanged and beginStop() only marks the stop.
#pragma once

#include <httplib.h>

#include <atomic>

namespace veldra::service {

class PlainServer : public httplib::Server {
 public:
  PlainServer();
  ~PlainServer() override;
  PlainServer(const PlainServer&) = delete;
  PlainServer& operator=(const PlainServer&) = delete;

  // Ends idle connections now. Call before stop(); any thread; idempotent.
  void beginStop();

#ifdef VELDRA_OWN_CONNECTION_LOOP
 private:
  bool process_and_close_socket(socket_t sock) override;

  // Readable by every poll() once beginStop() has written to it; never read.
  int stopPipe_[2] = {-1, -1};
#endif

 private:
  std::atomic<bool> stopping_{false};
};

}  // namespace veldra::service

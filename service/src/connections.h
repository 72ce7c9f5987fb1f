// The plain-HTTP server: the HTTP library routes and writes each request,
// while this class owns the connections and decides what counts as one.
//
// Why not the library's own loop (cpp-httplib 0.11): it gives every open
// connection a worker thread for as long as the connection lasts, so a few
// clients that send their request slowly (or not at all) take every thread
// and nobody else is answered; it reads chunked and compressed bodies without
// a limit; after a malformed request it keeps reading the connection as if
// the framing were known. Here:
//  - one reactor thread (epoll) reads every connection without blocking and
//    frames its requests (framing.h): strict framing, bodies capped while
//    they arrive, and any framing error answered once and the connection
//    closed;
//  - only a complete request goes to a worker thread, which hands it to the
//    library (already decoded, in canonical form) and sends its answer in one
//    send(); a connection waiting for its next request holds no thread;
//  - a request must arrive whole within `requestTimeoutMs` of its first byte
//    (408 and close otherwise); an idle keep-alive connection ends after
//    `keepAliveMs`;
//  - connections are capped in total and per client address; one beyond a
//    cap gets a 503 and is closed at once;
//  - beginStop() ends idle and half-received connections at once; requests
//    already complete are answered (with "Connection: close") by finish().
// Where the library's internals differ (other versions, Windows) the
// library's loop is used unchanged, without these protections.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "framing.h"

namespace veldra::service {

struct EdgeLimits {
  FramingLimits framing;
  int requestTimeoutMs = 5000;  // from a request's first byte to its last
  int keepAliveMs = 5000;       // idle time allowed between requests
  int writeTimeoutMs = 5000;    // for sending one answer
  std::size_t maxConnections = 1000;
  std::size_t maxConnectionsPerClient = 64;
  std::size_t workerThreads = 16;  // requests handled at once
};

class PlainServer : public httplib::Server {
 public:
  explicit PlainServer(EdgeLimits limits);
  ~PlainServer() override;  // finish()
  PlainServer(const PlainServer&) = delete;
  PlainServer& operator=(const PlainServer&) = delete;

  // Ends idle and half-received connections now. Call before stop(); any
  // thread; idempotent.
  void beginStop();
  // After the library's accept loop has returned: answers the requests
  // already received, closes everything and joins the threads. Idempotent.
  void finish();
  // After binding: lets `backlog` connections wait to be accepted (the
  // library asks for 5, too few when many clients reconnect at once).
  void widenBacklog(int backlog);

#ifdef VELDRA_OWN_CONNECTION_LOOP
  class Loop;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<Loop> loop_;
#endif

 private:
  std::atomic<bool> stopping_{false};
};

}  // namespace veldra::service

// Reading one HTTP/1.x request off the wire before anything else sees it.
//
// The framer accepts only requests whose framing has a single reading: a
// request line "METHOD /target HTTP/1.0|1.1", header lines ended by CRLF,
// and a body given either by one Content-Length or by chunked transfer
// coding (never both). Anything else is a framing error: the connection
// answers it once and closes, so that no byte after the error can be taken
// as the start of another request (what a proxy in front would read
// differently). Bodies are counted while they arrive and stop at the limit,
// however they are framed; content codings are refused, so what arrives is
// what gets parsed.
//
// A complete request comes out rewritten in one canonical form for the HTTP
// library: the same request line and headers, minus the framing ones
// (Content-Length, Transfer-Encoding, Expect, Content-Encoding) and minus
// Range/If-Range (JSON answers are whole), plus one Content-Length for the
// decoded body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldra::service {

struct FramingLimits {
  std::size_t maxHeadBytes = 16 * 1024;  // request line and headers
  std::size_t maxBodyBytes = 64 * 1024;  // decoded body
  std::size_t maxHeaders = 100;
};

class RequestFramer {
 public:
  enum class State {
    NeedMore,  // the request is not complete yet
    Ready,     // request() holds the canonical request
    Failed     // status()/code()/message() say why; the connection must close
  };

  explicit RequestFramer(FramingLimits limits) : limits_(limits) {}

  // Takes what arrived (the connection's unread bytes, from the start of the
  // request); returns the state reached. Bytes of the next request that
  // follow a complete one are left in `input`; bytes consumed are removed.
  State feed(std::string& input);

  // Whether the head asked for "100 Continue" and the body has not begun.
  bool wantsContinue() const {
    return (stage_ == Stage::Body || stage_ == Stage::ChunkSize) && expectContinue_ && !bodyStarted_;
  }
  void continueSent() { expectContinue_ = false; }
  // Some bytes of a request have arrived (a request is under way).
  bool started() const { return started_; }

  const std::string& request() const { return out_; }
  int status() const { return status_; }
  const char* code() const { return code_; }
  const char* message() const { return message_; }

  // Ready for the next request on the same connection.
  void reset();

 private:
  enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done, Failed };

  State fail(int status, const char* code, const char* message);
  State parseHead(std::string_view head);
  State finish();

  FramingLimits limits_;
  Stage stage_ = Stage::Head;
  bool started_ = false;
  bool expectContinue_ = false;
  bool bodyStarted_ = false;
  std::size_t bodyLeft_ = 0;  // Content-Length bytes or chunk bytes still to come
  std::size_t rawBody_ = 0;   // body bytes on the wire, framing included
  std::size_t trailerBytes_ = 0;
  std::string out_;  // canonical head without Content-Length, then the body
  std::string body_;
  int status_ = 0;
  const char* code_ = "";
  const char* message_ = "";
};

// Text safe for a one-line log: control characters, DEL and backslashes
// escaped as \n, \r, \t, \\ or \xHH, so no logged value can end a line or
// drive a terminal.
std::string escapeForLog(std::string_view text);

}  // namespace veldra::service

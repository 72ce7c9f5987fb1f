/*
 * Turns the bytes arriving on a connection into one canonical request, or into a framing error
 * with a status, code and message. feed() loops over a stage machine: Head checks the request line
 * and headers and passes them to parseHead(), which writes the kept headers to out_ and picks
 * Body, ChunkSize or an immediate finish(). Chunked bodies cycle through ChunkSize, ChunkData and
 * ChunkDataEnd until a zero-size chunk leads to Trailer. finish() appends the decoded length and
 * body, and Done or Failed then stays until reset().
 */
#include "framing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace veldra::service {

namespace {

// Longest chunk size line, CRLF included; a longer one fails with 400 instead of being buffered.
constexpr std::size_t kMaxChunkLine = 1024;
// Chunk framing may at most add this much to the decoded body on the wire;
// beyond it the sender is feeding framing, not data.
constexpr std::size_t kChunkOverhead = 64 * 1024;

// Header name characters are letters, digits and the symbols below, so a space or a control byte
// makes the name malformed.
bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Tab, space, visible ASCII and every byte from 0x80 up pass; other controls and DEL are refused.
bool isValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A CR or LF anywhere but in a CRLF pair.
bool hasStrayLineBreak(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A CR at the very end is not stray yet, since its LF may arrive with the next read.
    if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) return i + 1 < s.size();
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return true;
  }
  return false;
}

// Accepts only "METHOD /target HTTP/1.x" with exactly two spaces: 1 to 16 upper-case letters, a
// target of visible ASCII starting with '/', and version 1.0 or 1.1, which http10 reports.
bool validRequestLine(std::string_view line, bool& http10) {
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0 || sp1 > 16) return false;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  for (const char c : line.substr(0, sp1)) {
    if (c < 'A' || c > 'Z') return false;
  }
  const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.front() != '/') return false;
  for (const unsigned char c : target) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  const auto version = line.substr(sp2 + 1);
  http10 = version == "HTTP/1.0";
  return http10 || version == "HTTP/1.1";
}

}  // namespace

// limits_ is kept and input belongs to the caller, so a pipelined request already buffered
// survives the reset.
void RequestFramer::reset() {
  stage_ = Stage::Head;
  started_ = expectContinue_ = bodyStarted_ = false;
  bodyLeft_ = rawBody_ = trailerBytes_ = 0;
  out_.clear();
  body_.clear();
  status_ = 0;
  code_ = message_ = "";
}

RequestFramer::State RequestFramer::fail(int status, const char* code, const char* message) {
  stage_ = Stage::Failed;
  status_ = status;
  code_ = code;
  message_ = message;
  return State::Failed;
}

// out_ already ends with the last kept header's CRLF; e.g. body "abc" makes it end
// "Content-Length: 3\r\n\r\nabc", however the body was framed.
RequestFramer::State RequestFramer::finish() {
  out_ += "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
  out_ += body_;
  body_.clear();
  stage_ = Stage::Done;
  return State::Ready;
}

RequestFramer::State RequestFramer::feed(std::string& input) {
  for (;;) {
    switch (stage_) {
      case Stage::Done:
        return State::Ready;
      case Stage::Failed:
        return State::Failed;

      case Stage::Head: {
        // Empty lines before a request line are tolerated (some clients end
        // a body with an extra CRLF).
        while (!started_ && input.size() >= 2 && input.compare(0, 2, "\r\n") == 0) input.erase(0, 2);
        if (input.empty() || (!started_ && input == "\r")) return State::NeedMore;
        started_ = true;
        const auto end = input.find("\r\n\r\n");
        const std::string_view seen(
            input.data(), std::min(end == std::string::npos ? input.size() : end + 4, limits_.maxHeadBytes + 1));
        if (hasStrayLineBreak(seen)) return fail(400, "BAD_REQUEST", "Malformed request: bare line break");
        // A blank line ending past maxHeadBytes fails with 431; without one, the framer waits
        // until more than maxHeadBytes bytes are buffered, e.g. 16385 with the default.
        if (end == std::string::npos || end + 4 > limits_.maxHeadBytes) {
          if (input.size() > limits_.maxHeadBytes) {
            return fail(431, "HEADERS_TOO_LARGE", "The request line and headers are too large");
          }
          return State::NeedMore;
        }
        const std::string head = input.substr(0, end + 2);
        input.erase(0, end + 4);
        // NeedMore here means a body follows; break goes on to Body or ChunkSize with the bytes
        // already buffered.
        if (const State s = parseHead(head); s != State::NeedMore) return s;
        break;
      }

      case Stage::Body: {
        // Never takes more than Content-Length bytes; what follows is the next request and stays
        // in input.
        const std::size_t take = std::min(bodyLeft_, input.size());
        if (take == 0) return State::NeedMore;
        body_.append(input, 0, take);
        input.erase(0, take);
        bodyStarted_ = true;
        bodyLeft_ -= take;
        if (bodyLeft_ == 0) return finish();
        return State::NeedMore;
      }

      case Stage::ChunkSize: {
        const auto eol = input.find("\r\n");
        const std::string_view seen(input.data(),
                                    std::min(eol == std::string::npos ? input.size() : eol + 2, kMaxChunkLine + 1));
        if (hasStrayLineBreak(seen)) return fail(400, "BAD_REQUEST", "Malformed chunk: bare line break");
        if (eol == std::string::npos || eol + 2 > kMaxChunkLine) {
          if (input.size() > kMaxChunkLine) return fail(400, "BAD_REQUEST", "Malformed chunk: size line too long");
          return State::NeedMore;
        }
        bodyStarted_ = true;
        const std::string_view line(input.data(), eol);
        std::size_t digits = 0, size = 0;
        // A ninth hex digit fails with 413, so size cannot overflow.
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
          const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[digits])));
          size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
          if (++digits > 8) return fail(413, "PAYLOAD_TOO_LARGE", "The request body is too large");
        }
        // Only the line end or ';' may follow the digits; an extension after ';' is skipped
        // unread, e.g. "1a;x=y" is a 26-byte chunk and "1a x" is refused.
        if (digits == 0 || (digits < line.size() && line[digits] != ';')) {
          return fail(400, "BAD_REQUEST", "Malformed chunk size");
        }
        rawBody_ += eol + 2;
        input.erase(0, eol + 2);
        if (size == 0) {
          stage_ = Stage::Trailer;
          break;
        }
        // body_ never exceeds maxBodyBytes, so this cannot wrap; e.g. with 65536 allowed and 60000
        // decoded, a 6000-byte chunk fails since 6000 > 5536.
        if (size > limits_.maxBodyBytes - body_.size()) {
          return fail(413, "PAYLOAD_TOO_LARGE", "The request body is too large");
        }
        bodyLeft_ = size;
        stage_ = Stage::ChunkData;
        break;
      }

      case Stage::ChunkData: {
        const std::size_t take = std::min(bodyLeft_, input.size());
        if (take == 0) return State::NeedMore;
        body_.append(input, 0, take);
        input.erase(0, take);
        rawBody_ += take;
        bodyLeft_ -= take;
        if (bodyLeft_ == 0) stage_ = Stage::ChunkDataEnd;
        break;
      }

      case Stage::ChunkDataEnd: {
        if (input.size() < 2) {
          // With one byte buffered, only a CR can still become the CRLF.
          if (!input.empty() && input[0] != '\r')
            return fail(400, "BAD_REQUEST", "Malformed chunk: no CRLF after data");
          return State::NeedMore;
        }
        if (input.compare(0, 2, "\r\n") != 0) return fail(400, "BAD_REQUEST", "Malformed chunk: no CRLF after data");
        input.erase(0, 2);
        rawBody_ += 2;
        // Bounds framing per decoded byte: 1-byte chunks "1\r\nA\r\n" spend 6 wire bytes each, so
        // with the defaults they stop at 131072 raw bytes, about 21845 chunks, far below the
        // decoded limit.
        if (rawBody_ > limits_.maxBodyBytes + kChunkOverhead) {
          return fail(413, "PAYLOAD_TOO_LARGE", "The request body is too large");
        }
        stage_ = Stage::ChunkSize;
        break;
      }

      case Stage::Trailer: {
        // Trailer fields are read and dropped: none of them means anything here.
        const auto eol = input.find("\r\n");
        const std::string_view seen(input.data(), eol == std::string::npos ? input.size() : eol + 2);
        if (hasStrayLineBreak(seen)) return fail(400, "BAD_REQUEST", "Malformed trailer: bare line break");
        if (eol == std::string::npos) {
          // Bytes of an unfinished line count too, so an endless line fails instead of growing the
          // buffer.
          if (trailerBytes_ + input.size() > limits_.maxHeadBytes) {
            return fail(431, "HEADERS_TOO_LARGE", "The request trailer is too large");
          }
          return State::NeedMore;
        }
        trailerBytes_ += eol + 2;
        if (trailerBytes_ > limits_.maxHeadBytes) {
          return fail(431, "HEADERS_TOO_LARGE", "The request trailer is too large");
        }
        const bool last = eol == 0;
        const auto colon = input.find(':');
        // colon is searched in all of input, so one past eol belongs to a later line and this line
        // has none.
        if (!last && (colon == std::string::npos || colon == 0 || colon > eol)) {
          return fail(400, "BAD_REQUEST", "Malformed trailer field");
        }
        input.erase(0, eol + 2);
        if (last) return finish();
        break;
      }
    }
  }
}

// Forwards the request line unchanged and each kept header as name, ": " and trimmed value in
// arrival order; framing headers only decide the stage chosen at the end.
RequestFramer::State RequestFramer::parseHead(std::string_view head) {
  const auto bad = [this](const char* message) { return fail(400, "BAD_REQUEST", message); };
  auto eol = head.find("\r\n");
  bool http10 = false;
  if (!validRequestLine(head.substr(0, eol), http10)) return bad("Malformed request line");
  out_.assign(head.substr(0, eol + 2));

  int contentLengths = 0, transferEncodings = 0;
  std::size_t contentLength = 0, headers = 0;
  for (std::size_t pos = eol + 2; pos < head.size(); pos = eol + 2) {
    eol = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, eol - pos);
    // Counted before parsing, so with the default of 100 the 101st line fails with 431.
    if (++headers > limits_.maxHeaders) return fail(431, "HEADERS_TOO_LARGE", "Too many request headers");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad("Malformed header line");
    const std::string_view name = line.substr(0, colon);
    // Also refuses folded lines (leading space) and space before the colon.
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
      return bad("Malformed header name");
    }
    const std::string_view value = trim(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), [](char c) { return isValueChar(static_cast<unsigned char>(c)); })) {
      return bad("Malformed header value");
    }
    const std::string key = lower(name);
    if (key == "content-length") {
      if (++contentLengths > 1) return bad("More than one Content-Length");
      // At most 18 digits keeps stoull below 10^18; signs, spaces and lists are refused.
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return bad("Malformed Content-Length");
      }
      contentLength = std::stoull(std::string(value));
    } else if (key == "transfer-encoding") {
      // Only one bare "chunked", in any case; lists such as "gzip, chunked" are refused.
      if (++transferEncodings > 1 || lower(value) != "chunked") return bad("Unsupported Transfer-Encoding");
    } else if (key == "content-encoding") {
      if (lower(value) != "identity") {
        return fail(415, "UNSUPPORTED_ENCODING", "Request bodies must not be compressed");
      }
    } else if (key == "expect") {
      // A later Expect overrides an earlier one; HTTP/1.0 and other expectations get no 100
      // Continue.
      expectContinue_ = !http10 && lower(value) == "100-continue";
    } else if (key != "range" && key != "if-range") {
      out_.append(name).append(": ").append(value).append("\r\n");
    }
  }
  if (transferEncodings > 0 && (contentLengths > 0 || http10)) {
    return bad("Transfer-Encoding with Content-Length or on HTTP/1.0");
  }
  if (contentLength > limits_.maxBodyBytes) return fail(413, "PAYLOAD_TOO_LARGE", "The request body is too large");
  if (transferEncodings > 0) {
    stage_ = Stage::ChunkSize;
    return State::NeedMore;
  }
  if (contentLength == 0) {
    expectContinue_ = false;
    return finish();
  }
  bodyLeft_ = contentLength;
  stage_ = Stage::Body;
  return State::NeedMore;
}

// Bytes from 0x80 up pass unchanged; doubling the backslash keeps the escapes unambiguous.
std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          // hex holds backslash, x, two digits and the terminator; e.g. 0x1B becomes \x1B.
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace veldra::service

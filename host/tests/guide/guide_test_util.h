// Helpers shared by the guide tests: gzip in memory and a sink that keeps
// everything it is given.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "xmltv_reader.h"

namespace veldra::guide::testing {

inline std::string gzip(const std::string& in, int level = 6) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

struct Collect : XmltvSink {
  std::vector<XmltvChannel> channels;
  std::vector<XmltvProgramme> programmes;
  const char* channel(const XmltvChannel& c) override {
    channels.push_back(c);
    return nullptr;
  }
  const char* programme(const XmltvProgramme& p) override {
    programmes.push_back(p);
    return nullptr;
  }
};

// Feeds `bytes` in pieces of `chunk` bytes; answers the failure code or "".
inline std::string parse(const std::string& bytes, XmltvSink& sink, std::size_t chunk = 1 << 16,
                         ReadLimits limits = {}) {
  XmltvParser p(sink, limits);
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    if (!p.feed(bytes.data() + at, std::min(chunk, bytes.size() - at))) return p.error();
  p.finish();
  return p.error();
}

}  // namespace veldra::guide::testing

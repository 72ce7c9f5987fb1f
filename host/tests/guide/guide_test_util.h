// Helpers shared by the guide tests: gzip in memory and a sink that keeps
// everything it is given.
#pragma once

#include <gtest/gtest.h>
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

// Everything a sink was given, as text, to compare two reads.
inline std::string describe(const Collect& c) {
  std::string out;
  for (const auto& ch : c.channels) {
    out += "channel " + ch.id + " [" + ch.icon + "]";
    for (const auto& n : ch.displayNames) out += " |" + n;
    out += "\n";
  }
  for (const auto& p : c.programmes) {
    out += p.channel + " " + std::to_string(p.start) + "-" + std::to_string(p.stop) + " " + p.title + " / " +
           p.subTitle + " / " + p.description + " / " + p.episodeNum + " / " + p.icon;
    for (const auto& cat : p.categories) out += " #" + cat;
    out += "\n";
  }
  return out;
}

// Limits that make the reader cut even a small document into parts of about
// `partBytes` bytes, read by `parsers` threads.
inline ReadLimits cutInto(std::size_t partBytes, unsigned parsers = 3, ReadLimits limits = {}) {
  limits.parsers = parsers;
  limits.partBytes = partBytes;
  return limits;
}

// Feeds `bytes` in pieces of `chunk` bytes; answers the failure code or "".
inline std::string parse(const std::string& bytes, XmltvSink& sink, std::size_t chunk = 1 << 16, ReadLimits limits = {},
                         std::string* detail = nullptr, ReadStats* stats = nullptr) {
  XmltvParser p(sink, limits);
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    if (!p.feed(bytes.data() + at, std::min(chunk, bytes.size() - at))) break;
  if (p.error().empty()) p.finish();
  if (detail) *detail = p.detail();
  if (stats) *stats = p.stats();
  return p.error();
}

// The same bytes read by one parser and cut into parts: the same code, the
// same detail, and the same channels and programmes in the same order.
// Answers the code.
inline std::string expectSameWhenCut(const std::string& bytes, std::size_t partBytes, std::size_t chunk,
                                     const std::string& label, ReadLimits limits = {}) {
  limits.parsers = 1;
  Collect one, cut;
  std::string oneDetail, cutDetail;
  ReadStats oneStats, cutStats;
  const std::string code = parse(bytes, one, chunk, limits, &oneDetail, &oneStats);
  EXPECT_EQ(parse(bytes, cut, chunk, cutInto(partBytes, 3, limits), &cutDetail, &cutStats), code) << label;
  EXPECT_EQ(cutDetail, oneDetail) << label;
  EXPECT_EQ(describe(cut), describe(one)) << label;
  EXPECT_EQ(cutStats.programmes, oneStats.programmes) << label;
  EXPECT_EQ(cutStats.channels, oneStats.channels) << label;
  EXPECT_EQ(cutStats.refused, oneStats.refused) << label;
  // A failed read stops at a later byte when the failure lies in a part.
  if (code.empty()) {
    EXPECT_EQ(cutStats.bytesXml, oneStats.bytesXml) << label;
  }
  return code;
}

}  // namespace veldra::guide::testing

// A streamed XMLTV reader: bytes go in as they arrive (plain XML or gzip,
// told apart by the gzip magic bytes, whatever the file is called), channels
// and programmes come out one by one. Memory stays bounded by the chunk sizes
// and the per-field caps below, never by the size of the guide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/host_api.h"
#include "schedule.h"

namespace veldra::guide {

// Failure codes of a guide read (also the guide's failed state).
inline constexpr const char* kGuideUnreadable = "guide_unreadable";  // the file or stream cannot be read
inline constexpr const char* kGuideTruncated = "guide_truncated";    // ends inside the gzip stream or the document
inline constexpr const char* kGuideBadGzip = "guide_bad_gzip";       // gzip data that does not inflate
inline constexpr const char* kGuideNotXml = "guide_not_xml";         // not well-formed XML
inline constexpr const char* kGuideNotXmltv = "guide_not_xmltv";     // XML whose root is not <tv>
inline constexpr const char* kGuideEncoding = "guide_encoding";      // an encoding the reader does not know
inline constexpr const char* kGuideEntity = "guide_entity";          // entity declarations or undefined entities
inline constexpr const char* kGuideTooLarge = "guide_too_large";     // more than ReadLimits::maxBytes uncompressed

struct ReadLimits {
  std::uint64_t maxBytes = 1ull << 30;  // uncompressed bytes of XML
  std::size_t maxShortText = 1024;      // bytes kept of ids, names, titles, categories, icons
  std::size_t maxLongText = 16 * 1024;  // bytes kept of a description
  std::size_t maxRepeats = 16;          // display names / categories kept per element
  // Expat parsers reading a large guide at once, each on a part of the
  // document cut before a <programme> tag (see XmltvParser). 1: one parser,
  // no threads; 0: one per hardware thread, at most 4. One per hardware
  // thread by default: with a core free it is the faster import (about a
  // sixth on two cores); on a machine whose cores are all busy it costs some
  // CPU time and gains nothing (bench/guide/README.md).
  unsigned parsers = 0;
  std::size_t partBytes = 512 * 1024;  // a part is cut once it holds this many bytes
};

struct XmltvChannel {
  std::string id;
  std::vector<std::string> displayNames;
  std::string icon;  // src of the first <icon>
};

// Times in UTC seconds. Texts are UTF-8, trimmed, cut at a character
// boundary when over their cap. Where an element repeats (titles in several
// languages) the first is kept; an "onscreen" episode-num wins over others.
struct XmltvProgramme {
  std::string channel;
  std::int64_t start = 0;
  std::int64_t stop = kNoStop;  // kNoStop: absent or unreadable
  std::string title;
  std::string subTitle;
  std::string description;
  std::vector<std::string> categories;
  std::string episodeNum;
  std::string icon;
};

struct ReadStats {
  std::uint64_t bytesIn = 0;   // as fed (compressed when gzip)
  std::uint64_t bytesXml = 0;  // after inflating
  bool gzip = false;
  std::size_t channels = 0;
  std::size_t programmes = 0;  // handed to the sink
  std::size_t refused = 0;     // programmes without a channel or a readable start
  std::size_t parts = 0;       // pieces of the document read by worker parsers
};

// Receives what the parser reads, on the thread that feeds it. A non-null
// return stops the read with that failure code.
class XmltvSink {
 public:
  virtual ~XmltvSink() = default;
  virtual const char* channel(const XmltvChannel& c) = 0;
  virtual const char* programme(const XmltvProgramme& p) = 0;
};

// Channels and programmes reach the sink in document order on the feeding
// thread, whatever the number of parsers. With several, the part after the
// first <programme> tag is cut into pieces that worker threads parse as small
// documents of their own (with the original declaration and an enclosing
// <tv>); their results are handed over in order. Whenever a piece fails, that
// piece and everything after it go through the one parser that read the start
// of the document, so a bad guide fails with the same code and detail as it
// would with one parser. The document is never cut when its prolog could make
// a piece mean something else (an internal DTD subset, an encoding that is not
// ASCII-compatible).
class XmltvParser {
 public:
  explicit XmltvParser(XmltvSink& sink, ReadLimits limits = {});
  ~XmltvParser();
  XmltvParser(const XmltvParser&) = delete;
  XmltvParser& operator=(const XmltvParser&) = delete;

  // Feeds the next bytes. False once the read has failed (then error() is
  // set and further calls do nothing).
  bool feed(const void* data, std::size_t size);
  // Ends the input; false when the document is incomplete or failed.
  bool finish();

  const std::string& error() const;   // a failure code above, or the sink's; empty while fine
  const std::string& detail() const;  // a human-readable reason with the line, when known
  const ReadStats& stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a file ("-": standard input) through a parser. The failure text is
// the failure code.
Result<ReadStats> readXmltvFile(const std::string& path, XmltvSink& sink, const ReadLimits& limits = {},
                                std::string* detail = nullptr);

}  // namespace veldra::guide

#include "xmltv_reader.h"

#include <expat.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "guide_time.h"

namespace veldra::guide {
namespace {

constexpr std::size_t kInflateChunk = 256 * 1024;

// Windows-1252 bytes 0x80..0x9F (0: unassigned, refused); others are Latin-1.
constexpr int kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                 0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes as handed to expat: C0 controls other than tab, LF and CR become
// spaces, everything else is kept.
constexpr auto kCleanByte = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<unsigned char>(i < 0x20 && i != '\t' && i != '\n' && i != '\r' ? ' ' : i);
  return t;
}();

// Copies `n` bytes cleaned as kCleanByte says, eight at a time: a word goes
// whole when none of its bytes is below 0x20 (most of a guide), else byte by
// byte. The test is exact: a byte's high bit survives the subtraction only
// when the byte is below 0x20 (bytes from 0x80 are masked out by ~w).
void copyClean(unsigned char* out, const unsigned char* in, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    if (((w - kOnes * 0x20) & ~w & (kOnes * 0x80)) == 0) {
      std::memcpy(out + i, &w, 8);
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) out[k] = kCleanByte[in[k]];
  }
  for (; i < n; ++i) out[i] = kCleanByte[in[i]];
}

bool sameName(const XML_Char* a, std::string_view b) {
  return std::strlen(a) == b.size() &&
         std::equal(b.begin(), b.end(), a, [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  if (!sameName(name, "windows-1252") && !sameName(name, "cp1252")) return XML_STATUS_ERROR;
  for (int i = 0; i < 256; ++i)
    info->map[i] = i >= 0x80 && i < 0xA0 ? (kCp1252High[i - 0x80] ? kCp1252High[i - 0x80] : -1) : i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Drops an incomplete UTF-8 sequence left at the end by a cut.
void trimToCharacter(std::string& s) {
  std::size_t i = s.size();
  std::size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  const std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead >= 0xC0 && back < need) s.resize(i - 1);
}

void trimSpace(std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(0, b);
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
}

// The value of attribute `name`, or null. Compared with strcmp, which stops at
// the first difference, rather than measuring every attribute's name.
const XML_Char* attr(const XML_Char** atts, const char* name) {
  for (; atts[0]; atts += 2)
    if (std::strcmp(atts[0], name) == 0) return atts[1];
  return nullptr;
}

enum class Field { None, ChannelName, Title, SubTitle, Desc, Category, EpisodeNum };

}  // namespace

struct XmltvParser::Impl {
  XmltvSink& sink;
  ReadLimits limits;
  ReadStats stats;
  std::string error, detail;

  XML_Parser xml = nullptr;
  z_stream z{};
  bool zReady = false;
  bool zEnded = false;         // the last gzip member ended
  bool decided = false;        // plain or gzip known
  std::string head;            // the first bytes until the kind is known
  bool filterControls = true;  // false for UTF-16 documents
  std::vector<char> out;

  // Document state.
  int depth = 0;
  bool rootSeen = false;
  bool inChannel = false, inProgramme = false;
  XmltvChannel channel;
  XmltvProgramme programme;
  bool titleSet = false, subTitleSet = false, descSet = false, episodeOnscreen = false, episodeSet = false;
  Field field = Field::None;
  std::string text;
  std::size_t textCap = 0;

  Impl(XmltvSink& s, ReadLimits l) : sink(s), limits(l) {
    xml = XML_ParserCreate(nullptr);
    XML_SetUserData(xml, this);
    XML_SetElementHandler(xml, &Impl::onStart, &Impl::onEnd);
    XML_SetEntityDeclHandler(xml, &Impl::onEntityDecl);
    XML_SetUnknownEncodingHandler(xml, unknownEncoding, nullptr);
    out.resize(kInflateChunk);
  }
  ~Impl() {
    if (xml) XML_ParserFree(xml);
    if (zReady) inflateEnd(&z);
  }

  bool failed() const { return !error.empty(); }
  void fail(const char* code, std::string why) {
    if (!failed()) {
      error = code;
      detail = std::move(why);
    }
  }
  void stopFromHandler(const char* code, std::string why) {
    fail(code, std::move(why));
    XML_StopParser(xml, XML_FALSE);
  }

  static void XMLCALL onEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Impl*>(self)->stopFromHandler(kGuideEntity, std::string("entity declaration: ") + name);
  }

  // Text is reported by expat only inside the elements kept: the handler is
  // set here and taken away again in endText(), which spares a call for every
  // line break and indentation between elements.
  void beginText(Field f, std::size_t cap) {
    field = f;
    text.clear();
    textCap = cap;
    XML_SetCharacterDataHandler(xml, &Impl::onText);
  }

  static void XMLCALL onStart(void* p, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<Impl*>(p);
    ++s.depth;
    const std::string_view n = name;
    if (s.depth == 1) {
      s.rootSeen = true;
      if (n != "tv") s.stopFromHandler(kGuideNotXmltv, "root element <" + std::string(n) + ">");
      return;
    }
    if (s.depth == 2) {
      if (n == "channel") {
        s.inChannel = true;
        s.channel = {};
        const char* id = attr(atts, "id");
        s.channel.id = id ? id : "";
        s.cut(s.channel.id, s.limits.maxShortText);
      } else if (n == "programme") {
        s.startProgramme(atts);
      }
      return;
    }
    if (s.depth != 3) return;
    const std::size_t shortCap = s.limits.maxShortText;
    if (s.inChannel) {
      if (n == "display-name" && s.channel.displayNames.size() < s.limits.maxRepeats)
        s.beginText(Field::ChannelName, shortCap);
      else if (n == "icon" && s.channel.icon.empty())
        s.setCut(s.channel.icon, attr(atts, "src"), shortCap);
    } else if (s.inProgramme) {
      if (n == "title" && !s.titleSet)
        s.beginText(Field::Title, shortCap);
      else if (n == "sub-title" && !s.subTitleSet)
        s.beginText(Field::SubTitle, shortCap);
      else if (n == "desc" && !s.descSet)
        s.beginText(Field::Desc, s.limits.maxLongText);
      else if (n == "category" && s.programme.categories.size() < s.limits.maxRepeats)
        s.beginText(Field::Category, shortCap);
      else if (n == "episode-num") {
        const char* system = attr(atts, "system");
        const bool onscreen = system && std::string_view(system) == "onscreen";
        if (!s.episodeSet || (onscreen && !s.episodeOnscreen)) {
          s.episodeOnscreen = onscreen;
          s.beginText(Field::EpisodeNum, shortCap);
        }
      } else if (n == "icon" && s.programme.icon.empty()) {
        s.setCut(s.programme.icon, attr(atts, "src"), shortCap);
      }
    }
  }

  void cut(std::string& v, std::size_t cap) {
    if (v.size() > cap) {
      v.resize(cap);
      trimToCharacter(v);
    }
  }
  void setCut(std::string& v, const char* value, std::size_t cap) {
    v = value ? value : "";
    cut(v, cap);
    trimSpace(v);
  }

  void startProgramme(const XML_Char** atts) {
    const char* ch = attr(atts, "channel");
    const char* start = attr(atts, "start");
    const char* stop = attr(atts, "stop");
    const auto startTime = start ? parseXmltvTime(start) : std::nullopt;
    if (!ch || !*ch || !startTime) {
      ++stats.refused;
      return;
    }
    inProgramme = true;
    programme.channel = ch;
    cut(programme.channel, limits.maxShortText);
    programme.start = *startTime;
    const auto stopTime = stop ? parseXmltvTime(stop) : std::nullopt;
    programme.stop = stopTime ? *stopTime : kNoStop;
    programme.title.clear();
    programme.subTitle.clear();
    programme.description.clear();
    programme.categories.clear();
    programme.episodeNum.clear();
    programme.icon.clear();
    titleSet = subTitleSet = descSet = episodeOnscreen = episodeSet = false;
  }

  static void XMLCALL onText(void* p, const XML_Char* data, int len) {
    auto& s = *static_cast<Impl*>(p);
    if (s.field == Field::None || s.text.size() >= s.textCap) return;
    const std::size_t room = s.textCap - s.text.size();
    const auto n = static_cast<std::size_t>(len);
    s.text.append(data, n < room ? n : room);
    if (n >= room) trimToCharacter(s.text);
  }

  void endText() {
    trimSpace(text);
    switch (field) {
      case Field::ChannelName:
        if (!text.empty()) channel.displayNames.push_back(std::move(text));
        break;
      case Field::Title:
        programme.title = std::move(text);
        titleSet = true;
        break;
      case Field::SubTitle:
        programme.subTitle = std::move(text);
        subTitleSet = true;
        break;
      case Field::Desc:
        programme.description = std::move(text);
        descSet = true;
        break;
      case Field::Category:
        if (!text.empty()) programme.categories.push_back(std::move(text));
        break;
      case Field::EpisodeNum:
        programme.episodeNum = std::move(text);
        episodeSet = true;
        break;
      case Field::None:
        break;
    }
    text.clear();
    field = Field::None;
    XML_SetCharacterDataHandler(xml, nullptr);
  }

  static void XMLCALL onEnd(void* p, const XML_Char*) {
    auto& s = *static_cast<Impl*>(p);
    if (s.depth == 3 && s.field != Field::None) s.endText();
    if (s.depth == 2) {
      if (s.inChannel) {
        s.inChannel = false;
        if (!s.channel.id.empty()) {
          ++s.stats.channels;
          if (const char* code = s.sink.channel(s.channel)) s.stopFromHandler(code, "stopped by the receiver");
        }
      } else if (s.inProgramme) {
        s.inProgramme = false;
        ++s.stats.programmes;
        if (const char* code = s.sink.programme(s.programme)) s.stopFromHandler(code, "stopped by the receiver");
      }
    }
    --s.depth;
  }

  // Hands plain XML bytes to expat, after the size cap and the control
  // character clean-up (XML 1.0 refuses C0 controls other than tab, CR and
  // LF; guides carry them in descriptions, so they become spaces). The bytes
  // are copied once, cleaned on the way, into expat's own buffer.
  bool parseXml(const char* data, std::size_t n, bool final) {
    if (failed()) return false;
    lookAtXmlStart(data, n);
    stats.bytesXml += n;
    if (stats.bytesXml > limits.maxBytes) {
      fail(kGuideTooLarge, "more than " + std::to_string(limits.maxBytes) + " bytes of XML");
      return false;
    }
    XML_Status status;
    if (n == 0) {
      status = XML_Parse(xml, nullptr, 0, final ? XML_TRUE : XML_FALSE);
    } else {
      auto* buf = static_cast<unsigned char*>(XML_GetBuffer(xml, static_cast<int>(n)));
      if (!buf) {
        fail(kGuideNotXml, "the parser ran out of memory");
        return false;
      }
      if (filterControls) {
        copyClean(buf, reinterpret_cast<const unsigned char*>(data), n);
      } else {
        std::memcpy(buf, data, n);
      }
      status = XML_ParseBuffer(xml, static_cast<int>(n), final ? XML_TRUE : XML_FALSE);
    }
    if (status == XML_STATUS_OK) return true;
    if (failed()) return false;  // stopped by a handler with its own code
    const XML_Error e = XML_GetErrorCode(xml);
    std::string why = std::string(XML_ErrorString(e)) + " at line " + std::to_string(XML_GetCurrentLineNumber(xml));
    switch (e) {
      case XML_ERROR_UNKNOWN_ENCODING:
      case XML_ERROR_INCORRECT_ENCODING:
        fail(kGuideEncoding, why);
        break;
      case XML_ERROR_UNDEFINED_ENTITY:
      case XML_ERROR_RECURSIVE_ENTITY_REF:
      case XML_ERROR_ASYNC_ENTITY:
      case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        fail(kGuideEntity, why);
        break;
      case XML_ERROR_NO_ELEMENTS:
      case XML_ERROR_UNCLOSED_TOKEN:
      case XML_ERROR_PARTIAL_CHAR:
      case XML_ERROR_UNCLOSED_CDATA_SECTION:
        fail(final && rootSeen ? kGuideTruncated : kGuideNotXml, why);
        break;
      default:
        fail(kGuideNotXml, why);
    }
    return false;
  }

  bool inflateSome(const unsigned char* data, std::size_t n) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    while (!failed()) {
      if (zEnded) {
        if (z.avail_in == 0) break;
        // Another gzip member follows (concatenated files are one stream).
        inflateReset(&z);
        zEnded = false;
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        fail(kGuideBadGzip, z.msg ? z.msg : "inflate failed");
        return false;
      }
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0 && !parseXml(out.data(), produced, false)) return false;
      if (rc == Z_STREAM_END) {
        zEnded = true;
        continue;
      }
      // A full output buffer may hide more output; otherwise all input is used.
      if (z.avail_out != 0 && z.avail_in == 0) break;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return !failed();
  }

  bool plain(const char* data, std::size_t n) {
    while (n > 0) {
      const std::size_t take = n < kInflateChunk ? n : kInflateChunk;
      if (!parseXml(data, take, false)) return false;
      data += take;
      n -= take;
    }
    return true;
  }

  bool decide(bool atEnd) {
    if (decided) return true;
    if (head.size() < 4 && !atEnd) return false;
    decided = true;
    const auto b = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
    stats.gzip = b(0) == 0x1F && b(1) == 0x8B;
    if (stats.gzip) {
      if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        fail(kGuideBadGzip, "inflate could not start");
        return true;
      }
      zReady = true;
    }
    return true;
  }

  // UTF-16 documents carry zero bytes that the control clean-up must not
  // touch; they are recognised by their first bytes once inflated.
  void lookAtXmlStart(const char* data, std::size_t n) {
    if (stats.bytesXml > 0 || n < 2) return;
    const auto a = static_cast<unsigned char>(data[0]), c = static_cast<unsigned char>(data[1]);
    if ((a == 0xFE && c == 0xFF) || (a == 0xFF && c == 0xFE) || (a == 0 && c == '<') || (a == '<' && c == 0))
      filterControls = false;
  }

  bool push(const char* data, std::size_t n) {
    if (stats.gzip) return inflateSome(reinterpret_cast<const unsigned char*>(data), n);
    return plain(data, n);
  }

  bool feed(const char* data, std::size_t n) {
    if (failed()) return false;
    stats.bytesIn += n;
    if (!decided) {
      head.append(data, n);
      if (!decide(false)) return true;
      std::string first = std::move(head);
      head.clear();
      return failed() ? false : push(first.data(), first.size());
    }
    return push(data, n);
  }

  bool finish() {
    if (failed()) return false;
    if (!decided) {
      decide(true);
      std::string first = std::move(head);
      head.clear();
      if (failed() || !push(first.data(), first.size())) return false;
    }
    if (stats.gzip && !zEnded) {
      fail(kGuideTruncated, "the gzip stream ends early");
      return false;
    }
    if (stats.bytesXml == 0) {
      fail(kGuideNotXml, "empty");
      return false;
    }
    return parseXml(nullptr, 0, true);
  }
};

XmltvParser::XmltvParser(XmltvSink& sink, ReadLimits limits) : impl_(std::make_unique<Impl>(sink, limits)) {}
XmltvParser::~XmltvParser() = default;
bool XmltvParser::feed(const void* data, std::size_t size) { return impl_->feed(static_cast<const char*>(data), size); }
bool XmltvParser::finish() { return impl_->finish(); }
const std::string& XmltvParser::error() const { return impl_->error; }
const std::string& XmltvParser::detail() const { return impl_->detail; }
const ReadStats& XmltvParser::stats() const { return impl_->stats; }

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f && f != stdin) std::fclose(f);
  }
};
}  // namespace

Result<ReadStats> readXmltvFile(const std::string& path, XmltvSink& sink, const ReadLimits& limits,
                                std::string* detail) {
  std::unique_ptr<std::FILE, FileCloser> file(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
  if (!file) {
    if (detail) *detail = "cannot open " + path;
    return Result<ReadStats>::failure(kGuideUnreadable);
  }
  XmltvParser parser(sink, limits);
  std::vector<char> buf(kInflateChunk);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
    if (n > 0 && !parser.feed(buf.data(), n)) break;
    if (n < buf.size()) {
      if (std::ferror(file.get())) {
        if (detail) *detail = "read error on " + path;
        return Result<ReadStats>::failure(kGuideUnreadable);
      }
      if (std::feof(file.get())) {
        parser.finish();
        break;
      }
    }
  }
  if (!parser.error().empty()) {
    if (detail) *detail = parser.detail();
    return Result<ReadStats>::failure(parser.error());
  }
  return parser.stats();
}

}  // namespace veldra::guide

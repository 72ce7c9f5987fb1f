#include "xmltv_reader.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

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

// What a part's parser read, kept to be handed to the real sink in document
// order. Elements are reused from part to part (assignment keeps the strings'
// memory), so a steady read allocates next to nothing here.
struct Recorded final : XmltvSink {
  std::vector<XmltvChannel> channels;
  std::vector<XmltvProgramme> programmes;
  std::vector<bool> isProgramme;  // the order of both
  std::size_t nChannels = 0, nProgrammes = 0;

  const char* channel(const XmltvChannel& c) override {
    if (nChannels == channels.size())
      channels.push_back(c);
    else
      channels[nChannels] = c;
    ++nChannels;
    isProgramme.push_back(false);
    return nullptr;
  }
  const char* programme(const XmltvProgramme& p) override {
    if (nProgrammes == programmes.size())
      programmes.push_back(p);
    else
      programmes[nProgrammes] = p;
    ++nProgrammes;
    isProgramme.push_back(true);
    return nullptr;
  }
  // Takes the programme by swapping: the reader's strings and this slot's
  // trade places, so neither side copies or allocates.
  const char* take(XmltvProgramme& p) {
    if (nProgrammes == programmes.size()) programmes.emplace_back();
    std::swap(programmes[nProgrammes], p);
    ++nProgrammes;
    isProgramme.push_back(true);
    return nullptr;
  }
  void clear() {
    nChannels = nProgrammes = 0;
    isProgramme.clear();
  }
};

// One expat parser and the handlers that turn its events into channels and
// programmes for a sink. The reader owns one for the document and one more
// for each part of it that a worker thread parses.
struct Document {
  XmltvSink& sink;
  const ReadLimits& limits;
  ReadStats& stats;            // channels, programmes and refused are counted here
  Recorded* record = nullptr;  // set for a part: programmes are taken rather than copied
  std::string error, detail;
  std::uint64_t lineOffset = 0;  // lines that other parsers read in this parser's place

  XML_Parser xml = nullptr;
  bool filterControls = true;  // false for UTF-16 documents

  // What the prolog declared, for the decision to cut the document.
  std::string encoding;  // empty when not declared
  int standalone = -1;   // -1: not declared, 0: no, 1: yes
  bool externalDtd = false, internalSubset = false;
  // While the reader looks for the first place to cut: where the last event
  // reported by expat ended (bytes from the start of the document), and
  // whether it lies inside a CDATA section.
  bool tracking = false;
  std::uint64_t eventEnd = 0;
  bool inCdata = false;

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

  Document(XmltvSink& s, const ReadLimits& l, ReadStats& st) : sink(s), limits(l), stats(st) {
    xml = XML_ParserCreate(nullptr);
    setHandlers();
  }
  ~Document() {
    if (xml) XML_ParserFree(xml);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  void setHandlers() {
    XML_SetUserData(xml, this);
    XML_SetElementHandler(xml, &Document::onStart, &Document::onEnd);
    XML_SetEntityDeclHandler(xml, &Document::onEntityDecl);
    XML_SetUnknownEncodingHandler(xml, unknownEncoding, nullptr);
    XML_SetXmlDeclHandler(xml, &Document::onXmlDecl);
    XML_SetStartDoctypeDeclHandler(xml, &Document::onDoctype);
  }

  // Ready for a new document; the sink and the limits stay.
  void reset() {
    XML_ParserReset(xml, nullptr);
    setHandlers();
    error.clear();
    detail.clear();
    lineOffset = 0;
    encoding.clear();
    standalone = -1;
    externalDtd = internalSubset = false;
    depth = 0;
    rootSeen = inChannel = inProgramme = false;
    field = Field::None;
    text.clear();
  }

  // Reports every event's end until stopTracking(): comments, processing
  // instructions and text between elements reach the default handler, CDATA
  // sections their own.
  void startTracking() {
    tracking = true;
    XML_SetDefaultHandlerExpand(xml, &Document::onOther);
    XML_SetCdataSectionHandler(xml, &Document::onCdataStart, &Document::onCdataEnd);
  }
  void stopTracking() {
    tracking = false;
    XML_SetDefaultHandlerExpand(xml, nullptr);
    XML_SetCdataSectionHandler(xml, nullptr, nullptr);
  }
  void track() {
    if (tracking)
      eventEnd = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(xml)) +
                 static_cast<std::uint64_t>(XML_GetCurrentByteCount(xml));
  }
  static void XMLCALL onOther(void* p, const XML_Char*, int) { static_cast<Document*>(p)->track(); }
  static void XMLCALL onCdataStart(void* p) {
    static_cast<Document*>(p)->inCdata = true;
    static_cast<Document*>(p)->track();
  }
  static void XMLCALL onCdataEnd(void* p) {
    static_cast<Document*>(p)->inCdata = false;
    static_cast<Document*>(p)->track();
  }

  static void XMLCALL onXmlDecl(void* p, const XML_Char*, const XML_Char* encoding, int standalone) {
    auto& s = *static_cast<Document*>(p);
    s.encoding = encoding ? encoding : "";
    s.standalone = standalone;
    s.track();
  }
  static void XMLCALL onDoctype(void* p, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid,
                                int internalSubset) {
    auto& s = *static_cast<Document*>(p);
    s.externalDtd = sysid || pubid;
    s.internalSubset = internalSubset != 0;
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
    static_cast<Document*>(self)->stopFromHandler(kGuideEntity, std::string("entity declaration: ") + name);
  }

  // Text is reported by expat only inside the elements kept: the handler is
  // set here and taken away again in endText(), which spares a call for every
  // line break and indentation between elements.
  void beginText(Field f, std::size_t cap) {
    field = f;
    text.clear();
    textCap = cap;
    XML_SetCharacterDataHandler(xml, &Document::onText);
  }

  static void XMLCALL onStart(void* p, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<Document*>(p);
    s.track();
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
    auto& s = *static_cast<Document*>(p);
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
    auto& s = *static_cast<Document*>(p);
    s.track();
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
        if (const char* code = s.record ? s.record->take(s.programme) : s.sink.programme(s.programme))
          s.stopFromHandler(code, "stopped by the receiver");
      }
    }
    --s.depth;
  }

  // Hands plain XML bytes to expat after the control character clean-up
  // (XML 1.0 refuses C0 controls other than tab, CR and LF; guides carry them
  // in descriptions, so they become spaces). The bytes are copied once,
  // cleaned on the way, into expat's own buffer.
  bool parse(const char* data, std::size_t n, bool final) {
    if (failed()) return false;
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
    std::string why =
        std::string(XML_ErrorString(e)) + " at line " + std::to_string(XML_GetCurrentLineNumber(xml) + lineOffset);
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
};

// A piece of the document between two cuts, parsed on a worker thread as a
// document of its own: the prefix (the original declaration and an opening
// <tv>), the content, and a closing </tv>.
struct Part {
  std::string bytes;
  std::size_t contentAt = 0;                   // the prefix's size
  std::size_t contentEnd = std::string::npos;  // npos while the part is being filled
  Recorded read;
  ReadStats stats;
  Document doc;
  std::uint64_t lines = 0;  // line breaks in the content
  bool ok = false;
  bool done = false;  // guarded by the workers' mutex

  explicit Part(const ReadLimits& limits) : doc(read, limits, stats) { doc.record = &read; }
  std::string_view content() const {
    const std::size_t end = contentEnd == std::string::npos ? bytes.size() : contentEnd;
    return std::string_view(bytes).substr(contentAt, end - contentAt);
  }
  void parse() {
    doc.reset();
    read.clear();
    stats = {};
    ok = doc.parse(bytes.data(), bytes.size(), true);
    lines = static_cast<std::uint64_t>(XML_GetCurrentLineNumber(doc.xml)) - 1;
  }
};

// Threads that parse parts in the order they are given.
class PartWorkers {
 public:
  // Starts up to `n` threads; fewer when the system refuses more.
  explicit PartWorkers(unsigned n) {
    try {
      for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  std::size_t threads() const { return threads_.size(); }
  // Parts not yet started are left unparsed.
  ~PartWorkers() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  PartWorkers(const PartWorkers&) = delete;
  PartWorkers& operator=(const PartWorkers&) = delete;

  void submit(Part* p) {
    {
      std::lock_guard lock(mutex_);
      p->done = false;
      jobs_.push_back(p);
    }
    work_.notify_one();
  }
  bool done(const Part* p) {
    std::lock_guard lock(mutex_);
    return p->done;
  }
  void wait(const Part* p) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return p->done; });
  }

 private:
  void run() {
    for (;;) {
      Part* p = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (closing_) return;
        p = jobs_.front();
        jobs_.pop_front();
      }
      p->parse();
      {
        std::lock_guard lock(mutex_);
        p->done = true;
      }
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<Part*> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// "<programme" followed by a character that ends the name.
constexpr std::string_view kProgrammeTag = "<programme";
bool programmeTagAt(std::string_view s, std::size_t at) {
  if (at + kProgrammeTag.size() >= s.size() || s.compare(at, kProgrammeTag.size(), kProgrammeTag) != 0) return false;
  const char c = s[at + kProgrammeTag.size()];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/';
}
std::size_t findProgrammeTag(std::string_view s, std::size_t from) {
  for (std::size_t at = s.find(kProgrammeTag, from); at != std::string_view::npos; at = s.find(kProgrammeTag, at + 1))
    if (programmeTagAt(s, at)) return at;
  return std::string_view::npos;
}
// The last one that starts at `from` or later.
std::size_t findLastProgrammeTag(std::string_view s, std::size_t from) {
  for (std::size_t at = s.rfind(kProgrammeTag); at != std::string_view::npos && at >= from;
       at = at == 0 ? std::string_view::npos : s.rfind(kProgrammeTag, at - 1))
    if (programmeTagAt(s, at)) return at;
  return std::string_view::npos;
}

// Encodings in which every ASCII character is that one byte, so a part cut
// at a '<' is text in the same encoding.
bool asciiCompatible(const std::string& encoding) {
  if (encoding.empty()) return true;  // UTF-8 or a byte order mark, which the clean-up check catches
  for (const char* name : {"utf-8", "us-ascii", "iso-8859-1", "windows-1252", "cp1252"})
    if (sameName(encoding.c_str(), name)) return true;
  return false;
}

}  // namespace

struct XmltvParser::Impl {
  XmltvSink& sink;
  ReadLimits limits;
  ReadStats stats;
  std::string error, detail;
  Document doc;  // reads the document whenever it is not cut into parts

  z_stream z{};
  bool zReady = false;
  bool zEnded = false;   // the last gzip member ended
  bool decided = false;  // plain or gzip known
  std::string head;      // the first bytes until the kind is known
  std::string early;     // the first bytes of XML until there are two
  bool startKnown = false;
  std::vector<char> out;

  // Cutting the document. Head: the document parser reads on while the
  // reader looks for a first safe cut; Split: parts go to the workers; One:
  // the document parser reads the rest.
  enum class Mode { Head, Split, One };
  Mode mode = Mode::One;
  unsigned parsers = 1;
  std::uint64_t docFed = 0;                    // bytes given to the document parser
  std::string pending;                         // Head: bytes not yet given to it
  unsigned candidates = 0;                     // Head: places looked at
  std::string prefix;                          // opens every part
  std::unique_ptr<Part> current;               // Split: the part being filled
  std::deque<std::unique_ptr<Part>> inflight;  // submitted, in document order
  std::vector<std::unique_ptr<Part>> spare;
  std::unique_ptr<PartWorkers> workers;

  // A reader that finds no safe place among this many gives up cutting.
  static constexpr unsigned kMaxCandidates = 64;
  // No cut inside one element this many parts long: the rest goes through one parser.
  static constexpr std::size_t kMaxPartsUncut = 16;
  // After this many failed parts the document parser reads the rest alone.
  static constexpr unsigned kMaxFallbacks = 16;
  bool cutting = true;  // false once the end or a failure outside the XML is reached
  unsigned fallbacks = 0;

  Impl(XmltvSink& s, ReadLimits l) : sink(s), limits(l), doc(s, limits, stats) {
    out.resize(kInflateChunk);
    parsers = limits.parsers != 0 ? limits.parsers : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    limits.partBytes = std::max<std::size_t>(limits.partBytes, 1);  // a cut always moves on
    if (parsers > 1) {
      mode = Mode::Head;
      doc.startTracking();
    }
  }
  ~Impl() {
    workers.reset();  // before the parts they may be reading
    if (zReady) inflateEnd(&z);
  }

  bool failed() const { return !error.empty(); }
  void fail(const char* code, std::string why) {
    if (!failed()) {
      error = code;
      detail = std::move(why);
    }
  }

  // Gives bytes to the document parser; false once the read has failed.
  bool toDoc(const char* data, std::size_t n) {
    if (failed()) return false;
    docFed += n;
    if (!doc.parse(data, n, false)) fail(doc.error.c_str(), doc.detail);
    return !failed();
  }
  bool toDoc(std::string_view s) { return toDoc(s.data(), s.size()); }

  // A failure found outside the XML (the size cap, gzip): the bytes before
  // it are read first, so an earlier XML error wins as it does with one parser.
  void failAfterPending(const char* code, std::string why) {
    endCutting();
    fail(code, std::move(why));
  }

  std::unique_ptr<Part> takePart() {
    if (spare.empty()) return std::make_unique<Part>(limits);
    auto p = std::move(spare.back());
    spare.pop_back();
    p->bytes.clear();
    p->contentEnd = std::string::npos;
    return p;
  }
  void recycle(std::unique_ptr<Part> p) {
    if (p) spare.push_back(std::move(p));
  }

  // The cut before a <programme> tag at `docFed` is safe when the document
  // parser has read every byte before it as whole events, outside any CDATA
  // section, with the root element open and nothing else.
  bool safeCut() const {
    return doc.depth == 1 && doc.rootSeen && !doc.inCdata && doc.eventEnd == docFed && !doc.failed();
  }
  // What the prolog declared allows parts read on their own to mean the same.
  bool prologAllowsCuts() const { return doc.filterControls && !doc.internalSubset && asciiCompatible(doc.encoding); }

  void stopLooking() {
    mode = Mode::One;
    doc.stopTracking();
  }

  void startSplit(std::string_view rest) {
    doc.stopTracking();
    prefix = "<?xml version=\"1.0\" encoding=\"" + (doc.encoding.empty() ? std::string("UTF-8") : doc.encoding) + "\"";
    if (doc.standalone >= 0) prefix += doc.standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    prefix += "?>";
    // Undefined entities are skipped rather than refused when a DTD is
    // declared outside the document: the parts behave alike.
    if (doc.externalDtd) prefix += "<!DOCTYPE tv SYSTEM \"about:blank\">";
    prefix += "<tv>";
    if (!workers) workers = std::make_unique<PartWorkers>(parsers);
    if (workers->threads() == 0) {
      stopLooking();
      toDoc(rest);
      return;
    }
    mode = Mode::Split;
    current = partOf({});
    splitPush(rest.data(), rest.size());
  }

  void headPush(const char* data, std::size_t n) {
    pending.append(data, n);
    std::size_t fed = 0;
    for (std::size_t at = findProgrammeTag(pending, 0); at != std::string::npos;
         at = findProgrammeTag(pending, at + 1)) {
      if (!toDoc(pending.data() + fed, at - fed)) return;
      fed = at;
      if (!prologAllowsCuts()) {
        stopLooking();
        break;
      }
      if (safeCut()) {
        const std::string rest = pending.substr(at);
        pending.clear();
        pending.shrink_to_fit();
        startSplit(rest);
        return;
      }
      if (++candidates == kMaxCandidates) {
        stopLooking();
        break;
      }
    }
    // The last bytes may be the start of a tag that the next bytes complete.
    const std::size_t keep = mode == Mode::Head ? std::min(kProgrammeTag.size(), pending.size() - fed) : 0;
    toDoc(pending.data() + fed, pending.size() - fed - keep);
    pending.erase(0, pending.size() - keep);
  }

  // Hands the finished parts at the front to the sink, in order; waits until
  // at most `keep` remain in flight.
  void settle(std::size_t keep) {
    while (mode == Mode::Split && !failed() && !inflight.empty()) {
      const Part* front = inflight.front().get();
      if (inflight.size() > keep)
        workers->wait(front);
      else if (!workers->done(front))
        return;
      auto p = std::move(inflight.front());
      inflight.pop_front();
      handOver(std::move(p));
    }
  }

  void handOver(std::unique_ptr<Part> p) {
    if (!p->ok) {
      fallBack(std::move(p));
      return;
    }
    const Recorded& r = p->read;
    std::size_t c = 0, g = 0;
    for (const bool isProgramme : r.isProgramme) {
      const char* code = nullptr;
      if (isProgramme) {
        ++stats.programmes;
        code = sink.programme(r.programmes[g++]);
      } else {
        ++stats.channels;
        code = sink.channel(r.channels[c++]);
      }
      if (code) {
        fail(code, "stopped by the receiver");
        break;
      }
    }
    stats.refused += p->stats.refused;
    ++stats.parts;
    doc.lineOffset += p->lines;
    recycle(std::move(p));
  }

  // A part failed: the document parser reads it, then the parts after it
  // and the one being filled as it reads the head of a document, looking for
  // a safe cut again (a "<programme" inside a comment or a CDATA section makes
  // one part fail, not the rest of the document).
  void fallBack(std::unique_ptr<Part> failedPart) {
    std::vector<std::unique_ptr<Part>> rest;
    while (!inflight.empty()) {
      auto p = std::move(inflight.front());
      inflight.pop_front();
      workers->wait(p.get());
      rest.push_back(std::move(p));
    }
    if (current) rest.push_back(std::move(current));
    if (cutting && ++fallbacks < kMaxFallbacks) {
      mode = Mode::Head;
      doc.startTracking();
    } else {
      stopLooking();
    }
    toDoc(failedPart->content());
    recycle(std::move(failedPart));
    for (auto& p : rest) {
      pushXml(p->content().data(), p->content().size());
      recycle(std::move(p));
    }
  }

  // Hands a part whose content is complete to the workers, once there is
  // room. When a failed part turned the reader back meanwhile, its bytes go
  // the way of the bytes before them instead.
  void submit(std::unique_ptr<Part> p) {
    settle(2 * parsers - 1);
    if (mode != Mode::Split || current || failed()) {
      pushXml(p->content().data(), p->content().size());
      recycle(std::move(p));
      return;
    }
    p->contentEnd = p->bytes.size();
    p->bytes += "</tv>";
    workers->submit(p.get());
    inflight.push_back(std::move(p));
  }

  // `pieces` are consecutive: all but the last are submitted, the last is
  // filled on.
  void submitAll(std::vector<std::unique_ptr<Part>> pieces) {
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) submit(std::move(pieces[i]));
    auto& last = pieces.back();
    if (mode == Mode::Split && !current && !failed()) {
      current = std::move(last);
      return;
    }
    pushXml(last->content().data(), last->content().size());
    recycle(std::move(last));
  }

  std::unique_ptr<Part> partOf(std::string_view content) {
    auto p = takePart();
    p->bytes = prefix;
    p->contentAt = prefix.size();
    p->bytes.append(content);
    return p;
  }

  // Cuts before the first <programme> tag past each part's size, so every
  // byte is copied once more at most, however large the bytes fed at once.
  void splitPush(const char* data, std::size_t n) {
    current->bytes.append(data, n);
    const std::string_view b = current->bytes;
    if (b.size() - current->contentAt < limits.partBytes) return;
    std::vector<std::size_t> cuts;
    for (std::size_t begin = current->contentAt; begin + limits.partBytes < b.size();) {
      const std::size_t at = findProgrammeTag(b, begin + limits.partBytes);
      if (at == std::string_view::npos) break;
      cuts.push_back(at);
      begin = at;
    }
    if (cuts.empty()) {
      if (b.size() - current->contentAt >= kMaxPartsUncut * limits.partBytes) endCutting();
      return;
    }
    std::vector<std::unique_ptr<Part>> pieces;
    pieces.push_back(nullptr);
    for (std::size_t i = 0; i < cuts.size(); ++i)
      pieces.push_back(partOf(b.substr(cuts[i], (i + 1 < cuts.size() ? cuts[i + 1] : b.size()) - cuts[i])));
    current->bytes.resize(cuts[0]);
    pieces[0] = std::move(current);
    submitAll(std::move(pieces));
  }

  // At the end: the last whole part is still parsed beside the rest.
  void submitLast() {
    if (mode != Mode::Split) return;
    const std::size_t at = findLastProgrammeTag(current->bytes, current->contentAt + 1);
    if (at == std::string::npos) return;
    std::vector<std::unique_ptr<Part>> pieces;
    pieces.push_back(nullptr);
    pieces.push_back(partOf(std::string_view(current->bytes).substr(at)));
    current->bytes.resize(at);
    pieces[0] = std::move(current);
    submitAll(std::move(pieces));
  }

  // Every byte received so far reaches the sink: the parts in flight are
  // handed over and the rest goes to the document parser, which reads on
  // alone.
  void endCutting() {
    cutting = false;
    settle(0);  // a part that fails here leaves the rest to the document parser
    if (mode == Mode::Split) {
      if (current) toDoc(current->content());
      recycle(std::move(current));
    } else if (mode == Mode::Head) {
      toDoc(pending);
      pending.clear();
    }
    stopLooking();
  }

  void pushXml(const char* data, std::size_t n) {
    if (failed()) return;
    switch (mode) {
      case Mode::Head:
        headPush(data, n);
        break;
      case Mode::Split:
        splitPush(data, n);
        break;
      case Mode::One:
        toDoc(data, n);
        break;
    }
  }

  // Plain XML bytes. The first two are held until both are there (inflate
  // may hand them over one by one) to tell UTF-16 by.
  bool parseXml(const char* data, std::size_t n) {
    if (failed()) return false;
    if (startKnown) return parseKnownXml(data, n);
    early.append(data, n);
    return early.size() < 2 || parseEarly();
  }
  bool parseEarly() {
    startKnown = true;
    lookAtXmlStart(early);
    const std::string first = std::move(early);
    early.clear();
    return parseKnownXml(first.data(), first.size());
  }

  // The size cap, then the document parser or the parts.
  bool parseKnownXml(const char* data, std::size_t n) {
    if (failed()) return false;
    stats.bytesXml += n;
    if (stats.bytesXml > limits.maxBytes) {
      failAfterPending(kGuideTooLarge, "more than " + std::to_string(limits.maxBytes) + " bytes of XML");
      return false;
    }
    pushXml(data, n);
    return !failed();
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
        failAfterPending(kGuideBadGzip, z.msg ? z.msg : "inflate failed");
        return false;
      }
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0 && !parseXml(out.data(), produced)) return false;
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
      if (!parseXml(data, take)) return false;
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
  void lookAtXmlStart(const std::string& start) {
    if (start.size() < 2) return;
    const auto a = static_cast<unsigned char>(start[0]), c = static_cast<unsigned char>(start[1]);
    if ((a == 0xFE && c == 0xFF) || (a == 0xFF && c == 0xFE) || (a == 0 && c == '<') || (a == '<' && c == 0)) {
      doc.filterControls = false;
      if (mode == Mode::Head) stopLooking();  // never cut: '<' is not one byte
    }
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
    if (!startKnown && !early.empty() && !parseEarly()) return false;
    submitLast();
    endCutting();
    if (failed()) return false;
    if (stats.gzip && !zEnded) {
      fail(kGuideTruncated, "the gzip stream ends early");
      return false;
    }
    if (stats.bytesXml == 0) {
      fail(kGuideNotXml, "empty");
      return false;
    }
    if (!doc.parse(nullptr, 0, true)) fail(doc.error.c_str(), doc.detail);
    return !failed();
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

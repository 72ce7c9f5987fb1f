// veldra-guide: checks a provider's programme guide from the command line.
//
//   veldra-guide dump FILE|-   one JSON object per programme after the clean-up
//                              rule, in file order:
//                              {"channel":…,"start":…,"stop":…,"title":…}
//                              with UTC ISO 8601 times
//
// Exit status: 0 read, 1 the guide cannot be read (its code on standard error),
// 2 usage.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "guide/guide_time.h"
#include "guide/schedule.h"
#include "guide/xmltv_reader.h"

namespace {

using namespace veldra::guide;

// Keeps what a dump line needs (not the descriptions), since the clean-up
// needs every programme of a channel before any of its stops is final.
class DumpSink : public XmltvSink {
 public:
  const char* channel(const XmltvChannel&) override { return nullptr; }
  const char* programme(const XmltvProgramme& p) override {
    auto [it, added] = channelNums_.try_emplace(p.channel, static_cast<std::uint32_t>(channelIds_.size()));
    if (added) channelIds_.push_back(p.channel);
    Slot s;
    s.channel = it->second;
    s.seq = static_cast<std::uint32_t>(slots_.size());
    s.start = p.start;
    s.stop = p.stop;
    slots_.push_back(s);
    titles_.push_back(p.title);
    return nullptr;
  }

  void print(std::FILE* out) {
    cleanSchedule(slots_);
    std::string line;
    for (const Slot& s : slots_) {
      if (s.dropped) continue;
      nlohmann::ordered_json j{{"channel", channelIds_[s.channel]},
                               {"start", formatIsoUtc(s.start)},
                               {"stop", formatIsoUtc(s.cleanStop)},
                               {"title", titles_[s.seq]}};
      line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), out);
    }
  }

 private:
  std::unordered_map<std::string, std::uint32_t> channelNums_;
  std::vector<std::string> channelIds_;
  std::vector<Slot> slots_;
  std::vector<std::string> titles_;
};

int dump(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  DumpSink sink;
  std::string detail;
  auto read = readXmltvFile(args[0], sink, ReadLimits{}, &detail);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", read.error().c_str(), detail.c_str());
    return 1;
  }
  sink.print(stdout);
  if (std::fflush(stdout) != 0) return 1;
  return 0;
}

struct Command {
  std::string_view name;
  int (*run)(const std::vector<std::string>&);
};
constexpr Command kCommands[] = {{"dump", dump}};

int usage() {
  std::fputs("usage: veldra-guide dump FILE|-   (plain or gzip XMLTV; - reads standard input)\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : kCommands)
    if (c.name == argv[1]) {
      const int rc = c.run(args);
      return rc == 2 ? usage() : rc;
    }
  return usage();
}

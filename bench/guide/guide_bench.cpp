// Guide benchmark: one XMLTV guide downloaded over loopback HTTP, parsed and
// stored through the product's import (the timed span: first request byte to
// commit); the extra peak memory of the process during it; window queries
// (20 consecutive channels x 4 hours at random times) on the stored guide;
// and the playlist's channels matched against the guide's. The import's CPU
// time (all its threads) is printed beside its wall time: on a shared machine
// the wall time mostly measures the other processes.
//
//   guide_bench GUIDE_URL STREAMS_URL DB_PATH [PARSERS]
// STREAMS_URL answers an Xtream get_live_streams list (epg_channel_id, name).
// PARSERS sets how many expat parsers read the guide at once (the import's
// default, one, when absent; 0: one per hardware thread).
// Prints one JSON object on standard output.
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "guide.h"
#include "matching.h"

using namespace veldra::guide;
using Clock = std::chrono::steady_clock;

namespace {

// kB from /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

struct Url {
  std::string origin, path;
};
Url splitUrl(const std::string& u) {
  const auto at = u.find('/', u.find("://") + 3);
  return {u.substr(0, at), at == std::string::npos ? "/" : u.substr(at)};
}

// CPU seconds of the process so far, all threads, user and system.
double cpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "guide_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return fail("usage: guide_bench GUIDE_URL STREAMS_URL DB_PATH [PARSERS]");
  const std::string dbPath = argv[3];
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dbPath + suffix);
  auto store = GuideStore::open(dbPath);
  if (!store) return fail("open: " + store.error());

  // The extra peak: the high-water mark is reset to the current size first.
  const long baseKb = statusKb("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }

  const auto t0 = Clock::now();
  const double cpu0 = cpuSeconds();
  ImportOptions options;
  options.now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  options.keepPast = 7 * 86400;
  if (argc == 5) options.limits.parsers = static_cast<unsigned>(std::stoul(argv[4]));
  auto import = store.value()->beginImport(options);
  if (!import) return fail("import: " + import.error());
  const Url guide = splitUrl(argv[1]);
  httplib::Client client(guide.origin);
  client.set_read_timeout(120, 0);
  auto res = client.Get(guide.path, [&](const char* data, std::size_t n) { return import.value()->feed(data, n); });
  if (!res || res->status != 200) return fail("download failed");
  auto stats = import.value()->finish();
  const double importMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double importCpuMs = (cpuSeconds() - cpu0) * 1000;
  if (!stats) return fail("import: " + stats.error() + " " + import.value()->detail());
  const long peakKb = statusKb("VmHWM:");
  import.value().reset();

  // Window queries.
  auto channels = store.value()->channels();
  auto span = store.value()->span();
  if (!channels || !span || !span.value()) return fail("no guide stored");
  std::vector<std::string> ids;
  for (const auto& c : channels.value()) ids.push_back(c.id);
  std::mt19937_64 rng(7);
  std::vector<double> us;
  std::size_t answered = 0;
  const std::int64_t first = span.value()->first, last = span.value()->last - 4 * 3600;
  for (int q = 0; q < 2000; ++q) {
    const std::size_t at = rng() % (ids.size() - 20);
    const std::vector<std::string> set(ids.begin() + static_cast<long>(at), ids.begin() + static_cast<long>(at) + 20);
    const std::int64_t from = first + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(last - first));
    const auto q0 = Clock::now();
    auto w = store.value()->window(set, from, from + 4 * 3600);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - q0).count());
    if (!w) return fail("window: " + w.error());
    answered += w.value().size();
  }
  std::sort(us.begin(), us.end());

  // Matching the playlist's channels.
  const Url streams = splitUrl(argv[2]);
  httplib::Client sc(streams.origin);
  auto live = sc.Get(streams.path);
  if (!live || live->status != 200) return fail("streams download failed");
  const auto list = nlohmann::json::parse(live->body);
  std::vector<PlaylistChannelKey> playlist;
  for (const auto& s : list) {
    const auto& epg = s["epg_channel_id"];
    playlist.push_back({epg.is_string() ? epg.get<std::string>() : "", s.value("name", "")});
  }
  std::vector<GuideChannelKey> guideKeys;
  for (const auto& c : channels.value()) guideKeys.push_back({c.id, c.displayNames});
  const auto m = matchChannels(guideKeys, playlist);
  nlohmann::json unmatched = nlohmann::json::array();
  for (auto i : m.unmatched) unmatched.push_back(playlist[i].name);

  const auto& s = stats.value();
  nlohmann::json out{
      {"importMs", importMs},
      {"importCpuMs", importCpuMs},
      {"bytes", s.read.bytesIn},
      {"programmesRead", s.read.programmes},
      {"parts", s.read.parts},
      {"stored", s.stored},
      {"dropped", s.dropped},
      {"channels", s.channels},
      {"baseRssMb", baseKb / 1024.0},
      {"extraPeakMb", (peakKb - baseKb) / 1024.0},
      {"dbMb", static_cast<double>(std::filesystem::file_size(dbPath)) / 1e6},
      {"windowQueries", us.size()},
      {"windowRows", answered},
      {"windowP50Us", us[us.size() / 2]},
      {"windowP95Us", us[us.size() * 95 / 100]},
      {"playlistChannels", playlist.size()},
      {"unmatched", m.unmatched.size()},
      {"unmatchedNames", unmatched},
  };
  std::puts(out.dump().c_str());
  return 0;
}

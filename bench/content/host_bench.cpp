// The host's C++ content core on a playlist file: the M3U pass from the bytes in
// memory to a catalog (and from the file, read again each run), the search
// index build and the latency of the page's benchmark queries. Prints one JSON
// object; bench/content/host.ts runs it next to iptv-playlist-parser.
//
//   content_host_bench FILE [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog.h"

namespace {

using namespace veldra::content;

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double wallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* const kQueries[] = {"bbc one",
                                "sky",
                                "news",
                                "one h",
                                "c o",
                                "7",
                                "24",
                                "1999",
                                "the silent river",
                                "part 2",
                                "river, part",
                                "zzqx",
                                "qqqq wwww",
                                "xylophone",
                                "ελλη",
                                "кана",
                                "café",
                                "s01",
                                "s01 e02",
                                "e",
                                "a b",
                                "hd",
                                "uk |",
                                "++",
                                "empire kingdom",
                                "ver pa",
                                "n",
                                "the",
                                "ho",
                                "zzz 1"};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t at =
      static_cast<std::size_t>(std::max(1.0, p / 100 * static_cast<double>(v.size()) + 0.999999)) - 1;
  return v[std::min(at, v.size() - 1)];
}

std::string list(const std::vector<double>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: content_host_bench FILE [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // Each run: the file read into fresh memory and parsed (readParse*), and the
  // same bytes already in memory, as a download leaves them, parsed (wall, cpu;
  // the copy handed over is made before the clock starts).
  std::vector<double> wall, cpu, readParseWall, readParseCpu;
  std::shared_ptr<const Catalog> catalog;
  std::string original;
  for (int r = 0; r < runs; ++r) {
    catalog.reset();
    const double w0 = wallMs(), c0 = cpuMs();
    std::ifstream in(argv[1], std::ios::binary);
    std::string bytes;
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (original.empty()) original = bytes;
    BuildResult built = buildM3uCatalog(std::move(bytes));
    readParseWall.push_back(wallMs() - w0);
    readParseCpu.push_back(cpuMs() - c0);
    if (!built.catalog) {
      std::fprintf(stderr, "%s\n", built.failure.c_str());
      return 1;
    }
    built.catalog.reset();
    std::string copy = original;
    const double w1 = wallMs(), c1 = cpuMs();
    built = buildM3uCatalog(std::move(copy));
    wall.push_back(wallMs() - w1);
    cpu.push_back(cpuMs() - c1);
    catalog = built.catalog;
  }

  CatalogView view(catalog);
  std::vector<double> buildWall;
  const Kind kinds[] = {Kind::Live, Kind::Movie, Kind::Episode};
  for (Kind k : kinds) {
    const double w0 = wallMs();
    view.search(k, "x", 0, 1);  // the first search of a kind builds its index
    buildWall.push_back(wallMs() - w0);
  }
  std::vector<double> latency, latencyCpu;
  std::vector<std::pair<double, std::string>> slowest;  // CPU ms, kind:query
  for (Kind k : kinds) {
    for (const char* q : kQueries) {
      for (int rep = 0; rep < 3; ++rep) {
        const double w0 = wallMs(), c0 = cpuMs();
        const CatalogView::Window w = view.search(k, q, 0, 60);
        latency.push_back(wallMs() - w0);
        latencyCpu.push_back(cpuMs() - c0);
        slowest.emplace_back(latencyCpu.back(), std::string(kindName(k)) + ":" + q);
        if (w.total > 300) return 3;
      }
    }
  }
  std::sort(slowest.rbegin(), slowest.rend());
  std::string slow = "[";
  for (std::size_t i = 0; i < 5 && i < slowest.size(); ++i) {
    slow += (i ? ",\"" : "\"") + slowest[i].second + " " + std::to_string(slowest[i].first) + "\"";
  }
  slow += "]";
  std::printf(
      "{\"items\":%zu,\"parseWallMs\":%s,\"parseCpuMs\":%s,\"readParseWallMs\":%s,\"readParseCpuMs\":%s,"
      "\"indexBuildWallMs\":%s,\"queries\":%zu,"
      "\"searchP95WallMs\":%f,\"searchP95CpuMs\":%f,\"searchMaxWallMs\":%f,\"slowestCpu\":%s}\n",
      catalog->itemCount(), list(wall).c_str(), list(cpu).c_str(), list(readParseWall).c_str(),
      list(readParseCpu).c_str(), list(buildWall).c_str(), latency.size(), percentile(latency, 95),
      percentile(latencyCpu, 95), *std::max_element(latency.begin(), latency.end()), slow.c_str());
  return 0;
}

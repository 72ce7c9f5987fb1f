// External player latencies with the real mpv, median of 20 runs each:
//   play -> mpv-file "loaded" for a local clip and for a loopback HLS stream,
//   mpv_key -> mpv's reaction (a live binding's mpv-zap),
//   mpv_load -> mpv-file "loaded" of the new stream,
//   and mpv_stop -> mpv-ended (40 runs: after each launch above).
// mpv runs with vo=null and ao=null (a private MPV_HOME), so no display is needed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "media_fixture.h"
#include "mpv_controller.h"
#include "test_support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using veldra::Json;
using veldra::test::RecordingSink;

namespace {

// Each launch loop makes this many attempts, and both of them add to the same stop figures, so
// "mpv_stop -> mpv-ended" has up to 40 samples.
constexpr int kRuns = 20;

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Holds the milliseconds of successful runs and a count of failed ones. print sorts the values in
// place; with an even count the median is the mean of the two middle values, e.g. 3, 5, 8, 10
// gives (5 + 8) / 2 = 6.5.
struct Figures {
  std::vector<double> values;
  int failures = 0;
  void print(const char* name) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
      std::printf("%-34s no successful run (%d failures)\n", name, failures);
      return;
    }
    double median =
        values.size() % 2 ? values[values.size() / 2] : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  (n=%zu, failures=%d)\n", name, median, values.front(),
                values.back(), values.size(), failures);
  }
};

// Looks for an mpv-file "loaded" event for this session, starting at sink index `from`. Callers
// take `from` from sink.size() before issuing the command, so events already recorded by earlier
// runs cannot match.
std::optional<veldra::test::Recorded> fileLoaded(RecordingSink& sink, std::uint64_t session, std::size_t from,
                                                 std::chrono::milliseconds timeout = 20s) {
  return sink.waitWhere(
      "mpv-file", [&](const Json& p) { return p["session"] == session && p["kind"] == "loaded"; }, timeout, from);
}

// Also measures mpv_stop -> mpv-ended into `stopped` after each loaded run.
Figures launchToLoaded(veldra::mpv::MpvController& c, RecordingSink& sink, const std::string& url, bool live,
                       Figures& stopped) {
  Figures f;
  for (int i = 0; i < kRuns; ++i) {
    veldra::MpvPlayArgs a;
    a.items = {{url, "bench"}};
    a.live = live;
    // Taken before play() so that only events from this launch are searched.
    auto from = sink.size();
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.play(a, {});
    if (!r) {
      std::fprintf(stderr, "mpv_play failed: %s\n", r.error().c_str());
      ++f.failures;
      continue;
    }
    if (auto e = fileLoaded(sink, r.value(), from)) {
      f.values.push_back(ms(e->at - t0));
    } else {
      ++f.failures;
    }
    // The stop is timed even when no "loaded" event arrived, so the stop figures can have samples
    // from runs that count as launch failures.
    auto session = r.value();
    auto t1 = std::chrono::steady_clock::now();
    c.stop();
    // There is no start index here; the event is matched by session id alone.
    auto end = sink.waitWhere(
        "mpv-ended", [&](const Json& p) { return p["session"] == session; }, 5s);
    if (end)
      stopped.values.push_back(ms(end->at - t1));
    else
      ++stopped.failures;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <mpv folder> <media cache folder>\n", argv[0]);
    return 2;
  }
  // The process id in the folder name keeps concurrent runs from sharing a runtime or home folder.
  auto scratch = fs::temp_directory_path() / ("veldra-mpv-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch / "run");
  // Set before the controller exists, so the mpv it starts reads this private home.
  setenv("MPV_HOME", veldra::test::mpvHome(scratch / "home").c_str(), 1);
  veldra::test::TestMedia media(argv[2]);
  auto clip = media.clip(20).string();
  veldra::test::LoopbackHls hls(media.hls());

  RecordingSink sink;
  int status = 0;
  {
    veldra::mpv::MpvControllerOptions o;
    o.runtimeDir = scratch / "run";
    veldra::mpv::MpvController c(sink, argv[1], o);
    if (!c.available()) {
      std::fprintf(stderr, "no mpv in %s\n", argv[1]);
      return 1;
    }
    std::printf("mpv external player, %d runs each\n", kRuns);
    // Shared by both launch loops; each loop stops its own sessions into it.
    Figures stopped;
    launchToLoaded(c, sink, clip, false, stopped).print("mpv_play -> loaded (local clip)");
    launchToLoaded(c, sink, hls.url("one"), true, stopped).print("mpv_play -> loaded (loopback HLS)");
    stopped.print("mpv_stop -> mpv-ended");

    // One live session for the commands.
    veldra::MpvPlayArgs a;
    a.items = {{hls.url("one"), "bench"}};
    a.live = true;
    auto from = sink.size();
    auto r = c.play(a, {});
    if (!r || !fileLoaded(sink, r.value(), from)) {
      std::fprintf(stderr, "live session did not start\n");
      status = 1;
    } else {
      auto session = r.value();
      Figures key;
      for (int i = 0; i < kRuns; ++i) {
        auto mark = sink.size();
        auto t0 = std::chrono::steady_clock::now();
        // Odd runs send UP and even runs send DOWN. Only mpv-zap events from this session recorded
        // after `mark` count.
        bool sent = c.key(i % 2 ? "UP" : "DOWN");
        auto zap = sent ? sink.waitWhere(
                              "mpv-zap", [&](const Json& p) { return p["session"] == session; }, 5s, mark)
                        : std::nullopt;
        if (zap)
          key.values.push_back(ms(zap->at - t0));
        else
          ++key.failures;
      }
      key.print("mpv_key -> mpv-zap");

      Figures load;
      for (int i = 0; i < kRuns; ++i) {
        auto mark = sink.size();
        auto t0 = std::chrono::steady_clock::now();
        // Even runs load "two" and odd runs load "one". The session started on "one", so every
        // load switches to the other stream, e.g. run 0 goes to "two" and run 1 back to "one".
        bool sent = c.load(hls.url(i % 2 ? "one" : "two"), "bench " + std::to_string(i));
        // The load keeps the same session id, so "loaded" is awaited for `session` from `mark` on.
        auto e = sent ? fileLoaded(sink, session, mark) : std::nullopt;
        if (e)
          load.values.push_back(ms(e->at - t0));
        else
          ++load.failures;
      }
      load.print("mpv_load -> loaded (loopback HLS)");
    }
  }
  fs::remove_all(scratch);
  return status;
}

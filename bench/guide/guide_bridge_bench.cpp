// Guide window queries through the bridge command, as the page makes them:
// guide_window's arguments as JSON text (20 consecutive playlist channels by
// tvg-id and name, 4 hours at a random time), parsed, dispatched through the
// command registry to the guide service on the application's thread pool,
// and the answer serialised to JSON text, as the shell's bridge does. The
// web channel's own transport is not part of it (bench/bridge times that).
//
//   guide_bridge_bench DB_PATH STREAMS_URL
// DB_PATH is a stored guide (as guide_bench leaves it), named <id>.sqlite:
// the service opens it as the guide of playlist <id>. STREAMS_URL answers an
// Xtream get_live_streams list. Prints one JSON object on standard output.
#include <httplib.h>
#include <sys/resource.h>

#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "guide_service.h"

using namespace veldra;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds of the process so far, all threads, user and system.
double cpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "guide_bridge_bench: %s\n", what.c_str());
  return 1;
}

// One command as the bridge runs it: JSON text in, JSON text out.
Result<std::string> call(const app::CommandRegistry& registry, const std::string& name, const std::string& argsText) {
  const Json args = Json::parse(argsText, nullptr, false);
  if (args.is_discarded()) return Result<std::string>::failure("not JSON");
  std::promise<Result<std::string>> answer;
  registry.call(app::kMainWindow, name, args, [&](Result<Json> r) {
    answer.set_value(r ? Result<std::string>(r.value().dump(-1, ' ', false, Json::error_handler_t::replace))
                       : Result<std::string>::failure(r.error()));
  });
  return answer.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: guide_bridge_bench DB_PATH STREAMS_URL");
  const std::filesystem::path db = argv[1];
  const std::string playlist = db.stem().string();

  const std::string streamsUrl = argv[2];
  const auto at = streamsUrl.find('/', streamsUrl.find("://") + 3);
  httplib::Client client(streamsUrl.substr(0, at));
  auto live = client.Get(streamsUrl.substr(at));
  if (!live || live->status != 200) return fail("streams download failed");
  const auto list = nlohmann::json::parse(live->body);
  std::vector<Json> channels;
  for (const auto& s : list) {
    const auto& epg = s["epg_channel_id"];
    channels.push_back(
        Json{{"tvgId", epg.is_string() ? Json(epg.get<std::string>()) : Json(nullptr)}, {"name", s.value("name", "")}});
  }
  if (channels.size() < 20) return fail("fewer than 20 channels");

  guide::GuideServiceOptions options;
  options.dataDir = db.parent_path();
  guide::GuideService service(std::move(options));
  app::CommandRegistry registry;
  service.registerCommands(registry,
                           [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); });

  auto state = call(registry, "guide_state", Json{{"playlistId", playlist}}.dump());
  if (!state) return fail("guide_state: " + state.error());
  const Json stateJson = Json::parse(state.value());
  if (stateJson.value("state", "") != "ready") return fail("no guide stored: " + state.value());
  const std::int64_t first = stateJson["span"]["first"].get<std::int64_t>();
  const std::int64_t last = stateJson["span"]["last"].get<std::int64_t>() - 4 * 3600;

  std::mt19937_64 rng(7);
  std::vector<double> us;
  std::size_t programmes = 0, answerBytes = 0;
  double cpu = 0;  // of the timed calls, all threads
  for (int q = 0; q < 2000; ++q) {
    const std::size_t from = rng() % (channels.size() - 20);
    const std::int64_t start = first + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(last - first));
    Json set = Json::array();
    for (std::size_t i = from; i < from + 20; ++i) set.push_back(channels[i]);
    const Json args{{"playlistId", playlist}, {"channels", std::move(set)}, {"from", start}, {"to", start + 4 * 3600}};
    const std::string text = args.dump();
    const auto t0 = Clock::now();
    const double c0 = cpuSeconds();
    auto answer = call(registry, "guide_window", text);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    cpu += cpuSeconds() - c0;
    if (!answer) return fail("guide_window: " + answer.error());
    answerBytes += answer.value().size();
    for (const auto& c : Json::parse(answer.value())) programmes += c["programmes"].size();
  }
  std::vector<double> sorted = us;
  std::sort(sorted.begin(), sorted.end());
  QThreadPool::globalInstance()->waitForDone();
  nlohmann::json out{{"queries", us.size()},
                     {"p50Us", sorted[sorted.size() / 2]},
                     {"p95Us", sorted[sorted.size() * 95 / 100]},
                     {"maxUs", sorted.back()},
                     {"cpuUsPerQuery", cpu * 1e6 / static_cast<double>(us.size())},
                     {"programmesPerAnswer", static_cast<double>(programmes) / static_cast<double>(us.size())},
                     {"bytesPerAnswer", static_cast<double>(answerBytes) / static_cast<double>(us.size())}};
  std::puts(out.dump().c_str());
  return 0;
}

// Benchmark (bench/catalog_host/run.ts), not a test: one Xtream account loaded
// through the catalog host, timed from the catalog_load command to its answer
// (the Qt Network calls, the mapping, the catalog held; no cache file).
//
//   catalog_host_bench SERVER_URL USERNAME PASSWORD ROUNDS
//
// Prints one JSON line per round: {"ms": …, "entries": …}.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "catalog_host.h"

namespace {

class NoEvents : public veldra::EventSink {
 public:
  void emitEvent(std::string_view, veldra::Json) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: catalog_host_bench SERVER_URL USERNAME PASSWORD ROUNDS\n");
    return 2;
  }
  const int rounds = std::atoi(argv[4]);
  NoEvents events;
  veldra::app::CommandRegistry registry;
  veldra::catalog_host::CatalogHost host(events, {});
  host.registerCommands(registry);
  const veldra::Json source{{"type", "xtream"}, {"serverUrl", argv[1]}, {"username", argv[2]}, {"password", argv[3]}};
  for (int round = 0; round < rounds; ++round) {
    // Answered on the worker thread; the wait sleeps in an event loop (a polling
    // wait would take a core from the load it measures).
    std::optional<veldra::Result<veldra::Json>> answer;
    QEventLoop loop;
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    registry.call(veldra::app::kMainWindow, "catalog_load", veldra::Json{{"playlistId", "bench"}, {"source", source}},
                  [&answer, &loop](veldra::Result<veldra::Json> result) {
                    QMetaObject::invokeMethod(&loop, [&answer, &loop, result = std::move(result)]() mutable {
                      answer.emplace(std::move(result));
                      loop.quit();
                    });
                  });
    loop.exec();
    const qint64 ms = clock.elapsed();
    if (!answer || !answer->ok() || answer->value().at("state") != "ok") {
      std::fprintf(stderr, "load failed: %s\n",
                   !answer        ? "no answer"
                   : answer->ok() ? answer->value().dump().c_str()
                                  : answer->error().c_str());
      return 1;
    }
    std::size_t entries = 0;
    for (const auto& [kind, count] : answer->value().at("counts").items()) entries += count.get<std::size_t>();
    std::printf("{\"ms\":%lld,\"entries\":%zu}\n", static_cast<long long>(ms), entries);
    std::fflush(stdout);
  }
  return 0;
}

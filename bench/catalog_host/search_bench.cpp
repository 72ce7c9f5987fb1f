// Benchmark (bench/catalog_host/search.ts), not a test: where the host's time
// goes in one `catalog_rows` call with a query, stage by stage, on a playlist
// loaded through the catalog host's own `catalog_load`.
//
//   catalog_search_bench M3U_URL M3U_FILE ROUNDS COUNT QUERY...
//
// M3U_FILE holds the bytes served at M3U_URL.
//
// For each query, ROUNDS repetitions of each stage (after one unmeasured call
// that builds the index), in microseconds:
//   search   the two-pass search alone (a SearchIndex over the live names);
//   view     CatalogView::search: the search and the window of COUNT items;
//   command  the whole command through the registry as the bridge calls it,
//            to the answer's text;
//   asJson   for comparison, the window's answer built the way the command
//            once did: each item's text parsed into a Json value, the whole
//            value then written out as the bridge did;
//   channel  the text to a QString and into the web channel's signal message
//            (its JSON object written compact, as the channel's transport
//            does for the page), the part of the bridge that runs in the host.
// Prints one JSON line per query with the median and p95 of each stage, and
// the answer's size in bytes.
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "catalog_host.h"
#include "m3u.h"
#include "search.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoEvents : public veldra::EventSink {
 public:
  void emitEvent(std::string_view, veldra::Json) override {}
};

double micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

struct Stats {
  double median = 0;
  double p95 = 0;
};

Stats statsOf(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&us](double p) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(std::ceil(p * static_cast<double>(us.size()))) - 1)];
  };
  return {at(0.5), at(0.95)};
}

// Calls a command that answers on this thread, or waits in an event loop for
// one that answers from the worker.
veldra::Result<veldra::Json> call(veldra::app::CommandRegistry& registry, std::string_view name,
                                  const veldra::Json& args) {
  std::optional<veldra::Result<veldra::Json>> answer;
  QEventLoop loop;
  registry.call(veldra::app::kMainWindow, name, args, [&answer, &loop](veldra::Result<veldra::Json> result) {
    QMetaObject::invokeMethod(&loop, [&answer, &loop, result = std::move(result)]() mutable {
      answer.emplace(std::move(result));
      loop.quit();
    });
  });
  QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
  if (!answer) loop.exec();
  if (!answer) return veldra::Result<veldra::Json>::failure("no answer");
  return std::move(*answer);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 6) {
    std::fprintf(stderr, "usage: catalog_search_bench M3U_URL M3U_FILE ROUNDS COUNT QUERY...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[3]));
  const std::size_t count = static_cast<std::size_t>(std::max(1, std::atoi(argv[4])));
  NoEvents events;
  veldra::app::CommandRegistry registry;
  veldra::catalog_host::CatalogHost host(events, {});
  host.registerCommands(registry);
  const veldra::Json source{{"type", "m3u"}, {"m3uUrl", argv[1]}};
  const auto loaded = call(registry, "catalog_load", veldra::Json{{"playlistId", "bench"}, {"source", source}});
  if (!loaded.ok() || loaded.value().at("state") != "ok") {
    std::fprintf(stderr, "load failed: %s\n", loaded.ok() ? loaded.value().dump().c_str() : loaded.error().c_str());
    return 1;
  }

  // The same playlist (the file the provider serves) as a catalog of its own,
  // for the stages below the command.
  std::ifstream file(argv[2], std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto built = veldra::content::buildM3uCatalog(std::move(body));
  if (!built.catalog) {
    std::fprintf(stderr, "parse failed: %s\n", built.failure.c_str());
    return 1;
  }
  veldra::content::CatalogView view(built.catalog);
  std::vector<std::string_view> names;
  std::vector<double> numbers;
  for (std::size_t i = 0; i < built.catalog->itemCount(); ++i) {
    const auto item = built.catalog->item(i);
    if (item.kind != veldra::content::Kind::Live) continue;
    names.push_back(item.name);
    numbers.push_back(item.num ? *item.num : NAN);
  }
  const veldra::content::SearchIndex index(names, std::move(numbers));
  constexpr std::size_t kLimit = veldra::content::CatalogView::kDefaultSearchLimit;

  for (int q = 5; q < argc; ++q) {
    const std::string query = argv[q];
    const veldra::Json args{
        {"playlistId", "bench"}, {"list", {{"kind", "live"}, {"query", query}}}, {"offset", 0}, {"count", count}};
    // Unmeasured: builds the indexes on first use.
    (void)call(registry, "catalog_rows", args);
    (void)view.search(veldra::content::Kind::Live, query, 0, count);

    std::vector<double> search, window, command, asJson, channel;
    std::size_t hits = 0, bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      hits = index.search(query, kLimit).size();
      auto t1 = Clock::now();
      search.push_back(micros(t0, t1));

      t0 = Clock::now();
      const auto w = view.search(veldra::content::Kind::Live, query, 0, count);
      t1 = Clock::now();
      window.push_back(micros(t0, t1));

      // As the bridge calls it: the answer arrives as the text it sends.
      std::optional<veldra::Result<veldra::app::JsonText>> answer;
      t0 = Clock::now();
      registry.callText(veldra::app::kMainWindow, "catalog_rows", args,
                        [&answer](veldra::Result<veldra::app::JsonText> result) { answer.emplace(std::move(result)); });
      t1 = Clock::now();
      command.push_back(micros(t0, t1));
      if (!answer || !answer->ok()) {
        std::fprintf(stderr, "catalog_rows did not answer inline: %s\n",
                     answer ? answer->error().c_str() : "no answer");
        return 1;
      }
      t0 = Clock::now();
      veldra::Json rows = veldra::Json::array();
      for (const auto& item : w.items) {
        std::string one;
        veldra::content::appendItemJson(one, item);
        rows.push_back(veldra::Json::parse(one));
      }
      const std::string former =
          veldra::Json{{"total", w.total}, {"offset", w.offset}, {"items", std::move(rows)}}.dump(
              -1, ' ', false, veldra::Json::error_handler_t::replace);
      t1 = Clock::now();
      asJson.push_back(micros(t0, t1));

      const std::string& text = answer->value().text;
      if (former != text) {
        std::fprintf(stderr, "the answer's text differs from its Json value written out\n");
        return 1;
      }
      bytes = text.size();

      t0 = Clock::now();
      const QString json = QString::fromStdString(text);
      const QJsonObject message{{QStringLiteral("type"), 1},
                                {QStringLiteral("object"), QStringLiteral("bridge")},
                                {QStringLiteral("signal"), 5},
                                {QStringLiteral("args"), QJsonArray{r, true, json}}};
      const QByteArray sent = QJsonDocument(message).toJson(QJsonDocument::Compact);
      t1 = Clock::now();
      channel.push_back(micros(t0, t1));
      if (sent.isEmpty() || w.total != hits) return 1;
    }
    const auto line = [](const char* key, const std::vector<double>& us) {
      const Stats s = statsOf(us);
      std::printf("\"%s\":{\"medianUs\":%.1f,\"p95Us\":%.1f},", key, s.median, s.p95);
    };
    std::printf("{\"query\":%s,\"results\":%zu,\"answerBytes\":%zu,", veldra::Json(query).dump().c_str(), hits, bytes);
    line("search", search);
    line("view", window);
    line("command", command);
    line("asJson", asJson);
    line("channel", channel);
    std::printf("\"rounds\":%d}\n", rounds);
    std::fflush(stdout);
  }
  return 0;
}

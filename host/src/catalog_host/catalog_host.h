// The catalogs the desktop host holds, one per playlist id, and the bridge
// commands through which the page asks for what it draws: counts, categories,
// a window of rows, items by id, the episodes of a series (small answers,
// never the catalog), `catalog_load`, which downloads and parses a playlist
// on a worker thread and keeps its catalog, `catalog_open`, which holds the
// playlist's cache file as its catalog, and `catalog_clear`, which forgets
// every catalog and deletes the cache files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"

class QThread;
class QObject;
class QNetworkAccessManager;

namespace veldra::content {
class Catalog;
struct Fetched;
}  // namespace veldra::content

namespace veldra::catalog_host {

struct CatalogHostOptions {
  // Cache files go here, one per playlist; empty: no cache file is written.
  std::filesystem::path cacheDir;
  // Time allowed for a response head to arrive (the body is not timed): the
  // playlist file and the Xtream lists, then the Xtream account check.
  int headLimitMs = 300'000;
  int shortHeadLimitMs = 30'000;
  // Past these a load fails "too_large": bytes of one answer's body, entries of
  // one catalog (channels, movies, series, episodes).
  std::size_t maxBodyBytes = 1u << 30;
  std::size_t maxEntries = 5'000'000;
  // Time after a load's answer before the host builds the catalog's search
  // indexes and lookups by id and writes its cache file: the page draws its
  // first rows meanwhile. Closing the host does that work at once.
  int behindAnswerDelayMs = 1500;
};

class CatalogHost {
 public:
  // Loads report progress as "catalog_progress" events on `events`.
  CatalogHost(EventSink& events, CatalogHostOptions options);
  // Cancels loads under way (they answer "cancelled") and stops the worker.
  ~CatalogHost();
  CatalogHost(const CatalogHost&) = delete;
  CatalogHost& operator=(const CatalogHost&) = delete;

  // Grants catalog_load, catalog_open, catalog_clear, catalog_counts,
  // catalog_categories, catalog_rows, catalog_items and catalog_episodes to
  // the main window. The registry must
  // not outlive this object.
  void registerCommands(app::CommandRegistry& registry);

 private:
  struct Held;
  struct Load;
  Result<std::shared_ptr<Held>> held(const Json& args, std::string_view command) const;
  void load(const Json& args, app::Reply reply);
  void start(const std::shared_ptr<Load>& load);
  void finish(const std::shared_ptr<Load>& load, content::Fetched fetched);
  void hold(const std::shared_ptr<Load>& load, std::shared_ptr<const content::Catalog> catalog, Json answer);
  void progress(Load& load, std::size_t entries);
  void finishBehind();
  void open(const Json& args, app::Reply reply);
  void clear(app::Reply reply);
  // The cache file of a playlist key; empty when no cache folder is set.
  std::filesystem::path cachePath(const std::string& key) const;

  EventSink& events_;
  CatalogHostOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Held>> catalogs_;
  std::map<std::string, std::shared_ptr<Load>> loads_;  // the newest load of each playlist
  // Worker thread only: loads answered whose work behind the answer is still to do.
  struct Behind {
    std::string playlistId;
    std::shared_ptr<Held> held;
    std::chrono::steady_clock::time_point asked;  // the log line's times count from here
  };
  std::vector<Behind> behind_;
  std::unique_ptr<QThread> worker_;
  QObject* context_ = nullptr;                // lives on worker_; owns the network objects
  QNetworkAccessManager* network_ = nullptr;  // made and used on worker_ only
};

}  // namespace veldra::catalog_host

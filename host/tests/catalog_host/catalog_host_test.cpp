/*
 * Drives CatalogHost through its registered commands as the page would, against a loopback HTTP
 * provider served on the test thread's event loop. Tests start loads with catalog_load, wait for
 * replies by pumping that loop, then query the held catalog (counts, categories, rows, items,
 * episodes) and compare the answers with the core's own JSON for the same input. A second host
 * opened on the same folder checks the cache files written behind each answer, along with their
 * damage handling and clearing. Other tests cover the states reported for failures, size caps,
 * cancellation and stopping.
 */
#include "catalog_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCryptographicHash>

#include "catalog.h"
#include "catalog_store.h"
#include "xtream.h"
#include "xtream_load.h"

namespace {

using veldra::Json;
using veldra::Result;
using veldra::app::CommandRegistry;
using veldra::app::kMainWindow;
using veldra::catalog_host::CatalogHost;

// A provider on loopback: each path answers a fixed raw HTTP response; a path
// without one answers only its head and part of a body, and keeps the
// connection open (a download that never ends).
class Provider {
 public:
  // Listens on any free loopback port; url() reads it back, so tests never assume a port number.
  Provider() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // Every pending connection is drained, and each socket is answered from its own readyRead.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
      }
    });
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  void serve(const std::string& path, int status, const std::string& body, const std::string& extraHead = {}) {
    // A complete response with an exact length and Connection: close, so the client reads to the
    // end and the socket closes after the write; extraHead must end each of its header lines with
    // CRLF itself.
    responses_[path] = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n" + extraHead + "\r\n" + body;
  }
  // Answers `path` with `raw` as it is, then closes.
  void serveRaw(const std::string& path, const std::string& raw) { responses_[path] = raw; }
  // Counts requests whose head arrived whole; tests wait on it to know a download is under way.
  int requests() const { return requests_; }

 private:
  void answer(QTcpSocket* socket) {
    // A head may arrive in pieces: nothing happens until the blank line ending it is seen, and the
    // next readyRead tries again.
    const QByteArray head = socket->peek(64 * 1024);
    if (!head.contains("\r\n\r\n")) return;
    socket->readAll();
    ++requests_;
    // The request target is the second space-separated word of the request line, query string
    // included, so served paths must match it byte for byte.
    const std::string path = head.split(' ').value(1).toStdString();
    const auto it = responses_.find(path);
    if (it == responses_.end()) {
      // Declares 100,000,000 bytes, sends only a short playlist start and never closes, so the
      // client's download stays open until it is cancelled or the host stops.
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n#EXTM3U\n#EXTINF:-1,A\nhttp://h/1\n");
      return;
    }
    socket->write(it->second.data(), static_cast<qint64>(it->second.size()));
    socket->disconnectFromHost();
  }
  QTcpServer server_;
  std::map<std::string, std::string> responses_;
  int requests_ = 0;
};

// Records only catalog_progress events, with their playlistId and entry count, under a lock so
// calls from any thread append in turn.
class Events : public veldra::EventSink {
 public:
  void emitEvent(std::string_view name, Json payload) override {
    std::lock_guard lock(mutex_);
    if (name != "catalog_progress") return;
    ids_.push_back(payload.at("playlistId"));
    entries_.push_back(payload.at("entries").get<std::size_t>());
  }
  std::vector<std::size_t> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::size_t> entries_;

 public:
  std::vector<Json> ids_;
};

// A pending answer; the test thread runs its event loop (the provider's) while it waits.
struct Answer {
  // Both held through shared pointers, so the reply can outlive this Answer and every copy shares
  // one slot.
  std::shared_ptr<std::optional<Result<Json>>> slot = std::make_shared<std::optional<Result<Json>>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

  veldra::app::Reply reply() const {
    return [slot = slot, mutex = mutex](Result<Json> result) {
      std::lock_guard lock(*mutex);
      // A second answer fails the test; the first one stays.
      ASSERT_FALSE(slot->has_value()) << "answered twice";
      slot->emplace(std::move(result));
    };
  }
  bool ready() const {
    std::lock_guard lock(*mutex);
    return slot->has_value();
  }
  Result<Json> wait() const {
    QDeadlineTimer guard(30'000);  // a hang guard, not a speed check
    while (!ready() && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::lock_guard lock(*mutex);
    // Gave up after 30 seconds: a plain failure that the caller's checks will report.
    if (!slot->has_value()) return Result<Json>::failure("no answer");
    // Returns a copy, so wait() can be called again.
    return **slot;
  }
};

// The tests expect three live channels, one movie and one series with two episodes, listed E02
// before E01; the header names two guide addresses, and the catch-up-days values 2 and 5 make 5
// the widest.
const std::string kPlaylist =
    "#EXTM3U url-tvg=\"http://g/a.xml, http://g/b.xml.gz\"\n"
    "#EXTINF:-1 tvg-id=\"one\" group-title=\"News\" catchup=\"shift\" catchup-days=\"2\",One\nhttp://h/live/1.ts\n"
    "#EXTINF:-1 group-title=\"Sport\" catchup-days=\"5\",Two\nhttp://h/live/2.ts\n"
    "#EXTINF:-1 group-title=\"News\",Three\nhttp://h/live/3.ts\n"
    "#EXTINF:-1 group-title=\"Films\",Film (1999)\nhttp://h/movie/u/p/9.mp4\n"
    "#EXTINF:-1 group-title=\"Shows\",Show S01E02\nhttp://h/v/e2.mp4\n"
    "#EXTINF:-1 group-title=\"Shows\",Show S01E01\nhttp://h/v/e1.mp4\n";

// The page's catalog of kPlaylist as the core builds it.
Json expectedCatalog() {
  // The core's own builder and serializer give the reference items that the host's answers are
  // compared with.
  auto built = veldra::content::buildM3uCatalog(kPlaylist);
  return Json::parse(veldra::content::catalogJson(*built.catalog));
}

Json ofKind(const Json& items, std::string_view kind) {
  // Keeps the order of `items`, so index 0 is the first entry of that kind in the file.
  Json out = Json::array();
  for (const auto& item : items) {
    if (item.at("kind") == kind) out.push_back(item);
  }
  return out;
}

// The cache files in `dir` once `count` of them are whole (renamed into place),
// or when the wait gave up.
QStringList cacheFiles(const QString& dir, int count) {
  // Only *.catalog names count, so a half-written temporary file is never taken for a whole one.
  const auto whole = [&dir] { return QDir(dir).entryList({"*.catalog"}, QDir::Files); };
  QDeadlineTimer guard(30'000);
  while (whole().size() < count && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // May return fewer than `count` names after 30 seconds; callers assert the size.
  return whole();
}

class CatalogHostTest : public ::testing::Test {
 protected:
  // Options are the cache folder and 30,000, which Restarted names headLimitMs; the other options
  // keep their defaults.
  CatalogHostTest() : host_(events_, {cache_.path().toStdString() + "/catalogs", 30'000}) {
    host_.registerCommands(registry_);
  }

  Result<Json> call(const std::string& command, const Json& args) {
    Answer answer;
    registry_.call(kMainWindow, command, args, answer.reply());
    return answer.wait();
  }
  // Returns the pending answer without waiting, so a test can start a second load while this one
  // runs.
  Answer start(const Json& playlistId, const std::string& url) {
    Answer answer;
    registry_.call(kMainWindow, "catalog_load",
                   Json{{"playlistId", playlistId}, {"source", {{"type", "m3u"}, {"m3uUrl", url}}}}, answer.reply());
    return answer;
  }
  Result<Json> load(const Json& playlistId, const std::string& url) { return start(playlistId, url).wait(); }
  // The default password holds a space and an ampersand, which serveAccount's default expects
  // encoded as + and %26 in the query.
  Answer startXtream(const Json& playlistId, const std::string& user, const std::string& password = "p w&x") {
    Answer answer;
    registry_.call(kMainWindow, "catalog_load",
                   Json{{"playlistId", playlistId}, {"source", xtreamSource(user, password)}, {"liveFormat", "ts"}},
                   answer.reply());
    return answer;
  }
  Json xtreamSource(const std::string& user, const std::string& password) const {
    return Json{{"type", "xtream"}, {"serverUrl", provider_.url("/")}, {"username", user}, {"password", password}};
  }
  // Serves an account's player API answers: `answers` by action ("" is the
  // account check), each a status and a body; an action left out never ends.
  void serveAccount(const std::string& user, const std::map<std::string, std::pair<int, std::string>>& answers,
                    const std::string& encodedPassword = "p+w%26x") {
    // Actions left out of `answers` fall to the provider's never-ending reply.
    for (const auto& [action, answer] : answers) {
      provider_.serve(xtreamPath(user, encodedPassword, action), answer.first, answer.second);
    }
  }
  static std::string xtreamPath(const std::string& user, const std::string& encodedPassword,
                                const std::string& action) {
    // The account check carries no action parameter.
    return "/player_api.php?username=" + user + "&password=" + encodedPassword +
           (action.empty() ? "" : "&action=" + action);
  }

  // Declaration order matters: host_ is built after the folder, events and registry it uses, and
  // destroyed before them.
  QTemporaryDir cache_;
  Provider provider_;
  Events events_;
  CommandRegistry registry_;
  CatalogHost host_;
};

TEST_F(CatalogHostTest, LoadKeepsTheCatalogAndAnswersWindowsOfIt) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  const auto loaded = load("p", provider_.url("/list.m3u"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().at("state"), "ok");
  EXPECT_EQ(loaded.value().at("via"), "m3u");
  EXPECT_GT(loaded.value().at("syncedAt").get<std::int64_t>(), 0);
  EXPECT_EQ(loaded.value().at("counts"), (Json{{"live", 3}, {"movie", 1}, {"series", 1}, {"episode", 2}}));
  // The load answer carries counts only; rows are fetched in windows.
  EXPECT_FALSE(loaded.value().contains("items"));
  // What the page starts the guide with: the file's guide addresses and the widest catch-up window.
  EXPECT_EQ(loaded.value().at("guideUrls"), (Json{"http://g/a.xml", "http://g/b.xml.gz"}));
  EXPECT_EQ(loaded.value().at("archiveDays"), 5);

  const Json expected = expectedCatalog();
  const Json live = ofKind(expected.at("items"), "live");
  EXPECT_EQ(call("catalog_counts", {{"playlistId", "p"}}).value(), loaded.value().at("counts"));

  const auto categories = call("catalog_categories", {{"playlistId", "p"}, {"kind", "live"}});
  ASSERT_TRUE(categories.ok()) << categories.error();
  // Live categories with their item counts: One and Three in News, Two in Sport.
  EXPECT_EQ(categories.value(), Json::parse(R"([{"id":"News","name":"News","kind":"live","count":2},
                                               {"id":"Sport","name":"Sport","kind":"live","count":1}])"));

  // Windows of every list form.
  const auto all =
      call("catalog_rows",
           {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"category", nullptr}}}, {"offset", 1}, {"count", 5}});
  ASSERT_TRUE(all.ok()) << all.error();
  // Offset 1 with count 5 over three live items gives the last two; total is the whole list's
  // size.
  EXPECT_EQ(all.value(), (Json{{"total", 3}, {"offset", 1}, {"items", {live[1], live[2]}}}));
  const auto news =
      call("catalog_rows",
           {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"category", "News"}}}, {"offset", 0}, {"count", 1}});
  // Count 1 cuts the two News items to the first.
  EXPECT_EQ(news.value(), (Json{{"total", 2}, {"offset", 0}, {"items", {live[0]}}}));
  const auto search =
      call("catalog_rows",
           {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"query", "thr"}}}, {"offset", 0}, {"count", 10}});
  // The search "thr" matches only Three.
  EXPECT_EQ(search.value(), (Json{{"total", 1}, {"offset", 0}, {"items", {live[2]}}}));
  const std::string first = live[0].at("id"), third = live[2].at("id");
  const auto byIds = call("catalog_rows", {{"playlistId", "p"},
                                           {"list", {{"kind", "live"}, {"ids", {third, "nope", first}}}},
                                           {"offset", 0},
                                           {"count", 10}});
  // Ids keep the order asked for and an unknown id is skipped, so total is 2.
  EXPECT_EQ(byIds.value(), (Json{{"total", 2}, {"offset", 0}, {"items", {live[2], live[0]}}}));
  // The rows' text, as the bridge sends it, is byte for byte what writing out
  // their Json value gives (numbers, escapes and key order alike).
  for (const char* query : {"thr", "o", "2"}) {
    const Json args{{"playlistId", "p"}, {"list", {{"kind", "live"}, {"query", query}}}, {"offset", 0}, {"count", 10}};
    std::optional<Result<veldra::app::JsonText>> text;
    // The assertion below needs this reply to have run before callText returns.
    registry_.callText(kMainWindow, "catalog_rows", args, [&text](auto r) { text.emplace(std::move(r)); });
    ASSERT_TRUE(text && text->ok()) << query;
    EXPECT_EQ(text->value().text, call("catalog_rows", args).value().dump()) << query;
  }

  const auto items = call("catalog_items", {{"playlistId", "p"}, {"kind", "live"}, {"ids", {third, "nope", first}}});
  // Same order and skipping as the ids window.
  EXPECT_EQ(items.value(), (Json{live[2], live[0]}));

  const Json series = ofKind(expected.at("items"), "series");
  const Json episodes = ofKind(expected.at("items"), "episode");
  ASSERT_EQ(series.size(), 1u);
  const auto answered = call("catalog_episodes", {{"playlistId", "p"}, {"seriesKey", series[0].at("seriesKey")}});
  // Sorted by episode: E01 (second in the file) first.
  EXPECT_EQ(answered.value(), (Json{episodes[1], episodes[0]}));

  // The cache file is written behind the answer.
  const auto files = cacheFiles(cache_.path() + "/catalogs", 1);
  ASSERT_EQ(files.size(), 1);
  // The file read back holds the same catalog the core built.
  const auto cached = veldra::content::readCatalogFile((cache_.path() + "/catalogs/" + files[0]).toStdString());
  ASSERT_TRUE(cached.failure.empty()) << cached.failure;
  EXPECT_EQ(Json::parse(veldra::content::catalogJson(*cached.catalog)), expected);
}

// A host started again on the same folder: what the next start of the app sees.
struct Restarted {
  // Opens a second host on the folder of an earlier one; its delay before writing behind an answer
  // can be set and defaults to the host's own.
  explicit Restarted(const QString& dir,
                     int behindAnswerDelayMs = veldra::catalog_host::CatalogHostOptions{}.behindAnswerDelayMs)
      : host(events,
             {.cacheDir = dir.toStdString(), .headLimitMs = 30'000, .behindAnswerDelayMs = behindAnswerDelayMs}) {
    host.registerCommands(registry);
  }
  Result<Json> call(const std::string& command, const Json& args) {
    Answer answer;
    registry.call(kMainWindow, command, args, answer.reply());
    return answer.wait();
  }
  Events events;
  CommandRegistry registry;
  // Declared after events and registry, so it is built after them and destroyed before them.
  CatalogHost host;
};

TEST_F(CatalogHostTest, OpenHoldsTheCachedCatalogWithoutLoading) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  const auto loaded = load("p", provider_.url("/list.m3u"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const QString dir = cache_.path() + "/catalogs";
  ASSERT_EQ(cacheFiles(dir, 1).size(), 1);
  // Noted so the end of the test can show that opening made no request.
  const int requests = provider_.requests();

  Restarted next(dir);
  // A playlist without a file opens as state none, not as a failure.
  EXPECT_EQ(next.call("catalog_open", {{"playlistId", "other"}}).value(), (Json{{"state", "none"}}));
  EXPECT_FALSE(next.call("catalog_counts", {{"playlistId", "p"}}).ok()) << "nothing held before the open";
  const auto opened = next.call("catalog_open", {{"playlistId", "p"}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().at("state"), "ok");
  EXPECT_EQ(opened.value().at("via"), "m3u");
  EXPECT_EQ(opened.value().at("syncedAt"), loaded.value().at("syncedAt"));
  EXPECT_EQ(opened.value().at("counts"), loaded.value().at("counts"));
  // The guide facts come from the file's header, as the load gave them.
  EXPECT_EQ(opened.value().at("guideUrls"), loaded.value().at("guideUrls"));
  EXPECT_EQ(opened.value().at("archiveDays"), 5);
  // The hash the load was made from, as the page compares it for freshness.
  const auto cached = veldra::content::readCatalogFile((dir + "/" + cacheFiles(dir, 1)[0]).toStdString());
  ASSERT_TRUE(cached.catalog);
  EXPECT_EQ(opened.value().at("sourceHash"), std::string(cached.catalog->sourceHash()));
  // 64 characters: a SHA-256 digest in hex.
  EXPECT_EQ(opened.value().at("sourceHash").get<std::string>().size(), 64u);

  // The opened catalog answers as the loaded one did, with no request made.
  const Json live = ofKind(expectedCatalog().at("items"), "live");
  const auto rows =
      next.call("catalog_rows",
                {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"category", "News"}}}, {"offset", 0}, {"count", 5}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  // The same News window the load gave: One and Three.
  EXPECT_EQ(rows.value(), (Json{{"total", 2}, {"offset", 0}, {"items", {live[0], live[2]}}}));
  EXPECT_EQ(provider_.requests(), requests);

  // Without playlistId the open is refused.
  EXPECT_FALSE(next.call("catalog_open", Json::object()).ok());
}

// Once its cache file is written the host holds the loaded catalog from the
// file (the downloaded body is freed), and the page sees no difference.
TEST_F(CatalogHostTest, TheWrittenCacheFileTakesOverTheLoadedCatalog) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  ASSERT_TRUE(load("p", provider_.url("/list.m3u")).ok());
  const Json expected = expectedCatalog();
  const Json live = ofKind(expected.at("items"), "live");
  const Json series = ofKind(expected.at("items"), "series");
  // The same five queries are asked before and after the host switches to its file.
  const std::pair<std::string, Json> questions[] = {
      {"catalog_categories", {{"playlistId", "p"}, {"kind", "live"}}},
      {"catalog_rows",
       {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"category", "News"}}}, {"offset", 0}, {"count", 5}}},
      {"catalog_rows",
       {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"query", "t"}}}, {"offset", 0}, {"count", 5}}},
      {"catalog_items", {{"playlistId", "p"}, {"kind", "live"}, {"ids", {live[2].at("id"), live[0].at("id")}}}},
      {"catalog_episodes", {{"playlistId", "p"}, {"seriesKey", series[0].at("seriesKey")}}},
  };
  std::vector<Json> before;
  for (const auto& [command, args] : questions) {
    const auto answer = call(command, args);
    ASSERT_TRUE(answer.ok()) << command << ": " << answer.error();
    before.push_back(answer.value());
  }
  // Items come in the order of the ids given.
  EXPECT_EQ(before[3], (Json{live[2], live[0]}));

  const QString dir = cache_.path() + "/catalogs";
  ASSERT_EQ(cacheFiles(dir, 1).size(), 1);
  // The open runs on the worker behind the write, so the switch has happened.
  ASSERT_TRUE(call("catalog_open", {{"playlistId", "p"}}).ok());
  for (std::size_t i = 0; i < std::size(questions); ++i) {
    EXPECT_EQ(call(questions[i].first, questions[i].second).value(), before[i]) << questions[i].first;
  }
#ifdef __linux__
  // On Linux each mapped file's path is listed here, so the cache file's name showing up means the
  // host maps it.
  QFile maps("/proc/self/maps");
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  EXPECT_TRUE(maps.readAll().contains(cacheFiles(dir, 1)[0].toUtf8())) << "the host maps its cache file";
#endif
}

TEST_F(CatalogHostTest, ADamagedCacheFileIsDeletedAndNeverTrusted) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  ASSERT_TRUE(load("p", provider_.url("/list.m3u")).ok());
  const QString dir = cache_.path() + "/catalogs";
  ASSERT_EQ(cacheFiles(dir, 1).size(), 1);
  const QString path = dir + "/" + cacheFiles(dir, 1)[0];
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();

  struct Case {
    const char* name;
    QByteArray bytes;
  };
  QByteArray flipped = good;
  // Flips one bit of the middle byte; the other cases cut, grow, empty or replace the file.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  QByteArray longer = good;
  longer.append(8, '\0');
  const Case cases[] = {
      {"cut in the records", good.left(good.size() / 2)},
      {"cut in the header", good.left(20)},
      {"one byte flipped", flipped},
      {"grown", longer},
      {"empty", QByteArray()},
      {"not a cache file", QByteArray("#EXTM3U\n#EXTINF:-1,A\nhttp://h/1\n")},
  };
  for (const auto& c : cases) {
    // Truncate replaces the whole file with the case's bytes.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
    file.write(c.bytes);
    file.close();
    // A new host for each case, so nothing held from the last case hides the check.
    Restarted next(dir);
    const auto opened = next.call("catalog_open", {{"playlistId", "p"}});
    ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error();
    EXPECT_EQ(opened.value(), (Json{{"state", "none"}})) << c.name;
    // Every damaged file is deleted when it is opened.
    EXPECT_FALSE(QFile::exists(path)) << c.name;
    EXPECT_FALSE(next.call("catalog_counts", {{"playlistId", "p"}}).ok()) << c.name;
  }
}

TEST_F(CatalogHostTest, ClearForgetsTheCatalogsAndDeletesTheirFiles) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  ASSERT_TRUE(load("p", provider_.url("/list.m3u")).ok());
  // An integer playlist id gets its own file, so two are cached.
  ASSERT_TRUE(load(2, provider_.url("/list.m3u")).ok());
  const QString dir = cache_.path() + "/catalogs";
  ASSERT_EQ(cacheFiles(dir, 2).size(), 2);
  // A temporary file an interrupted write left, and a file that is not the cache's.
  for (const char* name : {"/leftover.catalog.tmp", "/notes.txt"}) {
    QFile other(dir + name);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("x");
  }

  const auto cleared = call("catalog_clear", Json::object());
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // Two catalogs and the leftover temporary file; notes.txt is not a cache file and stays.
  EXPECT_EQ(cleared.value(), (Json{{"deleted", 3}}));
  EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"notes.txt"});
  // Both ids, a string and an integer, are gone from memory and from disk.
  for (const Json& id : {Json("p"), Json(2)}) {
    EXPECT_FALSE(call("catalog_counts", {{"playlistId", id}}).ok()) << id;
    EXPECT_EQ(call("catalog_open", {{"playlistId", id}}).value(), (Json{{"state", "none"}})) << id;
  }
  // A load after the clear holds and caches its catalog again.
  ASSERT_TRUE(load("p", provider_.url("/list.m3u")).ok());
  EXPECT_EQ(call("catalog_counts", {{"playlistId", "p"}}).value().at("live"), 3);
  EXPECT_EQ(cacheFiles(dir, 1).size(), 1);
}

// The file is written a while after the answer, so that it does not compete
// with the page's first rows; closing the host writes it at once, and a clear
// meanwhile leaves none behind.
TEST_F(CatalogHostTest, TheCacheFileIsWrittenBehindTheAnswer) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  const QString dir = cache_.path() + "/behind";
  const auto files = [&dir] { return QDir(dir).entryList({"*.catalog"}, QDir::Files); };
  // Pumps the event loop for 300 ms, so anything the host would do in that time happens before the
  // check.
  const auto settle = [] {
    QDeadlineTimer wait(300);
    while (!wait.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  {
    // The write is delayed by 60 seconds, so within this scope no file may appear.
    Restarted host(dir, 60'000);
    const auto loaded = host.call(
        "catalog_load", {{"playlistId", "p"}, {"source", {{"type", "m3u"}, {"m3uUrl", provider_.url("/list.m3u")}}}});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    settle();
    EXPECT_TRUE(files().isEmpty()) << "written before the delay";
    // Held and answered meanwhile, searches included.
    const auto found =
        host.call("catalog_rows",
                  {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"query", "two"}}}, {"offset", 0}, {"count", 10}});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value().at("total"), 1);
  }
  // The first host was destroyed at the end of the scope above, long before its 60-second delay.
  ASSERT_EQ(files().size(), 1) << "closing the host writes what was waiting";
  Restarted next(dir, 60'000);
  EXPECT_EQ(next.call("catalog_open", {{"playlistId", "p"}}).value().at("counts").at("live"), 3);

  // Cleared before its delay: neither the new catalog nor the old file survive.
  ASSERT_TRUE(next.call("catalog_load",
                        {{"playlistId", "p"}, {"source", {{"type", "m3u"}, {"m3uUrl", provider_.url("/list.m3u")}}}})
                  .ok());
  // One file: the one the first host wrote; the new load had not written its own yet.
  EXPECT_EQ(next.call("catalog_clear", Json::object()).value(), (Json{{"deleted", 1}}));
  settle();
  EXPECT_TRUE(files().isEmpty());
}

TEST_F(CatalogHostTest, QueriesCheckTheirArguments) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  ASSERT_TRUE(load("p", provider_.url("/list.m3u")).ok());
  // A valid window, reused by the cases that break only offset or count.
  const Json window{{"list", {{"kind", "live"}, {"category", nullptr}}}, {"offset", 0}, {"count", 1}};
  struct Case {
    const char* command;
    Json args;
    const char* mentions;
  };
  // Each bad argument is named in backticks in the failure text; a numeric playlist id is shown
  // unquoted.
  const Case cases[] = {
      {"catalog_counts", Json::object(), "`playlistId`"},
      {"catalog_counts", {{"playlistId", "unknown"}}, "no catalog is held for playlist \"unknown\""},
      {"catalog_counts", {{"playlistId", 5}}, "no catalog is held for playlist 5"},
      {"catalog_counts", {{"playlistId", true}}, "`playlistId`"},
      {"catalog_categories", {{"playlistId", "p"}, {"kind", "radio"}}, "`kind`"},
      {"catalog_categories", {{"playlistId", "p"}}, "`kind`"},
      {"catalog_rows", {{"playlistId", "p"}, {"offset", 0}, {"count", 1}}, "`list`"},
      {"catalog_rows", {{"playlistId", "p"}, {"list", {{"kind", "live"}}}, {"offset", 0}, {"count", 1}}, "`category`"},
      {"catalog_rows",
       {{"playlistId", "p"}, {"list", {{"kind", "live"}, {"query", 3}}}, {"offset", 0}, {"count", 1}},
       "`query`"},
      {"catalog_rows", {{"playlistId", "p"}, {"list", window.at("list")}, {"offset", -1}, {"count", 1}}, "`offset`"},
      {"catalog_rows", {{"playlistId", "p"}, {"list", window.at("list")}, {"offset", 0}, {"count", 1.5}}, "`count`"},
      {"catalog_items", {{"playlistId", "p"}, {"kind", "live"}, {"ids", {"a", 1}}}, "`ids`"},
      {"catalog_episodes", {{"playlistId", "p"}}, "`seriesKey`"},
      {"catalog_load", {{"playlistId", "p"}}, "`source`"},
      {"catalog_load", {{"playlistId", "p"}, {"source", {{"type", "m3u"}}}}, "`m3uUrl`"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok()) << c.command << " " << c.args.dump();
    EXPECT_NE(answer.error().find(c.mentions), std::string::npos) << c.command << ": " << answer.error();
  }
  // A count above the answer's bound gives at most that many rows, and the total.
  const auto big =
      call("catalog_rows", {{"playlistId", "p"}, {"list", window.at("list")}, {"offset", 0}, {"count", 100000}});
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big.value().at("total"), 3);
}

TEST_F(CatalogHostTest, FailuresGiveThePageStatesAndKeepTheCatalogHeld) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  provider_.serve("/html", 200, "<html><body>login</body></html>");
  provider_.serve("/empty", 200, "#EXTM3U\n");
  provider_.serve("/denied", 403, "no");
  provider_.serve("/gone", 404, "no");
  provider_.serve("/down", 502, "no");
  // A 302 with an empty body, pointing at the good playlist.
  provider_.serve("/moved", 302, "", "Location: " + provider_.url("/list.m3u") + "\r\n");
  ASSERT_TRUE(load("p", provider_.url("/list.m3u")).ok());

  struct Case {
    std::string url;
    Json expected;
  };
  // A port nothing listens on: the server's port, closed.
  QTcpServer closed;
  // Listening picks a free port; closing leaves its number with nothing listening, so a connection
  // there is refused.
  closed.listen(QHostAddress::LocalHost);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/x";
  closed.close();
  const Case cases[] = {
      {provider_.url("/html"), {{"state", "invalid"}, {"detail", "not_m3u"}}},
      {provider_.url("/empty"), {{"state", "invalid"}, {"detail", "empty_playlist"}}},
      {provider_.url("/denied"), {{"state", "auth_failed"}, {"detail", "http_403"}}},
      {provider_.url("/gone"), {{"state", "invalid"}, {"detail", "http_404"}}},
      {provider_.url("/down"), {{"state", "unreachable"}, {"detail", "http_502"}}},
      {refused, {{"state", "unreachable"}, {"detail", "fetch_failed"}}},
      {"file:///etc/passwd", {{"state", "unreachable"}, {"detail", "fetch_failed"}}},
  };
  for (const auto& c : cases) {
    // The same playlist p each time, over the catalog loaded first.
    const auto answer = load("p", c.url);
    ASSERT_TRUE(answer.ok()) << c.url << ": " << answer.error();
    EXPECT_EQ(answer.value(), c.expected) << c.url;
  }
  // None of them replaced the catalog held.
  EXPECT_EQ(call("catalog_counts", {{"playlistId", "p"}}).value().at("live"), 3);
  // A redirect is followed.
  const auto moved = load("q", provider_.url("/moved"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved.value().at("state"), "ok");
}

TEST_F(CatalogHostTest, ANewerLoadCancelsTheOlderOne) {
  // Large enough for progress events while it downloads and parses.
  std::string big = "#EXTM3U\n";
  // 30,000 channels in one group, each on its own address.
  for (int i = 0; i < 30000; ++i) {
    big +=
        "#EXTINF:-1 group-title=\"G\",Channel " + std::to_string(i) + "\nhttp://h/live/" + std::to_string(i) + ".ts\n";
  }
  provider_.serve("/list.m3u", 200, big);
  // The page's ids may be integers: 7 and "7" are two playlists.
  const Answer older = start(7, provider_.url("/never-ends"));
  // Wait for the older download to be under way before the newer load starts.
  QDeadlineTimer guard(30'000);
  while (provider_.requests() == 0 && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Exactly one request: the older load's download, which never ends.
  ASSERT_EQ(provider_.requests(), 1);
  // Same id 7, so this load replaces the older one.
  const auto newer = load(7, provider_.url("/list.m3u"));
  ASSERT_TRUE(newer.ok()) << newer.error();
  EXPECT_EQ(newer.value().at("state"), "ok");
  const auto cancelled = older.wait();
  ASSERT_FALSE(cancelled.ok());
  // The older load ends in a failure whose text says cancelled, not in a state.
  EXPECT_NE(cancelled.error().find("cancelled"), std::string::npos) << cancelled.error();
  EXPECT_EQ(call("catalog_counts", {{"playlistId", 7}}).value().at("live"), 30000);
  // The string "7" is another playlist, which never loaded.
  EXPECT_FALSE(call("catalog_counts", {{"playlistId", "7"}}).ok());

  // Progress only ever went up.
  const auto entries = events_.entries();
  ASSERT_FALSE(entries.empty());
  for (const auto& id : events_.ids_) EXPECT_EQ(id, 7);
  EXPECT_LE(entries.back(), 30000u);
  // Sorted and without equal neighbours means each event reported more entries than the one
  // before.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()) &&
              std::adjacent_find(entries.begin(), entries.end()) == entries.end());
}

// An account's answers, numbers as text and as numbers, records of the wrong shape among them.
const std::map<std::string, std::pair<int, std::string>> kAccountAnswers = {
    {"",
     {200,
      R"({"user_info":{"auth":"1","status":"Active","exp_date":"1893456000","allowed_output_formats":["m3u8","ts"]}})"}},
    {"get_live_categories",
     {200, R"([{"category_id":"1","category_name":"News"},{"category_id":2,"category_name":"Sport"}])"}},
    {"get_vod_categories", {200, R"([{"category_id":"10","category_name":"Films"}])"}},
    {"get_series_categories", {200, "[]"}},
    {"get_live_streams",
     {200, R"([{"stream_id":"101","name":"Alpha News","num":"2","category_id":"1","epg_channel_id":"a.tv"},
               {"stream_id":102,"name":"Beta Sport","num":1,"category_id":2},"junk",{"name":"no id"}])"}},
    {"get_vod_streams",
     {200, R"j([{"stream_id":201,"name":"Film (1999)","category_id":"10","container_extension":"mkv"}])j"}},
    {"get_series", {200, R"([{"series_id":"301","name":"Show","releaseDate":"2001-05-06","rating":"7.5"}])"}},
};

TEST_F(CatalogHostTest, XtreamLoadKeepsTheAccountsCatalog) {
  serveAccount("u", kAccountAnswers);
  const auto loaded = startXtream("x", "u").wait();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().at("state"), "ok");
  EXPECT_EQ(loaded.value().at("via"), "xtream");
  // The account's exp_date of 1893456000 seconds is written as that instant in ISO form.
  EXPECT_EQ(loaded.value().at("providerExpiresAt"), "2030-01-01T00:00:00.000Z");
  // Two live streams remain: "junk" and the record without stream_id are dropped, while ids and
  // numbers given as text or as numbers both count.
  EXPECT_EQ(loaded.value().at("counts"), (Json{{"live", 2}, {"movie", 1}, {"series", 1}, {"episode", 0}}));
  // The account check and the six lists, one request each.
  EXPECT_EQ(provider_.requests(), 7);

  // The catalog is the core's mapping of the same answers with the preferred "ts".
  auto body = [](const char* action) { return kAccountAnswers.at(action).second; };
  const auto built = veldra::content::buildXtreamCatalog(
      {provider_.url("/"), "u", "p w&x"}, "ts",
      {body("get_live_categories"), body("get_vod_categories"), body("get_series_categories"), body("get_live_streams"),
       body("get_vod_streams"), body("get_series")});
  ASSERT_NE(built.catalog, nullptr) << built.failure;
  const Json expected = Json::parse(veldra::content::catalogJson(*built.catalog));
  const Json live = ofKind(expected.at("items"), "live");
  // The password is percent-encoded in the stream path, the space as %20, not + as in the query.
  EXPECT_EQ(live[0].at("url"), provider_.url("/live/u/p%20w%26x/101.ts"));
  const auto rows =
      call("catalog_rows",
           {{"playlistId", "x"}, {"list", {{"kind", "live"}, {"category", nullptr}}}, {"offset", 0}, {"count", 10}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(rows.value(), (Json{{"total", 2}, {"offset", 0}, {"items", live}}));
  const auto search =
      call("catalog_rows",
           {{"playlistId", "x"}, {"list", {{"kind", "live"}, {"query", "spo"}}}, {"offset", 0}, {"count", 10}});
  EXPECT_EQ(search.value(), (Json{{"total", 1}, {"offset", 0}, {"items", {live[1]}}}));
  const auto categories = call("catalog_categories", {{"playlistId", "x"}, {"kind", "live"}});
  // Category ids are text even where the provider sent a number.
  EXPECT_EQ(categories.value(), Json::parse(R"([{"id":"1","name":"News","kind":"live","count":1},
                                               {"id":"2","name":"Sport","kind":"live","count":1}])"));
  EXPECT_EQ(call("catalog_items", {{"playlistId", "x"}, {"kind", "series"}, {"ids", {"301"}}}).value(),
            ofKind(expected.at("items"), "series"));

  // Progress after each list, only going up, ending at the entries kept.
  EXPECT_EQ(events_.entries(), (std::vector<std::size_t>{2, 3, 4}));

  // The cache file carries the source hash of the page's hashSource: SHA-256
  // of JSON.stringify of {type, serverUrl, username, password}, in that order.
  QDeadlineTimer guard(30'000);
  // Waits for any file, since the cache is written behind the answer.
  while (QDir(cache_.path() + "/catalogs").entryList(QDir::Files).isEmpty() && !guard.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const auto files = QDir(cache_.path() + "/catalogs").entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const auto cached = veldra::content::readCatalogFile((cache_.path() + "/catalogs/" + files[0]).toStdString());
  ASSERT_NE(cached.catalog, nullptr) << cached.failure;
  // Keys in the order the page writes them; the hash matches only if the host's text is the same
  // byte for byte.
  const std::string pageJson =
      R"({"type":"xtream","serverUrl":")" + provider_.url("/") + R"(","username":"u","password":"p w&x"})";
  EXPECT_EQ(
      cached.catalog->sourceHash(),
      QCryptographicHash::hash(QByteArray::fromStdString(pageJson), QCryptographicHash::Sha256).toHex().toStdString());
  EXPECT_EQ(cached.catalog->via(), "xtream");
}

TEST_F(CatalogHostTest, XtreamFailuresGiveThePageStatesAndKeepTheCatalogHeld) {
  provider_.serve("/list.m3u", 200, kPlaylist);
  ASSERT_TRUE(load("x", provider_.url("/list.m3u")).ok());
  // kAccountAnswers with the given actions' answers replaced.
  auto with = [](std::map<std::string, std::pair<int, std::string>> changes) {
    auto answers = kAccountAnswers;
    for (auto& [action, answer] : changes) answers[action] = answer;
    return answers;
  };
  struct Case {
    std::string user;
    std::map<std::string, std::pair<int, std::string>> answers;
    Json expected;
  };
  // Each case uses its own user, so its answers sit at their own paths beside the others'.
  const Case cases[] = {
      {"denied", with({{"", {401, ""}}}), {{"state", "auth_failed"}, {"detail", "xtream_auth"}}},
      {"forbidden", with({{"get_vod_streams", {403, ""}}}), {{"state", "auth_failed"}, {"detail", "xtream_auth"}}},
      {"auth0",
       with({{"", {200, R"({"user_info":{"auth":0}})"}}}),
       {{"state", "auth_failed"}, {"detail", "xtream_auth"}}},
      {"old",
       with({{"", {200, R"({"user_info":{"auth":1,"status":"Expired"}})"}}}),
       {{"state", "expired"}, {"detail", "xtream_expired"}}},
      {"html", with({{"", {200, "<html>portal</html>"}}}), {{"state", "invalid"}, {"detail", "bad_data"}}},
      {"notxt", with({{"", {200, R"({"user":{}})"}}}), {{"state", "invalid"}, {"detail", "not_xtream"}}},
      {"badlist", with({{"get_series", {200, "[{\"series_id\":"}}}), {{"state", "invalid"}, {"detail", "bad_data"}}},
      {"down", with({{"get_live_categories", {503, "busy"}}}), {{"state", "unreachable"}, {"detail", "http_503"}}},
      {"shapes",
       with({{"get_live_streams", {200, R"({"1":{"stream_id":1}})"}},
             {"get_vod_streams", {200, "7"}},
             {"get_series", {200, "null"}}}),
       {{"state", "invalid"}, {"detail", "empty_playlist"}}},
  };
  for (const auto& c : cases) {
    serveAccount(c.user, c.answers);
    // Each load reuses playlist x, which still holds the M3U catalog loaded first.
    const auto answer = startXtream("x", c.user).wait();
    ASSERT_TRUE(answer.ok()) << c.user << ": " << answer.error();
    EXPECT_EQ(answer.value(), c.expected) << c.user;
  }
  // A list cut short by a reset.
  serveAccount("reset", with({}));
  // Declares 5,000 bytes, sends a cut list and closes, so the body ends short.
  provider_.serveRaw(xtreamPath("reset", "p+w%26x", "get_live_streams"),
                     "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n[{\"stream_id\":1},");
  EXPECT_EQ(startXtream("x", "reset").wait().value(), (Json{{"state", "unreachable"}, {"detail", "fetch_failed"}}));
  // Nothing listens at the server's address; the answer names neither it nor the password.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort());
  closed.close();
  Answer unreachable;
  registry_.call(
      kMainWindow, "catalog_load",
      Json{{"playlistId", "x"},
           {"source", {{"type", "xtream"}, {"serverUrl", refused}, {"username", "u"}, {"password", "s3cret"}}}},
      unreachable.reply());
  const auto gone = unreachable.wait();
  ASSERT_TRUE(gone.ok()) << gone.error();
  // Equal to the whole object, so no other field carries the address or the password.
  EXPECT_EQ(gone.value(), (Json{{"state", "unreachable"}, {"detail", "fetch_failed"}}));

  // None of them replaced the catalog held.
  EXPECT_EQ(call("catalog_counts", {{"playlistId", "x"}}).value().at("live"), 3);
  // The account's texts are checked.
  const auto bad =
      call("catalog_load", {{"playlistId", "x"}, {"source", {{"type", "xtream"}, {"serverUrl", "http://h"}}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("`username`"), std::string::npos) << bad.error();
  // An unknown source type is refused, naming `source`.
  const auto other = call("catalog_load", {{"playlistId", "x"}, {"source", {{"type", "stalker"}}}});
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().find("`source`"), std::string::npos) << other.error();
}

TEST(CatalogHostCaps, TooLargeAnswersAndCatalogsFailBothKinds) {
  Provider provider;
  Events events;
  CommandRegistry registry;
  // Empty cache folder, head limit and behind-answer delay of 30,000 ms, then 4,000 and 3, which
  // the cases below meet as a bound on an answer's bytes and on the entries kept.
  CatalogHost host(events, {{}, 30'000, 30'000, 4'000, 3});
  host.registerCommands(registry);
  auto loadSource = [&](const Json& source) {
    Answer answer;
    registry.call(kMainWindow, "catalog_load", Json{{"playlistId", "p"}, {"source", source}}, answer.reply());
    return answer.wait();
  };
  auto m3u = [&](const std::string& path) { return Json{{"type", "m3u"}, {"m3uUrl", provider.url(path)}}; };
  auto xtream = [&](const std::string& user) {
    return Json{{"type", "xtream"}, {"serverUrl", provider.url("")}, {"username", user}, {"password", "p"}};
  };
  auto serveAccount = [&](const std::string& user, const std::string& liveStreams) {
    // The password is plain p, so the query needs no encoding.
    const std::string base = "/player_api.php?username=" + user + "&password=p";
    // The account check and empty category, movie and series lists; only the live streams vary.
    provider.serve(base, 200, R"({"user_info":{"auth":1}})");
    for (const char* action : {"get_live_categories", "get_vod_categories", "get_series_categories"})
      provider.serve(base + "&action=" + action, 200, "[]");
    provider.serve(base + "&action=get_live_streams", 200, liveStreams);
    provider.serve(base + "&action=get_vod_streams", 200, "[]");
    provider.serve(base + "&action=get_series", 200, "[]");
  };
  const std::string threeEntries =
      "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1\n#EXTINF:-1,B\nhttp://h/2\n#EXTINF:-1,C\nhttp://h/3\n";
  provider.serve("/three.m3u", 200, threeEntries);
  provider.serve("/four.m3u", 200, threeEntries + "#EXTINF:-1,D\nhttp://h/4\n");
  // A body over 4,000 bytes, with its length declared up front.
  provider.serve("/declared.m3u", 200, threeEntries + "#" + std::string(4'000, 'x') + "\n");
  // No length declared: the cap is met while the body arrives.
  provider.serveRaw("/streamed.m3u", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + threeEntries + "#" +
                                         std::string(8'000, 'x') + "\n");
  // Three streams load; four go over the entry bound, and 5,000 spaces go over the byte bound even
  // though the list is empty.
  serveAccount("three", R"([{"stream_id":1},{"stream_id":2},{"stream_id":3}])");
  serveAccount("four", R"([{"stream_id":1},{"stream_id":2},{"stream_id":3},{"stream_id":4}])");
  serveAccount("long", "[" + std::string(5'000, ' ') + "]");

  const Json tooLarge{{"state", "invalid"}, {"detail", "too_large"}};
  struct Case {
    Json source;
    bool loads;
  };
  // `loads` says whether the case must load or fail with too_large.
  const Case cases[] = {
      {m3u("/three.m3u"), true},     {m3u("/four.m3u"), false}, {m3u("/declared.m3u"), false},
      {m3u("/streamed.m3u"), false}, {xtream("three"), true},   {xtream("four"), false},
      {xtream("long"), false},
  };
  for (const auto& c : cases) {
    const auto answer = loadSource(c.source);
    ASSERT_TRUE(answer.ok()) << c.source.dump() << ": " << answer.error();
    if (c.loads)
      EXPECT_EQ(answer.value().at("state"), "ok") << c.source.dump();
    else
      EXPECT_EQ(answer.value(), tooLarge) << c.source.dump();
  }
}

TEST_F(CatalogHostTest, ANewerLoadCancelsAnXtreamLoadUnderWay) {
  // The account's live streams never end.
  auto answers = kAccountAnswers;
  // Without get_live_streams, the provider's never-ending reply serves that list, so the load
  // stalls on it.
  answers.erase("get_live_streams");
  serveAccount("slow", answers);
  // The playlist id is the integer 3; the newer load below uses the same id.
  const Answer older = startXtream(3, "slow");
  QDeadlineTimer guard(30'000);
  while (provider_.requests() < 5 && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(provider_.requests(), 5);  // the account, three category lists, the live streams
  EXPECT_FALSE(older.ready());

  serveAccount("u", kAccountAnswers);
  const auto newer = startXtream(3, "u").wait();
  ASSERT_TRUE(newer.ok()) << newer.error();
  EXPECT_EQ(newer.value().at("state"), "ok");
  const auto cancelled = older.wait();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_NE(cancelled.error().find("cancelled"), std::string::npos) << cancelled.error();
  // Two live streams: the newer account's catalog, not the older one's.
  EXPECT_EQ(call("catalog_counts", {{"playlistId", 3}}).value().at("live"), 2);
}

TEST(CatalogHostXtream, ExpiryIsWrittenAsThePageWritesIt) {
  // Expected texts from the page's new Date(secs * 1000).toISOString().
  const std::pair<double, std::optional<std::string>> cases[] = {
      {1893456000, "2030-01-01T00:00:00.000Z"},
      {0.0005, "1970-01-01T00:00:00.000Z"},
      {1.2345, "1970-01-01T00:00:01.234Z"},
      {253402300799.999, "9999-12-31T23:59:59.999Z"},
      {253402300800, "+010000-01-01T00:00:00.000Z"},
      {8.64e12, "+275760-09-13T00:00:00.000Z"},
      {8.64e12 + 0.001, std::nullopt},
  };
  // Milliseconds are truncated (1.2345 s gives .234), years past 9999 take a sign and six digits,
  // and past 8.64e12 seconds, the largest instant a JavaScript Date can hold, there is no text.
  for (const auto& [secs, text] : cases) EXPECT_EQ(veldra::catalog_host::expiryText(secs), text) << secs;
}

TEST(CatalogHostStop, ALoadUnderWayIsAnsweredWhenTheHostStops) {
  Provider provider;
  // The account answers; its category lists never end.
  provider.serve("/player_api.php?username=u&password=p", 200, R"({"user_info":{"auth":1}})");
  const Json sources[] = {
      {{"type", "m3u"}, {"m3uUrl", provider.url("/never-ends")}},
      {{"type", "xtream"}, {"serverUrl", provider.url("")}, {"username", "u"}, {"password", "p"}},
  };
  // Each kind gets a fresh host, registry and answer; the provider and its request count carry
  // over, hence the count taken before.
  for (const Json& source : sources) {
    Events events;
    CommandRegistry registry;
    Answer answer;
    const int before = provider.requests();
    {
      CatalogHost host(events, {});
      host.registerCommands(registry);
      registry.call(kMainWindow, "catalog_load", Json{{"playlistId", "p"}, {"source", source}}, answer.reply());
      // The M3U download, or the account and its three category lists, under way.
      const int expected = before + (source.at("type") == "m3u" ? 1 : 4);
      // The host is left only once the expected requests are under way.
      QDeadlineTimer guard(30'000);
      while (provider.requests() < expected && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      ASSERT_EQ(provider.requests(), expected) << source.dump();
    }
    // Ready as soon as the host is gone, without pumping events: stopping the host answered the
    // load.
    ASSERT_TRUE(answer.ready()) << source.dump();
    // The answer is a failure, not a state.
    EXPECT_FALSE(answer.wait().ok()) << source.dump();
  }
}

}  // namespace

// The application object must exist before any socket, timer or event processing the tests use.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

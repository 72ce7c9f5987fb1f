// veldra-catalog: prints the catalog the player builds from a provider's file.
//   veldra-catalog m3u FILE        (FILE "-" reads standard input)
//   veldra-catalog search KIND QUERY LIMIT FILE
//   veldra-catalog xtream SERVER USER PASSWORD DIR [LIVE_FORMAT]
//     DIR holds saved player_api.php answers: account.json (optional),
//     get_live_categories.json, get_vod_categories.json, get_series_categories.json,
//     get_live_streams.json, get_vod_streams.json, get_series.json (a missing
//     one counts as an empty answer). LIVE_FORMAT defaults to "ts".
// Prints one JSON object on standard output; on failure prints the failure code
// on standard error and exits with 1 (2 for a usage error).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <veldra/json_string.h>

#include "catalog.h"
#include "text.h"
#include "xtream.h"

namespace {

using namespace veldra::content;

int usage() {
  std::cerr << "usage: veldra-catalog m3u FILE\n"
               "       veldra-catalog search KIND QUERY LIMIT FILE\n"
               "       veldra-catalog xtream SERVER USER PASSWORD DIR [LIVE_FORMAT]\n"
               "FILE - reads standard input.\n";
  return 2;
}

bool readAll(const std::string& path, std::string& out) {
  if (path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    out = std::move(buffer).str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::shared_ptr<const Catalog> loadM3u(const std::string& path, int& status) {
  std::string bytes;
  if (!readAll(path, bytes)) {
    std::cerr << "unreadable\n";
    status = 1;
    return nullptr;
  }
  BuildResult built = buildM3uCatalog(std::move(bytes));
  if (!built.catalog) {
    std::cerr << built.failure << '\n';
    status = 1;
  }
  return built.catalog;
}

void print(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc < 2) return usage();
  const std::string command = argv[1];
  int status = 0;
  if (command == "m3u" && argc == 3) {
    const auto catalog = loadM3u(argv[2], status);
    if (!catalog) return status;
    print(catalogJson(*catalog));
    return 0;
  }
  if (command == "search" && argc == 6) {
    const auto kind = kindFromName(argv[2]);
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(argv[4], &end, 10);
    if (!kind || end == argv[4] || *end != '\0') return usage();
    const auto catalog = loadM3u(argv[5], status);
    if (!catalog) return status;
    CatalogView view(catalog);
    const CatalogView::Window found =
        view.search(*kind, argv[3], 0, static_cast<std::size_t>(limit), static_cast<std::size_t>(limit));
    std::string out = "{\"ids\":[";
    for (std::size_t i = 0; i < found.items.size(); ++i) {
      if (i > 0) out += ',';
      veldra::appendJsonQuoted(out, found.items[i].id);
    }
    out += "]}";
    print(out);
    return 0;
  }
  if (command == "xtream" && (argc == 6 || argc == 7)) {
    const std::string dir = argv[5];
    auto answer = [&](const char* name) {
      std::string body;
      if (!readAll(dir + "/" + name + ".json", body)) body.clear();
      return body;
    };
    std::vector<std::string> allowed;
    const std::string accountBody = answer("account");
    if (!accountBody.empty()) {
      XtreamAccount account = readXtreamAccount(accountBody);
      if (!account.failure.empty()) {
        std::cerr << account.failure << '\n';
        return 1;
      }
      allowed = std::move(account.allowedFormats);
    }
    const XtreamSource source{argv[2], argv[3], argv[4]};
    const XtreamAnswers answers{answer("get_live_categories"),   answer("get_vod_categories"),
                                answer("get_series_categories"), answer("get_live_streams"),
                                answer("get_vod_streams"),       answer("get_series")};
    const BuildResult built =
        buildXtreamCatalog(source, chooseLiveExtension(argc == 7 ? argv[6] : "ts", allowed), answers);
    if (!built.catalog) {
      std::cerr << built.failure << '\n';
      return 1;
    }
    print(catalogJson(*built.catalog));
    return 0;
  }
  return usage();
}

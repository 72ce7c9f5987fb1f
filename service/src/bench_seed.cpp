// Fills a running service with devices for the benchmark: registers N devices
// (each with `playlists` self-service playlists; the server must run with
// self-service on) and writes one access token per line to a file, for the
// wrk script that spreads requests over them. Also writes a JSON file of
// device credentials for the sign-in benchmark.
//
// usage: veldra-service-bench-seed BASE_URL DEVICES PLAYLISTS TOKENS_FILE CREDENTIALS_FILE
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Target {
  std::string host;
  int port = 0;
};

Target parse(const std::string& base) {
  // http://HOST:PORT/v1
  const auto hostStart = base.find("://") + 3;
  const auto colon = base.find(':', hostStart);
  const auto slash = base.find('/', colon);
  return {base.substr(hostStart, colon - hostStart), std::stoi(base.substr(colon + 1, slash - colon - 1))};
}

// Writes i as six base-32 digits, most significant first, using 5 bits per digit, so 2^30 distinct
// codes fit. For example, i = 33 gives VLD-000011.
std::string code(int i) {
  static const char* kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string c = "VLD-";
  for (int k = 5; k >= 0; --k) c += kAlphabet[(i >> (5 * k)) & 31];
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: veldra-service-bench-seed BASE_URL DEVICES PLAYLISTS TOKENS_FILE CREDENTIALS_FILE\n";
    return 2;
  }
  const Target target = parse(argv[1]);
  const int devices = std::stoi(argv[2]);
  const int playlists = std::stoi(argv[3]);
  std::vector<std::string> tokens(static_cast<std::size_t>(devices));
  std::vector<std::string> keys(static_cast<std::size_t>(devices));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    httplib::Client client(target.host, target.port);
    std::mt19937_64 rng(std::random_device{}());
    // Workers take indices from the shared counter, so each device is registered once. After any
    // failure the others stop at their next index. Codes start at 1, so index 0 registers
    // VLD-000001.
    for (int i = next++; i < devices && !failed; i = next++) {
      std::string key;
      // A 43-character device key, each character chosen from a 64-symbol alphabet.
      for (int k = 0; k < 43; ++k)
        key += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[rng() % 64];
      const nlohmann::json body{{"deviceCode", code(i + 1)}, {"deviceKey", key}, {"platform", "bench"}};
      auto r = client.Post("/v1/device/register", body.dump(), "application/json");
      // Both 201 and 200 count as registered.
      if (!r || (r->status != 201 && r->status != 200)) {
        std::cerr << "register failed for device " << i << '\n';
        failed = true;
        return;
      }
      const std::string token = nlohmann::json::parse(r->body)["data"]["accessToken"];
      httplib::Headers auth{{"Authorization", "Bearer " + token}};
      for (int p = 0; p < playlists; ++p) {
        // Even positions get M3U playlists and odd ones Xtream, so three playlists per device give
        // two M3U and one Xtream.
        const nlohmann::json pl =
            p % 2 == 0 ? nlohmann::json{{"type", "m3u"},
                                        {"name", "List " + std::to_string(p)},
                                        {"m3uUrl", "http://provider.example/list" + std::to_string(p) + ".m3u"}}
                       : nlohmann::json{{"type", "xtream"},
                                        {"name", "Account " + std::to_string(p)},
                                        {"serverUrl", "http://provider.example:8080"},
                                        {"username", "user" + std::to_string(i)},
                                        {"password", "secret" + std::to_string(i)}};
        auto c = client.Post("/v1/device/playlists", auth, pl.dump(), "application/json");
        if (!c || c->status != 201) {
          std::cerr << "creating a playlist failed for device " << i << '\n';
          failed = true;
          return;
        }
      }
      // Each index is written by exactly one thread, so the vectors need no lock.
      tokens[static_cast<std::size_t>(i)] = token;
      keys[static_cast<std::size_t>(i)] = key;
    }
  };
  std::vector<std::thread> threads;
  // Eight threads share the work through next.
  for (int t = 0; t < 8; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) return 1;
  // Line n of the token file belongs to device code n.
  std::ofstream tokenFile(argv[4]);
  for (const auto& t : tokens) tokenFile << t << '\n';
  std::ofstream credFile(argv[5]);
  for (int i = 0; i < devices; ++i) {
    credFile << nlohmann::json{{"deviceCode", code(i + 1)}, {"deviceKey", keys[static_cast<std::size_t>(i)]}}.dump()
             << '\n';
  }
  std::cout << "seeded " << devices << " devices with " << playlists << " playlists each\n";
  // Exit code 1 if writing either output file failed.
  return tokenFile && credFile ? 0 : 1;
}

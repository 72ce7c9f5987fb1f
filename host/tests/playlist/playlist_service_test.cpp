// The host's view of the playlist service: the configured address wins, the
// embedded service really listens on loopback, and a service that cannot
// start reaches the page as a failure text instead of ending the host.
#include "playlist_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>

namespace veldra::playlist {
namespace {

namespace fs = std::filesystem;

// Holds the outcome of one command call: `ok` is set in every case, `value` only on success and
// `error` only on failure.
struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// Registers the service's command in a registry of its own and asks for "service_base_url" on
// behalf of the main window. The answer is returned as soon as `call` returns, so it is filled
// only if the callback ran by then.
Answer askBaseUrl(const PlaylistService& service) {
  app::CommandRegistry registry;
  service.registerCommand(registry);
  Answer answer;
  registry.call(app::kMainWindow, "service_base_url", Json::object(), [&](Result<Json> r) {
    answer.ok = r.ok();
    if (r.ok()) {
      answer.value = r.value();
    } else {
      answer.error = r.error();
    }
  });
  return answer;
}

class TempDir {
 public:
  TempDir() {
    // `mkdtemp` rewrites the trailing XXXXXX in place and creates the folder, so the template must
    // be a writable array, not a string literal.
    char tmpl[] = "/tmp/veldra-playlist-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The `error_code` overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PlaylistService, AnExternalAddressIsAnsweredAndNothingIsStarted) {
  TempDir dir;
  PlaylistService service("http://127.0.0.1:9/v1", dir.path() / "service");
  auto answer = askBaseUrl(service);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, "http://127.0.0.1:9/v1");
  // A configured address is answered as given, and the data folder was never created, so nothing
  // embedded was started.
  EXPECT_FALSE(fs::exists(dir.path() / "service"));
  service.stop();
}

TEST(PlaylistService, TheEmbeddedServiceAnswersOnLoopbackUntilStopped) {
  TempDir dir;
  // An empty address makes the service start the embedded server with its data under the temporary
  // folder.
  PlaylistService service("", dir.path() / "service");
  auto answer = askBaseUrl(service);
  ASSERT_TRUE(answer.ok) << answer.error;
  const std::string base = answer.value.get<std::string>();
  // `rfind` with position 0 is a prefix test: it returns 0 only when `base` starts with the
  // loopback scheme and host.
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  ASSERT_EQ(base.substr(base.size() - 3), "/v1") << base;

  const std::string origin = base.substr(0, base.size() - 3);
  httplib::Client client(origin);
  auto health = client.Get("/v1/health");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);

  service.stop();
  service.stop();  // a second stop is harmless
  httplib::Client after(origin);
  // The short connection timeout lets the request to the stopped server fail quickly instead of
  // hanging.
  after.set_connection_timeout(2);
  EXPECT_FALSE(after.Get("/v1/health"));
}

TEST(PlaylistService, AServiceThatCannotStartIsAFailureForThePage) {
  TempDir dir;
  // A file where the data folder should be.
  std::ofstream(dir.path() / "service") << "not a folder";
  PlaylistService service("", dir.path() / "service");
  EXPECT_TRUE(service.baseUrl().empty());
  auto answer = askBaseUrl(service);
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error.rfind("playlist service unavailable: ", 0), 0u) << answer.error;
  // The reason must follow the prefix, so the text is longer than the prefix alone.
  EXPECT_GT(answer.error.size(), std::string("playlist service unavailable: ").size());
  service.stop();
}

// The variable is unset at the end so later tests in the process see no configured address.
TEST(PlaylistService, TheEnvironmentNamesTheExternalAddress) {
  ::setenv("VELDRA_SERVICE_URL", "http://192.0.2.1:8080/v1", 1);
  EXPECT_EQ(configuredServiceAddress(), "http://192.0.2.1:8080/v1");
  ::setenv("VELDRA_SERVICE_URL", "", 1);
  EXPECT_EQ(configuredServiceAddress(), "");  // this build embeds the service
  ::unsetenv("VELDRA_SERVICE_URL");
  EXPECT_EQ(configuredServiceAddress(), "");
}

}  // namespace
}  // namespace veldra::playlist

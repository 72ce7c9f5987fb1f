// The operator's command line on a temporary database (in-process, and once
// through the real executable).
#include <cstdio>
#include <fstream>

#include "admin.h"
#include "support.h"
#include "test_postgres.h"

namespace veldra::service::testing {
namespace {

using Admin = ServiceFixture;

TEST_F(Admin, GivesAChangesAndRemovesPlaylists) {
  const std::string token = signIn(1);
  // The third argument is fed to standard input, one line per -stdin flag in flag order: the
  // password line first, then the PIN line.
  const std::string id = adminAdd(1,
                                  {"--name", "Family", "--xtream", "http://xt.example", "--user", "fam",
                                   "--password-stdin", "--pin-stdin", "--default", "--expires", "2027-12-31"},
                                  "pw-from-stdin\n5555\n");
  // Playlist ids are 16 characters; the same length is used for the unknown id "0000000000000000"
  // in the other tests.
  ASSERT_EQ(id.size(), 16u) << id;
  // The PIN read from stdin must open the source, which proves both stdin lines reached the right
  // fields.
  auto source = post("/device/playlists/" + id + "/source", {{"pin", "5555"}}, token);
  EXPECT_EQ(source.data()["password"], "pw-from-stdin");

  std::string out;
  ASSERT_EQ(admin({"playlists", deviceCode(1)}, "", &out), 0);
  EXPECT_NE(out.find("Family"), std::string::npos) << out;
  // The operator's listing shows the name but neither the password nor the server host.
  EXPECT_EQ(out.find("pw-from-stdin"), std::string::npos) << out;
  EXPECT_EQ(out.find("xt.example"), std::string::npos) << out;

  // A second default takes the mark from the first.
  const std::string second = adminAdd(1, {"--name", "Second", "--m3u", "http://l.example/2", "--default"});
  auto list = get("/device/playlists", token).data()["playlists"];
  // Playlists are listed in the order they were added, so index 0 is "Family" and index 1 is
  // "Second".
  EXPECT_EQ(list[0]["isDefault"], false);
  EXPECT_EQ(list[1]["isDefault"], true);

  // One change can rename, switch the type to m3u, drop the PIN and the expiry, and take the
  // default mark back.
  ASSERT_EQ(admin({"change", id, "--name", "Renamed", "--m3u", "http://l.example/new", "--no-pin", "--no-expiry",
                   "--default"}),
            0);
  list = get("/device/playlists", token).data()["playlists"];
  EXPECT_EQ(list[0]["name"], "Renamed");
  EXPECT_EQ(list[0]["type"], "m3u");
  EXPECT_EQ(list[0]["pinProtected"], false);
  EXPECT_EQ(list[0]["expiresAt"], nullptr);
  EXPECT_EQ(list[0]["isDefault"], true);
  EXPECT_EQ(list[1]["isDefault"], false);
  // With --no-pin an empty body is enough, and an xtream playlist changed to m3u returns only the
  // m3u fields.
  EXPECT_EQ(post("/device/playlists/" + id + "/source", json::object(), token).data(),
            (json{{"type", "m3u"}, {"m3uUrl", "http://l.example/new"}}));

  ASSERT_EQ(admin({"change", second, "--pin", "0042"}), 0);
  // Adding a PIN later takes effect at once: an empty body is now refused.
  EXPECT_EQ(post("/device/playlists/" + second + "/source", json::object(), token).code(), "PIN_REQUIRED");

  ASSERT_EQ(admin({"remove", id}), 0);
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"].size(), 1u);
  // After removal the id is unknown to the device API, so the answer is 404, not 403.
  EXPECT_EQ(post("/device/playlists/" + id + "/source", json::object(), token).status, 404);
}

TEST_F(Admin, RefusesBadInputWithoutChangingAnything) {
  signIn(1);
  const std::string id = adminAdd(1, {"--name", "Keep", "--m3u", "http://l.example/k"});
  struct Case {
    std::vector<std::string> args;
    int rc;
  };
  // Exit code 2 marks a malformed command line (unknown command, missing or unknown option,
  // conflicting flags); 1 marks well-formed arguments with a refused value or an unknown device or
  // playlist. deviceCode(9) was never registered.
  for (const auto& c : std::vector<Case>{
           {{}, 2},
           {{"frobnicate"}, 2},
           {{"playlists"}, 2},
           {{"add", deviceCode(1), "--m3u", "http://l.example/x"}, 2},
           {{"add", deviceCode(1), "--name", "N"}, 2},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://l.example/x", "--bogus"}, 2},
           {{"add", deviceCode(1), "--name", "N", "--xtream", "http://x.example", "--user", "u"}, 2},
           {{"add", deviceCode(9), "--name", "N", "--m3u", "http://l.example/x"}, 1},
           {{"add", deviceCode(1), "--name", " ", "--m3u", "http://l.example/x"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "ftp://l.example/x"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://u:p@l.example/x"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://l.example/x", "--pin", "12"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://l.example/x", "--pin", "12ab"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://l.example/x", "--expires", "tomorrow"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://l.example/x", "--status", "paused"}, 1},
           {{"add", deviceCode(1), "--name", "N", "--m3u", "http://l.example/x", "--pin-stdin"}, 1},
           {{"change", "0000000000000000", "--name", "N"}, 1},
           {{"change", id, "--pin", "1234", "--no-pin"}, 2},
           {{"change", id, "--status", "gone"}, 1},
           {{"remove", "0000000000000000"}, 1},
           {{"self-service", deviceCode(1), "maybe"}, 2},
           {{"self-service", deviceCode(9), "on"}, 1},
           {{"reports", deviceCode(9)}, 1},
           {{"reports", "--limit", "many"}, 2},
       }) {
    std::string out;
    EXPECT_EQ(admin(c.args, "", &out), c.rc) << ::testing::PrintToString(c.args) << "\n" << out;
    // Every refusal must print a message, whichever exit code it uses.
    EXPECT_FALSE(out.empty());
  }
  std::string out;
  ASSERT_EQ(admin({"playlists", deviceCode(1)}, "", &out), 0);
  // Two lines means the header and "Keep" only, so none of the refused adds or changes stored
  // anything.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("Keep"), std::string::npos);
}

TEST_F(Admin, NeedsTheDatabaseAndItsKey) {
  std::string out;
  std::istringstream in;
  std::ostringstream o, e;
  // A missing database file is refused with exit code 1 rather than being created.
  EXPECT_EQ(runAdmin({"--db", (dir_.path() / "missing.db").string(), "devices"}, in, o, e), 1);
  EXPECT_NE(e.str().find("no database"), std::string::npos) << e.str();
  EXPECT_EQ(runAdmin({"--db", config_.databasePath.string(), "--key-file", (dir_.path() / "nokey").string(), "devices"},
                     in, o, e),
            1);
  // A missing key file is not created either, so a wrong path cannot leave a fresh key beside the
  // real database.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nokey"));
}

// An SQLite service copied into PostgreSQL serves on there as it was:
// tokens, sealed sources, PIN counts and reports.
TEST_F(Admin, MigratesAnSqliteServiceIntoPostgres) {
  const std::string token = signIn(1);
  signIn(2);
  const std::string pinned = adminAdd(1, {"--name", "Kids", "--xtream", "http://xt.example", "--user", "u",
                                          "--password", "secret-pw", "--pin", "1234"});
  // One wrong PIN before the copy, so the attempt count has something to carry over.
  EXPECT_EQ(post("/device/playlists/" + pinned + "/source", {{"pin", "0000"}}, token).code(), "PIN_INVALID");
  ASSERT_EQ(post("/device/playlists/" + pinned + "/validation", {{"state", "ok"}}, token).status, 201);
  // The server is stopped so that the SQLite file is not in use while it is copied.
  stopServer();

  auto* pg = TestPostgres::shared();
  ASSERT_TRUE(pg);
  const std::string target = pg->createDatabase();
  const std::string from = config_.databasePath.string();
  std::string out;
  ASSERT_EQ(admin({"migrate", "--from", from, "--to", target}, "", &out), 0) << out;
  // Two sign-ins made two devices with one token each; one playlist and its one report follow.
  EXPECT_EQ(out, "copied 2 devices, 2 tokens, 1 playlists, 1 validation reports\n");
  // Once only: the target is no longer empty.
  EXPECT_EQ(admin({"migrate", "--from", from, "--to", target}, "", &out), 1);
  EXPECT_NE(out.find("already has"), std::string::npos) << out;

  // The sealed sources were written with the SQLite database's key, so the PostgreSQL server must
  // be started with that key file.
  config_.keyFile = from + ".key";
  config_.databasePath = target;
  startServer();
  EXPECT_EQ(
      post("/device/playlists/" + pinned + "/source", {{"pin", "0000"}}, token).body["error"]["attemptsRemaining"], 3);
  const auto source = post("/device/playlists/" + pinned + "/source", {{"pin", "1234"}}, token);
  EXPECT_EQ(source.data()["password"], "secret-pw") << source.raw;
  ASSERT_EQ(admin({"reports", deviceCode(1)}, "", &out), 0);
  EXPECT_NE(out.find(pinned), std::string::npos) << out;
  // New devices get ids after the copied ones.
  EXPECT_EQ(post("/device/register", {{"deviceCode", deviceCode(3)}, {"deviceKey", deviceKey(3)}}).status, 201);
}

// Each case gives an exit code and a text the output must contain.
TEST_F(Admin, MigrateRefusesBadArguments) {
  const std::string db = config_.databasePath.string();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"migrate", "--from", db}, 2, "migrate needs --from"},
      {{"migrate", "--from", db, "--to", db}, 2, "into PostgreSQL"},
      {{"migrate", "--from", dir_.path().string() + "/none.db", "--to", "postgresql:///x"}, 1, "no database at"},
      {{"migrate", "--from", db, "--to", "postgresql:///x", "--key-file", "/nonexistent/k"}, 1, "no key file"},
      {{"migrate", "--from", db, "--to", "postgresql://veldra@/none?host=/nonexistent"}, 1, "cannot connect"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(admin(c.args, "", &out), c.exitCode) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

TEST_F(Admin, ExecutableGivesADevicePlaylist) {
  const std::string token = signIn(1);
  // The path is quoted for the shell because the temporary directory may contain spaces; 2>&1 puts
  // error text into the captured output.
  const std::string command = std::string(VELDRA_SERVICE_EXE) + " admin --db '" + config_.databasePath.string() +
                              "' add " + deviceCode(1) + " --name 'From CLI' --m3u http://l.example/cli.m3u 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  // pclose returns the command's exit status, which must be 0.
  ASSERT_EQ(pclose(p), 0) << out;
  const auto list = get("/device/playlists", token).data()["playlists"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "From CLI");
  // On success the executable prints only the new playlist's id and a newline.
  EXPECT_EQ(out, list[0]["id"].get<std::string>() + "\n");
}

}  // namespace
}  // namespace veldra::service::testing

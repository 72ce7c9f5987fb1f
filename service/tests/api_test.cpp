// The HTTP API as the player's client uses it, against a real server on a
// loopback port with a real database.
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "crypto.h"
#include "store.h"
#include "test_postgres.h"
#include "support.h"

namespace veldra::service::testing {
namespace {

using Api = BothBackends;
// Every TEST_P below runs once on SQLite and once on PostgreSQL, named by backendName.
INSTANTIATE_TEST_SUITE_P(Backends, Api, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

TEST_P(Api, RegistrationAndSignIn) {
  const json body{{"deviceCode", deviceCode(1)},
                  {"deviceKey", deviceKey(1)},
                  {"deviceType", "pc"},
                  {"platform", "windows"},
                  {"manufacturer", "PC"},
                  {"model", "Windows PC"},
                  {"osVersion", "Windows 11 (15.0.0)"},
                  {"appVersionCode", 5},
                  {"appVersionName", "1.0.4"}};
  const auto first = post("/device/register", body);
  ASSERT_EQ(first.status, 201) << first.raw;
  // Access tokens are 43 characters long.
  EXPECT_EQ(first.data()["accessToken"].get<std::string>().size(), 43u);

  // The same code and key again is the same device.
  const auto again = post("/device/register", body);
  // Registering the same code and key again answers 200 instead of 201 and hands out a new token.
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_NE(again.data()["accessToken"], first.data()["accessToken"]);

  auto taken = body;
  taken["deviceKey"] = deviceKey(2);
  EXPECT_EQ(post("/device/register", taken).code(), "DEVICE_CODE_TAKEN");
  // The same code with a different key is a conflict, 409, and does not sign the sender in.
  EXPECT_EQ(post("/device/register", taken).status, 409);

  const auto auth = post("/device/auth", {{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}});
  ASSERT_EQ(auth.status, 200) << auth.raw;
  const std::string token = auth.data()["accessToken"];
  EXPECT_EQ(get("/device/status", token).status, 200);
  // Every token handed out stays valid until it expires.
  EXPECT_EQ(get("/device/status", first.data()["accessToken"]).status, 200);

  // A wrong key for a known code and an unknown code get the same answer, so the reply does not
  // reveal which codes exist.
  for (const auto& [code, key] : {std::pair{deviceCode(1), deviceKey(2)}, {deviceCode(9), deviceKey(9)}}) {
    const auto refused = post("/device/auth", {{"deviceCode", code}, {"deviceKey", key}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.code(), "INVALID_DEVICE_CREDENTIALS");
  }
}

TEST_P(Api, BearerTokenRules) {
  const std::string token = signIn(1);
  httplib::Headers none;
  // Each header here is refused as UNAUTHENTICATED: none at all, an empty token, an unknown token,
  // another scheme, and the scheme written in lower case.
  for (const auto& [header, code] :
       std::vector<std::pair<std::string, std::string>>{{"", "UNAUTHENTICATED"},
                                                        {"Bearer ", "UNAUTHENTICATED"},
                                                        {"Bearer not-a-token", "UNAUTHENTICATED"},
                                                        {"Basic " + token, "UNAUTHENTICATED"},
                                                        {"bearer " + token, "UNAUTHENTICATED"}}) {
    httplib::Headers headers;
    if (!header.empty()) headers.emplace("Authorization", header);
    const auto r = client_->Get("/v1/device/playlists", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << header;
    EXPECT_EQ(json::parse(r->body)["error"]["code"], code) << header;
  }
  EXPECT_EQ(get("/device/playlists", token).status, 200);

  // Lifetime: valid one second before the end, expired at the end.
  advanceSeconds(config_.tokenLifetimeSeconds - 1);
  EXPECT_EQ(get("/device/playlists", token).status, 200);
  advanceSeconds(1);
  const auto expired = get("/device/playlists", token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.code(), "TOKEN_EXPIRED");

  // An expired token is not renewed; the device signs in again with its code and key.
  const auto renewed = post("/device/auth", {{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}});
  EXPECT_EQ(get("/device/playlists", renewed.data()["accessToken"]).status, 200);
}

// Signed-in requests are checked against tokens the server remembers; what
// it remembers must never outlive the token in the database.
TEST_P(Api, RememberedTokensFollowTheirExpiryAndRemoval) {
  stopServer();
  // A 30-second lifetime means the server's one-minute memory of a token would outlast the token
  // itself if expiry were not checked.
  config_.tokenLifetimeSeconds = 30;  // shorter than the minute a token is remembered
  startServer();
  const std::string first = signIn(1);
  EXPECT_EQ(get("/device/playlists", first).status, 200);
  advanceSeconds(29);
  EXPECT_EQ(get("/device/playlists", first).status, 200);
  advanceSeconds(1);
  // At exactly 30 seconds the remembered token is reported as expired, not still valid.
  EXPECT_EQ(get("/device/playlists", first).code(), "TOKEN_EXPIRED");

  // Signing in again deletes the expired token: from then on it is unknown.
  const auto credentials = json{{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}};
  const std::string second = post("/device/auth", credentials).data()["accessToken"];
  // The code changes from TOKEN_EXPIRED to UNAUTHENTICATED because the row itself was deleted on
  // sign-in.
  EXPECT_EQ(get("/device/playlists", first).code(), "UNAUTHENTICATED");

  // A device keeps its newest 20 tokens: the 21st sign-in removes the oldest
  // live one, although it was just used.
  EXPECT_EQ(get("/device/playlists", second).status, 200);
  std::string newest;
  for (int i = 0; i < 20; ++i) {
    // A one-second step gives each new token a later expiry than the one before, so "oldest" is
    // well defined.
    advanceSeconds(1);  // tokens are ranked by expiry
    newest = post("/device/auth", credentials).data()["accessToken"];
  }
  // The device then holds second plus 20 newer tokens, 21 in all, and the limit of 20 drops
  // second, its oldest.
  const auto removed = get("/device/playlists", second);
  EXPECT_EQ(removed.status, 401);
  EXPECT_EQ(removed.code(), "UNAUTHENTICATED");
  EXPECT_EQ(get("/device/playlists", newest).status, 200);

  // Tokens deleted by another program on the database are refused: at once
  // on PostgreSQL (shared by instances), within a minute on SQLite.
  deleteAllTokens();
  // PostgreSQL must refuse at once because the deleteAllTokens call is an outside change that
  // other instances could make too.
  if (GetParam() == Backend::Postgres) {
    EXPECT_EQ(get("/device/playlists", newest).code(), "UNAUTHENTICATED");
  }
  // After 60 s the server's memory of the token has lapsed, so both backends refuse it.
  advanceSeconds(60);
  EXPECT_EQ(get("/device/playlists", newest).code(), "UNAUTHENTICATED");
}

TEST_P(Api, StatusReportsRefreshHoursAndSelfService) {
  stopServer();
  config_.contentRefreshHours = 6;
  config_.selfServiceDefault = false;
  startServer();
  const std::string token = signIn(1);
  auto status = get("/device/status", token);
  ASSERT_EQ(status.status, 200) << status.raw;
  EXPECT_EQ(status.data()["deviceCode"], deviceCode(1));
  EXPECT_EQ(status.data()["contentRefreshHours"], 6);
  EXPECT_EQ(status.data()["features"]["playlistSelfService"], false);

  // Signing in already sets lastSeenAt to the current time.
  EXPECT_EQ(status.data()["lastSeenAt"], isoTime(now_));

  // Any signed-in request counts as seen, written at most once a minute.
  advanceSeconds(30);
  get("/device/playlists", token);
  // now_ counts milliseconds: 30 seconds after the last write, the stored value is still the older
  // one, now_ - 30 000.
  EXPECT_EQ(get("/device/status", token).data()["lastSeenAt"], isoTime(now_ - 30'000));
  advanceSeconds(31);
  get("/device/playlists", token);
  // 61 seconds after the last write the minute has passed, so the request writes the current time.
  EXPECT_EQ(get("/device/status", token).data()["lastSeenAt"], isoTime(now_));

  ASSERT_EQ(admin({"self-service", deviceCode(1), "on"}), 0);
  EXPECT_EQ(get("/device/status", token).data()["features"]["playlistSelfService"], true);
  // "default" removes the device's own setting, so the configured default (false here) applies
  // again.
  ASSERT_EQ(admin({"self-service", deviceCode(1), "default"}), 0);
  EXPECT_EQ(get("/device/status", token).data()["features"]["playlistSelfService"], false);
}

TEST_P(Api, PlaylistRecordsCarryTheirFieldsAndNoCredentials) {
  const std::string token = signIn(1);
  const std::string other = signIn(2);
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"], json::array());

  const std::string news = adminAdd(
      1, {"--name", "News", "--m3u", "http://lists.example/news.m3u", "--pin", "4321", "--expires", "2027-03-01"});
  const std::string sport = adminAdd(
      1, {"--name", "Sport", "--xtream", "http://xt.example:8080", "--user", "alice", "--password-stdin", "--default"},
      "s3cret-pass\n");
  const auto list = get("/device/playlists", token);
  ASSERT_EQ(list.status, 200);
  const auto& items = list.data()["playlists"];
  ASSERT_EQ(items.size(), 2u) << list.raw;
  // createdAt comes from the admin command's own clock.
  EXPECT_TRUE(parseIsoTime(items[0]["createdAt"].get<std::string>())) << list.raw;
  auto first = items[0];
  first.erase("createdAt");
  // A date-only --expires becomes midnight UTC, and providerExpiresAt stays null until a device
  // reports one.
  EXPECT_EQ(first, (json{{"id", news},
                         {"name", "News"},
                         {"type", "m3u"},
                         {"status", "active"},
                         {"isDefault", false},
                         {"pinProtected", true},
                         {"source", "admin"},
                         {"expiresAt", "2027-03-01T00:00:00.000Z"},
                         {"providerExpiresAt", nullptr}}));
  EXPECT_EQ(items[1]["id"], sport);
  EXPECT_EQ(items[1]["type"], "xtream");
  EXPECT_EQ(items[1]["isDefault"], true);
  EXPECT_EQ(items[1]["expiresAt"], nullptr);
  // The listing carries no server address, user name, password or PIN for either playlist.
  for (const char* secret : {"lists.example", "xt.example", "alice", "s3cret-pass", "4321"}) {
    EXPECT_EQ(list.raw.find(secret), std::string::npos) << secret;
  }

  // Another device neither sees nor opens them.
  EXPECT_EQ(get("/device/playlists", other).data()["playlists"], json::array());
  const auto foreign = post("/device/playlists/" + sport + "/source", json::object(), other);
  // Another device's playlist answers 404, as if it did not exist, rather than 403.
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.code(), "PLAYLIST_NOT_FOUND");

  // The expiry date passing turns the status to "expired".
  advanceSeconds(60LL * 24 * 3600);
  // A fresh sign-in is used after the jump, so the request is judged on the playlist and not on
  // the earlier token.
  const std::string later =
      post("/device/auth", {{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}}).data()["accessToken"];
  EXPECT_EQ(get("/device/playlists", later).data()["playlists"][0]["status"], "expired");
}

TEST_P(Api, SourceRequestRefusals) {
  const std::string token = signIn(1);
  const std::string open = adminAdd(1, {"--name", "Open", "--m3u", "http://lists.example/a.m3u"});
  const std::string xtream =
      adminAdd(1, {"--name", "X", "--xtream", "http://xt.example", "--user", "bob", "--password", "pw1"});
  const std::string disabled = adminAdd(1, {"--name", "Off", "--m3u", "http://l.example/b", "--status", "disabled"});
  const std::string expired = adminAdd(1, {"--name", "Old", "--m3u", "http://l.example/c", "--expires", "2026-01-01"});
  const std::string locked = adminAdd(1, {"--name", "Kids", "--m3u", "http://l.example/d", "--pin", "2468"});

  EXPECT_EQ(post("/device/playlists/" + open + "/source", json::object(), token).data(),
            (json{{"type", "m3u"}, {"m3uUrl", "http://lists.example/a.m3u"}}));
  EXPECT_EQ(post("/device/playlists/" + xtream + "/source", json::object(), token).data(),
            (json{{"type", "xtream"}, {"serverUrl", "http://xt.example"}, {"username", "bob"}, {"password", "pw1"}}));

  struct Case {
    std::string id;
    json body;
    int status;
    std::string code;
  };
  // Disabled, expired and PIN cases answer 403 with distinct codes; an empty PIN string counts as
  // missing, and a PIN given as a number fails validation instead of being compared.
  for (const auto& c : std::vector<Case>{
           {disabled, json::object(), 403, "PLAYLIST_DISABLED"},
           {expired, json::object(), 403, "PLAYLIST_EXPIRED"},
           {locked, json::object(), 403, "PIN_REQUIRED"},
           {locked, {{"pin", ""}}, 403, "PIN_REQUIRED"},
           {locked, {{"pin", 2468}}, 400, "VALIDATION_FAILED"},
           {"0000000000000000", json::object(), 404, "PLAYLIST_NOT_FOUND"},
       }) {
    const auto r = post("/device/playlists/" + c.id + "/source", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.id << " " << c.body;
    EXPECT_EQ(r.code(), c.code) << c.id << " " << c.body;
  }
  const auto right = post("/device/playlists/" + locked + "/source", {{"pin", "2468"}}, token);
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.data()["m3uUrl"], "http://l.example/d");
  // An admin status change takes effect at once.
  ASSERT_EQ(admin({"change", open, "--status", "disabled"}), 0);
  // A disabled status is applied on the next request, with no restart or sign-in.
  EXPECT_EQ(post("/device/playlists/" + open + "/source", json::object(), token).code(), "PLAYLIST_DISABLED");
}

TEST_P(Api, PinPolicyCountsLocksAndUnlocks) {
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "Kids", "--m3u", "http://l.example/k", "--pin", "1357"});
  const std::string path = "/device/playlists/" + id + "/source";
  auto attempt = [&](const std::string& pin) { return post(path, {{"pin", pin}}, token); };

  // A right PIN resets the count.
  EXPECT_EQ(attempt("0000").body["error"]["attemptsRemaining"], 4);
  EXPECT_EQ(attempt("1357").status, 200);
  // After a right PIN the count starts again: four wrong tries leave 4, 3, 2 and 1.
  for (int remaining = 4; remaining >= 1; --remaining) {
    const auto r = attempt("0000");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.code(), "PIN_INVALID");
    EXPECT_EQ(r.body["error"]["attemptsRemaining"], remaining);
  }
  const auto lock = attempt("0000");
  EXPECT_EQ(lock.status, 423);
  EXPECT_EQ(lock.code(), "PIN_LOCKED");
  // The fifth wrong try in a row locks the playlist for 900 seconds and answers 423.
  EXPECT_EQ(lock.body["error"]["retryAfterSeconds"], 900);

  // While locked even the right PIN is refused, and the wait counts down.
  advanceSeconds(100);
  const auto still = attempt("1357");
  EXPECT_EQ(still.code(), "PIN_LOCKED");
  EXPECT_EQ(still.body["error"]["retryAfterSeconds"], 800);
  // An empty body is refused as locked too, not as PIN_REQUIRED.
  EXPECT_EQ(post(path, json::object(), token).code(), "PIN_LOCKED");

  advanceSeconds(800);
  // 100 + 800 = 900 s after locking the wait is over, and the count has reset: one wrong try
  // leaves 4 again.
  const auto wrongAfter = attempt("9999");
  EXPECT_EQ(wrongAfter.code(), "PIN_INVALID");
  EXPECT_EQ(wrongAfter.body["error"]["attemptsRemaining"], 4);
  EXPECT_EQ(attempt("1357").status, 200);
}

TEST_P(Api, SelfServiceCreation) {
  const std::string token = signIn(1);
  const auto m3u =
      post("/device/playlists", {{"type", "m3u"}, {"name", "Mine"}, {"m3uUrl", "https://l.example/x.m3u?a=1"}}, token);
  ASSERT_EQ(m3u.status, 201) << m3u.raw;
  EXPECT_EQ(m3u.data()["source"], "device");
  EXPECT_EQ(m3u.data()["status"], "active");
  EXPECT_EQ(m3u.data()["pinProtected"], false);
  // A bracketed IPv6 host with a port is accepted, and a password with a space comes back
  // unchanged.
  const auto xt = post(
      "/device/playlists",
      {{"type", "xtream"}, {"name", "Acc"}, {"serverUrl", "http://[::1]:8080"}, {"username", "u"}, {"password", "p w"}},
      token);
  ASSERT_EQ(xt.status, 201) << xt.raw;
  EXPECT_EQ(post("/device/playlists/" + xt.data()["id"].get<std::string>() + "/source", json::object(), token).data(),
            (json{{"type", "xtream"}, {"serverUrl", "http://[::1]:8080"}, {"username", "u"}, {"password", "p w"}}));

  const json good{{"type", "m3u"}, {"name", "N"}, {"m3uUrl", "http://h.example/l.m3u"}};
  // The discarded json value marks a field to remove, so one helper builds both wrong-value and
  // missing-field bodies from the good one.
  auto with = [&](const char* field, json value) {
    json b = good;
    if (value.is_discarded()) {
      b.erase(field);
    } else {
      b[field] = value;
    }
    return b;
  };
  const json missing = json(json::value_t::discarded);
  // Each body breaks one rule: a blank, missing, non-string or multi-line name; a wrong or missing
  // scheme; no host; user information; white space; a port above 65535; an unknown or missing
  // type; an xtream body without a username or with an empty password.
  for (const auto& body :
       {with("name", "   "), with("name", missing), with("name", 7), with("name", "a\nb"),
        with("m3uUrl", "ftp://h.example/l.m3u"), with("m3uUrl", "http://"),
        with("m3uUrl", "http://user:pw@h.example/l.m3u"), with("m3uUrl", "http://@h.example/"),
        with("m3uUrl", "javascript:alert(1)"), with("m3uUrl", "http://h.example/a b"),
        with("m3uUrl", "h.example/l.m3u"), with("m3uUrl", "http://h.example:99999/"), with("m3uUrl", missing),
        with("type", "rtsp"), with("type", missing),
        json{{"type", "xtream"}, {"name", "X"}, {"serverUrl", "http://x.example"}, {"password", "p"}},
        json{{"type", "xtream"},
             {"name", "X"},
             {"serverUrl", "http://x.example"},
             {"username", "u"},
             {"password", ""}}}) {
    const auto r = post("/device/playlists", body, token);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.code(), "VALIDATION_FAILED") << body;
  }
  // Only the two valid playlists were stored; none of the refused bodies added one.
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"].size(), 2u);

  ASSERT_EQ(admin({"self-service", deviceCode(1), "off"}), 0);
  const auto refused = post("/device/playlists", good, token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "SELF_SERVICE_DISABLED");
  // Turning self-service off refuses new creations without touching the existing playlists.
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"].size(), 2u);
}

TEST_P(Api, SelfServiceStopsAtThePlaylistLimit) {
  stopServer();
  config_.maxPlaylistsPerDevice = 2;
  startServer();
  const std::string token = signIn(1);
  adminAdd(1, {"--name", "Operator's", "--m3u", "http://l.example/o"});
  const json body{{"type", "m3u"}, {"name", "Mine"}, {"m3uUrl", "http://l.example/m"}};
  // The limit counts the playlist the operator added, so with a limit of 2 only one self-service
  // creation fits.
  EXPECT_EQ(post("/device/playlists", body, token).status, 201);
  const auto refused = post("/device/playlists", body, token);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code(), "PLAYLIST_LIMIT");
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"].size(), 2u);
}

TEST_P(Api, ValidationReports) {
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "X", "--m3u", "http://l.example/x"});
  const std::string path = "/device/playlists/" + id + "/validation";

  const auto ok = post(path, {{"state", "ok"}, {"providerExpiresAt", "2027-05-01T00:00:00.000Z"}}, token);
  EXPECT_EQ(ok.status, 201) << ok.raw;
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"][0]["providerExpiresAt"], "2027-05-01T00:00:00.000Z");
  // Details are dot- and colon-joined codes in lower case, at most 48 characters.
  EXPECT_EQ(post(path, {{"state", "unreachable"}, {"detail", "xt.http_404:m3u.timeout"}}, token).status, 201);
  // A report without an expiry keeps the last one.
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"][0]["providerExpiresAt"], "2027-05-01T00:00:00.000Z");

  // Refused: an unknown state, no state, a non-string state, an upper-case detail, a 49-character
  // detail, an empty detail, and an expiry that is not an ISO time string.
  for (const auto& body : std::vector<json>{{{"state", "fine"}},
                                            json::object(),
                                            {{"state", 1}},
                                            {{"state", "invalid"}, {"detail", "HTTP_404"}},
                                            {{"state", "invalid"}, {"detail", std::string(49, 'a')}},
                                            {{"state", "invalid"}, {"detail", ""}},
                                            {{"state", "ok"}, {"providerExpiresAt", "soon"}},
                                            {{"state", "ok"}, {"providerExpiresAt", 1735689600}}}) {
    const auto r = post(path, body, token);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.code(), "VALIDATION_FAILED") << body;
  }
  // An unknown playlist id answers 404.
  EXPECT_EQ(post("/device/playlists/ffffffffffffffff/validation", {{"state", "ok"}}, token).status, 404);

  std::string out;
  ASSERT_EQ(admin({"reports", deviceCode(1)}, "", &out), 0);
  EXPECT_NE(out.find("unreachable"), std::string::npos) << out;
  EXPECT_NE(out.find("xt.http_404:m3u.timeout"), std::string::npos) << out;
  // A refused report leaves no trace in the operator's listing.
  EXPECT_EQ(out.find("HTTP_404"), std::string::npos) << out;
  // Header and the two accepted reports.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

TEST_P(Api, DeviceInformationUpdate) {
  const std::string token = signIn(1);
  const auto r = send(
      "PATCH", "/device/info",
      json{{"appVersionCode", 6}, {"appVersionName", "1.0.5"}, {"osVersion", "Windows 10 (10.0.0)"}}.dump(), token);
  EXPECT_EQ(r.status, 200) << r.raw;
  std::string out;
  ASSERT_EQ(admin({"devices"}, "", &out), 0);
  EXPECT_NE(out.find("1.0.5"), std::string::npos) << out;
  // appVersionCode must be a JSON number; the string "6" fails validation.
  EXPECT_EQ(send("PATCH", "/device/info", R"({"appVersionCode":"6"})", token).code(), "VALIDATION_FAILED");
  // Updating device information requires a token.
  EXPECT_EQ(send("PATCH", "/device/info", "{}", "").status, 401);
}

TEST_P(Api, BadBodiesAreRefusedAndStoreNothing) {
  const std::string token = signIn(1);
  struct Case {
    std::string path, body;
    int status;
    std::string code;
  };
  // 40 levels of nested arrays are refused as INVALID_JSON, even though the text is well-formed
  // JSON.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // A body of about 70 KiB is refused with 413 before its fields are looked at.
  const std::string big = R"({"deviceCode":"VLD-000001","deviceKey":")" + std::string(70 * 1024, 'a') + "\"}";
  // Text that is not a JSON object, or that is not valid UTF-8, is INVALID_JSON; a JSON object
  // with wrong or missing fields is VALIDATION_FAILED.
  for (const auto& c : std::vector<Case>{
           {"/device/register", "{bad", 400, "INVALID_JSON"},
           {"/device/register", "[]", 400, "INVALID_JSON"},
           {"/device/register", "\"text\"", 400, "INVALID_JSON"},
           {"/device/register", "null", 400, "INVALID_JSON"},
           {"/device/register", deep, 400, "INVALID_JSON"},
           {"/device/register", "{\"deviceCode\":\"VLD-000002\",\"deviceKey\":\"\xff\xfe\"}", 400, "INVALID_JSON"},
           {"/device/register", "{}", 400, "VALIDATION_FAILED"},
           {"/device/register", json{{"deviceCode", 5}, {"deviceKey", deviceKey(2)}}.dump(), 400, "VALIDATION_FAILED"},
           {"/device/register", json{{"deviceCode", "VLD-00000I"}, {"deviceKey", deviceKey(2)}}.dump(), 400,
            "VALIDATION_FAILED"},
           {"/device/register", json{{"deviceCode", deviceCode(2)}, {"deviceKey", "short"}}.dump(), 400,
            "VALIDATION_FAILED"},
           {"/device/register", json{{"deviceCode", deviceCode(2)}, {"deviceKey", deviceKey(2)}, {"model", 3}}.dump(),
            400, "VALIDATION_FAILED"},
           {"/device/register", big, 413, "PAYLOAD_TOO_LARGE"},
           {"/device/auth", "{\"deviceCode\":[1]}", 400, "VALIDATION_FAILED"},
           {"/device/auth", "{\"deviceCode\":\"VLD-000001\"}", 400, "VALIDATION_FAILED"},
           {"/device/playlists", "{\"type\":\"m3u\",", 400, "INVALID_JSON"},
           {"/device/playlists", big, 413, "PAYLOAD_TOO_LARGE"},
       }) {
    const auto r = send("POST", c.path, c.body, token);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(r.code(), c.code) << c.path << " " << c.body.substr(0, 80);
  }
  // An unknown path still answers in the API's error format, with code NOT_FOUND.
  EXPECT_EQ(get("/device/nowhere").code(), "NOT_FOUND");
  std::string out;
  ASSERT_EQ(admin({"devices"}, "", &out), 0);
  // Header and device 1 only: none of the refused registrations stored a device.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // header and device 1
  EXPECT_EQ(get("/device/playlists", token).data()["playlists"].size(), 0u);
}

TEST_P(Api, SqlLookingTextIsStoredVerbatim) {
  const std::string token = signIn(1);
  // Quotes, a comment marker, LIKE wildcards and a backslash must be stored and returned
  // unchanged.
  const std::string name = "Robert'); DROP TABLE playlists;-- \"x\" %_ \\";
  const std::string url = "http://h.example/l.m3u?q='OR'1'='1&x=\";--";
  const auto created = post("/device/playlists", {{"type", "m3u"}, {"name", name}, {"m3uUrl", url}}, token);
  ASSERT_EQ(created.status, 201) << created.raw;
  const auto list = get("/device/playlists", token);
  ASSERT_EQ(list.data()["playlists"].size(), 1u);
  EXPECT_EQ(list.data()["playlists"][0]["name"], name);
  const std::string id = created.data()["id"];
  EXPECT_EQ(post("/device/playlists/" + id + "/source", json::object(), token).data()["m3uUrl"], url);
  // An id made of SQL text matches no playlist, so the answer is 404.
  EXPECT_EQ(post("/device/playlists/' OR 1=1 --/source", json::object(), token).status, 404);
  EXPECT_EQ(post("/device/auth", {{"deviceCode", "' OR '1'='1"}, {"deviceKey", "' OR '1'='1"}}).code(),
            "INVALID_DEVICE_CREDENTIALS");
}

TEST_P(Api, SecretsNeitherReadableInTheDatabaseNorLogged) {
  const std::string token = signIn(1);
  const std::string password = "Pa55-unique-9f8e7d";
  const std::string server = "http://secret-host-4c3b.example:8080";
  const auto created = post(
      "/device/playlists",
      {{"type", "xtream"}, {"name", "Acc"}, {"serverUrl", server}, {"username", "user-7a6b5c"}, {"password", password}},
      token);
  ASSERT_EQ(created.status, 201);
  const std::string id = created.data()["id"];
  adminAdd(1, {"--name", "M", "--m3u", "http://other-secret-1d2e.example/x.m3u", "--pin", "86420"});
  EXPECT_EQ(post("/device/playlists/" + id + "/source", json::object(), token).status, 200);

  const std::string bytes = databaseBytes();
  ASSERT_GT(bytes.size(), 0u);
  // The name is stored readable, which shows the search through the file would find a plain string
  // if one were there.
  EXPECT_NE(bytes.find("Acc"), std::string::npos);  // the name is not secret: the search works
  // The server address, user name, password, device key and token must not appear anywhere in the
  // database file's bytes.
  for (const std::string& secret : {password, std::string("secret-host-4c3b"), std::string("user-7a6b5c"),
                                    std::string("other-secret-1d2e"), deviceKey(1), token}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // Log lines may mention requests, but never the password, server host, device key, token or
    // PIN.
    for (const std::string& secret :
         {password, std::string("secret-host"), deviceKey(1), token, std::string("86420")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_P(Api, ConcurrentRegistrationsOfOneCode) {
  constexpr int kThreads = 12;
  // Different keys: exactly one device wins the code.
  std::vector<int> statuses(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread has its own client, so the requests really reach the server at the same time;
      // a failed request records -1, which counts as neither status.
      threads.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", server_->port());
        auto r =
            c.Post("/v1/device/register", json{{"deviceCode", deviceCode(5)}, {"deviceKey", deviceKey(100 + t)}}.dump(),
                   "application/json");
        statuses[t] = r ? r->status : -1;
      });
    }
    for (auto& t : threads) t.join();
  }
  // With different keys exactly one registration creates the device and the other eleven get 409.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kThreads - 1);

  // The same key: one creates, the others are accepted as the same device.
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", server_->port());
        auto r = c.Post("/v1/device/register", json{{"deviceCode", deviceCode(6)}, {"deviceKey", deviceKey(6)}}.dump(),
                        "application/json");
        statuses[t] = r ? r->status : -1;
      });
    }
    for (auto& t : threads) t.join();
  }
  // With the same key one registration creates the device and the other eleven are accepted as
  // that device with 200.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kThreads - 1);
  std::string out;
  ASSERT_EQ(admin({"devices"}, "", &out), 0);
  // Header plus the two devices made here, codes 5 and 6: no duplicate rows from the races.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

// A database this program cannot serve correctly is refused at start, with
// a message that says why, before any request.
TEST_P(Api, StartRefusesAWrongKeyAndANewerSchema) {
  stopServer();
  // An empty keyFile means the key lives beside the database at its path plus ".key".
  const std::filesystem::path rightKey =
      config_.keyFile.empty() ? std::filesystem::path(config_.databasePath.string() + ".key") : config_.keyFile;
  const auto otherKey = dir_.path() / "other.key";
  std::string error;
  // A freshly made key differs from the database's own, so start must refuse it.
  ASSERT_TRUE(crypto::loadOrCreateKey(otherKey, error)) << error;
  config_.keyFile = otherKey;
  auto started = Server::start(config_);
  EXPECT_FALSE(started);
  EXPECT_NE(started.error().find("not the key this database was made with"), std::string::npos) << started.error();

  config_.keyFile = rightKey;
  // Recording a schema version above any this program knows must stop the start.
  const std::string bump = "INSERT INTO schema_migrations (version, applied_at) VALUES (999, 0)";
  if (GetParam() == Backend::Postgres) {
    TestPostgres::query(config_.databasePath.string(), bump);
  } else {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(config_.databasePath.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, bump.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  started = Server::start(config_);
  EXPECT_FALSE(started);
  EXPECT_NE(started.error().find("schema version 999, newer than this program knows"), std::string::npos)
      << started.error();
}

TEST_P(Api, DataAndKeySurviveARestart) {
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "M", "--m3u", "http://l.example/keep.m3u"});
  stopServer();
  startServer();
  // After a restart the token is still accepted and the sealed source opens with the same key.
  EXPECT_EQ(post("/device/playlists/" + id + "/source", json::object(), token).data()["m3uUrl"],
            "http://l.example/keep.m3u");
}

TEST(ServiceStart, EmbeddedConfigurationAndRefusals) {
  TempDir dir;
  const auto folder = dir.path() / "data";
  {
    // The embedded configuration stores everything under the given folder and picks the port
    // itself.
    auto started = Server::start(embeddedConfig(folder));
    ASSERT_TRUE(started) << started.error();
    const std::string base = started.value()->baseUrl();
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(started.value()->port()) + "/v1");
    httplib::Client c("127.0.0.1", started.value()->port());
    auto r = c.Get("/v1/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Self-service is on for the embedded service.
    auto reg = c.Post("/v1/device/register", json{{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}}.dump(),
                      "application/json");
    ASSERT_TRUE(reg);
    const std::string token = json::parse(reg->body)["data"]["accessToken"];
    auto status = c.Get("/v1/device/status", httplib::Headers{{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(status->body)["data"]["features"]["playlistSelfService"], true);

    // A second server cannot take the same port.
    Config clash = embeddedConfig(dir.path() / "other");
    clash.listenPort = started.value()->port();
    const auto refused = Server::start(clash);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot listen"), std::string::npos) << refused.error();
  }
  // The block has ended, so the first server is gone when the file modes are checked.
  struct stat st {};
  ASSERT_EQ(::stat((folder / "service.key").c_str(), &st), 0);
  // The key file is readable and writable by its owner only, and the folder accessible only to the
  // owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A key file others may read is refused; so is another key.
  std::filesystem::permissions(folder / "service.key", std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  auto open = Server::start(embeddedConfig(folder));
  EXPECT_FALSE(open);
  EXPECT_NE(open.error().find("accessible to other users"), std::string::npos) << open.error();
  std::filesystem::remove(folder / "service.key");
  // A well-formed key that is not the one this database was made with, at owner-only mode, is
  // refused with "not the key".
  std::ofstream(folder / "service.key") << std::string(64, '7') << "\n";
  std::filesystem::permissions(folder / "service.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto wrongKey = Server::start(embeddedConfig(folder));
  EXPECT_FALSE(wrongKey);
  EXPECT_NE(wrongKey.error().find("not the key"), std::string::npos) << wrongKey.error();
}

}  // namespace
}  // namespace veldra::service::testing

namespace veldra::service::testing {
namespace {

TEST(ServiceStart, ServesHttpsWithTheConfiguredCertificate) {
  TempDir dir;
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" +
                              key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Config config = embeddedConfig(dir.path() / "data");
  config.tlsCertFile = cert;
  config.tlsKeyFile = key;
  auto started = Server::start(config);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started.value()->baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  httplib::SSLClient client("127.0.0.1", started.value()->port());
  // Verification is off because the certificate is self-signed; the test checks only that TLS is
  // served.
  client.enable_server_certificate_verification(false);
  const auto r = client.Get("/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Plain HTTP on the HTTPS port gets no answer.
  httplib::Client plain("127.0.0.1", started.value()->port());
  // A 2-second read timeout keeps the plain request from waiting indefinitely on a TLS listener
  // that sends no HTTP answer.
  plain.set_read_timeout(2, 0);
  EXPECT_FALSE(plain.Get("/v1/health"));

  Config broken = embeddedConfig(dir.path() / "data2");
  // A private key file given as the certificate must stop the start with a TLS error.
  broken.tlsCertFile = key;  // not a certificate
  broken.tlsKeyFile = key;
  const auto refused = Server::start(broken);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error().find("TLS"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace veldra::service::testing

/*
 * Checks the embedded asset table the page is served from: the bundle's files are present, each
 * decompresses to the size the table records, paths map to content types by extension, index.html
 * links its own bundle and declares its content security policy, and damaged data gives an error
 * instead of a crash.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/assets.h"

namespace veldra::app {
namespace {

TEST(EmbeddedAssets, EveryPageFileIsPresentAndDecompresses) {
  const auto table = embeddedAssets();
  // Only the start of each name is matched, so the rest of the file name may be anything.
  const char* prefixes[] = {"/assets/index-",     "/assets/core-",        "/assets/event-",
                            "/assets/window-",    "/assets/webview-",     "/assets/dialog-",
                            "/assets/card_live-", "/assets/card_movies-", "/assets/card_series-"};
  for (const char* prefix : prefixes) {
    bool found = false;
    for (const auto& a : table) found = found || a.path.rfind(prefix, 0) == 0;
    EXPECT_TRUE(found) << prefix;
  }
  for (const auto& a : table) {
    auto raw = decompress(a);
    ASSERT_TRUE(raw.ok()) << a.path;
    EXPECT_EQ(raw.value().size(), a.rawSize) << a.path;
    // Every embedded file must have a known content type, so none is served as a generic byte
    // stream.
    EXPECT_NE(mimeTypeFor(a.path), "application/octet-stream") << a.path;
  }
}

TEST(EmbeddedAssets, IndexReferencesServedBundleAndCarriesThePolicy) {
  const auto table = embeddedAssets();
  const EmbeddedAsset* index = findAsset(table, "/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index, findAsset(table, "/index.html"));
  const std::string html = decompress(*index).value();
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>VELDRA PLAYER</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src 'self';"),
            std::string::npos);
  EXPECT_NE(html.find("connect-src 'self' data: blob: http: https: ipc: http://ipc.localhost; style-src"),
            std::string::npos);
  // Captures the path of each src or href to an index bundle script or stylesheet; exactly two are
  // expected, and each must be in the table.
  const std::regex ref(R"re((src|href)="(/assets/index-[^"]+\.(js|css))")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    ++refs;
    EXPECT_NE(findAsset(table, (*it)[2].str()), nullptr) << (*it)[2].str();
  }
  EXPECT_EQ(refs, 2);
  // Lookup is case-sensitive, and a miss gives null.
  EXPECT_EQ(findAsset(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(findAsset(table, "/missing.js"), nullptr);
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  // The extension is matched without regard to case, and a dot in a directory name does not count
  // as one.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/a-1.js", "text/javascript"},
      {"/a.CSS", "text/css"},
      {"/a.webp", "image/webp"},
      {"/x.svg", "image/svg+xml"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/a.woff2", "font/woff2"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mimeTypeFor(path), type) << path;
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // Fields in order: path, data, its length and a raw size; the data is not a valid stream, and
  // the failure text names the path.
  EmbeddedAsset bad{"/bad.js", junk, sizeof junk, 100};
  auto r = decompress(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "corrupt embedded asset /bad.js");
  // A valid stream whose size does not match the table is refused too.
  const auto table = embeddedAssets();
  EmbeddedAsset wrongSize = table[0];
  wrongSize.rawSize += 1;
  EXPECT_FALSE(decompress(wrongSize).ok());
}

}  // namespace
}  // namespace veldra::app

#include <gtest/gtest.h>

#include "matching.h"

namespace veldra::guide {
namespace {

TEST(ChannelNames, Normalise) {
  const std::pair<const char*, const char*> cases[] = {
      {"BBC One HD", "bbcone"},
      {"bbc.one", "bbcone"},
      {"  BBC   ONE  FHD ", "bbcone"},
      {"Télé Ünïon 4K", "teleunion"},
      {"ČT1 HD", "ct1"},
      {"Sport 1 HD HEVC", "sport1"},
      {"HD Kino", "hdkino"},                // only trailing quality words go
      {"4K", "4k"},                         // never the whole name
      {"Das Erste\xC2\xA0HD", "daserste"},  // no-break space
      {"Первый канал HD", "Первыйканал"},   // other scripts kept as they are
      {"", ""},
      {"-- ", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normaliseChannelName(in), want) << in;
}

TEST(ChannelMatching, RulesInOrderAndUnmatchedCounted) {
  const std::vector<GuideChannelKey> guide = {
      {"BBC1.uk", {"BBC One", "BBC 1"}},
      {"bbc1.uk", {"Other"}},  // only an exact id reaches this one
      {"ard.de", {"Das Erste"}},
      {"tele.fr", {"Télé Union"}},
  };
  const std::vector<PlaylistChannelKey> playlist = {
      {"bbc1.uk", "whatever"},           // exact id beats the case-insensitive one
      {"BBC1.UK", "whatever"},           // case-insensitive id -> first guide channel with that id
      {"", "Das Erste HD"},              // name
      {"missing.id", "tele union FHD"},  // unknown id falls back to the name
      {"", "Unknown TV"},
      {"", "HD"},  // not a quality suffix when alone, and no such channel
  };
  const auto m = matchChannels(guide, playlist);
  ASSERT_EQ(m.guideIndex.size(), playlist.size());
  EXPECT_EQ(m.guideIndex[0], std::optional<std::size_t>(1));
  EXPECT_EQ(m.guideIndex[1], std::optional<std::size_t>(0));
  EXPECT_EQ(m.guideIndex[2], std::optional<std::size_t>(2));
  EXPECT_EQ(m.guideIndex[3], std::optional<std::size_t>(3));
  EXPECT_EQ(m.unmatched, (std::vector<std::size_t>{4, 5}));
}

}  // namespace
}  // namespace veldra::guide

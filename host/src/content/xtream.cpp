/*
 * Turns saved Xtream Codes player_api.php answers into catalog records the way the page reads
 * them. parseAnswer repairs invalid UTF-8, drops a byte-order mark and treats an empty or white
 * body as null before parsing with simdjson. fieldsOf and fieldText then read record fields as
 * JSON.parse followed by String would, and jsNumber reads them as Number does.
 * XtreamCatalogBuilder adds the category lists and then the stream lists to its CatalogBuilder,
 * building each play address from the trimmed server URL and the percent-encoded user and
 * password. finish must come last.
 */
#include "xtream.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "catalog_store.h"
#include "text.h"

namespace veldra::content {
namespace {

using simdjson::dom::element;
// A body with kXtreamParsePadding spare bytes can be parsed in place only if that room covers
// simdjson's own padding, so the header constant may never fall below it.
static_assert(kXtreamParsePadding >= simdjson::SIMDJSON_PADDING);
using simdjson::dom::element_type;

// A parsed answer; `root` is null for an empty body. The parser owns the
// memory: its own, or one lent to it that keeps its buffers from list to list.
struct Answer {
  // `own` is declared before `parser`, so it already exists when the reference binds to it. The
  // elements in `root` point into that parser's memory, so they are valid only while the Answer
  // and its parser live.
  explicit Answer(simdjson::dom::parser* lent = nullptr) : parser(lent ? *lent : own) {}
  simdjson::dom::parser own;
  simdjson::dom::parser& parser;
  std::optional<element> root;
  bool bad = false;
};

// `room`: bytes that may be read past the body's end; with the parser's
// padding there, the body is parsed where it lies instead of copied.
void parseAnswer(std::string_view body, Answer& answer, std::size_t room = 0) {
  // The page decodes bodies with replacement, then parses; a valid body (the
  // usual case) is parsed where it lies.
  std::string repaired;
  std::string_view view = body;
  // Only an invalid body is copied; repairUtf8 then turns each bad sequence into U+FFFD, as the
  // page's decoder does.
  if (!simdjson::validate_utf8(body)) {
    repaired = std::string(body);
    text::repairUtf8(repaired);
    view = repaired;
  }
  // The byte-order mark is removed after repair, so a repaired body loses it too.
  if (view.substr(0, 3) == "\xef\xbb\xbf") view.remove_prefix(3);
  // An empty or white body leaves `root` empty and `bad` false, which callers read as a null
  // answer.
  if (text::trim(view).empty()) return;
  element root;
  // A repaired copy has no known spare room, so only the original body with at least
  // SIMDJSON_PADDING bytes of room is parsed without simdjson copying it.
  const bool padded = repaired.empty() && room >= simdjson::SIMDJSON_PADDING;
  if (answer.parser.parse(view.data(), view.size(), !padded).get(root) != simdjson::SUCCESS) {
    answer.bad = true;
    return;
  }
  answer.root = root;
}

// The number a JSON number stands for, as JSON.parse reads it.
double numberOf(element value) {
  // simdjson keeps integers apart from doubles; turning each into a double gives JavaScript's
  // number, so very large integers lose precision just as JSON.parse makes them.
  switch (value.type()) {
    case element_type::INT64:
      return static_cast<double>(int64_t(value));
    case element_type::UINT64:
      return static_cast<double>(uint64_t(value));
    default:
      return double(value);
  }
}

// A field of a provider record as text (providerField): strings as they are,
// numbers in their shortest form, booleans as words; absent, null, objects,
// arrays and the texts "" and "null" are no value.
std::optional<std::string> fieldText(std::optional<element> value) {
  if (!value) return std::nullopt;
  std::string text;
  switch (value->type()) {
    case element_type::STRING:
      text = std::string(std::string_view(*value));
      break;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      text::appendJsonNumber(text, numberOf(*value));
      break;
    case element_type::BOOL:
      text = bool(*value) ? "true" : "false";
      break;
    default:
      return std::nullopt;
  }
  // Both the number 0 and the string "0" give "0", which counts as a value; the string "null"
  // counts as absent.
  if (text.empty() || text == "null") return std::nullopt;
  return text;
}

// The record's fields named in `keys`, the last of duplicates winning as in JSON.parse.
template <std::size_t N>
std::array<std::optional<element>, N> fieldsOf(element record, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<element>, N> out;
  // Every field is visited and a later match overwrites an earlier one, so a duplicate key yields
  // its last value.
  for (auto [key, value] : simdjson::dom::object(record)) {
    for (std::size_t k = 0; k < N; ++k) {
      if (key == keys[k]) out[k] = value;
    }
  }
  return out;
}

// Number(text): white space trimmed, "" is 0, hex/octal/binary prefixes and
// Infinity read, anything else not a decimal literal is NaN.
double jsNumber(std::string_view raw) {
  const std::string_view s = text::trim(raw);
  if (s.empty()) return 0;
  // For example "0x1F" takes base 16 and gives 31. "0x" alone is only two bytes long and falls
  // through to the decimal path, which rejects it. A signed "-0x10" also goes to the decimal path
  // and gives NaN.
  if (s.size() > 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 32);
    const int base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    if (base != 0) {
      double value = 0;
      for (char c : s.substr(2)) {
        // Any byte that is not a hex digit maps to 99, which is at least every base, so the whole
        // text becomes NaN.
        const int d = (c >= '0' && c <= '9')                 ? c - '0'
                      : ((c | 32) >= 'a' && (c | 32) <= 'f') ? (c | 32) - 'a' + 10
                                                             : 99;
        if (d >= base) return NAN;
        value = value * base + d;
      }
      return value;
    }
  }
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') i = 1;
  // Matches "Infinity", "+Infinity" and "-Infinity" exactly, with no other spelling.
  if (s.substr(i) == "Infinity") return negative ? -INFINITY : INFINITY;
  // [digits][.digits][e[+-]digits], at least one digit before the exponent.
  std::size_t digits = 0;
  std::size_t k = i;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++digits;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++digits;
  }
  // "." and a lone sign have no digit and give NaN, while ".5" and "5." pass.
  if (digits == 0) return NAN;
  if (k < s.size() && (s[k] | 32) == 'e') {
    ++k;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    const std::size_t expStart = k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    if (k == expStart) return NAN;
  }
  // Trailing text such as "12px" makes the value NaN instead of 12.
  if (k != s.size()) return NAN;
  // The literal has already been checked. The copy gives strtod a terminated string that holds
  // only those bytes.
  return std::strtod(std::string(s).c_str(), nullptr);
}

std::optional<std::string> acceptHttpUrl(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string head;
  for (std::size_t i = 0; i < text->size() && i < 8; ++i) {
    const char c = (*text)[i];
    head += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  if (head.rfind("http://", 0) == 0 || head == "https://") return text;
  return std::nullopt;
}

// encodeURIComponent: everything but A–Z a–z 0–9 - _ . ! ~ * ' ( ) percent-encoded.
std::string encodeSegment(std::string_view s) {
  // Each UTF-8 byte is encoded on its own, so a space becomes "%20" and 'é' becomes "%C3%A9", as
  // encodeURIComponent gives.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first four UTF-16 code units of s (a pair is never cut).
std::string_view firstUnits(std::string_view s, std::size_t units) {
  // Takes up to `units` code units, counting a code point at or above U+10000 as two and stopping
  // instead of splitting it. With 4 units, "20😀5" gives "20😀". The input must be valid UTF-8 for
  // decodeAt.
  std::size_t i = 0;
  while (i < s.size() && units > 0) {
    std::size_t length;
    const char32_t cp = text::decodeAt(s, i, length);
    const std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (need > units) break;
    units -= need;
    i += length;
  }
  return s.substr(0, i);
}

// The four digits of the first "(dddd)" of a name.
std::optional<std::string> yearInName(std::string_view name) {
  // The test open + 5 < size makes sure the four digits and the ')' all lie inside the name. In
  // "Film (1999) HD" the '(' at 5 gives "1999". "(12345)" fails because ')' is not at open + 5,
  // and the search moves on to the next '('.
  for (std::size_t open = name.find('('); open != std::string_view::npos && open + 5 < name.size();
       open = name.find('(', open + 1)) {
    bool digits = true;
    for (std::size_t k = 1; k <= 4; ++k) digits = digits && name[open + k] >= '0' && name[open + k] <= '9';
    if (digits && name[open + 5] == ')') return std::string(name.substr(open + 1, 4));
  }
  return std::nullopt;
}

}  // namespace

XtreamAccount readXtreamAccount(std::string_view body) {
  XtreamAccount account;
  Answer answer;
  parseAnswer(body, answer);
  if (answer.bad) {
    account.failure = "bad_data";
    return account;
  }
  std::optional<element> user;
  // A root that is not an object, or has no object user_info, counts as not_xtream; so does an
  // empty body.
  if (answer.root && answer.root->type() == element_type::OBJECT) user = fieldsOf<1>(*answer.root, {"user_info"})[0];
  if (!user || user->type() != element_type::OBJECT) {
    account.failure = "not_xtream";
    return account;
  }
  const element info = *user;
  const auto f = fieldsOf<4>(info, {"auth", "status", "exp_date", "allowed_output_formats"});
  // Fails only when auth reads as "0", either the string or the number. An absent auth lets the
  // account load.
  if (fieldText(f[0]) == std::optional<std::string>("0")) {
    account.failure = "xtream_auth";
    return account;
  }
  account.status = fieldText(f[1]);
  if (account.status) {
    std::string lower;
    text::appendLower(lower, *account.status);
    // The status is compared after lower-casing, so "Expired" and "EXPIRED" also fail. Any other
    // status is just kept.
    if (lower == "expired") {
      account.failure = "xtream_expired";
      return account;
    }
  }
  if (const auto exp = fieldText(f[2])) {
    const double n = jsNumber(*exp);
    // exp_date may be a string or a number. Zero, a negative value, NaN or an absent field leave
    // expEpochSecs empty.
    if (std::isfinite(n) && n > 0) account.expEpochSecs = n;
  }
  // Entries that are neither strings nor numbers are skipped. Numbers are written as String would
  // write them.
  if (f[3] && f[3]->type() == element_type::ARRAY) {
    for (element format : simdjson::dom::array(*f[3])) {
      if (format.type() == element_type::STRING)
        account.allowedFormats.emplace_back(std::string_view(format));
      else if (format.is_number()) {
        std::string n;
        text::appendJsonNumber(n, numberOf(format));
        account.allowedFormats.push_back(n);
      }
    }
  }
  return account;
}

// An empty list means any format is allowed. With allowed {"m3u8","ts"} and "ts" the result is
// "ts"; with allowed {"m3u8"} it is "m3u8".
std::string chooseLiveExtension(std::string_view liveFormat, const std::vector<std::string>& allowedFormats) {
  if (allowedFormats.empty()) return std::string(liveFormat);
  for (const std::string& f : allowedFormats) {
    if (f == liveFormat) return f;
  }
  return allowedFormats.front();
}

bool xtreamAnswerIsJson(std::string_view body) {
  Answer answer;
  parseAnswer(body, answer);
  return !answer.bad;
}

XtreamCatalogBuilder::~XtreamCatalogBuilder() = default;

XtreamCatalogBuilder::XtreamCatalogBuilder(const XtreamSource& source, std::string liveExtension)
    : parser_(std::make_unique<simdjson::dom::parser>()),
      user_(encodeSegment(source.username)),
      pass_(encodeSegment(source.password)),
      liveExtension_(std::move(liveExtension)) {
  std::string_view base = source.serverUrl;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  base_ = std::string(base);
}

std::string XtreamCatalogBuilder::addCategories(Kind kind, std::string_view body) {
  Answer answer;
  parseAnswer(body, answer);
  if (answer.bad) return "bad_data";
  // A root that is not an array (null, an object, a number) adds no categories and is not a
  // failure.
  if (!answer.root || answer.root->type() != element_type::ARRAY) return {};
  for (element e : simdjson::dom::array(*answer.root)) {
    if (e.type() != element_type::OBJECT) continue;
    const auto f = fieldsOf<2>(e, {"category_id", "category_name"});
    const auto id = fieldText(f[0]);
    if (!id) continue;
    CategoryRecord c;
    c.id = b_.addExtra({*id});
    const auto name = fieldText(f[1]);
    // A category without a usable name shows its id as its name, sharing the same stored field.
    c.name = name ? b_.addExtra({*name}) : c.id;
    c.kind = static_cast<std::uint8_t>(kind);
    b_.categories().push_back(c);
  }
  return {};
}

std::string XtreamCatalogBuilder::addList(Kind kind, const std::string& body, std::size_t maxEntries) {
  // The lent parser keeps its buffers from list to list. The spare capacity of `body` is passed as
  // room, so a padded body is parsed in place.
  Answer answer(parser_.get());
  parseAnswer(body, answer, body.capacity() - body.size());
  if (answer.bad) return "bad_data";
  if (!answer.root || answer.root->type() != element_type::ARRAY) return {};
  const simdjson::dom::array list(*answer.root);
  // The page counts the list's records (its objects) before it maps any of them.
  std::size_t records = 0;
  for (element e : list) records += e.type() == element_type::OBJECT ? 1 : 0;
  // The check comes before any record is stored, so a list that would pass maxEntries adds
  // nothing. Entries that are not objects are not counted.
  if (b_.items().size() + records > maxEntries) return "too_large";
  b_.items().reserve(b_.items().size() + records);
  // Ids, names and addresses take about half a record's JSON; growing the
  // region once costs less than doubling it (each new page is touched).
  b_.reserveExtra(b_.extraSize() + body.size() / 2);

  // An absent value is stored as an empty FieldRef instead of an empty string.
  auto put = [&](const std::optional<std::string>& value) { return value ? b_.addExtra({*value}) : FieldRef{}; };
  for (element e : list) {
    if (e.type() != element_type::OBJECT) continue;
    ItemRecord r;
    if (kind == Kind::Live) {
      const auto f = fieldsOf<6>(e, {"stream_id", "name", "stream_icon", "category_id", "num", "epg_channel_id"});
      const auto id = fieldText(f[0]);
      if (!id) continue;
      r.kind = static_cast<std::uint8_t>(Kind::Live);
      r.fields[kId] = b_.addExtra({*id});
      r.fields[kName] = put(fieldText(f[1]).value_or(*id));
      r.fields[kLogo] = put(acceptHttpUrl(fieldText(f[2])));
      r.fields[kCat] = put(fieldText(f[3]));
      // The address has the form base/live/user/pass/ID.EXT; the id is used as the provider wrote
      // it and is not encoded.
      r.fields[kUrl] = b_.addExtra({base_, "/live/", user_, "/", pass_, "/", *id, ".", liveExtension_});
      const auto num = fieldText(f[4]);
      const double n = num ? jsNumber(*num) : NAN;
      // num is kept only when it is finite and above zero; "0", "abc" or an absent field leave
      // kHasNum unset.
      if (std::isfinite(n) && n > 0) {
        r.num = n;
        r.flags |= ItemRecord::kHasNum;
      }
      r.fields[kEpg] = put(fieldText(f[5]));
      // tv_archive 1: tv_archive_duration whole days of at least 1, cut to kMaxArchiveDays.
      const auto archive = fieldsOf<2>(e, {"tv_archive", "tv_archive_duration"});
      const auto flag = fieldText(archive[0]);
      // tv_archive must read as the number 1 ("1", " 1 " or 1). A duration of "7.9" is cut to 7
      // days and capped at kMaxArchiveDays; anything below 1 gives no archive.
      if (flag && jsNumber(*flag) == 1) {
        const auto duration = fieldText(archive[1]);
        const double days = duration ? std::trunc(jsNumber(*duration)) : NAN;
        if (std::isfinite(days) && days >= 1) {
          r.archiveDays = static_cast<std::int32_t>(std::min<double>(days, kMaxArchiveDays));
          r.flags |= ItemRecord::kHasArchive;
        }
      }
    } else if (kind == Kind::Movie) {
      const auto f = fieldsOf<6>(e, {"stream_id", "name", "stream_icon", "category_id", "container_extension", "year"});
      const auto id = fieldText(f[0]);
      if (!id) continue;
      const std::string name = fieldText(f[1]).value_or(*id);
      r.kind = static_cast<std::uint8_t>(Kind::Movie);
      r.fields[kId] = b_.addExtra({*id});
      r.fields[kName] = b_.addExtra({name});
      r.fields[kLogo] = put(acceptHttpUrl(fieldText(f[2])));
      r.fields[kCat] = put(fieldText(f[3]));
      r.fields[kUrl] =
          b_.addExtra({base_, "/movie/", user_, "/", pass_, "/", *id, ".", fieldText(f[4]).value_or("mp4")});
      auto year = fieldText(f[5]);
      // An absent year is taken from a "(dddd)" in the name, which itself may be the id.
      if (!year) year = yearInName(name);
      r.fields[kYear] = put(year);
      r.fields[kRating] = put(fieldText(fieldsOf<1>(e, {"rating"})[0]));
    } else {
      const auto f =
          fieldsOf<8>(e, {"series_id", "name", "cover", "category_id", "releaseDate", "year", "rating", "plot"});
      const auto id = fieldText(f[0]);
      if (!id) continue;
      r.kind = static_cast<std::uint8_t>(Kind::Series);
      r.fields[kId] = b_.addExtra({*id});
      r.fields[kName] = put(fieldText(f[1]).value_or(*id));
      r.fields[kLogo] = put(acceptHttpUrl(fieldText(f[2])));
      r.fields[kCat] = put(fieldText(f[3]));
      const auto released = fieldText(f[4]);
      // A usable releaseDate gives its first four UTF-16 units and wins over year. An empty or
      // "null" releaseDate falls back to year.
      r.fields[kYear] = released ? b_.addExtra({firstUnits(*released, 4)}) : put(fieldText(f[5]));
      r.fields[kRating] = put(fieldText(f[6]));
      r.fields[kPlot] = put(fieldText(f[7]));
      r.fields[kSeriesKey] = r.fields[kId];
    }
    b_.items().push_back(r);
  }
  return {};
}

BuildResult XtreamCatalogBuilder::finish(const CatalogMeta& meta) {
  // tooLarge is checked before emptiness, so a catalog that grew too large reports too_large even
  // if it has items.
  if (b_.tooLarge()) return {nullptr, "too_large"};
  if (b_.items().empty()) return {nullptr, "empty_playlist"};
  return {std::make_shared<const Catalog>(b_.finish("xtream", meta)), {}};
}

BuildResult buildXtreamCatalog(const XtreamSource& source, std::string_view liveExtension, const XtreamAnswers& answers,
                               const CatalogMeta& meta) {
  XtreamCatalogBuilder builder(source, std::string(liveExtension));
  // Categories are read before lists and each in page order (live, movies, series). The first
  // failure ends the build with nothing kept.
  const std::pair<const std::string*, Kind> categoryLists[] = {{&answers.liveCategories, Kind::Live},
                                                               {&answers.vodCategories, Kind::Movie},
                                                               {&answers.seriesCategories, Kind::Series}};
  for (const auto& [body, kind] : categoryLists) {
    if (auto failure = builder.addCategories(kind, *body); !failure.empty()) return {nullptr, failure};
  }
  const std::pair<const std::string*, Kind> lists[] = {
      {&answers.liveStreams, Kind::Live}, {&answers.vodStreams, Kind::Movie}, {&answers.series, Kind::Series}};
  for (const auto& [body, kind] : lists) {
    if (auto failure = builder.addList(kind, *body); !failure.empty()) return {nullptr, failure};
  }
  return builder.finish(meta);
}

}  // namespace veldra::content

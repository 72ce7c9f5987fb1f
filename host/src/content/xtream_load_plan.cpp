/*
 * Runs one Xtream account load as a series of steps that the caller drives. first() names the
 * account check. The caller fetches url(call) and hands each answer to answered(), which returns
 * the calls to start next. The account answer creates the catalog builder. The three category
 * bodies wait in categories_ until all have arrived, and the stream lists then follow one at a
 * time, with the series list finishing the catalog. outcome_ is set only once, by the first
 * failure or by the finished catalog, and every answer after that is ignored.
 */
#include "xtream_load_plan.h"

#include <utility>

namespace veldra::content {
namespace {

// application/x-www-form-urlencoded, as URLSearchParams writes a query: UTF-8
// bytes, space as '+', A–Z a–z 0–9 * - . _ kept, everything else %XX.
void appendFormEncoded(std::string& out, std::string_view text) {
  // Each byte becomes two digits from this table, high nibble first: '@' (0x40) gives "%40" and
  // '&' (0x26) gives "%26". A credential therefore cannot add or split query parameters.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Indexed by Call, so its order must match the enum. The account check (kAccount, 0) has no
// action, and url() leaves the action parameter out for it.
constexpr std::string_view kActions[XtreamLoadPlan::kCallCount] = {
    {},
    "get_live_categories",
    "get_vod_categories",
    "get_series_categories",
    "get_live_streams",
    "get_vod_streams",
    "get_series",
};
// Shared by category and stream lists: call - kLiveCategories and call - kLiveStreams both turn
// positions 0, 1 and 2 into Live, Movie and Series.
constexpr Kind kKinds[3] = {Kind::Live, Kind::Movie, Kind::Series};

// The load state of an account check that refused the account, or found no account.
LoadOutcome accountFailure(const std::string& code) {
  // Only the auth and expiry codes get states of their own; any other code becomes "invalid".
  if (code == "xtream_auth") return {"auth_failed", code, nullptr, std::nullopt};
  if (code == "xtream_expired") return {"expired", code, nullptr, std::nullopt};
  return {"invalid", code, nullptr, std::nullopt};  // not_xtream, bad_data
}

}  // namespace

// Tests run in a fixed order. A timeout wins over any status. A non-2xx status comes next: 404
// gives invalid "http_404", 503 gives unreachable "http_503". Then TooLarge is checked, so a 200
// that was cut off for size gives "too_large". Any other non-Body end, or a status of 0, gives
// unreachable "fetch_failed".
std::optional<LoadOutcome> failureOfFetch(const Fetched& fetched) {
  using End = Fetched::End;
  if (fetched.end == End::Timeout) return LoadOutcome{"unreachable", "timeout", nullptr, std::nullopt};
  const int status = fetched.status;
  if (status != 0 && (status < 200 || status > 299)) {
    const char* state = status == 401 || status == 403 ? "auth_failed" : status >= 500 ? "unreachable" : "invalid";
    return LoadOutcome{state, "http_" + std::to_string(status), nullptr, std::nullopt};
  }
  if (fetched.end == End::TooLarge) return LoadOutcome{"invalid", "too_large", nullptr, std::nullopt};
  if (fetched.end != End::Body || status == 0) return LoadOutcome{"unreachable", "fetch_failed", nullptr, std::nullopt};
  return std::nullopt;
}

XtreamLoadPlan::XtreamLoadPlan(XtreamSource source, std::string liveFormat, std::size_t maxEntries,
                               std::string sourceHash, std::function<std::int64_t()> clockMs)
    : source_(std::move(source)),
      liveFormat_(std::move(liveFormat)),
      maxEntries_(maxEntries),
      sourceHash_(std::move(sourceHash)),
      clockMs_(std::move(clockMs)) {}

std::string XtreamLoadPlan::url(Call call) const {
  std::string_view base = source_.serverUrl;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += "/player_api.php?username=";
  appendFormEncoded(out, source_.username);
  out += "&password=";
  appendFormEncoded(out, source_.password);
  if (!kActions[call].empty()) {
    out += "&action=";
    out += kActions[call];
  }
  return out;
}

std::vector<XtreamLoadPlan::Call> XtreamLoadPlan::fail(std::string state, std::string detail) {
  outcome_ = LoadOutcome{std::move(state), std::move(detail), nullptr, std::nullopt};
  return {};
}

std::vector<XtreamLoadPlan::Call> XtreamLoadPlan::answered(Call call, Fetched fetched) {
  // Category calls run side by side, so answers can still arrive after one of them has ended the
  // load.
  if (outcome_) return {};
  // Any call refused with 401 or 403 is a rejected login, as the page's client has it.
  if (fetched.status == 401 || fetched.status == 403) return fail("auth_failed", "xtream_auth");
  if (auto failure = failureOfFetch(fetched)) {
    outcome_ = std::move(failure);
    return {};
  }

  if (call == kAccount) {
    const XtreamAccount account = readXtreamAccount(fetched.body);
    if (!account.failure.empty()) {
      outcome_ = accountFailure(account.failure);
      return {};
    }
    expEpochSecs_ = account.expEpochSecs;
    builder_ =
        std::make_unique<XtreamCatalogBuilder>(source_, chooseLiveExtension(liveFormat_, account.allowedFormats));
    return {kLiveCategories, kVodCategories, kSeriesCategories};
  }

  // kAccount was handled above, so this branch covers exactly the three category calls.
  if (call <= kSeriesCategories) {
    // The three arrive in any order; the first failure ends the load, and the
    // categories are kept in their own order once all three are in.
    if (!xtreamAnswerIsJson(fetched.body)) return fail("invalid", "bad_data");
    categories_[call - kLiveCategories] = std::move(fetched.body);
    for (const auto& body : categories_) {
      // Returns no calls while another category answer is still outstanding.
      if (!body) return {};
    }
    for (std::size_t k = 0; k < categories_.size(); ++k) {
      if (auto failure = builder_->addCategories(kKinds[k], *categories_[k]); !failure.empty())
        return fail("invalid", failure);
      // Frees each body once the builder has read it.
      categories_[k].reset();
    }
    return {kLiveStreams};
  }

  // The stream lists arrive one at a time, and maxEntries_ bounds the catalog as it grows.
  if (auto failure = builder_->addList(kKinds[call - kLiveStreams], fetched.body, maxEntries_); !failure.empty()) {
    return fail("invalid", failure);
  }
  // The enum values are consecutive, so live streams lead to VOD streams and then to series.
  if (call != kSeries) return {static_cast<Call>(call + 1)};
  // The clock is read only here; with no clock the catalog is stamped 0.
  auto built = builder_->finish(CatalogMeta{sourceHash_, clockMs_ ? clockMs_() : 0});
  if (!built.catalog) return fail("invalid", built.failure);
  outcome_ = LoadOutcome{"ok", {}, std::move(built.catalog), expEpochSecs_};
  return {};
}

}  // namespace veldra::content

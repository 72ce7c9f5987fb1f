// Test helpers: an EventSink that records events and lets a test wait for
// one, and a look at the child processes of the test process.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host_api.h"

namespace veldra::test {

struct Recorded {
  std::string name;
  Json payload;
  std::chrono::steady_clock::time_point at;
};

// With VELDRA_PRINT_EVENTS set in the environment, every event is also
// written to standard error as it arrives (for demonstrations and debugging).
class RecordingSink final : public EventSink {
 public:
  void emitEvent(std::string_view name, Json payload) override {
    std::lock_guard lock(mutex_);
    if (print_)
      std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.dump().c_str());
    events_.push_back({std::string(name), std::move(payload), std::chrono::steady_clock::now()});
    cv_.notify_all();
  }

  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<Recorded> named(const std::string& name) const {
    std::vector<Recorded> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits until an event `name` whose payload satisfies `pred` has been
  // recorded (searching from event number `from`); answers it, or none after
  // `timeout`.
  template <typename Pred>
  std::optional<Recorded> waitWhere(const std::string& name, Pred pred,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                    std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<Recorded> found;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && pred(events_[i].payload)) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Recorded> waitFor(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                  std::size_t from = 0) {
    return waitWhere(
        name, [](const Json&) { return true; }, timeout, from);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  const bool print_ = std::getenv("VELDRA_PRINT_EVENTS") != nullptr;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
};

// Ids of the child processes of this process, zombies included (a child that
// was never waited for counts).
inline std::vector<long> childProcesses() {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(std::stol(entry.path().filename().string()));
  }
  return out;
}

}  // namespace veldra::test

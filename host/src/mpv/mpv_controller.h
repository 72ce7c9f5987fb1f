// The external player: launches mpv for a queue, talks to it over its JSON IPC
// endpoint and reports the session's progress as mpv-* events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host_api.h"
#include "protocol.h"

namespace veldra::mpv {

struct MpvControllerOptions {
  // Drives the 3-second throttle of mpv-progress.
  Clock clock = [] { return std::chrono::steady_clock::now(); };
  // Defaults: this process's id and the platform's runtime folder.
  std::optional<std::int64_t> processId;
  std::optional<std::filesystem::path> runtimeDir;
  // Switches the host's main window between full screen and not (mpv's
  // "vld-fullscreen" message). Called on a session's reader thread: the
  // shell must post the work to its main thread. May be empty.
  std::function<void()> toggleFullscreen;
  // Decides whether the process serving the endpoint may be trusted: `child`
  // is the id of the mpv process this controller started, `peer` the id of the
  // endpoint's server as the system reports it (none when it cannot tell).
  // Empty means the default: the peer must be the started process itself, so
  // another program that squats on the endpoint's name first (a named pipe is
  // open to any process of the session on Windows) never receives commands
  // and never feeds events. A refused peer is left alone: the session then
  // has no connection, as if mpv had never opened its endpoint.
  std::function<bool(std::int64_t child, std::optional<std::int64_t> peer)> acceptPeer;
};

class MpvController final : public ExternalPlayer {
 public:
  // `mpvDir` is the folder "mpv" beside the executable; mpv is
  // `mpvDir`/mpv.exe on Windows and `mpvDir`/mpv elsewhere. `events` must
  // outlive the controller.
  MpvController(EventSink& events, std::filesystem::path mpvDir, MpvControllerOptions options = {});
  // Stops the current session and waits for every session thread to end.
  ~MpvController() override;
  MpvController(const MpvController&) = delete;
  MpvController& operator=(const MpvController&) = delete;

  // All of these run on the host's main thread.
  bool available() override;
  Result<std::uint64_t> play(const MpvPlayArgs& args, const WindowPlacement& window) override;
  bool load(const std::string& url, const std::string& title) override;
  bool key(const std::string& key) override;
  bool osd(const std::string& text) override;
  void stop() override;

  std::filesystem::path executable() const;

 private:
  struct State;
  struct Session;
  static void converse(const Session& session);
  static void watch(const Session& session);
  struct SessionThreads {
    std::shared_ptr<std::atomic<int>> running;  // threads still running
    std::thread reader;
    std::thread watcher;
  };

  bool send(const std::string& line);
  void reapFinishedSessions();

  EventSink& events_;
  std::filesystem::path mpvDir_;
  MpvControllerOptions options_;
  std::shared_ptr<State> state_;
  std::atomic<std::uint64_t> nextSession_{1};
  std::vector<SessionThreads> sessions_;  // touched by the main thread only
};

}  // namespace veldra::mpv

// Lock order: there is none, because no thread ever holds two of these at
// once: State::connectionMutex (the connection slot), State::processMutex (the
// process slot) and each session's SessionProgress lock. The stop takes the
// connection lock, releases it, then takes the process lock; the watcher
// releases the process lock before it reads SessionProgress.
//
// Threads: commands and the stop run on the host's main thread; every session
// adds a reader (converse(): the IPC conversation) and a watcher (watch():
// polls the process every 300 ms and sends the session's one mpv-ended).
#include "mpv_controller.h"

#include <system_error>

#include "platform.h"

namespace veldra::mpv {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{10000};
constexpr std::chrono::milliseconds kConnectRetry{150};
constexpr std::chrono::milliseconds kWatchInterval{300};
constexpr std::size_t kReadBuffer = 8192;

// A lock that reports failure instead of throwing: a mutex that cannot be
// taken is "unusable" and callers take their documented fall-back.
std::unique_lock<std::mutex> acquire(std::mutex& m) {
  std::unique_lock<std::mutex> lock(m, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
  }
  return lock;
}

}  // namespace

struct MpvController::State {
  struct Connection {
    std::uint64_t session;
    platform::IpcConnection handle;
  };
  struct Process {
    std::uint64_t session;
    platform::ChildProcess process;
    std::string endpoint;
  };

  std::mutex connectionMutex;
  std::optional<Connection> connection;
  std::mutex processMutex;
  std::optional<Process> process;
  // The session that may still install a connection; 0 once stopped. Written
  // under connectionMutex (and by play before its threads start).
  std::atomic<std::uint64_t> current{0};
};

// What a session's reader and watcher share; each thread holds it until it
// ends, so it outlives the play() call that made it.
struct MpvController::Session {
  std::shared_ptr<State> state;
  EventSink& events;
  std::uint64_t id;
  std::string endpoint;
  std::int64_t childId;
  std::shared_ptr<SessionProgress> progress;
  std::shared_ptr<std::atomic<int>> running;  // the session's threads still running
  Clock clock;
  std::function<void()> toggleFullscreen;
  std::function<bool(std::int64_t, std::optional<std::int64_t>)> acceptPeer;
};

namespace {

// Counts a session thread out when it ends, on every return path, so that
// reapFinishedSessions() joins only threads that are done.
struct CountedOut {
  explicit CountedOut(std::atomic<int>& n) : running(n) {}
  CountedOut(const CountedOut&) = delete;
  CountedOut& operator=(const CountedOut&) = delete;
  ~CountedOut() { --running; }
  std::atomic<int>& running;
};

}  // namespace

// The reader: connects to the session's endpoint (retrying until mpv has
// opened it, the session is stopped or kConnectTimeout passes), checks the
// peer, sends the observations, shares a write handle through the
// connection slot, then translates what mpv says into events until the
// connection ends.
void MpvController::converse(const Session& s) {
  CountedOut done{*s.running};
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  std::optional<platform::IpcConnection> conn;
  for (;;) {
    auto c = platform::IpcConnection::connect(s.endpoint);
    if (c) {
      conn.emplace(std::move(c.value()));
      break;
    }
    if (s.state->current != s.id || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kConnectRetry);
  }
  const auto peer = conn->peerProcessId();
  if (!(s.acceptPeer ? s.acceptPeer(s.childId, peer) : (peer && *peer == s.childId))) return;
  auto writer = conn->duplicate();
  if (!writer) return;
  auto forSlot = conn->duplicate();
  // The observations go out before the connection is shared, so that no
  // command of another thread can interleave with them.
  for (const auto& p : kObserved) {
    if (!writer.value().writeAll(observeLine(p.id, p.name))) return;
  }
  if (!writer.value().writeAll(loadedProbeLine())) return;
  if (forSlot) {
    auto lock = acquire(s.state->connectionMutex);
    // A session stopped meanwhile must not take the slot back.
    if (lock.owns_lock() && s.state->current == s.id) {
      s.state->connection.emplace(State::Connection{s.id, std::move(forSlot.value())});
    }
  }

  SessionTranslator translator(s.id, *s.progress, s.events, s.clock, s.toggleFullscreen);
  LineSplitter splitter;
  char buffer[kReadBuffer];
  for (;;) {
    std::size_t n = 0;
    if (conn->read(buffer, sizeof buffer, n) != platform::IpcConnection::ReadStatus::Data) return;
    bool go = splitter.feed(std::string_view(buffer, n), [&](std::string_view line) {
      return translator.handleLine(line) == SessionTranslator::Outcome::Continue;
    });
    if (!go) return;
  }
}

// The watcher: polls the session's process every kWatchInterval until it has
// ended or another session (or a stop) took the process slot, then sends the
// session's one mpv-ended with the exit code when it saw the exit itself.
void MpvController::watch(const Session& s) {
  CountedOut done{*s.running};
  std::optional<int> exitCode;
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    auto lock = acquire(s.state->processMutex);
    if (!lock.owns_lock()) return;
    if (s.state->process && s.state->process->session == s.id) {
      auto exit = s.state->process->process.poll();
      if (!exit) continue;
      exitCode = exit->code;
      platform::removeEndpoint(s.state->process->endpoint);
      s.state->process.reset();
    }
    break;
  }
  auto report = s.progress->snapshot();
  report.exitCode = exitCode;
  s.events.emitEvent("mpv-ended", toJson(report));
}

MpvController::MpvController(EventSink& events, std::filesystem::path mpvDir, MpvControllerOptions options)
    : events_(events), mpvDir_(std::move(mpvDir)), options_(std::move(options)), state_(std::make_shared<State>()) {}

MpvController::~MpvController() {
  stop();
  for (auto& s : sessions_) {
    if (s.reader.joinable()) s.reader.join();
    if (s.watcher.joinable()) s.watcher.join();
  }
}

std::filesystem::path MpvController::executable() const { return platform::executableIn(mpvDir_, "mpv"); }

bool MpvController::available() {
  std::error_code ec;
  return std::filesystem::is_regular_file(executable(), ec);
}

void MpvController::stop() {
  {
    auto lock = acquire(state_->connectionMutex);
    if (lock.owns_lock()) {
      state_->current = 0;
      if (state_->connection) {
        // Also wakes the reader, which holds its own handles to the same
        // connection.
        state_->connection->handle.shutdown();
        state_->connection.reset();
      }
    }
  }
  auto lock = acquire(state_->processMutex);
  if (!lock.owns_lock()) return;
  if (auto p = std::exchange(state_->process, std::nullopt)) {
    p->process.terminate();
    platform::removeEndpoint(p->endpoint);
  }
}

Result<std::uint64_t> MpvController::play(const MpvPlayArgs& args, const WindowPlacement& window) {
  using R = Result<std::uint64_t>;
  if (args.items.size() < kMinItems || args.items.size() > kMaxItems) return R::failure("no items");
  auto isFile = [](std::string_view p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::pathFromUtf8(p), ec);
  };
  for (const auto& item : args.items) {
    if (!acceptEntryUrl(item.url, platform::isAbsolutePath, isFile)) return R::failure("unsupported URL");
  }
  if (!available()) return R::failure("mpv not installed");

  stop();
  reapFinishedSessions();

  const std::uint64_t session = nextSession_.fetch_add(1);
  std::filesystem::path runtime;
  if (options_.runtimeDir) {
    runtime = *options_.runtimeDir;
  } else {
    auto dir = platform::runtimeDir();
    if (!dir) return R::failure("mpv did not start: " + dir.error());
    runtime = dir.value();
  }
  const std::string endpoint =
      platform::ipcEndpoint(runtime, options_.processId.value_or(platform::processId()), session);

  std::optional<std::string> inputConf;
  {
    std::error_code ec;
    auto conf = mpvDir_ / "portable_config" / "input-live.conf";
    if (std::filesystem::is_regular_file(conf, ec)) inputConf = platform::pathToUtf8(conf);
  }
  auto argv = buildArguments(args, endpoint, inputConf, window);

  // A killed host of the same process id may have left this endpoint behind.
  platform::removeEndpoint(endpoint);
  auto child = platform::ChildProcess::spawn(executable(), argv);
  if (!child) return R::failure("mpv did not start: " + child.error());
  const std::int64_t childId = child.value().id();

  {
    auto lock = acquire(state_->processMutex);
    if (!lock.owns_lock()) return R::failure("state");  // `child` terminates the process
    state_->process = State::Process{session, std::move(child.value()), endpoint};
  }
  state_->current = session;

  auto shared = std::make_shared<const Session>(
      Session{state_, events_, session, endpoint, childId, std::make_shared<SessionProgress>(session),
              std::make_shared<std::atomic<int>>(2), options_.clock, options_.toggleFullscreen, options_.acceptPeer});
  SessionThreads threads;
  threads.running = shared->running;
  try {
    threads.reader = std::thread([shared] { converse(*shared); });
    threads.watcher = std::thread([shared] { watch(*shared); });
  } catch (const std::system_error& e) {
    // Without its threads the session cannot be supervised: it is stopped.
    stop();
    if (threads.reader.joinable()) threads.reader.join();
    return R::failure(std::string("mpv did not start: ") + e.what());
  }

  sessions_.push_back(std::move(threads));
  return session;
}

void MpvController::reapFinishedSessions() {
  std::erase_if(sessions_, [](SessionThreads& s) {
    if (*s.running != 0) return false;
    s.reader.join();
    s.watcher.join();
    return true;
  });
}

bool MpvController::send(const std::string& line) {
  auto lock = acquire(state_->connectionMutex);
  if (!lock.owns_lock() || !state_->connection) return false;
  return state_->connection->handle.writeAll(line);
}

bool MpvController::load(const std::string& url, const std::string& title) {
  if (!isWebAddress(url)) return false;
  return send(loadfileLine(url, title));
}

bool MpvController::key(const std::string& key) {
  if (!isAcceptedKey(key)) return false;
  return send(keypressLine(key));
}

bool MpvController::osd(const std::string& text) { return send(osdLine(text)); }

}  // namespace veldra::mpv

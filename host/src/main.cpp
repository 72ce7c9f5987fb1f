// Process entry: wires the host's libraries together and runs the event loop.
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/assets.h"
#include "app/commands.h"
#include "app/startup.h"
#include "local_videos.h"
#include "mpv_controller.h"
#include "platform.h"
#include "shell/secret_store.h"
#include "shell/shell.h"
#include "veldra/service/service.h"

namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

// The web engine refuses to run as root with its sandbox on; we do not switch
// the sandbox off on the user's behalf.
bool rootWithoutSandboxOptOut() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
#endif
}

// Test-only commands, registered when VELDRA_TEST_HOOKS=1:
// "test_emit_from_thread" emits `count` "test-thread-event" events from a
// worker thread, numbered from 0; "test_drop_files" drops `paths` on the view.
void registerTestHooks(veldra::app::CommandRegistry& registry, veldra::EventSink& events,
                       veldra::shell::MainWindow*& window) {
  registry.allow(std::string(veldra::app::kMainWindow), "test_drop_files");
  registry.add("test_drop_files", [&window](const veldra::Json& args, veldra::app::Reply reply) {
    std::vector<std::string> paths;
    if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
      for (const auto& p : *it) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    if (window) window->simulateDrop(paths);
    reply(veldra::Json(nullptr));
  });
  registry.allow(std::string(veldra::app::kMainWindow), "test_emit_from_thread");
  registry.add("test_emit_from_thread", [&events](const veldra::Json& args, veldra::app::Reply reply) {
    const int count = args.contains("count") && args["count"].is_number_integer() ? args["count"].get<int>() : 1;
    QThreadPool::globalInstance()->start([&events, count] {
      for (int i = 0; i < count; ++i) events.emitEvent("test-thread-event", veldra::Json{{"seq", i}});
    });
    reply(veldra::Json(nullptr));
  });
}

// The playlist service the page talks to: an external one when configured
// (environment VELDRA_SERVICE_URL, else the build setting), otherwise the
// embedded one on 127.0.0.1 with its data in the user's data folder.
class PlaylistService {
 public:
  explicit PlaylistService(const QString& dataDir) {
    QString external = qEnvironmentVariable("VELDRA_SERVICE_URL");
    if (external.isEmpty()) external = QStringLiteral(VELDRA_SERVICE_URL);
    if (!external.isEmpty()) {
      baseUrl_ = external.toStdString();
      return;
    }
    auto started = veldra::service::Server::start(
        veldra::service::embeddedConfig(std::filesystem::path(dataDir.toStdString()) / "service"));
    if (!started.server) {
      error_ = "playlist service unavailable: " + started.error;
      std::fprintf(stderr, "VELDRA PLAYER: %s\n", error_.c_str());
      return;
    }
    server_ = std::move(started.server);
    baseUrl_ = server_->baseUrl();
  }
  void stop() {
    if (server_) server_->stop();
  }
  void registerCommand(veldra::app::CommandRegistry& registry) {
    registry.allow(std::string(veldra::app::kMainWindow), "service_base_url");
    registry.add("service_base_url", [this](const veldra::Json&, veldra::app::Reply reply) {
      if (baseUrl_.empty()) return reply(veldra::Result<veldra::Json>::failure(error_));
      reply(veldra::Json(baseUrl_));
    });
  }

 private:
  std::unique_ptr<veldra::service::Server> server_;
  std::string baseUrl_;
  std::string error_;
};

// The user's Videos, Downloads and Desktop folders, in that order (the
// platform's known folders; XDG user folders on Linux). Unresolved ones are
// left out.
std::vector<std::filesystem::path> localVideoRoots() {
  std::vector<std::filesystem::path> roots;
  for (auto location : {QStandardPaths::MoviesLocation, QStandardPaths::DownloadLocation, QStandardPaths::DesktopLocation}) {
    const QString dir = QStandardPaths::writableLocation(location);
    if (!dir.isEmpty()) roots.emplace_back(dir.toStdString());
  }
  return roots;
}

}  // namespace

int main(int argc, char** argv) {
  if (rootWithoutSandboxOptOut()) {
    std::fprintf(stderr,
                 "VELDRA PLAYER: running as root, and the web engine refuses to start as root with its "
                 "sandbox on. Run as a normal user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to accept running "
                 "without the sandbox.\n");
    return 1;
  }
  // The engine reads its switches when the application object is created.
  const std::string flags =
      veldra::app::appendSwitches(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(),
                                  veldra::app::kWebViewArguments);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
  veldra::shell::registerAssetScheme();

  // 1. The application with the shell's defaults.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("veldra-player"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(veldra::app::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(veldra::app::kVersion));
  QApplication::setOrganizationDomain(QStringLiteral("veldra.app"));
  QApplication::setDesktopFileName(QString::fromUtf8(veldra::app::kAppId));
  QApplication::setWindowIcon(veldra::shell::appIcon());
  veldra::shell::chooseSceneGraphRenderer();
  // A termination request from outside ends the event loop as closing the
  // window does, so that the exit hook (step 8) still stops mpv and the service.
  std::unique_ptr<QSocketNotifier> terminationWatch;
  if (const auto requests = veldra::platform::terminationRequests()) {
    terminationWatch = std::make_unique<QSocketNotifier>(*requests, QSocketNotifier::Read);
    QObject::connect(terminationWatch.get(), &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  }

  // 2-4. The bridge, the external player's state and the commands. The
  // window operations refer to the window created in step 6; commands only
  // run once the page exists, so the pointer is set by then.
  veldra::shell::MainWindow* window = nullptr;
  veldra::app::CommandRegistry registry;
  auto bridge = std::make_unique<veldra::shell::Bridge>(registry, std::string(veldra::app::kMainWindow), nullptr);
  veldra::mpv::MpvControllerOptions mpvOptions;
  mpvOptions.toggleFullscreen = [&window, &bridge] {
    // Called on a session thread: the window is touched on the main thread.
    QMetaObject::invokeMethod(bridge.get(), [&window] {
      if (window) window->setFullscreen(!window->isFullScreen());
    }, Qt::QueuedConnection);
  };
  const std::filesystem::path exeDir(QCoreApplication::applicationDirPath().toStdString());
  veldra::mpv::MpvController player(*bridge, exeDir / "mpv", mpvOptions);
  veldra::app::WindowOps windowOps{
      [&window] { return window ? window->placement() : veldra::WindowPlacement{}; },
      [&window] { return window != nullptr && window->isFullScreen(); },
      [&window](bool on) {
        if (window) window->setFullscreen(on);
      },
      [&window](const veldra::Json& options, veldra::app::Reply reply) {
        if (!window) return reply(veldra::Json(nullptr));
        window->openFileDialog(options, std::move(reply));
      }};
  veldra::app::registerHostCommands(
      registry, player, windowOps, [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
      [roots = localVideoRoots()] { return veldra::Result<std::vector<veldra::LocalVideo>>(veldra::files::scanLocalVideos(roots)); });
  veldra::shell::SecretStore secrets(QString::fromUtf8(veldra::app::kAppId));
  veldra::shell::registerSecretCommands(registry, secrets);
  if (qEnvironmentVariable("VELDRA_TEST_HOOKS") == QStringLiteral("1")) registerTestHooks(registry, *bridge, window);

  // 5. Configuration and the asset table, assembled on a thread with an
  // 8 MiB stack.
  std::optional<veldra::shell::WindowConfig> config;
  std::span<const veldra::app::EmbeddedAsset> assets;
  if (!veldra::app::runOnThreadWithStack(8u << 20, [&] {
        config = veldra::shell::mainWindowConfig();
        assets = veldra::app::embeddedAssets();
      })) {
    fatal("unable to create thread with 8MiB stack");
  }

  // 6. Build: profile, asset scheme, bridge, window.
  const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dataDir.isEmpty() || !QDir().mkpath(dataDir) || !config || veldra::app::findAsset(assets, "/index.html") == nullptr) {
    fatal("error while building VELDRA PLAYER");
  }
  auto* profile = new QWebEngineProfile(QStringLiteral("veldra"), &app);
  profile->setPersistentStoragePath(dataDir + QStringLiteral("/webengine"));
  profile->setCachePath(dataDir + QStringLiteral("/webengine-cache"));
  profile->installUrlSchemeHandler(veldra::shell::kScheme, new veldra::shell::AssetSchemeHandler(assets, profile));

  profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  PlaylistService service(dataDir);
  service.registerCommand(registry);
  auto mainWindow = std::make_unique<veldra::shell::MainWindow>(*config, profile, *bridge);
  window = mainWindow.get();

  // 8. Exit hook: stop the external player exactly as mpv_stop does, then let
  // pending background work finish before the bridge goes away.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&player, &service] {
    player.stop();
    QThreadPool::globalInstance()->waitForDone();
    service.stop();
  });

  // 7. Run.
  mainWindow->show();
  mainWindow->activateWindow();
  mainWindow->loadPage();
  const int rc = QApplication::exec();
  window = nullptr;
  mainWindow.reset();
  return rc;
}

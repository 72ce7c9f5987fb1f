// Process entry: main() is the start-up in order, one named step per line;
// each step is a function below.
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/assets.h"
#include "app/commands.h"
#include "app/startup.h"
#include "catalog_host.h"
#include "extra_commands.h"
#include "guide_service.h"
#include "local_videos.h"
#include "mpv_controller.h"
#include "platform.h"
#include "playlist_service.h"
#include "shell/app_shell.h"
#include "shell/secret_store.h"
#include "shell/shell.h"

namespace {

using veldra::app::CommandRegistry;
using veldra::catalog_host::CatalogHost;
using veldra::mpv::MpvController;
using veldra::playlist::PlaylistService;
using veldra::shell::AppShell;
using veldra::shell::SecretStore;

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

// The web engine refuses to run as root with its sandbox on; we do not switch
// the sandbox off on the user's behalf, and say so instead.
bool refusedAsRootWithSandbox() {
  if (!veldra::platform::runsAsRoot() || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) return false;
  std::fprintf(stderr,
               "VELDRA PLAYER: running as root, and the web engine refuses to start as root with its "
               "sandbox on. Run as a normal user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to accept running "
               "without the sandbox.\n");
  return true;
}

// The engine reads its switches, and the custom scheme must be known, when the
// application object is created: both happen before it.
void prepareWebEngine() {
  const std::string flags = veldra::app::appendSwitches(
      qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(), veldra::app::kWebViewArguments);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
  veldra::shell::registerAssetScheme();
}

void describeApplication() {
  QApplication::setApplicationName(QStringLiteral("veldra-player"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(veldra::app::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(veldra::app::kVersion));
  QApplication::setOrganizationDomain(QStringLiteral("veldra.app"));
  QApplication::setDesktopFileName(QString::fromUtf8(veldra::app::kAppId));
  QApplication::setWindowIcon(veldra::shell::appIcon());
  veldra::shell::chooseSceneGraphRenderer();
}

// A termination request from outside ends the event loop as closing the
// window does, so that stopOnQuit's hook still stops mpv and the service.
std::unique_ptr<QSocketNotifier> quitOnTerminationRequest() {
  const auto requests = veldra::platform::terminationRequests();
  if (!requests) return nullptr;
  auto watch = std::make_unique<QSocketNotifier>(*requests, QSocketNotifier::Read);
  QObject::connect(watch.get(), &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  return watch;
}

struct PageSetup {
  veldra::shell::WindowConfig config;
  std::span<const veldra::app::EmbeddedAsset> assets;
};

// The window configuration and the asset table, assembled on a thread with an
// 8 MiB stack; the table must hold the page's entry point.
PageSetup assemblePage() {
  std::optional<veldra::shell::WindowConfig> config;
  std::span<const veldra::app::EmbeddedAsset> assets;
  if (!veldra::platform::runOnThreadWithStack(8u << 20, [&] {
        config = veldra::shell::mainWindowConfig();
        assets = veldra::app::embeddedAssets();
      })) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!config || veldra::app::findAsset(assets, "/index.html") == nullptr) fatal("error while building VELDRA PLAYER");
  return PageSetup{*config, assets};
}

QString userDataDir() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dir.isEmpty() || !QDir().mkpath(dir)) fatal("error while building VELDRA PLAYER");
  return dir;
}

std::filesystem::path besideExecutable(const char* name) {
  return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / name;
}

// mpv's "vld-fullscreen" arrives on a session thread: the window is switched
// on the GUI thread.
veldra::mpv::MpvControllerOptions playerOptions(AppShell& shell) {
  veldra::mpv::MpvControllerOptions options;
  options.toggleFullscreen = [&shell] {
    shell.post([&shell] { shell.window().setFullscreen(!shell.window().isFullScreen()); });
  };
  return options;
}

void reportServiceTrouble(const PlaylistService& service) {
  if (!service.error().empty()) std::fprintf(stderr, "VELDRA PLAYER: %s\n", service.error().c_str());
}

// The user's Videos, Downloads and Desktop folders, in that order (the
// platform's known folders; XDG user folders on Linux). Unresolved ones are
// left out.
std::vector<std::filesystem::path> localVideoRoots() {
  std::vector<std::filesystem::path> roots;
  for (auto location :
       {QStandardPaths::MoviesLocation, QStandardPaths::DownloadLocation, QStandardPaths::DesktopLocation}) {
    const QString dir = QStandardPaths::writableLocation(location);
    if (!dir.isEmpty()) roots.emplace_back(dir.toStdString());
  }
  return roots;
}

// The playlists' programme guides, each stored under the data folder's
// "guide" folder; their state goes to the page as events.
std::unique_ptr<veldra::guide::GuideService> openGuides(AppShell& shell, const QString& dataDir) {
  veldra::guide::GuideServiceOptions options;
  options.dataDir = std::filesystem::path(dataDir.toStdString()) / "guide";
  options.events = &shell.events();
  return std::make_unique<veldra::guide::GuideService>(std::move(options));
}

void registerGuideCommands(CommandRegistry& registry, veldra::guide::GuideService& guides) {
  guides.registerCommands(registry,
                          [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); });
}

void registerCommands(CommandRegistry& registry, AppShell& shell, MpvController& player, SecretStore& secrets,
                      const PlaylistService& service) {
  veldra::app::registerHostCommands(
      registry, player, shell.windowOps(),
      [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
      [roots = localVideoRoots()] {
        return veldra::Result<std::vector<veldra::LocalVideo>>(veldra::files::scanLocalVideos(roots));
      });
  veldra::shell::registerSecretCommands(registry, secrets);
  service.registerCommand(registry);
  veldra::registerExtraCommands(registry, shell);
}

// The host holds the catalogs (cache files in the user's data folder) and the
// page asks it for windows, unless it is started with VELDRA_HOST_CATALOG=0:
// then the page loads and stores catalogs itself (kept for side-by-side
// benchmarks and for tests of that path). "catalog_host_enabled" tells the
// page which. Made after the shell, so that on the way out the host stops
// (and answers the loads under way) while the bridge is still there.
std::unique_ptr<CatalogHost> offerCatalogs(CommandRegistry& registry, AppShell& shell, const QString& dataDir) {
  const bool on = qEnvironmentVariable("VELDRA_HOST_CATALOG") != QLatin1String("0");
  registry.grant(veldra::app::kMainWindow, "catalog_host_enabled",
                 [on](const veldra::Json&, veldra::app::Reply reply) { reply(veldra::Json(on)); });
  if (!on) return nullptr;
  auto catalogs = std::make_unique<CatalogHost>(
      shell.events(),
      veldra::catalog_host::CatalogHostOptions{std::filesystem::path(dataDir.toStdString()) / "catalogs"});
  catalogs->registerCommands(registry);
  return catalogs;
}

// On quit: stop the external player exactly as mpv_stop does, let pending
// background work finish (it answers through the bridge), then stop the
// service.
void stopOnQuit(QApplication& app, MpvController& player, PlaylistService& service) {
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&player, &service] {
    player.stop();
    QThreadPool::globalInstance()->waitForDone();
    service.stop();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (refusedAsRootWithSandbox()) return 1;
  prepareWebEngine();
  QApplication app(argc, argv);
  describeApplication();
  const auto terminationWatch = quitOnTerminationRequest();
  const PageSetup page = assemblePage();
  const QString dataDir = userDataDir();
  CommandRegistry registry;
  AppShell shell(registry, page.config, page.assets, dataDir);
  MpvController player(shell.events(), besideExecutable("mpv"), playerOptions(shell));
  SecretStore secrets(QString::fromUtf8(veldra::app::kAppId));
  PlaylistService service(veldra::playlist::configuredServiceAddress(),
                          std::filesystem::path(dataDir.toStdString()) / "service");
  reportServiceTrouble(service);
  registerCommands(registry, shell, player, secrets, service);
  const auto guides = openGuides(shell, dataDir);
  registerGuideCommands(registry, *guides);
  const auto catalogs = offerCatalogs(registry, shell, dataDir);
  stopOnQuit(app, player, service);
  shell.onRendererGone([&player] { player.stop(); });
  shell.open();
  return QApplication::exec();
}

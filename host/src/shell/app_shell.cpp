/*
 * Builds the web profile, the bridge and the main window in that order, then gives the host access
 * to the window: windowOps wraps window calls in lambdas, post queues work onto the window's
 * thread, and open shows the window before loading the page.
 */
#include "app_shell.h"

#include <QMetaObject>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace veldra::shell {

AppShell::AppShell(const app::CommandRegistry& registry, const WindowConfig& config,
                   std::span<const app::EmbeddedAsset> assets, const QString& dataDir)
    : profile_(std::make_unique<QWebEngineProfile>(QStringLiteral("veldra"))),
      bridge_(std::make_unique<Bridge>(registry, std::string(app::kMainWindow), nullptr)) {
  profile_->setPersistentStoragePath(dataDir + QStringLiteral("/webengine"));
  profile_->setCachePath(dataDir + QStringLiteral("/webengine-cache"));
  // The handler is parented to the profile, so Qt deletes it together with the profile.
  profile_->installUrlSchemeHandler(kScheme, new AssetSchemeHandler(assets, profile_.get()));
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  window_ = std::make_unique<MainWindow>(config, profile_.get(), *bridge_);
}

AppShell::~AppShell() = default;

app::WindowOps AppShell::windowOps() {
  MainWindow* w = window_.get();
  // Each lambda holds the raw window pointer, so these ops stay usable only while window_ exists.
  return app::WindowOps{[w] { return w->placement(); }, [w] { return w->isFullScreen(); },
                        [w](bool on) { w->setFullscreen(on); },
                        [w](const Json& options, app::Reply reply) { w->openFileDialog(options, std::move(reply)); }};
}

void AppShell::post(std::function<void()> work) {
  // Queued on the window object, so the functor runs in the window's thread's event loop even when
  // post is called there.
  QMetaObject::invokeMethod(window_.get(), std::move(work), Qt::QueuedConnection);
}

void AppShell::open() {
  window_->show();
  window_->activateWindow();
  window_->loadPage();
}

}  // namespace veldra::shell

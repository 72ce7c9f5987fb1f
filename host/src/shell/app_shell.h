// The shell as one object: the web profile on the user's data folder, the
// scheme handler serving the embedded UI, the engine settings, the bridge to
// the page and the main window. main() builds one, registers the commands
// (which may use window() and events() from then on) and opens it.
#pragma once

#include <QString>
#include <memory>
#include <span>

#include "app/assets.h"
#include "app/commands.h"
#include "shell.h"

class QWebEngineProfile;

namespace veldra::shell {

class AppShell {
 public:
  // The profile keeps its storage under `dataDir`; `assets` must outlive the
  // shell; `registry` is what the page's calls go to, and may still be
  // filled until open().
  AppShell(const app::CommandRegistry& registry, const WindowConfig& config, std::span<const app::EmbeddedAsset> assets,
           const QString& dataDir);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  MainWindow& window() { return *window_; }
  // Events to the page; thread-safe.
  EventSink& events() { return *bridge_; }
  // The window operations the host commands use; valid while the shell lives.
  app::WindowOps windowOps();
  // Runs `work` on the GUI thread; callable from any thread while the shell
  // lives. Work still queued when the window goes is dropped.
  void post(std::function<void()> work);

  // `hook` runs on the GUI thread when the page's renderer died, before the
  // page is loaded again (see MainWindow::onRendererGone).
  void onRendererGone(std::function<void()> hook) { window_->onRendererGone(std::move(hook)); }

  // Shows and activates the window, then loads the page.
  void open();

 private:
  // Declared in the order they are built; destroyed the other way round, the
  // window (and its page) before the profile it uses.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace veldra::shell

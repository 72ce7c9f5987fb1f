// The desktop shell: the one main window with its web view, the custom scheme
// that serves the embedded UI, and the command/event bridge to the page.
// Everything here runs on the main (GUI) thread unless a method says otherwise.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/assets.h"
#include "app/commands.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace veldra::shell {

// Scheme and host of the page's origin: "veldra://app".
inline constexpr const char* kScheme = "veldra";
inline constexpr const char* kOrigin = "veldra://app";
// The plain page shown instead of the app when its renderer ended twice within
// kRendererRetryWindow; served by AssetSchemeHandler, works without scripts.
inline constexpr const char* kRendererFailedPath = "/renderer-failed.html";
// The app page after a renderer crash: the page shows that it recovered.
inline constexpr const char* kRecoveredQuery = "recovered=1";
inline constexpr std::chrono::seconds kRendererRetryWindow{60};

// Registers the custom scheme. Must run before the QApplication exists.
void registerAssetScheme();

// Serves the embedded asset table on kScheme, plus Qt's qwebchannel.js (the
// transport's client script) at "/qwebchannel.js".
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(std::span<const app::EmbeddedAsset> assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::span<const app::EmbeddedAsset> assets_;
};

// The one object published on the page's web channel. The page calls
// invoke(id, name, argsJson); the answer is [ok, json], where json is the
// result (ok) or the failure text as a JSON string. A command that answers
// before invoke returns (most do) has its answer returned by invoke, in the
// channel's one reply to the call; any other's comes later as
// answered(id, ok, json) and invoke returns []. Events go out as
// event(name, payloadJson).
class Bridge final : public QObject, public EventSink {
  Q_OBJECT
 public:
  Bridge(const app::CommandRegistry& registry, std::string windowLabel, QObject* parent);

  Q_INVOKABLE QVariantList invoke(int id, const QString& name, const QString& argsJson);

  // EventSink: thread-safe; events are queued to the GUI thread, which keeps
  // the order of each sending thread.
  void emitEvent(std::string_view name, Json payload) override;

 signals:
  void answered(int id, bool ok, const QString& json);
  void event(const QString& name, const QString& payloadJson);

 private:
  void answer(int id, Result<app::JsonText> result);
  static QVariantList answerText(Result<app::JsonText> result);
  const app::CommandRegistry& registry_;
  std::string window_;
};

// Window configuration, fixed by the product.
struct WindowConfig {
  QString title;
  QSize size;
  QSize minimumSize;
  QColor background;
};
WindowConfig mainWindowConfig();

QIcon appIcon();

// Where OpenGL is drawn by the processor (Mesa's llvmpipe or softpipe, for
// example a machine without a graphics driver or a virtual display), selects
// Qt Quick's own software renderer for the window's scene graph: it shows the
// web view's frames without a second, emulated OpenGL pass, and under Xvfb a
// list scrolled at 60 frames per second stopped dropping frames with it (about
// 50 ms per changed frame before). Leaves an explicit QT_QUICK_BACKEND alone;
// does nothing on Windows, where the scene graph draws through Direct3D. Must
// run after the QApplication exists and before the first window is created.
void chooseSceneGraphRenderer();

// The main window: web view on a persistent named profile, drops forwarded to
// the page, page console warnings and errors forwarded to standard error.
class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(const WindowConfig& config, QWebEngineProfile* profile, Bridge& bridge, QWidget* parent = nullptr);
  ~MainWindow() override;

  void loadPage();
  // Called on the GUI thread when the page's renderer process ended
  // abnormally (crashed or killed), before the window reloads the page or,
  // the second time within kRendererRetryWindow, shows the plain error page.
  // The host stops what the dead page had started there (mpv).
  void onRendererGone(std::function<void()> hook) { rendererGone_ = std::move(hook); }
  WindowPlacement placement() const;
  void setFullscreen(bool on);
  // Non-blocking native open-file dialog; replies with null (cancelled), a
  // path, or a list of paths (`multiple`).
  void openFileDialog(const Json& options, app::Reply reply);

 private:
  void rendererTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
  QWebEngineView* view_;
  QWebChannel* channel_;
  std::function<void()> rendererGone_;
  std::optional<std::chrono::steady_clock::time_point> lastRendererEnd_;
};

}  // namespace veldra::shell

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QScreen>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>

#include "app/startup.h"
#include "shell.h"

namespace veldra::shell {
namespace {

// Forwards the page's console warnings and errors to standard error, where
// tests and users reporting problems can see them.
class Page final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level == InfoMessageLevel) return;
    const char* tag = level == ErrorMessageLevel ? "error" : "warning";
    std::fprintf(stderr, "[page %s] %s (%s:%d)\n", tag, message.toUtf8().constData(), source.toUtf8().constData(),
                 line);
    std::fflush(stderr);
  }
};

// The web view; file drops are taken here (the page itself only gets File
// objects without paths) and sent to the page as "webview-drag-drop" events.
class View final : public QWebEngineView {
 public:
  View(EventSink& events, QWidget* parent) : QWebEngineView(parent), events_(events) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!e->mimeData()->hasUrls()) return QWebEngineView::dragEnterEvent(e);
    e->acceptProposedAction();
    send("enter", e->mimeData(), e->position().toPoint());
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (!e->mimeData()->hasUrls()) return QWebEngineView::dragMoveEvent(e);
    e->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    e->accept();
    Json payload = Json::object();
    payload["type"] = "leave";
    events_.emitEvent("webview-drag-drop", std::move(payload));
  }
  void dropEvent(QDropEvent* e) override {
    if (!e->mimeData()->hasUrls()) return QWebEngineView::dropEvent(e);
    e->acceptProposedAction();
    send("drop", e->mimeData(), e->position().toPoint());
  }

 private:
  void send(const char* type, const QMimeData* mime, QPoint at) {
    Json paths = Json::array();
    for (const QUrl& url : mime->urls()) {
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    Json payload = Json::object();
    payload["type"] = type;
    payload["paths"] = std::move(paths);
    payload["position"] = Json{{"x", at.x()}, {"y", at.y()}};
    events_.emitEvent("webview-drag-drop", std::move(payload));
  }
  EventSink& events_;
};

QStringList dialogFilters(const Json& options) {
  QStringList filters;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return filters;
  for (const auto& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
    QStringList patterns;
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) patterns << QStringLiteral("*.") + QString::fromStdString(e.get<std::string>());
      }
    }
    filters << QString::fromStdString(f["name"].get<std::string>()) + QStringLiteral(" (") +
                   patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
  }
  return filters;
}

}  // namespace

WindowConfig mainWindowConfig() {
  return WindowConfig{QString::fromUtf8(app::kProductName), QSize(1280, 760), QSize(960, 560),
                      QColor(0x10, 0x10, 0x10, 0xff)};
}

MainWindow::MainWindow(const WindowConfig& config, QWebEngineProfile* profile, Bridge& bridge, QWidget* parent)
    : QMainWindow(parent), view_(new View(bridge, this)), channel_(new QWebChannel(this)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(config.title);
  setWindowIcon(appIcon());
  setMinimumSize(config.minimumSize);
  resize(config.size);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, config.background);
  setPalette(pal);
  setAutoFillBackground(true);

  auto* page = new Page(profile, view_);
  page->setBackgroundColor(config.background);
  channel_->registerObject(QStringLiteral("bridge"), &bridge);
  page->setWebChannel(channel_);
  view_->setPage(page);
  connect(page, &QWebEnginePage::renderProcessTerminated, this, &MainWindow::rendererTerminated);
  setCentralWidget(view_);
  setAcceptDrops(true);

  // Centre on the screen the window opens on.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    move(avail.center() - QPoint(config.size.width() / 2, config.size.height() / 2));
  }
}

MainWindow::~MainWindow() = default;

void MainWindow::loadPage() {
  view_->setUrl(QUrl(QString::fromUtf8(kOrigin) + QStringLiteral("/index.html")));
  view_->setFocus();
}

// A dead renderer leaves the view blank for good; the page is loaded again,
// told that it recovered. A second end within the retry window means the page
// itself brings the renderer down (or the machine cannot run it): the plain
// error page then stops the loop, and its Reload button is the user's choice.
void MainWindow::rendererTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
  if (status == QWebEnginePage::NormalTerminationStatus) return;
  std::fprintf(stderr, "VELDRA PLAYER: the page's renderer ended (status %d, exit code %d)\n", static_cast<int>(status),
               exitCode);
  std::fflush(stderr);
  if (rendererGone_) rendererGone_();
  // The in-window player may have taken the screen; the reloaded page starts
  // without it.
  setFullscreen(false);
  const auto now = std::chrono::steady_clock::now();
  const bool again = lastRendererEnd_ && now - *lastRendererEnd_ < kRendererRetryWindow;
  lastRendererEnd_ = now;
  const QString origin = QString::fromUtf8(kOrigin);
  const QUrl next = again ? QUrl(origin + QString::fromUtf8(kRendererFailedPath))
                          : QUrl(origin + QStringLiteral("/index.html?") + QString::fromUtf8(kRecoveredQuery));
  // Queued: the engine is still inside its notification about the old process.
  QMetaObject::invokeMethod(
      this, [this, next] { view_->setUrl(next); }, Qt::QueuedConnection);
}

WindowPlacement MainWindow::placement() const {
  WindowPlacement p;
  p.fullscreen = isFullScreen();
  if (QScreen* s = screen()) {
    const QRect g = s->geometry();
    const qreal ratio = s->devicePixelRatio();
    p.monitorTopLeft = std::make_pair(static_cast<int>(g.x() * ratio), static_cast<int>(g.y() * ratio));
  }
  return p;
}

void MainWindow::setFullscreen(bool on) {
  if (on == isFullScreen()) return;
  if (on) {
    showFullScreen();
  } else {
    showNormal();
  }
}

void MainWindow::openFileDialog(const Json& options, app::Reply reply) {
  auto* dialog = new QFileDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (auto t = options.find("title"); t != options.end() && t->is_string()) {
    dialog->setWindowTitle(QString::fromStdString(t->get<std::string>()));
  }
  auto m = options.find("multiple");
  const bool multiple = m != options.end() && m->is_boolean() && m->get<bool>();
  dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  const QStringList filters = dialogFilters(options);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  // Exactly one answer: accepted gives the paths, anything else null.
  auto answered = std::make_shared<bool>(false);
  connect(dialog, &QFileDialog::finished, dialog, [dialog, reply, multiple, answered](int result) {
    if (*answered) return;
    *answered = true;
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return reply(Json(nullptr));
    const QStringList files = dialog->selectedFiles();
    if (!multiple) return reply(Json(files.first().toStdString()));
    Json list = Json::array();
    for (const QString& f : files) list.push_back(f.toStdString());
    reply(std::move(list));
  });
  dialog->open();
}

}  // namespace veldra::shell

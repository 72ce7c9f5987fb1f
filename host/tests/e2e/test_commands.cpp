// The commands the end-to-end suites drive the shell with; linked only into
// veldra-player-e2e, never into the product.
//
// "test_drop_files" { paths } delivers a drag entering the web view and a
// drop of `paths` onto it, through the same event handlers a real drag and
// drop uses. "test_emit_from_thread" { count } emits `count`
// "test-thread-event" events { seq } from a worker thread, numbered from 0.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QThreadPool>
#include <QWebEngineView>

#include "extra_commands.h"

namespace veldra {
namespace {

void dropOnView(QWidget& view, const Json& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const auto& p : paths) {
    if (p.is_string()) urls << QUrl::fromLocalFile(QString::fromStdString(p.get<std::string>()));
  }
  mime.setUrls(urls);
  const QPointF at(view.width() / 2.0, view.height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &drop);
}

}  // namespace

void registerExtraCommands(app::CommandRegistry& registry, shell::AppShell& shell) {
  registry.grant(app::kMainWindow, "test_drop_files", [&shell](const Json& args, app::Reply reply) {
    auto* view = shell.window().findChild<QWebEngineView*>();
    if (!view) return reply(Result<Json>::failure("test_drop_files: the window has no web view"));
    auto paths = args.find("paths");
    dropOnView(*view, paths != args.end() && paths->is_array() ? *paths : Json::array());
    reply(Json(nullptr));
  });
  registry.grant(app::kMainWindow, "test_emit_from_thread", [&shell](const Json& args, app::Reply reply) {
    const int count = args.contains("count") && args["count"].is_number_integer() ? args["count"].get<int>() : 1;
    EventSink& events = shell.events();
    QThreadPool::globalInstance()->start([&events, count] {
      for (int i = 0; i < count; ++i) events.emitEvent("test-thread-event", Json{{"seq", i}});
    });
    reply(Json(nullptr));
  });
}

}  // namespace veldra

#include <QMetaObject>
#include <QThread>

#include "shell.h"

namespace veldra::shell {

Bridge::Bridge(const app::CommandRegistry& registry, std::string windowLabel, QObject* parent)
    : QObject(parent), registry_(registry), window_(std::move(windowLabel)) {}

void Bridge::invoke(int id, const QString& name, const QString& argsJson) {
  Json args = Json::parse(argsJson.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    answer(id, Result<app::JsonText>::failure("invalid args for command `" + name.toStdString() + "`: not JSON"));
    return;
  }
  // The reply may come from a worker thread (list_local_videos); answer()
  // marshals it to this object's thread. The bridge outlives those workers:
  // main() waits for the thread pool before the window and bridge go away.
  registry_.callText(window_, name.toStdString(), args,
                     [this, id](Result<app::JsonText> result) { answer(id, std::move(result)); });
}

void Bridge::answer(int id, Result<app::JsonText> result) {
  const bool ok = result.ok();
  // Invalid UTF-8 in a failure text is replaced, never thrown; an answer's
  // text is UTF-8 already (a byte that is not becomes U+FFFD here).
  const QString json =
      ok ? QString::fromStdString(result.value().text)
         : QString::fromStdString(Json(result.error()).dump(-1, ' ', false, Json::error_handler_t::replace));
  if (QThread::currentThread() == thread()) {
    emit answered(id, ok, json);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, id, ok, json] { emit answered(id, ok, json); }, Qt::QueuedConnection);
}

void Bridge::emitEvent(std::string_view name, Json payload) {
  const QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  const QString json = QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  // Always queued, also from the GUI thread, so that events never overtake
  // each other and never re-enter the page's handlers synchronously.
  QMetaObject::invokeMethod(
      this, [this, n, json] { emit event(n, json); }, Qt::QueuedConnection);
}

}  // namespace veldra::shell

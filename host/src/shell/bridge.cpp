#include <QMetaObject>
#include <QThread>
#include <QVariantList>
#include <memory>
#include <optional>

#include "shell.h"

namespace veldra::shell {

Bridge::Bridge(const app::CommandRegistry& registry, std::string windowLabel, QObject* parent)
    : QObject(parent), registry_(registry), window_(std::move(windowLabel)) {}

QVariantList Bridge::invoke(int id, const QString& name, const QString& argsJson) {
  Json args = Json::parse(argsJson.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    return answerText(
        Result<app::JsonText>::failure("invalid args for command `" + name.toStdString() + "`: not JSON"));
  }
  // An answer given on this thread before the command returns travels back
  // in the channel's reply to this call: one message to the page instead of
  // a signal and then the reply. Any later one (a worker's, a dialog's) goes
  // through answer(), which marshals it to this object's thread. The bridge
  // outlives those workers: main() waits for the thread pool before the
  // window and bridge go away.
  struct Call {
    bool returned = false;
    std::optional<Result<app::JsonText>> now;
  };
  auto call = std::make_shared<Call>();
  registry_.callText(window_, name.toStdString(), args, [this, id, call](Result<app::JsonText> result) {
    if (QThread::currentThread() == thread() && !call->returned) {
      call->now.emplace(std::move(result));
      return;
    }
    answer(id, std::move(result));
  });
  call->returned = true;
  return call->now ? answerText(std::move(*call->now)) : QVariantList{};
}

QVariantList Bridge::answerText(Result<app::JsonText> result) {
  const bool ok = result.ok();
  // Invalid UTF-8 in a failure text is replaced, never thrown; an answer's
  // text is UTF-8 already (a byte that is not becomes U+FFFD here).
  const QString json =
      ok ? QString::fromStdString(result.value().text)
         : QString::fromStdString(Json(result.error()).dump(-1, ' ', false, Json::error_handler_t::replace));
  return {ok, json};
}

void Bridge::answer(int id, Result<app::JsonText> result) {
  const QVariantList answer = answerText(std::move(result));
  const bool ok = answer[0].toBool();
  const QString json = answer[1].toString();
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

/*
 * Downloads one http or https address into memory and reports it once through `done`, as a
 * `Fetched` carrying an end reason, the HTTP status and the body. The reply's handlers share a
 * `State` that holds the body so far and the reason the download was stopped, if it was. A
 * single-shot timer limits the wait for the response head, and both the declared length and the
 * bytes actually read are checked against `maxBodyBytes`. Progress is reported through `onBytes`
 * as the total body size after each read.
 */
#include "fetch.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <utility>

namespace veldra::catalog_host {

using content::Fetched;

QNetworkReply* fetch(QNetworkAccessManager& network, const std::string& url, FetchLimits limits,
                     std::function<void(std::size_t)> onBytes, std::function<void(Fetched)> done) {
  // StrictMode refuses malformed addresses, and every scheme other than http or https is refused
  // too.
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))) {
    // Queued rather than called directly, so `done` never runs inside `fetch` itself, just as it
    // would not for a real reply.
    QMetaObject::invokeMethod(
        &network,
        [done = std::move(done)] {
          done(Fetched{Fetched::End::NetworkFailed, 0, {}});
        },
        Qt::QueuedConnection);
    return nullptr;
  }
  QNetworkRequest request(address);
  // Redirects are followed unless they lead from https to plain http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // No disk cache, cookies or reused credentials are involved, so each fetch stands alone.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = network.get(request);

  // Shared by the reply's handlers, which all run on this thread.
  struct State {
    std::string body;
    Fetched::End end = Fetched::End::Body;  // Timeout or TooLarge once the download was stopped for it
  };
  auto state = std::make_shared<State>();
  // Parented to the reply, so the timer goes away with it.
  auto* headTimer = new QTimer(reply);
  headTimer->setSingleShot(true);
  QObject::connect(headTimer, &QTimer::timeout, reply, [reply, state] {
    state->end = Fetched::End::Timeout;
    reply->abort();
  });
  headTimer->start(limits.headMs);
  const std::size_t maxBytes = limits.maxBodyBytes;
  // Clearing the body frees a too-large download at once; the abort leads to `finished`, which
  // then reports TooLarge.
  auto tooLarge = [reply, state] {
    state->end = Fetched::End::TooLarge;
    state->body.clear();
    reply->abort();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, headTimer, maxBytes, tooLarge] {
    headTimer->stop();
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!declared.isValid()) return;
    // A declared length over the limit fails before any body is read, for example 2 GB declared
    // against the 1 GiB default.
    if (declared.toULongLong() > maxBytes) return tooLarge();
    // The whole body in one allocation instead of doublings (after a redirect,
    // the last answer's length), with room for a JSON parser's padding.
    state->body.reserve(static_cast<std::size_t>(declared.toULongLong()) + content::kXtreamParsePadding);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, maxBytes, tooLarge, onBytes] {
    // Once the download was stopped for a timeout or size, any later data is ignored.
    if (state->end != Fetched::End::Body) return;
    const auto available = static_cast<std::size_t>(reply->bytesAvailable());
    if (state->body.size() + available > maxBytes) return tooLarge();
    const std::size_t at = state->body.size();
    state->body.resize(at + available);
    const qint64 got = reply->read(state->body.data() + at, static_cast<qint64>(available));
    // `read` may return -1, so it is clamped to 0 to keep the body at the bytes truly read.
    state->body.resize(at + static_cast<std::size_t>(std::max<qint64>(got, 0)));
    if (onBytes) onBytes(state->body.size());
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, maxBytes, done] {
    if (state->end == Fetched::End::Body && reply->isOpen()) {
      const QByteArray rest = reply->readAll();
      if (state->body.size() + static_cast<std::size_t>(rest.size()) > maxBytes) {
        state->end = Fetched::End::TooLarge;
        state->body.clear();
      } else {
        state->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
      }
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Fetched fetched{state->end, status.isValid() ? status.toInt() : 0, {}};
    if (fetched.end == Fetched::End::Body) {
      // A reply error such as an HTTP 404 turns Body into NetworkFailed, while the status code
      // still travels with it.
      if (reply->error() != QNetworkReply::NoError) fetched.end = Fetched::End::NetworkFailed;
      fetched.body = std::move(state->body);
    }
    // Deleted later because this handler is still running inside the reply's own signal.
    reply->deleteLater();
    done(std::move(fetched));
  });
  return reply;
}

}  // namespace veldra::catalog_host

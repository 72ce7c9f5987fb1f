#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell.h"

namespace veldra::shell {

void registerAssetScheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(std::span<const app::EmbeddedAsset> assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QStringLiteral("app") || job->requestMethod() != QByteArrayLiteral("GET")) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path();
  QByteArray body;
  QByteArray mime;
  if (path == QStringLiteral("/qwebchannel.js")) {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    body = file.readAll();
    mime = "text/javascript";
  } else {
    const std::string p = path.toStdString();
    const app::EmbeddedAsset* asset = app::findAsset(assets_, p);
    if (asset == nullptr) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto raw = app::decompress(*asset);
    if (!raw) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    body = QByteArray::fromStdString(raw.value());
    mime = QByteArray(app::mimeTypeFor(asset->path).data(), static_cast<qsizetype>(app::mimeTypeFor(asset->path).size()));
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace veldra::shell

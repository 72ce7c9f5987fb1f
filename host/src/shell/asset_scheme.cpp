/*
 * Registers a secure, CORS-enabled custom scheme and serves it from memory. A GET request to host
 * "app" gets one of three things: the web channel script from Qt's resources, a fixed page for the
 * renderer-failure path, or an embedded asset decompressed on demand with a MIME type chosen from
 * its path. Qt requires registerAssetScheme to run before the web engine starts. Each job is
 * answered with a buffer that the job owns.
 */
#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell.h"

namespace veldra::shell {
namespace {

// Static and script-free, so it shows whatever broke the app page; the form
// loads the app page again when the user asks for it.
constexpr const char* kRendererFailedPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>VELDRA PLAYER</title>
<style>
body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#101010;color:#eee;font:16px sans-serif}
main{max-width:36em;text-align:center}
button{font:inherit;padding:.6em 2em;border:0;border-radius:6px;background:#e50914;color:#fff;cursor:pointer}
</style></head>
<body><main>
<h1>Something went wrong</h1>
<p>The player window stopped working twice in a short time. You can try again.</p>
<form action="/index.html" method="get"><button type="submit" id="reload" autofocus>Reload</button></form>
</main></body></html>
)";

}  // namespace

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
  // Any other host or any method other than GET is refused, so the page can only read the assets,
  // never send data to them.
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
  } else if (path == QString::fromUtf8(kRendererFailedPath)) {
    body = QByteArray(kRendererFailedPage);
    mime = "text/html";
  } else {
    const std::string p = path.toStdString();
    const app::EmbeddedAsset* asset = app::findAsset(assets_, p);
    if (asset == nullptr) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // Assets are stored compressed and expanded for each request; a failed expansion is reported
    // as a request failure rather than a missing URL.
    auto raw = app::decompress(*asset);
    if (!raw) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    body = QByteArray::fromStdString(raw.value());
    mime =
        QByteArray(app::mimeTypeFor(asset->path).data(), static_cast<qsizetype>(app::mimeTypeFor(asset->path).size()));
  }
  // The buffer is a child of the job, so it is freed together with the job after the engine has
  // read the reply.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace veldra::shell

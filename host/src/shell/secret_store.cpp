/*
 * Keeps small secrets for the page through the operating system and answers each request through
 * an app::Reply. Where platform sealing is available, protect seals the value and the handle
 * carries it, so unprotect unseals it and forget has nothing to remove. Otherwise each value goes
 * under a fresh random key in the system keychain, reached by asynchronous QKeychain jobs whose
 * replies once() guards against a time-out. Handles are checked by prefix, and keychain ones by
 * validName, before any job starts.
 */
#include "secret_store.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

#include "platform.h"

namespace veldra::shell {
namespace {

// Keychain handles are this prefix followed by the 32-character key from randomName.
constexpr std::string_view kPrefix = "keychain:";
// Where the system seals secrets itself (Windows), the handle carries the
// sealed secret, in base64.
constexpr std::string_view kDpapiPrefix = "dpapi:";

// Accepts exactly what randomName makes: 32 characters, each a digit or a lower-case a to f;
// upper-case hex is refused.
bool validName(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A locked store may wait for the user to unlock it; past this, the page is
// told the store is unavailable (it then protects the secret itself) and the
// job's late result is ignored.
constexpr int kStoreTimeoutMs = 30000;

// Wraps `reply` so that exactly one answer goes out: the job's, or the
// time-out's.
app::Reply once(QKeychain::Job* job, app::Reply reply) {
  // Shared between the job's reply and the timer's, so whichever calls first wins and the other is
  // dropped.
  auto done = std::make_shared<bool>(false);
  app::Reply guarded = [done, reply](Result<Json> r) {
    if (*done) return;
    *done = true;
    reply(std::move(r));
  };
  // The timer's context is the job, so once an auto-deleted job is gone the time-out can no longer
  // fire.
  QTimer::singleShot(kStoreTimeoutMs, job, [guarded] { guarded(Result<Json>::failure(kSecretUnavailable)); });
  return guarded;
}

// Four 32-bit values from the system generator, each written as 8 hex digits padded with '0'
// (0x1a2b becomes 00001a2b), give the 32-character key validName checks.
QString randomName() {
  QString name;
  for (int i = 0; i < 4; ++i) {
    name += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
  }
  return name;
}

}  // namespace

SecretStore::SecretStore(QString service, QObject* parent) : QObject(parent), service_(std::move(service)) {}

void SecretStore::protect(const std::string& value, app::Reply reply) {
  if (platform::userSealingAvailable()) {
    auto blob = platform::sealForUser(value);
    // A sealing failure gets the same answer as a failed keychain write.
    if (!blob) return reply(Result<Json>::failure(kSecretUnavailable));
    const QByteArray bytes(blob.value().data(), static_cast<qsizetype>(blob.value().size()));
    return reply(Json(std::string(kDpapiPrefix) + bytes.toBase64().toStdString()));
  }
  const QString name = randomName();
  auto* job = new QKeychain::WritePasswordJob(service_, this);
  job->setAutoDelete(true);
  // No fallback outside the system store: a store that cannot be used ends in kSecretUnavailable.
  job->setInsecureFallback(false);
  job->setKey(name);
  job->setTextData(QString::fromStdString(value));
  // Replaced before the connect below, so the finished handler captures the guarded reply and
  // cannot answer after a time-out.
  reply = once(job, std::move(reply));
  connect(job, &QKeychain::Job::finished, this, [name, reply](QKeychain::Job* j) {
    if (j->error() != QKeychain::NoError) return reply(Result<Json>::failure(kSecretUnavailable));
    reply(Json(std::string(kPrefix) + name.toStdString()));
  });
  job->start();
}

void SecretStore::unprotect(const std::string& handle, app::Reply reply) {
  const std::string_view h = handle;
  // On a machine without sealing, a sealed handle falls through to the keychain checks below and
  // is refused as invalid.
  if (platform::userSealingAvailable() && h.substr(0, kDpapiPrefix.size()) == kDpapiPrefix) {
    const auto encoded = QByteArray::fromStdString(std::string(h.substr(kDpapiPrefix.size())));
    // Strict decoding: any character outside base64, or nothing left after decoding, makes the
    // handle invalid.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return reply(Result<Json>::failure("invalid secret handle"));
    auto plain = platform::unsealForUser(
        std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
    if (!plain) return reply(Result<Json>::failure("secret not found"));
    return reply(Json(plain.value()));
  }
  // Checked before any job starts, so a malformed key never reaches the keychain.
  if (h.substr(0, kPrefix.size()) != kPrefix || !validName(h.substr(kPrefix.size()))) {
    return reply(Result<Json>::failure("invalid secret handle"));
  }
  auto* job = new QKeychain::ReadPasswordJob(service_, this);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(std::string(h.substr(kPrefix.size()))));
  reply = once(job, std::move(reply));
  connect(job, &QKeychain::Job::finished, this, [reply](QKeychain::Job* j) {
    if (j->error() == QKeychain::EntryNotFound) return reply(Result<Json>::failure("secret not found"));
    if (j->error() != QKeychain::NoError) return reply(Result<Json>::failure(kSecretUnavailable));
    reply(Json(static_cast<QKeychain::ReadPasswordJob*>(j)->textData().toStdString()));
  });
  job->start();
}

void SecretStore::forget(const std::string& handle, app::Reply reply) {
  const std::string_view h = handle;
  // A sealed handle is the secret itself: dropping the handle is forgetting it.
  if (platform::userSealingAvailable() && h.substr(0, kDpapiPrefix.size()) == kDpapiPrefix) {
    return reply(Json(nullptr));
  }
  if (h.substr(0, kPrefix.size()) != kPrefix || !validName(h.substr(kPrefix.size()))) {
    return reply(Result<Json>::failure("invalid secret handle"));
  }
  auto* job = new QKeychain::DeletePasswordJob(service_, this);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(std::string(h.substr(kPrefix.size()))));
  reply = once(job, std::move(reply));
  connect(job, &QKeychain::Job::finished, this, [reply](QKeychain::Job* j) {
    // A missing entry counts as forgotten, so forgetting the same handle twice succeeds both
    // times.
    if (j->error() != QKeychain::NoError && j->error() != QKeychain::EntryNotFound) {
      return reply(Result<Json>::failure(kSecretUnavailable));
    }
    reply(Json(nullptr));
  });
  job->start();
}

void registerSecretCommands(app::CommandRegistry& registry, SecretStore& store) {
  // Each command reads its text argument with requireText and fails with that error before the
  // store is touched; the store is captured by reference and must outlive these commands.
  registry.grant(app::kMainWindow, "secret_protect", [&store](const Json& args, app::Reply reply) {
    auto value = app::requireText(args, "secret_protect", "value");
    if (!value) return reply(Result<Json>::failure(value.error()));
    store.protect(value.value(), std::move(reply));
  });
  registry.grant(app::kMainWindow, "secret_unprotect", [&store](const Json& args, app::Reply reply) {
    auto handle = app::requireText(args, "secret_unprotect", "protected");
    if (!handle) return reply(Result<Json>::failure(handle.error()));
    store.unprotect(handle.value(), std::move(reply));
  });
  registry.grant(app::kMainWindow, "secret_forget", [&store](const Json& args, app::Reply reply) {
    auto handle = app::requireText(args, "secret_forget", "protected");
    if (!handle) return reply(Result<Json>::failure(handle.error()));
    store.forget(handle.value(), std::move(reply));
  });
}

}  // namespace veldra::shell

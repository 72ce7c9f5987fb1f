// Per-user protection of small secrets (the device key) by the operating
// system: on Linux the Secret Service keeps the secret and the handle names
// it ("keychain:<name>"); on Windows the handle is the secret protected with
// the data protection API for this user on this computer ("dpapi:<base64>").
// The page stores only the opaque handle that protect() answers.
#pragma once

#include <QObject>
#include <QString>

#include "app/commands.h"

namespace veldra::shell {

inline constexpr const char* kSecretUnavailable = "secret store unavailable";

class SecretStore final : public QObject {
  Q_OBJECT
 public:
  explicit SecretStore(QString service, QObject* parent = nullptr);

  // Protects `value`; replies with its handle, or fails with
  // kSecretUnavailable. Asynchronous on Linux; replies on this thread.
  void protect(const std::string& value, app::Reply reply);
  // Replies with the value stored for a handle from protect(); fails with
  // kSecretUnavailable, "secret not found", or "invalid secret handle".
  void unprotect(const std::string& handle, app::Reply reply);
  // Removes the secret behind a handle from protect(), so that a replaced
  // device key does not stay in the store; replies with null when nothing of
  // it remains (also when it was never there, or the handle holds the sealed
  // secret itself and nothing is stored). Fails with kSecretUnavailable or
  // "invalid secret handle".
  void forget(const std::string& handle, app::Reply reply);

 private:
  QString service_;
};

// Registers "secret_protect" { value }, "secret_unprotect" { protected } and
// "secret_forget" { protected } and grants them to the main window.
void registerSecretCommands(app::CommandRegistry& registry, SecretStore& store);

}  // namespace veldra::shell

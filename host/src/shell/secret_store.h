// Per-user protection of small secrets (the device key) through the operating
// system's credential store: the Secret Service on Linux, the Windows
// credential store (DPAPI-protected) on Windows. The page stores only the
// opaque handle that protect() answers.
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

  // Stores `value` under a new random name; replies with "keychain:<name>",
  // or fails with kSecretUnavailable. Asynchronous; replies on this thread.
  void protect(const std::string& value, app::Reply reply);
  // Replies with the value stored for a handle from protect(); fails with
  // kSecretUnavailable, "secret not found", or "invalid secret handle".
  void unprotect(const std::string& handle, app::Reply reply);

 private:
  QString service_;
};

// Registers "secret_protect" { value } and "secret_unprotect" { protected }
// and grants them to the main window.
void registerSecretCommands(app::CommandRegistry& registry, SecretStore& store);

}  // namespace veldra::shell

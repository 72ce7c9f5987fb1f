// The playlist service the page talks to: an external one at a configured
// address, or the embedded one started in this process on 127.0.0.1.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/commands.h"

namespace veldra::service {
class Server;
}

namespace veldra::playlist {

// The external service's base address (with /v1) this process is told to
// use: the environment's VELDRA_SERVICE_URL, else the build setting; empty
// when the service is to be embedded.
std::string configuredServiceAddress();

class PlaylistService {
 public:
  // Uses `externalAddress` when it is not empty; otherwise starts the
  // embedded service with its data in `dataDir`. A service that cannot start
  // is not fatal: the page is told why through "service_base_url".
  PlaylistService(std::string externalAddress, const std::filesystem::path& dataDir);
  ~PlaylistService();
  PlaylistService(const PlaylistService&) = delete;
  PlaylistService& operator=(const PlaylistService&) = delete;

  // The base address, or empty when the service did not start (see error()).
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& error() const { return error_; }

  // Grants "service_base_url" to the main window: answers baseUrl(), or
  // fails with error() when there is none.
  void registerCommand(app::CommandRegistry& registry) const;

  // Stops the embedded service; harmless for an external one and when called
  // again.
  void stop();

 private:
  std::unique_ptr<service::Server> server_;
  std::string baseUrl_;
  std::string error_;
};

}  // namespace veldra::playlist

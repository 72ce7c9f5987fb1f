/*
 * Decides where the playlist service lives: an address from the environment or the build, else an
 * embedded server started in this process. It then exposes the resulting base URL, or the reason
 * there is none, to the main window's page.
 */
#include "playlist_service.h"

#include <cstdlib>

#include "veldra/service/service.h"

#ifndef VELDRA_SERVICE_URL
#define VELDRA_SERVICE_URL ""
#endif

namespace veldra::playlist {

std::string configuredServiceAddress() {
  // A variable that is set but empty counts as unset and falls through to the build setting.
  if (const char* fromEnvironment = std::getenv("VELDRA_SERVICE_URL"); fromEnvironment && *fromEnvironment) {
    return fromEnvironment;
  }
  return VELDRA_SERVICE_URL;
}

PlaylistService::PlaylistService(std::string externalAddress, const std::filesystem::path& dataDir) {
  if (!externalAddress.empty()) {
    baseUrl_ = std::move(externalAddress);
    return;
  }
  auto started = service::Server::start(service::embeddedConfig(dataDir));
  if (!started) {
    error_ = "playlist service unavailable: " + started.error();
    return;
  }
  server_ = std::move(started).value();
  baseUrl_ = server_->baseUrl();
}

PlaylistService::~PlaylistService() = default;

void PlaylistService::registerCommand(app::CommandRegistry& registry) const {
  // The handler captures this, so the service must outlive every use of the granted command.
  registry.grant(app::kMainWindow, "service_base_url", [this](const Json&, app::Reply reply) {
    if (baseUrl_.empty()) return reply(Result<Json>::failure(error_));
    reply(Json(baseUrl_));
  });
}

void PlaylistService::stop() {
  if (server_) server_->stop();
}

}  // namespace veldra::playlist

// Start-up helpers that run before the application object exists.
#pragma once

#include <string>

namespace veldra::app {

inline constexpr const char* kProductName = "VELDRA PLAYER";
inline constexpr const char* kVersion = "1.0.4";
inline constexpr const char* kAppId = "app.veldra.player";

// The web engine's start-up switches, exactly as the product passes them.
inline constexpr const char* kWebViewArguments =
    "--disable-web-security --autoplay-policy=no-user-gesture-required "
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// Appends `extra` to the space-separated switch list `existing`.
std::string appendSwitches(const std::string& existing, const std::string& extra);

}  // namespace veldra::app

// Commands an executable adds to the product's own, linked in per executable:
// the product adds none (no_extra_commands.cpp); the end-to-end test
// executable adds the commands its tests drive the shell with.
#pragma once

#include "app/commands.h"
#include "shell/app_shell.h"

namespace veldra {

// Called once, after the product's commands and before the page loads.
void registerExtraCommands(app::CommandRegistry& registry, shell::AppShell& shell);

}  // namespace veldra

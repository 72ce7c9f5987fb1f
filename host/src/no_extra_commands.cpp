#include "extra_commands.h"

namespace veldra {

// The product offers the page exactly its own commands.
void registerExtraCommands(app::CommandRegistry&, shell::AppShell&) {}

}  // namespace veldra

// The operator's command line, `veldra-service admin ...`. It opens the
// service's database file directly (never the network) and may run while the
// server runs: changes take effect on the next request.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace veldra::service {

// `args` are the words after "admin". Secrets asked for with --pin-stdin and
// --password-stdin are read as lines from `in` (password first). Returns the
// exit code: 0 done, 1 refused (unknown device or playlist, bad value),
// 2 usage error.
int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

extern const char* const kAdminUsage;

}  // namespace veldra::service

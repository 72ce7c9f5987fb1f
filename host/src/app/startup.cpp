/*
 * Joins extra switches onto a switch list; an empty or all-space list yields only the extras.
 */
#include "startup.h"

namespace veldra::app {

std::string appendSwitches(const std::string& existing, const std::string& extra) {
  if (existing.find_first_not_of(' ') == std::string::npos) return extra;
  return existing + " " + extra;
}

}  // namespace veldra::app

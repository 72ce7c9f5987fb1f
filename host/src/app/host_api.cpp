/*
 * Writes a LocalVideo as a JSON object whose keys keep this insertion order.
 */
#include "host_api.h"

namespace veldra {

Json toJson(const LocalVideo& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["name"] = v.name;
  j["dir"] = v.dir;
  j["size"] = v.size;
  j["modified"] = v.modified;
  return j;
}

}  // namespace veldra

// Mapping of on-device paths inside JSON texts (see board_json.h).
#include "platform/board_json.h"

#include <cjson/cJSON.h>

#include <cstdlib>

#include "platform/board.h"

namespace {

// Maps the absolute-path strings of item and everything under it. false
// when memory ran out.
bool MapStrings(cJSON* item) {
  for (; item; item = item->next) {
    if (cJSON_IsString(item) && item->valuestring && item->valuestring[0] == '/') {
      const std::string mapped = BOARD_Path(item->valuestring);
      if (mapped != item->valuestring && !cJSON_SetValuestring(item, mapped.c_str())) return false;
    }
    if (!MapStrings(item->child)) return false;
  }
  return true;
}

}  // namespace

std::string BOARD_PathsInJson(const std::string& text) {
  if (BOARD_Root() == "/") return text;
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return text;
  std::string out = text;
  if (MapStrings(root)) {
    if (char* printed = cJSON_PrintUnformatted(root)) {
      out = printed;
      cJSON_free(printed);
    }
  }
  cJSON_Delete(root);
  return out;
}

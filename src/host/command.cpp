/*
 * Finds and decodes command arguments; the typed readers go through `read_argument`, so a missing
 * key and a refused value both end as ArgumentError.
 */
#include "host/command.h"

namespace korvane {

const json::Value& argument_value(const CommandRequest& request, const char* key) {
  static const json::Value kNull;
  if (request.args.is_object()) {
    auto it = request.args.find(key);
    // The result points into `request.args` and lasts only as long as the request. A key holding
    // null counts as present and is left to the decoder.
    if (it != request.args.end()) return *it;
  }
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + request.name + "`: command " +
                      request.name + " missing required key " + key};
  return kNull;
}

std::string read_string_argument(const CommandRequest& request, const char* key) {
  return read_argument(request, key, json::read_string);
}

int64_t read_integer_argument(const CommandRequest& request, const char* key) {
  return read_argument(request, key, json::read_integer_field);
}

std::vector<std::string> read_string_list_argument(const CommandRequest& request, const char* key) {
  return read_argument(request, key, json::read_string_list);
}

}  // namespace korvane

// Compact JSON writing into a growable text buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::json {

// A JSON string: quote and backslash escaped, control characters as short
// escapes or \u00xx, everything else (non-ASCII included) as is. Bytes that
// are not valid UTF-8 become U+FFFD so the output is always valid JSON.
void write_string(std::string& out, std::string_view text);
void write_optional_string(std::string& out, const std::optional<std::string>& text);
void write_i64(std::string& out, int64_t value);
void write_u64(std::string& out, uint64_t value);
void write_optional_i64(std::string& out, const std::optional<int64_t>& value);
void write_bool(std::string& out, bool value);
// A free JSON value: objects in ascending order of member names, whole
// numbers as integers, other numbers as the shortest text with ".0" kept.
void write_value(std::string& out, const nlohmann::json& value);

// A list as an array, each item written by `write_one(out, item)`.
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& items, F&& write_one) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

void write_string_list(std::string& out, const std::vector<std::string>& texts);

std::string to_json_string(std::string_view text);
std::string dump(const nlohmann::json& value);

// Object writing helper: handles the commas and member names.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() = default;
  std::string& key(const char* name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace korvane::json

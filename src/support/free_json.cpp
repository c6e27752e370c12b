#include "support/free_json.h"

#include <simdjson.h>

#include <algorithm>
#include <vector>

#include "support/json_decode.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane {

namespace {

void write_canonical(std::string& out, simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (simdjson::dom::element item : simdjson::dom::array(element)) {
        if (!first) out += ',';
        first = false;
        write_canonical(out, item);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
      for (auto field : simdjson::dom::object(element)) members.emplace_back(field.key, field.value);
      const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
      if (!std::is_sorted(members.begin(), members.end(), by_name)) {
        std::stable_sort(members.begin(), members.end(), by_name);
      }
      out += '{';
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        // Of a name that occurs more than once, the last value counts.
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        if (!first) out += ',';
        first = false;
        json::write_string(out, members[i].first);
        out += ':';
        write_canonical(out, members[i].second);
      }
      out += '}';
      return;
    }
    case element_type::INT64: json::write_i64(out, int64_t(element)); return;
    case element_type::UINT64: json::write_u64(out, uint64_t(element)); return;
    case element_type::DOUBLE: json::append_double(out, double(element)); return;
    case element_type::STRING: json::write_string(out, std::string_view(element)); return;
    case element_type::BOOL: json::write_bool(out, bool(element)); return;
    case element_type::NULL_VALUE: out += "null"; return;
  }
}

}  // namespace

std::optional<std::string> canonical_json_text(std::string_view text) {
  if (json::nesting_depth(text, json::kMaxNesting + 1) > json::kMaxNesting) return std::nullopt;
  // Parsers keep their buffers between calls; one per thread, as they are not shared.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  const simdjson::padded_string padded(text);
  const auto error = parser.parse(padded).get(root);
  if (!error) {
    std::string out;
    out.reserve(text.size());
    write_canonical(out, root);
    return out;
  }
  // Integers beyond 64 bits are read as floating-point numbers rather than
  // refused; the general reader handles those rare texts.
  if (error != simdjson::NUMBER_ERROR) return std::nullopt;
  auto parsed = json::parse_text(text);
  if (!parsed.ok()) return std::nullopt;
  return json::dump(*parsed);
}

FreeJson::FreeJson(const JsonValue& value) : text_(json::dump(value)) {}

std::optional<FreeJson> FreeJson::from_text(std::string_view text) {
  auto canonical = canonical_json_text(text);
  if (!canonical) return std::nullopt;
  FreeJson result;
  result.text_ = std::move(*canonical);
  return result;
}

const JsonValue& FreeJson::value() const {
  if (!parsed_) parsed_ = std::make_shared<const JsonValue>(JsonValue::parse(text_));
  return *parsed_;
}

}  // namespace korvane

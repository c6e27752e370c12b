// A free JSON value (clip properties, project settings) held as its canonical
// compact text: members of every object in ascending byte order of their
// names, whole numbers as integers, other numbers as the shortest text that
// reads back the same. Saving and answering copy the text as it is; readers
// that need members parse it once, on first use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

using JsonValue = nlohmann::json;

class FreeJson {
 public:
  FreeJson() = default;  // null
  FreeJson(const JsonValue& value);
  // Braces read as the JSON library reads them: {{"speed", 2}} is an object.
  FreeJson(JsonValue::initializer_list_t init) : FreeJson(JsonValue(init)) {}
  // Any JSON text, canonicalised; none when the text is not JSON. Text that
  // is canonical already is kept as it is.
  static std::optional<FreeJson> from_text(std::string text);

  const std::string& text() const { return text_; }
  // The parsed value, made on first use and kept with this copy.
  const JsonValue& value() const;
  bool is_object() const { return !text_.empty() && text_[0] == '{'; }
  bool is_null() const { return text_ == "null"; }

  bool operator==(const FreeJson& other) const { return text_ == other.text_; }
  bool operator==(const JsonValue& other) const { return text_ == FreeJson(other).text_; }

 private:
  std::string text_ = "null";
  mutable std::shared_ptr<const JsonValue> parsed_;
};

// The canonical compact text of any JSON text, or none when it is not JSON
// (or nests deeper than the parser allows).
std::optional<std::string> canonical_json_text(std::string_view text);

}  // namespace korvane

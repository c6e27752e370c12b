// Helpers for tests of JSON decoding.
#pragma once

#include <string>

#include "support/json_decode.h"
#include "support/json_text.h"

namespace korvane::testkit {

inline json::Value parse_json(const std::string& text) { return json::parse_text(text).value(); }

// The refusal message of a decoder call, or "<accepted>".
template <class F>
std::string refusal(F&& decode) {
  try {
    decode();
  } catch (const json::DecodeError& e) {
    return e.message;
  }
  return "<accepted>";
}

}  // namespace korvane::testkit

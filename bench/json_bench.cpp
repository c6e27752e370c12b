// Decode and re-encode of a large project through the typed records, against
// a plain parse and dump of the same text with the JSON library.
#include <benchmark/benchmark.h>

#include "large_project.h"
#include "project/record_json.h"
#include "support/json_text.h"

namespace {

// Encodes the generated project once, on first use, and hands out the same text from then on. The
// benchmarks prepare their input before their timing loops, so generating it is not part of any
// result. Both round trips read the same bytes, which makes their throughput comparable, while the
// decode-only and encode-only cases leave text parsing out of the typed cost.
const std::string& large_text() {
  static const std::string text = korvane::project_response_body(korvane::bench::make_large_project());
  return text;
}

void TypedRoundTrip(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto value = korvane::json::parse_text(text);
    korvane::ProjectData project = korvane::deserialize_project_data(*value);
    std::string out = korvane::project_response_body(project);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text once per iteration and leaves the output out, so the rate describes
  // bytes taken through a whole round trip.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void PlainParseAndDump(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void TypedDecodeOnly(benchmark::State& state) {
  // Parsed ahead of the loop, so only the step from JSON tree to records is timed.
  const auto value = nlohmann::json::parse(large_text());
  for (auto _ : state) {
    korvane::ProjectData project = korvane::deserialize_project_data(value);
    benchmark::DoNotOptimize(project);
  }
}

void TypedEncodeOnly(benchmark::State& state) {
  const korvane::ProjectData project = korvane::bench::make_large_project();
  for (auto _ : state) {
    std::string out = korvane::project_response_body(project);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(TypedRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PlainParseAndDump)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(TypedDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(TypedEncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Writes a small speech model with random weights in whisper.cpp's ggml file
// format, so the real whisper-cli can run in tests without downloading any
// weights. Its shapes follow the "base" model's layer and head counts (so the
// "base"/"base.en" alignment heads used for token timings exist) with a
// narrow width, and its vocabulary is plain ASCII. The text it produces is
// nonsense; its command line, progress output and JSON are the real thing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::testing {

namespace random_model_detail {

struct Rng {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Uniform in [-1, 1).
  float unit() { return static_cast<float>(static_cast<double>(next() >> 11) / 4503599627370496.0 - 1.0); }
};

inline uint16_t to_half(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
  const uint32_t mantissa = bits & 0x7fffffu;
  if (exponent <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7bffu);
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(out_); }
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  // One tensor: dims, name length, type (0 f32, 1 f16), shape, name, data.
  void tensor(const std::string& name, const std::vector<int32_t>& shape, bool half, const std::vector<float>& values) {
    i32(static_cast<int32_t>(shape.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(half ? 1 : 0);
    for (int32_t n : shape) i32(n);
    bytes(name);
    std::vector<char> data(values.size() * (half ? 2 : 4));
    for (size_t k = 0; k < values.size(); ++k) {
      if (half) {
        const uint16_t h = to_half(values[k]);
        std::memcpy(&data[k * 2], &h, 2);
      } else {
        std::memcpy(&data[k * 4], &values[k], 4);
      }
    }
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

 private:
  std::ofstream out_;
};

// A short lower-case syllable for token `i`, some with a leading blank.
inline std::string token_text(int i) {
  if (i < 95) return std::string(1, static_cast<char>(32 + i));  // the blank first: whisper.cpp looks it up
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "de", "po", "an", "el", "is", "or", "um"};
  uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  std::string word = (i % 2) ? " " : "";
  const int parts = 1 + static_cast<int>(h % 3);
  for (int p = 0; p < parts; ++p) {
    word += kSyllables[(h >> (4 + 4 * p)) % 15];
  }
  return word;
}

}  // namespace random_model_detail

// Writes the model; `multilingual` chooses the 51865-token vocabulary of the
// multilingual models instead of the English-only 51864. Returns false when
// the file cannot be written.
inline bool write_random_whisper_model(const std::filesystem::path& path, bool multilingual = false,
                                       uint64_t seed = 20261217) {
  using namespace random_model_detail;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  Writer w(path);
  if (!w.ok()) return false;
  Rng rng{seed};

  const int32_t n_vocab = multilingual ? 51865 : 51864;
  const int32_t n_audio_ctx = 1500, n_state = 64, n_head = 8, n_layer = 6, n_text_ctx = 448, n_mels = 80;
  w.u32(0x67676d6c);  // "ggml"
  for (int32_t v : {n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_state, n_head, n_layer, n_mels}) {
    w.i32(v);
  }
  w.i32(1);  // weights in 16-bit floats

  // Mel filter bank.
  const int32_t n_fft = 201;
  w.i32(n_mels);
  w.i32(n_fft);
  for (int32_t k = 0; k < n_mels * n_fft; ++k) w.f32(std::fabs(rng.unit()) * 0.02f);

  // Vocabulary: the text tokens below the special ones; whisper.cpp names the rest.
  const int32_t n_text_tokens = multilingual ? 50257 : 50256;
  w.i32(n_text_tokens);
  for (int32_t i = 0; i < n_text_tokens; ++i) {
    const std::string text = token_text(i);
    w.u32(static_cast<uint32_t>(text.size()));
    w.bytes(text);
  }

  const int32_t s = n_state;
  auto count = [](const std::vector<int32_t>& shape) {
    size_t n = 1;
    for (int32_t d : shape) n *= static_cast<size_t>(d);
    return n;
  };
  auto random = [&](const std::vector<int32_t>& shape, float scale) {
    std::vector<float> v(count(shape));
    for (float& x : v) x = rng.unit() * scale;
    return v;
  };
  auto constant = [&](const std::vector<int32_t>& shape, float value) { return std::vector<float>(count(shape), value); };

  // The decoder follows a fixed chain of tokens whatever it hears: the first
  // MLP of the decoder maps each chain token's embedding (a scaled basis
  // vector) onto the next one's, and everything else in the decoder is
  // nearly silent. So every 28-second window decodes quickly to
  // <|0.00|> three words <|28.00|> <|endoftext|> without fallbacks, while the
  // encoder and the token timing run on random weights as usual.
  const int32_t eot = multilingual ? 50257 : 50256;
  const int32_t sot = eot + 1;
  const int32_t transcribe = multilingual ? 50359 : 50358;
  const int32_t beg = multilingual ? 50364 : 50363;
  const std::vector<std::pair<int32_t, int32_t>> chain = {
      {sot, beg},             // start of transcript -> <|0.00|>
      {transcribe, beg},      // the multilingual prompt ends in <|transcribe|>
      {beg, 1201},            // -> three words with leading blanks
      {1201, 2403},
      {2403, 3605},
      {3605, beg + 1400},     // -> <|28.00|>
      {beg + 1400, eot},      // -> <|endoftext|>
  };
  std::vector<int32_t> chain_tokens;
  for (const auto& [from, to] : chain) {
    for (int32_t t : {from, to}) {
      if (std::find(chain_tokens.begin(), chain_tokens.end(), t) == chain_tokens.end()) chain_tokens.push_back(t);
    }
  }
  auto basis_of = [&](int32_t token) {
    return static_cast<int32_t>(std::find(chain_tokens.begin(), chain_tokens.end(), token) - chain_tokens.begin());
  };
  const float kChainNorm = 4.0f;

  const float encoder_scale = 1.0f / std::sqrt(static_cast<float>(n_state));
  const float quiet = 0.01f;
  auto block = [&](const std::string& prefix, bool decoder, bool programmed) {
    const float scale = decoder ? quiet : encoder_scale;
    w.tensor(prefix + "mlp_ln.weight", {s}, false, constant({s}, 1));
    w.tensor(prefix + "mlp_ln.bias", {s}, false, constant({s}, 0));
    if (programmed) {
      // Hidden unit j fires only for chain step j's input token and writes
      // (next - current) into the residual stream.
      std::vector<float> w1(static_cast<size_t>(s) * 4 * s, 0.0f), b1(4 * s, 0.0f);
      std::vector<float> w2(static_cast<size_t>(4 * s) * s, 0.0f);
      const float gain = 2.0f;
      for (size_t j = 0; j < chain.size(); ++j) {
        const int32_t in = basis_of(chain[j].first), out = basis_of(chain[j].second);
        w1[j * s + static_cast<size_t>(in)] = gain;
        b1[j] = -4.0f * gain;
        w2[static_cast<size_t>(out) * 4 * s + j] = 1.0f;
        w2[static_cast<size_t>(in) * 4 * s + j] = -1.0f;
      }
      w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, true, w1);
      w.tensor(prefix + "mlp.0.bias", {4 * s}, false, b1);
      w.tensor(prefix + "mlp.2.weight", {4 * s, s}, true, w2);
    } else {
      w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, true, random({s, 4 * s}, scale));
      w.tensor(prefix + "mlp.0.bias", {4 * s}, false, constant({4 * s}, 0));
      w.tensor(prefix + "mlp.2.weight", {4 * s, s}, true, random({4 * s, s}, scale));
    }
    w.tensor(prefix + "mlp.2.bias", {s}, false, constant({s}, 0));
    const std::vector<std::string> attentions =
        decoder ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"};
    for (const std::string& attn : attentions) {
      w.tensor(prefix + attn + "_ln.weight", {s}, false, constant({s}, 1));
      w.tensor(prefix + attn + "_ln.bias", {s}, false, constant({s}, 0));
      w.tensor(prefix + attn + ".query.weight", {s, s}, true, random({s, s}, decoder ? 0.5f : scale));
      w.tensor(prefix + attn + ".query.bias", {s}, false, constant({s}, 0));
      w.tensor(prefix + attn + ".key.weight", {s, s}, true, random({s, s}, decoder ? 0.5f : scale));
      w.tensor(prefix + attn + ".value.weight", {s, s}, true, random({s, s}, scale));
      w.tensor(prefix + attn + ".value.bias", {s}, false, constant({s}, 0));
      w.tensor(prefix + attn + ".out.weight", {s, s}, true, random({s, s}, scale));
      w.tensor(prefix + attn + ".out.bias", {s}, false, constant({s}, 0));
    }
  };

  w.tensor("encoder.positional_embedding", {s, n_audio_ctx}, false, random({s, n_audio_ctx}, 0.1f));
  w.tensor("encoder.conv1.weight", {3, n_mels, s}, true, random({3, n_mels, s}, encoder_scale));
  w.tensor("encoder.conv1.bias", {1, s}, false, constant({1, s}, 0));
  w.tensor("encoder.conv2.weight", {3, s, s}, true, random({3, s, s}, encoder_scale));
  w.tensor("encoder.conv2.bias", {1, s}, false, constant({1, s}, 0));
  w.tensor("encoder.ln_post.weight", {s}, false, constant({s}, 1));
  w.tensor("encoder.ln_post.bias", {s}, false, constant({s}, 0));
  for (int32_t i = 0; i < n_layer; ++i) block("encoder.blocks." + std::to_string(i) + ".", false, false);

  w.tensor("decoder.positional_embedding", {s, n_text_ctx}, false, random({s, n_text_ctx}, quiet));
  std::vector<float> embedding = random({s, n_vocab}, 0.5f);
  for (int32_t token : chain_tokens) {
    float* row = &embedding[static_cast<size_t>(token) * s];
    std::fill(row, row + s, 0.0f);
    row[basis_of(token)] = kChainNorm;
  }
  w.tensor("decoder.token_embedding.weight", {s, n_vocab}, true, embedding);
  w.tensor("decoder.ln.weight", {s}, false, constant({s}, 1));
  w.tensor("decoder.ln.bias", {s}, false, constant({s}, 0));
  for (int32_t i = 0; i < n_layer; ++i) block("decoder.blocks." + std::to_string(i) + ".", true, i == 0);
  return w.ok();
}

}  // namespace korvane::testing

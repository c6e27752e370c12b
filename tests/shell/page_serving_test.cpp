// The embedded page: the serving rule, the stored files, the policy header.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/channel/app_config.h"
#include "shell/channel/embedded_files.h"
#include "shell/channel/page_serving.h"
#include "testkit/testkit.h"

namespace korvane::shell {
namespace {

namespace fs = std::filesystem;

// Returns the first key in table order that ends with suffix, or an empty string when none does,
// so callers test for emptiness before using the key.
std::string embedded_key_ending(const std::string& suffix) {
  for (size_t i = 0; i < kEmbeddedUiFileCount; ++i) {
    const std::string key = kEmbeddedUiFiles[i].path;
    // The size check comes first because the unsigned subtraction would wrap on a key shorter than
    // the suffix. Being strict, it also passes over a key that is nothing but the suffix.
    if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) return key;
  }
  return {};
}

std::string script_key() { return embedded_key_ending(".js"); }

// Collects standard output through a pipe and strips trailing line ends. A failed start and a
// silent command both give an empty string, so the caller has to check the result.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(EmbeddedFiles, HoldTheDocumentOneScriptOneStyleSheetAndTheFontsOfTheBuild) {
  int scripts = 0, styles = 0, fonts = 0;
  for (size_t i = 0; i < kEmbeddedUiFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedUiFiles[i];
    const std::string key = file.path;
    // Matches at position 0, so the folder has to open the key rather than appear somewhere inside
    // it.
    const bool asset = key.rfind("/assets/", 0) == 0;
    // Each bool adds 0 or 1 to its counter.
    scripts += asset && key.ends_with(".js");
    styles += asset && key.ends_with(".css");
    const bool font = asset && key.ends_with(".woff2");
    fonts += font;
    // woff2 is compressed already; everything else is stored smaller than built
    if (!font) {
      EXPECT_LT(file.size, file.original_size) << key;
    }
    auto content = decompress(file);
    ASSERT_TRUE(content) << key;
    // The leading "/" is cut off because joining an absolute path would replace the build folder
    // instead of extending it.
    EXPECT_EQ(*content, testkit::read_file(fs::path(KORVANE_UI_DIST) / key.substr(1))) << key;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_GE(fonts, 1);
  // The 3 stands for document, script and style sheet: with two fonts the table must hold five
  // files, so a file of another kind fails here.
  EXPECT_EQ(kEmbeddedUiFileCount, static_cast<size_t>(3 + fonts));
  EXPECT_NE(find_embedded_file("/index.html"), nullptr);
}

TEST(ServingRule, MapsRequestPathsToFiles) {
  const std::string script = script_key();
  ASSERT_FALSE(script.empty());
  std::string upper = script;
  // Positions 1 to 6 hold "assets" in "/assets/...", so this changes the case of the folder name
  // and nothing else.
  upper.replace(1, 6, "ASSETS");
  std::string encoded = script;
  const size_t hyphen = encoded.find('-');
  // The encoded case needs a hyphen in the built script's name to have something to escape.
  ASSERT_NE(hyphen, std::string::npos);
  encoded.replace(hyphen, 1, "%2D");
  std::string backslashed = script;
  // Index 7 is the "/" that closes "/assets/".
  backslashed[7] = '\\';

  const struct {
    std::string request;
    std::string expected;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},               // path + ".html"
      {"/projects/123", "/index.html"},        // unknown: the entry document
      {script, script},
      {script + "/", script},                  // one trailing "/" removed first
      {encoded, script},                       // percent-decoding before the lookup
      {upper, "/index.html"},                  // the lookup is case-sensitive
      {backslashed, script},                   // "\" separates components too
      {"/assets/../" + script.substr(8), "/index.html"},  // ".." is not resolved
      {"/%ff%fe", "/index.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(resolve_page_file(c.request).path), c.expected) << "request " << c.request;
  }
}

TEST(ServingRule, ServesTypesAndThePolicyOnlyWithHtml) {
  const std::string origin = "http://127.0.0.1:4242";
  // A path that matches no file still answers 200 with the entry document, so the page itself can
  // handle its own routes.
  PageResponse html = serve_page("/projects/123", origin);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.content_type, "text/html");
  EXPECT_NE(html.body.find("id=\"app\""), std::string::npos);
  EXPECT_EQ(html.policy, page_policy(origin));

  PageResponse script = serve_page(script_key(), origin);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_TRUE(script.policy.empty());

  // The interface font ships inside the page, so no font comes from outside it.
  const std::string font = embedded_key_ending(".woff2");
  ASSERT_FALSE(font.empty());
  PageResponse woff2 = serve_page(font, origin);
  EXPECT_EQ(woff2.content_type, "font/woff2");
  // The first four bytes are the WOFF2 signature, which shows that the body is the font itself and
  // not the entry document.
  EXPECT_EQ(woff2.body.compare(0, 4, "wOF2"), 0);
  EXPECT_TRUE(woff2.policy.empty());
}

TEST(PagePolicy, NamesTheChannelOriginAndTheScriptHashOfTheBuiltScript) {
  // The expected hash is computed from the script on disk with an outside tool, independently of
  // the constant built into the program.
  const fs::path built_script = fs::path(KORVANE_UI_DIST) / script_key().substr(1);
  const std::string expected_hash =
      run_command("openssl dgst -sha256 -binary '" + built_script.string() + "' | openssl base64 -A");
  // A SHA-256 digest has 32 bytes, which base64 turns into 44 characters. Any other length means
  // the command failed, and the comparisons below would be meaningless.
  ASSERT_EQ(expected_hash.size(), 44u);
  ASSERT_EQ(kGlobalScriptHashCount, 1u);
  EXPECT_EQ(std::string(kGlobalScriptHashes[0]), "'sha256-" + expected_hash + "'");
  // Two quotes, the seven characters of "sha256-" and the 44 of the hash make 53.
  EXPECT_EQ(std::string(kGlobalScriptHashes[0]).size(), 53u);

  const std::string o = "http://127.0.0.1:4242";
  EXPECT_EQ(page_policy(o),
            "default-src 'self' asset: " + o + "; img-src 'self' asset: " + o + " data: blob:; media-src 'self' asset: " +
                o + " blob:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-" + expected_hash +
                "'; connect-src 'self' ipc: " + o + "; object-src 'none'; base-uri 'self'");
}

TEST(PercentDecode, DecodesBytesAndReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode("a%2Db%2fc"), "a-b/c");
  // An escape without two hex digits stays as written, both for wrong digits and for one cut off
  // by the end of the text.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, whose encoding is the three bytes
  // expected here.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvane::shell

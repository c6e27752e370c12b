// Where the web view may go: its own entry document, and nowhere else.
#include <gtest/gtest.h>

#include "main_window.h"

namespace korvane::shell {
namespace {

TEST(Navigation, AdmitsOnlyThePagesOwnDocument) {
  const struct {
    const char* uri;
    bool reload;
    bool loaded;
    bool admitted;
  } cases[] = {
      {"korvane://app/index.html", false, false, true},         // the first load
      {"korvane://app/index.html", false, true, true},          // loaded again after a crash of its process
      {"korvane://app/index.html#after", false, true, true},    // a move within the page
      {"korvane://app/index.html", true, false, true},
      {"korvane://app/index.html", true, true, false},          // a reload of the running page
      {"korvane://app/other", false, true, false},              // another address of the app
      {"korvane://app/", false, true, false},
      {"korvane://app/index.html?x=1", false, true, false},
      {"korvane://app/index.htmlx", false, true, false},
      {"korvane://app/assets/index.js", false, true, false},
      {"korvane://application/index.html", false, true, false},
      {"http://127.0.0.1:9/elsewhere", false, true, false},
      {"file:///etc/passwd", false, true, false},
      {nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits_navigation(c.uri, c.reload, c.loaded), c.admitted)
        << (c.uri ? c.uri : "(none)") << " reload " << c.reload << " loaded " << c.loaded;
  }
}

}  // namespace
}  // namespace korvane::shell

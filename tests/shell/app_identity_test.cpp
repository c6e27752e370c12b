// The name the running application holds on the session bus: one per data root.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/channel/app_config.h"
#include "testkit/testkit.h"

namespace korvane::shell {
namespace {

TEST(ApplicationId, IsTheIdentifierForTheUsualRootAndOnePerOtherRoot) {
  testkit::ScopedEnv home("HOME", std::string("/home/ann"));
  EXPECT_EQ(application_id("/home/ann/.local/share/Korvane"), "app.korvane.desktop");
  const std::string a = application_id("/tmp/korvane-e2e-1/local/Korvane");
  const std::string b = application_id("/tmp/korvane-e2e-2/local/Korvane");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, application_id("/tmp/korvane-e2e-1/local/Korvane"));
  EXPECT_EQ(a.rfind("app.korvane.desktop.root", 0), 0u) << a;
  for (const std::string& id : {a, b}) EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
}

}  // namespace
}  // namespace korvane::shell

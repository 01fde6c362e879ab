/*
 * Checks server and connection names for nested and flat share paths, a bare server, an overlong
 * server, and a path without backslashes.
 */
#include "ui/login_dialog.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

// The 200-unit server name is clipped to 127 units. The 208-unit connection is under 255, so the
// substr leaves it whole.
TEST(LoginDialog, ServerAndConnectionOfASharePath) {
  const struct {
    std::u16string path;
    std::u16string server;
    std::u16string connection;
  } cases[] = {
      {u"\\\\server\\share\\discs\\disc.iso", u"server", u"\\\\server\\share\\discs"},
      {u"\\\\server\\share\\disc.iso", u"server", u"\\\\server\\share"},
      {u"\\\\server", u"", u"\\"},
      {u"\\\\" + std::u16string(200, u's') + u"\\share\\disc.iso", std::u16string(127, u's'),
       (u"\\\\" + std::u16string(200, u's') + u"\\share").substr(0, 255)},
      {u"disc.iso", u"", u""},
  };
  // c_str hands each function a null-terminated path, as it expects.
  for (const auto& c : cases) {
    EXPECT_EQ(ShareServerName(c.path.c_str()), c.server);
    EXPECT_EQ(ShareConnectionName(c.path.c_str()), c.connection);
  }
}

}  // namespace
}  // namespace nimbrova

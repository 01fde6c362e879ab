/*
 * Checks ClassifySystemVersion against a table of Windows major.minor pairs and SHA-2 probe
 * results, one expectation per row, so the version rules are tested without the system calls that
 * normally feed them.
 */
#include "cli/system_check.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

TEST(ClassifySystemVersion, VersionRules) {
  using os::Sha2CatalogSupport;
  struct Case {
    std::uint32_t major;
    std::uint32_t minor;
    Sha2CatalogSupport sha2;
    SystemVerdict verdict;
  };
  // Only 6.1 depends on the probe: a library that cannot be loaded still counts as supported,
  // while a loaded library that lacks the function asks for the SHA-2 update.
  const Case cases[] = {
      {10, 0, Sha2CatalogSupport::kFunctionMissing, SystemVerdict::kSupported},  // 10 and 11 never probe
      {11, 0, Sha2CatalogSupport::kLibraryMissing, SystemVerdict::kSupported},
      {6, 1, Sha2CatalogSupport::kPresent, SystemVerdict::kSupported},
      {6, 1, Sha2CatalogSupport::kLibraryMissing, SystemVerdict::kSupported},
      {6, 1, Sha2CatalogSupport::kFunctionMissing, SystemVerdict::kNeedsSha2Update},
      {6, 3, Sha2CatalogSupport::kPresent, SystemVerdict::kNeedsOldRelease},  // 8.1
      {6, 2, Sha2CatalogSupport::kPresent, SystemVerdict::kNeedsOldRelease},  // 8
      {6, 0, Sha2CatalogSupport::kPresent, SystemVerdict::kNeedsOldRelease},  // Vista
      {5, 1, Sha2CatalogSupport::kPresent, SystemVerdict::kNeedsOldRelease},  // XP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    EXPECT_EQ(ClassifySystemVersion(c.major, c.minor, c.sha2), c.verdict);
  }
}

}  // namespace
}  // namespace nimbrova

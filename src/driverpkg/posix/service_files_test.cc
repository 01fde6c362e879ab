/*
 * Checks the service_files texts against exact strings: the whole unit for given driver and pid
 * paths, the driver folder with and without a system root, and a record from RecordText read back
 * by RecordValue.
 */
#include "driverpkg/posix/service_files.h"

#include <gtest/gtest.h>

namespace nimbrova::linux_service {
namespace {

TEST(ServiceFiles, SystemdUnit) {
  EXPECT_EQ(SystemdUnitText("/usr/local/lib/nimbrova/nimbrova-adapter", "/run/nimbrova/state/nimbrova-adapter.pid"),
            "# Installed by nimbrovacmd -xi and removed by nimbrovacmd -xu.\n"
            "[Unit]\n"
            "Description=Nimbrova virtual CD/DVD adapter\n"
            "After=local-fs.target\n"
            "\n"
            "[Service]\n"
            "Type=forking\n"
            "ExecStart=/usr/local/lib/nimbrova/nimbrova-adapter --detach\n"
            "PIDFile=/run/nimbrova/state/nimbrova-adapter.pid\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(ServiceFiles, DriverFolderFollowsTheSystemRoot) {
  EXPECT_EQ(DriverFolder(""), "/usr/local/lib/nimbrova");
  EXPECT_EQ(DriverFolder("/tmp/root"), "/tmp/root/lib/nimbrova");
}

TEST(ServiceFiles, RecordsReadBack) {
  // The empty field is written as "Unit=" and reads back as an empty value, which still counts as
  // found.
  const std::string record = RecordText({{"HardwareID", "root\\nimbrova"}, {"Driver", "oem0.inf"}, {"Unit", ""}});
  EXPECT_EQ(record, "HardwareID=root\\nimbrova\nDriver=oem0.inf\nUnit=\n");
  std::string value;
  ASSERT_TRUE(RecordValue(record, "Driver", &value));
  EXPECT_EQ(value, "oem0.inf");
  ASSERT_TRUE(RecordValue(record, "Unit", &value));
  EXPECT_EQ(value, "");
  // "Drive" is a prefix of the "Driver" key but fails because no '=' follows it; "Service" is not
  // in the record at all.
  EXPECT_FALSE(RecordValue(record, "Drive", &value));
  EXPECT_FALSE(RecordValue(record, "Service", &value));
}

}  // namespace
}  // namespace nimbrova::linux_service

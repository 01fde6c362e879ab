// Where the Linux back end keeps the adapter's installation, and the texts it writes: the
// records under the system root's state/ folder, the installed driver file and the
// systemd unit (docs/driver.md).
#pragma once

#include <string>
#include <string_view>

namespace nimbrova::linux_service {

inline constexpr char kServiceName[] = "nimbrova";
inline constexpr char kUnitName[] = "nimbrova-adapter.service";
inline constexpr char kAdapterFileName[] = "nimbrova-adapter";

// The folder of the installed driver file: <root>/lib/nimbrova when $NIMBROVA_ROOT names a
// system root that stands in for the machine, else /usr/local/lib/nimbrova.
std::string DriverFolder(const std::string& rootVariable);

// The unit that starts the installed adapter at boot. The adapter detaches once its names
// are in place (Type=forking) and records its process in the pid file; systemd stops it
// with SIGTERM, on which it takes its names away.
std::string SystemdUnitText(std::string_view driverFile, std::string_view pidFile);

// One record: "key=value" lines, each ending in a line feed.
std::string RecordText(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// The value of key in a record; false when it has none.
bool RecordValue(std::string_view record, std::string_view key, std::string* value);

}  // namespace nimbrova::linux_service

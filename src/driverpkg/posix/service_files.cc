/*
 * Builds the texts the Linux back end writes: the driver folder under an optional system root, a
 * systemd unit that runs the driver with --detach, and key=value records that RecordValue scans
 * back line by line.
 */
#include "driverpkg/posix/service_files.h"

namespace nimbrova::linux_service {

std::string DriverFolder(const std::string& rootVariable) {
  if (!rootVariable.empty()) return rootVariable + "/lib/nimbrova";
  return "/usr/local/lib/nimbrova";
}

std::string SystemdUnitText(std::string_view driverFile, std::string_view pidFile) {
  std::string text;
  text += "# Installed by nimbrovacmd -xi and removed by nimbrovacmd -xu.\n";
  text += "[Unit]\n";
  text += "Description=Nimbrova virtual CD/DVD adapter\n";
  text += "After=local-fs.target\n";
  text += "\n";
  text += "[Service]\n";
  text += "Type=forking\n";
  text += "ExecStart=";
  text += driverFile;
  text += " --detach\n";
  text += "PIDFile=";
  text += pidFile;
  text += "\n";
  text += "\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string RecordText(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string text;
  for (const auto& [key, value] : fields) {
    text += key;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

bool RecordValue(std::string_view record, std::string_view key, std::string* value) {
  while (!record.empty()) {
    const std::size_t end = record.find('\n');
    const std::string_view line = record.substr(0, end);
    // A last line without a line feed is still read; npos empties record, so the loop ends after
    // it.
    record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
    // The size check keeps line[key.size()] in range, and requiring '=' right after the key stops
    // "Drive" from matching "Driver=..."; the first matching line wins.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      value->assign(line.substr(key.size() + 1));
      return true;
    }
  }
  return false;
}

}  // namespace nimbrova::linux_service

// Installing the adapter on Linux. What SetupAPI and the service control manager keep on
// Windows is kept as records under the system root's state/ folder:
//
//   state/devnodes/NNNN     a device node (instance ROOT\SCSIADAPTER\NNNN): its class and
//                           hardware id, and once the driver is installed, the INF copy
//                           and the service
//   state/inf/oemN.inf      a copy of an installed INF (the driver store)
//   state/services/NAME     the service the INF adds, with its driver file
//
// The driver file is the nimbrova-adapter executable, installed from the package. The
// service runs as that adapter, started detached (with --detach; where systemd manages
// the machine, by a unit that brings it back at boot) and stopped with SIGTERM.
#include "driverpkg/device_install.h"

#include "adapter/link.h"
#include "common/strings.h"
#include "driverpkg/driver_package.h"
#include "driverpkg/posix/service_files.h"
#include "platform/file.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nimbrova {

namespace {

namespace service = linux_service;

constexpr char kAdministratorText[] = "You must be logged in as an administrator when installing/uninstalling driver.";
constexpr char kAdapterClass[] = "SCSIAdapter";
constexpr char kAdapterClassGuid[] = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
constexpr char kUnitPath[] = "/etc/systemd/system/nimbrova-adapter.service";
// How long a stopped adapter is given to take its names away: six pauses of one second,
// as the service stop on Windows.
constexpr int kStopPauses = 6;
constexpr std::uint32_t kStopPauseMs = 1000;
constexpr int kMaxDeviceNodes = 10000;

std::string DevnodesPath() { return os::StatePath() + "/devnodes"; }
std::string InfStorePath() { return os::StatePath() + "/inf"; }
std::string ServicesPath() { return os::StatePath() + "/services"; }
std::string ServiceRecordPath() { return ServicesPath() + "/" + service::kServiceName; }
std::string PidFilePath() { return os::StatePath() + "/nimbrova-adapter.pid"; }
std::string DriverFilePath() {
  return service::DriverFolder(os::SystemRootVariable()) + "/" + service::kAdapterFileName;
}

// The whole of a file of the system root or the package; false with the last error set.
bool ReadWholeFile(const std::string& path, std::string* content) {
  return os::ReadWholeFile(Utf8ToUtf16(path).c_str(), UINT64_MAX, content) == os::WholeFile::kRead;
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t wrote = ::write(fd, content.data(), content.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Writes a file in one step: a new file beside it, then renamed over the name, so that a
// reader (or a running program, for the driver file) sees the old file or the new one.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = written ? errno : error;
    ::unlink(temporary.c_str());
    errno = renameError;
    return false;
  }
  return true;
}

// mkdir -p with mode for the folders it makes.
bool MakeFolders(const std::string& path, mode_t mode) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a program (found on PATH when the name has no '/') with standard input from
// /dev/null and its standard output on standard error, so that this program's standard
// output keeps its own lines; waits for it. False (errno set) when it could not be
// started; else its exit code in *exitCode.
bool RunAndWait(std::vector<std::string> arguments, int* exitCode) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// systemd manages the services of this machine: it was booted with systemd (the test of
// sd_booted) and systemctl answers. A system root named by $NIMBROVA_ROOT stands in for
// the machine, so the machine's own service manager is left alone then.
bool SystemdManagesServices() {
  if (!os::SystemRootVariable().empty()) return false;
  struct stat status {};
  if (::lstat("/run/systemd/system", &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  int exitCode = 0;
  return RunAndWait({"systemctl", "--version"}, &exitCode) && exitCode == 0;
}

bool Systemctl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "systemctl");
  int exitCode = 0;
  return RunAndWait(std::move(arguments), &exitCode) && exitCode == 0;
}

// Whether an adapter answers on the system root.
bool AdapterAnswers() {
  const os::Handle adapter = FindAdapter();
  if (adapter == os::kInvalidHandle) return false;
  os::CloseHandle(adapter);
  return true;
}

bool WaitUntil(bool (*done)()) {
  for (int pause = 0; pause < kStopPauses; ++pause) {
    if (done()) return true;
    os::Sleep(kStopPauseMs);
  }
  return done();
}

bool PidFileGone() { return ::access(PidFilePath().c_str(), F_OK) != 0; }
bool AdapterGone() { return !AdapterAnswers(); }

// Stops the adapter recorded in the pid file, as `nimbrova-adapter stop` does: only a
// process that still holds the lock on its pid file is signalled (a file nobody holds is
// left over from a killed adapter, whose number may belong to another process by now).
// False when it is still running after the pauses.
bool StopRecordedAdapter() {
  const std::string path = PidFilePath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  const long pid = got > 0 ? std::strtol(text, nullptr, 10) : 0;
  if (!held || pid <= 1) {
    ::unlink(path.c_str());
    return true;
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return errno == ESRCH;
  return WaitUntil(PidFileGone);
}

// Stops whatever adapter serves the system root: the recorded one, then one that still
// answers (one started by hand has no pid file), found as the peer of its socket.
bool StopRunningAdapter() {
  if (!StopRecordedAdapter()) return false;
  const os::Handle adapter = FindAdapter();
  if (adapter == os::kInvalidHandle) return true;
  struct ucred peer {};
  socklen_t length = sizeof(peer);
  const bool known = ::getsockopt(static_cast<int>(adapter), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                     peer.pid > 1 && peer.pid != ::getpid();
  const bool signalled = known && ::kill(peer.pid, SIGTERM) == 0;
  os::CloseHandle(adapter);
  return signalled && WaitUntil(AdapterGone);
}

struct DeviceNode {
  std::string path;
  std::string record;
};

// The device node records whose first hardware id is the adapter's.
std::vector<DeviceNode> AdapterDeviceNodes() {
  std::vector<DeviceNode> nodes;
  const std::string hardwareId = Utf16ToUtf8(kAdapterHardwareId);
  for (const std::string& name : FolderEntries(DevnodesPath())) {
    DeviceNode node{DevnodesPath() + "/" + name, {}};
    std::string ids;
    if (!ReadWholeFile(node.path, &node.record) || !service::RecordValue(node.record, "HardwareID", &ids)) continue;
    if (EqualIgnoringAsciiCase(ids.substr(0, ids.find(',')), hardwareId)) nodes.push_back(std::move(node));
  }
  return nodes;
}

// Removing a node stops the adapter that serves it; one that does not stop needs a
// restart of the machine before its driver can go.
void RemoveAdapterDevice(const DeviceNode& node, std::uint32_t* restartRequired) {
  if (!StopRunningAdapter()) *restartRequired = 1;
  ::unlink(node.path.c_str());
}

// A new device node record, ROOT\SCSIADAPTER\NNNN with the first free number.
bool CreateDeviceNode(std::string* path) {
  if (!MakeFolders(DevnodesPath(), 0755)) return false;
  for (int number = 0; number < kMaxDeviceNodes; ++number) {
    char name[8];
    std::snprintf(name, sizeof(name), "%04d", number);
    *path = DevnodesPath() + "/" + name;
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const std::string record = service::RecordText({{"InstanceId", std::string("ROOT\\SCSIADAPTER\\") + name},
                                                    {"Class", kAdapterClass},
                                                    {"ClassGUID", kAdapterClassGuid},
                                                    {"HardwareID", Utf16ToUtf8(kAdapterHardwareId)}});
    const bool written = WriteAll(fd, record);
    ::close(fd);
    if (!written) ::unlink(path->c_str());
    return written;
  }
  errno = ENOSPC;
  return false;
}

// Puts the INF into the driver store: the copy that holds the same text already, or a
// new oemN.inf with the first free number. Its name in *name.
bool StoreInf(const std::string& inf, std::string* name) {
  if (!MakeFolders(InfStorePath(), 0755)) return false;
  for (const std::string& entry : FolderEntries(InfStorePath())) {
    std::string content;
    if (entry.rfind("oem", 0) == 0 && ReadWholeFile(InfStorePath() + "/" + entry, &content) && content == inf) {
      *name = entry;
      return true;
    }
  }
  for (int number = 0; number < kMaxDeviceNodes; ++number) {
    *name = "oem" + std::to_string(number) + ".inf";
    const std::string path = InfStorePath() + "/" + *name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd, inf);
    ::close(fd);
    if (!written) ::unlink(path.c_str());
    return written;
  }
  errno = ENOSPC;
  return false;
}

std::string InfValue(const std::string& inf, std::string_view section, std::string_view key) {
  std::string value;
  ReadInfValue(inf, section, key, &value);
  return value;
}

// Starts the installed adapter: through systemd where it manages the machine (the unit
// brings the adapter back at boot), else detached.
bool StartService(const std::string& driverFile, DriverFailure* failure) {
  if (SystemdManagesServices()) {
    if (!ReplaceFile(kUnitPath, service::SystemdUnitText(driverFile, PidFilePath()), 0644)) {
      RecordFailure(failure, "writing the systemd unit " "/etc/systemd/system/nimbrova-adapter.service", os::ErrorFromErrno(errno));
      return false;
    }
    if (!Systemctl({"daemon-reload"}) || !Systemctl({"enable", "--now", service::kUnitName})) {
      RecordFailure(failure, "starting nimbrova-adapter.service with systemctl", os::kErrorServiceSpecificError);
      return false;
    }
  } else {
    int exitCode = 0;
    if (!RunAndWait({driverFile, "--detach"}, &exitCode)) {
      RecordFailure(failure, "starting the adapter", os::ErrorFromErrno(errno));
      return false;
    }
    if (exitCode != 0) {
      // The adapter has said why on standard error.
      RecordFailure(failure, "starting the adapter", os::kErrorServiceSpecificError);
      return false;
    }
  }
  if (!AdapterAnswers()) {
    RecordFailure(failure, "starting the adapter", os::kErrorServiceRequestTimeout);
    return false;
  }
  return true;
}

std::string PackageFolderOf(const std::string& infPath) {
  const std::size_t slash = infPath.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : infPath.substr(0, slash);
}

}  // namespace

std::uint32_t FindAdapterDevices(std::uint32_t* restartRequired) {
  const std::vector<DeviceNode> nodes = AdapterDeviceNodes();
  if (restartRequired != nullptr) {
    for (const DeviceNode& node : nodes) RemoveAdapterDevice(node, restartRequired);
    ::rmdir(DevnodesPath().c_str());
  }
  return static_cast<std::uint32_t>(nodes.size());
}

void RemoveOemInfFiles() {
  // GetPrivateProfileString into 32 characters keeps 31 of the value.
  constexpr std::size_t kValueUnits = 31;
  constexpr std::string_view catalog = kCatalogFileValue;
  for (const std::string& name : FolderEntries(InfStorePath())) {
    if (name.rfind("oem", 0) != 0 || name.size() < 7 || name.compare(name.size() - 4, 4, ".inf") != 0) continue;
    const std::string path = InfStorePath() + "/" + name;
    std::string inf;
    std::string value;
    if (!ReadWholeFile(path, &inf) || !ReadInfValue(inf, "Version", "CatalogFile", &value)) continue;
    value.resize(std::min(value.size(), kValueUnits));
    if (value.compare(0, catalog.size(), catalog) == 0 && value.size() >= catalog.size()) ::unlink(path.c_str());
  }
  ::rmdir(InfStorePath().c_str());
}

bool InstallAdapterDevice(const char16_t* infPath, std::uint32_t* restartRequired, WindowHandle owner,
                          DriverFailure* failure) {
  const std::uint32_t count = FindAdapterDevices(nullptr);
  if (count == 1) return UpdateAdapterDriver(infPath, restartRequired, owner, failure);
  if (count > 1) FindAdapterDevices(restartRequired);
  std::string node;
  if (!CreateDeviceNode(&node)) {
    RecordFailure(failure, "registering the adapter's device node", os::ErrorFromErrno(errno));
    return false;
  }
  return UpdateAdapterDriver(infPath, restartRequired, owner, failure);
}

bool UpdateAdapterDriver(const char16_t* infPath, std::uint32_t* restartRequired, WindowHandle,
                         DriverFailure* failure) {
  const std::string infFile = Utf16ToUtf8(infPath);
  std::string inf;
  if (!ReadWholeFile(infFile, &inf)) {
    RecordFailure(failure, "reading the INF of the driver package", os::GetLastError());
    return false;
  }
  std::string driver;
  const std::string packageDriverFile = PackageFolderOf(infFile) + "/" + Utf16ToUtf8(kDriverSubfolderName) + "/" +
                                        Utf16ToUtf8(kDriverFileName);
  if (!ReadWholeFile(packageDriverFile, &driver)) {
    RecordFailure(failure, "reading the driver file of the driver package", os::GetLastError());
    return false;
  }

  // The device gets its new driver only once the old one has let go; an adapter that
  // does not stop keeps running until the machine restarts.
  const bool stopped = StopRunningAdapter();
  if (!stopped) *restartRequired = 1;

  const std::string driverFile = DriverFilePath();
  if (!MakeFolders(service::DriverFolder(os::SystemRootVariable()), 0755) || !ReplaceFile(driverFile, driver, 0755)) {
    RecordFailure(failure, "installing the driver file", os::ErrorFromErrno(errno));
    return false;
  }
  std::string storedInf;
  if (!StoreInf(inf, &storedInf)) {
    RecordFailure(failure, "copying the INF into the driver store", os::ErrorFromErrno(errno));
    return false;
  }
  const std::string record = service::RecordText({
      {"Name", service::kServiceName},
      {"ServiceType", InfValue(inf, "Service", "ServiceType")},
      {"StartType", InfValue(inf, "Service", "StartType")},
      {"ErrorControl", InfValue(inf, "Service", "ErrorControl")},
      {"LoadOrderGroup", InfValue(inf, "Service", "LoadOrderGroup")},
      {"ServiceBinary", driverFile},
      {"Unit", SystemdManagesServices() ? kUnitPath : ""},
  });
  if (!MakeFolders(ServicesPath(), 0755) || !ReplaceFile(ServiceRecordPath(), record, 0644)) {
    RecordFailure(failure, "writing the service record", os::ErrorFromErrno(errno));
    return false;
  }
  for (DeviceNode& node : AdapterDeviceNodes()) {
    std::string instance;
    service::RecordValue(node.record, "InstanceId", &instance);
    std::string ids;
    service::RecordValue(node.record, "HardwareID", &ids);
    const std::string updated = service::RecordText({{"InstanceId", instance},
                                                     {"Class", kAdapterClass},
                                                     {"ClassGUID", kAdapterClassGuid},
                                                     {"HardwareID", ids},
                                                     {"Driver", storedInf},
                                                     {"Service", service::kServiceName}});
    if (!ReplaceFile(node.path, updated, 0644)) {
      RecordFailure(failure, "installing the driver on the adapter's device node", os::ErrorFromErrno(errno));
      return false;
    }
  }
  if (!stopped) return true;
  return StartService(driverFile, failure);
}

int RemoveDriverService() {
  struct stat status {};
  const bool recorded = ::stat(ServiceRecordPath().c_str(), &status) == 0;
  const bool unit = os::SystemRootVariable().empty() && ::lstat(kUnitPath, &status) == 0;
  if (!recorded && !unit) return 0;
  if (unit) {
    Systemctl({"disable", "--now", service::kUnitName});
    ::unlink(kUnitPath);
    Systemctl({"daemon-reload"});
  }
  const bool stopped = StopRecordedAdapter();
  ::unlink(ServiceRecordPath().c_str());
  ::rmdir(ServicesPath().c_str());
  return stopped ? 0 : 1;
}

void DeleteInstalledDriverFile() {
  ::unlink(DriverFilePath().c_str());
  ::rmdir(service::DriverFolder(os::SystemRootVariable()).c_str());
}

std::uint32_t RemovePhantomDrives() {
  // The names of drives whose adapter is gone: a CD-ROM letter whose socket file is still
  // there but nobody serves it, and the adapter's own SCSI name whose socket nobody
  // serves. A CD-ROM letter without a socket file belongs to something else.
  std::uint32_t removed = 0;
  std::vector<std::u16string> names;
  if (!os::ListDosDevices(&names)) return 0;
  for (const std::u16string& name : names) {
    std::u16string target;
    if (!os::ReadDosDeviceTarget(name, &target)) continue;
    const bool cdrom = target.rfind(u"\\Device\\CdRom", 0) == 0;
    const bool adapter = target.rfind(u"\\Device\\Scsi\\nimbrova", 0) == 0;
    if (!cdrom && !adapter) continue;
    const std::string socketPath = os::DevicesPath() + "/" + os::DeviceSocketFileName(target);
    struct stat status {};
    const bool socketThere = ::lstat(socketPath.c_str(), &status) == 0;
    if (cdrom && !socketThere) continue;
    const int fd = os::ConnectUnixSocket(socketPath);
    if (fd >= 0) {
      ::close(fd);
      continue;  // present: served by a running adapter
    }
    if (::unlink((os::DosDevicesPath() + "/" + Utf16ToUtf8(name)).c_str()) == 0) ++removed;
    if (socketThere) ::unlink(socketPath.c_str());
  }
  return removed;
}

void ShowAdministratorError(WindowHandle owner) {
  const std::u16string text = Utf8ToUtf16(kAdministratorText);
  LinkMessageBox(owner, text.c_str(), nullptr, kMbIconError);
}

}  // namespace nimbrova

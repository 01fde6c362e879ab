/*
 * Runs the tools under test in child processes against a throwaway root and reads back what they
 * produce. TempRoot owns a temporary folder holding a root and a scratch folder; RunProgram forks,
 * feeds standard input and collects both outputs through pipes, and the nimbrovacmd, info, read
 * and toc wrappers pass through it with NIMBROVA_ROOT set to the root. AdapterProcess keeps one
 * long-lived adapter, counted as started once its log names a port and that port's socket answers.
 * MountChild forks a process that builds a mount request whose pointers refer to its own memory
 * and sends it, turning the exit code into a MountOutcome. The rest parses adapter output such as
 * cd-info track lines and CD-TEXT blocks.
 */
#include "harness.h"

#include "adapter/link.h"
#include "common/bytes.h"
#include "common/strings.h"
#include "platform/device.h"
#include "platform/posix/stream_io.h"
#include "platform/posix/system_root.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrova::e2e {

namespace {

// How long a starting adapter may take to answer before the harness gives up.
constexpr int kStartAttempts = 1000;
// With 1000 attempts 10 ms apart, Launch waits about ten seconds plus the time each check takes.
constexpr int kStartPollMicroseconds = 10000;
// How much of TestMount::fullTocMappedFrom the mount child maps.
constexpr std::size_t kMappedBlockBytes = 4096;

// Retries waits cut short by a signal; a child ended by a signal reports 128 plus its number, so
// SIGKILL gives 137, and -1 means the wait itself failed.
int WaitExitCode(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// True when a Unix socket at path accepts a connection (also deeper than sun_path holds,
// as a deep temporary folder makes it).
bool SocketAnswers(const std::string& path) {
  const int fd = os::ConnectUnixSocket(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Sets up the child's environment and runs argv; never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::string& root) {
  // An empty root removes the variable, so the child doesn't inherit the harness's own.
  if (root.empty()) {
    ::unsetenv("NIMBROVA_ROOT");
  } else {
    ::setenv("NIMBROVA_ROOT", root.c_str(), 1);
  }
  // execv does no PATH search, so argv[0] must be a path; 127 reports an exec that failed.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace

// Paths fixed at build time by macros.
std::string NimbrovacmdPath() { return NIMBROVA_E2E_NIMBROVACMD; }
std::string AdapterPath() { return NIMBROVA_E2E_ADAPTER; }
std::string FixturesDir() { return NIMBROVA_E2E_FIXTURES; }

// mkdtemp makes a unique folder whose root and files subfolders become path_ and scratch_; failing
// to make it aborts the run.
TempRoot::TempRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbrova-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern + "/root";
  scratch_ = pattern + "/files";
  std::filesystem::create_directory(path_);
  std::filesystem::create_directory(scratch_);
}

TempRoot::~TempRoot() {
  std::error_code ignored;
  // Removing the mkdtemp folder takes root and scratch together; errors are dropped.
  std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ignored);
}

void TempRoot::Link(const std::string& name, const std::string& target) const {
  // create_symlink throws when the name already exists.
  std::filesystem::create_directories(path_ + "/dosdevices");
  std::filesystem::create_symlink(target, path_ + "/dosdevices/" + name);
}

void TempRoot::Unlink(const std::string& name) const { ::unlink((path_ + "/dosdevices/" + name).c_str()); }

std::string TempRoot::Target(const std::string& name) const {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(path_ + "/dosdevices/" + name, error);
  // Empty when the name is missing or isn't a link.
  return error ? std::string() : target.string();
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& root,
              const std::string& standardInput, double timeLimit) {
  RunResult result;
  int in[2], out[2], err[2];
  // All pipe ends are close-on-exec; dup2 gives the child copies without that flag, so only its
  // standard streams stay open after exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  // seconds is counted from before the fork, so it includes startup and the final wait.
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ExecChild(argv, root);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feed the input and drain both outputs together, so that no pipe fills up.
  std::size_t written = 0;
  // With no input the write end is closed at once, so the child reads end of file immediately.
  int inFd = in[1];
  if (standardInput.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  bool outOpen = true, errOpen = true, killed = false;
  // Loops until both output pipes reach end of file; input is written only when poll says the pipe
  // can take more.
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                     {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0},
                     {inFd, POLLOUT, 0}};
    int wait = -1;
    // Past the limit the child is killed once and poll then waits without a timeout until its
    // pipes close; before that it waits the time left in milliseconds plus one, so a 2.0 s limit
    // with 0.5 s gone waits 1501 ms.
    if (timeLimit > 0 && !killed) {
      const double left = timeLimit - elapsed();
      if (left <= 0) {
        ::kill(pid, SIGKILL);  // its pipes close with it
        killed = true;
      } else {
        wait = static_cast<int>(left * 1000) + 1;
      }
    }
    // Once the input is closed only the two output pipes are polled.
    if (::poll(fds, inFd >= 0 ? 3 : 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      // A read of 0 or an error marks that stream finished.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      // Writes may be partial; written advances by what went through, and an error or the last
      // byte closes the input so the child sees end of file.
      const ssize_t n = ::write(inFd, standardInput.data() + written, standardInput.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == standardInput.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  // The child is reaped only after both its outputs closed, a killed child included.
  result.exitCode = WaitExitCode(pid);
  result.seconds = elapsed();
  return result;
}

RunResult RunNimbrovacmd(const TempRoot& root, const std::vector<std::string>& arguments,
                         const std::string& standardInput, double timeLimit) {
  // The tool's path comes first, and its environment gets root's path.
  std::vector<std::string> argv = {NimbrovacmdPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, root.path(), standardInput, timeLimit);
}

AdapterProcess::~AdapterProcess() {
  if (running()) Stop();
}

// -1 for both ids keeps the harness's own user.
bool AdapterProcess::Start(const TempRoot& root, int drives) { return Launch(root, drives, -1, -1); }

// Makes the temporary folder readable and the root writable for everyone first, so an adapter
// under another uid can reach the root and create files in it.
bool AdapterProcess::StartAsUser(const TempRoot& root, int drives, uid_t uid, gid_t gid) {
  ::chmod(std::filesystem::path(root.path()).parent_path().c_str(), 0755);
  ::chmod(root.path().c_str(), 0777);
  return Launch(root, drives, static_cast<int>(uid), static_cast<int>(gid));
}

bool AdapterProcess::Launch(const TempRoot& root, int drives, int uid, int gid) {
  // The harness's pid and this object's address keep the logs of several adapters in one scratch
  // folder apart.
  logPath_ = root.scratch() + "/adapter-" + std::to_string(::getpid()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log";
  // The names present before the start; the adapter's is the new Scsi name that answers.
  const std::string devices = root.path() + "/devices/";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The adapter's stderr goes to the log, where PortNumber looks for its port; stdin and stdout
    // go to /dev/null.
    const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // Supplementary groups and the group are dropped before the user, as after setuid the process
    // may lack the right to change them; any failure exits 126.
    if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
                     ::setuid(static_cast<uid_t>(uid)) != 0)) {
      ::_exit(126);
    }
    std::vector<std::string> argv = {AdapterPath(), "--root", root.path(), "--drives", std::to_string(drives)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ExecChild(argv, root.path());
  }
  pid_ = pid;
  // Each attempt checks the log for a port and that port's socket under devices; a child that has
  // already exited is reaped and fails the start at once.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // The adapter logs its port once its names and sockets are in place.
    const int port = PortNumber();
    if (port >= 0 && SocketAnswers(devices + "!Device!Scsi!nimbrova" + std::to_string(port))) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    ::usleep(kStartPollMicroseconds);
  }
  // An adapter that never answered is killed and reaped, leaving the object not running.
  Kill();
  return false;
}

// SIGTERM lets the adapter shut down by itself; the result is its exit code, or 143 when the
// signal ended it.
int AdapterProcess::Stop() {
  if (!running()) return -1;
  ::kill(pid_, SIGTERM);
  const int code = WaitExitCode(pid_);
  pid_ = -1;
  return code;
}

// Unlike Stop, the exit code is dropped.
void AdapterProcess::Kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  WaitExitCode(pid_);
  pid_ = -1;
}

std::int64_t AdapterProcess::Status(const std::string& field) const {
  // Lines such as "VmHWM:     1234 kB".
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // atoll skips the spaces after the colon and stops at the unit; -1 means no such field or no
    // such process.
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atoll(line.c_str() + field.size() + 1);
  }
  return -1;
}

std::int64_t AdapterProcess::OpenDescriptors() const {
  std::error_code error;
  std::int64_t count = 0;
  // Each entry of the fd folder is one open descriptor; an unreadable folder, as for a process
  // that has gone, gives -1.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

// Read afresh on each call, so it holds whatever the adapter has logged so far.
std::string AdapterProcess::Log() const { return logPath_.empty() ? std::string() : ReadWholeFile(logPath_); }

int AdapterProcess::PortNumber() const {
  const std::string log = Log();
  const std::size_t at = log.find("adapter Scsi");
  if (at == std::string::npos) return -1;
  // 12 is the length of "adapter Scsi", so the number read is the digits right after it; atoi
  // gives 0 when none follow, and -1 means the text isn't logged yet.
  return std::atoi(log.c_str() + at + 12);
}

RunResult RunAdapterInfo(const TempRoot& root, int driveIndex) {
  return RunProgram({AdapterPath(), "info", "--drive", std::to_string(driveIndex), "--root", root.path()}, root.path());
}

// ---- Disc information ---------------------------------------------------------------

namespace {

// The adapter writes no number but a non-negative integer.
bool NumbersAreUnsigned(const nlohmann::json& value) {
  // nlohmann keeps non-negative parsed integers as unsigned, so negative and floating-point
  // numbers fail while strings, booleans and null pass; arrays and objects are checked item by
  // item.
  if (value.is_number()) return value.is_number_unsigned();
  if (!value.is_structured()) return true;
  for (const nlohmann::json& item : value) {
    if (!NumbersAreUnsigned(item)) return false;
  }
  return true;
}

}  // namespace

bool ReadDiscInfo(const TempRoot& root, int driveIndex, nlohmann::json* info) {
  // The parse below throws nothing: malformed output becomes a discarded value, which is_object
  // rejects.
  const RunResult result = RunAdapterInfo(root, driveIndex);
  *info = nlohmann::json::parse(result.out, nullptr, false);
  return result.exitCode == 0 && info->is_object() && NumbersAreUnsigned(*info);
}

// ---- Mounts from a child process ----------------------------------------------------

TestMount TestMount::PlainImage(const std::string& path, std::uint32_t sectors) {
  // Every other field keeps its default.
  TestMount mount;
  mount.imagePath = path;
  mount.mediaType = kMediaTypeDvd;
  mount.sectorCount = sectors;
  return mount;
}

namespace {

void StoreExtent(std::uint8_t* p, const Extent& e) {
  // Each field goes to its offsetof position in Extent as a little-endian value.
  p[offsetof(Extent, sectorMode)] = e.sectorMode;
  p[offsetof(Extent, rawParts)] = e.rawParts;
  StoreLE32(p + offsetof(Extent, firstSector), e.firstSector);
  StoreLE32(p + offsetof(Extent, endSector), e.endSector);
  StoreLE32(p + offsetof(Extent, bytesPerSector), e.bytesPerSector);
  StoreLE64(p + offsetof(Extent, fileOffset), e.fileOffset);
}

// An address in this process's own memory, which is only meaningful while the child that built the
// table is alive.
std::uint64_t Address(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }

// Writes the Mount frame on the adapter's connection in the parts writer says, and reads
// the answer: 0 accepted, 1 refused, 4 the exchange failed.
int SendMountFrameInParts(int adapter, std::vector<std::uint8_t> request, std::uint32_t driveIndex,
                          TestMount::Writer writer) {
  using Writer = TestMount::Writer;
  // request is a copy, so these header writes touch only this frame.
  StoreLE32(request.data() + offsetof(ControlHeader, magic), kControlMagic);
  StoreLE32(request.data() + offsetof(ControlHeader, function), kFunctionMount);
  StoreLE32(request.data() + offsetof(ControlHeader, payloadLength), kMountLength - sizeof(ControlHeader));
  StoreLE32(request.data() + offsetof(ControlHeader, parameter), driveIndex);
  // The frame header carries kControlIoctl and kMountLength twice, and the request follows it.
  std::vector<std::uint8_t> frame(os::kFrameHeaderSize);
  StoreLE32(frame.data(), kControlIoctl);
  StoreLE32(frame.data() + 4, kMountLength);
  StoreLE32(frame.data() + 8, kMountLength);
  frame.insert(frame.end(), request.begin(), request.end());

  // Whether each part (the whole frame, or its two halves) is written by a forked process.
  std::vector<bool> forkedParts;
  switch (writer) {
    case Writer::kChildInTwoParts: forkedParts = {false, false}; break;
    case Writer::kForkedProcess: forkedParts = {true}; break;
    case Writer::kForkedProcessThenChild: forkedParts = {true, false}; break;
    case Writer::kChildThenForkedProcess: forkedParts = {false, true}; break;
    // kChild is sent through SendControlRequest instead, so it doesn't reach here.
    case Writer::kChild: return 4;
  }
  // Two parts split the frame at half its size and the last takes the rest, so an odd size puts
  // the extra byte in the second half.
  const std::size_t partSize = frame.size() / forkedParts.size();
  for (std::size_t i = 0; i < forkedParts.size(); ++i) {
    if (i > 0) {
      // Between parts another adapter connection is opened and closed at once; failing to open it
      // counts as a failed exchange.
      const os::Handle other = FindAdapter();
      if (other == os::kInvalidHandle) return 4;
      os::CloseHandle(other);
    }
    const std::uint8_t* part = frame.data() + i * partSize;
    const std::size_t length = i + 1 == forkedParts.size() ? frame.size() - i * partSize : partSize;
    if (!forkedParts[i]) {
      if (!os::SendAll(adapter, part, length)) return 4;
      continue;
    }
    // The forked writer shares the connection's socket and reports through its exit code whether
    // all of its part went out.
    const pid_t writerPid = ::fork();
    if (writerPid == 0) ::_exit(os::SendAll(adapter, part, length) ? 0 : 1);
    if (WaitExitCode(writerPid) != 0) return 4;
  }
  std::uint8_t answer[os::kFrameHeaderSize];
  if (!os::ReceiveAll(adapter, answer, sizeof(answer))) return 4;
  // The answer's header gives its body length at byte 8; the body is read and dropped, and only a
  // first word of 1 counts as accepted.
  std::vector<std::uint8_t> output(LoadLE32(answer + 8));
  if (!os::ReceiveAll(adapter, output.data(), output.size())) return 4;
  return LoadLE32(answer) == 1 ? 0 : 1;
}

// The child's side: everything it builds stays alive until it exits.
int SendMountFromChild(std::uint32_t driveIndex, const TestMount& mount) {
  // filePath, when set, is the file opened while imagePath is what the request names; a file that
  // won't open ends the child with 3.
  const std::string filePath = mount.filePath.empty() ? mount.imagePath : mount.filePath;
  const int image = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (image < 0) return 3;
  std::vector<std::uint8_t> request(sizeof(MountRequest), 0);
  std::uint8_t* info = request.data() + offsetof(MountRequest, info);
  const std::u16string path = Utf8ToUtf16(mount.imagePath);
  // The path is cut to kImagePathUnits - 1 UTF-16 units, leaving the zeroed last unit as
  // terminator.
  for (std::size_t i = 0; i < path.size() && i < kImagePathUnits - 1; ++i) StoreLE16(info + 2 * i, path[i]);
  // processId and imageHandle, when set, replace this child's pid and the descriptor just opened.
  StoreLE32(info + offsetof(MountInfo, processId), mount.processId.value_or(static_cast<std::uint32_t>(::getpid())));
  StoreLE32(info + offsetof(MountInfo, threadId), static_cast<std::uint32_t>(::gettid()));
  StoreLE64(info + offsetof(MountInfo, imageFile), mount.imageHandle.value_or(static_cast<std::uint64_t>(image)));
  StoreLE16(info + offsetof(MountInfo, sectorSize), mount.sectorSize);
  StoreLE16(info + offsetof(MountInfo, reserved1), 1);
  info[offsetof(MountInfo, mediaType)] = mount.mediaType;
  info[offsetof(MountInfo, imageKind)] = mount.imageKind;
  info[offsetof(MountInfo, sessionCount)] = mount.sessionCount;
  info[offsetof(MountInfo, dataScrambled)] = mount.dataScrambled;
  StoreLE32(info + offsetof(MountInfo, sectorCount), mount.sectorCount);

  std::vector<std::uint8_t> extentTable;
  if (mount.hasExtentTable) {
    // A header followed by the extents; extentCountField, when set, is written instead of the real
    // count.
    extentTable.assign(sizeof(ExtentTable) + mount.extents.size() * sizeof(Extent), 0);
    StoreLE16(extentTable.data(), mount.extentCountField.value_or(static_cast<std::uint16_t>(mount.extents.size())));
    for (std::size_t i = 0; i < mount.extents.size(); ++i) {
      StoreExtent(extentTable.data() + sizeof(ExtentTable) + i * sizeof(Extent), mount.extents[i]);
    }
    StoreLE64(info + offsetof(MountInfo, extentTable), Address(extentTable.data()));
  }
  if (!mount.fullTocMappedFrom.empty()) {
    const int file = ::open(mount.fullTocMappedFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return 3;
    // The first 4096 bytes are mapped shared and never unmapped, so the address stays valid until
    // the child exits.
    void* mapped = ::mmap(nullptr, kMappedBlockBytes, PROT_READ, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) return 3;
    StoreLE64(info + offsetof(MountInfo, fullToc), Address(mapped));
  } else if (!mount.fullToc.empty()) {
    StoreLE64(info + offsetof(MountInfo, fullToc), Address(mount.fullToc.data()));
  }
  if (!mount.cdText.empty()) StoreLE64(info + offsetof(MountInfo, cdText), Address(mount.cdText.data()));

  // kindData is copied whole first; the branches below overwrite only the descriptor or address
  // field of their image kind.
  std::uint8_t* kindData = info + offsetof(MountInfo, kindData);
  std::memcpy(kindData, mount.kindData.data(), kKindDataSize);
  std::vector<std::uint8_t> chunks(mount.chunks.size() * sizeof(ChunkEntry));
  for (std::size_t i = 0; i < mount.chunks.size(); ++i) {
    StoreLE32(chunks.data() + i * sizeof(ChunkEntry), mount.chunks[i].lengthAndType);
    // Each chunk entry is the 32-bit lengthAndType followed at byte 4 by the 64-bit offset.
    StoreLE64(chunks.data() + i * sizeof(ChunkEntry) + 4, mount.chunks[i].fileOffset);
  }
  std::vector<std::uint8_t> points(mount.seekPoints.size() * sizeof(SeekPoint));
  for (std::size_t i = 0; i < mount.seekPoints.size(); ++i) {
    StoreLE32(points.data() + i * sizeof(SeekPoint), mount.seekPoints[i].firstSample);
    StoreLE32(points.data() + i * sizeof(SeekPoint) + 4, mount.seekPoints[i].byteOffset);
  }
  // The subchannel file's descriptor number is stored, as the image file's is.
  if (mount.imageKind == kImageKindCloneCd && !mount.subchannelPath.empty()) {
    const int subchannel = ::open(mount.subchannelPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (subchannel < 0) return 3;
    StoreLE64(kindData + offsetof(CloneCdKindData, subchannelFile), static_cast<std::uint64_t>(subchannel));
  } else if (mount.imageKind == kImageKindIsz && !chunks.empty()) {
    StoreLE64(kindData + offsetof(IszKindData, chunkTable), Address(chunks.data()));
  } else if ((mount.imageKind == kImageKindFlac || mount.imageKind == kImageKindMonkeysAudio) && !points.empty()) {
    StoreLE64(kindData + offsetof(FlacKindData, seekPoints), Address(points.data()));
  }

  const os::Handle adapter = FindAdapter();
  // Exit code 2 becomes kNoAdapter.
  if (adapter == os::kInvalidHandle) return 2;
  // As MountImage does: a mount may take longer than a query.
  os::SetDeviceTimeout(adapter, 60000);
  if (mount.writer != TestMount::Writer::kChild) {
    // Every writer mode but kChild sends the frame itself on the connection's descriptor.
    return SendMountFrameInParts(static_cast<int>(adapter), request, driveIndex, mount.writer);
  }
  const bool accepted = SendControlRequest(adapter, request.data(), kMountLength, kFunctionMount, driveIndex);
  return accepted ? 0 : 1;
}

}  // namespace

// The forked child points NIMBROVA_ROOT at this root and passes -1 to SetAdapterNumberCache before
// any adapter lookup, then exits with SendMountFromChild's code; _exit skips the destructors and
// exit handlers of its copy of the harness.
MountChild::MountChild(const TempRoot& root, std::uint32_t driveIndex, const TestMount& mount) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("NIMBROVA_ROOT", root.path().c_str(), 1);
    SetAdapterNumberCache(-1);
    ::_exit(SendMountFromChild(driveIndex, mount));
  }
}

// A child never waited for is killed and reaped here.
MountChild::~MountChild() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  WaitExitCode(pid_);
}

MountOutcome MountChild::Wait() {
  // Wait consumes the child: a second call, or one after a failed fork, gives kChildFailed.
  const int code = pid_ > 0 ? WaitExitCode(pid_) : -1;
  pid_ = -1;
  switch (code) {
    case 0: return MountOutcome::kAccepted;
    case 1: return MountOutcome::kRefused;
    case 2: return MountOutcome::kNoAdapter;
    // The child's codes 3 and 4, and a death by signal, land here.
    default: return MountOutcome::kChildFailed;
  }
}

MountOutcome MountInChild(const TempRoot& root, std::uint32_t driveIndex, const TestMount& mount) {
  // Waits at once, so the temporary MountChild has nothing left to kill.
  return MountChild(root, driveIndex, mount).Wait();
}

bool MakeIso(const std::string& path, const std::map<std::string, std::string>& files) {
  // Files go into a staging folder, path + ".d", removed afterwards whatever xorriso's result.
  const std::string folder = path + ".d";
  std::filesystem::create_directories(folder);
  for (const auto& [name, content] : files) {
    std::ofstream(folder + "/" + name, std::ios::binary) << content;
  }
  const RunResult result = RunProgram({"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-V", "NIMBROVA_TEST", "-o", path, folder},
                               std::string());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result.exitCode == 0;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string FirstDifference(const std::string& a, const std::string& b) {
  // For "abc" and "abd" i stops at 2; when one is a prefix of the other, i is the shorter length.
  if (a == b) return "equal";
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(i) + " (sector " + std::to_string(i / 2352) + " of 2352, " + std::to_string(i / 2048) +
         " of 2048)";
}

void ReadBackFixture::SetUp() {
  // Tests run inside scratch so relative names resolve there; TearDown restores the previous
  // folder.
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(root_.scratch());
  here_ = std::filesystem::current_path().string();
  // A fatal failure here keeps gtest from running the test body; the adapter's log goes with the
  // message.
  ASSERT_TRUE(adapter_.Start(root_, 2)) << adapter_.Log();
}

void ReadBackFixture::TearDown() { std::filesystem::current_path(previous_); }

void ReadBackFixture::Write(const std::string& name, const std::string& content) const {
  std::ofstream(Full(name), std::ios::binary) << content;
}

RunResult ReadBackFixture::Tool(const std::vector<std::string>& arguments) const {
  // /usr/bin/env finds the tool on PATH, and the empty root takes NIMBROVA_ROOT out of its
  // environment.
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const RunResult result = RunProgram(argv, "");
  // A nonzero exit is a nonfatal failure, so the result is still returned.
  EXPECT_EQ(result.exitCode, 0) << arguments[0] << ": " << result.err;
  return result;
}

void ReadBackFixture::Mount(const std::string& image, int drive) const {
  // Success is judged only by the exact line nimbrovacmd prints, with the image's full path.
  const RunResult result = RunNimbrovacmd(root_, {"-m:" + std::to_string(drive), image});
  ASSERT_EQ(result.out, "Mount " + Full(image) + " to drive " + std::to_string(drive) + " succeed\n")
      << result.err << adapter_.Log();
}

RunResult ReadBackFixture::RunRead(const std::vector<std::string>& arguments, int drive) const {
  const std::string output = Full("read-back.out");
  // The previous output is removed first, so a read that writes nothing can't pass for one that
  // did.
  std::filesystem::remove(output);
  std::vector<std::string> argv = {AdapterPath(), "read", "--drive", std::to_string(drive), "--root", root_.path(),
                                   "-o", output};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, root_.path());
}

std::string ReadBackFixture::Read(const std::vector<std::string>& arguments, int drive) const {
  const RunResult result = RunRead(arguments, drive);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The file is read back even after a failed run.
  return ReadWholeFile(Full("read-back.out"));
}

std::int64_t FileSize(const std::string& path) {
  struct stat info {};
  // -1 when stat fails, as for a missing file.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

}  // namespace nimbrova::e2e

namespace nimbrova::e2e {

std::map<int, CdInfoTrack> CdInfoTracks(const std::string& cdInfoOutput) {
  std::map<int, CdInfoTrack> tracks;
  // A line such as "  2: 00:02:00  150 data" gives track 2 the number 150 and true, as any type
  // word other than audio counts as data; other lines are skipped.
  static const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
  std::istringstream lines(cdInfoOutput);
  std::smatch m;
  for (std::string row; std::getline(lines, row);) {
    if (std::regex_search(row, m, line)) tracks[std::stoi(m[1])] = {std::stoll(m[2]), m[3] != "audio"};
  }
  return tracks;
}

namespace {

// Bitwise CRC-16 of a CD-TEXT pack (x^16 + x^12 + x^5 + 1, initial 0), inverted.
std::uint16_t PackCrc(const std::uint8_t* pack) {
  // The 16 bytes before the CRC are fed most significant bit first; the pack stores the inverted
  // result big-endian in bytes 16 and 17.
  std::uint32_t crc = 0;
  for (int i = 0; i < 16; ++i) {
    crc ^= static_cast<std::uint32_t>(pack[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(~crc);
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Two characters per byte; an odd last character is ignored, and stoi throws on a pair that
  // isn't hex.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

std::vector<std::string> CdTextLines(const nlohmann::json& cdText) {
  const std::vector<std::uint8_t> block = FromHex(cdText.at("hex").get<std::string>());
  std::vector<std::string> lines;
  // The first two bytes, big-endian, give the length of the rest, and 4 header bytes precede
  // 18-byte packs: three packs make 58 bytes with 56 in the length field.
  if (block.size() < 4 || ((block[0] << 8) | block[1]) + 2u != block.size() || (block.size() - 4) % 18 != 0) {
    return {"bad block"};
  }
  std::vector<const std::uint8_t*> packs;
  for (std::size_t at = 4; at < block.size(); at += 18) packs.push_back(block.data() + at);
  std::string size;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const std::uint8_t* p = packs[i];
    // Packs should be numbered from 0 in order; a wrong number or CRC is reported as a line and
    // the parse goes on.
    if (p[2] != i) lines.push_back("pack " + std::to_string(i) + ": sequence " + std::to_string(p[2]));
    if (((p[16] << 8) | p[17]) != PackCrc(p)) lines.push_back("pack " + std::to_string(i) + ": bad CRC");
    // Three 0x8F packs give the 36 bytes of size information, whose third byte is taken as the
    // last track.
    if (p[0] == 0x8F) size.append(reinterpret_cast<const char*>(p + 4), 12);
  }
  if (size.size() != 36) return {"no size information"};
  const unsigned lastTrack = static_cast<std::uint8_t>(size[2]);
  // For each type from 0x80 to 0x8E its packs are read in order, the first one's track byte
  // numbering the first string.
  for (unsigned type = 0x80; type < 0x8F; ++type) {
    int track = -1;
    std::string text;
    for (const std::uint8_t* p : packs) {
      if (p[0] != type) continue;
      if (track < 0) track = p[1];
      // Text runs on across packs until a zero; each zero ends a string and moves to the next
      // track, so a 0x80 pack for track 0 holding "Album", zero, "Song", zero gives "80 0 Album"
      // and "80 1 Song".
      for (int i = 4; i < 16; ++i) {
        if (p[i] != 0) {
          text += static_cast<char>(p[i]);
          continue;
        }
        // Zeros behind a group's last text only fill its last pack.
        if (static_cast<unsigned>(track) <= lastTrack) {
          char head[16];
          std::snprintf(head, sizeof(head), "%02X %d ", type, track);
          lines.push_back(head + text);
        }
        ++track;
        text.clear();
      }
    }
  }
  // The raw size information closes the list as 72 hex digits.
  std::string hex = "size ";
  for (const char c : size) {
    char two[3];
    std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
    hex += two;
  }
  lines.push_back(hex);
  return lines;
}

// Times come as MSF when msf is set; output that isn't JSON parses to a discarded value instead of
// throwing.
nlohmann::json ReadBackFixture::ReadToc(int format, bool msf, int drive) const {
  std::vector<std::string> argv = {AdapterPath(), "toc", "--drive", std::to_string(drive), "--format",
                                   std::to_string(format), "--root", root_.path()};
  if (msf) argv.push_back("--msf");
  const RunResult result = RunProgram(argv, root_.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return nlohmann::json::parse(result.out, nullptr, false);
}

}  // namespace nimbrova::e2e

#include "adapterd/service.h"

#include "adapterd/peer_process.h"
#include "common/bytes.h"
#include "common/strings.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace nimbrova::adapterd {

namespace {

constexpr const char* kAdapterTargetPrefix = "\\Device\\Scsi\\nimbrova";
constexpr const char* kDriveTargetPrefix = "\\Device\\CdRom";
constexpr std::uint32_t kMaxPortNumber = 255;  // the SCSI address has one byte for it
constexpr std::uint32_t kMaxCdRomNumber = 4096;
constexpr int kBacklog = 64;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long the listeners rest when a connection could not be accepted for want of descriptors.
constexpr int kAcceptPauseMilliseconds = 200;

std::string SocketPathOf(const std::string& ntName) {
  return os::DevicesPath() + "/" + os::DeviceSocketFileName(Utf8ToUtf16(ntName));
}

bool SocketAnswers(const std::string& path) {
  const int fd = os::ConnectUnixSocket(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsSocketFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A name left behind by an adapter that was killed: it points to one of our device names
// and nobody answers there. A drive letter counts only when the dead adapter's socket
// is still there, so that a CD-ROM letter of another device is never taken over.
bool IsStaleName(const std::string& target) {
  const std::string socketPath = SocketPathOf(target);
  if (target.starts_with(kAdapterTargetPrefix)) return !SocketAnswers(socketPath);
  if (target.starts_with(kDriveTargetPrefix)) {
    return IsSocketFile(socketPath) && !SocketAnswers(socketPath);
  }
  return false;
}

// Creates dosdevices/name -> target, replacing a stale name. The symbolic link is
// created in one step, so two adapters never claim the same name.
bool ClaimDosName(const std::string& name, const std::string& target) {
  const std::string path = os::DosDevicesPath() + "/" + name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::symlink(target.c_str(), path.c_str()) == 0) return true;
    std::string existing;
    if (errno != EEXIST || !os::ReadLinkText(path, &existing) || !IsStaleName(existing)) return false;
    ::unlink(path.c_str());
    if (existing.starts_with(kAdapterTargetPrefix) || existing.starts_with(kDriveTargetPrefix)) {
      ::unlink(SocketPathOf(existing).c_str());
    }
  }
  return false;
}

// Takes away every name a killed adapter left behind, with its socket.
void RemoveStaleNames() {
  std::vector<std::u16string> names;
  os::ListDosDevices(&names);
  for (const std::u16string& name : names) {
    std::u16string target;
    if (!os::ReadDosDeviceTarget(name, &target)) continue;
    const std::string narrowTarget = Utf16ToUtf8(target);
    if (!IsStaleName(narrowTarget)) continue;
    ::unlink((os::DosDevicesPath() + "/" + Utf16ToUtf8(name)).c_str());
    ::unlink(SocketPathOf(narrowTarget).c_str());
  }
}

// Every NT name the DOS device names point to.
std::set<std::string> DosTargets() {
  std::set<std::string> targets;
  std::vector<std::u16string> names;
  os::ListDosDevices(&names);
  for (const std::u16string& name : names) {
    std::u16string target;
    if (os::ReadDosDeviceTarget(name, &target)) targets.insert(Utf16ToUtf8(target));
  }
  return targets;
}

// Makes the kernel attach the sender's credentials to every byte received on fd (on a
// listening socket: on every connection it accepts, from the connection's first byte).
bool PassCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

// recv with the credentials the kernel attached to the bytes: *sender is the process that
// sent them, 0 when none came. One call never returns bytes of two senders.
ssize_t ReceiveFromSender(int fd, std::uint8_t* buffer, std::size_t size, pid_t* sender) {
  iovec part{buffer, size};
  // Room for the credentials alone, so that the kernel drops descriptors a client passes;
  // any that still arrive are closed.
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  *sender = 0;
  if (got <= 0) return got;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level != SOL_SOCKET) continue;
    if (item->cmsg_type == SCM_CREDENTIALS && item->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(item), sizeof(credentials));
      *sender = credentials.pid;
    } else if (item->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int passed = -1;
        std::memcpy(&passed, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
        ::close(passed);
      }
    }
  }
  return got;
}

// Listens at the socket of ntName, taking the place of a socket nobody serves.
int ListenAt(const std::string& socketPath) {
  if (IsSocketFile(socketPath)) {
    if (SocketAnswers(socketPath)) {
      errno = EADDRINUSE;
      return -1;
    }
    ::unlink(socketPath.c_str());
  }
  const int fd = os::ListenUnixSocket(socketPath, kBacklog);
  if (fd < 0) return -1;
  if (!PassCredentials(fd)) {
    ::close(fd);
    ::unlink(socketPath.c_str());
    return -1;
  }
  // Any local user may open the devices, as on Windows; what they may mount is bounded
  // by what their own process can read.
  ::chmod(socketPath.c_str(), 0666);
  return fd;
}

bool MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

long long Milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// The workers' side: each hands its job back here when it is done, and wakes the loop.
class Service::MountWorkers {
 public:
  MountWorkers() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~MountWorkers() {
    if (eventFd_ >= 0) ::close(eventFd_);
  }
  MountWorkers(const MountWorkers&) = delete;
  MountWorkers& operator=(const MountWorkers&) = delete;

  // Readable while finished jobs wait to be collected.
  int fd() const { return eventFd_; }

  void Finished(const MountJob* job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(job);
    }
    const std::uint64_t one = 1;
    const ssize_t ignored = ::write(eventFd_, &one, sizeof(one));
    (void)ignored;
  }

  std::vector<const MountJob*> TakeFinished() {
    std::uint64_t count = 0;
    const ssize_t ignored = ::read(eventFd_, &count, sizeof(count));
    (void)ignored;
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(finished_, {});
  }

 private:
  const int eventFd_;
  std::mutex mutex_;
  std::vector<const MountJob*> finished_;  // guarded by mutex_; only compared, never used
};

Service::Service(std::uint32_t driveCount) : initialDriveCount_(driveCount) {}

Service::~Service() { Stop(); }

void Service::Log(const std::string& line) {
  const std::string text = "nimbrova-adapter: " + line + "\n";
  const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

bool Service::Start(std::string* why) {
  const std::string root = os::SystemRootPath();
  if (root.empty()) {
    *why = "no system root: set NIMBROVA_ROOT or XDG_RUNTIME_DIR, or use --root";
    return false;
  }
  if (!MakeFolder(root) || !MakeFolder(os::DosDevicesPath()) || !MakeFolder(os::DevicesPath()) ||
      !MakeFolder(os::StatePath())) {
    *why = "cannot create the folders of " + root + ": " + std::strerror(errno);
    return false;
  }
  workers_ = std::make_shared<MountWorkers>();
  if (workers_->fd() < 0) {
    *why = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  started_ = true;
  // The view first: once the names answer, a client may mount and look for its folder.
  if (!exportFolder_.empty()) {
    auto view = std::make_unique<DiscView>();
    std::string viewWhy;
    if (view->Start(exportFolder_, &viewWhy)) {
      view_ = std::move(view);
      Log("view of the drives at " + exportFolder_);
    } else if (exportRequired_) {
      *why = viewWhy;
      return false;
    } else {
      Log(viewWhy + "; running without the view");
    }
  }
  RemoveStaleNames();
  for (std::uint32_t port = 0; port <= kMaxPortNumber; ++port) {
    const std::string dosName = "Scsi" + std::to_string(port) + ":";
    const std::string ntName = kAdapterTargetPrefix + std::to_string(port);
    const std::string socketPath = SocketPathOf(ntName);
    // The socket first: while it answers, no other adapter takes the name for stale.
    const int fd = ListenAt(socketPath);
    if (fd < 0) continue;
    if (!ClaimDosName(dosName, ntName)) {
      ::close(fd);
      ::unlink(socketPath.c_str());
      continue;
    }
    adapterEndpoint_ = Endpoint{dosName, ntName, socketPath, fd};
    portNumber_ = port;
    break;
  }
  if (adapterEndpoint_.listenFd < 0) {
    *why = "no free SCSI port name under " + os::DosDevicesPath();
    return false;
  }
  adapter_ = std::make_unique<Adapter>(*this, portNumber_, 0);
  adapter_->SetReportedVersion(reportedVersion_);
  if (!adapter_->SetDriveCount(initialDriveCount_)) {
    *why = "cannot have " + std::to_string(initialDriveCount_) + " drives";
    return false;
  }
  for (const Endpoint& drive : drives_) {
    if (drive.listenFd < 0) {
      *why = "cannot create the drives' sockets under " + os::DevicesPath();
      return false;
    }
  }
  Log("adapter " + adapterEndpoint_.dosName + " -> " + adapterEndpoint_.ntName + " with " +
      std::to_string(drives_.size()) + " drive(s) under " + root);
  return true;
}

void Service::SetExport(std::string folder, bool required) {
  exportFolder_ = std::move(folder);
  exportRequired_ = required;
}

void Service::DiscsChanged() {
  if (view_ == nullptr || adapter_ == nullptr) return;
  std::vector<DiscView::Drive> shown;
  for (std::uint32_t i = 0; i < adapter_->driveCount() && i < drives_.size(); ++i) {
    std::shared_ptr<const Disc> disc = adapter_->sharedDisc(i);
    const std::string& letter = drives_[i].dosName;  // "E:"
    if (disc == nullptr || letter.size() < 2) continue;
    shown.push_back(DiscView::Drive{letter.substr(0, letter.size() - 1), i, std::move(disc)});
  }
  view_->Publish(std::move(shown));
}

bool Service::AddDrive(std::uint32_t driveIndex, std::string* why) {
  Endpoint endpoint;
  const std::set<std::string> taken = DosTargets();
  for (std::uint32_t number = 0; number < kMaxCdRomNumber && endpoint.listenFd < 0; ++number) {
    const std::string ntName = kDriveTargetPrefix + std::to_string(number);
    if (taken.count(ntName) != 0) continue;  // a CD-ROM of another device
    const std::string socketPath = SocketPathOf(ntName);
    const int fd = ListenAt(socketPath);
    if (fd >= 0) endpoint = Endpoint{std::string(), ntName, socketPath, fd};
  }
  if (endpoint.listenFd < 0) {
    *why = "no free CD-ROM device name for drive " + std::to_string(driveIndex);
    return false;
  }
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const std::string dosName = std::string(1, letter) + ":";
    if (ClaimDosName(dosName, endpoint.ntName)) {
      endpoint.dosName = dosName;
      break;
    }
  }
  Log("drive " + std::to_string(driveIndex) + ": " + endpoint.ntName +
      (endpoint.dosName.empty() ? std::string(" without a letter") : " as " + endpoint.dosName));
  drives_.push_back(std::move(endpoint));
  return true;
}

void Service::RemoveEndpoint(Endpoint& endpoint) {
  if (!endpoint.dosName.empty()) {
    // Only a name that still points to this device is ours to remove.
    const std::string path = os::DosDevicesPath() + "/" + endpoint.dosName;
    std::string target;
    if (os::ReadLinkText(path, &target) && target == endpoint.ntName) ::unlink(path.c_str());
    endpoint.dosName.clear();
  }
  if (endpoint.listenFd >= 0) {
    ::close(endpoint.listenFd);
    endpoint.listenFd = -1;
    ::unlink(endpoint.socketPath.c_str());
  }
}

void Service::DriveCountChanged(std::uint32_t oldCount, std::uint32_t newCount) {
  (void)oldCount;
  while (drives_.size() > newCount) {
    const int index = static_cast<int>(drives_.size()) - 1;
    RemoveEndpoint(drives_.back());
    drives_.pop_back();
    for (auto& connection : connections_) {
      if (connection->driveIndex == index) connection->closing = true;
    }
    Log("drive " + std::to_string(index) + " removed");
  }
  while (drives_.size() < newCount) {
    std::string why;
    const std::uint32_t index = static_cast<std::uint32_t>(drives_.size());
    if (!AddDrive(index, &why)) {
      // The drive exists all the same; it only cannot be opened by a name.
      Log(why);
      drives_.push_back(Endpoint{});
    }
  }
}

std::unique_ptr<MountSource> Service::OpenMountSource(std::uint32_t processId, std::string* why) {
  return PeerProcess::Open(currentConnection_->fd, currentSender_, processId, why);
}

Answer Service::StartMount(Adapter& adapter, std::unique_ptr<MountJob> job) {
  Connection& connection = *currentConnection_;
  const auto userMounts = static_cast<std::size_t>(std::count_if(
      mounts_.begin(), mounts_.end(), [&](const MountWork& work) { return work.user == connection.user; }));
  if (mounts_.size() >= kMaxMountWorkers || userMounts >= kMaxMountWorkersPerUser) {
    return adapter.RefuseMount(job->driveIndex(), os::kErrorNoSystemResources,
                               "too many mounts in progress (" + std::to_string(userMounts) + " of user " +
                                   std::to_string(connection.user) + ", " + std::to_string(mounts_.size()) +
                                   " in all), some still copying blocks that did not answer");
  }
  std::shared_ptr<MountJob> shared = std::move(job);
  try {
    // The worker has the job and the hand-back to itself: it may outlive the service.
    std::thread([shared, workers = workers_] {
      shared->Take();
      workers->Finished(shared.get());
    }).detach();
  } catch (const std::system_error& error) {
    return adapter.RefuseMount(shared->driveIndex(), os::kErrorNoSystemResources,
                               std::string("cannot start a worker: ") + error.what());
  }
  mounts_.push_back(MountWork{shared, connection.id, connection.user, Clock::now() + kMountTimeLimit});
  Answer answer;
  answer.deferred = true;
  return answer;
}

void Service::CollectMounts() {
  for (const MountJob* done : workers_->TakeFinished()) {
    const auto found = std::find_if(mounts_.begin(), mounts_.end(),
                                    [&](const MountWork& work) { return work.job.get() == done; });
    if (found == mounts_.end()) continue;
    const MountWork work = std::move(*found);
    mounts_.erase(found);
    if (work.refused) {
      Log("mount on drive " + std::to_string(work.job->driveIndex()) +
          ": its copy ended after the time limit and was dropped");
      continue;
    }
    // A client that has gone still gets its disc, as the copy was whole and checked.
    const Answer answer = adapter_->FinishMount(*work.job);
    if (Connection* connection = FindConnection(work.connectionId)) Resume(*connection, answer);
  }
}

void Service::RefuseLateMounts(Clock::time_point now) {
  // By index: a resumed connection may start another Mount.
  for (std::size_t i = 0; i < mounts_.size(); ++i) {
    if (mounts_[i].refused || now < mounts_[i].deadline) continue;
    mounts_[i].refused = true;
    const std::uint64_t connectionId = mounts_[i].connectionId;
    const Answer answer = adapter_->RefuseMount(
        mounts_[i].job->driveIndex(), os::kErrorTimeout,
        "the client's blocks did not arrive within " + std::to_string(Milliseconds(kMountTimeLimit) / 1000) +
            " s (memory that does not answer?); the copy goes on in the background and its result will be dropped");
    if (Connection* connection = FindConnection(connectionId)) Resume(*connection, answer);
  }
}

Service::Connection* Service::FindConnection(std::uint64_t id) {
  for (auto& connection : connections_) {
    if (connection->id == id && !connection->closing) return connection.get();
  }
  return nullptr;
}

void Service::CloseNow(Connection& connection) {
  if (connection.fd >= 0) ::close(connection.fd);
  connection.fd = -1;
  connection.closing = true;
}

void Service::LogLimit(const std::string& line) {
  const Clock::time_point now = Clock::now();
  if (lastLimitLog_ != Clock::time_point{} && now - lastLimitLog_ < kProgressTimeLimit) return;
  lastLimitLog_ = now;
  Log(line + " (said at most once in " + std::to_string(Milliseconds(kProgressTimeLimit) / 1000) + " s)");
}

bool Service::MakeRoom(uid_t user) {
  std::vector<ConnectionLoad> loads;
  std::vector<Connection*> owners;
  for (auto& connection : connections_) {
    if (connection->closing) continue;
    loads.push_back(connection->load());
    owners.push_back(connection.get());
  }
  const Admission admission = Admit(loads, user);
  if (!admission.admit) {
    LogLimit("a connection of user " + std::to_string(user) + " was refused: no room under the connection limits");
    return false;
  }
  if (admission.close) {
    Connection& closed = *owners[*admission.close];
    LogLimit("connection limit reached: closing the connection of user " + std::to_string(closed.user) +
             " that waited longest, for one of user " + std::to_string(user));
    CloseNow(closed);
  }
  return true;
}

void Service::Accept(int listenFd, int driveIndex) {
  // A bounded number per round, so that a flood of connections cannot hold up the loop.
  for (int accepted = 0; accepted < kBacklog; ++accepted) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the waiting client stays in the backlog and its listener stays
      // readable, so the listeners sit out the next poll rather than wake it at once, round
      // after round. EAGAIN: all taken; anything else: try again on the next round.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPaused_ = true;
      }
      return;
    }
    // Inherited from the listener already; a connection without it could not say who
    // sent a request.
    if (!PassCredentials(fd)) {
      Log(std::string("a connection without sender credentials was closed: ") + std::strerror(errno));
      ::close(fd);
      continue;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || !MakeRoom(credentials.uid)) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = nextConnectionId_++;
    connection->fd = fd;
    connection->driveIndex = driveIndex;
    connection->user = credentials.uid;
    connection->since = Clock::now();
    connections_.push_back(std::move(connection));
  }
}

void Service::Receive(Connection& connection) {
  // At most one frame's worth per round, so that one busy client cannot starve the others,
  // and no more than the buffer budget allows (ReadAllowance); nothing while its Mount is
  // being taken.
  std::uint8_t buffer[kReadChunk];
  std::size_t taken = 0;
  while (!connection.closing && !connection.mountPending && taken < os::kFrameHeaderSize + os::kMaxFrameData) {
    const std::size_t held = connection.input.size() + connection.outputBytes;
    const std::size_t room = std::min(ReadAllowance(held, totalHeld_), sizeof(buffer));
    if (room == 0) break;
    pid_t sender = 0;
    const ssize_t got = ReceiveFromSender(connection.fd, buffer, room, &sender);
    if (got > 0) {
      // What is left in input is the start of one frame: its sender stays known only
      // while every read that brought part of it came from the same process.
      if (connection.input.empty()) connection.since = Clock::now();  // a frame begins
      connection.inputSender =
          connection.input.empty() || connection.inputSender == sender ? sender : kSeveralSenders;
      connection.input.insert(connection.input.end(), buffer, buffer + got);
      taken += static_cast<std::size_t>(got);
      AnswerFrames(connection, sender);
      // The total of this round, kept up to date with what this connection now holds.
      const std::size_t after = totalHeld_ + connection.input.size() + connection.outputBytes;
      totalHeld_ = after > held ? after - held : 0;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      connection.closing = true;
    }
    break;
  }
}

void Service::AnswerFrames(Connection& connection, pid_t latestSender) {
  std::size_t at = 0;
  while (!connection.closing && !connection.mountPending && connection.input.size() - at >= os::kFrameHeaderSize) {
    const std::uint8_t* head = connection.input.data() + at;
    const std::uint32_t code = LoadLE32(head);
    const std::uint32_t inLength = LoadLE32(head + 4);
    const std::uint32_t outLength = LoadLE32(head + 8);
    if (inLength > os::kMaxFrameData || outLength > os::kMaxFrameData) {
      Log("a client sent a frame of " + std::to_string(inLength) + " bytes; connection closed");
      connection.closing = true;
      break;
    }
    if (connection.input.size() - at - os::kFrameHeaderSize < inLength) break;
    const std::span<const std::uint8_t> in(head + os::kFrameHeaderSize, inLength);
    currentConnection_ = &connection;
    currentSender_ = connection.inputSender;
    Answer answer =
        connection.driveIndex < 0
            ? adapter_->HandleAdapterRequest(code, in, outLength)
            : adapter_->HandleDriveRequest(static_cast<std::uint32_t>(connection.driveIndex), code, in,
                                           outLength);
    currentConnection_ = nullptr;
    currentSender_ = 0;
    // The first frame took every byte of earlier reads; the rest came in the latest one.
    connection.inputSender = latestSender;
    at += os::kFrameHeaderSize + inLength;
    if (answer.deferred) {
      // A worker takes the Mount; the frames after it wait for its answer.
      connection.mountPending = true;
      connection.mountOutLength = outLength;
      break;
    }
    QueueAnswer(connection, std::move(answer), outLength);
  }
  connection.input.erase(connection.input.begin(), connection.input.begin() + at);
  Flush(connection);
}

void Service::QueueAnswer(Connection& connection, Answer answer, std::uint32_t outLength) {
  const std::size_t length = answer.data.size() <= outLength ? answer.data.size() : outLength;
  // A file range is sent whole or not at all: the adapter sized it to the output length.
  if (answer.file.fd != nullptr && answer.file.length > outLength - length) answer.file = {};
  AnswerBytes frame(os::kFrameHeaderSize);
  StoreLE32(frame.data(), answer.success ? 1 : 0);
  StoreLE32(frame.data() + 4, answer.success ? 0 : answer.error);
  StoreLE32(frame.data() + 8, static_cast<std::uint32_t>(length + answer.file.length));
  connection.output.push_back({std::move(frame), {}});
  connection.outputBytes += os::kFrameHeaderSize;
  if (length > 0) {
    // A read's sectors are moved, not copied.
    answer.data.resize(length);
    connection.output.push_back({std::move(answer.data), {}});
    connection.outputBytes += length;
  }
  if (answer.file.fd != nullptr) {
    connection.output.push_back({AnswerBytes(), answer.file});
    connection.outputBytes += static_cast<std::size_t>(answer.file.length);
  }
  connection.since = Clock::now();
  connection.answered = true;
}

void Service::Resume(Connection& connection, const Answer& answer) {
  connection.mountPending = false;
  QueueAnswer(connection, answer, connection.mountOutLength);
  // What came after the Mount frame arrived in the read that brought its end.
  AnswerFrames(connection, connection.inputSender);
}

void Service::Flush(Connection& connection) {
  constexpr std::size_t kPartsPerSend = 16;
  while (connection.outputBytes > 0) {
    ssize_t n = 0;
    const Connection::OutputPart& front = connection.output.front();
    if (front.file.fd != nullptr) {
      // A file's bytes straight from the page cache to the socket.
      off_t offset = static_cast<off_t>(front.file.offset + connection.outputSent);
      const std::size_t left = static_cast<std::size_t>(front.file.length) - connection.outputSent;
      n = ::sendfile(connection.fd, *front.file.fd, &offset, std::min<std::size_t>(left, 1u << 30));
      if (n == 0) {
        // The file shrank after the range was chosen: the answer cannot be finished, and
        // the connection cannot go on in step.
        Log("a read's file ended early; connection closed");
        connection.closing = true;
        break;
      }
    } else {
      iovec parts[kPartsPerSend];
      std::size_t count = 0;
      for (std::size_t i = 0; i < connection.output.size() && count < kPartsPerSend; ++i) {
        const Connection::OutputPart& part = connection.output[i];
        if (part.file.fd != nullptr) break;
        const std::size_t skip = i == 0 ? connection.outputSent : 0;
        parts[count++] = iovec{const_cast<std::uint8_t*>(part.bytes.data()) + skip, part.bytes.size() - skip};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      n = ::sendmsg(connection.fd, &message, MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) connection.closing = true;
      break;
    }
    connection.since = Clock::now();
    connection.outputBytes -= static_cast<std::size_t>(n);
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const std::size_t rest = connection.output.front().size() - connection.outputSent;
      if (left < rest) {
        connection.outputSent += left;
        break;
      }
      left -= rest;
      connection.output.pop_front();
      connection.outputSent = 0;
    }
  }
}

bool Service::Run(std::string* why) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd_ < 0) {
    *why = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  const auto closeClosing = [this] {
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& connection) {
      if (!connection->closing) return false;
      if (connection->fd >= 0) ::close(connection->fd);
      return true;
    });
  };
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    RefuseLateMounts(now);
    CloseStalledConnections(now);
    closeClosing();
    totalHeld_ = 0;
    for (const auto& connection : connections_) totalHeld_ += connection->input.size() + connection->outputBytes;

    // 0: signals, 1: the workers, 2: the adapter, then the drives, then the connections.
    fds.clear();
    fds.push_back({signalFd_, POLLIN, 0});
    fds.push_back({workers_->fd(), POLLIN, 0});
    const short listenEvents = acceptPaused_ ? 0 : POLLIN;
    fds.push_back({adapterEndpoint_.listenFd, listenEvents, 0});
    constexpr std::size_t firstDrive = 3;
    for (const Endpoint& drive : drives_) fds.push_back({drive.listenFd, listenEvents, 0});
    const std::size_t firstConnection = fds.size();
    for (const auto& connection : connections_) {
      // Nothing is read while the connection's Mount is taken or the budget is spent.
      const ConnectionLoad load = connection->load();
      const bool wantsInput = !load.mountPending && ReadAllowance(load.held, totalHeld_) > 0;
      const short events =
          static_cast<short>((wantsInput ? POLLIN : 0) | (connection->outputBytes == 0 ? 0 : POLLOUT));
      fds.push_back({connection->fd, events, 0});
    }
    int timeout = PollTimeout(now);
    if (acceptPaused_ && (timeout < 0 || timeout > kAcceptPauseMilliseconds)) timeout = kAcceptPauseMilliseconds;
    const int polled = ::poll(fds.data(), fds.size(), timeout);
    if (polled < 0) {
      if (errno == EINTR) continue;
      *why = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // The listeners are tried again after a pause or any other event.
    acceptPaused_ = false;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        Log(std::string("stopping on ") + ::strsignal(static_cast<int>(info.ssi_signo)));
        return true;
      }
    }
    // The workers' answers and the connections first: their requests may change the drives
    // (and so the listeners).
    if (fds[1].revents != 0) CollectMounts();
    const std::size_t connectionCount = connections_.size();
    for (std::size_t i = 0; i < connectionCount; ++i) {
      Connection& connection = *connections_[i];
      const short revents = fds[firstConnection + i].revents;
      if ((revents & POLLOUT) != 0) Flush(connection);
      if ((revents & POLLIN) != 0) {
        Receive(connection);
      } else if ((revents & (POLLHUP | POLLERR)) != 0) {
        connection.closing = true;  // gone, and nothing left to read
      }
    }
    if (fds[2].revents != 0) Accept(adapterEndpoint_.listenFd, -1);
    for (std::size_t i = 0; i < drives_.size() && firstDrive + i < firstConnection; ++i) {
      if (fds[firstDrive + i].revents != 0 && drives_[i].listenFd == fds[firstDrive + i].fd) {
        Accept(drives_[i].listenFd, static_cast<int>(i));
      }
    }
    closeClosing();
  }
}

void Service::CloseStalledConnections(Clock::time_point now) {
  // Quietly: a client may well leave a connection open that it no longer uses.
  for (auto& connection : connections_) {
    if (!connection->closing && OutOfTime(connection->load(), now)) connection->closing = true;
  }
}

int Service::PollTimeout(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  const auto consider = [&](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (const auto& connection : connections_) {
    const ConnectionLoad load = connection->load();
    if (!load.mountPending && !(load.held == 0 && load.answered)) consider(load.since + kProgressTimeLimit);
  }
  for (const MountWork& work : mounts_) {
    if (!work.refused) consider(work.deadline);
  }
  if (!next) return -1;
  // One millisecond late rather than early, so that the deadline has passed on waking.
  const long long wait = *next > now ? Milliseconds(*next - now) + 1 : 0;
  return static_cast<int>(std::min<long long>(wait, 60'000));
}

void Service::Stop() {
  if (!started_) return;
  started_ = false;
  for (auto& connection : connections_) {
    if (connection->fd >= 0) ::close(connection->fd);
  }
  connections_.clear();
  // Workers still running keep their jobs and the hand-back to themselves; their results
  // are dropped.
  mounts_.clear();
  for (Endpoint& drive : drives_) RemoveEndpoint(drive);
  drives_.clear();
  RemoveEndpoint(adapterEndpoint_);
  adapter_.reset();
  // The view lets its discs go (closing their files: a disc whose image lies in the view
  // keeps it mounted until then) before it unmounts.
  view_.reset();
  if (signalFd_ >= 0) {
    ::close(signalFd_);
    signalFd_ = -1;
  }
}

}  // namespace nimbrova::adapterd

#include "adapterd/disc_view.h"

#include "adapterd/disc_export.h"
#include "adapterd/fuse_passthrough.h"
#include "adapterd/held_file.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace nimbrova::adapterd {

namespace {

// The file system type the kernel lists for the view: "fuse." and the subtype.
constexpr const char* kSubtype = "nimbrova";
constexpr const char* kMountType = "fuse.nimbrova";
// Inode numbers: a folder is its disc's serial number shifted by 8 bits, a file the
// folder's number plus one more than its index; no folder has 255 files (99 tracks).
constexpr int kFolderShift = 8;
constexpr fuse_ino_t kFileMask = 0xFF;
// Folders change with every mount, so the kernel asks again each time; a file of a
// folder never changes (a new disc is a new folder), info.json aside.
constexpr double kFixedSeconds = 3600;
// Threads the view may run at once: a read of a disc whose image lies in the view waits
// for another thread of the view, so a handful is not enough.
constexpr unsigned kMaxThreads = 64;
constexpr unsigned kIdleThreads = 4;
constexpr auto kStopWait = std::chrono::seconds(2);

struct DriveNode {
  std::string name;
  std::uint32_t index = 0;
  std::uint64_t serial = 0;
  std::shared_ptr<const Disc> disc;
  std::time_t mountedAt = 0;

  DriveNode() = default;
  DriveNode(const DriveNode&) = delete;
  DriveNode& operator=(const DriveNode&) = delete;
  ~DriveNode() {
    for (const int id : backingIds_) {
      if (id > 0) CloseBackingFile(device_, id);
    }
  }

  // The folder's files, laid out on first use on a thread of the view (laying out may
  // read a sector, which the serving thread must not wait for).
  const DiscExport& Layout() {
    std::call_once(once_, [this] { layout_ = std::make_unique<DiscExport>(disc, index); });
    return *layout_;
  }

  // The backing file the kernel reads file `index` through, registered on the view's
  // /dev/fuse (device, -1 while the kernel does not read through backing files) at its
  // first open and kept while the folder lives (every open of a file must read the same
  // way): its id, or 0 when the file is not a whole file the disc holds or the kernel
  // refuses it.
  int BackingOf(std::size_t index, int device) {
    std::lock_guard lock(backingMutex_);
    if (backingIds_.empty()) backingIds_.resize(Layout().files().size());
    int& id = backingIds_[index];
    if (id == 0) {
      const HeldFile* held = HeldFileOf(Layout().WholeFileOf(Layout().files()[index]));
      id = device >= 0 && held != nullptr ? OpenBackingFile(device, held->fd()) : -1;
      if (id > 0) device_ = device;
    }
    return std::max(id, 0);
  }

 private:
  std::once_flag once_;
  std::unique_ptr<DiscExport> layout_;
  std::mutex backingMutex_;
  std::vector<int> backingIds_;  // by file: 0 not tried, > 0 the id, < 0 read by the view
  int device_ = -1;              // where the ids were registered
};

// What an open file holds: its disc (through its folder), so that the disc lives while the
// file is open, and info.json's text as it was at the open.
struct OpenFile {
  std::shared_ptr<DriveNode> node;
  const ExportFile* file = nullptr;
  std::string info;

  std::uint64_t size() const { return file->kind == ExportKind::kInfo ? info.size() : file->size; }
};

fuse_ino_t FolderInode(const DriveNode& node) { return static_cast<fuse_ino_t>(node.serial << kFolderShift); }
fuse_ino_t FileInode(const DriveNode& node, std::size_t index) { return FolderInode(node) + index + 1; }

bool IsFolderInode(fuse_ino_t inode) { return inode != FUSE_ROOT_ID && (inode & kFileMask) == 0; }

// Mount points in /proc/self/mountinfo write space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Whether a view (of any adapter, live or dead) is mounted at folder.
bool ViewMountedAt(const std::string& folder) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source ...
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    const std::size_t end = at == std::string::npos ? at : line.find(' ', at);
    if (end == std::string::npos) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::size_t typeEnd = line.find(' ', dash + 3);
    const std::string type = line.substr(dash + 3, typeEnd == std::string::npos ? std::string::npos : typeEnd - dash - 3);
    if (type == kMountType && Unescape(line.substr(at, end - at)) == folder) return true;
  }
  return false;
}

// The folder as the kernel lists its mount point: its parent with every link resolved
// (the folder itself may be a view that answers nothing).
std::string MountPointOf(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return folder;
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) == nullptr) return folder;
  const std::string base = folder.substr(slash + 1);
  return std::string(resolved) == "/" ? "/" + base : std::string(resolved) + "/" + base;
}

bool Unmount(const std::string& folder, std::string* why) {
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), MNT_DETACH) == 0) return true;
    *why = "cannot unmount the view left at " + folder + ": " + std::strerror(errno);
    return false;
  }
  const char* argv[] = {"fusermount3", "-u", "-z", folder.c_str(), nullptr};
  pid_t child = 0;
  int status = 0;
  if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
      ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "cannot unmount the view left at " + folder + " (fusermount3 -u -z failed)";
    return false;
  }
  return true;
}

void FolderAttributes(fuse_ino_t inode, std::time_t time, struct stat* attributes) {
  *attributes = {};
  attributes->st_ino = inode;
  attributes->st_mode = S_IFDIR | 0555;
  attributes->st_nlink = 2;
  attributes->st_uid = ::getuid();
  attributes->st_gid = ::getgid();
  attributes->st_mtime = attributes->st_ctime = attributes->st_atime = time;
}

void FileAttributes(fuse_ino_t inode, std::uint64_t size, std::time_t time, struct stat* attributes) {
  *attributes = {};
  attributes->st_ino = inode;
  attributes->st_mode = S_IFREG | 0444;
  attributes->st_nlink = 1;
  attributes->st_uid = ::getuid();
  attributes->st_gid = ::getgid();
  attributes->st_size = static_cast<off_t>(size);
  attributes->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  attributes->st_blksize = 128 * 1024;
  attributes->st_mtime = attributes->st_ctime = attributes->st_atime = time;
}

}  // namespace

struct DiscView::State {
  std::mutex mutex;
  std::vector<std::shared_ptr<DriveNode>> nodes;  // guarded by mutex
  std::uint64_t nextSerial = 1;                   // guarded by mutex
  std::time_t startedAt = std::time(nullptr);

  fuse_session* session = nullptr;
  std::string folder;
  dev_t device = 0;
  // The session's /dev/fuse once the kernel agreed to read through backing files.
  std::atomic<int> passthroughDevice{-1};
  std::thread loop;
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;  // guarded by doneMutex: the loop has returned
  // The files the kernel holds open, until their release: a release the loop no longer
  // takes when the view stops (the adapter's own drive over a file of the view closes it
  // then) is done by Stop once the loop has returned.
  std::unordered_set<OpenFile*> openFiles;  // guarded by mutex

  void Opened(OpenFile* file) {
    std::lock_guard lock(mutex);
    openFiles.insert(file);
  }
  void Released(OpenFile* file) {
    {
      std::lock_guard lock(mutex);
      openFiles.erase(file);
    }
    delete file;
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex);
    for (OpenFile* file : openFiles) delete file;
    openFiles.clear();
  }

  std::shared_ptr<DriveNode> ByName(const char* name) {
    std::lock_guard lock(mutex);
    for (const auto& node : nodes) {
      if (node->name == name) return node;
    }
    return nullptr;
  }
  std::shared_ptr<DriveNode> ByInode(fuse_ino_t inode) {
    const std::uint64_t serial = inode >> kFolderShift;
    std::lock_guard lock(mutex);
    for (const auto& node : nodes) {
      if (node->serial == serial) return node;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<DriveNode>> Nodes() {
    std::lock_guard lock(mutex);
    return nodes;
  }
  bool WaitDone(std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(doneMutex);
    return doneChanged.wait_for(lock, wait, [this] { return done; });
  }
};

namespace {

using State = DiscView::State;

State& StateOf(fuse_req_t request) { return *static_cast<State*>(fuse_req_userdata(request)); }

// Where a file of a folder lies in its list.
std::size_t IndexOf(DriveNode& node, const ExportFile* file) {
  return static_cast<std::size_t>(file - node.Layout().files().data());
}

// The file of a file inode in its folder, or null.
const ExportFile* FileOf(DriveNode& node, fuse_ino_t inode) {
  const std::size_t index = (inode & kFileMask) - 1;
  const std::vector<ExportFile>& files = node.Layout().files();
  return index < files.size() ? &files[index] : nullptr;
}

std::uint64_t SizeOf(DriveNode& node, const ExportFile& file) {
  return file.kind == ExportKind::kInfo ? node.Layout().InfoText().size() : file.size;
}

double TimeoutOf(const ExportFile& file) { return file.kind == ExportKind::kInfo ? 0 : kFixedSeconds; }

void Init(void* userdata, fuse_conn_info* connection) {
  // Reads of stored user data go from the image file to the kernel without a copy here.
  connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
  // A file that is a whole file of its disc is read by the kernel itself when it can.
  State& state = *static_cast<State*>(userdata);
  if (PassthroughIo::InitOffered()) {
    PassthroughIo::AskInAnswer();
    state.passthroughDevice = fuse_session_fd(state.session);
  }
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  State& state = StateOf(request);
  fuse_entry_param entry{};
  if (parent == FUSE_ROOT_ID) {
    const std::shared_ptr<DriveNode> node = state.ByName(name);
    if (node == nullptr) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    entry.ino = FolderInode(*node);
    FolderAttributes(entry.ino, node->mountedAt, &entry.attr);
    fuse_reply_entry(request, &entry);
    return;
  }
  if (!IsFolderInode(parent)) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  const std::shared_ptr<DriveNode> node = state.ByInode(parent);
  const ExportFile* file = node != nullptr ? node->Layout().Find(name) : nullptr;
  if (file == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  entry.ino = FileInode(*node, IndexOf(*node, file));
  FileAttributes(entry.ino, SizeOf(*node, *file), node->mountedAt, &entry.attr);
  entry.attr_timeout = entry.entry_timeout = TimeoutOf(*file);
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  State& state = StateOf(request);
  struct stat attributes {};
  if (inode == FUSE_ROOT_ID) {
    FolderAttributes(inode, state.startedAt, &attributes);
    fuse_reply_attr(request, &attributes, 0);
    return;
  }
  // An open file answers for itself, after its drive was unmounted too.
  if (info != nullptr && info->fh != 0 && !IsFolderInode(inode)) {
    const auto* open = reinterpret_cast<const OpenFile*>(info->fh);
    FileAttributes(inode, open->size(), open->node->mountedAt, &attributes);
    fuse_reply_attr(request, &attributes, TimeoutOf(*open->file));
    return;
  }
  const std::shared_ptr<DriveNode> node = state.ByInode(inode);
  if (node == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  if (IsFolderInode(inode)) {
    FolderAttributes(inode, node->mountedAt, &attributes);
    fuse_reply_attr(request, &attributes, 0);
    return;
  }
  const ExportFile* file = FileOf(*node, inode);
  if (file == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  FileAttributes(inode, SizeOf(*node, *file), node->mountedAt, &attributes);
  fuse_reply_attr(request, &attributes, TimeoutOf(*file));
}

void ReadFolder(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  State& state = StateOf(request);
  struct Item {
    std::string name;
    fuse_ino_t inode;
    mode_t mode;
  };
  std::vector<Item> items = {{".", inode, S_IFDIR}, {"..", FUSE_ROOT_ID, S_IFDIR}};
  if (inode == FUSE_ROOT_ID) {
    for (const auto& node : state.Nodes()) items.push_back({node->name, FolderInode(*node), S_IFDIR});
  } else {
    const std::shared_ptr<DriveNode> node = IsFolderInode(inode) ? state.ByInode(inode) : nullptr;
    if (node == nullptr) {
      fuse_reply_err(request, IsFolderInode(inode) ? ENOENT : ENOTDIR);
      return;
    }
    const std::vector<ExportFile>& files = node->Layout().files();
    for (std::size_t i = 0; i < files.size(); ++i) items.push_back({files[i].name, FileInode(*node, i), S_IFREG});
  }
  // The whole listing, each entry saying where the next begins; the kernel asks from an
  // offset on.
  std::string listing;
  for (const Item& item : items) {
    struct stat attributes {};
    attributes.st_ino = item.inode;
    attributes.st_mode = item.mode;
    const std::size_t length = fuse_add_direntry(request, nullptr, 0, item.name.c_str(), nullptr, 0);
    const std::size_t at = listing.size();
    listing.resize(at + length);
    fuse_add_direntry(request, listing.data() + at, length, item.name.c_str(), &attributes,
                      static_cast<off_t>(at + length));
  }
  if (offset < 0 || static_cast<std::size_t>(offset) >= listing.size()) {
    fuse_reply_buf(request, nullptr, 0);
    return;
  }
  fuse_reply_buf(request, listing.data() + offset, std::min(size, listing.size() - static_cast<std::size_t>(offset)));
}

void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  State& state = StateOf(request);
  if (inode == FUSE_ROOT_ID || IsFolderInode(inode)) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
    return;
  }
  std::shared_ptr<DriveNode> node = state.ByInode(inode);
  const ExportFile* file = node != nullptr ? FileOf(*node, inode) : nullptr;
  if (file == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  auto open = std::make_unique<OpenFile>();
  open->file = file;
  int backingId = 0;
  if (file->kind == ExportKind::kInfo) {
    // Its text names the image file's present size, so every open reads it anew.
    open->info = node->Layout().InfoText();
    info->direct_io = 1;
  } else {
    backingId = node->BackingOf(IndexOf(*node, file), state.passthroughDevice);
    info->keep_cache = backingId == 0;
  }
  open->node = std::move(node);
  info->fh = reinterpret_cast<std::uint64_t>(open.get());
  state.Opened(open.get());
  PassthroughIo::PassNextAnswer(backingId);
  const int sent = fuse_reply_open(request, info);
  PassthroughIo::PassNextAnswer(0);
  if (sent == 0) {
    open.release();
  } else {
    state.Released(open.release());
  }
}

void Read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info) {
  const auto* open = reinterpret_cast<const OpenFile*>(info->fh);
  const DiscExport& layout = open->node->Layout();
  const ExportFile& file = *open->file;
  const std::uint64_t fileSize = open->size();
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= fileSize || size == 0) {
    fuse_reply_buf(request, nullptr, 0);
    return;
  }
  const auto at = static_cast<std::uint64_t>(offset);
  size = static_cast<size_t>(std::min<std::uint64_t>(size, fileSize - at));
  std::uint64_t fileOffset = 0;
  const HeldFile* held = HeldFileOf(layout.UserDataInFile(file, at, size, &fileOffset));
  if (held != nullptr) {
    // FUSE_BUFVEC_INIT is a C compound literal; the same fields, set one by one.
    fuse_bufvec data{};
    data.count = 1;
    data.buf[0].size = size;
    data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    data.buf[0].fd = held->fd();
    data.buf[0].pos = static_cast<off_t>(fileOffset);
    fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
    return;
  }
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
  const std::int64_t got = layout.Read(file, at, size, bytes.get(), &open->info);
  if (got < 0) {
    fuse_reply_err(request, EIO);
    return;
  }
  fuse_reply_buf(request, reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(got));
}

void Release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
  // The last open file of an unmounted drive lets its disc go here.
  StateOf(request).Released(reinterpret_cast<OpenFile*>(info->fh));
  fuse_reply_err(request, 0);
}

constexpr fuse_lowlevel_ops kOperations = [] {
  fuse_lowlevel_ops operations{};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.readdir = ReadFolder;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  return operations;
}();

}  // namespace

bool RemoveStaleView(const std::string& named, std::string* why) {
  const std::string folder = MountPointOf(named);
  // A view may have been mounted over another; each one left is taken away in turn.
  for (int attempt = 0; attempt < 16 && ViewMountedAt(folder); ++attempt) {
    struct stat attributes {};
    if (::stat(folder.c_str(), &attributes) == 0) {
      *why = folder + " holds the view of an adapter that still runs";
      return false;
    }
    // A view whose server has gone answers nothing but ENOTCONN.
    if (errno != ENOTCONN) {
      *why = "cannot use " + folder + ": " + std::strerror(errno);
      return false;
    }
    if (!Unmount(folder, why)) return false;
  }
  return true;
}

DiscView::DiscView() : state_(std::make_shared<State>()) {}

DiscView::~DiscView() { Stop(); }

bool DiscView::Start(const std::string& named, std::string* why) {
  if (state_->session != nullptr) return true;
  const std::string folder = MountPointOf(named);
  if (!RemoveStaleView(folder, why)) return false;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Open to every user when the adapter may grant that (root), as its sockets are.
  std::string options = std::string("ro,fsname=nimbrova,subtype=") + kSubtype + ",default_permissions";
  if (::geteuid() == 0) options += ",allow_other";
  const char* argv[] = {"nimbrova-adapter", "-o", options.c_str(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* session = fuse_session_new(&args, &kOperations, sizeof(kOperations), state_.get());
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    *why = "cannot start the view (libfuse refused its options)";
    return false;
  }
  if (fuse_session_mount(session, folder.c_str()) != 0) {
    fuse_session_destroy(session);
    *why = "cannot mount the view at " + folder + " (FUSE needs /dev/fuse and the right to mount: root, or fusermount3)";
    return false;
  }
  // The view's answers go out through PassthroughIo, which asks the kernel to read whole
  // files of a disc itself; without it the view reads them as every other file.
  fuse_custom_io io{};
  io.writev = PassthroughIo::Writev;
  io.read = PassthroughIo::Read;
  io.splice_send = PassthroughIo::SpliceSend;
  fuse_session_custom_io(session, &io, fuse_session_fd(session));
  state_->session = session;
  state_->passthroughDevice = -1;
  state_->folder = folder;
  state_->done = false;
  state_->loop = std::thread([state = state_] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kMaxThreads);
    fuse_loop_cfg_set_idle_threads(config, kIdleThreads);
    fuse_session_loop_mt(state->session, config);
    fuse_loop_cfg_destroy(config);
    std::lock_guard lock(state->doneMutex);
    state->done = true;
    state->doneChanged.notify_all();
  });
  // Its device names the connection, should it have to be ended; the view answers only
  // now that its threads run.
  struct stat attributes {};
  state_->device = ::stat(folder.c_str(), &attributes) == 0 ? attributes.st_dev : 0;
  return true;
}

void DiscView::Publish(std::vector<Drive> drives) {
  std::vector<std::shared_ptr<DriveNode>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<DriveNode>> nodes;
    for (Drive& drive : drives) {
      if (drive.disc == nullptr || drive.name.empty()) continue;
      const auto kept = std::find_if(state_->nodes.begin(), state_->nodes.end(), [&](const auto& node) {
        return node->disc == drive.disc && node->name == drive.name && node->index == drive.index;
      });
      if (kept != state_->nodes.end()) {
        nodes.push_back(*kept);
        continue;
      }
      auto node = std::make_shared<DriveNode>();
      node->name = std::move(drive.name);
      node->index = drive.index;
      node->serial = state_->nextSerial++;
      node->disc = std::move(drive.disc);
      node->mountedAt = std::time(nullptr);
      nodes.push_back(std::move(node));
    }
    dropped = std::exchange(state_->nodes, std::move(nodes));
  }
  // A disc dropped here may close a file that lies in the view; that is answered by the
  // view's threads, so it happens outside the lock they take.
  dropped.clear();
}

void DiscView::Stop() {
  State& state = *state_;
  if (state.session == nullptr) return;
  Publish({});
  fuse_session_exit(state.session);
  // A lazy unmount: the kernel ends the connection (and the loop with it) once no file of
  // the view is open any more.
  fuse_session_unmount(state.session);
  bool ended = state.WaitDone(kStopWait);
  if (!ended && state.device != 0) {
    // A process still holds a file of the view open: end the connection, so that its
    // reads fail instead of holding the adapter.
    const std::string connections = "/sys/fs/fuse/connections";
    const std::string abort = connections + "/" + std::to_string(minor(state.device)) + "/abort";
    if (::access(abort.c_str(), W_OK) != 0 && ::geteuid() == 0) {
      ::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr);
    }
    std::ofstream(abort) << "1";
    ended = state.WaitDone(kStopWait);
  }
  if (ended) {
    state.loop.join();
    // The folders the open files held go first: they let their backing files go on the
    // session's /dev/fuse.
    state.ReleaseAll();
    fuse_session_destroy(state.session);
  } else {
    // The loop keeps the state and the session; the process is about to end.
    state.loop.detach();
  }
  state.passthroughDevice = -1;
  state.session = nullptr;
}

}  // namespace nimbrova::adapterd

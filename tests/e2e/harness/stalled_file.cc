/*
 * Forks a child that serves a FUSE file system holding one read-only 64 KiB file, "stalled", whose
 * read requests are never answered. Mount polls until the file shows up with that size, or until
 * the server has exited. Release kills the server, which fails every read still waiting on the
 * file, then lazily unmounts the folder. The destructor calls Release.
 */
#include "stalled_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if NIMBROVA_E2E_FUSE
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#include <sys/prctl.h>
#endif

namespace nimbrova::e2e {

namespace {

// Mount compares the stat size against this, so the folder before the mount, whose size differs,
// does not count as ready.
constexpr off_t kFileSize = 64 * 1024;
// How long the file system may take to appear.
constexpr int kMountAttempts = 500;
constexpr int kMountPollMicroseconds = 10000;

#if NIMBROVA_E2E_FUSE

constexpr fuse_ino_t kFileInode = 2;
// Entries and attributes stay cached for an hour, so the kernel rarely asks for them again.
constexpr double kCacheSeconds = 3600;

void FillAttributes(fuse_ino_t inode, struct stat* attributes) {
  std::memset(attributes, 0, sizeof(*attributes));
  attributes->st_ino = inode;
  if (inode == FUSE_ROOT_ID) {
    attributes->st_mode = S_IFDIR | 0755;
    attributes->st_nlink = 2;
  } else {
    attributes->st_mode = S_IFREG | 0444;
    attributes->st_nlink = 1;
    attributes->st_size = kFileSize;
  }
}

// Only the name "stalled" in the root resolves; every other lookup gets ENOENT.
void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  if (parent != FUSE_ROOT_ID || std::strcmp(name, "stalled") != 0) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  fuse_entry_param entry{};
  entry.ino = kFileInode;
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  FillAttributes(kFileInode, &entry.attr);
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  struct stat attributes {};
  FillAttributes(inode, &attributes);
  fuse_reply_attr(request, &attributes, kCacheSeconds);
}

void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  if (inode != kFileInode) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  // Keep the pages: otherwise each open waits for the page whose read never ends.
  info->keep_cache = 1;
  fuse_reply_open(request, info);
}

// Never answered: whoever reads waits until the server is gone.
void Read(fuse_req_t, fuse_ino_t, size_t, off_t, fuse_file_info*) {}

// Runs in the forked child and never returns. PR_SET_PDEATHSIG kills the server if the test
// process dies first.
[[noreturn]] void Serve(const std::string& folder) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  fuse_lowlevel_ops operations{};
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.read = Read;
  char name[] = "nimbrova-stalled-file";
  char* arguments[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, arguments);
  fuse_session* session = fuse_session_new(&args, &operations, sizeof(operations), nullptr);
  // Exit code 2 ends the child early, and Mount notices it through waitpid.
  if (session == nullptr || fuse_session_mount(session, folder.c_str()) != 0) ::_exit(2);
  fuse_session_loop(session);
  ::_exit(0);
}

#endif

}  // namespace

StalledFile::~StalledFile() { Release(); }

bool StalledFile::Mount(const std::string& folder, std::string* why) {
#if NIMBROVA_E2E_FUSE
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    *why = std::string("no usable /dev/fuse: ") + std::strerror(errno);
    return false;
  }
  std::filesystem::create_directories(folder);
  folder_ = folder;
  server_ = ::fork();
  if (server_ == 0) Serve(folder);
  for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
    struct stat info {};
    if (::stat(path().c_str(), &info) == 0 && info.st_size == kFileSize) return true;
    int status = 0;
    // The server exiting before the file appeared means the mount failed.
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      *why = "the FUSE file system could not be mounted here";
      return false;
    }
    ::usleep(kMountPollMicroseconds);
  }
  // Timed out: the server is killed rather than left serving.
  Release();
  *why = "the FUSE file system did not appear";
  return false;
#else
  (void)folder;
  *why = "built without libfuse3 (scripts/install-packages.sh test)";
  return false;
#endif
}

void StalledFile::Release() {
  // A server id of -1 makes repeated calls, including the destructor's, do nothing.
  if (server_ <= 0) return;
  // With the server's /dev/fuse closed, the kernel fails every request still waiting.
  ::kill(server_, SIGKILL);
  int status = 0;
  // Retries when a signal interrupts the wait, so the child is always reaped.
  while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
  }
  server_ = -1;
  ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace nimbrova::e2e

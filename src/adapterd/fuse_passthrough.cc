#include "adapterd/fuse_passthrough.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace nimbrova::adapterd {

namespace {

// The kernel's FUSE protocol (include/uapi/linux/fuse.h, 7.40), for the fields the headers
// of Debian 12 do not have yet. Offsets are those of the wire structures.
constexpr std::uint32_t kOpcodeInit = 26;
constexpr std::size_t kInHeaderBytes = 40;   // fuse_in_header
constexpr std::size_t kOutHeaderBytes = 16;  // fuse_out_header: len, error, unique
constexpr std::uint32_t kInitExt = 1u << 30;           // FUSE_INIT_EXT: flags2 is read
constexpr std::uint32_t kPassthroughFlag2 = 1u << 5;   // FUSE_PASSTHROUGH, bit 37, in flags2
constexpr std::uint32_t kWritebackCache = 1u << 16;    // FUSE_WRITEBACK_CACHE, which excludes it
constexpr std::uint32_t kOpenPassthrough = 1u << 7;    // FOPEN_PASSTHROUGH
constexpr std::uint32_t kOpenDirectIo = 1u << 0;       // FOPEN_DIRECT_IO, which excludes it
// fuse_init_in: major, minor, max_readahead, flags, flags2.
constexpr std::size_t kInitInFlags = 12;
constexpr std::size_t kInitInFlags2 = 16;
// fuse_init_out: ... flags at 12, flags2 at 32, max_stack_depth at 36.
constexpr std::size_t kInitOutFlags = 12;
constexpr std::size_t kInitOutFlags2 = 32;
constexpr std::size_t kInitOutStackDepth = 36;
constexpr std::size_t kInitOutBytes = 40;  // through max_stack_depth
// fuse_open_out: fh, open_flags at 8, backing_id at 12.
constexpr std::size_t kOpenOutFlags = 8;
constexpr std::size_t kOpenOutBackingId = 12;
constexpr std::size_t kOpenOutBytes = 16;
// How deep file systems may stack on the backing files: 2 (the kernel's most) lets an image
// lie on an overlay. The view's own files then count 2, so one of them cannot back another.
constexpr std::uint32_t kStackDepth = 2;

// struct fuse_backing_map and the device's ioctls.
struct BackingMap {
  std::int32_t fd;
  std::uint32_t flags;
  std::uint64_t padding;
};
constexpr unsigned long kIocMagic = 229;
const unsigned long kBackingOpen = _IOW(kIocMagic, 1, BackingMap);
const unsigned long kBackingClose = _IOW(kIocMagic, 2, std::uint32_t);

std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
void Store32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

thread_local bool tInitOffered = false;
thread_local bool tAskInAnswer = false;
thread_local std::int32_t tBackingId = 0;

// The answer as libfuse gives it: the out header alone in the first piece, its argument in
// the second (fuse_send_reply_iov_nofree).
bool AnswerArgument(struct iovec* iov, int count, std::size_t* length) {
  if (count < 2 || iov[0].iov_len != kOutHeaderBytes) return false;
  std::int32_t error;
  std::memcpy(&error, static_cast<const std::uint8_t*>(iov[0].iov_base) + 4, sizeof error);
  if (error != 0) return false;
  *length = iov[1].iov_len;
  return true;
}

}  // namespace

bool InitOffersPassthrough(const void* request, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(request);
  if (length < kInHeaderBytes + kInitInFlags2 + 4 || Load32(bytes + 4) != kOpcodeInit) return false;
  const std::uint8_t* init = bytes + kInHeaderBytes;
  return (Load32(init + kInitInFlags) & kInitExt) != 0 && (Load32(init + kInitInFlags2) & kPassthroughFlag2) != 0;
}

bool AskForPassthrough(std::uint8_t* initAnswer, std::size_t length) {
  if (length < kInitOutBytes || (Load32(initAnswer + kInitOutFlags) & kWritebackCache) != 0) return false;
  Store32(initAnswer + kInitOutFlags, Load32(initAnswer + kInitOutFlags) | kInitExt);
  Store32(initAnswer + kInitOutFlags2, Load32(initAnswer + kInitOutFlags2) | kPassthroughFlag2);
  Store32(initAnswer + kInitOutStackDepth, kStackDepth);
  return true;
}

bool PassOpenThrough(std::uint8_t* openAnswer, std::size_t length, std::int32_t backingId) {
  if (length != kOpenOutBytes || backingId <= 0) return false;
  const std::uint32_t flags = Load32(openAnswer + kOpenOutFlags);
  Store32(openAnswer + kOpenOutFlags, (flags & ~kOpenDirectIo) | kOpenPassthrough);
  std::memcpy(openAnswer + kOpenOutBackingId, &backingId, sizeof backingId);
  return true;
}

int OpenBackingFile(int device, int fd) {
  BackingMap map{fd, 0, 0};
  const int id = ::ioctl(device, kBackingOpen, &map);
  return id > 0 ? id : -(id < 0 ? errno : EIO);
}

void CloseBackingFile(int device, int backingId) {
  std::uint32_t id = static_cast<std::uint32_t>(backingId);
  ::ioctl(device, kBackingClose, &id);
}

ssize_t PassthroughIo::Read(int fd, void* buffer, std::size_t length, void*) {
  const ssize_t got = ::read(fd, buffer, length);
  if (got > 0) tInitOffered = InitOffersPassthrough(buffer, static_cast<std::size_t>(got));
  return got;
}

ssize_t PassthroughIo::Writev(int fd, struct iovec* iov, int count, void*) {
  const bool askInAnswer = std::exchange(tAskInAnswer, false);
  const std::int32_t backingId = std::exchange(tBackingId, 0);
  std::size_t length = 0;
  if ((askInAnswer || backingId != 0) && AnswerArgument(iov, count, &length)) {
    // The argument is libfuse's; the rewritten copy is sent in its place.
    std::vector<std::uint8_t> argument(static_cast<const std::uint8_t*>(iov[1].iov_base),
                                       static_cast<const std::uint8_t*>(iov[1].iov_base) + length);
    const bool rewritten = askInAnswer ? AskForPassthrough(argument.data(), length)
                                       : PassOpenThrough(argument.data(), length, backingId);
    if (rewritten) {
      std::vector<struct iovec> pieces(iov, iov + count);
      pieces[1].iov_base = argument.data();
      return ::writev(fd, pieces.data(), count);
    }
  }
  return ::writev(fd, iov, count);
}

ssize_t PassthroughIo::SpliceSend(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length,
                                  unsigned flags, void*) {
  return ::splice(in, inOffset, out, outOffset, length, flags);
}

void PassthroughIo::AskInAnswer() { tAskInAnswer = true; }
void PassthroughIo::PassNextAnswer(std::int32_t backingId) { tBackingId = backingId; }
bool PassthroughIo::InitOffered() { return tInitOffered; }

}  // namespace nimbrova::adapterd

// libFuzzer target: every request the adapter can be sent, with a mount description whose
// blocks and files come from the same input; a disc it accepts is read across
// (src/adapterd/disc_fuzz_util.h). Whatever the bytes, the adapter answers without a crash,
// a leak or a read outside what it was given.
#include "protocol/protocol.h"
#include "adapterd/adapter.h"
#include "adapterd/disc_fuzz_util.h"
#include "adapterd/mount_description.h"
#include "common/bytes.h"
#include "common/ecma130.h"

#include <cstring>
#include <span>
#include <sys/mman.h>
#include <unistd.h>

namespace nimbrova::adapterd {
namespace {

// The client's memory is the input after the request, at addresses from kBase on. Its
// handles 3 to 5 are one small regular file, 6 to 9 a shorter one, so that the files of a
// disc laid over several (imageKind 10) differ in length.
constexpr std::uint64_t kBase = 0x10000;

class InputSource : public MountSource {
 public:
  InputSource(std::span<const std::uint8_t> memory, int file, int shortFile)
      : memory_(memory), file_(file), shortFile_(shortFile) {}
  bool ReadBlock(std::uint64_t address, void* out, std::size_t length) override {
    if (address < kBase || address - kBase > memory_.size() || length > memory_.size() - (address - kBase)) {
      return false;
    }
    std::memcpy(out, memory_.data() + (address - kBase), length);
    return true;
  }
  int TakeFile(std::uint64_t handle) override {
    if (handle >= 3 && handle <= 5) return ::dup(file_);
    if (handle >= 6 && handle <= 9) return ::dup(shortFile_);
    return -1;
  }
  std::string LastFailure() const override { return "outside the input"; }

 private:
  std::span<const std::uint8_t> memory_;
  int file_;
  int shortFile_;
};

class InputHost : public AdapterHost {
 public:
  InputHost(std::span<const std::uint8_t> memory, int file, int shortFile)
      : memory_(memory), file_(file), shortFile_(shortFile) {}
  std::unique_ptr<MountSource> OpenMountSource(std::uint32_t, std::string*) override {
    return std::make_unique<InputSource>(memory_, file_, shortFile_);
  }
  void DriveCountChanged(std::uint32_t, std::uint32_t) override {}
  void Log(const std::string&) override {}

 private:
  std::span<const std::uint8_t> memory_;
  int file_;
  int shortFile_;
};

// A file of zeros: a 44-byte header's room and then sectors of 2352 bytes.
int ZeroFile(const char* name, std::size_t header, int sectors) {
  const int file = ::memfd_create(name, 0);
  const std::uint8_t zeros[ecma130::kRawSectorBytes] = {};
  if (header != 0 && ::write(file, zeros, header) != static_cast<ssize_t>(header)) return file;
  for (int i = 0; i < sectors; ++i) {
    if (::write(file, zeros, sizeof(zeros)) != static_cast<ssize_t>(sizeof(zeros))) break;
  }
  return file;
}

// 64 raw sectors (handles 3 to 5).
int ImageFile() {
  static const int fd = ZeroFile("image", 0, 64);
  return fd;
}

// A canonical WAV file's length: 44 bytes and 16 sectors of samples (handles 6 to 9).
int ShortFile() {
  static const int fd = ZeroFile("track", kCanonicalWavDataOffset, 16);
  return fd;
}

}  // namespace
}  // namespace nimbrova::adapterd

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrova;
  using namespace nimbrova::adapterd;
  // Byte 0 picks the length of the request: a mount, or any length up to 1 KiB.
  if (size < 1) return 0;
  const std::size_t requestLength = data[0] < 128 ? kMountLength : (data[0] - 128) * 8;
  if (size - 1 < requestLength) return 0;
  std::vector<std::uint8_t> request(data + 1, data + 1 + requestLength);
  if (data[0] < 128) {
    // A well-formed Mount header, so that the fuzzer spends its time on the description.
    StoreLE32(request.data(), kControlMagic);
    StoreLE32(request.data() + 4, kFunctionMount);
    StoreLE32(request.data() + 8, kMountLength - 16);
    StoreLE32(request.data() + 12, 0);
  }
  const std::span<const std::uint8_t> memory(data + 1 + requestLength, size - 1 - requestLength);
  InputHost host(memory, ImageFile(), ShortFile());
  Adapter adapter(host, 0, 2);
  const Answer answer = adapter.HandleAdapterRequest(kControlIoctl, request, static_cast<std::uint32_t>(request.size()));
  if (answer.success && adapter.disc(0) != nullptr) {
    ReadAcrossDisc(adapter.sharedDisc(0));
    adapter.HandleAdapterRequest(kControlIoctl, request, static_cast<std::uint32_t>(request.size()));
  }
  return 0;
}

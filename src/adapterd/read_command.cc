#include "adapterd/read_command.h"

#include "adapterd/disc_info.h"
#include "adapterd/service_link.h"
#include "common/bytes.h"
#include "common/ecma130.h"
#include "platform/system.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace nimbrova::adapterd {

namespace {

constexpr int kExitNoAdapter = 1;
constexpr int kExitFailed = 2;
// Sectors asked for in one request: 8 MiB of user data, 10 MiB of raw sectors with
// sub-channel, inside one 16 MiB frame.
constexpr std::uint32_t kSectorsPerRequest = 4096;
constexpr std::uint8_t kLeadOutTrack = 0xAA;

struct Track {
  std::uint8_t number;
  bool data;
  std::uint32_t start;
};

std::string SenseText(const std::uint8_t* sense) {
  char text[64];
  std::snprintf(text, sizeof(text), "sense %02X/%02X/%02X", sense[0], sense[1], sense[2]);
  std::string described = text;
  if (sense[0] == 0x05 && sense[1] == 0x21) described += " (address out of range)";
  if (sense[0] == 0x05 && sense[1] == 0x64) described += " (illegal mode for this track)";
  if (sense[0] == 0x05 && sense[1] == 0x24) described += " (invalid field)";
  if (sense[0] == 0x03) described += " (unrecovered read error)";
  return described;
}

class Drive {
 public:
  explicit Drive(std::uint32_t index) : index_(index), adapter_(OpenServiceAdapter()) {}
  ~Drive() {
    if (adapter_ != os::kInvalidHandle) os::CloseHandle(adapter_);
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  bool found() const { return adapter_ != os::kInvalidHandle; }

  // One read function; *data is the data, in a buffer kept for the next read. False with
  // *message on failure.
  bool Read(std::uint32_t function, std::uint32_t lba, std::uint32_t count, std::uint8_t format,
            std::uint8_t flags, std::uint8_t number, std::size_t room, std::span<const std::uint8_t>* data,
            std::string* message) {
    std::vector<std::uint8_t> request(sizeof(DiscReadRequest), 0);
    std::uint8_t* read = request.data() + offsetof(DiscReadRequest, read);
    StoreLE32(read + offsetof(DiscRead, lba), lba);
    StoreLE32(read + offsetof(DiscRead, count), count);
    read[offsetof(DiscRead, format)] = format;
    read[offsetof(DiscRead, flags)] = flags;
    read[offsetof(DiscRead, number)] = number;
    std::uint32_t returned = 0;
    const bool ok = ExchangeRequest(adapter_, &request, static_cast<std::uint32_t>(sizeof(DiscReadRequest) + room),
                                    function, index_, &answer_, &returned);
    const std::uint32_t error = os::GetLastError();
    const std::span<const std::uint8_t> answer(answer_.data(), returned);
    if (!ok || answer.size() < sizeof(DiscReadRequest)) {
      if (error == os::kErrorNotReady) {
        *message = "drive " + std::to_string(index_) + " holds no disc";
      } else if (error == os::kErrorInvalidParameter) {
        *message = "there is no drive " + std::to_string(index_);
      } else if (answer.size() >= sizeof(DiscReadRequest)) {
        const std::uint8_t* sense = answer.data() + offsetof(DiscReadRequest, read) + offsetof(DiscRead, sense);
        *message = function == kFunctionReadToc
                       ? "reading the TOC failed: " + SenseText(sense)
                       : "reading " + std::to_string(count) + " sector(s) from " + std::to_string(lba) +
                             " failed: " + SenseText(sense);
      } else {
        *message = "the adapter did not answer (error " + std::to_string(error) + ")";
      }
      return false;
    }
    const std::uint32_t length = LoadLE32(answer.data() + offsetof(ControlHeader, parameter));
    if (length > answer.size() - sizeof(DiscReadRequest)) {
      *message = "the adapter answered a short read";
      return false;
    }
    *data = answer.subspan(sizeof(DiscReadRequest), length);
    return true;
  }

  // The tracks and the lead-out from READ TOC format 0 (LBA form).
  bool ReadTracks(std::vector<Track>* tracks, std::uint32_t* leadOut, std::string* message) {
    std::span<const std::uint8_t> toc;
    if (!Read(kFunctionReadToc, 0, 0, 0, 0, 0, 0xFFFF, &toc, message)) return false;
    tracks->clear();
    for (std::size_t at = 4; at + 8 <= toc.size(); at += 8) {
      const std::uint8_t number = toc[at + 2];
      const std::uint32_t lba = LoadBE32(toc.data() + at + 4);
      if (number == kLeadOutTrack) {
        *leadOut = lba;
      } else {
        tracks->push_back(Track{number, (toc[at + 1] & 0x4) != 0, lba});
      }
    }
    if (tracks->empty()) {
      *message = "the disc has no tracks";
      return false;
    }
    return true;
  }

 private:
  std::uint32_t index_;
  os::Handle adapter_;
  std::vector<std::uint8_t> answer_;
};

// The track a sector belongs to: the last that starts at or before it, else the first.
const Track& TrackOf(const std::vector<Track>& tracks, std::uint32_t lba) {
  const Track* found = &tracks.front();
  for (const Track& t : tracks) {
    if (t.start <= lba && t.start >= found->start) found = &t;
  }
  return *found;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length, std::string* message) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *message = std::string("cannot write the output: ") + std::strerror(errno);
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// The user data of a raw data sector (mode 1, or mode 2 form 1), for --subchannel reads
// that are not raw.
const std::uint8_t* UserDataOf(const std::uint8_t* raw) {
  return raw[ecma130::kModeByteOffset] == 2 ? raw + ecma130::kMode2DataOffset : raw + ecma130::kMode1DataOffset;
}

}  // namespace

int RunRead(const ReadOptions& options, std::string* message) {
  Drive drive(options.drive);
  if (!drive.found()) {
    *message = "no adapter answers";
    return kExitNoAdapter;
  }
  std::vector<Track> tracks;
  std::uint32_t leadOut = 0;
  if (!drive.ReadTracks(&tracks, &leadOut, message)) return kExitFailed;

  std::uint32_t first = 0;
  std::uint32_t end = leadOut;
  if (options.track) {
    const auto it = std::find_if(tracks.begin(), tracks.end(),
                                 [&](const Track& t) { return t.number == *options.track; });
    if (it == tracks.end()) {
      *message = "the disc has no track " + std::to_string(*options.track);
      return kExitFailed;
    }
    first = it->start;
    end = it + 1 != tracks.end() ? (it + 1)->start : leadOut;
  } else if (options.lba) {
    first = *options.lba;
    if (options.count) {
      end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{first} + *options.count, UINT32_MAX));
    } else {
      end = std::max(first, leadOut);
    }
  }
  if (end < first) end = first;

  int fd = STDOUT_FILENO;
  if (!options.output.empty()) {
    fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      *message = "cannot create " + options.output + ": " + std::strerror(errno);
      return kExitFailed;
    }
  }
  const bool readCd = options.raw || options.subchannel;
  const std::size_t rawStride = ecma130::kRawSectorBytes + (options.subchannel ? ecma130::kSubchannelBytes : 0);
  std::span<const std::uint8_t> data;
  std::vector<std::uint8_t> shaped;
  int exitCode = 0;
  for (std::uint32_t lba = first; lba < end && exitCode == 0;) {
    // One request covers sectors of one kind: data or audio, as their track says.
    const bool dataTrack = TrackOf(tracks, lba).data;
    std::uint32_t count = std::min(end - lba, kSectorsPerRequest);
    for (const Track& t : tracks) {
      if (t.start > lba && t.start < lba + count && t.data != dataTrack) count = t.start - lba;
    }
    const bool raw = readCd || !dataTrack;
    const std::uint32_t function = raw ? kFunctionReadCd : kFunctionReadUserData;
    const std::size_t stride = raw ? rawStride : ecma130::kUserDataBytes;
    const std::uint8_t flags = options.subchannel ? kDiscReadSubchannel : 0;
    if (!drive.Read(function, lba, count, 0, flags, 0, std::size_t{count} * stride, &data, message)) {
      exitCode = kExitFailed;
      break;
    }
    const std::uint8_t* out = data.data();
    std::size_t length = data.size();
    if (readCd && !options.raw && dataTrack) {
      // The user data of each data sector, with its sub-channel behind it.
      shaped.clear();
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* sector = data.data() + std::size_t{k} * stride;
        const std::uint8_t* user = UserDataOf(sector);
        shaped.insert(shaped.end(), user, user + ecma130::kUserDataBytes);
        shaped.insert(shaped.end(), sector + ecma130::kRawSectorBytes, sector + stride);
      }
      out = shaped.data();
      length = shaped.size();
    }
    if (!WriteAll(fd, out, length, message)) exitCode = kExitFailed;
    lba += count;
  }
  if (fd != STDOUT_FILENO && ::close(fd) != 0 && exitCode == 0) {
    *message = "cannot write " + options.output + ": " + std::strerror(errno);
    exitCode = kExitFailed;
  }
  return exitCode;
}

int RunToc(const TocOptions& options, std::string* json, std::string* message) {
  Drive drive(options.drive);
  if (!drive.found()) {
    *message = "no adapter answers";
    return kExitNoAdapter;
  }
  std::span<const std::uint8_t> answer;
  if (!drive.Read(kFunctionReadToc, 0, 0, options.format, options.msf ? kDiscReadMsf : 0, 0, 0xFFFF, &answer,
                  message)) {
    return kExitFailed;
  }
  *json = TocAnswerJson(options.format, options.msf, std::vector<std::uint8_t>(answer.begin(), answer.end()));
  return 0;
}

}  // namespace nimbrova::adapterd

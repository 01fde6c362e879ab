#include "adapterd/read_command.h"

#include "adapterd/disc_info.h"
#include "adapterd/service_link.h"
#include "common/bytes.h"
#include "common/ecma130.h"
#include "platform/posix/stream_io.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/socket.h>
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
  // The sectors before this audio track's start that the TOC counts to the data track in
  // front of it (the track's pregap), but that the drive does not serve as user data.
  bool pregap = false;
};

bool IsIllegalMode(const std::uint8_t* sense) { return sense[0] == 0x05 && sense[1] == 0x64; }

std::string SenseText(const std::uint8_t* sense) {
  char text[64];
  std::snprintf(text, sizeof(text), "sense %02X/%02X/%02X", sense[0], sense[1], sense[2]);
  std::string described = text;
  if (sense[0] == 0x05 && sense[1] == 0x21) described += " (address out of range)";
  if (IsIllegalMode(sense)) described += " (illegal mode for this track)";
  if (sense[0] == 0x05 && sense[1] == 0x24) described += " (invalid field)";
  if (sense[0] == 0x03) described += " (unrecovered read error)";
  return described;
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

// Moves length bytes from the socket to the output: through a pipe with splice, or, where
// the output cannot take it, read and written.
bool MoveToOutput(int socketFd, int outFd, std::size_t length, std::string* message) {
  int pipeFds[2];
  if (length > 0 && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
    // A larger pipe moves more per call; the default holds 64 KiB.
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
    std::size_t moved = 0;
    bool spliced = true;
    while (moved < length && spliced) {
      const ssize_t in = ::splice(socketFd, nullptr, pipeFds[1], nullptr, std::min<std::size_t>(length - moved, 1u << 20),
                                  SPLICE_F_MOVE);
      if (in < 0 && errno == EINTR) continue;
      if (in <= 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        *message = std::string("the adapter's answer broke off: ") + std::strerror(in == 0 ? ECONNRESET : errno);
        return false;
      }
      for (ssize_t left = in; left > 0;) {
        const ssize_t out = ::splice(pipeFds[0], nullptr, outFd, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (out < 0 && errno == EINTR) continue;
        if (out < 0 && (errno == EINVAL || errno == EBADF) ) {
          // The output takes no splice: what the pipe holds goes out by read and write.
          std::vector<std::uint8_t> held(static_cast<std::size_t>(left));
          const ssize_t got = ::read(pipeFds[0], held.data(), held.size());
          if (got != left || !WriteAll(outFd, held.data(), held.size(), message)) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            if (message->empty()) *message = "cannot write the output";
            return false;
          }
          spliced = false;
          break;
        }
        if (out <= 0) {
          ::close(pipeFds[0]);
          ::close(pipeFds[1]);
          *message = std::string("cannot write the output: ") + std::strerror(errno);
          return false;
        }
        left -= out;
      }
      moved += static_cast<std::size_t>(in);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    length -= moved;
  }
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(length, 1u << 20));
  while (length > 0) {
    const std::size_t part = std::min(length, buffer.size());
    if (!os::ReceiveAll(socketFd, buffer.data(), part)) {
      *message = "the adapter's answer broke off";
      return false;
    }
    if (!WriteAll(outFd, buffer.data(), part, message)) return false;
    length -= part;
  }
  return true;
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
    illegalMode_ = false;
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
        illegalMode_ = IsIllegalMode(sense);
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

  // A read whose data go straight to outFd: the frame is exchanged here rather than
  // through DeviceIoControl, so that the sectors move from the socket to the output with
  // splice and never pass through this process's memory. Falls back to reading and
  // writing where the output takes no splice (a terminal, a file opened for appending).
  bool ReadTo(int outFd, std::uint32_t function, std::uint32_t lba, std::uint32_t count, std::uint8_t flags,
              std::size_t room, std::string* message) {
    const int socketFd = static_cast<int>(adapter_);
    std::uint8_t frame[os::kFrameHeaderSize + sizeof(DiscReadRequest)] = {};
    StoreLE32(frame, kControlIoctl);
    StoreLE32(frame + 4, sizeof(DiscReadRequest));
    StoreLE32(frame + 8, static_cast<std::uint32_t>(sizeof(DiscReadRequest) + room));
    std::uint8_t* request = frame + os::kFrameHeaderSize;
    FillControlHeader(request, sizeof(DiscReadRequest), function, index_);
    StoreLE32(request + offsetof(DiscReadRequest, read) + offsetof(DiscRead, lba), lba);
    StoreLE32(request + offsetof(DiscReadRequest, read) + offsetof(DiscRead, count), count);
    request[offsetof(DiscReadRequest, read) + offsetof(DiscRead, flags)] = flags;
    std::uint8_t answer[os::kFrameHeaderSize + sizeof(DiscReadRequest)] = {};
    if (!os::SendAll(socketFd, frame, sizeof(frame)) || !os::ReceiveAll(socketFd, answer, os::kFrameHeaderSize)) {
      *message = std::string("the adapter did not answer: ") + (errno == 0 ? "it closed the connection" : std::strerror(errno));
      return false;
    }
    const std::uint32_t success = LoadLE32(answer);
    const std::uint32_t error = LoadLE32(answer + 4);
    const std::uint32_t length = LoadLE32(answer + 8);
    if (length < sizeof(DiscReadRequest) || length > sizeof(DiscReadRequest) + room ||
        !os::ReceiveAll(socketFd, answer + os::kFrameHeaderSize, sizeof(DiscReadRequest))) {
      // No DiscRead came back: the drive is missing or empty, or the frame is broken.
      std::uint8_t rest[64];
      for (std::uint32_t left = length; left > 0;) {
        const std::size_t part = std::min<std::size_t>(left, sizeof(rest));
        if (!os::ReceiveAll(socketFd, rest, part)) break;
        left -= static_cast<std::uint32_t>(part);
      }
      *message = error == os::kErrorNotReady          ? "drive " + std::to_string(index_) + " holds no disc"
                 : error == os::kErrorInvalidParameter ? "there is no drive " + std::to_string(index_)
                                                       : "the adapter answered error " + std::to_string(error);
      return false;
    }
    const std::uint8_t* read = answer + os::kFrameHeaderSize + offsetof(DiscReadRequest, read);
    if (success != 1) {
      *message = "reading " + std::to_string(count) + " sector(s) from " + std::to_string(lba) +
                 " failed: " + SenseText(read + offsetof(DiscRead, sense));
      return false;
    }
    return MoveToOutput(socketFd, outFd, length - sizeof(DiscReadRequest), message);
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

  // Whether the user data of one sector can be read; *illegalMode when the drive refused
  // it for the sector's mode (audio, or mode 2 form 2).
  bool ReadsUserData(std::uint32_t lba, bool* illegalMode) {
    std::span<const std::uint8_t> data;
    std::string ignored;
    const bool ok = Read(kFunctionReadUserData, lba, 1, 0, 0, 0, ecma130::kUserDataBytes, &data, &ignored);
    *illegalMode = illegalMode_;
    return ok;
  }

  // A data track followed by an audio track ends, for reads of user data, where the audio
  // track's pregap begins, which the TOC does not say: the last sectors before the audio
  // track's start are asked, and the first one the drive refuses for its mode is found by
  // halving. Such a pregap goes into *tracks as an entry of its own (pregap set).
  void FindPregaps(std::vector<Track>* tracks) {
    for (std::size_t i = 0; i + 1 < tracks->size(); ++i) {
      const Track& data = (*tracks)[i];
      const Track& next = (*tracks)[i + 1];
      if (!data.data || next.data || next.pregap || next.start <= data.start) continue;
      bool illegalMode = false;
      if (ReadsUserData(next.start - 1, &illegalMode) || !illegalMode) continue;
      // data.start - 1 stands for "readable" (it may be 0 - 1: only differences are used).
      std::uint32_t readable = data.start - 1;
      std::uint32_t refused = next.start - 1;
      while (refused - readable > 1) {
        const std::uint32_t middle = readable + (refused - readable) / 2;
        if (ReadsUserData(middle, &illegalMode)) {
          readable = middle;
        } else if (illegalMode) {
          refused = middle;
        } else {
          break;  // another failure: the reads themselves will report it
        }
      }
      tracks->insert(tracks->begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     Track{next.number, false, refused, true});
      ++i;
    }
  }

 private:
  std::uint32_t index_;
  os::Handle adapter_;
  std::vector<std::uint8_t> answer_;
  bool illegalMode_ = false;  // the last Read failed with "illegal mode for this track"
};

// The track a sector belongs to: the last that starts at or before it, else the first.
const Track& TrackOf(const std::vector<Track>& tracks, std::uint32_t lba) {
  const Track* found = &tracks.front();
  for (const Track& t : tracks) {
    if (t.start <= lba && t.start >= found->start) found = &t;
  }
  return *found;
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
  drive.FindPregaps(&tracks);

  std::uint32_t first = 0;
  std::uint32_t end = leadOut;
  if (options.track) {
    const auto it = std::find_if(tracks.begin(), tracks.end(),
                                 [&](const Track& t) { return t.number == *options.track && !t.pregap; });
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
    const bool shapes = readCd && !options.raw && dataTrack;
    if (!shapes) {
      // The sectors as the adapter answers them: straight to the output.
      if (!drive.ReadTo(fd, function, lba, count, flags, std::size_t{count} * stride, message)) exitCode = kExitFailed;
      lba += count;
      continue;
    }
    if (!drive.Read(function, lba, count, 0, flags, 0, std::size_t{count} * stride, &data, message)) {
      exitCode = kExitFailed;
      break;
    }
    // The user data of each data sector, with its sub-channel behind it.
    shaped.clear();
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint8_t* sector = data.data() + std::size_t{k} * stride;
      const std::uint8_t* user = UserDataOf(sector);
      shaped.insert(shaped.end(), user, user + ecma130::kUserDataBytes);
      shaped.insert(shaped.end(), sector + ecma130::kRawSectorBytes, sector + stride);
    }
    if (!WriteAll(fd, shaped.data(), shaped.size(), message)) exitCode = kExitFailed;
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

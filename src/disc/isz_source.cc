#include "disc/isz_source.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nimbrova {

namespace {

// Storage types of ChunkEntry::lengthAndType.
constexpr std::uint32_t kTypeZeros = 0;
constexpr std::uint32_t kTypeStored = 1;
constexpr std::uint32_t kTypeZlib = 2;
constexpr std::uint32_t kTypeBzip2 = 3;

// The cache: about this many bytes of decompressed chunks, in this many chunks at least
// (the one being read, the one read ahead, one a read ends in) and at most.
constexpr std::size_t kCacheBytes = 32u << 20;
constexpr std::size_t kFewestSlots = 3;
constexpr std::size_t kMostSlots = 256;
// How far the helper decompresses ahead of a sequential read: about one read of the
// reader (4096 sectors), never more than half the cache.
constexpr std::size_t kReadAheadBytes = 8u << 20;

constexpr std::uint64_t kNoChunk = std::numeric_limits<std::uint64_t>::max();

// A zlib stream kept by each thread and reset for every chunk.
class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The bytes the whole of in inflates to (one complete stream) in out, or false when it
  // is damaged, ends early or does not fit.
  bool Inflate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t capacity,
               std::size_t* produced) {
    if (!ready_ || inflateReset(&stream_) != Z_OK) return false;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(inLength);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(capacity);
    if (inflate(&stream_, Z_FINISH) != Z_STREAM_END || stream_.avail_in != 0) return false;
    *produced = capacity - stream_.avail_out;
    return true;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

Inflater& ThreadInflater() {
  thread_local Inflater inflater;
  return inflater;
}

// The stored bytes of the chunk a thread decompresses.
std::vector<std::uint8_t>& ThreadStoredBytes() {
  thread_local std::vector<std::uint8_t> bytes;
  return bytes;
}

}  // namespace

class IszSectorSource::State {
 public:
  State(const DiscFile& file, std::span<const ChunkEntry> chunks, std::uint32_t chunkSize, std::uint64_t imageBytes,
        bool helper)
      : file_(file),
        chunks_(chunks),
        chunkSize_(chunkSize),
        imageBytes_(imageBytes),
        slots_(std::clamp(kCacheBytes / chunkSize, kFewestSlots, kMostSlots)),
        aheadChunks_(std::clamp<std::size_t>(kReadAheadBytes / chunkSize, 1, slots_.size() / 2)) {
    if (helper) helper_ = std::thread([this] { Help(); });
  }

  ~State() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t length);

 private:
  // One Read: the chunks it covers, taken in order by the reading thread and the helper.
  struct Job {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    std::uint8_t* out = nullptr;
    std::uint64_t next = 0;  // the first chunk nobody has taken yet
    std::uint64_t end = 0;
    unsigned helping = 0;  // chunks the helper is working on
    bool failed = false;
  };
  enum class SlotState { kEmpty, kPending, kReady };
  struct Slot {
    std::uint64_t chunk = kNoChunk;
    SlotState state = SlotState::kEmpty;
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;  // the bytes the chunk decompressed to
    std::uint64_t lastUse = 0;
  };

  // The bytes of the image chunk i holds.
  std::uint64_t ChunkBytes(std::uint64_t i) const {
    const std::uint64_t start = i * chunkSize_;
    return start < imageBytes_ ? std::min<std::uint64_t>(chunkSize_, imageBytes_ - start) : chunkSize_;
  }
  // A chunk decompresses to the image's bytes it holds; the last one may be padded to a
  // whole chunk.
  bool RightLength(std::uint64_t i, std::size_t produced) const {
    return produced == ChunkBytes(i) || produced == chunkSize_;
  }
  bool Decode(std::uint64_t i, std::uint8_t* out, std::size_t* produced) const;
  bool Take(std::uint64_t chunk, Job& job);
  Slot* Find(std::uint64_t chunk);
  Slot* Claim(std::uint64_t chunk);
  bool Fill(Slot* slot, std::uint64_t chunk, std::unique_lock<std::mutex>& lock);
  void Help();

  const DiscFile& file_;
  const std::span<const ChunkEntry> chunks_;
  const std::uint64_t chunkSize_;
  const std::uint64_t imageBytes_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a slot was filled, a job's chunk done, work came
  std::vector<Slot> slots_;
  std::unordered_map<std::uint64_t, std::size_t> slotOf_;
  std::uint64_t clock_ = 0;
  std::vector<Job*> jobs_;
  std::uint64_t nextChunk_ = 0;  // where a sequential read goes on
  std::uint64_t aheadNext_ = 0;  // chunks the helper decompresses ahead: [aheadNext_, aheadEnd_)
  std::uint64_t aheadEnd_ = 0;
  const std::size_t aheadChunks_;
  bool stopping_ = false;
  std::thread helper_;
};

bool IszSectorSource::State::Decode(std::uint64_t i, std::uint8_t* out, std::size_t* produced) const {
  const ChunkEntry& entry = chunks_[i];
  const std::uint32_t type = entry.lengthAndType & 3;
  const std::size_t length = entry.lengthAndType >> 2;
  if (type == kTypeZeros) {
    *produced = static_cast<std::size_t>(ChunkBytes(i));
    std::memset(out, 0, *produced);
    return true;
  }
  if (type == kTypeStored) {
    *produced = length;
    return length <= chunkSize_ && file_.ReadAt(entry.fileOffset, out, length);
  }
  std::vector<std::uint8_t>& stored = ThreadStoredBytes();
  stored.resize(length);
  if (!file_.ReadAt(entry.fileOffset, stored.data(), length)) return false;
  if (type == kTypeZlib) return ThreadInflater().Inflate(stored.data(), length, out, chunkSize_, produced);
  static_assert(kTypeBzip2 == 3);  // the one type left of the two bits
  unsigned int size = static_cast<unsigned int>(chunkSize_);
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &size, reinterpret_cast<char*>(stored.data()),
                                 static_cast<unsigned int>(length), 0, 0) != BZ_OK) {
    return false;
  }
  *produced = size;
  return true;
}

IszSectorSource::State::Slot* IszSectorSource::State::Find(std::uint64_t chunk) {
  const auto it = slotOf_.find(chunk);
  return it == slotOf_.end() ? nullptr : &slots_[it->second];
}

// A slot for chunk, marked pending: an empty one, else the one used longest ago that is
// not pending. Null when every slot is pending.
IszSectorSource::State::Slot* IszSectorSource::State::Claim(std::uint64_t chunk) {
  Slot* chosen = nullptr;
  for (Slot& slot : slots_) {
    if (slot.state == SlotState::kEmpty) {
      chosen = &slot;
      break;
    }
    if (slot.state == SlotState::kReady && (chosen == nullptr || slot.lastUse < chosen->lastUse)) chosen = &slot;
  }
  if (chosen == nullptr) return nullptr;
  if (chosen->chunk != kNoChunk) slotOf_.erase(chosen->chunk);
  chosen->chunk = chunk;
  chosen->state = SlotState::kPending;
  chosen->bytes.resize(chunkSize_);
  slotOf_[chunk] = static_cast<std::size_t>(chosen - slots_.data());
  return chosen;
}

// Decompresses chunk into its pending slot with the lock released; a chunk that fails
// leaves the slot empty. Wakes whoever waits for it.
bool IszSectorSource::State::Fill(Slot* slot, std::uint64_t chunk, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::size_t produced = 0;
  const bool ok = Decode(chunk, slot->bytes.data(), &produced) && RightLength(chunk, produced);
  lock.lock();
  if (ok) {
    slot->state = SlotState::kReady;
    slot->length = produced;
    slot->lastUse = ++clock_;
  } else {
    slotOf_.erase(chunk);
    slot->chunk = kNoChunk;
    slot->state = SlotState::kEmpty;
  }
  changed_.notify_all();
  return ok;
}

// Puts the part of chunk that job covers into the job's buffer: from the cache, straight
// from the file for a whole chunk, or through a new cache slot for a part of one.
bool IszSectorSource::State::Take(std::uint64_t chunk, Job& job) {
  const std::uint64_t start = chunk * chunkSize_;
  const std::uint64_t from = std::max(job.offset, start);
  const std::uint64_t to = std::min(job.offset + job.length, start + chunkSize_);
  std::uint8_t* const target = job.out + (from - job.offset);
  const std::size_t length = static_cast<std::size_t>(to - from);
  if ((chunks_[chunk].lengthAndType & 3) == kTypeZeros) {
    std::memset(target, 0, length);
    return true;
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    Slot* slot = Find(chunk);
    if (slot == nullptr) break;
    if (slot->state == SlotState::kPending) {
      changed_.wait(lock);
      continue;  // the slot may have failed and gone
    }
    if (to - start > slot->length) return false;
    std::memcpy(target, slot->bytes.data() + (from - start), length);
    slot->lastUse = ++clock_;
    return true;
  }
  if (from == start && to == start + chunkSize_ && ChunkBytes(chunk) == chunkSize_) {
    lock.unlock();
    std::size_t produced = 0;
    return Decode(chunk, target, &produced) && produced == chunkSize_;
  }
  Slot* slot = Claim(chunk);
  if (slot == nullptr) {
    lock.unlock();
    std::vector<std::uint8_t> bytes(chunkSize_);
    std::size_t produced = 0;
    if (!Decode(chunk, bytes.data(), &produced) || !RightLength(chunk, produced) || to - start > produced) return false;
    std::memcpy(target, bytes.data() + (from - start), length);
    return true;
  }
  if (!Fill(slot, chunk, lock) || to - start > slot->length) return false;
  std::memcpy(target, slot->bytes.data() + (from - start), length);
  return true;
}

bool IszSectorSource::State::Read(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  if (length == 0) return true;
  const std::uint64_t streamBytes = chunks_.size() * chunkSize_;
  if (offset >= streamBytes || length > streamBytes - offset) return false;
  Job job;
  job.offset = offset;
  job.length = length;
  job.out = out;
  job.next = offset / chunkSize_;
  job.end = (offset + length - 1) / chunkSize_ + 1;
  {
    std::lock_guard lock(mutex_);
    // A read that goes on where the last one ended (or in its last chunk) is sequential:
    // the helper decompresses the chunks after it while this one is served.
    const bool sequential = job.next == nextChunk_ || job.next + 1 == nextChunk_;
    nextChunk_ = job.end;
    if (helper_.joinable()) {
      if (job.end - job.next > 1) jobs_.push_back(&job);
      aheadNext_ = sequential ? job.end : 0;
      aheadEnd_ = sequential ? std::min<std::uint64_t>(chunks_.size(), job.end + aheadChunks_) : 0;
      changed_.notify_all();
    }
  }
  for (;;) {
    std::uint64_t chunk;
    {
      std::lock_guard lock(mutex_);
      if (job.failed || job.next >= job.end) break;
      chunk = job.next++;
    }
    if (!Take(chunk, job)) {
      std::lock_guard lock(mutex_);
      job.failed = true;
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&job] { return job.helping == 0; });
  std::erase(jobs_, &job);
  return !job.failed;
}

// The helper: the chunks of a read first, then the chunks after a sequential read.
void IszSectorSource::State::Help() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto job = std::find_if(jobs_.begin(), jobs_.end(), [](const Job* j) { return !j->failed && j->next < j->end; });
    if (job != jobs_.end()) {
      Job& taken = **job;
      const std::uint64_t chunk = taken.next++;
      ++taken.helping;
      lock.unlock();
      const bool ok = Take(chunk, taken);
      lock.lock();
      if (!ok) taken.failed = true;
      if (--taken.helping == 0) changed_.notify_all();
      continue;
    }
    if (aheadNext_ < aheadEnd_) {
      const std::uint64_t chunk = aheadNext_++;
      if ((chunks_[chunk].lengthAndType & 3) == kTypeZeros || Find(chunk) != nullptr) continue;
      Slot* slot = Claim(chunk);
      if (slot == nullptr) {
        aheadNext_ = aheadEnd_;
        continue;
      }
      Fill(slot, chunk, lock);
      continue;
    }
    changed_.wait(lock);
  }
}

IszSectorSource::IszSectorSource(const DiscFile& file, std::span<const ChunkEntry> chunks, std::uint32_t chunkSize,
                                 std::uint64_t imageBytes, bool helper)
    : state_(std::make_unique<State>(file, chunks, chunkSize, imageBytes, helper)) {}

IszSectorSource::~IszSectorSource() = default;

bool IszSectorSource::Read(std::uint64_t offset, void* buffer, std::size_t length) const {
  return state_->Read(offset, static_cast<std::uint8_t*>(buffer), length);
}

}  // namespace nimbrova

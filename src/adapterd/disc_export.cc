/*
 * Presents a Disc as a set of virtual files: for a CD a cue sheet and a raw image that leaves out
 * unstored pregaps, the user data of the first data track, one WAV per CD audio track, and an info
 * document. The constructor lays out the raw image first, since the cue sheet and the image's size
 * come from rawRuns_ and pregaps_, then builds files_. Read clamps a request to the file's size
 * and hands it to the reader for its kind, which turns byte ranges into whole-sector reads of the
 * disc. WholeFileOf and UserDataInFile look for a file the disc holds whose bytes are the export's
 * own.
 */
#include "adapterd/disc_export.h"

#include "adapterd/disc_info.h"
#include "common/bytes.h"
#include "common/ecma130.h"
#include "toc/cd_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace nimbrova::adapterd {

namespace {

using ecma130::kRawSectorBytes;
using ecma130::kUserDataBytes;

constexpr std::uint32_t kSectorsPerSecond = 75;
constexpr std::uint8_t kControlPreEmphasis = 0x1;
constexpr std::uint8_t kControlCopyPermitted = 0x2;
constexpr std::uint8_t kControlFourChannels = 0x8;
// A WAV file counts its data in 32 bits.
constexpr std::uint64_t kMaxWaveData = 0xFFFFFFFFull - kWaveHeaderBytes;

// A cue sheet's time: a position in its file as minutes (any number of them), seconds and
// frames of 1/75 s.
std::string CueTime(std::uint64_t sectors) {
  // Example: 9235 sectors are 2 minutes (9235 / 4500), 123 whole seconds of which 3 remain after
  // the minutes, and 10 frames, giving "02:03:10".
  char text[32];
  std::snprintf(text, sizeof(text), "%02llu:%02u:%02u", static_cast<unsigned long long>(sectors / (60 * 75)),
                static_cast<unsigned>(sectors / kSectorsPerSecond % 60),
                static_cast<unsigned>(sectors % kSectorsPerSecond));
  return text;
}

// A CD-TEXT text (ISO 8859-1) as a quoted cue string in UTF-8; the sheet has no escape
// for a quote, so one becomes an apostrophe.
std::string CueString(const std::string& latin1) {
  std::string text = "\"";
  for (const char c : latin1) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '"') {
      text += '\'';
    } else if (byte < 0x20) {
      text += ' ';
    } else if (byte < 0x80) {
      text += c;
    } else {
      // A byte from 0x80 up is the same code point, which takes two UTF-8 bytes: 0xE9 becomes 0xC3
      // 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text + "\"";
}

const std::string& TextOf(const std::vector<std::string>& texts, std::size_t index) {
  // A missing text reads as empty, so callers can test emptiness without checking the index; index
  // 0 is the disc's text and a track's number indexes its own.
  static const std::string none;
  return index < texts.size() ? texts[index] : none;
}

bool IsModeTwoSector(std::uint8_t sectorMode) {
  return sectorMode == kSectorModeMode2Formless || sectorMode == kSectorModeMode2Form1 ||
         sectorMode == kSectorModeMode2Form2;
}

}  // namespace

void WriteWaveHeader(std::uint32_t dataBytes, std::uint8_t* header) {
  constexpr std::uint16_t kChannels = 2;
  constexpr std::uint32_t kSampleRate = 44100;
  constexpr std::uint16_t kBitsPerSample = 16;
  constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::memcpy(header, "RIFF", 4);
  // The RIFF size counts everything after its own 8-byte id and size fields.
  StoreLE32(header + 4, dataBytes + kWaveHeaderBytes - 8);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  StoreLE32(header + 16, 16);
  StoreLE16(header + 20, 1);  // PCM
  StoreLE16(header + 22, kChannels);
  StoreLE32(header + 24, kSampleRate);
  // Bytes per second: 44100 frames of 4 bytes each, 176400.
  StoreLE32(header + 28, kSampleRate * kBlockAlign);
  StoreLE16(header + 32, kBlockAlign);
  StoreLE16(header + 34, kBitsPerSample);
  std::memcpy(header + 36, "data", 4);
  StoreLE32(header + 40, dataBytes);
}

DiscExport::DiscExport(std::shared_ptr<const Disc> disc, std::uint32_t driveIndex)
    : disc_(std::move(disc)), driveIndex_(driveIndex) {
  const Disc& d = *disc_;
  const bool cloneCd = d.description().imageKind == kImageKindCloneCd;
  if (d.isCd()) {
    // The runs and cue sheet must exist before the files carrying their sizes are listed.
    LayOutRawImage();
    std::uint64_t sectors = 0;
    for (const RawRun& run : rawRuns_) sectors += run.count;
    files_.push_back(ExportFile{"disc.cue", ExportKind::kCueSheet, cueSheet_.size()});
    files_.push_back(ExportFile{"disc.bin", ExportKind::kRawImage, sectors * kRawSectorBytes});
  }
  // Only the first data track is considered: the loop ends after it whether or not it yields
  // data.iso.
  for (const DiscTrack& track : d.tracks()) {
    if (!track.data()) continue;
    // The track ends where READ(10) stops giving user data: at the next track, less the
    // sectors before it that are that track's audio (its pregap, stored or not). Whole
    // runs are stepped over at a time: an audio extent, or a gap up to a track's start
    // (the sectors of a gap between two track starts belong to one track).
    std::uint32_t end = track.end;
    while (end > track.start) {
      const std::uint32_t lba = end - 1;
      std::uint32_t runStart = lba;
      // An unstored sector ends the scan unless GapTrackOf names an audio track as its owner; the
      // gap run is then cut at the latest track start at or before lba, so one step never crosses
      // a track start.
      if (!d.Stores(lba)) {
        const DiscTrack* owner = d.GapTrackOf(lba);
        if (owner == nullptr || owner->data()) break;
        runStart = d.GapStart(lba);
        for (const DiscTrack& t : d.tracks()) {
          if (t.start <= lba) runStart = std::max(runStart, t.start);
        }
      } else {
        // An image of kind kImageKindCloneCd gives no extent to look at, so stored audio never
        // trims its data track.
        const Extent* extent = cloneCd ? nullptr : d.FindExtent(lba);
        if (extent == nullptr || extent->sectorMode != kSectorModeAudio) break;
        runStart = extent->firstSector;
      }
      // Example: a data track over 0 to 1000 whose sectors 850 to 999 are a stored audio extent
      // starting at 850: end drops to 850, sector 849 is not audio, and data.iso holds 850
      // sectors.
      end = std::max(runStart, track.start);
    }
    if (end > track.start) {
      files_.push_back(ExportFile{"data.iso", ExportKind::kUserData,
                                  std::uint64_t{end - track.start} * kUserDataBytes, track.start, end});
    }
    break;
  }
  if (d.isCd()) {
    for (const DiscTrack& track : d.tracks()) {
      if (track.data() || track.end <= track.start) continue;
      // The length is capped at the most whole raw sectors that fit kMaxWaveData, and the file's
      // end sector follows from the capped length, so the WAV's 32-bit sizes hold.
      const std::uint64_t data = std::min<std::uint64_t>(std::uint64_t{track.end - track.start} * kRawSectorBytes,
                                                         kMaxWaveData / kRawSectorBytes * kRawSectorBytes);
      char name[16];
      std::snprintf(name, sizeof(name), "track%02u.wav", static_cast<unsigned>(track.number));
      files_.push_back(ExportFile{name, ExportKind::kTrackWave, kWaveHeaderBytes + data, track.start,
                                  track.start + static_cast<std::uint32_t>(data / kRawSectorBytes)});
    }
  }
  // Its size stays 0 here; Read measures the text it serves.
  files_.push_back(ExportFile{"info.json", ExportKind::kInfo, 0});
}

const ExportFile* DiscExport::Find(std::string_view name) const {
  for (const ExportFile& file : files_) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::string DiscExport::InfoText() const { return DiscInfoJson(*disc_, driveIndex_); }

std::string DiscExport::TrackMode(const DiscTrack& track) const {
  if (!track.data()) return "AUDIO";
  const Disc& d = *disc_;
  const Extent* extent = d.description().imageKind == kImageKindCloneCd ? nullptr : d.FindExtent(track.start);
  if (extent != nullptr && extent->sectorMode == kSectorModeMode1) return "MODE1/2352";
  if (extent != nullptr && IsModeTwoSector(extent->sectorMode)) return "MODE2/2352";
  // The extent does not say (a raw image, a CloneCD disc): the header's mode byte does.
  std::uint8_t raw[kRawSectorBytes];
  // If reading the first raw sector fails, the track is called MODE1/2352.
  const bool modeTwo = d.ReadCd(track.start, 1, false, raw).ok() && raw[ecma130::kModeByteOffset] == 2;
  return modeTwo ? "MODE2/2352" : "MODE1/2352";
}

void DiscExport::LayOutRawImage() {
  const Disc& d = *disc_;
  const std::vector<DiscTrack>& tracks = d.tracks();
  std::vector<std::size_t> byStart(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) byStart[i] = i;
  std::stable_sort(byStart.begin(), byStart.end(),
                   [&](std::size_t a, std::size_t b) { return tracks[a].start < tracks[b].start; });

  // A run of sectors the image does not store right before a track's start is that
  // track's pregap: the sheet says PREGAP and the file leaves the sectors out, as a sheet
  // whose image left them out has it. The previous track keeps at least its first sector.
  pregaps_.assign(tracks.size(), 0);
  // Since first never falls below lowest, which passes each earlier start, the omitted ranges come
  // out ascending and disjoint, as the run building below needs.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> omitted;
  std::uint32_t lowest = 0;
  for (const std::size_t index : byStart) {
    const DiscTrack& track = tracks[index];
    const std::uint32_t start = std::min(track.start, d.sectorCount());
    std::uint32_t first = start;
    // Example: tracks at 0 and 1000 with sectors 850 to 999 unstored and GapStart(999) 850: the
    // second track gets a 150-sector pregap and [850, 1000) is omitted.
    if (first > lowest && !d.Stores(first - 1)) first = std::max(lowest, d.GapStart(first - 1));
    if (first < start) {
      pregaps_[index] = start - first;
      omitted.emplace_back(first, start);
    }
    lowest = std::max(lowest, start + 1);
  }
  // Each run maps a stretch of stored sectors to consecutive file sectors; in the example, LBA 0
  // to 849 sit at file sector 0 and LBA 1000 onward at file sector 850.
  std::uint64_t fileSector = 0;
  std::uint32_t at = 0;
  auto addRun = [&](std::uint32_t end) {
    if (end > at) {
      rawRuns_.push_back(RawRun{fileSector, at, end - at});
      fileSector += end - at;
    }
  };
  for (const auto& [first, end] : omitted) {
    addRun(first);
    at = end;
  }
  // The last run reaches the end of the disc; addRun adds nothing for an empty stretch.
  addRun(d.sectorCount());

  const std::span<const std::uint8_t> cdText = d.description().cdText;
  const std::vector<std::string> titles = ReadCdTextTexts(cdText, kCdTextPackTitle);
  const std::vector<std::string> performers = ReadCdTextTexts(cdText, kCdTextPackPerformer);
  std::string& cue = cueSheet_;
  if (!TextOf(performers, 0).empty()) cue += "PERFORMER " + CueString(performers[0]) + "\n";
  if (!TextOf(titles, 0).empty()) cue += "TITLE " + CueString(titles[0]) + "\n";
  const bool sessions = d.sessions().size() > 1;
  bool fileLine = false;
  for (const DiscSession& session : d.sessions()) {
    if (sessions) {
      char line[32];
      std::snprintf(line, sizeof(line), "REM SESSION %02u\n", static_cast<unsigned>(session.number));
      cue += line;
    }
    // The one FILE line goes before the first session's tracks; later sessions continue in the
    // same file.
    if (!fileLine) {
      cue += "FILE \"disc.bin\" BINARY\n";
      fileLine = true;
    }
    for (const std::size_t index : byStart) {
      const DiscTrack& track = tracks[index];
      // Tracks are written per session in start order, not number order.
      if (track.session != session.number) continue;
      char line[64];
      std::snprintf(line, sizeof(line), "  TRACK %02u %s\n", static_cast<unsigned>(track.number),
                    TrackMode(track).c_str());
      cue += line;
      if (!TextOf(titles, track.number).empty()) cue += "    TITLE " + CueString(titles[track.number]) + "\n";
      if (!TextOf(performers, track.number).empty()) {
        cue += "    PERFORMER " + CueString(performers[track.number]) + "\n";
      }
      std::string flags;
      if ((track.control & kControlCopyPermitted) != 0) flags += " DCP";
      if ((track.control & kControlFourChannels) != 0) flags += " 4CH";
      if (!track.data() && (track.control & kControlPreEmphasis) != 0) flags += " PRE";
      if (!flags.empty()) cue += "    FLAGS" + flags + "\n";
      if (pregaps_[index] != 0) cue += "    PREGAP " + CueTime(pregaps_[index]) + "\n";
      // Positions are file positions, not LBAs: in the example, track 2 at LBA 1000 gets INDEX 01
      // 00:11:25, file sector 850.
      cue += "    INDEX 01 " + CueTime(FileSectorOf(track.start)) + "\n";
    }
    // A lead-out is noted for every session but the last, at its position in the file.
    if (sessions && session.number != d.sessions().back().number) {
      cue += "REM LEAD-OUT " + CueTime(FileSectorOf(session.leadOut)) + "\n";
    }
  }
}

std::uint64_t DiscExport::FileSectorOf(std::uint32_t lba) const {
  for (const RawRun& run : rawRuns_) {
    if (lba < run.lba) return run.fileSector;  // a sector left out: where the file goes on
    if (lba < run.lba + run.count) return run.fileSector + (lba - run.lba);
  }
  // An lba past every run maps to the end of the file; with no runs, to 0.
  return rawRuns_.empty() ? 0 : rawRuns_.back().fileSector + rawRuns_.back().count;
}

std::int64_t DiscExport::ReadSectors(bool raw, std::uint32_t firstSector, std::uint64_t offset, std::size_t length,
                                     std::uint8_t* out) const {
  if (length == 0) return 0;
  const std::uint32_t stride = raw ? kRawSectorBytes : kUserDataBytes;
  // Example: offset stride + 10 and length 20 give first 1 and end 2 (for a stride over 30), so
  // one sector is read and its bytes 10 to 29 are copied out.
  const std::uint64_t first = offset / stride;
  const std::uint64_t end = (offset + length + stride - 1) / stride;
  const auto lba = static_cast<std::uint32_t>(firstSector + first);
  const auto count = static_cast<std::uint32_t>(end - first);
  auto read = [&](std::uint8_t* into) {
    return raw ? disc_->ReadCd(lba, count, false, into) : disc_->ReadUserData(lba, count, into);
  };
  // An aligned request is read straight into the caller's buffer; any other goes through a scratch
  // buffer of whole sectors.
  if (offset % stride == 0 && length % stride == 0) return read(out).ok() ? static_cast<std::int64_t>(length) : -1;
  std::vector<std::uint8_t> sectors(std::size_t{count} * stride);
  if (!read(sectors.data()).ok()) return -1;
  std::memcpy(out, sectors.data() + (offset - first * stride), length);
  return static_cast<std::int64_t>(length);
}

std::int64_t DiscExport::ReadRaw(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
  std::size_t done = 0;
  // Runs sit back to back in the file, so a request crossing a run's end continues with the next
  // run; runs wholly before the request are passed over.
  for (const RawRun& run : rawRuns_) {
    const std::uint64_t runFirst = run.fileSector * kRawSectorBytes;
    const std::uint64_t runEnd = runFirst + std::uint64_t{run.count} * kRawSectorBytes;
    const std::uint64_t at = offset + done;
    if (done == length) break;
    if (at >= runEnd) continue;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, runEnd - at));
    if (ReadSectors(true, run.lba, at - runFirst, piece, out + done) < 0) return -1;
    done += piece;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t DiscExport::Read(const ExportFile& file, std::uint64_t offset, std::size_t length, std::uint8_t* out,
                              const std::string* info) const {
  std::string text;
  // Without text from the caller, the info document is generated for this call, and its size is
  // that text's.
  if (file.kind == ExportKind::kInfo && info == nullptr) {
    text = InfoText();
    info = &text;
  }
  const std::uint64_t size = file.kind == ExportKind::kInfo ? info->size() : file.size;
  // A read at or past the end yields 0 bytes; a longer request is cut to what the file has left.
  if (offset >= size) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
  switch (file.kind) {
    case ExportKind::kCueSheet:
      std::memcpy(out, cueSheet_.data() + offset, length);
      return static_cast<std::int64_t>(length);
    case ExportKind::kInfo:
      std::memcpy(out, info->data() + offset, length);
      return static_cast<std::int64_t>(length);
    case ExportKind::kRawImage:
      return ReadRaw(offset, length, out);
    case ExportKind::kUserData:
      return ReadSectors(false, file.firstSector, offset, length, out);
    case ExportKind::kTrackWave: {
      std::size_t done = 0;
      // The header is rebuilt for each read from the file's size; bytes after it map to raw
      // sectors at the offset less the header size.
      if (offset < kWaveHeaderBytes) {
        std::uint8_t header[kWaveHeaderBytes];
        WriteWaveHeader(static_cast<std::uint32_t>(file.size - kWaveHeaderBytes), header);
        done = std::min<std::size_t>(length, kWaveHeaderBytes - offset);
        std::memcpy(out, header + offset, done);
      }
      if (done == length) return static_cast<std::int64_t>(done);
      const std::int64_t pcm =
          ReadSectors(true, file.firstSector, offset + done - kWaveHeaderBytes, length - done, out + done);
      return pcm < 0 ? -1 : static_cast<std::int64_t>(done) + pcm;
    }
  }
  return -1;
}

const DiscFile* DiscExport::UserDataInFile(const ExportFile& file, std::uint64_t offset, std::size_t length,
                                           std::uint64_t* fileOffset) const {
  // Only whole, sector-aligned ranges inside a user-data file are passed to the disc; any other
  // kind or range gets nullptr.
  if (file.kind != ExportKind::kUserData || length == 0 || offset % kUserDataBytes != 0 ||
      length % kUserDataBytes != 0 || offset + length > file.size) {
    return nullptr;
  }
  return disc_->UserDataInFile(static_cast<std::uint32_t>(file.firstSector + offset / kUserDataBytes),
                               static_cast<std::uint32_t>(length / kUserDataBytes), fileOffset);
}

const DiscFile* DiscExport::WholeFileOf(const ExportFile& file) const {
  std::uint64_t at = 0;
  const DiscFile* held = nullptr;
  if (file.kind == ExportKind::kRawImage) {
    // Only a raw image that leaves nothing out can be a file the disc holds.
    if (rawRuns_.size() == 1 && rawRuns_[0].lba == 0) held = disc_->RawInFile(0, rawRuns_[0].count, &at);
  } else {
    held = UserDataInFile(file, 0, static_cast<std::size_t>(file.size), &at);
  }
  // The export must start at offset 0 of the held file and match both its size() and
  // CurrentSize(); cue sheets, WAVs and the info file always get nullptr, since UserDataInFile
  // refuses them.
  if (held == nullptr || at != 0 || held->size() != file.size || held->CurrentSize() != file.size) return nullptr;
  return held;
}

}  // namespace nimbrova::adapterd

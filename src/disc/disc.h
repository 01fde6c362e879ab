// A mounted disc: the adapter's own copy of a validated mount description.
//
// Everything here was taken from the client during the Mount call (blocks copied, files
// held through DiscFile), so a Disc depends on nothing the client still holds. The disc
// core is portable: the service that holds the files lives above it. The disc knows
// where every sector lies and how it is stored, and answers the reads of a drive: READ
// TOC/PMA/ATIP, READ CD (with EDC/ECC and sub-channel generated where the image stores
// less) and READ(10), as MMC drives answer them.
#pragma once

#include "common/seek_point.h"
#include "disc/disc_file.h"
#include "disc/sector_source.h"
#include "disc/sense.h"
#include "protocol/protocol.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbrova {

// One file of a disc laid over several (imageKind 10): the stream its extents'
// fileOffset values count in is the file's bytes (kind 1), the PCM after a WAV file's
// dataOffset (kind 9), or the decoded PCM of a FLAC or Monkey's Audio file (7 and 8).
struct DiscSource {
  std::uint8_t kind = 0;
  std::array<std::uint8_t, kKindDataSize> kindData{};  // laid out as a single-file mount's
  std::vector<SeekPoint> seekPoints;                   // kinds 7 and 8
  std::unique_ptr<DiscFile> file;                      // null in source 0: its file is imageFile
};

struct DiscDescription {
  std::u16string imagePath;
  std::uint16_t sectorSize = 0;
  std::uint8_t mediaType = 0;
  std::uint8_t imageKind = 0;
  std::uint8_t sessionCount = 0;
  std::uint8_t dataScrambled = 0;
  std::uint32_t sectorCount = 0;
  bool hasExtentTable = false;
  std::vector<Extent> extents;  // in the order of the client's table
  std::vector<std::uint8_t> fullToc;  // the whole block, length field included; empty: none
  std::vector<std::uint8_t> cdText;   // likewise
  std::array<std::uint8_t, kKindDataSize> kindData{};
  std::vector<ChunkEntry> chunks;     // imageKind 6
  std::vector<SeekPoint> seekPoints;  // imageKinds 7 and 8
  std::unique_ptr<DiscFile> imageFile;
  std::unique_ptr<DiscFile> subchannelFile;  // imageKind 3, when the image has one
  std::vector<DiscSource> sources;            // imageKind 10, in the order of the client's table

  // The file of a source of imageKind 10: source 0 reads imageFile, the others their own.
  const DiscFile* SourceFile(std::size_t index) const {
    return sources[index].file != nullptr ? sources[index].file.get() : imageFile.get();
  }
};

// What each sector of a disc without extents takes in its source: 2352 bytes for audio
// and raw images, 2048 bytes of user data otherwise.
std::uint32_t ImplicitBytesPerSector(const DiscDescription& description);

// A track as the TOC gives it: its number, session, control nibble (bit 2: data), and
// where it starts (INDEX 01) and ends (the next track's start, or its session's lead-out).
struct DiscTrack {
  std::uint8_t number = 0;
  std::uint8_t session = 0;
  std::uint8_t control = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool data() const { return (control & 0x4) != 0; }
};

struct DiscSession {
  std::uint8_t number = 0;
  std::uint8_t firstTrack = 0;
  std::uint8_t lastTrack = 0;
  std::uint8_t discType = 0;  // PSEC of A0: 0x00 CD-DA or CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
  std::uint32_t leadOut = 0;
};

// READ TOC/PMA/ATIP formats.
inline constexpr std::uint8_t kTocFormatToc = 0;
inline constexpr std::uint8_t kTocFormatSessionInfo = 1;
inline constexpr std::uint8_t kTocFormatFullToc = 2;
inline constexpr std::uint8_t kTocFormatCdText = 5;

class Disc {
 public:
  explicit Disc(DiscDescription description);
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  const DiscDescription& description() const { return description_; }
  std::uint32_t sectorCount() const { return description_.sectorCount; }
  bool isCd() const { return description_.mediaType == kMediaTypeCd; }
  // The extent that holds a sector, or null for a sector in no extent (a pregap that is
  // not stored) or a disc without an extent table.
  const Extent* FindExtent(std::uint32_t lba) const;
  // Whether the image stores a sector (false for a gap the disc generates, such as a
  // pregap the image leaves out, and for sectors past the disc).
  bool Stores(std::uint32_t lba) const;
  // For a sector the image does not store, the first of the run of such sectors that
  // holds it; lba itself for a stored one.
  std::uint32_t GapStart(std::uint32_t lba) const;

  // The tracks and sessions from the client's full TOC, or built from the layout when it
  // sent none (one data track for a plain image, one track per extent otherwise).
  const std::vector<DiscTrack>& tracks() const { return tracks_; }
  const std::vector<DiscSession>& sessions() const { return sessions_; }
  // The track a sector belongs to: the last one that starts at or before it, or the first
  // track for the sectors before it (its pregap).
  const DiscTrack* TrackOf(std::uint32_t lba) const;
  // The track a sector the image does not store belongs to: the next track, whose
  // pregap it is, or TrackOf for sectors after the last track's start.
  const DiscTrack* GapTrackOf(std::uint32_t lba) const;

  // READ TOC/PMA/ATIP (MMC): the whole answer, its length field included; the caller cuts
  // it to the allocation length. msf: addresses as MSF (formats 0 and 1); number: the
  // first track (format 0, 0xAA the lead-out alone) or session (format 2).
  Sense ReadToc(std::uint8_t format, bool msf, std::uint8_t number, std::vector<std::uint8_t>* answer) const;
  // READ CD: count whole sectors from lba, 2352 bytes each, each followed by 96 raw P-W
  // sub-channel bytes when subchannel is set: the stored ones (2448-byte sectors, a
  // CloneCD .sub file), else generated. Generated where the image stores less.
  Sense ReadCd(std::uint32_t lba, std::uint32_t count, bool subchannel, std::uint8_t* out) const;
  // READ(10): the 2048 user bytes of count mode-1 or mode-2 form-1 sectors from lba.
  Sense ReadUserData(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) const;
  // Where READ(10) of these sectors would read from, when they are all stored as user data
  // in one run of one file that holds them now: the file and the offset of the first; the
  // caller may then send the file's bytes as they are. Null otherwise.
  const DiscFile* UserDataInFile(std::uint32_t lba, std::uint32_t count, std::uint64_t* offset) const;
  // The same for READ CD without sub-channel: when every one of these raw sectors is stored
  // whole and read as it is stored (nothing generated, re-encoded or descrambled), in
  // consecutive bytes of one file that holds them now. Null otherwise.
  const DiscFile* RawInFile(std::uint32_t lba, std::uint32_t count, std::uint64_t* offset) const;

 private:
  struct Stored;  // where a sector's bytes lie and how they are stored
  bool Locate(std::uint32_t lba, Stored* stored) const;
  const SectorSource* SourceOf(const Stored& stored) const;
  // The file a stored run lies in, when its source is one, and where the run's first
  // sector lies in it (*offset); null otherwise.
  const DiscFile* FileOf(const Stored& stored, std::uint64_t* offset) const;
  Sense CheckRange(std::uint32_t lba, std::uint32_t count) const;
  Sense ReadRawSector(std::uint32_t lba, std::uint8_t* raw, std::uint8_t* subchannel) const;
  void BuildLayout();
  void WriteSubchannel(std::uint32_t lba, std::uint8_t* raw96) const;
  // The stored sub-channel of the first sectors of a run of stored sectors, from the
  // subchannel file, still in its file order: how many sectors it holds (0 when the disc
  // has no such file or it ends before them).
  std::uint32_t ReadStoredSubchannel(const Stored& s, std::uint32_t run, std::vector<std::uint8_t>* bytes) const;

  DiscDescription description_;
  std::vector<std::size_t> byFirstSector_;  // extent indexes sorted by firstSector
  Extent implicit_{};                       // the one run of a disc without extents
  // The streams the extents lie in, by Extent::source: one for a single-file image, one
  // per file of imageKind 10; null where this build cannot read the file.
  std::vector<std::unique_ptr<SectorSource>> sources_;
  std::vector<DiscTrack> tracks_;
  std::vector<DiscSession> sessions_;
  std::vector<std::uint8_t> builtToc_;  // the full TOC built from the layout, when none came
};

}  // namespace nimbrova

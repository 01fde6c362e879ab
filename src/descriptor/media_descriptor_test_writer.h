// A writer of media descriptor files for the tests (not shipped): the loader's unit tests
// and the end-to-end tests build their descriptors with it, and it tells where each
// record lies so that a test can damage one field or cut the file at a record's edge.
#pragma once

#include "common/bytes.h"
#include "common/msf.h"
#include "descriptor/media_descriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nimbrova::testing_mds {

// A file-name entry's string, its terminator included, and the entry's flags.
struct Name {
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags = 0;
};

inline Name NarrowName(const std::string& text) {
  Name name;
  name.bytes.assign(text.begin(), text.end());
  name.bytes.push_back(0);
  return name;
}

// UTF-16LE; flags 0 is a wide name whose entry says narrow (read as UTF-16 by its second byte).
inline Name WideName(const std::u16string& text, std::uint32_t flags = mds::kNameFlagWide) {
  Name name;
  name.flags = flags;
  for (const char16_t unit : text) {
    name.bytes.push_back(static_cast<std::uint8_t>(unit));
    name.bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  name.bytes.insert(name.bytes.end(), {0, 0});
  return name;
}

struct Track {
  std::uint8_t mode = 0;
  std::uint8_t adrControl = 0x14;
  std::uint8_t point = 1;
  Msf msf{};
  Msf pmsf{};
  std::uint8_t zero = 0;
  std::uint16_t bytesPerSector = 0;
  std::uint32_t firstSector = 0;
  std::uint64_t fileOffset = 0;
  std::vector<Name> names;
};

struct Session {
  std::int32_t endSector = 0;
  std::vector<Track> tracks;
};

struct Descriptor {
  std::uint8_t major = 1;
  std::uint8_t minor = 5;
  std::uint8_t medium = 0;  // CD-ROM
  std::vector<Session> sessions;
};

// Track modes as descriptors store them: the sector mode with the flags of a raw sector
// (sync, header, EDC/ECC; 0xEC and 0xED also the subheader).
inline constexpr std::uint8_t kModeAudio = 0xA9;
inline constexpr std::uint8_t kModeMode1 = 0xAA;
inline constexpr std::uint8_t kModeMode2Form1 = 0xEC;
inline constexpr std::uint8_t kModeMode2Form2 = 0xED;
inline constexpr std::uint8_t kModeMode1Cooked = 0x02;  // user data only (DVD)

// A track from its first sector: its TOC entry points there.
inline Track TrackAt(std::uint8_t point, std::uint8_t mode, std::uint32_t lba, std::uint16_t bytesPerSector,
                     std::uint64_t fileOffset, std::vector<Name> names = {}) {
  Track t;
  t.mode = mode;
  t.adrControl = (mode & mds::kSectorModeBits) == 1 ? 0x10 : 0x14;
  t.point = point;
  t.pmsf = LbaToMsf(static_cast<std::int32_t>(lba));
  t.bytesPerSector = bytesPerSector;
  t.firstSector = lba;
  t.fileOffset = fileOffset;
  t.names = std::move(names);
  return t;
}

// A session's track blocks as a CD's TOC has them: A0 (first track), A1 (last track), A2
// (lead-out at endSector), then the tracks.
inline Session CdSession(std::vector<Track> tracks, std::int32_t endSector) {
  Session s;
  s.endSector = endSector;
  Track a0;
  a0.adrControl = tracks.front().adrControl;
  a0.point = 0xA0;
  a0.pmsf = Msf{tracks.front().point, 0, 0};
  Track a1;
  a1.adrControl = tracks.back().adrControl;
  a1.point = 0xA1;
  a1.pmsf = Msf{tracks.back().point, 0, 0};
  Track a2;
  a2.adrControl = tracks.back().adrControl;
  a2.point = 0xA2;
  a2.pmsf = LbaToMsf(endSector);
  s.tracks = {a0, a1, a2};
  s.tracks.insert(s.tracks.end(), tracks.begin(), tracks.end());
  return s;
}

struct Written {
  std::vector<std::uint8_t> bytes;
  std::size_t sessionsAt = 0;
  std::vector<std::size_t> tracksAt;   // each session's first track block
  std::vector<std::size_t> entriesAt;  // each track's first file-name entry, 0 without one
  std::vector<std::size_t> edges;      // where every record begins, and the end of the file
};

inline constexpr std::size_t kWrittenHeaderBytes = 88;

// Header, session blocks, track blocks, file-name entries and names, in that order.
inline Written WriteDescriptor(const Descriptor& d) {
  Written w;
  std::size_t trackCount = 0;
  std::size_t entryCount = 0;
  for (const Session& s : d.sessions) {
    trackCount += s.tracks.size();
    for (const Track& t : s.tracks) entryCount += t.names.size();
  }
  w.sessionsAt = kWrittenHeaderBytes;
  std::size_t tracksAt = w.sessionsAt + mds::kSessionBlockBytes * d.sessions.size();
  std::size_t entriesAt = tracksAt + mds::kTrackBlockBytes * trackCount;
  std::size_t namesAt = entriesAt + mds::kNameEntryBytes * entryCount;
  std::size_t size = namesAt;
  for (const Session& s : d.sessions) {
    for (const Track& t : s.tracks) {
      for (const Name& n : t.names) size += n.bytes.size();
    }
  }
  size = std::max(size, mds::kHeaderBytes);
  w.bytes.assign(size, 0);
  std::uint8_t* b = w.bytes.data();
  std::memcpy(b, mds::kSignature, 16);
  b[mds::kMajorVersionAt] = d.major;
  b[mds::kMinorVersionAt] = d.minor;
  b[mds::kMediumTypeAt] = d.medium;
  StoreLE16(b + mds::kSessionCountAt, static_cast<std::uint16_t>(d.sessions.size()));
  StoreLE32(b + mds::kSessionsOffsetAt, static_cast<std::uint32_t>(w.sessionsAt));
  w.edges = {0};
  for (std::size_t i = 0; i < d.sessions.size(); ++i) {
    const Session& s = d.sessions[i];
    std::uint8_t* block = b + w.sessionsAt + i * mds::kSessionBlockBytes;
    w.edges.push_back(w.sessionsAt + i * mds::kSessionBlockBytes);
    StoreLE32(block + mds::kSessionEndAt, static_cast<std::uint32_t>(s.endSector));
    block[mds::kSessionTrackCountAt] = static_cast<std::uint8_t>(s.tracks.size());
    StoreLE32(block + mds::kSessionTracksOffsetAt, static_cast<std::uint32_t>(tracksAt));
    w.tracksAt.push_back(tracksAt);
    for (const Track& t : s.tracks) {
      std::uint8_t* p = b + tracksAt;
      w.edges.push_back(tracksAt);
      p[mds::kTrackModeAt] = t.mode;
      p[mds::kTrackAdrControlAt] = t.adrControl;
      p[mds::kTrackPointAt] = t.point;
      p[mds::kTrackMsfAt] = t.msf.minute;
      p[mds::kTrackMsfAt + 1] = t.msf.second;
      p[mds::kTrackMsfAt + 2] = t.msf.frame;
      p[mds::kTrackZeroAt] = t.zero;
      p[mds::kTrackPmsfAt] = t.pmsf.minute;
      p[mds::kTrackPmsfAt + 1] = t.pmsf.second;
      p[mds::kTrackPmsfAt + 2] = t.pmsf.frame;
      StoreLE16(p + mds::kTrackBytesPerSectorAt, t.bytesPerSector);
      StoreLE32(p + mds::kTrackFirstSectorAt, t.firstSector);
      StoreLE64(p + mds::kTrackFileOffsetAt, t.fileOffset);
      StoreLE32(p + mds::kTrackNameCountAt, static_cast<std::uint32_t>(t.names.size()));
      StoreLE32(p + mds::kTrackNamesOffsetAt, t.names.empty() ? 0 : static_cast<std::uint32_t>(entriesAt));
      w.entriesAt.push_back(t.names.empty() ? 0 : entriesAt);
      for (const Name& n : t.names) {
        w.edges.push_back(entriesAt);
        w.edges.push_back(namesAt);
        StoreLE32(b + entriesAt + mds::kNameOffsetAt, static_cast<std::uint32_t>(namesAt));
        StoreLE32(b + entriesAt + mds::kNameFlagsAt, n.flags);
        std::memcpy(b + namesAt, n.bytes.data(), n.bytes.size());
        entriesAt += mds::kNameEntryBytes;
        namesAt += n.bytes.size();
      }
      tracksAt += mds::kTrackBlockBytes;
    }
  }
  w.edges.push_back(w.bytes.size());
  return w;
}

}  // namespace nimbrova::testing_mds

/*
 * Builds the JSON text that `info` prints for a disc, and the JSON form of a READ TOC answer.
 * DiscInfoJson walks the disc's description in a fixed key order: its plain numbers, the image
 * file's identity, the extent table, the full TOC, the CD-TEXT and the kind-specific data, each
 * built by a helper that yields JSON null when that part is absent. Kind data is decoded from
 * little-endian bytes through tables of field offsets and widths, and a multi-file image runs each
 * of its sources through the same stream-field decoder. Both outputs are one line ending in a
 * newline.
 */
#include "adapterd/disc_info.h"

#include "common/bytes.h"
#include "common/strings.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <utility>

namespace nimbrova::adapterd {

namespace {

// Keys keep the order they are set in, the order docs/adapter.md lists them.
using Json = nlohmann::ordered_json;

// Every number of the information is an unsigned integer; taking the value by copy also
// reads the fields of packed records safely.
void Put(Json& object, const char* key, std::uint64_t value) { object[key] = value; }

// Lowercase, two digits per byte, high nibble first: 0x3A gives "3a", and an empty span gives "".
std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

// "present" is always set; device, inode and size only when the file exists. The size is
// CurrentSize, read at each call, so it can change from one call to the next.
Json FileIdentity(const std::unique_ptr<DiscFile>& file) {
  Json json = Json::object();
  json["present"] = file != nullptr;
  if (file != nullptr) {
    const DiscFileIdentity identity = file->identity();
    Put(json, "device", identity.device);
    Put(json, "inode", identity.inode);
    Put(json, "size", file->CurrentSize());
  }
  return json;
}

// JSON null when there is no table, so that a reader can tell a disc without an extent table from
// one with an empty table ([]).
Json Extents(const DiscDescription& d) {
  if (!d.hasExtentTable) return nullptr;
  Json extents = Json::array();
  for (const Extent& e : d.extents) {
    Json& extent = extents.emplace_back(Json::object());
    Put(extent, "sectorMode", e.sectorMode);
    Put(extent, "rawParts", e.rawParts);
    Put(extent, "source", e.source);
    Put(extent, "firstSector", e.firstSector);
    Put(extent, "endSector", e.endSector);
    Put(extent, "bytesPerSector", e.bytesPerSector);
    Put(extent, "fileOffset", e.fileOffset);
  }
  return extents;
}

// Bytes 2 and 3 of the 4-byte header are the first and last session. Each 11-byte descriptor
// yields 12 fields because byte 1 splits into adr (high nibble) and control (low nibble): 0x14
// gives adr 1 and control 4.
Json FullToc(const std::vector<std::uint8_t>& toc) {
  if (toc.empty()) return nullptr;
  Json json = Json::object();
  json["hex"] = Hex(toc);
  Put(json, "firstSession", toc[2]);
  Put(json, "lastSession", toc[3]);
  Json descriptors = Json::array();
  static constexpr const char* kFields[] = {"session", "adr",  "control", "tno",  "point", "min",
                                            "sec",     "frame", "zero",   "pmin", "psec",  "pframe"};
  // A trailing partial descriptor is skipped: with 31 bytes, descriptors are read at 4 and 15,
  // then 26 + 11 = 37 > 31 stops the loop.
  for (std::size_t at = 4; at + 11 <= toc.size(); at += 11) {
    const std::uint8_t* d = toc.data() + at;
    const std::uint8_t values[12] = {d[0], static_cast<std::uint8_t>(d[1] >> 4),
                                     static_cast<std::uint8_t>(d[1] & 0xF), d[2], d[3], d[4],
                                     d[5], d[6], d[7], d[8], d[9], d[10]};
    Json& descriptor = descriptors.emplace_back(Json::object());
    for (int i = 0; i < 12; ++i) Put(descriptor, kFields[i], values[i]);
  }
  json["descriptors"] = std::move(descriptors);
  return json;
}

// After the 4-byte header, each 18-byte pack is listed as its own hex string. A trailing partial
// pack appears only in "hex".
Json CdText(const std::vector<std::uint8_t>& cdText) {
  if (cdText.empty()) return nullptr;
  Json json = Json::object();
  json["hex"] = Hex(cdText);
  Json packs = Json::array();
  for (std::size_t at = 4; at + 18 <= cdText.size(); at += 18) {
    packs.push_back(Hex(std::span<const std::uint8_t>(cdText.data() + at, 18)));
  }
  json["packs"] = std::move(packs);
  return json;
}

Json SeekPoints(const std::vector<SeekPoint>& points) {
  Json json = Json::array();
  for (const SeekPoint& point : points) {
    Json& entry = json.emplace_back(Json::object());
    Put(entry, "firstSample", point.firstSample);
    Put(entry, "byteOffset", point.byteOffset);
  }
  return json;
}

// A little-endian field of a kindData layout.
struct KindField {
  const char* name;
  std::size_t offset;
  int width;  // bytes: 2, 4 or 8
};

constexpr KindField kFlacFields[] = {
    {"seekPointCount", offsetof(FlacKindData, seekPointCount), 4},
    {"seekPointSpacing", offsetof(FlacKindData, seekPointSpacing), 2},
    {"sampleRate", offsetof(FlacKindData, sampleRate), 4},
    {"channels", offsetof(FlacKindData, channels), 4},
    {"bitsPerSample", offsetof(FlacKindData, bitsPerSample), 4},
    {"blockSize", offsetof(FlacKindData, blockSize), 4},
    {"maxFrameSize", offsetof(FlacKindData, maxFrameSize), 4},
    {"totalSamples", offsetof(FlacKindData, totalSamples), 8},
};

constexpr KindField kApeFields[] = {
    {"seekPointCount", offsetof(ApeKindData, seekPointCount), 4},
    {"totalBlocks", offsetof(ApeKindData, totalBlocks), 4},
    {"firstFrameOffset", offsetof(ApeKindData, firstFrameOffset), 4},
    {"blocksPerFrame", offsetof(ApeKindData, blocksPerFrame), 4},
    {"bytesPerFrame", offsetof(ApeKindData, bytesPerFrame), 4},
    {"formatVersion", offsetof(ApeKindData, formatVersion), 2},
    {"bitsPerSample", offsetof(ApeKindData, bitsPerSample), 2},
    {"channels", offsetof(ApeKindData, channels), 2},
    {"compressionLevel", offsetof(ApeKindData, compressionLevel), 2},
};

constexpr KindField kWavFields[] = {
    {"dataOffset", offsetof(WavKindData, dataOffset), 4},
};

// kindData must hold at least offset + width bytes for every field of the table given.
void PutFields(Json& json, const std::uint8_t* kindData, std::span<const KindField> fields) {
  for (const KindField& field : fields) {
    const std::uint8_t* p = kindData + field.offset;
    Put(json, field.name, field.width == 2 ? LoadLE16(p) : field.width == 4 ? LoadLE32(p) : LoadLE64(p));
  }
}

// The named fields of a stream kind's kindData (the kinds a file of imageKind 10 may be).
void PutStreamFields(Json& json, std::uint8_t kind, const std::uint8_t* k, const std::vector<SeekPoint>& points) {
  // Only FLAC and Monkey's Audio carry seek points. Other kinds add nothing beyond the hex the
  // caller has already put.
  switch (kind) {
    case kImageKindFlac:
      PutFields(json, k, kFlacFields);
      json["seekPoints"] = SeekPoints(points);
      break;
    case kImageKindMonkeysAudio:
      PutFields(json, k, kApeFields);
      json["seekPoints"] = SeekPoints(points);
      break;
    case kImageKindWav:
      PutFields(json, k, kWavFields);
      break;
    default:
      break;
  }
}

// Source 0 takes its file from the description's imageFile rather than from its own file field;
// every later source uses its own.
Json Sources(const DiscDescription& d) {
  Json sources = Json::array();
  for (std::size_t i = 0; i < d.sources.size(); ++i) {
    const DiscSource& source = d.sources[i];
    Json& entry = sources.emplace_back(Json::object());
    Put(entry, "kind", source.kind);
    entry["file"] = FileIdentity(i == 0 ? d.imageFile : source.file);
    Json kindData = Json::object();
    kindData["hex"] = Hex(source.kindData);
    PutStreamFields(kindData, source.kind, source.kindData.data(), source.seekPoints);
    entry["kindData"] = std::move(kindData);
  }
  return sources;
}

// "hex" is always present. ISZ and multi-file decode their header words at their struct offsets;
// any kind not listed falls through to the stream decoders.
Json KindData(const DiscDescription& d) {
  const std::uint8_t* k = d.kindData.data();
  Json json = Json::object();
  json["hex"] = Hex(d.kindData);
  switch (d.imageKind) {
    case kImageKindCloneCd:
      json["subchannelFile"] = FileIdentity(d.subchannelFile);
      break;
    case kImageKindIsz: {
      Put(json, "chunkCount", LoadLE32(k + offsetof(IszKindData, chunkCount)));
      Put(json, "chunkSize", LoadLE32(k + offsetof(IszKindData, chunkSize)));
      Put(json, "largestChunk", LoadLE32(k + offsetof(IszKindData, largestChunk)));
      Json table = Json::array();
      for (const ChunkEntry& chunk : d.chunks) {
        Json& entry = table.emplace_back(Json::object());
        // lengthAndType keeps the type in its low 2 bits and the length above them: 0x19 gives
        // type 1 and length 6.
        Put(entry, "type", chunk.lengthAndType & 3);
        Put(entry, "length", chunk.lengthAndType >> 2);
        Put(entry, "fileOffset", chunk.fileOffset);
      }
      json["chunkTable"] = std::move(table);
      break;
    }
    case kImageKindMultiFile:
      Put(json, "sourceCount", LoadLE32(k + offsetof(MultiFileKindData, sourceCount)));
      json["sources"] = Sources(d);
      break;
    default:
      PutStreamFields(json, d.imageKind, k, d.seekPoints);
      break;
  }
  return json;
}

}  // namespace

// driveIndex is passed through as given; nothing in the disc's description supplies it.
std::string DiscInfoJson(const Disc& disc, std::uint32_t driveIndex) {
  const DiscDescription& d = disc.description();
  Json json = Json::object();
  Put(json, "drive", driveIndex);
  json["imagePath"] = Utf16ToUtf8(d.imagePath);
  Put(json, "imageKind", d.imageKind);
  Put(json, "mediaType", d.mediaType);
  Put(json, "sectorSize", d.sectorSize);
  Put(json, "sectorCount", d.sectorCount);
  Put(json, "sessionCount", d.sessionCount);
  Put(json, "dataScrambled", d.dataScrambled);
  json["imageFile"] = FileIdentity(d.imageFile);
  json["extents"] = Extents(d);
  json["fullToc"] = FullToc(d.fullToc);
  json["cdText"] = CdText(d.cdText);
  json["kindData"] = KindData(d);
  // One line, UTF-8 as it is. A name's bytes that are not UTF-8 (Utf16ToUtf8 gives them
  // back as they were) become U+FFFD: the replace handler keeps dump from throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Formats 2 and 5 reuse the full-TOC and CD-TEXT decoders. Every other format is read as an
// 8-byte-descriptor TOC answer.
std::string TocAnswerJson(std::uint8_t format, bool msf, const std::vector<std::uint8_t>& answer) {
  Json json = Json::object();
  Put(json, "format", format);
  if (format == 2) {
    // The decoder's object replaces json, so "format" is set again afterwards and ends up last.
    // For an empty answer the decoder gives null, and nlohmann's operator[] turns that null into
    // an object holding only "format".
    json = FullToc(answer);
    json["format"] = format;
  } else if (format == 5) {
    json = CdText(answer);
    json["format"] = format;
  } else {
    json["hex"] = Hex(answer);
    // Below 4 bytes there is no header to name. Format 0 calls bytes 2 and 3 tracks, and every
    // other format calls them sessions.
    if (answer.size() >= 4) {
      Put(json, format == 0 ? "firstTrack" : "firstSession", answer[2]);
      Put(json, format == 0 ? "lastTrack" : "lastSession", answer[3]);
    }
    Json tracks = Json::array();
    // Each 8-byte descriptor holds adr and control in byte 1, the track number in byte 2, and the
    // address in bytes 4 to 7.
    for (std::size_t at = 4; at + 8 <= answer.size(); at += 8) {
      const std::uint8_t* d = answer.data() + at;
      Json& track = tracks.emplace_back(Json::object());
      Put(track, "track", d[2]);
      Put(track, "adr", d[1] >> 4);
      Put(track, "control", d[1] & 0x0F);
      // In MSF form byte 4 is not shown; minute, second and frame are bytes 5 to 7.
      if (msf) {
        Put(track, "min", d[5]);
        Put(track, "sec", d[6]);
        Put(track, "frame", d[7]);
      } else {
        // The address is signed: the first track of a disc may start in the lead-in.
        track["lba"] = static_cast<std::int32_t>(LoadBE32(d + 4));
      }
    }
    json["tracks"] = std::move(tracks);
  }
  // The replace handler turns bytes that are not UTF-8 into U+FFFD instead of letting dump throw,
  // as in DiscInfoJson.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace nimbrova::adapterd

#include "adapterd/disc_info.h"

#include "common/bytes.h"
#include "common/strings.h"

#include <cstdio>
#include <span>

namespace nimbrova::adapterd {

namespace {

// A small writer for one JSON object; keys are plain ASCII chosen here.
class JsonWriter {
 public:
  void Open(char bracket) {
    Separate();
    text_ += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    text_ += bracket;
    first_ = false;
  }
  void Key(const char* name) {
    Separate();
    text_ += '"';
    text_ += name;
    text_ += "\":";
    afterKey_ = true;
  }
  void Number(std::uint64_t value) {
    Separate();
    text_ += std::to_string(value);
  }
  void Bool(bool value) {
    Separate();
    text_ += value ? "true" : "false";
  }
  void Null() {
    Separate();
    text_ += "null";
  }
  void String(std::string_view utf8) {
    Separate();
    text_ += '"';
    for (const char c : utf8) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        text_ += '\\';
        text_ += c;
      } else if (byte < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
        text_ += escaped;
      } else {
        text_ += c;
      }
    }
    text_ += '"';
  }
  void Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 0xF];
    }
    String(hex);
  }
  void Field(const char* name, std::uint64_t value) {
    Key(name);
    Number(value);
  }
  std::string Take() { return std::move(text_); }

 private:
  void Separate() {
    if (afterKey_) {
      afterKey_ = false;
      first_ = false;
      return;
    }
    if (!first_ && !text_.empty()) text_ += ',';
    first_ = false;
  }
  std::string text_;
  bool first_ = true;
  bool afterKey_ = false;
};

void WriteFileIdentity(JsonWriter& json, const std::unique_ptr<DiscFile>& file) {
  json.Open('{');
  json.Key("present");
  json.Bool(file != nullptr);
  if (file != nullptr) {
    const DiscFileIdentity identity = file->identity();
    json.Field("device", identity.device);
    json.Field("inode", identity.inode);
    json.Field("size", file->size());
  }
  json.Close('}');
}

void WriteFullToc(JsonWriter& json, const std::vector<std::uint8_t>& toc) {
  if (toc.empty()) {
    json.Null();
    return;
  }
  json.Open('{');
  json.Key("hex");
  json.Hex(toc);
  json.Field("firstSession", toc[2]);
  json.Field("lastSession", toc[3]);
  json.Key("descriptors");
  json.Open('[');
  static constexpr const char* kFields[] = {"session", "adr",  "control", "tno",  "point", "min",
                                            "sec",     "frame", "zero",   "pmin", "psec",  "pframe"};
  for (std::size_t at = 4; at + 11 <= toc.size(); at += 11) {
    const std::uint8_t* d = toc.data() + at;
    const std::uint8_t values[12] = {d[0], static_cast<std::uint8_t>(d[1] >> 4),
                                     static_cast<std::uint8_t>(d[1] & 0xF), d[2], d[3], d[4],
                                     d[5], d[6], d[7], d[8], d[9], d[10]};
    json.Open('{');
    for (int i = 0; i < 12; ++i) json.Field(kFields[i], values[i]);
    json.Close('}');
  }
  json.Close(']');
  json.Close('}');
}

void WriteCdText(JsonWriter& json, const std::vector<std::uint8_t>& cdText) {
  if (cdText.empty()) {
    json.Null();
    return;
  }
  json.Open('{');
  json.Key("hex");
  json.Hex(cdText);
  json.Key("packs");
  json.Open('[');
  for (std::size_t at = 4; at + 18 <= cdText.size(); at += 18) {
    json.Hex(std::span<const std::uint8_t>(cdText.data() + at, 18));
  }
  json.Close(']');
  json.Close('}');
}

void WriteSeekPoints(JsonWriter& json, const std::vector<SeekPoint>& points) {
  json.Key("seekPoints");
  json.Open('[');
  for (const SeekPoint& point : points) {
    json.Open('{');
    json.Field("firstSample", point.firstSample);
    json.Field("byteOffset", point.byteOffset);
    json.Close('}');
  }
  json.Close(']');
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

void WriteFields(JsonWriter& json, const std::uint8_t* kindData, std::span<const KindField> fields) {
  for (const KindField& field : fields) {
    const std::uint8_t* p = kindData + field.offset;
    json.Field(field.name, field.width == 2 ? LoadLE16(p) : field.width == 4 ? LoadLE32(p) : LoadLE64(p));
  }
}

void WriteKindData(JsonWriter& json, const DiscDescription& d) {
  const std::uint8_t* k = d.kindData.data();
  json.Open('{');
  json.Key("hex");
  json.Hex(d.kindData);
  switch (d.imageKind) {
    case kImageKindCloneCd:
      json.Key("subchannelFile");
      WriteFileIdentity(json, d.subchannelFile);
      break;
    case kImageKindIsz:
      json.Field("chunkCount", LoadLE32(k + offsetof(IszKindData, chunkCount)));
      json.Field("chunkSize", LoadLE32(k + offsetof(IszKindData, chunkSize)));
      json.Field("largestChunk", LoadLE32(k + offsetof(IszKindData, largestChunk)));
      json.Key("chunkTable");
      json.Open('[');
      for (const ChunkEntry& chunk : d.chunks) {
        json.Open('{');
        json.Field("type", chunk.lengthAndType & 3);
        json.Field("length", chunk.lengthAndType >> 2);
        json.Field("fileOffset", chunk.fileOffset);
        json.Close('}');
      }
      json.Close(']');
      break;
    case kImageKindFlac:
      WriteFields(json, k, kFlacFields);
      WriteSeekPoints(json, d.seekPoints);
      break;
    case kImageKindMonkeysAudio:
      WriteFields(json, k, kApeFields);
      WriteSeekPoints(json, d.seekPoints);
      break;
    default:
      break;
  }
  json.Close('}');
}

}  // namespace

std::string DiscInfoJson(const Disc& disc, std::uint32_t driveIndex) {
  const DiscDescription& d = disc.description();
  JsonWriter json;
  json.Open('{');
  json.Field("drive", driveIndex);
  json.Key("imagePath");
  json.String(Utf16ToUtf8(d.imagePath));
  json.Field("imageKind", d.imageKind);
  json.Field("mediaType", d.mediaType);
  json.Field("sectorSize", d.sectorSize);
  json.Field("sectorCount", d.sectorCount);
  json.Field("sessionCount", d.sessionCount);
  json.Field("dataScrambled", d.dataScrambled);
  json.Key("imageFile");
  WriteFileIdentity(json, d.imageFile);
  json.Key("extents");
  if (!d.hasExtentTable) {
    json.Null();
  } else {
    json.Open('[');
    for (const Extent& e : d.extents) {
      json.Open('{');
      json.Field("sectorMode", e.sectorMode);
      json.Field("rawParts", e.rawParts);
      json.Field("firstSector", e.firstSector);
      json.Field("endSector", e.endSector);
      json.Field("bytesPerSector", e.bytesPerSector);
      json.Field("fileOffset", e.fileOffset);
      json.Close('}');
    }
    json.Close(']');
  }
  json.Key("fullToc");
  WriteFullToc(json, d.fullToc);
  json.Key("cdText");
  WriteCdText(json, d.cdText);
  json.Key("kindData");
  WriteKindData(json, d);
  json.Close('}');
  return json.Take() + "\n";
}

}  // namespace nimbrova::adapterd

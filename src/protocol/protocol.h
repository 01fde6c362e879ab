// The control protocol between the client and the virtual adapter.
//
// Every request is one buffer, sent with one I/O control code and answered in the same
// buffer: a 16-byte ControlHeader followed by the function's payload. All integers are
// little-endian; the records are packed, so 64-bit fields may stand at offsets that are
// not multiples of 8. The full TOC and CD-TEXT blocks a mount refers to follow the
// big-endian MMC READ TOC/PMA/ATIP response layouts (formats 0010b and 0101b).
#pragma once

#include "common/bytes.h"
#include "common/seek_point.h"

#include <cstddef>
#include <cstdint>

namespace nimbrova {

// CTL_CODE(FILE_DEVICE_CONTROLLER, 0xCCD, METHOD_BUFFERED, FILE_ANY_ACCESS).
inline constexpr std::uint32_t kControlIoctl = 0x43334;
static_assert(kControlIoctl == ((0x4u << 16) | (0u << 14) | (0xCCDu << 2) | 0u));

inline constexpr std::uint32_t kControlMagic = 0xABCD9527u;

enum ControlFunction : std::uint32_t {
  kFunctionPing = 0,
  kFunctionSetDriveConfiguration = 1,
  kFunctionGetDriveCount = 2,
  kFunctionQueryDrive = 3,
  kFunctionGetRecordSizes = 4,
  kFunctionMount = 5,
  kFunctionUnmount = 6,
  kFunctionUnmountAll = 8,
  kFunctionGetFreeDrive = 9,
  kFunctionGetDriverVersion = 10,
  // The adapter's own functions, for readers of a mounted disc (same code and header).
  // parameter = drive index; the payload is a buffer for the disc information as UTF-8
  // JSON. Answers parameter = the JSON length; fails with ERROR_INSUFFICIENT_BUFFER and
  // parameter = the length needed when the payload is too small, and with
  // ERROR_NOT_READY for an empty drive.
  kFunctionGetDiscInfo = 0x100,
  // The reads of a drive, as MMC answers them; the payload is a DiscRead, parameter = the
  // drive index. Sent with the output length the answer needs (sizeof(DiscReadRequest)
  // plus the data); on success parameter = the bytes of data that follow the DiscRead.
  kFunctionReadToc = 0x101,       // READ TOC/PMA/ATIP
  kFunctionReadCd = 0x102,        // READ CD: 2352 bytes a sector, 96 more with sub-channel
  kFunctionReadUserData = 0x103,  // READ(10): 2048 bytes a sector
};

#pragma pack(push, 1)

struct ControlHeader {
  std::uint32_t magic;          // 0x00: kControlMagic
  std::uint32_t function;       // 0x04: ControlFunction
  std::uint32_t payloadLength;  // 0x08: request length - 16
  std::uint32_t parameter;      // 0x0C: sent: drive index (3, 5, 6); answered: result (2, 9, 10)
};
static_assert(sizeof(ControlHeader) == 16);
static_assert(offsetof(ControlHeader, magic) == 0);
static_assert(offsetof(ControlHeader, function) == 4);
static_assert(offsetof(ControlHeader, payloadLength) == 8);
static_assert(offsetof(ControlHeader, parameter) == 12);

// Payload of SetDriveConfiguration.
struct DriveConfiguration {
  std::uint8_t driveCount;      // 0x0
  std::uint8_t saveSetting;     // 0x1: always 0
  std::uint8_t unmountRemoved;  // 0x2: always 1
  std::uint8_t reserved;        // 0x3
};
static_assert(sizeof(DriveConfiguration) == 4);

// Payload of GetRecordSizes.
struct RecordSizes {
  std::uint32_t mountRequestSize;  // 0x0: 680
  std::uint32_t driveInfoSize;     // 0x4: 552
};
static_assert(sizeof(RecordSizes) == 8);
static_assert(offsetof(RecordSizes, driveInfoSize) == 4);

// Payload of GetDriverVersion. A current adapter answers header.parameter != 0 and the
// 16-bit version number; an older one answers parameter 0 and the two bytes major, minor.
struct DriverVersion {
  std::uint16_t reserved;  // 0x0 (request offset 16)
  std::uint16_t version;   // 0x2 (request offset 18): the number, or major and minor bytes
};
static_assert(sizeof(DriverVersion) == 4);
static_assert(offsetof(DriverVersion, version) == 2);

inline constexpr std::uint32_t kImagePathUnits = 260;

// The answer of QueryDrive.
struct DriveInfo {
  ControlHeader header;                     // 0x000
  std::uint8_t status[16];                  // 0x010: status[2] != 0: the drive holds an image
  char16_t imagePath[kImagePathUnits];      // 0x020: NUL-terminated
};
static_assert(sizeof(DriveInfo) == 552);
static_assert(offsetof(DriveInfo, status) == 16);
static_assert(offsetof(DriveInfo, imagePath) == 32);
inline constexpr std::size_t kDriveInfoStatusLoaded = 2;

// ExtentTable: u16 count, u16 zero, then count Extent records.
struct ExtentTable {
  std::uint16_t count;     // 0x0
  std::uint16_t reserved;  // 0x2
  // Extent extents[count] follow at 0x4.
};
static_assert(sizeof(ExtentTable) == 4);

enum SectorMode : std::uint8_t {
  kSectorModeUnknown = 0,
  kSectorModeAudio = 1,
  kSectorModeMode1 = 2,
  kSectorModeMode2Formless = 3,
  kSectorModeMode2Form1 = 4,
  kSectorModeMode2Form2 = 5,
};

// Bits of Extent::rawParts: which parts of the 2352-byte raw sector each stored sector carries.
inline constexpr std::uint8_t kRawPartSync = 0x1;
inline constexpr std::uint8_t kRawPartHeader = 0x2;
inline constexpr std::uint8_t kRawPartSubheader = 0x4;
inline constexpr std::uint8_t kRawPartEdcEcc = 0x8;

// A run of consecutive disc sectors stored alike in the image file.
struct Extent {
  std::uint8_t sectorMode;       // 0x00: SectorMode
  std::uint8_t rawParts;         // 0x01: kRawPart* bits
  std::uint16_t source;          // 0x02: imageKind 10: index of the file the run lies in; else 0
  std::uint32_t firstSector;     // 0x04: LBA of the first sector
  std::uint32_t endSector;       // 0x08: the sector after the last one
  std::uint32_t bytesPerSector;  // 0x0C: 2048, 2336, 2352 or 2448; 0: a gap, not stored
  std::uint64_t fileOffset;      // 0x10: offset of firstSector's data in the image file
};
static_assert(sizeof(Extent) == 24);
static_assert(offsetof(Extent, sectorMode) == 0);
static_assert(offsetof(Extent, rawParts) == 1);
static_assert(offsetof(Extent, source) == 2);
static_assert(offsetof(Extent, firstSector) == 4);
static_assert(offsetof(Extent, endSector) == 8);
static_assert(offsetof(Extent, bytesPerSector) == 12);
static_assert(offsetof(Extent, fileOffset) == 16);

enum ImageKind : std::uint8_t {
  kImageKindSingleFile = 1,
  kImageKindCloneCd = 3,
  kImageKindMediaDescriptor = 4,
  kImageKindNrg = 5,
  kImageKindIsz = 6,
  kImageKindFlac = 7,
  kImageKindMonkeysAudio = 8,
  kImageKindWav = 9,
  // A disc laid over several files (a cue sheet with one file per track): kindData is a
  // MultiFileKindData, each extent names its file in Extent::source.
  kImageKindMultiFile = 10,
};

enum MediaType : std::uint8_t {
  kMediaTypeCd = 1,
  kMediaTypeDvd = 2,
  kMediaTypeHdDvd = 3,
  kMediaTypeBd = 4,
};

// kindData of imageKind 3 (CloneCD).
struct CloneCdKindData {
  std::uint64_t subchannelFile;  // 0x00: handle of the subchannel file, or 0
};
static_assert(sizeof(CloneCdKindData) == 8);

// kindData of imageKind 6 (ISZ).
struct IszKindData {
  std::uint64_t chunkTable;    // 0x00: pointer to chunkCount ChunkEntry records
  std::uint32_t chunkCount;    // 0x08
  std::uint32_t chunkSize;     // 0x0C: uncompressed bytes per chunk
  std::uint32_t largestChunk;  // 0x10: longest stored chunk
};
static_assert(sizeof(IszKindData) == 20);
static_assert(offsetof(IszKindData, chunkCount) == 8);
static_assert(offsetof(IszKindData, chunkSize) == 12);
static_assert(offsetof(IszKindData, largestChunk) == 16);

// kindData of imageKind 7 (FLAC audio).
struct FlacKindData {
  std::uint64_t seekPoints;        // 0x00: pointer to SeekPoint records
  std::uint32_t seekPointCount;    // 0x08
  std::uint16_t seekPointSpacing;  // 0x0C
  std::uint16_t reserved;          // 0x0E
  std::uint32_t sampleRate;        // 0x10
  std::uint32_t channels;          // 0x14
  std::uint32_t bitsPerSample;     // 0x18
  std::uint32_t blockSize;         // 0x1C
  std::uint32_t maxFrameSize;      // 0x20
  std::uint64_t totalSamples;      // 0x24
};
static_assert(sizeof(FlacKindData) == 44);
static_assert(offsetof(FlacKindData, seekPointCount) == 8);
static_assert(offsetof(FlacKindData, seekPointSpacing) == 12);
static_assert(offsetof(FlacKindData, sampleRate) == 16);
static_assert(offsetof(FlacKindData, channels) == 20);
static_assert(offsetof(FlacKindData, bitsPerSample) == 24);
static_assert(offsetof(FlacKindData, blockSize) == 28);
static_assert(offsetof(FlacKindData, maxFrameSize) == 32);
static_assert(offsetof(FlacKindData, totalSamples) == 36);

// kindData of imageKind 8 (Monkey's Audio).
struct ApeKindData {
  std::uint64_t seekPoints;          // 0x00: one SeekPoint per frame and a closing one
  std::uint32_t seekPointCount;      // 0x08
  std::uint32_t totalBlocks;         // 0x0C
  std::uint32_t firstFrameOffset;    // 0x10
  std::uint32_t blocksPerFrame;      // 0x14
  std::uint32_t bytesPerFrame;       // 0x18
  std::uint16_t formatVersion;       // 0x1C
  std::uint16_t bitsPerSample;       // 0x1E
  std::uint16_t channels;            // 0x20
  std::uint16_t compressionLevel;    // 0x22
};
static_assert(sizeof(ApeKindData) == 36);
static_assert(offsetof(ApeKindData, seekPointCount) == 8);
static_assert(offsetof(ApeKindData, totalBlocks) == 12);
static_assert(offsetof(ApeKindData, firstFrameOffset) == 16);
static_assert(offsetof(ApeKindData, blocksPerFrame) == 20);
static_assert(offsetof(ApeKindData, bytesPerFrame) == 24);
static_assert(offsetof(ApeKindData, formatVersion) == 28);
static_assert(offsetof(ApeKindData, bitsPerSample) == 30);
static_assert(offsetof(ApeKindData, channels) == 32);
static_assert(offsetof(ApeKindData, compressionLevel) == 34);

// kindData of imageKind 9 (WAV audio). All zero for the canonical layout, whose samples
// follow a 16-byte "fmt " chunk and the "data" chunk header at byte 44.
struct WavKindData {
  std::uint32_t dataOffset;  // 0x00: file offset of the first sample; 0 means 44
};
static_assert(sizeof(WavKindData) == 4);
static_assert(offsetof(WavKindData, dataOffset) == 0);

inline constexpr std::uint32_t kCanonicalWavDataOffset = 44;

// Where the samples of a WAV mount start, from its kindData.
inline std::uint64_t WavDataOffset(const std::uint8_t* kindData) {
  const std::uint32_t offset = LoadLE32(kindData + offsetof(WavKindData, dataOffset));
  return offset != 0 ? offset : kCanonicalWavDataOffset;
}

inline constexpr std::size_t kKindDataSize = 44;

// kindData of imageKind 10 (several files).
struct MultiFileKindData {
  std::uint64_t sourceTable;  // 0x00: pointer to sourceCount SourceEntry records
  std::uint32_t sourceCount;  // 0x08
};
static_assert(sizeof(MultiFileKindData) == 12);
static_assert(offsetof(MultiFileKindData, sourceCount) == 8);

// One file of a disc of imageKind 10: the stream its extents' fileOffset values count in
// is the file's bytes (kind 1), the PCM after a WAV file's dataOffset (kind 9), or the
// decoded PCM of a FLAC or Monkey's Audio file (kinds 7 and 8).
struct SourceEntry {
  std::uint64_t file;                    // 0x00: handle of the file; 0 in entry 0, whose file is imageFile
  std::uint8_t kind;                     // 0x08: kImageKindSingleFile, Flac, MonkeysAudio or Wav
  std::uint8_t reserved[3];              // 0x09
  std::uint8_t kindData[kKindDataSize];  // 0x0C: layout by kind, as MountInfo::kindData
};
static_assert(sizeof(SourceEntry) == 56);
static_assert(offsetof(SourceEntry, kind) == 8);
static_assert(offsetof(SourceEntry, kindData) == 12);

// The most files of one disc: a file per track, 99 tracks.
inline constexpr std::uint32_t kMaxSources = 99;

// One chunk of an ISZ image.
struct ChunkEntry {
  std::uint32_t lengthAndType;  // 0x0: stored length << 2 | storage type
  std::uint64_t fileOffset;     // 0x4: offset of the chunk's data; 0 for type 0
};
static_assert(sizeof(ChunkEntry) == 12);
static_assert(offsetof(ChunkEntry, fileOffset) == 4);

// The self-contained description of a disc (offsets from the start of MountInfo).
struct MountInfo {
  char16_t imagePath[kImagePathUnits];  // 0x000: long form, NUL-terminated
  std::uint8_t reserved0[8];            // 0x208
  std::uint32_t processId;              // 0x210: the client process
  std::uint32_t threadId;               // 0x214: the calling thread
  std::uint64_t imageFile;              // 0x218: handle of the main data file
  std::uint16_t sectorSize;             // 0x220: 2048 or 2352; 0 for a plain image
  std::uint16_t reserved1;              // 0x222: always 1
  std::uint8_t reserved2[36];           // 0x224
  std::uint8_t mediaType;               // 0x248: MediaType
  std::uint8_t imageKind;               // 0x249: ImageKind
  std::uint8_t sessionCount;            // 0x24A
  std::uint8_t dataScrambled;           // 0x24B: CloneCD data tracks stored scrambled
  std::uint8_t reserved3[4];            // 0x24C
  std::uint32_t sectorCount;            // 0x250: the lead-out address
  std::uint64_t extentTable;            // 0x254: pointer to an ExtentTable, or 0
  std::uint64_t fullToc;                // 0x25C: pointer to a full-TOC block, or 0
  std::uint64_t cdText;                 // 0x264: pointer to a CD-TEXT block, or 0
  std::uint8_t kindData[kKindDataSize]; // 0x26C: layout by imageKind
};
static_assert(sizeof(MountInfo) == 664);
static_assert(offsetof(MountInfo, imagePath) == 0);
static_assert(offsetof(MountInfo, reserved0) == 520);
static_assert(offsetof(MountInfo, processId) == 528);
static_assert(offsetof(MountInfo, threadId) == 532);
static_assert(offsetof(MountInfo, imageFile) == 536);
static_assert(offsetof(MountInfo, sectorSize) == 544);
static_assert(offsetof(MountInfo, reserved1) == 546);
static_assert(offsetof(MountInfo, reserved2) == 548);
static_assert(offsetof(MountInfo, mediaType) == 584);
static_assert(offsetof(MountInfo, imageKind) == 585);
static_assert(offsetof(MountInfo, sessionCount) == 586);
static_assert(offsetof(MountInfo, dataScrambled) == 587);
static_assert(offsetof(MountInfo, reserved3) == 588);
static_assert(offsetof(MountInfo, sectorCount) == 592);
static_assert(offsetof(MountInfo, extentTable) == 596);
static_assert(offsetof(MountInfo, fullToc) == 604);
static_assert(offsetof(MountInfo, cdText) == 612);
static_assert(offsetof(MountInfo, kindData) == 620);
static_assert(sizeof(FlacKindData) <= kKindDataSize && sizeof(ApeKindData) <= kKindDataSize &&
              sizeof(WavKindData) <= kKindDataSize);

struct MountRequest {
  ControlHeader header;  // 0x000: function 5, payloadLength 664, parameter = drive index
  MountInfo info;        // 0x010
};
static_assert(sizeof(MountRequest) == 680);
static_assert(offsetof(MountRequest, info) == 16);
static_assert(offsetof(MountRequest, info.extentTable) == 612);
static_assert(offsetof(MountRequest, info.fullToc) == 620);
static_assert(offsetof(MountRequest, info.cdText) == 628);
static_assert(offsetof(MountRequest, info.kindData) == 636);

// Payload of the disc reads (functions 0x101 to 0x103). A failed read answers the sense
// a drive would give (SPC fixed-format sense: key, ASC, ASCQ) in sense.
struct DiscRead {
  std::uint32_t lba;      // 0x00: READ CD, READ(10): the first sector
  std::uint32_t count;    // 0x04: READ CD, READ(10): the number of sectors
  std::uint8_t format;    // 0x08: READ TOC: 0 TOC, 1 session info, 2 full TOC, 5 CD-TEXT
  std::uint8_t flags;     // 0x09: kDiscReadMsf (READ TOC), kDiscReadSubchannel (READ CD)
  std::uint8_t number;    // 0x0A: READ TOC: the first track (format 0) or session (format 2)
  std::uint8_t reserved;  // 0x0B
  std::uint8_t sense[4];  // 0x0C: answered: sense key, ASC, ASCQ, 0
};
static_assert(sizeof(DiscRead) == 16);
static_assert(offsetof(DiscRead, count) == 4);
static_assert(offsetof(DiscRead, format) == 8);
static_assert(offsetof(DiscRead, flags) == 9);
static_assert(offsetof(DiscRead, number) == 10);
static_assert(offsetof(DiscRead, sense) == 12);

struct DiscReadRequest {
  ControlHeader header;  // 0x00: function 0x101-0x103, parameter = drive index
  DiscRead read;         // 0x10; the data follow at 0x20
};
static_assert(sizeof(DiscReadRequest) == 32);

inline constexpr std::uint8_t kDiscReadMsf = 0x1;
inline constexpr std::uint8_t kDiscReadSubchannel = 0x2;

// SCSI_ADDRESS, the answer of IOCTL_SCSI_GET_ADDRESS.
struct ScsiAddress {
  std::uint32_t length;     // 0x0
  std::uint8_t portNumber;  // 0x4
  std::uint8_t pathId;      // 0x5
  std::uint8_t targetId;    // 0x6: the drive index
  std::uint8_t lun;         // 0x7
};
static_assert(sizeof(ScsiAddress) == 8);
static_assert(offsetof(ScsiAddress, targetId) == 6);

#pragma pack(pop)

// Request lengths, header included.
inline constexpr std::uint32_t kPingLength = 16;
inline constexpr std::uint32_t kSetDriveConfigurationLength = 20;
inline constexpr std::uint32_t kGetDriveCountLength = 16;
inline constexpr std::uint32_t kQueryDriveLength = sizeof(DriveInfo);
inline constexpr std::uint32_t kGetRecordSizesLength = 24;
inline constexpr std::uint32_t kMountLength = sizeof(MountRequest);
inline constexpr std::uint32_t kUnmountLength = 16;
inline constexpr std::uint32_t kUnmountAllLength = 16;
inline constexpr std::uint32_t kGetFreeDriveLength = 16;
inline constexpr std::uint32_t kGetDriverVersionLength = 20;

inline constexpr std::uint32_t kDriverVersion = 2220;

// The exact length of a request of one of the functions 0-10, header included; 0 for
// every other code.
constexpr std::uint32_t ControlRequestLength(std::uint32_t function) {
  switch (function) {
    case kFunctionPing: return kPingLength;
    case kFunctionSetDriveConfiguration: return kSetDriveConfigurationLength;
    case kFunctionGetDriveCount: return kGetDriveCountLength;
    case kFunctionQueryDrive: return kQueryDriveLength;
    case kFunctionGetRecordSizes: return kGetRecordSizesLength;
    case kFunctionMount: return kMountLength;
    case kFunctionUnmount: return kUnmountLength;
    case kFunctionUnmountAll: return kUnmountAllLength;
    case kFunctionGetFreeDrive: return kGetFreeDriveLength;
    case kFunctionGetDriverVersion: return kGetDriverVersionLength;
    default: return 0;
  }
}

// The most sectors a disc may have (sectorCount): 2 TiB of 2048-byte sectors, far beyond
// any medium. The client refuses a larger image with a message; the adapter refuses a
// description past it.
inline constexpr std::uint32_t kMaxDiscSectors = 1u << 30;

// The most chunks an ISZ image may have, and the largest chunk: the client refuses an
// image past them with a message; the adapter refuses a description past them.
inline constexpr std::uint32_t kMaxIszChunks = 1u << 24;
inline constexpr std::uint32_t kMaxIszChunkSize = 64u << 20;
// The most seek points of a compressed audio file (FLAC, Monkey's Audio), closing entry
// included: the client refuses a file past it; the adapter refuses a description past it.
inline constexpr std::uint32_t kMaxSeekPoints = 1u << 22;
// The most samples a Monkey's Audio frame holds: 73728 times the 16 of the insane level.
// Every frame is decoded whole, so the client refuses a file whose frames claim more, and
// the adapter refuses a description that says more.
inline constexpr std::uint32_t kMaxApeBlocksPerFrame = 73728 * 16;

// Writes the whole ControlHeader over the first 16 bytes of a request of totalLength
// bytes (at least 16): magic, function, payloadLength = totalLength - 16, parameter.
inline void FillControlHeader(void* request, std::uint32_t totalLength, std::uint32_t function,
                              std::uint32_t parameter) {
  auto* bytes = static_cast<std::uint8_t*>(request);
  StoreLE32(bytes + offsetof(ControlHeader, magic), kControlMagic);
  StoreLE32(bytes + offsetof(ControlHeader, function), function);
  StoreLE32(bytes + offsetof(ControlHeader, payloadLength), totalLength - sizeof(ControlHeader));
  StoreLE32(bytes + offsetof(ControlHeader, parameter), parameter);
}
inline constexpr std::uint32_t kMaxDrives = 9;

}  // namespace nimbrova

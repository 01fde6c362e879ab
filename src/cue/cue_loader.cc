#include "cue/cue_loader.h"

#include "common/ecma130.h"
#include "cue/audio_source.h"
#include "cue/cue_toc.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace nimbrova {

namespace {

// Extensions tried, after the FILE line's own, on the sheet's name when the named file
// is missing.
constexpr const char16_t* kSubstituteExtensions[] = {u"bin", u"img", u"wav", u"flac",
                                                      u"ape", u"m4a", u"wv",  u"tta"};
// An extension this long or longer is not remembered for the substitution.
constexpr std::size_t kMaxRememberedExtension = 8;

// Names of CueFileType in the refusal of a type the loader does not read.
constexpr const char16_t* kFileTypeNames[] = {u"UNKNOWN", u"BIN", u"MOTOROLA", u"AIFF", u"WAVE", u"MP3"};

constexpr std::uint32_t kMode2ProbeBytes = 32;

bool IsSeparator(char16_t c) { return c == os::kPathSeparator || c == u'/'; }

// Where the file name of path begins.
std::size_t FileNameStart(const std::u16string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

// Where the extension of path's file name begins (after its last dot), or npos.
std::size_t ExtensionStart(const std::u16string& path) {
  const ExtensionInfo extension = GetExtensionInfo(path.c_str());
  return extension.hasExtension ? extension.offset : std::u16string::npos;
}

// A FILE name that names a file without the sheet's folder: a full path with a drive
// ("C:\..."), a UNC path, or one rooted at the separator. On Windows a name rooted on the
// current drive ("\music\a.wav") takes the sheet's drive.
bool IsAbsoluteName(const std::u16string& name) {
  if (!name.empty() && IsSeparator(name[0])) return true;
  if (os::kPathSeparator == u'\\' && name.size() >= 2 && name[1] == u':') {
    const char16_t d = name[0];
    return (d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z');
  }
  return false;
}

std::u16string DataFilePath(const std::u16string& sheetPath, const char* fileName) {
  std::u16string name = os::AnsiToUtf16(fileName);
  // Sheets are written on Windows: where the system separates folders with '/', a
  // backslash in a FILE name separates folders too.
  if (os::kPathSeparator == u'/') std::replace(name.begin(), name.end(), u'\\', u'/');
  const std::u16string folder = sheetPath.substr(0, FileNameStart(sheetPath));
  if (!IsAbsoluteName(name)) return folder + name;
  const bool rootedOnly = os::kPathSeparator == u'\\' && IsSeparator(name[0]) &&
                          !(name.size() >= 2 && IsSeparator(name[1]));
  if (rootedOnly && folder.size() >= 2 && folder[1] == u':') return folder.substr(0, 2) + name;
  return name;
}

os::Handle OpenForReading(const std::u16string& path, std::uint32_t* error) {
  // Paths live in MAX_PATH buffers; a longer one is not cut to another file's name.
  if (path.size() >= os::kMaxPath) {
    *error = os::kErrorFilenameExceedRange;
    return os::kInvalidHandle;
  }
  const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  if (file == os::kInvalidHandle) *error = os::GetLastError();
  return file;
}

// The sheet's path with its extension replaced.
std::u16string WithExtension(const std::u16string& sheetPath, const std::u16string& extension) {
  const std::size_t start = ExtensionStart(sheetPath);
  if (start == std::u16string::npos) return sheetPath + u"." + extension;
  return sheetPath.substr(0, start) + extension;
}

// Opens the named data file, else a file with the sheet's name and the named file's
// extension, else one of kSubstituteExtensions. openedPath is the file opened, or on
// failure the path to name in the report.
os::Handle OpenDataFile(const std::u16string& sheetPath, const std::u16string& dataPath,
                        std::u16string* openedPath, std::uint32_t* error) {
  *openedPath = dataPath;
  os::Handle file = OpenForReading(dataPath, error);
  if (file != os::kInvalidHandle) return file;

  std::u16string remembered;
  const std::size_t start = ExtensionStart(dataPath);
  if (start != std::u16string::npos && dataPath.size() - start < kMaxRememberedExtension) {
    remembered = dataPath.substr(start);
  }
  *openedPath = WithExtension(sheetPath, remembered);
  file = OpenForReading(*openedPath, error);
  for (const char16_t* extension : kSubstituteExtensions) {
    if (file != os::kInvalidHandle) return file;
    *openedPath = WithExtension(sheetPath, extension);
    file = OpenForReading(*openedPath, error);
  }
  if (file == os::kInvalidHandle) *openedPath = WithExtension(sheetPath, remembered);
  return file;
}

bool ReadSheet(void* context, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) {
  return os::ReadFile(*static_cast<os::Handle*>(context), buffer, length, bytesRead);
}

// What a failed load leaves behind: nothing, the data file closed.
void ReleaseLoad(MountInfo* info) {
  ReleaseMountInfo(info);
  info->imageKind = kImageKindSingleFile;
  info->sectorCount = 0;
  info->sectorSize = 0;
  info->mediaType = 0;
}

int NoTracks(char16_t* errorText) {
  FormatWide(errorText, kErrorTextUnits, u"No TRACK in the cue sheet");
  return kLoaderBadImage;
}

int UnknownFileType(char16_t* errorText, std::int32_t fileType) {
  const std::size_t type = fileType >= 0 && fileType <= kCueFileMp3 ? fileType : 0;
  FormatWide(errorText, kErrorTextUnits, u"Unknown CUE file type:%s", kFileTypeNames[type]);
  return kLoaderBadImage;
}

int TrackOutside(char16_t* errorText, int badTrack) {
  FormatWide(errorText, kErrorTextUnits, u"Track %d lies outside the data file or overlaps the one before it",
             badTrack);
  return kLoaderBadImage;
}

// The form of each mode-2 extent, from its first stored sector.
void ProbeMode2Extents(std::vector<Extent>* extents, const std::vector<os::Handle>& files) {
  for (Extent& extent : *extents) {
    // Only the mode-2 layouts start as form 1 (LayoutOfMode); the probe says which form.
    if (extent.sectorMode != kSectorModeMode2Form1) continue;
    std::uint8_t first[kMode2ProbeBytes] = {};
    std::uint32_t read = 0;
    const os::Handle file = files[extent.source];
    if (os::SetFilePointerEx(file, static_cast<std::int64_t>(extent.fileOffset), nullptr, os::kFileBegin) &&
        os::ReadFile(file, first, kMode2ProbeBytes, &read) && read == kMode2ProbeBytes) {
      extent.sectorMode = ProbeMode2Sector(first);
    }
  }
}

int DescribeDataDisc(MountInfo* info, const CueSheet& sheet, os::Handle file, char16_t* errorText) {
  if (sheet.tracks.empty()) return NoTracks(errorText);
  std::int64_t fileSize = 0;
  if (!os::GetFileSizeEx(file, &fileSize) || fileSize < 0) {
    FormatWide(errorText, kErrorTextUnits, u"Read file error, errorcode=%d", os::GetLastError());
    return kLoaderBadImage;
  }
  std::vector<Extent> extents;
  int badTrack = 0;
  if (!LayOutExtents(sheet, static_cast<std::uint64_t>(fileSize), &extents, &badTrack)) {
    return TrackOutside(errorText, badTrack);
  }
  ProbeMode2Extents(&extents, {file});

  info->extentTable = BlockField(CopyExtentTable(extents));
  if (info->extentTable == 0) return kLoaderBadImage;

  const std::uint32_t leadOut = extents.back().endSector;
  if (leadOut > kMaxDiscSectors) return RefuseOversizedDisc(errorText, leadOut);
  info->fullToc = BlockField(BuildDataToc(sheet, leadOut));
  if (info->fullToc == 0) return kLoaderBadImage;
  info->sectorCount = leadOut;
  info->sectorSize = static_cast<std::uint16_t>(extents.front().bytesPerSector == ecma130::kUserDataBytes
                                                    ? ecma130::kUserDataBytes
                                                    : ecma130::kRawSectorBytes);
  info->mediaType = kMediaTypeCd;
  return kLoaderSuccess;
}

int DescribeAudioDisc(MountInfo* info, const CueSheet& sheet, os::Handle file, const std::u16string& audioPath,
                      char16_t* errorText) {
  if (sheet.tracks.empty()) return NoTracks(errorText);
  AudioSource source;
  const int result = OpenAudioSource(info, file, audioPath.c_str(), errorText, &source);
  if (result != kLoaderSuccess) return result;
  info->imageKind = source.imageKind;
  int badTrack = 0;
  if (!CheckAudioTracks(sheet, source.sectorCount, &badTrack)) return TrackOutside(errorText, badTrack);
  info->sectorCount = source.sectorCount;
  info->fullToc = BlockField(BuildAudioToc(sheet, source.sectorCount));
  if (info->fullToc == 0) return kLoaderBadImage;
  info->sectorSize = static_cast<std::uint16_t>(kAudioSectorBytes);
  info->mediaType = kMediaTypeCd;
  return kLoaderSuccess;
}

// A disc whose sheet names a file per track (or a few): every file opened and described
// as a source of a kImageKindMultiFile mount. The source table is in info from the start,
// so that a failure part way releases whatever was opened.
int DescribeMultiFileDisc(MountInfo* info, const CueSheet& sheet, const std::u16string& sheetPath,
                          char16_t* errorText) {
  if (sheet.tracks.empty()) return NoTracks(errorText);
  const std::size_t count = sheet.files.size();
  if (count > kMaxSources) {
    FormatWide(errorText, kErrorTextUnits, u"The cue sheet names %d files; a disc can be laid over at most %d",
               static_cast<int>(count), static_cast<int>(kMaxSources));
    return kLoaderBadImage;
  }
  auto* table = static_cast<std::uint8_t*>(os::HeapAlloc(count * sizeof(SourceEntry), true));
  if (table == nullptr) return kLoaderBadImage;
  info->imageKind = kImageKindMultiFile;
  const std::uint64_t tableField = BlockField(table);
  const auto sourceCount = static_cast<std::uint32_t>(count);
  std::memcpy(info->kindData + offsetof(MultiFileKindData, sourceTable), &tableField, sizeof(tableField));
  std::memcpy(info->kindData + offsetof(MultiFileKindData, sourceCount), &sourceCount, sizeof(sourceCount));

  std::vector<SheetFile> files(count);
  std::vector<os::Handle> handles(count, os::kInvalidHandle);
  bool anyWave = false;
  for (std::size_t f = 0; f < count; ++f) {
    const CueFile& named = sheet.files[f];
    std::uint8_t* entry = table + f * sizeof(SourceEntry);
    const std::u16string path = DataFilePath(sheetPath, named.name);
    std::uint32_t error = 0;
    const os::Handle file = OpenForReading(path, &error);
    if (file == os::kInvalidHandle) return FormatOpenError(errorText, path.c_str(), error);
    handles[f] = file;
    // The first file is the request's imageFile; the others are held by their entries.
    const std::uint64_t handleField = static_cast<std::uint64_t>(file);
    if (f == 0) {
      info->imageFile = handleField;
    } else {
      std::memcpy(entry + offsetof(SourceEntry, file), &handleField, sizeof(handleField));
    }
    if (named.type == kCueFileBinary) {
      std::int64_t size = 0;
      if (!os::GetFileSizeEx(file, &size) || size < 0) {
        FormatWide(errorText, kErrorTextUnits, u"Read file error, errorcode=%d", os::GetLastError());
        return kLoaderBadImage;
      }
      files[f].layout = LayoutOfFile(sheet, f);
      files[f].sectors = static_cast<std::uint64_t>(size) / files[f].layout.bytesPerSector;
      entry[offsetof(SourceEntry, kind)] = kImageKindSingleFile;
    } else if (named.type == kCueFileWave) {
      MountInfo audio{};
      AudioSource source;
      const int result = OpenAudioSource(&audio, file, path.c_str(), errorText, &source);
      if (result != kLoaderSuccess) return result;
      entry[offsetof(SourceEntry, kind)] = source.imageKind;
      std::memcpy(entry + offsetof(SourceEntry, kindData), audio.kindData, kKindDataSize);
      files[f].layout = LayoutOfFile(sheet, f);
      files[f].sectors = source.sectorCount;
      files[f].audio = true;
      anyWave = true;
    } else {
      return UnknownFileType(errorText, named.type);
    }
  }

  std::vector<Extent> extents;
  CueSheet joined{};
  int badTrack = 0;
  if (!LayOutFileExtents(sheet, files, &extents, &joined, &badTrack)) return TrackOutside(errorText, badTrack);
  ProbeMode2Extents(&extents, handles);
  info->extentTable = BlockField(CopyExtentTable(extents));
  if (info->extentTable == 0) return kLoaderBadImage;
  const std::uint32_t leadOut = extents.back().endSector;
  if (leadOut > kMaxDiscSectors) return RefuseOversizedDisc(errorText, leadOut);
  info->fullToc = BlockField(BuildDataToc(joined, leadOut, true));
  if (info->fullToc == 0) return kLoaderBadImage;
  // CD-TEXT as for a one-file album: when the disc has audio files.
  if (anyWave) {
    joined.fileType = kCueFileWave;
    info->cdText = BlockField(BuildCdText(joined));
  }
  info->sectorCount = leadOut;
  info->sectorSize = static_cast<std::uint16_t>(files.front().layout.bytesPerSector == ecma130::kUserDataBytes
                                                    ? ecma130::kUserDataBytes
                                                    : ecma130::kRawSectorBytes);
  info->mediaType = kMediaTypeCd;
  return kLoaderSuccess;
}

}  // namespace

TrackLayout LayoutOfMode(std::int32_t cueTrackMode) {
  switch (cueTrackMode) {
    case kCueModeAudio:
      return {kSectorModeAudio, 0x00, ecma130::kRawSectorBytes, false};
    case kCueModeCdg:
      return {kSectorModeAudio, 0x00, ecma130::kRawWithSubchannelBytes, false};
    case kCueModeMode1_2048:
      return {kSectorModeMode1, 0x00, ecma130::kUserDataBytes, false};
    case kCueModeMode1_2352:
      return {kSectorModeMode1, kRawPartSync | kRawPartHeader | kRawPartEdcEcc, ecma130::kRawSectorBytes, false};
    case kCueModeMode2_2336:
    case kCueModeCdi_2336:
      return {kSectorModeMode2Form1, 0x00, ecma130::kMode2FormlessBytes, true};
    case kCueModeMode2_2352:
    case kCueModeCdi_2352:
      return {kSectorModeMode2Form1, kRawPartSync | kRawPartHeader | kRawPartSubheader | kRawPartEdcEcc,
              ecma130::kRawSectorBytes, true};
    default:
      return {kSectorModeMode2Formless, kRawPartSync | kRawPartHeader, ecma130::kRawSectorBytes, false};
  }
}

std::uint8_t ProbeMode2Sector(const std::uint8_t* first32) {
  switch (first32[ecma130::kModeByteOffset]) {
    case 2:
      return (first32[ecma130::kSubmodeByteOffset] & ecma130::kSubmodeForm2) != 0 ? kSectorModeMode2Form2
                                                                                  : kSectorModeMode2Form1;
    case 1:
      return kSectorModeMode1;
    default:
      return kSectorModeMode2Formless;
  }
}

bool LayOutExtents(const CueSheet& sheet, std::uint64_t fileBytes, std::vector<Extent>* extents, int* badTrack) {
  const std::vector<CueTrack>& tracks = sheet.tracks;
  extents->clear();
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (!tracks[i].hasIndex1) {
      *badTrack = static_cast<int>(i + 1);
      return false;
    }
  }
  std::int64_t pregapSum = 0;
  std::int64_t previousEnd = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackLayout layout = LayoutOfMode(tracks[i].mode);
    pregapSum += tracks[i].pregap;
    // Every file sector lies at its file position plus the PREGAP sectors so far, where
    // the TOC puts it. The first track begins with the file's first byte whatever its
    // INDEX 01 says (a stored INDEX 00 stretch is played as part of it), after its own
    // PREGAP; the stored pregap of a later track belongs to the track before.
    const std::int64_t index1Sector = tracks[i].index1 + pregapSum;
    const std::int64_t first = i == 0 ? pregapSum : index1Sector;
    const std::int64_t end = i + 1 == tracks.size()
                                 ? static_cast<std::int64_t>(fileBytes / layout.bytesPerSector) + pregapSum
                                 : tracks[i + 1].index1 + pregapSum;
    const std::int64_t offset = i == 0 ? 0 : std::int64_t{tracks[i].index1} * layout.bytesPerSector;
    // The track's INDEX 01 must lie inside its own extent, so that the TOC's address of
    // the track is one of its sectors.
    if (tracks[i].index1 < 0 || tracks[i].pregap < 0 || first < previousEnd ||
        end <= index1Sector || end > std::int64_t{UINT32_MAX}) {
      *badTrack = static_cast<int>(i + 1);
      return false;
    }
    Extent extent{};
    extent.sectorMode = layout.sectorMode;
    extent.rawParts = layout.rawParts;
    extent.firstSector = static_cast<std::uint32_t>(first);
    extent.endSector = static_cast<std::uint32_t>(end);
    extent.bytesPerSector = layout.bytesPerSector;
    extent.fileOffset = static_cast<std::uint64_t>(offset);
    extents->push_back(extent);
    previousEnd = end;
  }
  return true;
}

bool CheckAudioTracks(const CueSheet& sheet, std::uint32_t sectorCount, int* badTrack) {
  std::int64_t previous = -1;
  for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
    const CueTrack& track = sheet.tracks[i];
    if (!track.hasIndex1 || track.index1 <= previous || track.index1 >= std::int64_t{sectorCount}) {
      *badTrack = static_cast<int>(i + 1);
      return false;
    }
    previous = track.index1;
  }
  return true;
}

TrackLayout LayoutOfFile(const CueSheet& sheet, std::size_t file) {
  const CueFile& named = sheet.files[file];
  if (named.type == kCueFileWave) return LayoutOfMode(kCueModeAudio);
  const std::size_t owner = named.firstTrack >= 0 ? static_cast<std::size_t>(named.firstTrack) : 0;
  return owner < sheet.tracks.size() ? LayoutOfMode(sheet.tracks[owner].mode) : LayoutOfMode(kCueModeOther);
}

bool LayOutFileExtents(const CueSheet& sheet, const std::vector<SheetFile>& files, std::vector<Extent>* extents,
                       CueSheet* joined, int* badTrack) {
  extents->clear();
  *joined = sheet;
  // Tracks at the end without INDEX 01 were not ripped (the data track of an enhanced CD
  // whose INDEX 00 closes the last audio file): the disc ends before them.
  while (joined->tracks.size() > 1 && !joined->tracks.back().hasIndex1) joined->tracks.pop_back();
  const std::vector<CueTrack> tracks = joined->tracks;
  // Where each file starts when the files are laid end to end, in sectors.
  std::vector<std::uint64_t> fileStart(files.size() + 1, 0);
  for (std::size_t f = 0; f < files.size(); ++f) fileStart[f + 1] = fileStart[f] + files[f].sectors;
  const std::uint64_t total = fileStart.back();
  // Each track's INDEX 01 as a position on the joined files.
  std::vector<std::uint64_t> start(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const CueTrack& track = tracks[i];
    const bool placed = track.hasIndex1 && track.file >= 0 && static_cast<std::size_t>(track.file) < files.size() &&
                        track.index1 >= 0 && track.pregap >= 0 &&
                        static_cast<std::uint64_t>(track.index1) < files[track.file].sectors;
    if (placed) start[i] = fileStart[track.file] + static_cast<std::uint64_t>(track.index1);
    if (!placed || (i > 0 && start[i] <= start[i - 1]) || start[i] > INT32_MAX) {
      *badTrack = static_cast<int>(i + 1);
      return false;
    }
    CueTrack& moved = joined->tracks[i];
    moved.index1 = static_cast<std::int32_t>(start[i]);
    if (files[track.file].audio) moved.mode = kCueModeAudio;
    if (track.leadOut != 0) {
      moved.leadOut = static_cast<std::int32_t>(std::min<std::int64_t>(
          std::int64_t{track.leadOut} + static_cast<std::int64_t>(fileStart[track.file]), INT32_MAX));
    }
  }
  std::int64_t pregapSum = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    pregapSum += tracks[i].pregap;
    const std::uint64_t first = i == 0 ? 0 : start[i];
    const std::uint64_t end = i + 1 < tracks.size() ? start[i + 1] : total;
    const TrackLayout own = LayoutOfMode(tracks[i].mode);
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::uint64_t low = std::max(first, fileStart[f]);
      const std::uint64_t high = std::min(end, fileStart[f + 1]);
      if (low >= high) continue;
      // The track's own mode in the file of its INDEX 01 where that file stores sectors of
      // its size; elsewhere (a pregap stored in the next track's file) the file's own.
      const bool ownFile = static_cast<std::size_t>(tracks[i].file) == f && !files[f].audio &&
                           own.bytesPerSector == files[f].layout.bytesPerSector;
      const TrackLayout layout = ownFile ? own : files[f].layout;
      const std::uint64_t discEnd = high + static_cast<std::uint64_t>(pregapSum);
      if (discEnd > UINT32_MAX) {
        *badTrack = static_cast<int>(i + 1);
        return false;
      }
      Extent extent{};
      extent.sectorMode = layout.sectorMode;
      extent.rawParts = layout.rawParts;
      extent.source = static_cast<std::uint16_t>(f);
      extent.firstSector = static_cast<std::uint32_t>(low + static_cast<std::uint64_t>(pregapSum));
      extent.endSector = static_cast<std::uint32_t>(discEnd);
      extent.bytesPerSector = layout.bytesPerSector;
      extent.fileOffset = (low - fileStart[f]) * files[f].layout.bytesPerSector;
      extents->push_back(extent);
    }
  }
  if (extents->empty()) {
    *badTrack = 1;
    return false;
  }
  return true;
}

int LoadCueSheet(MountInfo* info, const char16_t* path, char16_t* errorText) {
  if (info == nullptr || path == nullptr) return kLoaderBadImage;
  const std::u16string sheetPath(path);

  // Shared for reading and writing, as the C runtime's _wfopen shares a file, so that a
  // sheet still open in an editor mounts.
  os::Handle sheetFile =
      os::CreateFileW(path, os::kGenericRead, os::kFileShareRead | os::kFileShareWrite, os::kOpenExisting);
  if (sheetFile == os::kInvalidHandle) return FormatOpenError(errorText, path, os::kErrorFileNotFound);
  CueSheet sheet{};
  const CueByteStream stream{&sheetFile, ReadSheet};
  CueParseFailure failure;
  const bool parsed = ParseCueSheet(&sheet, stream, &failure);
  os::CloseHandle(sheetFile);
  if (!parsed) {
    if (!failure.lineError.empty()) SetLoaderNotice(std::move(failure.lineError));
    FormatWide(errorText, kErrorTextUnits, u"Failed to parse file");
    return kLoaderBadImage;
  }
  // Track times count from the start of their own file: a disc over several files is
  // described file by file.
  if (sheet.multipleFiles()) {
    const int result = DescribeMultiFileDisc(info, sheet, sheetPath, errorText);
    if (result != kLoaderSuccess) ReleaseLoad(info);
    return result;
  }

  const std::u16string dataPath = DataFilePath(sheetPath, sheet.fileName);
  std::u16string openedPath;
  std::uint32_t error = 0;
  const os::Handle file = OpenDataFile(sheetPath, dataPath, &openedPath, &error);
  // A sheet without a FILE line (garbage, another encoding, an empty file) names no file:
  // its type is what the user needs to hear about, not a path made of the empty name.
  if (file == os::kInvalidHandle && sheet.fileType == kCueFileNone) return UnknownFileType(errorText, sheet.fileType);
  if (file == os::kInvalidHandle) return FormatOpenError(errorText, openedPath.c_str(), error);
  info->imageFile = static_cast<std::uint64_t>(file);

  int result = kLoaderBadImage;
  switch (sheet.fileType) {
    case kCueFileBinary:
      result = DescribeDataDisc(info, sheet, file, errorText);
      break;
    case kCueFileWave:
      result = DescribeAudioDisc(info, sheet, file, openedPath, errorText);
      break;
    default:
      result = UnknownFileType(errorText, sheet.fileType);
      break;
  }
  if (result == kLoaderSuccess) info->cdText = BlockField(BuildCdText(sheet));
  if (result != kLoaderSuccess) {
    ReleaseLoad(info);
  }
  return result;
}

}  // namespace nimbrova

/*
 * Tests the dispatch layer piece by piece: the extension table, sibling substitution against real
 * files in a temporary folder, the failure report for each loader result, and DescribeImage end to
 * end on a small generated image. The table-driven tests trace each case by index or name, so a
 * failing row can be found.
 */
#include "mount/dispatch.h"

#include "common/messages.h"
#include "descriptor/media_descriptor.h"
#include "descriptor/nrg_image.h"
#include "image/plain_image.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "platform/system.h"
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nimbrova {
namespace {

using testing_files::TempFolder;

TEST(ChooseLoader, DispatchTable) {
  struct Case {
    const char16_t* path;
    DispatchAction action;
    bool plain;
    bool known;
  };
  // No extension and a bare dot count as known plain images. bin, bins and udf reach the plain
  // loader but as unknown extensions. Letter case does not matter (IMG, MDX). ashdisc matches the
  // ashd row because only four characters form the key.
  const Case cases[] = {
      {u"x.iso", DispatchAction::kLoader, true, true},
      {u"x.IMG", DispatchAction::kLoader, true, true},
      {u"noextension", DispatchAction::kLoader, true, true},
      {u"x.", DispatchAction::kLoader, true, true},
      {u"x.bin", DispatchAction::kLoader, true, false},
      {u"x.bins", DispatchAction::kLoader, true, false},
      {u"x.udf", DispatchAction::kLoader, true, false},
      {u"x.cue", DispatchAction::kLoader, false, true},
      {u"x.ccd", DispatchAction::kLoader, false, true},
      {u"x.mds", DispatchAction::kLoader, false, true},
      {u"x.nrg", DispatchAction::kLoader, false, true},
      {u"x.isz", DispatchAction::kLoader, false, true},
      {u"x.uif", DispatchAction::kOtherEdition, false, true},
      {u"x.cdi", DispatchAction::kOtherEdition, false, true},
      {u"x.pdi", DispatchAction::kOtherEdition, false, true},
      {u"x.bwt", DispatchAction::kOtherEdition, false, true},
      {u"x.MDX", DispatchAction::kOtherEdition, false, true},
      {u"x.b5t", DispatchAction::kOtherEdition, false, true},
      {u"x.b6t", DispatchAction::kOtherEdition, false, true},
      {u"x.ashd", DispatchAction::kOtherEdition, false, true},
      {u"x.ashdisc", DispatchAction::kOtherEdition, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const DispatchChoice choice = ChooseLoader(GetExtensionInfo(c.path));
    EXPECT_EQ(choice.action, c.action);
    EXPECT_EQ(choice.loader == &OpenPlainImage, c.plain);
    EXPECT_EQ(choice.knownExtension, c.known);
    // Other-edition rows have a null loader, so only loader rows are required to have one.
    if (c.action == DispatchAction::kLoader) {
      EXPECT_NE(choice.loader, nullptr);
    }
  }
  // The plain flag above only tells plain from not plain, so one specific loader is checked here.
  EXPECT_EQ(ChooseLoader(GetExtensionInfo(u"x.mds")).loader, &LoadMediaDescriptor);
}

TEST(SubstituteSibling, ControlFileBesideTheDataFile) {
  TempFolder folder;
  // Each file is one byte, since only its existence matters. x.cues lies beside x.bins to show
  // that four-unit extensions are passed over even when a matching file exists.
  for (const char* name : {"game.BIN", "game.cue", "lone.bin", "disc.img", "disc.ccd", "x.mdf", "x.mds", "b.bwi",
                           "b.bwt", "x.bins", "x.cues", "plain.img"}) {
    folder.Make(name, 1);
  }
  struct Case {
    const char* name;
    const char* expectedName;
    std::uint32_t key;
  };
  const Case cases[] = {
      {"game.BIN", "game.cue", MakeExtensionKey("cue")},
      {"lone.bin", "lone.bin", MakeExtensionKey("bin")},
      {"disc.img", "disc.ccd", MakeExtensionKey("ccd")},
      {"plain.img", "plain.img", MakeExtensionKey("img")},
      {"x.mdf", "x.mds", MakeExtensionKey("mds")},
      {"b.bwi", "b.bwt", MakeExtensionKey("bwt")},
      {"x.bins", "x.bins", MakeExtensionKey("bins")},  // four characters: never substituted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A zero-filled buffer of the full size keeps the copied path terminated, and the rewrite
    // happens in place as in DescribeImage.
    char16_t path[kImagePathUnits] = {};
    const std::u16string wide = folder.WidePath(c.name);
    std::copy(wide.begin(), wide.end(), path);
    const std::uint32_t key = SubstituteSibling(path, GetExtensionInfo(path));
    EXPECT_EQ(key, c.key);
    // The path is checked too: game.BIN must come back as game.cue, while lone.bin and plain.img,
    // with no control file beside them, come back unchanged.
    EXPECT_EQ(std::u16string(path), folder.WidePath(c.expectedName));
  }
}

TEST(ReportForResult, OneMessageWindowPerFailure) {
  const std::u16string caption = kWindowCaption;
  struct Case {
    int result;
    bool known;
    const char16_t* errorText;
    bool show;
    std::u16string text;
    std::u16string caption;
    std::uint32_t style;
    bool offerDownload;
  };
  // The rows follow ReportForResult's order: nothing shown, the other-edition question, unknown
  // extensions (which hide even the text "gone"), text alone for a missing file and unsupported
  // audio, and the path with and without the loader's text.
  const Case cases[] = {
      {kLoaderSuccess, true, u"", false, u"", u"", 0, false},
      {kLoaderSilentFailure, false, u"", false, u"", u"", 0, false},
      {kLoaderOtherEdition, true, u"",
       true, u"You need to use Nimbrova Pro to load this type of image file, do you want to download it now?",
       caption, 0x31, true},
      {kLoaderBadImage, false, u"", true, GetMessageText(kMessageUnrecognizedMedia), caption, 0x40010, false},
      {kLoaderFileMissing, false, u"gone", true, GetMessageText(kMessageUnrecognizedMedia), caption, 0x40010, false},
      {kLoaderFileMissing, true, u"Can't find the file /d/x.", true, u"Can't find the file /d/x.",
       GetMessageText(kMessageCouldntMount), 0x10, false},
      {kLoaderUnsupportedAudio, true, u"audio", true, u"audio", GetMessageText(kMessageCouldntMount), 0x10, false},
      {kLoaderBadImage, true, u"", true, u"Unable to mount image: /d/x.iso", caption, 0x10, false},
      {kLoaderSystemError, true, u"Access is denied.\n5\nx.iso", true,
       u"Unable to mount image: /d/x.iso\n\nAccess is denied.\n5\nx.iso", caption, 0x10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const FailureReport report = ReportForResult(c.result, c.known, u"/d/x.iso", c.errorText);
    EXPECT_EQ(report.show, c.show);
    // The fields of a report that is not shown are not compared.
    if (!c.show) continue;
    EXPECT_EQ(report.text, c.text);
    EXPECT_EQ(report.caption, c.caption);
    EXPECT_EQ(report.style, c.style);
    EXPECT_EQ(report.offerDownload, c.offerDownload);
  }
}

TEST(ReportForResult, LongTextIsCutToTheReportBuffer) {
  // 600 path units plus 600 text units plus the fixed wording exceed the 1024-unit buffer, so the
  // text comes back cut to 1023 units.
  const std::u16string longText(600, u'e');
  const std::u16string longPath(600, u'p');
  const FailureReport report = ReportForResult(kLoaderBadImage, true, longPath.c_str(), longText.c_str());
  EXPECT_EQ(report.text.size(), 1023u);
}

TEST(ChooseLoader, NrgImagesGoToTheNrgLoader) {
  EXPECT_EQ(ChooseLoader(GetExtensionInfo(u"x.NRG")).loader, &LoadNrgImage);
}

TEST(LoadUnsupportedImage, ExplainsAndTouchesNothing) {
  MountInfo info{};
  char16_t text[kErrorTextUnits] = {};
  // The nrg path shows that any path gets the same answer.
  EXPECT_EQ(LoadUnsupportedImage(&info, u"x.nrg", text), kLoaderBadImage);
  EXPECT_EQ(std::u16string(text), u"Unsupported image type");
  MountInfo zero{};
  // A byte comparison with a value-initialized MountInfo shows the loader wrote nothing into info.
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
}

TEST(DescribeImage, PresetsAndPlainImage) {
  TempFolder folder;
  // A 20-sector image whose ISO 9660 volume descriptor starts at byte 32768 (sector 16 at 2048
  // bytes a sector). The expectations below show it described as a CD of 20 sectors.
  const std::u16string iso = folder.Make("disc.iso", 20 * 2048, {{32768, {0x01, 'C', 'D', '0', '0', '1'}}});
  MountInfo info{};
  char16_t path[kImagePathUnits] = {};
  std::copy(iso.begin(), iso.end(), path);
  // A stale character in the shared error buffer must be cleared by DescribeImage.
  ErrorTextBuffer()[0] = u'x';
  EXPECT_EQ(DescribeImage(&info, path), kLoaderSuccess);
  EXPECT_EQ(ErrorTextBuffer()[0], u'\0');
  EXPECT_EQ(+info.processId, os::GetCurrentProcessId());
  EXPECT_EQ(+info.threadId, os::GetCurrentThreadId());
  EXPECT_EQ(+info.imageKind, kImageKindSingleFile);
  EXPECT_EQ(+info.reserved1, 1);
  EXPECT_EQ(+info.sessionCount, 1);
  EXPECT_EQ(+info.sectorCount, 20u);
  EXPECT_EQ(+info.mediaType, kMediaTypeCd);
  // The successful loader filled info's handle and block fields, so they are released here.
  ReleaseMountInfo(&info);
  // A null info fails before any loader runs.
  EXPECT_EQ(DescribeImage(nullptr, path), kLoaderBadImage);
}

TEST(DescribeImage, InstallsTheScanProgressDisplay) {
  // Called with nulls only for its side effect, since the windows are installed before the
  // argument check.
  EXPECT_EQ(DescribeImage(nullptr, nullptr), kLoaderBadImage);
  // The display of ui/ keeps its state in the progress record while it is up.
  SeekScanProgress progress;
  progress.filePath = u"album.flac";
  // The expectations show the installed display setting progress.display on show and clearing it
  // on close.
  ShowLoaderProgress(&progress);
  EXPECT_NE(progress.display, nullptr);
  CloseLoaderProgress(&progress);
  EXPECT_EQ(progress.display, nullptr);
}

}  // namespace
}  // namespace nimbrova

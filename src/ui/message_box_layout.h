// The arithmetic of the message window on Windows, kept free of system calls so that it
// runs and is tested everywhere: dialog units, the button sets, the size and place of the
// box from the font and screen metrics, and the in-memory dialog template it is created
// from. win32/message_box.cc reads the metrics from the system and hands them in.
#pragma once

#include "ui/screen_geometry.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace nimbrova {

// Dialog units. A horizontal unit is a quarter of baseX (the font's average character
// width), a vertical unit an eighth of baseY (its height). Units to pixels round to
// nearest, pixels to units round up. A base unit below 1 converts every measure to 0
// rather than divide by it.
int HorizontalUnitsToPixels(int units, int baseX);
int VerticalUnitsToPixels(int units, int baseY);
int PixelsToHorizontalUnits(int pixels, int baseX);
int PixelsToVerticalUnits(int pixels, int baseY);

// The base units of the font the box is measured with, from its text metrics: baseY is
// tmHeight; baseX is tmAveCharWidth, or for a variable-pitch font (bit 0 of
// tmPitchAndFamily set) the average width of the 52 letters a-z A-Z, rounded to nearest
// from their total extent. A font whose metrics could not be read (a base unit below 1) gives
// the base units of the system font, 8 x 16, so that the box still has a usable size.
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};
DialogBaseUnits BaseUnitsFromTextMetrics(int tmHeight, int tmAveCharWidth, std::uint8_t tmPitchAndFamily,
                                         int alphabetWidth);
inline constexpr DialogBaseUnits kSystemFontBaseUnits{8, 16};

// A font height or width of the message font scaled from 96 DPI to the system's DPI,
// rounded to nearest in both directions. Font heights are negative (character heights):
// rounding them toward zero would measure the box with a font a pixel smaller than the
// one it is shown in, even at 96 DPI.
int ScaleFontMetric(int value, int dpi);

// MulDiv of the system: value * numerator / denominator rounded to nearest (halves away
// from zero), -1 for a denominator of 0.
int MulDivRounded(int value, int numerator, int denominator);

// The system icon shown for bits 4-7 of the type, by its ordinal in user32 (IDI_HAND,
// IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK), 0 for none.
int MessageBoxIconOrdinal(std::uint32_t type);

// The label shown on a button when the system has none of its own (user32 of Wine carries
// no message-box strings), with its keyboard accelerator: "OK", "Cancel", "&Abort",
// "&Retry", "&Ignore", "&Yes", "&No", "&Try Again", "&Continue"; empty for another id.
const char16_t* MessageBoxFallbackLabel(int buttonId);

// The string resource of user32 that holds the system's label of a button.
inline constexpr int kButtonLabelResourceBase = 799;
inline constexpr int kButtonLabelCapacity = 32;  // units, with the terminating 0

// Identifiers of the controls other than the buttons.
inline constexpr int kMessageBoxIconId = 20;
inline constexpr int kMessageBoxLinkId = 50;
inline constexpr int kMessageBoxStaticTextId = 0xFFFF;

// The system metrics and measures the layout starts from, all in pixels.
struct MessageBoxMetrics {
  DialogBaseUnits baseUnits;
  int dialogFrameX = 0;        // SM_CXDLGFRAME
  int dialogFrameY = 0;        // SM_CYDLGFRAME
  int captionHeight = 0;       // SM_CYCAPTION
  int iconHeight = 0;          // SM_CYICON
  int captionButtonWidth = 0;  // SM_CXSIZE
  ScreenRect workArea;         // the monitor's work area
  int captionWidth = 0;        // the caption text in the measuring font
  int ownerDpi = 96;           // of the owner window, or of the desktop; 0 when unknown
};

// The text wrapped at a width, as DrawTextExW measures it with DT_CALCRECT | DT_WORDBREAK
// | DT_EDITCONTROL: the width of its widest line and its height, in pixels.
struct TextExtent {
  int width = 0;
  int height = 0;
};
using MeasureMessageText = std::function<TextExtent(int widthLimit)>;

struct MessageBoxButton {
  int id = 0;
  const char16_t* label = nullptr;  // filled by the caller; null shows an empty button
};

// The box as the dialog procedure and the template builder read it. Dialog units unless
// noted.
struct MessageBoxLayout {
  int buttonCount = 0;
  MessageBoxButton buttons[3] = {};  // left to right
  std::uint16_t defaultButton = 0;   // index into buttons
  std::uint8_t hasLink = 0;          // the text holds "<a>": a link control shows it
  // From the dialog's right edge to the left edge of each button; the entry after the
  // last button is 5 (the margin right of the row is 10: 5 and the gap of 5).
  int buttonOffsets[4] = {};
  const char16_t* text = u"";
  const char16_t* caption = u"";
  // The type as passed, with bit 0 set for every set but MB_OK, so that bits 0-3 are 0
  // only for an OK box. A set from 7 to 15 has no buttons of its own and is kept as an
  // OK box (bits 0-3 cleared), as on Linux.
  std::uint32_t type = 0;
  // What closing the window gives: IDOK (1) for an OK box, IDCANCEL (2) for a set with
  // Cancel, 0 for a set that cannot be closed without a button (Yes/No, Abort/Retry/Ignore).
  int closeResult = 0;
  int paintWidth = 0;  // pixels at 96 DPI: the window-coloured message area ...
  int bandTop = 0;     // ... above the band of the buttons
  int dialogX = 0;
  int dialogY = 0;
  int dialogCx = 0;  // client size
  int dialogCy = 0;
  int textX = 0;
  int textY = 0;
  int textCx = 0;
  int textCy = 0;
};

// Layout constants in dialog units.
inline constexpr int kTextLeftNoIcon = 7;
inline constexpr int kTextLeftWithIcon = 41;
inline constexpr int kTextRightMargin = 14;
inline constexpr int kTextTop = 14;
inline constexpr int kIconLeft = 14;
inline constexpr int kIconTop = 14;
inline constexpr int kButtonWidth = 50;
inline constexpr int kButtonHeight = 14;
inline constexpr int kButtonGap = 5;
inline constexpr int kButtonRowFromBottom = 20;
inline constexpr int kButtonBandFromBottom = 26;
inline constexpr int kHeightBelowText = 53;
inline constexpr int kFirstWindowWidth = 278;

// Fills the layout of a box. text and caption may be null (empty). The text is measured
// at the widths the box may take: 278 units first, then 5/8, 6/8 and 7/8 of the work
// area while the box is taller than the work area; after the last the box stays as tall
// as its text needs.
MessageBoxLayout LayOutMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t type,
                                  const MessageBoxMetrics& metrics, const MeasureMessageText& measure);

// The DLGTEMPLATE of the box as bytes (little-endian, items on 4-byte boundaries): the
// header with the caption and point size 0x7FFF (the system's message-box font), one push
// button per button, the system icon when the type has one, and the text, in a "SysLink"
// control (id 50) when it holds a link or in a static control otherwise.
std::vector<std::uint8_t> BuildMessageBoxTemplate(const MessageBoxLayout& layout);

}  // namespace nimbrova

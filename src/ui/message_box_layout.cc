/*
 * Turns a message box's text, caption, type bits and system metrics into a layout in dialog units,
 * then serialises that layout as a DLGTEMPLATE. LayOutMessageBox chooses the buttons and close
 * result, tries successively wider windows until the box fits the work area's height, and centres
 * it. BuildMessageBoxTemplate reads only the layout, so the button labels must be filled in
 * between the two calls. TemplateWriter accumulates little-endian words and starts each item on a
 * 4-byte boundary.
 */
#include "ui/message_box_layout.h"

#include "ui/message_box.h"
#include "ui/message_box_text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace nimbrova {

namespace {

// Bits 0-3 of the type select the button set, and bits 4-7 select the icon.
constexpr std::uint32_t kButtonSetMask = 0xF;
constexpr std::uint32_t kIconMask = 0xF0;

// Styles of the template (winuser.h).
constexpr std::uint32_t kDialogStyle = 0x80C809C5;  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER |
                                                    // DS_NOIDLEMSG | DS_MODALFRAME | DS_SETFONT |
                                                    // DS_3DLOOK | DS_ABSALIGN
constexpr std::uint32_t kButtonStyle = 0x50010000;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP
constexpr std::uint32_t kWsGroup = 0x00020000;
constexpr std::uint32_t kBsDefPushButton = 0x1;
constexpr std::uint32_t kIconStyle = 0x50020003;        // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_ICON
constexpr std::uint32_t kLinkStyle = 0x50010000;        // WS_CHILD | WS_VISIBLE | WS_TABSTOP
constexpr std::uint32_t kStaticTextStyle = 0x50022080;  // WS_CHILD | WS_VISIBLE | WS_GROUP |
                                                        // SS_EDITCONTROL | SS_NOPREFIX | SS_LEFT
constexpr std::uint16_t kButtonClassAtom = 0x0080;
constexpr std::uint16_t kStaticClassAtom = 0x0082;
constexpr std::uint16_t kOrdinalMarker = 0xFFFF;
// Written as the point size, this value is followed by no typeface name.
constexpr std::uint16_t kMessageBoxFontPoints = 0x7FFF;  // the dialog takes lfMessageFont

// Appends template fields in little-endian order. Take hands the buffer over, so it is called
// once, at the end.
class TemplateWriter {
 public:
  void Word(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void Dword(std::uint32_t value) {
    Word(static_cast<std::uint16_t>(value & 0xFFFF));
    Word(static_cast<std::uint16_t>(value >> 16));
  }
  // Negative coordinates are stored in two's complement, for example -1 as 0xFFFF.
  void Short(int value) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))); }
  // A null text writes just the terminating 0, the same as an empty string.
  void String(const char16_t* text) {
    if (text != nullptr) {
      for (const char16_t* unit = text; *unit != u'\0'; ++unit) Word(static_cast<std::uint16_t>(*unit));
    }
    Word(0);
  }
  // The 0xFFFF marker followed by a value replaces a class or resource name string.
  void Ordinal(std::uint16_t value) {
    Word(kOrdinalMarker);
    Word(value);
  }
  // Alignment is counted from the start of the buffer, so the template must be placed at a
  // 4-byte-aligned address.
  void AlignToDword() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  // DLGITEMTEMPLATE up to its class: style, extended style, x, y, cx, cy, id.
  void ItemHeader(std::uint32_t style, int x, int y, int cx, int cy, int id) {
    // Each item header begins on a 4-byte boundary, and the padding is inserted before it.
    AlignToDword();
    Dword(style);
    // Items carry no extended style.
    Dword(0);
    Short(x);
    Short(y);
    Short(cx);
    Short(cy);
    Word(static_cast<std::uint16_t>(id));
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

int HorizontalUnitsToPixels(int units, int baseX) {
  if (baseX < 1) return 0;
  // Adding 2 before dividing by 4 rounds to nearest: 50 units at baseX 8 give (400 + 2) >> 2 = 100
  // pixels.
  return (units * baseX + 2) >> 2;
}

int VerticalUnitsToPixels(int units, int baseY) {
  if (baseY < 1) return 0;
  // 14 units at baseY 16 give (224 + 4) >> 3 = 28 pixels.
  return (units * baseY + 4) >> 3;
}

int PixelsToHorizontalUnits(int pixels, int baseX) {
  if (baseX < 1) return 0;
  // Adding baseX - 1 rounds up: 101 pixels at baseX 8 give (404 + 7) / 8 = 51 units.
  return (4 * pixels + baseX - 1) / baseX;
}

int PixelsToVerticalUnits(int pixels, int baseY) {
  if (baseY < 1) return 0;
  return (8 * pixels + baseY - 1) / baseY;
}

DialogBaseUnits BaseUnitsFromTextMetrics(int tmHeight, int tmAveCharWidth, std::uint8_t tmPitchAndFamily,
                                         int alphabetWidth) {
  // TMPF_FIXED_PITCH (bit 0) is set for a variable-pitch font, despite its name.
  DialogBaseUnits units{tmAveCharWidth, tmHeight};
  // alphabetWidth / 26 is twice the average width, so +1 and / 2 rounds it: a total of 390 gives
  // 15, then 8.
  if ((tmPitchAndFamily & 0x1) != 0) units.x = (alphabetWidth / 26 + 1) / 2;
  // This fallback also covers a zero or negative alphabet width.
  if (units.x < 1 || units.y < 1) return kSystemFontBaseUnits;
  return units;
}


// For example, -11 at 120 DPI is -13.75, which becomes -14.
int ScaleFontMetric(int value, int dpi) { return MulDivRounded(value, dpi, 96); }

// The product is formed in long long so that value * numerator cannot overflow int. Rounding adds
// half the divisor to the magnitude: 5 / 2 gives 3, and -5 / 2 gives -3.
int MulDivRounded(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const long long product = static_cast<long long>(value) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  const long long magnitude = std::llabs(product);
  const long long divisor = std::llabs(static_cast<long long>(denominator));
  const long long quotient = (magnitude + divisor / 2) / divisor;
  // A magnitude beyond int also yields -1, whatever its sign.
  if (quotient > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(negative ? -quotient : quotient);
}

int MessageBoxIconOrdinal(std::uint32_t type) {
  // Only the four exact icon values match; any other value of bits 4-7, such as 0x50, shows no
  // icon.
  switch (type & kIconMask) {
    case kMbIconError: return 32513;        // IDI_HAND
    case kMbIconQuestion: return 32514;     // IDI_QUESTION
    case kMbIconExclamation: return 32515;  // IDI_EXCLAMATION
    case kMbIconInformation: return 32516;  // IDI_ASTERISK
    default: return 0;
  }
}

const char16_t* MessageBoxFallbackLabel(int buttonId) {
  switch (buttonId) {
    case kIdOk: return u"OK";
    case kIdCancel: return u"Cancel";
    case kIdAbort: return u"&Abort";
    case kIdRetry: return u"&Retry";
    case kIdIgnore: return u"&Ignore";
    case kIdYes: return u"&Yes";
    case kIdNo: return u"&No";
    case kIdTryAgain: return u"&Try Again";
    case kIdContinue: return u"&Continue";
    default: return u"";
  }
}

MessageBoxLayout LayOutMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t type,
                                  const MessageBoxMetrics& metrics, const MeasureMessageText& measure) {
  MessageBoxLayout layout;
  // Null inputs become empty so that the search and the template strings never read through null.
  layout.text = text != nullptr ? text : u"";
  layout.caption = caption != nullptr ? caption : u"";
  // The match is case-sensitive, so "<A>" does not count as a link.
  layout.hasLink = std::u16string_view(layout.text).find(u"<a>") != std::u16string_view::npos ? 1 : 0;

  // Buttons, and what the close button and Esc give.
  const MessageBoxButtons set = ButtonsOfStyle(type);
  layout.buttonCount = set.count;
  bool hasCancel = false;
  for (int i = 0; i < set.count; ++i) {
    layout.buttons[i].id = set.ids[i];
    hasCancel = hasCancel || set.ids[i] == kIdCancel;
  }
  if (set.count == 1 && set.ids[0] == kIdOk) {
    // The button bits are cleared, so the type reads as MB_OK whatever set 7-15 it carried.
    layout.type = type & ~kButtonSetMask;  // 7-15 included: they are shown as an OK box
    layout.closeResult = kIdOk;
  } else {
    // For example, MB_YESNO (0x4) becomes 0x5, while MB_RETRYCANCEL (0x5) is unchanged.
    layout.type = type | 0x1;
    layout.closeResult = hasCancel ? kIdCancel : 0;
  }
  // An index beyond the set makes the first button the default, as the system box does.
  layout.defaultButton = static_cast<std::uint16_t>(DefaultButtonIndexOfStyle(type));

  // With two buttons the offsets are 115, 60 and 5. Button i then sits at dialogCx - offsets[i],
  // so the right edge of the row is 10 units from the dialog's edge. The array holds up to three
  // buttons plus this trailing entry.
  layout.buttonOffsets[layout.buttonCount] = kButtonGap;
  for (int i = layout.buttonCount - 1; i >= 0; --i) {
    layout.buttonOffsets[i] = layout.buttonOffsets[i + 1] + kButtonWidth + kButtonGap;
  }

  DialogBaseUnits base = metrics.baseUnits;
  // A zero base unit would make every conversion return 0.
  if (base.x < 1 || base.y < 1) base = kSystemFontBaseUnits;
  const auto toPixelsX = [&](int units) { return HorizontalUnitsToPixels(units, base.x); };
  const auto toPixelsY = [&](int units) { return VerticalUnitsToPixels(units, base.y); };
  const auto toUnitsX = [&](int pixels) { return PixelsToHorizontalUnits(pixels, base.x); };
  const auto toUnitsY = [&](int pixels) { return PixelsToVerticalUnits(pixels, base.y); };

  const bool hasIcon = MessageBoxIconOrdinal(type) != 0;
  const int textLeft = hasIcon ? kTextLeftWithIcon : kTextLeftNoIcon;
  const int iconHeight = hasIcon ? metrics.iconHeight : 0;
  // The horizontal margins left and right of the text, in pixels.
  const int side = toPixelsX(textLeft + kTextRightMargin);
  const ScreenRect& work = metrics.workArea;
  const int workWidth = work.right - work.left;
  const int workHeight = work.bottom - work.top;
  // The client area is kept wide enough for the caption text and two caption buttons.
  const int captionMin = metrics.captionWidth + 2 * metrics.captionButtonWidth;
  // For example, two buttons at baseX 8: 115 units give 230 pixels, and 5 units add 10, for 240.
  const int rowMin = toPixelsX(layout.buttonOffsets[0]) + toPixelsX(kButtonGap);

  // At baseX 8 and a 1920-pixel work area, the candidates are 556, 1200, 1440 and 1680 pixels.
  const int candidates[] = {toPixelsX(kFirstWindowWidth), (5 * workWidth + 4) / 8, (6 * workWidth + 4) / 8,
                            (7 * workWidth + 4) / 8};
  int clientWidth = 0;
  int textWidth = 0;
  int textHeight = 0;
  int contentHeight = 0;
  for (const int windowWidth : candidates) {
    const int limit = windowWidth - 2 * metrics.dialogFrameX;
    const TextExtent measured = measure(limit - side);
    // The text width plus margins is raised to the caption minimum and capped at the window limit.
    // The button row can still push it past that limit.
    clientWidth = std::max(std::min(limit, std::max(measured.width + side, captionMin)), rowMin);
    textWidth = clientWidth - side;
    // When clamping changed the width, the text re-wraps, so its height is measured again at the
    // final width.
    textHeight = textWidth != measured.width ? measure(textWidth).height : measured.height;
    contentHeight = std::max(iconHeight, textHeight) + toPixelsY(kHeightBelowText);
    const int windowHeight = contentHeight + 2 * metrics.dialogFrameY + metrics.captionHeight;
    // If no candidate fits, the values from the widest candidate stand, even though the box is
    // taller than the work area.
    if (windowHeight <= workHeight) break;
  }

  layout.textX = textLeft;
  layout.textY = kTextTop;
  // A text shorter than the icon is moved down by half the difference.
  if (textHeight < iconHeight) layout.textY += toUnitsY((iconHeight - textHeight) / 2);  // centred on the icon
  layout.textCx = toUnitsX(textWidth);
  layout.textCy = toUnitsY(textHeight);
  layout.dialogCx = toUnitsX(clientWidth);
  layout.dialogCy = toUnitsY(contentHeight);

  // The window rectangle (client, caption above it, frame around both) centred in the
  // work area.
  const int windowLeft = -metrics.dialogFrameX;
  const int windowTop = -metrics.captionHeight - metrics.dialogFrameY;
  const int windowRight = toPixelsX(layout.dialogCx) + metrics.dialogFrameX;
  const int windowBottom = toPixelsY(layout.dialogCy) + metrics.dialogFrameY;
  // Centres the whole window: (left + right - window width) / 2 gives its left edge in pixels,
  // which is then converted to units.
  layout.dialogX = toUnitsX((work.left + work.right - windowRight + windowLeft) / 2);
  layout.dialogY = toUnitsY((work.top + work.bottom - windowBottom + windowTop) / 2);

  layout.paintWidth = clientWidth;
  layout.bandTop = toPixelsY(layout.dialogCy - kButtonBandFromBottom);
  // Paint positions are kept in 96-DPI pixels. At an owner DPI of 144, a client width of 600
  // becomes 400.
  if (metrics.ownerDpi != 96 && metrics.ownerDpi != 0) {
    layout.paintWidth = MulDivRounded(layout.paintWidth, 96, metrics.ownerDpi);
    layout.bandTop = MulDivRounded(layout.bandTop, 96, metrics.ownerDpi);
  }
  return layout;
}

std::vector<std::uint8_t> BuildMessageBoxTemplate(const MessageBoxLayout& layout) {
  const int iconOrdinal = MessageBoxIconOrdinal(layout.type);
  TemplateWriter out;

  // DLGTEMPLATE: style, extended style, item count, x, y, cx, cy; then menu, class,
  // title and, for DS_SETFONT, the point size (0x7FFF is followed by no typeface).
  out.Dword(kDialogStyle);
  out.Dword(0);
  // One item per button, one for the text, and one more for the icon when the type has one.
  out.Word(static_cast<std::uint16_t>(layout.buttonCount + 1 + (iconOrdinal != 0 ? 1 : 0)));
  out.Short(layout.dialogX);
  out.Short(layout.dialogY);
  out.Short(layout.dialogCx);
  out.Short(layout.dialogCy);
  // No menu, and the default dialog class.
  out.Word(0);
  out.Word(0);
  out.String(layout.caption);
  out.Word(kMessageBoxFontPoints);

  for (int i = 0; i < layout.buttonCount; ++i) {
    std::uint32_t style = kButtonStyle;
    // WS_GROUP on the first button starts the group that holds the button row.
    if (i == 0) style |= kWsGroup;
    if (i == layout.defaultButton) style |= kBsDefPushButton;
    // Buttons sit at dialogCx - offset horizontally, 20 units above the bottom.
    out.ItemHeader(style, layout.dialogCx - layout.buttonOffsets[i], layout.dialogCy - kButtonRowFromBottom,
                   kButtonWidth, kButtonHeight,
                   layout.buttons[i].id);
    out.Ordinal(kButtonClassAtom);
    out.String(layout.buttons[i].label);
    // The template places the button's label from layout.buttons, so labels must be set before
    // this call.
    out.Word(0);  // no creation data
  }

  if (iconOrdinal != 0) {
    // A zero size lets the SS_ICON static take the icon's own size.
    out.ItemHeader(kIconStyle, kIconLeft, kIconTop, 0, 0, kMessageBoxIconId);
    out.Ordinal(kStaticClassAtom);
    // The icon is named by its ordinal as the control's window text.
    out.Ordinal(static_cast<std::uint16_t>(iconOrdinal));
    out.Word(0);
  }

  if (layout.hasLink != 0) {
    out.ItemHeader(kLinkStyle, layout.textX, layout.textY, layout.textCx, layout.textCy, kMessageBoxLinkId);
    // SysLink has no predefined class atom, so its class is written by name.
    out.String(u"SysLink");
  } else {
    out.ItemHeader(kStaticTextStyle, layout.textX, layout.textY, layout.textCx, layout.textCy,
                   kMessageBoxStaticTextId);
    out.Ordinal(kStaticClassAtom);
  }
  // The text becomes the control's window text, and the link control parses the "<a>" tags from
  // it.
  out.String(layout.text);
  // No creation data, which ends the last item.
  out.Word(0);
  return out.Take();
}

}  // namespace nimbrova

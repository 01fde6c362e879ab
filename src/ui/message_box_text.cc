/*
 * Turns a message-box style word into its buttons, default button and cancel-like button, and uses
 * them to run the box as text. ButtonsOfStyle underlies every other function here.
 * RenderMessageBox draws the caption, an icon word, the text without link tags and the button
 * labels. MessageBoxPrompt lists the labels in lower case without blanks, which is the same form
 * ParseMessageBoxAnswer compares typed answers against, so each listed word maps back to its
 * button id.
 */
#include "ui/message_box_text.h"

#include "common/strings.h"
#include "ui/message_box.h"

#include <cctype>

namespace nimbrova {

namespace {

// The low four bits pick the button set, bits 4 to 7 the icon, and bits 8 to 11 the index of the
// default button.
constexpr std::uint32_t kButtonSetMask = 0xF;
constexpr std::uint32_t kIconMask = 0xF0;
constexpr std::uint32_t kDefaultButtonShift = 8;
constexpr std::uint32_t kDefaultButtonMask = 0xF;

bool HasButton(const MessageBoxButtons& buttons, int id) {
  for (int i = 0; i < buttons.count; ++i) {
    if (buttons.ids[i] == id) return true;
  }
  return false;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Lower case without blanks: "Try Again" and "try again" both become "tryagain".
std::string Normalize(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == ' ' || c == '\t') continue;
    result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return result;
}

std::string LowerLabel(int id) { return Normalize(ButtonLabel(id)); }

}  // namespace

// Unused id slots are 0, and any value outside the six named sets gives a single OK button.
MessageBoxButtons ButtonsOfStyle(std::uint32_t style) {
  switch (style & kButtonSetMask) {
    case kMbOkCancel:
      return {2, {kIdOk, kIdCancel, 0}};
    case kMbAbortRetryIgnore:
      return {3, {kIdAbort, kIdRetry, kIdIgnore}};
    case kMbYesNoCancel:
      return {3, {kIdYes, kIdNo, kIdCancel}};
    case kMbYesNo:
      return {2, {kIdYes, kIdNo, 0}};
    case kMbRetryCancel:
      return {2, {kIdRetry, kIdCancel, 0}};
    case kMbCancelTryContinue:
      return {3, {kIdCancel, kIdTryAgain, kIdContinue}};
    default:
      return {1, {kIdOk, 0, 0}};
  }
}

// An index at or past the set's count falls back to the first button, so a two-button set asking
// for index 2 defaults to 0.
int DefaultButtonIndexOfStyle(std::uint32_t style) {
  const std::uint32_t index = (style >> kDefaultButtonShift) & kDefaultButtonMask;
  return index < static_cast<std::uint32_t>(ButtonsOfStyle(style).count) ? static_cast<int>(index) : 0;
}

int DefaultButtonOfStyle(std::uint32_t style) { return ButtonsOfStyle(style).ids[DefaultButtonIndexOfStyle(style)]; }

// Cancel is preferred, then No, then Abort, otherwise OK: Yes/No/Cancel gives Cancel, Yes/No gives
// No, Abort/Retry/Ignore gives Abort.
int SafeButtonOfStyle(std::uint32_t style) {
  const MessageBoxButtons buttons = ButtonsOfStyle(style);
  if (HasButton(buttons, kIdCancel)) return kIdCancel;
  if (HasButton(buttons, kIdNo)) return kIdNo;
  if (HasButton(buttons, kIdAbort)) return kIdAbort;
  return kIdOk;
}

// Unknown ids give an empty string rather than null, so the string concatenations below never
// receive a null pointer.
const char* ButtonLabel(int buttonId) {
  switch (buttonId) {
    case kIdOk: return "OK";
    case kIdCancel: return "Cancel";
    case kIdAbort: return "Abort";
    case kIdRetry: return "Retry";
    case kIdIgnore: return "Ignore";
    case kIdYes: return "Yes";
    case kIdNo: return "No";
    case kIdTryAgain: return "Try Again";
    case kIdContinue: return "Continue";
    default: return "";
  }
}

const char* IconWord(std::uint32_t style) {
  switch (style & kIconMask) {
    case kMbIconError: return "Error";
    case kMbIconQuestion: return "Question";
    case kMbIconExclamation: return "Warning";
    case kMbIconInformation: return "Information";
    default: return nullptr;
  }
}

// Drops "<a>", "<a ...>" and "</a>" tags, comparing the letter after FoldAsciiLower, by skipping
// from '<' to the first '>': "See <a href=x>page</a>." becomes "See page.". "<ab>" is kept because
// the third character is neither '>' nor a blank.
std::u16string StripLinkMarkup(std::u16string_view text) {
  std::u16string result;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::u16string_view rest = text.substr(i);
    const bool opening = rest.size() >= 3 && rest[0] == u'<' && FoldAsciiLower(rest[1]) == u'a' &&
                         (rest[2] == u'>' || rest[2] == u' ');
    const bool closing = rest.size() >= 4 && rest[0] == u'<' && rest[1] == u'/' &&
                         FoldAsciiLower(rest[2]) == u'a' && rest[3] == u'>';
    if (opening || closing) {
      const std::size_t end = rest.find(u'>');
      if (end == std::u16string_view::npos) {  // not a tag: shown as it is
        result.append(rest);
        break;
      }
      i += end + 1;
      continue;
    }
    result.push_back(text[i]);
    ++i;
  }
  return result;
}

// Produces "+- Caption (Icon)", then one "| line" per text line, then "+- [OK] [Cancel]"; an empty
// caption leaves the top line as "+-", and null text yields one bare "|" line.
std::string RenderMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style) {
  std::string box = "+-";
  const std::string captionText = Utf16ToUtf8(caption != nullptr ? caption : u"");
  if (!captionText.empty()) box += " " + captionText;
  if (const char* icon = IconWord(style)) box += std::string(" (") + icon + ")";
  box += "\n";

  // Each line of the text behind a bar; "\r\n" and a lone "\r" end a line like "\n".
  const std::string body = Utf16ToUtf8(StripLinkMarkup(text != nullptr ? text : u""));
  std::string line;
  auto flush = [&] {
    box += line.empty() ? "|\n" : "| " + line + "\n";
    line.clear();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      flush();
      // Consumes the '\n' of a "\r\n" pair so that pair ends only one line.
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (body[i] == '\n') {
      flush();
    } else {
      line.push_back(body[i]);
    }
  }
  // Runs even after a final line break, so text ending in "\n" gets a trailing bare "|" line.
  flush();

  box += "+-";
  const MessageBoxButtons buttons = ButtonsOfStyle(style);
  for (int i = 0; i < buttons.count; ++i) box += std::string(" [") + ButtonLabel(buttons.ids[i]) + "]";
  box += "\n";
  return box;
}

// A blank answer picks the default button; an exact label wins at once; otherwise a prefix
// matching exactly one label wins and any other case gives 0. With Cancel/Try Again/Continue, "t"
// gives Try Again, while "c" matches both Cancel and Continue and gives 0.
int ParseMessageBoxAnswer(std::string_view answer, std::uint32_t style) {
  const std::string wanted = Normalize(Trim(answer));
  if (wanted.empty()) return DefaultButtonOfStyle(style);
  const MessageBoxButtons buttons = ButtonsOfStyle(style);
  int match = 0;
  int matches = 0;
  for (int i = 0; i < buttons.count; ++i) {
    const std::string label = LowerLabel(buttons.ids[i]);
    if (label == wanted) return buttons.ids[i];
    if (label.starts_with(wanted)) {
      match = buttons.ids[i];
      ++matches;
    }
  }
  return matches == 1 ? match : 0;
}

// For Yes/No/Cancel with default index 0 this yields "Answer (yes/no/cancel) [yes]: ".
std::string MessageBoxPrompt(std::uint32_t style) {
  const MessageBoxButtons buttons = ButtonsOfStyle(style);
  std::string prompt = "Answer (";
  for (int i = 0; i < buttons.count; ++i) {
    if (i > 0) prompt += "/";
    prompt += LowerLabel(buttons.ids[i]);
  }
  prompt += ") [" + LowerLabel(DefaultButtonOfStyle(style)) + "]: ";
  return prompt;
}

}  // namespace nimbrova

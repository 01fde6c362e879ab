/*
 * Splits a share path into the server name and the folder a connection is made to, each clipped to
 * a maximum number of UTF-16 units. A null path behaves as empty.
 */
#include "ui/login_dialog.h"

#include <algorithm>

namespace nimbrova {

namespace {

constexpr std::size_t kMaxServerUnits = 127;
constexpr std::size_t kMaxConnectionUnits = 255;

}  // namespace

std::u16string ShareServerName(const char16_t* path) {
  const std::u16string text(path != nullptr ? path : u"");
  // Anything not starting with two backslashes has no server.
  if (text.size() < 2 || text[0] != u'\\' || text[1] != u'\\') return {};
  const std::size_t end = text.find(u'\\', 2);
  if (end == std::u16string::npos) return {};
  // For "\\server\share", end is 8, so substr(2, 6) is "server".
  return text.substr(2, std::min(end - 2, kMaxServerUnits));
}

std::u16string ShareConnectionName(const char16_t* path) {
  const std::u16string text(path != nullptr ? path : u"");
  const std::size_t last = text.rfind(u'\\');
  if (last == std::u16string::npos) return {};
  // For "\\server" the last backslash is at 1, giving the single backslash "\".
  return text.substr(0, std::min(last, kMaxConnectionUnits));
}

}  // namespace nimbrova

// An INI-style text as the private-profile service of Windows reads it
// (GetPrivateProfileStringA), parsed once and indexed, so that a control file of many
// thousand entries is read in one pass and each lookup costs one hash probe.
//
// What the service does and this reader does alike:
// - "[name]" opens a section; the name runs to the line's last ']' and is trimmed.
// - "key=value": the key is trimmed, the value has its leading and trailing blanks
//   removed and one pair of enclosing quotes (double or single) taken off; a line
//   without '=' is a key with an empty value.
// - Section and key names compare without regard to case (ASCII).
// - Of two sections of one name the first counts, and of two keys in a section the
//   first; lines before the first section, lines starting with ';' and lines that are
//   not understood are skipped.
// - A lookup copies at most kProfileValueBytes - 1 bytes of the value, as the service
//   does into a buffer of kProfileValueBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nimbrova {

// The buffer every value of a control file is fetched into, NUL included.
inline constexpr std::size_t kProfileValueBytes = 256;

class IniFile {
 public:
  // Takes the whole text; the values refer to the copy kept here.
  explicit IniFile(std::string text);
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // The value of key in section, at most kProfileValueBytes - 1 bytes of it, or
  // fallback when the section or the key is absent.
  std::string_view Get(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  bool HasSection(std::string_view section) const;

 private:
  using Keys = std::unordered_map<std::string, std::string_view>;
  void Parse();
  std::string text_;
  std::unordered_map<std::string, Keys> sections_;
};

// strtoul as the Windows C runtime has it (unsigned long of 32 bits): leading blanks
// skipped, an optional sign (a minus negates), in base 16 an optional 0x prefix, then
// the digits of the base. Nothing to convert gives 0; a value past 32 bits gives
// 0xFFFFFFFF. *end (when given) is where the conversion stopped: 0 when nothing was
// converted.
std::uint32_t ParseUnsigned32(std::string_view text, int base, std::size_t* end = nullptr);

}  // namespace nimbrova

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
#include <vector>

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
  // The keys lie in text_ order, each section's in one run. A section of a few keys is
  // searched along its run; the keys of larger sections ([CDText] has thousands) go into
  // an open-addressing hash table. Names are hashed and compared without regard to case,
  // so that neither indexing nor a lookup allocates per name.
  struct Key {
    std::string_view name;
    std::string_view value;
    std::uint32_t hash;
  };
  struct Section {
    std::string_view name;
    std::uint32_t hash;
    std::uint32_t firstKey;
    std::uint32_t endKey;
  };
  void Parse();
  void Index(std::vector<Section> raw);
  // The index of a section or a key, or kNone.
  std::uint32_t FindSection(std::string_view name, std::uint32_t hash) const;
  std::uint32_t FindKey(std::uint32_t section, std::string_view name) const;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::string text_;
  std::vector<Key> keys_;
  std::vector<Section> sections_;
  std::vector<std::uint32_t> sectionSlots_;  // index + 1 of a section; 0 free
  std::vector<std::uint32_t> keySlots_;      // index + 1 of a key of a large section; 0 free
};

// strtoul as the Windows C runtime has it (unsigned long of 32 bits): leading blanks
// skipped, an optional sign (a minus negates), in base 16 an optional 0x prefix, then
// the digits of the base. Nothing to convert gives 0; a value past 32 bits gives
// 0xFFFFFFFF. *end (when given) is where the conversion stopped: 0 when nothing was
// converted.
std::uint32_t ParseUnsigned32(std::string_view text, int base, std::size_t* end = nullptr);

}  // namespace nimbrova

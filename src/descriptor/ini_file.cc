/*
 * Splits the text into lines, trims each, and records sections and keys as views into the kept
 * copy of the text. It then builds lookup tables once, so that Get and HasSection only hash a name
 * and probe. Parse runs from the constructor and hands its raw sections to Index. Index keeps the
 * first section of each name in an open-addressing table, and puts the keys of sections with more
 * than kLinearKeys keys into a second table keyed by name and section index. ParseUnsigned32
 * stands apart: callers apply it to the values they fetch.
 */
#include "descriptor/ini_file.h"

#include <algorithm>
#include <utility>

namespace nimbrova {

namespace {

// '\n' is absent because lines are split at it first; '\r' is here so that CRLF line ends are
// trimmed away.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the name folded to lower case, from a seed, with a final mix so that the
// low bits the tables index by depend on every bit of the seed and the name.
std::uint32_t FoldedHash(std::string_view name, std::uint32_t seed = 2166136261u) {
  std::uint32_t hash = seed;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 16777619u;
  // The shifts and multiplies fold the high bits into the low ones, which are the only bits a mask
  // such as 15 keeps.
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  hash *= 0xC2B2AE35u;
  return hash ^ (hash >> 16);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// A key's slot in the table of large sections: its name's hash mixed with its section.
std::uint32_t SeededHash(std::uint32_t hash, std::uint32_t section) {
  // Mixing in the section index gives one key name, such as "Entry 1", a different slot in each
  // large section, so sections that share key names do not pile onto one probe chain.
  std::uint32_t mixed = hash ^ (section * 0x9E3779B1u);
  mixed ^= mixed >> 15;
  mixed *= 0x2C1B3C6Du;
  return mixed ^ (mixed >> 12);
}

// Sections of at most this many keys are searched along their run of keys.
constexpr std::uint32_t kLinearKeys = 32;

// A table of at least twice as many slots as entries, a power of two.
std::vector<std::uint32_t> Slots(std::size_t entries) {
  // Example: 100 entries need 200 slots, so size doubles 16, 32, 64, 128, 256. Since at most half
  // the slots are ever used, every probe reaches a free slot and ends.
  std::size_t size = 16;
  while (size < 2 * entries) size *= 2;
  return std::vector<std::uint32_t>(size, 0);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

IniFile::IniFile(std::string text) : text_(std::move(text)) { Parse(); }

void IniFile::Parse() {
  std::vector<Section> raw;
  const std::string_view all(text_);
  keys_.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = Trim(all.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The last ']' closes the name, so "[a]b]" names "a]b". A '[' line without ']' is skipped,
      // and the keys after it stay with the section before it.
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      if (!raw.empty()) raw.back().endKey = static_cast<std::uint32_t>(keys_.size());
      const std::string_view name = Trim(line.substr(1, close - 1));
      const auto first = static_cast<std::uint32_t>(keys_.size());
      raw.push_back({name, FoldedHash(name), first, first});
      continue;
    }
    if (raw.empty()) continue;
    const std::size_t equals = line.find('=');
    // Without '=', equals is npos and substr takes the whole line as the name, with an empty
    // value. A line such as "=x" gives an empty name and is dropped at the push below.
    const std::string_view name = Trim(line.substr(0, equals));
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = Trim(line.substr(equals + 1));
      // Example: "'x'" loses its quotes, while "\"open" and a lone "'" keep theirs, because the
      // closing quote or the size test fails.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
    }
    if (!name.empty()) keys_.push_back({name, value, FoldedHash(name)});
  }
  if (!raw.empty()) raw.back().endKey = static_cast<std::uint32_t>(keys_.size());
  Index(std::move(raw));
}

void IniFile::Index(std::vector<Section> raw) {
  // Of two sections of one name the first counts; the keys of the second stay unreachable.
  sectionSlots_ = Slots(raw.size());
  sections_.reserve(raw.size());
  std::size_t largeKeys = 0;
  for (const Section& section : raw) {
    // A hit here means an earlier section of the same name, so this one is not indexed.
    if (FindSection(section.name, section.hash) != kNone) continue;
    const std::size_t mask = sectionSlots_.size() - 1;
    std::size_t slot = section.hash & mask;
    while (sectionSlots_[slot] != 0) slot = (slot + 1) & mask;
    sections_.push_back(section);
    sectionSlots_[slot] = static_cast<std::uint32_t>(sections_.size());
    if (section.endKey - section.firstKey > kLinearKeys) largeKeys += section.endKey - section.firstKey;
  }
  keySlots_ = Slots(largeKeys);
  for (std::uint32_t s = 0; s < sections_.size(); ++s) {
    const Section& section = sections_[s];
    if (section.endKey - section.firstKey <= kLinearKeys) continue;
    for (std::uint32_t k = section.firstKey; k < section.endKey; ++k) {
      // The lookup runs against the table as built so far, so a repeated name in one section finds
      // its earlier key and is dropped.
      if (FindKey(s, keys_[k].name) != kNone) continue;  // the first of two keys counts
      const std::size_t mask = keySlots_.size() - 1;
      std::size_t slot = SeededHash(keys_[k].hash, s) & mask;
      while (keySlots_[slot] != 0) slot = (slot + 1) & mask;
      keySlots_[slot] = k + 1;
    }
  }
}

std::uint32_t IniFile::FindSection(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = sectionSlots_.size() - 1;
  for (std::size_t slot = hash & mask; sectionSlots_[slot] != 0; slot = (slot + 1) & mask) {
    const Section& s = sections_[sectionSlots_[slot] - 1];
    if (s.hash == hash && SameName(s.name, name)) return sectionSlots_[slot] - 1;
  }
  return kNone;
}

std::uint32_t IniFile::FindKey(std::uint32_t section, std::string_view name) const {
  const Section& s = sections_[section];
  const std::uint32_t hash = FoldedHash(name);
  if (s.endKey - s.firstKey <= kLinearKeys) {
    for (std::uint32_t k = s.firstKey; k < s.endKey; ++k) {
      if (keys_[k].hash == hash && SameName(keys_[k].name, name)) return k;
    }
    return kNone;
  }
  const std::size_t mask = keySlots_.size() - 1;
  for (std::size_t slot = SeededHash(hash, section) & mask; keySlots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint32_t k = keySlots_[slot] - 1;
    // The key table is shared by all large sections, so a hit counts only when k lies in this
    // section's run.
    if (k >= s.firstKey && k < s.endKey && keys_[k].hash == hash && SameName(keys_[k].name, name)) return k;
  }
  return kNone;
}

bool IniFile::HasSection(std::string_view section) const {
  return FindSection(section, FoldedHash(section)) != kNone;
}

std::string_view IniFile::Get(std::string_view section, std::string_view key, std::string_view fallback) const {
  const std::uint32_t s = FindSection(section, FoldedHash(section));
  if (s == kNone) return fallback;
  const std::uint32_t k = FindKey(s, key);
  if (k == kNone) return fallback;
  // Example: a value of 300 bytes comes back as its first 255.
  return keys_[k].value.substr(0, kProfileValueBytes - 1);
}

std::uint32_t ParseUnsigned32(std::string_view text, int base, std::size_t* end) {
  std::size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The prefix is taken only when a hex digit follows it, so "0x" alone converts just the "0" and
  // sets *end to 1.
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      DigitValue(text[i + 2]) < 16) {
    i += 2;
  }
  const std::size_t digitsStart = i;
  std::uint64_t value = 0;
  bool overflow = false;
  while (i < text.size() && DigitValue(text[i]) < base) {
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(DigitValue(text[i]));
    // Clamping keeps value * base inside 64 bits however many digits follow. The loop still runs
    // to the last digit, so *end covers them all: "99999999999999999999" ends at 20.
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
    ++i;
  }
  if (i == digitsStart) {
    if (end != nullptr) *end = 0;
    return 0;
  }
  if (end != nullptr) *end = i;
  // An overflow gives 0xFFFFFFFF even with a minus, as in "-99999999999". Otherwise "-1" negates
  // to 0u - 1 = 0xFFFFFFFF.
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace nimbrova

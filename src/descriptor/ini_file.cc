#include "descriptor/ini_file.h"

#include <utility>

namespace nimbrova {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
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
  const std::string_view all(text_);
  Keys* current = nullptr;
  // Keys of a second section of a name already seen are read into this and forgotten.
  Keys ignored;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = Trim(all.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      auto [it, added] = sections_.try_emplace(Folded(Trim(line.substr(1, close - 1))));
      current = added ? &it->second : &ignored;
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = Trim(line.substr(equals + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
    }
    if (key.empty()) continue;
    current->try_emplace(Folded(key), value);
  }
}

bool IniFile::HasSection(std::string_view section) const { return sections_.contains(Folded(section)); }

std::string_view IniFile::Get(std::string_view section, std::string_view key, std::string_view fallback) const {
  const auto s = sections_.find(Folded(section));
  if (s == sections_.end()) return fallback;
  const auto k = s->second.find(Folded(key));
  if (k == s->second.end()) return fallback;
  return k->second.substr(0, kProfileValueBytes - 1);
}

std::uint32_t ParseUnsigned32(std::string_view text, int base, std::size_t* end) {
  std::size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      DigitValue(text[i + 2]) < 16) {
    i += 2;
  }
  const std::size_t digitsStart = i;
  std::uint64_t value = 0;
  bool overflow = false;
  while (i < text.size() && DigitValue(text[i]) < base) {
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(DigitValue(text[i]));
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
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace nimbrova

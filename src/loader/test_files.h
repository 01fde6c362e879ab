// Files made by the image tests in a folder of their own, removed at the end.
#pragma once

#include "common/strings.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbrova::testing_files {

class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("nimbrova-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
             std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::u16string WidePath(const std::string& name) const { return Utf8ToUtf16(Path(name)); }

  // Writes bytes at offsets of a file of the given size (the rest stays a hole).
  std::u16string Make(const std::string& name, std::uint64_t size,
                      const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces = {}) const {
    const std::string file = Path(name);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      for (const auto& [offset, bytes] : pieces) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      }
    }
    std::filesystem::resize_file(file, size);
    return Utf8ToUtf16(file);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace nimbrova::testing_files

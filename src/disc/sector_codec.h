#pragma once
#include <cstddef>
#include <cstdint>
namespace nimbrova {
void WriteSyncAndHeader(std::uint8_t* sector, std::int32_t lba, std::uint8_t mode);
std::uint32_t ComputeEdc(const std::uint8_t* data, std::size_t length);
void EncodeMode1Sector(std::uint8_t* sector, std::int32_t lba);
void EncodeMode2Form1Sector(std::uint8_t* sector, std::int32_t lba);
void EncodeMode2Form2Sector(std::uint8_t* sector, std::int32_t lba);
bool CheckMode1Sector(const std::uint8_t* sector);
bool CheckMode2Form1Sector(const std::uint8_t* sector);
void WriteSubchannelQ(std::uint8_t* q12, std::uint8_t control, std::uint8_t track, std::uint8_t index,
                      std::int32_t relativeSectors, std::int32_t lba);
void InterleaveSubchannel(const std::uint8_t* q12, bool p, std::uint8_t* raw96);
void ScrambleSector(std::uint8_t* sector);
}

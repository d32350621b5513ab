// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), the check sum of the archive format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Continues a CRC-32 over `size` more bytes; start with `crc` = 0. The CRC of "123456789"
// is 0xCBF43926.
[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32 of `bytes`.
[[nodiscard]] std::uint32_t crc32(std::string_view bytes);

// The console's two firmware images: finding them in the frontend's system
// directory, validating them and fingerprinting them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace quillon {

inline constexpr const char* kFirmwareDirectoryName = "quillon";
inline constexpr const char* kInternalRomFileName = "spg290.bin";
inline constexpr const char* kInternalRomName = "internal ROM";
inline constexpr std::uint32_t kInternalRomSize = 0x8000;
inline constexpr const char* kBiosFileName = "hyperscan.bin";
inline constexpr const char* kBiosName = "BIOS ROM";
inline constexpr std::uint32_t kBiosSize = 0x100000;

inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// 64-bit FNV-1a over `bytes`, continuing from `hash`.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnvOffsetBasis);

struct FirmwareSet {
  std::vector<std::uint8_t> internal_rom;
  std::vector<std::uint8_t> bios;
  std::uint64_t fingerprint = 0;

  // Checks sizes and blank dumps (internal ROM first) and fingerprints the
  // images.
  static CoreResult<FirmwareSet> from_images(std::vector<std::uint8_t> internal_rom,
                                             std::vector<std::uint8_t> bios);
};

// Finds "quillon/spg290.bin" and "quillon/hyperscan.bin" under the system
// directory, reads both and validates them.
Expected<FirmwareSet, FirmwareError> load_firmware(std::string_view system_directory);

// The message shown when the firmware cannot be loaded. `system_directory`
// is the frontend's answer to a fresh system-directory query, if it gave one.
std::string firmware_failure_message(std::string_view error_text,
                                     const std::optional<std::string>& system_directory);

}  // namespace quillon

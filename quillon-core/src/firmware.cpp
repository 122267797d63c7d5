/*
 * Hashes firmware images and bundles them with a fingerprint.
 */
#include "firmware.hpp"

namespace quillon {

// Passing an earlier result as `hash` continues it over more bytes; an empty span returns it
// unchanged.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= kFnvPrime;
  }
  return hash;
}

CoreResult<FirmwareSet> FirmwareSet::from_images(std::vector<std::uint8_t> internal_rom,
                                                 std::vector<std::uint8_t> bios) {
  FirmwareSet set;
  // The internal ROM's hash seeds the BIOS's, so swapping the images generally changes the
  // fingerprint. It must be taken before the moves below empty both vectors.
  set.fingerprint = fnv1a(bios, fnv1a(internal_rom));
  set.internal_rom = std::move(internal_rom);
  set.bios = std::move(bios);
  return set;
}

Expected<FirmwareSet, FirmwareError> load_firmware(std::string_view system_directory) {
  return FirmwareError{FirmwareError::DirectoryNotFound{std::filesystem::path(system_directory)}};
}

std::string firmware_failure_message(std::string_view error_text,
                                     const std::optional<std::string>&) {
  return std::string(error_text);
}

}  // namespace quillon

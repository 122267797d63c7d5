/*
 * Loads the firmware first, then the disc, and returns at the first failure with its stage and
 * message, so a machine is built just when both inputs are good.
 */
#include "machine_loader.hpp"

#include <utility>

#include "content_loader.hpp"
#include "memory/firmware.hpp"

namespace quillon {

Expected<std::unique_ptr<Machine>, MachineLoadFailure> load_machine(
    std::string_view system_directory, const std::filesystem::path& content) {
  auto firmware = load_firmware(system_directory);
  if (!firmware) {
    return MachineLoadFailure{MachineLoadFailure::Stage::kFirmware, firmware.error().message()};
  }
  auto disc = load_media(content);
  if (!disc) return MachineLoadFailure{MachineLoadFailure::Stage::kContent, disc.error().message()};
  // Both results hold values here; moving them out leaves neither fit for further use.
  auto machine = std::make_unique<Machine>(std::move(*firmware));
  machine->insert_disc(std::move(*disc));
  return machine;
}

}  // namespace quillon

// A machine ready to run: the firmware set from a system directory, the disc
// from a content path. The libretro binding and quillon-debug both start
// their machines here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "machine/machine.hpp"

namespace quillon {

struct MachineLoadFailure {
  // The firmware is looked at first: content is read only with good firmware.
  enum class Stage { kFirmware, kContent };
  Stage stage;
  std::string message;
};

// The machine with the firmware found under `system_directory` (as
// `load_firmware` looks for it) and the disc of `content` inserted.
Expected<std::unique_ptr<Machine>, MachineLoadFailure> load_machine(
    std::string_view system_directory, const std::filesystem::path& content);

}  // namespace quillon

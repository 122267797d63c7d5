// Packs each frontend controller port into the console's controller word.
#pragma once

#include <libretro.h>

#include <array>
#include <cstdint>

namespace quillon {

// Reads ports 0 and 1 through the input-state callback (16 queries per port,
// in a fixed order). Without a callback both words are at rest, 0x7F7F0000.
std::array<std::uint32_t, 2> read_controllers(retro_input_state_t input_state);

}  // namespace quillon

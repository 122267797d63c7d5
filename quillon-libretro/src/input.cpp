/*
 * Queries two frontend ports and packs each into a 32-bit word: buttons in bits 0-9, the X
 * position in bits 16-23 and Y in bits 24-31. read_controllers calls read_port once for each port,
 * and read_port merges stick and D-pad through axis_position. Nothing is kept between calls.
 */
#include "input.hpp"

#include "machine/machine.hpp"

namespace quillon {
namespace {

// Libretro joypad ids in the order of the controller word's button bits 0-9.
constexpr unsigned kButtonIds[] = {
    RETRO_DEVICE_ID_JOYPAD_X,  RETRO_DEVICE_ID_JOYPAD_START, RETRO_DEVICE_ID_JOYPAD_SELECT,
    RETRO_DEVICE_ID_JOYPAD_L,  RETRO_DEVICE_ID_JOYPAD_R,     RETRO_DEVICE_ID_JOYPAD_L2,
    RETRO_DEVICE_ID_JOYPAD_R2, RETRO_DEVICE_ID_JOYPAD_Y,     RETRO_DEVICE_ID_JOYPAD_B,
    RETRO_DEVICE_ID_JOYPAD_A,
};

constexpr std::uint32_t kCentre = 127;

// The stick wins over the D-pad unless it rests exactly at 0; the two axes
// fall back independently.
std::uint32_t axis_position(std::int16_t value, bool toward_low, bool toward_high) {
  if (value != 0) {
    // The offset 8'355'840 is 32'768 * 255, so the sum is never negative and the cast keeps its
    // value: -32'768 gives 0, 32'767 gives 255 and 1 gives 8'356'095 / 65'535 = 127. The largest
    // sum, 16'711'425, fits in 32 bits.
    return static_cast<std::uint32_t>((std::int32_t{value} * 255 + 8'355'840) / 65'535);
  }
  // Opposite directions held together cancel out, just as if neither were held.
  if (toward_low == toward_high) return kCentre;
  return toward_low ? 0 : 255;
}

std::uint32_t read_port(retro_input_state_t input_state, unsigned port) {
  const auto query = [&](unsigned device, unsigned index, unsigned id) {
    return static_cast<std::int16_t>(input_state(port, device, index, id));
  };
  std::uint32_t word = 0;
  for (unsigned bit = 0; bit < std::size(kButtonIds); ++bit) {
    if (query(RETRO_DEVICE_JOYPAD, 0, kButtonIds[bit]) != 0) word |= 1u << bit;
  }
  const std::int16_t x =
      query(RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X);
  const std::int16_t y =
      query(RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y);
  const bool left = query(RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT) != 0;
  const bool right = query(RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT) != 0;
  const bool up = query(RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP) != 0;
  const bool down = query(RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN) != 0;
  // Bits 10-15 stay 0. Button bit 0 with X fully right and Y at rest gives 0x7FFF0001.
  word |= axis_position(x, left, right) << 16;
  word |= axis_position(y, up, down) << 24;
  return word;
}

}  // namespace

std::array<std::uint32_t, 2> read_controllers(retro_input_state_t input_state) {
  if (input_state == nullptr) return {kIdleControllerWord, kIdleControllerWord};
  const std::uint32_t port0 = read_port(input_state, 0);
  const std::uint32_t port1 = read_port(input_state, 1);
  return {port0, port1};
}

}  // namespace quillon

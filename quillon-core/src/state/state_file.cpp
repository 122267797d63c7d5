/*
 * Puts the magic and format version in front of the machine's body on saving, and checks both on
 * restoring before the remaining bytes go to the body decoder. A bad header returns before the
 * machine is touched.
 */
#include "state/state_file.hpp"

#include <algorithm>
#include <array>

#include "base/little_endian.hpp"

namespace quillon {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'U', 'I', 'L'};

}  // namespace

void save_state(const Machine& machine, std::span<std::uint8_t, kStateBytes> state) {
  std::copy(kMagic.begin(), kMagic.end(), state.begin());
  store_le32(state.data() + kMagic.size(), kStateFormatVersion);
  save_state_body(machine, state.subspan<kStateHeaderBytes, kStateBodyBytes>());
}

std::vector<std::uint8_t> save_state(const Machine& machine) {
  std::vector<std::uint8_t> state(kStateBytes);
  save_state(machine, std::span<std::uint8_t, kStateBytes>(state.data(), kStateBytes));
  return state;
}

CoreStatus check_state_header(std::span<const std::uint8_t> state) {
  // The length comes first because the magic comparison and the version load below read bytes 0 to
  // 7 unchecked.
  if (state.size() < kStateHeaderBytes) {
    return CoreError{
        CoreError::InvalidStateHeader{"the buffer is shorter than the save-state header"}};
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), state.begin())) {
    return CoreError{CoreError::InvalidStateHeader{"the buffer is not a Quillon save state"}};
  }
  const std::uint32_t version = load_le32(state.data() + kMagic.size());
  if (version != kStateFormatVersion) {
    return CoreError{CoreError::UnsupportedStateVersion{version, kStateFormatVersion}};
  }
  return {};
}

CoreStatus restore_state(Machine& machine, std::span<const std::uint8_t> state) {
  QUILLON_TRY(check_state_header(state));
  // The header check has ensured at least 8 bytes, so the offset is in range; exactly 8 leave an
  // empty body.
  return restore_state_body(machine, state.subspan(kStateHeaderBytes));
}

}  // namespace quillon

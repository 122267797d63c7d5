// What the fuzz targets make of their input bytes, shared with the program
// that writes their seed corpora, so that every seed means what it was built
// to mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "demo.hpp"
#include "machine/machine.hpp"

namespace quillon::fuzz {

using Bytes = std::vector<std::uint8_t>;

// ---- content loader: one content file, and for a CUE sheet its track ----

enum class ContentKind : std::uint8_t { kBin, kCue, kZip };

// Byte 0 picks the kind. A CUE input then holds the sheet's length as a u16
// (LE), the sheet, and the track's bytes; the others hold the file's bytes.
struct ContentInput {
  ContentKind kind = ContentKind::kBin;
  Bytes sheet;
  Bytes file;  // the BIN or ZIP file, or the CUE sheet's track
};
ContentInput decode_content(std::span<const std::uint8_t> data);
Bytes encode_content(const ContentInput& input);

// ---- firmware loader: the layout of a system directory ----

// How a name is present in its directory.
enum class EntryShape : std::uint8_t {
  kFile,       // a regular file of that name
  kMissing,    // nothing
  kDirectory,  // a directory of that name
  kOtherCase,  // a regular file whose name differs in letter case
};
// How long a firmware file is.
enum class FileLength : std::uint8_t {
  kExact,    // the image's size, filled with the pattern
  kPattern,  // exactly the pattern's bytes
  kOneMore,  // one byte more than the image's size
  kHuge,     // a sparse file of 64 MiB
};

// Bytes 0-2: the shapes of "quillon" (kDirectory is the good one, kFile a
// regular file in its place), "spg290.bin" and "hyperscan.bin";
// byte 3: the two lengths, internal ROM in bits 0-1 and BIOS in bits 2-3;
// the rest splits in two halves, the patterns the two files repeat.
struct FirmwareInput {
  EntryShape directory = EntryShape::kDirectory;
  EntryShape internal_rom = EntryShape::kFile;
  EntryShape bios = EntryShape::kFile;
  FileLength internal_length = FileLength::kExact;
  FileLength bios_length = FileLength::kExact;
  Bytes internal_pattern;
  Bytes bios_pattern;
};
FirmwareInput decode_firmware(std::span<const std::uint8_t> data);
Bytes encode_firmware(const FirmwareInput& input);

// ---- save-state restore: edits to a real state ----

// Each edit starts with an operation byte. Kind (bits 2-3) 0 writes a value of
// 1, 2, 4 or 8 bytes (bits 0-1) at a u16 index into the state's small fields
// (every field but the memories and the large register blocks), 1 cuts the
// buffer to a u32 length (modulo the state's size plus 100 spare bytes), 2
// writes one byte into the container header and the identity prefix (u8
// index, then the value), and 3 writes into a large block (u32 offset into
// the whole state, then one byte). A trailing partial edit is ignored.
struct StateEdit {
  enum class Kind : std::uint8_t { kField, kCut, kHeader, kBlock } kind = Kind::kField;
  std::uint8_t width = 1;
  std::uint32_t where = 0;
  std::uint64_t value = 0;
};
std::vector<StateEdit> decode_state_edits(std::span<const std::uint8_t> data);
Bytes encode_state_edits(const std::vector<StateEdit>& edits);

// The state file offsets of the small fields, in order; a kField edit's index
// counts through them modulo their number.
const std::vector<std::uint32_t>& small_field_offsets();
// The file offset of a field named in the layout by its body offset.
inline constexpr std::uint32_t kStateHeaderBytes = 8;
constexpr std::uint32_t state_offset(std::uint32_t body_offset) {
  return body_offset + kStateHeaderBytes;
}
// The index of a kField edit that writes at the body offset `body_offset`.
std::uint16_t small_field_index(std::uint32_t body_offset);

// ---- files ----

// A folder of this process for the files the targets lay out, in RAM where
// the system has one (/dev/shm), else in the temporary folder; removed at
// exit. Made on first use.
const std::filesystem::path& scratch_folder();

// ---- the open demo, the one real machine the targets have ----

// Built once per process; the targets abort if it cannot be built, since
// that is a broken build rather than a finding.
const demo::Demo& the_demo();
// A machine with the demo's firmware and disc, after `frames` frames.
std::unique_ptr<Machine> demo_machine(int frames);

// Runs `steps` steps and renders the picture they leave, and aborts, as a
// finding, when that took more than a second of this thread's processor
// time, a measure that neither the machine's load nor the fuzzer's low
// priority stretches. The machine's own error is returned.
CoreStatus run_within_a_second(Machine& machine, std::uint64_t steps);

// ---- whole-machine runs: the input is the BIOS's first bytes ----

// The BIOS image is the input from its first byte on, the rest zero.
inline constexpr std::size_t kMachineMaxInput = 65'536;
// A fifth of a frame: enough for a program to set up and use the devices,
// short enough for a hundred inputs a second under the sanitizers.
inline constexpr std::uint64_t kMachineSteps = 60'000;

// Whether a whole-machine target runs this input: none longer than the
// BIOS's share, and none all zero, since the firmware loader refuses a
// blank BIOS and such a BIOS never reaches a machine.
bool is_bios_input(const std::uint8_t* data, std::size_t size);

// A machine of the demo's that serves every input: the firmware set allows
// its BIOS bytes to be replaced in place, and a reset then starts the
// machine exactly as a new one with that BIOS would, without building
// 17 MiB of memories each time.
class BiosRig {
 public:
  BiosRig();
  Machine& machine() { return *machine_; }
  // Puts the input at the BIOS's start, the rest zero, and resets.
  void load(const std::uint8_t* data, std::size_t size);

 private:
  std::unique_ptr<Machine> machine_;
  // How many bytes at the BIOS's start the last input wrote; at first the
  // demo's BIOS fills it all.
  std::size_t written_;
};

}  // namespace quillon::fuzz

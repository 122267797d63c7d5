/*
 * Turns raw fuzzer bytes into structured test cases and back, and supplies the demo machine and
 * the scratch folder they run against. The decoders read through a Cursor and reduce each enum
 * byte by a modulo or a mask, so that it lands on a declared enumerator. The encoders write the
 * same layouts with put and append, so a change to one side needs its match on the other. The
 * demo, the table of small fields and the scratch folder are function-local statics, built on
 * first use and shared by later calls.
 */
#include "inputs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "memory/firmware.hpp"

namespace quillon::fuzz {
namespace {

// Reads the input front to back; past its end every read yields zero bytes.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  // take moves at_ on even for bytes it did not find, so at_ can exceed the size; the min keeps
  // this unsigned subtraction from wrapping.
  std::size_t left() const { return data_.size() - std::min(at_, data_.size()); }
  // Low byte first: 34 12 reads as 0x1234. At most 8 bytes may be asked for, since a ninth would
  // shift a 64-bit value by 64.
  std::uint64_t take(std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i, ++at_) {
      if (at_ < data_.size()) value |= std::uint64_t{data_[at_]} << (8 * i);
    }
    return value;
  }
  // A `most` larger than what is left is cut down to it, so a length field taken from the input
  // may claim more than the input holds.
  Bytes rest(std::size_t most) {
    const std::size_t n = std::min(left(), most);
    Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
              data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// The mirror of Cursor::take. Bits above the given width are dropped: 0x12345 in 2 bytes becomes
// 45 23.
void put(Bytes& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

[[noreturn]] void broken_build(const std::string& why) {
  std::fprintf(stderr, "fuzz target cannot start: %s\n", why.c_str());
  std::abort();
}

// Body offsets of the stretches of small fields: identity prefix and frame
// counter; controller words and CPU; boot source and sound unit; CD-ROM
// registers and parameters; the CD-ROM's disc, head, rate and request; the
// video registers; everything from the video interrupt enable to the end.
struct Stretch {
  std::uint32_t begin;
  std::uint32_t end;
};
// Each end is exclusive. The order and the lengths fix the index of every small field, so an
// inserted or resized stretch changes what later indices in existing inputs point at.
constexpr Stretch kSmallFields[] = {
    {0, 32},
    {1'228'832, 1'229'140},
    {18'022'740, 18'022'854},
    {18'088'390, 18'088'513},
    {18'350'657, 18'350'711},
    {18'350'711, 18'350'967},
    {18'371'447, 18'375'530},
};

}  // namespace

ContentInput decode_content(std::span<const std::uint8_t> data) {
  Cursor in(data);
  ContentInput input;
  input.kind = static_cast<ContentKind>(in.take(1) % 3);
  if (input.kind == ContentKind::kCue) {
    // With the bytes 01 03 00 a b c d, the kind is kCue, the length 3, the sheet "abc" and the
    // track "d".
    const std::size_t sheet = static_cast<std::size_t>(in.take(2));
    input.sheet = in.rest(sheet);
  }
  input.file = in.rest(data.size());
  return input;
}

Bytes encode_content(const ContentInput& input) {
  Bytes out;
  put(out, static_cast<std::uint8_t>(input.kind), 1);
  if (input.kind == ContentKind::kCue) {
    // The length has 16 bits, so only a sheet of at most 65535 bytes decodes to itself.
    put(out, input.sheet.size(), 2);
    append(out, input.sheet);
  }
  append(out, input.file);
  return out;
}

FirmwareInput decode_firmware(std::span<const std::uint8_t> data) {
  Cursor in(data);
  FirmwareInput input;
  input.directory = static_cast<EntryShape>(in.take(1) % 4);
  input.internal_rom = static_cast<EntryShape>(in.take(1) % 4);
  input.bios = static_cast<EntryShape>(in.take(1) % 4);
  // 0x09, for example, is binary 10 01: kPattern for the internal ROM and kOneMore for the BIOS.
  const auto lengths = static_cast<std::uint8_t>(in.take(1));
  input.internal_length = static_cast<FileLength>(lengths & 3);
  input.bios_length = static_cast<FileLength>((lengths >> 2) & 3);
  // An odd byte goes to the BIOS: 5 bytes split into 2 and 3.
  const std::size_t half = in.left() / 2;
  input.internal_pattern = in.rest(half);
  input.bios_pattern = in.rest(in.left());
  return input;
}

Bytes encode_firmware(const FirmwareInput& input) {
  Bytes out;
  put(out, static_cast<std::uint8_t>(input.directory), 1);
  put(out, static_cast<std::uint8_t>(input.internal_rom), 1);
  put(out, static_cast<std::uint8_t>(input.bios), 1);
  put(out,
      static_cast<std::uint8_t>(input.internal_length) |
          (static_cast<std::uint8_t>(input.bios_length) << 2),
      1);
  // The halves must split where the decoder splits them.
  Bytes internal = input.internal_pattern;
  Bytes bios = input.bios_pattern;
  // The decoder gives back the same split only if the BIOS pattern is as long as the internal one
  // or one byte longer. Lengths 4 and 2 become 4 and 4, 2 and 6 become 6 and 6, and 2 and 3 stay.
  // The filler becomes part of the decoded pattern.
  if (bios.size() < internal.size()) bios.resize(internal.size(), 0x5A);
  if (bios.size() > internal.size() + 1) internal.resize(bios.size(), 0xA5);
  append(out, internal);
  append(out, bios);
  return out;
}

std::vector<StateEdit> decode_state_edits(std::span<const std::uint8_t> data) {
  Cursor in(data);
  std::vector<StateEdit> edits;
  while (!in.empty()) {
    const auto op = static_cast<std::uint8_t>(in.take(1));
    StateEdit edit;
    edit.kind = static_cast<StateEdit::Kind>((op >> 2) & 3);
    // The operand size is settled before any operand is read, because take would fill a partial
    // edit with zeros instead of failing. Operation byte 0x02 is a kField of width 4 and needs 2 +
    // 4 bytes.
    std::size_t needed = 0;
    switch (edit.kind) {
      case StateEdit::Kind::kField:
        edit.width = static_cast<std::uint8_t>(1u << (op & 3));
        needed = 2 + edit.width;
        break;
      case StateEdit::Kind::kCut:
        needed = 4;
        break;
      case StateEdit::Kind::kHeader:
        needed = 2;
        break;
      case StateEdit::Kind::kBlock:
        needed = 5;
        break;
    }
    if (in.left() < needed) break;
    switch (edit.kind) {
      case StateEdit::Kind::kField:
        edit.where = static_cast<std::uint32_t>(in.take(2));
        edit.value = in.take(edit.width);
        break;
      case StateEdit::Kind::kCut:
        edit.where = static_cast<std::uint32_t>(in.take(4));
        break;
      case StateEdit::Kind::kHeader:
        edit.where = static_cast<std::uint32_t>(in.take(1));
        edit.value = in.take(1);
        break;
      case StateEdit::Kind::kBlock:
        edit.where = static_cast<std::uint32_t>(in.take(4));
        edit.value = in.take(1);
        break;
    }
    edits.push_back(edit);
  }
  return edits;
}

Bytes encode_state_edits(const std::vector<StateEdit>& edits) {
  Bytes out;
  for (const StateEdit& edit : edits) {
    const auto kind = static_cast<std::uint8_t>(edit.kind);
    switch (edit.kind) {
      case StateEdit::Kind::kField: {
        // A width other than 1, 2, 4 or 8 is written as a single byte.
        const std::uint8_t log2 = edit.width == 8   ? 3
                                  : edit.width == 4 ? 2
                                  : edit.width == 2 ? 1
                                                    : 0;
        put(out, (kind << 2) | log2, 1);
        put(out, edit.where, 2);
        put(out, edit.value, std::size_t{1} << log2);
        break;
      }
      case StateEdit::Kind::kCut:
        put(out, kind << 2, 1);
        put(out, edit.where, 4);
        break;
      case StateEdit::Kind::kHeader:
        put(out, kind << 2, 1);
        put(out, edit.where, 1);
        put(out, edit.value, 1);
        break;
      case StateEdit::Kind::kBlock:
        put(out, kind << 2, 1);
        put(out, edit.where, 4);
        put(out, edit.value, 1);
        break;
    }
  }
  return out;
}

const std::vector<std::uint32_t>& small_field_offsets() {
  // One entry per byte, not per field: the first stretch gives indices 0 to 31, so body offset
  // 1'228'832 has index 32. The total of 4970 fits the u16 index of an edit.
  static const std::vector<std::uint32_t> offsets = [] {
    std::vector<std::uint32_t> out;
    for (const Stretch& s : kSmallFields) {
      for (std::uint32_t at = s.begin; at < s.end; ++at)
        out.push_back(state_offset(at));
    }
    return out;
  }();
  return offsets;
}

// An offset outside the stretches aborts, so a seed built on a stale layout offset is not written
// with a wrong index.
std::uint16_t small_field_index(std::uint32_t body_offset) {
  const auto& offsets = small_field_offsets();
  const auto at = std::find(offsets.begin(), offsets.end(), state_offset(body_offset));
  if (at == offsets.end())
    broken_build("no small field at body offset " + std::to_string(body_offset));
  return static_cast<std::uint16_t>(at - offsets.begin());
}

const demo::Demo& the_demo() {
  static const demo::Demo built = [] {
    auto demo = demo::build_demo();
    if (!demo) broken_build(demo.error().message);
    return std::move(demo).value();
  }();
  return built;
}

// Each call builds a separate machine from the shared demo; with `frames` zero it has its disc but
// has not run.
std::unique_ptr<Machine> demo_machine(int frames) {
  const demo::Demo& demo = the_demo();
  auto firmware = FirmwareSet::from_images(demo.internal_rom, demo.bios);
  if (!firmware) broken_build(firmware.error().message());
  auto disc = DiscImage::from_bytes(demo.disc.image);
  if (!disc) broken_build(disc.error().message());
  auto machine = std::make_unique<Machine>(std::move(firmware).value());
  machine->insert_disc(std::move(disc).value());
  for (int i = 0; i < frames; ++i) {
    const CoreStatus ran = machine->run_frame();
    if (!ran) broken_build("the demo fails: " + ran.error().message());
  }
  return machine;
}

CoreStatus run_within_a_second(Machine& machine, std::uint64_t steps) {
  const auto processor_seconds = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  const double start = processor_seconds();
  CoreStatus ran = machine.run_steps(steps);
  // Rendering is skipped after a failed run, so that the run's error is the one returned. The time
  // measured covers both.
  if (ran) ran = machine.bus.devices.video.render(machine.bus.port(), machine.frame_buffer);
  const double took = processor_seconds() - start;
  if (took > 1.0) {
    std::fprintf(stderr, "%llu steps took %.2f s of processor time\n",
                 static_cast<unsigned long long>(steps), took);
    std::abort();
  }
  return ran;
}

const std::filesystem::path& scratch_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::error_code ec;
      const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
      std::string pattern = (base / "quillon-fuzz-XXXXXX").string();
      // mkdtemp replaces the X's inside the string itself, so `pattern` holds the real path
      // afterwards.
      if (::mkdtemp(pattern.data()) == nullptr) broken_build("cannot make a scratch folder");
      path = pattern;
    }
    // Runs at normal exit only, as abort skips static destructors. The error code overload keeps a
    // failed removal from throwing here.
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Empty input is refused too, as all_of is true for an empty range.
bool is_bios_input(const std::uint8_t* data, std::size_t size) {
  return size <= kMachineMaxInput &&
         !std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; });
}

// written_ is initialised from machine_, so machine_ must stay declared first in the class.
BiosRig::BiosRig()
    : machine_(demo_machine(0)), written_(machine_->bus.memory.firmware.bios.size()) {}

void BiosRig::load(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t>& bios = machine_->bus.memory.firmware.bios;
  // Clearing only what the last input covered is enough: after 300 bytes, a load of 100 zeroes 0
  // to 299 and then fills 0 to 99. The input must fit the BIOS image, as nothing here checks its
  // size.
  std::fill_n(bios.begin(), written_, std::uint8_t{0});
  std::copy_n(data, size, bios.begin());
  written_ = size;
  machine_->reset();
}

}  // namespace quillon::fuzz

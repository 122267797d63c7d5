// The firmware loader on a real system directory: the input lays out the
// "quillon" folder and its two files (present, missing, a folder, a name in
// another case; of the right size, short, one byte long, or a sparse 64 MiB)
// and their bytes, then loads the set and builds the failure message.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "disc_builder.hpp"
#include "memory/firmware.hpp"
#include "inputs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillon;
using fuzz::EntryShape;
using fuzz::FileLength;

const fs::path& system_directory() {
  static discimage::TemporaryDirectory directory;
  return directory.path();
}

[[noreturn]] void cannot_lay_out() {
  std::abort();
}

std::string other_case(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The pattern repeated up to `length` bytes; an empty pattern gives zeros.
fuzz::Bytes fill(const fuzz::Bytes& pattern, std::size_t length) {
  fuzz::Bytes out(length, 0);
  if (!pattern.empty()) {
    for (std::size_t i = 0; i < length; ++i)
      out[i] = pattern[i % pattern.size()];
  }
  return out;
}

void write_image(const fs::path& path, FileLength length, const fuzz::Bytes& pattern,
                 std::size_t size) {
  fuzz::Bytes bytes;
  switch (length) {
    case FileLength::kExact:
      bytes = fill(pattern, size);
      break;
    case FileLength::kPattern:
      bytes = pattern;
      break;
    case FileLength::kOneMore:
      bytes = fill(pattern, size + 1);
      break;
    case FileLength::kHuge:
      bytes = pattern;
      break;
  }
  if (!discimage::write_file(path, bytes)) cannot_lay_out();
  if (length == FileLength::kHuge) {
    // Sparse: costs no disk and is never read far.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t{64} << 20) != 0) cannot_lay_out();
    ::close(fd);
  }
}

void lay_out(const fs::path& directory, const char* name, EntryShape shape, FileLength length,
             const fuzz::Bytes& pattern, std::size_t size) {
  switch (shape) {
    case EntryShape::kFile:
      write_image(directory / name, length, pattern, size);
      break;
    case EntryShape::kMissing:
      break;
    case EntryShape::kDirectory:
      fs::create_directory(directory / name);
      break;
    case EntryShape::kOtherCase:
      write_image(directory / other_case(name), length, pattern, size);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FirmwareInput input = fuzz::decode_firmware({data, size});
  const fs::path& system = system_directory();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(system)) {
    fs::remove_all(entry.path(), ec);
    if (ec) cannot_lay_out();
  }
  const fs::path firmware = system / kFirmwareDirectoryName;
  switch (input.directory) {
    case EntryShape::kMissing:
      break;
    case EntryShape::kFile:
      if (!discimage::write_file(firmware, input.internal_pattern)) cannot_lay_out();
      break;
    case EntryShape::kDirectory:
    case EntryShape::kOtherCase: {
      const fs::path folder = input.directory == EntryShape::kDirectory
                                  ? firmware
                                  : system / other_case(kFirmwareDirectoryName);
      fs::create_directory(folder);
      lay_out(folder, kInternalRomFileName, input.internal_rom, input.internal_length,
              input.internal_pattern, kInternalRomSize);
      lay_out(folder, kBiosFileName, input.bios, input.bios_length, input.bios_pattern, kBiosSize);
      break;
    }
  }

  auto set = load_firmware(system.string());
  if (set) {
    if (set->internal_rom.size() != kInternalRomSize || set->bios.size() != kBiosSize) std::abort();
  } else if (firmware_failure_message(set.error().message(), system.string()).empty()) {
    std::abort();
  }
  return 0;
}

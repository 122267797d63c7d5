// The firmware loader on a real system directory: the input lays out the
// "quillon" folder and its two files (present, missing, a folder, a name in
// another case; of the right size, short, one byte long, or a sparse 64 MiB)
// and their bytes, then loads the set and builds the failure message.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "inputs.hpp"
#include "memory/firmware.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillon;
using fuzz::EntryShape;
using fuzz::FileLength;

[[noreturn]] void cannot_lay_out() {
  std::abort();
}

std::string other_case(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The pattern repeated up to `length` bytes in `out`, a buffer kept for the
// whole run; an empty pattern gives zeros. A new megabyte for every input, or
// a byte loop over one, would cost more than the loader it feeds.
std::span<const std::uint8_t> fill(fuzz::Bytes& out, const fuzz::Bytes& pattern,
                                   std::size_t length) {
  out.resize(std::max(out.size(), length));
  if (pattern.empty()) {
    std::memset(out.data(), 0, length);
    return {out.data(), length};
  }
  std::size_t filled = std::min(pattern.size(), length);
  std::memcpy(out.data(), pattern.data(), filled);
  while (filled < length) {
    const std::size_t more = std::min(filled, length - filled);
    std::memcpy(out.data() + filled, out.data(), more);
    filled += more;
  }
  return {out.data(), length};
}

// Lays out the entries of one folder: `files` and `folders` by name, and
// nothing else. What is already there in the right form stays: a file is
// written over in place, so the RAM behind a megabyte image is reused rather
// than freed and taken again for every input.
struct Entry {
  std::string name;
  enum class Form { kFile, kFolder } form;
  std::span<const std::uint8_t> bytes;  // a file's first bytes
  off_t length;                         // a file's length; past its bytes it is sparse
};

void write_over(const fs::path& path, std::span<const std::uint8_t> bytes, off_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) cannot_lay_out();
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(put));
    if (n <= 0) cannot_lay_out();
    put += static_cast<std::size_t>(n);
  }
  // Cut to the bytes first, so that nothing of an earlier, longer file
  // shows through the sparse part.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::ftruncate(fd, length) != 0) {
    cannot_lay_out();
  }
  ::close(fd);
}

void lay_out(const fs::path& folder, const std::vector<Entry>& entries) {
  std::error_code ec;
  for (const auto& present : fs::directory_iterator(folder)) {
    const std::string name = present.path().filename().string();
    const auto wanted = std::find_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.name == name; });
    const bool is_folder = present.is_directory(ec);
    if (wanted == entries.end() || is_folder != (wanted->form == Entry::Form::kFolder)) {
      fs::remove_all(present.path(), ec);
      if (ec) cannot_lay_out();
    }
  }
  for (const Entry& entry : entries) {
    if (entry.form == Entry::Form::kFolder) {
      fs::create_directory(folder / entry.name, ec);
      if (ec) cannot_lay_out();
    } else {
      write_over(folder / entry.name, entry.bytes, entry.length);
    }
  }
}

// The entry of one firmware file, if its shape has one.
void add_image(std::vector<Entry>& entries, fuzz::Bytes& buffer, const char* name, EntryShape shape,
               FileLength length, const fuzz::Bytes& pattern, std::size_t size) {
  if (shape == EntryShape::kMissing) return;
  Entry entry{shape == EntryShape::kOtherCase ? other_case(name) : std::string(name),
              shape == EntryShape::kDirectory ? Entry::Form::kFolder : Entry::Form::kFile,
              {},
              0};
  switch (length) {
    case FileLength::kExact:
      entry.bytes = fill(buffer, pattern, size);
      break;
    case FileLength::kPattern:
      entry.bytes = pattern;
      break;
    case FileLength::kOneMore:
      entry.bytes = fill(buffer, pattern, size + 1);
      break;
    case FileLength::kHuge:
      // Sparse: costs no memory and is never read far.
      entry.bytes = pattern;
      entry.length = off_t{64} << 20;
      break;
  }
  entry.length = std::max(entry.length, static_cast<off_t>(entry.bytes.size()));
  entries.push_back(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FirmwareInput input = fuzz::decode_firmware({data, size});
  const fs::path& system = fuzz::scratch_folder();
  const off_t directory_length = static_cast<off_t>(input.internal_pattern.size());
  switch (input.directory) {
    case EntryShape::kMissing:
      lay_out(system, {});
      break;
    case EntryShape::kFile:
      lay_out(system, {{kFirmwareDirectoryName, Entry::Form::kFile, input.internal_pattern,
                        directory_length}});
      break;
    case EntryShape::kDirectory:
    case EntryShape::kOtherCase: {
      const std::string name = input.directory == EntryShape::kDirectory
                                   ? std::string(kFirmwareDirectoryName)
                                   : other_case(kFirmwareDirectoryName);
      lay_out(system, {{name, Entry::Form::kFolder, {}, 0}});
      static fuzz::Bytes internal_rom;
      static fuzz::Bytes bios;
      std::vector<Entry> files;
      add_image(files, internal_rom, kInternalRomFileName, input.internal_rom,
                input.internal_length, input.internal_pattern, kInternalRomSize);
      add_image(files, bios, kBiosFileName, input.bios, input.bios_length, input.bios_pattern,
                kBiosSize);
      lay_out(system / name, files);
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

#include "memory/firmware.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Looks `name` up by listing `parent`, so that the match is byte-exact and
// case-sensitive even on file systems that fold case.
std::optional<fs::path> find_entry(const fs::path& parent, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    if (entry == "." || entry == "..") continue;
    if (!is_valid_utf8(entry)) continue;
    if (entry == name) return parent / entry;
  }
  return std::nullopt;
}

bool is_directory_entry(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular_file_entry(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::error_code last_error() {
  return std::error_code(errno, std::system_category());
}

// A firmware file as far as it is read, and the file's whole length: a
// file longer than its image is read only one byte past the image's size,
// which is enough to refuse it, and its length still names the real size.
struct ReadImage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t length = 0;
};

Expected<ReadImage, std::error_code> read_image(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  ReadImage image;
  struct stat info;
  const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
  if (sized) {
    image.bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
  }
  std::uint8_t chunk[65536];
  while (image.bytes.size() < limit) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - image.bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    image.bytes.insert(image.bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  image.length = image.bytes.size();
  if (image.bytes.size() == limit && sized) {
    image.length = std::max<std::uint64_t>(image.length, static_cast<std::uint64_t>(info.st_size));
  }
  return image;
}

// `length` is the length of the file the image came from, which may be longer
// than the bytes read of it.
CoreStatus check_image(const std::vector<std::uint8_t>& image, std::uint64_t length,
                       const char* name, std::uint32_t size) {
  if (length != size) {
    // The error's field is 32 bits wide; a larger file reports the largest
    // value rather than a wrapped-around one.
    const auto actual = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()));
    return CoreError{CoreError::InvalidRomSize{name, size, actual}};
  }
  // A dump of erased or unconnected flash reads as one repeated value.
  const std::uint8_t first = image.front();
  if (std::all_of(image.begin(), image.end(), [first](std::uint8_t b) { return b == first; })) {
    return CoreError{CoreError::BlankRom{name}};
  }
  return {};
}

CoreResult<FirmwareSet> checked_set(ReadImage internal_rom, ReadImage bios) {
  QUILLON_TRY(
      check_image(internal_rom.bytes, internal_rom.length, kInternalRomName, kInternalRomSize));
  QUILLON_TRY(check_image(bios.bytes, bios.length, kBiosName, kBiosSize));
  FirmwareSet set;
  set.fingerprint = fnv1a(bios.bytes, fnv1a(internal_rom.bytes));
  set.internal_rom = std::move(internal_rom.bytes);
  set.bios = std::move(bios.bytes);
  return set;
}

}  // namespace

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= kFnvPrime;
  }
  return hash;
}

CoreResult<FirmwareSet> FirmwareSet::from_images(std::vector<std::uint8_t> internal_rom,
                                                 std::vector<std::uint8_t> bios) {
  const std::uint64_t internal_length = internal_rom.size();
  const std::uint64_t bios_length = bios.size();
  return checked_set({std::move(internal_rom), internal_length}, {std::move(bios), bios_length});
}

Expected<FirmwareSet, FirmwareError> load_firmware(std::string_view system_directory) {
  const fs::path system(system_directory);
  const std::optional<fs::path> directory = find_entry(system, kFirmwareDirectoryName);
  if (!directory || !is_directory_entry(*directory)) {
    return FirmwareError{FirmwareError::DirectoryNotFound{system / kFirmwareDirectoryName}};
  }

  std::vector<const char*> missing;
  std::optional<fs::path> paths[2];
  const char* names[2] = {kInternalRomFileName, kBiosFileName};
  for (int i = 0; i < 2; ++i) {
    paths[i] = find_entry(*directory, names[i]);
    if (!paths[i] || !is_regular_file_entry(*paths[i])) missing.push_back(names[i]);
  }
  if (!missing.empty()) {
    return FirmwareError{FirmwareError::Incomplete{*directory, std::move(missing)}};
  }

  ReadImage images[2];
  const std::size_t sizes[2] = {kInternalRomSize, kBiosSize};
  for (int i = 0; i < 2; ++i) {
    auto image = read_image(*paths[i], sizes[i] + 1);
    if (!image) return FirmwareError{FirmwareError::Unreadable{*paths[i], image.error()}};
    images[i] = std::move(image).value();
  }

  auto set = checked_set(std::move(images[0]), std::move(images[1]));
  if (!set) return FirmwareError{FirmwareError::Core{set.error()}};
  return std::move(set).value();
}

std::string firmware_failure_message(std::string_view error_text,
                                     const std::optional<std::string>& system_directory) {
  std::string message = "HyperScan: cannot load firmware.\n";
  message += error_text;
  message += "\n\nCopy ";
  message += kInternalRomFileName;
  message += " (";
  message += std::to_string(kInternalRomSize);
  message += " bytes) and ";
  message += kBiosFileName;
  message += " (";
  message += std::to_string(kBiosSize);
  message += " bytes) into:\n";
  if (system_directory) {
    message += display_path(fs::path(*system_directory) / kFirmwareDirectoryName);
  } else {
    message += "(frontend did not report a system directory)";
  }
  return message;
}

}  // namespace quillon

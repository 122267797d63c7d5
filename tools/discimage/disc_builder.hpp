// Builds raw MODE1/2352 disc images with real framing, EDC and ECC, an ISO 9660
// file system with a UDF volume recognition sequence, CUE sheets and ZIP
// packages. Tests use it to make their fixtures, the demo to make its disc.
// Every knob that breaks an image exists so that a test can show the loader
// refusing exactly that fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::discimage {

inline constexpr std::size_t kRawSectorBytes = 2352;
inline constexpr std::size_t kUserDataOffset = 16;
inline constexpr std::size_t kUserDataBytes = 2048;
inline constexpr std::size_t kEdcOffset = 2064;
inline constexpr std::size_t kPParityOffset = 2076;
inline constexpr std::size_t kQParityOffset = 2248;
inline constexpr std::uint32_t kLeadInFrames = 150;

using RawSector = std::span<std::uint8_t, kRawSectorBytes>;

// The CD-ROM error detection code: a CRC-32 with the polynomial
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, processed least significant
// bit first, starting from 0 and without a final inversion.
std::uint32_t edc(std::span<const std::uint8_t> bytes);

// The packed-BCD minute, second and frame of the sector at `lba` (which sits
// two seconds after the start of the lead-in).
std::array<std::uint8_t, 3> bcd_msf(std::uint32_t lba);

// Writes a complete Mode 1 sector: sync, header for `lba`, `user_data`
// (at most 2048 bytes, zero-padded), EDC, the zero gap and the P and Q parity.
void write_mode1_sector(RawSector sector, std::uint32_t lba,
                        std::span<const std::uint8_t> user_data);

// Recomputes the EDC and the P and Q parity of a sector whose header or user
// data was changed.
void seal_sector(RawSector sector);

// A volume descriptor of the recognition area: type, five-character
// identifier and version; the rest of its 2048 bytes is zero.
struct VolumeDescriptor {
  std::uint32_t lba;
  std::uint8_t type;
  std::string identifier;
  std::uint8_t version = 1;
};

// The ISO 9660 set terminator at LBA 17, then the UDF recognition sequence
// BEA01, NSR02, TEA01 at LBA 18 to 20.
std::vector<VolumeDescriptor> standard_descriptors();

struct File {
  // A d-character name with its extension, such as "GAME.BIN", or without
  // one, such as "README"; the version ";1" is added on the disc, after the
  // separator "." when the name has none.
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct Directory {
  std::string name;
  std::vector<File> files;
};

struct DiscOptions {
  std::string volume_id = "QUILLON";
  // Files of the root directory and the directories one level below it.
  std::vector<File> files;
  std::vector<Directory> directories;
  // Without it LBA 16 holds zero user data.
  bool primary_descriptor = true;
  // Written after the primary descriptor; an entry at LBA 16 replaces it.
  std::vector<VolumeDescriptor> descriptors = standard_descriptors();
  // Without it the primary descriptor's root record and path tables stay
  // empty, so the smallest images (22 sectors) can be built.
  bool file_system = true;
  // The image is padded with empty sectors up to this count.
  std::uint32_t minimum_sectors = 0;
};

// Builds a raw image; every sector is a sealed Mode 1 sector. Each
// directory's records are in ISO 9660 order (by name, then by extension), and
// the files' data follows the file system's structures in the same order:
// the root's files, then each directory's in the order of their names.
std::vector<std::uint8_t> build_disc(const DiscOptions& options);

// Writes the image build_disc would return to `out` one sector at a time, so
// that the whole image is never in memory. False when `out` fails.
bool write_disc(const DiscOptions& options, std::ostream& out);

// Where a file landed on a built disc.
struct Extent {
  std::uint32_t lba;
  std::uint32_t size;
};

// A file of a disc: its path ("NAME.EXT" in the root, "DIR/NAME.EXT" one
// level down) and where it lies. An empty file has no sector of its own; its
// LBA is where the next file's data starts.
struct PlacedFile {
  std::string path;
  Extent extent;
};

// The disc that build_disc would make of `options`, without its sectors: its
// length and every file's place, in the order of their sectors.
struct DiscLayout {
  std::uint32_t sectors = 0;
  std::vector<PlacedFile> files;
};
DiscLayout lay_out_disc(const DiscOptions& options);

// Looks a file up through the image's own ISO 9660 structures ("NAME.EXT" in
// the root, "DIR/NAME.EXT" one level down), as a reader of the disc would.
std::optional<Extent> find_file(std::span<const std::uint8_t> image, std::string_view path);

// The user data of the sector at `lba` of a raw image.
std::span<const std::uint8_t> user_data(std::span<const std::uint8_t> image, std::uint32_t lba);
RawSector raw_sector(std::span<std::uint8_t> image, std::uint32_t lba);

// Faults, applied to a built image. None of them reseals the sector.
void break_sync(std::span<std::uint8_t> image, std::uint32_t lba);
void set_mode_byte(std::span<std::uint8_t> image, std::uint32_t lba, std::uint8_t mode);
// Writes the address of `address_lba` into the header of `lba`.
void set_header_address(std::span<std::uint8_t> image, std::uint32_t lba,
                        std::uint32_t address_lba);

// A single-track sheet naming `track_file`:
// FILE "track_file" BINARY / TRACK 01 MODE1/2352 / INDEX 01 00:00:00.
std::string cue_sheet_text(std::string_view track_file);

struct ZipEntry {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool deflate = false;
  // When set, the entry holds this file's bytes instead, read as the archive
  // is written.
  std::filesystem::path source = {};
};

// Builds a ZIP archive in memory; nothing when libzip refuses.
std::optional<std::vector<std::uint8_t>> build_zip(const std::vector<ZipEntry>& entries);

// Writes a ZIP archive of at least one entry to `path`, replacing what is
// there. Returns libzip's reason on failure, or nothing.
std::optional<std::string> write_zip(const std::filesystem::path& path,
                                     const std::vector<ZipEntry>& entries);

// Flips one data byte of the stored entry `name`, so that its CRC-32 no longer
// matches. False when there is no such stored, non-empty entry.
bool corrupt_stored_entry(std::vector<std::uint8_t>& archive, std::string_view name);

// Rewrites the uncompressed size that the local and central headers of entry
// `name` record. False when there is no such entry.
bool set_recorded_size(std::vector<std::uint8_t>& archive, std::string_view name,
                       std::uint32_t size);

// Cuts the end-of-central-directory record off, as a truncated download would.
void drop_central_directory(std::vector<std::uint8_t>& archive);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`; false on failure.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool write_file(const std::filesystem::path& path, std::string_view text);

// The most memory this process has held at once, in bytes, so that a test can
// bound what loading a hostile file costs.
std::uint64_t peak_resident_bytes();

}  // namespace quillon::discimage

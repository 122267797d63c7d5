// quillon-mkdisc's work: a folder of files made into a game disc, as a CUE
// sheet with its image beside it or as a ZIP package holding both, and each
// file's first sector and size as assembler symbols for the BIOS that reads
// it. The disc is the one the disc builder makes for the open demo: MODE1/2352
// sectors, an ISO 9660 file system and the UDF recognition sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "cdrom/disc_image.hpp"
#include "disc_builder.hpp"

namespace quillon::mkdisc {

// Why no disc was made: one line, which names the path it concerns.
struct MkdiscError {
  std::string message;
};

// What to make.
struct Request {
  std::filesystem::path folder;
  // OUT.cue, the sheet; the image is OUT.bin beside it. With `zip`, OUT.zip
  // holds both instead, and OUT may also be given as OUT.zip.
  std::filesystem::path output;
  bool zip = false;
  std::filesystem::path symbols;  // empty: no symbols are written
  std::string volume;             // empty: default_volume(output)
  // The largest image the content loader takes; tests lower it.
  std::uint64_t max_image_bytes = kMaxDiscImageBytes;
};

// The files an output name stands for. With a package, `cue` and `bin` name
// its two entries, which lie at the root of the archive.
struct OutputPaths {
  std::filesystem::path cue;
  std::filesystem::path bin;
  std::filesystem::path zip;  // empty without a package
};

// The files `output` stands for, or why it cannot name a disc: it must be
// NAME.cue (or NAME.zip with a package), the extension in any case, and the
// sheet must be able to name NAME.bin, so NAME is UTF-8 without '"', '\' or
// control characters. The other extensions follow the given one's case.
Expected<OutputPaths, std::string> output_paths(const std::filesystem::path& output, bool zip);

// The volume name of a disc whose sheet is `paths.cue`: its name without the
// extension, in upper case, every character other than A-Z, 0-9 and _ as _,
// at most 32 characters.
std::string default_volume(const OutputPaths& paths);

// Why `name` cannot be a volume name (1 to 32 of A-Z, 0-9 and _), or nothing.
std::optional<std::string> volume_problem(std::string_view name);

// Why `name` cannot name a file on the disc, or nothing: a file is NAME or
// NAME.EXT, of A-Z, 0-9 and _, with at most 30 characters in NAME and EXT
// together (ISO 9660 level 2).
std::optional<std::string> file_name_problem(std::string_view name);

// The same for a folder: NAME, of A-Z, 0-9 and _, at most 31 characters.
std::optional<std::string> folder_name_problem(std::string_view name);

// The symbol stem of the file at `disc_path` ("DATA/LEVEL1.DAT"): "FILE_",
// then the path in upper case with every character other than A-Z and 0-9
// as "_" ("FILE_DATA_LEVEL1_DAT").
std::string symbol_stem(std::string_view disc_path);

// Two lines a file, in the order of the files' sectors:
// ".equ FILE_..._SECTOR, LBA" and ".equ FILE_..._SIZE, BYTES", in decimal.
std::string symbols_text(const discimage::DiscLayout& layout);

// The files of `folder` and of its sub-folders, checked and read, as the
// disc builder's options (with the default volume name). No file is read
// before every name and size has passed.
Expected<discimage::DiscOptions, MkdiscError> read_folder(const std::filesystem::path& folder,
                                                          std::uint64_t max_image_bytes);

// Makes the disc. Every output is written beside its place under a
// temporary name and renamed into place once all are complete, so on
// failure nothing is left behind.
Expected<void, MkdiscError> make_disc(const Request& request);

}  // namespace quillon::mkdisc

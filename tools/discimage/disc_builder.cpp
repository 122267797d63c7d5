/*
 * Turns a description of files and directories into a CD image of raw Mode 1 sectors. plan_disc
 * fixes every sector number first, for_each_sector then hands out the user data in ascending
 * order, and write_mode1_sector wraps each piece in sync, header, checksum and parity. build_disc
 * and write_disc share that path, so they give the same bytes in memory or on a stream, while
 * lay_out_disc stops at the plan. A plan points at the files in the caller's options instead of
 * copying them, so the options must outlive it. The rest reads images back, alters chosen bytes of
 * images and ZIP archives, and packs ZIPs through libzip.
 */
#include "disc_builder.hpp"

#include <zip.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace quillon::discimage {
namespace {

// The fixed pattern that opens a raw sector. It lies outside the parity, which starts at the
// header.
constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Entry i is what eight single-bit steps of the reflected polynomial make of byte i, so edc() can
// take a whole byte per lookup. For i = 0x80 seven steps only shift the bit down to 1, and the
// eighth yields 0xD8018001.
constexpr std::array<std::uint32_t, 256> make_edc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit)
      value = (value >> 1) ^ ((value & 1) ? 0xD8018001u : 0u);
    table[i] = value;
  }
  return table;
}
constexpr auto kEdcTable = make_edc_table();

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1, in which the
// Reed-Solomon product code of the sector is defined; alpha is x (2).
struct GaloisTables {
  // The 255 powers of alpha are stored twice in a row, so a sum of two logarithms (at most 508)
  // can index the table without a modulo.
  std::array<std::uint8_t, 512> exp{};
  // log[0] has no meaning, as zero is no power of alpha; the callers must deal with zero
  // themselves.
  std::array<std::uint8_t, 256> log{};
};

constexpr GaloisTables make_galois_tables() {
  GaloisTables t{};
  unsigned value = 1;
  for (unsigned i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<std::uint8_t>(value);
    t.exp[i + 255] = static_cast<std::uint8_t>(value);
    t.log[value] = static_cast<std::uint8_t>(i);
    value <<= 1;
    // Brings the value back to eight bits: 0x80 doubled is 0x100, which becomes 0x1D.
    if (value & 0x100) value ^= 0x11D;
  }
  return t;
}
constexpr GaloisTables kGf = make_galois_tables();

// Multiplies by adding logarithms: 2 times 4 is exp[1 + 2] = 8. Zero has no logarithm and is
// handled first.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kGf.exp[kGf.log[a] + kGf.log[b]];
}

// Divides by subtracting logarithms; b must not be zero. The added 255 keeps the index from going
// negative: 1 / 2 is exp[0 + 255 - 1] = 0x8E, and 0x8E times 2 is 1 again.
std::uint8_t gf_div(std::uint8_t a, std::uint8_t b) {
  if (a == 0) return 0;
  return kGf.exp[kGf.log[a] + 255 - kGf.log[b]];
}

// The sector from its header on, as two byte planes of 16-bit words: word w
// of plane p is sector byte 12 + 2w + p.
constexpr std::size_t kHeaderOffset = 12;
// Returns a reference into the sector, so the parity writers read data and store check bytes
// through the same call. Word 0 is the start of the header; plane 1 of word 5 is sector byte 23.
std::uint8_t& word_byte(RawSector sector, std::size_t plane, std::size_t word) {
  return sector[kHeaderOffset + 2 * word + plane];
}

// Given the data symbols d0..d(n-3) of a codeword of length n, picks the two
// check symbols so that the sum of all symbols and the sum of symbol i times
// alpha^(n-1-i) both vanish.
template <typename Symbol>
void encode_pair(std::size_t data_count, Symbol symbol) {
  // `symbol` must return a reference that can be written, for indexes 0 to data_count + 1; the
  // last two are only written.
  std::uint8_t sum = 0;
  std::uint8_t horner = 0;
  for (std::size_t i = 0; i < data_count; ++i) {
    const std::uint8_t d = symbol(i);
    sum ^= d;
    // Horner's rule: each step raises the weight of all earlier symbols by one power of alpha, so
    // the last data symbol ends with weight 1.
    horner = static_cast<std::uint8_t>(gf_mul(horner, 2) ^ d);
  }
  // The two check symbols still follow the data, so every weight rises by two more powers: alpha
  // squared is 4.
  const std::uint8_t weighted = gf_mul(horner, 4);
  // The checks must satisfy first ^ second = sum and 2 * first ^ second = weighted. Adding the two
  // leaves 3 * first = sum ^ weighted. With the single data symbol 1, sum is 1 and weighted is 4,
  // so first is 5 / 3 = 3 and second is 1 ^ 3 = 2.
  const std::uint8_t first = gf_div(static_cast<std::uint8_t>(sum ^ weighted), 3);
  symbol(data_count) = first;
  symbol(data_count + 1) = static_cast<std::uint8_t>(sum ^ first);
}

// P parity: 43 columns of 24 words, each closed by two words in rows 24-25.
void write_p_parity(RawSector sector) {
  // The two byte planes are coded independently, each as a code over single bytes.
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t column = 0; column < 43; ++column) {
      encode_pair(24, [&](std::size_t row) -> std::uint8_t& {
        // Neighbours in a column lie 43 words apart. Rows 24 and 25 are words 1032 to 1117,
        // directly behind the data that the columns cover.
        return word_byte(sector, plane, 43 * row + column);
      });
    }
  }
}

// Q parity: 26 diagonals of 43 words over the 26 rows, P parity included.
void write_q_parity(RawSector sector) {
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t diagonal = 0; diagonal < 26; ++diagonal) {
      encode_pair(43, [&](std::size_t k) -> std::uint8_t& {
        // The check words lie outside the 26 rows: words 1118 to 1143 hold the first of each pair
        // and 1144 to 1169 the second, which ends at sector byte 2351.
        if (k == 43) return word_byte(sector, plane, 1118 + diagonal);
        if (k == 44) return word_byte(sector, plane, 1144 + diagonal);
        // A step of 44 words goes one row down and one column right, and the modulo wraps from the
        // last row to the top. On diagonal 0, k = 26 gives 1144 % 1118 = word 26, which is row 0,
        // column 26.
        return word_byte(sector, plane, (44 * k + 43 * diagonal) % 1118);
      });
    }
  }
}

void put_u16_le(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u16_be(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put_u32_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u32_be(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
// ISO 9660 "both-byte orders" fields.
void put_u16_both(std::uint8_t* p, std::uint16_t v) {
  put_u16_le(p, v);
  put_u16_be(p + 2, v);
}
void put_u32_both(std::uint8_t* p, std::uint32_t v) {
  put_u32_le(p, v);
  put_u32_be(p + 4, v);
}
std::uint16_t get_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get_u32_le(const std::uint8_t* p) {
  // The bytes are widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Fills an ISO 9660 text field: short text is followed by spaces, and text longer than the field
// is cut.
void put_padded(std::uint8_t* p, std::size_t width, std::string_view text) {
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(width, text.size()));
}

// Rounds up, so one byte beyond a full block takes a second sector. Zero bytes take none, which is
// why an empty file uses up no space.
std::uint32_t sectors_for(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + kUserDataBytes - 1) / kUserDataBytes);
}

using Block = std::array<std::uint8_t, kUserDataBytes>;

// A fixed recording time keeps built images identical from run to run.
constexpr std::array<std::uint8_t, 7> kRecordingTime = {124, 1, 1, 0, 0, 0, 0};
// The same moment as kRecordingTime, as the sixteen digits a volume descriptor wants. The field's
// seventeenth byte, the time zone offset, is written separately.
constexpr std::string_view kVolumeTime = "2024010100000000";

// A directory record before it is encoded. lay_out creates it with lba and size zero and fills
// them in once sectors are assigned.
struct Record {
  std::string identifier;
  std::uint32_t lba;
  std::uint32_t size;
  bool directory;
};

// A record has 33 fixed bytes and must have an even length, so an identifier of even length gets a
// padding byte: 5 characters take 38 bytes, and so do 4.
std::size_t record_length(std::size_t identifier_length) {
  return 33 + identifier_length + ((identifier_length % 2 == 0) ? 1 : 0);
}

// The length has to fit in the single byte p[0], which limits the identifier to 221 characters.
// `p` must have room for the whole record.
void put_record(std::uint8_t* p, const Record& r) {
  const std::size_t length = record_length(r.identifier.size());
  std::memset(p, 0, length);
  p[0] = static_cast<std::uint8_t>(length);
  put_u32_both(p + 2, r.lba);
  put_u32_both(p + 10, r.size);
  std::memcpy(p + 18, kRecordingTime.data(), kRecordingTime.size());
  // Bit 1 marks a directory; find_file tests the same bit.
  p[25] = r.directory ? 0x02 : 0x00;
  put_u16_both(p + 28, 1);
  p[32] = static_cast<std::uint8_t>(r.identifier.size());
  std::memcpy(p + 33, r.identifier.data(), r.identifier.size());
}

// Records never straddle a block: one that does not fit starts the next.
std::vector<std::uint8_t> directory_bytes(const std::vector<Record>& records) {
  // The result is always a whole number of blocks, and that rounded size is what the directory's
  // own record states.
  std::vector<std::uint8_t> out;
  std::size_t used = 0;
  for (const Record& r : records) {
    const std::size_t length = record_length(r.identifier.size());
    if (used + length > kUserDataBytes) {
      // Zeros fill the rest of the block. A reader that meets a zero length byte moves on to the
      // next block, as find_file does. After an exactly full block this adds nothing and just
      // restarts the count.
      out.resize(out.size() + (kUserDataBytes - used), 0);
      used = 0;
    }
    const std::size_t at = out.size();
    out.resize(at + length);
    put_record(out.data() + at, r);
    used += length;
  }
  out.resize(std::size_t{sectors_for(out.size())} * kUserDataBytes, 0);
  return out;
}

// Entry lengths depend on the names alone, so the table can be measured before any sector number
// is known. The root must come first in `dirs`.
std::vector<std::uint8_t> path_table(const std::vector<std::pair<std::string, std::uint32_t>>& dirs,
                                     bool big_endian) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string& name = dirs[i].first;
    // Eight fixed bytes, the name, and a padding byte after an odd name: the root's one-byte name
    // makes 10 bytes, "DATA" makes 12.
    const std::size_t length = 8 + name.size() + (name.size() % 2);
    const std::size_t at = out.size();
    out.resize(at + length, 0);
    std::uint8_t* p = out.data() + at;
    p[0] = static_cast<std::uint8_t>(name.size());
    if (big_endian) {
      put_u32_be(p + 2, dirs[i].second);
      // The parent is given as an entry number. It is 1, the root, for each entry, since
      // directories are only one level deep and the root is its own parent.
      put_u16_be(p + 6, 1);
    } else {
      put_u32_le(p + 2, dirs[i].second);
      put_u16_le(p + 6, 1);
    }
    std::memcpy(p + 8, name.data(), name.size());
  }
  return out;
}

// `blocks` must already reach the last sector needed. A short final piece leaves the rest of its
// block as it was.
void put_bytes(std::vector<Block>& blocks, std::uint32_t lba, std::span<const std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += kUserDataBytes) {
    const std::size_t n = std::min(kUserDataBytes, bytes.size() - offset);
    std::memcpy(blocks[lba + offset / kUserDataBytes].data(), bytes.data() + offset, n);
  }
}

// Returns pointers into `items`, which must stay alive and unmoved while the result is in use.
template <typename T>
std::vector<const T*> sorted_by_name(const std::vector<T>& items) {
  std::vector<const T*> out;
  for (const T& item : items)
    out.push_back(&item);
  std::sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->name < b->name; });
  return out;
}

// A file identifier always holds the separator between name and extension,
// even when the extension is empty ("README.;1").
std::string file_identifier(const File& f) {
  return f.name + (f.name.find('.') == std::string::npos ? ".;1" : ";1");
}

// The order of a directory's records: by name, then by extension, each
// compared as if padded with spaces, which sort below every d-character, so
// a name that is the start of another comes first ("A.B" before "A.B1",
// "DATA" before "DATA.BIN"). Every version is 1.
bool before_in_directory(std::string_view a, std::string_view b) {
  // Comparing whole identifiers would get the order wrong: ';' sorts above '1', so "A.B1;1" would
  // come before "A.B;1". Split into pairs, "B" is a prefix of "B1" and sorts first, just as space
  // padding would have it.
  const auto name_and_extension = [](std::string_view identifier) {
    identifier = identifier.substr(0, identifier.find(';'));
    const std::size_t dot = identifier.find('.');
    if (dot == std::string_view::npos) return std::pair(identifier, std::string_view());
    return std::pair(identifier.substr(0, dot), identifier.substr(dot + 1));
  };
  return name_and_extension(a) < name_and_extension(b);
}

// Where a file's bytes go: the sector its data starts at.
struct Placement {
  // The path from the root, as "NAME" or "DIRECTORY/NAME", without the version suffix.
  std::string path;
  std::uint32_t lba;
  // Points into the DiscOptions the layout was made from; not owned.
  const File* file;
};

// Lays the ISO 9660 tree out from `first_lba` on: the two path tables, the
// root directory, the subdirectories, then the files' data.
struct FileSystem {
  // In bytes, without the padding to a full sector, and the same for both tables.
  std::uint32_t path_table_size = 0;
  std::uint32_t l_table_lba = 0;
  std::uint32_t m_table_lba = 0;
  // The root's own record with its final extent, which primary_descriptor embeds.
  Record root;
  // The files in the order of their sectors, and the sector after the last.
  std::vector<Placement> files;
  std::uint32_t end_lba = 0;
};

// Writes the path tables and directories into `blocks`, which grows to hold
// them; the files' data, which follows, is only placed.
FileSystem lay_out(const DiscOptions& options, std::uint32_t first_lba,
                   std::vector<Block>& blocks) {
  const auto dirs = sorted_by_name(options.directories);

  // Record lengths depend only on identifiers, so every directory's size is
  // known before any extent is assigned.
  const Record self{std::string(1, '\0'), 0, 0, true};
  // The one-byte identifiers 0 and 1 stand for the directory itself and its parent.
  const Record parent{std::string(1, '\1'), 0, 0, true};
  std::vector<Record> root_entries = {self, parent};
  for (const Directory* d : dirs)
    root_entries.push_back({d->name, 0, 0, true});
  for (const File& f : options.files)
    root_entries.push_back({file_identifier(f), 0, 0, false});
  auto by_identifier = [](const Record& a, const Record& b) {
    return before_in_directory(a.identifier, b.identifier);
  };
  // Sorting leaves out the first two records: the code below relies on self at index 0 and parent
  // at index 1.
  std::sort(root_entries.begin() + 2, root_entries.end(), by_identifier);

  std::vector<std::vector<Record>> dir_entries(dirs.size());
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    dir_entries[i] = {self, parent};
    for (const File& f : dirs[i]->files)
      dir_entries[i].push_back({file_identifier(f), 0, 0, false});
    std::sort(dir_entries[i].begin() + 2, dir_entries[i].end(), by_identifier);
  }

  // The root takes index 0, so dirs[i] is table_dirs[i + 1].
  std::vector<std::pair<std::string, std::uint32_t>> table_dirs;
  table_dirs.emplace_back(std::string(1, '\0'), 0);
  for (const Directory* d : dirs)
    table_dirs.emplace_back(d->name, 0);

  FileSystem fs;
  fs.path_table_size = static_cast<std::uint32_t>(path_table(table_dirs, false).size());
  std::uint32_t next = first_lba;
  fs.l_table_lba = next;
  next += sectors_for(fs.path_table_size);
  fs.m_table_lba = next;
  next += sectors_for(fs.path_table_size);

  // Gives a directory the next free sectors and records them in its self entry. The encoding is
  // done here only for its size; the real bytes are written at the end.
  auto place_directory = [&](std::vector<Record>& entries) {
    const auto size = static_cast<std::uint32_t>(directory_bytes(entries).size());
    entries[0].lba = next;
    entries[0].size = size;
    next += sectors_for(size);
  };
  place_directory(root_entries);
  // The root is its own parent.
  root_entries[1].lba = root_entries[0].lba;
  root_entries[1].size = root_entries[0].size;
  table_dirs[0].second = root_entries[0].lba;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    place_directory(dir_entries[i]);
    // Copies the root's extent under the parent identifier, so the root must be placed before its
    // subdirectories.
    dir_entries[i][1] = root_entries[1];
    table_dirs[i + 1].second = dir_entries[i][0].lba;
    for (Record& r : root_entries) {
      // The self and parent records are directories too, but their control-byte identifiers do not
      // match an ordinary name.
      if (r.directory && r.identifier == dirs[i]->name) {
        r.lba = dir_entries[i][0].lba;
        r.size = dir_entries[i][0].size;
      }
    }
  }

  // `next` is now the first sector of file data. The blocks end exactly there, and for_each_sector
  // uses their count as that boundary.
  if (blocks.size() < next) blocks.resize(next, Block{});

  // Places files in record order, root first, so fs.files comes out in ascending sector order.
  // Identifiers must be unique within a directory, because the lookup takes the first match. An
  // empty file does not advance `next` and shares its sector number with the file after it.
  auto place_files = [&](std::vector<Record>& entries, const std::vector<File>& files,
                         std::string_view folder) {
    for (Record& r : entries) {
      if (r.directory) continue;
      const auto file = std::find_if(files.begin(), files.end(), [&](const File& f) {
        return file_identifier(f) == r.identifier;
      });
      r.lba = next;
      r.size = static_cast<std::uint32_t>(file->bytes.size());
      next += sectors_for(file->bytes.size());
      std::string path(folder);
      if (!path.empty()) path += '/';
      fs.files.push_back({path + file->name, r.lba, &*file});
    }
  };
  place_files(root_entries, options.files, "");
  for (std::size_t i = 0; i < dirs.size(); ++i)
    place_files(dir_entries[i], dirs[i]->files, dirs[i]->name);
  fs.end_lba = next;

  // Encoding waits until here because the records and tables needed every directory's and file's
  // sector number first.
  put_bytes(blocks, fs.l_table_lba, path_table(table_dirs, false));
  put_bytes(blocks, fs.m_table_lba, path_table(table_dirs, true));
  put_bytes(blocks, root_entries[0].lba, directory_bytes(root_entries));
  for (const auto& entries : dir_entries)
    put_bytes(blocks, entries[0].lba, directory_bytes(entries));
  fs.root = root_entries[0];
  return fs;
}

// With no file system, `fs` is null and the path table and root fields stay zero.
Block primary_descriptor(const DiscOptions& options, std::uint32_t volume_sectors,
                         const FileSystem* fs) {
  Block b{};
  b[0] = 1;
  std::memcpy(&b[1], "CD001", 5);
  b[6] = 1;
  put_padded(&b[8], 32, "");
  put_padded(&b[40], 32, options.volume_id);
  put_u32_both(&b[80], volume_sectors);
  put_u16_both(&b[120], 1);
  put_u16_both(&b[124], 1);
  put_u16_both(&b[128], static_cast<std::uint16_t>(kUserDataBytes));
  if (fs != nullptr) {
    put_u32_both(&b[132], fs->path_table_size);
    put_u32_le(&b[140], fs->l_table_lba);
    put_u32_be(&b[148], fs->m_table_lba);
    // The root's one-byte identifier makes this record 34 bytes long, so it ends right before the
    // field at 190.
    put_record(&b[156], fs->root);
  }
  put_padded(&b[190], 128, "");
  put_padded(&b[318], 128, "");
  put_padded(&b[446], 128, "");
  put_padded(&b[574], 128, "QUILLON DISCIMAGE");
  put_padded(&b[702], 37, "");
  put_padded(&b[739], 37, "");
  put_padded(&b[776], 37, "");
  for (std::size_t at : {813u, 830u, 847u, 864u}) {
    // Creation and modification get the fixed time. Expiration and effective dates are all '0'
    // digits, which ISO 9660 reads as not specified.
    const std::string_view time = at == 813 || at == 830 ? kVolumeTime : "0000000000000000";
    std::memcpy(&b[at], time.data(), 16);
    b[at + 16] = 0;
  }
  b[881] = 1;
  return b;
}

// A disc laid out but not yet written: every sector before the files' data
// (descriptors, path tables and directories), then the files' data in
// sector order, then empty sectors up to `sectors`.
struct Plan {
  // Its size is the number of the first sector that can hold file data.
  std::vector<Block> head;
  std::vector<Placement> files;
  std::uint32_t sectors = 0;
};

Plan plan_disc(const DiscOptions& options) {
  // Sectors 0 to 15 are the system area and 16 is the primary descriptor's. Extra descriptors push
  // the start further: with one at sector 20 the tree begins at 21.
  std::uint32_t first_free = 17;
  for (const VolumeDescriptor& d : options.descriptors)
    first_free = std::max(first_free, d.lba + 1);

  Plan plan;
  plan.head.assign(first_free, Block{});
  std::optional<FileSystem> fs;
  std::uint32_t end = first_free;
  if (options.file_system) {
    fs = lay_out(options, first_free, plan.head);
    plan.files = fs->files;
    end = fs->end_lba;
  }
  // The minimum only adds empty sectors at the end; it never cuts files off.
  plan.sectors = std::max(end, options.minimum_sectors);

  // Comes after the layout because the descriptor records the total size and the root's position.
  // Without it, sector 16 stays zero unless an entry below fills it.
  if (options.primary_descriptor) {
    plan.head[16] = primary_descriptor(options, plan.sectors, fs ? &*fs : nullptr);
  }
  // Written last, so an entry for sector 16 replaces the primary descriptor.
  for (const VolumeDescriptor& d : options.descriptors) {
    Block b{};
    b[0] = d.type;
    std::memcpy(&b[1], d.identifier.data(), std::min<std::size_t>(5, d.identifier.size()));
    b[6] = d.version;
    plan.head[d.lba] = b;
  }
  return plan;
}

// Hands `put` the user data of every sector in turn, with its LBA: a sector
// the data does not fill is padded with zeros by the sector writer.
template <typename Put>
void for_each_sector(const Plan& plan, Put put) {
  // Only moves forward, which works because sectors and files both come in ascending order.
  std::size_t file = 0;
  for (std::uint32_t lba = 0; lba < plan.sectors; ++lba) {
    if (lba < plan.head.size()) {
      put(lba, std::span<const std::uint8_t>(plan.head[lba]));
      continue;
    }
    // Files that end before this sector, empty ones included, are done.
    while (file < plan.files.size() &&
           plan.files[file].lba + sectors_for(plan.files[file].file->bytes.size()) <= lba) {
      ++file;
    }
    if (file < plan.files.size() && plan.files[file].lba <= lba) {
      const std::vector<std::uint8_t>& bytes = plan.files[file].file->bytes;
      // The loop above has passed every file ending at or before this sector, so the offset is
      // below the file's size and the subtraction below cannot wrap.
      const std::size_t offset = std::size_t{lba - plan.files[file].lba} * kUserDataBytes;
      put(lba, std::span<const std::uint8_t>(bytes).subspan(
                   offset, std::min(kUserDataBytes, bytes.size() - offset)));
    } else {
      // An empty span still produces a complete sector, with zeroed user data and valid checks.
      put(lba, std::span<const std::uint8_t>());
    }
  }
}

// Offsets of an entry's two headers in the archive: the one in the central directory and the one
// in front of its data.
struct ZipRecord {
  std::size_t central;
  std::size_t local;
};

// Searches backwards for the end record's signature, because a comment of unknown length may
// follow the 22 fixed bytes.
std::optional<std::size_t> find_end_record(const std::vector<std::uint8_t>& a) {
  if (a.size() < 22) return std::nullopt;
  // The index is lowered before the body runs, so the scan covers size - 22 down to 0; an archive
  // of exactly 22 bytes is tested once, at 0.
  for (std::size_t at = a.size() - 22 + 1; at-- > 0;) {
    if (get_u32_le(&a[at]) == 0x06054b50) return at;
  }
  return std::nullopt;
}

// Walks the central directory from the offset in the end record. Gives nothing when the name is
// absent, a signature does not match or a header would run past the end.
std::optional<ZipRecord> find_zip_entry(const std::vector<std::uint8_t>& a, std::string_view name) {
  const auto end = find_end_record(a);
  if (!end) return std::nullopt;
  const std::size_t count = get_u16_le(&a[*end + 10]);
  std::size_t at = get_u32_le(&a[*end + 16]);
  for (std::size_t i = 0; i < count && at + 46 <= a.size(); ++i) {
    if (get_u32_le(&a[at]) != 0x02014b50) return std::nullopt;
    const std::size_t name_length = get_u16_le(&a[at + 28]);
    const std::size_t extra = get_u16_le(&a[at + 30]);
    const std::size_t comment = get_u16_le(&a[at + 32]);
    if (at + 46 + name_length > a.size()) return std::nullopt;
    const std::string_view entry(reinterpret_cast<const char*>(&a[at + 46]), name_length);
    if (entry == name) {
      const std::size_t local = get_u32_le(&a[at + 42]);
      if (local + 30 > a.size() || get_u32_le(&a[local]) != 0x04034b50) return std::nullopt;
      return ZipRecord{at, local};
    }
    // The next header follows the 46 fixed bytes and three fields of variable length.
    at += 46 + name_length + extra + comment;
  }
  return std::nullopt;
}

// Adds every entry to `archive`; false when libzip refuses one.
bool add_entries(zip_t* archive, const std::vector<ZipEntry>& entries) {
  // Byte entries are handed over without a copy, and libzip reads them only on closing, so
  // `entries` must stay unchanged until then.
  for (const ZipEntry& e : entries) {
    // A file source of length 0 runs to the end of the file.
    zip_source_t* source = e.source.empty()
                               ? zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0)
                               : zip_source_file(archive, e.source.c_str(), 0, 0);
    if (source == nullptr) return false;
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source belongs to the archive only once it has been added; after a failure it must be
      // freed here.
      zip_source_free(source);
      return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Starts at zero and does not invert the result, so input of only zero bytes gives zero.
std::uint32_t edc(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes)
    value = (value >> 8) ^ kEdcTable[(value ^ b) & 0xFF];
  return value;
}

// Converts a sector number to minutes, seconds and frames, 75 frames to the second, two decimal
// digits per byte. A total of 4725 frames gives 01:03:00, and a value of 25 is stored as 0x25. The
// digits hold for minutes up to 99.
std::array<std::uint8_t, 3> bcd_msf(std::uint32_t lba) {
  const std::uint32_t frames = lba + kLeadInFrames;
  auto bcd = [](std::uint32_t v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); };
  return {bcd(frames / 4500), bcd((frames / 75) % 60), bcd(frames % 75)};
}

// The order matters: P parity covers the checksum and the eight zero bytes, and Q parity covers P.
// Call it again after changing a sector whose checks should still match.
void seal_sector(RawSector sector) {
  put_u32_le(&sector[kEdcOffset], edc(std::span<const std::uint8_t>(sector).first(kEdcOffset)));
  std::memset(&sector[kEdcOffset + 4], 0, 8);
  write_p_parity(sector);
  write_q_parity(sector);
}

void write_mode1_sector(RawSector sector, std::uint32_t lba,
                        std::span<const std::uint8_t> user_data) {
  // write_disc reuses one buffer for every sector, so the previous contents must be cleared; this
  // also pads short user data.
  std::memset(sector.data(), 0, sector.size());
  std::memcpy(sector.data(), kSync.data(), kSync.size());
  const auto msf = bcd_msf(lba);
  std::memcpy(&sector[12], msf.data(), msf.size());
  sector[15] = 1;
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!user_data.empty()) {
    std::memcpy(&sector[kUserDataOffset], user_data.data(),
                std::min(user_data.size(), kUserDataBytes));
  }
  seal_sector(sector);
}

// The terminator of the ISO 9660 descriptors, then the three identifiers that announce a UDF
// volume. Nothing here writes UDF structures to go with them.
std::vector<VolumeDescriptor> standard_descriptors() {
  return {{17, 255, "CD001", 1}, {18, 0, "BEA01", 1}, {19, 0, "NSR02", 1}, {20, 0, "TEA01", 1}};
}

// Holds the whole image in memory; write_disc suits large discs better.
std::vector<std::uint8_t> build_disc(const DiscOptions& options) {
  const Plan plan = plan_disc(options);
  std::vector<std::uint8_t> image(std::size_t{plan.sectors} * kRawSectorBytes);
  for_each_sector(plan, [&](std::uint32_t lba, std::span<const std::uint8_t> data) {
    write_mode1_sector(raw_sector(image, lba), lba, data);
  });
  return image;
}

// Needs just one sector buffer, whatever the disc's size. A failed write does not stop the loop;
// it shows in the stream's state, which is checked after the flush.
bool write_disc(const DiscOptions& options, std::ostream& out) {
  const Plan plan = plan_disc(options);
  std::array<std::uint8_t, kRawSectorBytes> sector;
  for_each_sector(plan, [&](std::uint32_t lba, std::span<const std::uint8_t> data) {
    write_mode1_sector(sector, lba, data);
    out.write(reinterpret_cast<const char*>(sector.data()),
              static_cast<std::streamsize>(sector.size()));
  });
  out.flush();
  return static_cast<bool>(out);
}

// Runs the same planning as the writers without making a sector, so its positions match their
// output.
DiscLayout lay_out_disc(const DiscOptions& options) {
  const Plan plan = plan_disc(options);
  DiscLayout layout;
  layout.sectors = plan.sectors;
  for (const Placement& p : plan.files) {
    layout.files.push_back({p.path, {p.lba, static_cast<std::uint32_t>(p.file->bytes.size())}});
  }
  return layout;
}

// Returns a view into `image`, which must contain the whole sector; the range is not checked.
std::span<const std::uint8_t> user_data(std::span<const std::uint8_t> image, std::uint32_t lba) {
  return image.subspan(std::size_t{lba} * kRawSectorBytes + kUserDataOffset, kUserDataBytes);
}

RawSector raw_sector(std::span<std::uint8_t> image, std::uint32_t lba) {
  return RawSector(image.subspan(std::size_t{lba} * kRawSectorBytes, kRawSectorBytes));
}

// Follows a path through the directories and returns the file's extent, or nothing if a part is
// missing. Names are given without version: "README" finds "README.;1".
std::optional<Extent> find_file(std::span<const std::uint8_t> image, std::string_view path) {
  const std::size_t sectors = image.size() / kRawSectorBytes;
  if (sectors <= 16) return std::nullopt;
  auto read_record = [](const std::uint8_t* p) {
    // Both fields are stored in both byte orders; the little-endian half comes first.
    return Extent{get_u32_le(p + 2), get_u32_le(p + 10)};
  };
  // The root's record sits at byte 156 of the primary descriptor in sector 16.
  Extent dir = read_record(user_data(image, 16).data() + 156);
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    std::optional<Extent> found;
    for (std::uint32_t block = 0; block * kUserDataBytes < dir.size && !found; ++block) {
      if (dir.lba + block >= sectors) return std::nullopt;
      const auto data = user_data(image, dir.lba + block);
      // A zero length byte means the rest of this block is padding; the outer loop goes on with
      // the next block.
      for (std::size_t at = 0; at < kUserDataBytes && data[at] != 0; at += data[at]) {
        const std::uint8_t* r = &data[at];
        std::string_view id(reinterpret_cast<const char*>(r + 33), r[32]);
        const bool is_dir = (r[25] & 0x02) != 0;
        if (!is_dir && id.ends_with(";1")) id.remove_suffix(2);
        if (!is_dir && id.ends_with('.')) id.remove_suffix(1);
        // The last part of the path must be a file and every earlier part a directory, so a name
        // of the wrong kind is passed over.
        if (id == part && is_dir != last) found = read_record(r);
      }
    }
    if (!found || last) return found;
    dir = *found;
    path.remove_prefix(slash + 1);
  }
}

// Turns one 0xFF of the sync pattern into 0xA5; a second call restores it. The checksum and parity
// are left alone.
void break_sync(std::span<std::uint8_t> image, std::uint32_t lba) {
  raw_sector(image, lba)[5] ^= 0x5A;
}

// Leaves the checksum and parity as they were; use seal_sector to make them match the new mode.
void set_mode_byte(std::span<std::uint8_t> image, std::uint32_t lba, std::uint8_t mode) {
  raw_sector(image, lba)[15] = mode;
}

// Replaces only the three address bytes, so the sector claims another position. The mode byte,
// checksum and parity stay.
void set_header_address(std::span<std::uint8_t> image, std::uint32_t lba,
                        std::uint32_t address_lba) {
  const auto msf = bcd_msf(address_lba);
  std::memcpy(&raw_sector(image, lba)[12], msf.data(), msf.size());
}

// Describes a single data track that starts at the beginning of the file. The name goes between
// the quotes unchanged.
std::string cue_sheet_text(std::string_view track_file) {
  std::string text = "FILE \"";
  text += track_file;
  text += "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  return text;
}

std::optional<std::vector<std::uint8_t>> build_zip(const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {
    // libzip writes nothing for an archive without entries; an empty archive
    // is just its end record.
    std::vector<std::uint8_t> empty(22, 0);
    put_u32_le(empty.data(), 0x06054b50);
    return empty;
  }
  zip_error_t error;
  zip_error_init(&error);
  // No initial data: libzip grows this buffer as the archive is written.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) return std::nullopt;
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(out);
    return std::nullopt;
  }
  // Closing the archive releases its reference to the source; this extra one keeps the finished
  // bytes readable afterwards.
  zip_source_keep(out);
  if (!add_entries(archive, entries) || zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(out);
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  zip_stat_t stat;
  if (zip_source_open(out) == 0) {
    if (zip_source_stat(out, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      std::vector<std::uint8_t> buffer(stat.size);
      // A short read counts as failure, so the caller gets the whole archive or nothing.
      if (zip_source_read(out, buffer.data(), buffer.size()) ==
          static_cast<zip_int64_t>(buffer.size())) {
        bytes = std::move(buffer);
      }
    }
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

std::optional<std::string> write_zip(const std::filesystem::path& path,
                                     const std::vector<ZipEntry>& entries) {
  // The result is the reason for a failure, so an empty optional means success.
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
  }
  // libzip reads the entries' files and writes the archive only when it is
  // closed.
  if (!add_entries(archive, entries) || zip_close(archive) != 0) {
    // The message belongs to the archive, so it is copied before the archive is discarded.
    std::string reason = zip_strerror(archive);
    zip_discard(archive);
    return reason;
  }
  return std::nullopt;
}

// Flips the first data byte of an uncompressed entry. Sizes and recorded CRC stay, so the archive
// still opens but the entry fails its CRC check.
bool corrupt_stored_entry(std::vector<std::uint8_t>& archive, std::string_view name) {
  const auto entry = find_zip_entry(archive, name);
  if (!entry) return false;
  const std::uint8_t* local = &archive[entry->local];
  const std::uint16_t method = get_u16_le(local + 8);
  const std::uint32_t compressed = get_u32_le(local + 18);
  // Data begins after the local header's 30 fixed bytes and its own name and extra fields, whose
  // lengths may differ from those in the central directory.
  const std::size_t data = entry->local + 30 + get_u16_le(local + 26) + get_u16_le(local + 28);
  if (method != 0 || compressed == 0 || data >= archive.size()) return false;
  archive[data] ^= 0xFF;
  return true;
}

// Changes the uncompressed size in both headers, so they agree with each other but not with the
// data.
bool set_recorded_size(std::vector<std::uint8_t>& archive, std::string_view name,
                       std::uint32_t size) {
  const auto entry = find_zip_entry(archive, name);
  if (!entry) return false;
  put_u32_le(&archive[entry->central + 24], size);
  put_u32_le(&archive[entry->local + 22], size);
  return true;
}

// Cuts the archive at its end record, through which readers find the central directory. The
// directory's entries stay in the bytes; without an end record nothing changes.
void drop_central_directory(std::vector<std::uint8_t>& archive) {
  if (const auto end = find_end_record(archive)) archive.resize(*end);
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name. If it fails, path_
  // stays empty and the destructor has nothing to remove.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so a late write error is seen by the check below. A file
  // that could not be opened also gives false.
  out.close();
  return static_cast<bool>(out);
}

bool write_file(const std::filesystem::path& path, std::string_view text) {
  return write_file(path, std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The highest value since the process started: it never falls, so a test can only measure growth
// beyond earlier peaks.
std::uint64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux counts the peak in kibibytes.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace quillon::discimage

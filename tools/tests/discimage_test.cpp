/*
 * Checks the disc and archive builders against independent readers: sector checksums and parity
 * are verified with slow arithmetic written out here, file systems are walked through their
 * on-disc fields, and archives are opened with libzip. Most tests build something in memory from
 * repeatable byte patterns, read it back and compare it with the same pattern generated anew.
 * Others damage a sector or archive on purpose and expect the checks to notice. Offsets are those
 * of raw 2352-byte sectors, or of the 2048 bytes of user data inside them.
 */
#include "disc_builder.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillon::discimage {
namespace {

// Bit-serial CRC, written out from the polynomial rather than from a table.
std::uint32_t bitwise_edc(std::span<const std::uint8_t> bytes) {
  // Works from the lowest bit up, starts at zero and does not invert the result. The byte 0x80
  // shows the polynomial itself: seven shifts bring its bit to the bottom, and the eighth step
  // yields 0xD8018001.
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, shift and add.
std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  // For 0x80 times 2, x doubles to 0x100, is reduced to 0x1D and is then added, so the product is
  // 0x1D. A zero b skips the loop and gives 0.
  unsigned product = 0;
  unsigned x = a;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= x;
    x <<= 1;
    // Reducing after each doubling keeps x within 8 bits, so the final cast loses nothing.
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<std::uint8_t>(product);
}

// Repeated doubling from 1: n = 0 gives 1 and n = 8 gives 0x1D, the first power that is reduced.
std::uint8_t gf_power_of_two(unsigned n) {
  std::uint8_t value = 1;
  for (unsigned i = 0; i < n; ++i)
    value = gf_multiply(value, 2);
  return value;
}

// Both syndromes of one codeword of the product code: the plain sum and the
// sum weighted by alpha^(n-1-i). A correct codeword has both zero.
bool syndromes_vanish(const std::vector<std::uint8_t>& codeword) {
  // Two sums are needed because they catch different things: a single wrong byte shows in the
  // plain sum as its difference, while two equal differences cancel there and show in the weighted
  // one.
  std::uint8_t s0 = 0;
  std::uint8_t s1 = 0;
  const unsigned n = static_cast<unsigned>(codeword.size());
  for (unsigned i = 0; i < n; ++i) {
    s0 ^= codeword[i];
    // The last symbol has weight 1 and the first the highest power, alpha^25 in a P codeword of 26
    // symbols.
    s1 ^= gf_multiply(codeword[i], gf_power_of_two(n - 1 - i));
  }
  return s0 == 0 && s1 == 0;
}

// Checks every P and Q codeword of a sector; returns how many fail.
int failing_codewords(std::span<const std::uint8_t> sector) {
  // The parity sees the sector from byte 12 on as 16-bit words and treats low and high bytes as
  // two separate planes. Word 3 in plane 1 is byte 12 + 6 + 1 = 19.
  auto symbol = [&](int plane, int word) { return sector[12 + 2 * word + plane]; };
  int failures = 0;
  for (int plane = 0; plane < 2; ++plane) {
    for (int column = 0; column < 43; ++column) {
      std::vector<std::uint8_t> p;
      // A P codeword is a column of a table 43 words wide. Rows 0 to 23 are covered data and rows
      // 24 and 25 the parity, which begins at word 1032, byte 2076.
      for (int row = 0; row < 26; ++row)
        p.push_back(symbol(plane, 43 * row + column));
      failures += syndromes_vanish(p) ? 0 : 1;
    }
    for (int diagonal = 0; diagonal < 26; ++diagonal) {
      std::vector<std::uint8_t> q;
      // A Q codeword runs diagonally, one row down and one column right per step, and wraps at the
      // end of the 1118 words: diagonal 25 starts at 1075, and its next word is 1119 - 1118 = 1.
      // The P parity is inside that range, so Q has to be computed after P.
      for (int k = 0; k < 43; ++k)
        q.push_back(symbol(plane, (44 * k + 43 * diagonal) % 1118));
      // The two Q parity words lie 26 apart, after the table. The last one, word 1169, ends at
      // byte 2351, the end of the sector.
      q.push_back(symbol(plane, 1118 + diagonal));
      q.push_back(symbol(plane, 1144 + diagonal));
      failures += syndromes_vanish(q) ? 0 : 1;
    }
  }
  return failures;
}

// The same size and seed give the same bytes, so a test can generate its expected data again
// instead of keeping it. The multiplication wraps at 32 bits by design, and the byte is taken from
// bits 16 to 23 because the lowest bits of such a generator repeat quickly.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// The address is in BCD. User data may be shorter than 2048 bytes; the rest of the sector is then
// expected to be zero.
struct SectorCase {
  std::uint32_t lba;
  std::vector<std::uint8_t> user_data;
  std::array<std::uint8_t, 3> msf;
};

TEST(DiscBuilderSector, FramingEdcAndParityVerify) {
  // An address is the LBA plus 150 frames, at 75 frames a second. LBA 74 gives 224 frames,
  // 00:02:74, the last frame of its second; 4350 gives 4500, exactly one minute; 401240 gives
  // 401390, which is 89:11:65.
  const std::vector<SectorCase> cases = {
      {0, {}, {0x00, 0x02, 0x00}},
      {16, pattern(2048, 1), {0x00, 0x02, 0x16}},
      {74, std::vector<std::uint8_t>(2048, 0xFF), {0x00, 0x02, 0x74}},
      {4350, pattern(100, 7), {0x01, 0x00, 0x00}},
      {401240, pattern(2048, 9), {0x89, 0x11, 0x65}},
  };
  for (const SectorCase& c : cases) {
    SCOPED_TRACE(c.lba);
    std::array<std::uint8_t, kRawSectorBytes> sector{};
    write_mode1_sector(sector, c.lba, c.user_data);
    EXPECT_EQ(sector[0], 0x00);
    EXPECT_TRUE(std::all_of(&sector[1], &sector[11], [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(sector[11], 0x00);
    EXPECT_EQ(std::vector<std::uint8_t>(&sector[12], &sector[15]),
              std::vector<std::uint8_t>(c.msf.begin(), c.msf.end()));
    EXPECT_EQ(sector[15], 1);
    EXPECT_TRUE(std::equal(c.user_data.begin(), c.user_data.end(), &sector[16]));
    // With a full 2048 bytes this range is empty and the check passes by itself.
    EXPECT_TRUE(std::all_of(&sector[16 + c.user_data.size()], &sector[2064],
                            [](std::uint8_t b) { return b == 0; }));
    // Appending a CRC to its data leaves a zero remainder.
    EXPECT_EQ(bitwise_edc(std::span<const std::uint8_t>(sector).first(2068)), 0u);
    EXPECT_EQ(edc(std::span<const std::uint8_t>(sector).first(2064)),
              std::uint32_t{sector[2064]} | (std::uint32_t{sector[2065]} << 8) |
                  (std::uint32_t{sector[2066]} << 16) | (std::uint32_t{sector[2067]} << 24));
    // Eight zero bytes separate the EDC from the P parity.
    EXPECT_TRUE(std::all_of(&sector[2068], &sector[2076], [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(failing_codewords(sector), 0);
  }
}

TEST(DiscBuilderSector, DamageShowsInTheChecksAndSealingRepairsIt) {
  std::array<std::uint8_t, kRawSectorBytes> sector{};
  write_mode1_sector(sector, 20, pattern(2048, 3));
  sector[1000] ^= 0x01;
  EXPECT_NE(bitwise_edc(std::span<const std::uint8_t>(sector).first(2068)), 0u);
  // Byte 1000 is plane 0 of word (1000 - 12) / 2 = 494, which is in P column 21 and Q diagonal 16,
  // so two codewords fail.
  EXPECT_GT(failing_codewords(sector), 0);
  // What is asked for afterwards is that the checks agree with the contents again, not that byte
  // 1000 has its former value.
  seal_sector(sector);
  EXPECT_EQ(bitwise_edc(std::span<const std::uint8_t>(sector).first(2068)), 0u);
  EXPECT_EQ(failing_codewords(sector), 0);
}

// The top byte is widened before the shift, since a shift by 24 could reach the sign bit of an
// int. The caller has to make sure that four bytes follow the offset.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST(DiscBuilderImage, WritesAReadableIsoFileSystemWithUdfRecognition) {
  DiscOptions options;
  options.files = {{"README.TXT", pattern(10, 1)}, {"BOOT.BIN", pattern(5000, 2)}};
  options.directories = {{"DATA", {{"LEVEL1.DAT", pattern(4096, 3)}, {"EMPTY.DAT", {}}}}};
  // More than the files need, so the sectors at the end are padding, and the loop below checks
  // their addresses and EDC as well.
  options.minimum_sectors = 64;
  const std::vector<std::uint8_t> image = build_disc(options);
  ASSERT_EQ(image.size() % kRawSectorBytes, 0u);
  const auto sectors = static_cast<std::uint32_t>(image.size() / kRawSectorBytes);
  EXPECT_EQ(sectors, 64u);

  for (std::uint32_t lba = 0; lba < sectors; ++lba) {
    const auto raw = std::span<const std::uint8_t>(image).subspan(lba * kRawSectorBytes, 2352);
    const auto msf = bcd_msf(lba);
    ASSERT_EQ(0, std::memcmp(&raw[12], msf.data(), 3)) << lba;
    ASSERT_EQ(bitwise_edc(raw.first(2068)), 0u) << lba;
  }
  EXPECT_EQ(failing_codewords(std::span<const std::uint8_t>(image).subspan(16 * 2352, 2352)), 0);

  const auto pvd = user_data(image, 16);
  EXPECT_EQ(pvd[0], 1);
  EXPECT_EQ(0, std::memcmp(&pvd[1], "CD001", 5));
  // The volume size is recorded twice in a row, first little-endian and then big-endian, and both
  // copies have to agree with the image.
  EXPECT_EQ(le32(pvd, 80), sectors);
  EXPECT_EQ(be32(pvd, 84), sectors);
  // The options set no volume name, so this is the default one; the eighth character is the first
  // of the padding spaces.
  EXPECT_EQ(0, std::memcmp(&pvd[40], "QUILLON ", 8));
  // Sector 17 ends the ISO descriptors. The three after it, in this order, are the sequence by
  // which a reader recognises UDF.
  const struct {
    std::uint32_t lba;
    std::uint8_t type;
    const char* id;
  } descriptors[] = {{17, 255, "CD001"}, {18, 0, "BEA01"}, {19, 0, "NSR02"}, {20, 0, "TEA01"}};
  for (const auto& d : descriptors) {
    const auto data = user_data(image, d.lba);
    EXPECT_EQ(data[0], d.type) << d.lba;
    EXPECT_EQ(0, std::memcmp(&data[1], d.id, 5)) << d.lba;
    EXPECT_EQ(data[6], 1) << d.lba;
  }

  // The path tables list the root and then DATA, whose record points at the
  // same extent as DATA's directory record in the root.
  const std::uint32_t table_size = le32(pvd, 132);
  // A record is 8 bytes plus the name, padded to an even length: 8 + 1 + 1 for the root, whose
  // name is one byte, and 8 + 4 for DATA.
  EXPECT_EQ(table_size, 10u + 12u);
  // The two tables hold the same records in different byte orders, and their locations in the
  // descriptor are stored in the matching order.
  const auto l_table = user_data(image, le32(pvd, 140));
  const auto m_table = user_data(image, be32(pvd, 148));
  EXPECT_EQ(l_table[0], 1);
  // The root's directory record sits at offset 156 of the descriptor, with its extent 2 bytes in.
  EXPECT_EQ(le32(l_table, 2), le32(pvd, 156 + 2));
  EXPECT_EQ(be32(m_table, 2), le32(pvd, 156 + 2));
  // The root's record takes 10 bytes and DATA's own fixed part 8, so the name starts at 18.
  EXPECT_EQ(0, std::memcmp(&l_table[18], "DATA", 4));
  const auto data_dir = find_file(image, "DATA/LEVEL1.DAT");
  ASSERT_TRUE(data_dir.has_value());

  struct FileCase {
    const char* path;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<FileCase> files = {{"README.TXT", pattern(10, 1)},
                                       {"BOOT.BIN", pattern(5000, 2)},
                                       {"DATA/LEVEL1.DAT", pattern(4096, 3)},
                                       {"DATA/EMPTY.DAT", {}}};
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.path);
    const auto extent = find_file(image, f.path);
    ASSERT_TRUE(extent.has_value());
    ASSERT_EQ(extent->size, f.bytes.size());
    std::vector<std::uint8_t> read;
    // Files lie in consecutive sectors. BOOT.BIN's 5000 bytes come as 2048, 2048 and 904, and an
    // empty file reads no sector.
    for (std::uint32_t block = 0; read.size() < extent->size; ++block) {
      const auto data = user_data(image, extent->lba + block);
      const std::size_t n = std::min<std::size_t>(2048, extent->size - read.size());
      read.insert(read.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(read, f.bytes);
  }
  EXPECT_FALSE(find_file(image, "MISSING.BIN").has_value());
  // A directory is found on the way to a file but is not itself a result.
  EXPECT_FALSE(find_file(image, "DATA").has_value());
}

// The identifiers of the records in the directory at `extent`, after the
// directory's own two.
std::vector<std::string> record_identifiers(std::span<const std::uint8_t> image, Extent extent) {
  std::vector<std::string> out;
  for (std::uint32_t block = 0; block * kUserDataBytes < extent.size; ++block) {
    const auto data = user_data(image, extent.lba + block);
    // Records do not cross sector ends, so a length byte of zero means that the rest of this
    // sector is unused and the walk goes on in the next one.
    for (std::size_t at = 0; at < kUserDataBytes && data[at] != 0; at += data[at]) {
      const std::string id(reinterpret_cast<const char*>(&data[at + 33]), data[at + 32]);
      // The directory itself and its parent are recorded under one-byte names, 0 and 1.
      if (id != std::string(1, '\0') && id != std::string(1, '\1')) out.push_back(id);
    }
  }
  return out;
}

TEST(DiscBuilderImage, RecordsFollowIsoOrderAndKeepTheSeparator) {
  DiscOptions options;
  // Plain byte order of the identifiers would put "A.B1;1" before "A.B;1",
  // since ';' sorts after the digits.
  options.files = {{"A.B1", {1}}, {"A.B", {2}},  {"README", {3}},   {"A_B.TXT", {4}},
                   {"A.CD", {5}}, {"AB.C", {6}}, {"DATA.BIN", {7}}, {"A", {8}}};
  options.directories = {{"DATA", {{"Z.BIN", {9}}, {"Y", {10}}}}};
  const std::vector<std::uint8_t> image = build_disc(options);
  const auto pvd = user_data(image, 16);
  const Extent root{le32(pvd, 156 + 2), le32(pvd, 156 + 10)};
  // Names are compared before extensions, so the files named A come first, the empty extension
  // leading. AB precedes A_B because B sorts below the underscore. A name without an extension
  // still gets its dot, as in "A.;1".
  EXPECT_EQ(record_identifiers(image, root),
            (std::vector<std::string>{"A.;1", "A.B;1", "A.B1;1", "A.CD;1", "AB.C;1", "A_B.TXT;1",
                                      "DATA", "DATA.BIN;1", "README.;1"}));
  const auto data = find_file(image, "DATA/Y");
  ASSERT_TRUE(data.has_value());
  // The files hold one distinct byte each, so the first byte tells which file was found.
  EXPECT_EQ(user_data(image, data->lba)[0], 10);
  const auto readme = find_file(image, "README");
  ASSERT_TRUE(readme.has_value());
  EXPECT_EQ(user_data(image, readme->lba)[0], 3);

  // The data follows the records: the root's files, then DATA's.
  const DiscLayout layout = lay_out_disc(options);
  std::vector<std::string> order;
  for (const PlacedFile& f : layout.files)
    order.push_back(f.path);
  // The order is that of the records, not of the options: Y comes before Z.BIN although it was
  // given second. The paths have neither the version nor the added dot.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "A.B", "A.B1", "A.CD", "AB.C", "A_B.TXT",
                                             "DATA.BIN", "README", "DATA/Y", "DATA/Z.BIN"}));
}

TEST(DiscBuilderImage, StreamedAndLaidOutDiscsMatchTheBuiltOne) {
  DiscOptions options;
  options.volume_id = "STREAMED";
  options.files = {{"README.TXT", pattern(10, 1)}, {"BOOT.BIN", pattern(5000, 2)}};
  options.directories = {{"DATA", {{"LEVEL1.DAT", pattern(4096, 3)}, {"EMPTY.DAT", {}}}},
                         {"MORE", {{"TAIL.BIN", pattern(2049, 4)}}}};
  // Zero leaves the size to the contents; 80 asks for a minimum, so streaming is compared with
  // padding at the end too.
  for (const std::uint32_t minimum : {0u, 80u}) {
    SCOPED_TRACE(minimum);
    options.minimum_sectors = minimum;
    const std::vector<std::uint8_t> built = build_disc(options);
    std::ostringstream out;
    ASSERT_TRUE(write_disc(options, out));
    const std::string streamed = out.str();
    // Fatal on a mismatch, because memcmp below reads the built size from both.
    ASSERT_EQ(streamed.size(), built.size());
    EXPECT_EQ(0, std::memcmp(streamed.data(), built.data(), built.size()));

    const DiscLayout layout = lay_out_disc(options);
    EXPECT_EQ(std::size_t{layout.sectors} * kRawSectorBytes, built.size());
    ASSERT_EQ(layout.files.size(), 5u);
    std::uint32_t next = 0;
    for (const PlacedFile& f : layout.files) {
      SCOPED_TRACE(f.path);
      const auto found = find_file(built, f.path);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->lba, f.extent.lba);
      EXPECT_EQ(found->size, f.extent.size);
      EXPECT_GE(f.extent.lba, next);
      // The first sector after this file, rounded up: 2049 bytes take 2 sectors and an empty file
      // takes none. With the comparison above, this shows that the files are in ascending order
      // and do not overlap.
      next = f.extent.lba + (f.extent.size + 2047) / 2048;
    }
  }

  std::ostringstream failed;
  // A stream that is already bad refuses the output, and write_disc has to report that.
  failed.setstate(std::ios::badbit);
  EXPECT_FALSE(write_disc(options, failed));
}

TEST(DiscBuilderImage, KnobsBreakExactlyWhatTheyName) {
  DiscOptions options;
  options.file_system = false;
  options.primary_descriptor = false;
  // With nothing else to place, this one descriptor sets the size: sector 20 is the last, so there
  // are 21.
  options.descriptors = {{20, 0, "NSR03", 2}};
  std::vector<std::uint8_t> image = build_disc(options);
  EXPECT_EQ(image.size(), 21u * kRawSectorBytes);
  EXPECT_TRUE(std::all_of(user_data(image, 16).begin(), user_data(image, 16).end(),
                          [](std::uint8_t b) { return b == 0; }));
  // Compared by length because the first byte, the type, is a zero that would end a string. The
  // version 2 follows the identifier.
  EXPECT_EQ(0, std::memcmp(user_data(image, 20).data(), "\0NSR03\2", 7));

  // The three changes go to different sectors, and sector 2 is left alone as the intact one to
  // compare with.
  break_sync(image, 3);
  set_mode_byte(image, 4, 2);
  set_header_address(image, 5, 6);
  const auto raw = [&](std::uint32_t lba) { return raw_sector(image, lba); };
  EXPECT_NE(0, std::memcmp(raw(3).data(), raw(2).data(), 12));
  EXPECT_EQ(raw(4)[15], 2);
  EXPECT_EQ(0, std::memcmp(&raw(5)[12], bcd_msf(6).data(), 3));
}

TEST(DiscBuilderCue, NamesTheTrackAsASingleMode1Track) {
  EXPECT_EQ(cue_sheet_text("disc/game.bin"),
            "FILE \"disc/game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
}

// Opens an in-memory archive with libzip.
struct OpenedZip {
  // Stays null if the bytes cannot be opened, with the libzip code in error. Tests check it before
  // they call read().
  zip_t* archive = nullptr;
  int error = 0;
  explicit OpenedZip(const std::vector<std::uint8_t>& bytes) {
    zip_error_t e;
    zip_error_init(&e);
    // The bytes are used in place, not copied, so the vector has to outlive this object.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
    archive = zip_open_from_source(source, ZIP_RDONLY, &e);
    if (archive == nullptr) {
      error = zip_error_code_zip(&e);
      // A failed open leaves the source with the caller; after a successful one the archive frees
      // it.
      zip_source_free(source);
    }
    zip_error_fini(&e);
  }
  ~OpenedZip() {
    if (archive != nullptr) zip_discard(archive);
  }
  // Reads entry `name` whole through zip_fopen_index; the libzip error code
  // of a failed read.
  std::pair<std::vector<std::uint8_t>, int> read(const char* name) {
    // An entry that is missing or cannot be opened gives -1, which is no libzip error code, so it
    // differs from a read that failed midway.
    const zip_int64_t index = zip_name_locate(archive, name, 0);
    if (index < 0) return {{}, -1};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) return {{}, -1};
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[4096];
    int code = 0;
    // Reads on until zip_fread returns 0, because a CRC error appears only at the end of the data.
    while (true) {
      const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
      if (n < 0) {
        // Fetched before zip_fclose, which frees the error along with the file.
        code = zip_error_code_zip(zip_file_get_error(file));
        break;
      }
      if (n == 0) break;
      out.insert(out.end(), chunk, chunk + n);
    }
    zip_fclose(file);
    return {out, code};
  }
};

TEST(DiscBuilderZip, WritesStoredAndDeflatedEntries) {
  const auto stored = pattern(3000, 4);
  const std::vector<std::uint8_t> zeros(50000, 0);
  const auto archive = build_zip({{"games/x.cue", stored, false}, {"games/x.bin", zeros, true}});
  ASSERT_TRUE(archive.has_value());
  // Storing 50000 zeros would exceed this on its own, so the second entry has to be compressed.
  EXPECT_LT(archive->size(), zeros.size());
  OpenedZip zip(*archive);
  ASSERT_NE(zip.archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(zip.archive, 0), 2);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(zip.archive, 1, 0, &st), 0);
  EXPECT_STREQ(st.name, "games/x.bin");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_EQ(zip.read("games/x.cue"), std::make_pair(stored, 0));
  EXPECT_EQ(zip.read("games/x.bin"), std::make_pair(zeros, 0));

  // An archive without entries is still valid and has to open.
  const auto empty = build_zip({});
  ASSERT_TRUE(empty.has_value());
  OpenedZip opened(*empty);
  ASSERT_NE(opened.archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(opened.archive, 0), 0);
}

TEST(DiscBuilderZip, WritesArchivesToFilesFromBytesAndFromFiles) {
  TemporaryDirectory dir;
  const auto big = pattern(100000, 6);
  ASSERT_TRUE(write_file(dir.path() / "track.bin", big));
  const std::filesystem::path archive = dir.path() / "game.zip";
  // Something that is no archive is already at the path, so write_zip has to replace the file
  // instead of adding to it.
  ASSERT_TRUE(write_file(archive, std::string_view("not yet an archive")));
  // Success is nullopt, otherwise the result is a message. The second entry takes its data from
  // the file named last, not from the empty vector.
  EXPECT_EQ(write_zip(archive, {{"game.cue", pattern(40, 7), false},
                                {"game.bin", {}, true, dir.path() / "track.bin"}}),
            std::nullopt);
  std::ifstream in(archive, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  OpenedZip zip(bytes);
  ASSERT_NE(zip.archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(zip.archive, 0), 2);
  EXPECT_EQ(zip.read("game.cue"), std::make_pair(pattern(40, 7), 0));
  EXPECT_EQ(zip.read("game.bin"), std::make_pair(big, 0));

  const auto missing_folder = write_zip(dir.path() / "none" / "x.zip", {{"a", {1}, false}});
  ASSERT_TRUE(missing_folder.has_value());
  EXPECT_FALSE(missing_folder->empty());
  const auto missing_source =
      write_zip(dir.path() / "y.zip", {{"a", {}, false, dir.path() / "absent.bin"}});
  ASSERT_TRUE(missing_source.has_value());
  // A source that cannot be read must not leave a partial archive behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "y.zip"));
}

TEST(DiscBuilderZip, DamagedArchivesFailAsLibzipReportsThem) {
  const auto data = pattern(3000, 5);
  auto crc = build_zip({{"x.bin", data, false}, {"y.bin", data, true}});
  ASSERT_TRUE(crc.has_value());
  // Refused for a deflated entry and for an unknown name.
  EXPECT_FALSE(corrupt_stored_entry(*crc, "y.bin"));
  EXPECT_FALSE(corrupt_stored_entry(*crc, "z.bin"));
  ASSERT_TRUE(corrupt_stored_entry(*crc, "x.bin"));
  {
    // The CRC is checked when an entry opened by index is read to its end.
    OpenedZip zip(*crc);
    ASSERT_NE(zip.archive, nullptr);
    EXPECT_EQ(zip.read("x.bin").second, ZIP_ER_CRC);
    // The damage has to stay within x.bin.
    EXPECT_EQ(zip.read("y.bin"), std::make_pair(data, 0));
  }

  auto sized = build_zip({{"x.bin", data, true}});
  ASSERT_TRUE(sized.has_value());
  // Changes the recorded size alone: the entry was built from 3000 bytes, yet libzip now reports
  // 10.
  ASSERT_TRUE(set_recorded_size(*sized, "x.bin", 10));
  {
    OpenedZip zip(*sized);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip.archive, 0, 0, &st), 0);
    EXPECT_EQ(st.size, 10u);
  }

  auto truncated = build_zip({{"x.bin", data, false}});
  ASSERT_TRUE(truncated.has_value());
  // libzip finds the entries through the central directory, so without it the bytes are not
  // recognised as an archive at all.
  drop_central_directory(*truncated);
  OpenedZip zip(*truncated);
  EXPECT_EQ(zip.archive, nullptr);
  EXPECT_EQ(zip.error, ZIP_ER_NOZIP);
}

}  // namespace
}  // namespace quillon::discimage

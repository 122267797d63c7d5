/*
 * Tests the PNG and WAV file functions by writing real files into a temporary directory and
 * checking what comes back. PNG output is checked by a round trip through write_png and read_png,
 * while PngFixture builds PNG bytes independently so that read_png also meets formats and faults
 * write_png is not asked for. WAV output is compared byte by byte, as no reader is involved. The
 * functions report through a string: empty means success, and otherwise the tests look for a
 * telling part of the message.
 */
#include "image_files.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillon {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A directory of its own for each test, removed afterwards.
class ImageFilesTest : public ::testing::Test {
 protected:
  // The directory's name comes from the suite and test names, so it is the same on each run.
  // Removing it first clears what an interrupted run left behind; otherwise the checks that a
  // refused write leaves no file could see an old one.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("image_files_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// A file that cannot be opened yields an empty vector, so the caller's comparison fails instead of
// an exception being thrown.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// PNG stores integers with the most significant byte first: 320 is 0x00000140 and is appended as
// 00 00 01 40.
void put_u32be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends length, type, data and CRC. The length counts the data alone, but the CRC covers type
// and data, which is why those two are joined in `body` first. `type` must hold at least four
// characters. With empty data, as for IEND, the chunk is 12 bytes long.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_u32be(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32be(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A minimal PNG encoder, so the reader meets the colour types and depths
// other programs write: `rows` are the packed scanlines without filter bytes.
struct PngFixture {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
  // Each row must already be padded to whole bytes, since encode() does not check it against the
  // width: three 4-bit pixels take 12 bits and so 2 bytes.
  std::vector<Bytes> rows;
  Bytes palette;  // RGB triples, for colour type 3

  // Chunk order matters to a decoder: IHDR comes first, PLTE before the image data that refers to
  // it, and IEND last.
  Bytes encode() const {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_u32be(header, width);
    put_u32be(header, height);
    // The three zeros are the compression method, the filter method and no interlacing.
    header.insert(header.end(), {bit_depth, colour_type, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    if (!palette.empty()) put_chunk(png, "PLTE", palette);
    Bytes raw;
    for (const Bytes& row : rows) {
      raw.push_back(0);  // filter: none
      raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst-case size for the buffer. compress then replaces packed_size
    // with the bytes really used, and the resize drops the tail so that it does not end up in the
    // IDAT chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
  }
};

TEST_F(ImageFilesTest, PngRoundTripKeepsColoursAndIgnoresTheTopByte) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Case& c : {Case{1, 1}, Case{3, 2}, Case{320, 240}, Case{7, 13}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<std::uint32_t> pixels(std::size_t{c.width} * c.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // The product is cut to 32 bits, and the odd multiplier keeps the pixels distinct, so
      // swapped or shifted pixels show up. The top byte varies too: pixel 1 is 0x9E3779B9 and must
      // be read back as 0xFF3779B9.
      pixels[i] = static_cast<std::uint32_t>(i * 0x9E3779B9u);
    }
    const std::string file = path("round.png");
    ASSERT_EQ(write_png(file, pixels, c.width, c.height), "");

    std::vector<std::uint32_t> read;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(read_png(file, read, width, height), "");
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    ASSERT_EQ(read.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_EQ(read[i], pixels[i] | 0xFF000000u) << "pixel " << i;
    }
  }
}

TEST_F(ImageFilesTest, ReadsEveryColourTypeAsOpaqueRgb) {
  struct Case {
    const char* name;
    PngFixture png;
    std::vector<std::uint32_t> expected;
  };
  // Alpha is dropped, not blended: 1, 2, 3 with alpha 0 still reads as 0xFF010203. Sixteen-bit
  // samples keep their high byte, so 0x12FF becomes 0x12 where rounding would give 0x13. Small
  // samples are packed from the high bits down: 0b10100000 holds white, black, white and five bits
  // of padding, and 0x21 0x00 holds the palette indices 2, 1, 0.
  const std::vector<Case> cases = {
      {"rgb8", {2, 1, 8, 2, {{0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}}, {}}, {0xFF123456, 0xFFABCDEF}},
      {"rgba8", {1, 2, 8, 6, {{1, 2, 3, 0}, {4, 5, 6, 0x80}}, {}}, {0xFF010203, 0xFF040506}},
      {"rgb16", {1, 1, 16, 2, {{0x12, 0xFF, 0x34, 0x00, 0x56, 0x80}}, {}}, {0xFF123456}},
      {"grey8", {2, 1, 8, 0, {{0x00, 0x7F}}, {}}, {0xFF000000, 0xFF7F7F7F}},
      {"grey1", {3, 1, 1, 0, {{0b10100000}}, {}}, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
      {"grey_alpha8", {1, 1, 8, 4, {{0x40, 0x00}}, {}}, {0xFF404040}},
      {"palette8",
       {2, 1, 8, 3, {{1, 0}}, {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0}},
       {0xFFA0B0C0, 0xFF102030}},
      {"palette4",
       {3, 1, 4, 3, {{0x21, 0x00}}, {1, 1, 1, 2, 2, 2, 3, 3, 3}},
       {0xFF030303, 0xFF020202, 0xFF010101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".png");
    write_bytes(file, c.png.encode());
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(read_png(file, pixels, width, height), "");
    EXPECT_EQ(width, c.png.width);
    EXPECT_EQ(height, c.png.height);
    EXPECT_EQ(pixels, c.expected);
  }
}

TEST_F(ImageFilesTest, ReadRefusesBrokenFilesAndLeavesTheOutputAlone) {
  const Bytes good = PngFixture{2, 2, 8, 2, {Bytes(6, 1), Bytes(6, 2)}, {}}.encode();
  Bytes bad_crc = good;
  // The signature takes 8 bytes, then come 4 of length, 4 of type and 13 of header data, so the
  // CRC starts at offset 29.
  bad_crc[29] ^= 0xFF;  // inside the header chunk's CRC
  // The header and the single row agree with each other, which leaves the width as the ground for
  // refusing this file.
  Bytes huge = PngFixture{100000, 1, 8, 0, {Bytes(100000, 0)}, {}}.encode();
  // Twenty bytes are the 12 of IEND, the 4 of the IDAT chunk's CRC and the last 4 of its
  // compressed data, so the file ends inside the image data.
  const Bytes cut(good.begin(), good.end() - 20);

  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "is not a PNG file"},
      {"short", {0x89, 'P', 'N'}, "is not a PNG file"},
      {"bad_crc", bad_crc, "cannot decode"},
      {"cut", cut, "cannot decode"},
      {"huge", huge, "cannot decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".png");
    write_bytes(file, c.bytes);
    // These starting values match none of the images, so a reader that stores its results before
    // it knows the decoding succeeded is caught.
    std::vector<std::uint32_t> pixels = {7};
    std::uint32_t width = 5;
    std::uint32_t height = 6;
    const std::string reason = read_png(file, pixels, width, height);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_NE(reason.find(file), std::string::npos) << reason;
    EXPECT_EQ(pixels, std::vector<std::uint32_t>{7});
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 6u);
  }

  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  EXPECT_NE(read_png(path("missing.png"), pixels, width, height).find("cannot open"),
            std::string::npos);
}

TEST_F(ImageFilesTest, WritePngRefusesWrongSizesAndUnwritablePaths) {
  const std::vector<std::uint32_t> four(4, 0);
  struct Case {
    std::string file;
    std::uint32_t width;
    std::uint32_t height;
    const char* reason;
  };
  // Four pixels are passed each time. 3 x 1 needs three, and 65536 x 65536 is 2^32, a count that
  // does not fit in 32 bits. The last case has a matching size, so it gets as far as creating the
  // file.
  const std::vector<Case> cases = {
      {path("a.png"), 0, 4, "at least one pixel"},
      {path("b.png"), 4, 0, "at least one pixel"},
      {path("c.png"), 3, 1, "does not match 3 x 1"},
      {path("d.png"), 65536, 65536, "does not match"},
      {path("no/such/dir.png"), 2, 2, "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_NE(write_png(c.file, four, c.width, c.height).find(c.reason), std::string::npos);
    EXPECT_FALSE(fs::exists(c.file));
  }
}

TEST_F(ImageFilesTest, WavHeaderAndSamplesAreLittleEndianPcm) {
  const std::vector<std::int16_t> samples = {1, -1, 0x1234, -32768};
  const std::string file = path("sound.wav");
  ASSERT_EQ(write_wav(file, samples, 44100), "");
  // Four samples make 8 data bytes, and the 36 header bytes after the size field bring the RIFF
  // size to 44. The samples show the byte order and two's complement: -1 is FF FF, 0x1234 is 34 12
  // and -32768 is 00 80.
  const Bytes expected = {
      'R',  'I',  'F',  'F',  44,   0,    0,    0,     // size after these 8 bytes
      'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',   //
      16,   0,    0,    0,    1,    0,    2,    0,     // PCM, 2 channels
      0x44, 0xAC, 0,    0,    0x10, 0xB1, 0x02, 0,     // 44,100 Hz, 176,400 bytes/s
      4,    0,    16,   0,    'd',  'a',  't',  'a',   // 4-byte frames of 16 bits
      8,    0,    0,    0,    1,    0,    0xFF, 0xFF,  //
      0x34, 0x12, 0x00, 0x80,
  };
  EXPECT_EQ(read_bytes(file), expected);
}

TEST_F(ImageFilesTest, WavWithoutSamplesIsAnEmptyDataChunk) {
  const std::string file = path("silence.wav");
  ASSERT_EQ(write_wav(file, {}, 22050), "");
  const Bytes bytes = read_bytes(file);
  // The slices below reach to byte 44, so a shorter file has to stop the test here. With no
  // samples the RIFF size is 44 - 8 = 36, the rate 22050 is 0x5622, stored as 22 56, and the data
  // size is 0.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), (Bytes{36, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 28), (Bytes{0x22, 0x56, 0, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.end()), (Bytes{0, 0, 0, 0}));
}

TEST_F(ImageFilesTest, WriteWavRefusesBadInput) {
  // Samples come in left and right pairs, so three of them cannot form whole stereo frames.
  const std::vector<std::int16_t> odd = {1, 2, 3};
  const std::vector<std::int16_t> even = {1, 2};
  EXPECT_NE(write_wav(path("odd.wav"), odd, 44100).find("odd"), std::string::npos);
  EXPECT_NE(write_wav(path("rate.wav"), even, 0).find("sample rate 0"), std::string::npos);
  EXPECT_NE(write_wav(path("no/dir.wav"), even, 44100).find("cannot create"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("odd.wav")));
  EXPECT_FALSE(fs::exists(path("rate.wav")));
}

TEST_F(ImageFilesTest, AFullDiskIsReportedAndTheDeviceIsLeftAlone) {
  const std::string full = "/dev/full";
  // On Linux, writes to this device fail as if the disk were full. Systems without it skip the
  // test.
  if (!fs::is_character_file(full)) GTEST_SKIP() << "no " << full << " here";
  const std::vector<std::uint32_t> pixels(64 * 64, 0x123456);
  const std::vector<std::int16_t> samples(4096, 5);
  const std::string png = write_png(full, pixels, 64, 64);
  const std::string wav = write_wav(full, samples, 44100);
  // The PNG message may use different wording as long as it starts with "cannot " and names the
  // device; the WAV message has its beginning fixed.
  EXPECT_TRUE(png.starts_with("cannot ") && png.find(full) != std::string::npos) << png;
  EXPECT_TRUE(wav.starts_with("cannot write /dev/full: ")) << wav;
  // Cleaning up a half-written output must not extend to removing a device node.
  EXPECT_TRUE(fs::is_character_file(full));
}

}  // namespace
}  // namespace quillon

// The demo BIOS. It boots at the reset vector, points the exception base at
// its own vector table and then drives every device of the console from
// interrupts: the vertical blank paces the main loop, a timer keeps the
// clock, the controller port reads the pad byte by byte, the sound unit asks
// for the next half of its ring, and the CD-ROM drive says when the sector of
// HELLO.TXT has arrived. Between frames it looks for a card on the reader
// and, when one arrives, reads it whole and counts the scan on the card.
//
// Register use: r0 is the stack pointer, r2 always holds kVariables, r3 is
// the link register, r14 and r15 are scratch for device register accesses.
// Interrupt handlers save every other register they touch.

#include <initializer_list>
#include <string>

#include "card_program.hpp"
#include "demo.hpp"
#include "demo_layout.hpp"
#include "devices/controller_port.hpp"
#include "devices/timers.hpp"
#include "map/mmio_map.hpp"
#include "score7_asm.hpp"
#include "sound/sound_unit.hpp"
#include "video/video_controller.hpp"

namespace quillon::demo {
namespace {

using namespace score7;

// ---- device registers ----
constexpr std::uint32_t layer_register(unsigned layer, unsigned word) {
  return reg::kVideoLayer0 + reg::kVideoLayerStride * layer + 4 * word;
}
constexpr std::uint32_t layer_pixel_data(unsigned layer) {
  return reg::kVideoLayerPixels0 + reg::kVideoLayerPixelsStride * layer;
}
enum LayerWord : unsigned { kScrollX = 0, kScrollY = 1, kAttributes = 2, kControl = 3, kMap = 4 };
constexpr std::uint32_t layer_blend_level(unsigned layer) {
  return layer_register(layer, 6);
}

constexpr std::uint32_t kCdRingBytes = 0x2000;
constexpr std::uint32_t kCdHeaderBytes = 16;  // sync and header come before the data

// ---- interrupt sources ----
constexpr unsigned kPadSource = 39;
constexpr unsigned kVideoSource = 53;
constexpr unsigned kTimerSource = 56;
constexpr unsigned kCdSource = 60;
constexpr unsigned kSoundSource = 63;

constexpr std::uint32_t kVectorTable = kBiosBase + 0x200;
constexpr std::uint32_t kCodeStart = kVectorTable + 64 * 4;

// Sprite attribute word: 8 bits per pixel, 32 x 32, drawn in the top pass.
constexpr std::uint32_t kSpriteAttributes = 3 | (2 << 4) | (2 << 6) | (3 << 13);
constexpr std::uint32_t kSpriteBlend = 1u << 15;

// Samples at the end of each note left silent so that repeated notes part.
constexpr std::int64_t kNoteGap = 1200;
constexpr std::int64_t kMelodyAmplitude = 4000;

std::uint8_t bcd(std::uint32_t value) {
  return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

class BiosBuilder {
 public:
  explicit BiosBuilder(std::uint32_t hello_lba) : hello_lba_(hello_lba) {}

  Expected<std::vector<std::uint8_t>, DemoError> build() {
    reset_and_vectors();
    start();
    init_variables();
    init_video();
    init_screen();
    init_sound();
    init_timer();
    init_cdrom();
    main_loop();
    start_pad_read();
    move_player();
    move_bubbles();
    write_sprites();
    scroll_background();
    draw_status();
    show_disc_text();
    card_poll();
    card_scan();
    show_card();
    show_no_card();
    copy_palette();
    unpack_font();
    fill_panel_rows();
    draw_text();
    draw_decimal();
    draw_hex8();
    clear_cells();
    emit_card_routines(p_);
    fill_sound();
    vblank_irq();
    timer_irq();
    pad_irq();
    cdrom_irq();
    sound_irq();
    fault();
    data();
    auto image = bios_image(p_);
    if (!image) return DemoError{"cannot assemble the demo BIOS: " + image.error().message};
    return std::move(*image);
  }

 private:
  // ---- helpers ----
  std::string unique(std::string_view stem) { return std::string(stem) + std::to_string(next_++); }

  void write_register(std::uint32_t address, std::uint32_t value) {
    p_.li(r14, address);
    p_.li(r15, value);
    p_.sw(r15, r14);
  }
  void write_register_from(std::uint32_t address, Reg value) {
    p_.li(r14, address);
    p_.sw(value, r14);
  }
  void read_register(Reg d, std::uint32_t address) {
    p_.li(r14, address);
    p_.lw(d, r14);
  }
  void ret() { p_.br(Cond::al, r3); }
  void save(std::initializer_list<Reg> regs) {
    for (Reg r : regs)
      p_.push16(r, r0);
  }
  void restore(std::initializer_list<Reg> regs) {
    for (auto it = std::rbegin(regs); it != std::rend(regs); ++it)
      p_.pop16(*it, r0);
  }
  // A drive command: write commands take `data` as their argument.
  void cd_write_command(std::uint32_t command, std::uint32_t data) {
    write_register(reg::kCdromCommand, command);
    write_register(reg::kCdromData, data);
    write_register(reg::kCdromStrobe, 0);
  }
  void cd_read_command(Reg d, std::uint32_t command) {
    write_register(reg::kCdromCommand, command);
    write_register(reg::kCdromStrobe, 1);
    read_register(d, reg::kCdromData);
  }
  // r7 = the character for the hexadecimal digit in r7.
  void hex_digit_to_char() {
    const std::string digit = unique("hex_digit_");
    p_.cmpi_c(r7, 10);
    p_.blt(digit);
    p_.addi(r7, 'A' - '0' - 10);
    p_.label(digit);
    p_.addi(r7, '0');
  }
  // d = clamp(d, low, high), signed, with `scratch` clobbered.
  void clamp(Reg d, std::int32_t low, std::int32_t high, Reg scratch) {
    p_.li(scratch, static_cast<std::uint32_t>(low));
    p_.cmp_c(d, scratch);
    p_.mv(Cond::lt, d, scratch);
    p_.li(scratch, static_cast<std::uint32_t>(high));
    p_.cmp_c(d, scratch);
    p_.mv(Cond::gt, d, scratch);
  }

  // ---- boot ----
  void reset_and_vectors() {
    p_.label("reset");
    p_.j("start");
    // One jump per source at base + 0x200 + 4 x source; slot 0 doubles as the
    // exception vector.
    p_.org(kVectorTable);
    for (unsigned source = 0; source < 64; ++source) {
      switch (source) {
        case kPadSource:
          p_.j("pad_irq");
          break;
        case kVideoSource:
          p_.j("vblank_irq");
          break;
        case kTimerSource:
          p_.j("timer_irq");
          break;
        case kCdSource:
          p_.j("cdrom_irq");
          break;
        case kSoundSource:
          p_.j("sound_irq");
          break;
        default:
          p_.j("fault");
          break;
      }
    }
    p_.org(kCodeStart);
  }

  void start() {
    p_.label("start");
    // Interrupts stay off until every device is set up.
    p_.ldi(r4, 0);
    p_.mtcr(r4, 0);
    // The internal ROM's stub may have started us from a BIOS mirror; from
    // here on the boot window must show this BIOS.
    read_register(r15, reg::kBootControl);
    p_.oris(r15, 0x0100);  // bit 24
    p_.sw(r15, r14);
    p_.li(r4, kBiosBase);  // vector base, 4 bytes per source
    p_.mtcr(r4, 3);
    p_.li(r0, kStackTop);
    p_.li(r2, kVariables);
    p_.bl("init_variables");
    p_.bl("init_video");
    p_.bl("init_screen");
    p_.bl("init_sound");
    p_.bl("init_timer");
    p_.bl("init_cdrom");
    p_.ldi(r4, 1);
    p_.mtcr(r4, 0);
    p_.b("main_loop");
  }

  void init_variables() {
    p_.label("init_variables");
    p_.li(r4, kPlayerStartX);
    p_.swp16(r4, kPlayerX);
    p_.li(r4, kPlayerStartY);
    p_.swp16(r4, kPlayerY);
    p_.ldi(r4, 4);
    p_.swp16(r4, kPadStep);
    p_.li(r4, 0x7F7F0000);  // the pad at rest until the first report arrives
    p_.swp16(r4, kPadBytes);
    p_.li(r4, kBubbleTable);
    for (unsigned i = 0; i < kBubbleCount; ++i) {
      const Bubble& b = kBubbles[i];
      for (unsigned k = 0; k < 4; ++k) {
        const std::int32_t value = k == 0 ? b.x : k == 1 ? b.y : k == 2 ? b.vx : b.vy;
        p_.li(r5, static_cast<std::uint32_t>(value));
        p_.sw(r5, r4, 16 * i + 4 * k);
      }
    }
    ret();
  }

  void init_video() {
    p_.label("init_video");
    save({r3});
    write_register(reg::kVideoDisplayControl, 0);  // nothing shows while the tables are built
    write_register(reg::kVideoMode, 0);            // 320 x 240 at 60 Hz
    write_register(reg::kVideoFade, 0);
    write_register(reg::kOverlaySelect, 3);      // no overlay
    write_register(reg::kVideoBlendControl, 0);  // blending adds

    p_.la(r4, "layer_palette");
    p_.li(r5, reg::kVideoLayerPalette);
    p_.ldi(r6, static_cast<std::int64_t>(layer_palette().size()));
    p_.bl("copy_palette");
    p_.la(r4, "sprite_palette");
    p_.li(r5, reg::kVideoSpritePalette);
    p_.ldi(r6, static_cast<std::int64_t>(sprite_palette().size()));
    p_.bl("copy_palette");

    // The font is unpacked twice, once per text colour.
    p_.la(r4, "font");
    p_.li(r5, kTileData + 32 * 64);
    p_.ldi(r6, 1);
    p_.bl("unpack_font");
    p_.la(r4, "font");
    p_.li(r5, kTileData + (32 + kYellow) * 64);
    p_.ldi(r6, 2);
    p_.bl("unpack_font");

    // The panel tile: every pixel palette entry 3.
    p_.li(r4, kTileData + kPanelTile * 64);
    p_.li(r5, 0x03030303);
    p_.ldi(r6, 16);
    p_.label("panel_tile_loop");
    p_.load_store_post(Access::sw, r5, r4, 4);
    p_.addi_c(r6, -1);
    p_.bne("panel_tile_loop");

    p_.li(r4, kPanelMap);
    p_.ldi(r5, kTopPanelRows);
    p_.bl("fill_panel_rows");
    p_.li(r4, kPanelMap + kBottomPanelFirstRow * kMapRowBytes);
    p_.ldi(r5, kBottomPanelRows);
    p_.bl("fill_panel_rows");

    // Row y of the background starts y entries into the ramp, which turns
    // the ramp's bands diagonal.
    p_.li(r4, kRowTable);
    p_.ldi(r5, 0);
    p_.label("row_table_loop");
    p_.load_store_post(Access::sw, r5, r4, 4);
    p_.addi(r5, 1);
    p_.cmpi_c(r5, 240);
    p_.bne("row_table_loop");

    // Layer 0: the background bitmap, RGB555 straight from the ramp in ROM.
    write_register(layer_register(0, kScrollX), 0);
    write_register(layer_register(0, kScrollY), 0);
    write_register(layer_register(0, kAttributes), 0);
    write_register(layer_register(0, kMap), kRowTable);
    p_.la(r4, "ramp");
    write_register_from(layer_pixel_data(0), r4);
    write_register(layer_register(0, kControl), 0x9);  // bitmap, enabled
    // Layer 1: the panels, 8 x 8 tiles of 8 bits, blended over the background.
    write_register(layer_register(1, kScrollX), 0);
    write_register(layer_register(1, kScrollY), 0);
    write_register(layer_register(1, kAttributes), 3 | (1 << 13));
    write_register(layer_register(1, kMap), kPanelMap);
    write_register(layer_pixel_data(1), kTileData);
    write_register(layer_blend_level(1), kPanelBlendLevel);
    write_register(layer_register(1, kControl), 0x108);  // enabled, blended
    // Layer 2: the text, over the panels.
    write_register(layer_register(2, kScrollX), 0);
    write_register(layer_register(2, kScrollY), 0);
    write_register(layer_register(2, kAttributes), 3 | (2 << 13));
    write_register(layer_register(2, kMap), kTextMap);
    write_register(layer_pixel_data(2), kTileData);
    write_register(layer_register(2, kControl), 0x8);

    // Sprite images sit in ROM, one 1 KiB image per tile number from 1.
    p_.la(r4, "sprite_images");
    p_.addi(r4, -static_cast<std::int64_t>(kSpriteSize * kSpriteSize));
    write_register_from(reg::kVideoSpritePixels, r4);
    write_register(reg::kVideoLastSprite, kPlayerSprite);
    write_register(reg::kVideoSpriteControl, 1);

    // Forget a blank seen before now.
    write_register(reg::kVideoIrqStatus, kVideoVblank | kVideoFrameEnd);
    write_register(reg::kVideoIrqEnable, kVideoVblank);
    write_register(reg::kVideoDisplayControl, 1 << 12);  // display on
    restore({r3});
    ret();
  }

  void init_screen() {
    p_.label("init_screen");
    save({r3});
    for (std::size_t i = 0; i < kStaticText.size(); ++i) {
      const TextLine& line = kStaticText[i];
      p_.la(r4, "text_" + std::to_string(i));
      p_.li(r5, text_cell(line.column, line.row));
      p_.ldi(r6, line.colour);
      p_.ldi(r7, kColumns);
      p_.bl("draw_text");
    }
    p_.bl("show_no_card");
    restore({r3});
    ret();
  }

  void init_sound() {
    p_.label("init_sound");
    save({r3});
    p_.la(r4, "tune");
    p_.swp16(r4, kNotePointer);
    p_.ldi(r4, 1);  // the first sample starts the first note
    p_.swp16(r4, kNoteLeft);
    p_.ldi(r4, 0);
    p_.swp16(r4, kMelodyPhase);
    p_.swp16(r4, kBassPhase);
    p_.swp16(r4, kSoundHalf);
    // Both halves are full before playback starts; afterwards each half is
    // refilled as soon as the unit has played it.
    p_.li(r4, kSoundRing);
    p_.li(r5, kRingBytes / 4);
    p_.bl("fill_sound");
    write_register(reg::kSoundClockGate, 3);
    write_register(reg::kSoundHalt, 0);
    write_register(reg::kSoundRateDivider, kRateDivider);
    write_register(reg::kSoundBaseLow, kSoundRing & 0xFFFF);
    write_register(reg::kSoundBaseHigh, kSoundRing >> 16);
    // Stereo, interrupt at the half and the end, any stale status cleared.
    write_register(reg::kSoundRingControl,
                   kSoundRingStatus | kSoundInterruptEnable | 4 | kRingSizeCode);
    write_register(reg::kSoundPosition, 0);
    write_register(reg::kSoundControl, 0x1003);
    restore({r3});
    ret();
  }

  void init_timer() {
    p_.label("init_timer");
    // Timer 0 counts the 32,768 Hz clock from 0x8000 to 0xFFFF: one
    // overflow a second.
    write_register(reg::kTimerClock, 1 << 8);
    write_register(reg::timer(0, reg::kTimerMode), 0);
    write_register(reg::timer(0, reg::kTimerReload), 0x8000);
    write_register(reg::timer(0, reg::kTimerControl), kTimerRun | kTimerInterruptEnable);
    write_register(reg::timer_enable(0), 3);  // enable and load the reload value
    ret();
  }

  void init_cdrom() {
    p_.label("init_cdrom");
    save({r3});
    // The drive reports 100 when a disc is in.
    cd_write_command(48, 0);
    cd_read_command(r4, 125);
    p_.cmpi_c(r4, 100);
    p_.beq("cd_have_disc");
    p_.ldi(r4, kNoDisc);
    p_.swp16(r4, kDiscState);
    p_.la(r4, "no_disc_text");
    p_.b("cd_show_state");

    p_.label("cd_have_disc");
    cd_write_command(32, 1);  // double speed
    write_register(reg::kCdromTransferMode, 0);
    write_register(reg::kCdromRingStart, kDiscBuffer);
    write_register(reg::kCdromRingEnd, kDiscBuffer + kCdRingBytes - 1);
    write_register(reg::kCdromWriteAddress, kDiscBuffer);
    write_register(reg::kCdromSectorBytes, kCdHeaderBytes + 2048);
    const std::uint32_t frame = hello_lba_ + 150;
    write_register(reg::kCdromMinute, bcd(frame / 4500));
    write_register(reg::kCdromSecond, bcd(frame / 75 % 60));
    write_register(reg::kCdromFrame, bcd(frame % 75));
    p_.ldi(r4, kDiscReading);
    p_.swp16(r4, kDiscState);
    write_register(reg::kCdromStart, 1);
    p_.la(r4, "reading_text");

    p_.label("cd_show_state");
    p_.li(r5, text_cell(kLabelColumn, kDiscTextRow));
    p_.ldi(r6, kWhite);
    p_.ldi(r7, kDiscTextLength);
    p_.bl("draw_text");
    restore({r3});
    ret();
  }

  // ---- the frame ----
  void main_loop() {
    p_.label("main_loop");
    p_.lwp16(r4, kVblankCount);
    p_.lwp16(r5, kSeenVblank);
    p_.cmp_c(r4, r5);
    p_.beq("main_loop");
    p_.swp16(r4, kSeenVblank);
    p_.bl("start_pad_read");
    p_.bl("move_player");
    p_.bl("move_bubbles");
    p_.bl("write_sprites");
    p_.bl("scroll_background");
    p_.bl("draw_status");
    p_.bl("show_disc_text");
    p_.bl("card_poll");
    p_.b("main_loop");
  }

  // Starts reading pad 0's four report bytes; pad_irq takes each byte and
  // asks for the next.
  void start_pad_read() {
    p_.label("start_pad_read");
    p_.lwp16(r4, kPadStep);
    p_.cmpi_c(r4, 4);
    p_.bcc("pad_busy");
    p_.ldi(r4, 0);
    p_.swp16(r4, kPadStep);
    write_register(reg::kPortSelect, 0);  // pad 0, byte 0
    write_register(reg::kPortCount, 0);   // one unit
    write_register(reg::kPortStatus, ControllerPort::kStatusInterruptEnable);
    write_register(reg::kPortControl, 0x41);
    p_.label("pad_busy");
    ret();
  }

  // A position byte far enough from the centre moves the ball.
  void axis_speed(Reg position, Reg speed) {
    p_.ldi(speed, 0);
    p_.ldi(r8, -kPlayerSpeed);
    p_.cmpi_c(position, 96);
    p_.mv(Cond::lt, speed, r8);
    p_.ldi(r8, kPlayerSpeed);
    p_.cmpi_c(position, 160);
    p_.mv(Cond::ge, speed, r8);
  }

  void move_player() {
    p_.label("move_player");
    p_.lbup16(r4, kPadBytes + 3);  // horizontal
    axis_speed(r4, r6);
    p_.lwp16(r7, kPlayerX);
    p_.add(r7, r7, r6);
    clamp(r7, 0, kPlayerMaxX, r8);
    p_.swp16(r7, kPlayerX);
    p_.lbup16(r4, kPadBytes + 2);  // vertical
    axis_speed(r4, r6);
    p_.lwp16(r7, kPlayerY);
    p_.add(r7, r7, r6);
    clamp(r7, 0, kPlayerMaxY, r8);
    p_.swp16(r7, kPlayerY);
    ret();
  }

  // Each bubble bounces inside its box.
  void bounce(Reg position, Reg velocity, std::int32_t low, std::int32_t high) {
    const std::string above = unique("above_");
    const std::string below = unique("below_");
    p_.cmpi_c(position, low);
    p_.bgt(above);
    p_.neg(velocity, velocity);
    p_.label(above);
    p_.cmpi_c(position, high);
    p_.blt(below);
    p_.neg(velocity, velocity);
    p_.label(below);
  }

  void move_bubbles() {
    p_.label("move_bubbles");
    p_.li(r4, kBubbleTable);
    p_.ldi(r5, kBubbleCount);
    p_.label("bubble_loop");
    p_.lw(r6, r4, 0);
    p_.lw(r7, r4, 8);
    p_.add(r6, r6, r7);
    bounce(r6, r7, kBubbleMinX, kBubbleMaxX);
    p_.sw(r6, r4, 0);
    p_.sw(r7, r4, 8);
    p_.lw(r6, r4, 4);
    p_.lw(r7, r4, 12);
    p_.add(r6, r6, r7);
    bounce(r6, r7, kBubbleMinY, kBubbleMaxY);
    p_.sw(r6, r4, 4);
    p_.sw(r7, r4, 12);
    p_.addi(r4, 16);
    p_.addi_c(r5, -1);
    p_.bne("bubble_loop");
    ret();
  }

  // r6 = (position in `from` & 0x3FF) << 16, the form of both sprite words.
  void sprite_position(Reg from, std::int64_t offset) {
    p_.lw(r6, from, offset);
    p_.andi(r6, 0x3FF);
    p_.slli(r6, r6, 16);
  }

  void write_sprites() {
    p_.label("write_sprites");
    p_.li(r4, kBubbleTable);
    p_.li(r5, reg::kVideoSpriteTable);
    for (unsigned i = 0; i < kBubbleCount; ++i) {
      sprite_position(r4, 16 * i);
      p_.ori(r6, kBubbleTile);
      p_.sw(r6, r5, 8 * i);
      sprite_position(r4, 16 * i + 4);
      p_.li(r7, kSpriteAttributes | kSpriteBlend | ((kFirstBubbleBank + i) << 8) |
                    (kBubbleOpacity << 26));
      p_.or_(r6, r6, r7);
      p_.sw(r6, r5, 8 * i + 4);
    }
    sprite_position(r2, kPlayerX);
    p_.ori(r6, kBallTile);
    p_.sw(r6, r5, 8 * kPlayerSprite);
    // The ball turns green while any button is held.
    p_.lbup16(r8, kPadBytes + 0);
    p_.lbup16(r9, kPadBytes + 1);
    p_.or_c(r8, r8, r9);
    p_.li(r7, kSpriteAttributes | (kRedBallBank << 8));
    p_.li(r9, kSpriteAttributes | (kGreenBallBank << 8));
    p_.mv(Cond::ne, r7, r9);
    sprite_position(r2, kPlayerY);
    p_.or_(r6, r6, r7);
    p_.sw(r6, r5, 8 * kPlayerSprite + 4);
    ret();
  }

  void scroll_background() {
    p_.label("scroll_background");
    p_.lwp16(r4, kScroll);
    p_.addi(r4, 1);
    p_.andi(r4, kRampPeriod - 1);
    p_.swp16(r4, kScroll);
    write_register_from(layer_register(0, kScrollX), r4);
    ret();
  }

  void draw_status() {
    p_.label("draw_status");
    save({r3});
    // mm:ss from the seconds the timer counted.
    p_.lwp16(r4, kSeconds);
    p_.ldi(r5, 60);
    p_.divu(r4, r5);
    p_.mfcel(r4);
    p_.mfceh(r9);
    p_.li(r5, text_cell(kValueColumn + 1, kClockRow));
    p_.ldi(r6, 2);
    p_.bl("draw_decimal");
    p_.mv(Cond::al, r4, r9);
    p_.li(r5, text_cell(kValueColumn + 4, kClockRow));
    p_.ldi(r6, 2);
    p_.bl("draw_decimal");
    p_.li(r4, ':');
    p_.li(r5, text_cell(kValueColumn + 2, kClockRow));
    p_.sh(r4, r5);

    p_.lwp16(r4, kVblankCount);
    p_.li(r5, text_cell(kValueColumn + 5, kFramesRow));
    p_.ldi(r6, 6);
    p_.bl("draw_decimal");

    // The report bytes as read: horizontal, vertical, then the buttons.
    constexpr std::array<unsigned, 4> kShown{3, 2, 0, 1};
    for (unsigned i = 0; i < kShown.size(); ++i) {
      p_.lbup16(r4, kPadBytes + kShown[i]);
      p_.li(r5, text_cell(kValueColumn + 3 * i, kPadRow));
      p_.bl("draw_hex8");
    }

    p_.lwp16(r4, kNoteNumber);
    p_.li(r5, text_cell(kValueColumn + 1, kNoteRow));
    p_.ldi(r6, 2);
    p_.bl("draw_decimal");
    restore({r3});
    ret();
  }

  // Once the sector of HELLO.TXT is in, its first line replaces "READING...".
  void show_disc_text() {
    p_.label("show_disc_text");
    save({r3});
    p_.lwp16(r4, kDiscState);
    p_.cmpi_c(r4, kDiscArrived);
    p_.bne("disc_text_done");
    p_.li(r5, text_cell(kLabelColumn, kDiscTextRow));
    p_.ldi(r6, kDiscTextLength);
    p_.bl("clear_cells");
    p_.li(r4, kDiscBuffer + kCdHeaderBytes);
    p_.li(r5, text_cell(kLabelColumn, kDiscTextRow));
    p_.ldi(r6, kWhite);
    p_.ldi(r7, kDiscTextLength);
    p_.bl("draw_text");
    p_.ldi(r4, kDiscShown);
    p_.swp16(r4, kDiscState);
    p_.label("disc_text_done");
    restore({r3});
    ret();
  }

  // ---- the card ----
  // Once a frame. A card that was scanned is still there while the answer
  // to the request sent after its scan can be read on, one bit a frame; when
  // that answer is used up a new request must be answered. A card that did
  // not answer, or a new one, is asked again from the start.
  void card_poll() {
    p_.label("card_poll");
    save({r3});
    p_.lwp16(r4, kCardState);
    p_.cmpi_c(r4, kCardShown);
    p_.bne("card_poll_request");
    p_.lwp16(r4, kCardChecks);
    p_.cmpi_c(r4, kCardChecksPerRequest);
    p_.bcs("card_poll_renew");
    p_.bl("card_check");
    p_.cmpi_c(r4, 0);
    p_.beq("card_poll_request");
    p_.lwp16(r4, kCardChecks);
    p_.addi(r4, 1);
    p_.swp16(r4, kCardChecks);
    p_.b("card_poll_done");

    p_.label("card_poll_renew");
    p_.bl("card_request");
    p_.cmpi_c(r4, 0);
    p_.beq("card_poll_none");
    p_.ldi(r4, 0);
    p_.swp16(r4, kCardChecks);
    p_.b("card_poll_done");

    p_.label("card_poll_request");
    p_.bl("card_request");
    p_.cmpi_c(r4, 0);
    p_.beq("card_poll_none");
    p_.bl("card_scan");
    p_.b("card_poll_done");

    p_.label("card_poll_none");
    p_.lwp16(r4, kCardState);
    p_.cmpi_c(r4, kNoCard);
    p_.beq("card_poll_done");
    p_.ldi(r4, kNoCard);
    p_.swp16(r4, kCardState);
    p_.bl("show_no_card");
    p_.label("card_poll_done");
    restore({r3});
    ret();
  }

  // Reads the whole card, counts the scan in its kScanCountByte and shows
  // it. A request is left pending for card_poll to follow.
  void card_scan() {
    p_.label("card_scan");
    save({r3});
    p_.li(r4, kCardBuffer);
    p_.bl("card_read_all");
    p_.li(r11, kCardBuffer);
    p_.lbu(r5, r11, 2 + kScanCountByte);
    p_.addi(r5, 1);
    p_.andi(r5, 0xFF);
    p_.sb(r5, r11, 2 + kScanCountByte);
    p_.ldi(r4, kScanCountByte);
    p_.bl("card_write");
    p_.bl("card_request");
    p_.ldi(r4, 0);
    p_.swp16(r4, kCardChecks);
    p_.ldi(r4, kCardShown);
    p_.swp16(r4, kCardState);
    p_.bl("show_card");
    restore({r3});
    ret();
  }

  // Empties the card's text and hexadecimal cells.
  void clear_card_rows() {
    p_.li(r5, text_cell(kCardValueColumn, kCardRow));
    p_.ldi(r6, kCardShownBytes);
    p_.bl("clear_cells");
    p_.li(r5, text_cell(kLabelColumn, kCardHexRow));
    p_.ldi(r6, 2 * kCardShownBytes);
    p_.bl("clear_cells");
  }

  // The card's first bytes as text up to the first control character, and
  // all of them in hexadecimal on the row below.
  void show_card() {
    p_.label("show_card");
    save({r3});
    clear_card_rows();
    p_.li(r4, kCardBuffer + 2);
    p_.li(r5, text_cell(kCardValueColumn, kCardRow));
    p_.ldi(r6, kWhite);
    p_.ldi(r7, kCardShownBytes);
    p_.bl("draw_text");
    p_.li(r9, kCardBuffer + 2);
    p_.li(r5, text_cell(kLabelColumn, kCardHexRow));
    p_.ldi(r6, kCardShownBytes);
    p_.label("show_card_hex");
    p_.load_store_post(Access::lbu, r4, r9, 1);
    p_.bl("draw_hex8");
    p_.addi(r5, 4);
    p_.addi_c(r6, -1);
    p_.bne("show_card_hex");
    restore({r3});
    ret();
  }

  void show_no_card() {
    p_.label("show_no_card");
    save({r3});
    clear_card_rows();
    p_.la(r4, "no_card_text");
    p_.li(r5, text_cell(kCardValueColumn, kCardRow));
    p_.ldi(r6, kWhite);
    p_.ldi(r7, kCardShownBytes);
    p_.bl("draw_text");
    restore({r3});
    ret();
  }

  // ---- leaf routines ----
  // Copies r6 RGB555 entries from r4 (halfwords) to the palette at r5 (words).
  void copy_palette() {
    p_.label("copy_palette");
    p_.load_store_post(Access::lhu, r7, r4, 2);
    p_.load_store_post(Access::sw, r7, r5, 4);
    p_.addi_c(r6, -1);
    p_.bne("copy_palette");
    ret();
  }

  // Turns the 64 one-bit glyphs at r4 into 8-bit tiles at r5, lit pixels
  // taking palette entry r6.
  void unpack_font() {
    p_.label("unpack_font");
    p_.li(r7, 64 * 8);
    p_.label("font_row");
    p_.load_store_post(Access::lbu, r8, r4, 1);
    p_.ldi(r9, 8);
    p_.label("font_pixel");
    p_.bittst_c(r8, 7);
    p_.ldi(r10, 0);
    p_.mv(Cond::ne, r10, r6);
    p_.load_store_post(Access::sb, r10, r5, 1);
    p_.slli(r8, r8, 1);
    p_.addi_c(r9, -1);
    p_.bne("font_pixel");
    p_.addi_c(r7, -1);
    p_.bne("font_row");
    ret();
  }

  // Puts the panel tile into r5 whole map rows from r4 on.
  void fill_panel_rows() {
    p_.label("fill_panel_rows");
    p_.ldi(r9, kPanelTile);
    p_.label("panel_row");
    p_.mv(Cond::al, r6, r4);
    p_.ldi(r7, kColumns);
    p_.label("panel_cell");
    p_.load_store_post(Access::sh, r9, r6, 2);
    p_.addi_c(r7, -1);
    p_.bne("panel_cell");
    p_.addi(r4, kMapRowBytes);
    p_.addi_c(r5, -1);
    p_.bne("panel_row");
    ret();
  }

  // Writes the text at r4 into the map from cell r5 in colour r6, at most r7
  // characters; the first control character ends it. Lower case shows as
  // capitals, anything else outside the font as '?'.
  void draw_text() {
    p_.label("draw_text");
    p_.cmpi_c(r7, 0);
    p_.beq("draw_text_done");
    p_.load_store_post(Access::lbu, r8, r4, 1);
    p_.cmpi_c(r8, 32);
    p_.blt("draw_text_done");
    p_.cmpi_c(r8, 96);
    p_.blt("draw_text_known");
    p_.addi(r8, -32);
    p_.cmpi_c(r8, 96);
    p_.blt("draw_text_known");
    p_.ldi(r8, '?');
    p_.label("draw_text_known");
    p_.add(r8, r8, r6);
    p_.load_store_post(Access::sh, r8, r5, 2);
    p_.addi(r7, -1);
    p_.b("draw_text");
    p_.label("draw_text_done");
    ret();
  }

  // Writes r4 as r6 decimal digits ending at cell r5, in white.
  void draw_decimal() {
    p_.label("draw_decimal");
    p_.ldi(r7, 10);
    p_.divu(r4, r7);
    p_.mfcel(r4);
    p_.mfceh(r8);
    p_.addi(r8, '0');
    p_.sh(r8, r5);
    p_.addi(r5, -2);
    p_.addi_c(r6, -1);
    p_.bne("draw_decimal");
    ret();
  }

  // Empties r6 text cells from cell r5 on.
  void clear_cells() {
    p_.label("clear_cells");
    p_.ldi(r7, 0);
    p_.label("clear_cells_loop");
    p_.load_store_post(Access::sh, r7, r5, 2);
    p_.addi_c(r6, -1);
    p_.bne("clear_cells_loop");
    ret();
  }

  // Writes the byte r4 as two hexadecimal digits from cell r5, in white.
  void draw_hex8() {
    p_.label("draw_hex8");
    p_.srli(r7, r4, 4);
    p_.andi(r7, 15);
    hex_digit_to_char();
    p_.sh(r7, r5);
    p_.andri(r7, r4, 15);
    hex_digit_to_char();
    p_.sh(r7, r5, 2);
    ret();
  }

  // Generates r5 stereo pairs at r4: a square-wave melody over a triangle
  // bass, notes from the tune table. The oscillators' state lives in the
  // variables between calls.
  void fill_sound() {
    p_.label("fill_sound");
    p_.lwp16(r6, kMelodyPhase);
    p_.lwp16(r7, kMelodyStep);
    p_.lwp16(r8, kBassPhase);
    p_.lwp16(r9, kBassStep);
    p_.lwp16(r10, kNoteLeft);
    p_.lwp16(r11, kNotePointer);
    p_.ldi(r14, -0x8000);  // adding it flips bit 15: signed to the unit's unsigned samples
    p_.label("sound_pair");
    p_.addi_c(r10, -1);
    p_.bne("sound_same_note");
    p_.lw(r10, r11, 8);
    p_.cmpi_c(r10, 0);
    p_.bne("sound_new_note");
    p_.la(r11, "tune");  // the tune starts over
    p_.lw(r10, r11, 8);
    p_.label("sound_new_note");
    p_.lw(r7, r11, 0);
    p_.lw(r9, r11, 4);
    p_.lw(r12, r11, 12);
    p_.swp16(r12, kNoteNumber);
    p_.addi(r11, 16);
    p_.label("sound_same_note");
    p_.add(r6, r6, r7);
    p_.add(r8, r8, r9);
    // Bass: the phase folded at its middle is a triangle, -2048 to 2047.
    p_.srai(r13, r8, 31);
    p_.xor_(r12, r8, r13);
    p_.srli(r12, r12, 19);
    p_.addi(r12, -2048);
    p_.cmpi_c(r10, kNoteGap);
    p_.bcc("sound_mix");
    // Melody: a square wave from the top bit of its phase.
    p_.srai(r13, r6, 31);
    p_.andi(r13, 2 * kMelodyAmplitude);
    p_.addi(r13, -kMelodyAmplitude);
    p_.add(r12, r12, r13);
    p_.label("sound_mix");
    p_.add(r12, r12, r14);
    p_.load_store_post(Access::sh, r12, r4, 2);
    p_.load_store_post(Access::sh, r12, r4, 2);
    p_.addi_c(r5, -1);
    p_.bne("sound_pair");
    p_.swp16(r6, kMelodyPhase);
    p_.swp16(r7, kMelodyStep);
    p_.swp16(r8, kBassPhase);
    p_.swp16(r9, kBassStep);
    p_.swp16(r10, kNoteLeft);
    p_.swp16(r11, kNotePointer);
    ret();
  }

  // ---- interrupt handlers ----
  void vblank_irq() {
    p_.label("vblank_irq");
    save({r4, r14, r15});
    write_register(reg::kVideoIrqStatus, kVideoVblank | kVideoFrameEnd);
    p_.lwp16(r4, kVblankCount);
    p_.addi(r4, 1);
    p_.swp16(r4, kVblankCount);
    restore({r4, r14, r15});
    p_.rte();
  }

  void timer_irq() {
    p_.label("timer_irq");
    save({r4, r14, r15});
    // The overflow is cleared by writing it; the timer keeps counting.
    write_register(reg::timer(0, reg::kTimerControl),
                   kTimerRun | kTimerInterruptEnable | kTimerOverflow);
    p_.lwp16(r4, kSeconds);
    p_.addi(r4, 1);
    p_.swp16(r4, kSeconds);
    restore({r4, r14, r15});
    p_.rte();
  }

  // One report byte has arrived: keep it and ask for the next, until all
  // four are in.
  void pad_irq() {
    p_.label("pad_irq");
    save({r4, r5, r6, r14, r15});
    read_register(r5, reg::kPortData);
    p_.lwp16(r6, kPadStep);
    p_.add(r4, r2, r6);
    p_.sb(r5, r4, kPadBytes);
    p_.addi(r6, 1);
    p_.swp16(r6, kPadStep);
    // The done status is cleared by any status write.
    write_register(reg::kPortStatus, ControllerPort::kStatusInterruptEnable);
    p_.cmpi_c(r6, 4);
    p_.bcs("pad_all_in");
    write_register_from(reg::kPortSelect, r6);
    write_register(reg::kPortControl, 0x41);
    p_.b("pad_irq_done");
    p_.label("pad_all_in");
    write_register(reg::kPortControl, 0);
    p_.label("pad_irq_done");
    restore({r4, r5, r6, r14, r15});
    p_.rte();
  }

  // The sector of HELLO.TXT is in the buffer. One sector holds the whole
  // file, so the head is parked and the main loop told.
  void cdrom_irq() {
    p_.label("cdrom_irq");
    save({r4, r14, r15});
    cd_write_command(775, 0);  // clear transfer-done
    write_register(reg::kCdromStart, 4);
    p_.ldi(r4, kDiscArrived);
    p_.swp16(r4, kDiscState);
    restore({r4, r14, r15});
    p_.rte();
  }

  // The unit crossed the middle or the end of its ring: the half it just
  // played is refilled while it plays the other one.
  void sound_irq() {
    p_.label("sound_irq");
    const std::initializer_list<Reg> regs{r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15};
    save(regs);
    write_register(reg::kSoundRingControl,
                   kSoundRingStatus | kSoundInterruptEnable | 4 | kRingSizeCode);
    p_.lwp16(r6, kSoundHalf);
    p_.slli(r4, r6, 12);
    p_.li(r5, kSoundRing);
    p_.add(r4, r4, r5);
    p_.ldi(r5, 1);
    p_.xor_(r6, r6, r5);
    p_.swp16(r6, kSoundHalf);
    p_.li(r5, kRingBytes / 8);
    p_.bl("fill_sound");
    restore(regs);
    p_.rte();
  }

  // Anything unexpected: note the cause and stop here, interrupts off.
  void fault() {
    p_.label("fault");
    p_.mfcr(r4, 2);
    p_.li(r2, kVariables);
    p_.swp16(r4, kFaultCause);
    p_.label("fault_stop");
    p_.b("fault_stop");
  }

  // ---- data ----
  void data() {
    for (std::size_t i = 0; i < kStaticText.size(); ++i) {
      p_.label("text_" + std::to_string(i));
      p_.cstring(kStaticText[i].text);
    }
    p_.label("reading_text");
    p_.cstring(kReadingText);
    p_.label("no_disc_text");
    p_.cstring(kNoDiscText);
    p_.label("no_card_text");
    p_.cstring(kNoCardText);

    p_.label("font");
    const auto font = font_bytes();
    p_.bytes(font);

    p_.align(4);
    p_.label("layer_palette");
    for (std::uint16_t colour : layer_palette())
      p_.half(colour);
    p_.label("sprite_palette");
    for (std::uint16_t colour : sprite_palette())
      p_.half(colour);

    p_.align(4);
    p_.label("sprite_images");
    const auto ball = ball_image();
    p_.bytes(ball);
    const auto bubble = bubble_image();
    p_.bytes(bubble);

    p_.align(4);
    p_.label("ramp");
    for (unsigned i = 0; i < kRampLength; ++i)
      p_.half(background_colour(i));

    p_.align(4);
    p_.label("tune");
    for (const TuneNote& note : tune()) {
      p_.word(note.melody_step);
      p_.word(note.bass_step);
      p_.word(note.length);
      p_.word(note.number);
    }
    for (int i = 0; i < 4; ++i)
      p_.word(0);
  }

  Program p_{kBiosBase};
  std::uint32_t hello_lba_;
  unsigned next_ = 0;
};

}  // namespace

Expected<std::vector<std::uint8_t>, DemoError> build_demo_bios(std::uint32_t hello_lba) {
  return BiosBuilder(hello_lba).build();
}

}  // namespace quillon::demo

# Hello: a BIOS for the console written in text.
#
# It shows a line of its own, reads HELLO.TXT from the disc and shows that
# line too, and plays a steady tone. Nothing here needs an interrupt: the
# BIOS sets the devices up, waits for the file's sector by watching the
# buffer it lands in, and then idles while the video controller and the
# sound unit work on their own.
#
# Build: quillon-mkdisc writes disc.inc, the file's first sector as
# FILE_HELLO_TXT_SECTOR, and quillon-as assembles this file at the BIOS's
# address, padded to the 1 MiB a BIOS image must be:
#
#   quillon-mkdisc disc hello.cue --symbols disc.inc
#   quillon-as hello.s -o hyperscan.bin --pad 0x100000

    .include "disc.inc"

# ---- device registers ----
    .equ VIDEO_DISPLAY_CONTROL, 0x08010000
    .equ VIDEO_SPRITE_CONTROL,  0x08010004
    .equ VIDEO_BLEND_CONTROL,   0x0801000c
    .equ LAYER0_SCROLL_X,       0x08010020
    .equ LAYER0_SCROLL_Y,       0x08010024
    .equ LAYER0_ATTRIBUTES,     0x08010028
    .equ LAYER0_CONTROL,        0x0801002c
    .equ LAYER0_MAP,            0x08010030
    .equ LAYER0_PIXELS,         0x080100a0
    .equ LAYER_PALETTE,         0x08011000
    .equ VIDEO_MODE,            0x08030000
    .equ VIDEO_FADE,            0x0803000c
    .equ OVERLAY_SELECT,        0x08090020

    .equ SOUND_CONTROL,         0x08051034
    .equ SOUND_RATE_DIVIDER,    0x08051064
    .equ SOUND_BASE_LOW,        0x08051080
    .equ SOUND_BASE_HIGH,       0x08051084
    .equ SOUND_RING_CONTROL,    0x08051088
    .equ SOUND_HALT,            0x08051474
    .equ SOUND_POSITION,        0x08070054
    .equ SOUND_CLOCK_GATE,      0x0821003c

    .equ CD_COMMAND,            0x08060004
    .equ CD_DATA,               0x08060008
    .equ CD_STROBE,             0x0806000c
    .equ CD_TRANSFER_MODE,      0x08060040
    .equ CD_START,              0x08060044
    .equ CD_MINUTE,             0x08060048
    .equ CD_SECOND,             0x0806004c
    .equ CD_FRAME,              0x08060050
    .equ CD_RING_START,         0x08060060
    .equ CD_RING_END,           0x08060064
    .equ CD_WRITE_ADDRESS,      0x08060068
    .equ CD_SECTOR_BYTES,       0x0806006c

    .equ BOOT_CONTROL,          0x08200004

# ---- work RAM, through the uncached window ----
    .equ STACK_TOP,   0xa0010000
    .equ TILES,       0xa0020000   # 8 x 8 tiles, a byte a pixel: tile c is character c
    .equ TEXT_MAP,    0xa0026000   # two bytes a cell, 256 bytes a row
    .equ SOUND_RING,  0xa0030000   # 8 KiB: 2048 stereo pairs
    .equ DISC_BUFFER, 0xa0040000   # sectors land here, 16 bytes of header first

    .equ MAP_ROW_BYTES, 256

# The sector's address on the disc, as minutes, seconds and frames in BCD,
# 150 frames (two seconds) after the start of the disc.
    .equ HELLO_FRAME, FILE_HELLO_TXT_SECTOR + 150
    .equ HELLO_M, HELLO_FRAME / 4500
    .equ HELLO_S, HELLO_FRAME / 75 - HELLO_FRAME / 4500 * 60
    .equ HELLO_F, HELLO_FRAME - HELLO_FRAME / 75 * 75

# ---- reset and the exception vector ----
    .org 0x9f000000
reset:
    j start

# Interrupts stay off, so only an exception comes here: stop where a
# debugger can see it.
    .org 0x9f000200
fault:
    b fault

start:
    ldi r4, 0
    mtcr r4, cr0            # interrupts off
    # The internal ROM may have started us from a mirror; from now on the
    # boot window must show this BIOS (boot control bit 24).
    li r14, BOOT_CONTROL
    lw r15, [r14]
    oris r15, 0x0100
    sw r15, [r14]
    li r4, 0x9f000000       # exception base
    mtcr r4, cr3
    li r0, STACK_TOP
    bl init_video
    li r4, greeting
    li r5, TEXT_MAP + 4 * MAP_ROW_BYTES + 2 * 4
    bl draw_text
    bl init_sound
    bl read_hello
    li r4, DISC_BUFFER + 16
    li r5, TEXT_MAP + 6 * MAP_ROW_BYTES + 2 * 4
    bl draw_text
idle:
    b idle

# ---- video: one layer of 8 x 8 text tiles ----
init_video:
    push! r3, [r0]
    li r14, VIDEO_DISPLAY_CONTROL
    ldi r15, 0
    sw r15, [r14]           # nothing shows while the tables are built
    li r14, VIDEO_MODE
    sw r15, [r14]           # 320 x 240 at 60 Hz
    li r14, VIDEO_FADE
    sw r15, [r14]
    li r14, VIDEO_BLEND_CONTROL
    sw r15, [r14]
    li r14, VIDEO_SPRITE_CONTROL
    sw r15, [r14]           # no sprites
    li r14, OVERLAY_SELECT
    ldi r15, 3
    sw r15, [r14]           # no overlay

    # Palette entry 0 is transparent, entry 1 white.
    li r14, LAYER_PALETTE
    li r15, 0x8000
    sw r15, [r14]
    li r15, 0x7fff
    sw r15, [r14, 4]

    # The font becomes tiles 32-95: lit pixels take palette entry 1.
    li r4, font
    li r5, TILES + 32 * 64
    li r7, 64 * 8
font_row:
    lbu r8, [r4]+, 1
    ldi r9, 8
font_pixel:
    bittst.c r8, 7
    ldi r10, 0
    ldi r11, 1
    mvne r10, r11
    sb r10, [r5]+, 1
    slli r8, r8, 1
    addi.c r9, -1
    bne font_pixel
    addi.c r7, -1
    bne font_row

    # Layer 0: tiles of 8 bits a pixel, drawn first.
    li r14, LAYER0_SCROLL_X
    ldi r15, 0
    sw r15, [r14]
    li r14, LAYER0_SCROLL_Y
    sw r15, [r14]
    li r14, LAYER0_ATTRIBUTES
    ldi r15, 3
    sw r15, [r14]
    li r14, LAYER0_MAP
    li r15, TEXT_MAP
    sw r15, [r14]
    li r14, LAYER0_PIXELS
    li r15, TILES
    sw r15, [r14]
    li r14, LAYER0_CONTROL
    ldi r15, 0x8            # enabled, tile mode
    sw r15, [r14]

    li r14, VIDEO_DISPLAY_CONTROL
    li r15, 1 << 12         # display on
    sw r15, [r14]
    pop! r3, [r0]
    br r3

# Writes the text at r4 into the map from cell r5, up to the first control
# character. Lower case shows as capitals, anything else outside the font
# as '?'.
draw_text:
    lbu r8, [r4]+, 1
    cmpi.c r8, 32
    blt draw_text_done
    cmpi.c r8, 96
    blt draw_text_known
    addi r8, -32
    cmpi.c r8, 96
    blt draw_text_known
    ldi r8, '?'
draw_text_known:
    sh r8, [r5]+, 2
    b draw_text
draw_text_done:
    br r3

# ---- sound: a square wave that the unit plays round and round ----
    .equ HALF_PERIOD, 32            # pairs; 2048 pairs hold 32 whole periods
    .equ AMPLITUDE, 4000
init_sound:
    li r4, SOUND_RING
    li r5, 2048                     # stereo pairs
    ldi r6, HALF_PERIOD
    li r7, 0x8000 + AMPLITUDE       # samples are unsigned: 0x8000 is silence
    li r8, 0x8000 - AMPLITUDE
sound_pair:
    sh r7, [r4]+, 2
    sh r7, [r4]+, 2
    addi.c r6, -1
    bne sound_same_half
    mv r9, r7                       # the other half of the period
    mv r7, r8
    mv r8, r9
    ldi r6, HALF_PERIOD
sound_same_half:
    addi.c r5, -1
    bne sound_pair

    li r14, SOUND_CLOCK_GATE
    ldi r15, 3
    sw r15, [r14]
    li r14, SOUND_HALT
    ldi r15, 0
    sw r15, [r14]
    li r14, SOUND_RATE_DIVIDER
    li r15, 1224                    # 54 MHz / 1225: about 44.1 kHz
    sw r15, [r14]
    li r14, SOUND_BASE_LOW
    li r15, SOUND_RING & 0xffff
    sw r15, [r14]
    li r14, SOUND_BASE_HIGH
    li r15, SOUND_RING >> 16 & 0xffff
    sw r15, [r14]
    li r14, SOUND_RING_CONTROL
    li r15, 0x8000 | 4 | 3          # stale status cleared, stereo, 8 KiB
    sw r15, [r14]
    li r14, SOUND_POSITION
    ldi r15, 0
    sw r15, [r14]
    li r14, SOUND_CONTROL
    li r15, 0x1003
    sw r15, [r14]
    br r3

# ---- the disc: one sector of HELLO.TXT into DISC_BUFFER ----
# A drive command: r4 the command, r5 its argument.
cd_command:
    li r14, CD_COMMAND
    sw r4, [r14]
    li r14, CD_DATA
    sw r5, [r14]
    li r14, CD_STROBE
    ldi r15, 0
    sw r15, [r14]
    br r3

read_hello:
    push! r3, [r0]
    ldi r4, 32                      # speed: double
    ldi r5, 1
    bl cd_command
    li r14, CD_TRANSFER_MODE
    ldi r15, 0
    sw r15, [r14]
    li r14, CD_RING_START
    li r15, DISC_BUFFER
    sw r15, [r14]
    li r14, CD_RING_END
    li r15, DISC_BUFFER + 0x2000 - 1
    sw r15, [r14]
    li r14, CD_WRITE_ADDRESS
    li r15, DISC_BUFFER
    sw r15, [r14]
    li r14, CD_SECTOR_BYTES
    li r15, 16 + 2048
    sw r15, [r14]
    li r14, CD_MINUTE
    li r15, HELLO_M / 10 << 4 | HELLO_M - HELLO_M / 10 * 10
    sw r15, [r14]
    li r14, CD_SECOND
    li r15, HELLO_S / 10 << 4 | HELLO_S - HELLO_S / 10 * 10
    sw r15, [r14]
    li r14, CD_FRAME
    li r15, HELLO_F / 10 << 4 | HELLO_F - HELLO_F / 10 * 10
    sw r15, [r14]
    li r14, CD_START
    ldi r15, 1
    sw r15, [r14]
    # RAM starts out zero: the file's first byte turns up when the sector
    # has landed.
    li r4, DISC_BUFFER + 16
sector_wait:
    lbu r5, [r4]
    cmpi.c r5, 0
    beq sector_wait
    # One sector holds the whole file: the transfer is acknowledged and the
    # head parked before the next sector can land over it.
    li r4, 775
    ldi r5, 0
    bl cd_command
    li r14, CD_START
    ldi r15, 4
    sw r15, [r14]
    pop! r3, [r0]
    br r3

greeting:
    .asciz "HELLO FROM QUILLON-AS"

    .align 4
    .include "font.s"

// The SoC's device block: every device of the device window, the interrupt
// request latch they share, and the MMIO dispatch that routes a word of the
// window to its owner by the MMIO map (map/mmio_map.hpp).
#pragma once

#include <cstdint>

#include "cdrom/cdrom_controller.hpp"
#include "devices/card_reader.hpp"
#include "devices/controller_port.hpp"
#include "devices/interrupt_status.hpp"
#include "devices/register_file.hpp"
#include "devices/timers.hpp"
#include "devices/uart.hpp"
#include "map/mmio_map.hpp"
#include "sound/sound_unit.hpp"
#include "video/video_controller.hpp"

namespace quillon {

struct Devices {
  InterruptLatch latch;
  InterruptStatusBlock interrupt_status;
  Timers timers;
  ControllerPort controller_port;
  Uart uart;
  VideoController video;
  CdromController cdrom;
  SoundUnit sound;
  CardReader card_reader;
  RegisterFile registers_0805{reg::kRegisters0805, reg::kRegisters0805Last};
  RegisterFile registers_0807{reg::kRegisters0807, reg::kRegisters0807Last};
  RegisterFile registers_0809{reg::kRegisters0809, reg::kRegisters0809Last};
  RegisterFile registers_0820 = initial_registers_0820();
  RegisterFile registers_0821{reg::kRegisters0821, reg::kRegisters0821Last};
  RegisterFile registers_0823{reg::kRegisters0823, reg::kRegisters0823Last};

  // Word access to the device window. `address` is a word-aligned physical
  // address inside 0x08000000-0x0824FFFF. A failed access changes nothing.
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value);

  // Whether the boot control word maps the BIOS into the boot window.
  bool boot_from_bios() const;

  // What the devices show in the interrupt status word, the interrupt status
  // block's own software flag apart.
  std::uint32_t shown_status() const;

  // Every device `steps` steps on, in the order of a step (see `each`). A
  // failing device ends the step there, so only one step, or steps short of
  // the horizon, in which nothing fails, are taken at once.
  CoreStatus advance(std::uint64_t steps);
  // The steps until the first step in which some device may do more than
  // count: the bursts' horizon.
  std::uint64_t steps_until_event() const;

  // Calls `f` with every device that advances with time, in the order in
  // which a step advances them.
  template <typename Self, typename F>
  static void each(Self& devices, F f) {
    f(devices.card_reader);
    f(devices.sound);
    f(devices.cdrom);
    f(devices.video);
    f(devices.controller_port);
    f(devices.timers);
  }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& devices) {
    SoundUnit::transfer_state(a, devices.sound);
    RegisterFile::transfer_state(a, devices.registers_0805);
    CdromController::transfer_state(a, devices.cdrom);
    VideoController::transfer_state(a, devices.video);
    ControllerPort::transfer_state(a, devices.controller_port);
    CardReader::transfer_state(a, devices.card_reader);
    Uart::transfer_state(a, devices.uart);
    // The card control word comes before the register file that surrounds it.
    a.u32(devices.card_reader.control);
    RegisterFile::transfer_state(a, devices.registers_0820);
    RegisterFile::transfer_state(a, devices.registers_0807);
    RegisterFile::transfer_state(a, devices.registers_0823);
    RegisterFile::transfer_state(a, devices.registers_0809);
    InterruptStatusBlock::transfer_state(a, devices.interrupt_status);
    Timers::transfer_state(a, devices.timers);
    RegisterFile::transfer_state(a, devices.registers_0821);
    a.u64(devices.latch.requests);
  }

 private:
  // Calls `f` with the device that answers `owner` with its own `read` and
  // `write`; the owners whose words the dispatch answers itself are not
  // among them.
  template <typename Self, typename F>
  static decltype(auto) with_owner(Self& devices, MmioOwner owner, F f) {
    switch (owner) {
      case MmioOwner::kVideo:
        return f(devices.video);
      case MmioOwner::kSound:
        return f(devices.sound);
      case MmioOwner::kCdrom:
        return f(devices.cdrom);
      case MmioOwner::kControllerPort:
        return f(devices.controller_port);
      case MmioOwner::kUart:
        return f(devices.uart);
      case MmioOwner::kCardControl:
      case MmioOwner::kCardData:
        return f(devices.card_reader);
      case MmioOwner::kRegisters0805:
        return f(devices.registers_0805);
      case MmioOwner::kRegisters0807:
        return f(devices.registers_0807);
      case MmioOwner::kRegisters0809:
        return f(devices.registers_0809);
      case MmioOwner::kRegisters0820:
        return f(devices.registers_0820);
      case MmioOwner::kRegisters0821:
        return f(devices.registers_0821);
      default:
        return f(devices.registers_0823);
    }
  }

  static RegisterFile initial_registers_0820() {
    RegisterFile file(reg::kRegisters0820, reg::kRegisters0820Last);
    file.at(reg::kRegisters0820 + 0x58) = 3;
    return file;
  }
};

static_assert(Device<Timer> && Device<ControllerPort> && Device<Uart> && Device<VideoController> &&
              Device<CdromController> && Device<SoundUnit> && Device<CardReader> &&
              Device<RegisterFile>);

}  // namespace quillon

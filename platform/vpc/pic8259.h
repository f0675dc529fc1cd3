// The PC's 8259 interrupt controller on the virtual PC: master only, edge
// triggered, fully nested, as the PC BIOS programs it.
#pragma once

#include <stdint.h>

// 8259 programmable interrupt controller (master only: IRQ0-7 on vectors 8-15),
// edge triggered, fully nested, as the PC BIOS programs it.
constexpr uint16_t PIC_COMMAND = 0x20;  // write: OCW2/OCW3; read: IRR or ISR (OCW3)
constexpr uint16_t PIC_MASK = 0x21;     // interrupt mask register (1 = masked)
constexpr uint8_t PIC_EOI = 0x20;       // OCW2: non-specific end of interrupt
constexpr uint8_t PIC_READ_IRR = 0x0A;  // OCW3: port 0x20 reads IRR
constexpr uint8_t PIC_READ_ISR = 0x0B;  // OCW3: port 0x20 reads ISR
constexpr uint8_t PIC_VECTOR_BASE = 0x08;

class Pic8259 {
 public:
  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);
  // The level of input `irq` (0..7); a rising edge latches a request.
  void set_input(int irq, bool level);
  // The request that would be delivered now (unmasked, and no request of equal
  // or higher priority in service), or -1.
  int pending() const;
  // The CPU acknowledges `irq`: its request becomes in service.
  void acknowledge(int irq);

  uint8_t imr = 0xB8;  // as the BIOS leaves it: timer, keyboard, cascade, disk on
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t inputs = 0;
  bool read_isr = false;
  // Fault injection for tests: mask bits that never read back as set.
  uint8_t mask_stuck_clear = 0;
};

// The virtual PC's 8259 interrupt controller.
#include "platform/vpc/pic8259.h"

uint8_t Pic8259::read(uint16_t port) {
  if (port == PIC_MASK) return imr;
  return read_isr ? isr : irr;
}

void Pic8259::write(uint16_t port, uint8_t value) {
  if (port == PIC_MASK) {
    imr = static_cast<uint8_t>(value & ~mask_stuck_clear);
    return;
  }
  if (value & 0x10) return;  // ICW1: the BIOS has initialised the controller; kept as is
  if (value & 0x08) {        // OCW3
    if (value & 0x02) read_isr = (value & 0x01) != 0;
    return;
  }
  // OCW2
  uint8_t command = value & 0xE0;
  if (command == 0x20) {  // non-specific EOI: the highest-priority request in service
    for (int i = 0; i < 8; ++i) {
      if (isr & (1 << i)) {
        isr = static_cast<uint8_t>(isr & ~(1 << i));
        break;
      }
    }
  } else if (command == 0x60) {  // specific EOI
    isr = static_cast<uint8_t>(isr & ~(1 << (value & 7)));
  }
}

void Pic8259::set_input(int irq, bool level) {
  uint8_t bit = static_cast<uint8_t>(1 << irq);
  // Edge triggered: only a rising edge makes a request, which stays latched
  // until acknowledged even if the line falls again.
  if (level && !(inputs & bit)) irr |= bit;
  inputs = level ? static_cast<uint8_t>(inputs | bit) : static_cast<uint8_t>(inputs & ~bit);
}

int Pic8259::pending() const {
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(1 << i);
    if (isr & bit) return -1;  // fully nested: this and every lower priority wait
    if ((irr & bit) && !(imr & bit)) return i;
  }
  return -1;
}

void Pic8259::acknowledge(int irq) {
  irr = static_cast<uint8_t>(irr & ~(1 << irq));
  isr = static_cast<uint8_t>(isr | (1 << irq));
}

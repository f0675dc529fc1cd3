// Serial port driver: take-over, restore, receive handlers, rings, register access.
#include "serial/uart.h"

#include "platform/far_array.h"
#include "serial/trace.h"

namespace {

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;

// UART register offsets from the base address.
constexpr uint16_t RBR = 0;  // receive buffer / transmit holding; divisor low with DLAB
constexpr uint16_t IER = 1;  // interrupt enable; divisor high with DLAB
constexpr uint16_t IIR = 2;  // read; FIFO control (16550A) when written
constexpr uint16_t FCR = 2;
constexpr uint16_t LCR = 3;
constexpr uint16_t MCR = 4;
constexpr uint16_t LSR = 5;
constexpr uint16_t MSR = 6;

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR_RTS_OUT1_OUT2 = 0x0F;
constexpr uint8_t IER_RECEIVED_DATA = 0x01;
constexpr uint8_t LSR_SERVICE = 0x23;  // data ready, overrun, holding register empty
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t IIR_RECEIVED_DATA = 0x04;
constexpr uint8_t IIR_TRANSMIT_EMPTY = 0x02;
constexpr uint8_t IIR_FIFO_ON = 0xC0;  // bits 6-7: a 16550A with its FIFOs on
constexpr uint8_t FCR_OFF = 0x00;
// FIFOs on and emptied, receive trigger at 14 bytes: what FCR cannot be read
// back to tell, the setting most programs leave.
constexpr uint8_t FCR_ON = 0xC7;
// More passes than the UART can ever need with one interrupt source enabled;
// the bound keeps a misbehaving UART from holding the machine in the handler.
constexpr int HANDLER_PASSES = 8;
constexpr int RESTORE_ATTEMPTS = 5;

ReceiveRing ring1;
ReceiveRing ring2;
// The rings' bytes.
using RingBuffer = FarArray<uint8_t, RING_SIZE>;
FAR_STORAGE RingBuffer ring1_buffer;
FAR_STORAGE RingBuffer ring2_buffer;

MessageBoxFunction message_box_function = nullptr;

void show(const char* text, const char* text2) {
  if (message_box_function != nullptr) {
    message_box_function(SERIAL_BOX_ATTR, text, SERIAL_BOX_CONTINUE, text2);
  }
}

void receive(ReceiveRing& ring, RingBuffer& buffer, uint16_t bios_offset) {
  // Higher-priority interrupts (the system timer) go on during the handler.
  pc_enable();
  uint16_t base = pc_bios_word(bios_offset);
  for (int pass = 0; base != 0 && pass < HANDLER_PASSES; ++pass) {
    uint8_t iir = pc_in(static_cast<uint16_t>(base + IIR));
    uint8_t lsr = pc_in(static_cast<uint16_t>(base + LSR));
    if ((lsr & LSR_SERVICE) == 0) break;
    if (lsr & LSR_OVERRUN) {
      // A character was lost in the UART: counted, so that a failure can say why.
      if (ring.overruns != 0xFFFF) ring.overruns = static_cast<uint16_t>(ring.overruns + 1);
      pc_in(static_cast<uint16_t>(base + LSR));  // clears the error
    }
    if (iir & IIR_RECEIVED_DATA) {
      uint8_t byte = pc_in(static_cast<uint16_t>(base + RBR));
      if (ring.count >= ring.size) {
        // Never overwrite unread bytes: the newest is lost and counted.
        if (ring.dropped != 0xFFFF) ring.dropped = static_cast<uint16_t>(ring.dropped + 1);
        break;
      }
      buffer.set(ring.head, byte);
      ring.count = static_cast<uint16_t>(ring.count + 1);
      uint16_t head = static_cast<uint16_t>(ring.head + 1);
      if (head == RING_SIZE) head = 0;
      ring.head = head;
      break;
    }
    if (iir & IIR_TRANSMIT_EMPTY) break;
  }
  pc_out(PIC_COMMAND, PIC_EOI);
}

void com1_handler() { receive(ring1, ring1_buffer, 0); }
void com2_handler() { receive(ring2, ring2_buffer, 2); }

// Whether take-over found the port's FIFOs on (restore turns them on again).
uint8_t fifo_found[2];

struct PortInfo {
  uint16_t bios_offset;  // of the base address word in segment 0x40
  uint8_t vector;
  uint8_t mask_bit;      // in the 8259 mask register
  uint8_t unmask;        // ANDed into the mask at take-over
  ReceiveRing* ring;
  RingBuffer* buffer;
  InterruptHandler handler;
  uint8_t* fifo_found;
};
const PortInfo COM1 = {0, 0x0C, 0x10, 0xEF, &ring1, &ring1_buffer, com1_handler, &fifo_found[0]};
const PortInfo COM2 = {2, 0x0B, 0x08, 0xF7, &ring2, &ring2_buffer, com2_handler, &fifo_found[1]};

const PortInfo& by_number(int port_number) { return port_number == 2 ? COM2 : COM1; }
const PortInfo& by_index(int port_index) { return port_index == 1 ? COM2 : COM1; }
uint16_t base_of(const PortInfo& port) { return pc_bios_word(port.bios_offset); }
uint16_t reg(uint16_t base, uint16_t offset) { return static_cast<uint16_t>(base + offset); }

}  // namespace

ReceiveRing& receive_ring(int port_index) { return *by_index(port_index).ring; }

int serial_line_gone(int port_index) {
  uint16_t base = base_of(by_index(port_index));
  return base != 0 && pc_serial_gone(base) ? 1 : 0;
}

uint32_t serial_line_dropped(int port_index) {
  uint16_t base = base_of(by_index(port_index));
  return base != 0 ? pc_serial_dropped(base) : 0;
}

const char* serial_device_name(int port_index) {
  return pc_serial_name(port_index == 1 ? 0x2F8 : 0x3F8);
}

void serial_set_message_box(MessageBoxFunction show_function) {
  message_box_function = show_function;
}

int uart_take_over(int port_number) {
  const PortInfo& port = by_number(port_number);
  uint16_t base = base_of(port);
  if (base == 0 || !pc_serial_claim(base)) {
    pc_out(PIC_COMMAND, PIC_EOI);
    return 0;
  }
  port.ring->saved_vector = pc_get_vector(port.vector);
  port.ring->overruns = 0;
  pc_set_vector(port.vector, port.handler);

  // A 16550A whose FIFOs a previous program left on keeps its interrupt line up
  // while bytes wait, so a handler taking one byte per interrupt on the
  // edge-triggered 8259 would starve: note it (IIR bits 6-7) and turn them off
  // before the port can interrupt. An 8250 or 16450 ignores the write.
  *port.fifo_found = (pc_in(reg(base, IIR)) & IIR_FIFO_ON) == IIR_FIFO_ON;
  pc_out(reg(base, FCR), FCR_OFF);

  pc_disable();
  pc_out(reg(base, MCR), MCR_DTR_RTS_OUT1_OUT2);
  uint8_t mask = pc_in(PIC_MASK);
  pc_io_delay();
  pc_out(PIC_MASK, static_cast<uint8_t>(mask & port.unmask));
  pc_enable();

  // Clear whatever the UART holds from before, then interrupt on received data only.
  pc_out(reg(base, IER), 0);
  pc_in(reg(base, RBR));
  pc_in(reg(base, LSR));
  pc_in(reg(base, MSR));
  pc_in(reg(base, IIR));
  pc_out(reg(base, IER), IER_RECEIVED_DATA);

  pc_out(PIC_COMMAND, PIC_EOI);
  return 1;
}

int uart_restore(int port_number) {
  const PortInfo& port = by_number(port_number);
  uint16_t base = base_of(port);
  if (base == 0) {
    pc_enable();
    return 0;
  }
  for (int attempt = 0; attempt < RESTORE_ATTEMPTS; ++attempt) {
    pc_disable();
    uint8_t mask = pc_in(PIC_MASK);
    pc_io_delay();
    pc_out(PIC_MASK, static_cast<uint8_t>(mask | port.mask_bit));
    pc_enable();
    if (pc_in(PIC_MASK) & port.mask_bit) {
      // A port never taken over has no saved vector; its vector is left alone.
      if (port.ring->saved_vector != nullptr) pc_set_vector(port.vector, port.ring->saved_vector);
      if (*port.fifo_found) pc_out(reg(base, FCR), FCR_ON);
      *port.fifo_found = 0;
      pc_enable();
      pc_serial_release(base);
      return 1;
    }
  }
  pc_enable();
  return 0;
}

int comm_open(int port_number) {
  if (uart_take_over(port_number)) return 1;
  const char* why = comm_open_failure(port_number);
  show("Failed to initialize Comm Port.", why != serial_device_name(port_number - 1) ? why : nullptr);
  return 0;
}

const char* comm_open_failure(int port_number) {
  // A port whose device cannot be had says why, and so does one that is not
  // installed where the system knows why (a device that is not there).
  const char* why = base_of(by_number(port_number)) != 0 ? pc_serial_error()
                                                         : pc_serial_absence(port_number - 1);
  return why != nullptr && why[0] != '\0' ? why : serial_device_name(port_number - 1);
}

int comm_close(int port_number) {
  if (uart_restore(port_number)) return 1;
  show("Failed to Restore initialized Comm Port.", "   ERROR:  Interrupts still active     ");
  return 0;
}

int uart_present(int port_index) { return base_of(by_index(port_index)) != 0; }

void uart_set_line(int port_index, uint16_t divisor, uint8_t line_control) {
  uint16_t base = base_of(by_index(port_index));
  if (base == 0) return;
  pc_disable();
  pc_out(reg(base, LCR), LCR_DLAB);
  pc_out(reg(base, RBR), static_cast<uint8_t>(divisor & 0xFF));
  pc_out(reg(base, IER), static_cast<uint8_t>(divisor >> 8));
  pc_out(reg(base, LCR), line_control);
  pc_enable();
}

int uart_line_status(int port_index) {
  uint16_t base = base_of(by_index(port_index));
  if (base == 0) return 0;
  return pc_in(reg(base, LSR));
}

void uart_put(int port_index, uint8_t byte) {
  uint16_t base = base_of(by_index(port_index));
  if (base == 0) return;
  pc_out(reg(base, RBR), byte);
}

void ring_reset(int port_index) {
  ReceiveRing& ring = receive_ring(port_index);
  const RingBuffer& buffer = *by_index(port_index).buffer;
  // What the radio sent and nobody took (an echo, a byte after a reply) is
  // what a report of a failing radio needs; the transcript keeps it.
  for (uint16_t i = 0, at = ring.tail; i < ring.count; ++i, at = (at + 1) % RING_SIZE) {
    trace_dropped(port_index, buffer.get(at));
  }
  // With interrupts off the handler cannot store between the three fields.
  pc_disable();
  ring.head = 0;
  ring.tail = 0;
  ring.count = 0;
  pc_enable();
}

int ring_count(int port_index) { return receive_ring(port_index).count; }

int ring_overruns(int port_index) { return receive_ring(port_index).overruns; }

int ring_get(int port_index) {
  ReceiveRing& ring = receive_ring(port_index);
  if (ring.count == 0) return 0;
  uint8_t byte = by_index(port_index).buffer->get(ring.tail);
  uint16_t tail = static_cast<uint16_t>(ring.tail + 1);
  if (tail == ring.size) tail = 0;
  ring.tail = tail;
  // The handler increments count; a compiled decrement is a load and a store,
  // so it runs with interrupts off.
  pc_disable();
  ring.count = static_cast<uint16_t>(ring.count - 1);
  pc_enable();
  return byte;
}

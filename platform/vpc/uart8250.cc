// The virtual PC's UART: 8250, 16450 and 16550A.
#include "platform/vpc/uart8250.h"

const char* uart_type_name(UartType type) {
  switch (type) {
    case UartType::u8250: return "8250";
    case UartType::u16450: return "16450";
    case UartType::u16550a: return "16550A";
  }
  return "?";
}

int Uart8250::trigger_level() const {
  static const int LEVELS[4] = {1, 4, 8, 14};
  return LEVELS[(fcr & UART_FCR_TRIGGER) >> 6];
}

void Uart8250::clear_rx() {
  rx_head_ = 0;
  rx_count_ = 0;
  rx_timer_ = LINE_NEVER;
  timeout_ipending = false;
  lsr &= static_cast<uint8_t>(~(UART_LSR_DR | UART_LSR_FIFO_ERROR));
}

void Uart8250::clear_tx() {
  tx_head_ = 0;
  tx_count_ = 0;
  lsr |= UART_LSR_THRE;
  if (!tsr_busy) lsr |= UART_LSR_TEMT;
}

void Uart8250::rx_errors_changed() {
  bool any = false;
  for (int i = 0; i < rx_count_ && fifo_on(); ++i) {
    if (rx_[(rx_head_ + i) % UART_FIFO_SIZE].errors) any = true;
  }
  if (any) {
    lsr |= UART_LSR_FIFO_ERROR;
  } else {
    lsr &= static_cast<uint8_t>(~UART_LSR_FIFO_ERROR);
  }
}

uint8_t Uart8250::read(uint8_t offset, LineTime now) {
  uint8_t value = 0xFF;
  switch (offset & 7) {
    case UART_RBR:
      if (lcr & UART_LCR_DLAB) {
        value = static_cast<uint8_t>(divisor & 0xFF);
      } else if (rx_count_ > 0) {
        value = rx_[rx_head_].byte;
        if (rx_count_ > 1 || fifo_on()) {
          rx_head_ = (rx_head_ + 1) % UART_FIFO_SIZE;
          --rx_count_;
        } else {
          rx_count_ = 0;  // the buffer keeps its last byte; a second read gives it again
        }
        if (rx_count_ == 0) lsr &= static_cast<uint8_t>(~UART_LSR_DR);
        timeout_ipending = false;
        rx_timer_ = fifo_on() && rx_count_ > 0 ? now + 4 * line_character_time(setting()) : LINE_NEVER;
        rx_errors_changed();
      } else {
        value = rx_[rx_head_].byte;
      }
      break;
    case UART_IER:
      value = (lcr & UART_LCR_DLAB) ? static_cast<uint8_t>(divisor >> 8) : ier;
      break;
    case UART_IIR:
      value = iir;
      // Reading IIR while it reports an empty transmitter clears that interrupt.
      if ((iir & 0x0F) == UART_IIR_THRI) thr_ipending = false;
      break;
    case UART_LCR:
      value = lcr;
      break;
    case UART_MCR:
      value = mcr;
      break;
    case UART_LSR:
      value = lsr;
      if (!(lsr & UART_LSR_TEMT)) tx_awaited_ = true;
      lsr &= static_cast<uint8_t>(~UART_LSR_ERRORS);
      break;
    case UART_MSR:
      value = msr;
      msr &= 0xF0;  // the delta bits clear on reading
      break;
    case UART_SCR:
      value = type == UartType::u8250 ? 0xFF : scr;  // the 8250 has no scratch register
      break;
  }
  update_irq();
  return value;
}

void Uart8250::write(uint8_t offset, uint8_t value, LineTime now) {
  switch (offset & 7) {
    case UART_THR:
      if (lcr & UART_LCR_DLAB) {
        uint16_t before = divisor;
        divisor = static_cast<uint16_t>((divisor & 0xFF00) | value);
        if (divisor != before) line_setting_changed(now);
      } else {
        thr_ipending = false;
        if (!tsr_busy && tx_count_ == 0) {
          // The holding register moves to the idle shift register at once: a
          // program that was polling for the empty transmitter put it then.
          LineTime start = now;
          if (put_latency > 0 && tx_awaited_ && now >= tx_empty_at_ && now - tx_empty_at_ <= put_latency) {
            start = tx_empty_at_;
          }
          tsr = value;
          lsr &= static_cast<uint8_t>(~UART_LSR_TEMT);
          lsr |= UART_LSR_THRE;
          thr_ipending = true;
          start_transmit(start);
        } else if (tx_count_ < (fifo_on() ? UART_FIFO_SIZE : 1)) {
          tx_[(tx_head_ + tx_count_) % UART_FIFO_SIZE] = value;
          ++tx_count_;
          lsr &= static_cast<uint8_t>(~(UART_LSR_THRE | UART_LSR_TEMT));
        } else if (!fifo_on()) {
          tx_[tx_head_] = value;  // the holding register is overwritten
        }  // a full FIFO drops the byte
      }
      break;
    case UART_IER:
      if (lcr & UART_LCR_DLAB) {
        uint16_t before = divisor;
        divisor = static_cast<uint16_t>((divisor & 0x00FF) | (value << 8));
        if (divisor != before) line_setting_changed(now);
      } else {
        bool thri_was_on = (ier & UART_IER_THRI) != 0;
        ier = value & 0x0F;
        // Enabling the transmit interrupt with the holding register empty raises
        // it at once (as the data sheet has it; drivers rely on it).
        if (!thri_was_on && (ier & UART_IER_THRI) && (lsr & UART_LSR_THRE)) thr_ipending = true;
      }
      break;
    case UART_FCR: {
      if (type != UartType::u16550a) break;  // no FIFO: nothing there
      bool was_on = fifo_on();
      uint8_t clear = value & (UART_FCR_CLEAR_RX | UART_FCR_CLEAR_TX);
      // Turning the FIFOs on or off empties them.
      if (((value ^ fcr) & UART_FCR_ENABLE) != 0) clear = UART_FCR_CLEAR_RX | UART_FCR_CLEAR_TX;
      fcr = static_cast<uint8_t>(value & ~(UART_FCR_CLEAR_RX | UART_FCR_CLEAR_TX));
      if (clear & UART_FCR_CLEAR_RX) clear_rx();
      if (clear & UART_FCR_CLEAR_TX) clear_tx();
      (void)was_on;
      break;
    }
    case UART_LCR: {
      uint8_t before = lcr & 0x7F;
      lcr = value;
      if ((lcr & 0x7F) != before) line_setting_changed(now);
      break;
    }
    case UART_MCR: {
      uint8_t before = mcr;
      mcr = value & 0x1F;
      if (line && ((before ^ mcr) & (UART_MCR_DTR | UART_MCR_RTS))) {
        line->set_modem_control((mcr & UART_MCR_DTR) != 0, (mcr & UART_MCR_RTS) != 0);
      }
      break;
    }
    case UART_LSR:
    case UART_MSR:
      break;  // read only
    case UART_SCR:
      scr = value;
      break;
  }
  update_irq();
}

void Uart8250::start_transmit(LineTime start) {
  tsr_busy = true;
  tx_awaited_ = false;
  tx_frame_ = line_frame(tsr, setting(), start);
  tx_divisor_ = divisor;
  tsr_end = line_frame_end(tx_frame_);
  if (line) line->transmit(tsr, setting(), start);
}

void Uart8250::finish_transmit() {
  tsr_busy = false;
  if (tx_count_ > 0) {
    tsr = tx_[tx_head_];
    tx_head_ = (tx_head_ + 1) % UART_FIFO_SIZE;
    --tx_count_;
    if (tx_count_ == 0) {
      lsr |= UART_LSR_THRE;
      thr_ipending = true;
    }
    start_transmit(tsr_end);
  } else {
    lsr |= UART_LSR_TEMT;
    tx_empty_at_ = tsr_end;
  }
  update_irq();
}

void Uart8250::sync_rx_setting(LineTime at) {
  // A setting made in the registers directly (a test) takes effect from `at`.
  const LineSetting kept = rx_wire_.setting_at(LINE_NEVER);
  if (kept.divisor != setting().divisor || kept.line_control != setting().line_control) {
    rx_wire_.set_setting(setting(), at);
  }
}

void Uart8250::arrive(uint8_t byte, LineSetting sent, LineTime now) {
  LineFrame frame = line_frame(byte, sent, now - line_character_time(sent));
  rx_sent_ = sent;
  sync_rx_setting(rx_known_);
  if (rx_known_ < now) rx_known_ = now;
  // At the receiver's own setting, kept since the character began, with nothing
  // else on the wire to finish, the samples give the character itself.
  if (line_setting_equal(sent, setting()) && rx_wire_.waiting_for() == LINE_NEVER &&
      frame.start >= rx_wire_.hunt_point() && line_setting_equal(rx_wire_.setting_at(frame.start), sent)) {
    store({byte, 0}, now);
    return;
  }
  rx_wire_.add(frame);
  sample(rx_known_);
}

LineTime Uart8250::longest_character() const {
  LineTime sent = line_character_time(rx_sent_);
  LineTime own = line_character_time(setting());
  return sent > own ? sent : own;
}

void Uart8250::sample(LineTime known) {
  ReceivedCharacter c;
  LineTime at;
  while (rx_wire_.take(known, &c, &at, nullptr)) store(c, at);
}

LineTime Uart8250::rx_sample_at() const {
  LineTime needed = rx_wire_.waiting_for();
  if (needed == LINE_NEVER) return LINE_NEVER;
  // A character not yet arrived ends after now, so it began less than a character
  // time ago: the wire is known to be idle up to one character time before now.
  LineTime at = needed + longest_character();
  return at > rx_known_ ? at : rx_known_;
}

void Uart8250::receive_idle(LineTime now) {
  LineTime known = now - longest_character();
  if (known > rx_known_) rx_known_ = known;
  sample(rx_known_);
}

void Uart8250::store(ReceivedCharacter c, LineTime now) {
  ++received;
  if (rx_count_ < rx_capacity()) {
    rx_[(rx_head_ + rx_count_) % UART_FIFO_SIZE] = c;
    ++rx_count_;
  } else {
    lsr |= UART_LSR_OE;
    ++overruns;
    // Without a FIFO the new character overwrites the buffer; a full FIFO keeps
    // what it holds and the new character is lost.
    if (!fifo_on()) rx_[rx_head_] = c;
  }
  lsr |= static_cast<uint8_t>(UART_LSR_DR | c.errors);
  if (fifo_on()) {
    timeout_ipending = false;
    rx_timer_ = now + 4 * line_character_time(setting());
  }
  rx_errors_changed();
  update_irq();
}

LineTime Uart8250::time_out_at() const {
  return fifo_on() && rx_count_ > 0 && !timeout_ipending ? rx_timer_ : LINE_NEVER;
}

void Uart8250::time_out() {
  timeout_ipending = true;
  rx_timer_ = LINE_NEVER;
  update_irq();
}

void Uart8250::line_setting_changed(LineTime now) {
  // The receiver's bits from now on are counted at the new speed.
  rx_wire_.set_setting(setting(), now);
  if (tsr_busy) {
    ++changes_while_sending;
    // The baud generator takes the new divisor at once: the bits still in the
    // shift register go at the new rate.
    if (divisor != tx_divisor_) {
      tx_divisor_ = divisor;
      line_frame_retime(&tx_frame_, now, setting());
      tsr_end = line_frame_end(tx_frame_);
      if (line) line->retime(tx_frame_);
    }
  }
  if (line) line->set_setting(setting());
}

void Uart8250::update_irq() {
  uint8_t pending = UART_IIR_NO_INT;
  bool data = fifo_on() ? rx_count_ >= trigger_level() : (lsr & UART_LSR_DR) != 0;
  if ((ier & UART_IER_RLSI) && (lsr & UART_LSR_ERRORS)) {
    pending = UART_IIR_RLSI;
  } else if ((ier & UART_IER_RDI) && data) {
    pending = UART_IIR_RDI;
  } else if ((ier & UART_IER_RDI) && timeout_ipending && rx_count_ > 0) {
    pending = UART_IIR_CTI;
  } else if ((ier & UART_IER_THRI) && thr_ipending) {
    pending = UART_IIR_THRI;
  } else if ((ier & UART_IER_MSI) && (msr & 0x0F)) {
    pending = UART_IIR_MSI;
  }
  iir = static_cast<uint8_t>(pending | (fifo_on() ? UART_IIR_FIFO : 0));
}

bool Uart8250::irq_line() const { return !(iir & UART_IIR_NO_INT) && (mcr & UART_MCR_OUT2); }

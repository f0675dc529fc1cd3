// Fuzz target: the receive side of the radio protocol. radread, or radwrite
// when the input's first byte is odd (with --backup when its bit 1 is set too:
// the backup's "G7" then takes a piece before the read-back's), runs against a
// radio on the virtual PC's
// COM1 that answers each "PROG", "G2" and "G7" with the next piece of the
// input, so any bytes arrive during the handshake, the identification and the
// image or its read-back. Whatever arrives, the run ends with "G9" sent, the
// port given back and a documented status; a file is the old one or complete,
// and a backup is a whole image, missing only when nothing was written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "personality/personality.h"
#include "platform/vpc/line.h"
#include "platform/vpc/virtual_pc.h"
#include "platform/takeover.h"
#include "read/radread_main.h"
#include "write/radwrite_main.h"
#include "serial/uart.h"
#include "testing/receive_rings.h"
#include "testing/memory_file_system.h"

namespace {

// Each piece: a header byte (bits 0-5 a length, bit 6 that length times 32,
// bit 7 sent at the other of the two bit rates), then that many bytes.
class FuzzRadio final : public LinePeer {
 public:
  FuzzRadio(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void connect(LinePeerPort& port) { port_ = &port; }
  std::vector<uint8_t> heard;

  void receive(uint8_t byte, LineSetting setting, LineTime time) override {
    heard.push_back(byte);
    size_t n = heard.size();
    bool prog = n >= 4 && memcmp(heard.data() + n - 4, "PROG", 4) == 0;
    bool command = n >= 2 && heard[n - 2] == 'G' && (byte == '2' || byte == '7');
    if (!prog && !command) return;
    if (at_ >= size_) return;
    uint8_t header = data_[at_++];
    size_t length = header & 0x3F;
    if (header & 0x40) length *= 32;
    LineSetting s = setting;
    if (header & 0x80) {
      s = setting.divisor == LINE_300_8N1.divisor ? LINE_1200_8N1 : LINE_300_8N1;
    }
    for (size_t i = 0; i < length && at_ < size_; ++i) port_->send(data_[at_++], s, time + 3000000);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  LinePeerPort* port_ = nullptr;
};

// A valid personality for radwrite: two VHF channels.
std::vector<uint8_t> personality_file() {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.channel(0).set_tx_freq(151.625);
  p.channel(0).set_rx_freq(151.625);
  p.channel(1).set_rx_freq(159.0125);
  p.channel(1).set_rx_squelch_type(SQUELCH_TONE);
  p.channel(1).set_rx_squelch_value(1000);
  return std::vector<uint8_t>(p.bytes, p.bytes + PERSONALITY_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool write = size > 0 && (data[0] & 1) != 0;
  const bool backup = write && (data[0] & 2) != 0;
  if (size > 0) {
    ++data;
    --size;
  }
  MemoryFileSystem fs;
  fs.program = write ? "/bin/radwrite" : "/bin/radread";
  const std::vector<uint8_t> old = personality_file();
  if (write) fs.files["/RADIO1"] = old;
  std::vector<uint8_t> setup(97, 0);
  setup[10] = 1;
  fs.files["/bin/kpz.ovr"] = setup;
  takeover_request_stop(0);
  clear_receive_rings();
  FuzzRadio radio(data, size);
  int status = 0;
  {
    VirtualPc pc(ClockMode::virtual_);
    ScopedVirtualPc installed(pc);
    radio.connect(pc.attach_peer(0, radio));
    pc.detach(1);
    InterruptHandler vector = pc.get_vector(0x0C);
    uint8_t mask = pc.in(0x21);
    char program[] = "radio", out[] = "/RADIO1", option[] = "--backup", image[] = "/OLD.IMG";
    char* argv[] = {program, out, nullptr, nullptr, nullptr};
    int argc = 2;
    if (backup) {
      argv[argc++] = option;
      argv[argc++] = image;
    }
    status = write ? radwrite_main(argc, argv, fs, nullptr) : radread_main(2, argv, fs, nullptr);
    if (pc.get_vector(0x0C) != vector || (pc.in(0x21) & 0x10) != (mask & 0x10)) abort();
  }
  // FUZZ_SHOW=1 shows how each input ended, for a look at a corpus.
  if (getenv("FUZZ_SHOW") != nullptr) fprintf(stderr, "status %d\n%s", status, fs.error.c_str());
  size_t n = radio.heard.size();
  if (n < 2 || radio.heard[n - 2] != 'G' || radio.heard[n - 1] != '9') abort();
  bool saved = fs.files.count("/RADIO1") != 0;
  if (backup) {
    bool wrote = false;
    for (size_t k = 0; k + 1 < n; ++k) wrote = wrote || (radio.heard[k] == 'G' && radio.heard[k + 1] == '1');
    if (fs.files.count("/OLD.IMG") != 0) {
      if (fs.files["/OLD.IMG"].size() != 512) abort();
    } else if (wrote || status == RADWRITE_OK || status == RADWRITE_VERIFY_FAILED) {
      abort();
    }
  }
  if (write) {
    // Stamped (only bytes 5 to 13 and 16 to 18 differ) once the radio took
    // the image, whatever the read-back gave; untouched when it did not.
    const std::vector<uint8_t>& after = fs.files["/RADIO1"];
    bool stamped = after.size() == PERSONALITY_SIZE && after[17] == '.';
    for (size_t k = 0; stamped && k < PERSONALITY_SIZE; ++k) {
      if (!((k >= 5 && k <= 13) || (k >= 16 && k <= 18)) && after[k] != old[k]) stamped = false;
    }
    if (status == RADWRITE_OK || status == RADWRITE_VERIFY_FAILED) {
      if (!stamped) abort();
    } else if (status != RADWRITE_FAILED || after != old) {
      abort();
    }
  } else if (status == RADREAD_OK) {
    if (!saved || fs.files["/RADIO1"].size() != PERSONALITY_SIZE) abort();
  } else if (status == RADREAD_NO_RADIO || status == RADREAD_FAILED) {
    if (saved) abort();
  } else {
    abort();
  }
  return 0;
}

// Fuzz target: the receive side of the radio protocol. radread runs against a
// radio on the virtual PC's COM1 that answers each "PROG", "G2" and "G7" with
// the next piece of the input, so any bytes arrive during the handshake, the
// identification and the image. Whatever arrives, the run ends with "G9" sent,
// the port given back and a documented status; a saved file is complete.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "personality/personality.h"
#include "platform/line.h"
#include "platform/posix/virtual_pc.h"
#include "platform/takeover.h"
#include "read/radread_main.h"
#include "serial/uart.h"
#include "tools/fuzz/memory_file_system.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileSystem fs;
  fs.program = "/bin/radread";
  std::vector<uint8_t> setup(97, 0);
  setup[10] = 1;
  fs.files["/bin/kpz.ovr"] = setup;
  takeover_request_stop(0);
  for (int i = 0; i < 2; ++i) {
    ReceiveRing& ring = receive_ring(i);
    ring.saved_vector = nullptr;
    ring.head = 0;
    ring.tail = 0;
    ring.count = 0;
    ring.dropped = 0;
  }
  FuzzRadio radio(data, size);
  int status = 0;
  {
    VirtualPc pc(ClockMode::virtual_);
    ScopedVirtualPc installed(pc);
    radio.connect(pc.attach_peer(0, radio));
    pc.detach(1);
    InterruptHandler vector = pc.get_vector(0x0C);
    uint8_t mask = pc.in(0x21);
    char program[] = "radread", out[] = "/RADIO1";
    char* argv[] = {program, out, nullptr};
    status = radread_main(2, argv, fs, nullptr);
    if (pc.get_vector(0x0C) != vector || (pc.in(0x21) & 0x10) != (mask & 0x10)) abort();
  }
  // FUZZ_SHOW=1 shows how each input ended, for a look at a corpus.
  if (getenv("FUZZ_SHOW") != nullptr) fprintf(stderr, "status %d\n%s", status, fs.error.c_str());
  size_t n = radio.heard.size();
  if (n < 2 || radio.heard[n - 2] != 'G' || radio.heard[n - 1] != '9') abort();
  bool saved = fs.files.count("/RADIO1") != 0;
  if (status == RADREAD_OK) {
    if (!saved || fs.files["/RADIO1"].size() != PERSONALITY_SIZE) abort();
  } else if (status == RADREAD_NO_RADIO || status == RADREAD_FAILED) {
    if (saved) abort();
  } else {
    abort();
  }
  return 0;
}

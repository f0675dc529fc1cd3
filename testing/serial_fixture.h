// Test helpers for code above the serial driver: a virtual PC in virtual time
// with a recording peer on COM1 and COM2, the driver's rings cleared, and the
// driver's message boxes captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vpc/line.h"
#include "platform/vpc/virtual_pc.h"
#include "serial/uart.h"
#include "testing/receive_rings.h"

// A peer that keeps every character the PC sends and sends what a test gives it.
class RecordingPeer final : public LinePeer {
 public:
  struct Character {
    uint8_t byte;
    LineSetting setting;
    LineTime time;  // when it had completely arrived
  };
  void receive(uint8_t byte, LineSetting setting, LineTime time) override {
    got.push_back({byte, setting, time});
  }
  // The bytes received, as a string.
  std::string text() const {
    std::string s;
    for (const Character& c : got) s.push_back(static_cast<char>(c.byte));
    return s;
  }
  std::vector<Character> got;
};

struct ShownMessage {
  uint8_t attr;
  std::string text;
  int type;
  bool has_text2;
  std::string text2;
};

inline std::vector<ShownMessage>& shown_messages() {
  static std::vector<ShownMessage> messages;
  return messages;
}

inline bool capture_message_box(uint8_t attr, const char* text, int type, const char* text2) {
  shown_messages().push_back(
      {attr, text, type, text2 != nullptr, text2 != nullptr ? std::string(text2) : std::string()});
  return true;
}

class SerialFixture : public ::testing::Test {
 protected:
  SerialFixture() : installed_(pc) {
    com1 = &pc.attach_peer(0, peer1);
    com2 = &pc.attach_peer(1, peer2);
    clear_receive_rings();
    shown_messages().clear();
    serial_set_message_box(capture_message_box);
  }
  ~SerialFixture() override { serial_set_message_box(nullptr); }

  // Sends `bytes` from the peer on `com`, back to back from now, with `setting`.
  void peer_sends(LinePeerPort* com, const std::string& bytes, LineSetting setting) {
    for (char c : bytes) com->send(static_cast<uint8_t>(c), setting, 0);
  }

  VirtualPc pc{ClockMode::virtual_};
  RecordingPeer peer1;
  RecordingPeer peer2;
  LinePeerPort* com1 = nullptr;
  LinePeerPort* com2 = nullptr;

 private:
  ScopedVirtualPc installed_;
};

// The simulated radio on the virtual PC's in-process line.
#include "sim/sim_peer.h"

#include <errno.h>
#include <string.h>

#include "platform/vpc/pc_environment.h"

namespace {

uint64_t to_us(LineTime ns) { return ns <= 0 ? 0 : static_cast<uint64_t>(ns / 1000); }

}  // namespace

RadioPeer::RadioPeer(const RadioOptions& options, FileSystem& fs, FILE* log)
    : model_(options, fs), log_(log) {
  if (log_ != nullptr) {
    model_.set_log([this](const std::string& line) { fprintf(log_, "%s\n", line.c_str()); });
  }
  model_.set_warning([](const std::string& text) { fprintf(stderr, "radsim: %s\n", text.c_str()); });
}

RadioPeer::~RadioPeer() {
  if (opened_ && !model_.save()) fprintf(stderr, "radsim: %s\n", model_.error().c_str());
  if (log_ != nullptr) fclose(log_);
}

void RadioPeer::receive(uint8_t byte, LineSetting setting, LineTime time) {
  LineTime start = time - line_character_time(setting);
  model_.hear(to_us(start), line_format_from_uart(setting.divisor, setting.line_control), byte);
  answer(time);
}

void RadioPeer::receive_frame(const LineFrame& frame) {
  LineFormat format = line_format_from_uart(frame.setting.divisor, frame.setting.line_control);
  uint64_t ends[LINE_FRAME_BITS] = {};
  for (int i = 0; i < frame.bit_count && i < LINE_FRAME_BITS; ++i) ends[i] = to_us(frame.bit_end[i]);
  // 1.5 stop bits: the format counts two, the frame's last bit ends the character.
  for (int i = frame.bit_count; i < frame_bits(format) && i < LINE_FRAME_BITS; ++i) {
    ends[i] = ends[frame.bit_count - 1];
  }
  model_.hear_timed(to_us(frame.start), format, frame.byte, ends);
  answer(line_frame_end(frame));
}

void RadioPeer::answer(LineTime time) {
  // The PC's next character cannot start before this one ended.
  model_.advance(to_us(time));
  RadioChar c;
  // The radio never takes back what it has scheduled, so all of it can go at once.
  while (model_.take_output(NO_EVENT, c)) {
    if (port_ == nullptr) continue;
    LineSetting s;
    uart_setting_from_format(c.format, s.divisor, s.line_control);
    port_->send(c.value, s, static_cast<LineTime>(c.start_us) * 1000);
  }
}

SimRadios::~SimRadios() {
  radios_[0].reset();
  radios_[1].reset();
}

int SimRadios::attach(int index, const char* options_text, VirtualPc& pc) {
  const char* variable = (index & 1) ? "RADIO_COM2" : "RADIO_COM1";
  RadioOptions options;
  std::string error;
  if (!parse_radio_options(split_radio_arguments(options_text), options, error)) {
    fprintf(stderr, "%s=sim:%s: %s\n", variable, options_text, error.c_str());
    return 0;
  }
  FILE* log = nullptr;
  if (!options.log_path.empty()) {
    log = fopen(options.log_path.c_str(), "w");
    if (log == nullptr) {
      fprintf(stderr, "%s=sim:%s: %s: %s\n", variable, options_text, options.log_path.c_str(),
              strerror(errno));
      return 0;
    }
    setvbuf(log, nullptr, _IOLBF, 0);
  }
  auto radio = std::make_unique<RadioPeer>(options, fs_, log);
  if (!radio->open()) {
    fprintf(stderr, "%s=sim:%s: %s\n", variable, options_text, radio->model().error().c_str());
    return 0;  // nothing was loaded, so nothing is saved over the file
  }
  radio->connect(pc.attach_peer(index, *radio));
  radios_[index & 1] = std::move(radio);
  return 1;
}

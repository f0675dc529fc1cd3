// The simulated radio on the virtual PC's in-process line.
#include "sim/sim_peer.h"

#include <errno.h>
#include <string.h>

#include "platform/vpc/pc_environment.h"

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

void RadioPeer::receive_frame(const LineFrame& frame) {
  model_.hear(frame);
  // The PC's next character cannot start before this one ended.
  model_.advance(line_frame_end(frame));
  RadioChar c;
  // The radio never takes back what it has scheduled, so all of it can go at once.
  while (model_.take_output(LINE_NEVER, c)) {
    if (port_ != nullptr) port_->send(c.value, c.setting, c.start);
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

// Wiring of the virtual PC's serial ports from RADIO_COM1 and RADIO_COM2.
#include "platform/vpc/pc_environment.h"

#include "platform/posix/serial_devices.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

#include <string>

namespace {

constexpr const char* SIM_PREFIX = "sim:";

bool is_sim(const char* device) { return strncmp(device, SIM_PREFIX, strlen(SIM_PREFIX)) == 0; }

// Why host device `device` of port index `index` is refused under the time scale
// RADIO_TIME_SCALE gives (`scale`), or "" when it is not.
std::string time_scale_refusal(int index, const char* device, uint32_t scale) {
  if (scale == 1) return "";
  const std::string com = (index & 1) ? "COM2" : "COM1";
  const std::string given = std::string("RADIO_TIME_SCALE=") + getenv("RADIO_TIME_SCALE");
  if (scale == 0) {
    return com + " is " + device + ": " + given + " is no time scale\n(a whole number from 1 to " +
           std::to_string(MAX_TIME_SCALE) + "; unset it for a real radio)";
  }
  struct stat st;
  // A missing device is told of as without a time scale.
  if (stat(device, &st) != 0 || (S_ISCHR(st.st_mode) && is_pseudo_terminal(st.st_rdev))) return "";
  return com + " is " + device + ": " + given + " is for radsim's pseudo-terminals only\n(unset it for a real radio)";
}

}  // namespace

ClockMode clock_mode_from_environment() {
  // A run on the device --port names uses that port alone: a "sim:" in the other
  // port's RADIO_COMn must not put a real device's link into virtual time.
  const bool named = port_device_is_set(0) || port_device_is_set(1);
  for (int i = 0; i < 2; ++i) {
    if (named && !port_device_is_set(i)) continue;
    if (is_sim(port_device_from_environment(i))) return ClockMode::virtual_;
  }
  return ClockMode::real;
}

uint32_t time_scale_from_environment() {
  const char* text = getenv("RADIO_TIME_SCALE");
  return text == nullptr || text[0] == '\0' ? 1 : time_scale_of(text);
}

void wire_ports_from_environment(VirtualPc& pc, SimPeerFactory* radios) {
  const uint32_t scale = time_scale_from_environment();
  for (int i = 0; i < 2; ++i) {
    const char* device = port_device_from_environment(i);
    const std::string refused = is_sim(device) ? "" : time_scale_refusal(i, device, scale);
    if (!refused.empty()) {
      pc.detach(i);
      pc.set_port_notes(i, refused, "");
      continue;
    }
    if (!is_sim(device)) {
      pc.attach_device(i, device);
      struct stat st;
      const bool missing = stat(device, &st) != 0;
      const std::vector<std::string> usb = usb_serial_devices(SystemRoots{});
      const bool named = port_device_is_set(i);
      pc.set_port_notes(i, missing ? explain_missing(i, device, usb, named) : "",
                        explain_no_answer(i, device, usb, named));
      continue;
    }
    pc.detach(i);
    if (radios != nullptr && !radios->attach(i, device + strlen(SIM_PREFIX), pc)) {
      pc.detach(i);
    }
  }
}

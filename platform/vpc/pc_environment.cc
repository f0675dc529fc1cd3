// Wiring of the virtual PC's serial ports from RADIO_COM1 and RADIO_COM2.
#include "platform/vpc/pc_environment.h"

#include "platform/posix/serial_devices.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

namespace {

constexpr const char* SIM_PREFIX = "sim:";

bool is_sim(const char* device) { return strncmp(device, SIM_PREFIX, strlen(SIM_PREFIX)) == 0; }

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

void wire_ports_from_environment(VirtualPc& pc, SimPeerFactory* radios) {
  for (int i = 0; i < 2; ++i) {
    const char* device = port_device_from_environment(i);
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

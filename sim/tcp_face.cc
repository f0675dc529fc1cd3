// The radio on a TCP connection: bytes from the client are heard at the speed the
// radio listens at, with the speed their arrival gaps show in the transcript; the
// radio's answers go out at the times they would leave a real radio (the emulator
// paces them to its UART's divisor itself).
#include "sim/tcp_face.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "sim/stop_signals.h"

namespace {

uint64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

constexpr uint64_t SLOWEST_US = 100000;
constexpr uint64_t BOUNDARY_US = 20000;
constexpr uint64_t FASTEST_US = 4000;

}  // namespace

uint32_t tcp_measured_rate(uint64_t gap_us, uint32_t count) {
  if (count == 0) return 0;
  uint64_t per_character = gap_us / count;
  if (per_character >= BOUNDARY_US && per_character <= SLOWEST_US) return 300;
  if (per_character >= FASTEST_US && per_character < BOUNDARY_US) return 1200;
  return 0;
}

int radsim_serve_tcp(RadioModel& model, uint16_t port,
                     const std::function<void(const std::string&)>& log) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    fprintf(stderr, "radsim: cannot make a socket: %s\n", strerror(errno));
    return 1;
  }
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    fprintf(stderr, "radsim: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(port),
            strerror(errno));
    close(listener);
    return 1;
  }

  // The stop signals are let through only while waiting in ppoll.
  std::optional<StopSignals> stop;
  stop.emplace();

  printf("tcp:127.0.0.1:%u\n", static_cast<unsigned>(port));
  fflush(stdout);

  const uint64_t t0 = monotonic_us();
  int client = -1;
  uint64_t last_read_us = 0;
  bool have_output = false;
  RadioChar pending{};
  while (stop->received() == 0) {
    uint64_t now = monotonic_us() - t0;
    model.advance(now);
    // A character goes to the client once it would have completely left the radio.
    for (;;) {
      if (!have_output) have_output = model.take_output(now, pending);
      if (!have_output) break;
      uint64_t done = pending.start_us + character_time_us(pending.format);
      if (done > now) break;
      if (client >= 0) {
        ssize_t sent = send(client, &pending.value, 1, MSG_NOSIGNAL);
        (void)sent;  // a client gone is seen by the next poll
      }
      have_output = false;
    }
    if (model.hung_up() && now >= model.hangup_us()) {
      fprintf(stderr, "radsim: hung up (fault hangup)\n");
      break;
    }

    uint64_t next = model.next_event_us();
    if (have_output) next = std::min(next, pending.start_us + character_time_us(pending.format));
    if (model.hung_up()) next = std::min(next, model.hangup_us());
    timespec timeout;
    timespec* timeout_ptr = nullptr;
    if (next != NO_EVENT) {
      uint64_t wait = next > now ? next - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / 1000000);
      timeout.tv_nsec = static_cast<long>((wait % 1000000) * 1000);
      timeout_ptr = &timeout;
    }
    pollfd pfd{client >= 0 ? client : listener, POLLIN, 0};
    int ready = ppoll(&pfd, 1, timeout_ptr, stop->wait_mask());
    if (ready <= 0) continue;
    if (client < 0) {
      client = accept(listener, nullptr, nullptr);
      if (client >= 0) {
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        last_read_us = monotonic_us() - t0;
      }
      continue;
    }
    uint8_t buffer[256];
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(client);
        client = -1;
      }
      continue;
    }
    uint64_t heard_at = monotonic_us() - t0;
    uint64_t gap = heard_at - last_read_us;
    last_read_us = heard_at;
    LineFormat measured = LINE_8N1_300;
    measured.bit_rate = tcp_measured_rate(gap, static_cast<uint32_t>(n));
    char note[32];
    snprintf(note, sizeof note, "%.1f ms",
             static_cast<double>(gap) / 1000.0 / static_cast<double>(n));
    LineFormat sent_with = model.listening_format();
    uint64_t character = character_time_us(sent_with);
    // The characters of one read left the PC one after the other, the last just now.
    for (ssize_t i = 0; i < n; ++i) {
      uint64_t back = static_cast<uint64_t>(n - i) * character;
      uint64_t start = heard_at > back ? heard_at - back : 0;
      if (log) log(radio_log_line(start, "gap", measured, buffer[i], note));
      model.hear(start, sent_with, buffer[i]);
    }
  }
  if (client >= 0) close(client);
  close(listener);
  stop.reset();
  return 0;
}

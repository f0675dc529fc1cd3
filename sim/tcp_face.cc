// The radio on a TCP connection: bytes from the client are heard at the speed the
// radio listens at, with the speed their arrival gaps show in the transcript; the
// radio's answers go out at the times they would leave a real radio (the emulator
// paces them to its UART's divisor itself).
#include "sim/tcp_face.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr LineTime SLOWEST = 100000000;
constexpr LineTime BOUNDARY = 20000000;
constexpr LineTime FASTEST = 4000000;

}  // namespace

uint32_t tcp_measured_rate(LineTime gap_ns, uint32_t count) {
  if (count == 0) return 0;
  LineTime per_character = gap_ns / count;
  if (per_character >= BOUNDARY && per_character <= SLOWEST) return 300;
  if (per_character >= FASTEST && per_character < BOUNDARY) return 1200;
  return 0;
}

TcpFace::~TcpFace() {
  if (client_ >= 0) close(client_);
  if (listener_ >= 0) close(listener_);
}

bool TcpFace::listen_on(uint16_t port, std::string& error) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) {
    error = std::string("cannot make a socket: ") + strerror(errno);
    return false;
  }
  int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 1) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    return false;
  }
  return true;
}

pollfd TcpFace::wanted() { return {client_ >= 0 ? client_ : listener_, POLLIN, 0}; }

void TcpFace::deliver(LineTime now) {
  // A character goes to the client once it would have completely left the radio.
  for (;;) {
    if (!have_output_) have_output_ = model_.take_output(now, pending_);
    if (!have_output_) break;
    if (pending_.start + line_character_time(pending_.setting) > now) break;
    if (client_ >= 0) {
      ssize_t sent = send(client_, &pending_.value, 1, MSG_NOSIGNAL);
      (void)sent;  // a client gone is seen by the next poll
    }
    have_output_ = false;
  }
}

LineTime TcpFace::next_event() const {
  return have_output_ ? pending_.start + line_character_time(pending_.setting) : LINE_NEVER;
}

void TcpFace::ready(short revents, LineTime now) {
  (void)revents;
  if (client_ < 0) {
    client_ = accept(listener_, nullptr, nullptr);
    if (client_ >= 0) {
      int yes = 1;
      setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      last_read_ = now;
    }
    return;
  }
  uint8_t buffer[256];
  ssize_t n = recv(client_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(client_);
      client_ = -1;
    }
    return;
  }
  const LineTime gap = now - last_read_;
  last_read_ = now;
  const uint32_t measured = tcp_measured_rate(gap, static_cast<uint32_t>(n));
  char note[32];
  snprintf(note, sizeof note, "%.1f ms", static_cast<double>(gap) / 1e6 / static_cast<double>(n));
  const LineSetting sent_with = model_.listening_setting();
  const LineTime character = line_character_time(sent_with);
  // The characters of one read left the PC one after the other, the last just now.
  for (ssize_t i = 0; i < n; ++i) {
    const LineTime back = static_cast<LineTime>(n - i) * character;
    const LineTime start = now > back ? now - back : 0;
    if (log_) log_(radio_log_line(start, "gap", measured, buffer[i], note));
    model_.hear(line_frame(buffer[i], sent_with, start));
  }
}

// A refused input: the place in the input that is wrong and the reason. The
// converters throw it; the program prints it and writes nothing.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class Refusal : public std::runtime_error {
 public:
  // `place` names where the fault is (a JSON path such as "channels[3].rx.tone",
  // or "row 4, column Tone"); empty when the fault is the input as a whole.
  Refusal(std::string place, const std::string& reason)
      : std::runtime_error(place.empty() ? reason : place + ": " + reason),
        place_(std::move(place)),
        reason_(reason) {}
  const std::string& place() const { return place_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string place_;
  std::string reason_;
};

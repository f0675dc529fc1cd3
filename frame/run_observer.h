// What a radio run tells an onlooker at the points where a record of it must be
// made: before the port is taken, when the radio's image has been read, before
// the first "G1", after a good verify, and at the end. The Linux programs hand
// one in for a run that names a unit (the register); the DOS programs never do.
// The calls are plain virtual calls: no heap, no exceptions, nothing in data.
#pragma once

#include <stdint.h>

class RunObserver {
 public:
  // Before serial port `port` (0 = COM1) is taken over. 0 refuses the run: the
  // observer has then shown why (a box and the final line's outcome) and
  // nothing is sent.
  virtual int link_begins(int port) = 0;
  // The radio's image (IMAGE_SIZE bytes) as read within the link: a write's
  // backup, taken before anything is written, or a read's image.
  virtual void radio_image_read(const uint8_t* image) = 0;
  // The first "G1" of `image` (IMAGE_SIZE bytes) goes out next.
  virtual void writing(const uint8_t* image) = 0;
  // The radio read back equal to the image given to writing().
  virtual void verified() = 0;
  // The run is over (the port, the screen and the transcript given back) and
  // its final line not yet written: the observer may add notes to it.
  // `status` is the run's exit status.
  virtual void ended(int status) = 0;

 protected:
  ~RunObserver() = default;
};

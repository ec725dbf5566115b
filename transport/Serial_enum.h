// The list of serial ports present on the machine, numbered as COM ports.
//
// enumerate() reads the kernel's tty class folder (normally /sys/class/tty).
// An entry is a serial port when
//   - it has a `device` entry (a tty backed by a device, not a virtual
//     console or pseudo-terminal),
//   - its node exists in the device folder (normally /dev), and
//   - it is not an empty UART slot: when the entry has a `type` file the
//     number in it must be above 0 (0 is a UART slot without hardware); a
//     ttyS entry without a readable `type` is taken as such a slot too.
// The ports found are numbered 1, 2, ... (at most 255) in this order: ttyS
// by number, then ttyUSB by number, then ttyACM by number, then all others
// by name prefix and number (for example ttyAMA0, ttyAMA1, ttymxc0, ttymxc2).
// The same set of devices always gives the same numbers; a device that
// appears or goes away can shift the numbers of the ports after it in this
// order.
//
// Thread use: one thread (the loop thread) at a time.
#pragma once

#include <array>
#include <string>

class Tserial_enum {
 public:
  static constexpr int MAX_PORT = 255;  // highest COM number

  // Folders to read; tests give a fake tree. Nothing is read before
  // enumerate().
  explicit Tserial_enum(std::string ttyClassDir = "/sys/class/tty", std::string devDir = "/dev");

  // Rescans the ports (see above). Returns how many were found.
  int enumerate();
  // True when COM port n was found by the last enumerate(); false for n
  // outside 1..255.
  bool isPresent(int n) const;
  // The device path of COM port n ("/dev/ttyUSB0"), "" when absent.
  std::string devicePath(int n) const;
  // The device path for a port name: "COMn" and "\\.\COMn" (any case, n
  // 1..255 without leading zeros) give devicePath(n); a name starting with
  // '/' is returned unchanged; anything else, and null, gives "".
  std::string resolve(const char* name) const;
  // The COM number of a device path found by the last enumerate(), 0 when
  // it has none.
  int portNumber(const std::string& devicePath) const;
  // The number of ports found by the last enumerate().
  int count() const { return count_; }

 private:
  std::string ttyClassDir_;  // the tty class folder read by enumerate()
  std::string devDir_;       // where the device nodes are
  std::array<std::string, MAX_PORT + 1> paths_;  // device path per COM number; [0] always ""
  int count_ = 0;            // ports found by the last enumerate()
};

// The process-wide enumerator over the real folders, used to resolve COM
// names. Built on first use; call enumerate() to refresh it.
Tserial_enum& serialEnum();

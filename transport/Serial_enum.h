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
// What a port is. For every port found, enumerate() also notes what the
// kernel tells of its hardware (see Tserial_port_info): the folder that the
// entry's `device` link leads to is followed upwards, at most four levels
// and never above the sysfs root, to the first folder that holds an
// `idVendor` file: that is the USB device of a USB serial adapter (for
// ttyUSB the link leads to the adapter's port, whose parent is the USB
// interface, whose parent is the device; for ttyACM it leads to the
// interface). Its idVendor, idProduct, manufacturer, product and serial
// files are read. A port with no such folder above it is not a USB port.
//
// Thread use: one thread (the loop thread) at a time.
#pragma once

#include <array>
#include <string>
#include <vector>

// One serial port as the last enumerate() found it. Texts read from sysfs
// are cut at the first line end, stripped of surrounding blanks, kept to at
// most kMaxText bytes, and every byte below 0x20 or equal to 0x7F becomes
// '?', so they are safe to show and to log.
struct Tserial_port_info {
  static constexpr size_t kMaxText = 128;

  int number = 0;            // COM number, 1..255
  std::string name;          // tty name ("ttyUSB0")
  std::string devicePath;    // device node ("/dev/ttyUSB0")
  bool usb = false;          // a USB device was found above the port
  std::string vendorId;      // USB vendor id as the kernel gives it ("0403"); USB only
  std::string productId;     // USB product id ("6001"); USB only
  std::string manufacturer;  // "FTDI"; "" when the device names none
  std::string product;       // "FT232R USB UART"; "" when the device names none
  std::string serial;        // the adapter's serial number; "" when it has none

  // One line for people: the device path, then for a USB port what is
  // known of the adapter: "/dev/ttyUSB0: FT232R USB UART, serial A50285BI
  // (FTDI, USB 0403:6001)". Parts the device does not give are left out.
  std::string summary() const;
};

class Tserial_enum {
 public:
  static constexpr int MAX_PORT = 255;  // highest COM number

  // Folders to read; tests give a fake tree. Nothing is read before
  // enumerate(). The sysfs root, above which the search for a port's USB
  // device never goes, is the tty class folder without its "/class/tty"
  // ending (the folder itself when it has no such ending).
  explicit Tserial_enum(std::string ttyClassDir = "/sys/class/tty", std::string devDir = "/dev");
  // The enumerator of a whole sysfs tree: its tty class folder is
  // sysfsRoot + "/class/tty".
  static Tserial_enum underSysfs(const std::string& sysfsRoot, std::string devDir = "/dev");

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
  // Every port found by the last enumerate(), by ascending COM number.
  // Valid until the next enumerate().
  const std::vector<Tserial_port_info>& ports() const { return ports_; }
  // The port with COM number n, or null when absent. Valid until the next
  // enumerate().
  const Tserial_port_info* port(int n) const;

 private:
  std::string ttyClassDir_;  // the tty class folder read by enumerate()
  std::string devDir_;       // where the device nodes are
  std::string sysfsRoot_;    // the search for a USB device stays below this folder
  std::array<std::string, MAX_PORT + 1> paths_;  // device path per COM number; [0] always ""
  int count_ = 0;            // ports found by the last enumerate()
  std::vector<Tserial_port_info> ports_;  // what is known of each port, by COM number
};

// The process-wide enumerator, used to resolve COM names. Built on first use
// over the real folders, unless the environment names others: the sysfs tree
// under LUMEDA_SYSFS_ROOT and the device folder LUMEDA_DEV_DIR (a test tree,
// a container); either may be given alone. Call enumerate() to refresh it.
Tserial_enum& serialEnum();

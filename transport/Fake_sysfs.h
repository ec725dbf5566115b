// A fake sysfs tree and device folder for tests of the serial port
// enumeration and of what shows it: a temporary folder holding
//   sys/class/tty/<name>/device  -> a link into sys/devices, as the kernel makes it
//   sys/devices/...              the hardware: platform UARTs and USB devices
//   dev/<name>                   the device nodes (plain files)
// Tserial_enum::underSysfs(sysfs(), dev()) reads it. The folder is removed
// when the tree goes away. Header-only; tests only.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

class Tfake_sysfs {
 public:
  // What a USB serial adapter tells of itself; an empty text writes no file.
  struct Usb_device {
    std::string vendorId;      // idVendor ("0403")
    std::string productId;     // idProduct ("6001")
    std::string manufacturer;  // manufacturer
    std::string product;       // product
    std::string serial;        // serial
  };

  Tfake_sysfs() {
    char pattern[] = "/tmp/lumeda_sysfs_XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
    std::error_code ec;
    std::filesystem::create_directories(sysfs() + "/class/tty", ec);
    std::filesystem::create_directories(sysfs() + "/devices", ec);
    std::filesystem::create_directories(dev(), ec);
  }
  ~Tfake_sysfs() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  Tfake_sysfs(const Tfake_sysfs&) = delete;
  Tfake_sysfs& operator=(const Tfake_sysfs&) = delete;

  bool ok() const { return !root_.empty(); }
  std::string root() const { return root_; }
  std::string sysfs() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }

  // A UART on the main board ("ttyS0", type 4 = 16550A).
  void addPlatformPort(const std::string& name, int type = 4) {
    const std::string device = "devices/platform/serial8250/" + name;
    makeFolder(sysfs() + "/" + device);
    addTty(name, device);
    writeFile(sysfs() + "/class/tty/" + name + "/type", std::to_string(type));
  }

  // A USB adapter on bus port `busPort` ("1-2") whose driver makes the tty
  // `name`: a ttyUSB sits below the adapter's interface in a port folder of
  // its own, a ttyACM is the interface itself (as the kernel lays them out).
  void addUsbPort(const std::string& name, const std::string& busPort, const Usb_device& usb) {
    const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/" + busPort;
    const std::string interface = device + "/" + busPort + ":1.0";
    makeFolder(sysfs() + "/" + interface);
    writeFile(sysfs() + "/devices/pci0000:00/0000:00:14.0/usb1/idVendor", "1d6b");  // the root hub
    writeFile(sysfs() + "/" + interface + "/bInterfaceNumber", "00");
    writeText(sysfs() + "/" + device + "/idVendor", usb.vendorId);
    writeText(sysfs() + "/" + device + "/idProduct", usb.productId);
    writeText(sysfs() + "/" + device + "/manufacturer", usb.manufacturer);
    writeText(sysfs() + "/" + device + "/product", usb.product);
    writeText(sysfs() + "/" + device + "/serial", usb.serial);
    std::string port = interface;
    if (name.compare(0, 6, "ttyUSB") == 0) {
      port = interface + "/" + name;
      makeFolder(sysfs() + "/" + port);
    }
    addTty(name, port);
  }

  // Takes a port away as unplugging does: its tty entry, its node and its
  // hardware folder.
  void remove(const std::string& name) {
    std::error_code ec;
    const std::string entry = sysfs() + "/class/tty/" + name;
    const std::filesystem::path hardware = std::filesystem::canonical(entry + "/device", ec);
    std::filesystem::remove_all(entry, ec);
    std::filesystem::remove(dev() + "/" + name, ec);
    if (!hardware.empty()) std::filesystem::remove_all(hardware, ec);
  }

  // Writes a file (any folders made first); `text` gets a line end.
  static void writeFile(const std::string& path, const std::string& text) {
    makeFolder(std::filesystem::path(path).parent_path().string());
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return;
    fprintf(f, "%s\n", text.c_str());
    fclose(f);
  }

 private:
  static void makeFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }
  static void writeText(const std::string& path, const std::string& text) {
    if (!text.empty()) writeFile(path, text);
  }
  // The class entry with its device link (relative, as in sysfs) and the node.
  void addTty(const std::string& name, const std::string& device) {
    const std::string entry = sysfs() + "/class/tty/" + name;
    makeFolder(entry);
    std::error_code ec;
    std::filesystem::create_directory_symlink("../../../" + device, entry + "/device", ec);
    FILE* f = fopen((dev() + "/" + name).c_str(), "w");
    if (f != nullptr) fclose(f);
  }

  std::string root_;  // the temporary folder; "" when it could not be made
};

/*
 * Tests Tserial_enum against fake folder trees built in a temporary directory. Tfake_tree makes a
 * tty class folder and a device folder whose entries do or do not count as ports; Tfake_sysfs
 * builds a sysfs tree with a board UART and USB adapters. Each fixture builds its tree in SetUp.
 * Each test then points an enumerator at the tree, calls enumerate() and checks the numbering,
 * name resolution, the 255-port cap and the hardware description. Removing entries and enumerating
 * again shows how numbers move. The last test uses the process-wide serialEnum() over the real
 * folders and checks only bounds.
 */
#include "transport/Serial_enum.h"

#include "transport/Fake_sysfs.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fake tty class folder and device folder in a temporary directory.
class Tfake_tree {
 public:
  // mkdtemp fills in the XXXXXX in place. When it fails, root_ stays empty, ok() is false, the
  // fixtures stop at their ASSERT_TRUE, and the destructor removes nothing. The error_code
  // overloads keep folder failures from throwing.
  Tfake_tree() {
    char pattern[] = "/tmp/lumeda_enum_XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
    std::error_code ec;
    fs::create_directories(sys(), ec);
    fs::create_directories(dev(), ec);
  }
  ~Tfake_tree() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  std::string sys() const { return root_ + "/sys/class/tty"; }
  std::string dev() const { return root_ + "/dev"; }

  // NO_DEVICE leaves the entry without a `device` entry, as for a virtual console. DEVICE_DIR
  // makes it a real folder. DEVICE_LINK makes it a symlink. The enumerator counts both of the last
  // two as a device.
  enum Device { NO_DEVICE, DEVICE_DIR, DEVICE_LINK };
  // Adds a tty entry; type < 0 writes no `type` file.
  void add(const std::string& name, Device device = DEVICE_LINK, int type = -1, bool node = true) {
    const std::string base = sys() + "/" + name;
    std::error_code ec;
    fs::create_directories(base, ec);
    if (device == DEVICE_DIR) fs::create_directories(base + "/device", ec);
    // The link is resolved from the entry folder, so it leads to
    // <root>/sys/devices/platform/<name>. That folder is never created, so the link dangles, yet
    // such entries still count as ports.
    if (device == DEVICE_LINK) fs::create_directory_symlink("../../../devices/platform/" + name, base + "/device", ec);
    if (type >= 0) {
      FILE* f = fopen((base + "/type").c_str(), "w");
      if (f != nullptr) {
        fprintf(f, "%d\n", type);
        fclose(f);
      }
    }
    if (node) {
      // An empty regular file is enough for a node, since a port only needs its node to exist.
      FILE* f = fopen((dev() + "/" + name).c_str(), "w");
      if (f != nullptr) fclose(f);
    }
  }
  // Removes both the class entry and the node, as unplugging would.
  void remove(const std::string& name) {
    std::error_code ec;
    fs::remove_all(sys() + "/" + name, ec);
    fs::remove(dev() + "/" + name, ec);
  }
  bool ok() const { return !root_.empty(); }

 private:
  std::string root_;  // the temporary directory
};

class SerialEnumTest : public ::testing::Test {
 protected:
  // 14 entries, of which 8 count as ports. Left out are ttyS1 and ttyAMA1 (type 0), ttyS2 (no
  // type), tty1 and ptmx (no device) and ttyUSB7 (no node). Entries are added out of order, ttyS10
  // before ttyS0, so the numbering must come from sorting and not from creation order.
  void SetUp() override {
    ASSERT_TRUE(tree.ok());
    tree.add("ttyS10", Tfake_tree::DEVICE_LINK, 4);
    tree.add("ttyS0", Tfake_tree::DEVICE_LINK, 4);
    tree.add("ttyS1", Tfake_tree::DEVICE_LINK, 0);       // empty UART slot
    tree.add("ttyS2", Tfake_tree::DEVICE_LINK, -1);      // no type: taken as empty
    tree.add("ttyUSB1", Tfake_tree::DEVICE_LINK);
    tree.add("ttyUSB0", Tfake_tree::DEVICE_DIR);
    tree.add("ttyACM0", Tfake_tree::DEVICE_LINK);
    tree.add("ttymxc10", Tfake_tree::DEVICE_LINK, 53);
    tree.add("ttymxc2", Tfake_tree::DEVICE_LINK, 53);
    tree.add("ttyAMA0", Tfake_tree::DEVICE_LINK, 91);
    tree.add("ttyAMA1", Tfake_tree::DEVICE_LINK, 0);     // empty slot of another driver
    tree.add("tty1", Tfake_tree::NO_DEVICE);             // virtual console
    tree.add("ptmx", Tfake_tree::NO_DEVICE);
    tree.add("ttyUSB7", Tfake_tree::DEVICE_LINK, -1, false);  // no device node
  }
  std::string path(const char* name) const { return tree.dev() + "/" + name; }

  Tfake_tree tree;
};

// The expected order shows ttyS sorted by number (0 before 10, not as text), then ttyUSB, then
// ttyACM. The other names are sorted by prefix and then number: ttyAMA before ttymxc, and ttymxc2
// before ttymxc10.
TEST_F(SerialEnumTest, NumbersPresentPortsInAStableOrder) {
  Tserial_enum e(tree.sys(), tree.dev());
  EXPECT_FALSE(e.isPresent(1));  // nothing read before enumerate()
  ASSERT_EQ(e.enumerate(), 8);
  const char* expected[] = {"ttyS0", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyAMA0", "ttymxc2", "ttymxc10"};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_TRUE(e.isPresent(n)) << n;
    EXPECT_EQ(e.devicePath(n), path(expected[n - 1])) << n;
    EXPECT_EQ(e.portNumber(path(expected[n - 1])), n);
  }
  // 9 and 255 lie inside 1..255 but are absent; -1, 0, 256 and 1000 are outside it.
  for (int n : {-1, 0, 9, 255, 256, 1000}) {
    EXPECT_FALSE(e.isPresent(n)) << n;
    EXPECT_EQ(e.devicePath(n), "") << n;
  }
  EXPECT_EQ(e.portNumber(path("ttyS1")), 0);
  EXPECT_EQ(e.portNumber(""), 0);

  // The same devices give the same numbers; a new one takes its place in
  // the order, a removed one frees its number.
  EXPECT_EQ(e.enumerate(), 8);
  EXPECT_EQ(e.devicePath(3), path("ttyUSB0"));
  // After this, ttyS0 is 1, ttyUSB0 2, ttyUSB1 3, the new ttyUSB2 4, ttyACM0 5, ttyAMA0 6, ttymxc2
  // 7 and ttymxc10 8, so the count stays 8 while most numbers shift.
  tree.remove("ttyS10");
  tree.add("ttyUSB2");
  EXPECT_EQ(e.enumerate(), 8);
  EXPECT_EQ(e.devicePath(2), path("ttyUSB0"));
  EXPECT_EQ(e.devicePath(4), path("ttyUSB2"));
  EXPECT_EQ(e.devicePath(5), path("ttyACM0"));
}

// COM numbers follow the first test's order, so COM3 is ttyUSB0. The rejected names cover a
// leading zero, trailing characters, a sign, numbers past 255, a bare prefix and a malformed
// "\\.\" prefix. The C++ literal "\\\\.\\COM1" is the text \\.\COM1.
TEST_F(SerialEnumTest, ResolvesComNames) {
  Tserial_enum e(tree.sys(), tree.dev());
  e.enumerate();
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"COM3", path("ttyUSB0")},
      {"com3", path("ttyUSB0")},
      {"Com8", path("ttymxc10")},
      {"\\\\.\\COM1", path("ttyS0")},
      {"\\\\.\\com2", path("ttyS10")},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},  // a path is used as it is
      {"/anything", "/anything"},
      {"COM9", ""},  // not present
      {"COM0", ""},
      {"COM256", ""},
      {"COM1000", ""},
      {"COM03", ""},
      {"COM3x", ""},
      {"COM-3", ""},
      {"COM", ""},
      {"\\\\.\\", ""},
      {"\\\\.COM3", ""},
      {"LPT1", ""},
      {"ttyUSB0", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(e.resolve(c.name), c.expected) << (c.name ? c.name : "null");
}

TEST_F(SerialEnumTest, KeepsAtMost255Ports) {
  // With SetUp's ttyUSB0 and ttyUSB1 this makes ttyUSB0..299 without ttyUSB7. Added to the two
  // ttyS, ttyACM0 and the three others, that is over 300 ports, so everything after COM255 is
  // dropped, ttyACM0 included.
  for (int i = 2; i < 300; ++i) {
    if (i != 7) tree.add("ttyUSB" + std::to_string(i));  // ttyUSB7 has no node
  }
  Tserial_enum e(tree.sys(), tree.dev());
  EXPECT_EQ(e.enumerate(), 255);
  EXPECT_EQ(e.count(), 255);
  EXPECT_TRUE(e.isPresent(255));
  // COM1 and COM2 are ttyS0 and ttyS10. ttyUSBk then takes COM 3+k below 7 and COM 2+k above it,
  // so k=253 gives COM255.
  EXPECT_EQ(e.devicePath(3), path("ttyUSB0"));
  // 2 ttyS first, then ttyUSB0..253 without 7.
  EXPECT_EQ(e.devicePath(255), path("ttyUSB253"));
  EXPECT_EQ(e.resolve("COM255"), path("ttyUSB253"));
}

// Two cases: a fresh enumerator over a folder that does not exist finds nothing, and an enumerator
// that had found 8 ports loses all of them when its folder is removed.
TEST_F(SerialEnumTest, AMissingFolderGivesNoPortsAndClearsTheOldList) {
  Tserial_enum e(tree.sys(), tree.dev());
  ASSERT_EQ(e.enumerate(), 8);
  Tserial_enum missing(tree.sys() + "/nowhere", tree.dev());
  EXPECT_EQ(missing.enumerate(), 0);
  std::error_code ec;
  fs::remove_all(tree.sys(), ec);
  EXPECT_EQ(e.enumerate(), 0);
  EXPECT_FALSE(e.isPresent(1));
  EXPECT_EQ(e.resolve("COM1"), "");
}

// A machine with a board UART, two USB serial adapters and a USB modem.
class SerialEnumSysfsTest : public ::testing::Test {
 protected:
  // The ports are named by their adapter: ttyS0 is a platform UART, and the three USB ports carry
  // vendor, product, manufacturer, product name and serial. ttyUSB1's adapter gives no
  // manufacturer and no serial.
  void SetUp() override {
    ASSERT_TRUE(tree.ok());
    tree.addPlatformPort("ttyS0");
    tree.addUsbPort("ttyUSB0", "1-2", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
    tree.addUsbPort("ttyUSB1", "1-4.1", {"10c4", "ea60", "", "CP2102 USB to UART Bridge Controller", ""});
    tree.addUsbPort("ttyACM0", "1-3", {"1546", "01a8", "u-blox AG", "u-blox GNSS receiver", "0001"});
  }

  Tfake_sysfs tree;
};

// ttyS0 gets COM1 and every USB field empty, because no idVendor folder lies above it. The USB
// ports follow as 2..4 in ttyUSB-then-ttyACM order.
TEST_F(SerialEnumSysfsTest, DescribesEachPortAndItsUsbAdapter) {
  Tserial_enum e = Tserial_enum::underSysfs(tree.sysfs(), tree.dev());
  ASSERT_EQ(e.enumerate(), 4);
  ASSERT_EQ(e.ports().size(), 4u);
  struct Case {
    int number;
    const char* name;
    bool usb;
    const char* vendor;
    const char* product;
    const char* manufacturer;
    const char* productName;
    const char* serial;
  };
  const Case cases[] = {
      {1, "ttyS0", false, "", "", "", "", ""},
      {2, "ttyUSB0", true, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"},
      {3, "ttyUSB1", true, "10c4", "ea60", "", "CP2102 USB to UART Bridge Controller", ""},
      {4, "ttyACM0", true, "1546", "01a8", "u-blox AG", "u-blox GNSS receiver", "0001"},
  };
  for (const Case& c : cases) {
    const Tserial_port_info* p = e.port(c.number);
    ASSERT_NE(p, nullptr) << c.name;
    // port(n) points at ports()[n-1], so the list has no gaps and is indexed by COM number minus
    // one.
    EXPECT_EQ(p, &e.ports()[c.number - 1]) << c.name;
    EXPECT_EQ(p->number, c.number) << c.name;
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->devicePath, tree.dev() + "/" + c.name);
    EXPECT_EQ(p->devicePath, e.devicePath(c.number));
    EXPECT_EQ(p->usb, c.usb) << c.name;
    EXPECT_EQ(p->vendorId, c.vendor) << c.name;
    EXPECT_EQ(p->productId, c.product) << c.name;
    EXPECT_EQ(p->manufacturer, c.manufacturer) << c.name;
    EXPECT_EQ(p->product, c.productName) << c.name;
    EXPECT_EQ(p->serial, c.serial) << c.name;
  }
  for (int n : {-1, 0, 5, 255, 256}) EXPECT_EQ(e.port(n), nullptr) << n;

  EXPECT_EQ(e.port(1)->summary(), tree.dev() + "/ttyS0");
  EXPECT_EQ(e.port(2)->summary(), tree.dev() + "/ttyUSB0: FT232R USB UART, serial A50285BI (FTDI, USB 0403:6001)");
  // ttyUSB1's adapter names no manufacturer or serial, so its summary leaves out both the serial
  // part and the manufacturer inside the parentheses.
  EXPECT_EQ(e.port(3)->summary(), tree.dev() + "/ttyUSB1: CP2102 USB to UART Bridge Controller (USB 10c4:ea60)");

  // Unplugged, the adapter and its description are gone; the ports after it
  // move up.
  tree.remove("ttyUSB0");
  // ttyUSB1 moves from COM3 to COM2 and ttyACM0 from COM4 to COM3, and the description moves with
  // the port.
  ASSERT_EQ(e.enumerate(), 3);
  EXPECT_EQ(e.port(2)->name, "ttyUSB1");
  EXPECT_EQ(e.port(2)->product, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(e.port(4), nullptr);
}

TEST_F(SerialEnumSysfsTest, TheClassFolderConstructorFindsTheSameAdapters) {
  // The trailing slash on the class folder still leaves a root from which the upward search
  // reaches the adapters' USB devices.
  Tserial_enum e(tree.sysfs() + "/class/tty/", tree.dev());
  ASSERT_EQ(e.enumerate(), 4);
  EXPECT_EQ(e.port(2)->serial, "A50285BI");
}

TEST_F(SerialEnumSysfsTest, TextsOfTheDeviceAreMadeSafeToShow) {
  // The USB device folder of the adapter behind ttyUSB0 in the fake tree; the files written here
  // overwrite what addUsbPort wrote.
  const std::string usb = tree.sysfs() + "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  // Traced: cutting at the line end gives "  Bad\tname\x1b[31m  ". Stripping the blanks gives
  // "Bad\tname\x1b[31m". The tab and the escape byte each become '?', which leaves
  // "Bad?name?[31m".
  Tfake_sysfs::writeFile(usb + "/product", "  Bad\tname\x1b[31m  \nsecond line");
  Tfake_sysfs::writeFile(usb + "/manufacturer", std::string(200, 'M'));
  // 127 ASCII bytes, then a two-byte character across the 128-byte limit.
  Tfake_sysfs::writeFile(usb + "/serial", std::string(127, 's') + "\xc3\xa9" + "tail");
  Tserial_enum e = Tserial_enum::underSysfs(tree.sysfs(), tree.dev());
  ASSERT_EQ(e.enumerate(), 4);
  const Tserial_port_info* p = e.port(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->product, "Bad?name?[31m");
  EXPECT_EQ(p->manufacturer, std::string(Tserial_port_info::kMaxText, 'M'));
  // The expected serial is 127 bytes, not 128: the two-byte character that would cross the limit
  // is dropped whole.
  EXPECT_EQ(p->serial, std::string(127, 's'));
}

// idVendor files are planted at the sysfs root and one folder above it, so a search that climbed
// past the root would wrongly mark the UARTs as USB.
TEST_F(SerialEnumSysfsTest, TheSearchForTheUsbDeviceStaysBelowTheSysfsRoot) {
  // A UART whose hardware folder has no USB device above it inside the
  // tree, while folders at and above the root hold an idVendor file.
  Tfake_sysfs::writeFile(tree.sysfs() + "/idVendor", "dead");
  Tfake_sysfs::writeFile(tree.root() + "/idVendor", "beef");
  tree.addPlatformPort("ttyS1");
  // A link that leads nowhere, and a device folder inside the entry itself.
  const std::string broken = tree.sysfs() + "/class/tty/ttyS2";
  fs::create_directories(broken);
  fs::create_directory_symlink("../../../devices/gone", broken + "/device");
  Tfake_sysfs::writeFile(broken + "/type", "4");
  Tfake_sysfs::writeFile(tree.dev() + "/ttyS2", "");
  Tserial_enum e = Tserial_enum::underSysfs(tree.sysfs(), tree.dev());
  // Six ports: ttyS0, ttyS1 and ttyS2, then the three USB ports. ttyS2 counts even though its
  // device link dangles, because it has a type above 0 and a node.
  ASSERT_EQ(e.enumerate(), 6);
  for (int n : {1, 2, 3}) {
    ASSERT_NE(e.port(n), nullptr);
    EXPECT_FALSE(e.port(n)->usb) << e.port(n)->name;
    EXPECT_EQ(e.port(n)->vendorId, "") << e.port(n)->name;
  }
  // The adapters still name their own device, not the root hub above it.
  EXPECT_EQ(e.port(4)->vendorId, "0403");
}

// Only bounds can be checked here, since the ports depend on the machine running the test.
TEST(SerialEnumProcessTest, TheSharedInstanceReadsTheRealFolders) {
  Tserial_enum& e = serialEnum();
  // Every call returns the same instance.
  EXPECT_EQ(&e, &serialEnum());
  const int n = e.enumerate();
  EXPECT_GE(n, 0);
  EXPECT_LE(n, Tserial_enum::MAX_PORT);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(e.devicePath(i).rfind("/dev/tty", 0), 0u) << e.devicePath(i);
}

}  // namespace

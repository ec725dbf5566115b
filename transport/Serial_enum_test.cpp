#include "transport/Serial_enum.h"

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

  enum Device { NO_DEVICE, DEVICE_DIR, DEVICE_LINK };
  // Adds a tty entry; type < 0 writes no `type` file.
  void add(const std::string& name, Device device = DEVICE_LINK, int type = -1, bool node = true) {
    const std::string base = sys() + "/" + name;
    std::error_code ec;
    fs::create_directories(base, ec);
    if (device == DEVICE_DIR) fs::create_directories(base + "/device", ec);
    if (device == DEVICE_LINK) fs::create_directory_symlink("../../../devices/platform/" + name, base + "/device", ec);
    if (type >= 0) {
      FILE* f = fopen((base + "/type").c_str(), "w");
      if (f != nullptr) {
        fprintf(f, "%d\n", type);
        fclose(f);
      }
    }
    if (node) {
      FILE* f = fopen((dev() + "/" + name).c_str(), "w");
      if (f != nullptr) fclose(f);
    }
  }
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
  tree.remove("ttyS10");
  tree.add("ttyUSB2");
  EXPECT_EQ(e.enumerate(), 8);
  EXPECT_EQ(e.devicePath(2), path("ttyUSB0"));
  EXPECT_EQ(e.devicePath(4), path("ttyUSB2"));
  EXPECT_EQ(e.devicePath(5), path("ttyACM0"));
}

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
  for (int i = 2; i < 300; ++i) {
    if (i != 7) tree.add("ttyUSB" + std::to_string(i));  // ttyUSB7 has no node
  }
  Tserial_enum e(tree.sys(), tree.dev());
  EXPECT_EQ(e.enumerate(), 255);
  EXPECT_EQ(e.count(), 255);
  EXPECT_TRUE(e.isPresent(255));
  EXPECT_EQ(e.devicePath(3), path("ttyUSB0"));
  // 2 ttyS first, then ttyUSB0..253 without 7.
  EXPECT_EQ(e.devicePath(255), path("ttyUSB253"));
  EXPECT_EQ(e.resolve("COM255"), path("ttyUSB253"));
}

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

TEST(SerialEnumProcessTest, TheSharedInstanceReadsTheRealFolders) {
  Tserial_enum& e = serialEnum();
  EXPECT_EQ(&e, &serialEnum());
  const int n = e.enumerate();
  EXPECT_GE(n, 0);
  EXPECT_LE(n, Tserial_enum::MAX_PORT);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(e.devicePath(i).rfind("/dev/tty", 0), 0u) << e.devicePath(i);
}

}  // namespace

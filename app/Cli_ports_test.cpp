// lumeda-cli ports and --port by a USB adapter's serial number, on fake
// sysfs trees: the listing in its two forms, the resolution of names, and
// the program pointed at a tree through its environment.
#include "app/Cli_ports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Cli_test_run.h"
#include "fuzz/Json_check.h"
#include "transport/Fake_sysfs.h"
#include "transport/Serial_enum.h"

namespace {

namespace fs = std::filesystem;

// One ttyS, two USB adapters on ttyUSB and one on ttyACM (which names no
// product and has no serial number).
void addBench(Tfake_sysfs& sys) {
  sys.addPlatformPort("ttyS0");
  sys.addUsbPort("ttyUSB0", "1-1", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
  sys.addUsbPort("ttyUSB1", "1-2", {"067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller", "PL2303X01"});
  sys.addUsbPort("ttyACM0", "1-3", {"2341", "0043", "Arduino (www.arduino.cc)", "", ""});
}

TEST(CliPorts, OneLinePerPortWithItsComNumberAndTheAdaptersIdentity) {
  Tfake_sysfs sys;
  ASSERT_TRUE(sys.ok());
  addBench(sys);
  Tserial_enum ports = Tserial_enum::underSysfs(sys.sysfs(), sys.dev());
  ASSERT_EQ(ports.enumerate(), 4);
  const std::string dev = sys.dev();
  EXPECT_EQ(cli_ports_text(ports, false),
            "COM1 " + dev + "/ttyS0\n"
            "COM2 " + dev + "/ttyUSB0: FT232R USB UART, serial A50285BI (FTDI, USB 0403:6001)\n"
            "COM3 " + dev + "/ttyUSB1: USB-Serial Controller, serial PL2303X01 (Prolific Technology Inc., USB "
            "067b:2303)\n"
            "COM4 " + dev + "/ttyACM0: (Arduino (www.arduino.cc), USB 2341:0043)\n");

  Tjson_value value;
  const std::string json = cli_ports_text(ports, true);
  ASSERT_EQ(jsonParse(json, value), "") << json;
  const Tjson_value* list = value.member("ports");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 4u);
  struct Texpected {
    const char* com;
    const char* name;
    const char* tty;
    bool usb;
    const char* vendor;
    const char* product;
    const char* serial;
  };
  const Texpected expected[] = {
      {"1", "COM1", "ttyS0", false, nullptr, nullptr, nullptr},
      {"2", "COM2", "ttyUSB0", true, "0403", "FT232R USB UART", "A50285BI"},
      {"3", "COM3", "ttyUSB1", true, "067b", "USB-Serial Controller", "PL2303X01"},
      {"4", "COM4", "ttyACM0", true, "2341", nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Texpected& e = expected[i];
    const Tjson_value& port = list->items[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(port.member("com")->text, e.com);
    EXPECT_EQ(port.member("name")->text, e.name);
    EXPECT_EQ(port.member("tty")->text, e.tty);
    EXPECT_EQ(port.member("path")->text, dev + "/" + e.tty);
    EXPECT_EQ(port.member("usb")->kind, e.usb ? Tjson_value::Kind::kTrue : Tjson_value::Kind::kFalse);
    auto text = [&port](const char* name) {
      const Tjson_value* m = port.member(name);
      return m != nullptr ? m->text : std::string("(none)");
    };
    EXPECT_EQ(text("vendor_id"), e.vendor != nullptr ? e.vendor : "(none)");
    EXPECT_EQ(text("product"), e.product != nullptr ? e.product : "(none)");
    EXPECT_EQ(text("serial"), e.serial != nullptr ? e.serial : "(none)");
  }

  // No port at all.
  Tfake_sysfs empty;
  Tserial_enum none = Tserial_enum::underSysfs(empty.sysfs(), empty.dev());
  none.enumerate();
  EXPECT_EQ(cli_ports_text(none, false), "");
  EXPECT_EQ(cli_ports_text(none, true), "{\"ports\":[]}\n");
}

TEST(CliPorts, PortNamesAndAdapterSerialNumbers) {
  Tfake_sysfs sys;
  ASSERT_TRUE(sys.ok());
  addBench(sys);
  // A second adapter with the serial number of the first: a cheap clone.
  sys.addUsbPort("ttyUSB2", "1-4", {"0403", "6001", "FTDI", "FT232R USB UART", "CLONE01"});
  sys.addUsbPort("ttyUSB3", "1-5", {"0403", "6001", "FTDI", "FT232R USB UART", "CLONE01"});
  Tserial_enum ports = Tserial_enum::underSysfs(sys.sysfs(), sys.dev());
  ports.enumerate();
  const std::string dev = sys.dev();
  struct Tcase {
    std::string name;
    bool ok;
    std::string result;  // the path, or a part of the error
  };
  const Tcase cases[] = {
      // Names the serial port resolves itself pass unchanged.
      {"COM3", true, "COM3"},
      {"com12", true, "com12"},
      {"\\\\.\\COM3", true, "\\\\.\\COM3"},
      {"/dev/ttyUSB7", true, "/dev/ttyUSB7"},
      // Serial numbers, matched exactly.
      {"A50285BI", true, dev + "/ttyUSB0"},
      {"PL2303X01", true, dev + "/ttyUSB1"},
      {"a50285bi", false, "no port \"a50285bi\""},
      {"A50285B", false, "no port \"A50285B\""},
      {"ttyUSB0", false, "no port \"ttyUSB0\""},
      {"CLONE01", false, "serial number \"CLONE01\" is ambiguous: " + dev + "/ttyUSB2 (COM4), " + dev +
                             "/ttyUSB3 (COM5)"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    std::string error;
    EXPECT_EQ(cli_resolve_port(ports, c.name, path, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(path, c.result);
    } else {
      EXPECT_NE(error.find(c.result), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}

TEST(CliPorts, LinkPortNamesFitTheLink) {
  Tfake_sysfs sys;
  ASSERT_TRUE(sys.ok());
  addBench(sys);
  Tserial_enum ports = Tserial_enum::underSysfs(sys.sysfs(), sys.dev());
  ports.enumerate();
  // A long path (as /dev/serial/by-id links are) to a short node.
  const std::string longLink = sys.root() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  fs::create_directories(fs::path(longLink).parent_path());
  fs::create_symlink("/dev/null", longLink);
  struct Tcase {
    std::string name;
    bool ok;
    std::string result;  // the path, or a part of the error
  };
  const Tcase cases[] = {
      {"COM3", true, "COM3"},
      {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
      {longLink, true, "/dev/null"},
      // No node behind it: too long for the link.
      {sys.root() + "/serial/by-id/usb-gone-if00-port0", false, "a port name of 1 to 31 characters is needed"},
      {"", false, "a port name of 1 to 31 characters is needed, got \"\""},
      {"NOPE", false, "no port \"NOPE\""},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    std::string error;
    EXPECT_EQ(cli_link_port(ports, c.name, path, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(path, c.result);
    } else {
      EXPECT_NE(error.find(c.result), std::string::npos) << error;
    }
  }
  // A serial number whose port path is too long is no exception.
  std::string path;
  std::string error;
  EXPECT_FALSE(cli_link_port(ports, "A50285BI", path, error));
  EXPECT_NE(error.find("/ttyUSB0\""), std::string::npos) << error;
}

// The program, pointed at a fake tree through its environment; each run is
// given 60 s.
class CliPortsProgram : public Tcli_run_test {
 protected:
  CliPortsProgram() : Tcli_run_test("cli_ports", 60000) {}
  ~CliPortsProgram() override {
    unsetenv("LUMEDA_SYSFS_ROOT");
    unsetenv("LUMEDA_DEV_DIR");
    std::error_code ignored;
    if (!devLink.empty()) fs::remove(devLink, ignored);
  }
  // Children started from now on see the tree. Its device folder is
  // reached through a short link, so that its paths are as short as
  // /dev/ttyUSB0 (the link keeps port names of at most 31 characters).
  void pointAt(const Tfake_sysfs& sys) {
    if (devLink.empty()) {
      char pattern[] = "/tmp/ldXXXXXX";
      if (mkdtemp(pattern) != nullptr) {
        fs::remove(pattern);
        fs::create_directory_symlink(sys.dev(), pattern);
        devLink = pattern;
      }
    }
    setenv("LUMEDA_SYSFS_ROOT", sys.sysfs().c_str(), 1);
    setenv("LUMEDA_DEV_DIR", devLink.c_str(), 1);
  }

  std::string devLink;  // the short link to the tree's device folder
};

TEST_F(CliPortsProgram, ListsTheTreeOfItsEnvironment) {
  Tfake_sysfs sys;
  ASSERT_TRUE(sys.ok());
  addBench(sys);
  pointAt(sys);
  const Trun plain = run({"ports"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  Tserial_enum seen = Tserial_enum::underSysfs(sys.sysfs(), devLink);
  seen.enumerate();
  EXPECT_EQ(plain.out, cli_ports_text(seen, false));
  EXPECT_EQ(plain.out.rfind("COM1 " + devLink + "/ttyS0\n", 0), 0u) << plain.out;
  EXPECT_EQ(plain.err, "");
  const Trun json = run({"ports", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(jsonCheck(json.out), "") << json.out;
  EXPECT_EQ(json.out, cli_ports_text(seen, true));
  const Trun wrong = run({"ports", "--all"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_EQ(lines(wrong.err).size(), 1u) << wrong.err;
}

TEST_F(CliPortsProgram, ASerialNumberReachesTheDeviceOnItsAdapter) {
  // The substitute probe on a pseudo-terminal stands behind the adapter's
  // device node.
  Tchild devsim(LUMEDA_DEVSIM, {"pty"}, folder, "devsim");
  ASSERT_TRUE(devsim.started());
  ASSERT_TRUE(devsim.waitForOutput("\nflash ", 10000)) << devsim.output() << devsim.errors();
  std::string terminal;
  for (const std::string& line : lines(devsim.output())) {
    const size_t at = line.find(" on /dev/");
    if (line.rfind("probe ", 0) == 0 && at != std::string::npos) terminal = line.substr(at + 4);
  }
  ASSERT_FALSE(terminal.empty()) << devsim.output();

  Tfake_sysfs sys;
  ASSERT_TRUE(sys.ok());
  addBench(sys);
  const std::string node = sys.dev() + "/ttyUSB1";
  fs::remove(node);
  fs::create_symlink(terminal, node);
  pointAt(sys);

  const Trun found = run({"get", "STATION_ID", "--port", "PL2303X01"});
  ASSERT_EQ(found.code, 0) << found.out << found.err;
  EXPECT_EQ(found.out, "STATION_ID = 12345678\n");
  EXPECT_NE(found.err.find("start_connect_direct_name (" + devLink + "/ttyUSB1)"), std::string::npos) << found.err;

  // A device path too long for the link (as /dev/serial/by-id paths are)
  // is used by the node it leads to.
  ASSERT_GE(node.size(), 32u);
  const Trun longPath = run({"get", "STATION_ID", "--port", node});
  ASSERT_EQ(longPath.code, 0) << longPath.out << longPath.err;
  EXPECT_NE(longPath.err.find("start_connect_direct_name (" + terminal + ")"), std::string::npos) << longPath.err;

  // Unknown and ambiguous serial numbers are bad input: nothing is opened.
  sys.addUsbPort("ttyUSB2", "1-4", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
  struct Tcase {
    const char* serial;
    const char* error;
  };
  const Tcase cases[] = {
      {"NOPE1234", "lumeda-cli get: --port: no port \"NOPE1234\""},
      {"A50285BI", "lumeda-cli get: --port: serial number \"A50285BI\" is ambiguous"},
  };
  for (const Tcase& c : cases) {
    const Trun r = run({"get", "STATION_ID", "--port", c.serial});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

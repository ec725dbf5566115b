// The master end to end in virtual time: the fixture the master's tests
// share. A master with its clock, a setup, a headless display and a scratch
// folder (download, measures and transaction folders), and the substitute
// probe on a simulated serial line, directly or behind a substitute modem;
// the log lines of each test, and the texts the tests build setups from.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Master.h"
#include "app/Remote_peer.h"
#include "app/Transactions.h"
#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Lib_cpp.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "data/Crc16.h"
#include "device/Download_files.h"
#include "eeprom/Eeprom_format.h"
#include "eeprom/Eeprom_render.h"
#include "sim/Device_tcp_listener.h"
#include "sim/Modem_sim.h"
#include "sim/Probe_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Ipc_mail_resource.h"
#include "transport/Ipc_mail_resource_posix.h"
#include "transport/Serial_resource.h"

namespace fs = std::filesystem;

constexpr int64_t kLongWaitMs = 20 * 60 * 1000;
constexpr const char* kSuccessLine = "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS";
constexpr const char* kCancelLine = "Tmaster : terminated SEQUENCE_CANCELLED";
constexpr const char* kErrorLine = "ERROR : Tmaster : terminated SEQUENCE_ERROR";

// Collects the log lines while it exists. With LUMEDA_SHOW_LOG set in the
// environment the lines are printed at the end of each test (and
// LUMEDA_TEST_VERBOSE gives the master's "verbose" setting), for debugging.
class Tline_capture : public Tlog_capture {
 public:
  ~Tline_capture() override {
    setLogSink(nullptr);
    if (std::getenv("LUMEDA_SHOW_LOG") != nullptr) {
      for (const std::string& l : lines()) std::printf("| %s\n", l.c_str());
    }
  }
  // The last ending line of the master ("" when none).
  std::string lastEnding() const {
    const std::vector<std::string> all = lines();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->find("Tmaster : terminated") != std::string::npos) return *it;
    }
    return "";
  }
  // How many ending lines of the master were logged.
  size_t endings() const {
    const std::vector<std::string> all = lines();
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& l) { return l.find("Tmaster : terminated") != std::string::npos; });
  }
};

inline std::string tempFolder() {
  char pattern[] = "/tmp/lumeda_master_XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "/tmp";
}

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string hex(const uint8_t* data, size_t n) {
  Tmy_string out;
  out.appendHex(data, n);
  return out.c_str();
}

// The setup of the tests: a cable, a modem and a TCP entry without port;
// the probe's station and one whose PIN the probe refuses.
inline std::string setupText(const std::string& folder) {
  return "<SETUP>\n"
         "  <PATH_DATA_BIN path=\"" + folder + "/bin\"/>\n"
         "  <PATH_DATA_XML path=\"" + folder + "/xml\"/>\n"
         "  <PATH_STATUS_LOG path=\"" + folder + "/status\"/>\n"
         "  <COMPORTS>\n"
         "    <COMPORT type=\"direct\" port=\"COM7\" rate=\"38400\" description=\"cable\"/>\n"
         "    <COMPORT type=\"modem\" port=\"COM8\" rate=\"38400\" description=\"modem\"/>\n"
         "    <COMPORT type=\"tcp\" port=\"127.0.0.1\" description=\"no TCP port\"/>\n"
         "  </COMPORTS>\n"
         "  <STATIONS>\n"
         "    <STATION id=\"12345678\" pin=\"7315\" phone_nbr=\"0612345678\" description=\"probe\"\n"
         "             display_type=\"dav\" version=\"qdlg32\">\n"
         "      <CONFIGURATION value=\"0\"> <ACQ_INTERVAL value=\"900\"/> </CONFIGURATION>\n"
         "      <CONFIGURATION value=\"6\"> <GSM_INTERVAL value=\"3600\"/> </CONFIGURATION>\n"
         "    </STATION>\n"
         "    <STATION id=\"2\" pin=\"0000\" phone_nbr=\"0699999999\" description=\"wrong pin\"/>\n"
         "  </STATIONS>\n"
         "</SETUP>\n";
}

// The DAV LoRa page's document for interval 3600, OTAA, filters (10, 4) and
// (20, 2).
inline std::string davDocument(const std::string& appEui, const std::string& appKey) {
  return "<?xml version='1.0' encoding='utf-8' ?>\n"
         "<SETUP>\n"
         "\t<PATH_DATA_BIN   path=\"c:\\korvalune\\data_bin\"/>\n"
         "\t<PATH_DATA_XML   path=\"c:\\korvalune\\data_xml\"/>\n"
         "\t<PATH_STATUS_LOG path=\"c:\\korvalune\\lumeda_basicstatus_log\"/>\n"
         "\t<STATIONS>\n"
         "\t\t<STATION id=\"499\" version=\"qdlg32\">\n"
         "\t\t<CONFIGURATION value=\"0\">\n"
         "\t\t\t<SYSCTRL acq_enabled=\"on\" acq_automatic=\"off\"  acq_dump=\"on\"  flash_store=\"off\"\n"
         "\t\t\t\tgsm_enabled=\"on\" gsm_call=\"on\" gprs=\"on\"\n"
         "\t\t\t\ttime_zone=\"2\"/>\n"
         "\t\t\t<ACQ_INTERVAL value=\"3600\" />\n"
         "\t\t</CONFIGURATION>\n"
         "\t\t\t<CONFIGURATION value=\"1\"> \n"
         "\t\t\t\t<ACQUISITION_SEQUENCE  value=\"0\">\n"
         "\t\t\t\t\t<TIMEOUT       value=\"3\"/> \n"
         "\t\t\t\t\t<WAIT          timeout=\"2\" />\n"
         "\t\t\t\t\t<CONFIG32      module=\"33\" parameter_number=\"0\" value=\"1\" />\n"
         "\t\t\t\t\t<ACTION32      module=\"0\" and=\"2\" or=\"1\" />\n"
         "\t\t\t\t\t<WAIT          timeout=\"3\" />\n"
         "\t\t\t\t\t<CONFIG32      module=\"23\" parameter_number=\"0\" byte0=\"1\" byte1=\"6\" byte2=\"15\" "
         "byte3=\"0\" />\n"
         "\t\t\t\t\t<CONFIG32      module=\"23\" parameter_number=\"4\" byte0=\"100\" />\n"
         "\t\t\t\t\t<ACQ32         module=\"23\" header=\"196\" channel=\"103\"/>\n"
         "\t\t\t\t\t<ACTION32      module=\"0\" and=\"2\" or=\"0\" />\n"
         "\t\t\t\t\t<WAIT          timeout=\"10\" />\n"
         "\t\t\t\t\t<ACTION32      module=\"0\" and=\"50\" or=\"6\" />\n"
         "\t\t\t\t</ACQUISITION_SEQUENCE>\n"
         "\t\t\t</CONFIGURATION>\n"
         "\t\t\t<CONFIGURATION value=\"2\">\n"
         "\t\t\t\t<SNR_TEXT index=\"15\" hexa=\"FFFFFFFF\"/> \n"
         "\t\t\t</CONFIGURATION>\n"
         "\t\t\t<CONFIGURATION value=\"3\"> \n"
         "\t\t\t</CONFIGURATION>\n"
         "\t\t\t<CONFIGURATION value=\"4\"> \n"
         "\t\t\t</CONFIGURATION>\n"
         "\t\t\t<CONFIGURATION value=\"5\">\n"
         "\t\t\t\t<M_BUS_FILTER index=\"1\">\n"
         "\t\t\t\t\t<FILTER_BLOCK header=\"200\" position=\"10\" length=\"4\"/>  \n"
         "\t\t\t\t\t<FILTER_BLOCK header=\"200\" position=\"20\" length=\"2\"/>  \n"
         "\t\t\t\t</M_BUS_FILTER>\n"
         "\t\t\t</CONFIGURATION>\n"
         "\t\t\t<CONFIGURATION value=\"6\">\n"
         "\t\t\t\t<GSM_INTERVAL value=\"3600\" />\n"
         "\t\t\t\t<COM_CONFIG  option_radio_OTAA=\"1\" gsm_interval_random=\"0\" option_radio_control=\"LRW12\"/>\n"
         "\t\t\t\t<RADIO_CONFIG  send_confirmed=\"0\"  ack_postpone=\"none\" \n"
         "\t\t\t\t\t AppEUI_hex=\"" + appEui + "\"\n"
         "\t\t\t\t\t/>\n"
         "\t\t\t\t<APPKEY value_hex=\"" + appKey + "\"/>\n"
         "\t\t\t</CONFIGURATION>\n"
         "\t\t</STATION>\n"
         "\t</STATIONS>\n"
         "</SETUP>\n";
}

class MasterTest : public ::testing::Test {
 protected:
  MasterTest() : folder(tempFolder()), master(setup) {
    setTransactionFolder((folder + "/transactions").c_str());
    fs::create_directories(folder + "/bin");
    fs::create_directories(folder + "/xml");
    fs::create_directories(folder + "/status");
    ui.set_lists(&setup.stations(), &setup.comports());
    master.set_ui(&ui);
    // Every port the link opens is looked up among the simulated lines.
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.set("path_bin", (folder + "/bin").c_str());
    master.set("path_xml", (folder + "/xml").c_str());
    master.start_clock();
    if (const char* v = std::getenv("LUMEDA_TEST_VERBOSE")) master.set("verbose", v);
  }
  ~MasterTest() override {
    setTransactionFolder(nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // A probe on a direct cable registered as `port`.
  void addProbe(Tprobe_sim_config config = Tprobe_sim_config(), const char* port = "COM7") {
    line = std::make_unique<Tserial_sim_line>(port);
    devicePort = std::make_unique<Tserial_resource>(line->makeEnd(SIM_END_B));
    probe = std::make_unique<Tprobe_sim>(config);
    probe->attachSerial(devicePort.get());
    devicePort->open("probe", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
  }
  // A probe behind a substitute modem on the line registered as `port`.
  void addModemProbe(Tprobe_sim_config config = Tprobe_sim_config(), const char* port = "COM8") {
    line = std::make_unique<Tserial_sim_line>(port);
    modem = std::make_unique<Tmodem_sim>(*line, 38400);
    probe = std::make_unique<Tprobe_sim>(config);
    probe->link().attachPipe(modem.get());
  }
  // The cable is pulled: the probe and its line go away.
  void pullCable() {
    probe.reset();
    devicePort.reset();
    line.reset();
  }
  // A fresh probe in place of the one there was: on a direct cable, or
  // behind a substitute modem.
  void replaceProbe(bool throughModem) {
    probe.reset();
    devicePort.reset();
    modem.reset();
    line.reset();
    if (throughModem) {
      addModemProbe();
    } else {
      addProbe();
    }
  }
  bool uiHasPrefix(const std::string& prefix) const {
    return std::any_of(ui.calls().begin(), ui.calls().end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  void loadSetup() { ASSERT_EQ(setup.read_setup_text(setupText(folder).c_str()), 0); }

  bool waitIdle(int64_t maxMs = kLongWaitMs) { return loop.runUntil([&] { return !master.busy(); }, maxMs); }
  // Runs one operation to its end; false when it was refused or never ended.
  template <class F>
  bool run(F start, int64_t maxMs = kLongWaitMs) {
    if (start()) return false;
    return waitIdle(maxMs);
  }
  void connectDirect() {
    ASSERT_TRUE(run([&] { return master.start_connect_direct_name("COM7"); }));
    ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  }

  Tevent_loop_virtual loop;
  Tline_capture log;
  std::string folder;
  Tsetup setup;
  Tmaster_ui_headless ui;
  Tmaster master;
  std::unique_ptr<Tserial_sim_line> line;
  std::unique_ptr<Tmodem_sim> modem;
  std::unique_ptr<Tserial_resource> devicePort;
  std::unique_ptr<Tprobe_sim> probe;
};

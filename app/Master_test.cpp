// The master sequence end to end: the whole PC-side stack (link, dispatcher,
// module, ticked by the master's own clock) against the substitute probe on
// a simulated serial line (directly or through a substitute modem), in
// virtual time. The TCP link kind and the HTTP test run in real time over
// loopback.
#include "app/Master.h"

#include "app/Master_test_bench.h"

namespace {

// ---------------------------------------------------------------------------
// Connecting and disconnecting
// ---------------------------------------------------------------------------

TEST_F(MasterTest, DirectConnectionOpensWithoutLoginAndDisconnects) {
  addProbe();
  connectDirect();
  EXPECT_EQ(master.get_login_state(), Tmaster::kLoginNotNeeded);
  EXPECT_TRUE(log.has("INFO  : Starting to connect to the module"));
  EXPECT_TRUE(log.has("INFO  : OK , connected to the module"));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  ASSERT_NE(master.get_current_com_entry(), nullptr);
  EXPECT_EQ(master.get_current_com_entry()->port, "COM7");
  EXPECT_EQ(master.get_current_com_entry()->rate, 38400);
  ASSERT_NE(master.get_current_station(), nullptr);
  EXPECT_EQ(master.get_current_station()->id, 1);
  // The busy indicator went on and off once; the connection went through
  // connecting to opened.
  EXPECT_EQ(ui.count("running 1"), 1u);
  EXPECT_EQ(ui.count("running 0"), 1u);
  EXPECT_TRUE(ui.called("connection 3 3"));
  EXPECT_TRUE(ui.called("connection 2 3"));

  ASSERT_TRUE(run([&] { return master.start_disconnect(); }));
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_FALSE(master.link().serial().isOpen());
}

TEST_F(MasterTest, AConnectionToAnUnknownPortEndsInError) {
  ASSERT_TRUE(run([&] { return master.start_connect_com(3); }));
  EXPECT_TRUE(log.has("ERROR , failed to connect to the module"));
  EXPECT_EQ(log.lastEnding(), kErrorLine);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  EXPECT_EQ(master.get_current_com_entry()->port, "\\\\.\\COM3");
}

// The link kinds reached through the station choice: (station, COM entry)
// numbers of the dialog, the probe's PIN, and what the connection ends with.
struct Tchoice_case {
  const char* name;
  size_t station;
  size_t com;
  bool throughModem;
  uint8_t comState;
  uint8_t loginState;
  const char* ending;
  const char* pinLine;  // expected PIN line, null when there is no login
};

TEST_F(MasterTest, StationChoiceConnectsEachLinkKind) {
  const Tchoice_case cases[] = {
      {"cable", 1, 1, false, Tmaster::kComOpened, Tmaster::kLoginNotNeeded, kSuccessLine, nullptr},
      {"modem, right PIN", 1, 2, true, Tmaster::kComOpened, Tmaster::kLoginDone, kSuccessLine,
       "INFO  : PIN CODE = 7315 "},
      {"modem, refused PIN", 2, 2, true, Tmaster::kComClosed, Tmaster::kLoginRefused, kErrorLine,
       "INFO  : PIN CODE = 0000 "},
      // No connection is made: the access state stays what it was.
      {"modem without station", 0, 2, true, Tmaster::kComClosed, Tmaster::kLoginRefused, kSuccessLine, nullptr},
      {"no link chosen", 1, 0, false, Tmaster::kComClosed, Tmaster::kLoginRefused, kSuccessLine, nullptr},
  };
  loadSetup();
  for (const Tchoice_case& c : cases) {
    SCOPED_TRACE(c.name);
    replaceProbe(c.throughModem);
    log.clear();
    ui.choose(c.station, c.com);
    ASSERT_TRUE(run([&] { return master.start_connect(); }));
    EXPECT_EQ(master.get_com_state(), c.comState);
    EXPECT_EQ(master.get_login_state(), c.loginState);
    EXPECT_EQ(log.lastEnding(), c.ending);
    if (c.pinLine != nullptr) {
      EXPECT_TRUE(log.has(c.pinLine));
    } else {
      EXPECT_FALSE(log.hasPrefix("INFO  : PIN CODE"));
    }
    if (c.comState == Tmaster::kComOpened) {
      // The chosen station's id went to the module.
      EXPECT_EQ(master.module().stationId(), 12345678u);
      ASSERT_TRUE(run([&] { return master.start_disconnect(); }));
      EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
    }
  }
  // The modem was dialled with the station's number.
  EXPECT_TRUE(ui.called("display_type dav"));
}

TEST_F(MasterTest, ModemLinkDialsTheStationNumber) {
  loadSetup();
  addModemProbe();
  ui.choose(1, 2);
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  EXPECT_EQ(modem->lastNumber(), "0612345678");
  EXPECT_TRUE(log.has("NOTE  : phone number = 0612345678"));
  EXPECT_TRUE(probe->loggedIn());
}

TEST_F(MasterTest, TheDownloadIdleLimitFollowsTheLinkOpened) {
  const Tdownload_manager& download = master.module().downloadManager();
  addProbe();
  connectDirect();  // a cable at 38400 baud: three full data messages of line time
  EXPECT_EQ(download.idleLimitMs(), 201u);
  master.set("baudrate", "115200");
  EXPECT_EQ(download.idleLimitMs(), 67u);
  ASSERT_TRUE(run([&] { return master.start_disconnect(); }));

  loadSetup();
  replaceProbe(true);
  ui.choose(1, 2);
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  EXPECT_EQ(download.idleLimitMs(), Tdownload_manager::kRemoteIdleMs);
}

TEST_F(MasterTest, TcpEntryWithoutPortUsesTheWholeTextAsAddress) {
  loadSetup();
  ui.choose(1, 3);
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  EXPECT_TRUE(log.has("NOTE  : TCP port = "));
  EXPECT_TRUE(log.has("NOTE  : TCP ip_address = 127.0.0.1"));
  EXPECT_TRUE(log.has("ERROR , failed to connect to the module"));
  EXPECT_EQ(log.lastEnding(), kErrorLine);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
}

TEST_F(MasterTest, CancelledStationChoiceEndsCancelledWhateverCameBefore) {
  loadSetup();
  // The previous operation failed: the cancelled choice must not repeat its
  // ending.
  ASSERT_TRUE(run([&] { return master.start_connect_com(3); }));
  ASSERT_EQ(log.lastEnding(), kErrorLine);

  // The user closes the dialog.
  ui.cancel_choice();
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  EXPECT_EQ(log.lastEnding(), kCancelLine);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);

  // The operator cancels while the dialog is still open; its late answer is
  // ignored.
  addProbe();
  ui.defer_choice();
  ASSERT_FALSE(master.start_connect());
  loop.advance(100);
  ASSERT_TRUE(master.busy());
  master.cancel_operation();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kCancelLine);
  EXPECT_TRUE(ui.called("pending_hide"));
  ui.choose(1, 1);
  ui.answer(true);
  loop.advance(5000);
  EXPECT_FALSE(master.busy());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
}

// Cancelling while the modem dials or hangs up: the link is brought down
// and the operation ends cancelled with the link closed.
TEST_F(MasterTest, CancelWhileDiallingOrHangingUpEndsCancelled) {
  loadSetup();
  addModemProbe();
  modem->setConnectDelayMs(10000);
  ui.choose(1, 2);
  ASSERT_FALSE(master.start_connect());
  loop.advance(3000);
  ASSERT_EQ(master.get_com_state(), Tmaster::kComConnecting);
  master.cancel_operation();
  loop.runUntilIdle();
  EXPECT_EQ(master.get_com_state(), Tmaster::kComAbandoned);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kCancelLine);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  EXPECT_FALSE(modem->callUp());

  modem->setConnectDelayMs(1000);
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  ASSERT_FALSE(master.start_disconnect());
  loop.advance(1000);  // in the escape sequence's guard time
  ASSERT_EQ(master.get_com_state(), Tmaster::kComDisconnecting);
  master.cancel_operation();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kCancelLine);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  EXPECT_FALSE(master.link().serial().isOpen());
}

// Stopping again while the modem still hangs up the abandoned call: the
// link cannot take a disconnect before it is idle, so the master waits for
// it and ends cancelled, leaving the link idle and usable. The second stop
// comes at each step of the link's hang-up, or after it.
TEST_F(MasterTest, SecondCancelWhileDiallingWaitsForTheLinkAndEndsCancelled) {
  struct Tcase {
    const char* name;
    int64_t gapMs;  // between the first stop and the others
    int stops;      // stops in all
  };
  const Tcase cases[] = {
      {"at once", 0, 2},
      {"in the guard time before the escape", 1000, 2},
      {"in the guard time after the escape", 3500, 2},
      {"while the hang-up is awaited", 6000, 2},
      {"three stops", 100, 3},
      {"after the link has ended", 13000, 2},
  };
  loadSetup();
  addModemProbe();
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    modem->setConnectDelayMs(10000);
    ui.choose(1, 2);
    log.clear();
    ASSERT_FALSE(master.start_connect());
    loop.advance(3000);
    ASSERT_EQ(master.get_com_state(), Tmaster::kComConnecting);
    master.cancel_operation();
    loop.advance(c.gapMs);
    for (int stop = 1; stop < c.stops; ++stop) master.cancel_operation();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(log.lastEnding(), kCancelLine);
    EXPECT_EQ(log.endings(), 1u);
    EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
    EXPECT_EQ(master.link().currentState(), 0);
    EXPECT_FALSE(master.link().serial().isOpen());
    EXPECT_FALSE(modem->callUp());

    // The link takes the next connection at once.
    modem->setConnectDelayMs(1000);
    ASSERT_TRUE(run([&] { return master.start_connect(); }));
    EXPECT_EQ(log.lastEnding(), kSuccessLine);
    ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
    ASSERT_TRUE(run([&] { return master.start_disconnect(); }));
    ASSERT_EQ(master.get_com_state(), Tmaster::kComClosed);
  }
}

TEST_F(MasterTest, ReloadingTheSetupKeepsTheCurrentEntryUsable) {
  loadSetup();
  addProbe();
  ui.choose(1, 1);
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  // The setup's entries are destroyed by a new reading.
  ASSERT_EQ(setup.read_setup_text("<SETUP/>"), 0);
  ASSERT_NE(master.get_current_com_entry(), nullptr);
  EXPECT_EQ(master.get_current_com_entry()->port, "COM7");
  ASSERT_TRUE(run([&] { return master.start_download(0, 512, false); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
}

// ---------------------------------------------------------------------------
// Operations on an open link
// ---------------------------------------------------------------------------

TEST_F(MasterTest, OperationsAreRefusedWhileTheLinkIsClosedOrTheMasterBusy) {
  addProbe();
  EXPECT_TRUE(master.start_get_status());
  EXPECT_TRUE(master.start_get_health());
  EXPECT_TRUE(master.start_set_variable(VAR_GSM_INTERVAL, 1, 0));
  EXPECT_TRUE(master.start_eeprom_download(0x7F, 2));
  EXPECT_TRUE(master.start_gsm_config_upload());
  EXPECT_TRUE(master.start_key_mac(1, 1));
  EXPECT_TRUE(master.start_eeprom_upload_file("<SETUP/>"));
  loop.advance(3000);
  EXPECT_FALSE(master.busy());
  EXPECT_EQ(log.endings(), 0u);

  ASSERT_FALSE(master.start_connect_direct_name("COM7"));
  EXPECT_TRUE(master.start_disconnect());
  EXPECT_TRUE(master.start_connect_direct_name("COM7"));
  ASSERT_TRUE(waitIdle());
  ASSERT_FALSE(master.start_get_status());
  EXPECT_TRUE(master.start_control(3));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.endings(), 2u);
}

TEST_F(MasterTest, GetStatusReadsTheDeviceAndPrintsTheView) {
  Tprobe_sim_config config;
  config.stationId = 4242;
  addProbe(config);
  master.set("verbose", "513");  // INFO lines and the status print
  loadSetup();
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_get_status(); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(master.module().view().valid(VAR_STATION_ID));
  EXPECT_EQ(master.module().view().value(VAR_STATION_ID), 4242u);
  EXPECT_TRUE(log.has(std::string(48, '-')));
  EXPECT_TRUE(log.has("------  STATION_ID      4242"));
  EXPECT_TRUE(log.hasPrefix("------  TIME            "));
  EXPECT_TRUE(log.hasPrefix("------  SYSTEM_INFO     x"));
  // The user interface saw the read start, its values and its end, in order.
  const auto& calls = ui.calls();
  const auto live = std::find(calls.begin(), calls.end(), "status_live 1");
  const auto shown = std::find(calls.begin(), calls.end(), "status");
  const auto over = std::find(calls.begin(), calls.end(), "status_live 0");
  EXPECT_TRUE(live < shown && shown < over && over != calls.end());
}

TEST_F(MasterTest, VariableOutputAndControlOperationsReachTheDevice) {
  addProbe();
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_set_variable(VAR_GSM_INTERVAL, 5400, 0); }));
  EXPECT_EQ(probe->variable(VAR_GSM_INTERVAL), 5400u);
  const uint32_t before = probe->variable(VAR_ACQ_INTERVAL0);
  ASSERT_TRUE(run([&] { return master.start_add_to_variable(VAR_ACQ_INTERVAL0, 60); }));
  EXPECT_EQ(probe->variable(VAR_ACQ_INTERVAL0), before + 60);
  ASSERT_TRUE(run([&] { return master.start_set_outputs(1, 2, 3); }));
  ASSERT_FALSE(probe->stats().outputs.empty());
  EXPECT_EQ(probe->stats().outputs.back(), (std::array<uint8_t, 3>{1, 2, 3}));
  for (uint8_t type : {uint8_t{4}, uint8_t{6}, uint8_t{7}}) {
    ASSERT_TRUE(run([&] { return master.start_control(type); }));
    EXPECT_EQ(probe->stats().controls.back(), type);
  }
  EXPECT_EQ(log.count(kSuccessLine), 7u);  // connect + 6 operations
  EXPECT_EQ(log.count(kErrorLine), 0u);
  // Console text goes out at once, without an operation.
  const uint8_t text[] = {'A', 'T', '+', 'C', 'S', 'Q', '\r'};
  master.send_basicio_string(text, sizeof text);
  loop.advance(500);
  ASSERT_FALSE(probe->stats().console.empty());
  EXPECT_EQ(probe->stats().console.back(), "AT+CSQ\r");
  EXPECT_FALSE(master.busy());
}

TEST_F(MasterTest, StartUpOfTheRemoteDisplayVariantConnectsTheBenchPort) {
  addProbe();
  Tbench_settings bench;
  bench.qdlg_port = "COM7";
  master.set_bench_settings(bench);
  master.main_start(8);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
  EXPECT_EQ(master.get_current_com_entry()->port, "COM7");
}

TEST_F(MasterTest, QuickSyncSetsTheDeviceClock) {
  addProbe();
  connectDirect();
  probe->setVariable(VAR_TIME, nowUnix() - 3600);
  ASSERT_TRUE(run([&] { return master.start_quick_sync(900); }));
  EXPECT_TRUE(log.has("START   : Quick sync"));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  const int64_t drift = static_cast<int64_t>(probe->variable(VAR_TIME)) - nowUnix();
  EXPECT_LE(std::llabs(drift), 5);
}

TEST_F(MasterTest, ReadParameterLogsTheMacAddressAndItsEui) {
  addProbe();
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_read_parameter(162); }));
  EXPECT_TRUE(log.has("MAC ADDR  : 70-B3-D5-E7-50-01"));
  EXPECT_TRUE(log.has("DEV EUI   : 70-B3-D5-FF-FE-E7-50-01"));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  // The probe refuses other parameters: a module error, the link stays.
  ASSERT_TRUE(run([&] { return master.start_read_parameter(7); }));
  EXPECT_EQ(log.lastEnding(), kErrorLine);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
}

TEST_F(MasterTest, DownloadIsDecodedAndShown) {
  Tprobe_sim_config config;
  config.flashContentSize = 4096;
  addProbe(config);
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_download(0, 0, false); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  const std::string measures = master.last_measures_file();
  ASSERT_FALSE(measures.empty());
  EXPECT_EQ(measures.rfind(folder + "/xml/", 0), 0u);
  EXPECT_TRUE(fs::exists(measures));
  EXPECT_TRUE(ui.called("result " + measures));
  EXPECT_TRUE(uiHasPrefix("progress_show"));
  EXPECT_TRUE(ui.called("progress_hide"));
  // The decoded values went to the user interface as well, times among them.
  EXPECT_TRUE(uiHasPrefix("live 128 "));
}

TEST_F(MasterTest, CancelDuringADownloadEndsCancelled) {
  addProbe();  // 64 KiB of flash: about 20 s at 38400 baud
  connectDirect();
  ASSERT_FALSE(master.start_download(0, 0, false));
  loop.advance(4000);
  ASSERT_TRUE(master.busy());
  master.cancel_operation();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kCancelLine);
  EXPECT_EQ(master.operation_result(), Tmaster::kCancelled);
  EXPECT_TRUE(master.last_measures_file().empty());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
  // The link is still usable.
  ASSERT_TRUE(run([&] { return master.start_get_status(); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
}

TEST_F(MasterTest, LinkLostDuringADownloadClosesTheConnectionAndFails) {
  addProbe();
  connectDirect();
  ASSERT_FALSE(master.start_download(0, 0, false));
  loop.advance(3000);
  ASSERT_TRUE(master.busy());
  pullCable();
  loop.advance(10);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kErrorLine);
  EXPECT_TRUE(master.start_get_status());  // nothing runs on a closed link
}

// The header text and the bytes after it of a download result file.
void splitResultFile(const std::string& path, std::string& header, std::vector<uint8_t>& data) {
  const std::vector<uint8_t> bytes = readFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("/>");
  header = end == std::string::npos ? text : text.substr(0, end + 2);
  data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end == std::string::npos ? bytes.size() : end + 2),
              bytes.end());
}

// The link lost while an operation runs (the cable pulled, the modem's
// carrier dropping) ends the operation within a few seconds with an error
// line naming it, instead of letting it wait for answers and retries (a
// download used to go on for about eight minutes). A download leaves a
// result file whose header states the bytes that follow it. Every case
// connects anew after the loss of the previous one, so a link that is lost
// leaves nothing behind that would keep the next connection from working.
TEST_F(MasterTest, LinkLostDuringAnOperationEndsItWithinSeconds) {
  struct Tcase {
    const char* name;
    const char* operation;         // as named in the error line
    bool throughModem;             // else a direct cable
    std::function<bool()> start;   // true when refused
    std::function<bool()> cut;     // true once the link may go
    bool transfer;                 // a partial result file is left
  };
  auto tmpFileSize = [&] { return readFileBytes(master.module().get("download_tmp_file_name")).size(); };
  const Tcase cases[] = {
      {"download, cable pulled", "download", false, [&] { return master.start_download(0, 0, false); },
       [&] { return tmpFileSize() >= 2 * Tdownload_manager::kBlockSize; }, true},
      {"EEPROM write, cable pulled", "EEPROM write", false,
       [&] { return master.start_eeprom_upload(false, nullptr); },
       [&] { return probe->variable(VAR_ACQ_ENABLE) == 0; }, false},
      {"get status, carrier lost", "get status", true, [&] { return master.start_get_status(); },
       [] { return true; }, false},
      {"download, carrier lost", "download", true, [&] { return master.start_download(0, 0, false); },
       [&] { return tmpFileSize() >= Tdownload_manager::kBlockSize; }, true},
  };
  loadSetup();
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    replaceProbe(c.throughModem);
    ui.choose(1, c.throughModem ? 2 : 1);
    ASSERT_TRUE(run([&] { return master.start_connect(); }));
    ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
    ASSERT_FALSE(c.start());
    ASSERT_TRUE(loop.runUntil(c.cut, kLongWaitMs));
    ASSERT_TRUE(master.busy());
    log.clear();

    if (c.throughModem) {
      line->setCarrier(SIM_END_A, false);  // the call is gone
    } else {
      pullCable();
    }
    ASSERT_TRUE(waitIdle(5000));
    EXPECT_EQ(log.lastEnding(), kErrorLine);
    EXPECT_TRUE(log.has(std::string("ERROR : module resource : link to the device lost during ") + c.operation));
    EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
    if (c.transfer) {
      std::string header;
      std::vector<uint8_t> data;
      splitResultFile(master.module().get("download_file_name"), header, data);
      EXPECT_GT(data.size(), 0u);
      EXPECT_LT(data.size(), master.module().downloadSize());
      EXPECT_NE(header.find(" download_size=\"" + std::to_string(data.size()) + "\""), std::string::npos) << header;
    }
  }
}

// A firmware update is no master operation, but it talks to the device over
// the same link: losing the link ends the run at once, with its line.
TEST_F(MasterTest, LinkLostDuringAFirmwareUpdateEndsTheRun) {
  addProbe();
  connectDirect();
  const std::string path = folder + "/firmware.xml";
  {
    std::string data;
    for (int i = 0; i < 16; ++i) data += "A5";
    std::ofstream out(path);
    out << "<RFU_FILE>\n<RFU><DATA>";
    for (int i = 0; i < 64; ++i) out << "<E address=\"" << 0x1000 + 16 * i << "\" data=\"" << data << "\"/>";
    out << "</DATA><CRC><E address=\"4096\" value=\"0\"/></CRC></RFU>\n"
        << "<FIRMWARE><DATA><E address=\"8192\" data=\"" << data << "\"/></DATA>"
        << "<CRC><E address=\"8192\" value=\"0\"/></CRC></FIRMWARE>\n</RFU_FILE>\n";
  }
  Tfirmware_update& update = master.firmware();
  ASSERT_FALSE(update.load_firmware_file(path.c_str()));
  ASSERT_FALSE(update.start_programming());
  ASSERT_TRUE(loop.runUntil([&] { return update.step() == 501; }, kLongWaitMs));
  pullCable();
  ASSERT_TRUE(loop.runUntil([&] { return update.step() == 0; }, 5000));
  EXPECT_TRUE(log.has(Tfirmware_update::kLinkLostLine));
  EXPECT_FALSE(update.timer_running());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
}

TEST_F(MasterTest, HealthIsDecodedAndQuietHealthAlwaysEndsThroughSuccess) {
  Tprobe_sim_config config;
  config.flashContentSize = 1024;
  addProbe(config);
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_get_health(); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(ui.called("health"));
  EXPECT_FALSE(master.last_measures_file().empty());
  EXPECT_TRUE(uiHasPrefix("pending_show"));

  // Quiet: no wait window, no decoding.
  ui.clear_calls();
  const std::string decoded = master.last_measures_file();
  ASSERT_TRUE(run([&] { return master.start_get_health_quiet(); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);
  EXPECT_FALSE(ui.called("health"));
  EXPECT_EQ(master.last_measures_file(), decoded);
  EXPECT_FALSE(uiHasPrefix("pending_show"));

  // A failing device: still the success ending, but the failure is logged
  // and kept as the result.
  probe->setRefusing(true);
  ASSERT_TRUE(run([&] { return master.start_get_health_quiet(); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(log.has("ERROR , quiet health read failed"));
  EXPECT_EQ(master.operation_result(), Tmaster::kError);
}

// Each health read, shown or quiet, is stamped with its own time: reads a
// few seconds apart keep their own result files instead of overwriting one
// another.
TEST_F(MasterTest, EachHealthReadKeepsItsOwnResultFile) {
  struct Tcase {
    const char* name;
    bool quiet;
  };
  const Tcase cases[] = {{"health", false}, {"quiet health", true}};
  Tprobe_sim_config config;
  config.flashContentSize = 1024;
  addProbe(config);
  connectDirect();
  std::set<std::string> files;
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int read = 0; read < 2; ++read) {
      loop.advance(3000);
      const uint32_t started = nowUnix();
      ASSERT_TRUE(run([&] { return c.quiet ? master.start_get_health_quiet() : master.start_get_health(); }));
      ASSERT_EQ(log.lastEnding(), kSuccessLine);
      ASSERT_EQ(master.operation_result(), Tmaster::kSuccess);
      const std::string file = master.module().get("download_file_name");
      EXPECT_EQ(file, downloadFilePath((folder + "/bin").c_str(),
                                       downloadResultFileName(master.module().stationId(), started).c_str()));
      EXPECT_TRUE(files.insert(file).second) << file;
    }
  }
  for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  size_t written = 0;
  for (const auto& entry : fs::directory_iterator(folder + "/bin")) {
    if (entry.path().filename().string().rfind("download_", 0) == 0) ++written;
  }
  EXPECT_EQ(written, 4u);
}

// ---------------------------------------------------------------------------
// Firmware update
// ---------------------------------------------------------------------------

class MasterFirmwareTest : public MasterTest {
 protected:
  // 16 bytes that differ from entry to entry.
  static std::vector<uint8_t> entryBytes(uint32_t address) {
    std::vector<uint8_t> out(16);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((address >> 4) * 7 + i * 13 + 1);
    return out;
  }
  // A firmware description: each phase writes `entries` consecutive entries
  // from its address and checks the 1024-byte block there with the CRC the
  // probe computes over what it then holds.
  static std::string firmwareFile(uint32_t loaderAddress, uint32_t firmwareAddress, size_t entries) {
    auto phase = [entries](const char* name, uint32_t address) {
      std::vector<uint8_t> memory(Tprobe_sim::kFirmwareSize, 0xFF);
      std::string out = std::string("  <") + name + ">\n    <DATA>\n";
      for (size_t i = 0; i < entries; ++i) {
        const uint32_t a = address + static_cast<uint32_t>(16 * i);
        const std::vector<uint8_t> data = entryBytes(a);
        std::copy(data.begin(), data.end(), memory.begin() + a);
        out += "      <D address=\"" + std::to_string(a) + "\" data=\"" + hex(data.data(), data.size()) + "\"/>\n";
      }
      const uint32_t crc = crc16Modbus(memory.data() + address, Tprobe_sim::kBlockCheckLength);
      out += "    </DATA>\n    <CRC>\n      <C address=\"" + std::to_string(address) + "\" value=\"" +
             std::to_string(crc) + "\"/>\n    </CRC>\n  </" + name + ">\n";
      return out;
    };
    return "<FIRMWARE_FILE>\n" + phase("RFU", loaderAddress) + phase("FIRMWARE", firmwareAddress) +
           "</FIRMWARE_FILE>\n";
  }
};

TEST_F(MasterFirmwareTest, UnconfirmedJumpRestoresTheExtensionLinkAndPutsTheMasterBackToIdle) {
  constexpr const char* kRfuDoneCheck = "------------------------------ <DONE - CHECK device> ----------------";
  // An extension device: address 254.
  master.set("mscp_dest", "254");
  ASSERT_TRUE(master.is_extension());
  Tprobe_sim_config config;
  config.address = 254;
  config.firmwareBlockCheck = true;
  addProbe(config, "COM5");
  ASSERT_TRUE(run([&] { return master.start_connect_direct_name("COM5"); }, 60000));
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);

  const std::string path = folder + "/firmware.xml";
  std::ofstream(path) << firmwareFile(0x1000, 0x2000, 3);
  ASSERT_FALSE(master.firmware().load_firmware_file(path.c_str()));
  ASSERT_FALSE(master.firmware().start_programming());
  // The device jumps to its new firmware and says nothing more.
  ASSERT_TRUE(loop.runUntil([&] { return master.firmware().step() == 1900; }, 120000));
  probe->silence(0);
  // An operation runs while the jump is awaited.
  ASSERT_FALSE(master.start_get_status());
  loop.advance(500);
  ASSERT_TRUE(master.busy());
  const size_t endings = log.endings();
  loop.advance(2500);
  EXPECT_EQ(log.count(kRfuDoneCheck), 1u);
  EXPECT_EQ(master.firmware().step(), 0);
  // The master's own settings took the changes, and it is idle again
  // without an ending.
  EXPECT_EQ(log.count("baudrate 9600 "), 1u);
  EXPECT_EQ(log.count("MSCP destination 254 "), 2u);
  EXPECT_TRUE(master.is_extension());
  EXPECT_FALSE(master.busy());
  EXPECT_FALSE(ui.running());
  // The abandoned operation's late ending changes nothing.
  loop.advance(60000);
  EXPECT_EQ(log.endings(), endings);
  EXPECT_FALSE(master.busy());
  // The device speaks again: the next operation runs normally.
  probe->resume();
  ASSERT_TRUE(run([&] { return master.start_get_status(); }, 60000));
  EXPECT_EQ(log.lines().back(), kSuccessLine);
}

// ---------------------------------------------------------------------------
// Settings, console, clock
// ---------------------------------------------------------------------------

TEST_F(MasterTest, VerboseSettingDistributesTheTraceWords) {
  struct Tcase {
    const char* value;
    uint32_t master, module, link;
  };
  const Tcase cases[] = {
      {"0", 0, 0, 0},
      {"1", 0x008, 0, 0},
      {"256", 0x103, 0x103, 0x003},
      {"512", 0x200, 0x200, 0},
      {"1024", 0, 0, 0x300},
      {"1793", 0x30B, 0x303, 0x303},
  };
  for (const Tcase& c : cases) {
    master.set("verbose", c.value);
    EXPECT_EQ(master.verbose, c.master) << c.value;
    EXPECT_EQ(master.module().verbose, c.module) << c.value;
    EXPECT_EQ(master.link().verbose, c.link) << c.value;
    EXPECT_EQ(master.module().commandSocket().verbose, 0u) << c.value;
  }
}

TEST_F(MasterTest, DestinationAndBaudrateSettings) {
  master.set("mscp_dest", "254");
  EXPECT_TRUE(log.has("MSCP destination 254 "));
  EXPECT_TRUE(master.is_extension());
  EXPECT_EQ(master.module().destination(), 254);
  master.set("MSCP_DEST", "1");
  EXPECT_FALSE(master.is_extension());
  EXPECT_EQ(master.module().destination(), 1);
  master.set("baudrate", "9600");
  EXPECT_TRUE(log.has("baudrate 9600 "));
  master.set("http_host", "h.example");
  EXPECT_STREQ(master.get("HTTP_HOST"), "h.example");
  EXPECT_STREQ(master.get("unknown"), "");
}

TEST_F(MasterTest, ConsoleHandlerDispatchesByFirstByte) {
  // 'B': GSM console and dump.
  const uint8_t gsm[] = {'B', '+', 'C', 'S', 'Q'};
  master.on_console(gsm, sizeof gsm);
  EXPECT_TRUE(ui.called("gsm +CSQ"));
  EXPECT_EQ(master.remote().gsmDumpLength(), 4u);
  // 'A': acquisition dump and one decoded record (a time value record).
  const uint8_t acq[] = {'A', 0x80, 0x5C, 0x79, 0x19, 0x00};
  master.on_console(acq, sizeof acq);
  EXPECT_EQ(master.remote().acqDumpLength(), 5u);
  // Its value reaches the user interface as a live value, raw.
  EXPECT_TRUE(ui.called("live 128 1551440128"));
  // Too short: nothing.
  const size_t lines = log.size();
  master.on_console(acq, 1);
  EXPECT_EQ(log.size(), lines);
  // Other: a hex dump.
  const uint8_t other[] = {'Z', 1, 2};
  master.on_console(other, sizeof other);
  EXPECT_TRUE(log.hasPrefix("BASICIO  | 5A 01 02"));
  // 'F': a radio frame; a truncated one never reads past its bytes.
  std::vector<uint8_t> frame = {'F', 0x01, 0x44, 0x59, 0x00, 0x00, 0x42, 0x48, 0x00, 0x00};
  const uint8_t telegram[] = {0x0E, 0x44, 0xD1, 0x2E, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07, 0x00, 0x00, 0x7A, 0x01, 0x02};
  frame.insert(frame.end(), std::begin(telegram), std::end(telegram));
  frame.push_back(200);  // signal strength
  master.on_console(frame.data(), frame.size());
  EXPECT_TRUE(log.has("status=x1, freq=868.000000, dev=50.000000, RSSI=200"));
  EXPECT_TRUE(log.hasPrefix(" manuf="));
  for (size_t n = 2; n < frame.size(); ++n) master.on_console(frame.data(), n);
  // A dump that would reach 1000 bytes is emptied.
  std::vector<uint8_t> big(1000, 'x');
  big[0] = 'B';
  master.on_console(big.data(), big.size());
  EXPECT_EQ(master.remote().gsmDumpLength(), 0u);
}

TEST_F(MasterTest, ClockTicksTheModuleAndThePendingWindowOncePerSecond) {
  const uint32_t before = ui.pending_ticks();
  loop.advance(10000);
  EXPECT_EQ(ui.pending_ticks() - before, 10u);
  master.start_clock();  // already running: no second clock
  loop.advance(1000);
  EXPECT_EQ(ui.pending_ticks() - before, 11u);
}

// ---------------------------------------------------------------------------
// Real time: TCP link with login, HTTP test
// ---------------------------------------------------------------------------

// A one-shot HTTP server on loopback: reads one request (up to its body)
// and sends `answer`.
class Thttp_server {
 public:
  explicit Thttp_server(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Thttp_server() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // The request received; waits for the server to have answered.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
      const size_t head = request_.find("\r\n\r\n");
      const size_t lengthAt = request_.find("Content-Length: ");
      if (head != std::string::npos && lengthAt != std::string::npos &&
          request_.size() >= head + 4 + std::stoul(request_.substr(lengthAt + 16))) {
        break;
      }
    }
    send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    close(peer);
  }

  std::string answer_;
  std::string request_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class MasterRealTimeTest : public ::testing::Test {
 protected:
  MasterRealTimeTest() : master(setup) {
    master.set_ui(&ui);
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.start_clock();
  }
  bool waitIdle(int64_t maxMs = 30000) { return loop.runUntil([&] { return !master.busy(); }, maxMs); }

  Tevent_loop_posix loop;
  Tline_capture log;
  Tsetup setup;
  Tmaster_ui_headless ui;
  Tmaster master;
};

TEST_F(MasterRealTimeTest, TcpEntryLogsInWithTheStationPin) {
  Tprobe_sim probe;
  Tdevice_tcp_listener listener(probe.link());
  ASSERT_EQ(listener.listen(0), 0u);
  const std::string text = "<SETUP><COMPORTS><COMPORT type=\"tcp\" port=\"127.0.0.1:" +
                           std::to_string(listener.localPort()) +
                           "\"/></COMPORTS><STATIONS><STATION id=\"5\" pin=\"7315\"/></STATIONS></SETUP>";
  ASSERT_EQ(setup.read_setup_text(text.c_str()), 0);
  ui.set_lists(&setup.stations(), &setup.comports());
  ui.choose(1, 1);
  ASSERT_FALSE(master.start_connect());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(log.has("NOTE  : TCP port = " + std::to_string(listener.localPort())));
  EXPECT_TRUE(log.has("INFO  : PIN CODE = 7315 "));
  EXPECT_EQ(master.get_login_state(), Tmaster::kLoginDone);
  EXPECT_TRUE(probe.loggedIn());
  ASSERT_FALSE(master.start_disconnect());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
}

// The device closing its TCP connection during a download: the download
// ends with the lost-link error (not after its retries run out), and its
// result file states the bytes it holds.
TEST_F(MasterRealTimeTest, TcpConnectionLostDuringADownloadEndsItWithTheLostLinkError) {
  const std::string folder = tempFolder();
  master.set("path_bin", (folder + "/bin").c_str());
  Tprobe_sim_config config;
  config.paceOutput = true;  // about 4 KB/s: the transfer lasts long enough to be cut
  config.lineRate = 38400;
  Tprobe_sim probe(config);
  Tdevice_tcp_listener listener(probe.link());
  ASSERT_EQ(listener.listen(0), 0u);
  const std::string text = "<SETUP><COMPORTS><COMPORT type=\"lan\" port=\"127.0.0.1:" +
                           std::to_string(listener.localPort()) + "\"/></COMPORTS><STATIONS><STATION id=\"5\"/>" +
                           "</STATIONS></SETUP>";
  ASSERT_EQ(setup.read_setup_text(text.c_str()), 0);
  ui.set_lists(&setup.stations(), &setup.comports());
  ui.choose(1, 1);
  ASSERT_FALSE(master.start_connect());
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);

  ASSERT_FALSE(master.start_download(0, 0, false));
  const std::string tmp = master.module().get("download_tmp_file_name");
  ASSERT_TRUE(loop.runUntil([&] { return readFileBytes(tmp).size() >= Tdownload_manager::kBlockSize; }, 30000));
  ASSERT_TRUE(master.busy());
  listener.dropConnection();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(log.lastEnding(), kErrorLine);
  EXPECT_TRUE(log.has("ERROR : module resource : link to the device lost during download"));
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  std::string header;
  std::vector<uint8_t> data;
  splitResultFile(master.module().get("download_file_name"), header, data);
  EXPECT_GT(data.size(), 0u);
  EXPECT_LT(data.size(), master.module().downloadSize());
  EXPECT_NE(header.find(" download_size=\"" + std::to_string(data.size()) + "\""), std::string::npos) << header;
  listener.close();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST_F(MasterRealTimeTest, HttpTestEndsThroughSuccessWhateverTheAnswer) {
  Tserial_sim_line line("COM9");
  Tserial_resource devicePort(line.makeEnd(SIM_END_B));
  Tprobe_sim probe;
  probe.attachSerial(&devicePort);
  devicePort.open("probe", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
  ASSERT_FALSE(master.start_connect_direct_name("COM9"));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);

  struct Tcase {
    const char* answer;
    const char* line;
  };
  const Tcase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", "INFO  : OK , HTTP exchange done"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "ERROR , failed to make HTTP exchange"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.answer);
    Thttp_server server(c.answer);
    Tbench_settings bench;
    bench.qds_server = "127.0.0.1";
    bench.qds_url = "/gprs/test.php";
    master.set_bench_settings(bench);
    master.set_http_test_port(server.port());
    log.clear();
    // The previous exchange's connection has closed.
    ASSERT_TRUE(loop.runUntil([&] { return master.http_client().connection().state() == TCP_STATE_IDLE; }, 5000));
    ASSERT_FALSE(master.start_http_test());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(log.has("INFO  : Starting HTTP exchange"));
    EXPECT_TRUE(log.has(c.line));
    EXPECT_EQ(log.lastEnding(), kSuccessLine);
    const std::string request = server.request();
    EXPECT_EQ(request.rfind("POST /gprs/test.php HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("status=82000001F3"), std::string::npos) << request;
  }
}

TEST_F(MasterRealTimeTest, RemoteCommandsStartOperationsAndReportTheState) {
  char pattern[] = "/tmp/lumeda_master_mail_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setMailslotFolder(pattern);
  Tserial_sim_line line("COM10");
  Tserial_resource devicePort(line.makeEnd(SIM_END_B));
  Tprobe_sim probe;
  probe.attachSerial(&devicePort);
  devicePort.open("probe", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
  {
    Tremote_peer peer;
    ASSERT_TRUE(peer.connected);
    ASSERT_EQ(master.connect_mailslot(), 0u);
    EXPECT_TRUE(log.has("ipc_server->connect(LUMEDA_BRIDGE)"));
    ASSERT_TRUE(loop.runUntil([&] { return master.mailslot().isConnected(); }, 5000));

    auto ask = [&](const std::string& command) -> std::string {
      const size_t before = peer.answers.size();
      if (!peer.ask(command)) return "";
      if (!loop.runUntil([&] { return peer.answers.size() > before; }, 5000)) return "";
      return peer.answers.back();
    };
    // Closed link: the status read is refused, the state says so.
    std::string answer = ask("{\"command\":\"start_get_status\"}");
    EXPECT_NE(answer.find("\"state\":\"ok\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"com_state\":\"closed\""), std::string::npos) << answer;

    ASSERT_FALSE(master.start_connect_direct_name("COM10"));
    ASSERT_TRUE(waitIdle());
    answer = ask("{\"command\":\"start_get_status\"}");
    EXPECT_TRUE(log.has("COMMAND :start_get_status"));
    EXPECT_NE(answer.find("\"state\":\"running\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"com_state\":\"opened\""), std::string::npos) << answer;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(log.lastEnding(), kSuccessLine);
    answer = ask("{\"command\":\"get_command_status\"}");
    EXPECT_NE(answer.find("\"station_id\":\"12345678\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"state\":\"ok\""), std::string::npos) << answer;
    master.mailslot().disconnect();
  }
  setMailslotFolder(nullptr);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

}  // namespace

// Tmaster: the one application controller. It owns the device link stack
// (link "modem", frame dispatcher "dispatcher", module "module resource"),
// the link stacks and the multimeter of the production bench, the HTTP test
// client and the remote-command mailslot, and turns every user request into
// one operation: a chain of states that opens or closes the link, drives the
// module and, at the end, decodes, shows or exports what was read.
//
// Operations. Every start_* operation returns true ("refused", nothing
// done) when the master is busy (an operation runs or is about to start)
// or, unless stated otherwise, when the link is not open (com state 2);
// otherwise it stores its arguments, posts its command code to itself and
// returns false. The operation then ends in one of three finishing states,
// which log
//   1000 "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS"
//   1001 "Tmaster : terminated SEQUENCE_CANCELLED"
//   1002 "ERROR : Tmaster : terminated SEQUENCE_ERROR"
// and make the master idle again. Only one operation runs at a time; the
// connection survives between operations until start_disconnect, a link
// loss or a refused login. A link loss (the link reports
// MLP_SEQUENCE_DISCONNECTED: cable or adapter gone, carrier dropped, TCP
// connection closed) also ends the running device operation at once as
// failed, after the module's "link to the device lost during ..." line (see
// Tmodule_resource::link_lost). cancel_operation() asks the running step to stop
// (a second cancel ends at once with 1001). The one exception is a link that
// is still busy, such as a modem hanging up an abandoned call: it cannot
// take a disconnect, so the disconnect state (900) waits for it to become
// idle (bounded by the link's own hang-up timers, about 12 s for a modem)
// and then ends with the operation's result, 1001 after a cancel; further
// cancels meanwhile change nothing. The link is thus idle, and usable
// again, once the master is.
//
//   operation                       code  first state
//   start_connect                   25    50   station choice, then 100
//   start_connect_direct_name/com   40    100  open the link
//   start_disconnect                26    900
//   start_get_status                22    200
//   start_get_health                23    400  (decoded and shown: 410)
//   start_get_health_quiet          81    1500 (always ends through 1000)
//   start_set_variable              33    250
//   start_add_to_variable           34    260
//   start_set_outputs               29    270
//   start_control                   35    320
//   start_download                  24    340  (decoded and shown: 350)
//   start_eeprom_upload[_file]      28    360  (optional restart: 370)
//   start_eeprom_download           38    520
//   start_gsm_config_upload         39    590  (reads page 6, then 600)
//   start_repeater_config_upload    39    600
//   start_read_parameter            41    700
//   start_quick_sync                36    420
//   start_key_mac                   42    1200 .. 1299
//   start_http_test                 80    1400, 1414
//   start_tester                    70    800 .. 814  open the production bench
//   start_tester_sequence           72    820 .. 850  one production test
//
// The production test (app/Production_sequence.h holds its steps, checks and
// limits) runs in these states:
//   800  connect the DUT link           802  connect the bench board link
//   804  (step)                         806  connect the RF receiver link
//   808  (step)                         810  connect the multimeter
//   812  bench board at rest            814  (step), then 1000
//   820  the current step's action; the step ends with the first completion
//        of its wait set (timer, DUT module, bench module, multimeter, RF
//        frame 73, DUT console 74), with an immediate step (11), or the
//        chain ends (9)
//   822  the step's check; an error leaves for the clean-up
//   830  DUT mode 0     835  DUT outputs 0     840  bench board at rest
//   850  final result, then 1000
// An error of the DUT module, the bench module or the multimeter during a
// step or the clean-up, or one of them refusing to start (busy), ends the
// test with 1002 and no verdict. The bench board and RF receiver modules are
// ticked with the main module, so that a bench link that stops answering
// also ends with an error instead of waiting for ever. Cancel requests do
// not interrupt a test.
//
// The master keeps its own copies of the chosen station and COM entry, so
// reloading the setup (which destroys the setup's entries) never leaves it
// holding a freed entry.
//
// Settings (set, names without regard to case, numbers decimal): "path_bin",
// "path_xml", "verbose", "GSM_INTERVAL", "ACQ_INTERVAL", "SNR_FILTER",
// "TIMEOUT", "PIN_CODE", "HTTP_HOST", "HTTP_URL", "HTTP_PORT" (kept as one
// byte), "APN_USERNAME", "APN_PASSWORD", "APN", "USERNAME", "PASSWORD",
// "GPRS_MAX_DATA_SIZE", "mscp_dest", "baudrate"; other names go to the base.
//
// Traces: the "verbose" setting v sets the trace words of the master, the
// main module, the main link and the main module's command socket (bit 0 of
// v: master INFO lines; bit 8: notifications and endings of master, module
// and link, protocol traces of master and module; bit 9: master and module
// bit 9 (status print, connect traces); bit 10: link protocol traces).
//
// The user interface is reached through Tmaster_ui (app/Master_ui.h); until
// one is given the master uses its own headless one. Every value record the
// record decoder renders (a download being decoded, a record the device
// pushes on its console) goes to main_live_value with its code and raw value.
//
// Loop thread only. Tests build a master of their own (it needs an installed
// event loop only for its operations) and plug simulated serial workers into
// link().serial(); the program uses the single instance of programMaster().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Comport.h"
#include "app/Firmware_update.h"
#include "app/Gprs_client.h"
#include "app/Master_ui.h"
#include "app/Production_sequence.h"
#include "app/Remote_commands.h"
#include "app/Setup.h"
#include "app/Station.h"
#include "core/Delay_resource.h"
#include "core/Sequence.h"
#include "data/Flash_parser.h"
#include "data/Xml_parser.h"
#include "device/Module_resource.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_generator.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "transport/Hameg_8112_resource.h"
#include "transport/Ipc_mail_resource.h"
#include "transport/Tcp_connection.h"
#include "transport/Tcp_server.h"

class Tmaster : public Tsequence {
 public:
  // Command codes the start operations post, and the master's own events.
  enum : uint8_t {
    kEventStep = 9,            // a step is done (or has nothing to do)
    kEventRefused = 10,        // a resource refused to start, or a step failed
    kEventConnect = 11,        // station choice: connect
    kEventKeyDone = 12,        // key and MAC: record written
    kCmdGetStatus = 22,
    kCmdHealth = 23,
    kCmdDownload = 24,
    kCmdConnect = 25,
    kCmdDisconnect = 26,
    kCmdEepromUpload = 28,
    kCmdSetOutputs = 29,
    kCmdSetVariable = 33,
    kCmdAddToVariable = 34,
    kCmdControl = 35,
    kCmdQuickSync = 36,
    kCmdEepromDownload = 38,
    kCmdConfigUpload = 39,
    kCmdConnectDirect = 40,
    kCmdReadParameter = 41,
    kCmdKeyMac = 42,
    kEventImmediate = 11,      // production test: a step with nothing to wait for is done
    kCmdTester = 70,
    kCmdTesterSequence = 72,
    kEventRfFrame = 73,        // production test: the RF receiver heard the DUT
    kEventConsole = 74,        // the device's console announced data ('@' or 'A')
    kCmdHttpTest = 80,
    kCmdHealthQuiet = 81,
  };

  // Com states.
  enum : uint8_t {
    kComAbandoned = 0,     // a connection abandoned by a stop request
    kComClosed = 1,
    kComOpened = 2,
    kComConnecting = 3,
    kComDisconnecting = 4,
  };
  // Login states.
  enum : uint8_t {
    kLoginRefused = 0,     // refused, or none yet on a link that needs one
    kLoginDone = 1,
    kLoginRunning = 2,
    kLoginNotNeeded = 3,
  };

  // Operation results (the finishing state an operation will take).
  static constexpr int32_t kSuccess = 1000;
  static constexpr int32_t kCancelled = 1001;
  static constexpr int32_t kError = 1002;

  // Key kinds of start_key_mac.
  static constexpr uint8_t kKeyNone = 0;          // keep the device's key
  static constexpr uint8_t kKeyAlwaysNew = 1;     // always write a new key
  static constexpr uint8_t kKeyNewWhenNone = 2;   // new key only when the device has none

  // Export kinds of start_eeprom_download.
  static constexpr uint8_t kExportCom = 0;        // GSM/GPRS settings (page 6) and ACQ_INTERVAL
  static constexpr uint8_t kExportRepeater = 1;   // ACQ_INTERVAL, TIMEOUT, SNR_FILTER
  static constexpr uint8_t kExportDav = 2;        // the DAV LoRa page's values

  // The default host of the GPRS settings (HTTP_HOST).
  static constexpr const char* kDefaultHttpHost = "gprs.korvalune.com";
  // Bytes of page 7 the key and MAC operation may write.
  static constexpr size_t kIdentityPageLimit = 192;

  // Builds the owned resources (see the .cpp for names and set-up), attached
  // to the master, and applies "verbose" = "1". Uses `setup` (which must
  // outlive the master) for the station choice, the status report folder
  // and start_eeprom_upload_file. Posts nothing and logs nothing.
  explicit Tmaster(Tsetup& setup);
  // Stops the timers; the owned resources close themselves.
  ~Tmaster() override;

  // ---- User interface, start-up and clock ---------------------------------

  // The user interface (not owned; must outlive its use). Null restores the
  // master's own headless one.
  void set_ui(Tmaster_ui* ui);
  Tmaster_ui& ui() const { return *ui_; }
  // The master's own headless interface (used while no other one is set).
  Tmaster_ui_headless& headless_ui() { return headlessUi_; }

  // The bench settings (HTTP test server, start-up port); copied.
  void set_bench_settings(const Tbench_settings& settings) { bench_ = settings; }
  const Tbench_settings& bench_settings() const { return bench_; }
  // The setup the master was built with (stations, COM entries, folders);
  // the windows read a setup file into it (reload_setup).
  const Tsetup& setup() const { return setup_; }
  Tsetup& setup() { return setup_; }
  // The TCP port of the HTTP test (80 unless changed).
  void set_http_test_port(int port) { httpTestPort_ = port; }

  // Start-up: starts the 1 Hz clock once and runs the build variant's
  // start action: 9 connects directly to the bench setting QDLG_PORT and
  // opens the remote-command inbox "LUMEDA_BRIDGE"; 8 only connects; 5 opens
  // the production bench (start_tester with the bench settings DUT_PORT,
  // BRISEL_PORT, METER_PORT and RECEIVER_PORT). Other variants start nothing
  // here.
  void main_start(int productVariant);
  // Starts the 1 Hz clock (does nothing while it runs). Each second ticks
  // the main module's sockets and the wait window's counter (tick()).
  void start_clock();
  // One second of the clock: main, bench board and RF receiver module
  // ticks, pending window tick.
  void tick();
  // Opens the remote-command inbox; logs "ipc_server->connect(LUMEDA_BRIDGE)".
  // Returns the inbox's connect result (0 = open).
  uint32_t connect_mailslot();

  // ---- Settings ------------------------------------------------------------

  void set(const char* name, const char* value) override;
  // "path_xml", "PIN_CODE", "HTTP_HOST", "HTTP_URL", "APN_USERNAME",
  // "APN_PASSWORD", "APN", "USERNAME", "PASSWORD" give their texts; other
  // names go to the base. Never null.
  const char* get(const char* name) override;

  // ---- Operations (see the table above) --------------------------------------

  // Station choice through the user interface, then the link. Allowed when
  // idle whatever the com state. Logs (verbose bit 9) "%s start_connect" or
  // "%s failed to start_connect".
  bool start_connect();
  // Direct link at 38400 baud to the port, with the master's own station
  // (id 1). Allowed when idle whatever the com state. Logs (verbose bit 9)
  // "%s start_connect_direct_name (%s)". A null or empty name is refused.
  bool start_connect_direct_name(const char* portName);
  // The same with the port "\\.\COM<n>".
  bool start_connect_com(int comNumber);
  // Closes the link. Allowed when idle whatever the com state. Logs (verbose
  // bit 9) "%s start_disconnect" or "%s failed to start_disconnect".
  bool start_disconnect();
  bool start_get_status();
  // Health with the wait window, decoded and shown.
  bool start_get_health();
  // Health without wait window and without decoding.
  bool start_get_health_quiet();
  bool start_set_variable(uint8_t id, uint32_t value, uint8_t flag);
  bool start_add_to_variable(uint8_t id, uint32_t delta);
  bool start_set_outputs(uint8_t a, uint8_t b, uint8_t c);
  // Type 6 sends the extra bytes 0xCA 0x49, type 7 the bytes 0x17 0xB6,
  // other types none.
  bool start_control(uint8_t type);
  // Refused also without a current COM entry. size 0 = up to the device's
  // fill level; start 0xFFFFFFFF = the device's default.
  bool start_download(uint32_t start, uint32_t size, bool incremental);
  // Writes and verifies every page of `configuration` (copied now), or of
  // the current station's configuration when null (refused when there is no
  // current station); with restart, control 8 follows.
  bool start_eeprom_upload(bool restart, const Teeprom_configurer* configuration);
  // Reads the setup document `text` into the setup (replacing its lists);
  // when that fails logs "XML reading error" and returns true; otherwise the
  // first station becomes current and its configuration is uploaded as by
  // start_eeprom_upload(false, null). Refused (text not read) when busy or
  // the link is not open.
  bool start_eeprom_upload_file(const char* text);
  // Reads the pages of `mask` and exports them by `kind` (kExport*). The
  // module's image is emptied first, so pages not read render empty.
  bool start_eeprom_download(uint8_t mask, uint8_t kind);
  // Page 6 with the GSM/GPRS settings, written and verified. The device's
  // page 6 is read first (state 590) and the settings are merged into it
  // (limit 250 bytes): the device's other elements there (COM_CONFIG,
  // RADIO_CONFIG, APPKEY, ...) are kept byte for byte, and one that no
  // longer fits is named in a line "WARNING : page 6 is full, the device's
  // element <NAME> (code <c>, <n> bytes) is not kept". When the page cannot
  // be read nothing is written: "ERROR : page 6 of the device could not be
  // read, the GSM settings were not written" and the ending 1002.
  bool start_gsm_config_upload();
  // Pages 0, 1, 4 and 6 of the radio repeater built from the settings.
  bool start_repeater_config_upload();
  bool start_read_parameter(uint8_t id);
  // Logs "START   : Quick sync" (also when refused).
  bool start_quick_sync(uint32_t interval);
  // Key and MAC: value (0 = none) becomes element 130 of page 7; kind
  // kKeyAlwaysNew / kKeyNewWhenNone writes a new 16-byte key taken from the
  // operating system's random source (refused when that fails); then the
  // MAC address is read and a transaction record (serial number, EUI, key)
  // written.
  bool start_key_mac(uint32_t value, uint8_t kind);
  // One HTTP exchange with the bench settings' server; always ends with
  // 1000 unless cancelled.
  bool start_http_test();
  // Asks the running operation to stop. Allowed at any time. See the top of
  // this file for a second cancel.
  void cancel_operation();

  // ---- Production test -------------------------------------------------------

  // Sets up the bench links: for each non-empty port, the link (DUT: the
  // main link; bench board; RF receiver) gets its defaults, the port, 38400
  // baud and no modem, and its module "retry_timer" 2, "init_timer" 10 and
  // "com_port"; the multimeter gets its "port". Then opens them all (states
  // 800 .. 814), also when busy: the opening only starts from idle. A link
  // whose port was not given is not opened with what it had before: the
  // opening ends there ("ERROR : no port given for the <link>", 1002).
  // Returns false.
  bool start_tester(const char* dutPort, const char* benchPort, const char* meterPort, const char* rfSpyPort);
  // One production test of the device with this serial number. 0 is ignored
  // (true, nothing done). A serial number whose last digit is not the check
  // digit of the others is refused before anything is sent: "ERROR : Serial
  // Number error (CS)" and a failed verdict on the display (true).
  // Otherwise the master is forced to idle (abandoning what ran), the test
  // starts from step 1 with the display "running", and false is returned.
  bool start_tester_sequence(uint32_t serial);
  // The product sub-variant of the test (0 after construction): its
  // optional blocks and transaction object (Tproduction_sequence::product).
  void set_product_sub_variant(int subVariant) { tester_.set_sub_variant(subVariant); }
  int product_sub_variant() const { return tester_.sub_variant(); }
  // The test's fields (step, error word, key, records) for the windows and
  // tests.
  const Tproduction_sequence& tester() const { return tester_; }
  // The RF receiver module's console handler (public so that tests can feed
  // it): a frame of the DUT under test posts 73.
  void on_rf_spy(const uint8_t* data, size_t count);

  // Immediate: console text to the device (command 'C'), at most 40 bytes.
  void send_basicio_string(const uint8_t* text, size_t length);
  // Immediate programming requests (see Tmodule_resource).
  bool rfu_command(uint8_t code, uint32_t value) { return module_.rfu_command(code, value); }
  bool rfu_query(uint8_t code) { return module_.rfu_query(code); }
  bool rfu_write(uint32_t address, const uint8_t* data, size_t count) { return module_.rfu_write(address, data, count); }
  bool rfu_read(uint32_t address, uint8_t count) { return module_.rfu_read(address, count); }
  void rfu_reset() { module_.rfu_reset(); }

  // ---- Station choice answers (from Tmaster_ui::station_select_ask) --------

  // The user chose a station (may be null) and a COM entry (may be null);
  // both are copied. Ignored unless the master waits for a choice.
  void station_chosen(const Tstation* station, const Tcomport* comEntry);
  // The user cancelled the choice. Ignored unless the master waits for one.
  void station_choice_cancelled();

  // ---- Queries --------------------------------------------------------------

  uint8_t get_com_state() const { return comState_; }
  uint8_t get_login_state() const { return loginState_; }
  // The current COM entry (the master's copy), or null.
  const Tcomport* get_current_com_entry() const { return hasCom_ ? &currentCom_ : nullptr; }
  // The current station (the master's copy), or null.
  const Tstation* get_current_station() const { return hasStation_ ? &currentStation_ : nullptr; }
  // True after "mscp_dest" 254, false after 1.
  bool is_extension() const { return extension_; }
  // True while an operation runs or its start is queued.
  bool busy() const { return state != 0 || startPending_; }
  // The ending the running (or last) operation takes; for quiet health
  // 1000 or 1002 by the module's outcome (the operation still ends through
  // state 1000).
  int32_t operation_result() const { return result_; }
  // The EUI built from the MAC address by the last key and MAC operation.
  const std::array<uint8_t, 8>& eui() const { return eui_; }
  // The key generated by the last start_key_mac with a key kind.
  const std::array<uint8_t, 16>& generated_key() const { return key_; }
  // Path of the last transaction record written ("" when none or failed).
  const std::string& last_transaction() const { return lastTransaction_; }
  // Path of the last measures file shown ("" when none).
  const std::string& last_measures_file() const { return lastMeasures_; }
  // The last rendered configuration text of an EEPROM download.
  const Tmy_string& last_rendered_setup() const { return rendered_; }
  // The bytes the last read parameter operation received (at most 32), and
  // their number.
  const uint8_t* last_parameter() const { return parameter_.data(); }
  size_t last_parameter_length() const {
    return parameterLength_ < parameter_.size() - 1 ? parameterLength_ : parameter_.size() - 1;
  }

  // ---- Owned resources (for tests and the windows) ---------------------------

  Tmodem_resource& link() { return link_; }
  Tmlp_dispatcher_resource& dispatcher() { return dispatcher_; }
  Tmodule_resource& module() { return module_; }
  const Tmodule_resource& module() const { return module_; }
  // The firmware update of the main module's device: its parameter changes
  // go through set() ("baudrate", "mscp_dest"), it reads is_extension(),
  // and its "<DONE - CHECK device>" ending puts the master back to idle.
  Tfirmware_update& firmware() { return firmware_; }
  Teeprom_configurer& image() { return image_; }
  Tgprs_client& http_client() { return httpClient_; }
  Tipc_mail_resource& mailslot() { return mail_; }
  Tremote_commands& remote() { return remote_; }
  Tmodem_resource& bench_link() { return benchLink_; }
  Tmodule_resource& bench_module() { return benchModule_; }
  Tmodem_resource& rfspy_link() { return rfspyLink_; }
  Tmodule_resource& rfspy_module() { return rfspyModule_; }
  Thameg_8112_resource& multimeter() { return multimeter_; }

  // The console handler of the main module (public so that tests can feed
  // it): data of at least 2 bytes, by the first byte: '@' posts 74; 'A'
  // posts 74, adds the rest to the acquisition dump and logs it decoded as
  // a flash record; 'B' adds the rest to the GSM dump and shows it in the
  // GSM console; 'F' logs a radio frame; anything else is hex-dumped with
  // the label "BASICIO ".
  void on_console(const uint8_t* data, size_t count);

  void OnNotification(TeventResource* source, uint8_t code) override;

 protected:
  void pass() override;

 private:
  // The remote commands' view of the master.
  class Tremote_host final : public Tremote_command_host {
   public:
    explicit Tremote_host(Tmaster& master) : master_(master) {}
    bool remoteBusy() override { return master_.busy(); }
    uint8_t remoteComState() override { return master_.get_com_state(); }
    bool remoteStartGetStatus() override { return master_.start_get_status(); }
    bool remoteStartGetHealthQuiet() override { return master_.start_get_health_quiet(); }
    bool remoteStationId(int32_t& id) override;

   private:
    Tmaster& master_;  // the master answered for
  };

  // The production test's view of the bench: the master's modules, delay,
  // multimeter and user interface.
  class Ttester_bench final : public Tproduction_bench {
   public:
    explicit Ttester_bench(Tmaster& master) : master_(master) {}
    bool bench_set(uint8_t id, uint32_t value) override;
    bool bench_get(uint8_t id, uint32_t* out) override;
    bool dut_set(uint8_t id, uint32_t value) override;
    bool dut_get(uint8_t id, uint32_t* out) override;
    bool dut_write_identity(const uint8_t* page, size_t length) override;
    void wait(uint32_t ms) override;
    bool meter_configure(int32_t mode) override;
    bool meter_measure() override;
    double meter_value() override;
    void show(const char* name, const char* text) override;
    void result(int verdict, uint32_t serial) override;
    void next_device() override;

   private:
    Tmaster& master_;  // the master whose resources the test drives
  };

  // Production test states (app/Master_tester.cpp).
  enum : int32_t {
    kTesterDut = 800,          // connect the DUT link
    kTesterBench = 802,        // connect the bench board link
    kTesterBenchDone = 804,
    kTesterSpy = 806,          // connect the RF receiver link
    kTesterSpyDone = 808,
    kTesterMeter = 810,        // connect the multimeter
    kTesterRest = 812,         // bench board at rest
    kTesterOpened = 814,
    kTesterStep = 820,         // the current step's action
    kTesterCheck = 822,        // the finished step's check
    kTesterCleanMode = 830,    // clean-up: DUT mode 0
    kTesterCleanOutputs = 835, // clean-up: DUT outputs 0
    kTesterCleanBench = 840,   // clean-up: bench board at rest
    kTesterResult = 850,       // the final result
  };

  // Common start: refused (true) when busy or, with needLink, when the link
  // is not open; otherwise posts code and returns false.
  bool refused(bool needLink) const;
  bool startOperation(uint8_t code);

  // ---- State bodies ----
  void stateIdle();
  void stateChoice();
  void stateOpen();
  void stateLogin();
  void stateDisconnect();
  // The disconnect state while the link still ends what it was doing (see
  // the .cpp): its success hangs it up, any other ending ends the operation
  // with the stored result.
  void waitForIdleLink();
  // Gives the main module the current time as its "timestamp", which names
  // the status report and the download or health result file.
  void stampModule();
  // Entry helper of a module step: `refusedToStart` true posts 10.
  void startStep(bool refusedToStart);
  // Tests of a module step (see the .cpp).
  void moduleStep(int32_t success, int32_t cancelState);
  // A cancel state: asks the module to stop; every ending of the module, or
  // a second cancel, ends the operation.
  void moduleCancel();
  void stateKeyMac();
  void stateHttp();
  // States 800 .. 850 (app/Master_tester.cpp).
  void stateTester();
  void testerOpen();
  void testerStep();
  void testerCheck();
  void testerCleanUp();
  void finishing(uint8_t result);

  // ---- Steps ----
  void openLink();
  void setComState(uint8_t com);
  void setLoginState(uint8_t login);
  // Decodes the last download file; on success shows it. Returns the
  // measures file path or "".
  std::string decodeDownload();
  void showHealth();
  void exportEeprom();
  void exportCom();
  void exportRepeater();
  void exportDav();
  void printStatusView();
  void logReadParameter();
  bool buildIdentityPage();
  // Names in a WARNING each element of `devicePage` (at the offsets in
  // `dropped`) that a merge left out for want of room on the page.
  void warnDropped(int pageNumber, const uint8_t* devicePage, const std::vector<size_t>& dropped);
  // Builds page 6 of the module's image from the GSM/GPRS settings merged
  // with the device's page 6 just read into it; logs each element of the
  // device that did not fit.
  void buildComPage();
  void finishKeyMac();
  void readMacAddress();
  void applyVerbose(uint32_t v);
  // Copies a station / COM entry into the master's own.
  void takeStation(const Tstation* station);
  void takeCom(const Tcomport* entry);
  // The firmware update's reset: a running operation is abandoned without
  // an ending (the module is asked to stop, its late ending is ignored), the
  // master is idle and the busy indicator off. Nothing happens when idle; a
  // start already queued still runs.
  void resetToIdle();

  // ---- Owned resources, in construction order ----
  Tmodem_resource link_;                  // "modem": the device link
  Tmlp_dispatcher_resource dispatcher_;   // "dispatcher" on link_
  Tmodule_resource module_;               // "module resource" on dispatcher_
  Tfirmware_update firmware_{module_};    // "rfu": programming listener of module_
  Tgprs_client httpClient_;               // HTTP test client
  Ttcp_connection tcp_;                   // spare TCP connection (never connected)
  Ttcp_server tcpServer_;                 // spare TCP server (never started)
  Tipc_mail_resource mail_;               // remote-command inbox
  Tmodem_resource benchLink_;             // "brisel modem": bench board link
  Tmlp_dispatcher_resource benchDispatcher_;  // "brisel dispatcher" on benchLink_
  Tmodule_resource benchModule_;          // "brisel module resource": bench board
  Tmodem_resource rfspyLink_;             // "brisel modem": RF receiver link
  Tmlp_dispatcher_resource rfspyDispatcher_;  // "brisel dispatcher" on rfspyLink_
  Tmodule_resource rfspyModule_;          // "brisel module resource": RF receiver
  Thameg_8112_resource multimeter_;       // "brisel hameg_8112"
  Tdelay_resource delay_;                 // "master delay" (bench steps)
  Tdelay_resource clock_;                 // "master delay_1_Hz": the one-second clock
  Teeprom_configurer image_;              // working copy for page 7 operations
  Teeprom_generator builder_;             // page builder of the key and MAC operation

  // ---- Collaborators ----
  Tsetup& setup_;                         // stations, COM entries, folders; not owned
  Tmaster_ui_headless headlessUi_;        // used while no other interface is set
  Tmaster_ui* ui_;                        // the user interface; not owned, never null
  Tmaster_progress_display progressDisplay_;  // download progress -> ui_
  Tmaster_wait_display waitDisplay_;      // wait window -> ui_
  Tremote_commands remote_;               // remote-command state (dumps, flags)
  Tremote_host remoteHost_;               // remote_'s view of this master
  Tflash_parser parser_;                  // download and console record decoding
  Txml_parser measures_;                  // decoded health data read back
  Tbench_settings bench_;                 // HTTP test server, start-up port
  Ttester_bench testerBench_;             // the production test's view of this master
  Tproduction_sequence tester_;               // steps, checks and limits of the production test
  std::string dutPort_;                   // DUT port of start_tester ("" = none given)
  std::string benchPort_;                 // bench board port of start_tester (for the lines)
  std::string rfSpyPort_;                 // RF receiver port of start_tester
  std::string meterPort_;                 // multimeter port of start_tester

  // ---- Settings ----
  std::string pathXml_;                   // folder of the measures files
  uint32_t gsmInterval_ = 7200;           // GSM_INTERVAL (element 134)
  uint32_t acqInterval_ = 0;              // ACQ_INTERVAL (elements 133, 136)
  uint32_t snrFilter_ = 0;                // SNR_FILTER (repeater SNR list)
  uint32_t timeout_ = 0;                  // TIMEOUT (repeater sequence)
  std::string pinCode_;                   // PIN_CODE (element 131)
  std::string httpHost_ = kDefaultHttpHost;  // HTTP_HOST (element 124)
  std::string httpUrl_ = "/gprs/blocks.php";  // HTTP_URL (element 118)
  uint8_t httpPort_ = 80;                 // HTTP_PORT, low byte (element 124)
  std::string apnUsername_;               // APN_USERNAME (element 121)
  std::string apnPassword_;               // APN_PASSWORD (element 122)
  std::string apn_;                       // APN (element 123)
  std::string username_;                  // USERNAME (element 119)
  std::string password_;                  // PASSWORD (element 120)
  uint32_t gprsMaxDataSize_ = 20000;      // GPRS_MAX_DATA_SIZE (element 140, above 100 only)
  bool extension_ = false;                // "mscp_dest" 254
  int httpTestPort_ = 80;                 // TCP port of the HTTP test
  std::string getText_;                   // buffer of get()

  // ---- State ----
  uint8_t comState_ = kComClosed;         // link state as the user sees it
  uint8_t loginState_ = kLoginNotNeeded;  // access state
  Tstation currentStation_;               // copy of the current station
  bool hasStation_ = false;               // currentStation_ is set
  Tcomport currentCom_;                   // copy of the current COM entry
  bool hasCom_ = false;                   // currentCom_ is set
  bool startPending_ = false;             // a command code is queued
  bool choiceWaiting_ = false;            // state 50 waits for the user's choice
  bool statusLive_ = false;               // a status read was announced to the user interface
  bool linkWait_ = false;                 // state 900 waits for a busy link to become idle
  int32_t result_ = kSuccess;             // ending the running operation takes

  // ---- Operation arguments ----
  uint8_t varId_ = 0;                     // set / add variable id
  uint32_t varValue_ = 0;                 // value or delta
  uint8_t varFlag_ = 0;                   // flag of set variable
  uint8_t outputs_[3] = {0, 0, 0};        // outputs a, b, c
  uint8_t controlType_ = 0;               // control type
  uint8_t controlExtra_[3] = {0, 0, 0};   // extra control bytes
  uint8_t controlCount_ = 0;              // extra control bytes used
  bool restart_ = false;                  // control 8 after an EEPROM upload
  bool mergeComPage_ = false;             // the configuration upload is the GSM one: page 6 merged
  uint8_t pageMask_ = 0;                  // EEPROM pages of the operation
  uint8_t exportKind_ = 0;                // export kind of an EEPROM download
  uint8_t parameterId_ = 0;               // read parameter id
  uint32_t syncInterval_ = 0;             // quick sync interval
  uint32_t keyValue_ = 0;                 // key and MAC: serial number value
  bool keyValueFlag_ = false;             // key and MAC: write the value
  bool keyAlways_ = false;                // key and MAC: always a new key
  bool keyWhenNone_ = false;              // key and MAC: new key when the device has none
  std::array<uint8_t, 16> key_{};         // the generated key
  std::array<uint8_t, 33> parameter_{};   // read parameter bytes (32) and a NUL
  size_t parameterLength_ = 0;            // bytes read into parameter_
  std::array<uint8_t, 8> eui_{};          // EUI built from the MAC address

  // ---- Results kept for the caller ----
  std::string lastTransaction_;           // path of the last transaction record
  std::string lastMeasures_;              // path of the last measures file shown
  Tmy_string rendered_;                   // last rendered configuration
};

// The program's setup holder and master, built on first use (function-local
// statics, so their construction order is fixed: the setup first, destroyed
// last).
Tsetup& programSetup();
Tmaster& programMaster();

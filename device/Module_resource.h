// Tmodule_resource: the program's view of one linked device ("module") and
// every operation the device understands.
//
// The module owns the two request/answer sockets its commands travel on (the
// command socket on port 129, the programming socket on port 163), the flash
// download manager (port 36), an EEPROM image, a timer and the status view of
// the device variables last read. It registers for the device message port
// (32) and the console port (34) and is the dispatcher's default handler.
//
// Operations. Each start_* operation returns true ("busy", nothing done)
// while another operation runs or is about to start; otherwise it stores its
// arguments, returns false, and the operation runs as a state machine driven
// by the event queue. It ends by calling the owner's OnNotification(module,
// result) directly with SEQUENCE_SUCCESS, SEQUENCE_CANCELLED or
// SEQUENCE_ERROR. requestStop(owner) cancels the running operation (a stop
// while idle is ignored). One operation at a time.
//
//   operation               states       what it does
//   start_get_status        100 - 190    reads TIME and the requested
//                                        variables, writes the report file
//   start_login             700 - 720    sends the PIN up to 15 times
//   start_download          800 - 890    flash range into the download files
//   start_eeprom_read       1500 - 1599  reads the pages of a mask into the image
//   start_eeprom_write      2000 - 2199  writes the image's pages, verifies them,
//                                        writes the interval variables, control 0, 8
//   start_set_outputs       2200 - 2299  sets the digital outputs
//   start_get_health        2400 - 2490  makes an acquisition and downloads it
//   start_add_to_variable   2650 - 2700  reads a variable, writes it + delta
//   start_set_variable      2700         writes a variable
//   start_get_variable      2750 - 2760  reads a variable
//   start_control           2800         one control command
//   start_read_parameter    2900         reads a device parameter
//   start_schedule_sync     3000 - 3060  sets the device clock and schedules
//   finishing               1000, 1001, 1002
//
// Acquisition guard. Download, EEPROM read and write, set outputs and health
// read ACQ_ENABLE first and switch acquisitions off (EEPROM read always, the
// others when "disable_acq_during_download" is true). Once acquisitions may
// have been switched off, every ending (success, error or cancel) passes
// through the restore step, which writes ACQ_ENABLE back (the value read;
// 1 after a download) and waits for the device's answer even when a stop
// request arrives meanwhile.
//
// Failures: a refused answer (any type but 0xF0 to 'T', 'S', 'Z', '[' and
// ']'; 0xF1 to the outputs request), an answer too short for what was asked
// or the command socket giving up ("ERROR : Timeout (mscp_socket)") end the
// running operation with SEQUENCE_ERROR, through the restore step where the
// guard is active. Files that cannot be written do not stop an operation,
// except that a download whose result file cannot be written ends with
// error. The result file of a transfer that did not complete states, in its
// download_size and next_download_address, the bytes it really holds.
//
// Link loss: the owner calls link_lost() when the link to the device went
// down. The running operation then ends with SEQUENCE_ERROR at once, after
// the line "ERROR : <name> : link to the device lost during <operation>",
// without waiting for answers that can no longer come and without the
// restore step (nothing reaches the device any more); a running transfer is
// stopped first and its result file written with what it holds.
//
// Device text ('P' messages on port 32) is logged verbatim, never used as a
// format.
//
// Traces (verbose bits): 0 every notification; 1 the ending; 3 INFO lines;
// 8 every variable read and the outputs request; 9 the download and
// login traces.
//
// Loop thread only. The dispatcher given to bind_dispatcher must outlive the
// binding; the displays, the programming listener and the out pointers of
// start_get_variable and start_read_parameter must outlive their use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/Delay_resource.h"
#include "core/My_string.h"
#include "core/Sequence.h"
#include "device/Device_variables.h"
#include "device/Download_manager.h"
#include "device/Module_view.h"
#include "device/Progress_display.h"
#include "eeprom/Eeprom_configurer.h"
#include "link/Mlp_dispatcher_interface.h"
#include "link/Mscp_ccpsocket.h"

class Tmodule_resource;

// Receives the answers to the programming requests (rfu_*). The firmware
// update sequence implements it. Called on the loop thread from the event
// queue, never from inside the socket, so a listener may send the next
// programming request from its handler.
class Tprogramming_listener {
 public:
  virtual ~Tprogramming_listener() = default;
  // Answer to rfu_query: the value formed from the first four answer bytes,
  // most significant first (missing bytes count as 0).
  virtual void rfu_on_value(uint32_t value) = 0;
  // Answer to rfu_command.
  virtual void rfu_on_done() = 0;
  // Answer to rfu_write.
  virtual void rfu_on_written() = 0;
  // Answer to rfu_read: the answer bytes (valid during the call only).
  virtual void rfu_on_data(const uint8_t* data, size_t count) = 0;
  // The programming socket gave up on the outstanding request.
  virtual void rfu_on_timeout() = 0;
};

class Tmodule_resource : public Tsequence {
 public:
  // Data from the device's console port: the module, the message's data
  // bytes (valid during the call only) and their number (at least 1).
  using Tconsole_callback = std::function<void(Tmodule_resource* module, const uint8_t* data, size_t count)>;

  // Start codes posted by the start operations, and the first states.
  enum : uint8_t {
    kStartGetStatus = 22,
    kStartHealth = 23,
    kStartEepromWrite = 28,
    kStartSetOutputs = 29,
    kStartSetVariable = 33,
    kStartAddToVariable = 34,
    kStartLogin = 37,
    kStartGetVariable = 38,
    kStartControl = 40,
    kStartDownload = 41,
    kStartScheduleSync = 42,
    kStartReadParameter = 47,
    kStartEepromRead = 50,
  };
  // Internal events.
  enum : uint8_t {
    kEventStep = 9,           // step done or skipped
    kEventError = 10,         // refused answer, socket timeout
    kEventBranchA = 11,       // branch choices, meaning per step
    kEventBranchB = 12,
    kEventBranchC = 13,
    kEventLinkLost = 15,      // the owner reported the link to the device gone
    kEventRead = 60,          // 'T', 'Z' or ']' accepted
    kEventWritten = 63,       // 'S' accepted; 'X' and the outputs request answered
    kEventControl = 64,       // '[' accepted
    kEventLoginOk = 65,       // the device granted access
    kEventLoginRefused = 67,  // the device refused access
    kEventRfuValue = 70,      // programming answers, delivered from the queue
    kEventRfuDone = 71,
    kEventRfuWritten = 72,
    kEventRfuData = 73,
    kEventRfuTimeout = 74,
  };

  // Sequence results kept while an operation runs.
  static constexpr int32_t kSuccess = 1000;
  static constexpr int32_t kCancelled = 1001;
  static constexpr int32_t kError = 1002;

  // Logins sent at most by start_login.
  static constexpr int kLoginAttempts = 15;

  // What the device did to the operation that last ended with an error, as
  // far as its answers tell (see last_failure()).
  struct Tfailure {
    enum class Tkind : uint8_t {
      kNone,              // no answer of the device explains the error
      kRefused,           // the device refused `command`
      kNoAnswer,          // the command socket gave `command` up unanswered
      kLoginRefused,      // every login was answered, access denied (wrong PIN)
      kLoginUnanswered,   // the logins were not answered at all
    };
    Tkind kind = Tkind::kNone;  // what happened
    uint8_t command = 0;        // the request (MODULE_CMD_*) refused or unanswered
    uint8_t argument = 0;       // its first argument byte (variable, control type, parameter)
    uint8_t answer = 0;         // the answer type of a refusal (CCP_STATUS_FAIL, ...)
  };

  // Builds the owned members (download manager "download manager", command
  // socket "module_gtp_socket" with 5 retransmissions, programming socket
  // "module_redp_socket", timer "module delay", all owned by this module)
  // and sets the parameter defaults. Not bound to any dispatcher.
  Tmodule_resource();
  // Closes an open report and unregisters from the dispatcher.
  ~Tmodule_resource() override;

  // The last refusal or unanswered request of the device since the current
  // (or last) operation started; kind kNone when there was none. Cleared
  // when an operation starts.
  const Tfailure& last_failure() const { return failure_; }
  // What a device command does, for the user ("variable read", "control
  // command", ...); "command 0x<hex>" for other codes.
  static std::string command_text(uint8_t command);

  // ---- Binding -----------------------------------------------------------

  // Binds the command socket (129) and the programming socket (163) to
  // `dispatcher` and `destination`, registers this module for ports 32 and 34
  // of `destination`, makes it the dispatcher's default handler and binds the
  // download manager (36). A previous binding is dropped first. A null
  // dispatcher only unbinds.
  void bind_dispatcher(Tmlp_dispatcher_interface* dispatcher, uint8_t destination);
  Tmlp_dispatcher_interface* dispatcher() const { return dispatcher_; }
  uint8_t destination() const { return destination_; }

  // ---- Parameters --------------------------------------------------------

  // Restores: path_bin "c:\korvalune\data_bin", pin "7315", com_port
  // "COM1", download_protocol "btp", download_start 0xFFFFFFFF,
  // download_size 0, download_incremental false, dump_downloaded_file true,
  // timestamp 0, station_id 0 (its view entry invalid), and forgets the out
  // pointers of start_get_variable and start_read_parameter.
  void setDefaults() override;
  // "timestamp", "station_id", "download_start" ("-1" gives 0xFFFFFFFF),
  // "log_path", "download_size", "download_incremental",
  // "dump_downloaded_file", "create_status_file", "path_bin" (<= 512),
  // "pin" (<= 8), "download_protocol", "authentication_wait_delay" (ms),
  // "disable_acq_during_download", "retry_timer" and "init_timer" (both
  // sockets), "com_port" (<= 256; '\', '/' and '.' become '_'),
  // "destination" (rebinds); any other name goes to the base. Names are
  // matched without regard to case; numbers are unsigned decimal; booleans
  // are "true" (any case) or false. A text longer than its limit is stored
  // empty.
  void set(const char* name, const char* value) override;
  // "download_file_name" (full path of the last result file),
  // "download_tmp_file_name" (full path of the temporary file), "station_id"
  // ("%u"); other names go to the base. Never null.
  const char* get(const char* name) override;

  // ---- Operations (see the table above) ------------------------------------

  // Closes a report left open; when "log_path" is not empty and
  // "create_status_file" is true, opens the report
  // "<log_path>/getstatus_<station %08u>_<YYYYMMDDhhmmss of timestamp>.xml"
  // (a file that cannot be opened is skipped silently).
  bool start_get_status();
  bool start_login();
  bool start_download();
  bool start_eeprom_read(uint8_t mask);
  bool start_eeprom_write(uint8_t mask);
  bool start_eeprom_write() { return start_eeprom_write(0xFF); }
  bool start_add_to_variable(uint8_t id, uint32_t delta);
  bool start_set_variable(uint8_t id, uint32_t value, uint8_t flag);
  // The value read is stored through `out` (may be null) on success.
  bool start_get_variable(uint8_t id, uint32_t* out);
  bool start_set_outputs(uint8_t a, uint8_t b, uint8_t c);
  // mode < 2 acquires with control type 3, otherwise 66; quiet shows no
  // wait or progress display (and makes later downloads quiet as well).
  bool start_get_health(uint8_t mode, uint8_t quiet);
  // `count` extra bytes (at most 5 are used; null extra means none).
  bool start_control(uint8_t type, const uint8_t* extra, uint8_t count);
  // The parameter bytes, cut to `capacity`, are copied to `out` (may be null
  // only with capacity 0) and their number stored through `length` (may be
  // null) on success.
  bool start_read_parameter(uint8_t id, uint8_t* out, uint8_t capacity, size_t* length);
  // Sets the device clock when it is more than 10 s behind and places the
  // next acquisition and transmission by the interval (900, 3600, 43200,
  // 86400; other values only move past times).
  bool start_schedule_sync(uint32_t interval);
  // The next acquisition and transmission times the last schedule
  // synchronisation wrote (valid once it ended with SEQUENCE_SUCCESS).
  uint32_t synced_acq_next() const { return syncAcqNext_; }
  uint32_t synced_gsm_next() const { return syncGsmNext_; }

  // True while an operation runs or a start is queued.
  bool busy() const { return state != 0 || startPending_; }

  // The link to the device went down (the owner saw it disconnect). A
  // running operation, or one whose start is queued, ends with
  // SEQUENCE_ERROR (see the top of this file): within the stop wait of the
  // download manager (200 ms) during a transfer, at the next event
  // otherwise. Idle: nothing.
  void link_lost();

  // ---- Immediate sends (no state machine) ----------------------------------

  // "PING" on port 32 to the destination.
  void send_ping();
  // A console message on port 34: `command`, then at most 40 bytes of text.
  void send_console(uint8_t command, const uint8_t* text, size_t count);

  // Programming requests on the programming socket. Each returns true when a
  // programming request is still outstanding (or the socket cannot take a
  // request); otherwise sends it, marks it outstanding and returns false.
  // The answer reaches the programming listener.
  bool rfu_command(uint8_t code, uint32_t value);
  bool rfu_query(uint8_t code);
  // At most 52 bytes are sent.
  bool rfu_write(uint32_t address, const uint8_t* data, size_t count);
  // count is capped at 52.
  bool rfu_read(uint32_t address, uint8_t count);
  // When a request is outstanding: the programming socket is put back to
  // CLOSED and the mark cleared.
  void rfu_reset();
  bool rfu_outstanding() const { return rfuOutstanding_; }

  // ---- Clock, answers, callbacks -------------------------------------------

  // One tick of both sockets (retransmissions, timeouts); call once a second.
  void tick();
  // Ticks the command socket waits for a late answer after PENDING.
  void set_answer_wait(uint32_t ticks);
  // Console data from the device (empty: none).
  void set_console_callback(Tconsole_callback callback) { console_ = std::move(callback); }
  // Receives programming answers (null: nobody).
  void set_programming_listener(Tprogramming_listener* listener) { listener_ = listener; }
  // The download progress display (null: none). Also given to the download
  // manager.
  void set_progress_display(Tprogress_display* display);
  // The wait window of set outputs, health and control (null: none).
  void set_wait_display(Tprogress_display* display) { wait_ = display; }

  // ---- Inspection -----------------------------------------------------------

  Tmodule_view& view() { return view_; }
  const Tmodule_view& view() const { return view_; }
  // The EEPROM image written by start_eeprom_write and filled by
  // start_eeprom_read.
  Teeprom_configurer& image() { return image_; }
  Tmscp_ccpSocket& commandSocket() { return commandSocket_; }
  Tmscp_ccpSocket& programmingSocket() { return programmingSocket_; }
  Tdownload_manager& downloadManager() { return *downloadManager_; }
  uint32_t stationId() const { return stationId_; }
  // The last value a variable read delivered.
  uint32_t lastValue() const { return lastValue_; }
  // Start and size of the current (or last) download.
  uint32_t downloadStart() const { return downloadStart_; }
  uint32_t downloadSize() const { return downloadSize_; }
  // True while a get-status report is open.
  bool reportOpen() const { return report_ != nullptr; }

  void OnNotification(TeventResource* source, uint8_t code) override;

 protected:
  void pass() override;

 private:
  // The operation running (decides the restore value and the ending lines).
  enum class Toperation : uint8_t {
    kNone,
    kGetStatus,
    kLogin,
    kDownload,
    kEepromRead,
    kEepromWrite,
    kSetOutputs,
    kHealth,
    kAddToVariable,
    kSetVariable,
    kGetVariable,
    kControl,
    kReadParameter,
    kScheduleSync,
  };

  // Common start: false (started) after posting `code`; true when busy.
  bool startOperation(Toperation operation, uint8_t code);

  // ---- Requests on the command socket ----
  void sendCommand(uint8_t command, const uint8_t* arguments, size_t count);
  void mscp_gtp_sendVarGet(uint8_t id);
  void mscp_gtp_sendVarSet(uint8_t id, uint8_t flag, uint32_t value);
  void mscp_gtp_sendEepromWrite(uint32_t address, const uint8_t* data, uint8_t count);
  void mscp_gtp_sendEepromRead(uint32_t address, uint8_t count);
  void mscp_gtp_sendControl(uint8_t type, const uint8_t* extra, size_t count);
  void mscp_gtp_sendParamGet(uint8_t id);
  void mscp_gtp_sendOutSet(uint8_t a, uint8_t b, uint8_t c);
  void sendProgramming(uint8_t command, const uint8_t* arguments, size_t count);
  // Sends a frame on port 32 or 34.
  void sendMessage(uint8_t destination, uint8_t port, const uint8_t* payload, size_t length);
  // Puts a socket back to CLOSED (the state a new binding starts in).
  static void resetSocket(Tmscp_ccpSocket& socket);

  // ---- Arrivals ----
  void onDeviceMessage();
  void onCommandSocket(uint8_t code);
  void onCommandAnswer();
  void onVariableValue(uint8_t id, uint32_t value);
  void onProgrammingSocket(uint8_t code);
  void deliverProgramming(uint8_t code);

  // ---- Report file ----
  void openReport();
  void closeReport();
  void reportLine(const Tmy_string& line);
  void reportVariable(const Tdevice_variable_info& info, uint32_t value);

  // ---- State machine ----
  // Tests of a step before the guard: 10 ends with error, 255 cancelled.
  void endOnFailure();
  // Tests of a guarded step: 10 / 255 record error / cancelled and go to the
  // restore step.
  void restoreOnFailure();
  // One variable of get status: read it when requested, else skip.
  void statusStep(uint8_t id, int32_t next);
  // The restore step of the running operation.
  void restoreStep();
  // The transfer step of download and health: starts the manager, then goes
  // to doneState on its success, failState on its failure, waitState after
  // asking it to stop.
  void downloadStep(int32_t doneState, int32_t failState, int32_t waitState);
  // Waits for the stopped manager's ending, then goes to next.
  void downloadWaitStep(int32_t next);
  // The restore step of the running operation's guard.
  int32_t restoreState() const;
  // True when the running operation writes the download result file.
  bool writesResultFile() const;
  // Writes the result file after the manager ended with `managerResult`.
  void downloadEnded(uint8_t managerResult, bool writeResultFile);
  // Finds the next EEPROM chunk of the mask from (page, offset); false when
  // no page is left.
  bool nextEepromChunk();
  // Walks the interval variables from intervalIndex_: the next one the image
  // holds a value for, as (id, value); false when none is left.
  bool nextIntervalVariable(uint8_t& id, uint32_t& value);
  void scheduleCompute();
  // The reaction to kEventLinkLost, in any state (see link_lost()).
  void linkLostStep();
  // The operation's name in the link-loss line ("download", ...).
  static const char* operationText(Toperation operation);
  // Entry of 1000/1001/1002.
  void ending(uint8_t result);
  // The ending lines of the EEPROM operations.
  void endingLines(uint8_t result);

  // ---- Owned members ----
  Tmy_string downloadProtocol_;                 // "btp" or "slow_btp"
  Tmy_string stationIdText_;                    // buffer for get("station_id")
  Tmy_string logPath_;                          // folder of the get-status report ("" = none)
  Tmodule_view view_;                           // device variables last read
  std::unique_ptr<Tdownload_manager> downloadManager_;  // flash download (port 36), owned by this module
  Teeprom_configurer image_;                    // EEPROM image to write or read back
  Tmscp_ccpSocket commandSocket_;               // port 129 requests
  Tmscp_ccpSocket programmingSocket_;           // port 163 requests
  std::unique_ptr<Tdelay_resource> timer_;      // login interval, owned by this module

  // ---- Binding ----
  Tmlp_dispatcher_interface* dispatcher_ = nullptr;  // frame dispatcher; not owned
  uint8_t destination_ = MLP_DEFAULT_DEVICE_ADDRESS;  // device address
  uint8_t sourceAddress_ = MLP_PC_ADDRESS;           // this end's address

  // ---- Parameters ----
  uint32_t timestamp_ = 0;             // names and stamps the report and download files
  uint32_t stationId_ = 0;             // station id (set, or read from the device)
  uint32_t downloadStartParameter_ = 0xFFFFFFFF;  // "download_start"
  uint32_t downloadSizeParameter_ = 0; // "download_size"; 0 = up to MMS_PT
  bool downloadIncremental_ = false;   // start at NEXT_DOWNLOAD_ADDRESS and move it
  bool dumpDownloadedFile_ = true;     // write the result file after a download
  bool createStatusFile_ = false;      // write the get-status report
  std::string pathBin_;                // folder of the download files (setting text)
  std::string pin_;                    // PIN text (first 4 characters sent)
  uint32_t authenticationWaitMs_ = 500;  // interval between login attempts
  bool disableAcqDuringDownload_ = true; // guard switches acquisitions off
  std::string comPort_;                // link name for the temporary file name
  std::string tmpFileName_;            // full path of the temporary download file
  std::string resultFileName_;         // full path of the last result file

  // ---- Working fields ----
  Toperation operation_ = Toperation::kNone;  // operation running
  bool startPending_ = false;          // a start code is queued
  int32_t result_ = kSuccess;          // ending the running operation will take
  uint8_t savedAcqEnable_ = 0;         // ACQ_ENABLE low byte read by the guard
  bool loginFlag_ = false;             // the device granted access
  bool loginDenied_ = false;           // a login was answered with access denied
  int loginBudget_ = 0;                // login retries left
  Tfailure failure_;                   // what the device refused or left unanswered
  uint32_t lastValue_ = 0;             // last variable value read
  uint8_t varId_ = 0;                  // variable of the variable operations
  uint32_t varValue_ = 0;              // value to write
  uint8_t varFlag_ = 0;                // flag of the write
  uint32_t varDelta_ = 0;              // delta of add
  uint32_t* varOut_ = nullptr;         // where get variable stores; not owned
  std::array<uint8_t, CONTROL_MAX_EXTRA> controlExtra_{};  // extra control bytes
  uint8_t controlType_ = 0;            // control type
  uint8_t controlCount_ = 0;           // extra control bytes used
  uint8_t outA_ = 0, outB_ = 0, outC_ = 0;  // output bytes
  uint8_t parameterId_ = 0;            // parameter to read
  uint8_t* parameterOut_ = nullptr;    // where its bytes go; not owned
  uint8_t parameterCapacity_ = 0;      // room at parameterOut_
  size_t* parameterLength_ = nullptr;  // where the copied count goes; not owned
  uint32_t scheduleInterval_ = 0;      // schedule sync interval
  uint32_t syncTime_ = 0;              // TIME read by schedule sync
  uint32_t syncAcqNext_ = 0;           // ACQ_NEXT read, then the value to write
  uint32_t syncGsmNext_ = 0;           // GSM_NEXT read, then the value to write
  uint32_t syncReadAt_ = 0;            // computer time when TIME was read
  uint32_t syncNow_ = 0;               // computer time of the schedule computation
  uint32_t syncTimeAtNow_ = 0;         // device time to set, as of syncNow_
  uint8_t healthMode_ = 0;             // health acquisition mode
  bool healthQuiet_ = false;           // quiet flag of the last health operation
  uint8_t pageMask_ = 0;               // EEPROM page mask
  uint8_t pageIndex_ = 0;              // EEPROM page being transferred
  uint32_t pageOffset_ = 0;            // offset in the page (write, verify)
  uint32_t imageAddress_ = 0;          // image address of the chunk
  uint32_t bytesLeft_ = 0;             // bytes left in the page (read)
  uint8_t chunk_ = 0;                  // chunk length
  std::array<uint8_t, EEPROM_MAX_CHUNK> readBuffer_{};  // bytes of the last EEPROM read
  uint8_t readLength_ = 0;             // bytes in readBuffer_
  size_t intervalIndex_ = 0;           // next interval variable to write
  uint32_t downloadStart_ = 0;         // start of the current download
  uint32_t downloadSize_ = 0;          // size of the current download
  bool managerStopped_ = false;        // the manager was asked to stop
  bool linkLost_ = false;              // the running operation lost its link: no more requests
  FILE* report_ = nullptr;             // open get-status report; owned
  Tconsole_callback console_;          // console data receiver
  Tprogress_display* progress_ = nullptr;  // download progress; not owned
  Tprogress_display* wait_ = nullptr;      // wait window; not owned
  Tprogramming_listener* listener_ = nullptr;  // programming answers; not owned
  bool rfuOutstanding_ = false;        // a programming request waits for its answer
  uint8_t rfuCommand_ = 0;             // command of the answered programming request
  std::array<uint8_t, 256> rfuBuffer_{};  // answer bytes of 0x91 and 'n'
  size_t rfuLength_ = 0;               // bytes in rfuBuffer_
};

// Tfirmware_update: programs a new firmware into a radio probe over the
// programming requests of a module resource, from a firmware description
// file.
//
// Firmware description file. An XML document; below its root element (any
// name) an element RFU and an element FIRMWARE, each with a child DATA and a
// child CRC. The children of DATA (any name) carry "address" (unsigned
// decimal) and "data" (hexadecimal text, 16 bytes); the children of CRC
// carry "address" and "value" (the expected 16-bit CRC of the device's block
// check at that address). Entries are used in document order. Each DATA
// entry stands for 16 bytes at its address: a data text with fewer bytes
// leaves the rest 0xFF (erased memory).
//
// A file is checked as a whole when it is loaded (check_document), before
// anything can be sent: the first step of a run arms and erases the
// device's programming memory, so a file that would stop a run half way
// (a missing or empty list, an address or a data text that cannot be sent,
// a CRC that can never match) is refused with a line naming the fault, and
// a run only starts with a file that passed.
//
// The run, in two phases. Phase 1 loads the programming loader (RFU lists),
// phase 2 the firmware itself (FIRMWARE lists):
//   100   query 10                              -> value
//   200   command 240, kControlA                -> done
//   300   command 241, kControlB (erase)        -> done
//   501   the RFU DATA entries, written in requests of up to three
//         consecutive 16-byte entries (48 bytes)  -> written, each
//   506   the RFU CRC entries: a 4-byte read at each entry's address
//         answers the 2-byte block check, first byte most significant
//   900   command 242, kControlC (start the loader); then either its answer
//         (-> 1100) or, after 4 s without one, the programming socket is
//         reset, the master switched to 38400 baud / device address 1 when
//         the extension is on, and 1 s later (950) the run goes on at 1100
//   1100  query 10 -> 1200 command 240 -> 1300 command 241 -> 1501 the
//         FIRMWARE DATA entries -> 1506 their CRC entries
//   1900  command 242, kControlC (jump to the new firmware); its answer ends
//         the run with the "<DONE>" line; 2.5 s without one switch the
//         master back to 9600 baud / device address 254 (extension on),
//         reset the master to idle and end with "<DONE - CHECK device>".
// An answer or timer expiry that does not fit the current step is ignored.
// A CRC answer that differs from the entry's value, or is not exactly two
// bytes long, stops the run (step 0) with "ERROR : CRC wrong ! ..." (phase 1)
// or "ERROR : CRC wrong !" and a memo line (phase 2). A list that turns out
// missing or empty (which a checked file never has) stops the run with
// "Error : could not start sending data " or "Error : could not start
// checking the CRC ". A request the module
// refuses because another programming request is still outstanding stops
// the run with kRefusedLine. A socket timeout changes nothing (at 900 and
// 1900 the timer moves the run on; elsewhere the run waits and may be
// started again).
//
// The window (memo, progress label and bar, file label, buttons, error box)
// is reached through Tfirmware_update_display; the master's parameters
// through callbacks. The class itself includes no window header.
//
// Loop thread only. The module given to the constructor must outlive this
// object; so must a display given to set_display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "core/Lib_xml.h"
#include "device/Module_resource.h"

// What the firmware update shows. The firmware window implements it; the
// command line and the tests use Tfirmware_update_display_headless. Texts
// are valid during the call only. Calls come from inside the firmware
// update's handling; an implementation must not call back into it.
class Tfirmware_update_display {
 public:
  virtual ~Tfirmware_update_display() = default;

  // Shows the window (the main menu's "RFU" item).
  virtual void show_window() = 0;
  // Enables or disables the "Load File" and "Program" buttons together.
  virtual void enable_buttons(bool on) = 0;
  // The path of the firmware file last chosen.
  virtual void show_file_name(const char* path) = 0;
  // Empties the memo.
  virtual void memo_clear() = 0;
  // Appends one line to the memo.
  virtual void memo_line(const char* text) = 0;
  // Progress of the current list: `position` entries of `count` done, and
  // the label text ("0 / <count>" when a list starts, "<done> / <count>").
  virtual void show_progress(uint32_t position, uint32_t count, const char* text) = 0;
  // An error message box (type error) with `text`.
  virtual void error_box(const char* text) = 0;
};

// The display without a window: memo lines and error boxes are logged as
// "RFU : <text>"; every call is recorded as one text in calls():
//   "show", "buttons 1" / "buttons 0", "file <path>", "memo_clear",
//   "memo <text>", "progress <text>", "error_box <text>".
class Tfirmware_update_display_headless : public Tfirmware_update_display {
 public:
  void show_window() override;
  void enable_buttons(bool on) override;
  void show_file_name(const char* path) override;
  void memo_clear() override;
  void memo_line(const char* text) override;
  void show_progress(uint32_t position, uint32_t count, const char* text) override;
  void error_box(const char* text) override;

  // The recorded calls, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // The memo lines since the last memo_clear, in order.
  const std::vector<std::string>& memo() const { return memo_; }
  // The last progress shown (0 / 0 before any).
  uint32_t position() const { return position_; }
  uint32_t count() const { return count_; }
  bool buttons_enabled() const { return buttons_; }

 private:
  std::vector<std::string> calls_;  // every call, as listed above
  std::vector<std::string> memo_;   // memo lines since the last clear
  uint32_t position_ = 0;           // last progress position
  uint32_t count_ = 0;              // last progress count
  bool buttons_ = false;            // last enable_buttons
};

class Tfirmware_update : public TeventResource, public Tprogramming_listener {
 public:
  // Sets a master parameter ("baudrate", "mscp_dest"); both texts valid
  // during the call only.
  using Tparameter_callback = std::function<void(const char* name, const char* value)>;
  // Puts the master sequence back to idle.
  using Treset_callback = std::function<void()>;
  // True when the master's "extension" parameter is 1.
  using Textension_query = std::function<bool()>;

  // The control values of commands 240, 241 and 242.
  static constexpr uint32_t kControlA = 48217;
  static constexpr uint32_t kControlB = 39562;
  static constexpr uint32_t kControlC = 57103;
  // Command and query codes.
  static constexpr uint8_t kQueryVersion = 10;
  static constexpr uint8_t kCommandArm = 240;
  static constexpr uint8_t kCommandErase = 241;
  static constexpr uint8_t kCommandStart = 242;
  // Bytes of one DATA entry, entries per write request at most, and bytes
  // of the CRC read.
  static constexpr size_t kEntryBytes = 16;
  static constexpr size_t kEntriesPerWrite = 3;
  static constexpr uint8_t kCrcReadCount = 4;
  // Waits of the timed steps, in ms.
  static constexpr uint32_t kLoaderStartMs = 4000;
  static constexpr uint32_t kLoaderSettleMs = 1000;
  static constexpr uint32_t kFirmwareJumpMs = 2500;
  // The address of the hidden test write and read, and the test write's
  // bytes as hex text.
  static constexpr uint32_t kTestAddress = 0x5C00;
  static constexpr const char* kTestData = "3B7E0C52A9D14F86E2570B9C4DA63F18";

  // Highest address of a DATA entry: its 16 bytes end at 0xFFFFFFFF.
  static constexpr uint32_t kMaxDataAddress = 0xFFFFFFFFu - (kEntryBytes - 1);
  // Highest CRC value: the device's block check is 16 bits.
  static constexpr uint32_t kMaxCrcValue = 0xFFFF;

  // The line logged when programming is asked for without a firmware file
  // that passed its check; nothing is sent.
  static constexpr const char* kLinkLostLine = "ERROR : RFU link to the device lost during the firmware update";
  static constexpr const char* kNoFileLine = "ERROR : RFU no checked firmware file loaded, nothing sent";

  // The line logged when the module refuses a request because another
  // programming request is outstanding; the run stops.
  static constexpr const char* kRefusedLine =
      "ERROR : RFU request refused, another programming request is outstanding";

  // Becomes the programming listener of `module` (not owned) and owns its
  // timer. Idle (step 0), no document, the headless display.
  explicit Tfirmware_update(Tmodule_resource& module);
  // Stops the timer and clears the module's programming listener.
  ~Tfirmware_update() override;

  // ---- Connections -------------------------------------------------------

  // Where the window goes (not owned; null: the built-in headless display).
  void set_display(Tfirmware_update_display* display);
  Tfirmware_update_display& display() { return *display_; }
  // The built-in display (used while no other is set).
  Tfirmware_update_display_headless& headless_display() { return headless_; }
  // Master parameter changes of the timed steps (empty: none made).
  void set_parameter_callback(Tparameter_callback callback) { setParameter_ = std::move(callback); }
  // The master reset of the "<DONE - CHECK device>" ending (empty: none).
  void set_reset_callback(Treset_callback callback) { resetMaster_ = std::move(callback); }
  // Reads the master's extension setting (empty: off).
  void set_extension_query(Textension_query query) { extension_ = std::move(query); }

  // ---- Window operations ---------------------------------------------------

  // Enables both buttons and shows the window.
  void show_rfu_window();
  // Shows the path, parses the file into the document and checks it
  // (check_document). Logs "      : reading firmware file \"<path>\"" and
  // returns false when the file passed. Returns true, with the document
  // left empty and the error box shown, when the file cannot be read or
  // parsed ("ERROR : unable to read \"<path>\" file correctly") or fails
  // the check ("ERROR : firmware file \"<path>\" refused: <fault>");
  // load_error() then gives the reason. A run in progress ends (step 0,
  // timer stopped): its entries belonged to the old document.
  bool load_firmware_file(const char* path);
  // Why the last load_firmware_file failed ("" after one that passed).
  const std::string& load_error() const { return loadError_; }
  // Disables both buttons, clears the memo, writes "- Start" and sends the
  // first query (step 100). Returns false when started; true when refused:
  // without a firmware file that passed its check kNoFileLine is logged and
  // nothing is sent; while a timed step waits nothing is done; while a
  // programming request is outstanding (a run's or anybody's) kRefusedLine
  // is logged and nothing else is done. A run that stalled (a request whose
  // socket gave up) may be started again from the beginning.
  bool start_programming();

  // Checks a firmware description document as a whole: the lists RFU/DATA,
  // RFU/CRC, FIRMWARE/DATA and FIRMWARE/CRC are present below the root and
  // each holds at least one entry; every DATA entry has an "address"
  // (decimal, at most kMaxDataAddress, so that its 16 bytes stay inside the
  // 32-bit address space of the write request) and a "data" text of 1 to
  // kEntryBytes bytes written as pairs of hexadecimal digits; every CRC
  // entry has an "address" (decimal, 32 bits) and a "value" (decimal, at
  // most 0xFFFF: the block check is 16 bits). Numbers may be surrounded by
  // blanks. Returns "" when the document passes, otherwise its first fault
  // in document order, naming the list, the entry (counted from 1) and what
  // is wrong, e.g. "RFU/DATA entry 2: \"data\" has an odd number of hex
  // digits (3)".
  static std::string check_document(const myXMLdocument& document);

  // The four hidden test buttons. Each returns the module's answer: true
  // when the request was refused (another one is outstanding), false when
  // sent. Their answers do not move a run.
  bool test0();  // command 240, kControlA
  bool test1();  // command 241, kControlB
  bool test2();  // write of the 16 bytes of kTestData at kTestAddress
  bool test3();  // 4-byte read at kTestAddress

  // ---- State -----------------------------------------------------------------

  // The step of the run; 0 when idle.
  int32_t step() const { return step_; }
  // True while the timer of a timed step is armed.
  bool timer_running() const { return timer_.running(); }
  // True while a document with a root element is loaded.
  bool document_loaded() const { return document_.root() != nullptr; }

  // ---- Programming answers (called by the module) -----------------------------

  void rfu_on_value(uint32_t value) override;
  void rfu_on_done() override;
  void rfu_on_written() override;
  void rfu_on_data(const uint8_t* data, size_t count) override;
  // Does nothing: the timed steps move the run where the device is expected
  // to go silent.
  void rfu_on_timeout() override {}

  // The link to the device went down. A run in progress cannot go on: it
  // ends now (step 0, timer stopped) with kLinkLostLine in the log and the
  // memo, and the buttons enabled again. Nothing happens when no run is in
  // progress.
  void link_lost();

  // The timer's expiry.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  // The two lists of a phase.
  struct Tphase {
    const char* dataList;  // path of the DATA list below the root
    const char* crcList;   // path of the CRC list below the root
    const char* sendMemo;  // memo line before the DATA list
    const char* checkMemo; // memo line before the CRC list
    int32_t sendStep;      // step while sending
    int32_t checkStep;     // step while checking
    int32_t endStep;       // step after the last CRC
    bool firmware;         // phase 2: a CRC mismatch is also shown in the memo
  };
  static const Tphase kPhase1;
  static const Tphase kPhase2;

  // Starts the list at `path`: progress "0 / <children>", entry counter 0.
  // Returns the first entry, or null when the list is missing or empty.
  TxmlNode* startList(const char* path);
  // Sends the current DATA entry, grouped with up to two following entries
  // at consecutive addresses. False when the module refused (run stopped).
  bool sendStep();
  // Sends the CRC read of the current CRC entry. False when refused.
  bool checkStep();
  // A write of the phase was answered: the next DATA entry, or after the
  // last one the CRC list.
  void onWritten(const Tphase& phase);
  // A CRC answer of the phase.
  void onCrc(const Tphase& phase, const uint8_t* data, size_t count);
  // Memo line, then sends the DATA list of the phase from its start.
  void startSending(const Tphase& phase);
  // Every CRC of the phase passed: the start command and its wait.
  void phaseChecked(const Tphase& phase);
  // Handles a request's refusal flag: on true logs kRefusedLine and ends the
  // run. Returns `refused`.
  bool refusedStops(bool refused);
  // Ends the run: step 0, timer stopped.
  void stopRun();
  // One more entry of the current list done.
  void countEntry();
  // Shows "<entries done> / <list size>".
  void showProgress();
  // Arms the timer afresh for ms (an armed timer is stopped first).
  void startTimer(uint32_t ms);
  // Hands a parameter change to the master, when a callback is set.
  void setMasterParameter(const char* name, const char* value);
  // The master's extension setting (off without a query).
  bool extensionOn() const { return extension_ && extension_(); }

  Tmodule_resource& module_;             // sends the requests; not owned
  Tdelay_resource timer_;                // the timed steps; owned, attached to this
  myXMLdocument document_;               // the loaded firmware description
  Tfirmware_update_display_headless headless_;  // display used while none is set
  Tfirmware_update_display* display_ = &headless_;  // the window; never null, not owned
  Tparameter_callback setParameter_;     // master parameter changes
  Treset_callback resetMaster_;          // master reset to idle
  Textension_query extension_;           // master's extension setting
  int32_t step_ = 0;                     // step of the run; 0 idle
  TxmlNode* dataEntry_ = nullptr;        // current DATA entry (of document_)
  TxmlNode* crcEntry_ = nullptr;         // current CRC entry (of document_)
  uint32_t expectedCrc_ = 0;             // value of the current CRC entry
  uint32_t entryCounter_ = 0;            // entries of the current list done
  uint32_t listSize_ = 0;                // children of the current list
  std::string loadError_;                // why the last load failed; "" after a good one
};

/*
 * Checks a firmware XML file and programs it into the device through a numbered step machine
 * driven by the module's answers and by a timer. A run queries the version, arms and erases
 * memory, then sends the RFU/DATA entries and reads back each RFU/CRC block. It starts the loader
 * and waits for an answer or a timeout, then repeats the same sequence for FIRMWARE/DATA and
 * FIRMWARE/CRC. step_ holds the position and is 0 when idle. dataEntry_ and crcEntry_ point into
 * document_ and advance as answers arrive. Every user-visible effect goes through display_, which
 * falls back on the headless recorder.
 */
#include "app/Firmware_update.h"

#include <array>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "core/My_string.h"

namespace {

constexpr const char* kReadError = "Erreur de lecture du fichier de firmware ! Voir log";
constexpr const char* kNoSendLine = "Error : could not start sending data ";
constexpr const char* kNoCheckLine = "Error : could not start checking the CRC ";

// The lists a run needs, in the order the check reports them.
struct Tlist_rule {
  const char* path;  // below the root
  bool data;         // a DATA list (otherwise a CRC list)
};
// check_document checks the lists in this order, so a file with several faults reports the first
// one met here.
constexpr Tlist_rule kLists[] = {
    {"RFU/DATA", true}, {"RFU/CRC", false}, {"FIRMWARE/DATA", true}, {"FIRMWARE/CRC", false}};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Reads the attribute `name` of `entry` as a decimal number of at most
// `high`. Returns "" and the value, or the fault as a text.
std::string readNumber(const TxmlNode* entry, const char* name, uint32_t high, uint32_t& value) {
  // `value` stays 0 whenever a fault is returned.
  value = 0;
  const char* text = myXMLdocument::attribute(entry, name);
  if (text == nullptr) return std::string("no \"") + name + "\"";
  const char* p = text;
  while (isBlank(*p)) ++p;
  uint64_t number = 0;
  bool digits = false;
  bool tooLarge = false;
  // Blanks around the digits are allowed, but signs and other characters are not.
  while (*p >= '0' && *p <= '9') {
    digits = true;
    number = number * 10 + static_cast<uint64_t>(*p - '0');
    // Past 32 bits the exact value no longer matters.
    if (number > 0xFFFFFFFFull) {
      tooLarge = true;
      number = 0xFFFFFFFFull + 1;
    }
    ++p;
  }
  while (isBlank(*p)) ++p;
  // The full original text is quoted in the fault, e.g. "\"address\" \"12x\" is not a decimal
  // number".
  if (!digits || *p != '\0') return std::string("\"") + name + "\" \"" + text + "\" is not a decimal number";
  if (tooLarge || number > high) {
    return std::string("\"") + name + "\" " + text + " is out of range (at most " + std::to_string(high) + ")";
  }
  value = static_cast<uint32_t>(number);
  return std::string();
}

// Checks the "data" text of a DATA entry: 1 to `maxBytes` bytes as pairs of
// hexadecimal digits. Returns "" or the fault.
std::string checkData(const TxmlNode* entry, size_t maxBytes) {
  const char* text = myXMLdocument::attribute(entry, "data");
  if (text == nullptr) return "no \"data\"";
  size_t length = 0;
  // `length` counts hex digits, so the byte count is half of it.
  for (const char* p = text; *p != '\0'; ++p, ++length) {
    if (!isHexDigit(*p)) return std::string("\"data\" \"") + text + "\" is not hexadecimal";
  }
  if (length == 0) return "\"data\" is empty";
  if (length % 2 != 0) return "\"data\" has an odd number of hex digits (" + std::to_string(length) + ")";
  // With maxBytes 16, 32 digits pass, while 34 digits (17 bytes) are refused.
  if (length / 2 > maxBytes) {
    return "\"data\" holds " + std::to_string(length / 2) + " bytes (at most " + std::to_string(maxBytes) + ")";
  }
  return std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Headless display
// ---------------------------------------------------------------------------

void Tfirmware_update_display_headless::show_window() { calls_.emplace_back("show"); }

// Each headless method stores its call as a line of text in calls_; tests read this list back, and
// the method also keeps the value it received.
void Tfirmware_update_display_headless::enable_buttons(bool on) {
  buttons_ = on;
  calls_.emplace_back(on ? "buttons 1" : "buttons 0");
}

void Tfirmware_update_display_headless::show_file_name(const char* path) {
  calls_.push_back(std::string("file ") + (path != nullptr ? path : ""));
}

void Tfirmware_update_display_headless::memo_clear() {
  memo_.clear();
  calls_.emplace_back("memo_clear");
}

// Null text is recorded as an empty line. Memo lines and error boxes also go to the log.
void Tfirmware_update_display_headless::memo_line(const char* text) {
  const char* line = text != nullptr ? text : "";
  memo_.emplace_back(line);
  calls_.push_back(std::string("memo ") + line);
  print_message2("RFU : %s", line);
}

void Tfirmware_update_display_headless::show_progress(uint32_t position, uint32_t count, const char* text) {
  position_ = position;
  count_ = count;
  calls_.push_back(std::string("progress ") + (text != nullptr ? text : ""));
}

void Tfirmware_update_display_headless::error_box(const char* text) {
  const char* line = text != nullptr ? text : "";
  calls_.push_back(std::string("error_box ") + line);
  print_message2("RFU : %s", line);
}

// ---------------------------------------------------------------------------
// Construction and connections
// ---------------------------------------------------------------------------

const Tfirmware_update::Tphase Tfirmware_update::kPhase1 = {
    "RFU/DATA", "RFU/CRC", "- Send RFU Data", "- Check RFU Data", 501, 506, 900, false};
// Both phases share the same send, check and start code and differ only in their lists, memo
// texts, step numbers and firmware flag. The steps 900 and 1900 are those that rfu_on_done and
// OnNotification handle after a phase's start command.
const Tfirmware_update::Tphase Tfirmware_update::kPhase2 = {
    "FIRMWARE/DATA", "FIRMWARE/CRC", "- Send Firmware Data", "- Check Firmware Data", 1501, 1506, 1900, true};

// timer_.attach routes the timer's completion to OnNotification. Registering as the programming
// listener routes the module's answers to the rfu_on_* methods.
Tfirmware_update::Tfirmware_update(Tmodule_resource& module) : module_(module) {
  set("name", "rfu");
  timer_.set("name", "rfu timer");
  timer_.attach(this);
  module_.set_programming_listener(this);
}

Tfirmware_update::~Tfirmware_update() {
  timer_.stop();
  // The module keeps a plain pointer to its listener.
  module_.set_programming_listener(nullptr);
}

// Passing nullptr restores the headless display, so display_ is never null.
void Tfirmware_update::set_display(Tfirmware_update_display* display) {
  display_ = display != nullptr ? display : &headless_;
}

// ---------------------------------------------------------------------------
// Window operations
// ---------------------------------------------------------------------------

void Tfirmware_update::show_rfu_window() {
  display_->enable_buttons(true);
  display_->show_window();
}

bool Tfirmware_update::load_firmware_file(const char* path) {
  // The entries of a run point into the document about to be replaced.
  stopRun();
  dataEntry_ = nullptr;
  crcEntry_ = nullptr;
  const char* shown = path != nullptr ? path : "";
  display_->show_file_name(shown);
  // A true result from loadFile is taken as failure. As with start_programming, true here means
  // the request failed.
  if (document_.loadFile(path)) {
    loadError_ = "unreadable, or not an XML document";
    print_message2("ERROR : unable to read \"%s\" file correctly", shown);
    display_->error_box(kReadError);
    return true;
  }
  // An empty text from check_document means every list passed.
  loadError_ = check_document(document_);
  if (!loadError_.empty()) {
    // Only a file that passed may ever be programmed.
    document_.parseText(nullptr);
    print_message2("ERROR : firmware file \"%s\" refused: %s", shown, loadError_);
    display_->error_box(kReadError);
    return true;
  }
  print_message2("      : reading firmware file \"%s\"", shown);
  return false;
}

std::string Tfirmware_update::check_document(const myXMLdocument& document) {
  TxmlNode* root = document.root();
  if (root == nullptr) return "no document";
  for (const Tlist_rule& rule : kLists) {
    TxmlNode* list = myXMLdocument::findPath(root, rule.path);
    const std::string where = rule.path;
    if (list == nullptr) return "the list " + where + " is missing";
    if (myXMLdocument::firstChildElement(list) == nullptr) return "the list " + where + " has no entry";
    size_t number = 0;
    for (TxmlNode* entry = myXMLdocument::firstChildElement(list); entry != nullptr;
         entry = myXMLdocument::nextSiblingElement(entry)) {
      ++number;
      uint32_t value = 0;
      // Data addresses are limited to kMaxDataAddress, while CRC addresses may take any 32-bit
      // value. The second check of an entry runs only once its address has passed.
      std::string fault = readNumber(entry, "address", rule.data ? kMaxDataAddress : 0xFFFFFFFFu, value);
      if (fault.empty()) fault = rule.data ? checkData(entry, kEntryBytes) : readNumber(entry, "value", kMaxCrcValue, value);
      // Entries are numbered from 1, e.g. "RFU/CRC entry 3: no \"value\"".
      if (!fault.empty()) return where + " entry " + std::to_string(number) + ": " + fault;
    }
  }
  return std::string();
}

bool Tfirmware_update::start_programming() {
  // Nothing goes to the device without a checked file: the first requests
  // already arm and erase its programming memory.
  if (!document_loaded()) {
    print_message2(kNoFileLine);
    return true;
  }
  // A timed step waiting means a run is under way.
  if (timer_.running()) return true;
  if (module_.rfu_outstanding()) {
    print_message2(kRefusedLine);
    return true;
  }
  display_->enable_buttons(false);
  display_->memo_clear();
  display_->memo_line("- Start");
  step_ = 100;
  // With step 100, the version answer arrives in rfu_on_value, which moves on to the arm command.
  // A refused query stops the run and returns true.
  return refusedStops(module_.rfu_query(kQueryVersion));
}

// The test methods send a single request each and leave step_ unchanged. When no run is under way,
// their answers fall to the default branches and are ignored.
bool Tfirmware_update::test0() { return module_.rfu_command(kCommandArm, kControlA); }

bool Tfirmware_update::test1() { return module_.rfu_command(kCommandErase, kControlB); }

bool Tfirmware_update::test2() {
  std::array<uint8_t, kEntryBytes> bytes{};
  const size_t count = hexToBytes(bytes.data(), kTestData, bytes.size());
  return module_.rfu_write(kTestAddress, bytes.data(), count);
}

bool Tfirmware_update::test3() { return module_.rfu_read(kTestAddress, kCrcReadCount); }

// ---------------------------------------------------------------------------
// Programming answers
// ---------------------------------------------------------------------------

void Tfirmware_update::rfu_on_value(uint32_t /*value*/) {
  // Only the version query's steps react. A value in any other step is ignored.
  switch (step_) {
    case 100:
      step_ = 200;
      refusedStops(module_.rfu_command(kCommandArm, kControlA));
      break;
    case 1100:
      step_ = 1200;
      display_->memo_line("- RFU started - Clearing memory");
      refusedStops(module_.rfu_command(kCommandArm, kControlA));
      break;
    default:
      break;
  }
}

// Steps 200 and 1200 become 300 and 1300 after the erase request. The next done answer then starts
// sending that phase's DATA list.
void Tfirmware_update::rfu_on_done() {
  switch (step_) {
    case 200:
    case 1200:
      step_ += 100;
      refusedStops(module_.rfu_command(kCommandErase, kControlB));
      break;
    case 300:
      startSending(kPhase1);
      break;
    case 1300:
      startSending(kPhase2);
      break;
    case 900:
      // The loader answered before the wait ran out.
      timer_.stop();
      step_ = 1100;
      refusedStops(module_.rfu_query(kQueryVersion));
      break;
    case 1900:
      timer_.stop();
      step_ = 0;
      print_message2("------------------------------ <DONE> ----------------");
      break;
    default:
      break;
  }
}

// Write confirmations count only while a DATA list is being sent, and CRC data only while a CRC
// list is being checked; stray answers do nothing.
void Tfirmware_update::rfu_on_written() {
  if (step_ == kPhase1.sendStep) {
    onWritten(kPhase1);
  } else if (step_ == kPhase2.sendStep) {
    onWritten(kPhase2);
  }
}

void Tfirmware_update::rfu_on_data(const uint8_t* data, size_t count) {
  if (step_ == kPhase1.checkStep) {
    onCrc(kPhase1, data, count);
  } else if (step_ == kPhase2.checkStep) {
    onCrc(kPhase2, data, count);
  }
}

void Tfirmware_update::OnNotification(TeventResource* source, uint8_t code) {
  // Only a completed period of this object's own timer moves the machine on.
  if (source != &timer_ || code != SEQUENCE_SUCCESS) return;
  switch (step_) {
    case 900:
      // No answer to the start command: the loader runs and the link must
      // follow it.
      module_.rfu_reset();
      if (extensionOn()) {
        setMasterParameter("baudrate", "38400");
        setMasterParameter("mscp_dest", "1");
      }
      startTimer(kLoaderSettleMs);
      step_ = 950;
      break;
    case 950:
      step_ = 1100;
      print_message2("-->starting RFU program @ 38400 addr 1");
      refusedStops(module_.rfu_query(kQueryVersion));
      break;
    case 1900:
      // The firmware jump timed out without a done answer. The link parameters go back to 9600
      // baud and destination 254, and the master is reset through the callback if one was given.
      if (extensionOn()) {
        setMasterParameter("baudrate", "9600");
        setMasterParameter("mscp_dest", "254");
      }
      step_ = 0;
      if (resetMaster_) resetMaster_();
      print_message2("------------------------------ <DONE - CHECK device> ----------------");
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------

void Tfirmware_update::startSending(const Tphase& phase) {
  display_->memo_line(phase.sendMemo);
  // startList shows "0 / N" before the first entry. The firmware display treats a list starting at
  // position 0 as a new list.
  dataEntry_ = startList(phase.dataList);
  if (dataEntry_ == nullptr) {
    print_message2(kNoSendLine);
    stopRun();
    return;
  }
  step_ = phase.sendStep;
  sendStep();
}

void Tfirmware_update::onWritten(const Tphase& phase) {
  // sendStep leaves dataEntry_ on the last entry it packed, so the next sibling is the first entry
  // still unsent.
  dataEntry_ = myXMLdocument::nextSiblingElement(dataEntry_);
  if (dataEntry_ != nullptr) {
    sendStep();
    return;
  }
  crcEntry_ = startList(phase.crcList);
  if (crcEntry_ == nullptr) {
    print_message2(kNoCheckLine);
    stopRun();
    return;
  }
  display_->memo_line(phase.checkMemo);
  step_ = phase.checkStep;
  checkStep();
}

void Tfirmware_update::onCrc(const Tphase& phase, const uint8_t* data, size_t count) {
  // Only an answer of exactly two bytes carries a block check; anything else
  // is a mismatch whatever the expected value.
  const bool wellFormed = data != nullptr && count == 2;
  // The two bytes are taken high byte first: {0x12, 0x34} gives 0x1234, which is compared with the
  // entry's "value".
  const uint32_t received = wellFormed ? (static_cast<uint32_t>(data[0]) << 8) | data[1] : 0;
  if (!wellFormed || received != expectedCrc_) {
    if (phase.firmware) {
      display_->memo_line("!!! Data verification error");
      print_message2("ERROR : CRC wrong !");
    } else {
      print_message2("ERROR : CRC wrong ! rx=x%04x  expected=x%04x", received, expectedCrc_);
    }
    stopRun();
    return;
  }
  crcEntry_ = myXMLdocument::nextSiblingElement(crcEntry_);
  if (crcEntry_ != nullptr) {
    checkStep();
    return;
  }
  phaseChecked(phase);
}

void Tfirmware_update::phaseChecked(const Tphase& phase) {
  // step_ is set before the start command, so a refusal handled by refusedStops still ends at step
  // 0. The loader phase shows its memo after sending; the firmware phase shows it before.
  step_ = phase.endStep;
  if (!phase.firmware) {
    if (refusedStops(module_.rfu_command(kCommandStart, kControlC))) return;
    display_->memo_line("- RFU start .... (wait 5 sec)");
    startTimer(kLoaderStartMs);
  } else {
    display_->memo_line("--> New firmware Jump");
    if (refusedStops(module_.rfu_command(kCommandStart, kControlC))) return;
    startTimer(kFirmwareJumpMs);
  }
}

TxmlNode* Tfirmware_update::startList(const char* path) {
  TxmlNode* list = myXMLdocument::findPath(document_.root(), path);
  if (list == nullptr) return nullptr;
  // Counts the list's entries for the progress display and resets the entry counter. Both progress
  // methods read these two fields.
  listSize_ = 0;
  for (TxmlNode* child = myXMLdocument::firstChildElement(list); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    ++listSize_;
  }
  entryCounter_ = 0;
  showProgress();
  return myXMLdocument::firstChildElement(list);
}

bool Tfirmware_update::sendStep() {
  // Entries whose data text holds fewer than 16 bytes still take 16: the
  // rest stays 0xFF, the value of erased memory.
  std::array<uint8_t, kEntryBytes * kEntriesPerWrite> bytes;
  bytes.fill(0xFF);
  const uint32_t address = myXMLdocument::attributeUnsigned(dataEntry_, "address");
  hexToBytes(bytes.data(), myXMLdocument::attributeOrEmpty(dataEntry_, "data"), kEntryBytes);
  countEntry();
  size_t entries = 1;
  // Consecutive entries are packed into one write while each address follows the previous one by
  // exactly kEntryBytes. Entries at 0x100, 0x110 and 0x120 go together; a gap or a list end closes
  // the write. The sum is computed in 64 bits, so it does not wrap near the top of the address
  // range.
  while (entries < kEntriesPerWrite) {
    TxmlNode* next = myXMLdocument::nextSiblingElement(dataEntry_);
    if (next == nullptr ||
        myXMLdocument::attributeUnsigned(next, "address") != static_cast<uint64_t>(address) + entries * kEntryBytes) {
      break;
    }
    hexToBytes(bytes.data() + entries * kEntryBytes, myXMLdocument::attributeOrEmpty(next, "data"), kEntryBytes);
    dataEntry_ = next;
    countEntry();
    ++entries;
  }
  showProgress();
  // Returns true when the module accepted the write. The answer then arrives in rfu_on_written.
  return !refusedStops(module_.rfu_write(address, bytes.data(), entries * kEntryBytes));
}

bool Tfirmware_update::checkStep() {
  // The expected CRC is stored before the read, because onCrc compares the answer with
  // expectedCrc_.
  expectedCrc_ = myXMLdocument::attributeUnsigned(crcEntry_, "value");
  countEntry();
  showProgress();
  return !refusedStops(module_.rfu_read(myXMLdocument::attributeUnsigned(crcEntry_, "address"), kCrcReadCount));
}

// Returns the refusal unchanged, so callers can stop their own step when it is true.
bool Tfirmware_update::refusedStops(bool refused) {
  if (refused) {
    print_message2(kRefusedLine);
    stopRun();
  }
  return refused;
}

void Tfirmware_update::link_lost() {
  // Nothing happens while idle, so losing the link outside a run prints nothing and leaves the
  // buttons alone.
  if (step_ == 0) return;
  stopRun();
  print_message2(kLinkLostLine);
  display_->memo_line(kLinkLostLine);
  display_->enable_buttons(true);
}

void Tfirmware_update::stopRun() {
  step_ = 0;
  timer_.stop();
}

void Tfirmware_update::countEntry() { ++entryCounter_; }

void Tfirmware_update::showProgress() {
  Tmy_string text;
  // The text shows entries counted so far against the list size, e.g. "2 / 3".
  text.append("%d / %d", entryCounter_, listSize_);
  display_->show_progress(entryCounter_, listSize_, text.c_str());
}

void Tfirmware_update::startTimer(uint32_t ms) {
  // Any waiting step is stopped first, so only the new delay is running.
  timer_.stop();
  timer_.start(ms);
}

void Tfirmware_update::setMasterParameter(const char* name, const char* value) {
  if (setParameter_) setParameter_(name, value);
}

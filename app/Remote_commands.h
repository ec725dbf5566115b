// Remote commands: JSON requests that another local program sends to the
// program's mailslot inbox, answered through the mailslot of the requester.
//
// Three requests are known, each compared with the whole received text with
// no regard to letter case (and nothing else: a blank after the colon makes
// a different, unknown text):
//   {"command":"get_command_status"}  the master's state and station id
//   {"command":"start_get_health"}    starts a quiet health read
//   {"command":"start_get_status"}    starts a status read
// Every request is answered with one text sent to the inbox
// REMOTE_ANSWER_INBOX:
//   Content-Type: text/html\n\n{"type":"answer"[,"acq_dump":"0x.."]
//   [,"gsm_dump":"0x.."][,<the command's member>],"state":"ok"|"running",
//   "com_state":"opened"|"busy"|"closed"}
// The console dumps collected since the last answer are delivered once and
// then emptied. A text that is none of the three commands is answered with
// an "error" member naming it; the received bytes are escaped, so the answer
// is valid JSON whatever they hold.
//
// Tremote_commands holds the remote-command state of the master (the two
// console dumps and the two "requested remotely" flags). The master owns one,
// forwards its mailslot events to onMailEvent() and implements
// Tremote_command_host so the commands can read its state and start its
// operations. Everything runs on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/My_string.h"

class Tipc_mail_resource;

// Inbox to which every answer is sent.
constexpr const char* REMOTE_ANSWER_INBOX = "KORVALUNE_WEB_CGI";
// Inbox the program reads remote commands from.
constexpr const char* REMOTE_COMMAND_INBOX = "LUMEDA_BRIDGE";
// Capacity of each console dump: an append that would bring a dump to this
// many bytes or more empties it instead (see appendAcqDump).
constexpr size_t REMOTE_DUMP_SIZE = 1000;
// Longest command text looked at; longer messages are cut here (the inbox
// never delivers more).
constexpr size_t REMOTE_COMMAND_MAX = 256;

// What the remote commands need from the master.
class Tremote_command_host {
 public:
  virtual ~Tremote_command_host() = default;
  // True while an operation runs (the master is not idle).
  virtual bool remoteBusy() = 0;
  // The connection state: 2 opened, 0, 3 and 4 busy, anything else closed.
  virtual uint8_t remoteComState() = 0;
  // Starts a status read. Returns true when refused, false when started.
  virtual bool remoteStartGetStatus() = 0;
  // Starts a health read without wait window or decoding. Returns true when
  // refused, false when started.
  virtual bool remoteStartGetHealthQuiet() = 0;
  // The main module's station id. Returns true and sets id when the status
  // view holds a valid STATION_ID; false otherwise (id untouched).
  virtual bool remoteStationId(int32_t& id) = 0;
};

class Tremote_commands {
 public:
  Tremote_commands() = default;

  Tremote_commands(const Tremote_commands&) = delete;
  Tremote_commands& operator=(const Tremote_commands&) = delete;

  // Handles one event of the master's mailslot resource: logs its name
  // ("IPC_MAIL_CONNECTED" .. "IPC_MAIL_TX_ERROR"; other codes are ignored)
  // and, for IPC_MAIL_DATA_ARRIVAL with a message of at least one byte,
  // answers it (handleMessage) through `mail` to REMOTE_ANSWER_INBOX and
  // releases the message (rxDone). An arrival of 0 bytes is only released.
  void onMailEvent(Tipc_mail_resource& mail, uint8_t code, Tremote_command_host& host);

  // Answers one received message: data[0 .. length - 1], taken up to its
  // first NUL byte (a C sender may include its terminator) and at most
  // REMOTE_COMMAND_MAX bytes; null data counts as empty. Logs
  // "COMMAND :<name>" for a known command, runs it against `host` and
  // stores the whole answer text in `answer` (replacing its content).
  void handleMessage(const uint8_t* data, size_t length, Tremote_command_host& host, Tmy_string& answer);

  // Console data for the next answer. The bytes are appended to the dump;
  // when the dump would then hold REMOTE_DUMP_SIZE bytes or more it is
  // emptied instead (the new bytes are dropped too), so a dump nobody asks
  // for stays bounded. Null data or length 0: nothing.
  void appendAcqDump(const uint8_t* data, size_t length);
  void appendGsmDump(const uint8_t* data, size_t length);

  // Current dump contents (bytes waiting for the next answer).
  size_t acqDumpLength() const { return acqLength_; }
  size_t gsmDumpLength() const { return gsmLength_; }
  const uint8_t* acqDump() const { return acqDump_; }
  const uint8_t* gsmDump() const { return gsmDump_; }

  // The flags set when a remote command started a status or health read;
  // both are cleared by a get_command_status answered while the master is
  // idle.
  bool statusRequested() const { return statusRequested_; }
  bool healthRequested() const { return healthRequested_; }

 private:
  uint8_t acqDump_[REMOTE_DUMP_SIZE] = {};  // acquisition console data not yet delivered
  size_t acqLength_ = 0;                    // bytes used in acqDump_
  uint8_t gsmDump_[REMOTE_DUMP_SIZE] = {};  // GSM console data not yet delivered
  size_t gsmLength_ = 0;                    // bytes used in gsmDump_
  bool statusRequested_ = false;            // a remote start_get_status started a read
  bool healthRequested_ = false;            // a remote start_get_health started a read
};

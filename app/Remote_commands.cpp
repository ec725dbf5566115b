/*
 * Answers the JSON commands that arrive in the program's mailslot inbox and collects two console
 * dumps until they are sent. A mail event reaches onMailEvent, which passes the message to
 * handleMessage. handleMessage cuts the text down, matches it whole against the three known
 * commands with sameCommand and runs the match against the host. It then builds the answer: the
 * waiting dumps, emptied by deliverDump, then the command's member, then the host's state. The
 * dumps and the two "requested" flags are members of Tremote_commands, so they last from one
 * message to the next.
 */
#include "app/Remote_commands.h"

#include <cstring>

#include "app/Json_text.h"
#include "core/Log.h"
#include "transport/Ipc_mail_resource.h"

namespace {

// The known commands, exactly as they must arrive (letter case aside).
constexpr char kGetCommandStatus[] = "{\"command\":\"get_command_status\"}";
constexpr char kStartGetHealth[] = "{\"command\":\"start_get_health\"}";
constexpr char kStartGetStatus[] = "{\"command\":\"start_get_status\"}";

// True when text[0 .. length - 1] equals command, ASCII letters compared
// without regard to case.
bool sameCommand(const char* text, size_t length, const char* command) {
  const size_t n = strlen(command);
  // The lengths must match exactly, so any extra byte makes the text unknown, such as a blank
  // after the colon or a trailing line end.
  if (length != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[i];
    char b = command[i];
    // Only ASCII A-Z is folded to lower case, so "Get_Command_Status" matches and every other byte
    // must be equal.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Appends data to a dump of REMOTE_DUMP_SIZE bytes, or empties the dump when
// it would reach its size.
void appendDump(uint8_t* dump, size_t& used, const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return;
  // The first test also keeps used + length from wrapping for a huge length. Example: used 999
  // plus length 1 gives 1000, which is not below 1000, so the dump is emptied and the new byte is
  // dropped.
  if (length >= REMOTE_DUMP_SIZE || used + length >= REMOTE_DUMP_SIZE) {
    used = 0;
    return;
  }
  memcpy(dump + used, data, length);
  used += length;
}

// Appends ,"<name>":"0x<hex>" for a dump that holds data and empties it.
void deliverDump(Tmy_string& answer, const char* name, const uint8_t* dump, size_t& used) {
  if (used == 0) return;
  answer.append(",\"%s\":\"0x", name);
  // For example, the bytes 0x41 0x0F 0x00 become "0x410F00".
  answer.appendHex(dump, used);
  answer.append("\"");
  // Emptying here is what delivers each dump in one answer only.
  used = 0;
}

const char* mailEventName(uint8_t code) {
  switch (code) {
    case IPC_MAIL_CONNECTED: return "IPC_MAIL_CONNECTED";
    case IPC_MAIL_DISCONNECTED: return "IPC_MAIL_DISCONNECTED";
    case IPC_MAIL_DATA_SENT: return "IPC_MAIL_DATA_SENT";
    case IPC_MAIL_DATA_ARRIVAL: return "IPC_MAIL_DATA_ARRIVAL";
    case IPC_MAIL_TX_ERROR: return "IPC_MAIL_TX_ERROR";
    // Unknown codes give nullptr, which onMailEvent takes as "ignore, do not log".
    default: return nullptr;
  }
}

}  // namespace

void Tremote_commands::onMailEvent(Tipc_mail_resource& mail, uint8_t code, Tremote_command_host& host) {
  const char* name = mailEventName(code);
  if (name == nullptr) return;
  print_message2("%s", name);
  if (code != IPC_MAIL_DATA_ARRIVAL) return;
  const size_t length = mail.rxLength();
  // An arrival of 0 bytes gets no answer, but it still reaches rxDone below.
  if (length > 0) {
    Tmy_string answer;
    handleMessage(mail.rxData(), length, host, answer);
    mail.send(REMOTE_ANSWER_INBOX, answer.data(), answer.length());
  }
  // Released in every case, or the inbox would stop reading.
  mail.rxDone();
}

void Tremote_commands::handleMessage(const uint8_t* data, size_t length, Tremote_command_host& host,
                                     Tmy_string& answer) {
  // Null data becomes an empty text so that memchr and sameCommand always get a valid pointer.
  const char* text = data != nullptr ? reinterpret_cast<const char*>(data) : "";
  if (data == nullptr) length = 0;
  if (length > REMOTE_COMMAND_MAX) length = REMOTE_COMMAND_MAX;
  const void* nul = memchr(text, '\0', length);
  // Cuts at the first NUL. Example: "abc\0def" with length 7 becomes length 3, and a C sender's
  // terminator after a known command still matches.
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);

  // Run the command first: the state reported below is the one it leaves.
  Tmy_string addition;
  if (sameCommand(text, length, kGetCommandStatus)) {
    print_message2("COMMAND :get_command_status");
    int32_t stationId = 0;
    // The station id is reported only while a remote start_get_status is pending.
    if (statusRequested_ && host.remoteStationId(stationId)) {
      addition.append(",\"station_id\":\"%d\"", stationId);
    }
    // The flags are cleared after the id was added, so the first idle answer still carries the id
    // and the next one does not.
    if (!host.remoteBusy()) {
      statusRequested_ = false;
      healthRequested_ = false;
    }
  } else if (sameCommand(text, length, kStartGetHealth)) {
    print_message2("COMMAND :start_get_health");
    // The start functions return true when refused, so the flag is set only for an operation that
    // really started.
    if (!host.remoteStartGetHealthQuiet()) healthRequested_ = true;
  } else if (sameCommand(text, length, kStartGetStatus)) {
    print_message2("COMMAND :start_get_status");
    if (!host.remoteStartGetStatus()) statusRequested_ = true;
  } else {
    addition.append(",\"error\":\"unknown command '");
    // Escaping keeps the answer valid JSON whatever bytes the unknown text holds.
    appendJsonEscaped(addition, text, length);
    addition.append("'\"");
  }

  // format replaces any earlier content of answer, so a reused string gets no leftovers.
  answer.format("Content-Type: text/html\n\n");
  answer.append("{\"type\":\"answer\"");
  deliverDump(answer, "acq_dump", acqDump_, acqLength_);
  deliverDump(answer, "gsm_dump", gsmDump_, gsmLength_);
  answer.appendText(addition);
  answer.append(",\"state\":");
  // remoteBusy is read after the command ran, so an accepted start_get_status is already answered
  // with "running".
  answer.append(host.remoteBusy() ? "\"running\"" : "\"ok\"");
  answer.append(",\"com_state\":");
  switch (host.remoteComState()) {
    case 2: answer.append("\"opened\""); break;
    case 0:
    case 3:
    case 4: answer.append("\"busy\""); break;
    default: answer.append("\"closed\""); break;
  }
  answer.append("}");
}

void Tremote_commands::appendAcqDump(const uint8_t* data, size_t length) {
  appendDump(acqDump_, acqLength_, data, length);
}

void Tremote_commands::appendGsmDump(const uint8_t* data, size_t length) {
  appendDump(gsmDump_, gsmLength_, data, length);
}

// Fuzz target: a remote command as it arrives in the mailslot inbox, the
// master's state it reads, and the JSON answer it sends back; and the JSON
// string escaping on its own.
//
// Input: byte 0 the master's state (bit 0 busy, bits 1..3 the connection
// state, bit 4 starts are refused, bit 5 a valid station id, bit 6 a
// start_get_status was answered before), bytes 1..4
// the station id, byte 5 the length of the console data put into the
// acquisition dump before the command (taken from the input) and byte 6 the
// same for the GSM dump; the rest is the received message.
//
// Checks: the answer is "Content-Type: text/html\n\n" followed by strict
// JSON: one object whose members are, in order, type "answer", the dumps
// (each "0x" and the hex of the bytes put in), the command's member
// (station_id, or error with the received text), state and com_state with
// the values the master's state gives. The received text comes back in the
// error member as it was (well-formed UTF-8 sequences as they are, other
// bytes as their Latin-1 reading), cut at its first NUL and at 256 bytes.
// Any bytes escaped on their own give a strict JSON string with that text.
#include <cstring>
#include <string>
#include <vector>

#include "app/Json_text.h"
#include "app/Remote_commands.h"
#include "core/Event_loop_virtual.h"
#include "fuzz/Fuzz_support.h"
#include "fuzz/Json_check.h"

namespace {

class Tfake_master final : public Tremote_command_host {
 public:
  bool busy = false;        // an operation runs
  uint8_t comState = 0;     // the connection state
  bool refuse = false;      // starts are refused
  bool hasId = false;       // the status view holds a station id
  int32_t stationId = 0;    // that id

  bool remoteBusy() override { return busy; }
  uint8_t remoteComState() override { return comState; }
  bool remoteStartGetStatus() override { return refuse; }
  bool remoteStartGetHealthQuiet() override { return refuse; }
  bool remoteStationId(int32_t& id) override {
    if (hasId) id = stationId;
    return hasId;
  }
};

bool sameCommand(const std::string& text, const char* command) {
  if (text.size() != std::strlen(command)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != command[i]) return false;
  }
  return true;
}

void checkEscaping(const uint8_t* data, size_t size) {
  Tmy_string escaped("\"");
  appendJsonEscaped(escaped, reinterpret_cast<const char*>(data), size);
  escaped.appendBytes("\"", 1);
  Tjson_value value;
  const std::string error = jsonParse(std::string_view(escaped.data(), escaped.length()), value);
  if (!error.empty()) {
    fuzzFinding("remote_command:escape-json", error + " in the escaped string " +
                                                  fuzzExcerpt(std::string_view(escaped.data(), escaped.length())) +
                                                  " (bytes " + fuzzHex(data, size) + ")");
  } else if (value.text != jsonEscapedReading(std::string_view(reinterpret_cast<const char*>(data), size))) {
    fuzzFinding("remote_command:escape-text", "the escaped string " +
                                                  fuzzExcerpt(std::string_view(escaped.data(), escaped.length())) +
                                                  " reads as another text (bytes " + fuzzHex(data, size) + ")");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkEscaping(data, size);

  Tevent_loop_virtual loop;
  Tfuzz_input in(data, size);
  Tfake_master master;
  const uint8_t state = in.byte();
  master.busy = (state & 0x01) != 0;
  master.comState = static_cast<uint8_t>((state >> 1) & 0x07);
  master.refuse = (state & 0x10) != 0;
  master.hasId = (state & 0x20) != 0;
  master.stationId = static_cast<int32_t>(in.u32());
  const std::vector<uint8_t> acq = in.bytes(in.byte());
  const std::vector<uint8_t> gsm = in.bytes(in.byte());
  const std::vector<uint8_t> message = in.rest();

  Tremote_commands commands;
  // A start_get_status first, so that get_command_status may report the id.
  Tmy_string ignored;
  const char kStartStatus[] = "{\"command\":\"start_get_status\"}";
  if ((state & 0x40) != 0) {
    commands.handleMessage(reinterpret_cast<const uint8_t*>(kStartStatus), sizeof kStartStatus - 1, master, ignored);
  }
  commands.appendAcqDump(acq.data(), acq.size());
  commands.appendGsmDump(gsm.data(), gsm.size());
  const bool statusRequested = commands.statusRequested();
  Tmy_string answer;
  commands.handleMessage(message.data(), message.size(), master, answer);
  loop.runUntilIdle();

  const std::string text(answer.data(), answer.length());
  const std::string report = " (answer \"" + fuzzExcerpt(text) + "\", input " + fuzzHex(data, size) + ")";
  const std::string head = "Content-Type: text/html\n\n";
  if (text.compare(0, head.size(), head) != 0) {
    fuzzFinding("remote_command:head", "the answer does not start with the content type" + report);
    return 0;
  }
  Tjson_value json;
  const std::string error = jsonParse(std::string_view(text).substr(head.size()), json);
  if (!error.empty()) {
    fuzzFinding("remote_command:json", error + report);
    return 0;
  }

  // The command as the program sees it.
  size_t length = message.size() < REMOTE_COMMAND_MAX ? message.size() : REMOTE_COMMAND_MAX;
  const void* nul = length > 0 ? std::memchr(message.data(), 0, length) : nullptr;
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - message.data());
  const std::string command(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));

  std::vector<std::pair<std::string, std::string>> expected;  // members in order
  expected.emplace_back("type", "answer");
  // A dump that reached its size was emptied.
  if (!acq.empty() && acq.size() < REMOTE_DUMP_SIZE) expected.emplace_back("acq_dump", "0x" + fuzzUpperHex(acq));
  if (!gsm.empty() && gsm.size() < REMOTE_DUMP_SIZE) expected.emplace_back("gsm_dump", "0x" + fuzzUpperHex(gsm));
  if (sameCommand(command, "{\"command\":\"get_command_status\"}")) {
    if (statusRequested && master.hasId) expected.emplace_back("station_id", std::to_string(master.stationId));
  } else if (!sameCommand(command, "{\"command\":\"start_get_health\"}") &&
             !sameCommand(command, "{\"command\":\"start_get_status\"}")) {
    expected.emplace_back("error", "unknown command '" +
                                       jsonEscapedReading(command) +
                                       "'");
  }
  expected.emplace_back("state", master.busy ? "running" : "ok");
  const uint8_t c = master.comState;
  expected.emplace_back("com_state", c == 2 ? "opened" : (c == 0 || c == 3 || c == 4) ? "busy" : "closed");

  bool same = json.kind == Tjson_value::Kind::kObject && json.members.size() == expected.size();
  for (size_t k = 0; same && k < expected.size(); ++k) {
    same = json.members[k].name == expected[k].first && json.members[k].value.kind == Tjson_value::Kind::kString &&
           json.members[k].value.text == expected[k].second;
  }
  if (!same) {
    std::string wanted;
    for (const auto& m : expected) wanted += m.first + "=" + fuzzExcerpt(m.second, 80) + " ";
    fuzzFinding("remote_command:members", "the answer's members differ from " + wanted + report);
  }
  return 0;
}

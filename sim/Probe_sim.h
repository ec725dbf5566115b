// Tprobe_sim: a substitute radio probe / data logger for tests, benchmarks
// and the lumeda-devsim program.
//
// It answers the PC the way a device does, on top of the device-side stack
// (Tdevice_link, Tdevice_mlp, Tccp_responder), over whatever channel its
// link is attached to (an end of a simulated serial line, a pseudo-terminal,
// a TCP connection):
//
//   port 32 (device messages)  "@" + 4 PIN characters -> "A",1 (logged in)
//                              or "A",0; "PING" is taken silently
//   port 34 (console)          a command byte and text; the probe answers
//                              with "@" followed by the text it received
//   port 36 (block transfer)   "A", start (u32), length (u32): the flash
//                              range is streamed as data messages of address
//                              (u32) + up to 246 bytes, in address order;
//                              a new "A" replaces the stream in progress;
//                              "Z" stops it
//   port 0x81 (request/answer) "T" id               -> value (u32)
//                              "S" id, flag, value  -> nothing
//                              "X" address (u32), n, n bytes -> nothing
//                              "Z" address (u32), n -> n EEPROM bytes
//                              "[" type, extra bytes: type 2 answers the
//                                  fast-mode byte; types 3 and 66 make an
//                                  acquisition (PENDING first when it takes
//                                  time); other types are accepted
//                              "\" a, b, c          -> nothing (outputs set)
//                              "]" id: 162 answers the MAC address text;
//                                  other ids are refused
//   port 0xA3 (programming)    0x90 code, value (u32) -> nothing
//                              0x91 code            -> value (u32)
//                              "l" address (u32), data -> nothing
//                              "n" address (u32), n -> n firmware bytes
//                                  (with firmwareBlockCheck, n = 4 answers
//                                  the block check, see below)
// Numbers are most significant byte first. Answers are CCP_STATUS_OK; a
// request that is malformed or out of range, an unknown variable id, or any
// request while refusing is answered CCP_STATUS_FAIL.
//
// Device variables: the ids of device/Device_variables.h (VAR_*), from
// VAR_TIME to VAR_PULSE_COUNTER1. VAR_TIME runs on the program clock
// (virtual or real): writing it sets the device clock, reading it gives the
// clock now. VAR_MMS_PT is the flash fill level. VAR_SYSTEM_INFO is read
// only, made of: bits 31..28 acquisition number, 27..24 acquisition counter
// (VAR_ACQ_COUNTER), 23..20 GSM number, 19..16 GSM counter
// (VAR_GSM_COUNTER), bit 2 VAR_ACQ_ENABLE not 0, bit 0 fast mode. Other ids
// are refused.
//
// Programming memory. The firmware memory (kFirmwareSize bytes, erased to
// 0xFF) is written with "l" and read with "n". Commands (0x90): code 240
// with value 48217 then 241 with 39562 erase it; 242 is taken as the jump
// to the new firmware; kRfuCrcStart and kRfuCrcLength set the range of the
// CRC query. Queries (0x91): code 10 answers the firmware version;
// kRfuCrcStart answers the Modbus CRC-16 (data/Crc16.h) of the firmware
// bytes [CRC start, CRC start + CRC length) in the low 16 bits (bytes
// outside the memory count as 0xFF); other codes answer 0.
// Block check: with firmwareBlockCheck set, a firmware read of exactly
// kBlockCheckRead (4) bytes answers 2 bytes instead of the memory: the
// Modbus CRC-16 of the kBlockCheckLength (1024) firmware bytes from the
// read's address, most significant byte first (bytes outside the memory
// count as 0xFF). This is how the firmware update verifies what it wrote.
// Reads of other counts, and every read without the setting, answer the
// raw bytes.
//
// Extra variables. An owner that models more of the device (a bench wiring
// its DUT's inputs and outputs) serves further variable ids through a
// Tprobe_sim_variables: each read and write asks it first, and only the ids
// it does not serve fall to the probe's own variables.
//
// Running. A probe that is not running (a device without power, starting,
// or hung) ignores every frame it receives and sends nothing; restart() is
// what the device's start does to its state: no stream, not logged in, and
// its request/answer ports take the next request as new whatever its number
// (Tccp_responder::restart).
//
// Faults (for the tests of the PC side), applied to every frame the probe
// sends, in this order: silence, scheduled drops (dropNext), random drop,
// random corruption (one bit of one byte flipped), random duplication. The
// block transfer also has its own: data messages sent in reverse address
// order or in a random order (drawn from the fault generator), a pause
// before each data message, one-shot drops of the message carrying an
// address, and unreadable ranges whose messages are never sent. Refusing
// answers every request with CCP_STATUS_FAIL; an armed EEPROM corruption
// alters one byte in the answer of the next read that covers it (the stored
// byte stays right).
//
// Stream pacing. The data messages of a stream are handed to the link a few
// at a time, so that a stop or a new request takes effect within a few
// messages. With paceOutput the probe also limits itself to the line rate
// (lineRate / 10 bytes per second), for channels without a rate of their
// own (pseudo-terminal, TCP); on a simulated serial line the line paces.
//
// Needs an installed event loop (timers). Loop thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "device/Device_variables.h"
#include "link/Link_format.h"
#include "link/Mlp_format.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"

class Tserial_resource;

// Random faults of the frames the probe sends. Probabilities per frame, 0..1.
struct Tprobe_sim_faults {
  double dropProbability = 0.0;       // the frame is not sent
  double corruptProbability = 0.0;    // one bit of one byte of the frame is flipped
  double duplicateProbability = 0.0;  // the frame is sent twice
  uint32_t seed = 5489;               // seed of the fault generator
};

// What a probe is made of; every field has a usable default.
struct Tprobe_sim_config {
  uint8_t address = MLP_DEFAULT_DEVICE_ADDRESS;  // device address on the link
  std::string pin = "7315";           // PIN accepted by the login (4 characters compared)
  uint32_t stationId = 12345678;      // STATION_ID
  size_t flashContentSize = 64 * 1024;  // bytes of generated flash (records, then erased fill)
  uint64_t flashSeed = 1;             // seed of the generated records
  uint32_t flashStartTime = 1551441600;  // time of the first generated block
  uint32_t lineRate = 115200;         // baud of the link, for stream pacing
  bool paceOutput = false;            // limit the output to lineRate / 10 bytes per second
  uint32_t acquisitionMs = 2000;      // duration of an acquisition (PENDING first when above 0)
  std::string macAddress = "70-B3-D5-E7-50-01";  // answer to parameter 162
  uint32_t firmwareVersion = 0x00010203;  // answer to query code 10
  bool fastMode = false;              // the fast-mode byte (control type 2, SYSTEM_INFO bit 0)
  bool firmwareBlockCheck = false;    // a 4-byte firmware read answers the block check CRC
  Tprobe_sim_faults faults;           // random frame faults
};

// What the probe saw and did, for tests.
struct Tprobe_sim_stats {
  uint64_t btpRequests = 0;           // "A" requests taken
  uint64_t btpStops = 0;              // "Z" requests taken
  uint64_t btpRequestsReplacing = 0;  // "A" requests that came while data messages of the stream were still to send
  uint64_t dataMessages = 0;          // data messages handed to the fault stage
  uint64_t dataBytes = 0;             // flash bytes in them
  uint64_t framesSent = 0;            // frames handed to the link (duplicates included)
  uint64_t framesDropped = 0;         // frames removed by faults or silence
  uint64_t framesCorrupted = 0;       // frames altered by faults
  uint64_t loginsAccepted = 0;        // logins answered "A",1
  uint64_t loginsRefused = 0;         // logins answered "A",0
  uint64_t pings = 0;                 // "PING" messages
  uint64_t acquisitions = 0;          // acquisitions made
  uint64_t refusedRequests = 0;       // requests answered CCP_STATUS_FAIL
  std::vector<std::string> console;   // console messages received (text after the command byte)
  std::vector<uint8_t> controls;      // control types received, in order
  std::vector<std::array<uint8_t, 3>> outputs;  // output settings received, in order
  std::vector<std::pair<uint8_t, uint32_t>> rfuCommands;  // programming commands (code, value)
  uint64_t rfuWrites = 0;             // firmware writes taken
  std::vector<std::pair<uint32_t, size_t>> rfuWriteBlocks;  // firmware writes taken (address, bytes), in order
};

// Variables served by the probe's owner.
class Tprobe_sim_variables {
 public:
  virtual ~Tprobe_sim_variables() = default;
  // The value of variable `id` now; nullopt when the id is not served here.
  virtual std::optional<uint32_t> readVariable(uint8_t id) const = 0;
  // Writes variable `id`: nullopt when the id is not served here, true when
  // the write is refused, false when it is taken.
  virtual std::optional<bool> writeVariable(uint8_t id, uint32_t value) = 0;
};

class Tprobe_sim : public TeventResource {
 public:
  static constexpr size_t kEepromSize = 8 * 256;        // EEPROM bytes (8 pages)
  static constexpr size_t kFirmwareSize = 128 * 1024;   // firmware memory bytes
  static constexpr size_t kMaxDataPerMessage = MLP_MAX_PAYLOAD - 4;  // flash bytes per data message
  static constexpr uint8_t kRfuCrcStart = 0x43;         // command: CRC range start; query: the CRC
  static constexpr uint8_t kRfuCrcLength = 0x4C;        // command: CRC range length
  static constexpr uint8_t kRfuVersion = 10;            // query: the firmware version
  static constexpr size_t kBlockCheckRead = 4;          // read count that asks for the block check
  static constexpr size_t kBlockCheckLength = 1024;     // bytes covered by the block check
  static constexpr uint64_t kMaxShuffledMessages = 65536;  // longest stream that can be shuffled

  explicit Tprobe_sim(const Tprobe_sim_config& config = Tprobe_sim_config());
  // Stops the timers and detaches from the channel.
  ~Tprobe_sim() override;

  // The channel. attachSerial uses a serial port the caller opens (the probe
  // takes its events); for TCP give link() to a Tdevice_tcp_listener.
  void attachSerial(Tserial_resource* port);
  Tdevice_link& link() { return link_; }
  Tdevice_mlp& mlp() { return mlp_; }
  const Tprobe_sim_config& config() const { return config_; }

  // Variables. variable() of an unknown id gives 0; setVariable() of an
  // unknown id, or of SYSTEM_INFO, returns true and changes nothing. Both
  // go to the extra variables first.
  uint32_t variable(uint8_t id) const;
  bool setVariable(uint8_t id, uint32_t value);
  static bool knownVariable(uint8_t id);
  // The owner's variables (not owned; null removes them). They must outlive
  // their use by the probe.
  void setExtraVariables(Tprobe_sim_variables* variables) { extraVariables_ = variables; }

  // Running (see the header comment); running after construction.
  void setRunning(bool running);
  bool running() const { return running_; }
  void restart();

  // The EEPROM (0xFF after construction).
  const std::array<uint8_t, kEepromSize>& eeprom() const { return eeprom_; }
  // Writes bytes into the EEPROM; true (nothing written) when out of range.
  bool writeEeprom(size_t address, const std::vector<uint8_t>& bytes);

  // The flash: generated records, then erased bytes. Addresses beyond the
  // vector read as 0xFF.
  const std::vector<uint8_t>& flash() const { return flash_; }
  // Replaces the flash; MMS_PT becomes fillLevel.
  void setFlash(std::vector<uint8_t> bytes, uint32_t fillLevel);
  // The flash byte at an address (0xFF beyond the content).
  uint8_t flashByte(uint32_t address) const;
  // Makes an acquisition now: a time record and a few value records are
  // appended at MMS_PT, which moves on; the acquisition counter counts it.
  void acquire();

  // The firmware memory.
  const std::vector<uint8_t>& firmware() const { return firmware_; }

  // Sends a device text line ("P" + text) on port 32, or a console line
  // ("@" + text) on port 34.
  void sendDeviceText(const std::string& text);
  void sendConsoleLine(const std::string& text);
  // Sends console data as they are (a port-34 message of at most
  // MLP_MAX_PAYLOAD bytes; more are cut).
  void sendConsoleData(const std::vector<uint8_t>& data);

  // Faults.
  void setFaults(const Tprobe_sim_faults& faults);
  // The next `count` frames sent are lost (adds to a count pending).
  void dropNext(uint32_t count) { dropNext_ += count; }
  // Frames sent in the next ms milliseconds are lost; 0 means until resume().
  void silence(uint32_t ms);
  void resume();
  // Answer every request CCP_STATUS_FAIL.
  void setRefusing(bool refusing);
  bool refusing() const { return refusing_; }
  // The next EEPROM read answer covering `address` carries that byte XORed
  // with xorMask (once; the stored byte is unchanged).
  void corruptEepromReadback(size_t address, uint8_t xorMask = 0x01);
  // Stream the data messages of a request in reverse address order.
  void setReverseStream(bool reverse) { reverseStream_ = reverse; }
  // Stream the data messages of each request in a random order (drawn from
  // the fault generator; requests of more than kMaxShuffledMessages
  // messages stay in order). Reverse order wins when both are set.
  void setShuffledStream(bool shuffled) { shuffledStream_ = shuffled; }
  // Pause before each data message of a stream, in ms (0: none): a device
  // slow to read its flash. The message being prepared when a new request
  // comes is still sent, then the new stream begins with a pause of its
  // own; a stop drops it.
  void setStreamPause(uint32_t ms) { streamPauseMs_ = ms; }
  // The next data message whose range contains `address` is not sent (once).
  void dropDataAt(uint32_t address) { dropDataAt_.insert(address); }
  // Data messages overlapping [start, start + length) are never sent.
  void setUnreadable(uint32_t start, uint32_t length);

  // True while a block transfer stream is in progress.
  bool streaming() const { return streamActive_ || preparing_; }
  bool loggedIn() const { return loggedIn_; }
  const Tprobe_sim_stats& stats() const { return stats_; }

  // The stream timer.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  // Port handlers: each forwards the frames of its port to the probe.
  class Tport : public Tdevice_port_handler {
   public:
    Tport(Tprobe_sim& probe, uint8_t port) : probe_(probe), port_(port) {}
    void onFrame(const Tframe_record& frame) override;

   private:
    Tprobe_sim& probe_;  // the probe that handles the frames
    uint8_t port_;       // the port served
  };
  // Takes the responders' answers (raw frames) and sends them through the
  // fault stage.
  class Tanswer_pipe : public Tdevice_pipe {
   public:
    explicit Tanswer_pipe(Tprobe_sim& probe) : probe_(probe) {}
    bool pipeSend(const uint8_t* data, size_t length) override;

   private:
    Tprobe_sim& probe_;  // where the frames go
  };

  void onFrame(uint8_t port, const Tframe_record& frame);
  void onDeviceMessage(const Tframe_record& frame);
  void onConsole(const Tframe_record& frame);
  void onBlockTransfer(const Tframe_record& frame);
  Tccp_decision onCommand(uint8_t type, const uint8_t* args, size_t length);
  Tccp_decision onProgramming(uint8_t type, const uint8_t* args, size_t length);
  Tccp_decision refuse();

  // Sends a payload on a port through the fault stage.
  void sendPayload(uint8_t port, const uint8_t* payload, size_t length);
  // The fault stage: sends (or not) a complete frame.
  void emit(const uint8_t* frame, size_t length);
  bool chance(double p);

  // Block transfer stream.
  void startStream(uint32_t start, uint32_t length);
  void stopStream();
  // Hands data messages to the link while it has room; re-arms the timer.
  void pumpStream();
  // pumpStream with a pause: sends the prepared message when its pause is
  // over, prepares the next one.
  void pumpPausedStream();
  // The chunk index of the n-th data message of the stream.
  uint64_t chunkAt(uint64_t n) const;
  // Sends a data message through the block transfer faults (unreadable
  // ranges, one-shot drops), then the frame faults.
  void sendDataMessage(const std::vector<uint8_t>& payload);
  // Builds the data message of chunk `index` of the stream.
  void dataMessage(uint64_t index, std::vector<uint8_t>& payload) const;
  bool unreadable(uint32_t address, size_t length) const;
  // Program-clock milliseconds (monotonic).
  static int64_t nowMs();

  uint32_t systemInfo() const;
  // The value of a variable the probe answers (extra or own); nullopt for
  // an id it does not know.
  std::optional<uint32_t> readVariable(uint8_t id) const;

  Tprobe_sim_config config_;          // the configuration given
  Tdevice_link link_;                 // the channel to the PC
  Tdevice_mlp mlp_;                   // frames of this device on link_
  Tdevice_link answerLink_;           // carries the responders' answers to answerPipe_ (unframed)
  Tdevice_mlp answerMlp_;             // the responders' frame layer on answerLink_
  Tanswer_pipe answerPipe_;           // answers back into the fault stage
  Tccp_responder command_;            // port 0x81
  Tccp_responder programming_;        // port 0xA3
  Tport pipo_;                        // port 32 handler
  Tport console_;                     // port 34 handler
  Tport btp_;                         // port 36 handler
  Tport commandPort_;                 // port 0x81 handler (forwards to command_)
  Tport programmingPort_;             // port 0xA3 handler (forwards to programming_)

  std::array<uint32_t, 64> variables_{};  // variable values by id (TIME unused)
  Tprobe_sim_variables* extraVariables_ = nullptr;  // the owner's variables; not owned
  bool running_ = true;               // frames are taken and sent
  int64_t timeOffset_ = 0;            // device TIME minus program-clock Unix seconds
  std::array<uint8_t, kEepromSize> eeprom_{};  // the EEPROM
  std::vector<uint8_t> flash_;        // flash content from address 0
  std::vector<uint8_t> firmware_;     // firmware memory
  uint32_t crcStart_ = 0;             // CRC query range start
  uint32_t crcLength_ = 0;            // CRC query range length
  bool rfuArmed_ = false;             // command 240 with the right value came
  bool loggedIn_ = false;             // the last login succeeded

  Tdelay_resource streamTimer_;       // paces the stream
  bool streamActive_ = false;         // a stream is in progress
  uint32_t streamStart_ = 0;          // first address of the stream's range
  uint64_t streamEnd_ = 0;            // end of the range (exclusive)
  uint64_t streamChunks_ = 0;         // data messages in the stream
  uint64_t streamDone_ = 0;           // data messages of the stream handled so far
  bool streamReverse_ = false;        // this stream goes backwards
  std::vector<uint32_t> streamOrder_; // shuffled stream: chunk indices in sending order; empty otherwise
  bool preparing_ = false;            // pause: prepared_ waits for its pause to end
  std::vector<uint8_t> prepared_;     // pause: the data message being prepared
  int64_t preparedAtMs_ = 0;          // pause: program-clock time it is sent
  int64_t paceReadyMs_ = 0;           // paceOutput: time the line is free again

  std::mt19937 random_;               // fault draws
  bool refusing_ = false;             // answer CCP_STATUS_FAIL
  uint64_t dropNext_ = 0;             // frames still to drop
  bool silentUntilResume_ = false;    // silence until resume()
  int64_t silentUntilMs_ = 0;         // silence before this program-clock time
  bool corruptArmed_ = false;         // an EEPROM read-back corruption is armed
  size_t corruptAddress_ = 0;         // its address
  uint8_t corruptMask_ = 0x01;        // its XOR mask
  bool reverseStream_ = false;        // stream data messages backwards
  bool shuffledStream_ = false;       // stream data messages in a random order
  uint32_t streamPauseMs_ = 0;        // pause before each data message
  std::set<uint32_t> dropDataAt_;     // one-shot data message drops by address
  std::vector<std::pair<uint32_t, uint32_t>> unreadable_;  // (start, length) never sent
  Tprobe_sim_stats stats_;            // counters for tests
};

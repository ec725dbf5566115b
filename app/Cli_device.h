// The device commands of lumeda-cli: each one connects to a device, runs one
// operation of the master sequence on it and disconnects.
//
//   lumeda-cli status                        device variables (status print)
//   lumeda-cli get VAR                       one variable, read by a status read
//   lumeda-cli set VAR VALUE                 writes a variable
//   lumeda-cli sync [INTERVAL]               sets the device clock (quick sync)
//   lumeda-cli control TYPE                  one control command
//   lumeda-cli param ID                      reads a device parameter
//   lumeda-cli eeprom-read [MASK] [-o FILE]  reads pages, renders the setup document
//   lumeda-cli eeprom-write SETUP.xml [--station ID] [--strict]
//                                            (checks the station first, as
//                                            lumeda-cli check does: its
//                                            warnings are logged; --strict
//                                            refuses to write when there are
//                                            any; a document of several
//                                            stations needs --station)
//   lumeda-cli download [--start A] [--size N] [--incremental]
//   lumeda-cli health                        acquisition, download and decoding
//   lumeda-cli key-mac [--serial N] [--key none|new|new-if-none] [--transactions DIR]
//   lumeda-cli http-test [--bench FILE] [--server HOST] [--url URL] [--http-port N]
//   lumeda-cli rfu FILE                      firmware update from a description file
//
// The link, given by options that every device command takes:
//   --port NAME       serial port: "COMn", "\\.\COMn" or a device path
//   --modem NUMBER    dial NUMBER through the Hayes modem on --port (login with --pin)
//   --tcp HOST:PORT   TCP; with --pin the device is logged in, without it not
//   --baud N          serial rate (default 38400)
//   --pin TEXT        login PIN, 1 to 4 characters (the login carries 4;
//                     modem: required)
//   --verbose N       the master's "verbose" setting (default 513: INFO lines
//                     and the status print)
//   --setup FILE      the setup file whose data folders are used (and
//                     created): PATH_DATA_BIN, PATH_DATA_XML and the status
//                     report folder PATH_STATUS_LOG; without it the default
//                     setup's folders
//   --bin DIR         folder of the download files (default: the setup's
//                     data bin folder)
//   --xml DIR         folder of the measures files (default: the setup's data
//                     xml folder)
//   --simulate        a substitute probe in this process instead of a device,
//                     on a simulated serial line named by --port ("COM1" when
//                     not given), directly or behind a substitute modem
//                     (--modem); not with --tcp
//
// Numbers are decimal, or hexadecimal with "0x". VAR is a variable name
// ("TIME", "ACQ_NEXT", "GSM_INTERVAL", ... with or without "VAR_") or its
// number (app/Cli_vocabulary.h); get takes the variables the status read
// covers. --port also takes the serial number of a USB serial adapter
// (app/Cli_ports.h): it names the port that adapter is on now; an unknown or
// ambiguous one is bad input.
//
// Output (app/Cli_output.h). Every log line of the run is the trace, on
// stderr (and in the daily log in "log" under the working directory); with
// --quiet only its error lines. When stderr is a terminal, a download, an
// EEPROM write or read and a firmware update draw a progress line there
// (app/Cli_progress.h). Standard output carries the results once the link
// is closed, as "NAME = value" lines or, with --json, one JSON object with
// the same names:
//   status        every variable read (times also with their date,
//                 SYSTEM_INFO in hexadecimal), ACQ_MODE_FAST, NVFLAGS
//   get           the variable
//   set           the variable as read back after the write
//   sync          TIME, ACQ_NEXT and GSM_NEXT as read back
//   param         PARAMETER (the id), DATA (its bytes in hexadecimal), and
//                 for 162 MAC_ADDRESS and DEV_EUI
//   download, health   DOWNLOAD_FILE and MEASURES_FILE (paths)
//   eeprom-read   the setup document itself (--json: SETUP_DOCUMENT), or
//                 with -o SETUP_FILE
//   key-mac       TRANSACTION_FILE
// A command that fails prints no results. The trace keeps its lines: sync
// logs "INFO  : schedule: ACQ_NEXT = <t> (<time>), GSM_NEXT = <t> (<time>),
// offset <s> s", download and health "INFO  : download file \"<path>\"" and
// "INFO  : measures file \"<path>\"", eeprom-read with -o "INFO  : setup
// document written to \"<path>\"".
//
// Exit code (the process's): 0 the operation ended with SEQUENCE_SUCCESS
// (rfu: the "<DONE>" ending; http-test: the exchange worked), 1 it failed
// (the link could not be opened, the operation was refused or ended with an
// error, a result file could not be written, an HTTP exchange failed, a
// firmware update ended otherwise, "<DONE - CHECK device>" included), 2
// malformed arguments or an unusable input file (a setup file, given to
// eeprom-write or with --setup, that cannot be read or whose configuration
// has errors, a missing station, a firmware file that cannot be read or
// fails its check, an unreadable bench file: one line on stderr, nothing
// is connected), 3 cancelled: SIGINT or SIGTERM (Ctrl-C) cancels the running
// operation through the master (a second one ends it at once), then the
// link is closed; an operation that does not succeed after an interrupt
// counts as cancelled. The codes are those of every lumeda-cli command
// (app/Cli_command.h).
//
// Failures are told in one line on stderr, "lumeda-cli <command>: <why>":
// the port or address that could not be opened with the system's reason
// ("cannot connect: port \"/dev/ttyUSB3\" does not exist (No such file or
// directory)", "... is busy: another program has it open (...)", "...
// cannot take 12345 baud: ...", "cannot connect: 10.0.0.5:5000 refused the
// connection (Connection refused)", "... not found (...)"), a login the
// device refused ("the device refused the login: wrong PIN ...") or left
// unanswered, the device command it refused or did not answer ("the device
// refused the parameter read (command 0x5D, argument 7, answer 0xF1) of
// \"read parameter 7\""), the HTTP status line or socket error of a failed
// exchange, a setup document's parser line and message.
//
// Each command function gets the arguments after the command name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Cli_vocabulary.h"
#include "sim/Probe_sim.h"

class Tmodem_sim;
class Tserial_resource;
class Tserial_sim_line;

int cli_status(int argc, char** argv);
int cli_get(int argc, char** argv);
int cli_set(int argc, char** argv);
int cli_sync(int argc, char** argv);
int cli_control(int argc, char** argv);
int cli_param(int argc, char** argv);
int cli_eeprom_read(int argc, char** argv);
int cli_eeprom_write(int argc, char** argv);
int cli_download(int argc, char** argv);
int cli_health(int argc, char** argv);
int cli_key_mac(int argc, char** argv);
int cli_http_test(int argc, char** argv);
int cli_rfu(int argc, char** argv);

// A substitute probe on a simulated serial line, for a program that runs
// without a device: the line's PC end is registered under `portName`, so a
// master whose link uses a Tserial_resource_sim worker reaches the probe by
// opening that port. With `throughModem` the probe sits behind a substitute
// Hayes modem on the line (the master then dials any number); otherwise the
// line is a direct cable.
//
// Needs an installed event loop for its whole life (the line and the probe
// run timers); loop thread only. Not copyable.
class Tcli_simulated_probe {
 public:
  // Flash content of a simulated probe, in bytes: small enough that a whole
  // download at 38400 baud takes a few seconds.
  static constexpr size_t kFlashSize = 8 * 1024;

  // Builds the line, the probe and its end of the line (opened at `baud`,
  // 0 meaning 38400; the modem, when there is one, works at that rate too).
  // `config` gives the probe's station, PIN, flash and firmware answers
  // (see defaultConfig). The probe's EEPROM holds a small configuration
  // (pages 0 and 6), so that reading it back shows a document.
  Tcli_simulated_probe(const char* portName, bool throughModem, uint32_t baud, const Tprobe_sim_config& config);
  ~Tcli_simulated_probe();

  Tcli_simulated_probe(const Tcli_simulated_probe&) = delete;
  Tcli_simulated_probe& operator=(const Tcli_simulated_probe&) = delete;

  // A probe configuration with the defaults of a simulated probe: flash of
  // kFlashSize bytes, block CRC reads answered.
  static Tprobe_sim_config defaultConfig();

  // False when the port name was already registered by another line (the
  // probe is then unreachable by that name).
  bool ready() const;
  Tprobe_sim& probe() { return *probe_; }

 private:
  std::unique_ptr<Tserial_sim_line> line_;      // the cable; its A end is the PC's port
  std::unique_ptr<Tmodem_sim> modem_;           // the modem on the B end (modem only)
  std::unique_ptr<Tserial_resource> devicePort_;  // the probe's B end (direct only)
  std::unique_ptr<Tprobe_sim> probe_;           // the substitute device
};

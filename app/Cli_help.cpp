/*
 * Holds the help entries of lumeda-cli's commands as one static table, builds every help text from
 * them, and decides whether an argument list asks for help. cli_help_request looks at the first
 * argument and picks the text: the version line, the command overview, the variable or control
 * list, or one command's help. It writes that text to standard output and sets the exit code.
 * cli_help_text lays out an entry's sections in a fixed order and adds the shared link options and
 * output note to device commands. The variable and control lists are read from the vocabulary
 * functions, and deviceVariableInfo marks which variables get can read.
 */
#include "app/Cli_help.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/Cli_vocabulary.h"
#include "device/Device_variables.h"

#ifndef LUMEDA_VERSION
// Used only when the build does not define the version. cli_version_text appends it to a
// std::string, so it must expand to a string literal or to something else that converts to const
// char*.
#define LUMEDA_VERSION "0.1"
#endif

namespace {

// ---------------------------------------------------------------------------
// Texts shared by the device commands
// ---------------------------------------------------------------------------

constexpr const char* kLinkOptions =
    "Link (every device command takes one of):\n"
    "  --port NAME       a serial port: COMn (numbers as `lumeda-cli ports` lists them), \\\\.\\COMn, a device\n"
    "                    path (/dev/ttyUSB0), or the serial number of a USB serial adapter (A50285BI), which\n"
    "                    keeps naming the same adapter after it is plugged in again\n"
    "  --modem NUMBER    dial NUMBER through the Hayes modem on --port, then log in with --pin\n"
    "  --tcp HOST:PORT   a TCP connection; with --pin the device is logged in, without it not\n"
    "  --simulate        a probe simulated in this process, no device needed: on a simulated line named by\n"
    "                    --port (COM1 when not given), directly or behind a simulated modem (--modem)\n"
    "Link settings and folders:\n"
    "  --baud N          serial rate (default 38400)\n"
    "  --pin TEXT        login PIN of 1 to 4 characters (needed with --modem)\n"
    "  --setup FILE      a setup file whose folders are used (and created): PATH_DATA_BIN, PATH_DATA_XML and\n"
    "                    the status report folder PATH_STATUS_LOG\n"
    "  --bin DIR         folder of download files (default: the setup's data bin folder)\n"
    "  --xml DIR         folder of measures files (default: the setup's data xml folder)\n"
    "Output:\n"
    "  --json            the results as one JSON object on standard output instead of NAME = value lines\n"
    "  --quiet           the trace on standard error keeps only its error lines (and no progress line)\n"
    "  --verbose N       trace setting: 1 INFO lines, +256 protocol traces, +512 the status print and\n"
    "                    connection traces, +1024 link traces (default 513)\n"
    "  --log-dir DIR     folder of the daily log files (default: log in the working folder)\n";

// Added just after the details of every device command, before its arguments and options.
constexpr const char* kOutputNote =
    "Standard output carries only the results; the trace (the log lines, also written to the daily log file)\n"
    "goes to standard error, with a progress line for long transfers when standard error is a terminal.\n";

// The exit status text of most device commands. http-test, rfu and production-test have their own
// text instead.
constexpr const char* kDeviceExit =
    "  0  the operation succeeded\n"
    "  1  it failed: the port or address could not be opened or reached, the login was refused, the device\n"
    "     refused the command or stopped answering, a result file could not be written\n"
    "  2  bad input: malformed arguments or an unusable input file; nothing is connected\n"
    "  3  cancelled: Ctrl-C (SIGINT) or SIGTERM cancels the operation, then the link is closed\n";

// ---------------------------------------------------------------------------
// The commands
// ---------------------------------------------------------------------------

constexpr Tcli_example kDecodeExamples[] = {
    {"lumeda-cli download --simulate --bin data_bin && lumeda-cli decode data_bin/download_*.bin",
     "download a simulated probe's flash, then decode the file again here", true, 0},
};
// Each example holds the command line, an optional note ("" prints no note line), whether it runs
// without a device, and the exit status it is expected to end with.
constexpr Tcli_example kMeasuresExamples[] = {
    {"lumeda-cli download --simulate --xml data_xml && lumeda-cli measures data_xml/*.xml",
     "the table of the measures file a download wrote", true, 0},
};
// The two string literals join into one argument, the whole frame in one quoted hex text. mbus
// also takes the bytes spread over several arguments.
constexpr Tcli_example kMbusExamples[] = {
    {"lumeda-cli mbus \"68 1B 1B 68 08 01 72 07 20 18 00 E6 1E 35 07 4C 00 00 00 0C 78 07 20 18 00 0C 16 69 02 00 "
     "00 96 16\"",
     "a water meter's answer", true, 0},
};
// Here each byte is a separate shell argument. The last byte is the signal strength byte the wmbus
// details mention.
constexpr Tcli_example kWmbusExamples[] = {
    {"lumeda-cli wmbus 14 44 E6 1E 78 56 34 12 01 07 00 00 7A 00 00 00 00 00 00 00 00 00 00 00 00 FF",
     "a telegram followed by its signal strength byte", true, 0},
};
constexpr Tcli_example kEncodeExamples[] = {
    {"lumeda-cli encode examples/setup.xml --station 2040 -o image.bin",
     "the EEPROM image an upload of station 2040 would write", true, 0},
};
constexpr Tcli_example kRenderExamples[] = {
    {"lumeda-cli encode examples/setup.xml -o image.bin && lumeda-cli render image.bin",
     "an image back to its setup document", true, 0},
};
constexpr Tcli_example kCheckExamples[] = {
    {"lumeda-cli check examples/setup.xml --station 2040", "what the configurer would change or drop", true, 0},
};
// The last two are marked not offline because they need a real device on COM3 or at a TCP address,
// so they are not run without one.
constexpr Tcli_example kStatusExamples[] = {
    {"lumeda-cli status --simulate", "", true, 0},
    {"lumeda-cli status --simulate --json", "the same for a script", true, 0},
    {"lumeda-cli status --port COM3", "a device on the third serial port", false, 0},
    {"lumeda-cli status --tcp 192.0.2.10:4001 --pin 7315", "a device reached over TCP, logged in", false, 0},
};
constexpr Tcli_example kGetExamples[] = {
    {"lumeda-cli get TIME --simulate", "", true, 0},
    {"lumeda-cli get MMS_PT --simulate --json --quiet", "", true, 0},
    {"lumeda-cli get STATION_ID --port A50285BI", "a device on the USB adapter with that serial number", false, 0},
};
constexpr Tcli_example kSetExamples[] = {
    {"lumeda-cli set GSM_INTERVAL 3600 --simulate", "prints GSM_INTERVAL = 3600 as read back", true, 0},
    {"lumeda-cli set ACQ_ENABLE 0 --port COM3", "switch a device's acquisitions off", false, 0},
};
constexpr Tcli_example kSyncExamples[] = {
    {"lumeda-cli sync 900 --simulate", "", true, 0},
    {"lumeda-cli sync 3600 --modem 0612345678 --port COM1 --pin 7315", "through a modem", false, 0},
};
constexpr Tcli_example kControlExamples[] = {
    {"lumeda-cli control 3 --simulate", "make an acquisition now", true, 0},
    {"lumeda-cli control 4 --port COM3", "transmit now", false, 0},
};
constexpr Tcli_example kParamExamples[] = {
    {"lumeda-cli param 162 --simulate", "the radio's MAC address and device EUI", true, 0},
};
constexpr Tcli_example kEepromReadExamples[] = {
    {"lumeda-cli eeprom-read -o probe.xml --simulate", "", true, 0},
    {"lumeda-cli eeprom-read 0x40 --simulate", "page 6 only, the document on standard output", true, 0},
    {"lumeda-cli eeprom-read -o probe.xml --tcp 192.0.2.10:4001 --pin 7315", "", false, 0},
};
constexpr Tcli_example kEepromWriteExamples[] = {
    {"lumeda-cli eeprom-write examples/setup.xml --station 2040 --simulate", "", true, 0},
    {"lumeda-cli eeprom-write examples/setup.xml --station 2040 --port COM3", "", false, 0},
};
constexpr Tcli_example kDownloadExamples[] = {
    {"lumeda-cli download --simulate --bin data_bin --xml data_xml", "", true, 0},
    {"lumeda-cli download --start 0x1000 --size 4096 --port COM3 --baud 115200", "a range of the flash", false, 0},
    {"lumeda-cli download --incremental --port COM3", "what came since the last incremental download", false, 0},
};
constexpr Tcli_example kHealthExamples[] = {
    {"lumeda-cli health --simulate --bin data_bin --xml data_xml", "", true, 0},
};
constexpr Tcli_example kKeyMacExamples[] = {
    {"lumeda-cli key-mac --serial 90817267 --key new-if-none --transactions records --simulate", "", true, 0},
};
constexpr Tcli_example kHttpTestExamples[] = {
    {"lumeda-cli http-test --server data.example.com --url /gprs/test.php --port COM3", "", false, 0},
    {"lumeda-cli http-test --bench examples/bench_settings.xml --port COM3", "the server of the bench settings",
     false, 0},
};
constexpr Tcli_example kRfuExamples[] = {
    {"lumeda-cli rfu examples/firmware.xml --simulate", "a short firmware into the simulated probe", true, 0},
    {"lumeda-cli rfu firmware.xml --port COM3", "", false, 0},
};
// The second example is expected to end with status 1, because the switched-on fault makes the
// device under test fail. The other two are expected to end with 0.
constexpr Tcli_example kProductionExamples[] = {
    {"lumeda-cli production-test 90817267 --simulate --sub-variant 1", "the whole test on the substitute bench",
     true, 0},
    {"lumeda-cli production-test 90817267 --simulate --fault weak-radio", "a faulty radio: the DUT fails", true,
     1},
    {"lumeda-cli production-test 90817267 --bench-settings examples/bench_settings.xml", "the real bench", false,
     0},
};
constexpr Tcli_example kPortsExamples[] = {
    {"lumeda-cli ports", "", true, 0},
    {"lumeda-cli ports --json", "", true, 0},
};
constexpr Tcli_example kHelpExamples[] = {
    {"lumeda-cli help vars", "", true, 0},
    {"lumeda-cli help controls", "", true, 0},
    {"lumeda-cli help download", "the same as lumeda-cli download --help", true, 0},
};

// Shared by the commands that read a file and write a result file. Only decode uses it here.
constexpr const char* kFileExit =
    "  0  done\n"
    "  1  the result file could not be written\n"
    "  2  bad input: malformed arguments or an unreadable or malformed input file\n";

// Used by mbus and wmbus, which only print. They have no status 1 because they write no file.
constexpr const char* kTextExit =
    "  0  done\n"
    "  2  bad input: malformed arguments or text that is not what the command reads\n";

// The fields follow Tcli_help's order: command, synopsis, summary, details, arguments, options,
// device flag, examples, exit status. The example arrays convert to spans with their sizes
// deduced. Absent sections are "", never null, because cli_help_text reads synopsis, details and
// note without a null check. Summaries start lower case and have no period, since cli_help_text
// capitalises the first letter and adds the period. cli_help returns the first entry with a
// matching name.
const Tcli_help kHelps[] = {
    {"decode", "FILE [-o DIR]", "decode a flash download file into a measures file",
     "Decodes the records of a download file (as download writes them: a header and the flash bytes, or the\n"
     "bare flash bytes) into a measures file in DIR (the current folder by default) and prints the measures\n"
     "file's path. An existing measures file is kept: the new one gets -1, -2, ... before its extension. An\n"
     "empty file, a header that does not parse and bare bytes in which no record decodes are refused.\n",
     "  FILE       the download file\n", "  -o DIR     folder of the measures file (created when missing)\n", false,
     kDecodeExamples, kFileExit},
    {"measures", "FILE", "print a measures file as a table",
     "Prints the data sets of a measures file as tab-separated rows: a header row (\"time\", \"iso\", then one\n"
     "column per value any set holds), then one row per set; \"-\" marks a value a set does not hold.\n",
     "  FILE       the measures file\n", "", false, kMeasuresExamples,
     "  0  done\n"
     "  2  bad input: malformed arguments or a file that is not a readable measures file\n"},
    {"mbus", "HEX", "decode one M-Bus long frame",
     "Prints the rendering of an M-Bus long frame given as hex text: pairs of hex digits, blanks allowed\n"
     "between bytes, over one or several arguments.\n",
     "  HEX        the frame's bytes\n", "", false, kMbusExamples, kTextExit},
    {"wmbus", "HEX", "summarise one wireless M-Bus telegram",
     "Prints the summary attributes of a wireless M-Bus telegram given as hex text; a byte after the\n"
     "telegram is its signal strength.\n",
     "  HEX        the telegram's bytes\n", "", false, kWmbusExamples, kTextExit},
    {"encode", "SETUP.xml [--station ID] [-o IMAGE.bin] [--strict]", "build the EEPROM image of a station, offline",
     "Builds the EEPROM image of a station of a setup file the way an upload does and prints its page dump;\n"
     "the encoder's log lines, and a WARNING line for every value it changes or drops (as check lists them),\n"
     "go to standard error. Nothing is connected.\n",
     "  SETUP.xml  the setup file\n",
     "  --station ID   the station with this id (default: the first one)\n"
     "  -o IMAGE.bin   write the 2048 image bytes to this file\n"
     "  --strict       refuse, writing nothing, when a value would be changed or dropped\n",
     false, kEncodeExamples,
     "  0  done\n"
     "  1  the encoder reported an error, or the image could not be written\n"
     "  2  bad input: malformed arguments, an unreadable setup file, a missing station, or with --strict a\n"
     "     value the encoder would change or drop\n"},
    {"render", "IMAGE.bin", "render an EEPROM image as a setup document",
     "Prints the setup document of a 2048-byte EEPROM image; what the document cannot show goes to standard\n"
     "error.\n",
     "  IMAGE.bin  the image\n", "", false, kRenderExamples,
     "  0  done\n"
     "  2  bad input: malformed arguments, or a file that cannot be read or is not 2048 bytes\n"},
    {"check", "SETUP.xml [--station ID]", "check a setup file before it is written to a device",
     "Encodes every station of the file (or the one whose id is ID) as an upload would and lists every value\n"
     "the configurer would change or drop: a key of the wrong length or with non-hex digits, a number out of\n"
     "range or not a number, an unknown keyword, a truncated list. One line each,\n"
     "\"WARNING : <file>:<line>: <ELEMENT> <attribute>=\"<value>\": <what happens>\", then one line per\n"
     "station checked, \"station <id>: <n> warnings\". Nothing is connected.\n",
     "  SETUP.xml  the setup file\n", "  --station ID   only the station with this id\n", false, kCheckExamples,
     "  0  no warnings\n"
     "  2  warnings, or bad input: malformed arguments, a file that cannot be read (the parser's line and\n"
     "     message), a missing station\n"},
    {"status", "LINK [--json]", "read the device status",
     "Reads the device's clock, schedules, counters and flash fill and prints each variable read as\n"
     "NAME = value (times with their date), or with --json as one object of numbers. The status report is\n"
     "written to the setup's status folder.\n",
     "", "", true, kStatusExamples, kDeviceExit},
    {"get", "VAR LINK [--json]", "read one device variable",
     "Reads the variable by a status read and prints NAME = value (times with their date, SYSTEM_INFO in\n"
     "hexadecimal), or with --json {\"NAME\":value}.\n",
     "  VAR        a variable the status read covers, by name (with or without VAR_) or number; see\n"
     "             `lumeda-cli help vars`\n",
     "", true, kGetExamples, kDeviceExit},
    {"set", "VAR VALUE LINK [--json]", "write one device variable",
     "Writes the variable, then reads it back and prints the value the device holds as NAME = value (or\n"
     "--json). A device that keeps another value than the one written is not an error: the read-back shows\n"
     "it.\n",
     "  VAR        a variable name (with or without VAR_) or number 0..255; see `lumeda-cli help vars`\n"
     "  VALUE      0..4294967295, decimal or 0x hexadecimal; times in seconds since 1970-01-01 UTC\n",
     "", true, kSetExamples, kDeviceExit},
    {"sync", "[INTERVAL] LINK [--json]", "set the device clock and place the schedules",
     "Sets the device clock when it is more than 10 s behind and places the next acquisition and\n"
     "transmission on the interval (900, 3600, 43200 or 86400 s; any other value only moves past times),\n"
     "then reads TIME, ACQ_NEXT and GSM_NEXT back and prints them.\n",
     "  INTERVAL   acquisition interval in seconds (default 0: only past times are moved)\n", "", true,
     kSyncExamples, kDeviceExit},
    {"control", "TYPE LINK", "send one control command",
     "Sends the control command TYPE (types 6 and 7 with the confirmation bytes the device requires).\n",
     "  TYPE       0..255; see `lumeda-cli help controls`\n", "", true, kControlExamples, kDeviceExit},
    {"param", "ID LINK [--json]", "read a device parameter",
     "Reads parameter ID and prints PARAMETER = ID and DATA = its bytes in hexadecimal; parameter 162, the\n"
     "radio's MAC address, also as MAC_ADDRESS and DEV_EUI.\n",
     "  ID         0..255\n", "", true, kParamExamples, kDeviceExit},
    {"eeprom-read", "[MASK] [-o FILE] LINK", "read the EEPROM configuration back as a setup document",
     "Reads the pages of MASK and renders them as a setup document: into FILE with -o, otherwise on standard\n"
     "output.\n",
     "  MASK       pages to read, bit 0 = page 0 .. bit 7 = page 7 (1..255, default 255)\n",
     "  -o FILE    write the document to FILE\n", true, kEepromReadExamples, kDeviceExit},
    {"eeprom-write", "SETUP.xml [--station ID] [--strict] LINK", "write a station's configuration and verify it",
     "Encodes the station's configuration (as encode does), writes every page that holds bytes, reads them\n"
     "back and compares, then writes the interval variables and applies the configuration. The setup file\n"
     "is read and checked before anything is connected: every value the configurer would change or drop is\n"
     "shown as a WARNING line (as check lists them).\n",
     "  SETUP.xml  the setup file\n",
     "  --station ID   the station with this id (needed when the file holds several)\n"
     "  --strict       refuse, writing nothing, when a value would be changed or dropped\n",
     true, kEepromWriteExamples, kDeviceExit},
    {"download", "[--start A] [--size N] [--incremental] LINK", "download the flash and decode it",
     "Copies the flash into a download file in the bin folder and decodes it into a measures file in the xml\n"
     "folder; prints DOWNLOAD_FILE = path and MEASURES_FILE = path.\n",
     "",
     "  --start A      first flash address (default 0)\n"
     "  --size N       bytes to copy (default: up to the device's fill pointer)\n"
     "  --incremental  from where the last incremental download ended, and move that mark on\n",
     true, kDownloadExamples, kDeviceExit},
    {"health", "LINK", "make an acquisition, download and decode it",
     "Makes the device acquire every input, downloads the new records and decodes them; prints\n"
     "DOWNLOAD_FILE = path and MEASURES_FILE = path.\n",
     "", "", true, kHealthExamples, kDeviceExit},
    {"key-mac", "[--serial N] [--key none|new|new-if-none] [--transactions DIR] LINK",
     "program the serial number and key, read the MAC address",
     "Writes the serial number and communication key into page 7, reads the radio's MAC address and writes\n"
     "the transaction record; prints TRANSACTION_FILE = path.\n",
     "",
     "  --serial N          serial number to write (default: none)\n"
     "  --key KIND          none (default), new (always a new key) or new-if-none (only when the device has\n"
     "                      no key)\n"
     "  --transactions DIR  folder of the transaction records\n",
     true, kKeyMacExamples, kDeviceExit},
    {"http-test", "[--bench FILE] [--server HOST] [--url URL] [--http-port N] LINK",
     "test the HTTP exchange with the data server",
     "Posts the HTTP test exchange to the data server. The server comes from --server or the bench settings\n"
     "file.\n",
     "",
     "  --bench FILE     bench settings file giving the server and URL\n"
     "  --server HOST    data server (takes precedence over the bench settings)\n"
     "  --url URL        path on the server\n"
     "  --http-port N    TCP port (default 80)\n",
     true, kHttpTestExamples,
     "  0  the exchange worked\n"
     "  1  it failed (the server's status line or the socket error is in the trace), or the link failed\n"
     "  2  bad input: malformed arguments or an unreadable bench file; nothing is connected\n"
     "  3  cancelled (Ctrl-C)\n"},
    {"rfu", "FILE LINK", "update a radio probe's firmware",
     "Programs the loader and the firmware of a firmware description file into the device. The whole file\n"
     "is checked before anything is sent.\n",
     "  FILE       the firmware description file\n", "", true, kRfuExamples,
     "  0  the update completed (<DONE>)\n"
     "  1  it failed, stalled, or ended with <DONE - CHECK device>\n"
     "  2  bad input: malformed arguments or a firmware file that fails its check; nothing is sent\n"
     "  3  cancelled (Ctrl-C)\n"},
    {"production-test",
     "SERIAL (--dut PORT --board PORT --meter PORT --receiver PORT | --bench-settings FILE | --simulate "
     "[--fault NAME]...) [--sub-variant N] [--transactions DIR] [--verbose N] [--quiet]",
     "run the production test of one probe on the test bench",
     "Opens the bench's four links, tests the device under test and prints every TESTER_* field as\n"
     "NAME = text, then \"Done with no error\", \"Done with error 0x<bits>\" or, when the test ended without a\n"
     "verdict, \"ERROR : the test ended without a verdict\". The trace goes to standard error.\n",
     "  SERIAL     the serial number of the device under test (its last digit is its check digit)\n",
     "  --dut, --board, --meter, --receiver PORT\n"
     "                      the links of the device under test, the bench board, the multimeter and the RF\n"
     "                      receiver (with --simulate: the names of the simulated lines)\n"
     "  --bench-settings FILE  the four ports from a bench settings file (DUT_PORT, BRISEL_PORT,\n"
     "                      METER_PORT, RECEIVER_PORT); a port option given as well takes precedence\n"
     "  --sub-variant N     the product: 0 (default) the common tests, 1..5 the bench's products\n"
     "  --transactions DIR  the folder of the transaction records\n"
     "  --verbose N         the master's trace setting (default 1)\n"
     "  --quiet             the trace keeps only its error lines\n"
     "  --simulate          against the substitute bench, on the program's virtual clock\n"
     "  --fault NAME        with --simulate: switch a fault of the substitute bench on (repeatable)\n"
     "  --real-time         with --simulate: at the bench's own pace\n",
     false, kProductionExamples,
     "  0  the device passed\n"
     "  1  it failed, the test ended without a verdict, or the bench could not be opened\n"
     "  2  bad input: a refused serial number (wrong check digit; nothing is sent) or malformed arguments\n"
     "  3  interrupted (Ctrl-C): the test is abandoned\n"},
    {"ports", "[--json]", "list the serial ports with their COM numbers",
     "One line per serial port: its COM number, device path and, for a USB adapter, product, serial number,\n"
     "maker and USB vendor:product ids. With --json one object {\"ports\":[...]}. The COM numbers, device\n"
     "paths and adapter serial numbers are what --port takes. LUMEDA_SYSFS_ROOT and LUMEDA_DEV_DIR point\n"
     "the listing at another sysfs tree and device folder.\n",
     "", "  --json     the ports as one JSON object\n", false, kPortsExamples,
     "  0  listed (nothing when there is no port)\n"
     "  2  an argument it does not take\n"},
    {"help", "[COMMAND | vars | controls]", "show help",
     "Without an argument: the list of commands. With a command: its help (as COMMAND --help). vars: the\n"
     "variables get and set take. controls: the control commands.\n",
     "", "", false, kHelpExamples,
     "  0  shown\n"
     "  2  unknown topic\n"},
};

// Adds a titled section only when it has text: a blank line, "Title:", then the body as it stands.
// Bodies are expected to end with their own line end, because nothing is added after them. A null
// or empty body adds nothing, not even the title.
void appendSection(std::string& out, const char* title, const char* body) {
  if (body == nullptr || *body == '\0') return;
  out += "\n";
  out += title;
  out += ":\n";
  out += body;
}

}  // namespace

// A span over the whole table, in table order, with its length taken from the array.
std::span<const Tcli_help> cli_helps() { return kHelps; }

// A linear, case-sensitive exact match on the command name. Null and unknown names give null. This
// function does not check whether the program actually has the command; cli_help_request's
// commandHelp does that.
const Tcli_help* cli_help(const char* command) {
  if (command == nullptr) return nullptr;
  for (const Tcli_help& help : kHelps) {
    if (std::strcmp(help.command, command) == 0) return &help;
  }
  return nullptr;
}

// Builds the layout in this order: usage line, summary, details, output note (device commands),
// Arguments, Options, link options (device commands), Examples, Exit status, and the --log-dir
// note (other commands). For "status" this gives "usage: lumeda-cli status LINK [--json]", then
// "Read the device status.", then the details.
std::string cli_help_text(const Tcli_help& help) {
  std::string out = "usage: lumeda-cli ";
  out += help.command;
  // An empty synopsis leaves no trailing blank after the command name.
  if (*help.synopsis != '\0') out += std::string(" ") + help.synopsis;
  out += "\n\n";
  std::string summary = help.summary;
  // Capitalises only the first character, so "read the device status" becomes "Read the device
  // status". The cast to unsigned char keeps toupper defined for bytes above 127.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out += summary + ".\n";
  if (*help.details != '\0') out += std::string("\n") + help.details;
  // Placed before the argument and option sections, so the note on standard output and standard
  // error comes right after the details.
  if (help.device) out += std::string("\n") + kOutputNote;
  appendSection(out, "Arguments", help.arguments);
  appendSection(out, "Options", help.options);
  // The shared link, folder and output options come after the command's own options. The Options
  // title is left out when the command has no options of its own.
  if (help.device) out += std::string("\n") + kLinkOptions;
  // The Examples heading is written whether or not the span holds any example.
  out += "\nExamples:\n";
  for (const Tcli_example& example : help.examples) {
    out += std::string("  ") + example.line + "\n";
    // A note goes on its own line, indented deeper than the command line it explains. Empty notes
    // add no line.
    if (*example.note != '\0') out += std::string("      ") + example.note + "\n";
  }
  appendSection(out, "Exit status", help.exitStatus);
  // Only non-device commands get this line, because kLinkOptions already lists --log-dir for
  // device commands.
  if (!help.device) out += "\nEvery command also takes --log-dir DIR, the folder of the daily log files.\n";
  return out;
}

// Lists the commands in the order of `commands`, which the caller supplies, not in table order.
// Names without a help entry are still listed.
std::string cli_usage_text(const std::vector<std::string>& commands) {
  std::string out =
      "usage: lumeda-cli COMMAND [ARGUMENTS]\n"
      "       lumeda-cli COMMAND --help     the help of one command\n"
      "       lumeda-cli --version\n"
      "commands:\n";
  for (const std::string& command : commands) {
    const Tcli_help* help = cli_help(command.c_str());
    std::string name = command;
    // Pads the name to 16 columns so the summaries line up. "production-test" (15 characters) gets
    // one blank. A name of 16 or more characters would run straight into its summary with no blank
    // between.
    if (name.size() < 16) name.resize(16, ' ');
    // A command that has no help entry shows only its padded name, followed by the line end.
    out += "  " + name + (help != nullptr ? help->summary : "") + "\n";
  }
  out +=
      "LINK (device commands): --port NAME | --modem NUMBER --port NAME --pin TEXT | --tcp HOST:PORT [--pin TEXT]\n"
      "      | --simulate; output: --json, --quiet; every command: --log-dir DIR\n"
      "`lumeda-cli help vars` lists the variables, `lumeda-cli help controls` the control commands.\n";
  return out;
}

// One line per entry of cli_variables(), in that function's order, below a header that explains
// names, numbers and which variables get reads.
std::string cli_variables_text() {
  std::string out =
      "Device variables: 32-bit values, by name (VAR_ prefix optional, any case) or number. get reads those\n"
      "marked \"get\" (the ones the status read covers); set writes any of them, or any number 0..255.\n"
      "Times are seconds since 1970-01-01 UTC.\n\n";
  for (const Tcli_variable& v : cli_variables()) {
    // 96 bytes hold the fixed columns. snprintf cuts a longer line short instead of overflowing,
    // and the meaning is appended separately so it is never cut.
    char line[96];
    // Columns: the name left-aligned in 22, the number right-aligned in 3, then "get" or blanks in
    // 4. "get" appears exactly when deviceVariableInfo knows the id, that is, when the status read
    // covers it.
    std::snprintf(line, sizeof line, "  %-22s %3u  %-4s ", v.name, static_cast<unsigned>(v.id),
                  deviceVariableInfo(v.id) != nullptr ? "get" : "");
    out += line;
    out += v.meaning;
    out += "\n";
  }
  return out;
}

std::string cli_controls_text() {
  std::string out = "Control commands (lumeda-cli control TYPE):\n\n";
  for (const Tcli_control& c : cli_controls()) {
    char line[16];
    // "%3u" right-aligns the type number. A type of 6 prints as "    6  " before its meaning.
    std::snprintf(line, sizeof line, "  %3u  ", static_cast<unsigned>(c.type));
    out += line;
    out += c.meaning;
    out += "\n";
  }
  return out;
}

// A single line, "lumeda-cli " followed by the version and a line end.
std::string cli_version_text() { return std::string("lumeda-cli ") + LUMEDA_VERSION + "\n"; }

// Returns true when it has handled the arguments, with code set to 0 (text shown) or 2 (bad
// topic). Returns false, printing nothing and leaving code as it was, when the caller should run
// the command itself. argv starts after the program name.
bool cli_help_request(int argc, char** argv, const std::vector<std::string>& commands, int& code) {
  // An empty argument list is not a help request.
  if (argc < 1 || argv[0] == nullptr) return false;
  // Writes the text to standard output, flushes it, sets code to 0 and returns true, so each
  // branch can end with `return print(...)`.
  auto print = [&code](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    code = 0;
    return true;
  };
  // The help of a command the program has.
  auto commandHelp = [&commands](const std::string& name) -> const Tcli_help* {
    // A name gets help only when it is in both the program's command list and the help table. A
    // table entry for a command the program lacks is treated like an unknown name.
    for (const std::string& command : commands) {
      if (command == name) return cli_help(name.c_str());
    }
    return nullptr;
  };
  // Only the first argument can be --version, --help, -h or help. Later --version arguments are
  // never looked at here.
  const std::string first = argv[0];
  if (first == "--version") return print(cli_version_text());
  if (first == "--help" || first == "-h") return print(cli_usage_text(commands));
  if (first == "help") {
    // "help" with no topic shows the same overview as --help.
    if (argc < 2 || argv[1] == nullptr) return print(cli_usage_text(commands));
    const std::string topic = argv[1];
    // "help --help" shows the help entry's own text. This is checked before the topic count, so
    // "help -h x" still shows it. The dereference relies on the table holding an entry named
    // "help".
    if (topic == "--help" || topic == "-h") return print(cli_help_text(*cli_help("help")));
    // Two or more topics are refused with status 2, and nothing goes to standard output.
    if (argc > 2) {
      std::fprintf(stderr, "lumeda-cli help: one topic at a time; usage: help [COMMAND | vars | controls]\n");
      code = 2;
      return true;
    }
    // "vars" and "controls" are checked before command names, so they always name these lists.
    if (topic == "vars") return print(cli_variables_text());
    if (topic == "controls") return print(cli_controls_text());
    if (const Tcli_help* help = commandHelp(topic)) return print(cli_help_text(*help));
    // Reached for any topic that is neither a list nor a command of the program, for example "help
    // foo".
    std::fprintf(stderr, "lumeda-cli help: no help on \"%s\"; lumeda-cli help lists the commands\n", topic.c_str());
    code = 2;
    return true;
  }
  // A first argument that is not a command of the program, such as a misspelt name, falls through
  // as no help request. The caller then reports it.
  const Tcli_help* help = commandHelp(first);
  if (help == nullptr) return false;
  // Scans every later argument without parsing any of them, so "get TIME --simulate -h" shows
  // get's help. --help also counts where another option expects a value, as in "--pin --help".
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return print(cli_help_text(*help));
  }
  // A known command without --help or -h: the command itself runs.
  return false;
}

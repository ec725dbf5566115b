/*
 * Implements the encode and render commands on top of Teeprom_configurer. Encode parses its
 * arguments, loads the setup XML, picks the station, and encodes it with a report attached. It
 * then applies --strict to that report, prints the page dump and, when asked, writes the image.
 * Render loads a file of exactly one image, copies it page by page into a configurer and prints
 * the document rendered from it. A scoped Tstdout_sink routes log lines while each command runs,
 * and its stream is switched so that only results reach stdout.
 */
#include "eeprom/Cli_eeprom.h"

#include <cstdio>
#include <cstring>

#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "core/Log.h"
#include "core/My_string.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_render.h"
#include "eeprom/Eeprom_report.h"
#include "eeprom/Station_encoding.h"

namespace {

// Shows log lines on a stream (stdout unless told otherwise) while a
// command runs.
class Tstdout_sink final : public Tlog_sink {
 public:
  // Installs itself as the log sink for its lifetime; the destructor removes it.
  explicit Tstdout_sink(FILE* stream = stdout) : stream_(stream) { setLogSink(this); }
  // Where the next lines go.
  void set_stream(FILE* stream) { stream_ = stream; }
  ~Tstdout_sink() override { setLogSink(nullptr); }
  Tstdout_sink(const Tstdout_sink&) = delete;
  Tstdout_sink& operator=(const Tstdout_sink&) = delete;

  void appendLine(const char* text) override {
    std::fputs(text, stream_);
    std::fputc('\n', stream_);
  }

 private:
  FILE* stream_;  // where the lines go
};

// Longest station PIN text kept from the setup file.
constexpr size_t kPinField = 32;

// Usage errors print the synopsis on stderr and give exit code 2.
int encodeUsage() {
  std::fprintf(stderr, "usage: lumeda-cli encode SETUP.xml [--station ID] [-o IMAGE.bin] [--strict]\n");
  return 2;
}

// The file is closed even when the write came up short; the result is false when opening, writing
// all n bytes or closing fails.
bool writeFile(const char* path, const uint8_t* bytes, size_t n) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes, 1, n, file) == n;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

TxmlNode* encode_station(TxmlNode* root, bool wanted, int32_t id) {
  TxmlNode* stations = nullptr;
  // Each STATIONS child replaces the one found before, so in the tests' setup only the second
  // STATIONS is searched.
  for (TxmlNode* child = myXMLdocument::firstChildElement(root); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    if (myXMLdocument::isNamed(child, "STATIONS")) stations = child;
  }
  for (TxmlNode* station = myXMLdocument::firstChildElement(stations); station != nullptr;
       station = myXMLdocument::nextSiblingElement(station)) {
    if (!myXMLdocument::isNamed(station, "STATION")) continue;
    if (!wanted || myXMLdocument::attributeInt(station, "id") == id) return station;
  }
  return nullptr;
}

int cli_encode(int argc, char** argv) {
  const char* setupPath = nullptr;
  const char* imagePath = nullptr;
  bool wanted = false;
  bool strict = false;
  int32_t wantedId = 0;
  // argv holds only the arguments after the command name, so scanning starts at index 0.
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--strict") == 0) {
      strict = true;
    } else if (std::strcmp(arg, "--station") == 0 && i + 1 < argc) {
      wanted = true;
      // A true result from parseInt means the text is not a number, as with "--station x"; a
      // --station with nothing after it falls through to the usage branch.
      if (parseInt(argv[++i], wantedId)) return encodeUsage();
    } else if (std::strcmp(arg, "-o") == 0 && i + 1 < argc) {
      imagePath = argv[++i];
    } else if (arg[0] != '-' && setupPath == nullptr) {
      setupPath = arg;
    } else {
      return encodeUsage();
    }
  }
  if (setupPath == nullptr) return encodeUsage();

  myXMLdocument setup;
  // A true result from loadFile means failure; the parser's message is shown.
  if (setup.loadFile(setupPath)) {
    std::fprintf(stderr, "lumeda-cli encode: unable to read \"%s\": %s\n", setupPath, setup.error().c_str());
    return 2;
  }
  TxmlNode* station = encode_station(setup.root(), wanted, wantedId);
  if (station == nullptr) {
    if (wanted) {
      std::fprintf(stderr, "lumeda-cli encode: no station with id %d in \"%s\"\n", wantedId, setupPath);
    } else {
      std::fprintf(stderr, "lumeda-cli encode: no station in \"%s\"\n", setupPath);
    }
    return 2;
  }

  // The encoder's log lines are the trace (stderr); the page dump is the
  // result (stdout).
  Tstdout_sink sink(stderr);
  // The PIN is cut to kPinField characters; the extra byte holds the terminator.
  char pin[kPinField + 1];
  copyTruncated(pin, myXMLdocument::attributeOrEmpty(station, "pin"), kPinField);
  uint8_t mode = Teeprom_configurer::kLegacySequences;
  if (myXMLdocument::attributeEquals(station, "version", "qdlg32")) {
    print_message2("INFO  : version 32");
    mode = Teeprom_configurer::kSequences32;
  }
  Teeprom_configurer configurer;
  // What the configurer changes or drops is told as it encodes.
  Tconfigure_report report;
  configurer.set_report(&report);
  const int result =
      configurer.configure_station(station, myXMLdocument::attributeInt(station, "id"), pin, mode);
  configurer.set_report(nullptr);
  if (result != 0) print_message2("ERROR : Erreur lors de la lecture du fichier de configuration ");
  // Warnings are logged even when the encoder failed, and before --strict is applied.
  log_configure_warnings(report, setupPath);
  if (strict && !report.empty()) {
    // stdout is flushed before the refusal is printed on stderr, so buffered output cannot appear
    // after it.
    std::fflush(stdout);
    std::fprintf(stderr, "lumeda-cli encode: refused (--strict): %zu value%s of station %d would be changed or dropped\n",
                 report.size(), report.size() == 1 ? "" : "s", myXMLdocument::attributeInt(station, "id"));
    return 2;
  }
  // Only the page dump goes to stdout; the sink returns to stderr straight after.
  sink.set_stream(stdout);
  configurer.dump_pages();
  sink.set_stream(stderr);
  std::fflush(stdout);

  // A failed write gives 1 even when encoding succeeded.
  if (imagePath != nullptr && !writeFile(imagePath, configurer.image(), EEPROM_IMAGE_SIZE)) {
    std::fprintf(stderr, "lumeda-cli encode: unable to write \"%s\"\n", imagePath);
    return 1;
  }
  return result != 0 ? 1 : 0;
}

int cli_render(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: lumeda-cli render IMAGE.bin\n");
    return 2;
  }
  Tmy_string bytes;
  if (bytes.loadFile(argv[0])) {
    std::fprintf(stderr, "lumeda-cli render: unable to read \"%s\"\n", argv[0]);
    return 2;
  }
  // A file of any other size is refused, the 2047-byte file of the tests included.
  if (bytes.length() != EEPROM_IMAGE_SIZE) {
    std::fprintf(stderr, "lumeda-cli render: \"%s\" holds %u bytes, an EEPROM image holds %zu\n", argv[0],
                 bytes.length(), EEPROM_IMAGE_SIZE);
    return 2;
  }
  Teeprom_configurer image;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    image.set_page_bytes(static_cast<uint8_t>(page), data + page * EEPROM_PAGE_SIZE, EEPROM_PAGE_SIZE);
  }
  Tmy_string text;
  {
    // What the document cannot show goes to stderr; stdout holds the
    // document alone.
    Tstdout_sink sink(stderr);
    // Rendering warnings reach stderr only while the sink exists; it is removed before the
    // document is written.
    render_setup_xml(image, text);
  }
  std::fwrite(text.data(), 1, text.length(), stdout);
  std::fflush(stdout);
  return 0;
}

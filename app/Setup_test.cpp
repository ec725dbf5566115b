/*
 * Tests Tsetup's reading of setup documents, the parsing of Tcomport and Tstation attributes,
 * folder creation and main_load_setup with GoogleTest. Most tests pass documents held in memory to
 * read_setup_text and pin the base folder with set_base_folder, so resolved paths do not depend on
 * the working directory. A capture object records the log lines printed while it lives, so tests
 * can check exact texts and counts. File-based tests write into a fresh temporary folder that is
 * removed at the end. The example tests load the documents found in the examples folder next to
 * the source folder.
 */
#include "app/Setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/Lib_cpp_os.h"
#include "core/Log_capture.h"

namespace {

// Collects the log lines printed while it exists; all() joins them for the
// failure messages.
class Tline_capture : public Tlog_capture {
 public:
  // Every captured line, each followed by a newline.
  std::string all() const {
    // Each line is followed by a newline, so a failure message shows one captured line per row.
    std::string text;
    for (const std::string& l : lines()) text += l + "\n";
    return text;
  }
};

// A fresh folder under the system's temporary folder, removed at the end.
class Ttemp_folder {
 public:
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder. On failure path stays
  // empty, and every test that uses the folder asserts it is non-empty before going on.
  Ttemp_folder() {
    char pattern[] = "/tmp/lumeda_setup_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made == nullptr ? std::string() : std::string(made);
  }
  ~Ttemp_folder() {
    // Removes the folder and everything written into it; nothing is done when creation failed.
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  // Creates or overwrites the file and returns its full path. The stream is a temporary, so the
  // file is closed at the end of the statement, before the path is used.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string file = path + "/" + name;
    std::ofstream(file) << text;
    return file;
  }

  std::string path;  // the folder, "" when it could not be made
};

// True only when stat succeeds and the entry is a directory, so a plain file at the path gives
// false.
bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder of this source file, where examples/ is found one level up.
std::string sourceFolder() {
  // __FILE__ is the path this source was compiled under. Without a '/' in it, "." is used and
  // examples are looked up relative to the working directory.
  std::string file = __FILE__;
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string examplePath(const char* name) { return sourceFolder() + "/../examples/" + name; }

// The first `count` bytes of a page of a station's image, as hex text.
std::string pageHex(const Tstation* station, unsigned page, size_t count) {
  // A null station or a page without bytes gives "". At most 256 bytes are formatted, as two
  // upper-case hex digits separated by single spaces; for example, bytes 0x0A and 0xFF give "0A
  // FF".
  std::string text;
  if (station == nullptr) return text;
  const uint8_t* bytes = station->configuration.page_bytes(page);
  if (bytes == nullptr) return text;
  char digits[4];
  for (size_t i = 0; i < count && i < 256; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

// The tests that use this base never create folders under it; it is only the text that relative
// paths are joined to.
const char* kBase = "/srv/lumeda-base";

}  // namespace

// Before any reading, the data folders hold the constructor's defaults and the log paths are
// empty. The base folder must equal the working directory, read again through currentDirectory,
// which returns false on success.
TEST(Setup, DefaultsBeforeAnyReading) {
  Tsetup setup;
  EXPECT_STREQ(setup.get_raw_path("PATH_DATA_BIN"), "c:\\korvalune\\data_bin");
  EXPECT_STREQ(setup.get_raw_path("PATH_DATA_XML"), "c:\\korvalune\\data_xml");
  EXPECT_EQ(std::string(setup.get_path("PATH_DATA_BIN")), mapPath("c:\\korvalune\\data_bin"));
  EXPECT_EQ(std::string(setup.get_path("PATH_DATA_XML")), mapPath("c:\\korvalune\\data_xml"));
  EXPECT_STREQ(setup.get_path("PATH_STATUS_LOG"), "");
  EXPECT_STREQ(setup.get_path("PATH_SETUP_LOG"), "");
  EXPECT_EQ(setup.first_station(), nullptr);
  EXPECT_EQ(setup.comports().count(), 0u);
  std::string cwd;
  ASSERT_FALSE(currentDirectory(cwd));
  EXPECT_EQ(std::string(setup.base_folder()), cwd);
}

// Lookup ignores case. Any other name, including a prefix of a known name, "" or null, gives ""
// and never a null pointer.
TEST(Setup, GetPathNamesIgnoreCaseAndUnknownNamesGiveEmpty) {
  Tsetup setup;
  setup.set_base_folder(kBase);
  ASSERT_EQ(setup.read_setup_text("<S><PATH_DATA_XML path='/x'/><PATH_SETUP_LOG path='/y'/></S>"), 0);
  EXPECT_STREQ(setup.get_path("path_data_xml"), "/x");
  EXPECT_STREQ(setup.get_path("Path_Setup_Log"), "/y");
  EXPECT_STREQ(setup.get_path("PATH_DATA"), "");
  EXPECT_STREQ(setup.get_path(""), "");
  EXPECT_STREQ(setup.get_path(nullptr), "");
  EXPECT_STREQ(setup.get_raw_path(nullptr), "");
}

// One path element read on its own, with the base folder kBase.
TEST(Setup, PathResolution) {
  // A drive letter maps to the home folder: both "c:\..." and "D:/..." texts land under home with
  // the letter dropped.
  const std::string home = homeDirectory();
  struct Case {
    const char* label;
    const char* element;   // the path element, as written in the document
    const char* name;      // path name for get_path
    std::string raw;       // raw text kept
    std::string resolved;  // folder of this system
  };
  const Case cases[] = {
      {"drive path", "<PATH_DATA_BIN path='c:\\korvalune\\bin'/>", "PATH_DATA_BIN", "c:\\korvalune\\bin",
       home + "/korvalune/bin"},
      {"drive path, forward slashes", "<PATH_DATA_XML path='D:/data/xml'/>", "PATH_DATA_XML", "D:/data/xml",
       home + "/data/xml"},
      {"POSIX absolute", "<PATH_DATA_BIN path='/var/lib/lumeda/bin'/>", "PATH_DATA_BIN", "/var/lib/lumeda/bin",
       "/var/lib/lumeda/bin"},
      {"leading backslash", "<PATH_DATA_XML path='\\srv\\xml'/>", "PATH_DATA_XML", "\\srv\\xml", "/srv/xml"},
      {"relative with backslashes", "<PATH_DATA_BIN path='data\\bin'/>", "PATH_DATA_BIN", "data\\bin",
       std::string(kBase) + "/data/bin"},
      {"relative", "<PATH_STATUS_LOG path='status'/>", "PATH_STATUS_LOG", "status", std::string(kBase) + "/status"},
      {"relative setup log", "<PATH_SETUP_LOG path='logs/setup'/>", "PATH_SETUP_LOG", "logs/setup",
       std::string(kBase) + "/logs/setup"},
      {"empty data path is the base folder", "<PATH_DATA_BIN path=''/>", "PATH_DATA_BIN", "", kBase},
      {"data path without attribute", "<PATH_DATA_XML/>", "PATH_DATA_XML", "", kBase},
      {"empty status log stays empty", "<PATH_STATUS_LOG path=''/>", "PATH_STATUS_LOG", "", ""},
      {"empty setup log stays empty", "<PATH_SETUP_LOG/>", "PATH_SETUP_LOG", "", ""},
      {"element name in lower case", "<path_data_bin path='/lower'/>", "PATH_DATA_BIN", "/lower", "/lower"},
  };
  // Each case gets a fresh holder, so no earlier path leaks in. The single element is wrapped in a
  // SETUP root.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tsetup setup;
    setup.set_base_folder(kBase);
    Tline_capture log;
    EXPECT_EQ(setup.read_setup_text((std::string("<SETUP>") + c.element + "</SETUP>").c_str()), 0);
    EXPECT_EQ(std::string(setup.get_raw_path(c.name)), c.raw);
    EXPECT_EQ(std::string(setup.get_path(c.name)), c.resolved);
    // The raw text is logged, then the resolved folder when there is one.
    const std::string rawLine = std::string(c.name) + " = \"" + c.raw + "\"";
    const std::string resolvedLine = std::string(c.name) + " = \"" + c.resolved + "\"";
    EXPECT_TRUE(log.has(rawLine)) << log.all();
    // A resolved folder gives two lines with the name prefix, raw then resolved. An empty log path
    // stops after the raw line, so it gives one.
    if (!c.resolved.empty()) {
      EXPECT_TRUE(log.has(resolvedLine)) << log.all();
      EXPECT_EQ(log.countPrefix(std::string(c.name) + " = "), 2u) << log.all();
    } else {
      EXPECT_EQ(log.countPrefix(std::string(c.name) + " = "), 1u) << log.all();
    }
  }
}

// Absoluteness is decided per element. In one document '/abs/bin' stays as written, while 'xml'
// becomes kBase + "/xml".
TEST(Setup, EachPathIsTestedForAbsolutenessOnItsOwn) {
  Tsetup setup;
  setup.set_base_folder(kBase);
  ASSERT_EQ(setup.read_setup_text("<SETUP><PATH_DATA_BIN path='/abs/bin'/><PATH_DATA_XML path='xml'/>"
                                  "<PATH_STATUS_LOG path='/abs/status'/><PATH_SETUP_LOG path='setup'/></SETUP>"),
            0);
  EXPECT_STREQ(setup.get_path("PATH_DATA_BIN"), "/abs/bin");
  EXPECT_EQ(std::string(setup.get_path("PATH_DATA_XML")), std::string(kBase) + "/xml");
  EXPECT_STREQ(setup.get_path("PATH_STATUS_LOG"), "/abs/status");
  EXPECT_EQ(std::string(setup.get_path("PATH_SETUP_LOG")), std::string(kBase) + "/setup");
}

// The second document names only PATH_DATA_XML. The three other slots come back empty in raw and
// resolved form, including the data bin that had a constructor default.
TEST(Setup, EveryReadingStartsFromEmptyPaths) {
  Tsetup setup;
  setup.set_base_folder(kBase);
  ASSERT_EQ(setup.read_setup_text("<SETUP><PATH_DATA_BIN path='/a'/><PATH_DATA_XML path='/b'/>"
                                  "<PATH_STATUS_LOG path='/c'/><PATH_SETUP_LOG path='/d'/></SETUP>"),
            0);
  ASSERT_EQ(setup.read_setup_text("<SETUP><PATH_DATA_XML path='/x'/></SETUP>"), 0);
  EXPECT_STREQ(setup.get_path("PATH_DATA_BIN"), "");
  EXPECT_STREQ(setup.get_raw_path("PATH_DATA_BIN"), "");
  EXPECT_STREQ(setup.get_path("PATH_DATA_XML"), "/x");
  EXPECT_STREQ(setup.get_path("PATH_STATUS_LOG"), "");
  EXPECT_STREQ(setup.get_path("PATH_SETUP_LOG"), "");
}

// A cut path would name another folder: it is refused and reported.
TEST(Setup, OverlongPathsAreRefusedNotCut) {
  // With kPathSize 512, longText has 512 characters and fitting has 511. "/" + longText (513) is
  // refused, while "/" + 510 'b' (511) just fits.
  const std::string longText(Tsetup::kPathSize, 'a');
  const std::string fitting(Tsetup::kPathSize - 1, 'b');
  struct Case {
    const char* label;
    std::string base;
    std::string path;
    int result;
  };
  // The third case passes the raw check (300 < 512), but the base's 301 characters and the raw's
  // 300 together exceed 512, so the joined folder is refused.
  const Case cases[] = {
      {"raw text too long", "/base", "/" + longText, Tsetup::kPathRefused},
      {"raw text that just fits", "/base", "/" + fitting.substr(1), 0},
      {"joined with the base folder too long", "/" + std::string(300, 'c'), std::string(300, 'd'),
       Tsetup::kPathRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tsetup setup;
    setup.set_base_folder(c.base.c_str());
    Tline_capture log;
    const std::string text = "<SETUP><PATH_DATA_BIN path='" + c.path + "'/><PATH_DATA_XML path='/ok'/></SETUP>";
    EXPECT_EQ(setup.read_setup_text(text.c_str()), c.result);
    // The PATH_DATA_XML element after a refused one is still read, so a refusal empties only its
    // own slot.
    EXPECT_STREQ(setup.get_path("PATH_DATA_XML"), "/ok");
    if (c.result != 0) {
      EXPECT_STREQ(setup.get_path("PATH_DATA_BIN"), "");
      EXPECT_EQ(log.countPrefix("ERROR : PATH_DATA_BIN path too long ("), 1u) << log.all();
    } else {
      // A fitting absolute text comes back unchanged, all 511 characters.
      EXPECT_EQ(std::string(setup.get_path("PATH_DATA_BIN")), c.path);
    }
  }
}

TEST(Setup, UnreadableInputLeavesTheContentInPlace) {
  struct Case {
    const char* label;
    const char* text;  // null: read a file that does not exist
  };
  const Case cases[] = {
      {"truncated document", "<SETUP><STATIONS><STATION id='5'>"},
      {"not XML", "PATH_DATA_BIN=/x"},
      {"empty text", ""},
      {"comment only", "<!-- nothing -->"},
      {"mismatched tags", "<SETUP><STATIONS></SETUP></STATIONS>"},
      {"missing file", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tsetup setup;
    setup.set_base_folder(kBase);
    // Each bad input follows this valid reading. The checks below show that its station, its COM
    // entry and its path all survive the failed one.
    ASSERT_EQ(setup.read_setup_text("<SETUP><PATH_DATA_BIN path='/keep'/><COMPORTS><COMPORT port='p'/></COMPORTS>"
                                    "<STATIONS><STATION id='7'/></STATIONS></SETUP>"),
              0);
    Tstation* before = setup.first_station();
    Tline_capture log;
    if (c.text != nullptr) {
      EXPECT_EQ(setup.read_setup_text(c.text), Tsetup::kUnreadable);
      EXPECT_TRUE(log.has("ERROR : unable to read string file correctly")) << log.all();
      // The "reading string setup file" line is printed only after parsing succeeds, so it must be
      // absent here.
      EXPECT_FALSE(log.has("      : reading string setup file "));
    } else {
      const std::string missing = std::string(kBase) + "/no/such/setup.xml";
      EXPECT_EQ(setup.read_setup_file(missing.c_str()), Tsetup::kUnreadable);
      EXPECT_TRUE(log.has("ERROR : unable to read \"" + missing + "\" file correctly")) << log.all();
    }
    // Comparing the pointer, and not only the id, shows the station object was not rebuilt.
    EXPECT_EQ(setup.first_station(), before);
    ASSERT_NE(setup.first_station(), nullptr);
    EXPECT_EQ(setup.first_station()->id, 7);
    EXPECT_EQ(setup.comports().count(), 1u);
    EXPECT_STREQ(setup.get_path("PATH_DATA_BIN"), "/keep");
  }
}

// A null file path appears as an empty name between the quotes of the error line.
TEST(Setup, NullArgumentsAreUnreadable) {
  Tsetup setup;
  Tline_capture log;
  EXPECT_EQ(setup.read_setup_text(nullptr), Tsetup::kUnreadable);
  EXPECT_EQ(setup.read_setup_file(nullptr), Tsetup::kUnreadable);
  EXPECT_TRUE(log.has("ERROR : unable to read string file correctly"));
  EXPECT_TRUE(log.has("ERROR : unable to read \"\" file correctly"));
}

TEST(Setup, ReadsAFileAndLogsItsName) {
  Ttemp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  // The root element's name is free: ANY_ROOT is read like SETUP.
  const std::string file = folder.write("s.xml", "<ANY_ROOT><STATIONS><STATION id='12'/></STATIONS></ANY_ROOT>");
  Tsetup setup;
  Tline_capture log;
  EXPECT_EQ(setup.read_setup_file(file.c_str()), 0);
  EXPECT_TRUE(log.has("      : reading setup file \"" + file + "\"")) << log.all();
  ASSERT_NE(setup.first_station(), nullptr);
  EXPECT_EQ(setup.first_station()->id, 12);
}

// Each list element replaces the list built by an earlier one of the same name. Only station 3 and
// entry c remain, and station 1 can no longer be found.
TEST(Setup, ALaterListElementReplacesTheEarlierList) {
  Tsetup setup;
  Tline_capture log;
  ASSERT_EQ(setup.read_setup_text("<SETUP>"
                                  "<STATIONS><STATION id='1'/><STATION id='2'/></STATIONS>"
                                  "<COMPORTS><COMPORT port='a'/><COMPORT port='b'/></COMPORTS>"
                                  "<STATIONS><STATION id='3'/></STATIONS>"
                                  "<COMPORTS><COMPORT port='c'/></COMPORTS>"
                                  "</SETUP>"),
            0);
  ASSERT_EQ(setup.stations().count(), 1u);
  EXPECT_EQ(setup.first_station()->id, 3);
  EXPECT_EQ(setup.stations().find_id(1), nullptr);
  ASSERT_EQ(setup.comports().count(), 1u);
  EXPECT_EQ(setup.comports().first()->port, "c");
}

TEST(Setup, ListsKeepDocumentOrderAndIgnoreForeignChildren) {
  Tsetup setup;
  Tline_capture log;
  // Only STATION and COMPORT children count, matched without case, so 'station' and 'comport' are
  // taken. OTHER, PORT and comments are skipped silently, while an unknown root child such as
  // STRAY logs a warning. at() past the end gives null.
  ASSERT_EQ(setup.read_setup_text("<SETUP><STATIONS><STATION id='9'/><!-- c --><OTHER id='1'/><station id='4'/>"
                                  "</STATIONS><COMPORTS><COMPORT port='x'/><PORT port='y'/><comport port='z'/>"
                                  "</COMPORTS><STRAY/></SETUP>"),
            0);
  ASSERT_EQ(setup.stations().count(), 2u);
  EXPECT_EQ(setup.stations().at(0)->id, 9);
  EXPECT_EQ(setup.stations().at(1)->id, 4);
  EXPECT_EQ(setup.stations().at(2), nullptr);
  ASSERT_EQ(setup.comports().count(), 2u);
  EXPECT_EQ(setup.comports().at(0)->port, "x");
  EXPECT_EQ(setup.comports().at(1)->port, "z");
  EXPECT_TRUE(log.has("WARNING : setup file, unknown element \"STRAY\" ignored")) << log.all();
}

TEST(Setup, ComportAttributes) {
  struct Case {
    const char* label;
    const char* element;
    uint8_t kind;
    int rate;
    const char* port;
    const char* description;
  };
  // No type or an unknown type gives kDirect, and type words ignore case. A rate that is missing,
  // not a number, zero or negative gives 38400.
  const Case cases[] = {
      {"no attributes", "<COMPORT/>", Tcomport::kDirect, 38400, "", ""},
      {"all attributes", "<COMPORT type='modem' port='/dev/ttyS1' description='Office' rate='9600'/>",
       Tcomport::kModem, 9600, "/dev/ttyS1", "Office"},
      {"type in upper case", "<COMPORT type='TCP' port='10.0.0.1:5000'/>", Tcomport::kTcp, 38400,
       "10.0.0.1:5000", ""},
      {"type in mixed case", "<COMPORT type='Lan' port='h:1'/>", Tcomport::kLan, 38400, "h:1", ""},
      {"direct", "<COMPORT type='direct' rate='115200'/>", Tcomport::kDirect, 115200, "", ""},
      {"unknown type", "<COMPORT type='usb' port='COM9'/>", Tcomport::kDirect, 38400, "COM9", ""},
      {"rate not a number", "<COMPORT rate='fast'/>", Tcomport::kDirect, 38400, "", ""},
      {"rate zero", "<COMPORT rate='0'/>", Tcomport::kDirect, 38400, "", ""},
      {"negative rate", "<COMPORT rate='-9600'/>", Tcomport::kDirect, 38400, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tsetup setup;
    ASSERT_EQ(setup.read_setup_text((std::string("<SETUP><COMPORTS>") + c.element + "</COMPORTS></SETUP>").c_str()),
              0);
    const Tcomport* entry = setup.comports().first();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, c.kind);
    EXPECT_EQ(entry->rate, c.rate);
    EXPECT_STREQ(entry->port_text(), c.port);
    EXPECT_STREQ(entry->description_text(), c.description);
  }
}

TEST(Setup, StationAttributes) {
  struct Case {
    const char* label;
    const char* element;
    int32_t id;
    const char* phone;
    const char* pin;
    const char* description;
    const char* display;
    bool version32;
  };
  // Only the version word qdlg32, in any case, sets version32, logs the INFO line and selects the
  // 32-bit sequence mode. An id is read up to its first non-digit, so '42x' gives 42.
  const Case cases[] = {
      {"no attributes", "<STATION/>", 0, "", "", "", "", false},
      {"all attributes",
       "<STATION id='1021' phone_nbr='+41215550123' pin='4711' description='Shaft 3' display_type='qdlg-12' "
       "version='qdlg32'/>",
       1021, "+41215550123", "4711", "Shaft 3", "qdlg-12", true},
      {"version word ignores case", "<STATION id='5' version='QDLG32'/>", 5, "", "", "", "", true},
      {"other version", "<STATION id='6' version='qdlg16'/>", 6, "", "", "", "", false},
      {"id with a bad character reads up to it", "<STATION id='42x'/>", 42, "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tsetup setup;
    Tline_capture log;
    ASSERT_EQ(setup.read_setup_text((std::string("<SETUP><STATIONS>") + c.element + "</STATIONS></SETUP>").c_str()),
              0);
    const Tstation* station = setup.first_station();
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->id, c.id);
    EXPECT_STREQ(station->phone_number_text(), c.phone);
    EXPECT_STREQ(station->pin_text(), c.pin);
    EXPECT_STREQ(station->description_text(), c.description);
    EXPECT_STREQ(station->display_type_text(), c.display);
    EXPECT_EQ(station->version32, c.version32);
    EXPECT_EQ(log.has("INFO  : version 32"), c.version32);
    EXPECT_EQ(station->configuration.sequence_mode(),
              c.version32 ? Teeprom_configurer::kSequences32 : Teeprom_configurer::kLegacySequences);
  }
}

TEST(Setup, TextsAreCutToTheirFieldSize) {
  // Station and COM texts of 400 characters are cut to their field size minus one, whereas a setup
  // path that is too long is refused.
  const std::string longText(400, 'x');
  const std::string text = "<SETUP><STATIONS><STATION phone_nbr='" + longText + "' pin='" + longText +
                           "' description='" + longText + "' display_type='" + longText +
                           "'/></STATIONS><COMPORTS><COMPORT port='" + longText + "' description='" + longText +
                           "'/></COMPORTS></SETUP>";
  Tsetup setup;
  ASSERT_EQ(setup.read_setup_text(text.c_str()), 0);
  const Tstation* station = setup.first_station();
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(station->phone_number.size(), Tstation::kPhoneSize - 1);
  EXPECT_EQ(station->pin.size(), Tstation::kPinSize - 1);
  EXPECT_EQ(station->description.size(), Tstation::kDescriptionSize - 1);
  EXPECT_EQ(station->display_type.size(), Tstation::kDisplayTypeSize - 1);
  const Tcomport* entry = setup.comports().first();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->port.size(), Tcomport::kPortSize - 1);
  EXPECT_EQ(entry->description.size(), Tcomport::kDescriptionSize - 1);
}

TEST(Setup, StationsCompileTheirOwnConfiguration) {
  Tsetup setup;
  Tline_capture log;
  // Each station compiles its own CONFIGURATION children into pages of its image, checked here as
  // hex text. Pages without any element have zero bytes.
  ASSERT_EQ(setup.read_setup_text("<SETUP><STATIONS>"
                                  "<STATION id='258' pin='4711'>"
                                  "<CONFIGURATION value='0'><ACQ_INTERVAL value='900'/></CONFIGURATION>"
                                  "<CONFIGURATION value='7'><STATION_ID/><PIN_CODE/></CONFIGURATION>"
                                  "</STATION>"
                                  "<STATION id='9' version='qdlg32'>"
                                  "<CONFIGURATION value='1'><ACQUISITION_SEQUENCE value='0'>"
                                  "<WAIT timeout='2'/><ACQ32 module='23' header='196' channel='103'/>"
                                  "</ACQUISITION_SEQUENCE></CONFIGURATION>"
                                  "</STATION>"
                                  "</STATIONS></SETUP>"),
            0)
      << log.all();
  const Tstation* first = setup.stations().at(0);
  const Tstation* second = setup.stations().at(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pageHex(first, 0, 6), "85 00 00 03 84 FF");
  EXPECT_EQ(first->configuration.page_byte_count(0), 6u);
  // STATION_ID and PIN_CODE take the station's id and PIN as defaults.
  EXPECT_EQ(pageHex(first, 7, 11), "82 00 00 01 02 83 34 37 31 31 FF");
  EXPECT_EQ(first->configuration.page_byte_count(1), 0u);
  // The second station has its own image, built with the 32-bit set.
  EXPECT_EQ(pageHex(second, 1, 8), "08 05 A2 57 04 67 00 FF");
  EXPECT_EQ(second->configuration.page_byte_count(0), 0u);
}

TEST(Setup, StationWithConfigurationErrorsIsKeptAndReported) {
  struct Case {
    const char* label;
    std::string station;  // the faulty station element
    int bits;             // configurer bits expected in the result
    const char* detail;   // a line the configurer logs, or null
  };
  std::string overflow = "<STATION id='2'><CONFIGURATION value='0'>";
  // Sixty interval elements are more than page 0 can hold, which gives the overflow case.
  for (int i = 0; i < 60; ++i) overflow += "<ACQ_INTERVAL value='1'/>";
  overflow += "</CONFIGURATION></STATION>";
  const Case cases[] = {
      {"unknown element", "<STATION id='2'><CONFIGURATION value='0'><BOGUS/></CONFIGURATION></STATION>",
       Teeprom_configurer::kRefused, "ERROR : Teeprom_configurer, unknown element \"BOGUS\""},
      {"32-bit operation in a legacy station",
       "<STATION id='2'><CONFIGURATION value='1'><ACQUISITION_SEQUENCE value='0'><ACQ32 module='1'/>"
       "</ACQUISITION_SEQUENCE></CONFIGURATION></STATION>",
       Teeprom_configurer::kRefused, "ERROR : Teeprom_configurer, unknown element \"ACQ32\""},
      {"page out of range", "<STATION id='2'><CONFIGURATION value='9'><STATION_ID/></CONFIGURATION></STATION>",
       Teeprom_configurer::kRefused, nullptr},
      {"page overflow", overflow, Teeprom_configurer::kOverflow,
       "ERROR : EEPROM configuration Overflow (configuration trop longue)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tsetup setup;
    Tline_capture log;
    // The faulty station sits between two good ones. Exactly one summary line is expected, so the
    // good stations add no error.
    const std::string text = "<SETUP><STATIONS><STATION id='1' description='good'/>" + c.station +
                             "<STATION id='3' description='after'>"
                             "<CONFIGURATION value='0'><ACQ_INTERVAL value='900'/></CONFIGURATION></STATION>"
                             "</STATIONS></SETUP>";
    const int result = setup.read_setup_text(text.c_str());
    EXPECT_NE(result, 0);
    // Masking lets other bits appear besides the expected one; only a nonzero result carrying that
    // bit is required.
    EXPECT_EQ(result & c.bits, c.bits);
    EXPECT_EQ(log.countPrefix("ERROR : Erreur lors de la lecture du fichier de configuration "), 1u) << log.all();
    EXPECT_TRUE(log.has("ERROR : Erreur lors de la lecture du fichier de configuration "));
    if (c.detail != nullptr) {
      EXPECT_TRUE(log.has(c.detail)) << log.all();
    }
    // Every station stays in the list, the faulty one included, and the
    // stations after it are still compiled.
    ASSERT_EQ(setup.stations().count(), 3u);
    EXPECT_NE(setup.stations().find_id(2), nullptr);
    EXPECT_EQ(pageHex(setup.stations().find_id(3), 0, 6), "85 00 00 03 84 FF");
  }
}

TEST(Setup, ErrorsOfSeveralStationsAreCombined) {
  Tsetup setup;
  Tline_capture log;
  // Sixty STATION_ID elements overflow page 7, while station 1's unknown NOPE element is refused.
  // The result is exactly the OR of both, with one summary line per station and both stations
  // kept.
  std::string overflow = "<STATION id='2'><CONFIGURATION value='7'>";
  for (int i = 0; i < 60; ++i) overflow += "<STATION_ID/>";
  overflow += "</CONFIGURATION></STATION>";
  const std::string text = "<SETUP><STATIONS><STATION id='1'><CONFIGURATION><NOPE/></CONFIGURATION></STATION>" +
                           overflow + "</STATIONS></SETUP>";
  EXPECT_EQ(setup.read_setup_text(text.c_str()), Teeprom_configurer::kRefused | Teeprom_configurer::kOverflow);
  EXPECT_EQ(log.countPrefix("ERROR : Erreur lors de la lecture du fichier de configuration "), 2u);
  EXPECT_EQ(setup.stations().count(), 2u);
}

TEST(Comport, KindTextsAndParsing) {
  struct Case {
    uint8_t kind;
    const char* text;
  };
  const Case cases[] = {{Tcomport::kDirect, "direct"}, {Tcomport::kModem, "modem"}, {Tcomport::kLan, "lan"},
                        {Tcomport::kTcp, "tcp"},       {4, "???"},                  {255, "???"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(Tcomport::kind_text(c.kind), c.text);
    uint8_t parsed = 99;
    EXPECT_EQ(Tcomport::parse_kind(c.text, parsed), c.kind <= Tcomport::kTcp);
    if (c.kind <= Tcomport::kTcp) {
      EXPECT_EQ(parsed, c.kind);
    }
  }
  uint8_t kind = Tcomport::kModem;
  EXPECT_FALSE(Tcomport::parse_kind(nullptr, kind));
  EXPECT_EQ(kind, Tcomport::kModem);
}

TEST(Comport, LoginAndNetworkKinds) {
  struct Case {
    uint8_t kind;
    bool network;
    bool login;
  };
  const Case cases[] = {{Tcomport::kDirect, false, false},
                        {Tcomport::kModem, false, true},
                        {Tcomport::kLan, true, false},
                        {Tcomport::kTcp, true, true}};
  // lan and tcp are network kinds, while modem and tcp need a login, so the two properties vary
  // independently and tcp has both.
  for (const Case& c : cases) {
    SCOPED_TRACE(Tcomport::kind_text(c.kind));
    const Tcomport entry(c.kind, 38400, "p");
    EXPECT_EQ(entry.is_network(), c.network);
    EXPECT_EQ(entry.needs_login(), c.login);
  }
}

TEST(Comport, SplitsAddressAndTcpPort) {
  struct Case {
    const char* port;
    const char* address;
    const char* tcpPort;
  };
  const Case cases[] = {
      {"192.0.2.10:5000", "192.0.2.10", "5000"},
      {"gateway.example.com:5001", "gateway.example.com", "5001"},
      {"192.0.2.10", "192.0.2.10", ""},  // no ':': the whole text is the address
      {"host:", "host", ""},
      {":5000", "", "5000"},
      {"", "", ""},
  };
  // The port text is split at ':' into address and TCP port; without ':' the whole text is the
  // address. Both outputs are always overwritten, even with "", as the "stale" starting values
  // show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    Tsetup setup;
    const std::string text = std::string("<SETUP><COMPORTS><COMPORT type='tcp' port='") + c.port +
                             "'/></COMPORTS></SETUP>";
    ASSERT_EQ(setup.read_setup_text(text.c_str()), 0);
    const Tcomport* entry = setup.comports().first();
    ASSERT_NE(entry, nullptr);
    std::string address = "stale";
    std::string tcpPort = "stale";
    entry->split_address(address, tcpPort);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(tcpPort, c.tcpPort);
  }
}

TEST(Setup, MakeFoldersCreatesEveryResolvedFolder) {
  Ttemp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  Tsetup setup;
  setup.set_base_folder(folder.path.c_str());
  // Relative paths with either separator resolve under the temporary base, and the empty setup log
  // path is skipped. Several levels such as data/xml/deep are created in one call.
  ASSERT_EQ(setup.read_setup_text("<SETUP><PATH_DATA_BIN path='data\\bin'/><PATH_DATA_XML path='data/xml/deep'/>"
                                  "<PATH_STATUS_LOG path='status'/><PATH_SETUP_LOG path=''/></SETUP>"),
            0);
  EXPECT_FALSE(setup.make_folders());
  EXPECT_TRUE(isFolder(folder.path + "/data/bin"));
  EXPECT_TRUE(isFolder(folder.path + "/data/xml/deep"));
  EXPECT_TRUE(isFolder(folder.path + "/status"));
  // Running it again on existing folders succeeds.
  EXPECT_FALSE(setup.make_folders());
}

TEST(Setup, MakeFoldersReportsAFolderThatCannotBeCreated) {
  Ttemp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  // A file named blocker stands where a folder is needed, so creating blocker/bin fails. The xml
  // folder is still created, so make_folders keeps going after a failure.
  folder.write("blocker", "a file where a folder should be");
  Tsetup setup;
  setup.set_base_folder(folder.path.c_str());
  ASSERT_EQ(setup.read_setup_text("<SETUP><PATH_DATA_BIN path='blocker/bin'/><PATH_DATA_XML path='xml'/></SETUP>"),
            0);
  Tline_capture log;
  EXPECT_TRUE(setup.make_folders());
  EXPECT_TRUE(log.has("ERROR : unable to create folder \"" + folder.path + "/blocker/bin\"")) << log.all();
  EXPECT_TRUE(isFolder(folder.path + "/xml"));
}

TEST(BenchSettings, ReadsEveryKnownElement) {
  Ttemp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  // Names match without case (win32_qds_url), METER_PORT without a value gives "", and OTHER is
  // ignored.
  const std::string file = folder.write("bench.xml",
                                        "<BENCH><WIN32_QDS_SERVER value='data.example.com'/>"
                                        "<win32_qds_url value='/upload'/><DUT_PORT value='/dev/ttyUSB0'/>"
                                        "<QDLG_PORT value='/dev/ttyUSB9'/><RECEIVER_PORT value='/dev/ttyUSB3'/>"
                                        "<METER_PORT/><BRISEL_PORT value='/dev/ttyUSB1'/>"
                                        "<OTHER value='x'/></BENCH>");
  Tbench_settings settings;
  settings.meter_port = "stale";
  Tline_capture log;
  EXPECT_EQ(main_load_setup(file.c_str(), settings), 0);
  EXPECT_EQ(settings.qds_server, "data.example.com");
  EXPECT_EQ(settings.qds_url, "/upload");
  EXPECT_EQ(settings.dut_port, "/dev/ttyUSB0");
  EXPECT_EQ(settings.qdlg_port, "/dev/ttyUSB9");
  EXPECT_EQ(settings.receiver_port, "/dev/ttyUSB3");
  EXPECT_EQ(settings.meter_port, "");
  EXPECT_EQ(settings.brisel_port, "/dev/ttyUSB1");
  EXPECT_TRUE(log.has("main_load_setup   load : " + file)) << log.all();
  EXPECT_TRUE(log.has("main_load_setup  WIN32_QDS_SERVER=data.example.com")) << log.all();
  EXPECT_TRUE(log.has("main_load_setup  WIN32_QDS_URL=/upload")) << log.all();
  EXPECT_TRUE(log.has("main_load_setup  METER_PORT=")) << log.all();
  // The load line also starts with the two-space prefix, so subtracting it leaves one line per
  // known element: seven.
  EXPECT_EQ(log.countPrefix("main_load_setup  ") - log.countPrefix("main_load_setup   load : "), 7u) << log.all();
}

TEST(BenchSettings, EmptyPathOrUnreadableFileClearsOnlyTheBenchPorts) {
  struct Case {
    const char* label;
    std::string path;
    int result;
  };
  const Case cases[] = {
      {"empty path", "", 0},
      {"missing file", "/nonexistent/lumeda/bench.xml", 1},
  };
  // Both cases clear the four bench ports and keep server, URL and qdlg port. An empty path
  // returns before logging anything, while a missing file logs the read error and returns 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tbench_settings settings;
    settings.qds_server = "server";
    settings.qds_url = "url";
    settings.qdlg_port = "qdlg";
    settings.dut_port = settings.meter_port = settings.receiver_port = settings.brisel_port = "old";
    Tline_capture log;
    EXPECT_EQ(main_load_setup(c.path.c_str(), settings), c.result);
    EXPECT_EQ(settings.dut_port, "");
    EXPECT_EQ(settings.meter_port, "");
    EXPECT_EQ(settings.receiver_port, "");
    EXPECT_EQ(settings.brisel_port, "");
    EXPECT_EQ(settings.qds_server, "server");
    EXPECT_EQ(settings.qds_url, "url");
    EXPECT_EQ(settings.qdlg_port, "qdlg");
    if (c.result != 0) {
      EXPECT_TRUE(log.has("ERROR : unable to read \"" + c.path + "\" file correctly")) << log.all();
    } else {
      EXPECT_EQ(log.size(), 0u) << log.all();
    }
  }
  Tbench_settings settings;
  EXPECT_EQ(main_load_setup(nullptr, settings), 0);
}

TEST(Examples, SetupFileLoadsWithoutErrors) {
  Tsetup setup;
  Tline_capture log;
  // The example setup file must load with no ERROR or WARNING line.
  EXPECT_EQ(setup.read_setup_file(examplePath("setup.xml").c_str()), 0) << log.all();
  EXPECT_EQ(log.countPrefix("ERROR"), 0u) << log.all();
  EXPECT_EQ(log.countPrefix("WARNING"), 0u) << log.all();

  // Every link kind is represented.
  bool kinds[4] = {false, false, false, false};
  for (size_t i = 0; i < setup.comports().count(); ++i) {
    const Tcomport* entry = setup.comports().at(i);
    ASSERT_NE(entry, nullptr);
    // kind is asserted to be at most kTcp before it indexes the four flags. Each network entry
    // must yield both an address and a TCP port.
    ASSERT_LE(entry->kind, Tcomport::kTcp);
    kinds[entry->kind] = true;
    if (entry->is_network()) {
      std::string address, tcpPort;
      entry->split_address(address, tcpPort);
      EXPECT_FALSE(address.empty());
      EXPECT_FALSE(tcpPort.empty());
    }
  }
  for (bool present : kinds) EXPECT_TRUE(present);

  // Every station holds a configuration, each written page ends with the
  // end marker.
  ASSERT_GE(setup.stations().count(), 3u);
  bool legacy = false, modern = false;
  for (size_t i = 0; i < setup.stations().count(); ++i) {
    const Tstation* station = setup.stations().at(i);
    ASSERT_NE(station, nullptr);
    SCOPED_TRACE(station->description);
    EXPECT_NE(station->id, 0);
    (station->version32 ? modern : legacy) = true;
    size_t pages = 0;
    // Only pages 0 to 7 are scanned, and each station needs bytes on at least two of them. Both
    // legacy and 32-bit stations must appear.
    for (unsigned page = 0; page < 8; ++page) {
      const size_t count = station->configuration.page_byte_count(page);
      if (count == 0) continue;
      ++pages;
      EXPECT_EQ(station->configuration.page_bytes(page)[count - 1], 0xFF) << "page " << page;
    }
    EXPECT_GE(pages, 2u);
  }
  EXPECT_TRUE(legacy);
  EXPECT_TRUE(modern);
}

TEST(Examples, DavLoraDocumentLoadsWithoutErrors) {
  Tsetup setup;
  Tline_capture log;
  EXPECT_EQ(setup.read_setup_file(examplePath("dav_lora_setup.xml").c_str()), 0) << log.all();
  EXPECT_EQ(log.countPrefix("ERROR"), 0u) << log.all();
  EXPECT_EQ(log.countPrefix("WARNING"), 0u) << log.all();
  ASSERT_EQ(setup.stations().count(), 1u);
  const Tstation* station = setup.first_station();
  EXPECT_EQ(station->id, 499);
  EXPECT_TRUE(station->version32);
  // Interval, the two filter blocks and the OTAA key as the device receives
  // them.
  EXPECT_EQ(pageHex(station, 0, 5), "84 45 07 00 02");
  uint32_t interval = 0;
  ASSERT_TRUE(station->configuration.find_value(0x85, interval));
  EXPECT_EQ(interval, 86400u);
  EXPECT_EQ(pageHex(station, 5, 12), "27 0A 01 01 C8 0A 04 00 C8 13 04 00");
  // Page 6 is searched for two byte runs anywhere in it, so the test does not fix their offsets.
  const std::string page6 = pageHex(station, 6, station->configuration.page_byte_count(6));
  EXPECT_NE(page6.find("0E 10 2B 7E 15 16 28 AE D2 A6 AB F7 15 88 09 CF 4F 3C"), std::string::npos) << page6;
  EXPECT_NE(page6.find("28 11 00 00 00 00 00 00 00 00 00 70 B3 D5 7E D0 00 12 34"), std::string::npos) << page6;
}

TEST(Examples, BenchSettingsFileGivesEveryValue) {
  Tbench_settings settings;
  Tline_capture log;
  EXPECT_EQ(main_load_setup(examplePath("bench_settings.xml").c_str(), settings), 0) << log.all();
  // Every one of the seven fields must be filled by the example bench file.
  for (const std::string* value : {&settings.qds_server, &settings.qds_url, &settings.dut_port, &settings.qdlg_port,
                                   &settings.receiver_port, &settings.meter_port, &settings.brisel_port}) {
    EXPECT_FALSE(value->empty());
  }
}

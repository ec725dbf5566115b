/*
 * Reads a setup document, chooses its stations and encodes each one as an upload would, keeping
 * only the report of what the configurer changes or drops. loadSetup and chooseStations print
 * their one stderr line through cli_bad_input before returning false, so callers only turn false
 * into exit 2. cli_check_setup_station serves other commands and takes exactly one station.
 * cli_check checks every chosen station and prints its warnings and a summary line. The encoded
 * image is discarded in both.
 */
#include "app/Cli_check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Cli_command.h"
#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_report.h"
#include "eeprom/Station_encoding.h"

namespace {

// "1021, 2040, 3105": the ids of the stations.
std::string stationIds(const std::vector<TxmlNode*>& stations) {
  // The separator goes only before the second and later ids, so a single station gives "7" with no
  // comma.
  std::string ids;
  for (TxmlNode* station : stations) {
    if (!ids.empty()) ids += ", ";
    ids += myXMLdocument::attributeOrEmpty(station, "id");
  }
  return ids;
}

// Loads the document; false after the error line.
bool loadSetup(const char* command, const std::string& path, myXMLdocument& document) {
  // loadFile reports failure with a true result, so false means the document loaded; error() then
  // carries the parser's line and message.
  if (!document.loadFile(path.c_str())) return true;
  cli_bad_input(command, "\"" + path + "\": " + document.error());
  return false;
}

// The stations to check: all, or the one asked for (null after the error
// line when it is missing).
bool chooseStations(const char* command, const std::string& path, TxmlNode* root, bool wanted, int32_t id,
                    std::vector<TxmlNode*>& chosen) {
  // A document without stations, such as a bare <SETUP/>, is refused before the wanted id is
  // looked at.
  const std::vector<TxmlNode*> stations = setup_stations(root);
  if (stations.empty()) {
    cli_bad_input(command, "no station in \"" + path + "\"");
    return false;
  }
  if (!wanted) {
    chosen = stations;
    return true;
  }
  // The first station whose id matches is taken; a later duplicate id is never chosen.
  for (TxmlNode* station : stations) {
    if (myXMLdocument::attributeInt(station, "id") == id) {
      chosen.push_back(station);
      return true;
    }
  }
  // Every id found is listed so the user can retry: asking for 8 in a document holding only 7 ends
  // in "(its stations: 7)".
  cli_bad_input(command, "no station with id " + std::to_string(id) + " in \"" + path + "\" (its stations: " +
                             stationIds(stations) + ")");
  return false;
}

}  // namespace

int cli_check_setup_station(const char* command, const std::string& path, bool wanted, int32_t id,
                            Tconfigure_report& report, int32_t& stationId) {
  myXMLdocument document;
  if (!loadSetup(command, path, document)) return kCliExitBadInput;
  std::vector<TxmlNode*> stations;
  if (!chooseStations(command, path, document.root(), wanted, id, stations)) return kCliExitBadInput;
  // Without --station every station was chosen, so a document of several is refused here; with
  // --station at most one is ever chosen.
  if (stations.size() > 1) {
    return cli_bad_input(command, "\"" + path + "\" holds " + std::to_string(stations.size()) + " stations (" +
                                      stationIds(stations) + "): choose one with --station ID");
  }
  Teeprom_configurer image;
  // The image exists only so the encoder fills the report; its bytes are dropped on return.
  encode_setup_station(stations.front(), image, &report);
  stationId = myXMLdocument::attributeInt(stations.front(), "id");
  return kCliExitOk;
}

int cli_check(int argc, char** argv) {
  constexpr const char* kUsage = "usage: check SETUP.xml [--station ID]";
  const char* path = nullptr;
  bool wanted = false;
  int32_t id = 0;
  for (int i = 0; i < argc; ++i) {
    // A null argument counts as empty and falls through to the usage error.
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    if (std::strcmp(arg, "--station") == 0) {
      // parseInt signals a bad number with true; a missing value is shown as "".
      if (i + 1 >= argc || argv[i + 1] == nullptr || parseInt(argv[i + 1], id)) {
        return cli_bad_input("check", std::string("--station takes a station id, got \"") +
                                          (i + 1 < argc && argv[i + 1] != nullptr ? argv[i + 1] : "") + "\"");
      }
      wanted = true;
      ++i;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return cli_bad_input("check", std::string("unknown option ") + arg);
    } else if (path == nullptr && arg[0] != '\0') {
      path = arg;
    } else {
      return cli_bad_input("check", kUsage);
    }
  }
  if (path == nullptr) return cli_bad_input("check", kUsage);

  myXMLdocument document;
  if (!loadSetup("check", path, document)) return kCliExitBadInput;
  std::vector<TxmlNode*> stations;
  if (!chooseStations("check", path, document.root(), wanted, id, stations)) return kCliExitBadInput;
  size_t total = 0;
  for (TxmlNode* station : stations) {
    // A fresh report and image for each station keep each count separate; total sums them.
    Tconfigure_report report;
    Teeprom_configurer image;
    encode_setup_station(station, image, &report);
    for (const Tconfigure_warning& warning : report.warnings()) {
      std::printf("WARNING : %s\n", Tconfigure_report::text(warning, path).c_str());
    }
    std::printf("station %s: %zu warning%s\n", myXMLdocument::attributeOrEmpty(station, "id"), report.size(),
                report.size() == 1 ? "" : "s");
    total += report.size();
  }
  // Flushed so the warnings come before the stderr total when both streams share one output.
  std::fflush(stdout);
  // Any warning fails with exit 2: stations with 0, 2 and 1 warnings give "3 values would be
  // changed or dropped".
  if (total == 0) return kCliExitOk;
  return cli_bad_input("check", "\"" + std::string(path) + "\": " + std::to_string(total) + " value" +
                                    (total == 1 ? "" : "s") + " would be changed or dropped");
}

// Tsetup: the installation as described by the user's setup document: the
// folders where measurement files and reports go, the COM entries by which
// devices can be reached and the stations with their configuration images.
//
// The document is XML; its root element may have any name (the program's
// own files use SETUP). Children of the root, in any order, element names
// compared without regard to case:
//   PATH_DATA_BIN   path=   folder of downloaded flash files
//   PATH_DATA_XML   path=   folder of decoded measures files
//   PATH_STATUS_LOG path=   folder of get-status reports (empty: no report)
//   PATH_SETUP_LOG  path=   folder kept for setup logs
//   COMPORTS        a list of COMPORT elements (see Tcomport::read_element)
//   STATIONS        a list of STATION elements (see Tstation::read_element)
// Other elements are ignored with a warning line.
//
// Paths. Every path is kept twice: the raw text of the document and the
// resolved folder of this system. A raw text that is absolute ("c:\x",
// "/x", "\x") resolves to mapPath(text) (a drive letter stands for the
// user's home folder, backslashes become '/'); a relative one is joined to
// the base folder (the working directory when the holder was built). The
// status and setup log paths resolve only when not empty. A path, raw or
// resolved, must fit its field (kPathSize bytes with the terminating NUL);
// a longer one is refused rather than cut, because a cut path names another
// folder: it is logged, left empty and reported in the result.
//
// Log lines (exact texts):
//   "      : reading setup file \"<path>\""
//   "ERROR : unable to read \"<path>\" file correctly"
//   "      : reading string setup file "
//   "ERROR : unable to read string file correctly"
//   "PATH_DATA_BIN = \"<raw>\"" then the same format with the resolved path
//   (likewise PATH_DATA_XML, PATH_STATUS_LOG, PATH_SETUP_LOG)
//   "INFO  : version 32"       (a station using the 32-bit sequence set)
//   "ERROR : Erreur lors de la lecture du fichier de configuration "
//   "ERROR : <NAME> path too long (<n> characters)"
//   "ERROR : unable to create folder \"<path>\""
//   "WARNING : setup file, unknown element \"<name>\" ignored"
//
// Ownership. The holder owns its stations and COM entries. Every successful
// reading (read_setup_file, read_setup_text) destroys the previous ones, so
// pointers obtained before it become invalid; a reading that fails to parse
// changes nothing. Not thread-safe: used on the loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Comports.h"
#include "app/Stations.h"
#include "core/Lib_xml.h"

class Tsetup {
 public:
  // Path fields, NUL included: a path of kPathSize characters or more is
  // refused.
  static constexpr size_t kPathSize = 512;

  // Result bits of read_setup_file, read_setup_text and parse_document
  // (0 = correct). Station configuration errors add the configurer's bits
  // (Teeprom_configurer::kRefused 0x01, kOverflow 0x02).
  static constexpr int kUnreadable = 0x01;   // file or text not loaded, or not XML
  static constexpr int kPathRefused = 0x01;  // a path did not fit its field

  // Base folder := the current working directory (empty if unknown); raw
  // data bin and data xml paths "c:\korvalune\data_bin" and
  // "c:\korvalune\data_xml" with their mapped folders; empty log paths; no
  // stations, no COM entries. Logs nothing.
  Tsetup();

  Tsetup(const Tsetup&) = delete;
  Tsetup& operator=(const Tsetup&) = delete;

  // Loads the XML file at path and parses it (see parse_document). When the
  // file cannot be read or is not XML with a root element, logs "ERROR :
  // unable to read \"<path>\" file correctly" and returns kUnreadable,
  // leaving the current paths, stations and entries untouched. A null path
  // is treated as unreadable ("" in the line).
  int read_setup_file(const char* path);

  // The same for a document held in memory (null: unreadable).
  int read_setup_text(const char* text);

  // Replaces the content with the document under root: empties both lists
  // and the eight paths, then reads the root's children in document order
  // (a later COMPORTS or STATIONS replaces the list built by an earlier
  // one). Every station is kept even when its configuration has errors.
  // Returns 0 when every path was accepted and every station configuration
  // built without error, otherwise the OR of the error bits. A null root
  // empties the content and returns 0.
  int parse_document(TxmlNode* root);

  // Creates (all levels) the resolved data bin and data xml folders, and
  // the resolved status log and setup log folders when not empty. Returns
  // true when a folder could not be created (each failure logged); false
  // when all exist afterwards.
  bool make_folders() const;

  // The resolved path for "PATH_DATA_BIN", "PATH_DATA_XML",
  // "PATH_STATUS_LOG" or "PATH_SETUP_LOG" (case ignored); "" for any other
  // name or null. Never null; valid until the next reading.
  const char* get_path(const char* name) const;

  // The same names, giving the raw text of the document.
  const char* get_raw_path(const char* name) const;

  // The first station, or null when there is none.
  Tstation* first_station() const { return stations_.first(); }

  // The lists, in document order.
  const Tstations& stations() const { return stations_; }
  const Tcomports& comports() const { return comports_; }

  // The folder that relative paths are joined to.
  const char* base_folder() const { return base_folder_.c_str(); }
  // Replaces the base folder (null: ""); used by tests and by callers that
  // resolve against another folder. Already resolved paths are kept.
  void set_base_folder(const char* folder);

 private:
  // Index of a path in the arrays below.
  enum Path_index { kBin = 0, kXml = 1, kStatusLog = 2, kSetupLog = 3, kPathCount = 4 };

  // The index for a path name (case ignored), or -1.
  static int path_index(const char* name);
  // Reads a PATH_* element into slot index; returns 0 or kPathRefused.
  int read_path(TxmlNode* element, int index);
  // Replaces the COM list with the COMPORT children of element.
  void read_comports(TxmlNode* element);
  // Replaces the station list with the STATION children of element; returns
  // the OR of the stations' configuration results.
  int read_stations(TxmlNode* element);

  std::string base_folder_;                 // folder that relative paths are joined to
  std::string raw_path_[kPathCount];        // path texts as written in the document
  std::string resolved_path_[kPathCount];   // folders of this system
  Tstations stations_;                      // owned stations, document order
  Tcomports comports_;                      // owned COM entries, document order
};

// Ports and server of the production bench and of the HTTP test, read from
// the bench settings file. Empty texts when not given.
struct Tbench_settings {
  std::string qds_server;     // WIN32_QDS_SERVER: host of the HTTP test
  std::string qds_url;        // WIN32_QDS_URL: URL of the HTTP test
  std::string dut_port;       // DUT_PORT: link of the device under test
  std::string qdlg_port;      // QDLG_PORT: port connected at start-up in variants 8 and 9
  std::string receiver_port;  // RECEIVER_PORT: RF receiver link
  std::string meter_port;     // METER_PORT: multimeter link
  std::string brisel_port;    // BRISEL_PORT: bench board link
};

// Reads the bench settings file at path into settings. DUT_PORT,
// METER_PORT, RECEIVER_PORT and BRISEL_PORT are cleared first. An empty or
// null path reads nothing (returns 0). Otherwise logs
// "main_load_setup   load : <path>" and, for each known child of the root
// (names compared without regard to case), stores its "value" attribute
// ("" when missing) and logs "main_load_setup  <NAME>=<value>"; unknown
// children are ignored. A file that cannot be loaded logs "ERROR : unable
// to read \"<path>\" file correctly" and returns 1 with the other values
// unchanged.
int main_load_setup(const char* path, Tbench_settings& settings);

/*
 * Reads the user's setup document into a Tsetup holder, and a bench settings file into
 * Tbench_settings. A reading loads the XML from a file or a text, then parse_document empties
 * every path and both lists and dispatches each root child by name to read_path, read_comports or
 * read_stations, OR-ing the error bits they return. Paths are kept both as raw text and as a
 * folder resolved against base_folder_, which the constructor takes from the working directory;
 * make_folders later creates the resolved folders. main_load_setup does not use Tsetup: it fills a
 * settings struct from a fixed table of element names.
 */
#include "app/Setup.h"

#include <strings.h>

#include <memory>
#include <vector>

#include "core/Lib_cpp_os.h"
#include "core/Log.h"

namespace {

// Element names of the four paths, by path index.
constexpr const char* kPathNames[] = {"PATH_DATA_BIN", "PATH_DATA_XML", "PATH_STATUS_LOG", "PATH_SETUP_LOG"};

// Default raw texts of the two data folders. The constructor stores them with their mapped
// folders, so get_path already gives data folders before any reading, while the two log paths
// start empty.
constexpr const char* kDefaultBin = "c:\\korvalune\\data_bin";
constexpr const char* kDefaultXml = "c:\\korvalune\\data_xml";

// Case-insensitive equality that is false when either text is null, so a null element name matches
// no path or list name, and path_index gives -1 for it.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// The folder of this system for a path text: an absolute text is mapped, a
// relative one is mapped and joined to base (an empty one gives base).
std::string resolvePath(const std::string& base, const std::string& raw) {
  // Absoluteness is tested on the raw text, not on the mapped one. A drive or backslash text such
  // as "c:\x" counts as absolute and is returned mapped, with no base folder.
  const std::string mapped = mapPath(raw.c_str());
  if (isAbsolutePath(raw.c_str())) return mapped;
  if (mapped.empty()) return base;
  // Room for both texts, one separator and the NUL, so joinPath never
  // refuses; the caller checks the length of the result.
  std::vector<char> buffer(base.size() + mapped.size() + 3);
  // Example: base "/b" and raw "data\bin" map to "data/bin", the buffer gets 2 + 8 + 3 = 13 bytes
  // and the joined result is "/b/data/bin".
  joinPath(buffer.data(), buffer.size(), base.c_str(), mapped.c_str());
  return std::string(buffer.data());
}

}  // namespace

Tsetup::Tsetup() {
  // currentDirectory returns nonzero on failure; the test asserts false on success. base_folder_
  // is then cleared, so relative paths are joined to an empty base.
  if (currentDirectory(base_folder_)) base_folder_.clear();
  raw_path_[kBin] = kDefaultBin;
  raw_path_[kXml] = kDefaultXml;
  resolved_path_[kBin] = mapPath(kDefaultBin);
  resolved_path_[kXml] = mapPath(kDefaultXml);
}

int Tsetup::read_setup_file(const char* path) {
  myXMLdocument document;
  // Null is checked before loadFile, so loadFile is never given a null path. A nonzero result from
  // loadFile means failure, and returning before parse_document is what leaves the earlier content
  // untouched.
  if (path == nullptr || document.loadFile(path)) {
    print_message2("ERROR : unable to read \"%s\" file correctly", path == nullptr ? "" : path);
    return kUnreadable;
  }
  print_message2("      : reading setup file \"%s\"", path);
  return parse_document(document.root());
}

int Tsetup::read_setup_text(const char* text) {
  myXMLdocument document;
  if (text == nullptr || document.parseText(text)) {
    print_message2("ERROR : unable to read string file correctly");
    return kUnreadable;
  }
  print_message2("      : reading string setup file ");
  return parse_document(document.root());
}

int Tsetup::parse_document(TxmlNode* root) {
  // Everything is emptied first. A path element missing from this document then reads as ""
  // afterwards; it keeps neither an earlier value nor the constructor's default.
  stations_.clear();
  comports_.clear();
  for (int i = 0; i < kPathCount; ++i) {
    raw_path_[i].clear();
    resolved_path_[i].clear();
  }

  int result = 0;
  for (TxmlNode* child = myXMLdocument::firstChildElement(root); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    const char* name = myXMLdocument::name(child);
    const int index = path_index(name);
    // Path names are tried before the list names. An unknown child only logs a warning and adds no
    // bit, and read_comports adds no bit either.
    if (index >= 0) {
      result |= read_path(child, index);
    } else if (sameName(name, "COMPORTS")) {
      read_comports(child);
    } else if (sameName(name, "STATIONS")) {
      result |= read_stations(child);
    } else {
      print_message2("WARNING : setup file, unknown element \"%s\" ignored", name);
    }
  }
  return result;
}

int Tsetup::path_index(const char* name) {
  for (int i = 0; i < kPathCount; ++i) {
    if (sameName(name, kPathNames[i])) return i;
  }
  return -1;
}

int Tsetup::read_path(TxmlNode* element, int index) {
  // Both slots are emptied before any check, so a refused path, raw and resolved, reads as ""
  // afterwards.
  if (index < 0 || index >= kPathCount) return 0;
  const char* label = kPathNames[index];
  const std::string raw = myXMLdocument::attributeOrEmpty(element, "path");
  raw_path_[index].clear();
  resolved_path_[index].clear();
  // With kPathSize 512, a 511-character raw text passes and a 512-character one is refused before
  // it is resolved.
  if (raw.size() >= kPathSize) {
    print_message2("ERROR : %s path too long (%d characters)", label, static_cast<int>(raw.size()));
    return kPathRefused;
  }
  raw_path_[index] = raw;
  print_message2("%s = \"%s\"", label, raw.c_str());

  // An empty log path means "no such files"; the data folders always
  // resolve (an empty text gives the base folder).
  if ((index == kStatusLog || index == kSetupLog) && raw.empty()) return 0;

  // A relative text can pass the raw check and still be refused here: a 301-character base and a
  // 300-character raw text together already exceed 512 characters.
  std::string resolved = resolvePath(base_folder_, raw);
  if (resolved.size() >= kPathSize) {
    print_message2("ERROR : %s path too long (%d characters)", label, static_cast<int>(resolved.size()));
    return kPathRefused;
  }
  resolved_path_[index] = std::move(resolved);
  print_message2("%s = \"%s\"", label, resolved_path_[index].c_str());
  return 0;
}

void Tsetup::read_comports(TxmlNode* element) {
  // Emptying here means a later COMPORTS element replaces the entries of an earlier one. Children
  // with other names, and comments, are skipped.
  comports_.clear();
  for (TxmlNode* child = myXMLdocument::firstChildElement(element); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    if (!sameName(myXMLdocument::name(child), "COMPORT")) continue;
    auto entry = std::make_unique<Tcomport>();
    entry->read_element(child);
    comports_.append(std::move(entry));
  }
}

int Tsetup::read_stations(TxmlNode* element) {
  stations_.clear();
  int result = 0;
  for (TxmlNode* child = myXMLdocument::firstChildElement(element); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    if (!sameName(myXMLdocument::name(child), "STATION")) continue;
    auto station = std::make_unique<Tstation>();
    // Each station builds its own configuration image in read_element. Nonzero bits are OR-ed, so
    // a refused station and an overflowing one give kRefused | kOverflow together.
    const int stationResult = station->read_element(child);
    if (stationResult != 0) {
      print_message2("ERROR : Erreur lors de la lecture du fichier de configuration ");
      result |= stationResult;
    }
    // Kept even when its configuration has errors: the user still sees
    // and can connect to the station.
    stations_.append(std::move(station));
  }
  return result;
}

bool Tsetup::make_folders() const {
  // A failure does not stop the loop, so later folders are still created. makeDirectories returns
  // nonzero on failure, and unset log folders, whose resolved text is empty, are skipped.
  bool failed = false;
  for (int i = 0; i < kPathCount; ++i) {
    const std::string& folder = resolved_path_[i];
    if (folder.empty()) continue;
    if (makeDirectories(folder.c_str())) {
      print_message2("ERROR : unable to create folder \"%s\"", folder.c_str());
      failed = true;
    }
  }
  return failed;
}

const char* Tsetup::get_path(const char* name) const {
  const int index = path_index(name);
  // The pointer is the slot's string buffer, valid until the next reading changes that slot. An
  // unknown or null name gives a static empty text.
  return index < 0 ? "" : resolved_path_[index].c_str();
}

const char* Tsetup::get_raw_path(const char* name) const {
  const int index = path_index(name);
  return index < 0 ? "" : raw_path_[index].c_str();
}

void Tsetup::set_base_folder(const char* folder) { base_folder_ = folder == nullptr ? "" : folder; }

int main_load_setup(const char* path, Tbench_settings& settings) {
  // Only the four bench ports are cleared. qds_server, qds_url and qdlg_port keep their earlier
  // values when the path is empty, the file is missing or it lacks them.
  settings.dut_port.clear();
  settings.meter_port.clear();
  settings.receiver_port.clear();
  settings.brisel_port.clear();
  if (path == nullptr || path[0] == '\0') return 0;

  print_message2("main_load_setup   load : %s", path);
  myXMLdocument document;
  if (document.loadFile(path)) {
    print_message2("ERROR : unable to read \"%s\" file correctly", path);
    return 1;
  }

  // Each known element name maps to a pointer to the member it fills, so one loop serves all seven
  // keys. The search stops at the first matching key.
  struct Key {
    const char* name;
    std::string Tbench_settings::*field;
  };
  static const Key kKeys[] = {
      {"WIN32_QDS_SERVER", &Tbench_settings::qds_server}, {"WIN32_QDS_URL", &Tbench_settings::qds_url},
      {"DUT_PORT", &Tbench_settings::dut_port},           {"QDLG_PORT", &Tbench_settings::qdlg_port},
      {"RECEIVER_PORT", &Tbench_settings::receiver_port}, {"METER_PORT", &Tbench_settings::meter_port},
      {"BRISEL_PORT", &Tbench_settings::brisel_port},
  };
  for (TxmlNode* child = myXMLdocument::firstChildElement(document.root()); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    const char* name = myXMLdocument::name(child);
    for (const Key& key : kKeys) {
      if (!sameName(name, key.name)) continue;
      // A matching element without a value attribute still overwrites the field with "". A
      // repeated element overwrites the value of an earlier one.
      settings.*key.field = myXMLdocument::attributeOrEmpty(child, "value");
      print_message2("main_load_setup  %s=%s", key.name, (settings.*key.field).c_str());
      break;
    }
  }
  return 0;
}

/*
 * Two command-line commands. decode reads a download file and turns it into measures XML text with
 * Tflash_parser. It names the output from the station id and download time, creates it in the
 * output folder without replacing any file, and prints its path. measures loads a measures file
 * with Txml_parser and prints a tab-separated table: a time column, its ISO text, and one column
 * per slot that at least one set fills. Exit code 2 is for bad arguments or input, 1 for failures
 * to create or write output, and 0 for success.
 */
#include "data/Cli_decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Lib_cpp_os.h"
#include "core/Lib_time.h"
#include "data/Flash_parser.h"
#include "data/Xml_parser.h"

namespace {

// Exit codes (app/Cli_command.h lists them for every command).
constexpr int kExitFailed = 1;
// Also used for input files that cannot be read or are not download files.
constexpr int kExitUsage = 2;

// Most measures files of the same name side by side (name-1 .. name-999).
constexpr int kMaxSuffix = 999;

// Returns code, so a caller can end with `return decodeError(...)`.
int decodeError(int code, const std::string& message) {
  std::fprintf(stderr, "lumeda-cli decode: %s\n", message.c_str());
  return code;
}

// Reads the whole file; false with the system's reason.
bool readWhole(const char* path, std::string& bytes, std::string& reason) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may change it.
  const int err = errno;
  std::fclose(file);
  if (failed) reason = std::strerror(err);
  return !failed;
}

// True when the measures text holds no record: its DATA element is empty.
bool holdsNoRecord(const std::string& measures) { return measures.find("<DATA>\r\n</DATA>\r\n") != std::string::npos; }

// Creates the measures file `name` in `folder` without replacing any file:
// when the name is taken, "-1", "-2", ... go before ".xml". Returns the open
// file (path set) or null (reason set).
FILE* createFresh(const std::string& folder, const std::string& name, std::string& path, std::string& reason) {
  // name must end in ".xml": "a.xml" gives stem "a", and later candidates "a-1.xml", "a-2.xml" and
  // so on.
  const std::string stem = name.substr(0, name.size() - 4);  // without ".xml"
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    const std::string candidate = suffix == 0 ? name : stem + "-" + std::to_string(suffix) + ".xml";
    char joined[513];
    // A zero from joinPath is reported as a path too long for joined.
    if (joinPath(joined, sizeof joined, folder.c_str(), candidate.c_str()) == 0) {
      reason = "the path is too long";
      return nullptr;
    }
    // O_EXCL makes open fail with EEXIST when the name exists, so no existing file is replaced.
    const int fd = ::open(joined, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a taken name moves on to the next suffix; any other error ends the search.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      reason = std::strerror(errno);
      return nullptr;
    }
    FILE* file = ::fdopen(fd, "wb");
    // The just-created empty file is removed again, so a failure leaves nothing behind.
    if (file == nullptr) {
      reason = std::strerror(errno);
      ::close(fd);
      ::unlink(joined);
      return nullptr;
    }
    path = joined;
    return file;
  }
  // Reached after 1000 names (suffix 0 through 999) were all taken.
  reason = "every name up to -" + std::to_string(kMaxSuffix) + " is taken";
  return nullptr;
}

}  // namespace

int cli_decode(int argc, char** argv) {
  const char* file = nullptr;
  const char* directory = ".";
  for (int k = 0; k < argc; ++k) {
    const char* arg = argv[k] ? argv[k] : "";
    if (std::strcmp(arg, "-o") == 0) {
      if (k + 1 >= argc || argv[k + 1] == nullptr || argv[k + 1][0] == '\0') {
        return decodeError(kExitUsage, "-o needs a folder");
      }
      directory = argv[++k];
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return decodeError(kExitUsage, std::string("unknown option \"") + arg + "\"");
    } else if (file == nullptr) {
      file = arg;
    } else {
      return decodeError(kExitUsage, "usage: decode FILE [-o DIR]");
    }
  }
  if (file == nullptr || file[0] == '\0') return decodeError(kExitUsage, "usage: decode FILE [-o DIR]");

  std::string bytes;
  std::string reason;
  if (!readWhole(file, bytes, reason)) {
    return decodeError(kExitUsage, std::string("cannot read \"") + file + "\" (" + reason + ")");
  }
  // An empty file is rejected before parsing.
  if (bytes.empty()) return decodeError(kExitUsage, std::string("\"") + file + "\" is empty: not a download file");
  Tflash_parser parser;
  std::string measures;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (parser.decode_download_image(data, bytes.size(), measures) != Tflash_parser::Tresult::kOk) {
    return decodeError(kExitUsage, std::string("\"") + file +
                                       "\" has a malformed download header (it starts with '<' but is no "
                                       "download element)");
  }
  // A download without its header is raw flash: it is taken when at least
  // one record decodes, so that any other file is not turned into an empty
  // measures file.
  if (bytes[0] != '<' && holdsNoRecord(measures)) {
    return decodeError(kExitUsage, std::string("\"") + file +
                                       "\" is not a download file: no download header, and no flash record decodes");
  }

  if (makeDirectories(directory)) {
    return decodeError(kExitFailed, std::string("cannot create the folder \"") + directory + "\"");
  }
  const Tcalendar& date = parser.download_date();
  char name[64];
  // Station id as eight digits, then the download date and time as 14 digits.
  std::snprintf(name, sizeof name, "measures_%08u_%04d%02d%02d%02d%02d%02d.xml", parser.station_id(), date.year,
                date.month, date.day, date.hour, date.minute, date.second);
  std::string path;
  FILE* out = createFresh(directory, name, path, reason);
  if (out == nullptr) {
    return decodeError(kExitFailed,
                       std::string("cannot write the measures file in \"") + directory + "\" (" + reason + ")");
  }
  const bool written = std::fwrite(measures.data(), 1, measures.size(), out) == measures.size();
  const bool closed = std::fclose(out) == 0;
  // fclose is checked too, since buffered bytes are written at close. On either failure the
  // partial file is removed.
  if (!written || !closed) {
    const std::string why = std::strerror(errno);
    ::unlink(path.c_str());
    return decodeError(kExitFailed, "cannot write \"" + path + "\" (" + why + ")");
  }
  // The created path is the only output on stdout.
  std::printf("%s\n", path.c_str());
  return 0;
}

namespace {

// One column of the measures table.
struct Tcolumn {
  bool named;    // a named slot (else a value-record slot)
  size_t slot;   // its index
};

// Prints a tab, then the cell: "-" for an invalid slot. Named slots use their reading kind; value
// slots whose code is hex print as eight hex digits.
void printCell(const Tflash_parser_data& set, const Tcolumn& column) {
  if (column.named) {
    const Tslot& s = set.slots[column.slot];
    if (!s.valid) {
      std::printf("\t-");
      return;
    }
    switch (kNamedSlots[column.slot].reading) {
      case Tslot_reading::kReal:
        std::printf("\t%.10g", s.value);
        break;
      case Tslot_reading::kUnsigned:
        std::printf("\t%u", static_cast<uint32_t>(s.raw));
        break;
      case Tslot_reading::kSigned:
        std::printf("\t%d", s.raw);
        break;
    }
    return;
  }
  const Tslot& s = set.values[column.slot];
  if (!s.valid) {
    std::printf("\t-");
  } else if (flashValueIsHex(static_cast<uint8_t>(kFirstValueCode + column.slot))) {
    std::printf("\t%08X", static_cast<uint32_t>(s.raw));
  } else {
    std::printf("\t%.10g", s.value);
  }
}

}  // namespace

// Takes exactly one non-empty argument, the measures file.
int cli_measures(int argc, char** argv) {
  if (argc != 1 || argv[0] == nullptr || argv[0][0] == '\0') {
    std::fprintf(stderr, "lumeda-cli measures: usage: measures FILE\n");
    return 2;
  }
  Txml_parser parser;
  if (parser.load_measures(argv[0]) != 0) {
    std::fprintf(stderr, "lumeda-cli measures: \"%s\" is not a readable measures file\n", argv[0]);
    return 2;
  }
  // Columns: every slot that some set fills, named slots first.
  std::vector<Tcolumn> columns;
  // A slot gets one column, added at the first set that fills it, so each slot appears at most
  // once.
  for (size_t slot = 0; slot < kNamedSlotCount; ++slot) {
    for (size_t k = 0; k < parser.set_count(); ++k) {
      if (parser.set_at(k)->slots[slot].valid) {
        columns.push_back({true, slot});
        break;
      }
    }
  }
  // Value slot 0 never becomes a column.
  for (size_t slot = 1; slot < kValueSlotCount; ++slot) {
    for (size_t k = 0; k < parser.set_count(); ++k) {
      if (parser.set_at(k)->values[slot].valid) {
        columns.push_back({false, slot});
        break;
      }
    }
  }
  std::printf("time\tiso");
  for (const Tcolumn& c : columns) std::printf("\t%s", c.named ? namedSlotName(c.slot) : valueSlotName(c.slot));
  std::printf("\n");
  for (size_t k = 0; k < parser.set_count(); ++k) {
    const Tflash_parser_data& set = *parser.set_at(k);
    // Seconds as an unsigned number, then the same time as ISO text at the local offset.
    std::printf("%u\t%s", set.time(), isoText(set.time(), localOffset(), false).c_str());
    for (const Tcolumn& c : columns) printCell(set, c);
    std::printf("\n");
  }
  return 0;
}

#include "data/Cli_decode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Lib_time.h"
#include "data/Flash_parser.h"
#include "data/Xml_parser.h"

int cli_decode(int argc, char** argv) {
  const char* file = nullptr;
  const char* directory = ".";
  for (int k = 0; k < argc; ++k) {
    const char* arg = argv[k] ? argv[k] : "";
    if (std::strcmp(arg, "-o") == 0) {
      if (k + 1 >= argc || argv[k + 1] == nullptr) {
        std::fprintf(stderr, "lumeda-cli decode: -o needs a folder\n");
        return 2;
      }
      directory = argv[++k];
    } else if (arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "lumeda-cli decode: unknown option \"%s\"\n", arg);
      return 2;
    } else if (file == nullptr) {
      file = arg;
    } else {
      std::fprintf(stderr, "lumeda-cli decode: usage: decode FILE [-o DIR]\n");
      return 2;
    }
  }
  if (file == nullptr || file[0] == '\0') {
    std::fprintf(stderr, "lumeda-cli decode: usage: decode FILE [-o DIR]\n");
    return 2;
  }
  Tflash_parser parser;
  std::string path;
  switch (parser.decode_download_file(directory, file, path)) {
    case Tflash_parser::Tresult::kOk:
      std::printf("%s\n", path.c_str());
      return 0;
    case Tflash_parser::Tresult::kInputUnreadable:
      std::fprintf(stderr, "lumeda-cli decode: cannot read \"%s\"\n", file);
      return 2;
    case Tflash_parser::Tresult::kHeaderRefused:
      std::fprintf(stderr, "lumeda-cli decode: \"%s\" has a malformed download header\n", file);
      return 2;
    case Tflash_parser::Tresult::kOutputFailed:
      break;
  }
  std::fprintf(stderr, "lumeda-cli decode: cannot write the measures file in \"%s\"\n", directory);
  return 1;
}

namespace {

// One column of the measures table.
struct Tcolumn {
  bool named;    // a named slot (else a value-record slot)
  size_t slot;   // its index
};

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
  for (size_t slot = 0; slot < kNamedSlotCount; ++slot) {
    for (size_t k = 0; k < parser.set_count(); ++k) {
      if (parser.set_at(k)->slots[slot].valid) {
        columns.push_back({true, slot});
        break;
      }
    }
  }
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
    std::printf("%u\t%s", set.time(), isoText(set.time(), localOffset(), false).c_str());
    for (const Tcolumn& c : columns) printCell(set, c);
    std::printf("\n");
  }
  return 0;
}

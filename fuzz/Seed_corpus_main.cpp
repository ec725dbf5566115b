// lumeda-fuzz-seeds: writes the generated part of the fuzz targets' seed
// corpora. Run by hand when a target or a format changes:
//
//   lumeda-fuzz-seeds fuzz/corpus TESTDATA EXAMPLES
//
// where TESTDATA is the folder of the real M-Bus frames (mbus/frames/*.hex)
// and EXAMPLES the examples folder. Every file it writes is named
// "seed_*"; reproducers and hand-made inputs in the corpus folders are left
// alone. The inputs are small on purpose: the committed corpus stays a few
// hundred KB, the fuzzer grows its own copy.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Setup.h"
#include "core/Lib_cpp.h"
#include "data/Flash_parser.h"
#include "eeprom/Eeprom_configurer.h"
#include "link/Ccp_format.h"
#include "link/Link_format.h"
#include "link/Mlp_format.h"
#include "sim/Flash_generator.h"

namespace fs = std::filesystem;

namespace {

using Tbytes = std::vector<uint8_t>;

// All seeds are written under this root; main sets it before any seed function runs.
fs::path g_corpus;  // the corpus root

// Each target has its own folder, created when missing, and every file name gets the "seed_"
// prefix.
void writeSeed(const std::string& surface, const std::string& name, const Tbytes& bytes) {
  const fs::path folder = g_corpus / surface;
  fs::create_directories(folder);
  // trunc makes a second run overwrite a seed instead of appending to it.
  std::ofstream file(folder / ("seed_" + name), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text's bytes are written unchanged, with no terminator added.
void writeSeed(const std::string& surface, const std::string& name, const std::string& text) {
  writeSeed(surface, name, Tbytes(text.begin(), text.end()));
}

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file gives an empty string, which mbusSeeds treats as missing.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

Tbytes hexBytes(const std::string& text) {
  // Two hex characters make one byte, so half the text length plus one is room enough; the size is
  // then cut to the count hexToBytes returns.
  Tbytes out(text.size() / 2 + 1);
  out.resize(hexToBytes(out.data(), text.c_str(), out.size()));
  return out;
}

// ---- M-Bus and wireless M-Bus -------------------------------------------------

void mbusSeeds(const fs::path& testdata) {
  // These are paths relative to the "mbus" folder of the test data.
  const char* const kFrames[] = {"frames/ACW_Itron-BM-plus-m.hex", "frames/EFE_Engelmann-WaterStar.hex",
                                 "frames/ELS_Elster-F96-Plus.hex",  "frames/EMU_EMU-Professional-375-M-Bus.hex",
                                 "frames/GWF-MTKcoder.hex",         "frames/LGB_G350.hex",
                                 "frames/SBC_Saia-Burgess-ALE3.hex", "error-frames/premature_end_of_record.hex",
                                 "error-frames/too_many_dife.hex",   "unsupported-frames/invalid_length.hex"};
  for (const char* name : kFrames) {
    const std::string text = readText(testdata / "mbus" / name);
    // A missing frame file is reported and skipped, so the other seeds are still written.
    if (text.empty()) {
      std::fprintf(stderr, "lumeda-fuzz-seeds: missing %s\n", name);
      continue;
    }
    // The stem drops the folder and the extension: "frames/LGB_G350.hex" becomes the file
    // "seed_real_LGB_G350".
    std::string seed = fs::path(name).stem().string();
    writeSeed("mbus_frame", "real_" + seed, hexBytes(text));
  }
  // The generator is seeded with the fixed value 7.
  Tflash_random rnd(7);
  writeSeed("mbus_frame", "generated_heat_meter", randomMbusFrame(rnd));
  // This seed is written as hex text with spaces and a line break, not as raw frame bytes.
  writeSeed("mbus_frame", "hex_text", std::string("68 03 03 68 08 01 72 7B 16\n68 1f"));

  writeSeed("wmbus_telegram", "own_probe", ownProbeTelegram(12345678, 3, -1234, 65, 98765));
  Tbytes withRssi = ownProbeTelegram(87654321, 4, 250, 8, 17);
  // One extra byte, 0xC8, follows the telegram in this seed.
  withRssi.push_back(0xC8);
  writeSeed("wmbus_telegram", "own_probe_rssi", withRssi);
  writeSeed("wmbus_telegram", "oms_water_meter",
            wmbusTelegram(7910, 12345678, 1, 7, 0x7A, Tbytes{0x2F, 0x2F, 0x04, 0x13, 0x10, 0x27, 0, 0}));
  writeSeed("wmbus_telegram", "other_maker_scrambled",
            wmbusTelegram(8996, 55667788, 2, 3, 0xA2, Tbytes(40, 0x5A)));
}

// ---- Flash, download and measures files ---------------------------------------

void flashSeeds() {
  // A 1536-byte flash image from seed 3; its bytes and its record list are both used below.
  Tflash_generator_options options;
  options.size = 1536;
  options.seed = 3;
  const Tflash_content content = generateFlashContent(options);
  writeSeed("download_file", "raw_flash", content.bytes);
  writeSeed("download_file", "with_header",
            downloadFile(1551441600, 2040, 0x1000, generateFlash(Tflash_generator_options{
                                                       .seed = 11, .size = 1024, .mbus = false})));
  writeSeed("download_file", "header_only", downloadHeader(1700000000, 12345678, 0, 0, "OK"));

  // One record of each code the generator wrote, as received live.
  std::vector<bool> seen(256, false);
  // seen has 256 entries, one per value a code can take, so each code gives one seed.
  for (const Tflash_record& r : content.records) {
    if (seen[r.code]) continue;
    seen[r.code] = true;
    const size_t header = flashRecordHeaderSize(r.code);
    // The slice runs from the record's offset over its header and data; for example a record at
    // offset 100 with a 4-byte header and 10 data bytes gives bytes 100 to 113.
    Tbytes record(content.bytes.begin() + static_cast<std::ptrdiff_t>(r.offset),
                  content.bytes.begin() + static_cast<std::ptrdiff_t>(r.offset + header + r.data.size()));
    writeSeed("flash_record", "code_" + std::to_string(r.code), record);
  }
  Tbytes wrapped;
  Tbytes value;
  appendValueRecord(value, 144, 0x41200000);
  // The value record is wrapped by appendCrcWrapper before it is written as a seed.
  appendCrcWrapper(wrapped, value);
  writeSeed("flash_record", "crc_wrapped_value", wrapped);

  // Measures files: a decoded download and the header the reader needs.
  Tflash_parser parser;
  std::string measures;
  const Tbytes download = downloadFile(1551441600, 2040, 0, generateFlash(Tflash_generator_options{
                                                                  .seed = 5, .size = 900, .wireless = false}));
  // The decoded measures text of the generated download becomes the seed.
  parser.decode_download_image(download.data(), download.size(), measures);
  writeSeed("measures_file", "decoded_download", measures);
}

// ---- Setup documents and EEPROM images ------------------------------------------

void setupSeeds(const fs::path& examples) {
  for (const char* name : {"setup.xml", "dav_lora_setup.xml", "bench_settings.xml"}) {
    const std::string text = readText(examples / name);
    writeSeed("setup_file", name, text);
    // All three examples become setup_file seeds, but only the first two become eeprom_configurer
    // seeds.
    if (std::string(name) != "bench_settings.xml") writeSeed("eeprom_configurer", name, text);

    Tsetup setup;
    setup.set_base_folder("/nonexistent");
    setup.read_setup_text(text.c_str());
    // Every station the setup read gives one image seed, for example "seed_setup_station_2" for
    // station 2 of setup.xml.
    for (size_t k = 0; k < setup.stations().count(); ++k) {
      const Tstation* station = setup.stations().at(k);
      const uint8_t* image = station->configuration.image();
      writeSeed("eeprom_image", fs::path(name).stem().string() + "_station_" + std::to_string(station->id),
                Tbytes(image, image + EEPROM_IMAGE_SIZE));
    }
  }
  // An image of 0xFF bytes throughout, named "erased".
  writeSeed("eeprom_image", "erased", Tbytes(EEPROM_IMAGE_SIZE, 0xFF));
}

// ---- Link frames ------------------------------------------------------------------

// A frame of the device (address 1) to the PC, encoded with wake-up byte.
Tbytes encodedFrame(uint8_t port, const Tbytes& payload) {
  Tframe_record record;
  buildFrame(record, MLP_PC_ADDRESS, MLP_DEFAULT_DEVICE_ADDRESS, port, payload.data(), payload.size());
  uint8_t out[LINK_MAX_ENCODED];
  // Only the n bytes the encoder wrote are kept from the LINK_MAX_ENCODED buffer.
  const size_t n = encodeLinkFrame(record.bytes.data(), record.count, Tencapsulation::kMscpWakeup, out, sizeof out);
  return Tbytes(out, out + n);
}

void linkSeeds() {
  // configure (mscp with wake-up, traces), a GTP request, the device's INIT
  // answer and final answer as raw line bytes, ticks, MLP_EVENT_MSG_SENT.
  Tbytes ops{0x82};
  ops.push_back(4 << 5 | 2);  // request with 2 arguments
  ops.insert(ops.end(), {0x10, 0x01, 0x02});
  ops.push_back(6 << 5);      // sent
  for (const Tbytes& frame : {encodedFrame(MLP_PORT_GTP, {CCP_STATUS_OK, 20}),
                              encodedFrame(MLP_PORT_GTP, {CCP_STATUS_OK, 21, 0x00, 0x00, 0x01, 0x2C})}) {
    // A chunk of line bytes is written as a byte of 0 << 5 plus the frame length minus one,
    // followed by the frame; a 12-byte frame gives 11.
    ops.push_back(static_cast<uint8_t>(0 << 5 | (frame.size() - 1)));
    ops.insert(ops.end(), frame.begin(), frame.end());
    ops.push_back(6 << 5);
  }
  ops.push_back(5 << 5 | 2);  // endAnswer
  ops.push_back(5 << 5 | 1);  // tick
  writeSeed("link_stream", "request_answer", ops);

  // Multi-part answer built by the target from its operations.
  Tbytes parts{0x00, 4 << 5, 0x20, 6 << 5, 3 << 5 | 0, 0x00, 3 << 5 | 4, 0x06, 0xAA, 6 << 5,
               3 << 5 | 8, 0x07, 0xBB, 0xCC, 6 << 5, 3 << 5 | 4, 0x00, 0xDD, 5 << 5};
  // The operation bytes built just above are written unchanged.
  writeSeed("link_stream", "multi_part", parts);

  // A console text frame on the BASICIO port, one byte per chunk, no framing.
  const Tbytes console = encodedFrame(MLP_PORT_BASICIO, {'O', 'K', '\r', '\n'});
  // The encoded console frame comes after 0x01 and a byte of 1 << 5 plus its length minus one.
  Tbytes bytewise{0x01, static_cast<uint8_t>(1 << 5 | (console.size() - 1))};
  bytewise.insert(bytewise.end(), console.begin(), console.end());
  writeSeed("link_stream", "console_bytewise", bytewise);
}

// ---- Remote commands, HTTP answers, formatter, numbers ----------------------------

void textSeeds() {
  // Each command seed is a fixed ten-byte prefix beginning with the state byte, followed by the
  // JSON text.
  auto command = [](uint8_t state, const std::string& text) {
    Tbytes b{state, 0x00, 0x00, 0x07, 0xF8, 3, 'a', 'b', 'c', 0};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  writeSeed("remote_command", "get_command_status", command(0x64, "{\"command\":\"get_command_status\"}"));
  writeSeed("remote_command", "start_get_health", command(0x05, "{\"command\":\"START_GET_HEALTH\"}"));
  // The explicit length keeps the embedded NUL and the "tail" text after it, which a plain C
  // string would drop.
  writeSeed("remote_command", "start_get_status", command(0x10, std::string("{\"command\":\"start_get_status\"}\0tail", 36)));
  writeSeed("remote_command", "unknown_utf8", command(0x03, "{\"command\": \"\xC3\xA9t\xE9\\\"\x01\"}"));

  auto chunks = [](const std::vector<std::string>& parts) {
    Tbytes b;
    for (const std::string& p : parts) {
      if (p.empty()) {
        b.push_back(0xFF);  // the server closes
        continue;
      }
      // Each part is preceded by its length minus one, so "cde" gets 2; an empty part becomes the
      // single byte 0xFF.
      b.push_back(static_cast<uint8_t>(p.size() - 1));
      b.insert(b.end(), p.begin(), p.end());
    }
    return b;
  };
  writeSeed("http_answer", "ok_with_length", chunks({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
  writeSeed("http_answer", "ok_in_parts", chunks({"HTTP/1.1 200 OK\r\nConte", "nt-Length:  5 \r\nX: y\r\n\r\nab", "cde"}));
  writeSeed("http_answer", "ok_until_close", chunks({"http/1.1 200 ok\n\nbody", ""}));
  writeSeed("http_answer", "not_found", chunks({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}));

  // The NUL is appended as its own string because building from a literal stops before its
  // terminator.
  const std::string free = std::string("\x01") + "%d %s %m %08X %.2f %-5c|%lld %r %a %q %" + std::string(1, '\0');
  Tbytes formatter(free.begin(), free.end());
  formatter.insert(formatter.end(), {0, 0, 0, 0, 0, 0, 0, 0, 42, 4, 5, 'a', '<', '&', 0, '"', 4, 3, 'x', 'y', 'z'});
  writeSeed("formatter", "free_format", formatter);
  // model mode: a literal, %08X of an unsigned, %.3f of a double, %m of a text
  Tbytes model{0x00, 0x83, 'a', '=', ' ', '#',
               0x00, 0x10, 0x88, 0x00, 0x00, 4, 1, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF,
               0x00, 0x00, 0x00, 0x83, 0x00, 6, 2, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18,
               0x00, 0x00, 0x00, 0x00, 0x00, 12, 4, 3, '<', 0x01, 0xE9};
  writeSeed("formatter", "model_directives", model);

  auto transaction = [](bool pass, const std::string& texts) {
    // A fixed eight-byte header is followed by the pass flag, one for true and zero for false.
    Tbytes b{0x00, 0xBC, 0x61, 0x4E, 0x65, 0x80, 0x00, 0x00, static_cast<uint8_t>(pass ? 1 : 0)};
    // The 24 bytes step by 0x11 and the cast keeps them within a byte: k = 16 gives 272, stored as
    // 16.
    for (uint8_t k = 0; k < 24; ++k) b.push_back(static_cast<uint8_t>(0x11 * k));
    b.insert(b.end(), texts.begin(), texts.end());
    return b;
  };
  // The explicit lengths keep the NUL bytes between the texts.
  writeSeed("transaction_record", "plain", transaction(true, std::string("bench-3\0key\0programmed", 22)));
  writeSeed("transaction_record", "escaped_texts",
            transaction(false, std::string("h\\o\"st\0obj\xE9\x01\0\xC3\xA9 \"ok\"\n", 21)));

  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"int", std::string("\x00\x08 -12 ", 7)},
           {"max_unsigned", std::string("\x00\x04") + "4294967295"},
           {"double", std::string("\x00\x04") + " 1.5e3"},
           {"hex_text", std::string("\x05\x10") + "DE:AD be ef 1"}}) {
    // Each pair becomes a number_parsing seed named by its first element.
    writeSeed("number_parsing", name, text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly three folders are required; anything else prints the usage and returns 2.
  if (argc != 4) {
    std::fprintf(stderr, "usage: lumeda-fuzz-seeds CORPUS_FOLDER TESTDATA_FOLDER EXAMPLES_FOLDER\n");
    return 2;
  }
  // The root must be set first, since every writeSeed builds its path on it.
  g_corpus = argv[1];
  mbusSeeds(argv[2]);
  flashSeeds();
  setupSeeds(argv[3]);
  linkSeeds();
  textSeeds();
  return 0;
}

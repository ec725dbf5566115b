// bench_decode: decoding speed of flash downloads and M-Bus frames.
//
// Builds a 16 MiB download file of realistic records (time blocks, value
// records, short and long records of every family, M-Bus and wireless M-Bus
// records), decodes it into a measures file, then decodes and renders
// 100 000 M-Bus long frames. Ends with the lines
//   flash-parse MB/s=<number>
//   mbus frames/s=<number>
// Run by hand on a release build: build/bench_decode [size in MiB].
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/My_string.h"
#include "data/Flash_parser.h"
#include "data/Mbus_data.h"
#include "sim/Flash_generator.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t mebibytes = 16;
  if (argc > 1) mebibytes = static_cast<size_t>(std::strtoul(argv[1], nullptr, 10));
  if (mebibytes == 0) mebibytes = 16;

  char pattern[] = "/tmp/lumeda_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "bench_decode: cannot create a temporary folder\n");
    return 1;
  }
  const std::string dir = pattern;

  // The download file.
  Tflash_generator_options options;
  options.seed = 2019;
  options.size = mebibytes << 20;
  const Tflash_bytes file = downloadFile(1551441600, 4711, 0, generateFlash(options));
  const std::string download = dir + "/download.bin";
  {
    FILE* out = std::fopen(download.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
      std::fprintf(stderr, "bench_decode: cannot write %s\n", download.c_str());
      return 1;
    }
    std::fclose(out);
  }
  std::printf("download file: %zu bytes\n", file.size());

  Tflash_parser parser;
  char measures[600];
  const auto parseStart = std::chrono::steady_clock::now();
  const int result = parser.parse_download_file(dir.c_str(), download.c_str(), measures, sizeof measures);
  const double parseSeconds = secondsSince(parseStart);
  if (result != 0) {
    std::fprintf(stderr, "bench_decode: decoding failed\n");
    return 1;
  }
  std::error_code error;
  std::printf("measures file: %ju bytes in %.3f s\n", static_cast<uintmax_t>(std::filesystem::file_size(measures, error)),
              parseSeconds);

  // M-Bus frames: a set of different frames, decoded and rendered in turn.
  Tflash_random rnd(77);
  std::vector<Tflash_bytes> frames;
  for (int k = 0; k < 64; ++k) frames.push_back(randomMbusFrame(rnd));
  const int frameCount = 100000;
  size_t renderedBytes = 0;
  Tmy_string text;
  const auto mbusStart = std::chrono::steady_clock::now();
  for (int k = 0; k < frameCount; ++k) {
    const Tflash_bytes& frame = frames[static_cast<size_t>(k) % frames.size()];
    mbus_data data;
    decode_mbus(data, frame.data(), frame.size());
    text.format("");
    render_mbus(text, data);
    renderedBytes += text.length();
  }
  const double mbusSeconds = secondsSince(mbusStart);
  std::printf("rendered %zu bytes of M-Bus attributes in %.3f s\n", renderedBytes, mbusSeconds);

  std::filesystem::remove_all(dir, error);
  std::printf("flash-parse MB/s=%.1f\n", static_cast<double>(file.size()) / 1e6 / parseSeconds);
  std::printf("mbus frames/s=%.0f\n", frameCount / mbusSeconds);
  return 0;
}

// bench_affiche: opening a month of one-minute records in the result
// display.
//
// Builds the flash of a logger that measured every minute for 31 days
// (44 640 time blocks of realistic records: value records, short and long
// records of every family) with the flash generator, writes it as a
// download file, decodes it into a measures file with the flash parser, then
// shows that file in the result display (offscreen unless QT_QPA_PLATFORM
// says otherwise) with every column group on, as the master does after a
// download: the file is read into data sets, the table is drawn and the
// first column is plotted. The loading is done three times; the best time
// counts. Scrolling to the last row is timed too.
//
// Output: "affiche rows=<n>", "affiche load s=<seconds>" (with the share of
// reading the file into data sets),
// "affiche rows/s=<rate>", "affiche scroll s=<seconds>".
// Run by hand on a release build: build-rel/bench_affiche [days].
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "data/Flash_parser.h"
#include "sim/Flash_generator.h"
#include "ui/Affiche_model.h"
#include "ui/Affiche_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTableView>
#include <QtGlobal>

namespace {

constexpr uint32_t kMinute = 60;
constexpr int kLoads = 3;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Tflash_generator_options monthOptions(size_t size) {
  Tflash_generator_options options;
  options.seed = 31;
  options.interval = kMinute;
  options.size = size;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int days = 31;
  if (argc > 1) days = std::max(1, std::atoi(argv[1]));
  const size_t blocks = static_cast<size_t>(days) * 24 * 60;

  char pattern[] = "/tmp/lumeda_bench_affiche_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "bench_affiche: cannot create a temporary folder\n");
    return 1;
  }
  const std::string dir = pattern;

  // The flash size that holds the blocks: measured on a sample, then made
  // to fit.
  const size_t sampleSize = 1 << 20;
  const Tflash_content sample = generateFlashContent(monthOptions(sampleSize));
  size_t size = sample.blocks > 0 ? sampleSize / sample.blocks * blocks + sampleSize / 16 : sampleSize;
  Tflash_content content = generateFlashContent(monthOptions(size));
  while (content.blocks > blocks + blocks / 50 && size > sampleSize) {
    size -= size / 100;
    content = generateFlashContent(monthOptions(size));
  }
  const Tflash_bytes file = downloadFile(1551398400, 4711, 0, content.bytes);
  const std::string download = dir + "/download.bin";
  {
    FILE* out = std::fopen(download.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
      std::fprintf(stderr, "bench_affiche: cannot write %s\n", download.c_str());
      return 1;
    }
    std::fclose(out);
  }
  Tflash_parser parser;
  char measures[600];
  if (parser.parse_download_file(dir.c_str(), download.c_str(), measures, sizeof measures) != 0) {
    std::fprintf(stderr, "bench_affiche: decoding failed\n");
    return 1;
  }
  std::error_code error;
  std::printf("measures file: %ju bytes, %zu time blocks\n",
              static_cast<uintmax_t>(std::filesystem::file_size(measures, error)), content.blocks);

  QApplication application(argc, argv);
  TFaffiche window;
  window.affiche_set("default_affiche", "all_on");
  window.resize(1000, 700);
  window.show();
  QCoreApplication::processEvents();

  double best = 0;
  for (int k = 0; k < kLoads; ++k) {
    const auto start = std::chrono::steady_clock::now();
    window.affiche_show_result(measures);
    QCoreApplication::processEvents();
    const double seconds = secondsSince(start);
    std::printf("load %d: %.3f s\n", k + 1, seconds);
    best = k == 0 ? seconds : std::min(best, seconds);
  }
  const int rows = window.model().rowCount();

  // The share of reading the file into data sets.
  double parseBest = 0;
  for (int k = 0; k < kLoads; ++k) {
    Taffiche_model model;
    const auto start = std::chrono::steady_clock::now();
    model.load(measures);
    const double seconds = secondsSince(start);
    parseBest = k == 0 ? seconds : std::min(parseBest, seconds);
  }

  const auto scrollStart = std::chrono::steady_clock::now();
  window.table()->scrollToBottom();
  QCoreApplication::processEvents();
  const double scrollSeconds = secondsSince(scrollStart);

  std::filesystem::remove_all(dir, error);
  std::printf("affiche rows=%d\n", rows);
  std::printf("affiche columns=%d\n", window.model().columnCount());
  std::printf("affiche load s=%.3f (reading the file %.3f s)\n", best, parseBest);
  std::printf("affiche rows/s=%.0f\n", best > 0 ? rows / best : 0.0);
  std::printf("affiche scroll s=%.3f\n", scrollSeconds);
  return rows == static_cast<int>(content.blocks) ? 0 : 1;
}

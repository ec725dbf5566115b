// Appends log lines to the log memo "Memo1" the way a verbose download
// produces them and reports the rate.
//
// Offscreen (QT_QPA_PLATFORM=offscreen unless set otherwise), with the Qt
// event loop of the windowed program running: a resource that stands for the
// download prints a few trace lines per event with print_message2 and posts
// itself the next event, as the link, the dispatcher and the module do for
// each block of a verbose download. The memo is the log sink and shown. The
// time runs until the last line is in the memo. The daily log file is not
// opened, so only the memo is measured.
//
// Output: "memo lines=<n>", "memo lines/s=<rate>", "memo lines kept=<n>".
#include <QApplication>
#include <QCoreApplication>
#include <QtGlobal>

#include <chrono>
#include <cstdio>

#include "core/Event_resource.h"
#include "core/Log.h"
#include "ui/Event_loop_qt.h"
#include "ui/Log_memo.h"

namespace {

constexpr long long kLines = 100000;
// Lines printed per event: a protocol trace, a frame dump, a progress line.
constexpr int kLinesPerEvent = 4;
constexpr uint8_t kNext = 1;

// A verbose download, line by line.
class Tverbose_download final : public TeventResource {
 public:
  long long printed = 0;  // lines printed so far

  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source != this || code != kNext) return;
    for (int k = 0; k < kLinesPerEvent && printed < kLines; ++k, ++printed) {
      switch (k) {
        case 0:
          print_message2("modem : OnNotification(modem, SERIAL_DATA_ARRIVAL) @ %d", 300);
          break;
        case 1:
          print_message2("RX  | 24 01 00 30 81 0C 00 00 %02X %02X 00 40 1A 2B 3C 4D  $..0............", printed & 0xFF,
                         (printed >> 8) & 0xFF);
          break;
        case 2:
          print_message2("module resource : block @ %lld of %lld bytes", printed * 12, kLines * 12);
          break;
        default:
          print_message2("INFO    : download %lld %%", printed * 100 / kLines);
          break;
      }
    }
    if (printed < kLines) postEvent(this, kNext);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  Tevent_loop_qt loop;
  Tlog_memo memo;
  memo.resize(760, 240);
  memo.show();
  setLogSink(&memo);

  Tverbose_download download;
  const auto start = std::chrono::steady_clock::now();
  postEvent(&download, kNext);
  loop.runUntil([&] { return download.printed >= kLines && memo.pendingLines() == 0; }, 600000);
  QCoreApplication::processEvents();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  setLogSink(nullptr);

  std::printf("memo lines=%lld\n", download.printed);
  std::printf("memo lines/s=%.0f\n", seconds > 0 ? static_cast<double>(download.printed) / seconds : 0.0);
  std::printf("memo lines kept=%d\n", memo.lineCount());
  return memo.lineCount() == Tlog_memo::kMaxLines ? 0 : 1;
}

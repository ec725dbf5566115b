// Lumeda's program entry.
//
// Start-up order: open the daily log in "log" under the working directory,
// seed the random generator, make the event loop and run it; the deferred
// start-up step runs as the loop's first action. At the end the program asks
// the link to close, gives the transports a moment, and closes the log.
//
// Until the main window exists the program runs a short demonstration on the
// real-time loop: a sequence driven by timers, traced into the log and shown
// on the console.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/Delay_resource.h"
#include "core/Event_loop_posix.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "core/Logf_day.h"
#include "transport/Lib_socket.h"

namespace {

// Sockets may be used from the first line of main on.
Tsocket_lib socketLibrary;

// Shows log lines on the console.
class Tconsole_sink final : public Tlog_sink {
 public:
  void appendLine(const char* text) override {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

// Counts three ticks of a timer, then finishes.
class Tdemo_sequence final : public Tsequence {
 public:
  explicit Tdemo_sequence(Tevent_loop_posix& loop) : loop_(loop) {
    set("name", "demo");
    timer_.set("name", "demo delay");
    timer_.attach(this);
  }
  void begin() { postEvent(this, kStart); }

 protected:
  void pass() override {
    switch (state) {
      case 0:
        test(this, kStart, 10);
        break;
      case 10:
        if (entry) {
          print_message2("START   : %s : waiting for three ticks of %d ms", name(), kTickMs);
          timer_.start(kTickMs);
        }
        if (test(&timer_, SEQUENCE_SUCCESS, -1)) {
          ++ticks_;
          print_message2("INFO  : %s : tick %d at %s", name(), ticks_, isoText(nowUnix(), localOffset(), true));
          if (ticks_ < 3) {
            timer_.start(kTickMs);
          } else {
            nextState = 1000;
          }
        }
        break;
      case 1000:
        if (entry) {
          print_message2("SUCCESS : %s : terminated SEQUENCE_SUCCESS", name());
          state = 0;
          loop_.quit();
        }
        break;
    }
  }

 private:
  static constexpr uint8_t kStart = 20;
  static constexpr int kTickMs = 300;
  Tevent_loop_posix& loop_;
  Tdelay_resource timer_;
  int ticks_ = 0;
};

}  // namespace

int main() {
  dailyLog().open();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  Tconsole_sink console;
  setLogSink(&console);
  {
    Tevent_loop_posix loop;
    Tdemo_sequence demo(loop);
    loop.setStartupStep([&demo] {
      print_message2("INFO  : Lumeda started, log folder \"log\" under the working directory");
      demo.begin();
    });
    loop.run();
  }
  print_message2("INFO  : Lumeda stopped");
  setLogSink(nullptr);
  dailyLog().close();
  return 0;
}

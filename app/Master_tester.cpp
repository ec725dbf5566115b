// The master's production test states (800 .. 850): the opening of the
// bench, the step loop and the clean-up. What each step does and checks is
// Tproduction_sequence's; these states only run the steps and wait for what
// ends them.
#include <string>

#include "app/Master.h"
#include "app/Master_states.h"
#include "core/Log.h"
#include "eeprom/Eeprom_format.h"

namespace {

constexpr uint32_t kTraceInfo = 1u << 3;
constexpr uint8_t kIdentityPageMask = 1u << EEPROM_PAGE_IDENTITY;
constexpr const char* kBenchRate = "38400";

}  // namespace

// The master's own states the test leaves to (disconnect, done, error).
using master_states::kDisconnect;
using master_states::kDone;
using master_states::kErrorState;

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

bool Tmaster::start_tester(const char* dutPort, const char* benchPort, const char* meterPort,
                           const char* rfSpyPort) {
  auto setUp = [](Tmodem_resource& link, Tmodule_resource& module, const char* port) {
    if (port == nullptr || *port == '\0') return;
    link.setDefaults();
    link.set("port", port);
    link.set("baudrate", kBenchRate);
    link.set("modem", "false");
    module.set("retry_timer", "2");
    module.set("init_timer", "10");
    module.set("com_port", port);
  };
  setUp(link_, module_, dutPort);
  setUp(benchLink_, benchModule_, benchPort);
  setUp(rfspyLink_, rfspyModule_, rfSpyPort);
  if (meterPort != nullptr && *meterPort != '\0') multimeter_.set("port", meterPort);
  dutPort_ = dutPort != nullptr ? dutPort : "";
  benchPort_ = benchPort != nullptr ? benchPort : "";
  rfSpyPort_ = rfSpyPort != nullptr ? rfSpyPort : "";
  meterPort_ = meterPort != nullptr ? meterPort : "";
  // Not refused when busy: only an idle master takes the opening, and only
  // then is a start pending.
  if (!busy()) startPending_ = true;
  postEvent(this, kCmdTester);
  return false;
}

bool Tmaster::start_tester_sequence(uint32_t serial) {
  if (serial == 0) return true;
  if (!Tproduction_sequence::serial_accepted(serial)) {
    print_message2("ERROR : Serial Number error (CS)");
    ui_->main_tester_result(-1, serial);
    return true;
  }
  // A new device always starts: whatever the master did is abandoned.
  delay_.stop();
  state = 0;
  choiceWaiting_ = false;
  linkWait_ = false;
  tester_.begin(serial);
  startPending_ = true;
  postEvent(this, kCmdTesterSequence);
  return false;
}

void Tmaster::on_rf_spy(const uint8_t* data, size_t count) {
  if (tester_.rf_spy_frame(data, count)) postEvent(this, kEventRfFrame);
}

// ---------------------------------------------------------------------------
// The test's view of the bench
// ---------------------------------------------------------------------------

bool Tmaster::Ttester_bench::bench_set(uint8_t id, uint32_t value) {
  return master_.benchModule_.start_set_variable(id, value, 0);
}

bool Tmaster::Ttester_bench::bench_get(uint8_t id, uint32_t* out) {
  return master_.benchModule_.start_get_variable(id, out);
}

bool Tmaster::Ttester_bench::dut_set(uint8_t id, uint32_t value) {
  return master_.module_.start_set_variable(id, value, 0);
}

bool Tmaster::Ttester_bench::dut_get(uint8_t id, uint32_t* out) { return master_.module_.start_get_variable(id, out); }

bool Tmaster::Ttester_bench::dut_write_identity(const uint8_t* page, size_t length) {
  Teeprom_configurer& image = master_.module_.image();
  // Only page 7 is written; an image left by another operation must not
  // make the write set the device's interval variables as well.
  image.clear_image();
  image.set_page_bytes(EEPROM_PAGE_IDENTITY, page, length);
  return master_.module_.start_eeprom_write(kIdentityPageMask);
}

void Tmaster::Ttester_bench::wait(uint32_t ms) {
  master_.delay_.stop();
  master_.delay_.start(ms);
}

bool Tmaster::Ttester_bench::meter_configure(int32_t mode) { return master_.multimeter_.configure(mode); }

bool Tmaster::Ttester_bench::meter_measure() { return master_.multimeter_.measure(); }

double Tmaster::Ttester_bench::meter_value() { return master_.multimeter_.value(); }

void Tmaster::Ttester_bench::show(const char* name, const char* text) { master_.ui_->main_show_value(name, text); }

void Tmaster::Ttester_bench::result(int verdict, uint32_t serial) { master_.ui_->main_tester_result(verdict, serial); }

void Tmaster::Ttester_bench::next_device() { master_.ui_->main_tester_next(); }

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------

void Tmaster::stateTester() {
  switch (state) {
    case kTesterStep:
      testerStep();
      break;
    case kTesterCheck:
      testerCheck();
      break;
    case kTesterCleanMode:
    case kTesterCleanOutputs:
    case kTesterCleanBench:
    case kTesterResult:
      testerCleanUp();
      break;
    default:
      testerOpen();
      break;
  }
  // Every way to the error ending is the test's result.
  if (nextState == kErrorState) result_ = kError;
}

void Tmaster::testerOpen() {
  const bool info = (verbose & kTraceInfo) != 0;
  // A link of the bench: connect it on entry, then its outcome.
  // A link without a port of its own would open whatever port it had
  // before: another device than the bench's.
  auto noPort = [&](const std::string& port, const char* title) {
    if (!port.empty()) return false;
    print_message2("ERROR : no port given for the %s", title);
    postEvent(this, kEventRefused);
    return true;
  };
  auto linkState = [&](Tmodem_resource& link, const char* title, const std::string& port, int32_t next) {
    if (entry && !noPort(port, title)) {
      if (link.connect()) {
        print_message2("ERROR : Failed to open %s port \"%s\"", title, port);
        postEvent(this, kEventRefused);
      } else if (info) {
        print_message2("INFO  : Starting to connect to the %s", title);
      }
    }
    if (test(&link, SEQUENCE_SUCCESS, next) && info) print_message2("INFO  : OK , connected to the %s", title);
    if (test(&link, SEQUENCE_ERROR, kDisconnect)) {
      result_ = kError;
      print_message2("ERROR , failed to connect to the %s port \"%s\"", title, port);
    }
  };
  switch (state) {
    case kTesterDut:
      if (entry && !noPort(dutPort_, "DUT")) {
        if (link_.connect()) {
          postEvent(this, kEventRefused);
        } else if (info) {
          print_message2("INFO  : Starting to connect to the DUT");
        }
      }
      if (test(&link_, SEQUENCE_SUCCESS, kTesterBench)) {
        setComState(kComOpened);
        if (info) print_message2("INFO  : OK , connected to the DUT");
      }
      if (test(&link_, SEQUENCE_ERROR, kDisconnect)) {
        result_ = kError;
        print_message2("ERROR , failed to connect to the DUT ");
      }
      break;
    case kTesterBench:
      linkState(benchLink_, "BRISEL", benchPort_, kTesterBenchDone);
      break;
    case kTesterSpy:
      linkState(rfspyLink_, "SPY RF", rfSpyPort_, kTesterSpyDone);
      break;
    case kTesterMeter:
      if (entry && !noPort(meterPort_, "Multimeter") && multimeter_.connect()) postEvent(this, kEventRefused);
      if (test(&multimeter_, SEQUENCE_SUCCESS, kTesterRest) && info) {
        print_message2("INFO  : OK , connected to the Multimeter");
      }
      if (test(&multimeter_, SEQUENCE_ERROR, kDisconnect)) {
        result_ = kError;
        print_message2("ERROR , failed to connect to the Multimeter port \"%s\"", meterPort_);
      }
      break;
    case kTesterRest:
      if (entry && tester_.bench_set(Tproduction_sequence::kBenchOutputs, Tproduction_sequence::kBenchRest)) {
        postEvent(this, kEventRefused);
      }
      test(&benchModule_, SEQUENCE_SUCCESS, kTesterOpened);
      if (test(&benchModule_, SEQUENCE_ERROR, kDisconnect)) result_ = kError;
      break;
    case kTesterBenchDone:
    case kTesterSpyDone:
    case kTesterOpened:
      if (entry) postEvent(this, kEventStep);
      test(this, kEventStep,
           state == kTesterBenchDone  ? int32_t{kTesterSpy}
           : state == kTesterSpyDone ? int32_t{kTesterMeter}
                                     : int32_t{kDone});
      break;
    default:
      break;
  }
  if (state != kTesterBenchDone && state != kTesterSpyDone && state != kTesterOpened &&
      test(this, kEventRefused, kDisconnect)) {
    result_ = kError;
  }
}

void Tmaster::testerStep() {
  if (entry) {
    switch (tester_.start_step()) {
      case Tproduction_sequence::Tstart::kWaiting:
        break;
      case Tproduction_sequence::Tstart::kImmediate:
        postEvent(this, kEventImmediate);
        break;
      case Tproduction_sequence::Tstart::kRefused:
        postEvent(this, kEventRefused);
        break;
      case Tproduction_sequence::Tstart::kEnd:
        postEvent(this, kEventStep);
        break;
    }
  }
  const Tproduction_sequence::Twait_set& waits = tester_.wait_set();
  if (waits.timer && test(&delay_, SEQUENCE_SUCCESS, kTesterCheck)) {
    print_message2("               INFO , delay  @%d ", tester_.step());
  }
  if (waits.dut) test(&module_, SEQUENCE_SUCCESS, kTesterCheck);
  if (waits.bench) test(&benchModule_, SEQUENCE_SUCCESS, kTesterCheck);
  if (waits.rfFrame && test(this, kEventRfFrame, kTesterCheck)) {
    delay_.stop();
    print_message2("               INFO , Spy RF");
    tester_.rf_check();
  }
  if (test(this, kEventConsole, -1)) {
    // The console may speak while it does not end the step; the reset
    // check still counts it.
    tester_.console_seen();
    if (waits.console) {
      nextState = kTesterCheck;
      delay_.stop();
      print_message2("               INFO, BASICIO Dump !");
    }
  }
  if (waits.meter && test(&multimeter_, SEQUENCE_SUCCESS, kTesterCheck)) {
    print_message2("               INFO , Multimeter   %f", multimeter_.value());
  }
  test(this, kEventImmediate, kTesterCheck);
  if (test(&module_, SEQUENCE_ERROR, kErrorState)) print_message2("ERROR , module_resource");
  if (test(&benchModule_, SEQUENCE_ERROR, kErrorState)) print_message2("ERROR , brisel_module_resource");
  if (test(&multimeter_, SEQUENCE_ERROR, kErrorState)) print_message2("ERROR , brisel hameg_8112");
  test(this, kEventStep, kTesterCleanMode);
  // A resource still busy with something else cannot run the step: the
  // test cannot go on, and without the step it cannot give a verdict.
  if (test(this, kEventRefused, kErrorState)) {
    print_message2("ERROR , a bench resource is busy and refused step %d", tester_.step());
  }
}

void Tmaster::testerCheck() {
  if (entry) {
    // Whatever ended the step, its timer must not end the next one.
    delay_.stop();
    tester_.check_step();
    postEvent(this, tester_.error_word() != 0 ? kEventRefused : kEventStep);
  }
  if (test(this, kEventConsole, -1)) tester_.console_seen();
  test(this, kEventStep, kTesterStep);
  if (test(this, kEventRefused, kTesterCleanMode)) {
    tester_.abort_chain();
    print_message2("exit sequence on error, brisel_module_resource @822");
  }
}

void Tmaster::testerCleanUp() {
  switch (state) {
    case kTesterCleanMode:
      if (entry && tester_.dut_set(Tproduction_sequence::kDutMode, 0)) postEvent(this, kEventRefused);
      test(&module_, SEQUENCE_SUCCESS, kTesterCleanOutputs);
      break;
    case kTesterCleanOutputs:
      if (entry && tester_.dut_set(Tproduction_sequence::kDutOutputs, 0)) postEvent(this, kEventRefused);
      test(&module_, SEQUENCE_SUCCESS, kTesterCleanBench);
      break;
    case kTesterCleanBench:
      if (entry && tester_.bench_set(Tproduction_sequence::kBenchOutputs, Tproduction_sequence::kBenchRest)) {
        postEvent(this, kEventRefused);
      }
      test(&benchModule_, SEQUENCE_SUCCESS, kTesterResult);
      break;
    case kTesterResult:
      if (entry) {
        tester_.finish();
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kDone);
      return;
    default:
      return;
  }
  // A device that stops answering during the clean-up ends the test like
  // one that stops during a step, instead of leaving it waiting for ever.
  if (test(&module_, SEQUENCE_ERROR, kErrorState)) print_message2("ERROR , module_resource");
  if (test(&benchModule_, SEQUENCE_ERROR, kErrorState)) print_message2("ERROR , brisel_module_resource");
  if (test(this, kEventRefused, kErrorState)) {
    print_message2("ERROR , a bench resource is busy and refused the clean-up @%d", state);
  }
}

// Tmodule_resource, its device operations: the states of every operation
// (get status, login, download, EEPROM read, EEPROM write and verification,
// set outputs, health, variables, control, read parameter, schedule
// synchronisation), the steps they share (acquisition guard and restore,
// the transfer) and the endings.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/Lib_cpp_os.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "device/Download_files.h"
#include "device/Module_resource.h"
#include "device/Module_resource_verbose.h"

namespace {

using module_resource_verbose::kTraceInfo;
using module_resource_verbose::kTraceProtocol;
using module_resource_verbose::kTraceVariables;

// States.
enum : int32_t {
  kIdle = 0,
  // get status
  kStatusTime = 100,
  kStatusStationId = 105,
  kStatusSystemInfo = 110,
  kStatusAcqEnable = 115,
  kStatusAcqModeFast = 120,
  kStatusAcqNext = 125,
  kStatusAcqInterval0 = 130,
  kStatusAcqInterval1 = 135,
  kStatusMmsPt = 140,
  kStatusNextDownloadAddress = 145,
  kStatusGsmEnable = 150,
  kStatusGsmInterval = 155,
  kStatusGsmDuration = 160,
  kStatusGsmNext = 165,
  kStatusGsmNextOff = 170,
  kStatusNvflags = 180,
  // login
  kLoginStart = 700,
  kLoginSend = 710,
  kLoginDecide = 720,
  // download
  kDownloadAcqRead = 800,
  kDownloadGuard = 810,
  kDownloadStationId = 820,
  kDownloadNextAddress = 830,
  kDownloadSize = 840,
  kDownloadTransfer = 850,
  // Entered when an error, a stop or a lost link interrupts the transfer. It waits for the
  // download manager to end before going on.
  kDownloadStopWait = 855,
  kDownloadMoveNext = 860,
  // One of the five restore states handled by restoreStep. It puts back the acquisition enable
  // variable that the guard may have cleared.
  kDownloadRestore = 880,
  // EEPROM read
  kReadAcqRead = 1500,
  kReadGuard = 1510,
  kReadFirstPage = 1520,
  kReadPage = 1530,
  kReadChunk = 1540,
  kReadStore = 1550,
  kReadRestore = 1590,
  // EEPROM write and verification
  kWriteAcqRead = 2000,
  kWriteGuard = 2010,
  kWriteFirst = 2020,
  kWriteChunk = 2030,
  // A step that only posts kEventStep back to kWriteChunk. Requests are sent only on entry, so the
  // state must be left and entered again for the next chunk to go out.
  kWriteNext = 2035,
  kVerifyFirst = 2050,
  kVerifyChunk = 2060,
  kVerifyCompare = 2070,
  kWriteIntervalsFirst = 2100,
  kWriteInterval = 2110,
  kWriteIntervalNext = 2115,
  kWriteControl0 = 2120,
  kWriteControl8 = 2130,
  kWriteRestore = 2190,
  // set outputs
  kOutputsAcqRead = 2200,
  kOutputsGuard = 2210,
  kOutputsSend = 2220,
  kOutputsRestore = 2290,
  // health
  kHealthAcqRead = 2400,
  kHealthGuard = 2410,
  kHealthStationId = 2420,
  kHealthMmsBefore = 2430,
  kHealthAcquire = 2440,
  kHealthMmsAfter = 2450,
  kHealthTransfer = 2460,
  // The health counterpart of kDownloadStopWait.
  kHealthStopWait = 2465,
  kHealthSocketReset = 2470,
  kHealthRestore = 2480,
  // variables, control, parameter
  kAddRead = 2650,
  kSetWrite = 2700,
  kGetRead = 2750,
  kGetStore = 2760,
  kControlSend = 2800,
  kParameterRead = 2900,
  // schedule synchronisation
  kSyncTime = 3000,
  kSyncAcqNext = 3010,
  kSyncGsmNext = 3020,
  kSyncCompute = 3030,
  kSyncWriteGsmNext = 3040,
  kSyncWriteAcqNext = 3050,
  kSyncWriteTime = 3060,
};

// First state of each start code.
struct Tstart_entry {
  // The start code event that pass tests for while idle.
  uint8_t code;
  // The state entered when that code arrives.
  int32_t firstState;
};
// Scanned in full by pass in kIdle. Each entry tests its own code, so whichever start event is
// pending picks its first state.
constexpr Tstart_entry kStarts[] = {
    {Tmodule_resource::kStartGetStatus, kStatusTime},
    {Tmodule_resource::kStartLogin, kLoginStart},
    {Tmodule_resource::kStartDownload, kDownloadAcqRead},
    {Tmodule_resource::kStartEepromRead, kReadAcqRead},
    {Tmodule_resource::kStartEepromWrite, kWriteAcqRead},
    {Tmodule_resource::kStartAddToVariable, kAddRead},
    {Tmodule_resource::kStartSetVariable, kSetWrite},
    {Tmodule_resource::kStartGetVariable, kGetRead},
    {Tmodule_resource::kStartSetOutputs, kOutputsAcqRead},
    {Tmodule_resource::kStartHealth, kHealthAcqRead},
    {Tmodule_resource::kStartControl, kControlSend},
    {Tmodule_resource::kStartReadParameter, kParameterRead},
    {Tmodule_resource::kStartScheduleSync, kSyncTime},
};

// The interval values of an EEPROM image and the variables they go to, in
// the order they are written.
struct Tinterval_entry {
  uint8_t elementCode;
  // The device variable that receives the value found in the image.
  uint8_t variable;
};
// nextIntervalVariable walks these entries in order and skips any element the image does not hold.
constexpr Tinterval_entry kIntervals[] = {
    {EE_ACQ_INTERVAL0, VAR_ACQ_INTERVAL0},
    {EE_ACQ_INTERVAL1, VAR_ACQ_INTERVAL1},
    {EE_GSM_INTERVAL, VAR_GSM_INTERVAL},
    {EE_GSM_DURATION, VAR_GSM_DURATION},
};

// Size of a file in bytes; 0 when it cannot be read.
uint64_t fileBytes(const std::string& path) {
  struct stat info{};
  // An empty path returns 0 without calling stat. So does a failing stat, which makes a missing
  // file and an empty file look the same to callers.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace

// ---------------------------------------------------------------------------
// State machine helpers
// ---------------------------------------------------------------------------

void Tmodule_resource::endOnFailure() {
  // Used by states that run before acquisitions are switched off, where there is nothing to
  // restore. An error event ends in kError and a stop request ends in kCancelled.
  test(this, kEventError, kError);
  test(this, SEQUENCE_EVENT_STOP, kCancelled);
}

// Maps the running operation to its restore state. Operations without a guard map to kError, so a
// failure there ends directly.
int32_t Tmodule_resource::restoreState() const {
  switch (operation_) {
    case Toperation::kDownload: return kDownloadRestore;
    case Toperation::kEepromRead: return kReadRestore;
    case Toperation::kEepromWrite: return kWriteRestore;
    case Toperation::kSetOutputs: return kOutputsRestore;
    case Toperation::kHealth: return kHealthRestore;
    default: return kError;
  }
}

void Tmodule_resource::restoreOnFailure() {
  // On an error or a stop, the operation goes to its restore state rather than ending. result_
  // records the outcome, and restoreStep's final write answer then carries it into the ending.
  if (test(this, kEventError, restoreState())) result_ = kError;
  if (test(this, SEQUENCE_EVENT_STOP, restoreState())) result_ = kCancelled;
}

void Tmodule_resource::restoreStep() {
  if (entry) {
    // A download always writes 1, so acquisitions are switched on afterwards whatever they were
    // before. Every other operation writes back the value read at its start; for example, a saved
    // 0 is written as 0 again.
    const uint32_t value = operation_ == Toperation::kDownload ? 1u : savedAcqEnable_;
    mscp_gtp_sendVarSet(VAR_ACQ_ENABLE, 0, value);
  }
  // The write's answer moves to the state held in result_. That is kSuccess, set when the
  // operation began, unless an error, a stop or a failed verification replaced it on the way.
  test(this, kEventWritten, result_);
  // If the restore write itself fails, the operation ends in kError whatever result_ held.
  test(this, kEventError, kError);
  // A stop request does not abandon the restore: acquisitions left switched
  // off would lose the device's measurements. The answer (or the socket
  // giving up) ends the operation.
  if (test(this, SEQUENCE_EVENT_STOP, -1)) result_ = kCancelled;
}

// Sends a read only for variables the view asks for. Otherwise it posts kEventStep, so the chain
// moves on without a round trip. Either event leads to next, and failures end the operation
// without a restore.
void Tmodule_resource::statusStep(uint8_t id, int32_t next) {
  if (entry) {
    if (view_.requested(id)) {
      mscp_gtp_sendVarGet(id);
    } else {
      postEvent(this, kEventStep);
    }
  }
  test(this, kEventRead, next);
  test(this, kEventStep, next);
  endOnFailure();
}

bool Tmodule_resource::writesResultFile() const {
  // Health always produces a result file. A download produces one only when dumpDownloadedFile_ is
  // set.
  return operation_ == Toperation::kHealth || dumpDownloadedFile_;
}

// doneState follows a transfer the manager reports as successful. failState follows a transfer
// that failed, was cancelled or could not start. waitState follows an error or stop raised here
// while the manager is still running.
void Tmodule_resource::downloadStep(int32_t doneState, int32_t failState, int32_t waitState) {
  Tdownload_manager& manager = *downloadManager_;
  if (entry) {
    managerStopped_ = false;
    // Slow mode is chosen when the protocol name equals "slow_btp", ignoring case.
    manager.setSlowMode(sameNoCase(downloadProtocol_.c_str(), "slow_btp"));
    manager.setQuiet(healthQuiet_);
    if (verbose & kTraceProtocol) print_message2("%s : (@%d) starting download", name(), state);
    if (verbose & kTraceInfo) {
      print_message2("INFO    : (@%d) Starting download %d bytes from %d", state, downloadSize_, downloadStart_);
    }
    // A nonzero return is treated as a failure to start. No ending from the manager will follow,
    // so the state posts its own branch event to reach failState.
    if (manager.start_download(tmpFileName_.c_str(), downloadStart_, downloadSize_)) {
      result_ = kError;
      postEvent(this, kEventBranchB);
    }
  }
  // On success the result file is written, if the operation wants one, with the full requested
  // size in its header.
  if (test(&manager, SEQUENCE_SUCCESS, doneState)) {
    if (verbose & kTraceInfo) print_message2("INFO    : download done");
    downloadEnded(SEQUENCE_SUCCESS, writesResultFile());
  }
  if (test(&manager, SEQUENCE_ERROR, failState) || test(&manager, SEQUENCE_CANCELLED, failState)) {
    if (verbose & kTraceInfo) print_message2("Error : Download failed");
    // eventCode is the event just matched, which tells a cancelled transfer from a failed one.
    result_ = eventCode == SEQUENCE_CANCELLED ? kCancelled : kError;
    downloadEnded(eventCode, writesResultFile());
  }
  if (test(this, kEventBranchB, failState)) {
    if (progress_ != nullptr) progress_->close();
  }
  // An error or stop does not leave the transfer at once. It asks the manager to stop and waits in
  // waitState, so the temporary file is ended before any result file is written from it.
  if (test(this, kEventError, waitState)) {
    result_ = kError;
    manager.requestStop(this);
  }
  if (test(this, SEQUENCE_EVENT_STOP, waitState)) {
    result_ = kCancelled;
    manager.requestStop(this);
  }
}

void Tmodule_resource::downloadWaitStep(int32_t next) {
  // Reached only after result_ was set by the error, the stop or the lost link.
  Tdownload_manager& manager = *downloadManager_;
  // Without a link the restore step could not reach the device.
  if (linkLost_) next = kError;
  // Any ending from the manager moves on, and so does a second stop request. The file is then
  // written as cancelled, so its header size is cut to what is on disk even if the manager finally
  // reports success.
  if (test(&manager, SEQUENCE_SUCCESS, next) || test(&manager, SEQUENCE_CANCELLED, next) ||
      test(&manager, SEQUENCE_ERROR, next) || test(this, SEQUENCE_EVENT_STOP, next)) {
    downloadEnded(SEQUENCE_CANCELLED, writesResultFile());
  }
}

void Tmodule_resource::downloadEnded(uint8_t managerResult, bool writeResultFile) {
  // The progress display is closed in every case, including when no result file is wanted.
  if (progress_ != nullptr) progress_->close();
  if (!writeResultFile) return;
  // The header is filled from the station id and the timestamp read earlier, the requested range
  // and the view's status.
  Tdownload_header header;
  header.timestamp = timestamp_;
  header.stationId = stationId_;
  header.start = downloadStart_;
  header.size = downloadSize_;
  header.status = view_.status();
  if (managerResult != SEQUENCE_SUCCESS) {
    // A transfer that did not finish states what the file really holds: the
    // blocks written so far, so that nobody takes it for the whole range.
    header.size = static_cast<uint32_t>(std::min<uint64_t>(downloadSize_, fileBytes(tmpFileName_)));
  }
  // The result file name is built from the station id and the timestamp under pathBin_. Its
  // directories are created before writing.
  resultFileName_ =
      downloadFilePath(pathBin_.c_str(), downloadResultFileName(stationId_, timestamp_).c_str());
  makeDirectories(mapPath(pathBin_.c_str()).c_str());
  const bool failed = writeDownloadResultFile(resultFileName_.c_str(), tmpFileName_.c_str(), header);
  // The download's product is the result file: without it the operation
  // has not succeeded.
  if (failed && managerResult == SEQUENCE_SUCCESS) result_ = kError;
}

// Continues from pageIndex_ and pageOffset_. It skips pages missing from pageMask_ and pages whose
// used bytes are done. It sets chunk_ and imageAddress_ but leaves pageOffset_ for the caller to
// advance after sending.
bool Tmodule_resource::nextEepromChunk() {
  while (pageIndex_ < EEPROM_PAGE_COUNT) {
    const size_t count = image_.page_byte_count(pageIndex_);
    if ((pageMask_ >> pageIndex_) & 1u && pageOffset_ < count) {
      // Chunks never cross the page's used byte count. For example, a count of 70 and a limit of
      // 32 give chunks of 32, 32 and 6 at offsets 0, 32 and 64.
      chunk_ = static_cast<uint8_t>(std::min<size_t>(EEPROM_MAX_CHUNK, count - pageOffset_));
      // Pages sit EEPROM_PAGE_SIZE apart in the image, so the address is the page start plus the
      // offset within the page.
      imageAddress_ = static_cast<uint32_t>(pageIndex_ * EEPROM_PAGE_SIZE + pageOffset_);
      return true;
    }
    ++pageIndex_;
    pageOffset_ = 0;
  }
  return false;
}

bool Tmodule_resource::nextIntervalVariable(uint8_t& id, uint32_t& value) {
  while (intervalIndex_ < std::size(kIntervals)) {
    // The index moves past every entry tried, found or not. Each call resumes after the last one,
    // and once all four entries are tried it returns false.
    const Tinterval_entry& entry = kIntervals[intervalIndex_++];
    if (image_.find_value(entry.elementCode, value)) {
      id = entry.variable;
      return true;
    }
  }
  return false;
}

void Tmodule_resource::scheduleCompute() {
  const uint32_t now = nowUnix();
  syncNow_ = now;
  // r keeps the low 15 bits of rand and is used only to spread the GSM window.
  const uint32_t r = static_cast<uint32_t>(std::rand()) & 0x7FFF;
  // The device clock is set only when it is more than 10 s behind; otherwise
  // it keeps its own time (carried forward by the time that has passed since
  // it was read).
  uint32_t time = syncTime_ + (now - syncReadAt_);
  // The test uses the clock as read, not as carried forward, and compares it in signed form so
  // that now - 10 cannot wrap. Example: a clock read as 980 with now at 1000 is more than 10 s
  // behind, so time becomes 1000.
  if (static_cast<int64_t>(syncTime_) < static_cast<int64_t>(now) - 10) time = now;
  syncTimeAtNow_ = time;
  // For the four known intervals, the schedule is rebuilt from the start of the current period of
  // that length. The GSM window opens 30 s after the acquisition plus a random spread. Example for
  // 900: now 1000 gives an acquisition at 1800 and GSM between 1830 and 1851.
  switch (scheduleInterval_) {
    case 900:
      syncAcqNext_ = now - now % 900 + 900;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 22;
      break;
    case 3600:
      syncAcqNext_ = now - now % 3600 + 3600;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 180;
      break;
    case 43200:
      // This lands 39600 s after the start of the current 43200 s period. For example, now 50000
      // gives 43200 + 39600 = 82800.
      syncAcqNext_ = now - now % 43200 + 39600;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 400;
      break;
    case 86400:
      syncAcqNext_ = now - now % 86400 + 82800;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 800;
      break;
    default:
      // Any other interval keeps the device's own values unless they are earlier than the device
      // time. A stale acquisition then moves to 7200 s after the start of the current hour. A
      // stale GSM time moves 300 to 699 s after the acquisition.
      if (syncAcqNext_ < time) syncAcqNext_ = now - now % 3600 + 7200;
      if (syncGsmNext_ < time) syncGsmNext_ = syncAcqNext_ + 300 + r % 400;
      break;
  }
}

void Tmodule_resource::endingLines(uint8_t result) {
  // EEPROM read lines appear only when info tracing is on. EEPROM write lines are printed in every
  // case and report the write under the name of its verification.
  if (operation_ == Toperation::kEepromRead && (verbose & kTraceInfo)) {
    switch (result) {
      case SEQUENCE_SUCCESS: print_message2("INFO  : EEPROM Download ok"); break;
      case SEQUENCE_CANCELLED: print_message2("ERROR : EEPROM Download Cancelled !"); break;
      default: print_message2("ERROR : EEPROM Download Failed !"); break;
    }
  } else if (operation_ == Toperation::kEepromWrite) {
    switch (result) {
      case SEQUENCE_SUCCESS: print_message2("SUCCESS : EEPROM Verification ok"); break;
      case SEQUENCE_CANCELLED: print_message2("ERROR : EEPROM Verification Cancelled !"); break;
      default: print_message2("ERROR : EEPROM Verification Failed !"); break;
    }
  }
}

// Names the operation in the lost-link message.
const char* Tmodule_resource::operationText(Toperation operation) {
  switch (operation) {
    case Toperation::kGetStatus: return "get status";
    case Toperation::kLogin: return "login";
    case Toperation::kDownload: return "download";
    case Toperation::kEepromRead: return "EEPROM read";
    case Toperation::kEepromWrite: return "EEPROM write";
    case Toperation::kSetOutputs: return "set outputs";
    case Toperation::kHealth: return "health";
    case Toperation::kAddToVariable: return "add to variable";
    case Toperation::kSetVariable: return "set variable";
    case Toperation::kGetVariable: return "get variable";
    case Toperation::kControl: return "control";
    case Toperation::kReadParameter: return "read parameter";
    case Toperation::kScheduleSync: return "schedule synchronisation";
    default: return "an operation";
  }
}

std::string Tmodule_resource::command_text(uint8_t command) {
  switch (command) {
    case MODULE_CMD_VAR_SET: return "variable write";
    case MODULE_CMD_VAR_GET: return "variable read";
    case MODULE_CMD_EEPROM_WRITE: return "EEPROM write";
    case MODULE_CMD_EEPROM_READ: return "EEPROM read";
    case MODULE_CMD_CONTROL: return "control command";
    case MODULE_CMD_OUT_SET: return "outputs write";
    case MODULE_CMD_PARAM_GET: return "parameter read";
    case DEVICE_MSG_LOGIN: return "login";
    // Unknown commands are shown in hex; for example, 5 gives "command 0x05". The longest form,
    // "command 0xFF", fits the 16-byte buffer.
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "command 0x%02X", command);
      return text;
    }
  }
}

void Tmodule_resource::linkLostStep() {
  // Runs at the end of every pass. It does nothing while idle and acts only when a lost-link event
  // is pending.
  if (state == kIdle || !test(this, kEventLinkLost, -1)) return;
  // The message is printed once per operation, because ending clears linkLost_.
  if (!linkLost_) {
    linkLost_ = true;
    print_message2("ERROR : %s : link to the device lost during %s", name(), operationText(operation_));
  }
  result_ = kError;
  // No answer can come any more: the outstanding request is abandoned (no
  // retransmissions), the login interval and the wait window end.
  timer_->stop();
  resetSocket(commandSocket_);
  if (wait_ != nullptr) wait_->close();
  // A running transfer is stopped and then waited for, so that its partial file is kept. States
  // already waiting need nothing more. Any other state ends in kError directly, skipping the
  // restore, since the device cannot be reached.
  switch (state) {
    case kDownloadTransfer:
    case kHealthTransfer:
      // The manager closes its file when it ends; the result file is then
      // written with the blocks it holds.
      downloadManager_->requestStop(this);
      nextState = state == kDownloadTransfer ? kDownloadStopWait : kHealthStopWait;
      break;
    case kDownloadStopWait:
    case kHealthStopWait:
      break;  // the manager's ending leads to the error ending
    default:
      nextState = kError;
      break;
  }
}

void Tmodule_resource::ending(uint8_t result) {
  // Stops the timer and closes the report before printing the ending lines, then resets the
  // command socket. operation_ and linkLost_ are cleared before finish, so the next operation
  // starts from a clean state.
  timer_->stop();
  closeReport();
  endingLines(result);
  resetSocket(commandSocket_);
  operation_ = Toperation::kNone;
  linkLost_ = false;
  finish(result);
}

// ---------------------------------------------------------------------------
// The states
// ---------------------------------------------------------------------------

void Tmodule_resource::pass() {
  // The entry branches send each state's request once, on entering it. The tests that follow pick
  // the next state from the answer, an error or a stop.
  switch (state) {
    case kIdle:
      for (const Tstart_entry& start : kStarts) {
        // Matching a start code clears startPending_.
        if (test(this, start.code, start.firstState)) startPending_ = false;
      }
      break;

    // ---- get status ----
    case kStatusTime:
      // Reading the time always happens and clears the view's status first. Only the reads after
      // it depend on what the view requests.
      if (entry) {
        view_.clearStatus();
        mscp_gtp_sendVarGet(VAR_TIME);
      }
      test(this, kEventRead, kStatusStationId);
      endOnFailure();
      break;
    case kStatusStationId:
      statusStep(VAR_STATION_ID, kStatusSystemInfo);
      // When the station id was actually read, its value is also kept in stationId_. The second
      // test only checks the event already matched; a skipped read leaves stationId_ unchanged.
      if (test(this, kEventRead, -1)) stationId_ = lastValue_;
      break;
    case kStatusSystemInfo: statusStep(VAR_SYSTEM_INFO, kStatusAcqEnable); break;
    case kStatusAcqEnable: statusStep(VAR_ACQ_ENABLE, kStatusAcqModeFast); break;
    case kStatusAcqModeFast:
      if (entry) {
        // The fast mode is learned through a control query rather than a variable read.
        if (view_.acqModeFast.requested) {
          mscp_gtp_sendControl(CONTROL_QUERY_FAST_MODE, nullptr, 0);
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(this, kEventControl, kStatusAcqNext);
      test(this, kEventStep, kStatusAcqNext);
      endOnFailure();
      break;
    case kStatusAcqNext: statusStep(VAR_ACQ_NEXT, kStatusAcqInterval0); break;
    case kStatusAcqInterval0: statusStep(VAR_ACQ_INTERVAL0, kStatusAcqInterval1); break;
    case kStatusAcqInterval1: statusStep(VAR_ACQ_INTERVAL1, kStatusMmsPt); break;
    case kStatusMmsPt: statusStep(VAR_MMS_PT, kStatusNextDownloadAddress); break;
    case kStatusNextDownloadAddress: statusStep(VAR_NEXT_DOWNLOAD_ADDRESS, kStatusGsmEnable); break;
    case kStatusGsmEnable: statusStep(VAR_GSM_ENABLE, kStatusGsmInterval); break;
    case kStatusGsmInterval: statusStep(VAR_GSM_INTERVAL, kStatusGsmDuration); break;
    case kStatusGsmDuration: statusStep(VAR_GSM_DURATION, kStatusGsmNext); break;
    case kStatusGsmNext: statusStep(VAR_GSM_NEXT, kStatusGsmNextOff); break;
    case kStatusGsmNextOff: statusStep(VAR_GSM_NEXT_OFF, kStatusNvflags); break;
    case kStatusNvflags:
      if (entry) {
        if (view_.nvflags.requested) {
          // NVFLAGS is a single EEPROM byte. It is the last status item, so both the read and the
          // skip lead to kSuccess.
          mscp_gtp_sendEepromRead(EEPROM_NVFLAGS_ADDRESS, 1);
        } else {
          postEvent(this, kEventStep);
        }
      }
      if (test(this, kEventRead, kSuccess)) {
        view_.nvflags.value = readBuffer_[0];
        view_.nvflags.valid = true;
        if (verbose & kTraceVariables) print_message2("NVFLAGS = %d", view_.nvflags.value);
        Tmy_string line;
        line.format("\t<VARIABLE name=\"NVFLAGS\" value=\"%u\"/>\n", view_.nvflags.value);
        reportLine(line);
      }
      test(this, kEventStep, kSuccess);
      endOnFailure();
      break;

    // ---- login ----
    case kLoginStart:
      if (entry) {
        if (verbose & kTraceInfo) print_message2("INFO    : Starting authentication...");
        if (verbose & kTraceProtocol) print_message2("Starting authentication... (%s)", pin_);
        // The budget counts retries after the first send, so at most kLoginAttempts messages are
        // sent.
        loginBudget_ = kLoginAttempts - 1;
        loginFlag_ = false;
        loginDenied_ = false;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kLoginSend);
      endOnFailure();
      break;
    case kLoginSend:
      if (entry) {
        // The message is the login code followed by the PIN. A shorter PIN leaves zero bytes after
        // it, and a longer one is cut to DEVICE_PIN_LENGTH.
        uint8_t message[1 + DEVICE_PIN_LENGTH] = {DEVICE_MSG_LOGIN};
        std::memcpy(message + 1, pin_.data(), std::min(pin_.size(), DEVICE_PIN_LENGTH));
        sendMessage(MLP_DEFAULT_DEVICE_ADDRESS, MODULE_PORT_MESSAGES, message, sizeof message);
        timer_->stop();
        // The timer restarts on every send and limits the wait for this attempt.
        timer_->start(authenticationWaitMs_);
      }
      if (test(this, kEventLoginOk, kSuccess)) {
        timer_->stop();
        if (verbose & kTraceInfo) print_message2("INFO    : ... authenticated OK");
      }
      // When the wait runs out without a login-ok event, kLoginDecide chooses between success, a
      // retry and failure.
      test(timer_.get(), SEQUENCE_SUCCESS, kLoginDecide);
      endOnFailure();
      break;
    case kLoginDecide:
      if (entry) {
        // loginFlag_ and loginDenied_ are cleared in kLoginStart and are read only here.
        if (loginFlag_) {
          if (verbose & kTraceInfo) print_message2("INFO    : ... authenticated OK");
          postEvent(this, kEventBranchA);
        } else if (loginBudget_ > 0) {
          --loginBudget_;
          postEvent(this, kEventBranchB);
        } else {
          if (verbose & kTraceInfo) print_message2("ERROR : failed to authenticate");
          // The failure kind tells a refused PIN from a device that never answered.
          failure_.kind = loginDenied_ ? Tfailure::Tkind::kLoginRefused : Tfailure::Tkind::kLoginUnanswered;
          failure_.command = DEVICE_MSG_LOGIN;
          postEvent(this, kEventError);
        }
      }
      test(this, kEventBranchA, kSuccess);
      test(this, kEventBranchB, kLoginSend);
      // A login-ok that arrives during the decision also ends in success.
      if (test(this, kEventLoginOk, kSuccess) && (verbose & kTraceInfo)) {
        print_message2("INFO    : ... authenticated OK");
      }
      endOnFailure();
      break;

    // ---- download ----
    case kDownloadAcqRead:
      if (entry) {
        // A temporary file is created for this com port under pathBin_.
        createDownloadTempFile(pathBin_.c_str(), comPort_.c_str(), tmpFileName_);
        if (verbose & kTraceProtocol) print_message2("%s : (@%d) starting download", name(), state);
        result_ = kSuccess;
        // The start comes from the parameter. In incremental mode, the device's next download
        // address replaces it.
        downloadStart_ = downloadStartParameter_;
        downloadSize_ = 0;
        mscp_gtp_sendVarGet(VAR_ACQ_ENABLE);
      }
      // The acquisition enable value read here is what the restore puts back, except for
      // downloads, which always write 1.
      if (test(this, kEventRead, kDownloadGuard)) savedAcqEnable_ = static_cast<uint8_t>(lastValue_);
      endOnFailure();
      break;
    case kDownloadGuard:
    case kOutputsGuard:
    case kHealthGuard:
    case kWriteGuard: {
      const int32_t next = state == kDownloadGuard ? kDownloadStationId
                           : state == kOutputsGuard ? kOutputsSend
                           : state == kHealthGuard  ? kHealthStationId
                                                    : kWriteFirst;
      if (entry) {
        if (disableAcqDuringDownload_) {
          mscp_gtp_sendVarSet(VAR_ACQ_ENABLE, 0, 0);
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(this, kEventWritten, next);
      test(this, kEventStep, next);
      restoreOnFailure();
      break;
    }
    case kDownloadStationId:
    case kHealthStationId:
      if (entry) mscp_gtp_sendVarGet(VAR_STATION_ID);
      // The station id read is shared by download and health, which then go on to different
      // states.
      if (test(this, kEventRead, state == kDownloadStationId ? kDownloadNextAddress : kHealthMmsBefore)) {
        stationId_ = lastValue_;
      }
      restoreOnFailure();
      break;
    case kDownloadNextAddress:
      if (entry) {
        if (downloadIncremental_) {
          mscp_gtp_sendVarGet(VAR_NEXT_DOWNLOAD_ADDRESS);
        } else {
          postEvent(this, kEventStep);
        }
      }
      if (test(this, kEventRead, kDownloadSize)) downloadStart_ = lastValue_;
      test(this, kEventStep, kDownloadSize);
      restoreOnFailure();
      break;
    case kDownloadSize:
      if (entry) {
        // A nonzero size parameter is used as given. Otherwise the size is MMS_PT minus the start,
        // and 0 if MMS_PT is not past it. Example: MMS_PT 5000 with start 3000 gives 2000; start
        // 6000 gives 0.
        if (downloadSizeParameter_ != 0) {
          downloadSize_ = downloadSizeParameter_;
          postEvent(this, kEventStep);
        } else {
          mscp_gtp_sendVarGet(VAR_MMS_PT);
        }
      }
      if (test(this, kEventRead, kDownloadTransfer)) {
        downloadSize_ = lastValue_ > downloadStart_ ? lastValue_ - downloadStart_ : 0;
      }
      test(this, kEventStep, kDownloadTransfer);
      restoreOnFailure();
      break;
    // Success leads to storing the next address, while a failed transfer skips it and goes
    // straight to the restore.
    case kDownloadTransfer: downloadStep(kDownloadMoveNext, kDownloadRestore, kDownloadStopWait); break;
    case kDownloadStopWait: downloadWaitStep(kDownloadRestore); break;
    case kDownloadMoveNext:
      if (entry) {
        if (downloadIncremental_) {
          // The next incremental download starts where this one ended. With
          // a size of 0 that is the MMS_PT value just read.
          const uint32_t next = downloadSizeParameter_ == 0 ? view_.value(VAR_MMS_PT) : downloadStart_ + downloadSize_;
          mscp_gtp_sendVarSet(VAR_NEXT_DOWNLOAD_ADDRESS, 0, next);
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(this, kEventWritten, kDownloadRestore);
      test(this, kEventStep, kDownloadRestore);
      restoreOnFailure();
      break;
    case kDownloadRestore:
    case kReadRestore:
    case kWriteRestore:
    case kOutputsRestore:
    case kHealthRestore:
      // All five restore states share restoreStep, which chooses the value to write from
      // operation_.
      restoreStep();
      break;

    // ---- EEPROM read ----
    case kReadAcqRead:
    // EEPROM read, EEPROM write and set outputs share this saving read, which also sets result_ to
    // kSuccess.
    case kWriteAcqRead:
    case kOutputsAcqRead:
      if (entry) {
        result_ = kSuccess;
        mscp_gtp_sendVarGet(VAR_ACQ_ENABLE);
      }
      if (test(this, kEventRead,
               state == kReadAcqRead ? kReadGuard : state == kWriteAcqRead ? kWriteGuard : kOutputsGuard)) {
        savedAcqEnable_ = static_cast<uint8_t>(lastValue_);
      }
      endOnFailure();
      break;
    case kReadGuard:
      // Unlike the shared guard, the EEPROM read always switches acquisitions off.
      if (entry) mscp_gtp_sendVarSet(VAR_ACQ_ENABLE, 0, 0);
      test(this, kEventWritten, kReadFirstPage);
      restoreOnFailure();
      break;
    case kReadFirstPage:
      if (entry) {
        pageIndex_ = 0;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kReadPage);
      restoreOnFailure();
      break;
    case kReadPage:
      if (entry) {
        while (pageIndex_ < EEPROM_PAGE_COUNT && ((pageMask_ >> pageIndex_) & 1u) == 0) ++pageIndex_;
        if (pageIndex_ >= EEPROM_PAGE_COUNT) {
          postEvent(this, kEventBranchB);
        } else {
          // Each page is cleared and then read whole, EEPROM_PAGE_SIZE bytes, from its start.
          imageAddress_ = static_cast<uint32_t>(pageIndex_ * EEPROM_PAGE_SIZE);
          image_.clear_page(pageIndex_);
          bytesLeft_ = EEPROM_PAGE_SIZE;
          postEvent(this, kEventBranchA);
        }
      }
      test(this, kEventBranchA, kReadChunk);
      test(this, kEventBranchB, kReadRestore);
      restoreOnFailure();
      break;
    case kReadChunk:
      if (entry) {
        // Example: a page of 64 bytes with a chunk limit of 32 takes two reads, and bytesLeft_
        // goes from 64 to 32 to 0.
        chunk_ = static_cast<uint8_t>(std::min<uint32_t>(bytesLeft_, EEPROM_MAX_CHUNK));
        mscp_gtp_sendEepromRead(imageAddress_, chunk_);
      }
      test(this, kEventRead, kReadStore);
      restoreOnFailure();
      break;
    case kReadStore:
      if (entry) {
        // After the chunk is stored, the address moves on. An empty remainder moves to the next
        // page.
        image_.update_bytes(imageAddress_, readBuffer_.data(), chunk_);
        bytesLeft_ -= chunk_;
        imageAddress_ += chunk_;
        if (bytesLeft_ > 0) {
          postEvent(this, kEventBranchA);
        } else {
          ++pageIndex_;
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventBranchA, kReadChunk);
      test(this, kEventBranchB, kReadPage);
      restoreOnFailure();
      break;

    // ---- EEPROM write and verification ----
    case kWriteFirst:
    case kVerifyFirst:
      if (entry) {
        // Writing and verifying both restart at the first page, so the verification covers the
        // same chunks in the same order.
        pageIndex_ = 0;
        pageOffset_ = 0;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, state == kWriteFirst ? kWriteChunk : kVerifyChunk);
      restoreOnFailure();
      break;
    case kWriteChunk:
      if (entry) {
        if (nextEepromChunk()) {
          // The bytes come from the image at the chunk's own address. pageOffset_ advances when
          // the chunk is sent, before its answer.
          mscp_gtp_sendEepromWrite(imageAddress_, image_.image() + imageAddress_, chunk_);
          pageOffset_ += chunk_;
        } else {
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventWritten, kWriteNext);
      // When no chunk is left, the verification pass begins.
      test(this, kEventBranchB, kVerifyFirst);
      restoreOnFailure();
      break;
    case kWriteNext:
    case kWriteIntervalNext:
      if (entry) postEvent(this, kEventStep);
      test(this, kEventStep, state == kWriteNext ? kWriteChunk : kWriteInterval);
      restoreOnFailure();
      break;
    case kVerifyChunk:
      if (entry) {
        if (nextEepromChunk()) {
          // Each chunk written is read back for comparison.
          mscp_gtp_sendEepromRead(imageAddress_, chunk_);
        } else {
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventRead, kVerifyCompare);
      test(this, kEventBranchB, kWriteIntervalsFirst);
      restoreOnFailure();
      break;
    case kVerifyCompare:
      if (entry) {
        // A mismatch sets kError and goes straight to the restore. The interval writes and control
        // commands are then skipped.
        const bool equal = std::memcmp(readBuffer_.data(), image_.image() + imageAddress_, chunk_) == 0;
        pageOffset_ += chunk_;
        if (equal) {
          postEvent(this, kEventBranchA);
        } else {
          result_ = kError;
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventBranchA, kVerifyChunk);
      test(this, kEventBranchB, kWriteRestore);
      restoreOnFailure();
      break;
    case kWriteIntervalsFirst:
      if (entry) {
        intervalIndex_ = 0;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kWriteInterval);
      restoreOnFailure();
      break;
    case kWriteInterval:
      if (entry) {
        uint8_t id = 0;
        uint32_t value = 0;
        // Only interval values present in the image are written.
        if (nextIntervalVariable(id, value)) {
          mscp_gtp_sendVarSet(id, 0, value);
        } else {
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventWritten, kWriteIntervalNext);
      test(this, kEventBranchB, kWriteControl0);
      restoreOnFailure();
      break;
    case kWriteControl0:
    case kWriteControl8:
      if (entry) {
        // After the intervals, the apply-configuration control is sent, then the restart control,
        // then the restore runs.
        mscp_gtp_sendControl(state == kWriteControl0 ? CONTROL_APPLY_CONFIGURATION : CONTROL_RESTART, nullptr, 0);
      }
      test(this, kEventControl, state == kWriteControl0 ? kWriteControl8 : kWriteRestore);
      restoreOnFailure();
      break;

    // ---- set outputs ----
    case kOutputsSend:
      if (entry) {
        // The wait window closes on the answer, on an error or on a stop.
        if (wait_ != nullptr) wait_->open("Please wait a few seconds...");
        mscp_gtp_sendOutSet(outA_, outB_, outC_);
      }
      if (test(this, kEventWritten, kOutputsRestore) && wait_ != nullptr) wait_->close();
      if ((test(this, kEventError, -1) || test(this, SEQUENCE_EVENT_STOP, -1)) && wait_ != nullptr) wait_->close();
      restoreOnFailure();
      break;

    // ---- health ----
    case kHealthAcqRead:
      if (entry) {
        createDownloadTempFile(pathBin_.c_str(), comPort_.c_str(), tmpFileName_);
        if (verbose & kTraceProtocol) print_message2("%s : starting health", name());
        result_ = kSuccess;
        // Health reads the range from MMS_PT before and after its acquisition, so it starts from 0
        // and 0.
        downloadStart_ = 0;
        downloadSize_ = 0;
        mscp_gtp_sendVarGet(VAR_ACQ_ENABLE);
      }
      if (test(this, kEventRead, kHealthGuard)) savedAcqEnable_ = static_cast<uint8_t>(lastValue_);
      endOnFailure();
      break;
    case kHealthMmsBefore:
      if (entry) mscp_gtp_sendVarGet(VAR_MMS_PT);
      if (test(this, kEventRead, kHealthAcquire)) downloadStart_ = lastValue_;
      restoreOnFailure();
      break;
    case kHealthAcquire:
      if (entry) {
        if (!healthQuiet_ && wait_ != nullptr) {
          wait_->open("Please wait while making acquisitions. This can be long (>1min)");
        }
        // A healthMode_ below 2 asks for CONTROL_ACQUIRE, and any higher value for
        // CONTROL_ACQUIRE_ALL.
        mscp_gtp_sendControl(healthMode_ < 2 ? CONTROL_ACQUIRE : CONTROL_ACQUIRE_ALL, nullptr, 0);
      }
      if (test(this, kEventControl, kHealthMmsAfter)) {
        if (!healthQuiet_ && wait_ != nullptr) wait_->close();
        if (verbose & kTraceInfo) print_message2("INFO    : ........ DONE");
      }
      if ((test(this, kEventError, -1) || test(this, SEQUENCE_EVENT_STOP, -1)) && !healthQuiet_ && wait_ != nullptr) {
        wait_->close();
      }
      restoreOnFailure();
      break;
    case kHealthMmsAfter:
      if (entry) mscp_gtp_sendVarGet(VAR_MMS_PT);
      if (test(this, kEventRead, kHealthTransfer)) {
        // The size is the growth of MMS_PT across the acquisition; for example, 1200 before and
        // 1260 after give 60 bytes.
        downloadSize_ = lastValue_ > downloadStart_ ? lastValue_ - downloadStart_ : 0;
      }
      restoreOnFailure();
      break;
    // Success and failure of the transfer both reach the socket reset, so the restore always runs
    // and result_ carries any failure.
    case kHealthTransfer: downloadStep(kHealthSocketReset, kHealthSocketReset, kHealthStopWait); break;
    case kHealthStopWait: downloadWaitStep(kHealthSocketReset); break;
    case kHealthSocketReset:
      if (entry) {
        resetSocket(commandSocket_);
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kHealthRestore);
      restoreOnFailure();
      break;

    // ---- variables ----
    case kAddRead:
      if (entry) mscp_gtp_sendVarGet(varId_);
      if (test(this, kEventRead, kSetWrite)) {
        // The value read plus varDelta_ is written back by kSetWrite with flag 0.
        varValue_ = lastValue_ + varDelta_;
        varFlag_ = 0;
      }
      endOnFailure();
      break;
    case kSetWrite:
      if (entry) mscp_gtp_sendVarSet(varId_, varFlag_, varValue_);
      test(this, kEventWritten, kSuccess);
      endOnFailure();
      break;
    case kGetRead:
      if (entry) mscp_gtp_sendVarGet(varId_);
      test(this, kEventRead, kGetStore);
      endOnFailure();
      break;
    case kGetStore:
      if (entry) {
        // varOut_ may be null, in which case the value is read and dropped.
        if (varOut_ != nullptr) *varOut_ = lastValue_;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kSuccess);
      endOnFailure();
      break;

    // ---- control, parameter ----
    case kControlSend:
      // controlCount_ bytes of controlExtra_ go with the command.
      if (entry) mscp_gtp_sendControl(controlType_, controlExtra_.data(), controlCount_);
      if (test(this, kEventControl, kSuccess)) {
        if (wait_ != nullptr) wait_->close();
        if (verbose & kTraceInfo) print_message2("INFO    : ........ DONE");
      }
      endOnFailure();
      break;
    case kParameterRead:
      if (entry) mscp_gtp_sendParamGet(parameterId_);
      test(this, kEventRead, kSuccess);
      endOnFailure();
      break;

    // ---- schedule synchronisation ----
    case kSyncTime:
      if (entry) mscp_gtp_sendVarGet(VAR_TIME);
      if (test(this, kEventRead, kSyncAcqNext)) {
        // syncReadAt_ records when the clock was read, so that scheduleCompute can carry it
        // forward.
        syncTime_ = lastValue_;
        syncReadAt_ = nowUnix();
      }
      endOnFailure();
      break;
    case kSyncAcqNext:
      if (entry) mscp_gtp_sendVarGet(VAR_ACQ_NEXT);
      if (test(this, kEventRead, kSyncGsmNext)) syncAcqNext_ = lastValue_;
      endOnFailure();
      break;
    case kSyncGsmNext:
      if (entry) mscp_gtp_sendVarGet(VAR_GSM_NEXT);
      if (test(this, kEventRead, kSyncCompute)) syncGsmNext_ = lastValue_;
      endOnFailure();
      break;
    case kSyncCompute:
      if (entry) {
        scheduleCompute();
        postEvent(this, kEventStep);
      }
      // The writes go in this order: GSM next, acquisition next, then the device time last.
      test(this, kEventStep, kSyncWriteGsmNext);
      endOnFailure();
      break;
    case kSyncWriteGsmNext:
      if (entry) mscp_gtp_sendVarSet(VAR_GSM_NEXT, 0, syncGsmNext_);
      test(this, kEventWritten, kSyncWriteAcqNext);
      endOnFailure();
      break;
    case kSyncWriteAcqNext:
      if (entry) mscp_gtp_sendVarSet(VAR_ACQ_NEXT, 0, syncAcqNext_);
      test(this, kEventWritten, kSyncWriteTime);
      endOnFailure();
      break;
    case kSyncWriteTime:
      // The clock value is the one due at the moment of sending.
      if (entry) mscp_gtp_sendVarSet(VAR_TIME, 0, syncTimeAtNow_ + (nowUnix() - syncNow_));
      test(this, kEventWritten, kSuccess);
      endOnFailure();
      break;

    // ---- endings ----
    case kSuccess:
      // Each ending runs once, on entry.
      if (entry) ending(SEQUENCE_SUCCESS);
      break;
    case kCancelled:
      if (entry) ending(SEQUENCE_CANCELLED);
      break;
    case kError:
      if (entry) ending(SEQUENCE_ERROR);
      break;
    default:
      break;
  }
  // Checked after the state's own tests, so a lost link is handled in whatever state the pass
  // left.
  linkLostStep();
}

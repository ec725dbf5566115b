// Tdownload_manager: copies a range of a device's flash memory into a local
// file over the block transfer port (36).
//
// The range [start, start + size) is fetched in blocks of at most 4096 bytes
// (52 in slow mode). For each block the manager asks the device to stream
// the block ('A' request), collects the data messages in any order, then
// re-asks for the first missing run of bytes until the block is complete,
// and appends the block to the output file. It never acknowledges single
// messages.
//
// Messages on port 36 (numbers most significant byte first):
//   to the device     'A', start (u32), length (u32)  stream [start, start+length)
//   to the device     'Z'                             stop streaming
//   from the device   address (u32), data bytes       flash bytes from address
//
// Checks. After each request the manager checks the block every 2000 ms
// ("ticks"); a request gets length / 300 + 2 ticks at first, re-estimated
// from the measured rate after 5 ticks. The extent of a request is its
// highest received offset plus one, counting only bytes inside the request.
// A check happens at once, without waiting for the 2000 ms:
//   - in slow mode, after every data message;
//   - when a data message completes the request;
//   - when a data message brings the request's extent to its end after
//     earlier messages of the request, while the device streams in address
//     order (the bytes in between were lost and are re-requested at once). A
//     first message that reaches the end while bytes are missing, or any
//     message of a request that starts below the one before it, comes from a
//     device sending out of order: from then on, for the rest of the
//     download, the end of a request no longer triggers a check, only its
//     completion or its idle limit do.
// Idle limit. Once the device has sent data in this download, a request of
// which no data message has arrived for the idle limit (counted from the
// request, then from its last data message) is taken as ended: the hole
// search runs at once, without counting a tick. The idle limit is three times
// the line time of a full data message at the link's rate, at least 50 ms;
// 300 ms on modem and TCP links (setLinkTiming). A re-request that turns out
// premature (data of the block it did not ask for arrives while it is
// outstanding: bytes outside it, or bytes already received, so an earlier
// request was still being answered) doubles the idle limit for the rest of
// the download. Each re-request after a request that got no data at all
// doubles the wait once more, until data arrives again, so that a device
// that went quiet is waited for as the ticks allow. Before the device has
// sent anything, only the ticks decide.
// So a fast link is never kept waiting for the tick. When the ticks run out,
// the extent is complete or the request is idle, the hole search re-requests
// the first missing run; more than 16 re-requests for one block end the
// download with error. Data messages are taken only while a download is set
// up; others are released unread.
//
// States (currentState()):
//     0  idle
//   100  create the output file, open the progress display
//   105  stop any stream left running, wait 200 ms
//   110  set up the next block
//   120  send the request for [request start, request start + length)
//   130  wait for the next check (2000 ms, or at once on completion); an
//        idle request goes to the hole search
//   140  check: count the tick, adapt the limit, decide
//   200  hole search
//   220  append the block to the file
//   901  cancel: stop the stream, wait 200 ms
//  1000  success, 1001 cancelled, 1002 error: close the file, tell the owner
//
// Messages go to the bound device address from the PC (address 0).
//
// Results: the owner's OnNotification(manager, code) is called directly with
// SEQUENCE_SUCCESS, SEQUENCE_CANCELLED or SEQUENCE_ERROR. A stop request
// from the owner (requestStop) cancels. Errors: the output file cannot be
// created or written, or a hole stays after 16 re-requests; the bytes of the
// blocks finished before stay in the file.
//
// Traces: verbose bit 1 the ending, bit 8 every frame sent and received (the
// dispatcher's frame trace), bit 9 the protocol lines ("INFO    : ...").
//
// Loop thread only. The dispatcher must outlive the binding (or the binding
// must be dropped with unbind_download_port() first); the progress display,
// when set, must outlive its use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Sequence.h"
#include "device/Progress_display.h"
#include "link/Mlp_dispatcher_interface.h"

class Tdownload_manager : public Tsequence {
 public:
  // Largest block; also the size of the block buffer and the flag buffer.
  static constexpr uint32_t kBlockSize = 4096;
  // Block length in slow mode.
  static constexpr uint32_t kSlowBlockSize = 52;
  // Interval between two checks of a request, in ms.
  static constexpr uint32_t kTickMs = 2000;
  // Wait after a stop message, in ms.
  static constexpr uint32_t kStopWaitMs = 200;
  // Re-requests allowed for one block; one more is an error.
  static constexpr uint32_t kMaxHoleRetries = 16;
  // Flash bytes one data message carries at most.
  static constexpr uint32_t kMaxDataPerMessage = 246;
  // Idle limit: at least this on a serial line, in ms.
  static constexpr uint32_t kMinIdleMs = 50;
  // Idle limit on modem and TCP links, in ms.
  static constexpr uint32_t kRemoteIdleMs = 300;
  // The idle wait never grows beyond this, in ms (the ticks give up sooner).
  static constexpr uint32_t kMaxIdleMs = 60000;

  // Buffers are allocated here; the device address is 1, no dispatcher.
  Tdownload_manager();
  // Unregisters from the dispatcher when bound, closes the output file.
  ~Tdownload_manager() override;

  // Unregisters port 36 for the previous address (when bound), then binds to
  // `dispatcher` and `address` and registers port 36 for that address.
  // Requests are sent to `address`. A null dispatcher only unbinds.
  void bind_download_port(Tmlp_dispatcher_interface* dispatcher, uint8_t address);
  // Drops the binding (unregisters port 36). Safe when not bound.
  void unbind_download_port();

  // Starts copying [start, start + size) of the flash into `fileName` (the
  // file is created, truncating). Returns true ("busy", nothing done) when a
  // download is running or the name is null; false when started. The result
  // comes later through the owner's OnNotification.
  bool start_download(const char* fileName, uint32_t start, uint32_t size);

  // Slow mode: blocks of 52 bytes, a check after every data message. Read at
  // the next block; set it before starting.
  void setSlowMode(bool slow) { slowMode_ = slow; }
  // Quiet: no progress display for the next download.
  void setQuiet(bool quiet) { quiet_ = quiet; }
  // The link the device answers on: its rate in baud (0: 9600) and whether
  // it is a modem or TCP link. Sets the idle limit of the next download;
  // until called, a serial line at 9600 baud.
  void setLinkTiming(uint32_t baud, bool modemOrTcp);
  // The progress display (not owned; null = none). Opened at the start of a
  // download unless quiet; never closed here (the caller closes it).
  void setProgressDisplay(Tprogress_display* display) { progress_ = display; }

  void OnNotification(TeventResource* source, uint8_t code) override;

  // Inspection.
  bool slowMode() const { return slowMode_; }
  bool quiet() const { return quiet_; }
  // The bound dispatcher (null when unbound) and device address.
  Tmlp_dispatcher_interface* dispatcher() const { return dispatcher_; }
  uint8_t deviceAddress() const { return address_; }
  // Distinct bytes received in the current (or last) download.
  uint32_t receivedTotal() const { return receivedTotal_; }
  // Re-requests made for the current block.
  uint32_t holeRetries() const { return holeRetries_; }
  // The idle limit in ms: as set by the link timing, or as the current (or
  // last) download adapted it.
  uint32_t idleLimitMs() const { return idleLimitMs_; }
  // Re-requests of the current (or last) download found premature.
  uint32_t prematureRerequests() const { return prematureRerequests_; }
  // Requests ('A') and stops ('Z') sent since construction.
  uint32_t requestsSent() const { return requestsSent_; }
  uint32_t stopsSent() const { return stopsSent_; }
  // The name of the file of the current (or last) download.
  const std::string& fileName() const { return fileName_; }

 protected:
  void pass() override;

 private:
  // Internal events posted to itself.
  enum : uint8_t {
    kEventStart = 1,      // start_download was called
    kEventError = 10,     // something failed
    kEventNext = 11,      // go on (first branch)
    kEventOther = 12,     // second branch
    kEventEmpty = 13,     // nothing to download
    kEventCheckNow = 14,  // data arrived that asks for an immediate check
  };

  // Takes a data message from the dispatcher (any state).
  void onDataArrival();
  // Stores the n bytes of a data message at `address` when a download is
  // set up, measures the request's extent and asks for a check when due.
  void takeData(uint32_t address, const uint8_t* data, uint32_t n);
  // The entry actions of the states, named after them.
  void createOutput();
  void newBlock();
  void newRequest();
  void check();
  void holeSearch();
  void writeBlock();
  void ending(int32_t endState);
  // Sends 'A' (request start, request length) or 'Z'.
  void sendRequest();
  void sendStop();
  // Builds and queues one port-36 frame to the device.
  void sendFrame(const uint8_t* payload, size_t length);
  // Closes the output file when open.
  void closeOutput();
  // True when every byte of the current request has arrived.
  bool requestComplete() const;
  // A re-request was found premature: the idle limit doubles.
  void rerequestWasPremature();
  // The idle wait of the current request: the idle limit, doubled for each
  // request before it that got no data.
  uint32_t idleWaitMs() const;
  // Arms the idle timer for what is left of the idle wait (state 130, once
  // the device has sent data); otherwise leaves it stopped.
  void armIdle();
  // True when the idle timer's expiry is due now in state 130.
  bool idleDue() const;

  std::vector<uint8_t> block_;             // data of the current block, index = address - block base
  std::vector<uint8_t> received_;          // 1 when the byte at that index arrived
  FILE* output_ = nullptr;                 // the raw file being written; owned, null when closed
  std::string fileName_;                   // output file name given at start
  bool quiet_ = false;                     // no progress display
  bool slowMode_ = false;                  // 52-byte blocks, check after each message
  uint32_t start_ = 0;                     // first flash address of the download
  uint32_t totalSize_ = 0;                 // bytes to download
  uint32_t blockBase_ = 0;                 // flash address of the current block
  uint32_t blockLength_ = 0;               // bytes in the current block
  uint32_t requestStart_ = 0;              // first address of the outstanding request
  uint32_t requestLength_ = 0;             // bytes of the outstanding request
  uint32_t holeRetries_ = 0;               // re-requests made for the current block
  uint32_t ticks_ = 0;                     // checks made since the request was sent
  uint32_t tickLimit_ = 0;                 // checks allowed for the request
  uint32_t lastArrivalTick_ = 0;           // ticks when data last arrived
  uint32_t extent_ = 0;                    // highest received offset in the request, plus one
  uint32_t receivedTotal_ = 0;             // distinct bytes received in the download
  uint32_t remaining_ = 0;                 // bytes still to write to the file
  bool checkPending_ = false;              // an immediate check was posted and not yet taken
  bool startPosted_ = false;               // start_download posted its start event, not yet taken
  bool active_ = false;                    // a download is set up: data messages are taken
  uint32_t requestArrivals_ = 0;           // data messages that brought bytes of the current request
  uint32_t lastArrivalAddress_ = 0;        // address of the last such message
  uint32_t baseIdleMs_ = 0;                // idle limit the link timing gives
  uint32_t idleLimitMs_ = 0;               // idle limit of the download (doubled by premature re-requests)
  uint32_t silentRounds_ = 0;              // requests in a row that got no data (each doubles the idle wait)
  int64_t idleDeadlineMs_ = 0;             // program-clock time the current request becomes idle
  bool heard_ = false;                     // the device sent data in this download: the idle limit applies
  bool outOfOrder_ = false;                // the device was seen streaming out of address order
  bool rerequestOpen_ = false;             // the outstanding request is a re-request not yet found premature
  uint32_t prematureRerequests_ = 0;       // re-requests of the download found premature
  uint32_t requestsSent_ = 0;              // 'A' messages sent
  uint32_t stopsSent_ = 0;                 // 'Z' messages sent
  std::unique_ptr<Tdelay_resource> timer_; // the check and stop timer; attached to this manager
  std::unique_ptr<Tdelay_resource> idleTimer_;  // the idle limit of the request; attached to this manager
  Tmlp_dispatcher_interface* dispatcher_ = nullptr;  // the frame dispatcher; not owned
  uint8_t address_ = 1;                    // the device address
  Tprogress_display* progress_ = nullptr;  // the progress display; not owned, may be null
};

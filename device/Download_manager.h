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
//   - otherwise when a data message completes the request, or brings its
//     extent to the request's length after earlier messages of the request
//     (the bytes in between were lost and are re-requested at once). A first
//     message that reaches the end while bytes are missing comes from a
//     device sending out of order: the manager then waits for completion or
//     the tick instead of re-requesting the stream piece by piece.
// So a fast link is never kept waiting for the tick. When the ticks run out
// or the extent is complete, the hole search re-requests the first missing
// run; more than 16 re-requests for one block end the download with error.
// Data messages are taken only while a download is set up; others are
// released unread.
//
// States (currentState()):
//     0  idle
//   100  create the output file, open the progress display
//   105  stop any stream left running, wait 200 ms
//   110  set up the next block
//   120  send the request for [request start, request start + length)
//   130  wait for the next check (2000 ms, or at once on completion)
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
  uint32_t requestsSent_ = 0;              // 'A' messages sent
  uint32_t stopsSent_ = 0;                 // 'Z' messages sent
  std::unique_ptr<Tdelay_resource> timer_; // the check and stop timer; attached to this manager
  Tmlp_dispatcher_interface* dispatcher_ = nullptr;  // the frame dispatcher; not owned
  uint8_t address_ = 1;                    // the device address
  Tprogress_display* progress_ = nullptr;  // the progress display; not owned, may be null
};

// The device end of a request/answer port: answers the PC's requests the way
// a device does, for one port of a substitute device.
//
// Numbering. The PC opens with CCP_SEQ_INIT carrying a number N; the
// responder answers CCP_STATUS_OK with N and from then on knows the last
// number it used. A request with that number + 1 is new: the handler is asked
// once and its answer goes out with the request's number. A request with the
// number just answered is a retransmission: the frame last sent for it goes
// out again and the handler is not asked. Other numbers are ignored, and so
// are requests before the first INIT. An INIT at any time is answered and
// abandons the exchange in progress.
//
// Answers in parts. An answer with more argument bytes than the part size
// (setPartSize) leaves as CCP_PART_FIRST, CCP_PART ..., and a last part with
// the answer's own type. Each part after the first is sent when the PC asks
// with CCP_NEXT:
//   - normally the NEXT carries the number for the next part (the number of
//     the part just sent + 1); a NEXT with the number of the part just sent
//     means that part was lost and it is sent again;
//   - after a PENDING answer (see below) the NEXT carries the number of the
//     part just received, and the next part goes out with that number + 1.
//
// Late answers. The handler may decide to answer CCP_STATUS_PENDING now and
// give the final answer later: after a delay it names, or when the device
// calls finishPending(). The final answer (or its first part) goes out with
// the request's number and is repeated every late-repeat interval (2 s
// unless set) until the PC acknowledges it with CCP_LATE_ACKNOWLEDGE and
// that number (a part: until its NEXT arrives). A retransmission of the
// request while PENDING is out gets PENDING again; once the final answer is
// ready it gets the final answer (the PC then missed the PENDING and takes
// the answer as an ordinary one: repetitions stop and parts continue the
// ordinary way). A new request or an INIT also ends the repetitions.
//
// Restart. restart() is what a device's start does to the port: the
// exchange in progress is forgotten and, having no number to compare with,
// the device takes the next request as new whatever its number (an INIT as
// always), so a PC that still holds a synchronised port after the device
// restarted goes on without a new INIT.
//
// Refusal. While refusing (setRefusing), every new request is answered
// CCP_STATUS_FAIL with no arguments and the handler is not asked.
// Without a handler, too.
//
// Frames go out through the Tdevice_mlp given to bind(), on the bound port,
// from the device address to the PC. The responder needs an installed event
// loop for its timer (late answers).
//
// Thread use: loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "link/Ccp_format.h"
#include "link/Mlp_format.h"
#include "sim/Device_mlp.h"

// What the handler decides for a new request.
struct Tccp_decision {
  enum class Tkind : uint8_t {
    kAnswer,   // answer now with `type` and `arguments`
    kPending,  // answer CCP_STATUS_PENDING now; the final answer comes later
    kSilent,   // send nothing (retransmissions of the request get nothing either)
  };

  Tkind kind = Tkind::kAnswer;    // what to do
  uint8_t type = CCP_STATUS_OK;   // answer type (of the final answer when pending)
  std::vector<uint8_t> arguments;  // answer arguments (of the final answer when pending)
  // Pending only: the final answer (`type`, `arguments`) is sent after this
  // many ms; 0 waits for Tccp_responder::finishPending().
  uint32_t lateDelayMs = 0;

  static Tccp_decision answer(uint8_t type, std::vector<uint8_t> arguments = {});
  static Tccp_decision pending(uint32_t lateDelayMs = 0, uint8_t type = CCP_STATUS_OK,
                               std::vector<uint8_t> arguments = {});
  static Tccp_decision silent();
};

class Tccp_responder : public TeventResource, public Tdevice_port_handler {
 public:
  // The handler: called once per new request with its type and arguments
  // (valid during the call only).
  using Thandler = std::function<Tccp_decision(uint8_t type, const uint8_t* arguments, size_t length)>;

  // Where the exchange stands.
  enum class Tstate : uint8_t {
    kUnsynchronised,  // no INIT received yet
    kIdle,            // the last exchange is finished (or silent)
    kParts,           // parts of an answer are going out, each on NEXT
    kPending,         // PENDING sent, the final answer is not ready yet
    kLate,            // the late final answer (or a part of it) is being repeated
    kRestarted,       // restarted: the next request is new whatever its number
  };

  // Largest argument count of one answer frame (length byte L = n + 2).
  static constexpr size_t kMaxPartSize = MLP_MAX_PAYLOAD - 2;
  // Repetition interval of late answers after construction.
  static constexpr uint32_t kDefaultLateRepeatMs = 2000;

  Tccp_responder();
  // Unregisters from the frame layer.
  ~Tccp_responder() override;

  // Answers on `port` of `mlp` (not owned; null unbinds). The numbering
  // starts over (unsynchronised).
  void bind(Tdevice_mlp* mlp, uint8_t port);
  uint8_t port() const { return port_; }
  // The device restarted (see Restart above); the binding stays.
  void restart();

  void setHandler(Thandler handler) { handler_ = std::move(handler); }
  // Refuse every new request with CCP_STATUS_FAIL.
  void setRefusing(bool refusing) { refusing_ = refusing; }
  bool refusing() const { return refusing_; }
  // Argument bytes per part, 1 .. kMaxPartSize (clamped); kMaxPartSize after
  // construction.
  void setPartSize(size_t bytes);
  size_t partSize() const { return partSize_; }
  // Interval between repetitions of a late answer (0 gives 1 ms).
  void setLateRepeatMs(uint32_t ms) { lateRepeatMs_ = ms == 0 ? 1 : ms; }
  // Most repetitions of one late answer frame; 0 (the default) repeats until
  // the exchange ends.
  void setLateRepeatLimit(uint32_t count) { lateRepeatLimit_ = count; }

  // Gives the final answer of the pending request. True when it was pending
  // (the answer, or its first part, leaves at once); false otherwise.
  bool finishPending(uint8_t type, const std::vector<uint8_t>& arguments);

  Tstate state() const { return state_; }
  // The number of the last frame sent (or of the INIT answered).
  uint8_t lastNumber() const { return last_; }
  // Requests handed to the handler since construction.
  uint64_t requestsHandled() const { return requestsHandled_; }
  // Frames this responder has sent (repetitions included).
  uint64_t framesSent() const { return framesSent_; }

  // A frame on the bound port (Tdevice_port_handler).
  void onFrame(const Tframe_record& frame) override;
  // The timer (late delays and repetitions).
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  void onInit(uint8_t number);
  void onRequest(const Tframe_record& frame, uint8_t number);
  void onNext(uint8_t number);
  void onLateAcknowledge(uint8_t number);
  // Starts sending `type`/`arguments` for the current request: one frame or
  // the first part.
  void startAnswer(uint8_t type, std::vector<uint8_t> arguments, bool late);
  // Sends the part (or last frame) that begins at partOffset_ with `number`.
  void sendPart(uint8_t number);
  // Builds and sends a frame of `type`, `number` and `length` arguments;
  // it becomes the frame repeated on retransmission.
  void sendAnswer(uint8_t type, uint8_t number, const uint8_t* arguments, size_t length);
  void resendLast();
  // Ends the exchange in progress (timer stopped, answer forgotten).
  void endExchange();
  void startRepeating();

  Tdevice_mlp* mlp_ = nullptr;          // sends our frames; not owned
  uint8_t port_ = 0;                    // port answered
  Thandler handler_;                    // decides the answers
  bool refusing_ = false;               // answer CCP_STATUS_FAIL to every new request
  size_t partSize_ = kMaxPartSize;      // argument bytes per frame
  uint32_t lateRepeatMs_ = kDefaultLateRepeatMs;  // interval of late repetitions
  uint32_t lateRepeatLimit_ = 0;        // most repetitions per frame; 0 = no limit
  Tdelay_resource timer_;               // late delay, then repetitions

  Tstate state_ = Tstate::kUnsynchronised;  // where the exchange stands
  uint8_t last_ = 0;                    // number of the last frame sent
  Tframe_record lastFrame_;             // the last frame sent (count 0: none, a silent answer)
  bool lateMode_ = false;               // the PC is believed to wait for a late answer
  uint8_t answerType_ = CCP_STATUS_OK;  // type of the answer being delivered
  std::vector<uint8_t> answer_;         // arguments of the answer being delivered
  size_t partOffset_ = 0;               // first argument of the next part
  bool waitingForDelay_ = false;        // pending: the timer runs to the late answer
  uint32_t repeats_ = 0;                // repetitions of lastFrame_ so far
  uint64_t requestsHandled_ = 0;        // handler calls
  uint64_t framesSent_ = 0;             // frames sent
};

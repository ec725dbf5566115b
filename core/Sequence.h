// A resource that reacts to events with a state machine.
//
// Each event runs through OnNotification in this shape:
//   1. a trace line when verbose bit 0 is set;
//   2. the derived class's immediate handling (it overrides OnNotification,
//      calls traceNotification, does that, then calls runPasses);
//   3. recordEvent(source, code);
//   4. a pass: pass() runs the body of the current state: entry actions
//      guarded by `entry`, then test(source, code, next) calls; the last
//      matching test with a next other than -1 chooses the next state;
//   5. advance(): when the state changed, another pass runs as the entry pass
//      of the new state, in which no test can match.
// So one event causes at most two passes and is consumed by exactly one
// transition. A state that moves on by itself posts an event to its own
// sequence in its entry actions and tests for it in its body.
//
// State numbers are the sequence's own; 0 is idle, and by convention 1000,
// 1001 and 1002 finish with SEQUENCE_SUCCESS, SEQUENCE_CANCELLED and
// SEQUENCE_ERROR (see finish()).
#pragma once

#include <cstdint>

#include "core/Event_resource.h"

class Tsequence : public TeventResource {
 public:
  Tsequence() = default;

  // "SEQUENCE_SUCCESS", "SEQUENCE_CANCELLED", "SEQUENCE_ERROR",
  // "SEQUENCE_EVENT_STOP"; "" for other codes.
  const char* eventText(uint8_t code) override;
  // Steps 1, 3, 4 and 5 of the event loop above.
  void OnNotification(TeventResource* source, uint8_t code) override;

  // Starts handling an event: nextState := state, the event is recorded and
  // entry := false.
  void recordEvent(TeventResource* source, uint8_t code);
  // True when the recorded event is (source, code) and this is not an entry
  // pass; then, unless next is -1, nextState := next.
  bool test(const TeventResource* source, uint8_t code, int32_t next);
  // Ends a pass. Returns true when the state changed and an entry pass must
  // follow; false when the event is done.
  bool advance();
  // Posts SEQUENCE_EVENT_STOP to this sequence when `caller` is its owner
  // (a null caller matches a sequence without owner); otherwise nothing.
  void requestStop(const TeventResource* caller);

  // The current state; 0 when idle.
  int32_t currentState() const { return state; }

 protected:
  // The body of the current state, run once per pass. Base: nothing.
  virtual void pass() {}
  // The entry action of a finishing state: traces the ending (verbose bit 1), sets state := 0 and tells the owner the result
  // (SEQUENCE_SUCCESS, SEQUENCE_CANCELLED or SEQUENCE_ERROR) synchronously.
  void finish(uint8_t result);
  // The trace line of step 1 (verbose bit 0).
  void traceNotification(TeventResource* source, uint8_t code);
  // Steps 3 to 5: records the event and runs the passes.
  void runPasses(TeventResource* source, uint8_t code);

  bool entry = true;                      // true in an entry pass and between events
  int32_t nextState = 0;                  // state to go to at the end of the pass
  TeventResource* eventSource = nullptr;  // source of the event being handled
  uint8_t eventCode = 0;                  // code of the event being handled
  int32_t state = 0;                      // current state; 0 when idle
};

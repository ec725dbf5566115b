/*
 * Runs the Tsequence event loop. OnNotification traces the event and hands it to runPasses, which
 * records it and calls pass() until advance() reports no state change, so the test calls made
 * inside pass() choose the transitions. finish ends a sequence by reporting to its owner, and
 * requestStop posts a stop event only for the owner.
 */
#include "core/Sequence.h"

#include "core/Log.h"

const char* Tsequence::eventText(uint8_t code) {
  switch (code) {
    case SEQUENCE_SUCCESS: return "SEQUENCE_SUCCESS";
    case SEQUENCE_CANCELLED: return "SEQUENCE_CANCELLED";
    case SEQUENCE_ERROR: return "SEQUENCE_ERROR";
    case SEQUENCE_EVENT_STOP: return "SEQUENCE_EVENT_STOP";
    default: return "";
  }
}

void Tsequence::traceNotification(TeventResource* source, uint8_t code) {
  // Bit 0 of verbose enables this trace line. It uses the source's text for the code when there is
  // one, and the number otherwise.
  if ((verbose & 1) == 0) return;
  const char* sourceName = source ? source->name() : "";
  const char* text = source ? source->eventText(code) : "";
  if (*text != '\0') {
    print_message2("%s : OnNotification(%s, %s) @ %d", name(), sourceName, text, state);
  } else {
    print_message2("%s : OnNotification(%s, %d) @ %d", name(), sourceName, code, state);
  }
}

void Tsequence::OnNotification(TeventResource* source, uint8_t code) {
  traceNotification(source, code);
  runPasses(source, code);
}

void Tsequence::runPasses(TeventResource* source, uint8_t code) {
  recordEvent(source, code);
  do {
    // The first pass handles the event; a second runs only when advance moved the state, and that
    // second pass is the new state's entry pass.
    pass();
  } while (advance());
}

void Tsequence::recordEvent(TeventResource* source, uint8_t code) {
  nextState = state;
  eventSource = source;
  eventCode = code;
  entry = false;
}

bool Tsequence::test(const TeventResource* source, uint8_t code, int32_t next) {
  if (entry || source != eventSource || code != eventCode) return false;
  if (next != -1) nextState = next;
  return true;
}

bool Tsequence::advance() {
  // After an entry pass, entry is already true, so this returns false; that limits one event to
  // two passes.
  if (entry || nextState == state) {
    entry = true;
    return false;
  }
  state = nextState;
  entry = true;
  return true;
}

void Tsequence::requestStop(const TeventResource* caller) {
  if (caller == owner()) postEvent(this, SEQUENCE_EVENT_STOP);
}

void Tsequence::finish(uint8_t result) {
  switch (result) {
    case SEQUENCE_SUCCESS:
      if (verbose & 2) print_message2("%s : terminated SEQUENCE_SUCCESS", name());
      break;
    case SEQUENCE_CANCELLED:
      if (verbose & 2) print_message2("%s : terminated SEQUENCE_CANCELLED", name());
      break;
    default:
      // Any other code is reported to the owner as SEQUENCE_ERROR.
      result = SEQUENCE_ERROR;
      if (verbose & 2) print_message2("ERROR : %s : terminated SEQUENCE_ERROR", name());
      break;
  }
  // The state is set to 0 before the owner is told, so an owner that reacts at once sees the
  // sequence idle.
  state = 0;
  notifyOwner(result);
}

/*
 * Gives the link stack's event codes their trace names and leaves every other code to the sequence
 * base class.
 */
#include "link/Mlp_resource_interface.h"

#include "link/Mlp_dispatcher_interface.h"

const char* mlpEventText(uint8_t code) {
  switch (code) {
    case MLP_EVENT_MSG_ARRIVAL: return "MLP_EVENT_MSG_ARRIVAL";
    case MLP_EVENT_MSG_SENT: return "MLP_EVENT_MSG_SENT";
    case MLP_SEQUENCE_DISCONNECTED: return "MLP_SEQUENCE_DISCONNECTED";
    default: return "";
  }
}

const char* Tmlp_resource_interface::eventText(uint8_t code) {
  const char* text = mlpEventText(code);
  // An empty string from mlpEventText marks an unknown code and sends the lookup on to Tsequence.
  return *text != '\0' ? text : Tsequence::eventText(code);
}

const char* Tmlp_dispatcher_interface::eventText(uint8_t code) {
  const char* text = mlpEventText(code);
  return *text != '\0' ? text : Tsequence::eventText(code);
}

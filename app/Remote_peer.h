// A stand-in for the local program that sends remote commands, for tests:
// it reads the answer inbox (REMOTE_ANSWER_INBOX) of the mailslot folder in
// use, sends command texts to the program's inbox (REMOTE_COMMAND_INBOX) and
// keeps every answer it receives, in order.
//
// Loop thread only. Header-only: tests include it.
#pragma once

#include <string>
#include <vector>

#include "app/Remote_commands.h"
#include "core/Event_resource.h"
#include "transport/Ipc_mail_resource.h"

class Tremote_peer final : public TeventResource {
 public:
  Tremote_peer() {
    inbox.attach(this);
    connected = inbox.connect(REMOTE_ANSWER_INBOX) == 0;
  }
  ~Tremote_peer() override { inbox.disconnect(); }
  Tremote_peer(const Tremote_peer&) = delete;
  Tremote_peer& operator=(const Tremote_peer&) = delete;

  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source != &inbox || code != IPC_MAIL_DATA_ARRIVAL) return;
    answers.emplace_back(reinterpret_cast<const char*>(inbox.rxData()), inbox.rxLength());
    inbox.rxDone();
  }
  // Sends a command text to the program's inbox; true when it was sent.
  bool ask(const std::string& command) { return !inbox.send(REMOTE_COMMAND_INBOX, command.data(), command.size()); }

  Tipc_mail_resource inbox;          // REMOTE_ANSWER_INBOX
  bool connected = false;            // the inbox exists
  std::vector<std::string> answers;  // answers received, in order
};

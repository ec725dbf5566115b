/*
 * Forwards each call to the Tipc_mail_resource_posix worker it creates and attaches at
 * construction, and passes that worker's events to the owner through OnNotification. Each
 * operation checks for a worker first and otherwise falls back to a fixed result: connect()
 * returns IPC_MAIL_CONNECT_NO_WORKER, reads give 0, null or "".
 */
#include "transport/Ipc_mail_resource.h"

#include "transport/Ipc_mail_resource_posix.h"

Tipc_mail_resource::Tipc_mail_resource() : worker_(std::make_unique<Tipc_mail_resource_posix>()) {
  worker_->attach(this, true);
}

Tipc_mail_resource::~Tipc_mail_resource() {
  // End the reader while this object is still whole.
  if (worker_) {
    worker_->disconnect();
    worker_->detach(this);
  }
}

uint32_t Tipc_mail_resource::connect(const char* name) {
  if (!worker_) return IPC_MAIL_CONNECT_NO_WORKER;
  return worker_->connect(name);
}

void Tipc_mail_resource::disconnect() {
  if (worker_) worker_->disconnect();
}

void Tipc_mail_resource::terminate() { disconnect(); }

bool Tipc_mail_resource::send(const char* target, const void* data, size_t length) {
  if (!worker_) {
    // Posted to itself so the refusal reaches the owner through OnNotification like the worker's
    // events; true then reports failure.
    postEvent(this, IPC_MAIL_TX_ERROR);
    return true;
  }
  return worker_->send(target, data, length);
}

size_t Tipc_mail_resource::rxLength() const { return worker_ ? worker_->rxLength() : 0; }

const uint8_t* Tipc_mail_resource::rxData() const { return worker_ ? worker_->rxData() : nullptr; }

void Tipc_mail_resource::rxDone() {
  if (worker_) worker_->rxDone();
}

bool Tipc_mail_resource::isConnected() const { return worker_ ? worker_->isRunning() : false; }

const char* Tipc_mail_resource::inboxName() const { return worker_ ? worker_->inboxName() : ""; }

void Tipc_mail_resource::OnNotification(TeventResource* source, uint8_t code) {
  // The worker's events, and the refusals posted here when there is none.
  if (source != nullptr && (source == worker_.get() || source == this)) notifyOwner(code);
}

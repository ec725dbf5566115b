// Tprogress_display: where a long device operation shows its progress.
//
// The user interface implements it with a progress window; tests record the
// calls. Operations that take one hold a non-owning pointer; a null pointer
// means nothing is shown. Loop thread only.
#pragma once

#include <cstdint>

class Tprogress_display {
 public:
  virtual ~Tprogress_display() = default;

  // Shows the display with `text` (never null) at 0 %. Opening an open
  // display replaces its text and resets it to 0 %.
  virtual void open(const char* text) = 0;
  // Sets the shown percentage, 0..100.
  virtual void setPercent(uint32_t percent) = 0;
  // `done` of `total` bytes have arrived (a transfer's display may show
  // them with a rate and the time left). Called beside setPercent by
  // operations that count bytes; displays that do not show bytes ignore it.
  virtual void setBytes(uint32_t done, uint32_t total) {
    (void)done;
    (void)total;
  }
  // Hides the display; closing a closed display does nothing.
  virtual void close() = 0;
};

// TFdowload_select: the download choice "Download select", where the
// operator says which part of the device's flash memory to download.
//
// Controls (objectName, designed caption): Label1 "Start Address" with the
// edit ed_start_download (designed text "0"), Label2 "Count" with ed_count
// ("100"), and the buttons, each ending the choice with its triple:
//
//   button                     start address   size   incremental
//   bt_all     "Download All"  0               0      no
//   bt_up_to   "up to the end" start edit      0      no
//   bt_range   "Range"         start edit      count  no
//   Button1    "Incremental"   0               0      yes
//   bt_cancel  "Cancel"        (no choice)
//
// Enter chooses nothing (there is no default button); Escape cancels. The
// edits are read as C decimal numbers (readEditUnsigned). The triple
// goes to the master's start_download: size 0 means up to the device's fill
// level, incremental from the device's next download address.
//
// Captions are in the table of Download_select.cpp. A top-level window with
// no Qt parent; closing it only hides it. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;

// The designed caption of a component of the download choice; "" for a
// component without one.
QString downloadSelectCaption(const char* component);

// An edit of the download choice read as the C library's decimal
// conversion does (leading blanks, an optional sign, digits; anything else
// ends the number; no digits give 0), kept inside the range of a device
// address: a negative number gives 0, one beyond 4294967295 gives
// 4294967295.
uint32_t readEditUnsigned(const std::string& text);

// One choice: what to download.
struct Tdownload_choice {
  uint32_t start = 0;        // start address
  uint32_t size = 0;         // bytes (0 = up to the device's fill level)
  bool incremental = false;  // from the device's next download address
  bool operator==(const Tdownload_choice& other) const {
    return start == other.start && size == other.size && incremental == other.incremental;
  }
};

class TFdowload_select : public QDialog {
  Q_OBJECT

 public:
  TFdowload_select();

  // Modal (a nested event loop: events keep being delivered): the choice
  // of the button pressed, nothing on "Cancel", Escape or closing.
  std::optional<Tdownload_choice> download_select_ask();
  // Writes the address in decimal into the "Start Address" edit.
  void download_select_set_start(uint32_t address);

  // The last choice made (all zero before the first).
  const Tdownload_choice& last_choice() const { return choice_; }
  QLineEdit* start_edit() const { return start_; }
  QLineEdit* count_edit() const { return count_; }

 public slots:
  // The buttons (also called by tests).
  void choose_all();
  void choose_up_to();
  void choose_range();
  void choose_incremental();

 private:
  void choose(uint32_t start, uint32_t size, bool incremental);

  QLineEdit* start_ = nullptr;  // ed_start_download
  QLineEdit* count_ = nullptr;  // ed_count
  Tdownload_choice choice_;     // the last choice made
};

// The number dialogs: TFormAsk ("FormAsk"), which asks the counter commands
// for a number, and TFormAskSnr ("Change SNR"), which asks the "SNR"
// command for a serial number.
//
// Controls: the prompt label lb_texte, the edit ed_SNR (it keeps the text of
// the previous use, "0" at first) and a button box with "OK" (bt_ok) and
// "Cancel" (bt_cancel). Asking selects the edit's whole text and gives it
// the focus; "OK" or Enter reads the text and closes the dialog, "Cancel",
// Escape or closing the window closes it with no number.
//
// Both are modal and run a nested event loop while open, so the master's
// events keep being delivered. Top-level windows with no Qt parent; closing
// one only hides it. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

// The number typed into a number dialog: a text of 64 characters or more
// counts as empty; blanks, tabs and '+' are skipped wherever they are; any
// other character ends the number; no digits give 0. A number beyond
// 4294967295 stays at 4294967295 instead of wrapping.
uint32_t readTypedNumber(const std::string& text);

// The serial number typed into the serial number dialog: as
// readTypedNumber, after a leading capital 'S' ("S67890" gives 67890; a
// small 's' ends the number at once).
uint32_t readTypedSerialNumber(const std::string& text);

// The designed caption of a component of the number dialogs; "" for a
// component without one.
QString askDialogCaption(const char* component);

// What both dialogs share: the prompt, the edit, the buttons.
class Tnumber_ask_dialog : public QDialog {
  Q_OBJECT

 public:
  QLabel* prompt() const { return prompt_; }
  QLineEdit* edit() const { return edit_; }

 protected:
  // A dialog named `name` with caption `title` and the prompt `prompt`.
  Tnumber_ask_dialog(const char* name, const QString& title, const QString& prompt);
  // Runs the dialog: the edit's text on OK or Enter, nothing otherwise.
  std::optional<std::string> askText();

 private:
  QLabel* prompt_ = nullptr;  // lb_texte
  QLineEdit* edit_ = nullptr; // ed_SNR
};

class TFormAsk : public Tnumber_ask_dialog {
  Q_OBJECT

 public:
  TFormAsk();
  // The prompt (when given) goes to lb_texte; the number typed
  // (readTypedNumber) on OK or Enter, nothing on Cancel or Escape.
  std::optional<uint32_t> ask_number(const char* prompt);
  // The number of the last confirmed use, -1 while nothing was confirmed
  // (set to -1 at every ask).
  int64_t result_number() const { return result_; }

 private:
  int64_t result_ = -1;  // last confirmed number; -1 none
};

class TFormAskSnr : public Tnumber_ask_dialog {
  Q_OBJECT

 public:
  TFormAskSnr();
  // The serial number typed (readTypedSerialNumber) on OK or Enter; 0 on
  // Cancel or Escape, and for a text that gives no number: 0 means there is
  // nothing to program.
  uint32_t ask_serial_number();
};

// TFtext: the text window "Ftext", which shows the configuration the
// master read back from a device ("Export EEPROM"), rendered as a setup
// document.
//
// A text box (RichEdit1, monospace, read-only, selectable, no line wrap)
// fills the window. text_window_set replaces the whole text (line breaks
// kept); text_window_show shows the window, which keeps its last text.
//
// A top-level window with no Qt parent; closing it only hides it.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class TFtext : public QDialog {
  Q_OBJECT

 public:
  TFtext();

  void text_window_set(const char* text);
  void text_window_show();

  QString text() const;

 private:
  QPlainTextEdit* text_ = nullptr;  // RichEdit1
};

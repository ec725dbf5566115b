// The text window.
#include "ui/Text_window.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFtext::TFtext() {
  setObjectName("Ftext");
  setWindowTitle("Ftext");
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("RichEdit1");
  // Read-only, but the operator can still select and copy.
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(text_);
  resize(640, 480);
}

void TFtext::text_window_set(const char* text) {
  // Plain text: the document's '<' and '&' are shown as they are.
  text_->setPlainText(QString::fromUtf8(text != nullptr ? text : ""));
}

void TFtext::text_window_show() {
  show();
  raise();
}

QString TFtext::text() const { return text_->toPlainText(); }

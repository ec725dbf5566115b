#include "ui/Signal_form.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

#include "ui/Event_loop_qt.h"

namespace {

constexpr const char* kCaption = "SignalForm";

// The start-up message as a Qt event type: the number itself when Qt has not
// handed it out to somebody else.
QEvent::Type startupEventType() {
  static const QEvent::Type type =
      static_cast<QEvent::Type>(QEvent::registerEventType(TSignalForm::kStartupMessage));
  return type;
}

}  // namespace

TSignalForm::TSignalForm(Tevent_loop_qt& loop, std::function<void()> startupStep, QWidget* parent)
    : QWidget(parent, Qt::Tool), loop_(loop) {
  setObjectName(QString::fromLatin1(kCaption));
  setWindowTitle(QString::fromLatin1(kCaption));
  loop_.setStartupStep(std::move(startupStep));
  QCoreApplication::postEvent(this, new QEvent(startupEventType()));
}

bool TSignalForm::event(QEvent* event) {
  if (event->type() == startupEventType()) {
    startupHandled_ = true;
    loop_.startUp();
    return true;
  }
  return QWidget::event(event);
}

// Applying language tables to windows by component name.
#include "ui/Language.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

#include <deque>

namespace {

// The page control holding `page` as one of its pages (on it or taken off
// it), or null when `page` is not a page. A page lives in the page control's
// stack of pages, which stays its parent when the page is taken off.
QTabWidget* pageControlOf(const QWidget& page) {
  const auto* stack = qobject_cast<const QStackedWidget*>(page.parentWidget());
  if (stack == nullptr) return nullptr;
  return qobject_cast<QTabWidget*>(stack->parentWidget());
}

QString quoted(const char* component) { return QString("\"%1\"").arg(QString::fromUtf8(component)); }

// Sets the caption of `w`; false when it has none.
bool setCaption(QWidget& w, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(&w)) {
    label->setText(text);
    return true;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
    button->setText(text);
    return true;
  }
  if (auto* group = qobject_cast<QGroupBox*>(&w)) {
    group->setTitle(text);
    return true;
  }
  if (auto* list = qobject_cast<QComboBox*>(&w)) {
    // The selection is what the commands read: a caption never changes it.
    if (list->isEditable()) {
      list->setEditText(text);
    } else {
      list->setPlaceholderText(text);
    }
    return true;
  }
  if (QTabWidget* pages = pageControlOf(w)) {
    const int index = pages->indexOf(&w);
    if (index >= 0) pages->setTabText(index, text);
    return true;
  }
  return false;
}

// Replaces the items of a list; false for a widget that is not a list.
bool rebuildList(QWidget& w, const QStringList& items) {
  if (auto* combo = qobject_cast<QComboBox*>(&w)) {
    combo->clear();
    combo->addItems(items);
    // A combination list selects its first item when it gets items; a
    // rebuilt list starts without a selection.
    combo->setCurrentIndex(-1);
    return true;
  }
  if (auto* list = qobject_cast<QListWidget*>(&w)) {
    list->clear();
    list->addItems(items);
    list->setCurrentRow(-1);
    list->clearSelection();
    return true;
  }
  return false;
}

}  // namespace

QWidget* findComponent(QWidget& window, const QString& name) {
  if (window.objectName() == name) return &window;
  // Breadth first, so that of two components with one name the outer one is
  // found; other top-level windows are not entered.
  std::deque<QWidget*> pending{&window};
  while (!pending.empty()) {
    QWidget* parent = pending.front();
    pending.pop_front();
    for (QObject* child : parent->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w == nullptr || w->isWindow()) continue;
      if (w->objectName() == name) return w;
      pending.push_back(w);
    }
  }
  return nullptr;
}

std::vector<std::string> applyLanguageTable(QWidget& window, const std::vector<Tlanguage_assignment>& table) {
  std::vector<std::string> failures;
  for (const Tlanguage_assignment& a : table) {
    QWidget* component = findComponent(window, QString::fromUtf8(a.component));
    if (component == nullptr) {
      failures.push_back(quoted(a.component).toStdString() + ": no component");
      continue;
    }
    const QString text = QString::fromUtf8(a.text);
    const bool done = a.kind == Tassignment_kind::kListRebuild
                          ? rebuildList(*component, text.split('\n'))
                          : setCaption(*component, text);
    if (!done) {
      failures.push_back(quoted(a.component).toStdString() +
                         (a.kind == Tassignment_kind::kListRebuild ? ": not a list" : ": no caption"));
    }
  }
  return failures;
}

QString componentCaption(const QWidget& w) {
  if (const auto* label = qobject_cast<const QLabel*>(&w)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(&w)) return group->title();
  if (const auto* list = qobject_cast<const QComboBox*>(&w)) {
    return list->isEditable() ? list->currentText() : list->placeholderText();
  }
  if (const QTabWidget* pages = pageControlOf(w)) {
    const int index = pages->indexOf(const_cast<QWidget*>(&w));
    if (index >= 0) return pages->tabText(index);
  }
  return QString();
}

QStringList componentItems(const QWidget& w) {
  QStringList items;
  if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  } else if (const auto* list = qobject_cast<const QListWidget*>(&w)) {
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  }
  return items;
}

int languageNumber(const QString& text) {
  if (text.compare("English", Qt::CaseInsensitive) == 0) return kLanguageEnglish;
  if (text.compare("Francais", Qt::CaseInsensitive) == 0) return kLanguageFrench;
  if (text.compare("Deutsch", Qt::CaseInsensitive) == 0) return kLanguageGerman;
  return 0;
}

bool connectLanguageList(QWidget& stationChoice, std::function<void(int)> switchTo) {
  QWidget* list = findComponent(stationChoice, "Language");
  auto choose = [switchTo](const QString& text) {
    const int language = languageNumber(text);
    if (language != 0 && switchTo) switchTo(language);
  };
  if (auto* combo = qobject_cast<QComboBox*>(list)) {
    QObject::connect(combo, &QComboBox::textActivated, combo, choose);
    return true;
  }
  if (auto* box = qobject_cast<QListWidget*>(list)) {
    QObject::connect(box, &QListWidget::itemActivated, box,
                     [choose](const QListWidgetItem* item) { choose(item->text()); });
    QObject::connect(box, &QListWidget::itemClicked, box,
                     [choose](const QListWidgetItem* item) { choose(item->text()); });
    return true;
  }
  return false;
}

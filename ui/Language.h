// Applying a language table (ui/Language_tables.h) to a window.
//
// Components are found by objectName among the window's own widgets: the
// search does not enter another top-level window that happens to be a Qt
// child of this one, so a dialog's "Button1" is never taken for the main
// window's. What a caption assignment sets depends on the component:
//   QLabel             its text
//   QAbstractButton    its text
//   QGroupBox          its title
//   a tab page         its tab text in the QTabWidget that holds it (a page
//                      taken off its page control has no tab to show it)
//   QComboBox          the text it shows: the edit text of an editable list,
//                      else the text shown while no item is selected (its
//                      selection is never changed by a caption)
// A list rebuild empties a QComboBox or QListWidget, adds the items in order
// and leaves no item selected; the window decides what to select after.
//
// User-interface thread only.
#pragma once

#include "ui/Language_tables.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QWidget;

// The component of `window` named `name` (the window itself when it carries
// the name); null when the window has none.
QWidget* findComponent(QWidget& window, const QString& name);

// Carries out `table` on `window` in table order. Returns one text per
// assignment that could not be carried out, naming the component and why
// ("no component", "no caption"); empty when every assignment was applied.
std::vector<std::string> applyLanguageTable(QWidget& window, const std::vector<Tlanguage_assignment>& table);

// The caption of a component as a caption assignment sets it (see the top of
// this file); a null QString for a widget without one.
QString componentCaption(const QWidget& component);

// The items of a QComboBox or QListWidget, in order; empty for other widgets.
QStringList componentItems(const QWidget& component);

// The language a list item names: "English" 1, "Francais" 2, "Deutsch" 3,
// compared without regard to case; 0 for any other text.
int languageNumber(const QString& text);

// Wires the station choice's list `Language` (a QComboBox or QListWidget
// named "Language" in `stationChoice`): choosing an item calls `switchTo`
// with the language it names; items naming no language do nothing. False
// when the window has no such list.
bool connectLanguageList(QWidget& stationChoice, std::function<void(int)> switchTo);

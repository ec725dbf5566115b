// The language tables and their application: the tables' shape, the applier
// on a small window, every key naming one component of its window, German
// without placeholders, French then English giving the English captions
// back, the output lists on "Keep" after a switch (the masks "Update !"
// sends do not change), the DAV LoRa page, the menus and the windows
// without tables left alone, and the station choice's Language list.
#include "ui/Main_window_fixture.h"

#include "ui/Language.h"
#include "ui/Language_tables.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The three windows that have tables. Several tests loop over all of them.
constexpr Tlanguage_window kWindows[] = {Tlanguage_window::kMain, Tlanguage_window::kStationChoice,
                                         Tlanguage_window::kDownloadChoice};
// The only language numbers that have tables: 1, 2 and 3.
constexpr int kLanguages[] = {kLanguageEnglish, kLanguageFrench, kLanguageGerman};

// The thirteen components of the tester page that the German table leaves
// alone.
const std::set<std::string> kTesterComponents = {"Label104", "bt_brisel_start", "Label107", "Label116", "Label114",
                                                 "Label115", "Label108", "Label109", "Label113", "Label112",
                                                 "Label106", "Label111", "Label110"};

// Returns the first assignment in the table whose component name matches by content, or null when
// the table has none for that name.
const Tlanguage_assignment* findAssignment(const std::vector<Tlanguage_assignment>& table, const char* component) {
  for (const Tlanguage_assignment& a : table) {
    if (std::strcmp(a.component, component) == 0) return &a;
  }
  return nullptr;
}

// The text a window's table gives a component in one language, or the literal "(no assignment)"
// when the language has no assignment for it. The German tester rows below rely on that literal.
// Copying into std::string is safe after the table vector is destroyed, because the text pointers
// are static.
std::string textOf(Tlanguage_window window, int language, const char* component) {
  const std::vector<Tlanguage_assignment> table = languageTable(window, language);
  const Tlanguage_assignment* a = findAssignment(table, component);
  return a != nullptr ? a->text : "(no assignment)";
}

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

TEST(LanguageTables, MainWindowTableHasItsAssignmentsInTableOrder) {
  // Each language's main table is checked separately, and SCOPED_TRACE tags any failure with the
  // language number.
  for (int language : kLanguages) {
    SCOPED_TRACE(language);
    const std::vector<Tlanguage_assignment> table = languageTable(Tlanguage_window::kMain, language);
    // Captions are counted and rebuilt list names are collected separately, so that both kinds of
    // assignment are checked.
    size_t captions = 0;
    std::vector<std::string> rebuilt;
    for (const Tlanguage_assignment& a : table) {
      if (a.kind == Tassignment_kind::kCaption) ++captions;
      if (a.kind == Tassignment_kind::kListRebuild) rebuilt.push_back(a.component);
    }
    // 175 caption assignments; German leaves out the thirteen tester rows.
    EXPECT_EQ(captions, language == kLanguageGerman ? 175u - 13u : 175u);
    // The rebuilds appear from lbs7 down to lbs1 in every language, because each rebuild row has a
    // text in all three columns.
    EXPECT_EQ(rebuilt, (std::vector<std::string>{"lbs7", "lbs6", "lbs5", "lbs4", "lbs3", "lbs2", "lbs1"}));
    // Table order is kept: the first and last rows of the main window have German texts, so they
    // are the ends of every language's table.
    EXPECT_EQ(std::string(table.front().component), "GroupBox6");
    EXPECT_EQ(std::string(table.back().component), "Button10");
    if (language == kLanguageGerman) {
      // No tester component may appear anywhere in the German table; count() returning 0 means it
      // is absent.
      for (const Tlanguage_assignment& a : table) EXPECT_EQ(kTesterComponents.count(a.component), 0u) << a.component;
    }
  }
  // The two choice windows have a text in every column, so each of their tables has one assignment
  // per row: 4 and 7.
  EXPECT_EQ(languageTable(Tlanguage_window::kStationChoice, kLanguageFrench).size(), 4u);
  EXPECT_EQ(languageTable(Tlanguage_window::kDownloadChoice, kLanguageGerman).size(), 7u);
}

// Numbers just outside the range (0 and 4) and ones far from it (-1 and 99) all give an empty
// table for every window.
TEST(LanguageTables, OtherLanguageNumbersHaveNoTable) {
  for (Tlanguage_window window : kWindows) {
    for (int language : {-1, 0, 4, 99}) EXPECT_TRUE(languageTable(window, language).empty()) << language;
  }
}

// Spot checks of single rows in all three languages. The local Trow here is the test's own struct,
// not the table row type.
TEST(LanguageTables, TellingRows) {
  struct Trow {
    Tlanguage_window window;
    const char* component;
    const char* en;
    const char* fr;
    const char* de;
  };
  const Tlanguage_window M = Tlanguage_window::kMain;
  const Tlanguage_window S = Tlanguage_window::kStationChoice;
  const Tlanguage_window D = Tlanguage_window::kDownloadChoice;
  const Trow rows[] = {
      // German captions where the table used to show a placeholder.
      {M, "GroupBox6", "Station", "Station", "Station"},
      {M, "lb_55", "ID : ", "ID : ", "ID : "},
      {M, "GroupBox8", "Communication Panel", "Panneau Communication", "Kommunikation"},
      {M, "Label31", "Status : ", "Statut : ", "Status : "},
      {M, "bt_com_connect", "Connect ! [F5]", "Connexion ! [F5]", "Connect ! [F5]"},
      {M, "bt_com_disconnect", "Disconnect ! [F7]", "Déconnexion ! [F7]", "Disconnect ! [F7]"},
      {M, "TB_sysstatus", "System Status", "Statut System", "System Status"},
      {M, "Label13", "Estimated", "Estimation", "Estimated"},
      {M, "bt_status", "Get Status [Ctrl+S]", "Obtention Statut [Ctrl+S]", "Get Status [Ctrl+S]"},
      {M, "Label6", "PCs current time", "actuel temps PC :", "PCs current time"},
      {M, "timezone_gsm_next", "TimeZone", "LapsTemps", "TimeZone"},
      {M, "timezone_acq_next", "TimeZone", "LapsTemps", "TimeZone"},
      {M, "Label23", "YYYY", "AAAA", "YYYY"},
      {M, "Label63", "YYYY", "AAAA", "YYYY"},
      {M, "ts_sys_config", "System Configuration", "Configuration Système", "System Configuration"},
      {M, "ts_acq", "Acquisitions", "Acquisitions", "Acquisitions"},
      {M, "lbs7", "Force 1\nForce 0\nkeep", "Force 1\nForce 0\ngarder", "Force 1\nForce 0\nkeep"},
      {M, "lbs4", "Force 1\nForce 0\nkeep", "Force 1\nForce 0\nkeep", "Force 1\nForce 0\nkeep"},
      {M, "lbs1", "Force 1\nForce 0\nkeep", "Force 1\nForce 0\ngarder", "Force 1\nForce 0\nkeep"},
      {M, "bt_clr", "Clear Flash", "Nettoyer Flash", "Clear Flash"},
      {M, "ts_health", "Probes Health", "Sondes Santé", "Probes Health"},
      {M, "ts_com_config", "COM configuration", "Configuration COM", "COM configuration"},
      {M, "ts_COM_port", "Com port", "port COM", "Com port"},
      {M, "ts_vrl", "VRL 868 Config", "Config VRL 868", "VRL 868 Config"},
      {M, "ts_brisel", "ts_brisel", "ts_brisel", "ts_brisel"},
      {M, "bt_brisel_start", "Start !", "Début !", "(no assignment)"},
      {M, "tb_ksn2", "KSN-2", "KSN-2", "KSN-2"},
      {M, "Label123", "Air Temperature", "Température Air", "Air Temperature"},
      {M, "Label124", "Ground Temperature", "Température Sol", "Ground Temperature"},
      {M, "Label125", "Tube Pression", "Pression Tube", "Tube Pression"},
      {M, "Label126", "Reference Pression", "Pression Référence", "Reference Pression"},
      {M, "Button10", "Transmition", "Transmission", "Transmition"},
      {S, "Label1", "Please Choose a Station to Call", "SVP Choisir une Station a Appeler",
       "Bitte eine Station zum Anrufen wählen"},
      {S, "bt_connect", "Connect", "Connexion", "Verbinden"},
      {S, "bt_reload", "Reload Setup [F5]", "Rechargement des reglages [F5]", "Einstellungen neu laden [F5]"},
      {S, "bt_load", "Load Setup...[F3]", "Chargement des reglages...[F3]", "Einstellungen laden...[F3]"},
      {D, "Label1", "Start Address", "Adresse départ", "Startadresse"},
      {D, "Label2", "Count", "Compteur", "Anzahl"},
      {D, "bt_range", "Range", "Gamme", "Bereich"},
      {D, "bt_up_to", "up to the end", "Jusqu'à la fin", "up to the end"},
      {D, "bt_all", "Download All", "Tout Charger", "Download All"},
      {D, "Button1", "Incremental", "Incrément", "Incremental"},
      {D, "bt_cancel", "Cancel", "Annuler", "Cancel"},
  };
  // Each row is looked up through textOf three times, once per language. Its German expectation
  // may be the "(no assignment)" literal.
  for (const Trow& r : rows) {
    SCOPED_TRACE(r.component);
    EXPECT_EQ(textOf(r.window, kLanguageEnglish, r.component), r.en);
    EXPECT_EQ(textOf(r.window, kLanguageFrench, r.component), r.fr);
    EXPECT_EQ(textOf(r.window, kLanguageGerman, r.component), r.de);
  }
}

// German must equal English except for the listed components, and no table may contain an empty
// text or the literal "de".
TEST(LanguageTables, GermanIsEnglishApartFromItsOwnCaptionsAndHasNoPlaceholder) {
  // The German captions of the tables; every other German text is the
  // English one.
  const std::set<std::pair<Tlanguage_window, std::string>> german = {
      {Tlanguage_window::kMain, "GroupBox8"},
      {Tlanguage_window::kStationChoice, "Label1"},
      {Tlanguage_window::kStationChoice, "bt_connect"},
      {Tlanguage_window::kStationChoice, "bt_reload"},
      {Tlanguage_window::kStationChoice, "bt_load"},
      {Tlanguage_window::kDownloadChoice, "Label1"},
      {Tlanguage_window::kDownloadChoice, "Label2"},
      {Tlanguage_window::kDownloadChoice, "bt_range"},
  };
  // Each German assignment is compared with the English assignment for the same component of the
  // same window.
  for (Tlanguage_window window : kWindows) {
    for (const Tlanguage_assignment& a : languageTable(window, kLanguageGerman)) {
      SCOPED_TRACE(a.component);
      // No German text may be the placeholder "de".
      EXPECT_STRNE(a.text, "de");
      const std::string english = textOf(window, kLanguageEnglish, a.component);
      if (german.count({window, a.component}) != 0) {
        // Comparing a const char* with a std::string here compares the contents, not the pointers.
        EXPECT_NE(a.text, english);
      } else {
        EXPECT_EQ(a.text, english);
      }
    }
    // Every language of every window is checked: no empty text and no "de" placeholder.
    for (int language : kLanguages) {
      for (const Tlanguage_assignment& a : languageTable(window, language)) {
        EXPECT_STRNE(a.text, "") << a.component;
        EXPECT_STRNE(a.text, "de") << a.component;
      }
    }
  }
}

// Matching ignores case but not spelling or spaces. "fRANCAIS" gives 2, while "Français" with a
// cedilla, " English" with a leading space and the empty string all give 0.
TEST(LanguageTables, ListItemNamesTheLanguageWhateverItsCase) {
  const std::pair<QString, int> cases[] = {
      {"English", 1}, {"ENGLISH", 1}, {"english", 1}, {"Francais", 2}, {"fRANCAIS", 2}, {"Deutsch", 3},
      {"deutsch", 3}, {"Français", 0}, {"German", 0},  {"", 0},         {" English", 0}, {"Deutsch ", 0},
  };
  // Structured bindings unpack each case. The text is printed on failure, since QString cannot be
  // streamed into a gtest message directly.
  for (const auto& [text, language] : cases) EXPECT_EQ(languageNumber(text), language) << text.toStdString();
}

// ---------------------------------------------------------------------------
// The applier on a small window
// ---------------------------------------------------------------------------

TEST(LanguageApplier, SetsEachKindOfCaptionAndRebuildsLists) {
  testApp();
  QWidget window;
  window.setObjectName("Fsmall");
  // Every widget is built with a parent in `window`, or added to a tab widget, so the window owns
  // all of them.
  auto* label = new QLabel("label", &window);
  label->setObjectName("lb");
  auto* button = new QPushButton("button", &window);
  button->setObjectName("bt");
  auto* group = new QGroupBox("group", &window);
  group->setObjectName("gb");
  auto* inGroup = new QLabel("inside", group);
  inGroup->setObjectName("lb_inside");
  auto* choice = new QComboBox(&window);
  choice->setObjectName("cb");
  choice->addItems({"a", "b", "c"});
  // A selection is set before the caption is applied, so the test can show that a caption leaves
  // index 1 selected.
  choice->setCurrentIndex(1);
  auto* editable = new QComboBox(&window);
  editable->setObjectName("cb_edit");
  // An editable list takes its caption as its edit text, not as its placeholder.
  editable->setEditable(true);
  auto* list = new QListWidget(&window);
  list->setObjectName("lst");
  list->addItems({"x", "y"});
  // Row 1 is selected before the rebuild; the rebuild must leave row -1 and no selected items.
  list->setCurrentRow(1);
  auto* output = new QComboBox(&window);
  output->setObjectName("out");
  output->addItems({"1", "2", "3"});
  // The same check for a combination list: index 2 before the rebuild, -1 after it.
  output->setCurrentIndex(2);
  auto* pages = new QTabWidget(&window);
  // The two pages start without a parent; addTab places them in the tab widget. Removing tab 1
  // takes "ts_taken" off, so it has no tab text to set.
  auto* shown = new QWidget;
  shown->setObjectName("ts_shown");
  auto* taken = new QWidget;
  taken->setObjectName("ts_taken");
  pages->addTab(shown, "shown");
  pages->addTab(taken, "taken");
  pages->removeTab(1);
  // A line edit has no caption in the applier's sense, so assigning one must fail with "no
  // caption" and leave its text empty.
  auto* edit = new QLineEdit(&window);
  edit->setObjectName("ed");
  // Another window held by this one, with a component of the same name.
  auto* other = new QWidget(&window, Qt::Window);
  auto* otherLabel = new QLabel("other", other);
  otherLabel->setObjectName("lb_other");

  const Tassignment_kind C = Tassignment_kind::kCaption;
  const Tassignment_kind L = Tassignment_kind::kListRebuild;
  // The table is applied in order. The last two entries are for failures: a name no widget
  // carries, and a list rebuild aimed at a button.
  const std::vector<Tlanguage_assignment> table = {
      {C, "lb", "Étiquette"},    {C, "bt", "Bouton"},          {C, "gb", "Groupe"},     {C, "lb_inside", "dedans"},
      {C, "cb", "rien choisi"},  {C, "cb_edit", "saisie"},     {L, "lst", "p\nq\nr"},   {L, "out", "un\ndeux\ntrois"},
      {C, "ts_shown", "Montrée"}, {C, "ts_taken", "Retirée"},  {C, "ed", "texte"},      {C, "lb_other", "autre"},
      {C, "absent", "x"},        {L, "bt", "not\na list"},
  };
  // The assignments that can be carried out are applied, and the ones that cannot are reported.
  // Each report is "\"name\": reason", in table order.
  const std::vector<std::string> failures = applyLanguageTable(window, table);

  EXPECT_EQ(label->text().toStdString(), "Étiquette");
  EXPECT_EQ(button->text().toStdString(), "Bouton");
  EXPECT_EQ(group->title().toStdString(), "Groupe");
  EXPECT_EQ(inGroup->text().toStdString(), "dedans");
  // A caption never changes what a list has selected.
  EXPECT_EQ(choice->currentIndex(), 1);
  EXPECT_EQ(choice->placeholderText().toStdString(), "rien choisi");
  EXPECT_EQ(editable->currentText().toStdString(), "saisie");
  EXPECT_EQ(componentItems(*list), (QStringList{"p", "q", "r"}));
  EXPECT_EQ(list->currentRow(), -1);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  // A rebuilt list has its new items and no selection.
  EXPECT_EQ(componentItems(*output), (QStringList{"un", "deux", "trois"}));
  EXPECT_EQ(output->currentIndex(), -1);
  EXPECT_EQ(pages->tabText(0).toStdString(), "Montrée");
  EXPECT_EQ(pages->count(), 1);
  EXPECT_EQ(edit->text().toStdString(), "");
  EXPECT_EQ(otherLabel->text().toStdString(), "other");
  // Four failures, in the order their assignments appear in the table. "ts_taken" is not among
  // them, even though it has no tab.
  EXPECT_EQ(failures, (std::vector<std::string>{"\"ed\": no caption", "\"lb_other\": no component",
                                                "\"absent\": no component", "\"bt\": not a list"}));

  EXPECT_EQ(componentCaption(*label).toStdString(), "Étiquette");
  EXPECT_EQ(componentCaption(*shown).toStdString(), "Montrée");
  // A page taken off its tab widget has a null caption, not an empty one.
  EXPECT_TRUE(componentCaption(*taken).isNull());
  EXPECT_TRUE(componentCaption(*edit).isNull());
  // The root window matches its own objectName before any child is searched.
  EXPECT_EQ(findComponent(window, "Fsmall"), &window);
  EXPECT_EQ(findComponent(window, "lb_other"), nullptr);
  // Searching from the other window itself finds its label; only a search from an enclosing window
  // skips it.
  EXPECT_EQ(findComponent(*other, "lb_other"), otherLabel);
}

// ---------------------------------------------------------------------------
// The windows
// ---------------------------------------------------------------------------

// One named widget of a window as the tables see it: caption, items and the
// selected item of a list.
struct Tshown {
  // The objectName that identifies the widget when expected and shown lists are compared.
  QString name;
  // A null caption means the widget has none, as componentCaption reports it.
  QString caption;
  QStringList items;
  int selected = -1;
  // A defaulted comparison, so whole lists of Tshown can be compared with EXPECT_EQ.
  bool operator==(const Tshown&) const = default;
};

// Every named widget of `window`, not entering other windows, in a fixed
// order.
std::vector<QWidget*> namedWidgets(QWidget& window) {
  // A depth-first walk with an explicit stack. Widgets that are windows of their own are never
  // pushed, but the root is always visited. Unnamed widgets are left out of the result, but their
  // children are still searched. Children are popped in reverse of children() order, so the order
  // is the same on every call as long as the widget tree does not change.
  std::vector<QWidget*> found;
  std::vector<QWidget*> pending{&window};
  while (!pending.empty()) {
    QWidget* parent = pending.back();
    pending.pop_back();
    if (!parent->objectName().isEmpty()) found.push_back(parent);
    for (QObject* child : parent->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w != nullptr && !w->isWindow()) pending.push_back(w);
    }
  }
  return found;
}

std::vector<Tshown> shownCaptions(QWidget& window) {
  std::vector<Tshown> shown;
  for (QWidget* w : namedWidgets(window)) {
    // `selected` stays -1 for widgets that are not lists.
    Tshown s{w->objectName(), componentCaption(*w), componentItems(*w), -1};
    if (auto* combo = qobject_cast<QComboBox*>(w)) s.selected = combo->currentIndex();
    if (auto* list = qobject_cast<QListWidget*>(w)) s.selected = list->currentRow();
    shown.push_back(s);
  }
  return shown;
}

std::map<QString, QString> menuTexts(QWidget& window) {
  std::map<QString, QString> texts;
  // findChildren searches the whole object tree. Actions that share an objectName share one map
  // entry, and the last one found wins.
  for (const QAction* a : window.findChildren<QAction*>()) texts[a->objectName()] = a->text();
  return texts;
}

// What the tables' windows show after `language`, starting from `designed`:
// the table's text where it has an assignment, else the designed caption.
std::vector<Tshown> expectedAfter(const std::vector<Tshown>& designed, Tlanguage_window window, int language) {
  // Starts from the designed state and overlays the table. The selection is left as designed, so
  // expectShown also requires each rebuilt list to end on the index it showed before the switch.
  std::vector<Tshown> expected = designed;
  const std::vector<Tlanguage_assignment> table = languageTable(window, language);
  for (Tshown& s : expected) {
    const Tlanguage_assignment* a = findAssignment(table, s.name.toUtf8().constData());
    if (a == nullptr) continue;
    if (a->kind == Tassignment_kind::kListRebuild) {
      // A rebuild's expected items are its text split on '\n'; "Force 1\nForce 0\nkeep" gives
      // three items.
      s.items = QString::fromUtf8(a->text).split('\n');
    } else if (!s.caption.isNull()) {
      // A caption is only expected where the widget has one. This mirrors a page with no tab,
      // whose null caption the applier cannot change.
      s.caption = QString::fromUtf8(a->text);
    }
  }
  return expected;
}

class LanguageTest : public Tmain_window_fixture {
 protected:
  // The three windows that have tables (the two choices are top-level
  // windows of their own).
  QWidget& windowOf(Tlanguage_window which) {
    // The two choice windows are found among the top-level widgets by objectName. The main window
    // returns nullptr here and is taken from the fixture instead.
    const char* name = which == Tlanguage_window::kStationChoice    ? "Fselstation"
                       : which == Tlanguage_window::kDownloadChoice ? "Fdowload_select"
                                                                    : nullptr;
    if (name == nullptr) return *window;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name) return *top;
    }
    // The failure is recorded, but the main window is returned so the caller still gets a valid
    // reference.
    ADD_FAILURE() << "no window " << name;
    return *window;
  }

  void triggerMenu(const char* item) {
    QAction* a = find<QAction>(item);
    // ASSERT_NE in a void helper returns from the helper only. The calling test carries on without
    // the menu having been triggered.
    ASSERT_NE(a, nullptr);
    a->trigger();
  }

  // Each named widget of the window shows what `expected` says.
  void expectShown(Tlanguage_window which, const std::vector<Tshown>& expected) {
    // Both lists come from namedWidgets, so they are compared position by position. The size
    // assertion comes first so that the indexing stays in range.
    QWidget& w = windowOf(which);
    SCOPED_TRACE(w.objectName().toStdString());
    const std::vector<Tshown> shown = shownCaptions(w);
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      const std::string name = expected[i].name.toStdString();
      EXPECT_EQ(shown[i].name.toStdString(), name);
      EXPECT_EQ(shown[i].caption.toStdString(), expected[i].caption.toStdString()) << name;
      EXPECT_EQ(shown[i].items, expected[i].items) << name;
      EXPECT_EQ(shown[i].selected, expected[i].selected) << name;
    }
  }

  // "Update !" and the masks the probe received: {command, keep, set}.
  std::array<uint8_t, 3> pressUpdate() {
    // The number of mask records before the click is kept, so the check can require exactly one
    // new record after it.
    const size_t before = probe->probe().stats().outputs.size();
    find<QPushButton>("bt_outset")->click();
    EXPECT_TRUE(waitIdle());
    const auto& outputs = probe->probe().stats().outputs;
    EXPECT_EQ(outputs.size(), before + 1);
    // When the probe recorded nothing, zeros are returned rather than reading back() of an empty
    // vector.
    return outputs.empty() ? std::array<uint8_t, 3>{} : outputs.back();
  }
};

TEST_F(LanguageTest, EveryKeyOfEveryTableNamesOneComponentOfItsWindow) {
  // A main window is built directly so that every page is still on its page control.
  window = std::make_unique<TFmain>(master, 1, 0);
  for (Tlanguage_window which : kWindows) {
    QWidget& w = windowOf(which);
    std::map<QString, int> named;
    // Names are counted over the window's own widgets only. A name that appears twice gets a count
    // of 2.
    for (QWidget* widget : namedWidgets(w)) ++named[widget->objectName()];
    for (const char* component : languageComponents(which)) {
      // operator[] inserts 0 for a name no widget carries, so a missing component fails this check
      // as well.
      EXPECT_EQ(named[component], 1) << w.objectName().toStdString() << " " << component;
    }
    // Each assignment can be carried out on a window as built.
    for (int language : kLanguages) {
      // Applying each language's table to the window as built must report no failures, not even
      // "no caption" from a page taken off its tab widget.
      const std::vector<std::string> failures = applyLanguageTable(w, languageTable(which, language));
      EXPECT_TRUE(failures.empty()) << w.objectName().toStdString() << " " << language << ": "
                                    << (failures.empty() ? "" : failures.front());
    }
  }
}

TEST_F(LanguageTest, EnglishTableGivesTheDesignedCaptionsExceptItsOwnTexts) {
  // A window as built: every page is still on the page control.
  window = std::make_unique<TFmain>(master, 1, 0);
  // The English texts that differ from the designed captions.
  const std::set<std::string> ownTexts = {"Label13", "Label6", "Button10", "lbs1", "lbs2", "lbs3", "lbs4",
                                          "lbs5",    "lbs6",   "lbs7"};
  for (const Tlanguage_assignment& a : languageTable(Tlanguage_window::kMain, kLanguageEnglish)) {
    QWidget* w = findComponent(*window, a.component);
    ASSERT_NE(w, nullptr) << a.component;
    // A rebuild is compared as the list's designed items joined with '\n', the same form as the
    // table text; a caption is compared as it is shown.
    const QString designed = a.kind == Tassignment_kind::kListRebuild ? componentItems(*w).join('\n')
                                                                      : componentCaption(*w);
    // The listed components must differ from the design; every other English text must equal it
    // exactly.
    if (ownTexts.count(a.component) != 0) {
      EXPECT_NE(designed.toStdString(), a.text) << a.component;
    } else {
      EXPECT_EQ(designed.toStdString(), a.text) << a.component;
    }
  }
}

// Switching to German must reach both choice windows as well as the main window.
TEST_F(LanguageTest, SpracheDeutschShowsGermanCaptionsAndNoPlaceholder) {
  openWindow(1);
  triggerMenu("SpracheDeutsch");
  EXPECT_EQ(find<QGroupBox>("GroupBox6")->title().toStdString(), "Station");
  EXPECT_EQ(find<QLabel>("lb_55")->text().toStdString(), "ID : ");
  EXPECT_EQ(find<QGroupBox>("GroupBox8")->title().toStdString(), "Kommunikation");
  EXPECT_EQ(find<QLabel>("Label13")->text().toStdString(), "Estimated");
  EXPECT_EQ(find<QPushButton>("bt_status")->text().toStdString(), "Get Status [Ctrl+S]");
  QWidget& station = windowOf(Tlanguage_window::kStationChoice);
  QWidget& download = windowOf(Tlanguage_window::kDownloadChoice);
  EXPECT_EQ(componentCaption(*findComponent(station, "Label1")).toStdString(),
            "Bitte eine Station zum Anrufen wählen");
  EXPECT_EQ(componentCaption(*findComponent(station, "bt_connect")).toStdString(), "Verbinden");
  EXPECT_EQ(componentCaption(*findComponent(download, "Label1")).toStdString(), "Startadresse");
  EXPECT_EQ(componentCaption(*findComponent(download, "bt_range")).toStdString(), "Bereich");
  // "bt_all" keeps its English text in German, as the German table gives it.
  EXPECT_EQ(componentCaption(*findComponent(download, "bt_all")).toStdString(), "Download All");
  // No placeholder anywhere.
  for (Tlanguage_window which : kWindows) {
    for (const Tshown& s : shownCaptions(windowOf(which))) {
      EXPECT_NE(s.caption.toStdString(), "de") << s.name.toStdString();
      EXPECT_FALSE(s.items.contains("de")) << s.name.toStdString();
    }
  }
  // The switch must not log any line starting with WARNING.
  EXPECT_FALSE(log.hasPrefix("WARNING"));
}

TEST_F(LanguageTest, FrenchThenEnglishGivesEveryEnglishCaptionBack) {
  openWindow(1);
  std::map<Tlanguage_window, std::vector<Tshown>> designed;
  // The designed state of all three windows is captured before any switch; both later checks are
  // measured against it.
  for (Tlanguage_window which : kWindows) designed[which] = shownCaptions(windowOf(which));

  triggerMenu("LangueFrancais");
  EXPECT_EQ(find<QGroupBox>("GroupBox8")->title().toStdString(), "Panneau Communication");
  // Tab 0 shows "Statut System", the French text of TB_sysstatus.
  EXPECT_EQ(window->page_control()->tabText(0).toStdString(), "Statut System");
  for (Tlanguage_window which : kWindows) {
    expectShown(which, expectedAfter(designed[which], which, kLanguageFrench));
  }
  saveScreenshot("language_french");

  // Switching back to English has to restore every caption from the English table, so nothing
  // changed by the French table may linger.
  triggerMenu("LanguageEnglish");
  for (Tlanguage_window which : kWindows) {
    expectShown(which, expectedAfter(designed[which], which, kLanguageEnglish));
  }
  EXPECT_EQ(find<QLabel>("Label6")->text().toStdString(), "PCs current time");
  // After the rebuilds, "lbs1" shows the English table's lowercase "keep", not the capitalised
  // word of the design.
  EXPECT_EQ(find<QComboBox>("lbs1")->currentText().toStdString(), "keep");
  EXPECT_FALSE(log.hasPrefix("WARNING"));
}

// The German table leaves the tester components alone, so after French they keep their French
// texts. Label123 has a German assignment and goes back to its English text.
TEST_F(LanguageTest, GermanAfterFrenchLeavesTheTesterLabelsInFrench) {
  openWindow(5);
  triggerMenu("LangueFrancais");
  triggerMenu("SpracheDeutsch");
  EXPECT_EQ(find<QPushButton>("bt_brisel_start")->text().toStdString(), "Début !");
  EXPECT_EQ(find<QLabel>("Label114")->text().toStdString(), "Consommation :");
  EXPECT_EQ(find<QLabel>("Label123")->text().toStdString(), "Air Temperature");
  // English has tester rows, so it restores them.
  triggerMenu("LanguageEnglish");
  EXPECT_EQ(find<QPushButton>("bt_brisel_start")->text().toStdString(), "Start !");
}

TEST_F(LanguageTest, UpdateSendsTheSameMasksAfterAnySwitch) {
  openWindow(1);
  addProbe();
  connectProbe();
  // Untouched lists: every output kept.
  const std::array<uint8_t, 3> untouched{5, 0xFF, 0x00};
  ASSERT_EQ(pressUpdate(), untouched);
  // Repeated and alternating switches must never change what "Update !" sends.
  for (int language : {kLanguageFrench, kLanguageGerman, kLanguageEnglish, kLanguageGerman, kLanguageFrench}) {
    SCOPED_TRACE(language);
    window->language_switch(language);
    EXPECT_EQ(pressUpdate(), untouched);
    // Each rebuilt list S1 to S7 must end on index 2 in every language.
    for (int i = 1; i < 8; ++i) {
      const QComboBox* list = find<QComboBox>(("lbs" + std::to_string(i)).c_str());
      EXPECT_EQ(list->currentIndex(), 2) << i;
      // "Keep" in the language of the table ("keep" for the hidden S4 in French).
      EXPECT_EQ(list->currentText().toStdString(), language == kLanguageFrench && i != 4 ? "garder" : "keep") << i;
    }
  }
  // S0 is not rebuilt: its choice survives a switch.
  find<QComboBox>("lbs0")->setCurrentIndex(0);
  // With S0 forced to 1, bit 0 is cleared in the keep mask (0xFF to 0xFE) and set in the set mask
  // (0x00 to 0x01).
  const std::array<uint8_t, 3> s0Forced{5, 0xFE, 0x01};
  ASSERT_EQ(pressUpdate(), s0Forced);
  // A switch after S0 is forced must leave S0 forced and send the same masks.
  window->language_switch(kLanguageFrench);
  EXPECT_EQ(find<QComboBox>("lbs0")->currentText().toStdString(), "Force 1");
  EXPECT_EQ(pressUpdate(), s0Forced);
  // Another number changes nothing.
  find<QComboBox>("lbs1")->setCurrentIndex(1);
  // Numbers 0, 4 and -1 have no table, so none of them changes a caption or a selection. The
  // window stays in French from the last switch above.
  for (int other : {0, 4, -1}) window->language_switch(other);
  EXPECT_EQ(find<QComboBox>("lbs1")->currentText().toStdString(), "Force 0");
  EXPECT_EQ(find<QPushButton>("bt_clr")->text().toStdString(), "Nettoyer Flash");
}

TEST_F(LanguageTest, DavPageMenusAndTheOtherWindowsKeepTheirCaptions) {
  openWindow(7);
  // "tb_dav" has no rows in any table, so its captions and its tab text must survive every switch.
  QWidget& dav = *find<QWidget>("tb_dav");
  const std::vector<Tshown> davDesigned = shownCaptions(dav);
  const QString davTab = window->page_control()->tabText(window->page_control()->indexOf(&dav));
  const std::map<QString, QString> menus = menuTexts(*window);
  std::vector<std::pair<QWidget*, std::vector<Tshown>>> others;
  // Every other top-level window is captured except the main window and the two choices.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != window.get() && top != &windowOf(Tlanguage_window::kStationChoice) &&
        top != &windowOf(Tlanguage_window::kDownloadChoice)) {
      others.emplace_back(top, shownCaptions(*top));
    }
  }
  // At least one such window must exist, or the loop below would check nothing.
  ASSERT_FALSE(others.empty());
  for (int language : {kLanguageGerman, kLanguageFrench, kLanguageEnglish, kLanguageFrench}) {
    SCOPED_TRACE(language);
    window->language_switch(language);
    EXPECT_EQ(shownCaptions(dav), davDesigned);
    // This button shows the same text in every language, because no table touches it.
    EXPECT_EQ(find<QPushButton>("bt_dav_read_config")->text().toStdString(), "Konfiguration lesen");
    EXPECT_EQ(window->page_control()->tabText(window->page_control()->indexOf(&dav)), davTab);
    EXPECT_EQ(menuTexts(*window), menus);
    for (const auto& [top, captions] : others) EXPECT_EQ(shownCaptions(*top), captions);
  }
  // The Com port page of this variant follows the tables.
  EXPECT_EQ(window->page_control()->tabText(window->page_control()->indexOf(find<QWidget>("ts_COM_port")))
                .toStdString(),
            "port COM");
  EXPECT_EQ(find<QPushButton>("Button4")->text().toStdString(), "Connexion");
  EXPECT_EQ(find<QLabel>("Label46")->text().toStdString(), "Ports COM");
  saveScreenshot("language_french_variant7");
}

TEST_F(LanguageTest, StationChoiceLanguageListSwitchesEveryWindow) {
  openWindow(1);
  // The list is found only among the station choice's descendants.
  auto* list = windowOf(Tlanguage_window::kStationChoice).findChild<QComboBox*>("Language");
  ASSERT_NE(list, nullptr);
  // The designed items, in this order.
  EXPECT_EQ(componentItems(*list), (QStringList{"English", "Deutsch", "Francais"}));
  const std::pair<QString, const char*> choices[] = {
      {"Deutsch", "Kommunikation"},
      {"FRANCAIS", "Panneau Communication"},
      {"Klingon", "Panneau Communication"},  // names no language: nothing changes
      {"english", "Communication Panel"},
  };
  for (const auto& [item, group] : choices) {
    SCOPED_TRACE(item.toStdString());
    // Emitting textActivated acts like choosing the item. "Klingon" names no language, so the
    // French caption from the step before stays.
    Q_EMIT list->textActivated(item);
    EXPECT_EQ(find<QGroupBox>("GroupBox8")->title().toStdString(), group);
  }
  // One choice from the list must switch all three windows, including the main window's output
  // lists.
  Q_EMIT list->textActivated("Francais");
  EXPECT_EQ(componentCaption(*findComponent(windowOf(Tlanguage_window::kStationChoice), "bt_connect")).toStdString(),
            "Connexion");
  EXPECT_EQ(componentCaption(*findComponent(windowOf(Tlanguage_window::kDownloadChoice), "bt_all")).toStdString(),
            "Tout Charger");
  EXPECT_EQ(find<QComboBox>("lbs3")->currentText().toStdString(), "garder");
}

}  // namespace

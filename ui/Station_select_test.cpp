// The station choice: its lists from the setup and the ports present, the
// letter and digit keys on the window and its controls, the answer the
// master gets (a setup entry, a serial port as its own direct entry, the
// Offline and separator items, a cancel), and setup loading.
#include "ui/Main_window_fixture.h"

#include "transport/Fake_sysfs.h"
#include "transport/Serial_enum.h"
#include "ui/Station_select.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Two COM entries and three stations.
constexpr const char* kSetup =
    "<SETUP><COMPORTS>"
    "<COMPORT type=\"modem\" port=\"COM8\" rate=\"19200\" description=\"office modem\"/>"
    "<COMPORT type=\"lan\" port=\"192.168.1.10:5000\" rate=\"38400\" description=\"gateway\"/>"
    "</COMPORTS><STATIONS>"
    "<STATION id=\"101\" pin=\"7315\" description=\"river\"/>"
    "<STATION id=\"102\" pin=\"7315\" description=\"lake\"/>"
    "<STATION id=\"103\" pin=\"7315\" description=\"well\"/>"
    "</STATIONS></SETUP>";

// Tests the station choice inside the main window fixture, with serial ports coming from a fake
// sysfs tree instead of the real system.
class StationSelectTest : public Tmain_window_fixture {
 protected:
  // `ports` reads `tree`'s paths, which works only because `tree` is declared before `ports` and
  // members are built in declaration order.
  StationSelectTest() : ports(Tserial_enum::underSysfs(tree.sysfs(), tree.dev())) {}
  ~StationSelectTest() override {
    // `ports` is destroyed before the base fixture's window, so the window is given back its
    // default enumerator first. Otherwise it would keep a pointer to a dead enumerator.
    if (window) window->station_choice().use_enumerator(nullptr);
  }

  // The window of variant 1 with the setup above and the ports COM1 (a UART
  // of the fake tree) and COM4 (the substitute probe of --simulate).
  TFselstation& open() {
    // The setup must be read before the window is built, because the window fills its lists from
    // it.
    EXPECT_EQ(setup.read_setup_text(kSetup), 0);
    // This platform UART is listed as COM1, and its tooltip names the device.
    tree.addPlatformPort("ttyS0");
    TFselstation& choice = openWindow(1).station_choice();
    // `use_enumerator` reads nothing by itself. The refresh below is what lists COM1 and the
    // simulated COM4.
    choice.use_enumerator(&ports);
    choice.add_simulated_port(4, "simulated probe");
    choice.station_select_refresh();
    return choice;
  }

  // The master asks; the window opens.
  void ask() {
    // The assertion requires `start_connect` to return false while the choice is pending. The
    // window only becomes visible once the loop has delivered the master's events, since asking
    // starts no nested event loop.
    ASSERT_FALSE(master.start_connect());
    loop.runUntilIdle();
    ASSERT_TRUE(window->station_choice().isVisible());
  }

  static std::vector<std::string> items(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }

  // A key press delivered to `target` (the window or one of its controls).
  static void press(QWidget* target, int key, const QString& text = QString(),
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // `sendEvent` delivers synchronously to `target` itself, whatever has the focus. This is how
    // the key handling of each control gets tested, not just the window's.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &event);
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is used.
    std::ofstream(path) << text;
    return path;
  }

  Tfake_sysfs tree;
  Tserial_enum ports;
};

// Letters follow list position: 1 is A, 2 is B, 3 is the separator (C, not shown), 4 is D (COM1)
// and 5 is E (COM4).
TEST_F(StationSelectTest, ListsShowTheStationsTheSetupEntriesAndThePortsPresentWithLetters) {
  TFselstation& choice = open();
  EXPECT_EQ(items(choice.stations()), (std::vector<std::string>{"0 : (no station)", "1 : ID=101 \"river\"",
                                                                "2 : ID=102 \"lake\"", "3 : ID=103 \"well\""}));
  // The separator takes "C" without showing it.
  EXPECT_EQ(items(choice.comports()),
            (std::vector<std::string>{"0 : Offline (no connection)", "A: COM8,19200 \"office modem\"",
                                      "B: 192.168.1.10:5000,38400 \"gateway\"", "-- Windows com ports --",
                                      "D: COM1", "E: COM4"}));
  // The ports say what they are.
  EXPECT_EQ(choice.comports()->item(5)->toolTip().toStdString(), "simulated probe");
  // The tooltip of an enumerated port names its device, here ttyS0.
  EXPECT_NE(choice.comports()->item(4)->toolTip().toStdString().find("ttyS0"), std::string::npos);
  EXPECT_EQ(choice.windowTitle().toStdString(), "Station Select");
  EXPECT_EQ(choice.findChild<QLabel*>("Label1")->text().toStdString(), "Please Choose a Station to Call");
  auto* language = choice.findChild<QComboBox*>("Language");
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->count(), 3);
  EXPECT_EQ(language->itemText(0).toStdString(), "English");
  EXPECT_EQ(language->itemText(1).toStdString(), "Deutsch");
  EXPECT_EQ(language->itemText(2).toStdString(), "Francais");
}

// The rows run in order and each starts from the state the previous row left. For example, "2"
// keeps COM row 5 from the "z" row.
TEST_F(StationSelectTest, LetterAndDigitKeysSelectItemsOnTheWindowAndOnEveryControl) {
  TFselstation& choice = open();
  ask();
  auto* connect = choice.findChild<QPushButton*>("bt_connect");
  struct Tkey {
    const char* what;
    const char* target;  // objectName of the control, "" for the window
    int key;
    const char* text;
    int stationRow;  // expected afterwards
    int comRow;
    const char* mode;
  };
  // "z" means position 26, and a list of six items clamps it to row 5. "7" with three stations
  // clamps to station row 3.
  const Tkey keys[] = {
      {"e selects COM4", "lb_stations", Qt::Key_E, "e", 0, 5, "direct"},
      {"c selects the separator", "lb_comports", Qt::Key_C, "c", 0, 3, "---"},
      {"A (either case) selects the first entry", "", Qt::Key_A, "A", 0, 1, "modem"},
      {"b on the language list", "Language", Qt::Key_B, "b", 0, 2, "lan"},
      {"z past the end selects the last item", "bt_load", Qt::Key_Z, "z", 0, 5, "direct"},
      {"2 selects station 2", "lb_comports", Qt::Key_2, "2", 2, 5, "direct"},
      {"7 with three stations selects the last", "", Qt::Key_7, "7", 3, 5, "direct"},
      {"0 selects Offline and no station", "bt_reload", Qt::Key_0, "0", 0, 0, "---"},
  };
  for (const Tkey& k : keys) {
    SCOPED_TRACE(k.what);
    // An empty target name sends the key to the window itself.
    QWidget* target = *k.target == 0 ? static_cast<QWidget*>(&choice) : choice.findChild<QWidget*>(k.target);
    ASSERT_NE(target, nullptr);
    // The focus starts elsewhere; every key moves it to "Connect".
    choice.stations()->setFocus();
    press(target, k.key, k.text);
    EXPECT_EQ(choice.stations()->currentRow(), k.stationRow);
    EXPECT_EQ(choice.comports()->currentRow(), k.comRow);
    EXPECT_EQ(choice.mode_text().toStdString(), k.mode);
    EXPECT_EQ(choice.focusWidget(), connect);
  }
  // A shortcut with Ctrl is not a selection.
  press(choice.stations(), Qt::Key_A, "a", Qt::ControlModifier);
  // The Ctrl+a press is ignored, so COM row 0, left by the "0" row, stays selected.
  EXPECT_EQ(choice.comports()->currentRow(), 0);
  press(&choice, Qt::Key_Escape);
  EXPECT_FALSE(choice.isVisible());
}

TEST_F(StationSelectTest, AWindowsPortGivesADirectEntryAt38400ThatReachesTheProbe) {
  TFselstation& choice = open();
  probe = std::make_unique<Tcli_simulated_probe>("COM4", false, 0, Tcli_simulated_probe::defaultConfig());
  ASSERT_TRUE(probe->ready());
  ask();
  // Load Setup is enabled at start-up, so it has the focus first.
  EXPECT_EQ(choice.focusWidget(), choice.findChild<QPushButton*>("bt_load"));
  // "e" picks row 5 (COM4) and "1" picks station 1 (ID 101); Return then confirms.
  press(choice.comports(), Qt::Key_E, "e");
  press(choice.comports(), Qt::Key_1, "1");
  press(choice.comports(), Qt::Key_Return);
  // The window hides at once, but the master handles the answer only when the loop runs.
  EXPECT_FALSE(choice.isVisible());
  loop.runUntilIdle();
  const Tcomport* entry = master.get_current_com_entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, Tcomport::kDirect);
  EXPECT_EQ(entry->rate, 38400);
  // This is the C++ spelling of the port name `\\.\COM4`, the window's own entry for a serial
  // port.
  EXPECT_EQ(entry->port, "\\\\.\\COM4");
  ASSERT_NE(master.get_current_station(), nullptr);
  EXPECT_EQ(master.get_current_station()->id, 101);
  ASSERT_TRUE(waitIdle());
  // The simulated probe on COM4 answers, so the link opens.
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
}

TEST_F(StationSelectTest, AChoiceOfASetupEntryGivesThatEntry) {
  TFselstation& choice = open();
  ask();
  // Rows are set directly, bypassing keys: station row 3 is ID 103 and COM row 1 is the modem
  // entry.
  choice.stations()->setCurrentRow(3);
  choice.comports()->setCurrentRow(1);
  choice.findChild<QPushButton*>("bt_connect")->click();
  loop.runUntilIdle();
  // (No modem answers on COM8: the link fails to open.)
  const Tcomport* entry = master.get_current_com_entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, Tcomport::kModem);
  EXPECT_EQ(entry->port, "COM8");
  EXPECT_EQ(entry->rate, 19200);
  ASSERT_NE(master.get_current_station(), nullptr);
  EXPECT_EQ(master.get_current_station()->id, 103);
  ASSERT_TRUE(waitIdle());
}

TEST_F(StationSelectTest, OfflineTheSeparatorAndEscapeConnectNothing) {
  TFselstation& choice = open();
  struct Tcase {
    const char* what;
    int comRow;
    bool escape;
  };
  const Tcase cases[] = {
      {"Offline", 0, false},
      {"the separator", 3, false},
      {"Escape on a port", 5, true},
  };
  // `ask` runs for each case because every answer hides the window. Enter confirms just as Return
  // does.
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    ask();
    choice.stations()->setCurrentRow(1);
    choice.comports()->setCurrentRow(c.comRow);
    press(choice.comports(), c.escape ? Qt::Key_Escape : Qt::Key_Enter);
    EXPECT_FALSE(choice.isVisible());
    EXPECT_FALSE(choice.asking());
    ASSERT_TRUE(waitIdle());
    // Offline and the separator carry no entry, so nothing is opened, as with a cancel.
    EXPECT_EQ(master.get_current_com_entry(), nullptr);
    EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
    if (c.escape) {
      EXPECT_EQ(master.operation_result(), Tmaster::kCancelled);
    }
  }
}

TEST_F(StationSelectTest, ClosingTheWindowCancelsTheChoice) {
  TFselstation& choice = open();
  ask();
  // `close` goes through `reject`, which only hides the window and cancels the choice.
  choice.close();
  EXPECT_FALSE(choice.asking());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.operation_result(), Tmaster::kCancelled);
}

TEST_F(StationSelectTest, LoadingASetupFileRebuildsTheListsAndSelectsItsFirstItems) {
  TFselstation& choice = open();
  const std::string data = folder + "/data";
  const std::string good = writeFile("good.xml",
                                     "<SETUP><PATH_DATA_XML path=\"" + data + "/xml\"/>"
                                     "<PATH_DATA_BIN path=\"" + data + "/bin\"/>"
                                     "<COMPORTS><COMPORT type=\"direct\" port=\"COM9\" description=\"bench\"/>"
                                     "</COMPORTS><STATIONS><STATION id=\"7\" description=\"new\"/></STATIONS>"
                                     "</SETUP>");
  // 0 means the setup reader reported no error.
  EXPECT_EQ(choice.load_setup(QString::fromStdString(good)), 0);
  EXPECT_EQ(choice.file_text().toStdString(), good);
  EXPECT_EQ(items(choice.stations()), (std::vector<std::string>{"0 : (no station)", "1 : ID=7 \"new\""}));
  // The entry has no rate attribute, yet its item shows 38400.
  EXPECT_EQ(choice.comports()->item(1)->text().toStdString(), "A: COM9,38400 \"bench\"");
  EXPECT_EQ(choice.stations()->currentRow(), 1);
  EXPECT_EQ(choice.comports()->currentRow(), 1);
  EXPECT_EQ(choice.mode_text().toStdString(), "direct");
  EXPECT_EQ(choice.focusWidget(), choice.findChild<QPushButton*>("bt_connect"));
  // The folders exist and the master writes there.
  EXPECT_TRUE(std::filesystem::is_directory(data + "/xml"));
  EXPECT_TRUE(std::filesystem::is_directory(data + "/bin"));
  // Loading gives the master the new XML folder.
  EXPECT_EQ(std::string(master.get("path_xml")), data + "/xml");

  // F5 reads the same file again: a station added to it shows up.
  std::ofstream(good) << "<SETUP><STATIONS><STATION id=\"7\" description=\"new\"/>"
                         "<STATION id=\"8\" description=\"newer\"/></STATIONS></SETUP>";
  press(choice.stations(), Qt::Key_F5);
  // Three items: item 0 plus the two stations.
  EXPECT_EQ(choice.stations()->count(), 3);
  EXPECT_EQ(choice.file_text().toStdString(), good);

  // A file that cannot be read: the error box, and only the items 0 left.
  const std::string bad = writeFile("bad.xml", "this is not a setup");
  // A nonzero result comes with the error box, the log line and lists reduced to their items 0.
  EXPECT_NE(choice.load_setup(QString::fromStdString(bad)), 0);
  ASSERT_TRUE(choice.error_box()->isVisible());
  EXPECT_EQ(choice.error_box()->text().toStdString(), "Erreur de lecture du fichier de configuration ! Voir log");
  EXPECT_EQ(items(choice.stations()), (std::vector<std::string>{"0 : (no station)"}));
  EXPECT_EQ(items(choice.comports()), (std::vector<std::string>{"0 : Offline (no connection)"}));
  EXPECT_EQ(choice.mode_text().toStdString(), "---");
  EXPECT_TRUE(log.has("ERROR : unable to read \"" + bad + "\" file correctly"));
  // Clicking Ok on the box hides it.
  choice.error_box()->button(QMessageBox::Ok)->click();
  EXPECT_FALSE(choice.error_box()->isVisible());
}

TEST_F(StationSelectTest, TheSetupButtonsAreEnabledByName) {
  // Built directly, not by the main window, so "Load Setup..." is still disabled as designed.
  TFselstation choice(master, setup);
  auto* load = choice.findChild<QPushButton*>("bt_load");
  auto* reload = choice.findChild<QPushButton*>("bt_reload");
  EXPECT_EQ(load->text().toStdString(), "Load Setup... [F3]");
  EXPECT_EQ(reload->text().toStdString(), "Reload setup [F5]");
  EXPECT_FALSE(load->isEnabled());
  EXPECT_TRUE(reload->isEnabled());
  // Each step gives (load enabled, reload enabled) after it, and the effects add up from step to
  // step.
  const std::pair<const char*, std::pair<bool, bool>> steps[] = {
      {"enable_load", {true, true}},
      {"disable_reload", {true, false}},
      {"something else", {true, false}},
      {"enable_reload", {true, true}},
  };
  for (const auto& [name, enabled] : steps) {
    SCOPED_TRACE(name);
    choice.station_select_enable(name);
    EXPECT_EQ(load->isEnabled(), enabled.first);
    EXPECT_EQ(reload->isEnabled(), enabled.second);
  }
  // A null name must be treated like any unknown name.
  choice.station_select_enable(nullptr);
  // F5 does nothing while "Reload setup" is disabled.
  choice.station_select_enable("disable_reload");
  log.clear();
  press(choice.stations(), Qt::Key_F5);
  // With "Reload setup" disabled, F5 reads no file, so no reading line is logged.
  EXPECT_FALSE(log.hasPrefix("      : reading setup file"));
}

TEST_F(StationSelectTest, ItemsPastTheLetterZShowNoLetter) {
  std::string text = "<SETUP><COMPORTS>";
  // The 26 entries, COM20 to COM45, use up the letters A to Z.
  for (int i = 0; i < 26; ++i) text += "<COMPORT port=\"COM" + std::to_string(20 + i) + "\"/>";
  text += "</COMPORTS></SETUP>";
  ASSERT_EQ(setup.read_setup_text(text.c_str()), 0);
  tree.addPlatformPort("ttyS0");
  TFselstation& choice = openWindow(1).station_choice();
  choice.use_enumerator(&ports);
  choice.station_select_refresh();
  // 29 items: Offline, 26 entries, the separator and COM1.
  ASSERT_EQ(choice.comports()->count(), 29);
  EXPECT_EQ(choice.comports()->item(26)->text().toStdString(), "Z: COM45,38400 \"\"");
  EXPECT_EQ(choice.comports()->item(27)->text().toStdString(), "-- Windows com ports --");
  // COM1 sits at position 28, past "Z", so it shows no letter and no key reaches it.
  EXPECT_EQ(choice.comports()->item(28)->text().toStdString(), " : COM1");
  press(&choice, Qt::Key_Z, "z");
  // "z" reaches position 26 exactly, the last lettered entry.
  EXPECT_EQ(choice.comports()->currentRow(), 26);
}

TEST_F(StationSelectTest, Screenshot) {
  TFselstation& choice = open();
  ask();
  // These keys select station 1 and entry A, so the capture shows a filled choice.
  press(&choice, Qt::Key_1, "1");
  press(&choice, Qt::Key_A, "a");
  // Pending events are processed so the selection and focus are painted before the grab.
  QCoreApplication::processEvents();
  const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(choice.grab().save(shots + "/station_choice.png"));
  press(&choice, Qt::Key_Escape);
}

}  // namespace

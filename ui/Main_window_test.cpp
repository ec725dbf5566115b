// The main window as a whole: the pages, menus and panels of each product
// variant, the page forced while the link is open, the connection and
// access panels, the commands wired to the master against the substitute
// probe, the dialogs the commands open, and screenshots for review.
#include "ui/Main_window_fixture.h"

#include "device/Device_variables.h"
#include "ui/Com_port_page.h"
#include "ui/Dav_page.h"
#include "ui/Indicator_icons.h"
#include "ui/Log_memo.h"
#include "ui/Pending_window.h"
#include "ui/Station_select.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>

#include <string>
#include <vector>

namespace {

using MainWindowTest = Tmain_window_fixture;

std::vector<std::string> pageCaptions(const QTabWidget* pages) {
  std::vector<std::string> captions;
  for (int i = 0; i < pages->count(); ++i) captions.push_back(pages->tabText(i).toStdString());
  return captions;
}

std::vector<std::string> visibleMenus(const QMainWindow& window) {
  std::vector<std::string> menus;
  for (const QAction* a : window.menuBar()->actions()) {
    if (a->isVisible()) menus.push_back(a->text().toStdString());
  }
  return menus;
}

// The panel colours are read from the widget's palette: the Window role is the panel's background
// and WindowText its text colour, and these are what the tests compare with the project's colour
// constants.
QColor background(const QWidget* w) { return w->palette().color(QPalette::Window); }
QColor foreground(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// ---------------------------------------------------------------------------
// Window and variants
// ---------------------------------------------------------------------------

TEST_F(MainWindowTest, CaptionSizeStatusBarAndComponentNames) {
  // Variant 7 is used for the caption, size and names. The fixture has already stopped both
  // timers, so only their configured intervals can be checked here, on the stopped objects.
  TFmain& w = openWindow(7);
  EXPECT_EQ(w.windowTitle().toStdString(), "Lumeda_DAV / 267872_f20 ");
  EXPECT_EQ(w.size(), QSize(780, 648));
  EXPECT_EQ(w.status_text().toStdString(), "Ready");
  // Only existence is checked. findChild searches the whole widget tree, so a page that the
  // variant took off the tab control, such as ts_vrl here, is still found.
  for (const char* name : {"PageControl1", "pl_right", "Memo1", "StatusBar1", "Timer1", "Timer2", "tb_dav",
                           "ts_COM_port", "TB_sysstatus", "ts_vrl", "ts_brisel", "tb_ksn2", "tb_kns2_remote"}) {
    EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
  }
  EXPECT_EQ(find<QTimer>("Timer1")->interval(), 1000);
  EXPECT_EQ(find<QTimer>("Timer2")->interval(), 500);
  // Every indicator image has its picture from the resources.
  for (const QString& name : indicatorIconNames()) {
    const QLabel* img = w.findChild<QLabel*>("img_" + name);
    ASSERT_NE(img, nullptr) << name.toStdString();
    EXPECT_FALSE(img->pixmap().isNull()) << name.toStdString();
  }
  EXPECT_FALSE(w.windowIcon().isNull());
}

TEST_F(MainWindowTest, MenuItemsCarryTheirCaptionsAndShortcuts) {
  openWindow(1);
  struct Titem {
    const char* name;
    const char* text;
    const char* shortcut;
  };
  // Each row gives an action's object name, its caption and its shortcut as QKeySequence::toString
  // prints it. An empty shortcut means the action has none.
  const Titem items[] = {
      {"Connect1", "Connect", "F5"},          {"Disconnect1", "Disconnect", "F7"},
      {"Abort1", "Abort connection", "F8"},   {"GetStatus1", "Get Status", "Ctrl+S"},
      {"UploadEEPROM1", "Upload EEPROM", "Ctrl+U"}, {"SetTimetoPCTime1", "Quick Sync", "Ctrl+Y"},
      {"SetGSMnexton1", "Set GSM next on", "Ctrl+B"}, {"GetHealth1", "Get Health", "Ctrl+H"},
      {"Downloadall1", "Download all", "Ctrl+D"}, {"Ping1", "Ping", "Ctrl+P"},
      {"GSMconfig1", "GSM config (AT+IPR@115200)", "Ctrl+G"}, {"SNR1", "SNR", "Ctrl+Q"},
      {"KeyMAC1", "Key + MAC", "Ctrl+K"},     {"ExportEEPROM1", "Export EEPROM", ""},
      {"GetEUIMAC1", "Get EUI (MAC)", ""},    {"Exit1", "Exit", ""},
      {"ClearLog1", "Clear Log", ""},         {"LangueFrancais", "Langue Français", ""},
      {"Switchto9600baud1", "Switch to 9600 baud / Addr 254", ""},
  };
  for (const Titem& item : items) {
    SCOPED_TRACE(item.name);
    const QAction* a = find<QAction>(item.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text().toStdString(), item.text);
    EXPECT_EQ(a->shortcut().toString().toStdString(), item.shortcut);
  }
  EXPECT_FALSE(find<QAction>("Configurefromfile1")->isEnabled());
  // The pop-up of the memo and of the page control: "Clear Log" only.
  for (const char* owner : {"Memo1", "PageControl1"}) {
    const QWidget* w = find<QWidget>(owner);
    ASSERT_EQ(w->actions().size(), 1) << owner;
    EXPECT_EQ(w->actions().front()->objectName().toStdString(), "ClearLog1");
    EXPECT_EQ(w->contextMenuPolicy(), Qt::ActionsContextMenu);
  }
}

// With the link closed, the Com port page is the start page. Once the link is open, the
// half-second handler keeps putting tb_dav in front.
TEST_F(MainWindowTest, Variant7ShowsComPortThenKeepsDavActiveWhileConnected) {
  TFmain& w = openWindow(7);
  QTabWidget* pages = w.page_control();
  EXPECT_EQ(pageCaptions(pages), (std::vector<std::string>{"Com port", "DAV LoRa"}));
  EXPECT_EQ(pages->currentWidget()->objectName().toStdString(), "ts_COM_port");
  EXPECT_EQ(visibleMenus(w), (std::vector<std::string>{"File", "Help"}));
  EXPECT_FALSE(find<QWidget>("pl_right")->isHidden());

  // The probe must exist before connectProbe, because the master's start_connect_com(7) opens the
  // simulated COM7 that addProbe occupies.
  addProbe();
  connectProbe();
  // The DAV page is forced by the half-second handler, not by the connection itself. OnTimer2Hz
  // must therefore be called before the current page is checked.
  w.OnTimer2Hz();
  EXPECT_EQ(pages->currentWidget()->objectName().toStdString(), "tb_dav");
  // Choosing another page is undone at the next half second.
  pages->setCurrentWidget(&w.com_port_page());
  w.OnTimer2Hz();
  EXPECT_EQ(pages->currentWidget()->objectName().toStdString(), "tb_dav");

  // Once the link is closed the page stays where the operator puts it.
  ASSERT_FALSE(master.start_disconnect());
  // The disconnection is waited for before the page is moved, so the next OnTimer2Hz sees the
  // closed state and leaves the operator's choice alone.
  ASSERT_TRUE(waitIdle());
  pages->setCurrentWidget(&w.com_port_page());
  w.OnTimer2Hz();
  EXPECT_EQ(pages->currentWidget()->objectName().toStdString(), "ts_COM_port");
}

// Each row holds one variant: its tab captions in order, the object name of the page shown first,
// whether pl_right is shown, and whether the six-entry menu bar is visible instead of the
// two-entry one.
struct Tvariant_case {
  int variant;
  std::vector<std::string> pages;
  const char* startPage;  // null: no page
  bool rightPanel;
  bool functionMenus;
};

TEST_F(MainWindowTest, EachVariantShowsItsPagesMenusAndStartPage) {
  const std::vector<std::string> station = {"System Status", "System Configuration", "Acquisitions",
                                            "Probes Health", "COM configuration"};
  const Tvariant_case cases[] = {
      {1, station, "TB_sysstatus", true, true},
      {3, {"Com port", "VRL 868 Config"}, "ts_COM_port", false, false},
      {4, {"Com port", "VRL 868 Config"}, "ts_COM_port", false, false},
      {5, {"ts_brisel"}, "ts_brisel", false, false},
      {6, {"Com port", "KSN-2"}, "ts_COM_port", true, false},
      {7, {"Com port", "DAV LoRa"}, "ts_COM_port", true, false},
      {8, {"KNS2 Remote"}, "tb_kns2_remote", false, false},
      {9, {"KNS2 Remote"}, "tb_kns2_remote", false, false},
      {0, {}, nullptr, false, false},
      {2, {}, nullptr, false, false},
      {10, {}, nullptr, false, false},
  };
  // Each pass calls openWindow again, which replaces the previous window. Every row thus starts
  // from a fresh window of its variant on the same master and setup.
  for (const Tvariant_case& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant));
    TFmain& w = openWindow(c.variant);
    EXPECT_EQ(pageCaptions(w.page_control()), c.pages);
    // Variants 0, 2 and 10 have no pages at all, so the tab control has no current widget and the
    // start page is null.
    if (c.startPage != nullptr) {
      ASSERT_NE(w.page_control()->currentWidget(), nullptr);
      EXPECT_EQ(w.page_control()->currentWidget()->objectName().toStdString(), c.startPage);
    } else {
      EXPECT_EQ(w.page_control()->currentWidget(), nullptr);
    }
    EXPECT_EQ(!find<QWidget>("pl_right")->isHidden(), c.rightPanel);
    // Six visible menu-bar entries go with the function menus; otherwise only two remain, which
    // for variant 7 are File and Help.
    EXPECT_EQ(visibleMenus(w).size(), c.functionMenus ? 6u : 2u);
    // The flash group and the extra GSM labels belong to the full station tool.
    EXPECT_EQ(!find<QWidget>("gb_flash")->isHidden(), c.variant == 1);
    EXPECT_EQ(!find<QWidget>("lb_gsm_next_off")->isHidden(), c.variant == 1);
    // Pages taken off still exist for the display operations.
    EXPECT_NE(w.findChild<QWidget*>("ts_vrl"), nullptr);
  }
}

TEST_F(MainWindowTest, Variant5TitlesTheTesterPageBySubVariant) {
  // Sub-variants 0 and 7 get the same "Radio Link LoRa" title as sub-variant 1. Sub-variants 2 to
  // 6 each get their own product title.
  const std::pair<int, const char*> cases[] = {
      {0, "Brisel Tester - Radio Link LoRa"},       {1, "Brisel Tester - Radio Link LoRa"},
      {2, "Brisel Tester - ZLT-11-LoRa-MBUS-G"},    {3, "Brisel Tester - ZLT-11-LoRa-MBUS-EPS"},
      {4, "Brisel Tester - ZLT-11-LoRa"},           {5, "Brisel Tester - ZLT-10-LoRa"},
      {6, "Brisel Tester - Battery Depassivation"}, {7, "Brisel Tester - Radio Link LoRa"},
  };
  for (const auto& [sub, title] : cases) {
    SCOPED_TRACE(sub);
    openWindow(5, sub);
    EXPECT_EQ(find<QLabel>("Label105")->text().toStdString(), title);
  }
}

TEST_F(MainWindowTest, OutputListsStartOnKeepWithOnlyS0ToS3Offered) {
  openWindow(1);
  // lbs0 to lbs7 all start on "Keep". The first four are shown and enabled; lbs4 to lbs7 are
  // hidden and disabled.
  for (int i = 0; i < 8; ++i) {
    const QComboBox* list = find<QComboBox>(("lbs" + std::to_string(i)).c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentText().toStdString(), "Keep") << i;
    EXPECT_EQ(list->isHidden(), i >= 4) << i;
    EXPECT_EQ(list->isEnabled(), i < 4) << i;
  }
}

// ---------------------------------------------------------------------------
// Connection and access panels
// ---------------------------------------------------------------------------

struct Tconnection_case {
  // com and login are the raw codes handed to main_show_connection; the rows of both tables run
  // through codes 0 to 4 and 0 to 3.
  uint8_t com;
  const char* text;
  QColor font;
  QColor firstBlink;   // background with the blink phase set
  QColor secondBlink;  // background with the blink phase clear
  bool connectEnabled, disconnectEnabled, abortEnabled;
};

TEST_F(MainWindowTest, ConnectionPanelTextColoursAndCommandsForEachComState) {
  TFmain& w = openWindow(7);
  // The first blink colour is the background the panel has right after main_show_connection
  // returns. For states that do not blink, both colours are equal.
  const Tconnection_case cases[] = {
      {0, "Aborting...", kColourBlack, kColourRed, kColourDarkRed, false, false, false},
      {1, "Disconnected", kColourWhite, kColourBlack, kColourBlack, true, false, false},
      {2, "Connected", kColourBlack, kColourLime, kColourLime, false, true, true},
      {3, "Connecting...", kColourBlack, kColourBlinkYellow, kColourBlinkAmber, false, false, true},
      {4, "Disconnecting...", kColourBlack, kColourBlinkPaleGreen, kColourBlinkGreen, false, false, false},
  };
  const QLabel* status = find<QLabel>("pl_com_status");
  const QWidget* comPanel = w.com_port_page().pl_com();
  for (const Tconnection_case& c : cases) {
    SCOPED_TRACE(c.text);
    // The window redraws a state it is told about at once; the blink phase
    // is the one the half-second refresh left (set at start-up).
    w.main_show_connection(c.com, Tmaster::kLoginNotNeeded);
    EXPECT_EQ(status->text().toStdString(), c.text);
    EXPECT_EQ(foreground(status), c.font);
    EXPECT_EQ(background(status), c.firstBlink);
    // The Com port page's panel follows the status panel.
    EXPECT_EQ(background(comPanel), background(status));
    EXPECT_EQ(find<QPushButton>("bt_com_connect")->isEnabled(), c.connectEnabled);
    // Each command is checked both on the Com port page's button and on the matching menu action.
    // Connect is enabled only for code 1 (Disconnected), and Disconnect only for code 2
    // (Connected).
    EXPECT_EQ(find<QAction>("Connect1")->isEnabled(), c.connectEnabled);
    EXPECT_EQ(find<QPushButton>("bt_com_disconnect")->isEnabled(), c.disconnectEnabled);
    EXPECT_EQ(find<QAction>("Disconnect1")->isEnabled(), c.disconnectEnabled);
    EXPECT_EQ(find<QAction>("Abort1")->isEnabled(), c.abortEnabled);
    // No COM entry chosen yet.
    EXPECT_EQ(find<QLabel>("pl_com_port")->text().toStdString(), "---");
    EXPECT_EQ(find<QLabel>("pl_com_mode")->text().toStdString(), "---");
    EXPECT_EQ(find<QLabel>("pl_connect2")->text().toStdString(), "---");
  }
}

TEST_F(MainWindowTest, StationChoiceDialsTheProbeWhileThePanelBlinksThenShowsTheLink) {
  // read_setup_text returns 0 when the text is accepted. This setup lists one modem port on COM8
  // and one station, and both then appear in the station choice.
  ASSERT_EQ(setup.read_setup_text("<SETUP><COMPORTS>"
                                  "<COMPORT type=\"modem\" port=\"COM8\" rate=\"38400\" description=\"modem\"/>"
                                  "</COMPORTS><STATIONS>"
                                  "<STATION id=\"12345678\" pin=\"7315\" phone_nbr=\"0612345678\""
                                  " description=\"probe\"/>"
                                  "</STATIONS></SETUP>"),
            0);
  TFmain& w = openWindow(1);
  // The probe is opened on COM8, the setup's modem port, rather than on addProbe's COM7, so the
  // choice made below reaches it.
  probe = std::make_unique<Tcli_simulated_probe>("COM8", true, 0, Tcli_simulated_probe::defaultConfig());
  ASSERT_TRUE(probe->ready());

  // "Connect" asks for the station and the link.
  find<QAction>("Connect1")->trigger();
  // runUntilIdle lets the work queued by the Connect action run, so the station choice is open
  // before its lists are read.
  loop.runUntilIdle();
  TFselstation& choice = w.station_choice();
  ASSERT_TRUE(choice.isVisible());
  // The setup's single station is row 1, shown with its index, ID and description; row 0 is taken
  // by another entry.
  ASSERT_EQ(choice.stations()->count(), 2);
  EXPECT_EQ(choice.stations()->item(1)->text().toStdString(), "1 : ID=12345678 \"probe\"");
  // The port list has three fixed rows: row 0 is the offline choice, row 1 is the setup's port
  // labelled "A:" with its port, rate and description, and row 2 is a separator before the
  // system's own ports.
  EXPECT_EQ(choice.comports()->item(0)->text().toStdString(), "0 : Offline (no connection)");
  EXPECT_EQ(choice.comports()->item(1)->text().toStdString(), "A: COM8,38400 \"modem\"");
  EXPECT_EQ(choice.comports()->item(2)->text().toStdString(), "-- Windows com ports --");
  choice.stations()->setCurrentRow(1);
  choice.comports()->setCurrentRow(1);
  // Selecting a port row fills lb_mode with that port's type attribute, here "modem".
  EXPECT_EQ(choice.findChild<QLabel*>("lb_mode")->text().toStdString(), "modem");
  choice.findChild<QPushButton*>("bt_connect")->click();
  EXPECT_FALSE(choice.isVisible());

  // While the modem dials the status panel blinks every half second.
  const QLabel* status = find<QLabel>("pl_com_status");
  // The loop runs until the master reports kComConnecting. The half-second handler is then called
  // twice by hand to see two blink phases.
  ASSERT_TRUE(loop.runUntil([&] { return master.get_com_state() == Tmaster::kComConnecting; }, kLongWaitMs));
  w.OnTimer2Hz();
  EXPECT_EQ(status->text().toStdString(), "Connecting...");
  const QColor first = background(status);
  w.OnTimer2Hz();
  const QColor second = background(status);
  // Either order is accepted, because the blink phase at the first call is not fixed. The two
  // calls must still show both colours, one each.
  EXPECT_TRUE((first == kColourBlinkYellow && second == kColourBlinkAmber) ||
              (first == kColourBlinkAmber && second == kColourBlinkYellow));
  EXPECT_TRUE(find<QAction>("Abort1")->isEnabled());

  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  w.OnTimer2Hz();
  EXPECT_EQ(status->text().toStdString(), "Connected");
  EXPECT_EQ(background(status), kColourLime);
  EXPECT_EQ(find<QLabel>("pl_com_port")->text().toStdString(), "COM8");
  EXPECT_EQ(find<QLabel>("pl_com_mode")->text().toStdString(), "modem");
  // After connecting through the modem with the station's pin, the access panel reads "Ready" on
  // lime.
  EXPECT_EQ(find<QLabel>("pl_authentication_status")->text().toStdString(), "Ready");
  EXPECT_EQ(background(find<QLabel>("pl_authentication_status")), kColourLime);

  // Cancelling the choice connects nothing.
  ASSERT_FALSE(master.start_disconnect());
  // The link is closed first because the connect button is enabled only in the Disconnected state.
  ASSERT_TRUE(waitIdle());
  find<QPushButton>("bt_com_connect")->click();
  loop.runUntilIdle();
  ASSERT_TRUE(choice.isVisible());
  // reject() is the dialog's Cancel. The master still ends up with the link closed and kCancelled
  // as its operation result.
  choice.reject();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  EXPECT_EQ(master.operation_result(), Tmaster::kCancelled);
}

struct Taccess_case {
  uint8_t login;
  const char* text;
  QColor font;
  QColor firstBlink;
  QColor secondBlink;  // invalid: the button face
};

TEST_F(MainWindowTest, AccessPanelTextAndColoursForEachLoginState) {
  TFmain& w = openWindow(7);
  // "free" is drawn on the window's own button colour, read from the palette, so it is compared
  // with that colour rather than a constant.
  const QColor face = w.palette().color(QPalette::Button);
  const Taccess_case cases[] = {
      // "No access" stays white on black, readable; "Ready" stays lime.
      {0, "No access", kColourWhite, kColourBlack, kColourBlack},
      {1, "Ready", kColourBlack, kColourLime, kColourLime},
      {2, "wait...", kColourBlack, kColourBlinkYellow, kColourBlinkAmber},
      {3, "free", kColourBlack, face, face},
  };
  const QLabel* access = find<QLabel>("pl_authentication_status");
  for (const Taccess_case& c : cases) {
    SCOPED_TRACE(c.text);
    // The com state is held at closed so that only the login code changes the access panel.
    w.main_show_connection(Tmaster::kComClosed, c.login);
    EXPECT_EQ(access->text().toStdString(), c.text);
    EXPECT_EQ(foreground(access), c.font);
    EXPECT_EQ(background(access), c.firstBlink);
  }
  // Another value changes nothing.
  w.main_show_connection(Tmaster::kComClosed, 9);
  EXPECT_EQ(access->text().toStdString(), "free");
}

// ---------------------------------------------------------------------------
// Commands against the substitute probe
// ---------------------------------------------------------------------------

TEST_F(MainWindowTest, CommandsLogTheirLineAndReachTheProbe) {
  openWindow(1);
  addProbe();
  connectProbe();
  // The count is taken after connecting, so control messages sent while the link was set up are
  // left out of the final comparison.
  const size_t controlsBefore = probe->probe().stats().controls.size();
  struct Tcommand {
    const char* control;  // button or menu item
    const char* line;     // log line ("" when none)
  };
  const Tcommand commands[] = {
      {"bt_gsm_enable", "START   : GSM enable"},   {"bt_acqOff", "START   : ACQ off"},
      {"Button1", "START   : Clear Alarm counters"}, {"bt_acqnow", "START   : ACQnow start"},
      {"bt_fast", ""},
  };
  for (const Tcommand& c : commands) {
    SCOPED_TRACE(c.control);
    log.clear();
    // Each control is tried as a push button first and, if none has that name, as a menu action.
    if (auto* b = window->findChild<QPushButton*>(c.control)) {
      b->click();
    } else {
      find<QAction>(c.control)->trigger();
    }
    // The log is checked only after waitIdle, because the success line is written only when the
    // master's sequence ends. The log is cleared before each command, so that line belongs to this
    // command.
    ASSERT_TRUE(waitIdle());
    // bt_fast logs no START line of its own; for it only the success line is required.
    if (*c.line != '\0') {
      EXPECT_TRUE(log.has(c.line));
    }
    EXPECT_TRUE(log.has(kSuccessLine));
  }
  EXPECT_EQ(probe->probe().variable(VAR_GSM_ENABLE), 1u);
  EXPECT_EQ(probe->probe().variable(VAR_ACQ_ENABLE), 0u);
  const std::vector<uint8_t>& controls = probe->probe().stats().controls;
  // The five commands leave exactly three control codes, in this order, after the ones counted
  // before. The iterator offset is cast to long to add it to begin().
  EXPECT_EQ(std::vector<uint8_t>(controls.begin() + static_cast<long>(controlsBefore), controls.end()),
            (std::vector<uint8_t>{10, 3, 1}));
}

TEST_F(MainWindowTest, ALogLineIsWrittenEvenWhenTheMasterRefusesWithoutLink) {
  openWindow(1);
  // No probe is connected. The window still writes its START line, the master takes nothing on,
  // and it is not busy afterwards.
  find<QPushButton>("bt_gsm_on")->click();
  EXPECT_TRUE(log.has("START   : GSM now"));
  EXPECT_FALSE(master.busy());
}

TEST_F(MainWindowTest, CounterCommandsReadTheNumberDialog) {
  openWindow(1);
  addProbe();
  connectProbe();
  struct Tcase {
    const char* typed;
    bool ok;
    const char* line;  // null: nothing logged
    uint32_t sent;
  };
  // The rows run in order on one probe. The cancelled last row therefore expects 42, the value the
  // row before left in VAR_PULSE_COUNTER0.
  const Tcase cases[] = {
      {"12abc", true, "START   : set Absolute Pulse Counter #0 : 12", 12},
      {"", true, "START   : set Absolute Pulse Counter #0 : 0", 0},
      {" +4 2", true, "START   : set Absolute Pulse Counter #0 : 42", 42},
      {"77", false, nullptr, 42},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.typed);
    log.clear();
    // The answer is queued before the trigger. The dialog is modal, so the trigger returns only
    // after it closes, and the queued single-shot runs inside the dialog's own event loop.
    typeIntoNextDialog(c.typed, c.ok);
    find<QAction>("SetAbsl1")->trigger();
    ASSERT_TRUE(waitIdle());
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line));
    } else {
      // A cancelled dialog must leave no line at all that starts with the counter's prefix.
      EXPECT_FALSE(log.hasPrefix("START   : set Absolute"));
    }
    EXPECT_EQ(probe->probe().variable(VAR_PULSE_COUNTER0), c.sent);
  }
  typeIntoNextDialog("5");
  find<QAction>("SetGSMCounter1")->trigger();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(log.has("START   : set GSM_counter : 5"));
}

TEST_F(MainWindowTest, ClearFlashAsksFirst) {
  openWindow(1);
  addProbe();
  connectProbe();
  const size_t before = probe->probe().stats().controls.size();
  // After Cancel nothing is started, so the checks follow the click directly with no wait.
  answerNextMessageBox(QMessageBox::Cancel);
  find<QPushButton>("bt_clr")->click();
  EXPECT_FALSE(log.has("START   : clear flash"));
  EXPECT_FALSE(master.busy());

  answerNextMessageBox(QMessageBox::Ok);
  find<QPushButton>("bt_clr")->click();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(log.has("START   : clear flash"));
  ASSERT_EQ(probe->probe().stats().controls.size(), before + 1);
  // Confirming sends exactly one more control message, whose code is 6.
  EXPECT_EQ(probe->probe().stats().controls.back(), 6);
}

TEST_F(MainWindowTest, SerialNumberProgrammingWritesTheStationIdIntoPage7) {
  openWindow(1);
  addProbe();
  connectProbe();
  // Cancelled, or a number 0: nothing.
  typeIntoNextDialog("s678");
  find<QAction>("SNR1")->trigger();
  EXPECT_FALSE(log.hasPrefix("INFO  : Programming SNR"));
  EXPECT_FALSE(master.busy());

  typeIntoNextDialog("S00067890");
  find<QAction>("SNR1")->trigger();
  // The leading zeros of "S00067890" are dropped, giving 67890. The INFO line is already written
  // when the trigger returns, before the master's work ends.
  EXPECT_TRUE(log.has("INFO  : Programming SNR 67890"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);
  // Page 7 holds the STATION_ID element with the number, most significant
  // byte first, after its code.
  const auto& eeprom = probe->probe().eeprom();
  // EEPROM pages are 256 bytes here, so page 7 starts at byte 7 * 256 = 1792.
  const uint8_t* page7 = eeprom.data() + 7 * 256;
  // 0x00010932 = 1 * 65536 + 9 * 256 + 0x32 (50) = 67890, four bytes with the most significant
  // first.
  const std::vector<uint8_t> value = {0x00, 0x01, 0x09, 0x32};  // 67890
  // The value may sit anywhere in the page; only its presence is required.
  EXPECT_NE(std::search(page7, page7 + 256, value.begin(), value.end()), page7 + 256);
}

TEST_F(MainWindowTest, DownloadChoiceCancelledStartsNothing) {
  openWindow(1);
  // Without a probe, cancelling the download choice writes no START line.
  answerNextDialog([](QWidget* dialog) { dialog->findChild<QPushButton*>("bt_cancel")->click(); });
  find<QAction>("Downloadall1")->trigger();
  EXPECT_FALSE(log.has("START   : download"));

  // A start of 1000 with the count "abc" still starts a download: the unreadable count does not
  // stop the range command.
  answerNextDialog([](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("ed_start_download")->setText("1000");
    dialog->findChild<QLineEdit*>("ed_count")->setText("abc");
    dialog->findChild<QPushButton*>("bt_range")->click();
  });
  find<QAction>("Downloadall1")->trigger();
  EXPECT_TRUE(log.has("START   : download"));
}

TEST_F(MainWindowTest, ADownloadShowsTheProgressWindowUntilItEnds) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  answerNextDialog([](QWidget* dialog) { dialog->findChild<QPushButton*>("bt_all")->click(); });
  find<QAction>("Downloadall1")->trigger();
  EXPECT_TRUE(log.has("START   : download"));
  // The progress window must appear while the download runs and be hidden again once the master is
  // idle.
  ASSERT_TRUE(loop.runUntil([&] { return w.progress_window().isVisible(); }, kLongWaitMs));
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(w.progress_window().isVisible());
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);
  // The decoded measures file is named in the log.
  EXPECT_TRUE(log.hasPrefix("NOTE  : measures file "));
}

TEST_F(MainWindowTest, PendingWindowCountsSecondsWhileActive) {
  TFmain& w = openWindow(1);
  TFpending& pending = w.pending_window();
  w.pending_show("Get Health");
  EXPECT_TRUE(pending.isVisible());
  EXPECT_EQ(pending.time_text().toStdString(), "00:00");
  // Each pending_tick counts one second, so 61 ticks read as 1 minute 1 second, "01:01".
  for (int i = 0; i < 61; ++i) w.pending_tick();
  EXPECT_EQ(pending.time_text().toStdString(), "01:01");
  // Its Cancel hides it and cancels; the count goes on until pending_hide.
  pending.findChild<QPushButton*>("bt_cancel")->click();
  EXPECT_FALSE(pending.isVisible());
  w.pending_tick();
  EXPECT_EQ(pending.time_text().toStdString(), "01:02");
  w.pending_hide();
  w.pending_tick();
  EXPECT_EQ(pending.time_text().toStdString(), "01:02");
  EXPECT_FALSE(pending.active());
  // Shown again, it starts from zero.
  w.pending_show("again");
  EXPECT_EQ(pending.time_text().toStdString(), "00:00");
  w.pending_hide();
}

TEST_F(MainWindowTest, TheStationChoiceFollowsTheSetupWhenItIsReadAgain) {
  TFmain& w = openWindow(1);
  // With an empty setup the station list already holds one row. It is rebuilt from the new setup
  // by main_refresh_lists, which is called here after reading.
  EXPECT_EQ(w.station_choice().stations()->count(), 1);
  ASSERT_EQ(setup.read_setup_text("<SETUP><STATIONS><STATION id=\"7\" description=\"new\"/></STATIONS></SETUP>"), 0);
  w.main_refresh_lists();
  ASSERT_EQ(w.station_choice().stations()->count(), 2);
  EXPECT_EQ(w.station_choice().stations()->item(1)->text().toStdString(), "1 : ID=7 \"new\"");
}

TEST_F(MainWindowTest, ComSettingsAreClearedBeforeReadingAndWrittenInOrder) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  QLineEdit* host = find<QLineEdit>("ed_HTTP_HOST");
  // A stale host is set first to show that reading empties the field.
  host->setText("old.example");
  find<QPushButton>("Button2")->click();
  EXPECT_TRUE(log.has("START   : EEPROM download (COM)"));
  // Button2 clears the COM fields as soon as it is clicked, before the device answers, so the
  // check comes before waitIdle.
  EXPECT_TRUE(host->text().isEmpty());
  ASSERT_TRUE(waitIdle());

  find<QLineEdit>("ed_GSM_INTERVAL")->setText("1800");
  host->setText("data.example");
  find<QLineEdit>("ed_APN")->setText("internet");
  find<QPushButton>("Button3")->click();
  EXPECT_TRUE(log.has("START   : EEPROM change & upload (COM)"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);

  // Read back, the device shows what was written.
  find<QLineEdit>("ed_APN")->clear();
  find<QPushButton>("Button2")->click();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(find<QLineEdit>("ed_GSM_INTERVAL")->text().toStdString(), "1800");
  EXPECT_EQ(host->text().toStdString(), "data.example");
  EXPECT_EQ(find<QLineEdit>("ed_APN")->text().toStdString(), "internet");
  (void)w;
}

TEST_F(MainWindowTest, RepeaterConfigurationIsWrittenAndReadBack) {
  openWindow(3);
  addProbe();
  connectProbe();
  find<QLineEdit>("ed_vrl_acq_interval")->setText("600");
  find<QLineEdit>("ed_vrl_snr")->setText("12345");
  QComboBox* duration = find<QComboBox>("cb_vrl_acq_duration");
  // The acquisition duration is picked by its text, since findText gives the index for
  // setCurrentIndex.
  duration->setCurrentIndex(duration->findText("134 seconds"));
  find<QPushButton>("Button7")->click();
  EXPECT_TRUE(log.has("START   : EEPROM change & upload (VRL)"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);

  // Reading resets the page first, then shows what the device holds.
  find<QPushButton>("Button6")->click();
  EXPECT_TRUE(log.has("START   : EEPROM download (COM)"));
  // Button6 resets the page at once, interval to "0" and duration to no selection (-1), and the
  // device's values appear only after waitIdle.
  EXPECT_EQ(find<QLineEdit>("ed_vrl_acq_interval")->text().toStdString(), "0");
  EXPECT_EQ(duration->currentIndex(), -1);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(find<QLineEdit>("ed_vrl_acq_interval")->text().toStdString(), "600");
  EXPECT_EQ(find<QLineEdit>("ed_vrl_snr")->text().toStdString(), "12345");
  EXPECT_EQ(duration->currentText().toStdString(), "134 seconds");
}

TEST_F(MainWindowTest, ExportEepromShowsTheTextWindowWithTheConfiguration) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  find<QAction>("ExportEEPROM1")->trigger();
  // The text window is shown as soon as the export is triggered; its text is there only after the
  // master is idle.
  EXPECT_TRUE(w.text_window().isVisible());
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(w.text_window().text().contains("<SETUP"));
  w.text_window().hide();
}

TEST_F(MainWindowTest, TesterStartEmptiesTheMemoAndReadsTheSerialNumber) {
  TFmain& w = openWindow(5);
  w.memo().appendLine("an old line");
  w.memo().flushPending();
  // 124 is read (blanks and '+' skipped, the 'x' ends it) and given to the
  // master, which refuses its check digit and shows it failed.
  find<QLineEdit>("ed_brisel_snr")->setText(" +124x");
  find<QPushButton>("bt_brisel_start")->click();
  w.memo().flushPending();
  // Starting the tester empties the memo before anything else is logged.
  EXPECT_FALSE(w.memo().toPlainText().contains("an old line"));
  EXPECT_TRUE(log.contains("ERROR : Serial Number error (CS)"));
  EXPECT_EQ(find<QLabel>("pl_brisel_result")->text().toStdString(), "124");
  EXPECT_FALSE(master.busy());
}

TEST_F(MainWindowTest, VerboseItemsGiveTheMasterItsTraceBits) {
  openWindow(1);
  find<QAction>("VerboseA")->trigger();
  EXPECT_TRUE(find<QAction>("VerboseA")->isChecked());
  // Each Verbose item toggles one bit: VerboseA 0x100 and VerboseB 0x200 of the module's verbose,
  // VerboseC 0x100 of the link's. Triggering VerboseA again clears only its own bit, and
  // VerboseB's bit stays set.
  EXPECT_NE(master.module().verbose & 0x100, 0u);
  EXPECT_EQ(master.module().verbose & 0x200, 0u);
  find<QAction>("VerboseB")->trigger();
  EXPECT_NE(master.module().verbose & 0x200, 0u);
  find<QAction>("VerboseC")->trigger();
  EXPECT_NE(master.link().verbose & 0x100, 0u);
  find<QAction>("VerboseA")->trigger();
  EXPECT_EQ(master.module().verbose & 0x100, 0u);
  EXPECT_NE(master.module().verbose & 0x200, 0u);
}

TEST_F(MainWindowTest, GsmConsoleOpensBelowTheWindowAndExitCloses) {
  TFmain& w = openWindow(1);
  w.show();
  find<QAction>("GSMconsole1")->trigger();
  ASSERT_TRUE(w.gsm_console().isVisible());
  // frameGeometry().bottom() is the frame's last pixel row, so bottom + 1 puts the console's top
  // edge just under the window, aligned with its left edge.
  EXPECT_EQ(w.gsm_console().pos(), QPoint(w.frameGeometry().left(), w.frameGeometry().bottom() + 1));
  find<QAction>("GSMconsole1")->trigger();
  EXPECT_FALSE(w.gsm_console().isVisible());
  // Exit closes the window, which is then no longer visible.
  find<QAction>("Exit1")->trigger();
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, ClearLogEmptiesTheMemo) {
  TFmain& w = openWindow(7);
  w.memo().appendLine("a line");
  w.memo().flushPending();
  find<QAction>("ClearLog1")->trigger();
  EXPECT_EQ(w.memo().lineCount(), 0);
}

TEST_F(MainWindowTest, ClosingTheWindowGivesTheMasterItsHeadlessInterfaceBack) {
  openWindow(7);
  EXPECT_EQ(&master.ui(), window.get());
  window.reset();
  // Destroying the window alone, before the fixture's own set_ui(nullptr), already gives the
  // master its headless interface back.
  EXPECT_EQ(&master.ui(), &master.headless_ui());
}

// ---------------------------------------------------------------------------
// Screenshots for review
// ---------------------------------------------------------------------------

TEST_F(MainWindowTest, ScreenshotVariant1WithTheStatusOfTheProbe) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  find<QPushButton>("bt_status")->click();
  ASSERT_TRUE(waitIdle());
  // With the timers stopped, OnTimer and OnTimer2Hz are called by hand so the status labels show
  // the answer before the picture is taken.
  w.OnTimer();
  w.OnTimer2Hz();
  EXPECT_NE(find<QLabel>("lb_time_txt")->text().toStdString(), "-");
  // 12345678 is the station ID the probe's default configuration answers with.
  EXPECT_EQ(find<QLabel>("lb_station_id")->text().toStdString(), "12345678");
  EXPECT_EQ(w.page_control()->currentWidget()->objectName().toStdString(), "TB_sysstatus");
  showLogInMemo();
  saveScreenshot("main_window_variant1");
}

TEST_F(MainWindowTest, ScreenshotVariant7ConnectedWithTheDavPageFilled) {
  TFmain& w = openWindow(7);
  addProbe();
  // The port is added before connecting so the Com port page lists it in the screenshot.
  w.com_port_page().add_simulated_port(7, "Simulated DAV LoRa probe");
  connectProbe();
  // The dav_show_* calls fill the DAV page directly; these values do not come from the probe.
  w.dav_page().dav_show_interval(900);
  w.dav_page().dav_show_filter(0, "10", "4");
  w.dav_page().dav_show_filter(1, "20", "2");
  w.dav_page().dav_show_activation(1);
  w.dav_page().dav_show_key("APPEUI", "70B3D57ED0001234");
  w.dav_page().dav_show_key("APPKEY", "2B96DC16D895EAC5D16AA9E46EF442DD");
  w.main_show_modem_state(40);
  w.main_show_signal(20);
  w.OnTimer();
  w.OnTimer2Hz();
  EXPECT_EQ(w.page_control()->currentWidget()->objectName().toStdString(), "tb_dav");
  showLogInMemo();
  saveScreenshot("main_window_variant7");
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ScreenshotsOfEveryOtherPage) {
  struct Tshot {
    int variant;
    const char* page;
  };
  // Each row picks a page that is not its variant's start page.
  const Tshot shots[] = {
      {1, "ts_sys_config"}, {1, "ts_acq"}, {1, "ts_health"}, {1, "ts_com_config"},
      {3, "ts_vrl"},        {5, "ts_brisel"}, {6, "tb_ksn2"}, {8, "tb_kns2_remote"},
  };
  for (const Tshot& s : shots) {
    SCOPED_TRACE(s.page);
    TFmain& w = openWindow(s.variant);
    // No link is open here, so no page is forced back and the chosen page stays in front; a single
    // OnTimer refreshes its displays.
    w.page_control()->setCurrentWidget(find<QWidget>(s.page));
    w.OnTimer();
    saveScreenshot((std::string("page_") + s.page).c_str());
  }
}

}  // namespace

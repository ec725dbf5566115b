// The pages of the main window's page control. The "Com port" and
// "DAV LoRa" pages are classes of their own (Tcom_port_page, Tdav_page);
// every other page is built here from its captions (Main_window.cpp) and
// its component names.
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "app/Master.h"
#include "ui/Com_port_page.h"
#include "ui/Dav_page.h"
#include "ui/Main_window.h"

namespace {

// A value label: named, with its designed text, selectable with the mouse.
QLabel* valueLabel(const char* name, QWidget* parent, const QString& text = "-") {
  // The label is parented to the given widget, so Qt deletes it with that widget; the object name
  // carries its component name, and the default text "-" is what shows before any value arrives.
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// Built with the parent, the grid becomes that widget's layout at once, so callers only add cells;
// the margins and spacings are tighter than Qt's defaults so that dense groups fit.
QGridLayout* compactGrid(QWidget* parent) {
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(4, 3, 4, 3);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(2);
  return grid;
}

// Entries of the date groups: component names of the six edits and of
// their captions, and the widest text each edit takes.
struct Tdate_field {
  // Both the GSM and acquisition date groups are built from the same entry, and addDateEntry picks
  // one half through its gsm flag.
  const char* gsmEdit;
  const char* gsmCaption;
  const char* acqEdit;
  const char* acqCaption;
  // This is passed to edit() as the widest text: 4 for the year and 2 for every other field.
  int maxLength;
};
// The index of an entry is also the index of its edit in the six-edit arrays, so 0 is the year, 3
// the hour, 4 the minute and 5 the second.
constexpr Tdate_field kDateFields[6] = {
    {"ed_gsm_year", "Label23", "ed_acq_year", "Label63", 4},
    {"ed_gsm_month", "Label26", "ed_acq_month", "Label61", 2},
    {"ed_gsm_day", "Label27", "ed_acq_day", "Label59", 2},
    {"ed_gsm_hour", "Label33", "ed_acq_hour", "Label58", 2},
    {"ed_gsm_min", "Label34", "ed_acq_min", "Label57", 2},
    {"ed_gsm_sec", "Label35", "ed_acq_sec", "Label55", 2},
};

// Rows of the health page, by group: the group and its (caption, value)
// pairs.
struct Thealth_group {
  // A null group marks an unused slot in a column; createHealthPage skips it.
  const char* group;
  // There are fourteen slots, because GroupBox13 fills all of them; shorter groups leave the rest
  // value-initialised to null, and the build stops at the first null caption.
  const char* rows[14][2];
};
// There are three page columns, each stacking up to five groups from top to bottom in the order
// given.
constexpr Thealth_group kHealthColumns[3][5] = {
    {
        {"GroupBox13",
         {{"Label50", "lb17_1"}, {"Label70", "lb17_2"}, {"Label52", "lb18_1"}, {"Label54", "lb18_2"},
          {"Label62", "lb19_1"}, {"Label64", "lb19_2"}, {"Label66", "lb20_1"}, {"Label67", "lb20_2"},
          {"Label72", "lb145"}, {"Label74", "lb146"}, {"Label76", "lb147"}, {"Label78", "lb148"},
          {"Label56", "lb22_1"}, {"Label60", "lb22_2"}}},
        {"GroupBox20", {{"Label48", "lb160"}}},
        {nullptr, {}},
        {nullptr, {}},
        {nullptr, {}},
    },
    {
        {"GroupBox15",
         {{"Label80", "lb144"}, {"Label82", "lb154"}, {"Label79", "lb149"}, {"Label94", "lb150"},
          {"Label85", "lb158"}}},
        {"GroupBox5",
         {{"Label2", "lb161"}, {"Label75", "lb162"}, {"Label93", "lb178"}, {"Label95", "lb179"}, {"Label3", "lb180"}}},
        {"GroupBox18", {{"Label84", "lb169"}, {"Label86", "lb170"}, {"Label83", "lb176"}}},
        {nullptr, {}},
        {nullptr, {}},
    },
    {
        {"GroupBox14", {{"Label47", "lb163"}}},
        {"GroupBox19", {{"Label90", "lb166"}, {"Label92", "lb167"}, {"Label88", "lb172"}, {"Label87", "lb174"}}},
        {"GroupBox21", {{"Label53", "lb168"}, {"Label81", "lb171"}, {"Label91", "lb173"}, {"Label89", "lb175"}}},
        {"GroupBox22", {{"Label77", "lb48_l"}, {"Label98", "lb48_r"}}},
        {nullptr, {}},
    },
};

// The COM configuration page: caption and edit of each setting.
constexpr const char* kComRows[11][2] = {
    {"Label69", "ed_GSM_INTERVAL"}, {"Label71", "ed_PIN"},         {"Label73", "ed_HTTP_HOST"},
    {"Label117", "ed_port"},        {"Label118", "ed_HTTP_URL"},   {"Label99", "ed_APN_USERNAME"},
    {"Label100", "ed_APN_PASSWORD"}, {"Label101", "ed_APN"},       {"Label96", "ed_USERNAME"},
    {"lb1451", "ed_PASSWORD"},      {"Label119", "ed_MAX_DATA_SIZE"},
};

// The tester page: caption and value of each row; the last four rows are
// shown only while they hold a value.
constexpr const char* kTesterRows[15][2] = {
    {"Label107", "lb_tester_pc"},
    {"Label116", "lb_tester_reset"},
    {"Label114", "lb_tester_conso"},
    {"Label115", "lb_tester_conso_value"},
    {"Label108", "lb_tester_snr"},
    {"Label109", "lb_tester_power"},
    {"Label113", "lb_tester_power_vbat"},
    {"Label112", "lb_tester_power_vdd"},
    {"Label106", "lb_tester_rf"},
    {"Label111", "lb_tester_rf_rssi"},
    {"Label110", "lb_tester_wait"},
    {"lb_tester_scr_caption", "lb_tester_scr"},
    {"lb_tester_pulse_caption", "lb_tester_pulse"},
    {"lb_tester_mbus_m_caption", "lb_tester_mbus_m"},
    {"lb_tester_mbus_s_caption", "lb_tester_mbus_s"},
};
// Rows with an index below this (0 to 10) are always shown; rows 11 to 14 start hidden.
constexpr size_t kTesterFixedRows = 11;

// The live values of the KSN-2 and remote pages, in the order of the
// window's value arrays (codes 155, 164, 165, 182), with their captions.
constexpr const char* kKsn2Rows[4][3] = {
    // caption on KSN-2, value on KSN-2, caption on remote, value on remote
    {"Label125", "lb_ksn2_155", "Label129"},
    {"Label126", "lb_ksn2_164", "Label130"},
    {"Label123", "lb_ksn2_165", "Label127"},
    {"Label124", "lb_ksn2_182", "Label128"},
};
// These are the remote page's value labels, indexed by code like the third column of kKsn2Rows.
constexpr const char* kRemoteValues[4] = {"lb_ksn2_remote_155", "lb_ksn2_remote_164", "lb_ksn2_remote_165",
                                          "lb_ksn2_remote_182"};
// Row of each code on the pages: temperatures first, then pressures.
constexpr int kKsn2Order[4] = {2, 3, 0, 1};


}  // namespace

// The page wrapper takes ownership of content through the scroll area, and the page is appended as
// the next tab with the caption looked up by name, so the order of calls sets the tab order.
QWidget* TFmain::pageOf(const char* name, QWidget* content) {
  // The five pages of the full station tool hold many values side by side:
  // they use a smaller font, as the device windows of the tool always did.
  static const char* const kCompact[] = {"TB_sysstatus", "ts_sys_config", "ts_acq", "ts_health", "ts_com_config"};
  for (const char* compact : kCompact) {
    if (std::strcmp(compact, name) == 0) {
      QFont small = content->font();
      // Only the five listed pages lose one point of font size, and never below 7 pt: 9 pt becomes
      // 8, and 7.5 becomes 7. A font set in pixels reports -1 here and so also ends at 7.
      small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.0));
      content->setFont(small);
    }
  }
  // The tab holds this wrapper rather than content itself, so the page scrolls when the window is
  // smaller than the layout.
  auto* page = new QWidget(pageControl_);
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  // With a resizable widget the content still grows to fill the tab when there is room; the scroll
  // bars appear only when there is not.
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  layout->addWidget(scroll);
  pageControl_->addTab(page, mainCaption(name));
  return page;
}

// Each page is appended as a tab as it is built, so these calls give the final tab order; the two
// class pages are added here by hand because they are not built through pageOf.
void TFmain::createPages() {
  pageStatus_ = createStatusPage();
  pageSysConfig_ = createSysConfigPage();
  pageAcq_ = createAcqPage();
  pageHealth_ = createHealthPage();
  pageComConfig_ = createComConfigPage();
  comPort_ = new Tcom_port_page(master_, pageControl_);
  pageControl_->addTab(comPort_, mainCaption("ts_COM_port"));
  pageRepeater_ = createRepeaterPage();
  pageTester_ = createTesterPage();
  pageKsn2_ = createKsn2Page();
  dav_ = new Tdav_page(master_, pageControl_);
  pageControl_->addTab(dav_, mainCaption("tb_dav"));
  pageRemote_ = createRemotePage();
}

// ---------------------------------------------------------------------------
// System Status
// ---------------------------------------------------------------------------

QWidget* TFmain::createStatusPage() {
  // The device clock across the top; acquisitions and flash at the left,
  // GSM at the right.
  auto* content = new QWidget;
  // Grid plan: the clock spans row 0 across both columns, acquisitions sit at row 1 column 0,
  // flash at row 2 column 0, and GSM at column 1 across rows 1 and 2.
  auto* page = new QGridLayout(content);
  page->setContentsMargins(2, 2, 2, 2);
  page->setSpacing(3);

  QGroupBox* clock = group("GroupBox2", content);
  QGridLayout* g = compactGrid(clock);
  lbTime_ = valueLabel("lb_time_txt", clock);
  lbTimeEstimated_ = valueLabel("lb_time_txt2", clock);
  g->addWidget(label("Label4", clock), 0, 0);
  g->addWidget(lbTime_, 0, 1);
  g->addWidget(label("Label13", clock), 1, 0);
  g->addWidget(lbTimeEstimated_, 1, 1);
  // The status button spans both clock rows in column 2, so column 1 alone takes the spare width.
  g->addWidget(button("bt_status", clock, &TFmain::cmd_get_status), 0, 2, 2, 1);
  g->setColumnStretch(1, 1);
  page->addWidget(clock, 0, 0, 1, 2);

  QGroupBox* acq = group("GroupBox3", content);
  g = compactGrid(acq);
  lbAcqEnabled_ = valueLabel("lb_acq_enabled", acq);
  lbAcqEnabled_->setAlignment(Qt::AlignCenter);
  // Without auto-fill a label paints no background, so a background colour set through its palette
  // would not show.
  lbAcqEnabled_->setAutoFillBackground(true);
  plAcqMode_ = panel("pl_acq_mode", acq);
  plAcqMode_->setText("-");
  lbAcqNext_ = valueLabel("lb_acq_on_txt", acq);
  lbAcqInterval0_ = valueLabel("lb_acq_interval0_txt", acq);
  lbAcqInterval1_ = valueLabel("lb_acq_interval1_txt", acq);
  lbAcqCounter_ = valueLabel("lb_acq_counter", acq);
  g->addWidget(lbAcqEnabled_, 0, 0);
  // The mode panel spans columns 1 and 2, like every value below it, so the two stretched columns
  // share the width.
  g->addWidget(plAcqMode_, 0, 1, 1, 2);
  g->addWidget(label("Label18", acq), 1, 0);
  g->addWidget(lbAcqNext_, 1, 1, 1, 2);
  // The interval hints ("for slow mode") go beside the value.
  auto withHint = [&](QLabel* value, const char* hint) {
    auto* cell = new QHBoxLayout;
    cell->setSpacing(8);
    cell->addWidget(value);
    QLabel* h = label(hint, acq);
    // A disabled label is drawn greyed, which sets the hint apart from the value beside it.
    h->setEnabled(false);
    cell->addWidget(h);
    cell->addStretch(1);
    return cell;
  };
  g->addWidget(label("Label15", acq), 2, 0);
  g->addLayout(withHint(lbAcqInterval0_, "Label36"), 2, 1, 1, 2);
  g->addWidget(label("Label16", acq), 3, 0);
  g->addLayout(withHint(lbAcqInterval1_, "Label37"), 3, 1, 1, 2);
  g->addWidget(label("Label68", acq), 4, 0);
  g->addWidget(lbAcqCounter_, 4, 1, 1, 2);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(2, 1);
  page->addWidget(acq, 1, 0);

  QGroupBox* gsm = group("GroupBox4", content);
  g = compactGrid(gsm);
  lbGsmEnabled_ = valueLabel("lb_gsm_enabled", gsm);
  lbGsmEnabled_->setAlignment(Qt::AlignCenter);
  lbGsmEnabled_->setAutoFillBackground(true);
  lbGsmInterval_ = valueLabel("lb_gsm_interval_txt", gsm);
  lbGsmNext_ = valueLabel("lb_gsm_on_txt", gsm);
  lbGsmDuration_ = valueLabel("lb_gsm_duration_txt", gsm);
  lbGsmNextOff_ = valueLabel("lb_gsm_off_txt", gsm);
  lbGsmCounter_ = valueLabel("lb_gsm_counter", gsm);
  QLabel* durationCaption = label("lb_gsm_duration", gsm);
  QLabel* nextOffCaption = label("lb_gsm_next_off", gsm);
  QLabel* counterCaption = label("lb_counter", gsm);
  g->addWidget(lbGsmEnabled_, 0, 0);
  g->addWidget(label("Label8", gsm), 1, 0);
  g->addWidget(lbGsmInterval_, 1, 1);
  g->addWidget(label("Label10", gsm), 2, 0);
  g->addWidget(lbGsmNext_, 2, 1);
  g->addWidget(durationCaption, 3, 0);
  g->addWidget(lbGsmDuration_, 3, 1);
  g->addWidget(nextOffCaption, 4, 0);
  g->addWidget(lbGsmNextOff_, 4, 1);
  g->addWidget(counterCaption, 5, 0);
  g->addWidget(lbGsmCounter_, 5, 1);
  g->setColumnStretch(1, 1);
  // The three GSM caption and value pairs are also kept together in extraGsmLabels_, so the six
  // widgets can be reached as one set.
  extraGsmLabels_ = {durationCaption, lbGsmDuration_, nextOffCaption, lbGsmNextOff_, counterCaption, lbGsmCounter_};
  // Top alignment keeps the GSM group at its natural height while it spans the acquisition and
  // flash rows.
  page->addWidget(gsm, 1, 1, 2, 1, Qt::AlignTop);

  gbFlash_ = group("gb_flash", content);
  g = compactGrid(gbFlash_);
  flashGauge_ = new QProgressBar(gbFlash_);
  flashGauge_->setObjectName("flash_gauge");
  // With a 0 to 100 range the gauge value is a percentage; its own text is hidden, because the
  // size label under it carries the number.
  flashGauge_->setRange(0, 100);
  flashGauge_->setValue(0);
  flashGauge_->setTextVisible(false);
  flashGauge_->setMaximumHeight(16);
  lbFlash_ = valueLabel("lb_flash_txt", gbFlash_);
  lbNextDownload_ = valueLabel("lb_next_download_address_id", gbFlash_);
  g->addWidget(label("Label24", gbFlash_), 0, 0);
  g->addWidget(flashGauge_, 0, 1, 1, 2);
  auto* size = new QHBoxLayout;
  size->setSpacing(6);
  size->addWidget(lbFlash_);
  size->addWidget(label("Label28", gbFlash_));
  size->addStretch(1);
  g->addWidget(label("Label25", gbFlash_), 1, 0);
  g->addLayout(size, 1, 1, 1, 2);
  g->addWidget(label("lb412", gbFlash_), 2, 0);
  g->addWidget(lbNextDownload_, 2, 1, 1, 2);
  g->setColumnStretch(1, 1);
  page->addWidget(gbFlash_, 2, 0);
  // The empty row 3 takes all spare height, so the groups stay packed at the top.
  page->setRowStretch(3, 1);
  return pageOf("TB_sysstatus", content);
}

// ---------------------------------------------------------------------------
// System Configuration
// ---------------------------------------------------------------------------

QWidget* TFmain::createSysConfigPage() {
  auto* content = new QWidget;
  // The two columns get equal stretch, so each takes half the width whatever its content.
  auto* columns = new QHBoxLayout(content);
  columns->setContentsMargins(4, 4, 4, 4);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  QGroupBox* time = group("gb_time", content);
  QGridLayout* g = compactGrid(time);
  lbPcTime_ = valueLabel("lb_timesec_txt", time);
  g->addWidget(label("Label6", time), 0, 0);
  g->addWidget(lbPcTime_, 1, 0, 1, 2);
  g->addWidget(button("bt_setTime", time, &TFmain::cmd_set_time), 2, 0);
  g->addWidget(button("bt_quicksync", time, &TFmain::cmd_quick_sync), 2, 1);
  left->addWidget(time);

  QGroupBox* alarms = group("GroupBox11", content);
  g = compactGrid(alarms);
  g->addWidget(button("Button1", alarms, &TFmain::cmd_clear_alarms), 0, 0);
  left->addWidget(alarms);

  QGroupBox* eeprom = group("GroupBox16", content);
  g = compactGrid(eeprom);
  g->addWidget(button("bt_upload", eeprom, &TFmain::cmd_upload_eeprom), 0, 0);
  left->addWidget(eeprom);
  left->addStretch(1);

  QGroupBox* gsm = group("gb_gsm", content);
  g = compactGrid(gsm);
  // This fills grid rows 0 to 2 (captions, six edits, zone list) and stores the edits and the zone
  // combo in these members, so the buttons start at row 3.
  addDateEntry(g, gsm, true, gsmNextEdits_, gsmNextZone_);
  // Designed texts: 17:30:00.
  gsmNextEdits_[3]->setText("17");
  gsmNextEdits_[4]->setText("30");
  gsmNextEdits_[5]->setText("00");
  // Spanning all six columns lines the button up under the six date edits; the pairs below split
  // them three and three.
  g->addWidget(button("bt_gsm_next", gsm, &TFmain::cmd_gsm_next_on), 3, 0, 1, 6);
  g->addWidget(button("bt_gsm_enable", gsm, &TFmain::cmd_gsm_enable), 4, 0, 1, 3);
  g->addWidget(button("bt_gsm_disable", gsm, &TFmain::cmd_gsm_disable), 4, 3, 1, 3);
  g->addWidget(button("bt_gsm_on", gsm, &TFmain::cmd_gsm_on_now), 5, 0, 1, 3);
  g->addWidget(button("bt_sms_now", gsm, &TFmain::cmd_sms_now), 5, 3, 1, 3);
  g->addWidget(button("bt_gsm_off", gsm, &TFmain::cmd_gsm_off_now), 6, 0, 1, 3);
  g->addWidget(button("bt_gsm_offplus", gsm, &TFmain::cmd_gsm_off_plus), 6, 3, 1, 3);
  right->addWidget(gsm);
  right->addStretch(1);
  return pageOf("ts_sys_config", content);
}

// ---------------------------------------------------------------------------
// Acquisitions
// ---------------------------------------------------------------------------

void TFmain::addDateEntry(QGridLayout* grid, QWidget* group, bool gsm, std::array<QLineEdit*, 6>& edits,
                          QComboBox*& zone) {
  // Rows 0 and 1: the six captions over their edits; row 2: the zone list.
  for (int i = 0; i < 6; ++i) {
    // Captions go in row 0 and edits in row 1 of the same column i, so each caption stays centred
    // over its own field.
    const Tdate_field& f = kDateFields[i];
    grid->addWidget(label(gsm ? f.gsmCaption : f.acqCaption, group), 0, i, Qt::AlignHCenter);
    // The edit is stored before it is placed, so edits[0..5] follow kDateFields: year, month, day,
    // hour, minute, second.
    edits[static_cast<size_t>(i)] = edit(gsm ? f.gsmEdit : f.acqEdit, group, f.maxLength);
    grid->addWidget(edits[static_cast<size_t>(i)], 1, i);
  }
  grid->addWidget(label(gsm ? "timezone_gsm_next" : "timezone_acq_next", group), 2, 0, 1, 2);
  // The zone parameter is a reference to the caller's pointer, so the new combo lands straight in
  // the member that was passed; the list is left empty here.
  zone = new QComboBox(group);
  zone->setObjectName(gsm ? "cb_timezone_gsm_next" : "cb_timezone_acq_next");
  // The combo spans columns 2 to 5, next to the two-column zone caption, so row 2 covers the same
  // six columns as the edits.
  grid->addWidget(zone, 2, 2, 1, 4);
}

QWidget* TFmain::createAcqPage() {
  auto* content = new QWidget;
  auto* columns = new QHBoxLayout(content);
  columns->setContentsMargins(4, 4, 4, 4);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  QGroupBox* control = group("GroupBox9", content);
  QGridLayout* g = compactGrid(control);
  g->addWidget(button("bt_acqOn", control, &TFmain::cmd_acq_on), 0, 0);
  g->addWidget(button("bt_acqOff", control, &TFmain::cmd_acq_off), 0, 1);
  g->addWidget(button("bt_slow", control, &TFmain::cmd_slow_mode), 1, 0);
  g->addWidget(button("bt_fast", control, &TFmain::cmd_fast_mode), 1, 1);
  left->addWidget(control);

  QGroupBox* flash = group("GroupBox12", content);
  g = compactGrid(flash);
  g->addWidget(button("bt_acqnow", flash, &TFmain::cmd_acq_now), 0, 0);
  g->addWidget(button("bt_download_all", flash, &TFmain::cmd_download_all), 1, 0);
  g->addWidget(button("bt_clr", flash, &TFmain::cmd_clear_flash), 2, 0);
  left->addWidget(flash);

  QGroupBox* outputs = group("GroupBox7", content);
  g = compactGrid(outputs);
  // The cells wrap down two rows and then across: row is i % 2 and column is (i / 2) * 2, so S3
  // lands in row 1 at column 2 and S5 in row 1 at column 4.
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const std::string listName = "lbs" + std::to_string(i);
    const std::string captionName = "lb_s" + std::to_string(i);
    QLabel* caption = label(captionName.c_str(), outputs);
    auto* list = new QComboBox(outputs);
    list->setObjectName(QString::fromStdString(listName));
    list->addItems({"Force 1", "Force 0", "Keep"});
    // Index 2 is "Keep", so an untouched output starts out in the keep state.
    list->setCurrentIndex(2);
    outputs_[i] = list;
    const int row = static_cast<int>(i % 2);
    const int col = static_cast<int>(i / 2) * 2;
    g->addWidget(caption, row, col);
    g->addWidget(list, row, col + 1);
    // Only S0 .. S3 are offered; the others stay on "Keep".
    if (i >= 4) {
      caption->setVisible(false);
      list->setVisible(false);
      list->setEnabled(false);
    }
  }
  // The set button sits in row 2 under the two visible caption and list pairs, which take up
  // columns 0 to 3.
  g->addWidget(button("bt_outset", outputs, &TFmain::cmd_set_outputs), 2, 0, 1, 4);
  left->addWidget(outputs);
  left->addStretch(1);

  QGroupBox* next = group("GroupBox17", content);
  g = compactGrid(next);
  addDateEntry(g, next, false, acqNextEdits_, acqNextZone_);
  // Designed texts: minutes and seconds 00.
  acqNextEdits_[4]->setText("00");
  acqNextEdits_[5]->setText("00");
  g->addWidget(button("bt_acq_next", next, &TFmain::cmd_acq_next), 3, 0, 1, 6);
  right->addWidget(next);
  right->addStretch(1);
  return pageOf("ts_acq", content);
}

// ---------------------------------------------------------------------------
// Probes Health
// ---------------------------------------------------------------------------

QWidget* TFmain::createHealthPage() {
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(4, 4, 4, 4);
  // Each column is a vertical stack of groups placed in grid row 0, so the groups in one column
  // never line up by row with those next to it.
  for (int column = 0; column < 3; ++column) {
    auto* stack = new QVBoxLayout;
    for (const Thealth_group& hg : kHealthColumns[column]) {
      if (hg.group == nullptr) continue;
      QGroupBox* box = group(hg.group, content);
      QGridLayout* g = compactGrid(box);
      int row = 0;
      for (const auto& pair : hg.rows) {
        // The first null caption ends the group's rows, because unused slots of the fixed fourteen
        // are null.
        if (pair[0] == nullptr) break;
        g->addWidget(label(pair[0], box), row, 0);
        QLabel* value = valueLabel(pair[1], box, "----");
        // Values are right-aligned with a 48-pixel minimum width, so numbers line up and the box
        // does not jump as they change from "----".
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(48);
        g->addWidget(value, row, 1);
        ++row;
      }
      // Stretching the caption column pushes the values to the right edge of each box.
      g->setColumnStretch(0, 1);
      stack->addWidget(box);
    }
    // The health read button appears only once, at the foot of the first column.
    if (column == 0) stack->addWidget(button("bt_health", content, &TFmain::cmd_get_health));
    stack->addStretch(1);
    grid->addLayout(stack, 0, column);
  }
  return pageOf("ts_health", content);
}

// ---------------------------------------------------------------------------
// COM configuration
// ---------------------------------------------------------------------------

QWidget* TFmain::createComConfigPage() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(4, 4, 4, 4);
  QGroupBox* box = group("GroupBox23", content);
  QGridLayout* g = compactGrid(box);
  g->addWidget(button("Button2", box, &TFmain::cmd_read_com_settings), 0, 0, 1, 4);
  // Row 0 holds the read button, so settings take two per row from row 1: entry 10 lands in row 6
  // at column 0, and the write button goes to row 7.
  for (int i = 0; i < 11; ++i) {
    const int row = 1 + i / 2;
    const int col = (i % 2) * 2;
    g->addWidget(label(kComRows[i][0], box), row, col);
    g->addWidget(edit(kComRows[i][1], box), row, col + 1);
  }
  g->addWidget(button("Button3", box, &TFmain::cmd_write_com_settings), 7, 0, 1, 4);
  // Only the edit columns stretch, so the captions keep their natural width.
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  column->addWidget(box);
  column->addStretch(1);
  return pageOf("ts_com_config", content);
}

// ---------------------------------------------------------------------------
// Radio repeater
// ---------------------------------------------------------------------------

QWidget* TFmain::createRepeaterPage() {
  auto* content = new QWidget;
  QGridLayout* g = compactGrid(content);
  QLabel* title = label("Label103", content);
  // The title font is copied from the label and made bold; setting it back applies it to this
  // label only.
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  g->addWidget(title, 0, 0, 1, 2);
  g->addWidget(button("Button6", content, &TFmain::cmd_read_repeater), 1, 0, 1, 2);
  vrlAcqInterval_ = edit("ed_vrl_acq_interval", content);
  vrlAcqInterval_->setText("0");
  vrlSnr_ = edit("ed_vrl_snr", content);
  vrlSnr_->setText("0");
  vrlDuration_ = new QComboBox(content);
  vrlDuration_->setObjectName("cb_vrl_acq_duration");
  vrlDuration_->addItems({"32 seconds", "60 seconds", "134 seconds"});
  // Index -1 leaves nothing selected, so the combo shows its placeholder caption until a duration
  // is chosen.
  vrlDuration_->setCurrentIndex(-1);
  vrlDuration_->setPlaceholderText(mainCaption("cb_vrl_acq_duration"));
  g->addWidget(label("Label97", content), 2, 0);
  g->addWidget(vrlAcqInterval_, 2, 1);
  g->addWidget(label("Label65", content), 3, 0);
  g->addWidget(vrlSnr_, 3, 1);
  g->addWidget(label("Label102", content), 4, 0);
  g->addWidget(vrlDuration_, 4, 1);
  g->addWidget(button("Button7", content, &TFmain::cmd_write_repeater), 5, 0, 1, 2);
  g->addWidget(button("Button8", content, &TFmain::cmd_listen_and_repeat), 6, 0, 1, 2);
  // The empty column 2 takes the spare width, so the caption and edit columns stay compact; row 7
  // does the same for height.
  g->setColumnStretch(2, 1);
  g->setRowStretch(7, 1);
  return pageOf("ts_vrl", content);
}

// ---------------------------------------------------------------------------
// Production tester
// ---------------------------------------------------------------------------

QWidget* TFmain::createTesterPage() {
  auto* content = new QWidget;
  QGridLayout* g = compactGrid(content);
  testerTitle_ = label("Label105", content);
  QFont big = testerTitle_->font();
  big.setBold(true);
  // The title is bold and 1.4 times its own point size, so a 9 pt font becomes 12.6 pt.
  big.setPointSizeF(big.pointSizeF() * 1.4);
  testerTitle_->setFont(big);
  g->addWidget(testerTitle_, 0, 0, 1, 4);

  testerSnr_ = edit("ed_brisel_snr", content);
  testerSnr_->setText("0");
  testerSnr_->setMaximumWidth(160);
  // Pressing Return in the serial edit runs the same start command as the button.
  connect(testerSnr_, &QLineEdit::returnPressed, this, &TFmain::cmd_tester_start);
  g->addWidget(label("Label104", content), 1, 0);
  g->addWidget(testerSnr_, 1, 1);
  g->addWidget(button("bt_brisel_start", content, &TFmain::cmd_tester_start), 1, 2);

  testerResult_ = panel("pl_brisel_result", content);
  testerResult_->setText("");
  testerResult_->setFixedSize(220, 80);
  QFont result = testerResult_->font();
  result.setBold(true);
  result.setPointSizeF(result.pointSizeF() * 2);
  testerResult_->setFont(result);
  // The result panel spans rows 2 to 7 in columns 2 and 3, next to the first six tester rows, at a
  // fixed 220 by 80 size.
  g->addWidget(testerResult_, 2, 2, 6, 2, Qt::AlignLeft | Qt::AlignTop);

  for (size_t i = 0; i < std::size(kTesterRows); ++i) {
    // Tester rows begin at grid row 2, under the title and the serial line.
    const int row = 2 + static_cast<int>(i);
    QLabel* caption = label(kTesterRows[i][0], content);
    QLabel* value = valueLabel(kTesterRows[i][1], content, "");
    g->addWidget(caption, row, 0);
    g->addWidget(value, row, 1);
    // Rows from index 11 upward start hidden, so empty optional readings take no visible room.
    if (i >= kTesterFixedRows) {
      caption->setVisible(false);
      value->setVisible(false);
    }
  }
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  // The stretch row is the one just after the last tester row (2 + 15 = 17), which keeps all rows
  // packed at the top.
  g->setRowStretch(2 + static_cast<int>(std::size(kTesterRows)), 1);
  return pageOf("ts_brisel", content);
}

// ---------------------------------------------------------------------------
// KSN-2 and KNS2 Remote
// ---------------------------------------------------------------------------

void TFmain::addProbeValues(QGridLayout* g, QWidget* content, const char* const (&names)[4],
                            const char* const (&captions)[4], std::array<QLabel*, 4>& shown) {
  // Grid row r shows the code at index kKsn2Order[r]: row 0 shows index 2 (code 165), row 1 index
  // 3 (182), row 2 index 0 (155), and row 3 index 1 (164).
  for (int row = 0; row < 4; ++row) {
    const size_t i = static_cast<size_t>(kKsn2Order[row]);
    QLabel* value = valueLabel(names[i], content, "--");
    QFont big = value->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.5);
    value->setFont(big);
    // The label is stored by code index, not by grid row, so shown[] keeps the order of the
    // window's value arrays whatever order is on screen.
    shown[i] = value;
    g->addWidget(label(captions[i], content), row, 0);
    g->addWidget(value, row, 1);
  }
}

QWidget* TFmain::createKsn2Page() {
  auto* content = new QWidget;
  QGridLayout* g = compactGrid(content);
  g->setVerticalSpacing(8);
  // These copy columns of kKsn2Rows into the four-entry arrays that addProbeValues takes: column 1
  // holds the value names and column 0 the captions.
  const char* names[4];
  const char* captions[4];
  for (size_t i = 0; i < 4; ++i) {
    names[i] = kKsn2Rows[i][1];
    captions[i] = kKsn2Rows[i][0];
  }
  addProbeValues(g, content, names, captions, ksn2Values_);
  // The two commands side by side, of equal width under the values.
  auto* commands = new QHBoxLayout;
  // Equal stretch factors give both command buttons the same width.
  commands->addWidget(button("Button9", content, &TFmain::cmd_ksn2_acquisition), 1);
  commands->addWidget(button("Button10", content, &TFmain::cmd_ksn2_transmission), 1);
  // The command row is row 4, just under the four value rows, spanning both the caption and value
  // columns.
  g->addLayout(commands, 4, 0, 1, 2);
  g->setColumnStretch(2, 1);
  g->setRowStretch(5, 1);
  return pageOf("tb_ksn2", content);
}

QWidget* TFmain::createRemotePage() {
  auto* content = new QWidget;
  QGridLayout* g = compactGrid(content);
  g->setVerticalSpacing(8);
  const char* captions[4];
  // The remote captions are the third column of kKsn2Rows, indexed by code like kRemoteValues.
  for (size_t i = 0; i < 4; ++i) captions[i] = kKsn2Rows[i][2];
  addProbeValues(g, content, kRemoteValues, captions, remoteValuesShown_);
  plConnect2_ = panel("pl_connect2", content);
  plConnect2_->setMinimumWidth(160);
  // The connection panel takes row 4 after the four values, and the HTTP test button takes row 5
  // across both columns.
  g->addWidget(label("Label131", content), 4, 0);
  g->addWidget(plConnect2_, 4, 1);
  g->addWidget(button("bt_test_send_http", content, &TFmain::cmd_http_test), 5, 0, 1, 2);
  g->setColumnStretch(2, 1);
  // Row 6 and column 2 take the spare room, so the values and controls stay at the top left.
  g->setRowStretch(6, 1);
  return pageOf("tb_kns2_remote", content);
}

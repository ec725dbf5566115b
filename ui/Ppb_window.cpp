/*
 * Converts the data sets held by the result display's model into fluorometer and conductivity
 * concentrations and shows them in an 8-column table. The window loads a calibration into fluo_
 * and shows its constants in two label groups. On "CONVERT !" it rebuilds the table model to the
 * result display's row count, takes the inputs of each usable set with ppbInputs, and has fluo_
 * convert them. It then stores each row in Tppb_model at the set's own index. Tppb_model serves
 * the rows both to the QTableView and, through the Tcell_grid interface with a header row added,
 * to the clipboard and file writers.
 */
#include "ui/Ppb_window.h"

#include "core/Lib_cpp.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "ui/Affiche_window.h"

#include <QAction>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace {

struct Tcaption {
  const char* component;  // objectName
  const char* text;       // designed caption (UTF-8)
};

// The designed captions of the ppb window.
constexpr Tcaption kCaptions[] = {
    {"Fppb", "ppb conversion"},
    {"bt_load_calibration", "Load calibration file ... "},
    {"gb_fluo", "Fluorometer"},
    {"gb_cond", "Conductivity"},
    {"lb_ca", "b0 (ca)"},
    {"lb_c0", "c0"},
    {"lb_c1", "c1"},
    {"lb_c2", "c2"},
    {"lb_cond_b0", "b0 (ca)"},
    {"lb_cond_c0", "c0"},
    {"lb_cond_c1", "c1"},
    {"lb_cond_c2", "c2"},
    {"lb_ca_name", "b0 (ca) :"},
    {"lb_c0_name", "c0 :"},
    {"lb_c1_name", "c1 :"},
    {"lb_c2_name", "c2 :"},
    {"lb_cond_b0_name", "b0 (ca) :"},
    {"lb_cond_c0_name", "c0 :"},
    {"lb_cond_c1_name", "c1 :"},
    {"lb_cond_c2_name", "c2 :"},
    {"pl_result", "no calibration"},
    {"lb_turbsens", "Turbidity Sensitivity"},
    {"ed_turbsens", "1"},
    {"bt_convert", "CONVERT !"},
    {"copytoclipboard1", "copy to clipboard"},
    {"Savetabular1", "Save tabular...."},
};

// What the labels show: where the numbers come from.
constexpr const char* kFluoTips[4] = {"standard concentration C", "channel 1: response to its standard (m00)",
                                      "channel 2: response to its standard (m11)",
                                      "channel 3: response to its standard (m22)"};
// Tooltips for lb_cond_*, in the same order as kCondNames and as the cond values in
// showCalibration.
constexpr const char* kCondTips[4] = {"cell constant K", "curve E0", "curve E1", "curve E2"};

// Background colours of pl_result after a successful or a failed calibration load.
const QColor kColourGood(0x00, 0xFF, 0x00);
const QColor kColourBad(0xFF, 0x00, 0x00);

// One header per column; column 0 holds the zoned ISO time and column 1 the raw seconds.
constexpr const char* kHeaders[Tppb_model::kColumns] = {"Timestamp",  "Timestamp",  "T [°C]",  "LED1 [ppb]",
                                                         "LED2 [ppb]", "LED3 [ppb]", "TURB []", "Cond. [uS]"};
const char* const kDash = "-";

// Linear search by objectName; an unknown component gives an empty caption rather than an error.
QString caption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.text);
  }
  return QString();
}

// printf-style formatting into a 64-byte buffer; longer output is cut off by snprintf. Example:
// number("%.3f", 12.34567) returns "12.346".
std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Turns a getcalib result code into the text of the error line; any code not listed reads "unknown
// problem".
const char* calibrationProblem(int result) {
  switch (result) {
    case Tchyn_fluo::kCalibNoPath: return "no file";
    case Tchyn_fluo::kCalibCannotOpen: return "the file cannot be read";
    case Tchyn_fluo::kCalibCurveBelowBlank: return "a curve point is not above its blank";
    case Tchyn_fluo::kCalibChannelCount: return "the channel count is not 2 .. 5";
    case Tchyn_fluo::kCalibTurbidityBlank: return "a turbidity standard is not above the turbidity blank";
    case Tchyn_fluo::kCalibCrosstalkBlank: return "a channel's turbidity response is not above its blank";
    default: return "unknown problem";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

void Tppb_model::prepare(size_t gridRowCount) {
  beginResetModel();
  // The count includes the result display's header row, so 11 grid rows give 10 data rows; 0 gives
  // no rows instead of wrapping around.
  rows_.assign(gridRowCount > 0 ? gridRowCount - 1 : 0, Tppb_row());
  endResetModel();
}

void Tppb_model::setRow(size_t row, const Tppb_row& converted) {
  // Rows past the prepared count are dropped without notice.
  if (row < rows_.size()) rows_[row] = converted;
}

// A full reset makes attached views reread every row after setRow, which signals no change of its
// own.
void Tppb_model::refresh() {
  beginResetModel();
  endResetModel();
}

std::string Tppb_model::cell(size_t row, size_t column) const {
  if (row >= rows_.size() || column >= kColumns) return std::string();
  const Tppb_row& r = rows_[row];
  // An unconverted row shows "-" in every column, the timestamps included.
  if (!r.converted) return kDash;
  switch (column) {
    case 0: return isoText(r.time, zone_, true);
    case 1: return std::to_string(static_cast<int32_t>(r.time));
    case 2: return r.hasT ? number("%.2f", r.T) : kDash;
    // The conductivity column is driven by the k validity flag and result slot 4, not by a channel
    // flag.
    case 7: return r.record.fk != 0 ? number("%.3f", r.record.r[4]) : kDash;
    default: {
      // Columns 3..6 map to record channels 0..3; for example, column 5 gives channel 2 (LED3),
      // and a channel without its flag shows "-".
      const size_t channel = column - 3;  // 0..2 fluorescence, 3 turbidity
      return r.record.f[channel] != 0 ? number("%.3f", r.record.r[channel]) : kDash;
    }
  }
}

// The grid seen by the copy and save writers has the headers as row 0, so grid row 1 is data row
// 0.
std::string Tppb_model::gridCell(size_t row, size_t column) const {
  if (column >= kColumns) return std::string();
  if (row == 0) return kHeaders[column];
  return cell(row - 1, column);
}

int Tppb_model::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int Tppb_model::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kColumns);
}

QVariant Tppb_model::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.column() < 0) return QVariant();
  if (role == Qt::DisplayRole) {
    return QString::fromStdString(cell(static_cast<size_t>(index.row()), static_cast<size_t>(index.column())));
  }
  // Column 0 keeps the default alignment; every numeric column is right-aligned.
  if (role == Qt::TextAlignmentRole && index.column() >= 1) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return QVariant();
}

QVariant Tppb_model::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || section < 0) return QAbstractTableModel::headerData(section, orientation, role);
  // Row numbers in the vertical header count from 1.
  if (orientation == Qt::Vertical) return section + 1;
  return section < static_cast<int>(kColumns) ? QString::fromUtf8(kHeaders[section]) : QVariant();
}

// Any set passed in is marked converted, even before fluo_ fills its results.
Tppb_row ppbInputs(const Tflash_parser_data& set) {
  Tppb_row row;
  row.converted = true;
  row.time = set.time();
  const Tslot* t144 = set.valueSlot(144);
  // T is copied even when invalid; hasT alone decides whether column 2 shows it.
  row.hasT = t144->valid != 0;
  row.T = t144->value;
  Tfluo_record& r = row.record;
  // Each channel c prefers the difference of named slots 2c+1 and 2c; for example, channel 2 uses
  // named slots 5 minus 4. If either is invalid, it falls back to value slot 145+c. With neither,
  // d and f keep the record's defaults.
  for (size_t c = 0; c < 4; ++c) {
    const Tslot* value = set.valueSlot(static_cast<uint32_t>(145 + c));
    const Tslot* off = set.namedSlot(2 * c);
    const Tslot* on = set.namedSlot(2 * c + 1);
    if (off->valid != 0 && on->valid != 0) {
      r.d[c] = on->value - off->value;
      r.f[c] = 1;
    } else if (value->valid != 0) {
      r.d[c] = value->value;
      r.f[c] = 1;
    }
  }
  const Tslot* k = set.namedSlot(11);
  const Tslot* t = set.namedSlot(12);
  // Named slot 12 wins; otherwise slot 144's value is taken even when that slot is invalid.
  r.T = t->valid != 0 ? t->value : t144->value;
  // k is always copied; fk records whether it was valid and gates column 7.
  r.k = k->value;
  r.fk = k->valid != 0 ? 1 : 0;
  return row;
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

TFppb::TFppb(const Taffiche_model& results, QWidget* parent) : QWidget(parent), results_(results) {
  setObjectName("Fppb");
  setWindowTitle(caption("Fppb"));
  // Qt::Window keeps the widget a separate top-level window even when it is given a parent.
  setWindowFlag(Qt::Window, true);

  auto* column = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  column->addLayout(top);

  auto* load = new QPushButton(caption("bt_load_calibration"), this);
  load->setObjectName("bt_load_calibration");
  connect(load, &QPushButton::clicked, this, &TFppb::cmd_load_calibration);
  auto* left = new QVBoxLayout();
  left->addWidget(load);
  plResult_ = new QLabel(caption("pl_result"), this);
  plResult_->setObjectName("pl_result");
  plResult_->setFrameShape(QFrame::Panel);
  plResult_->setFrameShadow(QFrame::Sunken);
  plResult_->setAlignment(Qt::AlignCenter);
  plResult_->setAutoFillBackground(true);
  plResult_->setMinimumHeight(28);
  left->addWidget(plResult_);
  auto* sensRow = new QHBoxLayout();
  auto* sensLabel = new QLabel(caption("lb_turbsens"), this);
  sensLabel->setObjectName("lb_turbsens");
  turbsens_ = new QLineEdit(caption("ed_turbsens"), this);
  turbsens_->setObjectName("ed_turbsens");
  turbsens_->setMaximumWidth(90);
  sensRow->addWidget(sensLabel);
  sensRow->addWidget(turbsens_);
  left->addLayout(sensRow);
  auto* convertButton = new QPushButton(caption("bt_convert"), this);
  convertButton->setObjectName("bt_convert");
  connect(convertButton, &QPushButton::clicked, this, &TFppb::cmd_convert);
  left->addWidget(convertButton);
  left->addStretch(1);
  top->addLayout(left);

  // Builds one group of four name/value label rows. Each name label's caption and objectName add
  // "_name" to the value's name. The value labels are stored in `values` for showCalibration to
  // fill.
  auto labelGroup = [&](const char* groupName, const char* const (&names)[4], const char* const (&tips)[4],
                        std::array<QLabel*, 4>& values) {
    auto* group = new QGroupBox(caption(groupName), this);
    group->setObjectName(groupName);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < 4; ++i) {
      auto* name = new QLabel(caption((std::string(names[i]) + "_name").c_str()), group);
      name->setObjectName(QString(names[i]) + "_name");
      auto* value = new QLabel(caption(names[i]), group);
      value->setObjectName(names[i]);
      value->setToolTip(tips[i]);
      value->setMinimumWidth(110);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      grid->addWidget(name, i, 0);
      grid->addWidget(value, i, 1);
      values[static_cast<size_t>(i)] = value;
    }
    top->addWidget(group);
  };
  static const char* const kFluoNames[4] = {"lb_ca", "lb_c0", "lb_c1", "lb_c2"};
  static const char* const kCondNames[4] = {"lb_cond_b0", "lb_cond_c0", "lb_cond_c1", "lb_cond_c2"};
  labelGroup("gb_fluo", kFluoNames, kFluoTips, fluoLabels_);
  labelGroup("gb_cond", kCondNames, kCondTips, condLabels_);

  table_ = new QTableView(this);
  table_->setObjectName("sg_ppb");
  table_->setModel(&model_);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(20);
  auto* copy = new QAction(caption("copytoclipboard1"), table_);
  copy->setObjectName("copytoclipboard1");
  connect(copy, &QAction::triggered, this, &TFppb::cmd_copy);
  auto* save = new QAction(caption("Savetabular1"), table_);
  save->setObjectName("Savetabular1");
  connect(save, &QAction::triggered, this, &TFppb::cmd_save_tabular);
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);
  table_->addAction(copy);
  table_->addAction(save);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), table_);
  escape->setContext(Qt::WidgetShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::hide);
  column->addWidget(table_, 1);

  // -1 puts the designed caption and the default palette on pl_result before any load.
  showCalibration(-1);
  resize(760, 480);
}

void TFppb::showCalibration(int result) {
  if (result < 0) {
    // Nothing loaded yet: the designed captions and the button face.
    plResult_->setText(caption("pl_result"));
    // An empty palette returns the panel to its default colours.
    plResult_->setPalette(QPalette());
    return;
  }
  QPalette palette = plResult_->palette();
  // The colour is set before the success/failure split, so both outcomes colour the panel.
  palette.setColor(QPalette::Window, result == Tchyn_fluo::kCalibOk ? kColourGood : kColourBad);
  plResult_->setPalette(palette);
  if (result != Tchyn_fluo::kCalibOk) {
    // Only the numeric code shows here; load_calibration logs its meaning, and every constant
    // label is blanked to "---".
    plResult_->setText(QString("calibration error %1").arg(result));
    for (QLabel* l : fluoLabels_) l->setText("---");
    for (QLabel* l : condLabels_) l->setText("---");
    return;
  }
  plResult_->setText(QString::fromStdString(fluo_.probe_name + " " + fluo_.serial_text));
  // The order matches the label arrays and the tooltip tables.
  const double fluo[4] = {fluo_.C, fluo_.m[0][0], fluo_.m[1][1], fluo_.m[2][2]};
  const double cond[4] = {fluo_.K, fluo_.E[0], fluo_.E[1], fluo_.E[2]};
  for (size_t i = 0; i < 4; ++i) {
    fluoLabels_[i]->setText(QString::fromStdString(number("%f", fluo[i])));
    condLabels_[i]->setText(QString::fromStdString(number("%f", cond[i])));
  }
}

bool TFppb::load_calibration(const QString& path) {
  // The reset comes first, so a failed load leaves no constants from a previous file.
  fluo_.reset();
  const QByteArray file = path.toLocal8Bit();
  const int result = fluo_.getcalib(file.constData(), 1);
  if (result != Tchyn_fluo::kCalibOk) {
    print_message2("ERROR : calibration file %s: %s (%d)", file.constData(), calibrationProblem(result), result);
  }
  showCalibration(result);
  return result == Tchyn_fluo::kCalibOk;
}

void TFppb::prepare() {
  // The zone is set before the rows are rebuilt, so time texts follow the result display's current
  // zone.
  model_.setZoneOffset(results_.zoneOffset());
  model_.prepare(results_.gridRows());
  fitColumns();
}

void TFppb::fitColumns() {
  afficheFitColumns(table_, [](int column) { return Tppb_model::columnWidth(static_cast<size_t>(column)); });
}

void TFppb::ppb_open() {
  show();
  raise();
  // Every opening rebuilds the table, discarding the previous conversion.
  prepare();
}

bool TFppb::convert() {
  const QByteArray text = turbsens_->text().toUtf8();
  double sensitivity = 0;
  // Blank text, or a true result from parseDouble, is treated as not a number; the table is then
  // left as it was.
  if (text.trimmed().isEmpty() || parseDouble(text.constData(), sensitivity)) {
    print_message2("ERROR : Turbidity Sensitivity \"%s\" is not a number", text.constData());
    return false;
  }
  // Rebuilding first makes rows of sets skipped this time show "-".
  prepare();
  const Txml_parser& parser = results_.parser();
  for (size_t i = 0; i < parser.set_count(); ++i) {
    const Tflash_parser_data* set = parser.set_at(i);
    // Missing sets and sets whose first value is invalid keep their dash row; set index i stays
    // data row i, so rows line up with the result display.
    if (set == nullptr || set->values[0].valid == 0) continue;
    Tppb_row row = ppbInputs(*set);
    fluo_.convert(row.record, sensitivity);
    model_.setRow(i, row);
  }
  // One reset after all rows, instead of one per row.
  model_.refresh();
  fitColumns();
  return true;
}

bool TFppb::save_tabular(const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  // The file gets the grid form, header row included.
  if (!writeTabular(model_, file.constData())) {
    print_message2("ERROR : cannot write the table to %s", file.constData());
    return false;
  }
  return true;
}

// The clipboard gets the same grid text, header row included.
void TFppb::copy_to_clipboard() { QGuiApplication::clipboard()->setText(QString::fromStdString(tabularText(model_))); }

void TFppb::cmd_load_calibration() {
  const QString path = afficheChooseFile(this, false, caption("bt_load_calibration"),
                                         "DAT file (*.dat);;All files (*.*)", "dat", "calibrat.dat");
  // An empty path means nothing was chosen; the current calibration stays untouched.
  if (!path.isEmpty()) load_calibration(path);
}

void TFppb::cmd_convert() { convert(); }
void TFppb::cmd_copy() { copy_to_clipboard(); }

void TFppb::cmd_save_tabular() {
  const QString path = afficheChooseFile(this, true, caption("Savetabular1"), "All files (*.*)", "", "");
  // No path chosen, nothing written.
  if (!path.isEmpty()) save_tabular(path);
}

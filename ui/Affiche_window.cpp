/*
 * Builds the result display window and keeps its table, plot and menus in step with one
 * Taffiche_model, which holds the loaded measures and produces the table's cells. Every change of
 * data or settings ends in redraw, which asks the model for either a custom column description or
 * the standard columns, then fits the column widths, refills the plot's column list and updates
 * the status line. Menu actions are parented to the window and looked up by objectName through
 * menu_item, and their captions come from a fixed table keyed by the same names. The window's zone
 * is passed to the model and the plot together, so the table's time texts and the plot's time axis
 * agree.
 */
#include "ui/Affiche_window.h"

#include "core/Lib_time.h"
#include "core/Log.h"
#include "ui/Affiche_plot.h"
#include "ui/Main_window.h"
#include "ui/Ppb_window.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// One entry of the caption table; caption() matches on component with strcmp.
struct Tcaption {
  const char* component;  // objectName
  const char* text;       // designed caption (UTF-8)
};

// The designed captions of the result display, by component.
constexpr Tcaption kCaptions[] = {
    {"File1", "File"},
    {"LoadXMLresult1", "Load XML result..."},
    {"Copytoclipboard1", "Copy to clipboard"},
    {"Savetabular1", "Save tabular...."},
    {"View1", "View"},
    {"QDLG11", "QDLG-1"},
    {"QDLG121", "QDLG-12"},
    {"KSN141", "KSN-14"},
    {"KSN161", "KSN-16"},
    {"GRV485PT1", "GRV-485 P+T°"},
    {"ExtensionCoder1", "Extension Coder"},
    {"ExtensionFluorimeter1", "Extension Fluorimeter"},
    {"ExtensionElster1", "Extension Elster"},
    {"ExtensionZUZUV1", "Extension ZUZUV"},
    {"ExtensionGPS1", "Extension GPS"},
    {"Pressurelogger1", "Pressure logger"},
    {"CustomFilter1", "Custom Filter..."},
    {"N3digitfortemperature1", "3 digit for temperature"},
    {"LocalTime1", "Local Time"},
    {"GMTTime1", "GMT Time"},
    {"Tools1", "Tools"},
    {"Converttoppb1", "Convert to ppb"},
    {"copytoclipboard2", "copy to clipboard"},
    {"Savetabular2", "Save tabular...."},
    {"lb_plot_column", "Plot :"},
    {"bt_plot_reset", "Reset zoom"},
    {"bt_plot_save", "Save plot as PNG..."},
};

// The "View" type items and the display type each sets.
struct Tview_item {
  const char* component;
  // The value passed to affiche_set for the item at the same index in typeItems_ or
  // extensionItems_.
  const char* setting;
};
constexpr Tview_item kTypeItems[TFaffiche::kTypeItemCount] = {
    {"QDLG11", "qdlg-1f"}, {"QDLG121", "qdlg-12"}, {"KSN141", "ksn-14"}, {"KSN161", "ksn-16"},
    {"GRV485PT1", "grv-485_P_T"},
};
// The extension items and the display extension each adds.
constexpr Tview_item kExtensionItems[TFaffiche::kExtensionItemCount] = {
    {"ExtensionCoder1", "extension_coder4"},   {"ExtensionFluorimeter1", "extension_fluorimeter"},
    {"ExtensionElster1", "extension_elster"},  {"ExtensionZUZUV1", "extension_zuzuv"},
    {"ExtensionGPS1", "extension_gps"},
};
// The type items "Custom Filter..." unchecks (GRV-485 P+T° is not among them).
constexpr int kCustomUnchecksTypes = 4;
// The extension items a type item or "Custom Filter..." unchecks.
constexpr int kUncheckedExtensions = 3;

constexpr const char* kTitle = "Affiche XML";
// In a Qt file filter, ";;" separates the entries of the type list.
constexpr const char* kXmlFilter = "XML files (*.xml);;All files (*.*)";
constexpr const char* kTextFilter = "Text files (*.txt);;All files (*.*)";
constexpr const char* kPngFilter = "PNG pictures (*.png);;All files (*.*)";

// Row height of the table.
constexpr int kRowHeight = 20;
// Rows whose cells decide the column widths, and the room around a text.
constexpr int kFitRows = 200;
// Added to a header line's measured width; kCellPadding plays the same part for cells.
constexpr int kHeaderPadding = 18;
constexpr int kCellPadding = 12;

// Linear search of the table; a name with no entry gives an empty QString, so its action or label
// shows no text.
QString caption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.text);
  }
  return QString();
}

}  // namespace

// Returns the chosen path, or an empty string when the dialog is cancelled. Save mode accepts a
// file that does not exist yet; open mode accepts only an existing file. The default suffix is
// added when the user types a name without one.
QString afficheChooseFile(QWidget* parent, bool save, const QString& caption, const QString& filter,
                          const QString& defaultSuffix, const QString& defaultName) {
  QFileDialog dialog(parent, caption, QString(), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!defaultSuffix.isEmpty()) dialog.setDefaultSuffix(defaultSuffix);
  if (!defaultName.isEmpty()) dialog.selectFile(defaultName);
  // Callers take an empty path to mean that nothing is to be done.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

// Each column gets the largest of its designed width, its widest header line plus padding, and its
// widest cell in the first kFitRows rows plus padding. For example, designed 60, header 50 + 18 =
// 68 and widest cell 70 + 12 = 82 give a width of 82. Rows past kFitRows are not measured.
void afficheFitColumns(QTableView* view, const std::function<int(int)>& designed) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const QFontMetrics cells(view->font());
  const QFontMetrics headers(view->horizontalHeader()->font());
  const int rows = std::min(model->rowCount(), kFitRows);
  for (int c = 0; c < model->columnCount(); ++c) {
    int width = designed(c);
    // A header may span several lines; each line is measured on its own and the widest counts.
    for (const QString& line : model->headerData(c, Qt::Horizontal).toString().split('\n')) {
      width = std::max(width, headers.horizontalAdvance(line) + kHeaderPadding);
    }
    for (int r = 0; r < rows; ++r) {
      width = std::max(width, cells.horizontalAdvance(model->index(r, c).data().toString()) + kCellPadding);
    }
    view->setColumnWidth(c, width);
  }
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TFaffiche::TFaffiche(QWidget* parent) : QMainWindow(parent), model_(std::make_unique<Taffiche_model>()) {
  setObjectName("Faffiche");
  setWindowTitle(QString::asprintf("%s / %s ", kTitle, buildIdentifier()));
  // The window starts in local time, matching the Local Time item that createActions checks. The
  // model gets the offset before the first redraw.
  zone_ = localOffset();
  model_->setZoneOffset(zone_);

  // createMenus finds the actions by name and reads typeItems_ and extensionItems_, so
  // createActions has to run first.
  createActions();
  createMenus();

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName("pl_split");
  table_ = new QTableView(splitter);
  table_->setObjectName("sg_result");
  // The view only shows the model; model_ owns it through its unique_ptr.
  table_->setModel(model_.get());
  table_->setWordWrap(false);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // With this policy, a right click on the table lists the actions added to the table just below.
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);
  table_->addAction(newAction("copytoclipboard2", false));
  table_->addAction(newAction("Savetabular2", false));
  connect(menu_item("copytoclipboard2"), &QAction::triggered, this, &TFaffiche::cmd_copy);
  connect(menu_item("Savetabular2"), &QAction::triggered, this, &TFaffiche::cmd_save_tabular);
  // Escape hides the window only while the table has focus; the window is hidden, not closed.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), table_);
  escape->setContext(Qt::WidgetShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::hide);
  splitter->addWidget(table_);
  // createPlotPanel sets plot_, plotColumn_ and plotValue_, which the redraw at the end of the
  // constructor needs.
  splitter->addWidget(createPlotPanel(splitter));
  // The table takes 3 parts and the plot 2 parts of any extra height.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  setCentralWidget(splitter);

  statusText_ = new QLabel(this);
  statusText_->setObjectName("lb_status");
  statusBar()->addWidget(statusText_, 1);

  // The conversion window is given the same model the table shows, by reference.
  ppb_ = std::make_unique<TFppb>(*model_);
  resize(900, 640);
  redraw();
}

TFaffiche::~TFaffiche() {
  // The view goes with the window's children, after the members: it must
  // not keep the model it shows.
  table_->setModel(nullptr);
}

// Parenting to the window lets menu_item find the action by its objectName; the caption comes from
// kCaptions.
QAction* TFaffiche::newAction(const char* name, bool checkable) {
  auto* a = new QAction(caption(name), this);
  a->setObjectName(name);
  a->setCheckable(checkable);
  return a;
}

// findChild searches all descendants by objectName and returns nullptr when no action has that
// name.
QAction* TFaffiche::menu_item(const char* name) const { return findChild<QAction*>(name); }

void TFaffiche::createActions() {
  connect(newAction("LoadXMLresult1", false), &QAction::triggered, this, &TFaffiche::cmd_load_result);
  connect(newAction("Copytoclipboard1", false), &QAction::triggered, this, &TFaffiche::cmd_copy);
  connect(newAction("Savetabular1", false), &QAction::triggered, this, &TFaffiche::cmd_save_tabular);
  for (int i = 0; i < kTypeItemCount; ++i) {
    typeItems_[i] = newAction(kTypeItems[i].component, true);
    // i is captured by value, so each handler knows which item it belongs to.
    connect(typeItems_[i], &QAction::triggered, this, [this, i](bool checked) { chooseType(i, checked); });
  }
  for (int i = 0; i < kExtensionItemCount; ++i) {
    extensionItems_[i] = newAction(kExtensionItems[i].component, true);
    connect(extensionItems_[i], &QAction::triggered, this, [this, i](bool checked) { chooseExtension(i, checked); });
  }
  newAction("Pressurelogger1", false);
  customFilter_ = newAction("CustomFilter1", true);
  connect(customFilter_, &QAction::triggered, this, &TFaffiche::cmd_custom_filter);
  threeDigitItem_ = newAction("N3digitfortemperature1", true);
  connect(threeDigitItem_, &QAction::triggered, this, &TFaffiche::cmd_three_digits);
  localTime_ = newAction("LocalTime1", true);
  gmtTime_ = newAction("GMTTime1", true);
  // A QActionGroup is exclusive by default, so checking one zone item unchecks the other.
  auto* zones = new QActionGroup(this);
  zones->addAction(localTime_);
  zones->addAction(gmtTime_);
  localTime_->setChecked(true);
  connect(localTime_, &QAction::triggered, this, &TFaffiche::cmd_local_time);
  connect(gmtTime_, &QAction::triggered, this, &TFaffiche::cmd_gmt_time);
  convertPpb_ = newAction("Converttoppb1", false);
  // The item stays disabled until affiche_set applies a setting that turns on ppb_conversion.
  convertPpb_->setEnabled(false);
  connect(convertPpb_, &QAction::triggered, this, &TFaffiche::cmd_convert_ppb);
}

void TFaffiche::createMenus() {
  auto menu = [&](const char* name) {
    QMenu* m = menuBar()->addMenu(caption(name));
    m->setObjectName(name);
    return m;
  };
  QMenu* file = menu("File1");
  file->addAction(menu_item("LoadXMLresult1"));
  file->addAction(menu_item("Copytoclipboard1"));
  file->addAction(menu_item("Savetabular1"));

  QMenu* view = menu("View1");
  for (QAction* a : typeItems_) view->addAction(a);
  view->addSeparator();
  for (QAction* a : extensionItems_) view->addAction(a);
  view->addAction(menu_item("Pressurelogger1"));
  view->addSeparator();
  view->addAction(customFilter_);
  view->addAction(threeDigitItem_);
  view->addSeparator();
  view->addAction(localTime_);
  view->addAction(gmtTime_);

  QMenu* tools = menu("Tools1");
  tools->addAction(convertPpb_);
}

QWidget* TFaffiche::createPlotPanel(QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName("pl_plot");
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(2, 2, 2, 2);
  auto* row = new QHBoxLayout();
  auto* label = new QLabel(caption("lb_plot_column"), panel);
  label->setObjectName("lb_plot_column");
  row->addWidget(label);
  plotColumn_ = new QComboBox(panel);
  plotColumn_->setObjectName("cb_plot_column");
  plotColumn_->setMinimumContentsLength(14);
  plotColumn_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  row->addWidget(plotColumn_);
  auto* reset = new QPushButton(caption("bt_plot_reset"), panel);
  reset->setObjectName("bt_plot_reset");
  connect(reset, &QPushButton::clicked, this, &TFaffiche::cmd_reset_zoom);
  row->addWidget(reset);
  auto* save = new QPushButton(caption("bt_plot_save"), panel);
  save->setObjectName("bt_plot_save");
  connect(save, &QPushButton::clicked, this, &TFaffiche::cmd_save_plot);
  row->addWidget(save);
  plotValue_ = new QLabel(panel);
  plotValue_->setObjectName("lb_plot_value");
  plotValue_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(plotValue_, 1);
  column->addLayout(row);
  plot_ = new Taffiche_plot(panel);
  column->addWidget(plot_, 1);
  // The label follows the plot's readout and becomes empty when the cursor leaves the plot.
  connect(plot_, &Taffiche_plot::readoutChanged, plotValue_, &QLabel::setText);
  connect(plotColumn_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // itemData holds the grid column number; index -1 means the list has just been emptied, and
    // nothing is plotted then.
    if (index >= 0) plot_column(plotColumn_->itemData(index).toInt());
  });
  return panel;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

void TFaffiche::affiche_set(const char* name, const char* value) {
  // An unknown setting is only logged, and the ppb item's state is still brought up to date from
  // the settings.
  if (!settings_.apply(name, value)) {
    print_message2("WARNING : result display: unknown setting %s = %s", name != nullptr ? name : "",
                   value != nullptr ? value : "");
  }
  convertPpb_->setEnabled(settings_.ppb_conversion);
}

void TFaffiche::affiche_show_result(const char* measuresPath) {
  show();
  raise();
  // A null path is treated as an empty one. The window is shown and redrawn even when the read
  // fails, displaying whatever the model holds afterwards.
  const QString path = QString::fromLocal8Bit(measuresPath != nullptr ? measuresPath : "");
  loadedPath_ = path.toStdString();
  if (model_->load(path.toLocal8Bit().constData()) != 0) {
    print_message2("ERROR : measures file %s cannot be read", loadedPath_.c_str());
  }
  // The standard table: "Custom Filter..." no longer applies.
  customActive_ = false;
  customFilter_->setChecked(false);
  redraw();
}

void TFaffiche::open_measures_file() {
  show();
  raise();
  activateWindow();
  cmd_load_result();
}

void TFaffiche::ppb_open() { ppb_->ppb_open(); }

bool TFaffiche::load_result(const QString& path) {
  loadedPath_ = path.toStdString();
  // Unlike affiche_show_result, this keeps an active custom description, so the new file is shown
  // with it.
  const bool read = model_->load(path.toLocal8Bit().constData()) == 0;
  if (!read) print_message2("ERROR : measures file %s cannot be read", loadedPath_.c_str());
  redraw();
  return read;
}

bool TFaffiche::apply_custom_description(const QString& path) {
  Tcustom_description description;
  const std::string problem = readCustomDescription(path.toLocal8Bit().constData(), description);
  // The read is refused only when it found no column at all; a problem alongside usable columns is
  // a warning and the description is applied. On refusal, the check mark goes back to the state it
  // had before.
  if (description.columns.empty() && !problem.empty()) {
    print_message2("ERROR : column description %s: %s", path.toLocal8Bit().constData(), problem.c_str());
    customFilter_->setChecked(customActive_);
    return false;
  }
  if (!problem.empty()) {
    print_message2("WARNING : column description %s: %s", path.toLocal8Bit().constData(), problem.c_str());
  }
  // The settings, the menu checks and customActive_ are all updated before redraw, which reads
  // customActive_ to choose the columns.
  affiche_set("display_type", "custom");
  customFilter_->setChecked(true);
  for (int i = 0; i < kCustomUnchecksTypes; ++i) typeItems_[i]->setChecked(false);
  for (int i = 0; i < kUncheckedExtensions; ++i) extensionItems_[i]->setChecked(false);
  description_ = std::move(description);
  customActive_ = true;
  redraw();
  return true;
}

bool TFaffiche::save_tabular(const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  if (!writeTabular(*model_, file.constData())) {
    print_message2("ERROR : cannot write the table to %s", file.constData());
    return false;
  }
  return true;
}

void TFaffiche::copy_to_clipboard() {
  QGuiApplication::clipboard()->setText(QString::fromStdString(tabularText(*model_)));
}

void TFaffiche::redraw() {
  if (customActive_) {
    model_->showCustom(description_);
  } else {
    model_->showStandard(standardColumns(settings_.flags, threeDigits_));
  }
  afterRedraw();
}

void TFaffiche::afterRedraw() {
  // The designed width of each column comes from the model; afficheFitColumns only ever widens it.
  afficheFitColumns(table_, [this](int column) { return model_->columnWidth(static_cast<size_t>(column)); });
  fillPlotColumns();
  showStatus();
}

void TFaffiche::fillPlotColumns() {
  const QString shown = plotColumn_->currentText();
  // Without the blocker, clearing and refilling the list would fire currentIndexChanged and plot
  // several times; the column is plotted once below instead.
  const QSignalBlocker blocker(plotColumn_);
  plotColumn_->clear();
  // Grid columns 0 and 1 are never offered for plotting.
  for (size_t c = 2; c < model_->gridColumns(); ++c) {
    QString name = QString::fromStdString(model_->headerText(c));
    // Multi-line headers are joined with spaces, the same way plot_column builds the series name;
    // for example, "T\n[°C]" becomes "T [°C]".
    name.replace('\n', ' ');
    plotColumn_->addItem(name.trimmed(), static_cast<int>(c));
  }
  // The column shown before is looked up again by its text. When it is gone, the first item is
  // used; when the list is empty, the index is -1 and the plot is cleared.
  int index = shown.isEmpty() ? -1 : plotColumn_->findText(shown);
  if (index < 0 && plotColumn_->count() > 0) index = 0;
  plotColumn_->setCurrentIndex(index);
  if (index >= 0) {
    plot_column(plotColumn_->itemData(index).toInt());
  } else {
    plot_->setSeries(Tplot_series(), zone_);
  }
}

bool TFaffiche::plot_column(int column) {
  // Only columns from 2 up to gridColumns() - 1 are accepted; with 9 grid columns that is 2..8,
  // the seven items of the list.
  if (column < 2 || static_cast<size_t>(column) >= model_->gridColumns()) return false;
  const int item = plotColumn_->findData(column);
  // Moves the list onto this column without letting its signal call plot_column a second time.
  if (item >= 0 && item != plotColumn_->currentIndex()) {
    const QSignalBlocker blocker(plotColumn_);
    plotColumn_->setCurrentIndex(item);
  }
  Tplot_series series;
  QString name = QString::fromStdString(model_->headerText(static_cast<size_t>(column)));
  series.name = name.replace('\n', ' ').trimmed().toStdString();
  const size_t rows = static_cast<size_t>(model_->rowCount());
  series.points.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    Tplot_point point;
    // A row without a time is left out of the series entirely. A row that has a time but no number
    // in this column becomes an invalid point, which shows as a gap in the line.
    if (!model_->rowTime(r, point.time)) continue;
    point.valid = model_->rowNumber(r, static_cast<size_t>(column), point.value);
    series.points.push_back(point);
  }
  // setSeries sorts the points by time and shows the whole range.
  plot_->setSeries(std::move(series), zone_);
  return true;
}

bool TFaffiche::save_plot(const QString& path) {
  if (!plot_->savePng(path)) {
    print_message2("ERROR : cannot write the plot to %s", path.toLocal8Bit().constData());
    return false;
  }
  return true;
}

void TFaffiche::showStatus() {
  QString text = QString("%1 data sets").arg(model_->rowCount());
  if (!loadedPath_.empty()) text += "  -  " + QString::fromStdString(loadedPath_);
  statusText_->setText(text);
}

// ---------------------------------------------------------------------------
// Menu commands
// ---------------------------------------------------------------------------

void TFaffiche::chooseType(int item, bool) {
  // A trigger toggles the check, so clicking an already checked type would uncheck it. All types
  // are cleared and the chosen one is checked again, and the custom description stops applying.
  for (QAction* a : typeItems_) a->setChecked(false);
  customFilter_->setChecked(false);
  customActive_ = false;
  // Only the leading kUncheckedExtensions extension items are cleared; the rest keep their state.
  for (int i = 0; i < kUncheckedExtensions; ++i) extensionItems_[i]->setChecked(false);
  typeItems_[item]->setChecked(true);
  affiche_set("display_type", kTypeItems[item].setting);
  redraw();
}

void TFaffiche::chooseExtension(int item, bool checked) {
  // The trigger has toggled the check: an item that was checked already
  // stays checked and nothing else happens.
  if (!checked) {
    extensionItems_[item]->setChecked(true);
    return;
  }
  // The setting is applied and the table redrawn only when this item has just become checked.
  affiche_set("display_extension", kExtensionItems[item].setting);
  redraw();
}

void TFaffiche::cmd_load_result() {
  const QString path = afficheChooseFile(this, false, caption("LoadXMLresult1"), kXmlFilter, "xml");
  if (!path.isEmpty()) load_result(path);
}

void TFaffiche::cmd_copy() { copy_to_clipboard(); }

void TFaffiche::cmd_save_tabular() {
  const QString path = afficheChooseFile(this, true, caption("Savetabular1"), kTextFilter, "txt");
  if (!path.isEmpty()) save_tabular(path);
}

void TFaffiche::cmd_custom_filter() {
  // The check follows the description, not the click.
  customFilter_->setChecked(customActive_);
  const QString path = afficheChooseFile(this, false, caption("CustomFilter1"), kXmlFilter, "xml");
  if (!path.isEmpty()) apply_custom_description(path);
}

void TFaffiche::cmd_three_digits() {
  // The item cannot be unchecked from here; threeDigits_ is read by redraw, so the change shows at
  // the next redraw.
  threeDigitItem_->setChecked(true);
  threeDigits_ = true;
}

void TFaffiche::cmd_local_time() {
  localTime_->setChecked(true);
  zone_ = localOffset();
  // The model and the plot get the new zone together, and the redraw then rebuilds the table's
  // time texts and the plot.
  model_->setZoneOffset(zone_);
  plot_->setZoneOffset(zone_);
  redraw();
}

void TFaffiche::cmd_gmt_time() {
  gmtTime_->setChecked(true);
  zone_ = 0;
  model_->setZoneOffset(zone_);
  plot_->setZoneOffset(zone_);
  redraw();
}

void TFaffiche::cmd_convert_ppb() { ppb_open(); }

void TFaffiche::cmd_reset_zoom() { plot_->resetZoom(); }

void TFaffiche::cmd_save_plot() {
  // The save dialog suggests "plot.png" and adds ".png" when the name has no suffix.
  const QString path = afficheChooseFile(this, true, caption("bt_plot_save"), kPngFilter, "png", "plot.png");
  if (!path.isEmpty()) save_plot(path);
}

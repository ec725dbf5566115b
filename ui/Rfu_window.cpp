// The firmware update window.
#include "ui/Rfu_window.h"

#include "app/Master.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Designed captions of the window's components.
struct Tcaption {
  // Object name of a component, matched exactly by rfuWindowCaption.
  const char* component;
  const char* caption;
};
// Searched linearly and the first match wins, so each component name must appear once.
constexpr Tcaption kCaptions[] = {
    {"Formrfu", "RFU - Remote Firmware Update"},
    {"bt_load", "Load File"},
    {"bt_program", "Program"},
    {"Label1", "<file name>"},
    {"Label2", "<progress>"},
    {"test0", "test0"},
    {"test1", "test1"},
    {"test2", "test2"},
    {"test3", "test3"},
};

// The memo's colours: white text on grey.
const QColor kMemoBackground(0x80, 0x80, 0x80);
// Applied to the memo's Base and Text palette roles in the constructor.
const QColor kMemoText(0xFF, 0xFF, 0xFF);

}  // namespace

// Compares with strcmp, so `component` must not be null. An unknown name, such as "Memo1", which
// has no caption here, gives an empty QString.
QString rfuWindowCaption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

TFormrfu::TFormrfu(Tmaster& master) : master_(master) {
  setObjectName("Formrfu");
  setWindowTitle(rfuWindowCaption("Formrfu"));

  // Each button takes its caption and object name from the same name. Auto-default is off, so
  // Enter in the dialog does not press one of these buttons.
  auto button = [this](const char* name) {
    auto* b = new QPushButton(rfuWindowCaption(name), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  load_ = button("bt_load");
  program_ = button("bt_program");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("ProgressBar1");
  // A range of 0..1 with value 0 draws an empty bar; a range of 0..0 would draw Qt's busy
  // indicator instead.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  file_ = new QLabel(rfuWindowCaption("Label1"), this);
  file_->setObjectName("Label1");
  file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  step_ = new QLabel(rfuWindowCaption("Label2"), this);
  step_->setObjectName("Label2");
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  // The system fixed-width font gives every character in the memo the same width.
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  QPalette palette = memo_->palette();
  palette.setColor(QPalette::Base, kMemoBackground);
  palette.setColor(QPalette::Text, kMemoText);
  memo_->setPalette(palette);

  auto* column = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(load_);
  buttons->addWidget(program_);
  buttons->addStretch(1);
  // The hidden test buttons: single programming requests.
  const struct {
    const char* name;
    bool (Tfirmware_update::*request)();
  } tests[] = {{"test0", &Tfirmware_update::test0},
               {"test1", &Tfirmware_update::test1},
               {"test2", &Tfirmware_update::test2},
               {"test3", &Tfirmware_update::test3}};
  for (const auto& t : tests) {
    QPushButton* b = button(t.name);
    // Hidden buttons are still found by findChild and can be clicked from code.
    b->hide();
    connect(b, &QPushButton::clicked, this, [this, request = t.request] { (master_.firmware().*request)(); });
  }
  column->addLayout(buttons);
  column->addWidget(file_);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(step_);
  column->addLayout(progressRow);
  column->addWidget(memo_, 1);
  resize(520, 360);

  connect(load_, &QPushButton::clicked, this, &TFormrfu::choose_file);
  connect(program_, &QPushButton::clicked, this, &TFormrfu::program);

  // The box is made once and reused; error_box only changes its text and opens it.
  errorBox_ = new QMessageBox(QMessageBox::Critical, rfuWindowCaption("Formrfu"), kFileErrorText, QMessageBox::Ok,
                              this);
  errorBox_->setObjectName("firmware_error_box");

  // From here on the firmware update reports to this window, until the destructor undoes it.
  master_.firmware().set_display(this);
}

TFormrfu::~TFormrfu() {
  // The firmware update must not show anything in a window that is gone.
  if (&master_.firmware().display() == this) master_.firmware().set_display(nullptr);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void TFormrfu::choose_file() {
  // The dialog opens in the folder of the last file loaded, which is empty at first.
  QFileDialog dialog(this, rfuWindowCaption("bt_load"), lastFolder_);
  dialog.setObjectName("firmware_file_dialog");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"XML files (*.xml)", "All files (*)"});
  // A cancelled dialog or an empty selection leaves everything unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  load_file(dialog.selectedFiles().first());
}

bool TFormrfu::load_file(const QString& path) {
  // The folder is stored before loading, so it is remembered even when the file is refused.
  lastFolder_ = QFileInfo(path).absolutePath();
  // The path goes to load_firmware_file as the bytes of toStdString; its result is returned as is,
  // which is false when the file passed.
  return master_.firmware().load_firmware_file(path.toStdString().c_str());
}

void TFormrfu::program() { master_.firmware().start_programming(); }

QString TFormrfu::memo_text() const { return memo_->toPlainText(); }
QString TFormrfu::file_text() const { return file_->text(); }
QString TFormrfu::progress_text() const { return step_->text(); }

// ---------------------------------------------------------------------------
// What the firmware update shows
// ---------------------------------------------------------------------------

void TFormrfu::show_window() {
  // raise also brings an already visible window to the front.
  show();
  raise();
}

void TFormrfu::enable_buttons(bool on) {
  load_->setEnabled(on);
  program_->setEnabled(on);
}

// A null path shows an empty label.
void TFormrfu::show_file_name(const char* path) { file_->setText(QString::fromUtf8(path != nullptr ? path : "")); }

void TFormrfu::memo_clear() { memo_->clear(); }

void TFormrfu::memo_line(const char* text) { memo_->appendPlainText(QString::fromUtf8(text != nullptr ? text : "")); }

void TFormrfu::show_progress(uint32_t position, uint32_t count, const char* text) {
  // An empty list still shows an empty bar rather than a busy one.
  const int maximum = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(count, 1), INT_MAX));
  progress_->setRange(0, maximum);
  progress_->setValue(static_cast<int>(std::min<uint32_t>(position, static_cast<uint32_t>(maximum))));
  // A null text clears Label2.
  step_->setText(QString::fromUtf8(text != nullptr ? text : ""));
}

void TFormrfu::error_box(const char* text) {
  // A null text shows kFileErrorText. open() shows the box without a nested event loop, so the
  // call returns at once.
  errorBox_->setText(QString::fromUtf8(text != nullptr ? text : kFileErrorText));
  errorBox_->open();
}

// The number and serial number dialogs: the reading of what was typed, and
// the dialogs' keys (Enter in the edit, Escape), their prompt and the text
// they keep from one use to the next.
#include "ui/Main_window_fixture.h"

#include "ui/Ask_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>
#include <utility>

namespace {

TEST(AskDialogs, TypedNumbersSkipBlanksTabsAndPlusAndStopAtAnythingElse) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"  +42", 42},      {"4 2", 42},         {"-5", 0},       {"12abc", 12},   {"", 0},
      {"\t7\t", 7},       {"abc", 0},          {"0012", 12},    {"+ +9", 9},     {"1_000", 1},
      {std::string(63, '1').replace(0, 54, 54, ' '), 111111111},  // 63 characters are read
      {std::string(64, '1'), 0},                                  // 64 or more count as empty
      {"99999999999", 4294967295u},
  };
  for (const auto& [typed, value] : cases) {
    SCOPED_TRACE("\"" + typed + "\"");
    EXPECT_EQ(readTypedNumber(typed), value);
  }
}

TEST(AskDialogs, ASerialNumberSkipsOneLeadingCapitalS) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"S00067890", 67890}, {"S67890", 67890}, {"s678", 0},  {"67890", 67890},
      {"SS12", 0},          {" S12", 0},       {"S", 0},     {"S 1 2", 12},
      {"S" + std::string(63, '1'), 0},  // the whole text counts for the length
  };
  for (const auto& [typed, value] : cases) {
    SCOPED_TRACE("\"" + typed + "\"");
    EXPECT_EQ(readTypedSerialNumber(typed), value);
  }
}

class AskDialogTest : public Tmain_window_fixture {
 protected:
  // Types `text` into the open dialog's edit and ends it with `key` sent to
  // the edit.
  static void typeAndPress(const QString& text, int key) {
    answerNextDialog([text, key](QWidget* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>("ed_SNR");
      edit->setText(text);
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(edit, &press);
    });
  }
};

TEST_F(AskDialogTest, NumberDialogEnterConfirmsEscapeCancelsAndTheTextIsKept) {
  TFormAsk dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "FormAsk");
  EXPECT_EQ(dialog.edit()->text().toStdString(), "0");
  EXPECT_EQ(dialog.result_number(), -1);

  typeAndPress("  +42", Qt::Key_Return);
  EXPECT_EQ(dialog.ask_number("ACQ counter"), std::optional<uint32_t>(42));
  EXPECT_EQ(dialog.result_number(), 42);
  EXPECT_EQ(dialog.prompt()->text().toStdString(), "ACQ counter");
  EXPECT_FALSE(dialog.isVisible());

  // The edit keeps its text, selected as a whole when asked again; no
  // prompt keeps the last one.
  answerNextDialog([](QWidget* open) {
    auto* edit = open->findChild<QLineEdit*>("ed_SNR");
    EXPECT_EQ(edit->text().toStdString(), "  +42");
    EXPECT_EQ(edit->selectedText().toStdString(), "  +42");
    open->findChild<QPushButton*>("bt_cancel")->click();
  });
  EXPECT_EQ(dialog.ask_number(nullptr), std::nullopt);
  EXPECT_EQ(dialog.result_number(), -1);
  EXPECT_EQ(dialog.prompt()->text().toStdString(), "ACQ counter");

  typeAndPress("17", Qt::Key_Escape);
  EXPECT_EQ(dialog.ask_number("GSM counter"), std::nullopt);
  EXPECT_EQ(dialog.result_number(), -1);

  typeAndPress("-5", Qt::Key_Enter);
  EXPECT_EQ(dialog.ask_number("GSM counter"), std::optional<uint32_t>(0));
}

TEST_F(AskDialogTest, SerialNumberDialogGivesZeroWhenCancelled) {
  TFormAskSnr dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Change SNR");
  typeAndPress("S00067890", Qt::Key_Return);
  EXPECT_EQ(dialog.ask_serial_number(), 67890u);
  typeAndPress("S00067890", Qt::Key_Escape);
  EXPECT_EQ(dialog.ask_serial_number(), 0u);
  typeAndPress("s678", Qt::Key_Return);
  EXPECT_EQ(dialog.ask_serial_number(), 0u);
}

}  // namespace

// The Com port page on a fake sysfs tree: the list and its tooltips, rescans
// as adapters come and go, the selection, the substitute probe's entry, and
// "Connect" / "disconnect" with the real master in virtual time.

// The project's headers first: some of them use names that Qt defines as
// macros ("emit"), so they must be read before any Qt header.
#include "app/Cli_device.h"
#include "app/Master.h"
#include "app/Setup.h"
#include "core/Event_loop_virtual.h"
#include "core/Event_queue.h"
#include "core/Log_capture.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Fake_sysfs.h"
#include "transport/Serial_enum.h"
#include "ui/Com_port_page.h"
#include "ui/Test_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kLongWaitMs = 60 * 1000;

// Destroyed after every other member of a fixture: a resource that goes
// away purges its waiting events, but the purged entries stay counted in the
// process-wide queue until taken out; take them out, so that the next test
// finds the queue empty. A live event left behind is a fault of the test.
struct Tqueue_drain {
  ~Tqueue_drain() {
    Tevent_queue::Tevent event{};
    while (eventQueue().pop(event)) ADD_FAILURE() << "an event of a live resource was left in the queue";
  }
};

class ComPortPageTest : public ::testing::Test {
 protected:
  ComPortPageTest() : ports(Tserial_enum::underSysfs(tree.sysfs(), tree.dev())), master(setup), page((testApp(), master)) {
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    page.use_enumerator(&ports);
    // A board UART, two USB serial adapters, a USB modem.
    tree.addPlatformPort("ttyS0");
    tree.addUsbPort("ttyUSB0", "1-2", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
    tree.addUsbPort("ttyUSB1", "1-4", {"10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001"});
    tree.addUsbPort("ttyACM0", "1-3", {"2341", "0043", "", "", ""});
  }

  QListWidget* list() const { return page.findChild<QListWidget*>("lb_comports"); }
  // The list as "COM<n>=<number>" texts, in order.
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (int i = 0; i < list()->count(); ++i) {
      const QListWidgetItem* item = list()->item(i);
      out.push_back(item->text().toStdString() + "=" + std::to_string(item->data(Qt::UserRole).toInt()));
    }
    return out;
  }
  QListWidgetItem* item(const char* text) const {
    const QList<QListWidgetItem*> found = list()->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
  }
  std::string tooltip(const char* text) const {
    QListWidgetItem* i = item(text);
    return i == nullptr ? "<no item>" : i->toolTip().toStdString();
  }
  void select(const char* text) {
    QListWidgetItem* i = item(text);
    ASSERT_NE(i, nullptr) << text;
    list()->setCurrentItem(i);
  }
  void click(const char* button) { page.findChild<QPushButton*>(button)->click(); }
  std::string dev(const char* name) const { return tree.dev() + "/" + name; }

  Tqueue_drain drain;  // first member: runs last
  Tevent_loop_virtual loop;
  Tlog_capture log;
  Tfake_sysfs tree;
  Tserial_enum ports;
  Tsetup setup;
  Tmaster master;
  Tcom_port_page page;
};

TEST_F(ComPortPageTest, ControlsCarryTheirNamesAndCaptions) {
  EXPECT_EQ(page.objectName(), "ts_COM_port");
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(page.findChild<QPushButton*>("Button4")->text(), "Connect");
  EXPECT_EQ(page.findChild<QPushButton*>("Button5")->text(), "disconnect");
  QFrame* panel = page.findChild<QFrame*>("pl_com");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(page.pl_com(), panel);
  EXPECT_TRUE(panel->autoFillBackground());
  EXPECT_EQ(list()->count(), 0);  // nothing read before fill_port_list
}

TEST_F(ComPortPageTest, EachPortIsListedWithWhatItIs) {
  page.fill_port_list();
  EXPECT_EQ(items(), (std::vector<std::string>{"COM1=1", "COM2=2", "COM3=3", "COM4=4"}));
  struct Case {
    const char* item;
    std::string tooltip;
  };
  const Case cases[] = {
      {"COM1", dev("ttyS0")},
      {"COM2", dev("ttyUSB0") + "\nFT232R USB UART\nSerial number: A50285BI\nFTDI, USB 0403:6001"},
      {"COM3", dev("ttyUSB1") + "\nCP2102 USB to UART Bridge Controller\nSerial number: 0001\nSilicon Labs, USB 10c4:ea60"},
      {"COM4", dev("ttyACM0") + "\nUSB serial adapter\nUSB 2341:0043"},
  };
  for (const Case& c : cases) EXPECT_EQ(tooltip(c.item), c.tooltip) << c.item;
}

TEST_F(ComPortPageTest, ADeviceNameThatLooksLikeMarkupIsShownAsText) {
  tree.addUsbPort("ttyUSB2", "1-5", {"1a86", "7523", "", "<b>Bold</b> & <i>co</i>", ""});
  page.fill_port_list();
  // What the tooltip shows, read the way the toolkit reads it.
  const QString tip = item("COM4")->toolTip();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip)) {
    shown.setHtml(tip);
  } else {
    shown.setPlainText(tip);
  }
  EXPECT_EQ(shown.toPlainText().toStdString(), dev("ttyUSB2") + "\n<b>Bold</b> & <i>co</i>\nUSB 1a86:7523");

  // The same for a simulated port described in markup.
  page.add_simulated_port(9, "<b>probe</b>");
  const QString simulated = item("COM9")->toolTip();
  shown.clear();
  if (Qt::mightBeRichText(simulated)) {
    shown.setHtml(simulated);
  } else {
    shown.setPlainText(simulated);
  }
  EXPECT_EQ(shown.toPlainText().toStdString(), "<b>probe</b>");
}

TEST_F(ComPortPageTest, RescansFollowAdaptersAndKeepTheSelectedNumber) {
  page.fill_port_list();
  select("COM2");
  ASSERT_EQ(page.selected_port(), 2);

  // Plugged in: a third adapter takes its place in the order.
  tree.addUsbPort("ttyUSB2", "1-5", {"1a86", "7523", "QinHeng", "USB Serial", ""});
  page.fill_port_list();
  EXPECT_EQ(items(), (std::vector<std::string>{"COM1=1", "COM2=2", "COM3=3", "COM4=4", "COM5=5"}));
  EXPECT_EQ(tooltip("COM4"), dev("ttyUSB2") + "\nUSB Serial\nQinHeng, USB 1a86:7523");
  EXPECT_EQ(page.selected_port(), 2);
  EXPECT_TRUE(item("COM2")->isSelected());

  // Nothing changed: the list is left as it is (the same items).
  QListWidgetItem* before = item("COM5");
  page.fill_port_list();
  EXPECT_EQ(item("COM5"), before);

  // Unplugged: the FTDI adapter goes, the others move up; number 2 is still
  // selected.
  tree.remove("ttyUSB0");
  page.fill_port_list();
  EXPECT_EQ(items(), (std::vector<std::string>{"COM1=1", "COM2=2", "COM3=3", "COM4=4"}));
  EXPECT_EQ(tooltip("COM2"), dev("ttyUSB1") + "\nCP2102 USB to UART Bridge Controller\nSerial number: 0001\n"
                                              "Silicon Labs, USB 10c4:ea60");
  EXPECT_EQ(page.selected_port(), 2);

  // A selected number that is gone leaves nothing selected.
  select("COM4");
  tree.remove("ttyUSB2");
  page.fill_port_list();
  EXPECT_EQ(items(), (std::vector<std::string>{"COM1=1", "COM2=2", "COM3=3"}));
  EXPECT_EQ(page.selected_port(), 0);
}

TEST_F(ComPortPageTest, ThePageRescansOnlyWhileItIsVisible) {
  QTimer* timer = page.findChild<QTimer*>("tm_com_rescan");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), Tcom_port_page::kRescanMs);
  EXPECT_FALSE(timer->isActive());
  page.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(list()->count(), 4);  // shown, the page reads the ports at once
  page.hide();
  QCoreApplication::processEvents();
  EXPECT_FALSE(timer->isActive());
}

TEST_F(ComPortPageTest, ConnectWithoutASelectionOnlyLogsPortZero) {
  page.fill_port_list();
  log.clear();
  click("Button4");
  loop.advance(5000);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Selected COM port 0"});
  EXPECT_FALSE(master.busy());
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
  EXPECT_EQ(master.get_current_com_entry(), nullptr);
}

TEST_F(ComPortPageTest, TheSimulatedProbeIsListedAcrossRescansAndConnects) {
  Tcli_simulated_probe probe("COM7", false, 0, Tcli_simulated_probe::defaultConfig());
  ASSERT_TRUE(probe.ready());
  master.start_clock();
  page.fill_port_list();
  page.add_simulated_port(7, "Simulated DAV LoRa probe");
  page.add_simulated_port(0, "ignored");
  page.add_simulated_port(256, "ignored");
  EXPECT_EQ(items(), (std::vector<std::string>{"COM1=1", "COM2=2", "COM3=3", "COM4=4", "COM7=7"}));
  EXPECT_EQ(tooltip("COM7"), "Simulated DAV LoRa probe");

  // Rescans keep it, also over a real port that takes its number.
  for (const char* name : {"ttyUSB2", "ttyUSB3", "ttyUSB4"}) tree.addUsbPort(name, std::string("2-") + name[6], {});
  page.fill_port_list();
  EXPECT_EQ(items(), (std::vector<std::string>{"COM1=1", "COM2=2", "COM3=3", "COM4=4", "COM5=5", "COM6=6", "COM7=7"}));
  EXPECT_EQ(tooltip("COM7"), "Simulated DAV LoRa probe");

  select("COM7");
  log.clear();
  click("Button4");
  EXPECT_TRUE(log.has("Selected COM port 7"));
  ASSERT_TRUE(master.busy());
  ASSERT_TRUE(loop.runUntil([&] { return !master.busy(); }, kLongWaitMs));
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
  ASSERT_NE(master.get_current_com_entry(), nullptr);
  EXPECT_EQ(master.get_current_com_entry()->port, "\\\\.\\COM7");

  click("Button5");
  ASSERT_TRUE(master.busy());
  ASSERT_TRUE(loop.runUntil([&] { return !master.busy(); }, kLongWaitMs));
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
}

}  // namespace

/*
 * Tests the remote commands end to end through real mailslot inboxes on a POSIX event loop. A fake
 * master receives the bridge's events and forwards them to its Tremote_commands. A second mail
 * resource sends each command, and a datagram socket bound at the answer inbox's path takes the
 * answer. Each test sets the fake's state, asks, and compares the whole answer text or the members
 * parsed by parseJson. Two tests without a fixture call handleMessage or the dump appenders
 * directly, for the dump bound and for over-long or null messages.
 */
#include "app/Remote_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "transport/Ipc_mail_resource.h"
#include "transport/Ipc_mail_resource_posix.h"

namespace json_check {
// The strict JSON reader of the transaction tests.
bool parseJson(const std::string& text, std::map<std::string, std::string>* members);
}  // namespace json_check

namespace {

using json_check::parseJson;

// Bounds each loop wait, so a missing answer fails the test instead of hanging it.
constexpr int64_t kWaitMs = 5000;  // bound of every wait for an answer that must come
// Every answer starts with this head, and it is stripped before the JSON is parsed.
const std::string kHead = "Content-Type: text/html\n\n";

// The master as the remote commands see it: a state that the test sets, and
// counters of the operations started.
class Tfake_master : public TeventResource, public Tremote_command_host {
 public:
  Tremote_commands remote;
  Tipc_mail_resource bridge;
  // Returned by remoteBusy. An accepted start sets it, so the answer that follows says "running".
  bool busy = false;
  // 2 is the "opened" connection state.
  uint8_t comState = 2;
  // Makes both start functions return true, the refused value, so they start nothing and leave
  // busy as it is.
  bool refuseStarts = false;
  bool stationValid = false;
  int32_t stationId = 0;
  // Counted on every call, refused or not.
  int statusStarts = 0;
  int healthStarts = 0;

  // Attaching makes the bridge's events reach OnNotification.
  Tfake_master() { bridge.attach(this); }

  void OnNotification(TeventResource* source, uint8_t code) override {
    // Only the bridge's events are forwarded, with this fake as the host.
    if (source == &bridge) remote.onMailEvent(bridge, code, *this);
  }
  bool remoteBusy() override { return busy; }
  uint8_t remoteComState() override { return comState; }
  bool remoteStartGetStatus() override {
    ++statusStarts;
    if (refuseStarts) return true;
    busy = true;
    return false;
  }
  bool remoteStartGetHealthQuiet() override {
    ++healthStarts;
    if (refuseStarts) return true;
    busy = true;
    return false;
  }
  bool remoteStationId(int32_t& id) override {
    // Leaves id as it is when no valid station id is held, as the host interface requires.
    if (stationValid) id = stationId;
    return stationValid;
  }
};

// The requester's inbox, as the program at the other end makes it: a
// datagram socket at the inbox path, read with a buffer large enough for
// any answer.
class Tanswer_inbox {
 public:
  ~Tanswer_inbox() { close(); }
  bool open(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL, so longer paths are rejected. A socket already
    // opened is closed later by close().
    if (fd_ < 0 || path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    // Copies the terminator too, hence size() + 1.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Remembered so that close() unlinks the socket file.
    path_ = path;
    return bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Unlinking the file lets a later bind on the same path succeed.
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }
  // Takes a waiting answer into `answer`; false when none is waiting.
  bool take(std::string& answer) {
    // Larger than any answer the tests make, so no answer datagram is truncated.
    std::vector<char> buffer(65536);
    // MSG_DONTWAIT returns at once with -1 when nothing waits, so take can be polled from the
    // loop's predicate.
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) return false;
    answer.assign(buffer.data(), static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;       // the bound socket
  std::string path_;  // its file
};

class RemoteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumeda-remote-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    // Points every inbox path at the test's temporary folder.
    setMailslotFolder((base + "/slots").c_str());
    // connect returns 0 on success, and it makes the program's inbox.
    ASSERT_EQ(master.bridge.connect(REMOTE_COMMAND_INBOX), 0u);  // creates the folder too
    // The bridge reports its connection through the loop, so the loop runs until it does.
    ASSERT_TRUE(loop.runUntil([&] { return master.bridge.isConnected(); }, kWaitMs));
    // Bound at the answer inbox's path, so the fake master's answers arrive here.
    ASSERT_TRUE(requester.open(mailslotPath(REMOTE_ANSWER_INBOX)));
  }
  void TearDown() override {
    // The inboxes are closed and the loop runs for 20 ms so pending events are handled before the
    // sink and the folder go.
    master.bridge.disconnect();
    requester.close();
    loop.runUntil([] { return false; }, 20);
    setLogSink(nullptr);
    setMailslotFolder(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  // Sends one command to the program's inbox and returns the answer.
  std::string ask(const std::string& command) {
    // A nonzero send result means the command was not sent.
    if (sender.send(REMOTE_COMMAND_INBOX, command.data(), command.size())) return "(not sent)";
    std::string answer;
    bool got = false;  // the loop may ask the predicate again after it held
    // got latches the first take, because a second take would find nothing and make the predicate
    // false. The marker strings make a failed wait show in the comparison.
    if (!loop.runUntil([&] { return got || (got = requester.take(answer)); }, kWaitMs)) return "(no answer)";
    return answer;
  }

  std::string base;
  Tevent_loop_posix loop;
  Tlog_capture sink;  // installed while the fixture exists
  Tfake_master master;
  Tanswer_inbox requester;
  Tipc_mail_resource sender;  // the requester's sending side (no inbox)
};

TEST_F(RemoteCommandsTest, KnownCommandsAreMatchedWholeAndWithoutRegardToCase) {
  struct Case {
    const char* command;
    const char* logLine;  // "" for an unknown command
    int statusStarts;
    int healthStarts;
  };
  // The known texts differ from each other only in case. The unknown ones each differ by a blank,
  // a line end, a missing letter or an extra suffix.
  const Case cases[] = {
      {"{\"command\":\"get_command_status\"}", "COMMAND :get_command_status", 0, 0},
      {"{\"COMMAND\":\"Get_Command_Status\"}", "COMMAND :get_command_status", 0, 0},
      {"{\"command\":\"start_get_status\"}", "COMMAND :start_get_status", 1, 0},
      {"{\"command\":\"START_GET_HEALTH\"}", "COMMAND :start_get_health", 0, 1},
      {"{\"command\": \"get_command_status\"}", "", 0, 0},   // blank after the colon
      {" {\"command\":\"get_command_status\"}", "", 0, 0},   // leading blank
      {"{\"command\":\"get_command_status\"}\n", "", 0, 0},  // trailing line end
      {"{\"command\":\"get_command_statu\"}", "", 0, 0},
      {"{\"command\":\"start_get_health_quiet\"}", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Reset for each case, because an accepted start leaves the fake busy.
    master.busy = false;
    master.statusStarts = master.healthStarts = 0;
    sink.clear();
    const std::string answer = ask(c.command);
    // rfind with position 0 tests that the answer starts with the head.
    ASSERT_EQ(answer.rfind(kHead, 0), 0u) << answer;
    std::map<std::string, std::string> members;
    ASSERT_TRUE(parseJson(answer.substr(kHead.size()), &members)) << answer;
    EXPECT_EQ(members["type"], "answer");
    EXPECT_EQ(master.statusStarts, c.statusStarts);
    EXPECT_EQ(master.healthStarts, c.healthStarts);
    if (c.logLine[0] != '\0') {
      EXPECT_TRUE(sink.contains(c.logLine));
      EXPECT_EQ(members.count("error"), 0u);
    } else {
      // The error member names exactly the text that was received.
      EXPECT_EQ(members["error"], std::string("unknown command '") + c.command + "'");
      EXPECT_FALSE(sink.contains("COMMAND :"));
    }
  }
}

TEST_F(RemoteCommandsTest, AnswersCarryTheStateAndTheComState) {
  struct Case {
    bool busy;
    uint8_t comState;
    const char* answer;
  };
  // Maps the connection state: 2 gives "opened", 0, 3 and 4 give "busy", and 1 and 9 give
  // "closed". busy alone chooses "running" or "ok".
  const Case cases[] = {
      {false, 2, "{\"type\":\"answer\",\"state\":\"ok\",\"com_state\":\"opened\"}"},
      {true, 2, "{\"type\":\"answer\",\"state\":\"running\",\"com_state\":\"opened\"}"},
      {false, 1, "{\"type\":\"answer\",\"state\":\"ok\",\"com_state\":\"closed\"}"},
      {true, 0, "{\"type\":\"answer\",\"state\":\"running\",\"com_state\":\"busy\"}"},
      {true, 3, "{\"type\":\"answer\",\"state\":\"running\",\"com_state\":\"busy\"}"},
      {true, 4, "{\"type\":\"answer\",\"state\":\"running\",\"com_state\":\"busy\"}"},
      {false, 9, "{\"type\":\"answer\",\"state\":\"ok\",\"com_state\":\"closed\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.comState));
    master.busy = c.busy;
    master.comState = c.comState;
    EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"), kHead + c.answer);
  }
}

TEST_F(RemoteCommandsTest, StartedReadSetsItsFlagAndStatusAnswersGiveTheStationId) {
  master.stationValid = true;
  master.stationId = 4711;
  EXPECT_EQ(ask("{\"command\":\"start_get_status\"}"),
            kHead + "{\"type\":\"answer\",\"state\":\"running\",\"com_state\":\"opened\"}");
  EXPECT_TRUE(master.remote.statusRequested());

  // While the read runs the flag stays; the station id is reported.
  EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"),
            kHead + "{\"type\":\"answer\",\"station_id\":\"4711\",\"state\":\"running\",\"com_state\":\"opened\"}");
  EXPECT_TRUE(master.remote.statusRequested());

  // Once idle, the answer still carries the id, then the flags are cleared.
  master.busy = false;
  // The fake is idle, so this answer still carries the id and then clears the flag, and the next
  // answer has no station_id.
  EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"),
            kHead + "{\"type\":\"answer\",\"station_id\":\"4711\",\"state\":\"ok\",\"com_state\":\"opened\"}");
  EXPECT_FALSE(master.remote.statusRequested());
  EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"),
            kHead + "{\"type\":\"answer\",\"state\":\"ok\",\"com_state\":\"opened\"}");

  // No station id without a valid STATION_ID in the status view.
  master.busy = false;
  master.stationValid = false;
  // The start sets the flag again, but with no valid id the answer below has no station_id.
  ask("{\"command\":\"start_get_status\"}");
  EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"),
            kHead + "{\"type\":\"answer\",\"state\":\"running\",\"com_state\":\"opened\"}");

  // Health sets its own flag; a refused start sets none.
  master.busy = false;
  // This idle status answer clears the flag left by the previous start.
  ask("{\"command\":\"get_command_status\"}");
  ask("{\"command\":\"start_get_health\"}");
  EXPECT_TRUE(master.remote.healthRequested());
  EXPECT_FALSE(master.remote.statusRequested());
  master.busy = false;
  ask("{\"command\":\"get_command_status\"}");
  master.refuseStarts = true;
  // A refused start leaves busy false and sets no flag, so the state stays "ok".
  EXPECT_EQ(ask("{\"command\":\"start_get_status\"}"),
            kHead + "{\"type\":\"answer\",\"state\":\"ok\",\"com_state\":\"opened\"}");
  ask("{\"command\":\"start_get_health\"}");
  EXPECT_FALSE(master.remote.statusRequested());
  EXPECT_FALSE(master.remote.healthRequested());
}

TEST_F(RemoteCommandsTest, DumpsAreDeliveredOnce) {
  const uint8_t acq[] = {0x41, 0x0F, 0x00};
  const uint8_t gsm[] = {0xAB, 0x01};
  // Two appends concatenate: 0x41 0x0F, then 0x00, give "0x410F00".
  master.remote.appendAcqDump(acq, 2);
  master.remote.appendAcqDump(acq + 2, 1);
  master.remote.appendGsmDump(gsm, sizeof(gsm));
  EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"),
            kHead +
                "{\"type\":\"answer\",\"acq_dump\":\"0x410F00\",\"gsm_dump\":\"0xAB01\",\"state\":\"ok\","
                "\"com_state\":\"opened\"}");
  EXPECT_EQ(ask("{\"command\":\"get_command_status\"}"),
            kHead + "{\"type\":\"answer\",\"state\":\"ok\",\"com_state\":\"opened\"}");
  // Any answer delivers them, an unknown command's too.
  master.remote.appendGsmDump(gsm, 1);
  // The unknown command "x" still delivers the dump, and the dump comes before the error member.
  EXPECT_EQ(ask("x"), kHead +
                          "{\"type\":\"answer\",\"gsm_dump\":\"0xAB\",\"error\":\"unknown command 'x'\","
                          "\"state\":\"ok\",\"com_state\":\"opened\"}");
  EXPECT_EQ(master.remote.gsmDumpLength(), 0u);

  // A full dump makes an answer far longer than any command.
  const std::vector<uint8_t> big(REMOTE_DUMP_SIZE - 1, 0x5A);
  master.remote.appendAcqDump(big.data(), big.size());
  std::map<std::string, std::string> members;
  const std::string answer = ask("{\"command\":\"get_command_status\"}");
  ASSERT_TRUE(parseJson(answer.substr(kHead.size()), &members)) << answer;
  std::string hex = "0x";
  for (size_t i = 0; i < big.size(); ++i) hex += "5A";
  EXPECT_EQ(members["acq_dump"], hex);
}

TEST_F(RemoteCommandsTest, UnknownCommandTextIsEscapedInTheAnswer) {
  struct Case {
    const char* label;
    std::string message;
    std::string named;  // the text the error member names
  };
  // The cases are quotes and backslashes, control bytes, invalid UTF-8 coming back as the listed
  // UTF-8 sequences, a NUL ending the text early, and a message of IPC_MAIL_MAX_SIZE quotes, each
  // escaped.
  const Case cases[] = {
      {"quotes and backslashes", "{\"command\":\"a\\\"b\"}", "{\"command\":\"a\\\"b\"}"},
      {"control characters", std::string("a\tb\nc\x01\x1f", 7), std::string("a\tb\nc\x01\x1f", 7)},
      {"invalid utf-8", "\xff\xfe", "\xc3\xbf\xc3\xbe"},
      {"NUL ends the text", std::string("abc\0def", 7), "abc"},
      {"whole inbox message", std::string(IPC_MAIL_MAX_SIZE, '"'), std::string(IPC_MAIL_MAX_SIZE, '"')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string answer = ask(c.message);
    ASSERT_EQ(answer.rfind(kHead, 0), 0u) << answer;
    std::map<std::string, std::string> members;
    ASSERT_TRUE(parseJson(answer.substr(kHead.size()), &members)) << answer;
    EXPECT_EQ(members["error"], "unknown command '" + c.named + "'");
    EXPECT_EQ(members["state"], "ok");
    EXPECT_EQ(members["com_state"], "opened");
  }
}

TEST_F(RemoteCommandsTest, KnownCommandFollowedByItsCTerminatorIsKnown) {
  const std::string command = "{\"command\":\"start_get_status\"}";
  // size() + 1 sends the NUL as well. handleMessage cuts there, so the command is still recognised
  // and starts one read.
  ask(std::string(command.c_str(), command.size() + 1));
  EXPECT_EQ(master.statusStarts, 1);
}

// The bound of the dumps, and a message longer than the inbox allows, need no
// inbox.
TEST(RemoteCommandsLimitsTest, DumpThatWouldReachItsSizeIsEmptied) {
  Tremote_commands remote;
  std::vector<uint8_t> bytes(REMOTE_DUMP_SIZE + 1, 0x55);
  remote.appendAcqDump(bytes.data(), REMOTE_DUMP_SIZE - 1);
  EXPECT_EQ(remote.acqDumpLength(), REMOTE_DUMP_SIZE - 1);
  // 999 + 1 = 1000 reaches REMOTE_DUMP_SIZE, so the dump is emptied.
  remote.appendAcqDump(bytes.data(), 1);  // would make 1000
  EXPECT_EQ(remote.acqDumpLength(), 0u);
  // 1001 bytes reach the size on their own, so nothing is kept.
  remote.appendGsmDump(bytes.data(), REMOTE_DUMP_SIZE + 1);
  EXPECT_EQ(remote.gsmDumpLength(), 0u);
  remote.appendGsmDump(nullptr, 5);
  EXPECT_EQ(remote.gsmDumpLength(), 0u);
}

TEST(RemoteCommandsLimitsTest, LongerMessageIsReadOnlyUpToTheInboxSize) {
  class Tidle_host : public Tremote_command_host {
   public:
    bool remoteBusy() override { return false; }
    uint8_t remoteComState() override { return 1; }
    bool remoteStartGetStatus() override { return true; }
    bool remoteStartGetHealthQuiet() override { return true; }
    bool remoteStationId(int32_t&) override { return false; }
  } host;
  Tremote_commands remote;
  // 256 'a' plus "TAIL" makes 260 bytes, and the text is cut to the first 256.
  std::string message(REMOTE_COMMAND_MAX, 'a');
  message += "TAIL";
  Tmy_string answer;
  remote.handleMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size(), host, answer);
  const std::string text(answer.data(), answer.length());
  EXPECT_EQ(text.find("TAIL"), std::string::npos);
  std::map<std::string, std::string> members;
  ASSERT_TRUE(parseJson(text.substr(kHead.size()), &members));
  EXPECT_EQ(members["error"], "unknown command '" + std::string(REMOTE_COMMAND_MAX, 'a') + "'");

  // Null data counts as empty whatever the length, so the error names '' and state 1 gives
  // "closed".
  remote.handleMessage(nullptr, 10, host, answer);
  EXPECT_EQ(std::string(answer.data(), answer.length()),
            kHead + "{\"type\":\"answer\",\"error\":\"unknown command ''\",\"state\":\"ok\",\"com_state\":\"closed\"}");
}

}  // namespace

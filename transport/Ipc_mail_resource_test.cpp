/*
 * Tests for the mailslot resource on POSIX, driven through Tevent_loop_posix. Each fixture test
 * gets a fresh mkdtemp folder whose "slots" subfolder is chosen with setMailslotFolder().
 * Tmail_owner records every event code and copies each message. waitFor() runs the loop until a
 * condition holds or kWaitMs pass, and settle() runs it for a fixed time so that events which must
 * not come would show up. The checks read the socket files directly to confirm modes, removal and
 * refusal.
 */
#include "transport/Ipc_mail_resource.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "transport/Ipc_mail_resource_posix.h"

namespace {

constexpr int64_t kWaitMs = 5000;  // bound of every wait for an event that must come

// Owner of a mailslot resource: records the codes and the messages, and
// releases each message unless asked to hold it.
class Tmail_owner : public TeventResource {
 public:
  // Every code received, in arrival order, including those from the resource's own sends.
  std::vector<int> codes;
  std::vector<std::string> messages;
  bool holdMessages = false;  // do not call rxDone() on arrival

  // The message is copied before rxDone(), because rxDone() lets the reader overwrite the buffer
  // with the next datagram.
  void OnNotification(TeventResource* source, uint8_t code) override {
    codes.push_back(code);
    // Sources that are not mail resources only have their code recorded.
    auto* mail = dynamic_cast<Tipc_mail_resource*>(source);
    if (mail != nullptr && code == IPC_MAIL_DATA_ARRIVAL) {
      messages.emplace_back(reinterpret_cast<const char*>(mail->rxData()), mail->rxLength());
      if (!holdMessages) mail->rxDone();
    }
  }
  // Number of times code arrived; has() is true for one or more.
  int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  bool has(int code) const { return count(code) > 0; }
};

// Mode bits of a path, or -1 when it does not exist; the file type in *type.
int modeOf(const std::string& path, mode_t* type = nullptr) {
  // lstat() reports a link as itself; -1 tells a missing path apart from mode 0.
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return -1;
  if (type != nullptr) *type = st.st_mode & S_IFMT;
  return static_cast<int>(st.st_mode & 0777);
}

// Sends one raw datagram (any length, 0 included) to the inbox `name`.
bool sendRaw(const std::string& name, const std::string& bytes) {
  // Skips send()'s checks, so empty and oversized datagrams reach the inbox as they are.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = mailslotPath(name.c_str());
  if (path.empty()) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool ok = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                         sizeof(address)) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

class IpcMailTest : public ::testing::Test {
 protected:
  // The slots folder is not created here, so the first connect() exercises prepareFolder()'s
  // creation path.
  void SetUp() override {
    char pattern[] = "/tmp/lumeda-mail-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    folder = base + "/slots";  // created by the first connect
    setMailslotFolder(folder.c_str());
    mail.attach(&owner);
  }
  void TearDown() override {
    // Disconnecting first lets the reader remove its socket file before the tree is deleted. The
    // folder choice is process-wide, so it is reset for later tests.
    mail.disconnect();
    setMailslotFolder(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  bool waitFor(const std::function<bool()>& done, int64_t timeoutMs = kWaitMs) { return loop.runUntil(done, timeoutMs); }
  // The condition is never true, so the loop runs the full ms and delivers whatever was posted
  // meanwhile.
  void settle(int64_t ms) { loop.runUntil([] { return false; }, ms); }
  // Connects the inbox and waits for IPC_MAIL_CONNECTED.
  void open(const char* name) {
    ASSERT_EQ(mail.connect(name), 0u);
    ASSERT_TRUE(waitFor([&] { return owner.has(IPC_MAIL_CONNECTED); }));
    // Cleared so later checks see only codes that came after IPC_MAIL_CONNECTED.
    owner.codes.clear();
  }

  std::string base;
  std::string folder;
  Tevent_loop_posix loop;
  Tmail_owner owner;
  Tipc_mail_resource mail;
};

TEST(MailslotPathTest, NamesAFileInTheFolderAndRefusesUnsafeNames) {
  // This test runs outside the fixture and sets the folder itself; a 120-character name cannot fit
  // in a socket address.
  setMailslotFolder("/run/test-slots");
  EXPECT_EQ(mailslotFolder(), "/run/test-slots");
  EXPECT_EQ(mailslotPath("LUMEDA_BRIDGE"), "/run/test-slots/LUMEDA_BRIDGE");
  const std::string tooLong(120, 'x');
  for (const char* name : {static_cast<const char*>(nullptr), "", ".", "..", "../escape", "a/b", tooLong.c_str()}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(mailslotPath(name), "");
  }
  setMailslotFolder(nullptr);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // The expected default follows the same rule as mailslotFolder(), so the test holds whether or
  // not XDG_RUNTIME_DIR is set.
  const std::string expected = (runtime != nullptr && runtime[0] != '\0')
                                   ? std::string(runtime) + "/lumeda-mailslots"
                                   : "/tmp/lumeda-mailslots-" + std::to_string(geteuid());
  EXPECT_EQ(mailslotFolder(), expected);
}

TEST_F(IpcMailTest, ConnectReportsBadNamesAsBits) {
  const std::string tooLong(120, 'x');
  struct Case {
    const char* name;
    uint32_t expected;
  };
  // Only null fails the name check; the other names pass it, but mailslotPath() returns "" for
  // them, giving IPC_MAIL_CONNECT_CREATE_FAILED. No reader starts, so no event may arrive.
  const Case cases[] = {
      {nullptr, IPC_MAIL_CONNECT_NO_NAME}, {"", IPC_MAIL_CONNECT_CREATE_FAILED},
      {"..", IPC_MAIL_CONNECT_CREATE_FAILED}, {"a/b", IPC_MAIL_CONNECT_CREATE_FAILED},
      {tooLong.c_str(), IPC_MAIL_CONNECT_CREATE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(mail.connect(c.name), c.expected);
    EXPECT_FALSE(mail.isConnected());
  }
  settle(20);
  EXPECT_TRUE(owner.codes.empty());
}

TEST_F(IpcMailTest, InboxIsPrivateToTheUser) {
  open("INBOX");
  mode_t type = 0;
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(mailslotPath("INBOX"), &type), 0600);
  EXPECT_EQ(type, static_cast<mode_t>(S_IFSOCK));
}

TEST_F(IpcMailTest, RefusesAFolderThatIsNotAPlainFolderOfTheUser) {
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  // The folder path becomes a link to a real folder of the same user. lstat() sees the link, so
  // connect fails and nothing is created in the target.
  ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
  EXPECT_EQ(mail.connect("INBOX"), IPC_MAIL_CONNECT_CREATE_FAILED);
  EXPECT_EQ(modeOf(elsewhere + "/INBOX"), -1);
}

TEST_F(IpcMailTest, SendsToAnInboxAndReportsMissingOnes) {
  open("INBOX");
  const std::string text = "{\"cmd\":\"status\"}";
  // send() returns false on success.
  EXPECT_FALSE(mail.send("INBOX", text.data(), text.size()));
  ASSERT_TRUE(waitFor([&] { return owner.messages.size() == 1; }));
  EXPECT_EQ(owner.messages[0], text);

  struct Case {
    const char* what;
    const char* target;
    const void* data;
    size_t length;
  };
  // Each case must post exactly one IPC_MAIL_TX_ERROR. "NOBODY" fails at connect because no socket
  // file exists. The others fail send()'s own checks.
  const Case cases[] = {
      {"no such inbox", "NOBODY", text.data(), text.size()},
      {"null target", nullptr, text.data(), text.size()},
      {"unsafe target", "../INBOX", text.data(), text.size()},
      {"null data", "INBOX", nullptr, 4},
      {"empty message", "INBOX", text.data(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner.codes.clear();
    EXPECT_TRUE(mail.send(c.target, c.data, c.length));
    ASSERT_TRUE(waitFor([&] { return !owner.codes.empty(); }));
    EXPECT_EQ(owner.codes, std::vector<int>{IPC_MAIL_TX_ERROR});
  }
  // None of the failing cases may have produced a message.
  EXPECT_EQ(owner.messages.size(), 1u);
}

TEST_F(IpcMailTest, DeliversOneMessageAtATime) {
  open("INBOX");
  // While the first message is held, the second stays in the kernel queue; settle(200) confirms no
  // second arrival before rxDone().
  owner.holdMessages = true;
  ASSERT_FALSE(mail.send("INBOX", "first", 5));
  ASSERT_FALSE(mail.send("INBOX", "second", 6));
  ASSERT_TRUE(waitFor([&] { return owner.messages.size() == 1; }));
  settle(200);
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0], "first");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mail.rxData()), mail.rxLength()), "first");
  mail.rxDone();
  ASSERT_TRUE(waitFor([&] { return owner.messages.size() == 2; }));
  EXPECT_EQ(owner.messages[1], "second");
  // IPC_MAIL_DATA_SENT comes from this same resource for each of its two sends.
  EXPECT_EQ(owner.count(IPC_MAIL_DATA_SENT), 2);
  EXPECT_EQ(owner.count(IPC_MAIL_DATA_ARRIVAL), 2);
}

// Messages the inbox cannot hand over (longer than its buffer, or empty) are
// dropped and the inbox goes on reading.
TEST_F(IpcMailTest, DropsUnusableMessagesAndKeepsReading) {
  Tlog_capture sink;
  open("INBOX");
  const std::string full(IPC_MAIL_MAX_SIZE, 'f');
  // Of the four datagrams, IPC_MAIL_MAX_SIZE+1 and 5000 bytes are dropped with a warning each. The
  // empty one is skipped with no log line. Only the one of exactly IPC_MAIL_MAX_SIZE bytes is
  // delivered, so two warnings are expected.
  ASSERT_TRUE(sendRaw("INBOX", std::string(IPC_MAIL_MAX_SIZE + 1, 'x')));
  ASSERT_TRUE(sendRaw("INBOX", ""));
  ASSERT_TRUE(sendRaw("INBOX", std::string(5000, 'y')));
  ASSERT_TRUE(sendRaw("INBOX", full));
  ASSERT_TRUE(waitFor([&] { return !owner.messages.empty(); }));
  settle(50);
  setLogSink(nullptr);
  EXPECT_EQ(owner.messages, std::vector<std::string>{full});
  // The drops must not end the reader.
  EXPECT_TRUE(mail.isConnected());
  const std::vector<std::string> lines = sink.lines();
  const auto dropped = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("WARNING : mailslot ", 0) == 0 && l.find("dropped") != std::string::npos;
  });
  EXPECT_EQ(dropped, 2);
}

TEST_F(IpcMailTest, KeepsOnlyShortNamesButCreatesTheInboxWithTheFullName) {
  // The lengths 31 and 32 fall on either side of the length inboxName() keeps; the socket file
  // always uses the full name.
  const std::string name31(31, 'n');
  const std::string name32(32, 'm');
  open(name31.c_str());
  EXPECT_STREQ(mail.inboxName(), name31.c_str());
  // open() again goes through connect(), which first closes the 31-character inbox.
  open(name32.c_str());
  EXPECT_STREQ(mail.inboxName(), "");
  EXPECT_EQ(modeOf(mailslotPath(name32.c_str())), 0600);
  EXPECT_EQ(modeOf(mailslotPath(name31.c_str())), -1);  // the earlier inbox was closed and removed
  ASSERT_FALSE(mail.send(name32.c_str(), "hi", 2));
  EXPECT_TRUE(waitFor([&] { return owner.messages.size() == 1; }));
}

TEST_F(IpcMailTest, ConnectingAgainClosesTheOpenInboxFirst) {
  open("FIRST");
  ASSERT_EQ(mail.connect("SECOND"), 0u);
  ASSERT_TRUE(waitFor([&] { return owner.has(IPC_MAIL_CONNECTED); }));
  // connect() joins the old reader before starting the new one, so IPC_MAIL_DISCONNECTED always
  // comes before IPC_MAIL_CONNECTED.
  EXPECT_EQ(owner.codes, (std::vector<int>{IPC_MAIL_DISCONNECTED, IPC_MAIL_CONNECTED}));
  EXPECT_EQ(modeOf(mailslotPath("FIRST")), -1);
  EXPECT_TRUE(mail.isConnected());
}

TEST_F(IpcMailTest, DisconnectEndsTheReaderAndRemovesTheInbox) {
  open("INBOX");
  mail.disconnect();
  EXPECT_FALSE(mail.isConnected());
  ASSERT_TRUE(waitFor([&] { return owner.has(IPC_MAIL_DISCONNECTED); }));
  EXPECT_EQ(modeOf(mailslotPath("INBOX")), -1);
  // The second call finds no joinable reader and posts nothing, so exactly one
  // IPC_MAIL_DISCONNECTED is counted.
  mail.disconnect();  // nothing left to end
  settle(20);
  EXPECT_EQ(owner.count(IPC_MAIL_DISCONNECTED), 1);
  // With the file removed, sending to the old name fails and returns true.
  EXPECT_TRUE(mail.send("INBOX", "late", 4));
}

TEST_F(IpcMailTest, DestroyingTheResourceEndsItsReader) {
  auto other = std::make_unique<Tipc_mail_resource>();
  ASSERT_EQ(other->connect("OTHER"), 0u);
  EXPECT_TRUE(other->isConnected());
  // The destructor joins the reader, which removes the file before reset() returns; no loop run is
  // needed.
  other.reset();
  EXPECT_EQ(modeOf(mailslotPath("OTHER")), -1);
}

TEST_F(IpcMailTest, ReplacesAStaleInboxButNeverALiveOneOrAnotherFile) {
  // A socket file left by a program that ended without removing it.
  open("INBOX");
  mail.disconnect();
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = mailslotPath("STALE");
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
  }
  open("STALE");
  ASSERT_FALSE(mail.send("STALE", "ok", 2));
  ASSERT_TRUE(waitFor([&] { return owner.messages.size() == 1; }));

  // A live inbox of the same name belongs to somebody else.
  Tipc_mail_resource rival;
  // The probe connect to the live inbox succeeds, so the rival is refused and the first inbox
  // still receives.
  EXPECT_EQ(rival.connect("STALE"), IPC_MAIL_CONNECT_CREATE_FAILED);
  ASSERT_FALSE(mail.send("STALE", "still mine", 10));
  ASSERT_TRUE(waitFor([&] { return owner.messages.size() == 2; }));

  // A file that is not a socket is left alone.
  const std::string plain = mailslotPath("PLAIN");
  // A regular file at an inbox path is never replaced: it is not a socket.
  FILE* file = fopen(plain.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(rival.connect("PLAIN"), IPC_MAIL_CONNECT_CREATE_FAILED);
  mode_t type = 0;
  modeOf(plain, &type);
  EXPECT_EQ(type, static_cast<mode_t>(S_IFREG));
}

}  // namespace

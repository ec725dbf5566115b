#include "transport/Tcp_connection.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "transport/Lib_socket.h"
#include "transport/Tcp_full_listener.h"
#include "transport/Tcp_connection_posix.h"
#include "transport/Tcp_server.h"

namespace {

constexpr int64_t kWaitMs = 5000;  // bound of every wait for an event that must come

// Owner of a connection or server: records the codes it is told and the
// bytes that arrived, releasing each arrival unless asked to hold it.
class Trecorder : public TeventResource {
 public:
  std::vector<int> codes;
  std::string received;
  bool holdArrivals = false;  // do not call dataHasBeenRead() on arrival
  std::function<void(uint8_t)> onEvent;

  void OnNotification(TeventResource* source, uint8_t code) override {
    codes.push_back(code);
    auto* connection = dynamic_cast<Ttcp_connection*>(source);
    if (connection != nullptr && code == TCP_CONNECTION_DATA_ARRIVAL) {
      received.append(reinterpret_cast<const char*>(connection->rxData()), connection->rxLength());
      if (!holdArrivals) connection->dataHasBeenRead();
    }
    if (onEvent) onEvent(code);
  }
  int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  bool has(int code) const { return count(code) > 0; }
};

// A plain loopback socket bound to a free port; listening unless asked not
// to (a bound socket that does not listen refuses connections).
class Tplain_listener {
 public:
  explicit Tplain_listener(bool listening = true, int backlog = 4) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, backlog), 0);
    }
    port_ = socketLocalPort(fd_);
  }
  ~Tplain_listener() { close(fd_); }
  int port() const { return port_; }
  // The next connection, or -1 after timeoutMs.
  int acceptOne(int timeoutMs = kWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The sockets this process holds open.
int openSockets() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (struct dirent* e = readdir(d)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) ++n;
    }
    closedir(d);
  }
  return n;
}

class TcpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.attach(&clientOwner);
    client.set("name", "client");
  }

  bool waitFor(const std::function<bool()>& done, int64_t timeoutMs = kWaitMs) { return loop.runUntil(done, timeoutMs); }
  // Runs the loop for ms milliseconds whatever happens.
  void settle(int64_t ms) { loop.runUntil([] { return false; }, ms); }

  Tsocket_lib socketLib;
  Tevent_loop_posix loop;
  Trecorder clientOwner;
  Ttcp_connection client;
};

// A server with one accepted connection on the far side of `client`.
class TcpPairTest : public TcpConnectionTest {
 protected:
  void SetUp() override {
    TcpConnectionTest::SetUp();
    server.attach(&serverOwner);
    peer.attach(&peerOwner);
    serverOwner.onEvent = [this](uint8_t code) {
      if (code == TCP_SERVER_NEW_CONNECTION) server.acceptInto(&peer);
    };
    ASSERT_EQ(server.listen(0), 0u);
    ASSERT_NE(server.localPort(), 0);
    ASSERT_FALSE(client.connect("127.0.0.1", server.localPort()));
    ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED) && peerOwner.has(TCP_CONNECTION_CONNECTED); }));
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(peer.isConnected());
  }

  Trecorder serverOwner;
  Trecorder peerOwner;
  Ttcp_server server;
  Ttcp_connection peer;
};

TEST_F(TcpPairTest, CarriesDataBothWaysAndCloseIsReportedOnEachSide) {
  const std::string hello = "hello device";
  ASSERT_FALSE(client.sendData(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
  ASSERT_TRUE(waitFor([&] { return peerOwner.received == hello && clientOwner.has(TCP_CONNECTION_DATA_SENT); }));

  const std::string answer = "answer";
  ASSERT_FALSE(peer.sendData(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
  ASSERT_TRUE(waitFor([&] { return clientOwner.received == answer; }));

  // Closing here: this side sees DISCONNECTED only; the peer sees the end
  // of the stream, then its own close.
  client.disconnect();
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DISCONNECTED) && peerOwner.has(TCP_CONNECTION_DISCONNECTED); }));
  EXPECT_EQ(clientOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_DATA_SENT,
                                                  TCP_CONNECTION_DATA_ARRIVAL, TCP_CONNECTION_DISCONNECTED}));
  EXPECT_EQ(peerOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_DATA_ARRIVAL,
                                                TCP_CONNECTION_DATA_SENT, TCP_CONNECTION_RX_END,
                                                TCP_CONNECTION_DISCONNECTED}));
  EXPECT_EQ(client.state(), TCP_STATE_IDLE);
  EXPECT_EQ(peer.state(), TCP_STATE_IDLE);
}

TEST_F(TcpPairTest, ConnectWhileConnectedIsAnErrorAndKeepsTheLink) {
  EXPECT_TRUE(client.connect("127.0.0.1", server.localPort()));
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_ERROR); }));
  settle(100);
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(serverOwner.count(TCP_SERVER_NEW_CONNECTION), 1);
  const std::string text = "still here";
  ASSERT_FALSE(client.sendData(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(waitFor([&] { return peerOwner.received == text; }));
}

TEST_F(TcpPairTest, TraceLinesFollowTheVerboseBits) {
  Tlog_capture sink;
  peer.verbose = TCP_VERBOSE_TRACE;
  client.verbose = TCP_VERBOSE_TRACE | TCP_VERBOSE_REJECT;
  client.connect("127.0.0.1", server.localPort());  // refused: already connected, and takes the verbose word
  client.sendData(nullptr, 3);
  const std::string text = "AB";
  client.sendData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DATA_SENT) && clientOwner.count(TCP_CONNECTION_ERROR) == 2; }));
  settle(50);
  setLogSink(nullptr);
  EXPECT_TRUE(sink.contains("connect(127.0.0.1, " + std::to_string(server.localPort()) + ")"));
  EXPECT_TRUE(sink.contains("********* TCP TX  **** 2 @"));
  EXPECT_TRUE(sink.contains("41 42 "));  // the hex dump of "AB"
  EXPECT_TRUE(sink.contains("Ttcp_connection_posix::sendData 0 3 0"));
}

TEST_F(TcpPairTest, DestroyingAConnectedConnectionClosesItWithoutWaiting) {
  auto doomed = std::make_unique<Ttcp_connection>();
  Trecorder doomedOwner;
  doomed->attach(&doomedOwner);
  ASSERT_FALSE(doomed->connect("127.0.0.1", server.localPort()));
  ASSERT_TRUE(waitFor([&] { return doomedOwner.has(TCP_CONNECTION_CONNECTED); }));
  const auto start = std::chrono::steady_clock::now();
  doomed.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Requests that are refused at once: each returns true and posts one
// TCP_CONNECTION_ERROR, and the connection stays idle.
TEST_F(TcpConnectionTest, RefusesBadRequestsWithAnError) {
  const std::string longHost(TCP_CONNECTION_HOST_MAX + 1, 'a');
  const uint8_t byte = 0x55;
  struct Case {
    const char* what;
    std::function<bool()> call;
    const char* reason;  // lastError() afterwards (null: not a connect)
  };
  const Case cases[] = {
      {"send before any connect", [&] { return client.sendData(&byte, 1); }, nullptr},
      {"null host", [&] { return client.connect(nullptr, 80); }, "no host given"},
      {"host too long", [&] { return client.connect(longHost.c_str(), 80); }, "host name too long"},
      {"port 0", [&] { return client.connect("127.0.0.1", 0); }, "TCP port 0 is outside 1..65535"},
      {"port above 65535", [&] { return client.connect("127.0.0.1", 65536); }, "TCP port 65536 is outside 1..65535"},
      {"negative port", [&] { return client.connect("127.0.0.1", -1); }, "TCP port -1 is outside 1..65535"},
      {"adopting no socket", [&] { return client.connect_accept(-1); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clientOwner.codes.clear();
    EXPECT_TRUE(c.call());
    ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_ERROR); }));
    settle(20);
    EXPECT_EQ(clientOwner.codes, std::vector<int>{TCP_CONNECTION_ERROR});
    EXPECT_EQ(client.state(), TCP_STATE_IDLE);
    if (c.reason != nullptr) {
      EXPECT_EQ(client.lastError(), c.reason);
    }
  }
}

// Connects that fail give TCP_CONNECTION_ERROR only, leave the connection
// idle, and a later connect works.
TEST_F(TcpConnectionTest, FailedConnectsGiveAnErrorAndLeaveTheConnectionReusable) {
  Tplain_listener closedPort(false);
  struct Case {
    const char* what;
    std::string host;
    int port;
    std::string reason;  // the start of lastError() (the resolver's words vary)
  };
  const std::string refused = "127.0.0.1:" + std::to_string(closedPort.port());
  const Case cases[] = {
      {"refused", "127.0.0.1", closedPort.port(), refused + " refused the connection (Connection refused)"},
      {"unresolvable name", "no-such-host.invalid", 80, "host \"no-such-host.invalid\" not found ("},
      {"not an address", "999.1.2.3", 80, "host \"999.1.2.3\" not found ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clientOwner.codes.clear();
    EXPECT_FALSE(client.connect(c.host.c_str(), c.port));
    ASSERT_TRUE(waitFor([&] { return !clientOwner.codes.empty(); }, Ttcp_connection_posix::kConnectLimitMs + 5000));
    settle(20);
    EXPECT_EQ(clientOwner.codes, std::vector<int>{TCP_CONNECTION_ERROR});
    EXPECT_EQ(client.state(), TCP_STATE_IDLE);
    EXPECT_EQ(client.lastError().rfind(c.reason, 0), 0u) << client.lastError();
  }
  Tplain_listener open;
  clientOwner.codes.clear();
  ASSERT_FALSE(client.connect("127.0.0.1", open.port()));
  EXPECT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));
  EXPECT_EQ(client.lastError(), "");
}

// A send accepted while connecting is carried out once connected; when the
// connect fails, it ends with an error and does not block later sends.
TEST_F(TcpConnectionTest, SendAskedWhileConnectingEndsEitherWay) {
  Tplain_listener closedPort(false);
  const std::string first = "first";
  ASSERT_FALSE(client.connect("127.0.0.1", closedPort.port()));
  ASSERT_FALSE(client.sendData(reinterpret_cast<const uint8_t*>(first.data()), first.size()));
  ASSERT_TRUE(waitFor([&] { return clientOwner.count(TCP_CONNECTION_ERROR) == 2; }));

  Tplain_listener open;
  clientOwner.codes.clear();
  const std::string second = "second";
  ASSERT_FALSE(client.connect("127.0.0.1", open.port()));
  ASSERT_FALSE(client.sendData(reinterpret_cast<const uint8_t*>(second.data()), second.size()));
  const int peer = open.acceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DATA_SENT); }));
  EXPECT_EQ(clientOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_DATA_SENT}));
  char buffer[16] = {};
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), static_cast<ssize_t>(second.size()));
  EXPECT_EQ(std::string(buffer), second);
  close(peer);
}

// However much the peer sends, one arrival is announced at a time; nothing
// is lost or reordered.
TEST_F(TcpConnectionTest, OneArrivalAtATimeUntilTheDataHasBeenRead) {
  Tplain_listener listener;
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent += static_cast<char>('a' + i % 26);
  clientOwner.holdArrivals = true;
  ASSERT_FALSE(client.connect("127.0.0.1", listener.port()));
  const int peer = listener.acceptOne();
  ASSERT_GE(peer, 0);
  std::thread talker([&] {
    for (size_t offset = 0; offset < sent.size(); offset += 500) {
      ::send(peer, sent.data() + offset, std::min<size_t>(500, sent.size() - offset), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DATA_ARRIVAL); }));
  talker.join();
  settle(200);  // everything has been sent meanwhile
  EXPECT_EQ(clientOwner.count(TCP_CONNECTION_DATA_ARRIVAL), 1);
  EXPECT_GT(client.rxLength(), 0u);
  EXPECT_LE(client.rxLength(), TCP_CONNECTION_RX_SIZE);

  clientOwner.holdArrivals = false;
  client.dataHasBeenRead();
  ASSERT_TRUE(waitFor([&] { return clientOwner.received.size() == sent.size(); }));
  EXPECT_EQ(clientOwner.received, sent);
  EXPECT_GE(clientOwner.count(TCP_CONNECTION_DATA_ARRIVAL), 3);  // 3000 bytes need at least three chunks
  close(peer);
  EXPECT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DISCONNECTED); }));
}

TEST_F(TcpConnectionTest, PeerClosingGivesRxEndThenDisconnectedAndAllowsAReconnect) {
  Tplain_listener listener;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clientOwner.codes.clear();
    ASSERT_FALSE(client.connect("127.0.0.1", listener.port()));
    const int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));
    close(peer);
    ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DISCONNECTED); }));
    EXPECT_EQ(clientOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_RX_END,
                                                    TCP_CONNECTION_DISCONNECTED}));
    EXPECT_EQ(client.state(), TCP_STATE_IDLE);
  }
}

// A send larger than the system takes at once arrives whole, in order, even
// when the peer starts reading late and reads in small pieces.
TEST_F(TcpConnectionTest, LargeSendArrivesWhole) {
  Tplain_listener listener;
  std::vector<uint8_t> data(4 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7919) >> 8);
  ASSERT_FALSE(client.connect("127.0.0.1", listener.port()));
  const int peer = listener.acceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));

  // A send that stops short must fail the test, not hang it.
  const timeval limit{5, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint8_t buffer[4096];
    while (got.size() < data.size()) {
      const size_t want = got.size() < 65536 ? 100 : sizeof(buffer);  // slow at first
      const ssize_t n = recv(peer, buffer, want, 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
  });
  ASSERT_FALSE(client.sendData(data.data(), data.size()));
  EXPECT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DATA_SENT) || clientOwner.has(TCP_CONNECTION_ERROR); }, 30000));
  reader.join();
  EXPECT_EQ(clientOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_DATA_SENT}));
  EXPECT_TRUE(got == data);
  close(peer);
}

// A peer that stops reading cannot hold up closing: the unfinished send is
// given back with an error, then the connection closes.
TEST_F(TcpConnectionTest, DisconnectAbandonsASendToAStalledPeer) {
  Tplain_listener listener;
  std::vector<uint8_t> data(64 * 1024 * 1024, 0xA5);
  ASSERT_FALSE(client.connect("127.0.0.1", listener.port()));
  const int peer = listener.acceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));
  ASSERT_FALSE(client.sendData(data.data(), data.size()));
  settle(300);
  ASSERT_FALSE(clientOwner.has(TCP_CONNECTION_DATA_SENT));  // the kernel cannot hold 64 MB for a silent peer
  client.disconnect();
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DISCONNECTED); }, 2000));
  EXPECT_EQ(clientOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_ERROR,
                                                  TCP_CONNECTION_DISCONNECTED}));
  close(peer);
}

TEST_F(TcpConnectionTest, TerminateEndsTheThreadsAndAConnectStartsThemAgain) {
  auto* worker = dynamic_cast<Ttcp_connection_posix*>(client.worker());
  ASSERT_NE(worker, nullptr);
  EXPECT_FALSE(worker->threadsRunning());  // an unused connection has no threads
  Tplain_listener listener;
  ASSERT_FALSE(client.connect("127.0.0.1", listener.port()));
  const int peer = listener.acceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));
  EXPECT_TRUE(worker->threadsRunning());
  client.terminate();
  EXPECT_FALSE(worker->threadsRunning());
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DISCONNECTED); }));
  close(peer);

  clientOwner.codes.clear();
  ASSERT_FALSE(client.connect("127.0.0.1", listener.port()));
  const int again = listener.acceptOne();
  ASSERT_GE(again, 0);
  EXPECT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));
  close(again);
}

// A connect that gets no answer is cut short by terminate(), with an error
// and no waiting for the time limit. A listener whose backlog is full drops
// new handshakes, so the connect hangs.
TEST_F(TcpConnectionTest, TerminateCutsAConnectShort) {
  Tfull_listener full;
  if (!full.hanging()) GTEST_SKIP() << "this system completes every loopback handshake";
  ASSERT_FALSE(client.connect("127.0.0.1", full.port()));
  settle(300);
  EXPECT_TRUE(clientOwner.codes.empty());
  EXPECT_EQ(client.state(), TCP_STATE_CONNECTING);
  const auto start = std::chrono::steady_clock::now();
  client.terminate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(waitFor([&] { return !clientOwner.codes.empty(); }));
  settle(20);
  EXPECT_EQ(clientOwner.codes, std::vector<int>{TCP_CONNECTION_ERROR});
  EXPECT_EQ(client.state(), TCP_STATE_IDLE);
}

// A disconnect while the connect is under way abandons it: the attempt ends
// with an error, no socket stays open (the connection cannot come up later
// towards the device), and the next connect succeeds.
TEST_F(TcpConnectionTest, DisconnectAbandonsAPendingConnect) {
  Tfull_listener full;
  if (!full.hanging()) GTEST_SKIP() << "this system completes every loopback handshake";
  Tplain_listener open;
  const int socketsBefore = openSockets();
  ASSERT_FALSE(client.connect("127.0.0.1", full.port()));
  settle(300);
  ASSERT_EQ(client.state(), TCP_STATE_CONNECTING);
  client.disconnect();
  ASSERT_TRUE(waitFor([&] { return !clientOwner.codes.empty(); }));
  settle(20);
  EXPECT_EQ(clientOwner.codes, std::vector<int>{TCP_CONNECTION_ERROR});
  EXPECT_EQ(client.state(), TCP_STATE_IDLE);
  EXPECT_EQ(openSockets(), socketsBefore);

  clientOwner.codes.clear();
  ASSERT_FALSE(client.connect("127.0.0.1", open.port()));
  const int peer = open.acceptOne();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_CONNECTED); }));
  EXPECT_EQ(clientOwner.codes, std::vector<int>{TCP_CONNECTION_CONNECTED});
  close(peer);
}

// A disconnect that comes just after the handshake completed, before the
// owner heard of it: whether the connection was abandoned (ERROR) or came up
// and was closed (CONNECTED, DISCONNECTED), it ends idle, the peer sees the
// end of the stream, and the next connect succeeds.
TEST_F(TcpConnectionTest, DisconnectRightAfterTheConnectCompletedLeavesNothingOpen) {
  Tplain_listener open;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    clientOwner.codes.clear();
    ASSERT_FALSE(client.connect("127.0.0.1", open.port()));
    const int peer = open.acceptOne();  // the handshake is done; no event delivered yet
    ASSERT_GE(peer, 0);
    client.disconnect();
    ASSERT_TRUE(waitFor([&] {
      return clientOwner.has(TCP_CONNECTION_ERROR) || clientOwner.has(TCP_CONNECTION_DISCONNECTED);
    }));
    settle(20);
    const std::vector<int> abandoned = {TCP_CONNECTION_ERROR};
    const std::vector<int> closed = {TCP_CONNECTION_CONNECTED, TCP_CONNECTION_DISCONNECTED};
    EXPECT_TRUE(clientOwner.codes == abandoned || clientOwner.codes == closed);
    EXPECT_EQ(client.state(), TCP_STATE_IDLE);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    char byte = 0;
    EXPECT_LE(recv(peer, &byte, 1, 0), 0);  // end of stream (or reset): closed
    close(peer);
  }
}

TEST_F(TcpConnectionTest, EventTextsNameEveryCode) {
  const char* expected[] = {"", "TCP_CONNECTION_CONNECTED", "TCP_CONNECTION_ERROR", "TCP_CONNECTION_DATA_SENT",
                            "TCP_CONNECTION_DATA_ARRIVAL", "TCP_CONNECTION_RX_END", "TCP_CONNECTION_DISCONNECTED", ""};
  for (int code = 0; code < 8; ++code) EXPECT_STREQ(client.eventText(static_cast<uint8_t>(code)), expected[code]);
  Ttcp_server server;
  EXPECT_STREQ(server.eventText(TCP_SERVER_NEW_CONNECTION), "TCP_SERVER_NEW_CONNECTION");
  EXPECT_STREQ(server.eventText(11), "");
  EXPECT_STREQ(server.eventText(TCP_SERVER_ERROR), "TCP_SERVER_ERROR");
  EXPECT_STREQ(server.eventText(TCP_SERVER_CONNECTED), "TCP_SERVER_CONNECTED");
  EXPECT_STREQ(server.eventText(TCP_SERVER_DISCONNECTED), "TCP_SERVER_DISCONNECTED");
}

class TcpServerTest : public TcpConnectionTest {
 protected:
  void SetUp() override {
    TcpConnectionTest::SetUp();
    server.attach(&serverOwner);
  }
  Trecorder serverOwner;
  Ttcp_server server;
};

TEST_F(TcpServerTest, ListenReportsBadRequestsAsBits) {
  Tplain_listener taken;
  struct Case {
    const char* what;
    int port;
    const char* address;
    uint32_t expected;
  };
  const Case cases[] = {
      {"negative port", -1, "127.0.0.1", TCP_SERVER_LISTEN_BAD_PORT},
      {"port above 65535", 65536, "127.0.0.1", TCP_SERVER_LISTEN_BAD_PORT},
      {"host name", 0, "localhost", TCP_SERVER_LISTEN_BAD_ADDRESS},
      {"garbage address", 0, "1.2.3", TCP_SERVER_LISTEN_BAD_ADDRESS},
      {"port in use", taken.port(), "127.0.0.1", TCP_SERVER_LISTEN_BIND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(server.listen(c.port, c.address), c.expected);
    EXPECT_FALSE(server.isListening());
  }
  settle(20);
  EXPECT_TRUE(serverOwner.codes.empty());

  // A host without IPv6 may refuse the socket or the bind.
  ASSERT_EQ(server.listen(0, "::1") & ~(TCP_SERVER_LISTEN_SOCKET | TCP_SERVER_LISTEN_BIND), 0u);
  server.close();
  ASSERT_EQ(server.listen(0), 0u);
  EXPECT_EQ(server.listen(0), TCP_SERVER_LISTEN_BUSY);
  EXPECT_TRUE(server.isListening());
}

TEST_F(TcpServerTest, AnnouncesListeningAndItsEnd) {
  ASSERT_EQ(server.listen(0), 0u);
  ASSERT_TRUE(waitFor([&] { return serverOwner.has(TCP_SERVER_CONNECTED); }));
  server.terminate();
  EXPECT_FALSE(server.isListening());
  EXPECT_EQ(server.localPort(), 0);
  ASSERT_TRUE(waitFor([&] { return serverOwner.has(TCP_SERVER_DISCONNECTED); }));
  server.close();  // closing twice announces nothing more
  settle(20);
  EXPECT_EQ(serverOwner.codes, (std::vector<int>{TCP_SERVER_CONNECTED, TCP_SERVER_DISCONNECTED}));
}

TEST_F(TcpServerTest, AcceptIntoHandsOverOrRefusesPendingConnections) {
  ASSERT_EQ(server.listen(0), 0u);
  Ttcp_connection peer;
  Trecorder peerOwner;
  peer.attach(&peerOwner);

  server.acceptInto(&peer);  // nothing pending: nothing happens
  settle(20);
  EXPECT_TRUE(peerOwner.codes.empty());
  EXPECT_EQ(peer.state(), TCP_STATE_IDLE);

  // Refused with null: the client sees its connection end.
  ASSERT_FALSE(client.connect("127.0.0.1", server.localPort()));
  ASSERT_TRUE(waitFor([&] { return serverOwner.has(TCP_SERVER_NEW_CONNECTION) && clientOwner.has(TCP_CONNECTION_CONNECTED); }));
  EXPECT_EQ(server.pendingCount(), 1u);
  server.acceptInto(nullptr);
  EXPECT_EQ(server.pendingCount(), 0u);
  ASSERT_TRUE(waitFor([&] { return clientOwner.has(TCP_CONNECTION_DISCONNECTED); }));
  EXPECT_TRUE(clientOwner.has(TCP_CONNECTION_RX_END));

  // Handed to a busy connection: refused, and the socket is closed rather
  // than kept open by nobody.
  Ttcp_connection second;
  Trecorder secondOwner;
  second.attach(&secondOwner);
  serverOwner.codes.clear();
  ASSERT_FALSE(second.connect("127.0.0.1", server.localPort()));
  ASSERT_TRUE(waitFor([&] { return serverOwner.has(TCP_SERVER_NEW_CONNECTION) && secondOwner.has(TCP_CONNECTION_CONNECTED); }));
  server.acceptInto(&second);  // `second` is connected already
  ASSERT_TRUE(waitFor([&] { return secondOwner.has(TCP_CONNECTION_DISCONNECTED); }));
  EXPECT_EQ(secondOwner.codes, (std::vector<int>{TCP_CONNECTION_CONNECTED, TCP_CONNECTION_ERROR,
                                                  TCP_CONNECTION_RX_END, TCP_CONNECTION_DISCONNECTED}));
}

TEST_F(TcpServerTest, KeepsABoundedNumberOfPendingConnections) {
  ASSERT_EQ(server.listen(0), 0u);
  std::vector<int> clients;
  for (size_t i = 0; i < TCP_SERVER_PENDING_MAX + 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.localPort());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    clients.push_back(fd);
  }
  waitFor([&] { return serverOwner.count(TCP_SERVER_NEW_CONNECTION) == static_cast<int>(TCP_SERVER_PENDING_MAX); });
  settle(200);
  EXPECT_EQ(server.pendingCount(), TCP_SERVER_PENDING_MAX);
  EXPECT_EQ(serverOwner.count(TCP_SERVER_NEW_CONNECTION), static_cast<int>(TCP_SERVER_PENDING_MAX));
  for (int fd : clients) close(fd);
}

}  // namespace

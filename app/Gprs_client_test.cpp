/*
 * Drives Tgprs_client over real loopback sockets: each test starts a Thttp_test_server, whose
 * thread accepts one connection, reads the request and replays a scripted answer, while the
 * fixture's Tevent_loop_posix runs the client until Tresult_owner records a result. The server
 * thread touches request_ and clientClosed_ only under its mutex, and finish() joins that thread,
 * so the recorded request is read only after the exchange is over. Between exchanges on the same
 * client the tests wait for the connection to be idle, because start_exchange refuses while it is
 * not. The expected bodies and checksums below are traced by hand from the status elements added.
 */
#include "app/Gprs_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Log.h"
#include "core/Log_capture.h"

namespace {

// A wait that runs out makes runUntil return false, which the tests turn into a failed assertion
// rather than a hang.
constexpr int64_t kWaitMs = 5000;  // bound of every wait for something that must happen
// Each poll of the server thread gives up after this long, so a client that never connects, never
// sends or never closes still lets the thread end and the join return.
constexpr int kPollMs = 5000;      // bound of each wait of the test server

// What the test server does once it has accepted the client.
struct Tserver_script {
  // False sends the chunks at once, or closes at once when there are none, without reading any of
  // the request.
  bool readRequest = true;           // read the whole request before answering
  std::vector<std::string> chunks;   // sent one by one, with a pause between
  bool closeAfter = true;            // close after the last chunk; else wait for the client to close
};

// A one-connection HTTP server on the loopback interface, run by a thread.
class Thttp_test_server {
 public:
  explicit Thttp_test_server(Tserver_script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // Port 0 lets the kernel choose a free port; getsockname below reads the chosen one back.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 1) != 0) {
      // On any failure no thread runs and port() stays 0, so the test fails on its result instead
      // of hanging.
      return;
    }
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Thttp_test_server() {
    // Joins before closing the listener, so the thread is never polling or accepting on a closed
    // descriptor.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  int port() const { return port_; }
  // The request received (after the thread has ended: call finish() first).
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  // True when the client closed the connection while the server kept it open.
  bool clientClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientClosed_;
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kPollMs) == 1;
  }

  // Reads the head and as many body bytes as its Content-Length names.
  std::string readHttpRequest(int fd) {
    std::string text;
    char buffer[2048];
    for (;;) {
      const size_t head = text.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = text.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; the match is case-sensitive, which the client's
        // own header satisfies, and without the header the body is taken as empty.
        const size_t body = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
        // Returns only once the head and every body byte have arrived, so the request is compared
        // whole, however TCP split it.
        if (text.size() >= head + 4 + body) return text;
      }
      // A peer silent for kPollMs, or one that closed (recv gives 0), returns what was read so
      // far.
      if (!readable(fd)) return text;
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return text;
      text.append(buffer, static_cast<size_t>(n));
    }
  }

  void run() {
    // Waits for the client's connect with the same bound; accept4 alone could block the join
    // forever.
    if (!readable(listener_)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (script_.readRequest) {
      const std::string request = readHttpRequest(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      request_ = request;
    }
    for (size_t i = 0; i < script_.chunks.size(); ++i) {
      // The pause makes it likely that each chunk reaches the client as its own read, which is how
      // the split cases exercise the parser across chunk edges.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      send(fd, script_.chunks[i].data(), script_.chunks[i].size(), MSG_NOSIGNAL);
    }
    if (!script_.closeAfter) {
      char byte;
      bool closed = false;
      while (!closed && readable(fd)) closed = recv(fd, &byte, 1, 0) <= 0;
      std::lock_guard<std::mutex> lock(mutex_);
      clientClosed_ = closed;
    }
    close(fd);
  }

  Tserver_script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;             // guards request_ and clientClosed_
  std::string request_;          // what the client sent
  bool clientClosed_ = false;    // the client closed first
};

// The client's owner: records the results.
class Tresult_owner : public TeventResource {
 public:
  std::vector<int> results;
  // Records every code, so a duplicated result shows as a second entry.
  void OnNotification(TeventResource*, uint8_t code) override { results.push_back(code); }
};

class GprsClientTest : public ::testing::Test {
 protected:
  // The owner must be attached before any exchange, since the results are sent to it.
  void SetUp() override { client.attach(&owner); }

  // Runs the master's HTTP test exchange against the server and returns
  // the single result the owner got (-1: none in time).
  int exchange(int port, const char* url = "/gprs/blocks.php") {
    client.reset_texts();
    client.add_status_element(130, 499);
    client.set_server("127.0.0.1", port, url);
    owner.results.clear();
    // -2 means the start was refused; it differs from -1 (no result within kWaitMs) and -3 (more
    // than one result), so a failing assertion shows which went wrong.
    if (client.start_exchange()) return -2;
    if (!loop.runUntil([&] { return !owner.results.empty(); }, kWaitMs)) return -1;
    loop.runUntil([] { return false; }, 20);  // a second result would show here
    return owner.results.size() == 1 ? owner.results[0] : -3;
  }
  // Waits until the connection is idle again.
  bool idle() {
    // Needed before the next exchange, because start_exchange refuses a connection that is not
    // idle or still owns its request.
    return loop.runUntil([&] { return client.connection().state() == TCP_STATE_IDLE; }, kWaitMs);
  }

  Tevent_loop_posix loop;
  Tresult_owner owner;
  Tgprs_client client;
};

TEST_F(GprsClientTest, SendsTheFormPostOfAFieldDevice) {
  // The script reads the request, answers 200 with an empty body and closes.
  Thttp_test_server server({true, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true});
  ASSERT_EQ(exchange(server.port()), SEQUENCE_SUCCESS);
  server.finish();
  // Element 130 (0x82) with value 499 (0x000001F3) gives "82000001F3"; its byte sum
  // 0x82+0x00+0x00+0x01+0xF3 = 374, modulo 256 = 0x76, follows the sixteen identity zeros and
  // precedes "00" for the flash sum and the final "00".
  const std::string body = "status=82000001F3&flash=&checksum=0000000000000000760000";
  EXPECT_EQ(server.request(), "POST /gprs/blocks.php HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\n"
                              "Authorization: Basic Og==\r\n"
                              "Connection: Close\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "User-Agent: Korvalune/QDLG\r\n"
                              "\r\n" + body);
  EXPECT_EQ(client.status_text().c_str(), std::string("82000001F3"));
  EXPECT_EQ(client.checksum_text().c_str(), std::string("0000000000000000760000"));
}

TEST_F(GprsClientTest, CredentialsAndExtraParametersGoIntoTheRequest) {
  Thttp_test_server server({true, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true});
  client.reset_texts();
  client.add_status_element(1, 0x01020304);
  client.set_credentials("user", "pass");
  client.set_extra_parameters("&imei=12&v=3");
  client.set_server("127.0.0.1", server.port(), "/up");
  ASSERT_FALSE(client.start_exchange());
  ASSERT_TRUE(loop.runUntil([&] { return !owner.results.empty(); }, kWaitMs));
  EXPECT_EQ(owner.results[0], SEQUENCE_SUCCESS);
  server.finish();
  const std::string request = server.request();
  EXPECT_NE(request.find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << request;
  // The sum is 0x01+0x01+0x02+0x03+0x04 = 0x0B; the extra parameters follow the checksum verbatim
  // and Content-Length counts them.
  const std::string body = "status=0101020304&flash=&checksum=00000000000000000B0000&imei=12&v=3";
  EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.size() - body.size()), body);
}

TEST_F(GprsClientTest, ResultFollowsTheAnswer) {
  struct Case {
    const char* label;
    Tserver_script script;
    int result;
    const char* answer;
  };
  const std::string longBody(3000, 'b');
  // Every case reuses the one client, so each also checks that start_exchange resets the answer
  // state; CONTENT-LENGTH in upper case checks that header names match in any case, and "HTTP/1.0
  // 200" fails because only the status line "HTTP/1.1 200 OK", in any case, counts as success.
  const Case cases[] = {
      {"200 with Content-Length, server keeps the connection",
       {true, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, false}, SEQUENCE_SUCCESS, "hello"},
      {"200 with Content-Length, header and body split",
       {true, {"HTTP/1.1 200", " OK\r\nServer: t\r\nContent-Len", "gth: 5\r\n\r\nhe", "llo"}, false},
       SEQUENCE_SUCCESS, "hello"},
      {"200 with a large body in many chunks",
       {true, {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 3000\r\n\r\n" + longBody.substr(0, 1000), longBody.substr(1000)},
        false},
       SEQUENCE_SUCCESS, longBody.c_str()},
      {"200 without Content-Length, body up to the close",
       {true, {"HTTP/1.1 200 OK\r\nServer: t\r\n\r\nfirst ", "second"}, true}, SEQUENCE_SUCCESS, "first second"},
      {"200 without Content-Length or body", {true, {"HTTP/1.1 200 OK\r\n\r\n"}, true}, SEQUENCE_SUCCESS, ""},
      {"status line in other case", {true, {"http/1.1 200 ok\r\ncontent-length: 0\r\n\r\n"}, true},
       SEQUENCE_SUCCESS, ""},
      {"404 with Content-Length", {true, {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"}, false},
       SEQUENCE_ERROR, "no!"},
      {"500 without Content-Length", {true, {"HTTP/1.1 500 Oops\r\n\r\nbad"}, true}, SEQUENCE_ERROR, "bad"},
      {"HTTP/1.0 200", {true, {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, true}, SEQUENCE_ERROR, ""},
      {"close inside the header", {true, {"HTTP/1.1 200 OK\r\nContent-Le"}, true}, SEQUENCE_ERROR, ""},
      {"close inside the body", {true, {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n123"}, true},
       SEQUENCE_ERROR, "123"},
      {"close before any answer", {true, {}, true}, SEQUENCE_ERROR, ""},
      {"close before reading the request", {false, {}, true}, SEQUENCE_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Thttp_test_server server(c.script);
    EXPECT_EQ(exchange(server.port()), c.result);
    EXPECT_EQ(client.answer().c_str(), std::string(c.answer));
    // failed() follows the result, false only in the SEQUENCE_SUCCESS cases, even when a body such
    // as "no!" was kept.
    EXPECT_EQ(client.failed(), c.result != SEQUENCE_SUCCESS);
    EXPECT_FALSE(client.running());
    // An assertion, because the next case could not start while the connection is busy.
    ASSERT_TRUE(idle());
    server.finish();
    // A complete answer closes the connection from this side.
    if (!c.script.closeAfter) {
      EXPECT_TRUE(server.clientClosed());
    }
  }
}

TEST_F(GprsClientTest, OversizedHeaderLinesAndBodiesStayBounded) {
  // Three times GPRS_CLIENT_LINE_MAX, so the line must be cut yet still end at its line feed,
  // leaving the following Content-Length line to parse normally.
  const std::string longLine = "X-Padding: " + std::string(3 * GPRS_CLIENT_LINE_MAX, 'p') + "\r\n";
  // 5000 bytes over GPRS_CLIENT_ANSWER_MAX: the exchange still completes by Content-Length because
  // dropped bytes are still counted.
  const std::string body(GPRS_CLIENT_ANSWER_MAX + 5000, 'z');
  Thttp_test_server server(
      {true, {"HTTP/1.1 200 OK\r\n" + longLine + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n", body},
       false});
  EXPECT_EQ(exchange(server.port()), SEQUENCE_SUCCESS);
  EXPECT_EQ(client.content_length(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(client.answer().length(), GPRS_CLIENT_ANSWER_MAX);
  // The status line, the padding line, the Content-Length line and the blank line; the cut line
  // counts once.
  EXPECT_EQ(client.line_count(), 4);
  ASSERT_TRUE(idle());
  server.finish();
  EXPECT_TRUE(server.clientClosed());
}

TEST_F(GprsClientTest, ConnectionRefusedEndsWithError) {
  // A loopback port that is bound but not listening refuses connections.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(exchange(ntohs(address.sin_port)), SEQUENCE_ERROR);
  EXPECT_TRUE(client.failed());
  close(fd);
}

TEST_F(GprsClientTest, StartIsRefusedWhileRunningAndForUnusableServers) {
  Thttp_test_server server({true, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true});
  client.set_server("127.0.0.1", server.port(), "/x");
  ASSERT_FALSE(client.start_exchange());
  EXPECT_TRUE(client.running());
  // True: refused because the first exchange is still running.
  EXPECT_TRUE(client.start_exchange());
  ASSERT_TRUE(loop.runUntil([&] { return !owner.results.empty(); }, kWaitMs));
  ASSERT_TRUE(idle());
  server.finish();

  struct Case {
    const char* host;
    const char* url;
  };
  // Each start is refused: an empty or null host, a CR LF in the host that would add a line to the
  // request, a space or line feed in the URL, and an empty URL.
  const Case cases[] = {
      {"", "/x"}, {nullptr, "/x"}, {"127.0.0.1\r\nX-Evil: 1", "/x"}, {"127.0.0.1", "/a b"}, {"127.0.0.1", "/x\n"},
      {"127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
    client.set_server(c.host, 80, c.url);
    EXPECT_TRUE(client.start_exchange());
    // running() stays false, so the refusal left no exchange behind.
    EXPECT_FALSE(client.running());
  }
}

TEST_F(GprsClientTest, EachExchangeChecksumsItsOwnStatusElements) {
  // Two rounds with the same element: reset_texts in exchange() keeps the second checksum at 0x76
  // instead of summing the element twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Thttp_test_server server({true, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true});
    ASSERT_EQ(exchange(server.port()), SEQUENCE_SUCCESS);
    EXPECT_EQ(client.checksum_text().c_str(), std::string("0000000000000000760000"));
    ASSERT_TRUE(idle());
    server.finish();
  }
  // Without reset_texts the elements and their sum accumulate.
  client.add_status_element(0x01, 0x00000001);
  // The sum is 0x76 + 0x01 + 0x01 = 0x78, while the status text keeps both elements.
  EXPECT_EQ(client.status_text().c_str(), std::string("82000001F30100000001"));
  EXPECT_EQ(client.status_sum(), 0x78);
}

TEST_F(GprsClientTest, TracesTheExchangeWithVerboseBitZero) {
  Tlog_capture sink;
  // Bit 0 of verbose turns on the exchange trace checked below.
  client.verbose = 1;
  Thttp_test_server server({true, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true});
  EXPECT_EQ(exchange(server.port()), SEQUENCE_SUCCESS);
  ASSERT_TRUE(idle());
  setLogSink(nullptr);
  server.finish();
  EXPECT_TRUE(sink.contains("  start exchange  127.0.0.1  :" + std::to_string(server.port())));
  EXPECT_TRUE(sink.contains("QDLG TCP_CONNECTION_CONNECTED"));
  EXPECT_TRUE(sink.contains("SendRequest"));
  EXPECT_TRUE(sink.contains("message size = "));
  EXPECT_TRUE(sink.contains("QDLG TCP_CONNECTION_DATA_ARRIVAL"));
  EXPECT_TRUE(sink.contains("QDS RX : HTTP/1.1 200 OK"));
  EXPECT_TRUE(sink.contains("QDLG TCP_CONNECTION_DISCONNECTED"));
}

}  // namespace

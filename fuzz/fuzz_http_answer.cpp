// Fuzz target: the answer of a data server to the HTTP client's POST, as it
// arrives in chunks over the TCP connection, in virtual time.
//
// Input: a list of chunks, each a length byte k and k + 1 answer bytes; the
// length byte 0xFF instead makes the server close the connection. When the
// input ends with the exchange still open, the server closes.
//
// Checks, against a model of the answer rules of app/Gprs_client.h: the
// owner hears exactly one result, SEQUENCE_SUCCESS exactly for a complete
// answer with the status line "HTTP/1.1 200 OK" (complete by its
// Content-Length at the end of a chunk, or by the server's close after the
// header when it has none); the status line, the Content-Length and the
// body kept (at most GPRS_CLIENT_ANSWER_MAX bytes) are those of the answer.
#include <memory>
#include <string>
#include <vector>

#include "app/Gprs_client.h"
#include "core/Event_loop_virtual.h"
#include "fuzz/Fuzz_support.h"
#include "transport/Tcp_connection.h"

namespace {

// A TCP worker whose peer is the fuzz input.
class Tscripted_worker final : public Ttcp_worker {
 public:
  bool connect(const char*, int) override {
    if (state_ != TCP_STATE_IDLE) {
      postEvent(this, TCP_CONNECTION_ERROR);
      return true;
    }
    state_ = TCP_STATE_CONNECTED;
    postEvent(this, TCP_CONNECTION_CONNECTED);
    return false;
  }
  bool connect_accept(int) override {
    postEvent(this, TCP_CONNECTION_ERROR);
    return true;
  }
  void disconnect() override {
    if (state_ != TCP_STATE_CONNECTED) return;
    state_ = TCP_STATE_IDLE;
    holding_ = false;
    postEvent(this, TCP_CONNECTION_DISCONNECTED);
  }
  void terminate() override { disconnect(); }
  bool sendData(const uint8_t* data, size_t length) override {
    if (data == nullptr || length == 0 || state_ != TCP_STATE_CONNECTED) {
      postEvent(this, TCP_CONNECTION_ERROR);
      return true;
    }
    request.assign(data, data + length);
    postEvent(this, TCP_CONNECTION_DATA_SENT);
    return false;
  }
  bool isConnected() const override { return state_ == TCP_STATE_CONNECTED; }
  uint8_t state() const override { return state_; }
  size_t rxLength() const override { return holding_ ? rx_.size() : 0; }
  const uint8_t* rxData() const override { return holding_ ? rx_.data() : nullptr; }
  void dataHasBeenRead() override { holding_ = false; }

  // The server sends a chunk; false when the connection is not open or the
  // last chunk is still held.
  bool serverSends(const std::vector<uint8_t>& chunk) {
    if (state_ != TCP_STATE_CONNECTED || holding_ || chunk.empty()) return false;
    rx_ = chunk;
    holding_ = true;
    postEvent(this, TCP_CONNECTION_DATA_ARRIVAL);
    return true;
  }
  // The server closes the connection.
  void serverCloses() {
    if (state_ != TCP_STATE_CONNECTED) return;
    state_ = TCP_STATE_IDLE;
    holding_ = false;
    postEvent(this, TCP_CONNECTION_RX_END);
    postEvent(this, TCP_CONNECTION_DISCONNECTED);
  }

  std::vector<uint8_t> request;  // the request the client sent

 private:
  uint8_t state_ = TCP_STATE_IDLE;  // connection state
  std::vector<uint8_t> rx_;         // the chunk held for the client
  bool holding_ = false;            // the client has not read rx_ yet
};

class Tresult_counter final : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override { results.push_back(code); }
  std::vector<uint8_t> results;  // every result heard, in order
};

// The answer rules, applied to the same chunks.
struct Tanswer_model {
  std::string line;              // header line being received (lower case)
  std::string statusLine;        // the first line
  bool headerComplete = false;   // the blank line arrived
  int lines = 0;                 // header lines ended
  int64_t contentLength = -1;    // the last Content-Length given
  bool lengthUncertain = false;  // a header line was cut: its Content-Length is not modelled
  std::string body;              // body bytes received
  bool ended = false;            // the exchange is over
  bool success = false;          // its result

  static int64_t contentLengthOf(const std::string& text) {
    const std::string key = "content-length:";
    if (text.compare(0, key.size(), key) != 0 || text.size() == key.size()) return -1;
    size_t i = key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t first = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (value > (int64_t{1} << 48)) return -1;  // refused as absurd
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const size_t digits = i - first;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (digits == 0 || i != text.size()) return -1;
    return value;
  }

  bool statusIsOk() const { return statusLine.compare(0, 15, "http/1.1 200 ok") == 0; }

  void chunk(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    for (; i < bytes.size() && !headerComplete; ++i) {
      char c = static_cast<char>(bytes[i]);
      if (c == '\r') continue;
      if (c == '\n') {
        ++lines;
        if (line.size() > GPRS_CLIENT_LINE_MAX - 1) lengthUncertain = true;
        if (lines == 1) {
          statusLine = line.substr(0, GPRS_CLIENT_LINE_MAX);
        } else {
          const int64_t value = contentLengthOf(line);
          if (value >= 0) contentLength = value;
        }
        if (line.empty()) headerComplete = true;
        line.clear();
        continue;
      }
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      line += c;
    }
    body.append(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
    if (headerComplete && contentLength >= 0 && body.size() >= static_cast<uint64_t>(contentLength)) {
      ended = true;
      success = statusIsOk();
    }
  }

  void close() {
    ended = true;
    success = headerComplete && contentLength < 0 && statusIsOk();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tevent_loop_virtual loop;
  Tresult_counter owner;
  auto worker = std::make_unique<Tscripted_worker>();
  Tscripted_worker* server = worker.get();
  Tgprs_client client(std::move(worker));
  client.attach(&owner);
  client.reset_texts();
  client.add_status_element(130, 499);
  client.set_server("qds.example", 80, "/upload");
  if (client.start_exchange()) {
    fuzzFinding("http_answer:start", "the exchange does not start");
    return 0;
  }
  loop.runUntilIdle();
  const std::string request(server->request.begin(), server->request.end());
  if (request.compare(0, 24, "POST /upload HTTP/1.1\r\nH") != 0) {
    fuzzFinding("http_answer:request", "the request is \"" + fuzzExcerpt(request) + "\"");
  }

  Tanswer_model model;
  Tfuzz_input in(data, size);
  while (!in.empty() && !model.ended) {
    const uint8_t k = in.byte();
    if (k == 0xFF) {
      server->serverCloses();
      model.close();
    } else {
      const std::vector<uint8_t> chunk = in.bytes(k + 1u);
      if (!server->serverSends(chunk)) break;
      model.chunk(chunk);
    }
    loop.runUntilIdle();
  }
  if (!model.ended) {
    server->serverCloses();
    model.close();
    loop.runUntilIdle();
  }

  const std::string report = " (answer " + fuzzHex(data, size, 400) + ")";
  if (owner.results.size() != 1) {
    fuzzFinding("http_answer:results", "the owner hears " + std::to_string(owner.results.size()) + " results" + report);
    return 0;
  }
  const bool success = owner.results[0] == SEQUENCE_SUCCESS;
  if (owner.results[0] != SEQUENCE_SUCCESS && owner.results[0] != SEQUENCE_ERROR) {
    fuzzFinding("http_answer:result-code", "the owner hears " + std::to_string(owner.results[0]) + report);
  }
  if (success != model.success && !model.lengthUncertain) {
    fuzzFinding("http_answer:outcome", std::string("the exchange ends with ") + (success ? "success" : "error") +
                                           ", the answer rules give " + (model.success ? "success" : "error") +
                                           " (status line \"" + fuzzExcerpt(model.statusLine, 80) +
                                           "\", Content-Length " + std::to_string(model.contentLength) + ")" +
                                           report);
  }
  if (client.running() || client.failed() == success) {
    fuzzFinding("http_answer:state", "the client's state disagrees with its result" + report);
  }
  const std::string statusLine(client.status_line().data(), client.status_line().length());
  const std::string kept(client.answer().data(), client.answer().length());
  const std::string expectedBody = model.body.substr(0, GPRS_CLIENT_ANSWER_MAX);
  if (statusLine != model.statusLine || kept != expectedBody ||
      (!model.lengthUncertain && client.content_length() != model.contentLength)) {
    fuzzFinding("http_answer:texts", "status line \"" + fuzzExcerpt(statusLine, 80) + "\" (\"" +
                                         fuzzExcerpt(model.statusLine, 80) + "\" expected), Content-Length " +
                                         std::to_string(client.content_length()) + " (" +
                                         std::to_string(model.contentLength) + "), body of " +
                                         std::to_string(kept.size()) + " bytes (" +
                                         std::to_string(expectedBody.size()) + ")" + report);
  }
  return 0;
}

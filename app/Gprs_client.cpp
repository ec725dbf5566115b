/*
 * Runs one HTTP POST exchange over a TCP connection and reports its outcome to the owner.
 * start_exchange checks the state and the host and URL, resets the parser, builds the checksum
 * text and connects. The connected event sends the request, built from the status, flash and
 * checksum texts with Basic credentials. Data events feed the header parser and the capped answer
 * buffer until Content-Length is met or the connection closes. Every ending goes through
 * endExchange, which posts GPRS_CLIENT_DONE to itself once; OnNotification turns that into
 * SEQUENCE_SUCCESS or SEQUENCE_ERROR from the status line.
 */
#include "app/Gprs_client.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/Lib_cpp.h"
#include "core/Log.h"

namespace {

// Compared without regard to case, because receiveChunk lower-cases every header line, the status
// line included.
constexpr char kSuccessLine[] = "HTTP/1.1 200 OK";
// Lower case, since header lines are lower-cased before they are matched against this key.
constexpr char kContentLength[] = "content-length:";

// True when the text can stand in a request line: not empty, no space and
// no control character.
bool usableInRequestLine(const Tmy_string& text) {
  if (text.length() == 0) return false;
  for (uint32_t i = 0; i < text.length(); ++i) {
    const auto c = static_cast<unsigned char>(text.data()[i]);
    // Codes 0 to 32 cover the control characters and space, and 127 is DEL; a space would split
    // the "POST url HTTP/1.1" line into extra fields.
    if (c <= 32 || c == 127) return false;
  }
  return true;
}

// The value of a lower-cased header line "content-length: <digits>" (blanks
// around the digits allowed); -1 for any other line or a malformed value.
int64_t contentLengthOf(const Tmy_string& line) {
  const std::string_view text(line.data(), line.length());
  const std::string_view key(kContentLength);
  // Example: "content-length: 42 " gives 42, while "content-length: 4x" gives -1 because i stops
  // short of the end.
  if (text.size() <= key.size() || text.substr(0, key.size()) != key) return -1;
  size_t i = key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int64_t value = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Checked before multiplying, so value * 10 stays far inside int64 range.
    if (value > (int64_t{1} << 48)) return -1;  // absurd length
    value = value * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (digits == 0 || i != text.size()) return -1;
  return value;
}

}  // namespace

Tgprs_client::Tgprs_client() {
  connection_.set("name", "QDS_client");
  connection_.attach(this);
}

Tgprs_client::Tgprs_client(std::unique_ptr<Ttcp_worker> worker) : connection_(std::move(worker)) {
  connection_.set("name", "QDS_client");
  connection_.attach(this);
}

void Tgprs_client::reset_texts() {
  flashText_.clear();
  statusText_.clear();
  checksumText_.clear();
  user_.clear();
  password_.clear();
  extraParameters_.clear();
  for (uint8_t& b : identity_) b = 0;
  statusSum_ = 0;
  flashSum_ = 0;
}

// Appends five bytes as hex, the code followed by the value high byte first, and adds them modulo
// 256 to statusSum_. For example, code 1 with value 0x203 gives 01 00 00 02 03 and raises the sum
// by 6.
void Tgprs_client::add_status_element(uint8_t code, uint32_t value) {
  const uint8_t bytes[5] = {code, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  statusText_.appendHex(bytes, sizeof(bytes));
  for (uint8_t b : bytes) statusSum_ = static_cast<uint8_t>(statusSum_ + b);
}

void Tgprs_client::set_server(const char* host, int port, const char* url) {
  host_.format("%s", host != nullptr ? host : "");
  port_ = port;
  url_.format("%s", url != nullptr ? url : "");
}

void Tgprs_client::set_credentials(const char* user, const char* password) {
  user_.format("%s", user != nullptr ? user : "");
  password_.format("%s", password != nullptr ? password : "");
}

void Tgprs_client::set_extra_parameters(const char* text) {
  extraParameters_.format("%s", text != nullptr ? text : "");
}

bool Tgprs_client::start_exchange() {
  // A true return means refused, and nothing changes; false means the connect was issued.
  if (running_ || sending_ || connection_.state() != TCP_STATE_IDLE) return true;
  if (!usableInRequestLine(host_) || !usableInRequestLine(url_)) return true;

  // Stays true unless a complete answer arrives whose status line begins with the success text.
  failed_ = true;
  headerComplete_ = false;
  lineCount_ = 0;
  contentLength_ = -1;
  bodyReceived_ = 0;
  headerLine_.clear();
  statusLine_.clear();
  answerText_.clear();

  checksumText_.clear();
  checksumText_.appendHex(identity_, sizeof(identity_));
  // The checksum is the identity bytes, then the two running sums as two hex digits each, then
  // "00". Sums of 0x06 and 0xA1 end the text with "06A100".
  checksumText_.append("%02X%02X00", statusSum_, flashSum_);

  running_ = true;
  if (verbose & 1) {
    print_message2("%s", request_);
    print_message2("  start exchange  %s  :%d", host_, port_);
  }
  // A refused connect posts TCP_CONNECTION_ERROR, which ends the exchange.
  connection_.connect(host_.c_str(), port_);
  return false;
}

void Tgprs_client::terminate() {
  connection_.terminate();
  sending_ = false;  // the worker's threads are gone; the request is ours again
  endExchange();
}

const char* Tgprs_client::eventText(uint8_t code) {
  switch (code) {
    case SEQUENCE_SUCCESS: return "SEQUENCE_SUCCESS";
    case SEQUENCE_ERROR: return "SEQUENCE_ERROR";
    case GPRS_CLIENT_DONE: return "GPRS_CLIENT_DONE";
    default: return "";
  }
}

void Tgprs_client::OnNotification(TeventResource* source, uint8_t code) {
  if (source == this) {
    // failed_ is read when the posted event is delivered, not when it was posted.
    if (code == GPRS_CLIENT_DONE) notifyOwner(failed_ ? SEQUENCE_ERROR : SEQUENCE_SUCCESS);
    return;
  }
  if (source != &connection_) return;

  switch (code) {
    case TCP_CONNECTION_CONNECTED:
      if (verbose & 1) print_message2("QDLG TCP_CONNECTION_CONNECTED");
      // A connect that completes after the exchange has already ended, for example after
      // terminate, is dropped at once.
      if (running_) {
        sendRequest();
      } else {
        connection_.disconnect();
      }
      break;

    case TCP_CONNECTION_DATA_SENT:
      sending_ = false;
      break;

    case TCP_CONNECTION_DATA_ARRIVAL: {
      const size_t length = connection_.rxLength();
      const uint8_t* data = connection_.rxData();
      if (verbose & 1) {
        print_message2("QDLG TCP_CONNECTION_DATA_ARRIVAL");
        if (data != nullptr) {
          print_message2("QDS RX : %s", std::string_view(reinterpret_cast<const char*>(data), length));
        }
      }
      if (running_ && data != nullptr) receiveChunk(data, length);
      connection_.dataHasBeenRead();
      if (running_ && answerCompleteByLength()) {
        // endExchange runs before disconnect, so the DISCONNECTED event that follows finds
        // running_ false and neither recomputes failed_ nor posts a second DONE.
        failed_ = !startsWithNoCase(statusLine_.c_str(), kSuccessLine);
        endExchange();
        connection_.disconnect();
      }
      break;
    }

    case TCP_CONNECTION_ERROR:
      if (verbose & 1) print_message2("QDLG TCP_CONNECTION_ERROR");
      sending_ = false;  // a failed send releases its buffer with this event
      endExchange();
      if (connection_.isConnected()) connection_.disconnect();
      break;

    case TCP_CONNECTION_DISCONNECTED:
      if (verbose & 1) print_message2("QDLG TCP_CONNECTION_DISCONNECTED");
      // Without a Content-Length the body runs to the end of the
      // connection: a complete header means a complete answer.
      if (running_ && headerComplete_ && contentLength_ < 0) {
        // If the header never completed, failed_ keeps the true value set by start_exchange.
        failed_ = !startsWithNoCase(statusLine_.c_str(), kSuccessLine);
      }
      endExchange();
      break;

    default:  // TCP_CONNECTION_RX_END: TCP_CONNECTION_DISCONNECTED follows
      break;
  }
}

void Tgprs_client::sendRequest() {
  print_message2("SendRequest");
  Tmy_string body;
  body.format("status=%s", statusText_);
  body.append("&flash=%s", flashText_);
  body.append("&checksum=%s", checksumText_);
  // The text is appended as given, with no separator added, so it must bring its own leading '&'.
  if (extraParameters_.length() > 0) body.appendText(extraParameters_);

  Tmy_string credentials;
  credentials.format("%s:%s", user_, password_);
  Tmy_string authorization;
  authorization.appendBase64(credentials.data(), credentials.length(), false);

  request_.format("POST %s HTTP/1.1%c%c", url_, '\r', '\n');
  request_.append("Host: %s%c%c", host_, '\r', '\n');
  request_.append("Authorization: Basic %s%c%c", authorization, '\r', '\n');
  request_.append("Connection: Close%c%c", '\r', '\n');
  // This is the body's byte count, which matches its character count because the body is built as
  // plain text.
  request_.append("Content-Length: %d%c%c", body.length(), '\r', '\n');
  request_.append("Content-Type: application/x-www-form-urlencoded%c%c", '\r', '\n');
  request_.append("User-Agent: Korvalune/QDLG%c%c", '\r', '\n');
  request_.append("%c%c", '\r', '\n');
  request_.appendText(body);

  if (verbose & 1) {
    print_message2("%s", request_);
    print_message2("message size = %d", request_.length());
  }
  // A rejected send posts TCP_CONNECTION_ERROR, which ends the exchange.
  sending_ = !connection_.sendData(reinterpret_cast<const uint8_t*>(request_.data()), request_.length());
}

void Tgprs_client::receiveChunk(const uint8_t* data, size_t length) {
  size_t i = 0;
  // CR bytes are dropped, LF ends a line, and letters are lower-cased. Lines longer than
  // GPRS_CLIENT_LINE_MAX are cut. Bytes after the blank line in the same chunk fall through to the
  // body code below.
  while (i < length && !headerComplete_) {
    char c = static_cast<char>(data[i++]);
    if (c == '\r') continue;
    if (c == '\n') {
      endHeaderLine();
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (headerLine_.length() < GPRS_CLIENT_LINE_MAX) headerLine_.appendBytes(&c, 1);
  }
  if (i >= length) return;
  const size_t rest = length - i;
  // bodyReceived_ counts every body byte, but answerText_ keeps at most GPRS_CLIENT_ANSWER_MAX.
  // With a maximum of 100, 90 bytes held and 30 arriving, 10 are kept and the count rises by 30.
  bodyReceived_ += rest;
  const size_t room = GPRS_CLIENT_ANSWER_MAX - std::min<size_t>(answerText_.length(), GPRS_CLIENT_ANSWER_MAX);
  const size_t keep = std::min(rest, room);
  if (keep > 0) answerText_.appendBytes(data + i, static_cast<int64_t>(keep));
}

void Tgprs_client::endHeaderLine() {
  ++lineCount_;
  // Only lines after the first are tried as Content-Length, and a later header overrides an
  // earlier one.
  if (lineCount_ == 1) {
    statusLine_.assign(headerLine_);
  } else {
    const int64_t value = contentLengthOf(headerLine_);
    if (value >= 0) contentLength_ = value;
  }
  // Because CR is dropped, the "\r\n" that closes the header arrives here as an empty line.
  if (headerLine_.length() == 0) headerComplete_ = true;
  headerLine_.clear();
}

bool Tgprs_client::answerCompleteByLength() const {
  // Uses >= so that a server sending more than it announced still completes the exchange.
  return headerComplete_ && contentLength_ >= 0 && bodyReceived_ >= static_cast<uint64_t>(contentLength_);
}

void Tgprs_client::endExchange() {
  // The event is posted rather than delivered directly. Clearing running_ limits each exchange to
  // a single DONE, even when several paths end it.
  if (running_) postEvent(this, GPRS_CLIENT_DONE);
  running_ = false;
}

// Tgprs_client: one HTTP form POST to a data server, made the way a field
// device uploads its data, to test the server.
//
// Use: reset_texts(), add_status_element() for each status element,
// set_server(), then start_exchange(). The client connects, sends
//   POST <url> HTTP/1.1          Host: <host>
//   Authorization: Basic <base64 of user:password>
//   Connection: Close            Content-Length: <body length>
//   Content-Type: application/x-www-form-urlencoded
//   User-Agent: Korvalune/QDLG
// and the body "status=<hex>&flash=<hex>&checksum=<hex>" followed by the
// extra parameters, then reads the answer. When the exchange ends the owner
// is called with (client, SEQUENCE_SUCCESS) for a complete answer whose
// status line is "HTTP/1.1 200 OK", or (client, SEQUENCE_ERROR) for anything
// else: another status, a connection error, or a server that closes before
// the answer is complete. There is no time limit of its own: the exchange
// ends by the answer or by the connection's end.
//
// An answer is complete
//   - with a Content-Length header: once that many body bytes arrived;
//   - without one: when the server closes the connection after the header
//     (the body runs to the end of the connection, as the request asked for
//     "Connection: Close").
//
// The checksum text is 16 hex digits of the 8 identity bytes (all 0), two of
// the 8-bit sum of the status element bytes, two of the flash sum (0), and
// "00": 22 characters, upper case.
//
// Verbose bit 0 traces the exchange ("  start exchange  %s  :%d", the
// connection events, the request and the received chunks).
//
// Thread use: every operation is called on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Event_resource.h"
#include "core/My_string.h"
#include "transport/Tcp_connection.h"

// The event the client posts to itself when an exchange has ended; its
// handling calls the owner with SEQUENCE_SUCCESS or SEQUENCE_ERROR.
constexpr uint8_t GPRS_CLIENT_DONE = 1;
// Longest header line kept; the rest of a longer line is dropped (the line
// still ends at its line feed).
constexpr size_t GPRS_CLIENT_LINE_MAX = 4096;
// Most body bytes kept in answer(); further bytes are counted but dropped.
constexpr size_t GPRS_CLIENT_ANSWER_MAX = 65536;

class Tgprs_client : public TeventResource {
 public:
  // With a real TCP connection named "QDS_client", attached to the client.
  Tgprs_client();
  // With the given connection worker (tests); null refuses every connect.
  explicit Tgprs_client(std::unique_ptr<Ttcp_worker> worker);
  // Ends the connection's threads first: they may still send from request_.
  ~Tgprs_client() override { connection_.terminate(); }

  // Empties the flash, status and checksum texts, the user, password and
  // extra parameters, zeroes the identity bytes and both sums, so each
  // exchange's checksum covers its own status elements only.
  void reset_texts();
  // Appends 10 upper-case hex digits (code, then value most significant
  // byte first) to the status text and adds the five bytes to the status
  // sum (modulo 256).
  void add_status_element(uint8_t code, uint32_t value);
  // Stores the server. Null texts are taken as "".
  void set_server(const char* host, int port, const char* url);
  // Credentials of the Basic authorisation header (null = ""). The header
  // is always sent; with both empty it carries the encoding of ":".
  void set_credentials(const char* user, const char* password);
  // Text appended verbatim to the body (null = ""); it should begin with
  // '&'.
  void set_extra_parameters(const char* text);

  // Starts an exchange. Returns true (refused, nothing happens) when an
  // exchange runs, the connection is not idle or still owns the previous
  // request, or the server is unusable:
  // an empty host, or a host or URL holding a space or a control character
  // (which would break the request's lines). Otherwise returns false: the
  // answer state is reset, the checksum text built, the exchange marked
  // running and the connection started; the owner hears the result later
  // (a connection that cannot even start ends with SEQUENCE_ERROR).
  bool start_exchange();

  // Slot 0: closes the connection and ends its threads. An exchange that
  // was running ends with SEQUENCE_ERROR.
  void terminate() override;
  // Handles the connection's events and the client's own GPRS_CLIENT_DONE.
  void OnNotification(TeventResource* source, uint8_t code) override;
  // "SEQUENCE_SUCCESS" and "SEQUENCE_ERROR" (the results the owner hears),
  // "GPRS_CLIENT_DONE"; "" otherwise.
  const char* eventText(uint8_t code) override;

  // True while an exchange runs.
  bool running() const { return running_; }
  // False only after a complete "HTTP/1.1 200 OK" answer.
  bool failed() const { return failed_; }
  // Texts of the current or last exchange. The status line is lower-cased.
  const Tmy_string& status_text() const { return statusText_; }
  const Tmy_string& flash_text() const { return flashText_; }
  const Tmy_string& checksum_text() const { return checksumText_; }
  const Tmy_string& request() const { return request_; }
  const Tmy_string& status_line() const { return statusLine_; }
  const Tmy_string& answer() const { return answerText_; }
  // The Content-Length of the answer; -1 while none was received.
  int64_t content_length() const { return contentLength_; }
  // Header lines received so far (the status line included).
  int line_count() const { return lineCount_; }
  // The 8-bit sum of the status element bytes added since reset_texts().
  uint8_t status_sum() const { return statusSum_; }

  Ttcp_connection& connection() { return connection_; }

 private:
  // Builds request_ and sends it (on TCP_CONNECTION_CONNECTED).
  void sendRequest();
  // Runs the received bytes through the answer parser.
  void receiveChunk(const uint8_t* data, size_t length);
  // Ends one header line (at its line feed).
  void endHeaderLine();
  // True when the header is complete and the body is complete by its
  // Content-Length.
  bool answerCompleteByLength() const;
  // Marks the exchange over, posts GPRS_CLIENT_DONE when it was running.
  void endExchange();

  Tmy_string host_;                  // server host name
  int port_ = 0;                     // server TCP port
  Tmy_string url_;                   // request path
  Ttcp_connection connection_;       // "QDS_client", owned by this client
  Tmy_string headerLine_;            // header line being received, lower-cased
  Tmy_string statusLine_;            // first line of the answer, lower-cased
  Tmy_string answerText_;            // body of the answer (first GPRS_CLIENT_ANSWER_MAX bytes)
  uint64_t bodyReceived_ = 0;        // body bytes received, kept or not
  Tmy_string flashText_;             // upper-case hex of the flash part of the body
  Tmy_string statusText_;            // upper-case hex of the status elements
  Tmy_string checksumText_;          // upper-case hex checksum of the body
  Tmy_string user_;                  // Basic authorisation user
  Tmy_string password_;              // Basic authorisation password
  Tmy_string extraParameters_;       // appended verbatim to the body
  Tmy_string request_;               // the whole request, owned by the connection while sending
  uint8_t identity_[8] = {};         // first part of the checksum text
  uint8_t statusSum_ = 0;            // 8-bit sum of the status element bytes
  uint8_t flashSum_ = 0;             // 8-bit sum of the flash bytes (none are sent)
  bool running_ = false;             // an exchange is in progress
  bool sending_ = false;             // the connection holds request_ until its send ends
  bool headerComplete_ = false;      // the blank line has been received
  int lineCount_ = 0;                // header lines received
  int64_t contentLength_ = -1;       // from the answer header; -1 when absent
  bool failed_ = true;               // until a complete 200 answer
};

// What lumeda-cli writes where: results as NAME = value lines or one strict
// JSON object, the trace filtered by --quiet and kept off the progress line.
#include "app/Cli_output.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "app/Cli_progress.h"
#include "core/Event_loop_virtual.h"
#include "fuzz/Json_check.h"

namespace {

TEST(CliResults, PlainLinesAndOneStrictJsonObjectWithTheSameNames) {
  Tcli_results results;
  // With no items, the plain form is empty and the JSON is "{}" with a line end.
  EXPECT_EQ(results.plain_text(), "");
  EXPECT_EQ(results.json_text(), "{}\n");
  // The plain form replaces the decimal only in the "NAME = value" line.
  results.add_number("TIME", 1767600000, "1767600000 (Mon 2026-01-05 09:00:00 GMT+01:00)");
  results.add_number("MMS_PT", 8191);
  results.add_number("SYSTEM_INFO", 0x10100004, "x10100004");
  results.add_text("MAC_ADDRESS", "70-B3-D5-E7-50-01");
  // A text with everything JSON must escape, and bytes that are no UTF-8.
  const std::string odd = "a\"b\\c\nd\x01\xff";
  results.add_text("ODD", odd);

  EXPECT_EQ(results.plain_text(),
            "TIME = 1767600000 (Mon 2026-01-05 09:00:00 GMT+01:00)\n"
            "MMS_PT = 8191\n"
            "SYSTEM_INFO = x10100004\n"
            "MAC_ADDRESS = 70-B3-D5-E7-50-01\n"
            "ODD = a\"b\\c\nd\x01\xff\n");

  const std::string json = results.json_text();
  ASSERT_EQ(json.back(), '\n');
  // The only line end in the JSON is the final one, so the one inside ODD must have been escaped.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
  Tjson_value value;
  ASSERT_EQ(jsonParse(json, value), "") << json;
  ASSERT_EQ(value.kind, Tjson_value::Kind::kObject);
  ASSERT_EQ(value.members.size(), 5u);
  EXPECT_EQ(value.member("TIME")->kind, Tjson_value::Kind::kNumber);
  EXPECT_EQ(value.member("TIME")->text, "1767600000");
  // SYSTEM_INFO holds the decimal value, not its plain form "x10100004".
  EXPECT_EQ(value.member("SYSTEM_INFO")->text, std::to_string(0x10100004));
  EXPECT_EQ(value.member("MAC_ADDRESS")->text, "70-B3-D5-E7-50-01");
  // The parsed text must equal what jsonEscapedReading gives for the same bytes.
  EXPECT_EQ(value.member("ODD")->text, jsonEscapedReading(odd));
}

TEST(CliLogSink, ErrorLines) {
  struct Tcase {
    const char* text;
    bool error;
  };
  const Tcase cases[] = {
      {"ERROR : Tmaster : terminated SEQUENCE_ERROR", true}, {"ERROR , failed to connect to the module", true},
      {"Error : Download failed", true},                      {"INFO  : OK , connected to the module", false},
      {"WARNING : the download was not decoded", false},      {"module resource : EER failed", false},
      {"", false},                                             {nullptr, false},
  };
  // Null and the empty text are not error lines.
  for (const Tcase& c : cases) EXPECT_EQ(cli_is_error_line(c.text), c.error) << (c.text ? c.text : "null");
}

// Reads what a memory stream holds so far.
struct Tmemory_stream {
  // open_memstream updates buffer and size only on fflush or fclose, so text() flushes before
  // reading.
  Tmemory_stream() { file = open_memstream(&buffer, &size); }
  ~Tmemory_stream() {
    // The buffer is freed only after fclose, which may still write to it.
    std::fclose(file);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(file);
    return std::string(buffer, size);
  }
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = nullptr;
};

TEST(CliLogSink, TraceOnItsStreamQuietKeepsErrorsResultsGoToStdout) {
  Tmemory_stream traces;
  ASSERT_NE(traces.file, nullptr);
  // Constructing the sink installs it, so the print_message2 calls below pass through it until the
  // end of the test.
  Tcli_log_sink sink(traces.file);
  print_message2("INFO  : Starting to connect to the module");
  print_message2("ERROR : Failed to open COM port \"%s\"", "COM3");
  // From here on, INFO lines are dropped, but the "Error" line is still kept.
  sink.set_quiet(true);
  print_message2("INFO  : not shown");
  print_message2("Error : Download failed");
  // Results mode: to stdout whatever quiet says.
  testing::internal::CaptureStdout();
  // Results mode is switched off again before the capture ends, so the lines after it would go
  // back to the trace.
  sink.set_results(true);
  print_message2("TESTER_RF = OK");
  sink.set_results(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "TESTER_RF = OK\n");
  // Neither the quiet-dropped INFO line nor the result line may appear in the trace.
  EXPECT_EQ(traces.text(),
            "INFO  : Starting to connect to the module\n"
            "ERROR : Failed to open COM port \"COM3\"\n"
            "Error : Download failed\n");
}

TEST(CliLogSink, ALogLineNeverLandsInsideTheProgressLine) {
  Tevent_loop_virtual loop;
  Tmemory_stream traces;
  // The line and the sink share one stream, as on a terminal.
  Tprogress_line line(
      [&traces](const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), traces.file);
      },
      true);
  Tcli_log_sink sink(traces.file);
  sink.set_progress(&line);
  // start draws the progress line at once, before any log line arrives.
  line.start("download", 100);
  print_message2("INFO  : download done");
  line.finish();
  print_message2("SUCCESS : done");
  // Expected sequence: the first drawing of the line, then "\r\x1b[K" clearing it for the INFO
  // line, then the redraw after it. After that, finish clears the line with "\r\x1b[K", and the
  // SUCCESS line gets no clearing or redraw.
  const std::string drawn = "\rdownload: 0 B of 100 B (0%), -- B/s, --:-- left, 0 retries\x1b[K";
  EXPECT_EQ(traces.text(), drawn + "\r\x1b[K" + "INFO  : download done\n" + drawn + "\r\x1b[K" + "SUCCESS : done\n");
}

}  // namespace

/*
 * Tests for Tchyn_fluo. Tcalibration_file writes calibration text in the layout that getcalib
 * reads, from fields whose defaults give round numbers, and the fixture stores it in a temporary
 * file. Each test loads that file, then checks the parsed fields, conversion results or result
 * codes. The conversion cases list inputs and the five expected results, each compared within a
 * relative 1e-9. Other tests cover lower limits, NaN from an unusable calibration, truncated or
 * wordy files, reloading and the log flag.
 */
#include "data/Chyn_fluo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Log_capture.h"

namespace {

// The content of a calibration file, written in the file's layout. The
// defaults give simple numbers:
//   blanks 10, 20, 30 (channels), 5 (turbidity); C = 10;
//   m = {{200, 20, 10}, {30, 200, 15}, {5, 25, 100}};
//   turbidity standards at signals 10, 100, 1000 above the blank, so the
//   turbidity result is (signal - 5) / 10; channel 0's turbidity cross-talk
//   is 0.2 x turbidity, channel 1's is 1, channel 2's 0.5 x turbidity;
//   channel 0's curve: r0 = 10 d0; channel 2's curve: r2 = 10^(-1 + lg(d2)^2);
//   conductivity K = 2, Tref = 25, a1 = 0.02, a2 = 0.0001, E = {0, 1, 0}.
struct Tcalibration_file {
  // Tokens 4 and 6 of this line become the probe name and serial text; getcalib skips the rest of
  // the line.
  std::string first_line = "Calibration file probe FLUO-3 serial SN-0042 2024-05-01";
  // Rows 4..6 are also written with an extra "NTU" token, which getcalib skips for s >= 4.
  const char* names[7] = {"Blank", "Std1", "Std2", "Std3", "Turb1", "Turb2", "Turb3"};
  // V[g][s] as in Tchyn_fluo, with row 0 the blanks. For example m[0][0] = 210 - 10 = 200. The
  // turbidity standards 15, 105 and 1005 lie 10, 100 and 1000 above the blank 5, so their logs t
  // are 1, 2 and 3.
  double V[4][7] = {
      {10, 210, 30, 20, 12, 30, 210},
      {20, 50, 220, 35, 21, 21, 21},
      {30, 35, 55, 130, 35, 80, 530},
      {5, 6, 7, 8, 15, 105, 1005},
  };
  // Pairs are written as "first second" and read as a (curve value) then b (signal). Channel 0:
  // signals 100 and 10000 above the blank give x = 2 and 4 with y = -6 and -4, so P0 = {-8, 1}.
  // Channel 2: signals 10, 100 and 1000 above blank 30 give x = 1, 2, 3 with y = -9, -6, -1, so P2
  // = {-10, 0, 1}.
  std::vector<std::pair<double, double>> curves[3] = {
      {{-6, 110}, {-4, 10010}},
      {},
      {{-9, 40}, {-6, 130}, {-1, 1030}},
  };
  // Kept as text so that a test can write a word in its place.
  std::string channel_count = "3";
  double C = 10;
  double K = 2, Tref = 25, a1 = 0.02, a2 = 0.0001;
  double E[3] = {0, 1, 0};

  // Precision 17 makes the doubles round-trip. The line structure must match getcalib's skipLines
  // calls, so changing a line here shifts every later field.
  std::string text() const {
    std::ostringstream out;
    out.precision(17);
    out << first_line << "\n";
    for (int i = 2; i <= 6; ++i) out << "header line " << i << "\n";
    for (int s = 0; s < 7; ++s) {
      out << "-- row " << s << " --\n";
      out << names[s];
      if (s >= 4) out << " NTU";
      for (int g = 0; g < 4; ++g) out << "  ch" << g << " " << V[g][s];
      out << "  end of row\n";
    }
    // The empty line and the two heading lines are the three lines skipped before the curves.
    out << "\ncalibration curves\n(signal, concentration)\n";
    for (int c = 0; c < 3; ++c) {
      // Each point's skipLines(1) consumes the rest of the line before it. The "--" line, plus the
      // end of the last line read, fills the skipLines(2) after the points.
      out << curves[c].size() << " points for channel " << c << "\n";
      for (const auto& p : curves[c]) out << p.first << " " << p.second << "\n";
      out << "--\n";
    }
    // The rest of this line and the three lines after it are skipped before C is read.
    out << channel_count << " channels\nstandard\nconcentration\nof the standards\n";
    out << C << " C\n--\n";
    out << K << " " << Tref << " " << a1 << " " << a2 << "  conductivity\n";
    out << E[0] << " " << E[1] << " " << E[2] << "\n--\nend\n";
    return out.str();
  }
};

class ChynFluoTest : public ::testing::Test {
 protected:
  std::string write(const Tcalibration_file& file) { return writeText(file.text()); }
  std::string writeText(const std::string& text) {
    // Every call in one process returns the same path, so each write replaces the earlier file.
    // Each test reads the file before writing the next one.
    const std::string path = ::testing::TempDir() + "chyn_fluo_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    paths_.push_back(path);
    return path;
  }
  // The same path can be listed several times; a failed removal of an already removed file is
  // ignored.
  void TearDown() override {
    for (const std::string& p : paths_) std::remove(p.c_str());
  }

  std::vector<std::string> paths_;
};

TEST_F(ChynFluoTest, ReadsTheCalibrationFile) {
  Tchyn_fluo fluo;
  ASSERT_EQ(Tchyn_fluo::kCalibOk, fluo.getcalib(write(Tcalibration_file()).c_str(), 0));
  EXPECT_EQ("FLUO-3", fluo.probe_name);
  EXPECT_EQ("SN-0042", fluo.serial_text);
  EXPECT_EQ("Blank", fluo.channel_names[0]);
  EXPECT_EQ("Turb3", fluo.channel_names[6]);
  EXPECT_DOUBLE_EQ(1005, fluo.V[3][6]);
  EXPECT_DOUBLE_EQ(220, fluo.V[1][2]);
  EXPECT_EQ(3, fluo.channel_count);
  EXPECT_DOUBLE_EQ(10, fluo.C);
  const double m[3][3] = {{200, 20, 10}, {30, 200, 15}, {5, 25, 100}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(m[i][j], fluo.m[i][j]) << i << j;
  // (40000 - 600) / 10 = 3940.
  EXPECT_DOUBLE_EQ((200.0 * 200 - 20 * 30) / 10, fluo.D01);
  EXPECT_EQ(1, fluo.n[0]);
  EXPECT_EQ(0, fluo.n[1]);
  EXPECT_EQ(2, fluo.n[2]);
  EXPECT_NEAR(-8, fluo.P[0][0], 1e-12);
  EXPECT_NEAR(1, fluo.P[0][1], 1e-12);
  EXPECT_NEAR(-10, fluo.P[2][0], 1e-9);
  EXPECT_NEAR(0, fluo.P[2][1], 1e-9);
  EXPECT_NEAR(1, fluo.P[2][2], 1e-9);
  // R = {-1, 1, 0} maps t = 1, 2, 3 to the levels 0, 1, 2.
  EXPECT_NEAR(-1, fluo.R[0], 1e-12);
  EXPECT_NEAR(1, fluo.R[1], 1e-12);
  EXPECT_NEAR(0, fluo.R[2], 1e-12);
  // Channel 0's responses 2, 20 and 200 above its blank are 0.2 times the turbidity signals 10,
  // 100 and 1000.
  EXPECT_NEAR(std::log10(0.2), fluo.Q[0][0], 1e-12);
  EXPECT_NEAR(1, fluo.Q[0][1], 1e-12);
  EXPECT_NEAR(0, fluo.Q[1][0], 1e-12);
  EXPECT_DOUBLE_EQ(2, fluo.K);
  EXPECT_DOUBLE_EQ(0.0001, fluo.a2);
  EXPECT_DOUBLE_EQ(1, fluo.E[1]);
  EXPECT_EQ(22, fluo.conductivity_flag);
}

struct ConversionCase {
  const char* what;
  double d[4];
  uint8_t f[4];
  double T, k;
  uint8_t fk;
  double x;
  double r[5];
};

TEST_F(ChynFluoTest, Conversions) {
  Tchyn_fluo fluo;
  ASSERT_EQ(Tchyn_fluo::kCalibOk, fluo.getcalib(write(Tcalibration_file()).c_str(), 0));
  const double kNot = 0.01;  // result of a channel not present
  // Without a turbidity flag, signals are used as given, so r1 = 10·400/200 = 20 with no blank
  // removed. Traced cross-talk case: t = 55 - 5 = 50, cross-talk = 0.2·50·1 = 10, d0 = 110 - 10 -
  // 10 = 90, curve r0 = 10·90 = 900, and r3 = 10^(-1 + lg 50) = 5.
  const ConversionCase cases[] = {
      {"channel 1 alone: C d1 / m11", {0, 400, 0, 0}, {0, 1, 0, 0}, 0, 0, 0, 0, {kNot, 20, kNot, kNot, kNot}},
      {"channel 0 curve", {50, 0, 0, 0}, {1, 0, 0, 0}, 0, 0, 0, 0, {500, kNot, kNot, kNot, kNot}},
      {"channel 2 quadratic curve", {0, 0, 100, 0}, {0, 0, 1, 0}, 0, 0, 0, 0, {kNot, kNot, 1000, kNot, kNot}},
      {"channels 0 and 1", {240, 430, 0, 0}, {1, 1, 0, 0}, 0, 0, 0, 0, {10, 20, kNot, kNot, kNot}},
      {"channels 1 and 2", {0, 245, 325, 0}, {0, 1, 1, 0}, 0, 0, 0, 0, {kNot, 10, 30, kNot, kNot}},
      {"channels 0 and 2", {410, 0, 110, 0}, {1, 0, 1, 0}, 0, 0, 0, 0, {20, kNot, 10, kNot, kNot}},
      {"three channels", {270, 475, 355, 0}, {1, 1, 1, 0}, 0, 0, 0, 0, {10, 20, 30, kNot, kNot}},
      {"negative solution raised to the limits", {0, 0, 0, 0}, {1, 1, 1, 0}, 0, 0, 0, 0, {0.0105, 0.1, 0.1, kNot, kNot}},
      {"turbidity 100 above blank", {0, 0, 0, 105}, {0, 0, 0, 1}, 0, 0, 0, 0, {kNot, kNot, kNot, 10, kNot}},
      {"turbidity 10 above blank", {0, 0, 0, 15}, {0, 0, 0, 1}, 0, 0, 0, 0, {kNot, kNot, kNot, 1, kNot}},
      {"turbidity below blank", {0, 0, 0, 4}, {0, 0, 0, 1}, 0, 0, 0, 0, {kNot, kNot, kNot, 0.1, kNot}},
      {"blank and turbidity cross-talk removed", {0, 420, 0, 105}, {0, 1, 0, 1}, 0, 0, 0, 2,
       {kNot, 19.9, kNot, 10, kNot}},
      {"cross-talk grows with turbidity", {110, 0, 0, 55}, {1, 0, 0, 1}, 0, 0, 0, 1, {900, kNot, kNot, 5, kNot}},
      {"below blank becomes 0.01 before the curve", {5, 0, 0, 105}, {1, 0, 0, 1}, 0, 0, 0, 1,
       {0.1, kNot, kNot, 10, kNot}},
      {"conductivity at Tref", {0, 0, 0, 0}, {0, 0, 0, 0}, 25, 500, 1, 0, {kNot, kNot, kNot, kNot, 1000}},
      {"conductivity at 35", {0, 0, 0, 0}, {0, 0, 0, 0}, 35, 500, 1, 0, {kNot, kNot, kNot, kNot, 1000 / 1.21}},
      {"conductivity signal 0", {0, 0, 0, 0}, {0, 0, 0, 0}, 25, 0, 1, 0, {kNot, kNot, kNot, kNot, 1}},
      {"nothing present", {1, 2, 3, 4}, {0, 0, 0, 0}, 25, 500, 0, 1, {kNot, kNot, kNot, kNot, kNot}},
  };
  for (const ConversionCase& c : cases) {
    // A fresh record for each case, because convert rewrites d[] in place.
    Tfluo_record record;
    for (int i = 0; i < 4; ++i) {
      record.d[i] = c.d[i];
      record.f[i] = c.f[i];
    }
    record.T = c.T;
    record.k = c.k;
    record.fk = c.fk;
    fluo.convert(record, c.x);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(c.r[i], record.r[i], 1e-9 * std::fabs(c.r[i])) << c.what << " r" << i;
  }
}

// Traced: d0 = 5 - 10 - 0.2·100·1 = -25, which becomes 0.01. Then r0 = 10·0.01/200 = 0.0005,
// raised to 0.0105.
TEST_F(ChynFluoTest, ReadingBelowBlankEndsAtTheLowerLimitWithoutACurve) {
  Tcalibration_file file;
  file.curves[0].clear();
  Tchyn_fluo fluo;
  ASSERT_EQ(Tchyn_fluo::kCalibOk, fluo.getcalib(write(file).c_str(), 0));
  Tfluo_record record;
  record.d[0] = 5;  // below the blank of 10
  record.d[3] = 105;
  record.f[0] = record.f[3] = 1;
  fluo.convert(record, 1);
  EXPECT_DOUBLE_EQ(0.01, record.d[0]);
  EXPECT_DOUBLE_EQ(0.0105, record.r[0]);
}

// With no turbidity flag the signal is used as is. The matrix gives r0 <= 0, the curve step sees a
// signal that is not positive and sets 0.01, and the lower limit raises that to 0.0105.
TEST_F(ChynFluoTest, CurveWithASignalThatIsNotPositiveGivesTheLowerLimit) {
  Tchyn_fluo fluo;
  ASSERT_EQ(Tchyn_fluo::kCalibOk, fluo.getcalib(write(Tcalibration_file()).c_str(), 0));
  for (double signal : {0.0, -40.0}) {
    Tfluo_record record;
    record.d[0] = signal;
    record.f[0] = 1;
    fluo.convert(record, 0);
    EXPECT_DOUBLE_EQ(0.0105, record.r[0]) << signal;
  }
}

TEST_F(ChynFluoTest, ResultCodes) {
  struct Case {
    const char* what;
    void (*change)(Tcalibration_file&);
    int result;
  };
  // Each case changes a default file, then checks the returned code.
  const Case cases[] = {
      {"curve point at the blank", [](Tcalibration_file& f) { f.curves[0][1].second = 10; }, 3},
      {"channel count 6", [](Tcalibration_file& f) { f.channel_count = "6"; }, 4},
      {"channel count 1", [](Tcalibration_file& f) { f.channel_count = "1"; }, 4},
      {"channel count 5", [](Tcalibration_file& f) { f.channel_count = "5"; }, 0},
      {"turbidity standard below its blank", [](Tcalibration_file& f) { f.V[3][5] = 3; }, 6},
      {"channel response at its blank", [](Tcalibration_file& f) { f.V[1][4] = 20; }, 7},
      {"the last problem is reported",
       [](Tcalibration_file& f) {
         // Signal 1 below blank 30 gives 3 first. V[2][6] = 0 later gives 7, which is the code
         // returned.
         f.curves[2][0].second = 1;
         f.V[2][6] = 0;
       },
       7},
      {"five curve points: the first three make the curve",
       [](Tcalibration_file& f) {
         // These points lie off the curve (at x = 4 the curve gives 6, not 7). P2[0] staying at
         // -10 therefore shows that only the first three points were used.
         f.curves[2].push_back({7, 10030});
         f.curves[2].push_back({14, 100030});
       },
       0},
  };
  for (const Case& c : cases) {
    Tcalibration_file file;
    c.change(file);
    Tchyn_fluo fluo;
    EXPECT_EQ(c.result, fluo.getcalib(write(file).c_str(), 0)) << c.what;
    // The rest of the file was read all the same.
    EXPECT_DOUBLE_EQ(10, fluo.C) << c.what;
    EXPECT_DOUBLE_EQ(2, fluo.K) << c.what;
    EXPECT_DOUBLE_EQ(1, fluo.E[1]) << c.what;
    EXPECT_EQ(2, fluo.n[2]) << c.what;
    if (c.result == 0) {
      EXPECT_NEAR(-10, fluo.P[2][0], 1e-9) << c.what;  // curve through the first three points
    }
  }
  Tchyn_fluo fluo;
  EXPECT_EQ(Tchyn_fluo::kCalibNoPath, fluo.getcalib(nullptr, 0));
  EXPECT_EQ(Tchyn_fluo::kCalibNoPath, fluo.getcalib("", 0));
  EXPECT_EQ(Tchyn_fluo::kCalibCannotOpen, fluo.getcalib("/nonexistent/folder/calib.txt", 0));
}

TEST_F(ChynFluoTest, UnusableCalibrationGivesNaNNotANumberThatLooksRight) {
  Tcalibration_file file;
  // b equals the blank, so x is NaN and P0 is NaN.
  file.curves[0][1].second = 10;  // second curve point at the blank
  // One turbidity log becomes NaN, so R and every Q turn NaN.
  file.V[3][5] = 3;               // a turbidity standard below the turbidity blank
  Tchyn_fluo fluo;
  EXPECT_EQ(Tchyn_fluo::kCalibTurbidityBlank, fluo.getcalib(write(file).c_str(), 0));
  Tfluo_record record;
  record.d[0] = 50;
  record.f[0] = 1;
  // The matrix gives r0 = 2.5, then the NaN curve replaces it. raiseTo keeps NaN because NaN <
  // limit is false.
  fluo.convert(record, 0);
  EXPECT_TRUE(std::isnan(record.r[0]));
  Tfluo_record turbid;
  turbid.d[1] = 400;
  turbid.d[3] = 105;
  turbid.f[1] = turbid.f[3] = 1;
  // The NaN cross-talk makes d1 NaN, and r3 = 10^NaN.
  fluo.convert(turbid, 1);
  EXPECT_TRUE(std::isnan(turbid.r[1]));
  EXPECT_TRUE(std::isnan(turbid.r[3]));
  // A turbidity sensitivity of 0 needs no cross-talk quadratic.
  turbid.d[1] = 400;
  turbid.d[3] = 105;
  fluo.convert(turbid, 0);
  EXPECT_DOUBLE_EQ(19, turbid.r[1]);
}

TEST_F(ChynFluoTest, TruncatedAndMalformedFilesNeverFail) {
  const std::string text = Tcalibration_file().text();
  // Prefixes of every seventh length, from empty up to the full text. Nothing is asserted;
  // getcalib and convert only have to return.
  for (size_t n = 0; n <= text.size(); n += 7) {
    Tchyn_fluo fluo;
    fluo.getcalib(writeText(text.substr(0, n)).c_str(), 0);
    Tfluo_record record;
    for (int i = 0; i < 4; ++i) {
      record.d[i] = 100;
      record.f[i] = 1;
    }
    record.fk = 1;
    fluo.convert(record, 1);
  }
  // A huge point count at the end of the text.
  std::string huge = text.substr(0, text.find("2 points"));
  // The point loop stops at the end of the text after one point. The later counts and the channel
  // count are missing, so channel_count stays 0 and the result is 4. Because used = 3, n[0]
  // becomes 2.
  huge += "2000000000 points\n1 2\n";
  Tchyn_fluo fluo;
  EXPECT_EQ(Tchyn_fluo::kCalibChannelCount, fluo.getcalib(writeText(huge).c_str(), 0));  // no count after it
  EXPECT_LE(fluo.n[0], 2);
  // Words where numbers belong leave the fields at 0; long names are cut.
  Tcalibration_file words;
  // Tokens 4 and 6 are longer than 14 characters and get cut.
  words.first_line = "a b c AVeryLongProbeNameIndeed e SerialNumberLongerThan14";
  words.channel_count = "three";
  std::string wordy = words.text();
  // Replaces the "10" of the C line with "ten".
  wordy.replace(wordy.find("10 C"), 2, "ten");
  // The object is reused; the reset in getcalib is what leaves these fields at 0.
  EXPECT_EQ(Tchyn_fluo::kCalibChannelCount, fluo.getcalib(writeText(wordy).c_str(), 0));
  EXPECT_EQ("AVeryLongProbe", fluo.probe_name);
  EXPECT_EQ("SerialNumberLo", fluo.serial_text);
  EXPECT_EQ(0, fluo.channel_count);
  EXPECT_EQ(0, fluo.C);
  EXPECT_EQ(0, fluo.D01);  // not computed without C
}

TEST_F(ChynFluoTest, ReloadingForgetsTheEarlierFileButAFailedOpenKeepsIt) {
  Tchyn_fluo fluo;
  ASSERT_EQ(Tchyn_fluo::kCalibOk, fluo.getcalib(write(Tcalibration_file()).c_str(), 0));
  EXPECT_EQ(Tchyn_fluo::kCalibCannotOpen, fluo.getcalib("/nonexistent/calib.txt", 0));
  EXPECT_EQ("FLUO-3", fluo.probe_name);
  EXPECT_DOUBLE_EQ(10, fluo.C);
  const std::string text = Tcalibration_file().text();
  // Cut before the curves, so only the header and rows are read. Everything after them keeps its
  // reset value.
  fluo.getcalib(writeText(text.substr(0, text.find("calibration curves"))).c_str(), 0);
  EXPECT_EQ("FLUO-3", fluo.probe_name);
  EXPECT_EQ(0, fluo.C);
  EXPECT_EQ(0, fluo.n[0]);
}

TEST_F(ChynFluoTest, LogFlagLogsThePath) {
  const std::string path = write(Tcalibration_file());
  Tlog_capture sink;
  Tchyn_fluo fluo;
  fluo.getcalib(path.c_str(), 0);
  // Bit 0 is clear in 2, so like 0 it logs nothing.
  fluo.getcalib(path.c_str(), 2);
  EXPECT_EQ(0u, sink.size());
  fluo.getcalib(path.c_str(), 1);
  setLogSink(nullptr);
  ASSERT_EQ(1u, sink.size());
  EXPECT_EQ("Tchyn_fluo::getcalib(" + path + ")", sink.lines()[0]);
}

}  // namespace

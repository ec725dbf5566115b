// Tchyn_fluo: the calibration of one probe's three-channel fluorometer with
// turbidity, temperature and conductivity sensors, read from its text
// calibration file, and the conversion of raw readings into concentrations.
//
// Conversion, in short: each fluorescence channel loses its blank and its
// turbidity cross-talk (a per-channel log-log quadratic of the turbidity
// signal, scaled by a user-given turbidity sensitivity); the channels'
// mutual cross-talk is then solved with the calibration matrix (one, two or
// three channels present), or a single channel with a calibration curve is
// converted by its log-log polynomial. Turbidity and temperature-compensated
// conductivity are converted by log-log quadratics. No unit is implied: the
// curves carry a fixed shift of 10^9, and the turbidity quadratic maps the
// three turbidity standards to 10^0, 10^1 and 10^2.
//
// A part of the calibration that could not be computed (getcalib reported
// 3, 6 or 7, or its points coincide) is NaN, and so is every result that
// depends on it: the conversion never shows a plausible number made from an
// unusable calibration. Not thread-safe; plain value type.
#pragma once

#include <cstdint>
#include <string>

// One data set to convert: inputs, then outputs. convert() changes the
// signals d[] in place (blank and cross-talk removed).
struct Tfluo_record {
  double d[4] = {};   // signals: d[0..2] fluorescence channels 0..2, d[3] turbidity
  uint8_t f[4] = {};  // present flags of d[0..3] (non-zero = present)
  double T = 0;       // temperature
  double k = 0;       // conductivity signal
  uint8_t fk = 0;     // conductivity present flag
  double r[5] = {};   // results: r[0..2] concentrations, r[3] turbidity, r[4] conductivity
};

class Tchyn_fluo {
 public:
  // getcalib results.
  enum {
    kCalibOk = 0,
    kCalibNoPath = 1,            // null or empty path
    kCalibCannotOpen = 2,        // the file cannot be read
    kCalibCurveBelowBlank = 3,   // a curve point's signal is not above its channel's blank
    kCalibChannelCount = 4,      // the channel count is outside 2..5
    kCalibTurbidityBlank = 6,    // a turbidity standard is not above the turbidity blank
    kCalibCrosstalkBlank = 7,    // a channel's response to a turbidity standard is not above its blank
  };

  Tchyn_fluo() { reset(); }

  // Forgets the calibration: texts empty, every number 0.
  void reset();

  // Reads the calibration file at path. With bit 0 of log set, logs
  // "Tchyn_fluo::getcalib(<path>)" first. Returns kCalibNoPath or
  // kCalibCannotOpen at once; otherwise reads the whole file and returns
  // kCalibOk or the last numeric problem met (3, 4, 6 or 7, see the enum).
  // A token that is missing or not a number leaves its field at its previous
  // value; the calibration is usable as far as it was read. With results 1
  // and 2 the calibration is left unchanged; otherwise it is reset first, so
  // nothing of an earlier file survives.
  int getcalib(const char* path, int log);

  // Fills r[0..4] of the record from its signals, with turbidity sensitivity
  // x. Results of channels not present are 0.01; every present result is
  // raised to its lower limit (r0 0.0105, r1..r4 0.1). Without a turbidity
  // signal the fluorescence signals are used as given (neither blank nor
  // turbidity correction). A single channel with a calibration curve and a
  // signal that is not positive gives the lower limit.
  void convert(Tfluo_record& record, double x) const;

  // Calibration, as read and derived by getcalib. Public for display.
  std::string probe_name;       // token 4 of the first line, at most 14 characters
  std::string serial_text;      // token 6 of the first line, at most 14 characters
  std::string channel_names[7];  // row names s = 0..6, at most 14 characters each
  double V[4][7];               // readings: group g (0..2 fluorescence channels, 3 turbidity), row s
                                // (0 blank, 1..3 fluorescence standards, 4..6 turbidity standards)
  int n[3];                     // curve degree of channel c (points - 1, at most 2; 0 = no curve)
  double P[3][3];               // curve coefficients of channel c, lowest power first
  int channel_count;            // channel count from the file (2..5 expected)
  double C;                     // standard concentration
  double m[3][3];               // m[i][j] = V[i][j+1] - V[i][0] (computed when C != 0)
  double D3;                    // det(m) / C
  double D01;                   // (m00 m11 - m01 m10) / C
  double D12;                   // (m11 m22 - m12 m21) / C
  double D02;                   // (m00 m22 - m20 m02) / C
  double Q[3][3];               // turbidity cross-talk quadratic of channel c, lowest power first
  double R[3];                  // turbidity curve, lowest power first
  double K;                     // conductivity cell constant
  double Tref;                  // conductivity reference temperature
  double a1;                    // conductivity temperature coefficient, linear
  double a2;                    // conductivity temperature coefficient, quadratic
  double E[3];                  // conductivity curve, lowest power first
  int conductivity_flag;        // 22 when K != 0, else 0
};

// Fluorometer calibration file reader and conversion.
#include "data/Chyn_fluo.h"

#include <cmath>
#include <limits>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "core/My_string.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kMaxText = 14;  // longest name kept from the file

// Reads a text token by token; skipping a line reads up to and including the
// next line end.
class Ttoken_reader {
 public:
  Ttoken_reader(const char* text, size_t length) : text_(text), length_(length) {}

  bool atEnd() const { return pos_ >= length_; }

  // The next run of non-blank characters; false at the end of the text.
  bool token(std::string& out) {
    while (pos_ < length_ && isBlank(text_[pos_])) ++pos_;
    if (pos_ >= length_) return false;
    const size_t start = pos_;
    while (pos_ < length_ && !isBlank(text_[pos_])) ++pos_;
    out.assign(text_ + start, pos_ - start);
    return true;
  }

  // A text token, cut to 14 characters; value unchanged when missing.
  void text(std::string& value) {
    std::string t;
    if (token(t)) value = t.substr(0, kMaxText);
  }

  // A real token; value unchanged when missing or not a number.
  void real(double& value) {
    std::string t;
    double v = 0;
    if (token(t) && !parseDouble(t.c_str(), v)) value = v;
  }

  // An integer token; value unchanged when missing or not a number.
  void integer(int& value) {
    std::string t;
    int32_t v = 0;
    if (token(t) && !parseInt(t.c_str(), v)) value = v;
  }

  void skipToken() {
    std::string t;
    token(t);
  }

  void skipLines(int count) {
    for (int i = 0; i < count && pos_ < length_; ++i) {
      while (pos_ < length_ && text_[pos_] != '\n') ++pos_;
      if (pos_ < length_) ++pos_;
    }
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

  const char* text_;
  size_t length_;
  size_t pos_ = 0;
};

// log10 of value - blank; NaN when value is not above the blank.
double logAbove(double value, double blank) { return value > blank ? std::log10(value - blank) : kNaN; }

// The quadratic y = c0 + c1 x + c2 x^2 through three points. Returns false,
// leaving c unchanged, when the system is singular.
bool quadraticThrough(const double x[3], const double y[3], double c[3]) {
  const double u0 = x[0] * x[0], u1 = x[1] * x[1], u2 = x[2] * x[2];
  const double M = (x[1] - x[0]) * (u2 - u1) - (x[2] - x[1]) * (u1 - u0);
  if (M == 0) return false;
  c[1] = ((y[1] - y[0]) * (u2 - u1) - (y[2] - y[1]) * (u1 - u0)) / M;
  c[2] = ((y[2] - y[1]) * (x[1] - x[0]) - (y[1] - y[0]) * (x[2] - x[1])) / M;
  c[0] = y[0] - x[0] * c[1] - u0 * c[2];
  return true;
}

// The polynomial of degree count - 1 (count 2 or 3) through the points,
// lowest power first; NaN coefficients when points coincide.
void polynomialThrough(int count, const double x[3], const double y[3], double c[3]) {
  c[0] = c[1] = c[2] = 0;
  if (count == 2) {
    if (x[1] == x[0]) {
      c[0] = c[1] = kNaN;
      return;
    }
    c[1] = (y[1] - y[0]) / (x[1] - x[0]);
    c[0] = y[0] - x[0] * c[1];
    return;
  }
  if (!quadraticThrough(x, y, c)) c[0] = c[1] = c[2] = kNaN;
}

double quadratic(const double c[3], double L) { return c[0] + c[1] * L + c[2] * L * L; }

// log10, with 0 counted as -20.
double log10OrMinus20(double v) { return v == 0 ? -20 : std::log10(v); }

void raiseTo(double& value, double limit) {
  if (value < limit) value = limit;
}

}  // namespace

void Tchyn_fluo::reset() {
  probe_name.clear();
  serial_text.clear();
  for (std::string& name : channel_names) name.clear();
  for (auto& group : V)
    for (double& v : group) v = 0;
  for (int c = 0; c < 3; ++c) {
    n[c] = 0;
    for (int j = 0; j < 3; ++j) {
      P[c][j] = 0;
      m[c][j] = 0;
      Q[c][j] = 0;
    }
    R[c] = 0;
    E[c] = 0;
  }
  channel_count = 0;
  C = 0;
  D3 = D01 = D12 = D02 = 0;
  K = Tref = a1 = a2 = 0;
  conductivity_flag = 0;
}

int Tchyn_fluo::getcalib(const char* path, int log) {
  if ((log & 1) != 0) print_message2("Tchyn_fluo::getcalib(%s)", path != nullptr ? path : "");
  if (path == nullptr || path[0] == '\0') return kCalibNoPath;
  Tmy_string content;
  if (content.loadFile(path)) return kCalibCannotOpen;
  // Nothing of an earlier calibration survives into this one.
  reset();
  Ttoken_reader in(content.data(), content.length());
  int result = kCalibOk;

  // Line 1: the probe name is token 4, the serial text token 6.
  for (int i = 1; i <= 6; ++i) {
    if (i == 4) {
      in.text(probe_name);
    } else if (i == 6) {
      in.text(serial_text);
    } else {
      in.skipToken();
    }
  }
  in.skipLines(6);

  // Seven calibration rows: name, then four label/value pairs.
  for (int s = 0; s < 7; ++s) {
    in.skipLines(1);
    in.text(channel_names[s]);
    if (s >= 4) in.skipToken();
    for (int g = 0; g < 4; ++g) {
      in.skipToken();
      in.real(V[g][s]);
    }
    in.skipLines(1);
  }

  // Calibration curves of the three fluorescence channels.
  in.skipLines(3);
  for (int c = 0; c < 3; ++c) {
    int points = 0;
    in.integer(points);
    double x[3] = {0, 0, 0};
    double y[3] = {0, 0, 0};
    // Every point is read (the file goes on after them); the first three
    // make the curve.
    for (int i = 0; i < points && !in.atEnd(); ++i) {
      double a = 0, b = 0;
      in.skipLines(1);
      in.real(a);
      in.real(b);
      if (!(b > V[c][0])) result = kCalibCurveBelowBlank;
      if (i < 3) {
        x[i] = logAbove(b, V[c][0]);
        y[i] = a;
      }
    }
    if (points >= 2) {
      const int used = points < 3 ? points : 3;
      polynomialThrough(used, x, y, P[c]);
      n[c] = used - 1;
    }
    in.skipLines(2);
  }

  in.integer(channel_count);
  if (channel_count < 2 || channel_count > 5) result = kCalibChannelCount;
  in.skipLines(1);
  in.skipLines(3);
  in.real(C);
  in.skipLines(2);
  in.real(K);
  in.real(Tref);
  in.real(a1);
  in.real(a2);
  in.skipLines(1);
  in.real(E[0]);
  in.real(E[1]);
  in.real(E[2]);
  conductivity_flag = K != 0 ? 22 : 0;

  if (C != 0) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = V[i][j + 1] - V[i][0];
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    D3 = det / C;
    D01 = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / C;
    D12 = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / C;
    D02 = (m[0][0] * m[2][2] - m[2][0] * m[0][2]) / C;
  }

  // Turbidity: the standards' signals in log coordinates, the channels'
  // cross-talk quadratics and the turbidity curve.
  double t[3];
  for (int i = 0; i < 3; ++i) {
    if (!(V[3][4 + i] > V[3][0])) result = kCalibTurbidityBlank;
    t[i] = logAbove(V[3][4 + i], V[3][0]);
  }
  for (int c = 0; c < 3; ++c) {
    double y[3];
    for (int i = 0; i < 3; ++i) {
      if (!(V[c][4 + i] > V[c][0])) result = kCalibCrosstalkBlank;
      y[i] = logAbove(V[c][4 + i], V[c][0]);
    }
    if (!quadraticThrough(t, y, Q[c])) Q[c][0] = Q[c][1] = Q[c][2] = kNaN;
  }
  const double levels[3] = {0, 1, 2};
  quadraticThrough(t, levels, R);
  return result;
}

void Tchyn_fluo::convert(Tfluo_record& record, double x) const {
  double* d = record.d;
  const uint8_t* f = record.f;
  double* r = record.r;
  for (int i = 0; i < 5; ++i) r[i] = 0.01;

  if (f[3]) {
    double t = d[3] - V[3][0];
    if (t < 0) t = 0.01;
    const double Lt = log10OrMinus20(t);
    d[3] = t;
    for (int c = 0; c < 3; ++c) {
      if (!f[c]) continue;
      const double crosstalk = x != 0 ? std::pow(10.0, quadratic(Q[c], Lt)) * x : 0;
      d[c] = d[c] - V[c][0] - crosstalk;
      if (d[c] < 0) d[c] = 0.01;
    }
    r[3] = std::pow(10.0, quadratic(R, log10OrMinus20(d[3])));
  }

  if (record.fk) {
    const double dT = record.T - Tref;
    const double divisor = 1 + a1 * dT + a2 * dT * dT;
    const double kc = divisor != 0 ? K / divisor * record.k : kNaN;
    const double L = kc > 0 ? std::log10(kc) : (std::isnan(kc) ? kNaN : 0);
    r[4] = std::pow(10.0, quadratic(E, L));
  }

  const int present = (f[0] ? 1 : 0) + (f[1] ? 1 : 0) + (f[2] ? 1 : 0);
  if (present == 1) {
    const int c = f[0] ? 0 : f[1] ? 1 : 2;
    if (m[c][c] != 0) r[c] = C * d[c] / m[c][c];
    if (n[c] != 0) {
      if (d[c] > 0) {
        const double L = std::log10(d[c]);
        double sum = 0;
        double power = 1;
        for (int j = 0; j <= n[c] && j < 3; ++j) {
          sum += P[c][j] * power;
          power *= L;
        }
        r[c] = std::pow(10.0, 9 + sum);
      } else {
        r[c] = 0.01;  // no signal: below the curve's range
      }
    }
  } else if (present == 2) {
    if (f[0] && f[1]) {
      if (D01 != 0) {
        r[0] = (d[0] * m[1][1] - d[1] * m[0][1]) / D01;
        r[1] = (m[0][0] * d[1] - m[1][0] * d[0]) / D01;
      }
    } else if (f[1] && f[2]) {
      if (D12 != 0) {
        r[1] = (d[1] * m[2][2] - d[2] * m[1][2]) / D12;
        r[2] = (m[1][1] * d[2] - m[2][1] * d[1]) / D12;
      }
    } else if (D02 != 0) {
      r[0] = (m[2][2] * d[0] - m[0][2] * d[2]) / D02;
      r[2] = (d[2] * m[0][0] - d[0] * m[2][0]) / D02;
    }
  } else if (present == 3 && D3 != 0) {
    r[0] = (d[0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) + d[1] * (m[0][2] * m[2][1] - m[0][1] * m[2][2]) +
            d[2] * (m[0][1] * m[1][2] - m[0][2] * m[1][1])) /
           D3;
    r[1] = (d[0] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) + d[1] * (m[0][0] * m[2][2] - m[0][2] * m[2][0]) +
            d[2] * (m[0][2] * m[1][0] - m[0][0] * m[1][2])) /
           D3;
    r[2] = (d[0] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]) + d[1] * (m[0][1] * m[2][0] - m[0][0] * m[2][1]) +
            d[2] * (m[0][0] * m[1][1] - m[0][1] * m[1][0])) /
           D3;
  }

  if (f[0]) raiseTo(r[0], 0.0105);
  if (f[1]) raiseTo(r[1], 0.1);
  if (f[2]) raiseTo(r[2], 0.1);
  if (f[3]) raiseTo(r[3], 0.1);
  if (record.fk) raiseTo(r[4], 0.1);
}

// Teeprom_configurer's encoding of the operations of an acquisition
// sequence (ACQUISITION_SEQUENCE, and the bodies of LOOP and TEST_CONDITION
// within it): the operation table with the sequence set (legacy or 32-bit)
// that takes each operation, and the bytes each operation is written as.
#include "eeprom/Eeprom_configurer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "eeprom/Eeprom_elements.h"

using namespace eeprom_elements;

namespace {

// ---- Sequence operations -------------------------------------------------------------

enum class Top : uint8_t {
  // One value for each entry of kOperations; encode_operation switches on it to choose the bytes.
  kAcq, kAcq32, kLoop, kTestCondition, kSimpleSensor1, kSimpleSensor2, kConditionalSms,
  kConditionalAction, kAction, kAcqVbat, kAction32, kConditionalAction32, kAcqText, kConfig32,
  kConfig32Var, kNop, kProbesPower, kWait, kTimeout, kExec, kAcqStore, kAcqFluo, kAcqInstrument,
  kVarWait, kVarBitTest, kVarBitClear, kVarBitSet, kVarShiftRight, kVarCopy, kOperationBytes,
};

// Which sequence set accepts an operation.
enum Tsets : uint8_t { kLegacy = 1, k32 = 2, kBoth = 3 };

struct Top_rule {
  const char* name;  // XML element name (exact)
  Top op;            // the operation
  uint8_t sets;      // Tsets bits
};

// Looked up by exact, case-sensitive name, and the first entry with the name decides. Each name
// appears once, so its sets field alone decides whether a station may use it.
const Top_rule kOperations[] = {
    {"ACQ", Top::kAcq, kLegacy},
    {"ACQ32", Top::kAcq32, k32},
    {"LOOP", Top::kLoop, kBoth},
    {"TEST_CONDITION", Top::kTestCondition, kLegacy},
    {"SIMPLE_SENSOR_1", Top::kSimpleSensor1, kLegacy},
    {"SIMPLE_SENSOR_2", Top::kSimpleSensor2, kLegacy},
    {"CONDITIONAL_SMS", Top::kConditionalSms, kBoth},
    {"CONDITIONAL_ACTION", Top::kConditionalAction, kLegacy},
    {"ACTION", Top::kAction, kLegacy},
    {"ACQ_VBAT", Top::kAcqVbat, kLegacy},
    {"ACTION32", Top::kAction32, k32},
    {"CONDITIONAL_ACTION32", Top::kConditionalAction32, k32},
    {"ACQ_TEXT", Top::kAcqText, k32},
    {"CONFIG32", Top::kConfig32, k32},
    {"CONFIG32_VAR", Top::kConfig32Var, k32},
    {"NOP", Top::kNop, kLegacy},
    {"PROBES_POWER", Top::kProbesPower, kLegacy},
    {"WAIT", Top::kWait, kBoth},
    {"TIMEOUT", Top::kTimeout, k32},
    {"EXEC", Top::kExec, kBoth},
    {"ACQ_STORE", Top::kAcqStore, kBoth},
    {"ACQ_FLUO", Top::kAcqFluo, kLegacy},
    {"ACQ_INSTRUMENT", Top::kAcqInstrument, kLegacy},
    {"VAR_WAIT", Top::kVarWait, kLegacy},
    {"VAR_BIT_TEST", Top::kVarBitTest, kLegacy},
    {"VAR_BIT_CLEAR", Top::kVarBitClear, kLegacy},
    {"VAR_BIT_SET", Top::kVarBitSet, kLegacy},
    {"VAR_SHIFT_RIGHT", Top::kVarShiftRight, kLegacy},
    {"VAR_COPY", Top::kVarCopy, kLegacy},
    // The bytes of operations given as they stand (data_hex), as rendered
    // from a device's image for bytes no operation element expresses.
    {"OPERATION_BYTES", Top::kOperationBytes, kBoth},
};

// Any mode other than kSequences32 counts as the legacy set. A name found in the table but not
// allowed in the station's set returns null, just as an unknown name does; encode_operation tells
// the two apart by asking again with the other mode.
const Top_rule* findOperation(const char* name, uint8_t sequenceMode) {
  const uint8_t set = sequenceMode == Teeprom_configurer::kSequences32 ? k32 : kLegacy;
  for (const Top_rule& rule : kOperations) {
    if (std::strcmp(rule.name, name) == 0) return (rule.sets & set) != 0 ? &rule : nullptr;
  }
  return nullptr;
}

// The fields of an acquisition operation: flags byte and optional threshold.
struct Tacq_threshold {
  bool given = false;  // a threshold follows the operation
  uint32_t bits = 0;   // its 4 bytes
};

// threshold_hex: the 4 bytes of a threshold as they stand (a value no
// decimal text carries, such as a NaN). True when given.
bool exactThreshold(TxmlNode* op, Tacq_threshold& t) {
  // threshold_hex takes the 4 bytes as written and is preferred over the decimal threshold by both
  // callers below.
  bool present = false;
  const uint32_t bits = hexNumber(op, "threshold_hex", &present);
  if (present) {
    t.given = true;
    t.bits = bits;
  }
  return present;
}

// `threshold` as given to ACQ and ACQ32: an unsigned integer for the
// integer-threshold headers, an IEEE 754 single otherwise; threshold_hex
// comes first.
Tacq_threshold acqThreshold(TxmlNode* op, uint32_t header) {
  // The decimal threshold is read as a real first, so a missing or unreadable text means no
  // threshold. For integer-threshold headers the same attribute is then read again as an unsigned
  // integer, and that number itself becomes the bits. Other headers store the single's bit pattern
  // from floatBits.
  Tacq_threshold t;
  if (exactThreshold(op, t)) return t;
  double real = 0;
  t.given = readReal(op, "threshold", real, "no threshold is stored");
  if (t.given && eepromIntegerThresholdHeader(header)) {
    uint32_t whole = 0;
    readUint(op, "threshold", whole, kAnyUint, "the integer threshold 0 is stored");
    t.bits = whole;
  } else if (t.given) {
    t.bits = floatBits(real);
  }
  return t;
}

// `threshold` as given to ACQ_FLUO and ACQ_INSTRUMENT: always a single;
// threshold_hex comes first.
Tacq_threshold floatThreshold(TxmlNode* op) {
  Tacq_threshold t;
  if (exactThreshold(op, t)) return t;
  double real = 0;
  t.given = readReal(op, "threshold", real, "no threshold is stored");
  if (t.given) t.bits = floatBits(real);
  return t;
}

uint32_t compareFlags(TxmlNode* op, const Tacq_threshold& t) {
  // Unknown words are reported through keyword. Only "lt" sets a bit; "ge", "gt" or no compare
  // leave the less-than flag clear. The threshold flag is set only when a threshold will follow.
  static const char* const kCompare[] = {"lt", "ge", "gt"};
  keyword(op, "compare", kCompare, "taken as ge");
  uint32_t flags = 0;
  if (t.given) flags |= SEQ_FLAG_THRESHOLD;
  if (is(op, "compare", "lt")) flags |= SEQ_FLAG_LESS_THAN;
  return flags;
}

// An operand given as a number or as one of the words (value = index into
// codes); `v`, or `value` when `v` is absent. 0 when neither applies.
template <size_t N>
uint32_t numberOrWord(TxmlNode* op, const char* const (&words)[N], const uint8_t (&codes)[N], const Trange& range) {
  // The first of v or value that is present decides, even when its text is invalid; value is then
  // not looked at. A listed word gives its code, for example EXEC v="cntfirst" gives index 4 and
  // code 17. A text with a digit that parses is range-checked and returned as written, and the
  // caller masks it. Anything else is reported and gives 0.
  for (const char* name : {"v", "value"}) {
    const char* text = X::attribute(op, name);
    if (text == nullptr) continue;
    const int i = wordIndex(op, name, words);
    if (i >= 0) return codes[i];
    int32_t number = 0;
    if (hasDigit(text) && !parseInt(text, number)) {
      checkRange(op, name, number, range);
      return static_cast<uint32_t>(number);
    }
    warn(op, name, "neither a number nor a known keyword, 0 is stored");
    return 0;
  }
  return 0;
}

// `timeout`, or `value` when `timeout` is absent.
uint32_t timeoutOperand(TxmlNode* op, const Trange& range) {
  // readInt reports whether timeout was given. When it was not, value is read with the same range,
  // defaulting to 0.
  int32_t t = 0;
  if (!readInt(op, "timeout", t, range)) t = intOr(op, "value", 0, range);
  return static_cast<uint32_t>(t);
}

// Reports the operations of a list that a refused operation cuts off.
void warnRestLeftOut(TxmlNode* refused) {
  // Counts the sibling elements after the refused one. With none there is nothing to report. In
  // the fixture, ACQ32 followed by NOP and WAIT gives "the 2 operations after it are left out".
  size_t rest = 0;
  for (TxmlNode* op = X::nextSiblingElement(refused); op != nullptr; op = X::nextSiblingElement(op)) ++rest;
  if (rest == 0) return;
  warn(refused, nullptr,
       "refused: the " + std::to_string(rest) + (rest == 1 ? " operation after it is" : " operations after it are") +
           " left out");
}

}  // namespace

// The page check comes before each operation, so a full page stops the list with a warning but
// returns false. A refused operation reports the siblings after it and returns true, so an
// enclosing LOOP or TEST_CONDITION stops its own list as well.
bool Teeprom_configurer::encode_operations(TxmlNode* parent) {
  for (TxmlNode* op = X::firstChildElement(parent); op != nullptr; op = X::nextSiblingElement(op)) {
    if (position_ >= capacity()) {
      warn_page_full(op);
      break;
    }
    if (encode_operation(op)) {
      print_message2("ERROR : Teeprom_configurer, unknown element \"%s\"", X::name(op));
      warnRestLeftOut(op);
      return true;
    }
  }
  return false;
}

// Returns true when the operation is refused, after warning. An unknown name and a name from the
// other set are refused in the same way; only the message differs.
bool Teeprom_configurer::encode_operation(TxmlNode* op) {
  const Top_rule* rule = findOperation(X::name(op), sequence_mode_);
  if (rule == nullptr) {
    const bool other = findOperation(X::name(op), sequence_mode_ == kSequences32 ? kLegacySequences : kSequences32);
    warn(op, nullptr,
         other ? std::string("not an operation of the ") +
                     (sequence_mode_ == kSequences32 ? "32-bit" : "legacy") + " set of this station, left out"
               : std::string("unknown operation, left out"));
    return true;
  }
  // `in` reads an integer attribute with a default of 0, checked against range. write3 keeps the
  // low byte of each of its three values.
  auto in = [op](const char* name, const Trange& range = kAnyInt) {
    return static_cast<uint32_t>(intOr(op, name, 0, range));
  };
  auto write3 = [this](uint32_t a, uint32_t b, uint32_t c) {
    write_byte(static_cast<uint8_t>(a));
    write_byte(static_cast<uint8_t>(b));
    write_byte(static_cast<uint8_t>(c));
  };
  // A threshold is written most significant byte first: 0x12345678 gives 12 34 56 78. Nothing is
  // written when none was given.
  auto writeThreshold = [this](const Tacq_threshold& t) {
    if (!t.given) return;
    for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(t.bits >> shift));
  };
  switch (rule->op) {
    case Top::kAcq: {
      const uint32_t header = in("header", kByte);
      const Tacq_threshold t = acqThreshold(op, header);
      // The first byte holds the port's low nibble, and the second holds header bits 0..5 with the
      // compare flags. The third holds channel in bits 0..3 and timeout in bits 4..7, so channel 3
      // with timeout 5 gives 0x53.
      write3(SEQ_ACQ + (in("port", kNibble) & 0x0F), (header & 0x3F) | compareFlags(op, t),
             (in("channel", kNibble) & 0x0F) | (in("timeout", kNibble) & 0x0F) << 4);
      writeThreshold(t);
      return false;
    }
    case Top::kAcq32: {
      const uint32_t header = in("header", kByte);
      const uint32_t module = in("module", kSixBits);
      const Tacq_threshold t = acqThreshold(op, header);
      // The module has 6 bits: bits 0..4 go to the first byte and bit 5 to the top bit of the
      // channel byte. Module 33 with channel 72 gives 0x41 ... 0xC8.
      write3(SEQ_ACQ32 + (module & 0x1F), (header & 0x3F) | compareFlags(op, t),
             (in("channel", kSevenBits) & 0x7F) | ((module & 0x20) != 0 ? 0x80 : 0));
      writeThreshold(t);
      return false;
    }
    case Top::kLoop: {
      const uint32_t counter = static_cast<uint32_t>(intOr(op, "counter", 1, kWord));
      // The counter defaults to 1 and is written high byte first: 300 gives 0x01 0x2C, followed by
      // the body.
      write3(SEQ_LOOP, counter >> 8, counter);
      const bool refused = encode_operations(op);
      // The loop is closed even when its body was cut short, so the sequence
      // stays well formed.
      write_byte(SEQ_END_LOOP);
      return refused;
    }
    case Top::kTestCondition: {
      uint8_t first;
      if (is(op, "condition", "z=0")) {
        first = SEQ_TEST_Z0;
      } else if (is(op, "condition", "z=1")) {
        first = SEQ_TEST_Z1;
      } else {
        warn(op, "condition", "must be z=0 or z=1, the operation is left out");
        return true;
      }
      write_byte(first);
      // A skip byte is reserved as 0 and patched once the then-part's length is known.
      const size_t thenSkip = position_;
      write_byte(0);
      size_t elseSkip = 0;
      bool hasElse = false;
      bool refused = false;
      for (TxmlNode* child = X::firstChildElement(op); child != nullptr; child = X::nextSiblingElement(child)) {
        if (position_ >= capacity()) {
          warn_page_full(child);
          break;
        }
        if (X::isNamed(child, "ELSE_BLOCK")) {
          if (!hasElse) {
            hasElse = true;
            write_byte(SEQ_ELSE);
            elseSkip = position_;
            write_byte(0);
            // The then-skip counts every byte after it up to and including the else skip byte.
            // With a 2-byte then-part it is 4, which lands on the else body.
            patch_byte(thenSkip, static_cast<uint8_t>(position_ - thenSkip - 1));
          }
          refused = encode_operations(child);
          // Patched after each ELSE_BLOCK. A second ELSE_BLOCK writes no new header, so its
          // operations extend the same else body and the skip is patched again to cover both.
          patch_byte(elseSkip, static_cast<uint8_t>(position_ - elseSkip - 1));
        } else if (encode_operation(child)) {
          print_message2("ERROR : Teeprom_configurer, unknown element \"%s\"", X::name(child));
          warnRestLeftOut(child);
          refused = true;
        }
        // A refusal in the then-part or an else block stops the children that follow. The skips
        // still get patched, so the bytes already written stay consistent.
        if (refused) break;
      }
      // Without an ELSE_BLOCK the then-skip covers all the bytes written for the children.
      if (!hasElse) patch_byte(thenSkip, static_cast<uint8_t>(position_ - thenSkip - 1));
      return refused;
    }
    case Top::kSimpleSensor1:
      write_byte(0x01);
      write_byte(static_cast<uint8_t>(in("channel_map", kByte)));
      return false;
    case Top::kSimpleSensor2:
      write_byte(SEQ_SIMPLE_SENSOR_2);
      write_byte(static_cast<uint8_t>(in("channel_map", kByte)));
      return false;
    case Top::kConditionalSms:
      write_byte(SEQ_CONDITIONAL_SMS);
      return false;
    case Top::kConditionalAction: {
      const uint32_t port = in("port", kNibble);
      // Ports 0..7 give 0x08 + port, and ports 8..15 give 0x48 + (port & 7), so port 10 gives
      // 0x4A.
      write3(((port & 0x0F) < 8 ? 0x08u : 0x48u) + (port & 7), in("and", kByte), in("or", kByte));
      return false;
    }
    case Top::kAction:
      write3(0x10 + (in("port", kNibble) & 0x0F), in("and", kByte), in("or", kByte));
      return false;
    case Top::kAcqVbat: {
      double threshold = 0;
      readReal(op, "threshold", threshold, "0 is stored");
      // The threshold is kept in tenths, so 12.34 becomes 123. The range check uses the truncated
      // tenths, so anything up to 25.5 stays quiet.
      const double tenths = std::trunc(threshold * 10.0);
      if (tenths < 0 || tenths > 255) {
        warn(op, "threshold", "outside 0..25.5: stored in tenths, only the low 8 bits are kept");
      }
      write_byte(static_cast<uint8_t>(SEQ_ACQ_VBAT + (in("channel", kBit) & 1)));
      write_byte(lowByteOfTruncated(threshold * 10.0));
      return false;
    }
    case Top::kAction32: {
      const int32_t module = intOr(op, "module", 0, kSixBits);
      // Modules 0..15 take a full byte for and. Higher modules keep only 6 bits for it, because
      // the second byte also carries the module's bits 4..5.
      const Trange& andRange = module <= 15 ? kByte : kSixBits;
      int32_t a = 0;
      // and falls back to parameter_number, and or falls back to value, when the first name is
      // absent.
      if (!readInt(op, "and", a, andRange)) a = intOr(op, "parameter_number", 0, andRange);
      int32_t o = 0;
      if (!readInt(op, "or", o, kByte)) o = intOr(op, "value", 0, kByte);
      const auto m = static_cast<uint32_t>(module);
      if (module <= 15) {
        write3(SEQ_ACTION32 + (m & 0x0F), static_cast<uint32_t>(a), static_cast<uint32_t>(o));
      } else {
        // Module 37 (0x25) gives SEQ_ACTION32_HIGH + 5, and a second byte of 0x80 + (a & 0x3F),
        // since bits 4..5 move up to bits 6..7.
        write3(SEQ_ACTION32_HIGH + (m & 0x0F), ((m & 0x30) << 2) + (static_cast<uint32_t>(a) & 0x3F),
               static_cast<uint32_t>(o));
      }
      return false;
    }
    case Top::kConditionalAction32: {
      const int32_t module = intOr(op, "module", 0, kNibble);
      // A module above 15 is only logged; the first byte keeps its low 4 bits.
      if (module > 15) print_message2("WARNING : !!!! module >15 for CONDITIONAL_ACTION32, NOT ALLOWED ");
      write3(SEQ_CONDITIONAL_ACTION32 + (static_cast<uint32_t>(module) & 0x0F), in("and", kByte), in("or", kByte));
      return false;
    }
    case Top::kAcqText:
      write_byte(SEQ_ACQ_TEXT);
      write_byte(static_cast<uint8_t>(in("index", kNibble) & 0x0F));
      return false;
    case Top::kConfig32: {
      uint32_t value = 0;
      double real = 0;
      uint32_t u = 0;
      // The later readings override the earlier ones: value_float, then value, then value_int.
      // byte3..byte0 then replace single bytes, and value_hex replaces everything. value="1000"
      // with byte0="7" gives 0x000003E8, then 0x00000307.
      if (readReal(op, "value_float", real)) value = floatBits(real);
      if (readUint(op, "value", u)) value = u;
      if (readUint(op, "value_int", u)) value = u;
      static const char* const kBytes[] = {"byte3", "byte2", "byte1", "byte0"};
      for (int i = 0; i < 4; ++i) {
        if (!readUint(op, kBytes[i], u, kByte)) continue;
        const int shift = 24 - 8 * i;
        value = (value & ~(0xFFu << shift)) | (u & 0xFF) << shift;
      }
      bool present = false;
      const uint32_t hex = hexNumber(op, "value_hex", &present);
      if (present) value = hex;
      write_byte(static_cast<uint8_t>(SEQ_CONFIG32 + (in("module", kSixBits) & 0x3F)));
      write_byte(static_cast<uint8_t>(in("parameter_number", kByte)));
      // After the module byte and the parameter number, the 4 value bytes follow, most significant
      // first.
      for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(value >> shift));
      return false;
    }
    case Top::kConfig32Var:
      write_byte(SEQ_CONFIG32_VAR);
      // A 0 byte sits between the operation byte and the module, parameter and variable bytes.
      write_byte(0);
      write3(in("module", kSixBits) & 0x3F, in("parameter_number", kByte), in("variable_number", kByte));
      return false;
    case Top::kNop:
      write_byte(SEQ_NOP);
      return false;
    case Top::kProbesPower:
      write_byte(static_cast<uint8_t>(0x90 + (in("state", kNibble) & 0x0F)));
      return false;
    case Top::kWait:
      // WAIT takes 5 bits and TIMEOUT takes 4. WAIT timeout="40" is reported and stored as 40 &
      // 0x1F = 8.
      write_byte(static_cast<uint8_t>(SEQ_WAIT + (timeoutOperand(op, kFiveBits) & 0x1F)));
      return false;
    case Top::kTimeout:
      write_byte(static_cast<uint8_t>(SEQ_TIMEOUT + (timeoutOperand(op, kNibble) & 0x0F)));
      return false;
    case Top::kExec: {
      static const char* const kWords[] = {"always",    "threshold_passed", "threshold_not_passed",
                                           "cntlast",   "cntfirst",         "cntsecond",
                                           "var0=0",    "var0=1",           "var0=2"};
      static const uint8_t kCodes[] = {1, 2, 3, 16, 17, 18, 20, 21, 22};
      // A listed word gives its code; a number is taken as it stands within 0..31.
      write_byte(static_cast<uint8_t>(SEQ_EXEC + (numberOrWord(op, kWords, kCodes, kFiveBits) & 0x1F)));
      return false;
    }
    case Top::kAcqStore: {
      static const char* const kWords[] = {"all", "fast_mode"};
      static const uint8_t kCodes[] = {1, 2};
      // all gives 1 and fast_mode gives 2; a number must fit in 2 bits.
      write_byte(static_cast<uint8_t>(SEQ_ACQ_STORE + (numberOrWord(op, kWords, kCodes, kTwoBits) & 3)));
      return false;
    }
    case Top::kAcqFluo: {
      const Tacq_threshold t = floatThreshold(op);
      // The second byte packs channel in bits 0..3 and type in bits 4..5, together with the
      // compare flags.
      write_byte(static_cast<uint8_t>(0xC0 + (in("port", kThreeBits) & 7)));
      write_byte(static_cast<uint8_t>((in("channel", kNibble) & 0x0F) | (in("type", kTwoBits) & 3) << 4 |
                                      compareFlags(op, t)));
      writeThreshold(t);
      return false;
    }
    case Top::kAcqInstrument: {
      const Tacq_threshold t = floatThreshold(op);
      write_byte(static_cast<uint8_t>(SEQ_ACQ_INSTRUMENT + (in("port", kThreeBits) & 7)));
      // Here channel takes bits 0..1 and type bits 2..5, with the compare flags ORed into the same
      // byte.
      write_byte(static_cast<uint8_t>((in("channel", kTwoBits) & 3) | (in("type", kNibble) & 0x0F) << 2 |
                                      compareFlags(op, t)));
      writeThreshold(t);
      return false;
    }
    case Top::kVarWait: {
      static const char* const kUnits[] = {"min", "sec", "s"};
      // Unknown units are reported; only "min" sets the top bit, and the duration's variable
      // number fills the rest.
      keyword(op, "unit", kUnits, "taken as seconds");
      write_byte(0x60);
      write_byte(static_cast<uint8_t>((is(op, "unit", "min") ? 0x80 : 0) + variableNumber(op, "duration")));
      return false;
    }
    case Top::kVarBitTest:
    case Top::kVarBitClear:
    case Top::kVarBitSet:
    case Top::kVarShiftRight: {
      const bool shift = rule->op == Top::kVarShiftRight;
      const uint32_t bit = in(shift ? "nbr" : "bit", kFiveBits);
      // Bit 4 of the bit number picks the odd opcode, and bits 0..3 go to the high nibble beside
      // the variable number. VAR_BIT_SET bit="20" (0x14) gives 0x7B, then 0x40 | variable.
      const uint32_t base = rule->op == Top::kVarBitTest    ? 0x76
                            : rule->op == Top::kVarBitClear ? 0x78
                            : rule->op == Top::kVarBitSet   ? 0x7A
                                                            : 0x7C;
      write_byte(static_cast<uint8_t>(base + ((bit & 0x10) != 0 ? 1 : 0)));
      write_byte(static_cast<uint8_t>((bit & 0x0F) << 4 | variableNumber(op, "var")));
      return false;
    }
    case Top::kVarCopy:
      write_byte(0x7E);
      // dest takes the high nibble and src the low one.
      write_byte(static_cast<uint8_t>(variableNumber(op, "dest") << 4 | variableNumber(op, "src")));
      return false;
    case Top::kOperationBytes: {
      uint8_t bytes[255];
      // Up to 255 bytes from data_hex are written exactly as given, n of them.
      const size_t n = readHex(op, "data_hex", bytes, sizeof bytes);
      for (size_t i = 0; i < n; ++i) write_byte(bytes[i]);
      return false;
    }
  }
  // Every Top value has a case above, so this is reached only for a value outside the enumeration,
  // which then counts as refused.
  return true;
}

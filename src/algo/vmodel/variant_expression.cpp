// The compiler and the stack machine of feature expressions, and the two
// ways of filling their field slots: straight from a raw data line, or from
// an assembled record.
#include "algo/vmodel/variant_expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "algo/vmodel/expression_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

// One reference to a field: the slot it fills, the value position it reads
// (-1: the sum of all values) and the sample it reads (-1: INFO).
struct SlotRef {
  int slot;
  int64_t subscript;
  int sample;
};

struct FieldRefs {
  std::string name;
  std::vector<SlotRef> refs;
  int lastSample = -1;  // the highest sample any reference reads
};

// A value text as strtod reads it (a text that is no number reads as 0),
// without copying the common decimal forms.
double pieceValue(const char* b, const char* e) {
  if (b == e) return 0.0;
  // Counts and depths are mostly short integers, exact in a double.
  const char* digits = b + (*b == '-' ? 1 : 0);
  if (digits < e && e - digits <= 15) {
    uint64_t n = 0;
    const char* p = digits;
    while (p < e && static_cast<unsigned>(*p - '0') < 10) n = n * 10 + static_cast<uint64_t>(*p++ - '0');
    if (p == e) return digits == b ? static_cast<double>(n) : -static_cast<double>(n);
  }
  double v;
  const auto [p, ec] = std::from_chars(b, e, v);
  if (ec == std::errc() && p == e) return v;
  // The forms strtod takes beyond from_chars (leading '+' or blanks, hex,
  // out-of-range magnitudes) and text that is no number; the copy keeps
  // strtod from skipping blanks into the next column.
  char small[128];
  const size_t n = static_cast<size_t>(e - b);
  if (n < sizeof small) {
    std::memcpy(small, b, n);
    small[n] = 0;
    return std::strtod(small, nullptr);
  }
  return std::strtod(std::string(b, e).c_str(), nullptr);
}

// The first c in [b, e), or e; the spans searched are a few bytes long.
inline const char* findChar(const char* b, const char* e, char c) {
  while (b < e && *b != c) ++b;
  return b;
}

// Walks the comma-separated values of [b, e), giving each reference of
// `sample` its value; the position count and the sum carry over between
// calls so that a record's several value texts read as one list. Values no
// reference reads are not converted.
struct PieceWalk {
  int64_t index = 0;
  double sum = 0;

  void add(const char* b, const char* e, const FieldRefs& field, int sample, double* slots) {
    bool any = false, needSum = false;
    int64_t lastSubscript = -1;
    for (const SlotRef& r : field.refs) {
      if (r.sample != sample) continue;
      any = true;
      if (r.subscript < 0)
        needSum = true;
      else
        lastSubscript = std::max(lastSubscript, r.subscript);
    }
    if (!any) return;
    for (;;) {
      if (!needSum && index > lastSubscript) return;
      const char* c = findChar(b, e, ',');
      double v = 0;
      bool converted = false;
      for (const SlotRef& r : field.refs) {
        if (r.sample == sample && r.subscript == index) {
          if (!converted) v = pieceValue(b, c), converted = true;
          slots[r.slot] = v;
        }
      }
      if (needSum) sum += converted ? v : pieceValue(b, c);
      ++index;
      if (c == e) return;
      b = c + 1;
    }
  }
  void finish(const FieldRefs& field, int sample, double* slots) const {
    for (const SlotRef& r : field.refs)
      if (r.sample == sample && r.subscript < 0) slots[r.slot] = sum;
  }
};

// Slot values of one evaluation: on the stack for the usual few slots.
class SlotValues {
 public:
  explicit SlotValues(size_t n) {
    if (n > kSmall) {
      large_.assign(n, NAN);
      data_ = large_.data();
    } else {
      for (size_t i = 0; i < n; ++i) small_[i] = NAN;
      data_ = small_;
    }
  }
  double* data() { return data_; }

 private:
  static constexpr size_t kSmall = 256;
  double small_[kSmall];
  std::vector<double> large_;
  double* data_;
};

class ExpressionMachine {
 public:
  ExpressionMachine(const std::vector<int>& code, const std::vector<double>& constants)
      : code_(code), constants_(constants) {}

  double execute(int start, const double* slots) {
    const int* pc = code_.data() + start;
    double* top = stack_ - 1;
    for (;;) {
      switch (*pc) {
        case kOpNegate:
          *top = -*top;
          ++pc;
          break;
        case kOpAdd:
          top[-1] += top[0];
          --top;
          ++pc;
          break;
        case kOpSubtract:
          top[-1] -= top[0];
          --top;
          ++pc;
          break;
        case kOpMultiply:
          top[-1] *= top[0];
          --top;
          ++pc;
          break;
        case kOpDivide:
          top[-1] = top[0] == 0.0 ? 0.5 : top[-1] / top[0];
          --top;
          ++pc;
          break;
        case kOpRemainder:
          top[-1] = top[0] == 0.0 ? 0.5 : std::fmod(top[-1], top[0]);
          --top;
          ++pc;
          break;
        case kOpConstant:
          *++top = constants_[static_cast<size_t>(pc[1])];
          pc += 2;
          break;
        case kOpLoad:
          *++top = slots[pc[1]];
          pc += 2;
          break;
        default:  // kOpStop
          return *top;
      }
    }
  }

 private:
  const std::vector<int>& code_;
  const std::vector<double>& constants_;
  double stack_[kExpressionStackSize];
};

class BoostSpiritEvaluator : public VariantExpression::Evaluator, private ExpressionSink {
 public:
  BoostSpiritEvaluator(const VCFHeader& header, const std::vector<std::string>& texts);
  bool evaluate(const VCFEvent& line, std::vector<double>& values) const override;
  bool evaluate(const VCFRecord& record, std::vector<double>& values) const override;

 private:
  // The parser's output: code, the constant pool and the slots.
  void constant(double value) override;
  void load(const ast::variable& ref) override;
  void op(ExpressionOp op) override { code.push_back(op); }
  int stackDepth(int start) const;
  void checkReferences();
  void run(const double* slots, std::vector<double>& values) const;
  void readInfo(const VCFEvent& line, double* slots) const;
  void readFormat(const VCFEvent& line, double* slots) const;

  const VCFHeader* header;
  std::vector<int> code;
  std::vector<double> constants;
  std::map<ast::variable, int> variables;
  std::vector<int> starts;
  std::vector<FieldRefs> info_;
  std::vector<FieldRefs> format_;
  std::vector<int> qualSlots_;
};

BoostSpiritEvaluator::BoostSpiritEvaluator(const VCFHeader& h, const std::vector<std::string>& texts)
    : header(&h) {
  for (const std::string& text : texts) {
    const int start = static_cast<int>(code.size());
    if (!parseExpression(text, *this)) throw RuntimeError(ERRTXT("Failed to parse expression ") + text);
    code.push_back(kOpStop);
    // Every expression runs on a stack of fixed size; one that would
    // outgrow it (deeply nested right operands) is refused here rather
    // than overrunning it later.
    if (stackDepth(start) > kExpressionStackSize) throw RuntimeError(ERRTXT("Failed to compile expression ") + text);
    starts.push_back(start);
  }
  checkReferences();
}

void BoostSpiritEvaluator::constant(double value) {
  code.push_back(kOpConstant);
  code.push_back(static_cast<int>(constants.size()));
  constants.push_back(value);
}

void BoostSpiritEvaluator::load(const ast::variable& ref) {
  // slots are numbered in order of first reference, across all texts
  const auto it = variables.emplace(ref, static_cast<int>(variables.size())).first;
  code.push_back(kOpLoad);
  code.push_back(it->second);
}

int BoostSpiritEvaluator::stackDepth(int start) const {
  int depth = 0, deepest = 0;
  for (size_t pc = static_cast<size_t>(start); code[pc] != kOpStop;) {
    if (code[pc] == kOpConstant || code[pc] == kOpLoad) {
      deepest = std::max(deepest, ++depth);
      pc += 2;
    } else {
      if (code[pc] != kOpNegate) --depth;
      ++pc;
    }
  }
  return deepest;
}

void BoostSpiritEvaluator::checkReferences() {
  const size_t sampleCount = header->getSamples().size();
  for (const auto& [ref, slot] : variables) {
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    const int sample = ref.sample ? static_cast<int>(*ref.sample) : -1;
    if (ref.sample) {
      if (!header->getFormat(ref.name.c_str(), &number, &type, &description))
        throw RuntimeError(ERRTXT("Unknown genotype field ") + ref.name);
      if (*ref.sample >= sampleCount)
        throw RuntimeError(ERRTXT("Invalid sample index ") + std::to_string(*ref.sample));
    } else if (ref.name == "QUAL") {
      // QUAL is no header field; any subscript on it is ignored.
      qualSlots_.push_back(slot);
      continue;
    } else if (!header->getInfo(ref.name.c_str(), &number, &type, &description)) {
      throw RuntimeError(ERRTXT("Unknown info field ") + ref.name);
    }
    if (std::strcmp(type, "Integer") != 0 && std::strcmp(type, "Float") != 0)
      throw RuntimeError(ERRTXT("Non-numeric field ") + ref.name);
    if (ref.subscript) {
      if (std::strcmp(number, "1") == 0) throw RuntimeError(ERRTXT("Subscript for scalar field ") + ref.name);
      if (number[0] >= '0' && number[0] <= '9' && *ref.subscript >= std::strtoull(number, nullptr, 10))
        throw RuntimeError(ERRTXT("Subscript out of bound for array field ") + ref.name);
    }
    std::vector<FieldRefs>& fields = ref.sample ? format_ : info_;
    auto field = std::find_if(fields.begin(), fields.end(), [&](const FieldRefs& f) { return f.name == ref.name; });
    if (field == fields.end()) field = fields.insert(fields.end(), FieldRefs{ref.name, {}, -1});
    field->refs.push_back(SlotRef{slot, ref.subscript ? static_cast<int64_t>(*ref.subscript) : -1, sample});
    field->lastSample = std::max(field->lastSample, sample);
  }
}

void BoostSpiritEvaluator::run(const double* slots, std::vector<double>& values) const {
  values.clear();
  ExpressionMachine machine(code, constants);
  for (int start : starts) values.push_back(machine.execute(start, slots));
}

const FieldRefs* findField(const std::vector<FieldRefs>& fields, std::string_view key) {
  for (const FieldRefs& f : fields)
    if (f.name == key) return &f;
  return nullptr;
}

void BoostSpiritEvaluator::readInfo(const VCFEvent& line, double* slots) const {
  const char* p = line.column(5);
  for (;;) {
    const char* end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    // flags, and keys with an empty value, carry no number
    if (eq && eq + 1 < end) {
      if (const FieldRefs* field = findField(info_, std::string_view(p, static_cast<size_t>(eq - p)))) {
        PieceWalk walk;
        walk.add(eq + 1, end, *field, -1, slots);
        walk.finish(*field, -1, slots);
      }
    }
    if (*end == 0) break;
    p = end + 1;
  }
}

void BoostSpiritEvaluator::readFormat(const VCFEvent& line, double* slots) const {
  // Which referenced field each FORMAT key is; keys beyond the first
  // kMaxKeys are never read.
  constexpr int kMaxKeys = 256;
  const FieldRefs* keyField[kMaxKeys];
  int keys = 0, lastKey = -1, lastSample = -1;
  for (const char* p = line.column(6);;) {
    const char* end = std::strchr(p, ':');
    if (!end) end = p + std::strlen(p);
    if (keys < kMaxKeys) {
      const FieldRefs* field = findField(format_, std::string_view(p, static_cast<size_t>(end - p)));
      keyField[keys] = field;
      if (field) {
        lastKey = keys;
        lastSample = std::max(lastSample, field->lastSample);
      }
      ++keys;
    }
    if (*end == 0) break;
    p = end + 1;
  }
  if (lastKey < 0) return;
  const char* lineEnd = line.line + line.col[8] - 1;
  const char* column = line.column(7);
  for (int sample = 0; sample <= lastSample && column < lineEnd; ++sample) {
    const char* columnEnd = static_cast<const char*>(std::memchr(column, '\t', static_cast<size_t>(lineEnd - column)));
    if (!columnEnd) columnEnd = lineEnd;
    const char* p = column;
    for (int k = 0; k <= lastKey; ++k) {
      const char* end = findChar(p, columnEnd, ':');
      if (keyField[k]) {
        PieceWalk walk;
        walk.add(p, end, *keyField[k], sample, slots);
        walk.finish(*keyField[k], sample, slots);
      }
      if (end == columnEnd) break;
      p = end + 1;
    }
    column = columnEnd + 1;
  }
}

bool BoostSpiritEvaluator::evaluate(const VCFEvent& line, std::vector<double>& values) const {
  SlotValues slotValues(variables.size());
  double* slots = slotValues.data();
  // ncol counts the columns from ID on: QUAL is the 4th, INFO the 6th,
  // FORMAT the 7th and the samples follow it.
  if (!qualSlots_.empty() && line.ncol >= 4) {
    const char* text = line.column(3);
    const double qual = pieceValue(text, text + std::strlen(text));
    for (int slot : qualSlots_) slots[slot] = qual;
  }
  if (!info_.empty() && line.ncol >= 6) readInfo(line, slots);
  if (!format_.empty() && line.ncol >= 8) readFormat(line, slots);
  run(slots, values);
  return true;
}

bool BoostSpiritEvaluator::evaluate(const VCFRecord& record, std::vector<double>& values) const {
  SlotValues slotValues(variables.size());
  double* slots = slotValues.data();
  for (int slot : qualSlots_) slots[slot] = record.qual;
  // A value text may itself hold a comma-separated list (a record rebuilt
  // from a line keeps each value verbatim); it reads as its pieces.
  auto readValues = [&](const std::vector<std::string>& texts, const FieldRefs& field, int sample) {
    if (texts.empty()) return;
    PieceWalk walk;
    for (const std::string& t : texts) walk.add(t.data(), t.data() + t.size(), field, sample, slots);
    walk.finish(field, sample, slots);
  };
  for (const FieldRefs& field : info_)
    if (auto it = record.info.find(field.name); it != record.info.end()) readValues(it->second, field, -1);
  const std::vector<std::string>& samples = header->getSamples();
  for (const FieldRefs& field : format_) {
    for (int sample = 0; sample <= field.lastSample; ++sample) {
      auto s = record.format.find(samples[static_cast<size_t>(sample)]);
      if (s == record.format.end()) continue;
      if (auto it = s->second.find(field.name); it != s->second.end()) readValues(it->second, field, sample);
    }
  }
  run(slots, values);
  return true;
}

}  // namespace

VariantExpression::VariantExpression(const VCFHeader& header, const std::vector<std::string>& texts)
    : evaluator(std::make_unique<BoostSpiritEvaluator>(header, texts)) {}

VariantExpression::~VariantExpression() = default;

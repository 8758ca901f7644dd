#pragma once
// Feature expressions over one VCF record: arithmetic (+ - * / %, unary
// signs, parentheses, numbers) over QUAL, INFO fields (NAME, NAME[k]) and
// FORMAT fields of a sample (NAME<n>, NAME<n>[k]); a field without [k] is
// the sum of its values. A list of texts is checked against a VCF header and
// compiled once; evaluation then gives one double per text, over a raw data
// line or an assembled record. Missing values are NaN, and a division by
// zero gives 0.5 whatever the dividend.
#include <memory>
#include <string>
#include <vector>

#include "vcf/vcf_event.h"

class VCFHeader;
class VCFRecord;

class VariantExpression {
 public:
  class Evaluator {
   public:
    virtual ~Evaluator() = default;
    // Replaces `values` by one value per expression, in list order. Always
    // true. Safe to call from many threads at once.
    virtual bool evaluate(const VCFEvent& line, std::vector<double>& values) const = 0;
    virtual bool evaluate(const VCFRecord& record, std::vector<double>& values) const = 0;
  };

  // Throws RuntimeError naming the first text or field that fails. The
  // header is not copied and must outlive this object.
  VariantExpression(const VCFHeader& header, const std::vector<std::string>& texts);
  virtual ~VariantExpression();
  VariantExpression(const VariantExpression&) = delete;
  VariantExpression& operator=(const VariantExpression&) = delete;

  std::unique_ptr<Evaluator> evaluator;
};

// The number of values the evaluation stack holds; an expression that would
// need more is refused when it is compiled.
inline constexpr int kExpressionStackSize = 4096;

#pragma once
// The parser of one feature expression. It emits postfix stack code as it
// reads (operands first, then their operator), so that the cost of reading
// stays linear in the text however deeply it nests.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/optional.hpp>

namespace ast {

// A field reference: NAME, NAME<sample>, NAME[subscript] or NAME<sample>[subscript].
struct variable {
  std::string name;
  boost::optional<uint32_t> sample;
  boost::optional<uint32_t> subscript;
};

// Ordered by sample (absent first), then name (byte order), then subscript
// (absent first): the order in which the compiler checks references.
bool operator<(const variable& a, const variable& b);

}  // namespace ast

// Opcodes of the expression stack machine: 6 and 7 carry one inline operand
// (a constant index, a slot), the others none.
enum ExpressionOp : int {
  kOpNegate = 0,
  kOpAdd = 1,
  kOpSubtract = 2,
  kOpMultiply = 3,
  kOpDivide = 4,
  kOpRemainder = 5,
  kOpConstant = 6,
  kOpLoad = 7,
  kOpStop = 8,
};

// What the parser emits, in postfix order.
class ExpressionSink {
 public:
  virtual ~ExpressionSink() = default;
  virtual void constant(double value) = 0;
  virtual void load(const ast::variable& ref) = 0;
  virtual void op(ExpressionOp op) = 0;
};

// Parses the whole text (white space allowed between tokens and at both
// ends); false when it does not parse or anything else is left over, and
// then what was emitted is to be thrown away.
bool parseExpression(std::string_view text, ExpressionSink& sink);

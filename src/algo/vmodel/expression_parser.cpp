// The grammar of feature expressions. A primary tries a number before a
// name, so words beginning with "nan" or "inf" read as numbers; only one
// unary sign may stand before a primary, though a number keeps its own sign
// (--3 is 3, --x does not parse).
#include "algo/vmodel/expression_parser.h"

#include <cstdlib>
#include <string>
#include <tuple>

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

BOOST_FUSION_ADAPT_STRUCT(ast::variable, name, sample, subscript)

namespace ast {

bool operator<(const variable& a, const variable& b) {
  return std::tie(a.sample, a.name, a.subscript) < std::tie(b.sample, b.name, b.subscript);
}

}  // namespace ast

namespace {

namespace qi = boost::spirit::qi;
namespace ascii = boost::spirit::ascii;
namespace phx = boost::phoenix;

using Iterator = const char*;

// The literal's value as strtod gives it (correctly rounded); Spirit only
// decides where the literal ends.
double literalValue(const boost::iterator_range<Iterator>& text) {
  return std::strtod(std::string(text.begin(), text.end()).c_str(), nullptr);
}

// A failed alternative may leave code behind, but only on the way to a
// failed parse: every alternative that can fail after emitting is one whose
// text nothing else can read.
struct Grammar : qi::grammar<Iterator, ascii::space_type> {
  explicit Grammar(ExpressionSink& sink) : Grammar::base_type(sum) {
    using qi::_1;
    auto emit = [&sink](ExpressionOp op) { return phx::bind(&ExpressionSink::op, phx::ref(sink), op); };
    sum = product >> *(('+' >> product)[emit(kOpAdd)] | ('-' >> product)[emit(kOpSubtract)]);
    product = factor >> *(('*' >> factor)[emit(kOpMultiply)] | ('/' >> factor)[emit(kOpDivide)] |
                          ('%' >> factor)[emit(kOpRemainder)]);
    factor = primary | ('+' >> primary) | ('-' >> primary)[emit(kOpNegate)];
    primary = number[phx::bind(&ExpressionSink::constant, phx::ref(sink), _1)] |
              var[phx::bind(&ExpressionSink::load, phx::ref(sink), _1)] | ('(' >> sum >> ')');
    number = qi::raw[qi::double_][qi::_val = phx::bind(&literalValue, _1)];
    var = identifier >> -('<' >> qi::uint_ >> '>') >> -('[' >> qi::uint_ >> ']');
    identifier = qi::lexeme[(ascii::alpha | ascii::char_('_')) >> *(ascii::alnum | ascii::char_('_'))];
  }

  qi::rule<Iterator, ascii::space_type> sum, product, factor, primary;
  qi::rule<Iterator, double()> number;
  qi::rule<Iterator, ast::variable(), ascii::space_type> var;
  qi::rule<Iterator, std::string()> identifier;
};

}  // namespace

bool parseExpression(std::string_view text, ExpressionSink& sink) {
  // The grammar's character classes are ASCII only; any other byte would
  // reach them as a negative char.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  const Grammar grammar(sink);
  Iterator first = text.data(), last = text.data() + text.size();
  const bool ok = qi::phrase_parse(first, last, grammar, ascii::space);
  return ok && first == last;
}

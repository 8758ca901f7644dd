/*
 * Turns option text made of flag names and numbers into bit masks, and tests reads' flag words
 * against them. ReadFlagFilter compares the masked word with a set of exact values, whereas
 * AlgoFlagFilterModifier folds an ordered list of steps into one mode and one bit set, so that
 * apply() needs a single AND per read. apply_read_flag_mask() borrows the modifier's parser but
 * runs the steps again from an algo's own default mask. Parsing must come before apply(), which
 * reads the stored result and does no checks.
 */
#include "reads/filters/read_flag_filter.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "reads/filters/filter_registry.h"

// The rows serve both name lookup and the help output, which lists them in this order.
const BamFlagName bam_flag_table[12] = {
    {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
    {"UNMAP", 0x4, "segment unmapped"},
    {"MUNMAP", 0x8, "next segment in the template unmapped"},
    {"REVERSE", 0x10, "SEQ is reverse complemented"},
    {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
    {"READ1", 0x40, "the first segment in the template"},
    {"READ2", 0x80, "the last segment in the template"},
    {"SECONDARY", 0x100, "secondary alignment"},
    {"QCFAIL", 0x200, "not passing quality controls"},
    {"DUP", 0x400, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
};

namespace {

// The OR of all twelve table values. evaluate() also reads it as the mark for "all", so a step
// written as the number 0xFFF behaves just like "all".
constexpr uint16_t kAllFlags = 0xFFF;

// A 32-bit number (decimal, 0x hexadecimal or 0 octal), or a flag name;
// false for neither.
bool parse_flag_piece(const std::string& piece, uint32_t* out) {
  // The number is tried first and the name second; *out is left untouched when both fail.
  unsigned v = 0;
  if (parse_bounded_uint(piece.c_str(), nullptr, nullptr, &v) == 0) {
    *out = v;
    return true;
  }
  for (const BamFlagName& row : bam_flag_table)
    if (strcasecmp(row.name, piece.c_str()) == 0) {
      *out = row.value;
      return true;
    }
  return false;
}

void print_modifier_explanation(const char* name, FILE* out) {
  std::fprintf(out,
               "  %s option supports any combinations of drop and pass,\n"
               "  separated by ',', while drop/pass value could be 'all' or \n"
               "  combination of bam flags separated by '+'.\n"
               "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
               name);
  print_flag_table(out);
}

}  // namespace

int parse_flag_list(const char* text, uint32_t* out) {
  *out = 0;
  std::vector<std::string> pieces;
  split_string_list(text, "+", pieces);
  for (const std::string& piece : pieces) {
    uint32_t v = 0;
    // "PAIRED+0x2" gives 0x3. After a failure *out still holds the pieces before the bad one, so
    // callers must look at the return value.
    if (!parse_flag_piece(piece, &v) || (v & 0x80000000u)) return -1;
    *out |= v;
  }
  return 0;
}

void print_flag_table(FILE* out) {
  std::fprintf(out, "  %*s\tflag\tdescr\n", 12, "abbr");
  std::fputs("  --------------------------------------------------------------------\n", out);
  for (const BamFlagName& row : bam_flag_table)
    std::fprintf(out, "  %*s\t0x%x\t%s\n", 12, row.name, row.value, row.description);
  std::fputs("\n", out);
}

void print_read_flag_mask_help(FILE* out) {
  std::fputs("  --read_flag_mask drop=xxx,pass=yyy\n\n", out);
  print_modifier_explanation("read_flag_mask", out);
}

// ------------------------------------------------------------ ReadFlagFilter

Read* ReadFlagFilter::apply(Read* read) { return values.count(read->flagWord() & mask) ? read : nullptr; }

bool ReadFlagFilter::parseOptions(const char* options) {
  // The presets come with their values; without any, no read could pass.
  if (!options || !*options) {
    if (!values.empty()) return true;
    std::fprintf(stderr, QM_FMT("%s: Missing value. Should be \"mask:v1[,v2,v3]\"\n"), name.c_str());
    return false;
  }
  // Shared exit for the syntax errors below; it reports the whole option text rather than the
  // piece that failed.
  auto malformed = [&] {
    std::fprintf(stderr, QM_FMT("%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n"), name.c_str(), options);
    return false;
  };
  std::vector<std::string> parts;
  split_string_list(options, ":", parts);
  if (parts.size() != 2) return malformed();
  uint32_t m = 0;
  if (parse_flag_list(parts[0].c_str(), &m) != 0) return malformed();
  // The mask is stored before the values are checked, so a parse that fails later has already
  // changed the filter.
  mask = m;
  std::vector<std::string> list;
  split_string_list(parts[1].c_str(), ",", list);
  for (const std::string& item : list) {
    uint32_t v = 0;
    if (parse_flag_list(item.c_str(), &v) != 0) return malformed();
    // A value with a bit outside the mask could never equal the masked flag word. With mask 0x4,
    // the value 0x5 is refused.
    if (v & ~mask) {
      std::fprintf(stderr, QM_FMT("%s: Invalid value %u, having bits not included mask\n"), name.c_str(), v);
      return false;
    }
    values.insert(v);
  }
  return true;
}

// Also serves the presets, whose clones are plain ReadFlagFilter objects. Nothing is lost, since
// the presets add no fields and the mask and values are copied.
std::unique_ptr<ReadTransform> ReadFlagFilter::clone(FAHandle*) const { return std::make_unique<ReadFlagFilter>(*this); }

void ReadFlagFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,mask:v1[,v2,v3]\n\n", name);
  std::fprintf(out, "  %s option supports one flag mask against one or multiple values\n", name);
  std::fputs("  that reads will pass through if (mask & flag) is one of the listed values.\n", out);
  std::fprintf(out, "  Multiple %s will be applied one by one in order.\n", name);
  std::fputs("  Exmaples:\n", out);
  std::fputs("  1. Proper paired reads only\n", out);
  std::fprintf(out, "\t--%s 0x2:0x2\n", name);
  std::fputs("  2. No unmapped or mate unmapped\n", out);
  // 12 is 0x4 | 0x8, and the value 0 asks for both bits to be clear.
  std::fprintf(out, "\t--%s 12:0\n", name);
  std::fputs("\n  BAM flag description:\n", out);
  print_flag_table(out);
}

// ---------------------------------------------------- AlgoFlagFilterModifier

Read* AlgoFlagFilterModifier::apply(Read* read) {
  // In drop mode a read passes when it has none of the set's bits; in pass mode it needs at least
  // one. With set 0x404, a read flagged 0x400 is dropped in the first mode and kept in the second.
  uint32_t w = read->flagWord() & static_cast<uint32_t>(set);
  return (dropMode ? w == 0 : w != 0) ? read : nullptr;
}

// Order matters, as each step changes the result of those before it. From drop mode with an empty
// set, drop=DUP+UNMAP gives 0x404, pass=DUP then leaves 0x4, drop=all switches to pass mode with
// an empty set, and pass=READ1 makes that 0x40.
void AlgoFlagFilterModifier::evaluate(const std::vector<Step>& steps, bool& dropMode, int& set) {
  for (const Step& s : steps) {
    if (s.bits == kAllFlags) {
      // pass=all: drop mode with nothing to drop lets every read through;
      // drop=all: pass mode with nothing to require lets none through.
      set = 0;
      dropMode = s.pass;
      continue;
    }
    // A step of the same kind as the mode adds its bits to the set; one of the opposite kind takes
    // them out.
    bool adds = dropMode ? !s.pass : s.pass;
    if (adds)
      set |= s.bits;
    else
      set &= ~static_cast<int>(s.bits);
  }
}

bool AlgoFlagFilterModifier::parseOptions(const char* options) {
  if (!options) return true;
  // A new text replaces the earlier steps, while a null one returned above and left them alone.
  steps.clear();
  bool ok = true;
  // A list of pairs, not a map, so that repeated keys survive in the order written, on which
  // evaluate() depends.
  std::vector<std::pair<std::string, std::string>> items;
  split_key_value_list(options, ",", "=", items);
  for (const auto& [key, value] : items) {
    if (key != "pass" && key != "drop") {
      print_unknown_option(name, key);
      ok = false;
      continue;
    }
    std::vector<std::string> pieces;
    split_string_list(value.c_str(), "+", pieces);
    if (pieces.empty()) {
      std::fprintf(stderr, QM_FMT("%s: Empty %s\n"), name.c_str(), key.c_str());
      ok = false;
      // A step with no bits changes nothing in evaluate(), but it does make the list non-empty.
      steps.push_back({key == "pass", 0});
      continue;
    }
    uint32_t bits = 0;
    bool stepOk = true;
    for (const std::string& piece : pieces) {
      if (piece == "all") {
        if (pieces.size() > 1) {
          std::fprintf(stderr, QM_FMT("%s: \"all\" cannot be combined with other flags with \"+\"\n"),
                       name.c_str());
          stepOk = false;
          break;
        }
        bits = kAllFlags;
        continue;
      }
      uint32_t v = 0;
      if (!parse_flag_piece(piece, &v)) {
        std::fprintf(stderr, QM_FMT("%s: Unknown bam flag value %s\n"), name.c_str(), piece.c_str());
        stepOk = false;
        continue;
      }
      bits |= v;
    }
    if (!stepOk) {
      ok = false;
      continue;
    }
    // Numbers may carry bits above the twelve flags, and these are cut off here: 0x1400 is kept as
    // 0x400.
    steps.push_back({key == "pass", static_cast<uint16_t>(bits & kAllFlags)});
  }
  // Starts again from "drop nothing", so the result depends on the steps alone and not on an
  // earlier parse. This happens after errors too, with the steps that were accepted.
  dropMode = true;
  set = 0;
  evaluate(steps, dropMode, set);
  return ok;
}

std::unique_ptr<ReadTransform> AlgoFlagFilterModifier::clone(FAHandle*) const { return std::make_unique<AlgoFlagFilterModifier>(*this); }

void AlgoFlagFilterModifier::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
  print_modifier_explanation(name, out);
}

int apply_read_flag_mask(int mask, const char* value, int fixed) {
  AlgoFlagFilterModifier parser;
  parser.name = "read_flag_mask";
  // The parser's own dropMode and set go unused here; what counts is whether the text parses and
  // which steps it yields.
  if (!parser.parseOptions(value))
    throw InvalidArgument(ERRFMT("%s: Invalid value \"%s\"\n", "read_flag_mask", value));
  int result = mask;
  if (!parser.steps.empty()) {
    bool dropMode = true;
    // The algo's mask lists flags to drop, so the steps start in drop mode with the mask as the
    // set. For mask 0x704, pass=DUP leaves 0x304.
    int set = mask;
    AlgoFlagFilterModifier::evaluate(parser.steps, dropMode, set);
    // The result must be a drop mask again. Ending in pass mode therefore means dropping every
    // flag that is not in the set: drop=all,pass=DUP ends with set 0x400 and gives 0xBFF.
    int r = dropMode ? set : (~set & kAllFlags);
    // With mask 0x704 and fixed 0x4, pass=UNMAP gives r 0x700, yet bit 0x4 comes back from the
    // mask and the result stays 0x704.
    result = (mask & fixed) | (r & ~fixed);
  }
  // Being set is enough, even to an empty value; the mask is then printed to stderr.
  if (std::getenv("PRINT_READ_FLAG_MASK")) {
    char letters[32];
    format_flag_letters(static_cast<uint32_t>(result), letters);
    std::fprintf(stderr, QM_FMT("%s: %s\n"), "read_flag_mask", letters);
  }
  return result;
}

static TemplateReadFilterBuilder<ReadFlagFilter> read_flag_filter_builder("ReadFlagFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<MalformedReadFilter> malformed_builder("MalformedReadFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<WellformedReadFilter> wellformed_builder("WellformedReadFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<BadCigarReadFilter> bad_cigar_builder("BadCigarReadFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<GoodCigarReadFilter> good_cigar_builder("GoodCigarReadFilter", "__INTERNAL__");
static TemplateReadFilterBuilder<AlgoFlagFilterModifier> modifier_builder("AlgoFlagFilterModifier", "__INTERNAL__");

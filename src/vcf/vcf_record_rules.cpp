#include "vcf/vcf_record_rules.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/errfmt.h"

#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"

namespace {

using Field = VcfRecordRules::Field;
using Count = VcfRecordRules::Count;
using Type = VcfRecordRules::Type;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters REF and ALT bases may hold: A, C, G, T and N in either case. The
// ambiguity codes some references carry are no VCF bases, and other readers
// refuse them too.
bool isBase(char c) {
  switch (c | 0x20) {
    case 'a': case 'c': case 'g': case 't': case 'n':
      return true;
    default:
      return false;
  }
}

bool allBases(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isBase(c)) return false;
  return true;
}

bool hasBlank(std::string_view s) { return s.find(' ') != std::string_view::npos; }

bool isInteger(std::string_view s) {
  size_t i = !s.empty() && (s[0] == '-' || s[0] == '+');
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!isDigit(s[i])) return false;
  return true;
}

bool equalsNoCase(std::string_view s, const char* word) {
  if (s.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if ((s[i] | 0x20) != word[i]) return false;
  return true;
}

// A decimal number with an optional sign, fraction and exponent, or an
// infinity or NaN as VCF 4.3 spells them.
bool isFloat(std::string_view s) {
  size_t i = !s.empty() && (s[0] == '-' || s[0] == '+');
  std::string_view rest = s.substr(i);
  if (equalsNoCase(rest, "inf") || equalsNoCase(rest, "infinity") || equalsNoCase(rest, "nan")) return true;
  size_t digits = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && isDigit(s[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// A QUAL value: a number not below 0, or NaN. A negative zero ("-0.00",
// which printing a rounded -0.0 or a tiny negative gives) is zero.
bool isQual(std::string_view s) {
  if (!isFloat(s)) return false;
  if (s[0] != '-') return true;
  const std::string_view rest = s.substr(1);
  if (equalsNoCase(rest, "nan")) return true;
  if ((rest[0] | 0x20) == 'i') return false;
  for (char c : rest) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// An INFO or FORMAT key of VCFv4.3 and later: a letter or '_', then
// letters, digits, '_' and '.' (INFO also has the older key 1000G).
constexpr const char* kNotAKey = " is not a letter or '_' followed by letters, digits, '_' and '.'";
bool isKey(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!(letter || c == '_' || (i > 0 && (isDigit(c) || c == '.')))) return false;
  }
  return true;
}

// '.' alone, or entries separated by ';', none empty, no blank.
bool isListColumn(std::string_view s) {
  if (s.empty() || hasBlank(s)) return false;
  if (s == ".") return true;
  for (size_t from = 0;;) {
    size_t semi = s.find(';', from);
    std::string_view entry = s.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    if (entry.empty() || entry == ".") return false;
    if (semi == std::string_view::npos) return true;
    from = semi + 1;
  }
}

// A breakend: bases joined to a mate position in brackets ("G]chr2:100]",
// "[chr2:100[T"), or bases opened by '.' on one side.
bool isBreakend(std::string_view a) {
  if (a.size() > 1 && a.front() == '.') return allBases(a.substr(1));
  if (a.size() > 1 && a.back() == '.') return allBases(a.substr(0, a.size() - 1));
  const size_t open = a.find_first_of("[]");
  if (open == std::string_view::npos) return false;
  const char bracket = a[open];
  const size_t close = a.find(bracket, open + 1);
  if (close == std::string_view::npos || close == open + 1) return false;
  std::string_view mate = a.substr(open + 1, close - open - 1);
  if (mate.find_first_of("[]") != std::string_view::npos || mate.find(':') == std::string_view::npos) return false;
  std::string_view before = a.substr(0, open), after = a.substr(close + 1);
  return before.empty() != after.empty() && allBases(before.empty() ? after : before);
}

bool isAllele(std::string_view a) {
  if (a == "*" || allBases(a)) return true;
  if (a.size() > 2 && a.front() == '<' && a.back() == '>')
    return a.substr(1, a.size() - 2).find_first_of("<>,") == std::string_view::npos;
  return isBreakend(a);
}

// Genotypes of `ploidy` over `alleles` alleles, capped far above any count
// a line can hold.
uint64_t genotypeCount(uint64_t alleles, uint64_t ploidy) {
  uint64_t n = 1;
  for (uint64_t k = 1; k <= ploidy && n < (1ull << 40); ++k) n = n * (alleles - 1 + k) / k;
  return n;
}

const char* countName(const Field& f, std::string& fixed) {
  switch (f.count) {
    case Count::kFixed: return (fixed = std::to_string(f.fixed)).c_str();
    case Count::kPerAlt: return "A";
    case Count::kPerAllele: return "R";
    case Count::kPerGenotype: return "G";
    case Count::kAny: return ".";
  }
  return ".";
}

const char* typeName(Type t) {
  switch (t) {
    case Type::kInteger: return "Integer";
    case Type::kFloat: return "Float";
    case Type::kFlag: return "Flag";
    case Type::kCharacter: return "Character";
    case Type::kString: return "String";
  }
  return "String";
}

// Checks the values of one defined field against its definition, '.' or
// nothing standing for a missing value; `ploidy` 0 when unknown (a genotype
// count is then not checked). Empty on success, else what is wrong, to
// follow "<kind> <key>".
std::string checkValues(std::string_view value, const Field& f, uint32_t nalt, uint32_t ploidy) {
  // Strings are taken whole: writers disagree on whether a comma in one
  // separates values, and no reader counts them.
  if (value == "." || value.empty() || f.type == Type::kString) return "";
  uint64_t n = 0;
  for (size_t from = 0;;) {
    size_t comma = value.find(',', from);
    std::string_view v = value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    ++n;
    if (v != "." && !v.empty()) {
      bool ok = true;
      switch (f.type) {
        case Type::kInteger: ok = isInteger(v); break;
        case Type::kFloat: ok = isFloat(v); break;
        case Type::kCharacter: ok = v.size() == 1; break;
        default: break;
      }
      if (!ok) return " value " + std::string(v) + " is not of Type " + typeName(f.type);
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  uint64_t want = n;
  switch (f.count) {
    case Count::kFixed: want = f.fixed; break;
    case Count::kPerAlt: want = nalt; break;
    case Count::kPerAllele: want = uint64_t(nalt) + 1; break;
    case Count::kPerGenotype:
      if (ploidy > 0) want = genotypeCount(uint64_t(nalt) + 1, ploidy);
      break;
    case Count::kAny: break;
  }
  if (n == want) return "";
  std::string fixed;
  return " has " + std::to_string(n) + (n == 1 ? " value" : " values") + " where Number=" + countName(f, fixed) +
         " asks for " + std::to_string(want);
}

// The Number and Type of a definition, or a header fault. A definition the
// format frowns on but that reads one way only is read that way, with a
// note on it in `note` when given.
std::string parseDefinition(const char* kind, const VCFHeader::Def& def, Field& out, std::string* note = nullptr) {
  const std::string what = std::string("the ") + kind + " line of " + def.id;
  if (def.id.empty()) return std::string("an ") + kind + " line has no ID";
  const std::string* number = nullptr;
  const std::string* type = nullptr;
  // Attributes are cut at every comma, quoted text too: only those outside
  // quotes are the definition's own.
  bool quoted = false;
  for (const std::string& a : def.attributes) {
    if (!quoted) {
      if (a.compare(0, 7, "Number=") == 0 && !number) number = &a;
      if (a.compare(0, 5, "Type=") == 0 && !type) type = &a;
    }
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] == '"' && (i == 0 || a[i - 1] != '\\')) quoted = !quoted;
  }
  if (!number) return what + " has no Number";
  if (!type) return what + " has no Type";
  const std::string n = number->substr(7), t = type->substr(5);
  const bool info = std::strcmp(kind, "INFO") == 0;
  if (n == "LA" || n == "LR" || n == "LG") {
    // As A, R and G, but over the alleles the sample's LAA value names:
    // the header alone cannot tell how many values a sample holds. Only
    // a sample has local alleles.
    if (info) return what + " has Number=" + n + ", which only FORMAT lines may have";
    out.count = Count::kAny;
  } else if (n == "A") {
    out.count = Count::kPerAlt;
  } else if (n == "R") {
    out.count = Count::kPerAllele;
  } else if (n == "G") {
    out.count = Count::kPerGenotype;
  } else if (n == ".") {
    out.count = Count::kAny;
  } else if (!n.empty() && n.size() <= 9 && n.find_first_not_of("0123456789") == std::string::npos) {
    out.count = Count::kFixed;
    out.fixed = static_cast<uint32_t>(std::stoul(n));
  } else {
    return what + " has Number=" + n + ", which is neither a count nor one of A, R, G" +
           (info ? "" : ", LA, LR, LG") + " and .";
  }
  static const std::pair<const char*, Type> kTypes[] = {{"Integer", Type::kInteger}, {"Float", Type::kFloat},
                                                        {"Flag", Type::kFlag},       {"Character", Type::kCharacter},
                                                        {"String", Type::kString}};
  bool known = false;
  for (const auto& [name, value] : kTypes)
    if (t == name) {
      out.type = value;
      known = true;
    }
  if (!known) return what + " has Type=" + t + ", which is none of Integer, Float, Flag, Character and String";
  if (out.type == Type::kFlag && !info) return what + " has Type=Flag, which FORMAT fields cannot have";
  if (out.type == Type::kFlag && (out.count != Count::kFixed || out.fixed != 0)) {
    // A Flag holds no value whatever its Number says; files that declare
    // one otherwise are common and other readers take them as flags.
    out.count = Count::kFixed;
    out.fixed = 0;
    if (note) *note = what + " is a Flag with Number=" + n + ", not 0: it is read as a Flag without values";
  }
  return "";
}

}  // namespace

std::string vcfHeaderFault(const VCFHeader& header, std::vector<std::string>* notes) {
  std::set<std::string_view> names;
  for (const std::string& s : header.getSamples())
    if (!names.insert(s).second) return "the sample name " + s + " appears twice in the #CHROM line";
  if (header.carriageReturns()) return "its lines end in a carriage return";
  for (const char* kind : {"INFO", "FORMAT"}) {
    auto defs = header.definitions().find(kind);
    if (defs == header.definitions().end()) continue;
    for (const VCFHeader::Def& def : defs->second) {
      Field f;
      std::string note;
      std::string fault = parseDefinition(kind, def, f, &note);
      if (!fault.empty()) return fault;
      if (notes && !note.empty()) notes->push_back(std::move(note));
    }
  }
  return "";
}

void warnVcfHeaderNotes(const std::string& path, const std::vector<std::string>& notes) {
  // Said once per line of a file, however many readers a run opens on it.
  static std::mutex warnedMutex;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(warnedMutex);
  for (const std::string& note : notes)
    if (warned.insert(path + '\n' + note).second)
      fprintf(stderr, QM_FMT("Warning: Header of vcf file %s: %s\n"), path.c_str(), note.c_str());
}

bool vcfKeysAreNames(std::string_view fileformat) {
  if (fileformat.substr(0, 4) != "VCFv") return false;
  std::string_view v = fileformat.substr(4);
  const size_t dot = v.find('.');
  const std::string_view major = v.substr(0, dot);
  const std::string_view minor = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  auto number = [](std::string_view d) {
    return !d.empty() && d.size() <= 4 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!number(major) || !number(minor)) return false;
  const int m = std::stoi(std::string(major)), n = std::stoi(std::string(minor));
  return m > 4 || (m == 4 && n >= 3);
}

VcfRecordRules::VcfRecordRules(const VCFHeader& header) : columns_(header.columns().count) {
  if (vcfKeysAreNames(header.fileformat())) namedKeysVersion_ = header.fileformat();
  for (auto [kind, fields] : {std::pair{"INFO", &info_}, std::pair{"FORMAT", &format_}}) {
    auto defs = header.definitions().find(kind);
    if (defs == header.definitions().end()) continue;
    for (const VCFHeader::Def& def : defs->second) {
      Field f;
      // The first definition of a key counts, as in other readers.
      if (parseDefinition(kind, def, f).empty() && !fields->count(def.id)) fields->emplace(def.id, f);
    }
  }
}

std::string VcfRecordRules::keyFault(std::string_view key, bool info) const {
  const char* kind = info ? "INFO key " : "FORMAT key ";
  if (!namedKeysVersion_.empty()) {
    if (isKey(key) || (info && key == "1000G")) return "";
    return kind + std::string(key) + kNotAKey + ", as " + namedKeysVersion_ + " asks";
  }
  // Older files name keys freely; only what would end the key early, or
  // read as a value, is refused.
  if (hasBlank(key)) return kind + std::string(key) + " holds a blank";
  if (info && key.find(',') != std::string_view::npos) return kind + std::string(key) + " holds a ','";
  return "";
}

VcfLineFault VcfRecordRules::check(const VCFEvent& ev, uint32_t contigLength, std::string& detail, Use use) const {
  const char* end = ev.line + ev.col[8] - 1;
  if (end > ev.line && end[-1] == '\r') return VcfLineFault::kCarriageReturn;
  const bool site = use == Use::kKnownSites;
  if (VcfLineFault f = checkVcfRecord(ev, columns_, contigLength, !site); f != VcfLineFault::kNone) return f;
  const std::string_view chrom(ev.line);
  if (chrom.empty() || hasBlank(chrom)) return VcfLineFault::kChromText;
  auto column = [&](int k) { return std::string_view(ev.column(k), ev.columnLength(k)); };
  if (!isListColumn(column(0))) return VcfLineFault::kIdText;
  if (!allBases(column(1))) return VcfLineFault::kRefBases;
  const std::string_view alt = column(2);
  uint32_t nalt = 0;
  if (alt != ".") {
    for (size_t from = 0;; ++nalt) {
      size_t comma = alt.find(',', from);
      if (!isAllele(alt.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)))
        return VcfLineFault::kAltAllele;
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    ++nalt;
  }
  // A site lends no more than these columns; what follows is never read.
  if (site) return VcfLineFault::kNone;
  const std::string_view qual = column(3);
  if (qual != "." && !isQual(qual)) return VcfLineFault::kQual;
  if (!isListColumn(column(4))) return VcfLineFault::kFilterText;
  if (VcfLineFault f = checkInfo(column(5), nalt, detail); f != VcfLineFault::kNone) return f;
  return ev.ncol < 8 ? VcfLineFault::kNone : checkSamples(ev, nalt, detail);
}

VcfLineFault VcfRecordRules::checkInfo(std::string_view info, uint32_t nalt, std::string& detail) const {
  if (info == ".") return VcfLineFault::kNone;
  if (info.empty() || hasBlank(info)) return VcfLineFault::kInfoText;
  // Keys seen so far, for repeats; INFO columns are short.
  thread_local std::vector<std::string_view> seen;
  seen.clear();
  for (size_t from = 0;;) {
    const size_t semi = info.find(';', from);
    const std::string_view entry =
        info.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    const size_t eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    if (key.empty() || key == ".") return VcfLineFault::kInfoText;
    if (std::string fault = keyFault(key, true); !fault.empty()) {
      detail = std::move(fault);
      return VcfLineFault::kInfoText;
    }
    for (std::string_view k : seen)
      if (k == key) return VcfLineFault::kInfoText;
    seen.push_back(key);
    auto def = info_.find(key);
    if (def != info_.end()) {
      const Field& f = def->second;
      std::string fault;
      if (f.type == Type::kFlag) {
        if (eq != std::string_view::npos) fault = " is a Flag and takes no value";
      } else if (eq == std::string_view::npos || eq + 1 == entry.size()) {
        fault = " has no value";
      } else {
        fault = checkValues(entry.substr(eq + 1), f, nalt, 0);
      }
      if (!fault.empty()) {
        detail = "INFO " + std::string(key) + fault;
        return VcfLineFault::kInfoValue;
      }
    }
    if (semi == std::string_view::npos) return VcfLineFault::kNone;
    from = semi + 1;
  }
}

VcfLineFault VcfRecordRules::checkSamples(const VCFEvent& ev, uint32_t nalt, std::string& detail) const {
  const std::string_view format(ev.column(6), ev.columnLength(6));
  if (format.empty()) return VcfLineFault::kFormatKeys;
  if (format == ".") {
    // No keys, as a writer leaves FORMAT once its last field is removed:
    // every sample holds nothing.
    const std::string_view samples(ev.column(7), ev.line + ev.col[8] - 1 - ev.column(7));
    for (size_t from = 0;;) {
      const size_t tab = samples.find('\t', from);
      if (samples.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from) != ".")
        return VcfLineFault::kSampleValues;
      if (tab == std::string_view::npos) return VcfLineFault::kNone;
      from = tab + 1;
    }
  }
  // The keys and their definitions, once per line.
  thread_local std::vector<std::string_view> keys;
  thread_local std::vector<const Field*> fields;
  keys.clear();
  fields.clear();
  int gtAt = -1;
  for (size_t from = 0;;) {
    const size_t colon = format.find(':', from);
    const std::string_view key =
        format.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (key.empty()) return VcfLineFault::kFormatKeys;
    if (key == ".") {
      detail = "FORMAT key . stands for no keys, so only as the whole FORMAT";
      return VcfLineFault::kFormatKeys;
    }
    if (std::string fault = keyFault(key, false); !fault.empty()) {
      detail = std::move(fault);
      return VcfLineFault::kFormatKeys;
    }
    for (std::string_view k : keys)
      if (k == key) return VcfLineFault::kFormatKeys;
    if (key == "GT") gtAt = static_cast<int>(keys.size());
    keys.push_back(key);
    auto def = format_.find(key);
    fields.push_back(def == format_.end() ? nullptr : &def->second);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  const char* s = ev.column(7);
  const char* lineEnd = ev.line + ev.col[8] - 1;
  for (int sample = 1;; ++sample) {
    const char* tab = static_cast<const char*>(memchr(s, '\t', lineEnd - s));
    const std::string_view column(s, (tab ? tab : lineEnd) - s);
    // The GT value, when there is one, gives the sample's ploidy.
    uint32_t ploidy = 0;
    size_t k = 0;
    for (size_t from = 0; from <= column.size(); ++k) {
      size_t colon = column.find(':', from);
      if (colon == std::string_view::npos) colon = column.size();
      if (k >= keys.size()) return VcfLineFault::kSampleValues;
      const std::string_view value = column.substr(from, colon - from);
      if (static_cast<int>(k) == gtAt && value != ".") {
        ploidy = 1;
        for (char c : value) ploidy += c == '/' || c == '|';
        // A leading phase mark (VCF 4.4) separates nothing.
        if (!value.empty() && (value[0] == '/' || value[0] == '|')) --ploidy;
      }
      from = colon + 1;
    }
    // Values are checked once the ploidy is known, GT being anywhere.
    k = 0;
    for (size_t from = 0; from <= column.size(); ++k) {
      size_t colon = column.find(':', from);
      if (colon == std::string_view::npos) colon = column.size();
      if (const Field* f = fields[k]) {
        std::string fault = checkValues(column.substr(from, colon - from), *f, nalt, ploidy);
        if (!fault.empty()) {
          detail = "FORMAT " + std::string(keys[k]) + " of sample " + std::to_string(sample) + fault;
          return VcfLineFault::kFormatValue;
        }
      }
      from = colon + 1;
    }
    if (!tab) return VcfLineFault::kNone;
    s = tab + 1;
  }
}

std::string vcfLineFaultMessage(VcfLineFault fault, const std::string& detail) {
  return detail.empty() ? vcfLineFaultText(fault) : detail;
}

/*
 * Holds a VCF header as sample names, plain text items and structured definitions grouped by kind,
 * and converts it from and to text. Reader takes one line at a time and sorts it into these
 * stores; both read() overloads feed it up to the column line, after it has emptied the header.
 * The add, get and remove methods then work on the same stores, and write() puts them out. Lookups
 * return pointers into the stored strings, so a caller must not keep them across a change to the
 * header. The functions at the end number the command line records that different algorithms leave
 * in one header.
 */
#include "vcf/vcf_header.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "io/iohandle.h"

namespace {

// The closing tab makes this match only a column line on which something follows FORMAT.
constexpr std::string_view kColumnPrefix = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
// Inside Reader the step of the same name hides this constant, which is why the comparison there
// is written with a leading "::".
constexpr std::string_view kColumnLine = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
constexpr std::string_view kSitesOnlyWithFormat = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";

// The description carries its own quotes because attributes are written out exactly as stored.
struct StdDef {
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};

const StdDef kStdFormats[] = {
    {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

// No INFO line is standard for every caller; the table stays for symmetry
// with the FORMAT one.
const std::vector<StdDef> kStdInfos;

// True when `item` is "key=..." for exactly this key.
bool itemHasKey(const std::string& item, const char* key) {
  // Testing for '=' right after the key keeps "source" from matching an item such as
  // "sourceVersion=2".
  size_t n = strlen(key);
  return item.size() > n && item.compare(0, n, key) == 0 && item[n] == '=';
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---------------------------------------------------------------- reading

VCFHeader::Reader::Reader(VCFHeader& header) : header_(header) { header_.clear(); }

// The order of the tests matters: the column line is recognised before the line ends are trimmed,
// so sample names keep their text, and structured lines are tried before plain items. An empty
// line counts as data and is neither stored nor counted.
VCFHeader::Reader::Step VCFHeader::Reader::line(std::string_view line) {
  if (line.empty() || line[0] != '#') return kDataLine;
  ++header_.lines_;
  {
    std::string_view body = line.substr(0, line.size() - (line.back() == '\n'));
    if (!body.empty() && body.back() == '\r') header_.carriageReturns_ = true;
  }

  if (line.substr(0, 6) == "#CHROM") {
    // A column line spelt otherwise (blanks for tabs, columns cut off) would
    // read as a header without samples; the reader refuses it by columns().
    checkVcfColumnLine(line, header_.columns_);
    // Leaves before a sample name is stored and with columnsSeen_ unset. The step still tells the
    // caller to stop reading.
    if (header_.columns_.malformed) return kColumnLine;
  }
  if (line.substr(0, kColumnPrefix.size()) == kColumnPrefix) {
    // Sample names run from the prefix on, separated by tabs; only the
    // newline is taken off the last one.
    std::string_view rest = line.substr(kColumnPrefix.size());
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    for (;;) {
      size_t tab = rest.find('\t');
      header_.samples_.emplace_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    columnsSeen_ = true;
    return kColumnLine;
  }

  while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  // A sites-only file (dbSNP and other known-site files) ends its column
  // line at INFO, or at a FORMAT column that no sample follows.
  if (line == ::kColumnLine || line == kSitesOnlyWithFormat) {
    columnsSeen_ = true;
    return kColumnLine;
  }
  // Other single-"#" lines carry nothing.
  if (line.size() < 2 || line[1] != '#') return kHeaderLine;

  // For ##INFO=<ID=DP,Number=1> eq is 6: the kind is the 4 characters from offset 2, and the body
  // starts at offset 8 and leaves out the closing '>'. A line without both brackets falls through
  // to the plain items.
  size_t eq = line.find('=');
  if (eq != std::string_view::npos && eq + 1 < line.size() && line[eq + 1] == '<' &&
      line.back() == '>') {
    std::string kind(line.substr(2, eq - 2));
    // Appended without looking for an equal ID, so a header that defines one twice keeps both in
    // file order.
    Def& def = header_.definitions_[kind].emplace_back();
    // Attributes are cut at every comma regardless of quotes; writing joins
    // them with commas again, so the line survives a round trip. Only a
    // piece that starts outside quotes is the ID: a quoted command line may
    // name a path holding ",ID=", and a quote escaped inside it (\") does
    // not end it.
    std::string_view body = line.substr(eq + 2, line.size() - eq - 3);
    // Carried from piece to piece. Description="a, b" is cut into two pieces; the first leaves
    // quoted true, so the second is known to start inside the text and is stored as an attribute
    // whatever it begins with.
    bool quoted = false;
    for (;;) {
      size_t comma = body.find(',');
      std::string_view piece = body.substr(0, comma);
      if (!quoted && piece.substr(0, 3) == "ID=")
        def.id.assign(piece.substr(3));
      else
        def.attributes.emplace_back(piece);
      for (size_t i = 0; i < piece.size(); ++i) {
        if (quoted && piece[i] == '\\')
          ++i;
        else if (piece[i] == '"')
          quoted = !quoted;
      }
      if (comma == std::string_view::npos) break;
      body.remove_prefix(comma + 1);
    }
    return kHeaderLine;
  }
  if (eq != std::string_view::npos && line.substr(2, eq - 2) == "fileformat") {
    // The writer always emits its own fileformat line; the version read
    // decides which key names the records may use.
    fileformatSeen_ = true;
    std::string_view version = line.substr(eq + 1);
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.remove_suffix(1);
    header_.fileformat_.assign(version);
    return kHeaderLine;
  }
  header_.items_.emplace_back(line.substr(2));
  return kHeaderLine;
}

bool VCFHeader::read(std::string_view text, size_t& pos) {
  Reader reader(*this);
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    Reader::Step step = reader.line(text.substr(pos, next - pos));
    if (step == Reader::kDataLine) return false;
    // Moved only after the line has been accepted, so on a data line pos still points at its
    // start, and after the column line it points at the first record.
    pos = next;
    if (step == Reader::kColumnLine) break;
  }
  return reader.complete();
}

bool VCFHeader::read(IOHandle* in) {
  Reader reader(*this);
  // The start of each line is noted before it is read, because a line can be told from data only
  // once it has been consumed; the seek below then gives it back.
  int64_t lineStart = in->seek(0, SEEK_CUR);
  char* buf = nullptr;
  size_t capacity = 0;
  bool complete = false;
  for (;;) {
    int n = in->getline(&buf, &capacity, '\n');
    if (n <= 0) break;
    Reader::Step step = reader.line(std::string_view(buf, n));
    if (step == Reader::kDataLine) {
      // The data lines are the caller's. The result is false here either
      // way, and a failed seek leaves the handle's error set for the caller.
      (void)in->seek(lineStart, SEEK_SET);
      break;
    }
    if (step == Reader::kColumnLine) {
      // Only a column line can make the result true. Input that ends earlier leaves complete
      // false, and so does an error on the handle even if the line itself was read.
      complete = reader.complete() && in->error() == 0;
      break;
    }
    lineStart = in->seek(0, SEEK_CUR);
  }
  free(buf);
  return complete;
}

bool VCFHeader::write(IOHandle* out) {
  std::string text;
  write(text);
  // A short write counts as failure too, not only an error flagged on the handle.
  return out->write(text.data(), text.size()) == static_cast<ssize_t>(text.size()) && out->error() == 0;
}

void VCFHeader::clear() {
  items_.clear();
  samples_.clear();
  columns_ = VcfColumns{};
  carriageReturns_ = false;
  fileformat_.clear();
  lines_ = 0;
  definitions_.clear();
}

// ---------------------------------------------------------------- writing

namespace {

void append_def_line(std::string& out, const std::string& kind, const VCFHeader::Def& def) {
  out += "##";
  out += kind;
  out += "=<ID=";
  out += def.id;
  for (const std::string& attr : def.attributes) {
    out += ',';
    out += attr;
  }
  out += ">\n";
}

}  // namespace

// Gives the first definition with this ID as a full line including its newline, or an empty string
// when there is none.
std::string VCFHeader::defLine(const char* kind, const char* id) const {
  std::string out;
  auto k = definitions_.find(kind);
  if (k == definitions_.end()) return out;
  for (const Def& def : k->second)
    if (def.id == id) {
      append_def_line(out, k->first, def);
      break;
    }
  return out;
}

// Appends to out without clearing it. The sort changes the order in the header itself, which is
// why the method is not const and why a cursor used with getDef does not carry over a write.
void VCFHeader::write(std::string& out) {
  out += "##fileformat=VCFv4.2\n";
  for (auto& [kind, defs] : definitions_) {
    // Other kinds keep their order, which for contig lines is the order of the reference
    // sequences. The sort is stable, so definitions with equal IDs stay in the order they were
    // added.
    if (kind == "INFO" || kind == "FORMAT")
      std::stable_sort(defs.begin(), defs.end(),
                       [](const Def& a, const Def& b) { return a.id < b.id; });
    for (const Def& def : defs) append_def_line(out, kind, def);
  }
  for (const std::string& item : items_) {
    out += "##";
    out += item;
    out += '\n';
  }
  out += kColumnLine;
  // FORMAT is written only together with samples; a header read with FORMAT but no samples comes
  // out ending at INFO.
  if (!samples_.empty()) {
    out += "\tFORMAT";
    for (const std::string& s : samples_) {
      out += '\t';
      out += s;
    }
  }
  out += '\n';
}

// ---------------------------------------------------------------- definitions

void VCFHeader::addDef(const char* kind, const char* id, ...) {
  // The arguments after id are pairs of C strings closed by a null key. An existing definition
  // keeps its place in the list and has its attributes replaced; a new one goes to the end.
  std::vector<Def>& defs = definitions_[kind];
  auto it = std::find_if(defs.begin(), defs.end(), [&](const Def& d) { return d.id == id; });
  Def* def;
  if (it != defs.end()) {
    def = &*it;
    // Frees the old attribute strings before the arguments are read, so no argument may point into
    // the definition being replaced.
    def->attributes.clear();
  } else {
    def = &defs.emplace_back();
    def->id = id;
  }
  va_list ap;
  va_start(ap, id);
  for (;;) {
    const char* key = va_arg(ap, const char*);
    if (!key) break;
    const char* value = va_arg(ap, const char*);
    // A null value ends the list as well, dropping its key and whatever follows.
    if (!value) break;
    def->attributes.push_back(std::string(key) + "=" + value);
  }
  va_end(ap);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type,
                        const char* description) {
  addDef("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type,
                          const char* description) {
  addDef("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addStdFormat(const char* id) {
  // An ID missing from the table adds nothing and gives no sign of it.
  for (const StdDef& d : kStdFormats)
    if (strcmp(d.id, id) == 0) return addFormat(d.id, d.number, d.type, d.description);
}

void VCFHeader::addStdInfo(const char* id) {
  for (const StdDef& d : kStdInfos)
    if (strcmp(d.id, id) == 0) return addInfo(d.id, d.number, d.type, d.description);
}

// The cursor starts at 0 and moves past each entry looked at, so calling again with the same
// cursor finds the next match. A null id walks through all definitions of the kind. The result
// points into the vector and is lost when that vector grows.
const VCFHeader::Def* VCFHeader::getDef(const char* kind, const char* id, size_t& cursor) const {
  auto k = definitions_.find(kind);
  if (k == definitions_.end()) return nullptr;
  const std::vector<Def>& defs = k->second;
  if (!id) return cursor < defs.size() ? &defs[cursor++] : nullptr;
  while (cursor < defs.size()) {
    const Def& d = defs[cursor++];
    if (d.id == id) return &d;
  }
  return nullptr;
}

bool VCFHeader::getTyped(const char* kind, const char* id, const char** number,
                         const char** type, const char** description) const {
  *number = *type = *description = nullptr;
  // A fresh cursor means the first definition with the ID decides when there are several. The
  // outputs point just behind the '=' of each attribute and stay null for those the line lacks.
  size_t cursor = 0;
  const Def* def = getDef(kind, id, cursor);
  if (!def) return false;
  for (const std::string& a : def->attributes) {
    if (startsWith(a, "Number="))
      *number = a.c_str() + 7;
    else if (startsWith(a, "Type="))
      *type = a.c_str() + 5;
    else if (startsWith(a, "Description="))
      *description = a.c_str() + 12;
  }
  return true;
}

bool VCFHeader::getInfo(const char* id, const char** number, const char** type,
                        const char** description) const {
  return getTyped("INFO", id, number, type, description);
}

bool VCFHeader::getFormat(const char* id, const char** number, const char** type,
                          const char** description) const {
  return getTyped("FORMAT", id, number, type, description);
}

void VCFHeader::removeDef(const char* kind, const char* id) {
  auto k = definitions_.find(kind);
  if (k == definitions_.end()) return;
  std::vector<Def>& defs = k->second;
  // A null id removes the whole kind.
  if (id)
    std::erase_if(defs, [&](const Def& d) { return d.id == id; });
  else
    defs.clear();
  if (defs.empty()) definitions_.erase(k);
}

// ---------------------------------------------------------------- items

void VCFHeader::addItem(const char* key, const char* value) {
  // Kept whole: a long command line must not lose its tail.
  items_.push_back(std::string(key) + "=" + value);
}

// The results differ by mode: with a null key each call returns a whole item, with a key only the
// text after its '='. The cursor works as in getDef.
const char* VCFHeader::getItem(const char* key, size_t& cursor) const {
  if (!key) return cursor < items_.size() ? items_[cursor++].c_str() : nullptr;
  while (cursor < items_.size()) {
    const std::string& item = items_[cursor++];
    if (itemHasKey(item, key)) return item.c_str() + strlen(key) + 1;
  }
  return nullptr;
}

void VCFHeader::removeItem(const char* key) {
  std::erase_if(items_, [&](const std::string& item) { return itemHasKey(item, key); });
}

// ---------------------------------------------------------------- contigs

void VCFHeader::setContigs(const std::vector<Contig>& contigs, const char* assembly) {
  // Replaces the whole contig list. Entries left over from the old list are reused by resize, so
  // their attributes have to be cleared before the new ones are added.
  std::vector<Def>& defs = definitions_["contig"];
  defs.resize(contigs.size());
  for (size_t i = 0; i < contigs.size(); ++i) {
    Def& d = defs[i];
    d.id = contigs[i].name;
    d.attributes.clear();
    // Unsigned: contigs of 2^31 bases and more exist (plant genomes) and
    // must not print as negative lengths.
    d.attributes.push_back("length=" + std::to_string(contigs[i].end));
    if (assembly) d.attributes.push_back(std::string("assembly=") + assembly);
  }
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigMap() const {
  std::map<std::string, std::vector<Contig>> result;
  auto k = definitions_.find("contig");
  if (k == definitions_.end()) return result;
  // Lives outside the loop on purpose of the grouping: a contig line without an assembly falls
  // under the last one named before it. If chr1 names b37 and chr2 names none, both are listed
  // under b37; lines before the first assembly go under the empty name.
  std::string assembly;
  for (const Def& d : k->second) {
    // The largest end stands for an unknown length and stays when the line has no length
    // attribute.
    Contig c{d.id.c_str(), 0, 0xFFFFFFFFu};
    for (const std::string& a : d.attributes) {
      if (startsWith(a, "length="))
        c.end = static_cast<uint32_t>(strtoull(a.c_str() + 7, nullptr, 10));
      else if (startsWith(a, "assembly="))
        assembly = a.substr(9);
    }
    result[assembly].push_back(c);
  }
  return result;
}

void VCFHeader::addUnlistedContigs(const std::vector<Contig>& contigs) {
  std::unordered_set<std::string> listed;
  if (auto k = definitions_.find("contig"); k != definitions_.end())
    for (const Def& d : k->second) listed.insert(d.id);
  for (const Contig& c : contigs) {
    // The insert both tests and records the name, so a contig that occurs twice in the argument is
    // added once.
    if (!listed.insert(c.name).second) continue;
    Def& d = definitions_["contig"].emplace_back();
    d.id = c.name;
    d.attributes.push_back("length=" + std::to_string(c.end));
  }
}

void VCFHeader::orderContigs(const std::vector<Contig>& order) {
  auto k = definitions_.find("contig");
  if (k == definitions_.end()) return;
  std::vector<Def>& defs = k->second;
  std::vector<std::string_view> names;
  // The names are views into the definitions. The order must be fully worked out before the loop
  // below moves the strings away.
  for (const Def& d : defs) names.push_back(d.id);
  const std::vector<size_t> at = contig_line_order(names, order);
  std::vector<Def> ordered;
  ordered.reserve(defs.size());
  // The order holds each index exactly once, so no definition is moved twice or lost.
  for (size_t i : at) ordered.push_back(std::move(defs[i]));
  defs = std::move(ordered);
}

std::vector<size_t> contig_line_order(const std::vector<std::string_view>& names, const std::vector<Contig>& order) {
  std::unordered_map<std::string_view, size_t> rank;
  for (size_t i = 0; i < order.size(); ++i) rank.emplace(order[i].name, i);
  std::vector<size_t> result(names.size()), places;
  for (size_t i = 0; i < names.size(); ++i) {
    result[i] = i;
    if (rank.count(names[i])) places.push_back(i);
  }
  std::vector<size_t> lines = places;
  std::stable_sort(lines.begin(), lines.end(),
                   [&](size_t a, size_t b) { return rank.at(names[a]) < rank.at(names[b]); });
  for (size_t j = 0; j < places.size(); ++j) result[places[j]] = lines[j];
  return result;
}

// ---------------------------------------------------------------- merging

bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleColumn) {
  // Entry i becomes the column that sample i of other has in the merged header. Equal names are
  // not joined here; uniquifySamples tells them apart afterwards. The argument must be another
  // header, since its lists are walked while this one's grow.
  sampleColumn.clear();
  for (const std::string& s : other.samples_) {
    sampleColumn.push_back(static_cast<int>(samples_.size()));
    samples_.push_back(s);
  }
  // Items are compared as whole texts, so two with the same key but different values are both
  // kept.
  std::unordered_set<std::string> present(items_.begin(), items_.end());
  for (const std::string& item : other.items_)
    if (present.insert(item).second) items_.push_back(item);

  // Samples and items have been added by this point, so a false result leaves the header partly
  // merged.
  for (const auto& [kind, defs] : other.definitions_) {
    std::vector<Def>& mine = definitions_[kind];
    for (const Def& d : defs) {
      // Only the ID is compared: where both headers define it, the definition already here stays,
      // even if the attributes differ.
      bool have = std::any_of(mine.begin(), mine.end(), [&](const Def& m) { return m.id == d.id; });
      if (have) continue;
      // A contig unknown here would change the coordinate system.
      if (kind == "contig") return false;
      mine.push_back(d);
    }
  }
  return true;
}

bool VCFHeader::uniquifySamples() {
  // Every name a column came with is taken from the start, and so is every
  // generated name once given, so no two columns can end up equal.
  std::unordered_set<std::string> taken(samples_.begin(), samples_.end());
  // Counted before any renaming; more columns than distinct names means that at least one was a
  // duplicate.
  size_t distinct = taken.size();
  std::unordered_map<std::string, unsigned long> seen;
  for (std::string& name : samples_) {
    // Counts by the name as it was read, so the first column keeps it and later ones start from
    // their occurrence number. For S, S, S:1 the second column tries S:1, finds it taken by the
    // third and becomes S:2.
    unsigned long k = seen[name]++;
    if (k == 0) continue;
    std::string candidate;
    for (;; ++k) {
      candidate = name + ":" + std::to_string(k);
      if (!taken.count(candidate)) break;
    }
    taken.insert(candidate);
    name = std::move(candidate);
  }
  return samples_.size() > distinct;
}

std::string utc_date_quoted() {
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "\"%FT%TZ\"", &tm);
  return date;
}

std::string quoted_header_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // Both characters need the backslash, as Reader skips whatever follows one inside quotes; a
    // bare quote would end the value early. Commas stay as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string unquoted_header_value(std::string_view value) {
  // Undoes quoted_header_value. Text without an opening quote is returned unchanged, and whatever
  // follows the closing quote is dropped.
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '"') break;
    // A backslash as the very last character has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

namespace {

constexpr std::string_view kCommandLineKind = "QuillmarCommandLine.";

}  // namespace

// A record without the attribute belongs to generation 1, as does one whose number is not positive
// or not readable.
int command_line_generation(const std::vector<std::string>& attributes) {
  for (const std::string& a : attributes)
    if (a.compare(0, 11, "Generation=") == 0) {
      const int n = std::atoi(a.c_str() + 11);
      return n > 0 ? n : 1;
    }
  return 1;
}

int next_command_line_generation(const VCFHeader& header, const std::string& algo) {
  const std::string own = std::string(kCommandLineKind) + algo;
  int top = 0;
  for (const auto& [kind, defs] : header.definitions()) {
    // The algorithm's own record is left out, so that numbering it again does not raise its
    // number. If the others hold one unmarked record and one with Generation=2, the result is 3;
    // with no others it is 1.
    if (kind.compare(0, kCommandLineKind.size(), kCommandLineKind) != 0 || kind == own) continue;
    for (const VCFHeader::Def& d : defs) top = std::max(top, command_line_generation(d.attributes));
  }
  return top + 1;
}

void add_command_line_def(VCFHeader& header, const std::string& algo, const std::string& quotedCommandLine) {
  const std::string kind = std::string(kCommandLineKind) + algo;
  const int generation = next_command_line_generation(header, algo);
  const std::string mark = std::to_string(generation);
  // In generation 1 the null in place of the key ends the argument list early, so mark is never
  // read and no Generation attribute is written.
  header.addDef(kind.c_str(), algo.c_str(), "Version", kQuillmarVersionQuoted, "Date", utc_date_quoted().c_str(),
                "CommandLine", quotedCommandLine.c_str(), generation > 1 ? "Generation" : nullptr, mark.c_str(),
                nullptr);
}

void settle_command_line_def(VCFHeader& header, const std::string& algo) {
  const std::string kind = std::string(kCommandLineKind) + algo;
  size_t cursor = 0;
  const VCFHeader::Def* own = header.getDef(kind.c_str(), algo.c_str(), cursor);
  if (!own) return;
  auto value = [&](const std::string& key) {
    for (const std::string& a : own->attributes)
      if (a.compare(0, key.size() + 1, key + "=") == 0) return a.substr(key.size() + 1);
    return std::string();
  };
  // These have to be copies: own points at the definition that addDef clears before it reads its
  // arguments.
  const std::string version = value("Version"), date = value("Date"), commandLine = value("CommandLine");
  // Recounted against the records the header holds now, which may have changed since the line was
  // added. The original date is passed on rather than taken anew.
  const int generation = next_command_line_generation(header, algo);
  const std::string mark = std::to_string(generation);
  header.addDef(kind.c_str(), algo.c_str(), "Version", version.c_str(), "Date", date.c_str(), "CommandLine",
                commandLine.c_str(), generation > 1 ? "Generation" : nullptr, mark.c_str(), nullptr);
}

/*
 * Turns one replacement option into an old ID and a new tag map, then applies it in two places.
 * The header merge offers lines to modify, which swaps in the new map on a match; makeTransform
 * supplies the matching record rewrite, or null when the ID stays the same and the records already
 * fit.
 */
#include "sam/read_group_modifier.h"

#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/string_split.h"

namespace {

// Resolves the escapes of the option text. An unknown escape or a trailing
// backslash leaves the value ambiguous, so it is refused rather than guessed.
bool unescape(const char* option, std::string& out) {
  out.clear();
  for (const char* p = option; *p; ++p) {
    if (*p != '\\') {
      out.push_back(*p);
      continue;
    }
    switch (p[1]) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case '\\': out.push_back('\\'); break;
      case '\r': out.push_back('\r'); break;
      default: return false;
    }
    // Steps over the escaped character. A trailing backslash has already returned false, so p
    // cannot pass the terminator.
    ++p;
  }
  return true;
}

}  // namespace

ReadGroupModifier::ReadGroupModifier(const char* option, int input) : input_(input) {
  if (!option) throw InvalidArgument(ERRFMT("%s: Empty option\n", "replace_rg"));
  size_t eq = std::string::npos;
  // Unescaping comes first because the split below needs real tabs: "a=ID:b\tSM:s" gives old ID a
  // and tags ID=b, SM=s. A bad escape leaves eq at npos and shares the error.
  if (unescape(option, text_)) eq = text_.find('=');
  if (eq == std::string::npos)
    throw InvalidArgument(ERRFMT("%s: Invalid option \"%s\"\n", "replace_rg", option));
  oldId_ = text_.substr(0, eq);
  split_key_value_map(text_.c_str() + eq + 1, "\t", ":", tags_);
  auto id = tags_.find("ID");
  if (id == tags_.end())
    throw InvalidArgument(ERRFMT("%s: Invalid option \"%s\", no ID for readgroup %s\n", "replace_rg", option,
                                 oldId_.c_str()));
  newId_ = id->second;
  idChanged_ = oldId_ != newId_;
}

bool ReadGroupModifier::modify(const char* type, std::map<std::string, std::string>* lineTags, int input) {
  if (std::strcmp(type, "RG") != 0 || input != input_) return false;
  auto id = lineTags->find("ID");
  // An empty old ID matches the blank line that the merge offers to each modifier before the
  // file's own lines.
  if (id == lineTags->end() || id->second != oldId_) return false;
  if (*lineTags == tags_) return false;
  *lineTags = tags_;
  return true;
}

std::unique_ptr<RawReadFilter> ReadGroupModifier::makeTransform() {
  if (!idChanged_) return nullptr;
  return std::make_unique<ReadGroupReadTransform>(oldId_, newId_, input_);
}

ReadGroupReadTransform::ReadGroupReadTransform(const std::string& oldId, const std::string& newId, int input)
    : oldId_(oldId), newId_(newId), input_(input) {
  name = "ReadGroupReadTransform";
}

bam1_t* ReadGroupReadTransform::apply(bam1_t* record, int input) {
  if (input != input_) return record;
  if (uint8_t* rg = bam_aux_find(record, "RG")) {
    // A malformed value (not a string) is never the old ID.
    if (rg[0] != 'Z' || oldId_ != reinterpret_cast<const char*>(rg + 1)) return record;
    bam_aux_remove(record, rg);
  } else if (!oldId_.empty()) {
    // Without an RG tag, a record matches when the old ID is empty.
    return record;
  }
  // The length counts the terminating NUL.
  bam_aux_append(record, "RG", 'Z', static_cast<int>(newId_.size() + 1), newId_.c_str());
  return record;
}

std::unique_ptr<RawReadFilter> ReadGroupReadTransform::clone() const {
  return std::make_unique<ReadGroupReadTransform>(oldId_, newId_, input_);
}

#pragma once
// Replacement of one read group of one input (the driver's --replace_rg):
// the input's @RG line with the old ID gets a new tag list while the input
// headers are merged, and when the ID changes every record of that input
// carrying the old ID is given the new one before it is decoded.
#include <map>
#include <string>

#include "sam/bam_record.h"
#include "sam/raw_read_filter.h"
#include "sam/read_group.h"

class ReadGroupModifier : public ReadHeaderModifier {
 public:
  // option: "OLDID=TAG:VALUE<TAB>TAG:VALUE..." where "\t", "\n" and "\\"
  // stand for a tab, a newline and a backslash. Throws InvalidArgument.
  ReadGroupModifier(const char* option, int input);

  bool modify(const char* type, std::map<std::string, std::string>* lineTags, int input) override;
  std::unique_ptr<RawReadFilter> makeTransform() override;

  int input() const { return input_; }
  const std::string& text() const { return text_; }
  const std::string& oldId() const { return oldId_; }
  const std::string& newId() const { return newId_; }
  const std::map<std::string, std::string>& tags() const { return tags_; }
  bool idChanged() const { return idChanged_; }

 private:
  int input_;
  std::string text_;
  std::string oldId_;
  std::string newId_;
  std::map<std::string, std::string> tags_;
  bool idChanged_ = false;
};

// Gives the records of one input that carry oldId (or, with an empty oldId,
// no read group) the read group newId; never drops a record.
class ReadGroupReadTransform : public RawReadFilter {
 public:
  ReadGroupReadTransform(const std::string& oldId, const std::string& newId, int input);
  bam1_t* apply(bam1_t* record, int input) override;
  std::unique_ptr<RawReadFilter> clone() const override;

 private:
  std::string oldId_;
  std::string newId_;
  int input_;
};

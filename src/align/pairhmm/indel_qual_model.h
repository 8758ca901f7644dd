#pragma once
// Indel-quality models: PCR makes insertion and deletion errors in tandem
// repeats far likelier than elsewhere, so the gap-open qualities of a read
// position are capped by the repeat that follows it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IndelQualModel {
 public:
  virtual ~IndelQualModel() = default;
  // May lower *insQual and *delQual for a repeat of repeatCount copies of
  // the unitLength bases at unit; never raises them.
  virtual void capQuals(const char* unit, int unitLength, int repeatCount, uint8_t* insQual,
                        uint8_t* delQual) const = 0;
};

// One cap per repeat count, from a PCR error rate (1 hostile, 2 aggressive,
// 3 conservative).
class OriginalIndelQualModel : public IndelQualModel {
 public:
  static constexpr int kMaxCount = 20;
  void init(double pcrErrorRate);  // pcrErrorRate > 0
  void capQuals(const char* unit, int unitLength, int repeatCount, uint8_t* insQual,
                uint8_t* delQual) const override;
  const std::vector<uint8_t>& table() const { return table_; }

 private:
  std::vector<uint8_t> table_ = std::vector<uint8_t>(kMaxCount + 1, 40);
};

// Caps per repeat unit and count, from a PCR indel model file: lines of a
// unit word, a repeat length and the insertion and deletion caps; a line sets
// the caps of every count after the unit's previous line up to its own.
class IndelQualCalTable : public IndelQualModel {
 public:
  static constexpr unsigned kMaxCap = 255;
  static constexpr unsigned kMaxRepeatLength = 65535;

  // Throws RuntimeError when the file cannot be opened; malformed lines are
  // reported on standard error and skipped.
  explicit IndelQualCalTable(const char* path);
  void capQuals(const char* unit, int unitLength, int repeatCount, uint8_t* insQual,
                uint8_t* delQual) const override;
  const std::map<std::string, std::vector<std::pair<uint8_t, uint8_t>>, std::less<>>& entries() const { return entries_; }

 private:
  bool addLine(const char* line);
  std::map<std::string, std::vector<std::pair<uint8_t, uint8_t>>, std::less<>> entries_;
};

#pragma once
// The read-group record every Read points to, and the interface of the
// editors that rewrite input header lines while the headers are merged.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class RawReadFilter;
struct ReadHeader;

// The read group every Read points to. The text pointers point into
// storage of the header that made it and live as long as that header.
struct ReadGroupInfo {
  const char* id = nullptr;
  std::map<std::string, std::string> tags;
  const char* sample = nullptr;
  const char* platform = nullptr;
  const char* center = nullptr;
  const char* library = nullptr;
  const char* platformUnit = nullptr;
  int32_t index = 0;
  int32_t sampleIndex = -1;
  // The first input whose header holds it, so that a message about the
  // read group can say which file to mend; -1 outside a header merge.
  int32_t input = -1;
  ReadHeader* header = nullptr;
};

// An editor of the header lines of the inputs, consulted by the header merge.
class ReadHeaderModifier {
 public:
  virtual ~ReadHeaderModifier() = default;
  // Offered one header line (two-letter type and its tag map) of one input;
  // true when it rewrote the map (an emptied map removes the line).
  virtual bool modify(const char* type, std::map<std::string, std::string>* lineTags, int input) = 0;
  // The record rewrite that goes with the header change, or null when the
  // records need none.
  virtual std::unique_ptr<RawReadFilter> makeTransform() = 0;
};

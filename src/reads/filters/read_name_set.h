#pragma once
// Sets of read names behind one interface: StringHashSet in memory for
// lists read from text files or options, StringMdbSet in an LMDB file (one
// file, no lock file, the unnamed database, names as keys with empty
// values) for lists too large for memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

typedef struct MDB_env MDB_env;

class StringSetBase {
 public:
  virtual ~StringSetBase() = default;
  virtual bool contains(const char* name) = 0;
  virtual size_t size() = 0;
  virtual bool add(const char* name) = 0;
  // One name per line; '#' lines are comments; white space around a name is
  // removed (a blank line is the empty name). False with errno set when the
  // file cannot be opened or read.
  virtual bool addFromFile(const char* path);
};

// Names packed into 1 MiB blocks, one hash-set pointer per distinct name.
class StringHashSet : public StringSetBase {
 public:
  StringHashSet() = default;
  StringHashSet(const StringHashSet&) = delete;
  StringHashSet& operator=(const StringHashSet&) = delete;
  ~StringHashSet() override;

  bool contains(const char* name) override;
  size_t size() override { return names_.size(); }
  bool add(const char* name) override;

 private:
  struct Hash {
    size_t operator()(const char* s) const noexcept;
  };
  struct Equal {
    bool operator()(const char* a, const char* b) const noexcept;
  };
  static constexpr int32_t kBlockSize = 1 << 20;
  int32_t used_ = kBlockSize;  // bytes used in the current block
  char* block_ = nullptr;
  std::deque<char*> blocks_;   // every block allocated, freed at destruction
  std::unordered_set<const char*, Hash, Equal> names_;
};

// Every failing LMDB call throws RuntimeError with "Failed to <open, read,
// write to, grow> LMDB file <path>: <LMDB's text>".
class StringMdbSet : public StringSetBase {
 public:
  // mode "r" opens read-only, "w" writable with a memory map of mapSize
  // bytes (grown by doubling when full). Throws after closing what opened.
  StringMdbSet(const std::string& path, const std::string& mode, size_t mapSize);
  StringMdbSet(const StringMdbSet&) = delete;
  StringMdbSet& operator=(const StringMdbSet&) = delete;
  ~StringMdbSet() override;

  bool contains(const char* name) override;
  size_t size() override;
  // An empty name is not stored: LMDB keys cannot be empty and no read has
  // an empty name.
  bool add(const char* name) override;
  // Every name in one write transaction, started again from the first name
  // after the map grew. Empty names are skipped as in add.
  void add(const std::vector<std::string>& names);
  // 0 when removed, -1 when the name was not in the set.
  int remove(const char* name);
  void close();
  // The map size of the open environment.
  size_t mapSize();

 private:
  void open();
  // Doubles the map of a full environment and opens it again.
  void grow();
  MDB_env* env_ = nullptr;
  unsigned int dbi_ = 0;
  bool dbiOpen_ = false;
  std::string path_;
  std::string mode_;
  size_t mapSize_;
};

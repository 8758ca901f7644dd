/*
 * Stores read names either in memory or in an LMDB file, behind one interface for adding and
 * lookup. The hash set copies names into large blocks and keeps pointers to them, while the LMDB
 * set uses names as keys with empty values and opens a transaction for each operation. When the
 * LMDB map is full, its add methods end their transaction, call grow() to reopen the file and
 * start over. env_ and dbi_ are therefore replaced during an object's life and must be fetched
 * again after grow().
 */
#include "reads/filters/read_name_set.h"

#include <lmdb.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

// ------------------------------------------------------------- StringSetBase

bool StringSetBase::addFromFile(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool ok = true;
  try {
    while ((n = getline(&line, &cap, f)) >= 0) {
      // A '#' marks a comment in the first column alone; after leading blanks it is part of a
      // name.
      if (n > 0 && line[0] == '#') continue;
      char* b = line;
      char* e = line + n;
      while (b < e && std::isspace(static_cast<unsigned char>(*b))) b++;
      while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) e--;
      *e = 0;
      // "  r1\t\n" arrives here as "r1". A blank line arrives as "", which the LMDB set ignores
      // and the hash set stores.
      add(b);
    }
  } catch (...) {
    std::free(line);
    std::fclose(f);
    throw;
  }
  if (std::ferror(f)) ok = false;
  // free and fclose may change errno, which ReadNameFilter prints after a failure. Names read
  // before a read error stay in the set.
  int saved = errno;
  std::free(line);
  std::fclose(f);
  errno = saved;
  return ok;
}

// ------------------------------------------------------------- StringHashSet

size_t StringHashSet::Hash::operator()(const char* s) const noexcept {
  uint64_t h = 0;
  // The cast through signed char gives bytes from 0x80 up the same hash whether plain char is
  // signed or not. "ab" hashes to 97 * 131 + 98 = 12805.
  for (; *s; s++) h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
  return static_cast<size_t>(h);
}

// The keys are pointers, so without this two copies of the same name would count as different.
bool StringHashSet::Equal::operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) == 0; }

StringHashSet::~StringHashSet() {
  for (char* b : blocks_) std::free(b);
}

bool StringHashSet::add(const char* name) {
  if (names_.empty()) names_.max_load_factor(1.0f);
  // Duplicates leave before anything is copied, so they take no block space.
  if (names_.count(name)) return true;
  size_t need = std::strlen(name) + 1;
  char* dst;
  if (need > static_cast<size_t>(kBlockSize)) {
    // A name longer than a block gets a block of its own; the current block
    // stays open for the next names.
    dst = static_cast<char*>(std::malloc(need));
    if (!dst) throw std::bad_alloc();
    blocks_.push_back(dst);
  } else {
    // Blocks are not resized, since names_ points into them; a new one is started and the old
    // one's tail stays unused. With 5 bytes left, "read1" needs 6 and goes to a new block.
    if (static_cast<size_t>(kBlockSize - used_) < need) {
      block_ = static_cast<char*>(std::malloc(kBlockSize));
      if (!block_) throw std::bad_alloc();
      blocks_.push_back(block_);
      used_ = 0;
    }
    dst = block_ + used_;
    used_ += static_cast<int32_t>(need);
  }
  std::memcpy(dst, name, need);
  names_.insert(dst);
  return true;
}

bool StringHashSet::contains(const char* name) { return names_.count(name) != 0; }

// -------------------------------------------------------------- StringMdbSet

namespace {

// A failure names the file and what was being done with it, in LMDB's own
// words (the system's text for a system error).
[[noreturn]] void mdb_fail(const std::string& path, const char* what, int rc) {
  throw RuntimeError(ERRFMT("Failed to %s LMDB file %s: %s", what, path.c_str(), mdb_strerror(rc)));
}

}  // namespace

// Throws on a nonzero code and uses path_, so it works just inside the class's methods. It does
// not end an open transaction.
#define MDB_CHECK(what, call)                       \
  do {                                              \
    int mdb_rc_ = (call);                           \
    if (mdb_rc_) mdb_fail(path_, what, mdb_rc_);    \
  } while (0)

// A throwing constructor gets no destructor call, which is why open() cleans up after itself.
StringMdbSet::StringMdbSet(const std::string& path, const std::string& mode, size_t mapSize)
    : path_(path), mode_(mode), mapSize_(mapSize) {
  open();
}

StringMdbSet::~StringMdbSet() { close(); }

void StringMdbSet::open() {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  const std::string& filename = path_;
  const std::string& rw_mode = mode_;
  size_t mapsize = mapSize_;
  unsigned flag = rw_mode == "r" ? MDB_RDONLY : rw_mode == "w" ? MDB_WRITEMAP : 0;
  try {
    MDB_CHECK("open", mdb_env_create(&env));
    // Stored at once so that close() can release the environment if a later step fails.
    env_ = env;
    MDB_CHECK("open", mdb_env_set_maxreaders(env, 256+1));
    // In the other modes mapSize_ is not passed on, and the file's own size holds.
    if (rw_mode == "w") MDB_CHECK("open", mdb_env_set_mapsize(env, mapsize));
    MDB_CHECK("open", mdb_env_set_maxdbs(env, 4));
    // NOSUBDIR makes the path a file, not a directory. NOLOCK leaves it to the callers to keep
    // writers apart from each other and from readers. NOSYNC skips the flush at commit, so a
    // system crash can lose recent names.
    MDB_CHECK("open", mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664));
    MDB_CHECK("open", mdb_txn_begin(env, NULL, (rw_mode == "r") ? MDB_RDONLY : 0, &txn));
    MDB_CHECK("open", mdb_dbi_open(txn, NULL, (rw_mode == "r") ? 0 : MDB_CREATE, &dbi));
    dbi_ = dbi;
    dbiOpen_ = true;
    MDB_txn* committing = txn;
    txn = nullptr;  // commit frees the transaction, failed or not
    (void)committing;
    // The commit is needed even for reading: it makes the dbi handle usable in later transactions.
    MDB_CHECK("open", mdb_txn_commit(committing));
  } catch (...) {
    if (txn) mdb_txn_abort(txn);
    close();
    throw;
  }
}

// May be called again at no cost: after a failed open() env_ is null, and the destructor then does
// nothing.
void StringMdbSet::close() {
  if (!env_) return;
  if (dbiOpen_) mdb_dbi_close(env_, dbi_);
  dbiOpen_ = false;
  mdb_env_close(env_);
  env_ = nullptr;
}

bool StringMdbSet::contains(const char* name) {
  MDB_env* env = env_;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = dbi_;
  // Keys are the name's bytes without the closing zero. The add methods and remove() build them
  // the same way and must keep doing so, or names would no longer be found.
  MDB_val k{std::strlen(name), const_cast<char*>(name)};
  MDB_val v{0, nullptr};
  MDB_CHECK("read", mdb_txn_begin(env, NULL, MDB_RDONLY, &txn));
  bool found = k.mv_size > 0 && mdb_get(txn, dbi, &k, &v) == 0;
  MDB_CHECK("read", mdb_txn_commit(txn));
  return found;
}

size_t StringMdbSet::size() {
  MDB_env* env = env_;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = dbi_;
  MDB_stat mst;
  MDB_CHECK("read", mdb_txn_begin(env, NULL, MDB_RDONLY, &txn));
  int rc = mdb_stat(txn, dbi, &mst);
  if (rc) {
    mdb_txn_abort(txn);
    mdb_fail(path_, "read", rc);
  }
  MDB_CHECK("read", mdb_txn_commit(txn));
  return mst.ms_entries;
}

bool StringMdbSet::add(const char* name) {
  MDB_val k{std::strlen(name), const_cast<char*>(name)};
  if (k.mv_size == 0) return true;
  for (;;) {
    // Fetched on every pass, because grow() closes the old environment.
    MDB_env* env = env_;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = dbi_;
    MDB_val v{0, nullptr};
    MDB_CHECK("write to", mdb_txn_begin(env, NULL, 0, &txn));
    int rc = mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA);
    if (rc == 0) {
      // Commit frees the transaction even when it fails, so there is no abort on this branch. A
      // full map reported here leads to grow() as well.
      rc = mdb_txn_commit(txn);
      if (rc && rc != MDB_MAP_FULL) mdb_fail(path_, "write to", rc);
    } else {
      mdb_txn_abort(txn);
      // A name already present is what the caller wanted; any other failure
      // would leave the set without the name, so it is not swallowed.
      if (rc == MDB_KEYEXIST) return true;
      if (rc != MDB_MAP_FULL) mdb_fail(path_, "write to", rc);
    }
    if (rc == 0) return true;
    grow();
  }
}

void StringMdbSet::grow() {
  MDB_env* env = env_;
  MDB_envinfo info;
  MDB_CHECK("grow", mdb_env_info(env, &info));
  // Doubles the size LMDB reports, not the one asked for: 10 MiB becomes 20 MiB. The callers must
  // have ended their transaction, since the environment is closed next.
  mapSize_ = info.me_mapsize * 2;
  close();
  open();
}

// One transaction covers the whole list. If the map fills at name 501 of 1000, the abort discards
// the first 500 and the list is written again from the start after grow().
void StringMdbSet::add(const std::vector<std::string>& names) {
  for (;;) {
    MDB_env* env = env_;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = dbi_;
    MDB_CHECK("write to", mdb_txn_begin(env, NULL, 0, &txn));
    int rc = 0;
    for (const std::string& name : names) {
      if (name.empty()) continue;
      MDB_val k{name.size(), const_cast<char*>(name.data())};
      MDB_val v{0, nullptr};
      rc = mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA);
      if (rc == MDB_KEYEXIST) rc = 0;
      if (rc) break;
    }
    if (rc == 0) {
      rc = mdb_txn_commit(txn);
      if (rc && rc != MDB_MAP_FULL) mdb_fail(path_, "write to", rc);
    } else {
      mdb_txn_abort(txn);
      if (rc != MDB_MAP_FULL) mdb_fail(path_, "write to", rc);
    }
    if (rc == 0) return;
    grow();
  }
}

// Returns 0 when the name was removed and -1 when it was absent or empty; other failures throw.
int StringMdbSet::remove(const char* name) {
  MDB_env* env = env_;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = dbi_;
  MDB_val k{std::strlen(name), const_cast<char*>(name)};
  if (k.mv_size == 0) return -1;
  MDB_CHECK("write to", mdb_txn_begin(env, NULL, 0, &txn));
  int rc = mdb_del(txn, dbi, &k, NULL);
  if (rc == MDB_NOTFOUND) {
    mdb_txn_abort(txn);
    return -1;
  }
  if (rc) {
    mdb_txn_abort(txn);
    mdb_fail(path_, "write to", rc);
  }
  MDB_CHECK("write to", mdb_txn_commit(txn));
  return 0;
}

// Asks LMDB instead of returning mapSize_, which may differ from the size in use, as with a file
// opened for reading.
size_t StringMdbSet::mapSize() {
  MDB_env* env = env_;
  MDB_envinfo info;
  MDB_CHECK("read", mdb_env_info(env, &info));
  return info.me_mapsize;
}

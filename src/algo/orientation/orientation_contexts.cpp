/*
 * Maps bases to small indexes and derives from them the complements, the context lists and the alt
 * keys. One ContextTables object, built on the first call of tables(), holds the lists and the map
 * to canonical forms, and the public getters return references into it. Its constructor uses
 * reverse_complement and alt_key, so these must not call tables() themselves, which would re-enter
 * the initialization of the static.
 */
#include "algo/orientation/orientation_contexts.h"

#include <algorithm>
#include <array>
#include <map>

namespace orientation {

namespace {

constexpr std::array<uint8_t, 256> make_base_index() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 78;
  const char* upper = "ACGTND";
  // Both strings keep one order, which fixes the indexes that kComplement is read by.
  const char* lower = "acgtnd";
  for (uint8_t i = 0; i < 6; ++i) {
    t[static_cast<unsigned char>(upper[i])] = i;
    t[static_cast<unsigned char>(lower[i])] = i;
  }
  return t;
}

constexpr std::array<uint8_t, 256> kBaseIndex = make_base_index();

struct ContextTables {
  std::vector<std::string> all;
  std::vector<std::string> canonical;
  std::map<std::string, std::string> canonicalOf;
  std::vector<std::string> allAltKeys;
  std::vector<std::string> canonicalAltKeys;

  ContextTables() {
    const char bases[] = "ACGT";
    for (char a : std::string(bases))
      for (char b : std::string(bases))
        for (char c : std::string(bases)) all.push_back(std::string{a, b, c});
    for (const std::string& c : all) {
      std::string r = reverse_complement(c);
      // Each pair is met twice: ACG sorts before CGT and is listed as canonical, and later CGT is
      // mapped to ACG. Equality cannot occur, so exactly half of the 64 contexts are canonical.
      if (r < c) {
        canonicalOf[c] = r;
      } else {
        canonical.push_back(c);
        canonicalOf[c] = c;
      }
    }
    allAltKeys = keysOf(all);
    canonicalAltKeys = keysOf(canonical);
  }

  static std::vector<std::string> keysOf(const std::vector<std::string>& contexts) {
    std::vector<std::string> keys;
    for (const std::string& c : contexts) {
      for (char x : std::string("ACGT")) {
        // An alt equal to the middle base would be no change, which leaves three alts in two
        // orientations, six keys per context.
        if (x == c[1]) continue;
        keys.push_back(alt_key(c, x, true));
        keys.push_back(alt_key(c, x, false));
      }
    }
    return keys;
  }
};

const ContextTables& tables() {
  static const ContextTables t;
  return t;
}

}  // namespace

// Plain char may be signed; without the cast a byte above 127 could give a negative index.
uint8_t base_index(char c) { return kBaseIndex[static_cast<unsigned char>(c)]; }

char complement_base(char c) {
  static const char kComplement[] = "TGCANN";
  uint8_t i = base_index(c);
  return i < 6 ? kComplement[i] : 'N';
}

std::string reverse_complement(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = complement_base(c);
  return r;
}

const std::vector<std::string>& all_contexts() { return tables().all; }
const std::vector<std::string>& canonical_contexts() { return tables().canonical; }

const std::string& canonical_context(const std::string& context) {
  // Static, so that the reference returned for an unknown context stays valid. The lookup is
  // exact, and lower-case text finds nothing.
  static const std::string kNone;
  const auto& m = tables().canonicalOf;
  auto it = m.find(context);
  return it == m.end() ? kNone : it->second;
}

std::string alt_key(const std::string& context, char alt, bool f1r2) {
  std::string key = context;
  key += '_';
  key += alt;
  key += f1r2 ? "_F1R2" : "_F2R1";
  return key;
}

const std::vector<std::string>& all_alt_keys() { return tables().allAltKeys; }
const std::vector<std::string>& canonical_alt_keys() { return tables().canonicalAltKeys; }

std::string partner_alt_key(const std::string& key) {
  // context (3) '_' alt '_' orientation (4)
  if (key.size() != 10) return std::string();
  // For ACG_T_F1R2 the alt base is at index 4 and the orientation starts at index 6.
  bool f1r2 = key.compare(6, 4, "F1R2") == 0;
  return alt_key(reverse_complement(key.substr(0, 3)), complement_base(key[4]), !f1r2);
}

}  // namespace orientation

#pragma once
// Little-endian fields of the partial table file: integers and doubles as
// the machine stores them, strings as an int32 length and their bytes.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace qcal_io {

template <class T>
void put(std::ostream& out, T v) {
  out.write(reinterpret_cast<const char*>(&v), sizeof(T));
}

inline void put_string(std::ostream& out, const std::string& s) {
  put<int32_t>(out, static_cast<int32_t>(s.size()));
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

template <class T>
[[nodiscard]] bool get(std::istream& in, T& v) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof(T)));
}

// False on a short read or a length no table string has.
[[nodiscard]] inline bool get_string(std::istream& in, std::string& s) {
  int32_t n = 0;
  if (!get(in, n) || n < 0 || n > (1 << 20)) return false;
  s.resize(n);
  return n == 0 || static_cast<bool>(in.read(s.data(), n));
}

}  // namespace qcal_io

/*
 * Makes unique files for output written aside, and recognises their names afterwards.
 * make_scratch_file chooses the folder and passes the work to make_tempfile; tempfile_name_length
 * checks a name against the same pattern, so the inserted "_XXXXXX" must stay alike in both.
 */
#include "base/tempfile.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

std::string make_tempfile(const std::string& dir, const std::string& file, int slen) {
  if (dir.empty()) return file;
  const size_t slash = file.rfind('/');
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (slen < 0 || base.size() <= static_cast<size_t>(slen))
    throw InvalidArgument(ERRFMT("Assertion failed: %s\n", "base.size() > (size_t)slen"));
  std::string name = dir + "/" + base;
  // mkstemps wants the six X directly before the suffix of slen characters: "a.vcf.gz" with slen 7
  // becomes "a_XXXXXX.vcf.gz".
  name.insert(name.size() - static_cast<size_t>(slen), "_XXXXXX");
  const std::string pattern = name;  // mkstemps rewrites the X even when it fails
  const int fd = mkstemps(name.data(), slen);
  if (fd < 0) {
    const int e = errno;
    throw RuntimeError(ERRFMT("Failed to create temporary file %s: %s\n", pattern.c_str(), std::strerror(e)));
  }
  // Only the name is handed on; the empty file stays on disk and keeps it taken.
  close(fd);
  return name;
}

size_t tempfile_name_length(std::string_view name, std::string_view file, int slen) {
  if (slen < 0 || file.size() <= static_cast<size_t>(slen)) return 0;
  const std::string_view head = file.substr(0, file.size() - static_cast<size_t>(slen));
  const std::string_view tail = file.substr(head.size());
  // The 7 is the underscore plus six unique characters: "a.vcf.gz" gives 15. A longer name still
  // matches, as only its start is compared.
  const size_t length = file.size() + 7;
  if (name.size() < length || name.substr(0, head.size()) != head || name[head.size()] != '_' ||
      name.substr(head.size() + 7, tail.size()) != tail)
    return 0;
  for (char c : name.substr(head.size() + 1, 6))
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  return length;
}

std::string scratch_name_beside(const std::string& file, int slen) {
  const size_t slash = file.rfind('/');
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (slen < 0 || base.size() <= static_cast<size_t>(slen))
    throw InvalidArgument(ERRFMT("Assertion failed: %s\n", "base.size() > (size_t)slen"));
  base.insert(base.size() - static_cast<size_t>(slen), ".tmp");
  return base;
}

std::string make_scratch_file(const std::string& tempDir, const std::string& file, int slen) {
  if (!tempDir.empty()) return make_tempfile(tempDir, file, slen);
  const size_t slash = file.rfind('/');
  // The folder is never empty here, since make_tempfile would then return its file argument
  // without creating anything. A bare name gives ".", and "/a.txt" gives "/".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  return make_tempfile(dir, scratch_name_beside(file, slen), slen);
}

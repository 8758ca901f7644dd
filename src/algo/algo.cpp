#include "algo/algo.h"

#include "base/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"
#include "vcf/vcf_sorter.h"

namespace {

// The absolute name of `path` with every link resolved. A file not made yet
// resolves through its folder, and through the link its own name may be.
std::string resolve_path(std::string path) {
  char buf[PATH_MAX];
  for (int hops = 0; hops < 40; ++hops) {
    if (realpath(path.c_str(), buf)) return buf;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A folder that is not there: the name is compared as written.
    if (!realpath(dir.c_str(), buf)) return path;
    std::string folder = buf;
    if (folder.back() != '/') folder += '/';
    const std::string full = folder + (slash == std::string::npos ? path : path.substr(slash + 1));
    const ssize_t n = readlink(full.c_str(), buf, sizeof buf - 1);
    if (n < 0) return full;
    buf[n] = '\0';
    path = buf[0] == '/' ? std::string(buf) : folder + buf;
  }
  return path;
}

// What makes two names one file: the device and inode of a file that
// exists, else its resolved name.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

FileIdentity identify(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  id.path = resolve_path(path);
  return id;
}

// The entry of `files` that is the same file as `id`, or null.
const RunFile* find_same_file(const FileIdentity& id, const std::vector<RunFile>& files) {
  for (const RunFile& f : files) {
    const FileIdentity other = identify(f.path);
    if (id.exists && other.exists ? id.dev == other.dev && id.ino == other.ino : id.path == other.path) return &f;
  }
  return nullptr;
}

// Whether `name` is `head`, an integer (the part's seq, -1 for a header
// part), then `tail`; with `unique`, "_" and the six characters that make a
// part in the temp dir unique follow the integer.
bool is_part_name(std::string_view name, std::string_view head, std::string_view tail, bool unique) {
  if (name.size() <= head.size() + tail.size() || name.substr(0, head.size()) != head ||
      name.substr(name.size() - tail.size()) != tail)
    return false;
  std::string_view seq = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (unique) {
    if (seq.size() < 8 || seq[seq.size() - 7] != '_') return false;
    for (char c : seq.substr(seq.size() - 6))
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    seq.remove_suffix(7);
  }
  if (seq.front() == '-') seq.remove_prefix(1);
  if (seq.empty()) return false;
  for (char c : seq)
    if (c < '0' || c > '9') return false;
  return true;
}

// Tells whether a file name (without its folder) is one of the part files
// looked for.
using PartName = std::function<bool(std::string_view)>;

// The part files in `folder` (a prefix ending in '/', or "" for the working
// folder) that `isPart` takes.
std::vector<std::string> list_parts(const std::string& folder, const PartName& isPart) {
  std::vector<std::string> parts;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return parts;
  while (const dirent* e = readdir(dir))
    if (isPart(e->d_name)) parts.push_back(folder + e->d_name);
  closedir(dir);
  return parts;
}

void note_stale_part_removed(const std::string& part) {
  std::fprintf(stderr, QM_FMT("Removed %s, a part file left by an earlier run\n"), part.c_str());
}

// The parts `isPart` takes in the job folders beside the run's own (its own
// included, which a killed run of the same process id may have left) whose
// run is gone: a folder no process holds (see hold_temp_dir). A folder left
// empty goes too.
void remove_stale_temp_parts(const std::string& jobDir, const PartName& isPart) {
  const size_t slash = jobDir.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : jobDir.substr(0, slash + 1);
  std::vector<std::string> jobs;
  DIR* dir = opendir(parent.empty() ? "." : parent.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n.size() > 3 && n.substr(0, 3) == "job" && n.find_first_not_of("0123456789", 3) == std::string_view::npos)
      jobs.push_back(parent + e->d_name);
  }
  closedir(dir);
  for (const std::string& job : jobs) {
    const int fd = open(job.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    // A folder that cannot be locked, for whatever reason, may be in use.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      for (const std::string& part : list_parts(job + "/", isPart))
        if (unlink(part.c_str()) == 0) note_stale_part_removed(part);
      rmdir(job.c_str());
    }
    close(fd);
  }
}

// Whether an existing file is a stream (a character device or a pipe): an
// output may be written into one, as to /dev/null or /dev/stdout, but
// nothing may be made beside it.
bool is_stream(const struct stat& st) { return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode); }

// An output name that cannot be a file the run makes: empty, or an existing
// folder, block device or socket (followed through links); as a prefix
// (`stream` false), a stream too, as the files it starts would be made
// beside it.
void refuse_irregular_output(const std::string& algo, const std::string& path, const char* what, bool stream) {
  if (path.empty()) throw InvalidArgument(ERRFMT("%s: the %s name is empty\n", algo.c_str(), what));
  struct stat st;
  const bool folderName = path.back() == '/';
  if (folderName || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !(stream && is_stream(st))))
    throw InvalidArgument(ERRFMT("%s: %s %s is not a regular file\n", algo.c_str(), what, path.c_str()));
}

// Whether `path` would be made beside the stream `stream` names: its name
// extends the stream's once links are resolved ("/dev/full.tbi" for
// "/dev/full"; not "out.bam.bai" for a link out.bam in the user's folder).
bool beside_stream(const std::string& path, const std::string& stream) {
  struct stat st;
  if (stat(stream.c_str(), &st) != 0 || !is_stream(st)) return false;
  const std::string made = resolve_path(path), device = resolve_path(stream);
  return made.size() > device.size() && made.compare(0, device.size(), device) == 0;
}

// The output locks this process holds: lock file -> its descriptor, open
// (and so locked) until released or until the process ends.
struct OutputLocks {
  std::mutex mutex;
  std::map<std::string, int> held;
};

OutputLocks& output_locks() {
  static OutputLocks* locks = new OutputLocks;  // never destroyed: used while the process ends
  return *locks;
}

// The lock of an output: a hidden file beside the file the name resolves to.
std::string lock_path_of(const std::string& output) {
  const std::string full = resolve_path(output);
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos) return "." + full + ".lock";
  return full.substr(0, slash + 1) + "." + full.substr(slash + 1) + ".lock";
}

// Takes the lock of `output` for this process (none for a stream). False
// when another process holds it. A lock file that cannot be made (a folder
// the run may not write) locks nothing: the output's own open fails there.
bool lock_output(const std::string& output) {
  // A stream is no file a run makes, and nothing goes beside it.
  struct stat st;
  if (stat(output.c_str(), &st) == 0 && is_stream(st)) return true;
  const std::string lock = lock_path_of(output);
  OutputLocks& locks = output_locks();
  std::lock_guard<std::mutex> guard(locks.mutex);
  if (locks.held.count(lock)) return true;
  for (;;) {
    int fd;
    {
      FailureCleanup::Creating creating;
      fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return true;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
      }
      // The holder before may have removed the file between our open and
      // our lock: then the lock guards nothing and a fresh file is taken.
      struct stat mine, named;
      if (fstat(fd, &mine) == 0 && stat(lock.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
          mine.st_ino == named.st_ino) {
        locks.held[lock] = fd;
        FailureCleanup::process().addFile(lock);
        return true;
      }
    }
    close(fd);
  }
}

}  // namespace

void release_output_locks() {
  OutputLocks& locks = output_locks();
  std::lock_guard<std::mutex> guard(locks.mutex);
  // Removed while still held: a run that opened the old file meanwhile
  // gets its lock only now, finds the name gone and makes a fresh one.
  for (const auto& [lock, fd] : locks.held) {
    unlink(lock.c_str());
    FailureCleanup::process().drop(lock);
    close(fd);
  }
  locks.held.clear();
}

const char* run_mode_name(int mode) {
  static const char* const kNames[] = {"traversal", "sharded traversal", "non-traversal"};
  return mode >= 0 && mode <= kModeNonTraversal ? kNames[mode] : nullptr;
}

void Algo::start() {
  int m = ctx->mode;
  if (modes & (1u << (static_cast<unsigned>(m) % 32))) return;
  char msg[256];
  if (m > kModeNonTraversal || m < 0) {
    QM_FMT_REGISTER("Algo %s unknown mode %d");
    std::snprintf(msg, sizeof msg, "Algo %s unknown mode %d", name.c_str(), m);
  } else {
    QM_FMT_REGISTER("Algo %s does not support %s mode");
    std::snprintf(msg, sizeof msg, "Algo %s does not support %s mode", name.c_str(), run_mode_name(m));
  }
  throw RuntimeError(msg);
}

// The run's per-shard pieces must never share a name with each other or with
// a user's file, so creation failures throw instead of falling back.
std::string Algo::tempfile(const std::string& dir, const std::string& file, int slen) {
  return make_tempfile(dir, file, slen);
}

void Algo::claimOutput(const std::string& path) {
  if (path == "-") return;
  refuse_irregular_output(name, path, "output", true);
  for (const RunFile& stream : ctx->outputFiles)
    if (beside_stream(path, stream.path))
      throw InvalidArgument(ERRFMT("%s: output %s would be made beside the device %s\n", name.c_str(),
                                   path.c_str(), stream.path.c_str()));
  const FileIdentity out = identify(path);
  const RunFile* same = find_same_file(out, ctx->readFiles);
  if (!same) same = find_same_file(out, ctx->outputFiles);
  if (same)
    throw InvalidArgument(ERRFMT("%s: output %s is the same file as the %s %s\n", name.c_str(), path.c_str(),
                                 same->role.c_str(), same->path.c_str()));
  // Before anything of the output is touched: a second run over the same
  // output would remove the first one's parts and write over its file.
  if (!lock_output(path))
    throw InvalidArgument(ERRFMT("%s: output %s is being written by another run\n", name.c_str(), path.c_str()));
  // Known from now on, before anything opens it: a run that fails removes
  // what it made of it, and leaves it if it never got that far.
  FailureCleanup::process().addOutput(path);
  ctx->outputFiles.push_back({path, "output"});
}

void Algo::claimVcfOutputWithIndex(const std::string& path) {
  claimOutput(path);
  if (path == "-") return;
  claimOutput(path + ".tbi");
  claimOutput(path + ".idx");
}

void Algo::claimOutputPrefix(const std::string& prefix) {
  refuse_irregular_output(name, prefix, "output prefix", false);
}

void Algo::claimInput(const std::string& path, const std::string& role) {
  if (path == "-" || path.empty()) return;
  std::vector<RunFile> files = {{path, role}};
  for (const char* index : {".tbi", ".csi", ".idx"}) {
    struct stat st;
    if (stat((path + index).c_str(), &st) == 0) files.push_back({path + index, role + " index"});
  }
  for (const RunFile& file : files) {
    if (const RunFile* out = find_same_file(identify(file.path), ctx->outputFiles))
      throw InvalidArgument(ERRFMT("%s: output %s is the same file as the %s %s\n", name.c_str(),
                                   out->path.c_str(), file.role.c_str(), file.path.c_str()));
    ctx->readFiles.push_back(file);
  }
}

void Algo::claimParts(const std::string& file, int slen) {
  if (file == "-") return;
  if (ctx->tempDir.empty() && beside_stream(file + "_", file))
    throw InvalidArgument(ERRFMT("%s: part files of output %s would be made beside the device\n", name.c_str(),
                                 file.c_str()));
  const std::string base = file.substr(file.rfind('/') + 1);
  if (slen < 0 || base.size() <= static_cast<size_t>(slen)) return;
  const std::string head = base.substr(0, base.size() - static_cast<size_t>(slen)) + "_";
  const std::string tail = base.substr(base.size() - static_cast<size_t>(slen));
  removeStaleParts(file, [&](std::string_view n) { return is_part_name(n, head, tail, false); },
                   [&](std::string_view n) { return is_part_name(n, head, tail, true); });
}

void Algo::claimSortPieces(const std::string& file) {
  if (file == "-") return;
  const std::string base = file.substr(file.rfind('/') + 1);
  removeStaleParts(file, [&](std::string_view n) { return VcfSorter::isTemporaryName(n, base, false); },
                   [&](std::string_view n) { return VcfSorter::isTemporaryName(n, base, true); });
}

namespace {

// The names Algo::tempfile gives `base` in the temp dir for `slen`, and
// what is named after one of them there (see Algo::claimTempFile).
PartName temp_dir_names_of(const std::string& base, int slen, const PartName& after) {
  return [base, slen, after](std::string_view n) {
    const size_t made = tempfile_name_length(n, base, slen);
    if (made == 0) return false;
    const std::string_view rest = n.substr(made);
    return rest.empty() || rest == ".tbi" || is_part_name(rest, "_", "", true) ||
           VcfSorter::isTemporaryName(n, n.substr(0, made), true) || (after && after(rest));
  };
}

}  // namespace

void Algo::claimTempFile(const std::string& file, int slen, const PartName& after) {
  if (ctx->tempDir.empty()) return;
  remove_stale_temp_parts(ctx->tempDir, temp_dir_names_of(file.substr(file.rfind('/') + 1), slen, after));
}

void Algo::claimScratchFiles(const std::string& file, int slen, const PartName& after) {
  if (file == "-") return;
  const std::string beside = scratch_name_beside(file, slen);
  removeStaleParts(
      file,
      [&](std::string_view n) {
        const size_t made = tempfile_name_length(n, beside, slen);
        return made > 0 && (made == n.size() || (after && after(n.substr(made))));
      },
      temp_dir_names_of(file.substr(file.rfind('/') + 1), slen, after));
}

void Algo::removeStaleParts(const std::string& file, const PartName& beside, const PartName& inTempDir) {
  const size_t slash = file.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  // A folder that cannot be listed fails when the output is opened, with
  // that file's own message.
  const std::vector<std::string> parts = list_parts(prefix, beside);
  for (const std::string& part : parts)
    if (const RunFile* same = find_same_file(identify(part), ctx->readFiles))
      throw InvalidArgument(ERRFMT("%s: part file %s of output %s is the same file as the %s %s\n", name.c_str(),
                                   part.c_str(), file.c_str(), same->role.c_str(), same->path.c_str()));
  for (const std::string& part : parts)
    if (unlink(part.c_str()) == 0) note_stale_part_removed(part);
  if (!ctx->tempDir.empty()) remove_stale_temp_parts(ctx->tempDir, inTempDir);
}

bool hold_temp_dir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  // Blocking: a run clearing a killed run's folder of this name holds it
  // only while it does.
  if (flock(fd, LOCK_EX) != 0) {
    // Unlocked, the folder only ever looks in use to others.
    close(fd);
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
    close(fd);
    return false;
  }
  // Open for the life of the process: the system drops the lock when the
  // process ends, however it ends.
  return true;
}

Locus Shard::ownedFrom() const {
  if (!source || start != source->start) return start;
  if (region > 0 && std::strcmp(source[-1].name, source->name) == 0) return source[-1].end;
  return 0;
}

void Algo::Engine::prepare() {
  begin = ctx->shard.start;
  end = ctx->shard.end;
}

void Algo::Engine::exec_no_coor() { QM_REQUIRE(!algo.ignoreNoCoor()); }

std::string Algo::Engine::tempfile(const std::string& file, int slen) const {
  QM_REQUIRE(file.size() > (size_t)slen);
  std::string name = file;
  name.insert(name.size() - slen, "_" + std::to_string(ctx->shard.seq));
  name = Algo::tempfile(ctx->tempDir, name, slen);
  // Gone if the run fails before the merge takes it in (which drops it).
  FailureCleanup::process().addFile(name);
  return name;
}

std::map<std::string, AlgoBuilder*>& algo_registry() {
  // Built on first use, so it exists before the first builder registers
  // whatever the order of the static initialisers.
  static std::map<std::string, AlgoBuilder*> registry;
  return registry;
}

void register_algo_builder(const std::string& name, AlgoBuilder* builder) {
  algo_registry()[name] = builder;
}

std::unique_ptr<Algo> create_algo(AlgoContext& ctx, int argc, char** argv) {
  auto& registry = algo_registry();
  auto it = registry.find(argv[0]);
  if (it == registry.end() || !it->second) {
    QM_FMT_REGISTER("Unknown algo %s\n");
    std::fprintf(stderr, "Unknown algo %s\n", argv[0]);
    return nullptr;
  }
  return it->second->create(&ctx, argc, argv);
}

void printAlgoHelp(int argc, char** argv) {
  if (argc < 1) return;
  if (argc == 1) {
    std::fputs("\nAvailable algos:\n", stderr);
    for (const auto& [name, builder] : algo_registry()) {
      if (builder && builder->isPublic()) std::fprintf(stderr, "  %s\n", name.c_str());
    }
    std::fputs("\nFor specific algo help information, type\n  driver --help algo algo_name\n", stderr);
    return;
  }
  for (int i = 1; i < argc; ++i) {
    AlgoContext help;
    help.mode = kModeHelp;
    char* words[] = {argv[i], nullptr};
    std::unique_ptr<Algo> algo(create_algo(help, 1, words));
  }
}

void Algo::printHelp(const char* usage, const OptionDef* options) {
  modes |= 1u << kModeHelp;
  std::fprintf(stderr, usage, name.c_str(), name.c_str(), name.c_str());
  OptionParser parser;
  parser.addOptions(options);
  parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
}

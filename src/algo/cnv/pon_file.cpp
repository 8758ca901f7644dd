// The panel-of-normals file: one HDF5 file, every data set in a group of its
// own one level below the root, matrices row-major, strings variable-length.
// The only source that speaks to the HDF5 library.
//
// A panel is written in memory and its bytes go to disk in one write of our
// own, so that a full disk is a write error with the file's name and no
// half-made file, never an HDF5 file left open on a failed write. A panel is
// read with every size checked against the file before anything is
// allocated, and its strings are taken from the file's global heap here
// rather than by the library, whose reader trusts the lengths it finds.
#include <hdf5.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/panel_of_normals.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"

namespace {

// Group and data-set names of the layout.
const std::string kVersion = "/version";
const std::string kNumTargetCols = "/num_target_cols";
const std::string kTargets = "/targets";
const std::string kRawTargets = "/raw_targets";
const std::string kLogNormalsTargets = "/log_normals_targets";
const std::string kTargetFactors = "/target_factors";
const std::string kTargetVariances = "/target_variances";
const std::string kFntControl = "/fnt_control_matrix";
const std::string kLogNormals = "/log_normals";
const std::string kLogNormalsPinv = "/log_normals_pinv";
const std::string kReducedPon = "/reduced_pon";
const std::string kReducedPonPinv = "/reduced_pon_pinv";
const std::string kSingular = "/log_normals_singular_values";

const std::string kValues = "/values";
const std::string kBlock0Values = "/block0_values";
const std::string kIndex = "/index";
const std::string kAxis0 = "/axis0";
const std::string kAxis1 = "/axis1";
const std::string kBlock0Items = "/block0_items";

constexpr double kPanelVersion = 6.0;

[[noreturn]] void fail(const std::string& message) { throw RuntimeError(message); }

// The library's own account of its last failure, or `what` alone.
std::string library_error(const std::string& what) {
  std::string detail;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
        auto* out = static_cast<std::string*>(data);
        if (out->empty() && e && e->desc && *e->desc) *out = e->desc;
        return 0;
      },
      &detail);
  H5Eclear2(H5E_DEFAULT);
  return detail.empty() ? what : what + ": " + detail;
}

// One HDF5 identifier, closed when it goes; a failed close is ignored, as
// nothing can be done about it then.
class Handle {
 public:
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// Raises the library's failure of `call` (a negative return) as an
// exception naming `what`.
template <class T>
T checked(T value, const std::string& what) {
  if (value < 0) fail(library_error(what));
  return value;
}

uint64_t little_endian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int k = bytes; k-- > 0;) v = v << 8 | p[k];
  return v;
}

}  // namespace

// An HDF5 file of the panel layout, made in memory for writing or opened on
// disk for reading. The writers leave an existing data set as it is; the
// readers answer false for a data set that is missing (or of another rank)
// and throw RuntimeError for one that is there but cannot be what it says.
// Never throws from its destructor.
class Hdf5File {
 public:
  Hdf5File() = default;
  ~Hdf5File() { close(); }
  Hdf5File(const Hdf5File&) = delete;
  Hdf5File& operator=(const Hdf5File&) = delete;

  // An empty file in memory, nothing on disk.
  void create() {
    Handle fapl(checked(H5Pcreate(H5P_FILE_ACCESS), "cannot make a file access list"), H5Pclose);
    checked(H5Pset_fapl_core(fapl.get(), 1 << 20, false), "cannot make a file in memory");
    // Creation times would make two runs' files differ.
    Handle fcpl(checked(H5Pcreate(H5P_FILE_CREATE), "cannot make a file creation list"), H5Pclose);
    checked(H5Pset_obj_track_times(fcpl.get(), false), "cannot leave out creation times");
    file_ = checked(H5Fcreate("panel_in_memory.h5", H5F_ACC_TRUNC, fcpl.get(), fapl.get()), "cannot create a file");
  }

  // The bytes of the file made by create, as a file on disk would hold them.
  std::vector<unsigned char> image() {
    checked(H5Fflush(file_, H5F_SCOPE_GLOBAL), "cannot flush the file");
    const ssize_t size = checked(H5Fget_file_image(file_, nullptr, 0), "cannot size the file");
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    checked(H5Fget_file_image(file_, bytes.data(), bytes.size()), "cannot copy the file");
    return bytes;
  }

  // Opens a file on disk to read; false (errno as the system left it) when
  // the library cannot open it.
  bool open(const std::string& path) {
    // Opening reads the root group's heap already: walk the heaps first.
    checkLocalHeapsBeforeOpening(path);
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file_ < 0) return false;
    hsize_t size = 0;
    checked(H5Fget_filesize(file_, &size), "cannot size the file");
    fileSize_ = size;
    Handle fcpl(checked(H5Fget_create_plist(file_), "cannot read the file's settings"), H5Pclose);
    hsize_t userBlock = 0;
    size_t addressBytes = 0, lengthBytes = 0;
    checked(H5Pget_userblock(fcpl.get(), &userBlock), "cannot read the file's settings");
    checked(H5Pget_sizes(fcpl.get(), &addressBytes, &lengthBytes), "cannot read the file's settings");
    base_ = userBlock;
    addressBytes_ = int(addressBytes);
    lengthBytes_ = int(lengthBytes);
    raw_.reset(std::fopen(path.c_str(), "rb"));
    if (!raw_) fail(std::string("cannot open the file again: ") + std::strerror(errno));
    return true;
  }

  void close() {
    if (file_ >= 0) H5Fclose(file_);
    file_ = -1;
    raw_.reset();
  }

  void writeDoubles(const std::string& group, const std::string& name, const double* data, int n) {
    if (!data || n <= 0) return;
    const hsize_t dims[1] = {hsize_t(n)};
    write(group, name, 1, dims, H5T_NATIVE_DOUBLE, data);
  }

  void writeMatrix(const std::string& group, const std::string& name, const Matrix* m) {
    if (!m || m->nRows == 0 || m->nCols == 0) return;
    const std::vector<double> data = m->toRowMajor();
    const hsize_t dims[2] = {hsize_t(m->nRows), hsize_t(m->nCols)};
    write(group, name, 2, dims, H5T_NATIVE_DOUBLE, data.data());
  }

  void writeMatrixTransposed(const std::string& group, const std::string& name, const Matrix* m) {
    if (!m || m->nRows == 0 || m->nCols == 0) return;
    const std::vector<double> data = m->toColumnMajor();
    const hsize_t dims[2] = {hsize_t(m->nCols), hsize_t(m->nRows)};
    write(group, name, 2, dims, H5T_NATIVE_DOUBLE, data.data());
  }

  void writeStrings(const std::string& group, const std::string& name, const char* const* strings, int n) {
    if (!strings || n <= 0) return;
    const hsize_t dims[1] = {hsize_t(n)};
    Handle type(checked(H5Tcopy(H5T_C_S1), "cannot make a string type"), H5Tclose);
    checked(H5Tset_size(type.get(), H5T_VARIABLE), "cannot make a string type");
    write(group, name, 1, dims, type.get(), strings);
  }

  // Three strings per target: contig, 1-based start, end; the first call
  // also records that count.
  void writeTargets(const std::string& group, const std::string& name,
                    const std::vector<const NamedInterval*>& targets) {
    if (targets.empty()) return;
    std::vector<std::string> text;
    text.reserve(3 * targets.size());
    for (const NamedInterval* t : targets) {
      text.emplace_back(t->contig);
      text.push_back(std::to_string(unsigned(t->start + 1)));
      text.push_back(std::to_string(unsigned(t->end)));
    }
    const double cols = 3.0;
    writeDoubles(kNumTargetCols, kNumTargetCols + kValues, &cols, 1);
    writeStringList(group, name, text);
  }

  void writeTargetNames(const std::string& group, const std::string& name,
                        const std::vector<const NamedInterval*>& targets) {
    std::vector<std::string> names;
    names.reserve(targets.size());
    for (const NamedInterval* t : targets) names.push_back(t->name);
    writeStringList(group, name, names);
  }

  void writeStringList(const std::string& group, const std::string& name, const std::vector<std::string>& text) {
    std::vector<const char*> pointers;
    pointers.reserve(text.size());
    for (const std::string& s : text) pointers.push_back(s.c_str());
    writeStrings(group, name, pointers.data(), int(pointers.size()));
  }

  bool readDoubles(const std::string& name, std::vector<double>& out) {
    std::vector<hsize_t> dims;
    std::unique_ptr<Handle> set = openData(name, 1, dims, false);
    if (!set) return false;
    out.assign(dims[0], 0.0);
    if (!out.empty()) readValues(*set, name, out);
    return true;
  }

  bool readMatrix(const std::string& name, std::unique_ptr<RowMajorMatrix>& out) {
    std::vector<hsize_t> dims;
    std::unique_ptr<Handle> set = openData(name, 2, dims, false);
    if (!set) return false;
    std::vector<double> data(dims[0] * dims[1]);
    if (!data.empty()) readValues(*set, name, data);
    out = std::make_unique<RowMajorMatrix>(int(dims[0]), int(dims[1]), std::move(data));
    return true;
  }

  // Each element of a string data set is a length, the address of a global
  // heap collection and an object index in it; the object holds the bytes.
  bool readStrings(const std::string& name, std::vector<std::string>& out) {
    std::vector<hsize_t> dims;
    std::unique_ptr<Handle> set = openData(name, 1, dims, true);
    if (!set) return false;
    out.clear();
    if (dims[0] == 0) return true;
    const size_t element = size_t(8 + addressBytes_);
    std::vector<unsigned char> refs(size_t(dims[0]) * element);
    readRaw(storageOffset(*set, name, refs.size()), refs, name);
    out.reserve(size_t(dims[0]));
    // Each string is stored once: together they fit in the file.
    uint64_t textBytes = 0;
    for (size_t k = 0; k < size_t(dims[0]); ++k) {
      const unsigned char* ref = refs.data() + k * element;
      const uint64_t length = little_endian(ref, 4);
      const uint64_t collection = little_endian(ref + 4, addressBytes_);
      const uint64_t index = little_endian(ref + 4 + addressBytes_, 4);
      if (length == 0) {
        out.emplace_back();
        continue;
      }
      textBytes += length;
      if (textBytes > fileSize_) damaged(name, "its strings need more bytes than the file has");
      const std::string& bytes = heapObject(collection, index, name);
      if (bytes.size() != length) damaged(name, "a string's length is not that of its stored text");
      // Text ends at its first null byte, as a C string does.
      out.emplace_back(bytes.c_str());
    }
    return true;
  }

 private:
  [[noreturn]] void damaged(const std::string& name, const std::string& why) const {
    fail("the data set " + name + " is damaged: " + why);
  }

  bool exists(const std::string& name) const {
    // Each level in turn: asking for a link under a missing group is an error.
    for (size_t at = name.find('/', 1);; at = name.find('/', at + 1)) {
      const std::string prefix = name.substr(0, at);
      if (H5Lexists(file_, prefix.c_str(), H5P_DEFAULT) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return false;
      }
      if (at == std::string::npos) return true;
    }
  }

  // The data set when it is there with that rank, with its dimensions; its
  // element type and stored size checked against what the panel holds
  // there and against the file, so that nothing it declares is allocated
  // before it is known to fit.
  std::unique_ptr<Handle> openData(const std::string& name, int rank, std::vector<hsize_t>& dims, bool strings) {
    if (!exists(name)) return nullptr;
    auto set = std::make_unique<Handle>(checked(H5Dopen2(file_, name.c_str(), H5P_DEFAULT), "cannot open " + name),
                                        H5Dclose);
    Handle space(checked(H5Dget_space(set->get()), "cannot read the shape of " + name), H5Sclose);
    if (H5Sget_simple_extent_ndims(space.get()) != rank) return nullptr;
    dims.assign(size_t(rank), 0);
    checked(H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr), "cannot read the shape of " + name);
    Handle type(checked(H5Dget_type(set->get()), "cannot read the type of " + name), H5Tclose);
    if (strings) {
      if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) <= 0)
        damaged(name, "it does not hold variable-length strings");
      if (addressBytes_ != 8 || lengthBytes_ != 8) damaged(name, "its file's addresses are not of 8 bytes");
    } else if (H5Tequal(type.get(), H5T_IEEE_F64LE) <= 0) {
      damaged(name, "it does not hold 8-byte floating-point numbers");
    }
    // Every element takes at least its stored size in the file.
    const uint64_t elementSize = strings ? uint64_t(8 + addressBytes_) : 8;
    uint64_t count = 1;
    for (hsize_t d : dims) {
      if (d > uint64_t(INT32_MAX)) damaged(name, "a dimension of " + std::to_string(d) + " is too large");
      count *= d;
      if (count > fileSize_ / elementSize) damaged(name, "its shape needs more bytes than the file has");
    }
    return set;
  }

  // Where the data set's elements lie in the file, `bytes` long: one
  // contiguous block inside the file.
  uint64_t storageOffset(const Handle& set, const std::string& name, uint64_t bytes) const {
    Handle dcpl(checked(H5Dget_create_plist(set.get()), "cannot read the layout of " + name), H5Pclose);
    if (H5Pget_layout(dcpl.get()) != H5D_CONTIGUOUS) damaged(name, "its elements are not stored in one block");
    const haddr_t offset = H5Dget_offset(set.get());
    if (offset == HADDR_UNDEF) damaged(name, "its elements are not stored");
    if (H5Dget_storage_size(set.get()) != bytes) damaged(name, "its stored size does not fit its shape");
    if (offset > fileSize_ || bytes > fileSize_ - offset) damaged(name, "its elements lie past the end of the file");
    return offset;
  }

  void readValues(const Handle& set, const std::string& name, std::vector<double>& out) {
    storageOffset(set, name, out.size() * sizeof(double));
    checked(H5Dread(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), "cannot read " + name);
  }

  // The library follows a local heap's free list (the free space of a
  // group's link names) until it ends, allocating at each step: a list that
  // loops takes all memory. Each local heap is walked here first, found by
  // its mark, version 0 and three zero bytes and a data segment inside the
  // file; a list that ends or breaks off is left to the library, which
  // refuses a broken one itself.
  // The superblock's sizes of addresses and lengths and its place (the
  // base of every address) come from the file itself, as the library finds
  // them: the signature at 0, 512, 1024, ...; a file without one is left to
  // the library to refuse.
  void checkLocalHeapsBeforeOpening(const std::string& path) {
    raw_.reset(std::fopen(path.c_str(), "rb"));
    if (!raw_) return;
    struct stat st;
    if (fstat(fileno(raw_.get()), &st) != 0) return;
    fileSize_ = uint64_t(st.st_size);
    static const unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char super[16];
    for (uint64_t at = 0; at + sizeof super <= fileSize_; at = at ? 2 * at : 512) {
      if (fseeko(raw_.get(), off_t(at), SEEK_SET) != 0 || std::fread(super, 1, sizeof super, raw_.get()) != sizeof super)
        break;
      if (std::memcmp(super, kSignature, 8) != 0) continue;
      const int version = super[8];
      base_ = at;
      addressBytes_ = version < 2 ? super[13] : super[9];
      lengthBytes_ = version < 2 ? super[14] : super[10];
      checkLocalHeaps();
      break;
    }
    raw_.reset();
  }

  void checkLocalHeaps() const {
    const int L = lengthBytes_, O = addressBytes_;
    if (L < 1 || L > 8 || O < 1 || O > 8) return;
    const size_t header = 8 + 2 * size_t(L) + size_t(O);
    constexpr size_t kChunk = size_t(1) << 20;
    constexpr uint64_t kEnd = 1;  // the list's end mark
    std::vector<unsigned char> buf(kChunk + header), entry(2 * size_t(L));
    for (uint64_t from = 0; from < fileSize_; from += kChunk) {
      if (fseeko(raw_.get(), off_t(from), SEEK_SET) != 0) return;
      const size_t n = std::fread(buf.data(), 1, buf.size(), raw_.get());
      for (size_t at = 0; at + header <= n && at < kChunk; ++at) {
        if (buf[at] != 'H' || std::memcmp(buf.data() + at, "HEAP", 4) != 0) continue;
        const unsigned char* h = buf.data() + at;
        if (h[4] != 0 || h[5] != 0 || h[6] != 0 || h[7] != 0) continue;
        // Data segment size, offset of the first free block, segment address.
        const uint64_t size = little_endian(h + 8, L), address = little_endian(h + 8 + 2 * L, O);
        uint64_t free = little_endian(h + 8 + L, L);
        if (size < 2 * uint64_t(L) || address >= fileSize_ || size > fileSize_ - address ||
            base_ > fileSize_ - address - size)
          continue;
        // Free blocks are at least 2L bytes and do not overlap: a list of
        // more blocks than fit in the segment comes back to one it passed.
        for (uint64_t steps = 0; free != kEnd; ++steps) {
          if (steps > size / (2 * uint64_t(L)) + 1)
            fail("the file is damaged: a local heap's free list at byte " + std::to_string(from + at) + " loops");
          if (free >= size || free + entry.size() > size) break;
          if (fseeko(raw_.get(), off_t(base_ + address + free), SEEK_SET) != 0 ||
              std::fread(entry.data(), 1, entry.size(), raw_.get()) != entry.size())
            break;
          free = little_endian(entry.data(), L);
          if (free == 0) break;
        }
      }
    }
  }

  void readRaw(uint64_t offset, std::vector<unsigned char>& out, const std::string& name) const {
    if (fseeko(raw_.get(), off_t(offset), SEEK_SET) != 0 || std::fread(out.data(), 1, out.size(), raw_.get()) != out.size())
      damaged(name, "its elements cannot be read");
  }

  // The bytes of object `index` of the global heap collection at
  // `address`; each collection is read and checked once.
  const std::string& heapObject(uint64_t address, uint64_t index, const std::string& name) {
    auto it = heaps_.find(address);
    if (it == heaps_.end()) it = heaps_.emplace(address, readCollection(address, name)).first;
    auto object = it->second.find(index);
    if (object == it->second.end()) damaged(name, "a string is not in its heap");
    return object->second;
  }

  std::map<uint64_t, std::string> readCollection(uint64_t address, const std::string& name) {
    // "GCOL", version 1, three reserved bytes, the collection's size.
    constexpr uint64_t kHead = 16;
    const uint64_t at = base_ + address;
    if (address >= fileSize_ || at > fileSize_ - kHead) damaged(name, "a string's heap lies past the end of the file");
    std::vector<unsigned char> head(kHead);
    readRaw(at, head, name);
    const uint64_t size = little_endian(head.data() + 8, 8);
    if (std::memcmp(head.data(), "GCOL", 4) != 0 || head[4] != 1 || size < kHead || size > fileSize_ - at)
      damaged(name, "a string's heap is not one");
    // Collections do not overlap: together they fit in the file.
    heapBytes_ += size;
    if (heapBytes_ > fileSize_) damaged(name, "its heaps overlap");
    std::vector<unsigned char> bytes(size);
    readRaw(at, bytes, name);
    // Objects: index (2 bytes, 0 for the free space that ends the list),
    // reference count (2), reserved (4), size (8), then the bytes padded to
    // a multiple of 8.
    std::map<uint64_t, std::string> objects;
    for (uint64_t pos = kHead; pos + 16 <= size;) {
      const uint64_t index = little_endian(bytes.data() + pos, 2);
      const uint64_t length = little_endian(bytes.data() + pos + 8, 8);
      if (index == 0) break;
      if (length > size - pos - 16) damaged(name, "a heap object runs past its heap");
      const char* text = reinterpret_cast<const char*>(bytes.data() + pos + 16);
      if (!objects.emplace(index, std::string(text, length)).second) damaged(name, "a heap object is listed twice");
      pos += 16 + (length + 7) / 8 * 8;
    }
    return objects;
  }

  void write(const std::string& group, const std::string& name, int rank, const hsize_t* dims, hid_t type,
             const void* data) {
    if (!exists(group)) {
      Handle gcpl(checked(H5Pcreate(H5P_GROUP_CREATE), "cannot make a group creation list"), H5Pclose);
      checked(H5Pset_obj_track_times(gcpl.get(), false), "cannot leave out creation times");
      Handle made(checked(H5Gcreate2(file_, group.c_str(), H5P_DEFAULT, gcpl.get(), H5P_DEFAULT),
                          "cannot create group " + group),
                  H5Gclose);
    }
    if (exists(name)) return;
    Handle space(checked(H5Screate_simple(rank, dims, nullptr), "cannot make a data space"), H5Sclose);
    Handle dcpl(checked(H5Pcreate(H5P_DATASET_CREATE), "cannot make a data set creation list"), H5Pclose);
    checked(H5Pset_obj_track_times(dcpl.get(), false), "cannot leave out creation times");
    Handle set(checked(H5Dcreate2(file_, name.c_str(), type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
                       "cannot create " + name),
               H5Dclose);
    checked(H5Dwrite(set.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "cannot write " + name);
  }

  struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
  };

  hid_t file_ = -1;
  uint64_t fileSize_ = 0;
  uint64_t base_ = 0;
  int addressBytes_ = 8;
  int lengthBytes_ = 8;
  std::unique_ptr<FILE, FileCloser> raw_;
  std::map<uint64_t, std::map<uint64_t, std::string>> heaps_;
  uint64_t heapBytes_ = 0;
};

namespace {

// The library is told once not to print its own errors: every failure
// reaches the user as one message of ours.
void quiet_library() {
  H5check();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// Writes bytes to path in one go; a failure removes what was made of a new
// regular file and throws RuntimeError naming it.
void write_bytes(const char* path, const std::vector<unsigned char>& bytes) {
  FILE* out = std::fopen(path, "wb");
  if (!out) throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", "CNV", path, std::strerror(errno)));
  int err = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) err = errno ? errno : EIO;
  if (std::fclose(out) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0) return;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
  throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", "CNV", path, std::strerror(err)));
}

}  // namespace

void PanelOfNormals::save(const char* path) const {
  quiet_library();
  std::vector<unsigned char> image;
  try {
    Hdf5File file;
    file.create();
    file.writeDoubles(kVersion, kVersion + kValues, &kPanelVersion, 1);
    const std::vector<const NamedInterval*> none;
    const std::vector<const NamedInterval*>& fntTargets = fntControlMatrix ? fntControlMatrix->targets : none;
    const std::vector<const NamedInterval*>& logTargets = logNormals ? logNormals->targets : none;
    file.writeTargets(kTargets, kTargets + kBlock0Values, fntTargets);
    file.writeTargets(kRawTargets, kRawTargets + kBlock0Values, rawTargets);
    file.writeTargets(kLogNormalsTargets, kLogNormalsTargets + kBlock0Values, logTargets);
    file.writeDoubles(kTargetFactors, kTargetFactors + kValues, targetFactors.data(), int(targetFactors.size()));
    file.writeDoubles(kTargetVariances, kTargetVariances + kBlock0Values, targetVariances.data(),
                      targetVariances.empty() ? 0 : numTargets);
    file.writeMatrixTransposed(kFntControl, kFntControl + kBlock0Values, fntControlMatrix);
    file.writeMatrixTransposed(kLogNormals, kLogNormals + kBlock0Values, logNormals);
    file.writeMatrix(kLogNormalsPinv, kLogNormalsPinv + kBlock0Values, logNormalsPinv.get());
    file.writeMatrixTransposed(kReducedPon, kReducedPon + kBlock0Values, reducedPon.get());
    file.writeMatrix(kReducedPonPinv, kReducedPonPinv + kBlock0Values, reducedPonPinv.get());
    file.writeTargetNames(kTargetFactors, kTargetFactors + kIndex, fntTargets);
    file.writeTargetNames(kRawTargets, kRawTargets + kIndex, rawTargets);
    file.writeTargetNames(kReducedPon, kReducedPon + kAxis1, logTargets);
    if (fntControlMatrix)
      file.writeStrings(kFntControl, kFntControl + kAxis0, fntControlMatrix->sampleNames.data(),
                        int(fntControlMatrix->sampleNames.size()));
    if (logNormals)
      file.writeStrings(kLogNormals, kLogNormals + kBlock0Items, logNormals->sampleNames.data(),
                        int(logNormals->sampleNames.size()));
    file.writeDoubles(kSingular, kSingular + kBlock0Values, singularValues.data(),
                      numSingular > 0 ? std::min(numSingular, int(singularValues.size())) : 0);
    image = file.image();
  } catch (const RuntimeError& e) {
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", "CNV", path, e.what()));
  }
  write_bytes(path, image);
}

namespace {

// A target list from its triples and names.
void build_targets(const std::vector<std::string>& triples, const std::vector<std::string>& names,
                   MatrixLabels& labels, std::vector<const NamedInterval*>& out, const char* listMessage,
                   const char* namesMessage) {
  if (triples.size() % 3 != 0) fail(listMessage);
  const size_t n = triples.size() / 3;
  if (names.size() != n) fail(namesMessage);
  out.clear();
  out.reserve(n);
  std::set<std::string> seen;
  for (size_t i = 0; i < n; ++i) {
    int64_t start = 0, end = 0;
    // A target holds at least one base; its name is its row's key.
    if (triples[3 * i].empty() || parse_integer(triples[3 * i + 1].c_str(), 10, 1, UINT32_MAX, &start) != 0 ||
        parse_integer(triples[3 * i + 2].c_str(), 10, start, UINT32_MAX, &end) != 0)
      fail(listMessage);
    if (names[i].empty() || !seen.insert(names[i]).second) fail(namesMessage);
    labels.contigs.push_back(triples[3 * i]);
    NamedInterval t;
    t.contig = labels.contigs.back().c_str();
    t.start = Locus(start - 1);
    t.end = Locus(end);
    t.name = names[i];
    labels.targets.push_back(std::move(t));
    out.push_back(&labels.targets.back());
  }
}

std::vector<const char*> sample_names(const std::vector<std::string>& names, MatrixLabels& labels) {
  std::vector<const char*> out;
  for (const std::string& s : names) {
    labels.samples.push_back(s);
    out.push_back(labels.samples.back().c_str());
  }
  return out;
}

// The stored (samples x targets) matrix as a targets x samples coverage
// matrix with its labels.
std::unique_ptr<TargetWeightMatrix> coverage_matrix(const RowMajorMatrix& stored,
                                                    const std::vector<const NamedInterval*>& targets,
                                                    const std::vector<const char*>& samples,
                                                    const std::shared_ptr<MatrixLabels>& labels) {
  if (size_t(stored.nRows) != samples.size() || size_t(stored.nCols) != targets.size())
    fail("Failed to load target normalized count from Panel of Normals input file.");
  auto m = std::make_unique<TargetWeightMatrix>(*stored.transpose());
  m->targets = targets;
  m->sampleNames = samples;
  m->labelOwners.push_back(labels);
  return m;
}

bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The first target of `part` that is not a target of `whole` in the same
// place, or null.
const NamedInterval* target_outside(const std::vector<const NamedInterval*>& part,
                                    const std::vector<const NamedInterval*>& whole) {
  std::map<std::string, const NamedInterval*> byName;
  for (const NamedInterval* t : whole) byName.emplace(t->name, t);
  for (const NamedInterval* t : part) {
    auto it = byName.find(t->name);
    if (it == byName.end() || std::strcmp(it->second->contig, t->contig) != 0 || it->second->start != t->start ||
        it->second->end != t->end)
      return t;
  }
  return nullptr;
}

// A message of the list above with what is wrong: "STEM: DETAIL.".
std::string with_detail(const char* message, const std::string& detail) {
  std::string stem = message;
  if (!stem.empty() && stem.back() == '.') stem.pop_back();
  return stem + ": " + detail + ".";
}

}  // namespace

PanelOfNormals::PanelOfNormals(const std::string& path) : ownsMatrices(true) {
  quiet_library();
  errno = 0;
  Hdf5File file;
  try {
    if (!file.open(path)) {
      const int err = errno;
      std::string detail = err ? std::strerror(err) : library_error("cannot open the file");
      if (!err && H5Fis_hdf5(path.c_str()) <= 0) detail = "not an HDF5 file";
      H5Eclear2(H5E_DEFAULT);
      throw InvalidArgument(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), detail.c_str()));
    }
    load(file);
  } catch (const RuntimeError& e) {
    throw RuntimeError(ERRFMT("%s: Failed to load file %s: %s\n", "CNV", path.c_str(), e.what()));
  }
}

void PanelOfNormals::load(Hdf5File& file) {
  std::vector<double> versionValues;
  if (!file.readDoubles(kVersion + kValues, versionValues) || versionValues.empty())
    fail("Failed to load panel version from Panel of Normals input file.");
  version = versionValues[0];

  std::vector<std::string> namesF, namesR, namesL, triplesF, triplesR, triplesL, samplesF, samplesL;
  if (!file.readStrings(kTargetFactors + kIndex, namesF))
    fail("Failed to load target names from Panel of Normals input file.");
  if (!file.readStrings(kRawTargets + kIndex, namesR))
    fail("Failed to load raw target names from Panel of Normals input file.");
  if (!file.readStrings(kReducedPon + kAxis1, namesL))
    fail("Failed to load panel target names from Panel of Normals input file.");
  if (!file.readStrings(kTargets + kBlock0Values, triplesF))
    fail("Failed to load target list from Panel of Normals input file.");
  if (!file.readStrings(kRawTargets + kBlock0Values, triplesR))
    fail("Failed to load raw target list from Panel of Normals input file.");
  if (!file.readStrings(kLogNormalsTargets + kBlock0Values, triplesL))
    fail("Failed to load panel target list from Panel of Normals input file.");
  if (!file.readStrings(kFntControl + kAxis0, samplesF))
    fail("Failed to load sample names from Panel of Normals input file.");
  if (!file.readStrings(kLogNormals + kBlock0Items, samplesL))
    fail("Failed to load panel sample names from Panel of Normals input file.");
  const char* factorsMessage =
      "Failed to load target factors (raw target count medians values) from Panel of Normals input file.";
  const char* variancesMessage = "Failed to load target variances from Panel of Normals input file.";
  if (!file.readDoubles(kTargetFactors + kValues, targetFactors)) fail(factorsMessage);
  if (!file.readDoubles(kTargetVariances + kBlock0Values, targetVariances)) fail(variancesMessage);

  labels_ = std::make_shared<MatrixLabels>();
  std::vector<const NamedInterval*> targetsF, targetsL;
  build_targets(triplesF, namesF, *labels_, targetsF, "Failed to load target list from Panel of Normals input file.",
                "Failed to load target names from Panel of Normals input file.");
  if (targetFactors.size() != targetsF.size()) fail(factorsMessage);
  const std::vector<const char*> sampleNamesF = sample_names(samplesF, *labels_);
  std::unique_ptr<RowMajorMatrix> stored;
  if (!file.readMatrix(kFntControl + kBlock0Values, stored))
    fail("Failed to load target normalized count from Panel of Normals input file.");
  ownedFnt_ = coverage_matrix(*stored, targetsF, sampleNamesF, labels_);
  fntControlMatrix = ownedFnt_.get();

  build_targets(triplesL, namesL, *labels_, targetsL,
                "Failed to load panel target list from Panel of Normals input file.",
                "Failed to load panel target names from Panel of Normals input file.");
  if (targetVariances.size() != targetsL.size()) fail(variancesMessage);
  const std::vector<const char*> sampleNamesL = sample_names(samplesL, *labels_);
  if (!file.readMatrix(kLogNormals + kBlock0Values, stored))
    fail("Failed to load target normalized count from Panel of Normals input file.");
  ownedLogNormals_ = coverage_matrix(*stored, targetsL, sampleNamesL, labels_);
  logNormals = ownedLogNormals_.get();

  build_targets(triplesR, namesR, *labels_, rawTargets,
                "Failed to load raw target list from Panel of Normals input file.",
                "Failed to load raw target names from Panel of Normals input file.");

  // The decomposition belongs to the log-normal matrix: its shapes follow
  // from that matrix's targets and samples.
  const int T = logNormals->nRows, S = logNormals->nCols;
  std::unique_ptr<RowMajorMatrix> pinv, reduced, reducedPinv;
  if (!file.readMatrix(kLogNormalsPinv + kBlock0Values, pinv) || pinv->nRows != S || pinv->nCols != T)
    fail("Failed to load target count inverse matrix from Panel of Normals input file.");
  const char* reducedMessage = "Failed to load reduced target count matrix from Panel of Normals input file.";
  const char* reducedPinvMessage =
      "Failed to load inverse of reduced target count matrix from Panel of Normals input file.";
  if (!file.readMatrix(kReducedPon + kBlock0Values, reduced) || reduced->nCols != T || reduced->nRows < 1)
    fail(reducedMessage);
  if (!file.readMatrix(kReducedPonPinv + kBlock0Values, reducedPinv) || reducedPinv->nRows != reduced->nRows ||
      reducedPinv->nCols != T)
    fail(reducedPinvMessage);
  // Every calling run multiplies by these two.
  if (!all_finite(reduced->data)) fail(with_detail(reducedMessage, "a value is not a finite number"));
  if (!all_finite(reducedPinv->data)) fail(with_detail(reducedPinvMessage, "a value is not a finite number"));

  // The lists nest: the log-normal matrix keeps targets of the factor list,
  // which keeps raw targets; a calling run divides each kept target by its
  // factor.
  if (const NamedInterval* t = target_outside(targetsL, targetsF))
    fail(with_detail("Failed to load panel target list from Panel of Normals input file.",
                     "target " + t->name + " is not in the target list"));
  if (const NamedInterval* t = target_outside(targetsF, rawTargets))
    fail(with_detail("Failed to load target list from Panel of Normals input file.",
                     "target " + t->name + " is not in the raw target list"));
  std::map<std::string, double> factorOf;
  for (size_t i = 0; i < targetsF.size(); ++i) factorOf.emplace(targetsF[i]->name, targetFactors[i]);
  for (const NamedInterval* t : targetsL) {
    const double f = factorOf[t->name];
    if (!std::isfinite(f) || f <= 0) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", f);
      fail(with_detail(factorsMessage, "target " + t->name + " has the factor " + value));
    }
  }

  logNormalsPinv = std::make_unique<ColumnMajorMatrix>(*pinv);
  reducedPon = std::make_unique<ColumnMajorMatrix>(reduced->nCols, reduced->nRows, reduced->data);
  reducedPonPinv = std::make_unique<ColumnMajorMatrix>(*reducedPinv);
  numSamples = logNormalsPinv->nRows;
  numTargets = logNormalsPinv->nCols;
  numEigenSamples = reducedPonPinv->nRows;

  if (file.readDoubles(kSingular + kBlock0Values, singularValues))
    numSingular = int32_t(singularValues.size());
  else
    numSingular = -1;
}

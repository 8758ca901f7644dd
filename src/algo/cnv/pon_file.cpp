// The panel-of-normals file: one HDF5 file, every data set in a group of its
// own one level below the root, matrices row-major, strings variable-length.
// The only source that speaks to the HDF5 library.
#include <H5Cpp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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

[[noreturn]] void fail(const char* message) { throw RuntimeError(message); }

}  // namespace

// An open HDF5 file with the writers and readers of the panel layout. The
// writers leave an existing data set as it is; the readers answer false for
// a data set that is missing (or of another rank).
class Hdf5File {
 public:
  Hdf5File() = default;
  ~Hdf5File() {
    try {
      close();
    } catch (const H5::Exception&) {
    }
  }

  void open(const std::string& path, unsigned flags) {
    path_ = path;
    if (flags == H5F_ACC_TRUNC) {
      // Creation times would make two runs' files differ.
      H5::FileCreatPropList fcpl;
      H5Pset_obj_track_times(fcpl.getId(), false);
      file_ = std::make_unique<H5::H5File>(path, flags, fcpl);
    } else {
      file_ = std::make_unique<H5::H5File>(path, flags);
    }
  }

  void close() {
    if (file_) file_->close();
    file_.reset();
  }

  void writeDoubles(const std::string& group, const std::string& name, const double* data, int n) {
    if (!data || n <= 0) return;
    const hsize_t dims[1] = {hsize_t(n)};
    write(group, name, 1, dims, H5::PredType::NATIVE_DOUBLE, data);
  }

  void writeMatrix(const std::string& group, const std::string& name, const Matrix* m) {
    if (!m || m->nRows == 0 || m->nCols == 0) return;
    const std::vector<double> data = m->toRowMajor();
    const hsize_t dims[2] = {hsize_t(m->nRows), hsize_t(m->nCols)};
    write(group, name, 2, dims, H5::PredType::NATIVE_DOUBLE, data.data());
  }

  void writeMatrixTransposed(const std::string& group, const std::string& name, const Matrix* m) {
    if (!m || m->nRows == 0 || m->nCols == 0) return;
    const std::vector<double> data = m->toColumnMajor();
    const hsize_t dims[2] = {hsize_t(m->nCols), hsize_t(m->nRows)};
    write(group, name, 2, dims, H5::PredType::NATIVE_DOUBLE, data.data());
  }

  void writeStrings(const std::string& group, const std::string& name, const char* const* strings, int n) {
    if (!strings || n <= 0) return;
    const hsize_t dims[1] = {hsize_t(n)};
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    write(group, name, 1, dims, type, strings);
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
    if (!openData(name, 1, dims)) return false;
    out.assign(dims[0], 0.0);
    if (!out.empty()) file_->openDataSet(name).read(out.data(), H5::PredType::NATIVE_DOUBLE);
    return true;
  }

  bool readMatrix(const std::string& name, std::unique_ptr<RowMajorMatrix>& out) {
    std::vector<hsize_t> dims;
    if (!openData(name, 2, dims)) return false;
    std::vector<double> data(dims[0] * dims[1]);
    if (!data.empty()) file_->openDataSet(name).read(data.data(), H5::PredType::NATIVE_DOUBLE);
    out = std::make_unique<RowMajorMatrix>(int(dims[0]), int(dims[1]), std::move(data));
    return true;
  }

  bool readStrings(const std::string& name, std::vector<std::string>& out) {
    std::vector<hsize_t> dims;
    if (!openData(name, 1, dims)) return false;
    out.clear();
    if (dims[0] == 0) return true;
    H5::DataSet set = file_->openDataSet(name);
    H5::DataSpace space = set.getSpace();
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    std::vector<char*> buffers(dims[0], nullptr);
    set.read(buffers.data(), type);
    out.reserve(buffers.size());
    for (char* s : buffers) out.emplace_back(s ? s : "");
    // The library allocated every string: it takes them back.
    H5Dvlen_reclaim(type.getId(), space.getId(), H5P_DEFAULT, buffers.data());
    return true;
  }

 private:
  bool exists(const std::string& name) const {
    // Each level in turn: asking for a link under a missing group is an error.
    for (size_t at = name.find('/', 1);; at = name.find('/', at + 1)) {
      const std::string prefix = name.substr(0, at);
      if (H5Lexists(file_->getId(), prefix.c_str(), H5P_DEFAULT) <= 0) return false;
      if (at == std::string::npos) return true;
    }
  }

  // Whether the data set is there with that rank; its dimensions.
  bool openData(const std::string& name, int rank, std::vector<hsize_t>& dims) {
    if (!exists(name)) return false;
    H5::DataSet set = file_->openDataSet(name);
    H5::DataSpace space = set.getSpace();
    if (space.getSimpleExtentNdims() != rank) return false;
    dims.assign(size_t(rank), 0);
    space.getSimpleExtentDims(dims.data());
    return true;
  }

  void write(const std::string& group, const std::string& name, int rank, const hsize_t* dims,
             const H5::DataType& type, const void* data) {
    if (!exists(group)) {
      H5::PropList gcpl(H5P_GROUP_CREATE);
      H5Pset_obj_track_times(gcpl.getId(), false);
      const hid_t id = H5Gcreate2(file_->getId(), group.c_str(), H5P_DEFAULT, gcpl.getId(), H5P_DEFAULT);
      if (id < 0) throw H5::GroupIException("Hdf5File::write", "cannot create group " + group);
      H5Gclose(id);
    }
    if (exists(name)) return;
    H5::DataSpace space(rank, dims);
    H5::DSetCreatPropList dcpl;
    H5Pset_obj_track_times(dcpl.getId(), false);
    H5::DataSet set = file_->createDataSet(name, type, space, dcpl);
    set.write(data, type);
  }

  std::string path_;
  std::unique_ptr<H5::H5File> file_;
};

void PanelOfNormals::save(const char* path) const {
  H5check();
  H5::Exception::dontPrint();
  errno = 0;
  try {
    Hdf5File file;
    file.open(path, H5F_ACC_TRUNC);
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
    file.close();
  } catch (const H5::Exception& e) {
    if (errno) throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", "CNV", path, std::strerror(errno)));
    throw RuntimeError(e.getDetailMsg());
  }
}

namespace {

// A target list from its triples and names; false when they do not fit
// together.
bool build_targets(const std::vector<std::string>& triples, const std::vector<std::string>& names,
                   MatrixLabels& labels, std::vector<const NamedInterval*>& out, const char* listMessage,
                   const char* namesMessage) {
  if (triples.size() % 3 != 0) fail(listMessage);
  const size_t n = triples.size() / 3;
  if (names.size() != n) fail(namesMessage);
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    int64_t start = 0, end = 0;
    if (parse_integer(triples[3 * i + 1].c_str(), 10, 1, UINT32_MAX, &start) != 0 ||
        parse_integer(triples[3 * i + 2].c_str(), 10, 0, UINT32_MAX, &end) != 0)
      fail(listMessage);
    labels.contigs.push_back(triples[3 * i]);
    NamedInterval t;
    t.contig = labels.contigs.back().c_str();
    t.start = Locus(start - 1);
    t.end = Locus(end);
    t.name = names[i];
    labels.targets.push_back(std::move(t));
    out.push_back(&labels.targets.back());
  }
  return true;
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

}  // namespace

PanelOfNormals::PanelOfNormals(const std::string& path) : ownsMatrices(true) {
  H5check();
  H5::Exception::dontPrint();
  errno = 0;
  Hdf5File file;
  try {
    file.open(path, H5F_ACC_RDONLY);
  } catch (const H5::Exception& e) {
    const int err = errno;
    std::string detail = err ? std::strerror(err) : e.getDetailMsg();
    if (!err && H5Fis_hdf5(path.c_str()) == 0) detail = "not an HDF5 file";
    throw InvalidArgument(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), detail.c_str()));
  }
  try {
    load(file);
    file.close();
  } catch (const H5::Exception& e) {
    if (errno) throw RuntimeError(ERRFMT("%s: Failed to load file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
    throw RuntimeError(e.getDetailMsg());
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
  if (!file.readMatrix(kReducedPon + kBlock0Values, reduced) || reduced->nCols != T || reduced->nRows < 1)
    fail("Failed to load reduced target count matrix from Panel of Normals input file.");
  if (!file.readMatrix(kReducedPonPinv + kBlock0Values, reducedPinv) || reducedPinv->nRows != reduced->nRows ||
      reducedPinv->nCols != T)
    fail("Failed to load inverse of reduced target count matrix from Panel of Normals input file.");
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

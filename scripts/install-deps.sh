#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a
# Debian 12 machine. Safe to run again: packages already present are kept.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ ccache pkg-config
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the toolkit links
  zlib1g-dev libdeflate-dev libbz2-dev liblzma-dev libssl-dev libboost-dev nlohmann-json3-dev
  liblmdb-dev lmdb-utils
  # peers the benchmarks compare with
  libparasail-dev libssw-dev libhts-dev
  # peer tools used as test oracles
  samtools bcftools tabix picard-tools
  # per-base depth peer of the coverage metrics (it loads libhts at start)
  mosdepth
  # Picard's chart-drawing metrics tools refuse to start without R
  r-base-core
  # peer callers the truth harnesses score beside ours, and the CPU time and
  # peak memory of the somatic harness's peers
  freebayes time
  # the structural-variant peer of the SV callers and of the somatic harness's planted SVs
  delly
  # test-data generation: reads simulated and aligned against a synthetic reference
  python3 dwgsim bwa
  # long reads of the long-read SV harness are aligned with minimap2 (map-hifi)
  minimap2
  # the long-read SV peers that harness scores LongReadSV beside
  sniffles cutesv
  # the assembly graph benchmark measures spoa; the graph tests check dumps with dot
  libspoa-dev graphviz
  # the tree-model prediction benchmark measures xgboost beside src/ml
  python3-xgboost python3-numpy
  # the variational mixture fit of VarCal is checked against scikit-learn's
  python3-sklearn
  # dense linear algebra: VarCal's mixture models, the copy-number panel's
  # decompositions
  liblapack-dev
  # the HTTP client's tests make their certificates with the openssl tool
  openssl
  # reports: MultiQC reads the metrics files through the plugin in
  # contrib/multiqc_quillmar (installed below by Debian's pip, setuptools
  # and wheel, offline), and matplotlib draws the recalibration plots
  multiqc python3-matplotlib python3-pip python3-setuptools python3-wheel
  # the segmentation peer of the copy-number tests: Rscript with DNAcopy
  r-bioc-dnacopy
  # the tumor-normal model's random forests (OpenCV's random trees), and the
  # same library in Python as the peer of their tests
  libopencv-dev python3-opencv
  # the copy-number panel of normals is an HDF5 file; h5ls and h5dump check it in the tests
  libhdf5-dev hdf5-tools
  # the panel-of-normals benchmark measures cnvkit's pooled reference; cnvkit is also the peer
  # caller of the copy-number truth harness
  cnvkit
  # the workflow that scatters runs over --shard pieces on one machine or a
  # cluster (workflows/quillmar), and its test
  snakemake
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The MultiQC plugin of this checkout, for Debian's python (the one multiqc
# runs on): installed when it is missing or differs from the files here.
# pip builds from a copy, so the checkout gets no build folders, and with
# --no-index it fetches nothing.
plugin=$(cd "$(dirname "$0")/.." && pwd)/contrib/multiqc_quillmar
py=/usr/bin/python3
read -r have where < <("$py" -c '
import importlib.metadata as md, importlib.util as iu
spec = iu.find_spec("multiqc_quillmar")
try:
    version = md.version("multiqc_quillmar")
except md.PackageNotFoundError:
    version = "-"
print(version, spec.submodule_search_locations[0] if spec else "-")')
want=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$plugin/pyproject.toml")
if [ "$have" != "$want" ] || ! diff -rq -x __pycache__ "$plugin/multiqc_quillmar" "$where" > /dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: the MultiQC plugin ($plugin) is missing or out of date; run as root" >&2
    exit 1
  fi
  copy=$(mktemp -d)
  cp -r "$plugin/." "$copy"
  "$py" -m pip install --quiet --no-deps --no-index --no-build-isolation --break-system-packages \
    --root-user-action=ignore "$copy"
  rm -rf "$copy"
fi

"""What the report tests share: Debian's interpreter (the one multiqc and
matplotlib are installed for), the repository's folders, and driver runs on
the bundled example."""
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")
PLUGIN = os.path.join(ROOT, "contrib", "multiqc_quillmar")
DEBIAN_PYTHON = "/usr/bin/python3"


def use_debian_python():
    """Runs this script again under Debian's python when another python3
    comes first on PATH (the Debian packages live with the system's)."""
    if sys.executable != DEBIAN_PYTHON and os.path.exists(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)


def run(args, **kwargs):
    """Runs a command; its output is shown only when it fails."""
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed with status %d:\n%s" % (" ".join(args), done.returncode, done.stdout))
    return done.stdout


def driver(path, workdir, *args, reads=None, reference=True):
    """One driver run on two threads in `workdir`, on the example's reference
    unless told otherwise."""
    words = [path, "-t", "2"] + (["-r", os.path.join(EXAMPLES, "ref.fa")] if reference else [])
    if reads:
        words += ["-i", reads]
    return run(words + list(args), cwd=workdir)


def example_calls(path, workdir):
    """Haplotyper's calls on the example's reads, as calls.vcf.gz in `workdir`."""
    driver(path, workdir, "--algo", "Haplotyper", "calls.vcf.gz", reads=os.path.join(EXAMPLES, "reads.bam"))
    return os.path.join(workdir, "calls.vcf.gz")

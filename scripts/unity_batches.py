#!/usr/bin/env python3
"""Packs test files into unity batches for tests/CMakeLists.txt.

Usage: unity_batches.py ROOT BATCH_SIZE FILE...   (FILE relative to ROOT)
       unity_batches.py --self-test

Prints one line per batch, "name file file ...", with the files of a batch
all from one folder. Two files whose file-local names (anonymous namespaces,
static functions and variables, classes) share a name never go in the same
batch: in one translation unit they would clash, or an overload of one file
would be chosen silently in the other; nor do two files that bring one name
in from two places with using-declarations, or one that brings in a name the
other defines. A file that defines a macro is alone.
The compiler has the last word; a file it still refuses in a batch is named
in QM_TEST_UNITY_ALONE.
"""
import os
import re
import sys

KEYWORDS = set("if for while switch return sizeof decltype alignof static_cast const_cast reinterpret_cast "
               "dynamic_cast TEST TEST_F TEST_P TYPED_TEST INSTANTIATE_TEST_SUITE_P operator noexcept requires "
               "PrintTo const constexpr static inline auto int void bool double char".split())


def strip(text):
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", "''", text)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def declared_name(head, local):
    """(name, what) for a file-scope declaration or definition, or None;
    `what` is "def" for a definition, the qualified name for a using one."""
    head = re.sub(r"\s+", " ", head).strip()
    m = re.match(r"using ((?:\w+)?(?:::\w+)+)$", head)
    if m:
        return m.group(1).rsplit("::", 1)[1], m.group(1).lstrip(":")
    m = re.match(r"using (\w+) ?=", head)
    if m:
        return m.group(1), "def"
    if not head or head.startswith("using ") or head.startswith("template<>"):
        return None
    m = re.match(r"(?:template ?<.*?> ?)?(?:struct|class|union|enum(?: class| struct)?) (\w+) ?(?::|$)", head)
    if m:
        return m.group(1), "def"
    if not local:
        return None
    flat = head
    for _ in range(3):
        flat = re.sub(r"<[^<>]*>", "", flat)
    for m in re.finditer(r"((?:\w+::)*~?\w+) ?(\(|=|\[|$)", flat):
        name = m.group(1)
        if "::" in name:
            return None  # a member defined out of its class
        if name in KEYWORDS or name.isdigit():
            continue
        return name, "def"
    return None


def file_locals(path):
    """({name: {what}}, defines_macro) of one test file."""
    text = open(path, encoding="utf-8", errors="replace").read()
    defines = re.search(r"^\s*#\s*define\b", text, flags=re.M) is not None
    text = re.sub(r"^\s*#.*$", "", strip(text), flags=re.M)
    names = {}
    stack = []  # 'anon', 'ns' or 'other' for each open brace
    stmt = []
    for c in text:
        if c == "{":
            head = "".join(stmt).strip()
            stmt = []
            if all(k != "other" for k in stack):
                m = re.match(r"(?:inline\s+)?namespace\s*([\w:]*)\s*$", head)
                if m:
                    stack.append("ns" if m.group(1) else "anon")
                    continue
                found = declared_name(head, "anon" in stack or head.startswith("static "))
                if found:
                    names.setdefault(found[0], set()).add(found[1])
            stack.append("other")
        elif c == "}":
            if stack:
                stack.pop()
            stmt = []
        elif c == ";":
            if all(k != "other" for k in stack):
                found = declared_name("".join(stmt), "anon" in stack or "".join(stmt).lstrip().startswith("static "))
                if found:
                    names.setdefault(found[0], set()).add(found[1])
            stmt = []
        else:
            stmt.append(c)
    return names, defines


def clash(a, b):
    """Whether two files' names clash in one translation unit: a name defined
    in one and declared in the other, or brought in from two places."""
    for name in a.keys() & b.keys():
        both = a[name] | b[name]
        if "def" in both or len(both) > 1:
            return True
    return False


def pack(root, size, files):
    """[(name, [file...])] for the files (relative to root)."""
    batches = []  # [folder, names, files]
    for rel in files:
        names, defines = file_locals(os.path.join(root, rel))
        folder = os.path.dirname(rel)
        if defines:
            batches.append([folder, None, [rel]])
            continue
        for b in batches:
            if b[0] == folder and b[1] is not None and len(b[2]) < size and not clash(b[1], names):
                for name, what in names.items():
                    b[1].setdefault(name, set()).update(what)
                b[2].append(rel)
                break
        else:
            batches.append([folder, {n: set(w) for n, w in names.items()}, [rel]])
    seen = {}
    out = []
    for folder, _, members in batches:
        n = seen.get(folder, 0)
        seen[folder] = n + 1
        out.append((re.sub(r"\W", "_", folder) + "_" + str(n), members))
    return out


def self_test():
    """Packs crafted files and checks which go together."""
    import tempfile
    files = {
        "a/one_test.cpp": "namespace {\nconst int kSize = 3;\nint helper(int x) { return x; }\n}  // namespace\n",
        "a/two_test.cpp": "namespace {\nconst char* kSize = \"x\";\n}  // namespace\n",
        "a/three_test.cpp": "static int helper(int x, int y) { return x + y; }\n",
        "a/four_test.cpp": "using lib::q;\nTEST(A, B) { int kSize = 1; (void)kSize; }\n",
        "a/five_test.cpp": "namespace {\nstd::string q(const std::string& s) { return s; }\n}\n",
        "a/six_test.cpp": "using lib::q;\nclass Fixture : public ::testing::Test {};\n",
        "a/seven_test.cpp": "#define NDEBUG\nclass Other {};\n",
        "b/eight_test.cpp": "class Other {};\n",
        "a/nine_test.cpp": "class Fixture {};\nusing Row = Fixture;\n",
        "a/ten_test.cpp": "struct Row {};\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        got = {name: set(members) for name, members in pack(root, 3, list(files))}
    together = [members for members in got.values() if len(members) > 1]
    def apart(x, y):
        return not any(x in m and y in m for m in together)
    checks = [
        ("one clashing kSize", apart("a/one_test.cpp", "a/two_test.cpp")),
        ("static helper beside anonymous helper", apart("a/one_test.cpp", "a/three_test.cpp")),
        ("using q beside a defined q", apart("a/four_test.cpp", "a/five_test.cpp")),
        ("two classes Fixture", apart("a/six_test.cpp", "a/nine_test.cpp")),
        ("an alias beside a class", apart("a/nine_test.cpp", "a/ten_test.cpp")),
        ("a file defining a macro is alone", {"a/seven_test.cpp"} in got.values()),
        ("folders apart", apart("a/seven_test.cpp", "b/eight_test.cpp")),
        ("same using twice goes together", not apart("a/four_test.cpp", "a/six_test.cpp")),
        ("batch size kept", all(len(m) <= 3 for m in got.values())),
        ("every file once", sorted(f for m in got.values() for f in m) == sorted(files)),
    ]
    failed = [what for what, ok in checks if not ok]
    for what in failed:
        print("FAILED:", what, got, file=sys.stderr)
    print(f"{len(checks) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    for name, members in pack(sys.argv[1], int(sys.argv[2]), sorted(sys.argv[3:])):
        print(name, *members)
    return 0


if __name__ == "__main__":
    sys.exit(main())

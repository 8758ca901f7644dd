#!/usr/bin/env python3
"""Holds every #include under src/ to the layers that src/CMakeLists.txt declares.

Each folder under src/ is one library, declared there as
    qm_layer(<library> <folder>)
    qm_layer_deps(<library> <library or external target>...)
A file may include a quoted header only from its own folder or from a folder
whose library its folder's library names in qm_layer_deps; the folders'
declared dependencies must form no cycle. Every finding is printed as
"path:line: ..." and the exit status is 1 when there is any.

    check_layers.py [SRC_DIR]      check a tree (default: src/ beside this script)
    check_layers.py --self-test    plant faults in a scratch tree and show they are caught
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LAYER = re.compile(r'qm_layer\(\s*(\S+)\s+(\S+)\s*\)')
DEPS = re.compile(r'qm_layer_deps\(\s*(\S+)([^)]*)\)')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')


def read_layers(src):
    """(folder of each library, declared folder dependencies of each folder)."""
    text = open(os.path.join(src, 'CMakeLists.txt')).read()
    text = re.sub(r'#[^\n]*', '', text)
    folder_of = {lib: folder.strip('/') for lib, folder in LAYER.findall(text)}
    deps = {folder: set() for folder in folder_of.values()}
    for lib, rest in DEPS.findall(text):
        if lib not in folder_of:
            continue
        for dep in rest.split():
            if dep in folder_of:
                deps[folder_of[lib]].add(folder_of[dep])
    return folder_of, deps


def find_cycle(deps):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in sorted(deps.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(deps):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def check(src):
    findings = []
    folder_of, deps = read_layers(src)
    cycle = find_cycle(deps)
    if cycle:
        findings.append('src/CMakeLists.txt: the layers form a cycle: ' + ' -> '.join(cycle))
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            folder = os.path.relpath(root, src)
            shown = os.path.relpath(path, os.path.dirname(src))
            if folder not in deps:
                findings.append(f'{shown}:1: folder {folder} has no qm_layer in src/CMakeLists.txt')
                continue
            with open(path, errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.dirname(m.group(1))
                    if target == folder or target in deps[folder]:
                        continue
                    if target in deps:
                        why = f'{folder} does not declare a dependency on {target}'
                    else:
                        why = f'{target or "(no folder)"} is not a layer of src/'
                    findings.append(f'{shown}:{number}: includes "{m.group(1)}": {why}')
    return findings


def self_test():
    """Plants a stray include and a cycle in a scratch tree; both must be caught."""
    def tree(cmake, files):
        top = tempfile.mkdtemp()
        src = os.path.join(top, 'src')
        os.makedirs(src)
        open(os.path.join(src, 'CMakeLists.txt'), 'w').write(cmake)
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            open(os.path.join(src, rel), 'w').write(text)
        return src

    cmake = ('qm_layer(qm_low low)\nqm_layer(qm_high high)\n'
             'qm_layer_deps(qm_high qm_low ZLIB::ZLIB)\n')
    clean = {'low/a.h': '#pragma once\n', 'high/b.cpp': '#include "high/b.h"\n#include "low/a.h"\n',
             'high/b.h': '#pragma once\n#include <vector>\n'}
    failures = []
    if check(tree(cmake, clean)):
        failures.append('a clean tree was refused: ' + '; '.join(check(tree(cmake, clean))))
    planted = dict(clean)
    planted['low/a.cpp'] = '#include "low/a.h"\n\n#include "high/b.h"\n'
    found = check(tree(cmake, planted))
    want = 'src/low/a.cpp:3: includes "high/b.h": low does not declare a dependency on high'
    if want not in found:
        failures.append(f'the planted upward include was not reported as "{want}": {found}')
    cyclic = cmake + 'qm_layer_deps(qm_low qm_high)\n'
    found = check(tree(cyclic, clean))
    if not any('cycle' in f and 'high -> low -> high' in f or 'low -> high -> low' in f for f in found):
        failures.append(f'the planted cycle was not reported: {found}')
    for f in failures:
        print('self-test: ' + f)
    print(f'{3 - len(failures)} passed, {len(failures)} failed')
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
    src = os.path.normpath(src)
    findings = check(src)
    for f in findings:
        print(f)
    if findings:
        print(f'{len(findings)} include(s) break the declared layers', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

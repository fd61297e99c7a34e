#!/usr/bin/env python3
"""The layer test: the #include lines of src/ against the table of allowed arrows.

Usage: check_layers.py SRC_DIR MANIFEST ARROWS

MANIFEST is written by CMake (cmake/PantrelLayers.cmake): every target defined
under src/, its folder, its sources, its direct links and the PUBLIC ones.
ARROWS is the table (tests/layers/arrows.txt): for each target, the targets it
links. The test fails when
  - the table and the CMake links differ (a target added without its line, a
    link added on one side only), or the arrows form a cycle;
  - a file includes a header of a target that its own target does not reach
    through the arrows;
  - a file of src/ belongs to no target, or a target sees all of src/;
  - a PUBLIC link could be PRIVATE (no header of the target includes anything of
    the linked target or of what that one reaches);
  - a target reaches one that a "never" line of the table forbids it.
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_manifest(path):
    targets, folder, kind = [], {}, {}
    sources = defaultdict(list)
    links, public = defaultdict(set), defaultdict(set)
    includes = defaultdict(list)
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "target":
                targets.append(parts[1])
                folder[parts[1]] = parts[2]
                kind[parts[1]] = parts[3] if len(parts) > 3 else ""
            elif parts[0] == "source":
                sources[parts[1]].append(os.path.realpath(" ".join(parts[2:])))
            elif parts[0] == "include":
                includes[parts[1]].append(" ".join(parts[2:]))
            elif parts[0] == "link":
                links[parts[1]].add(parts[2])
            elif parts[0] == "public":
                public[parts[1]].add(parts[2])
    known = set(targets)
    for t in targets:
        links[t] &= known
        public[t] &= known
    return targets, folder, kind, sources, links, public, includes


def read_arrows(path):
    """The arrows (target -> linked targets) and the forbidden reaches
    ("never target: targets it must not reach, directly or not")."""
    arrows, never = {}, {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"{path}:{number}: expected 'target: linked targets' or 'never target: targets'")
            name, rest = line.split(":", 1)
            name = name.split()
            if len(name) == 2 and name[0] == "never":
                never.setdefault(name[1], set()).update(rest.split())
            elif len(name) == 1:
                arrows[name[0]] = set(rest.split())
            else:
                sys.exit(f"{path}:{number}: expected 'target: linked targets' or 'never target: targets'")
    return arrows, never


def closure(arrows, start):
    seen, todo = set(), list(arrows.get(start, ()))
    while todo:
        t = todo.pop()
        if t not in seen:
            seen.add(t)
            todo.extend(arrows.get(t, ()))
    return seen


def includes_of(path):
    with open(path, errors="replace") as f:
        return [m.group(1) for m in map(INCLUDE.match, f) if m]


def main():
    src_dir, manifest, arrows_file = sys.argv[1:4]
    src_dir = os.path.realpath(src_dir)
    targets, folder, kind, sources, links, public, includes = read_manifest(manifest)
    arrows, never = read_arrows(arrows_file)
    errors = []

    # No target sees all of src/: each gets the root of its own folder (cmake/PantrelLayers.cmake).
    for t in targets:
        for i in includes[t]:
            if os.path.realpath(i) == src_dir:
                errors.append(f"{t} has all of src/ among its include folders: remove that target_include_directories")

    # The table is the CMake links.
    for t in targets:
        if t not in arrows:
            errors.append(f"{t} is not in {os.path.basename(arrows_file)}; add: {t}: {' '.join(sorted(links[t]))}")
        elif arrows[t] != links[t]:
            errors.append(f"{t}: CMake links {sorted(links[t])}, the table says {sorted(arrows[t])}")
    for t in arrows:
        if t not in folder:
            errors.append(f"{t} is in the table but is no target of src/")
    reach = {t: closure(arrows, t) for t in arrows}
    for t in arrows:
        if t in reach[t]:
            errors.append(f"{t} reaches itself: the arrows form a cycle")
    for t, forbidden in sorted(never.items()):
        if t not in arrows:
            errors.append(f"never {t}: {t} is not in the table")
        for u in sorted(forbidden - set(arrows)):
            errors.append(f"never {t}: {u} is not in the table")
        for u in sorted(forbidden & reach.get(t, set())):
            errors.append(f"{t} reaches {u}, which the table forbids it (never {t}: ...)")

    # Which target each file of src/ belongs to.
    owner = {}
    for t in targets:
        for s in sources[t]:
            owner.setdefault(s, t)
    files = []
    for root, _, names in os.walk(src_dir):
        for n in names:
            if n.endswith((".h", ".hpp", ".cpp", ".cc")):
                files.append(os.path.realpath(os.path.join(root, n)))
    included_by = defaultdict(set)  # file -> targets of the files that include it
    for f in files:
        for inc in includes_of(f):
            target_file = os.path.realpath(os.path.join(src_dir, inc))
            if not os.path.exists(target_file):
                target_file = os.path.realpath(os.path.join(os.path.dirname(f), inc))
            if os.path.exists(target_file) and f in owner:
                included_by[target_file].add(owner[f])
    by_folder = defaultdict(list)
    for t in targets:
        by_folder[os.path.join(src_dir, folder[t])].append(t)
    for f in sorted(files):
        if f in owner:
            continue
        stem = os.path.splitext(f)[0]
        for ext in (".cpp", ".cc"):
            if stem + ext in owner:
                owner[f] = owner[stem + ext]
                break
        else:
            if not f.endswith((".h", ".hpp")):
                continue  # a source file that no target builds
            # A header of its own: it belongs to the lowest target of its folder that
            # uses it (or of its folder, when none does).
            candidates = by_folder.get(os.path.dirname(f), [])
            users = [t for t in candidates if t in included_by[f]] or candidates
            if users:
                owner[f] = min(users, key=lambda t: (len(reach.get(t, ())), t))
    for f in sorted(files):
        if f not in owner:
            errors.append(f"{os.path.relpath(f, src_dir)} belongs to no target")

    # Every include edge follows an arrow.
    header_reaches = defaultdict(set)  # target -> targets its headers include
    for f in sorted(files):
        t = owner.get(f)
        if t is None:
            continue
        for inc in includes_of(f):
            target_file = os.path.realpath(os.path.join(src_dir, inc))
            if not os.path.exists(target_file):
                target_file = os.path.realpath(os.path.join(os.path.dirname(f), inc))
                if not os.path.exists(target_file):
                    continue  # generated or system
            u = owner.get(target_file)
            if u is None or u == t:
                continue
            if f.endswith((".h", ".hpp")):
                header_reaches[t].add(u)
            if u not in reach.get(t, set()):
                errors.append(f"{os.path.relpath(f, src_dir)} ({t}) includes {inc} ({u}): {t} does not link {u}")

    # PUBLIC only where a header needs it.
    for t in targets:
        if kind[t] == "EXECUTABLE":
            continue
        for u in sorted(public[t]):
            if not header_reaches[t] & ({u} | reach.get(u, set())):
                errors.append(f"{t} links {u} PUBLIC, but no header of {t} includes it: make it PRIVATE")

    for e in errors:
        print("layer error:", e)
    if errors:
        return 1
    print(f"{len(files)} files of {len(targets)} targets follow the arrows")
    return 0


if __name__ == "__main__":
    sys.exit(main())

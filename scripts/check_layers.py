#!/usr/bin/env python3
"""Checks the include graph of the library and the tools against its layers.

    scripts/check_layers.py [SOURCE_DIR]

The library's arrows run one way: driver/ may include framing/, image/ and
varlists/; those three include only themselves and the two leaves, the host
header (include/vexolan/) and core/limits.h; the leaves include nothing of
the library. The tools see only the host header and tools/common/, the
pieces both tools share; one tool never includes another. Inside
vexolan-host the folders are layers of their own (HOST_ALLOWED): what the
operator gives and the line itself at the ground, the run against the library
above them, what the run shows above that, the browser view on top, and the
tool's entry points (main, the run, the station scan) over everything. Every quoted include of
these folders must name a file of the tree, and no chain of includes may
come back to where it started. Prints each broken rule and exits 1, or
prints a one-line summary and exits 0.
"""

import os
import re
import sys
from pathlib import Path

# Layer of a file: its first folder, or "header" for the host header.
LAYERS = {
    "include": "header",
    "core": "core",
    "driver": "driver",
    "framing": "framing",
    "image": "image",
    "varlists": "varlists",
    "tools": "tools",
}

# What each layer may include besides itself.
ALLOWED = {
    "header": set(),
    "core": set(),
    "framing": {"header", "core"},
    "image": {"header", "core"},
    "varlists": {"header", "core"},
    "driver": {"header", "core", "framing", "image", "varlists"},
    "tools": {"header"},
}

# vexolan-host's folders, and what each may include besides itself.
HOST_ALLOWED = {
    "input": set(),
    "link": set(),
    "drive": {"input", "link"},
    "output": {"input", "link", "drive"},
    "view": {"input", "link", "drive", "output"},
    "": {"input", "link", "drive", "output", "view"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def layer_of(rel: Path) -> str:
    return LAYERS.get(rel.parts[0], "")


def resolve(root: Path, including: Path, written: str):
    """The tree file a quoted include names: from the include folders the
    build gives (the root and include/), then beside the including file."""
    for base in (root, root / "include", root / "tools" / "host", (root / including).parent):
        candidate = (base / written).resolve()
        if candidate.is_file():
            try:
                return candidate.relative_to(root)
            except ValueError:
                return None
    return None


def read_graph(root: Path):
    files = []
    for top in LAYERS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                files.append(path.relative_to(root))
    graph, problems = {}, []
    for rel in files:
        text = (root / rel).read_text(encoding="utf-8", errors="replace")
        targets = []
        for written in INCLUDE.findall(text):
            target = resolve(root, rel, written)
            if target is None:
                problems.append(f"{rel}: #include \"{written}\" names no file of the tree")
                continue
            targets.append(target)
        graph[rel] = targets
    return graph, problems


def broken_arrows(graph):
    problems = []
    for source, targets in graph.items():
        here = layer_of(source)
        for target in targets:
            there = layer_of(target)
            if there == here and here != "tools":
                continue
            if here == "tools" and there == "tools":
                # A tool includes its own files and the tools' common
                # pieces, never another tool's.
                shared = target.parts[:2] == ("tools", "common")
                if source.parts[:2] != target.parts[:2] and not shared:
                    problems.append(f"{source} -> {target}: one tool includes another")
                elif source.parts[:2] == ("tools", "host") == target.parts[:2]:
                    problems += host_arrow(source, target)
                continue
            if there not in ALLOWED[here]:
                problems.append(f"{source} -> {target}: {here}/ may not include {there or 'this'}")
    return problems


def host_folder(rel: Path) -> str:
    """A vexolan-host file's folder: input, link, drive, output, view, or ""
    for the entry points at the top of the tool."""
    return rel.parts[2] if len(rel.parts) > 3 else ""


def host_arrow(source: Path, target: Path):
    here, there = host_folder(source), host_folder(target)
    if here == there or there in HOST_ALLOWED.get(here, set()):
        return []
    if here not in HOST_ALLOWED:
        return [f"{source}: vexolan-host has no folder {here}/"]
    return [f"{source} -> {target}: host {here or 'top'}/ may not include {there or 'the top'}"]


def cycles(graph):
    """Each include cycle once, found by a depth-first walk."""
    found, state, stack = [], {}, []

    def walk(node):
        state[node] = "open"
        stack.append(node)
        for target in graph.get(node, []):
            if state.get(target) == "open":
                loop = stack[stack.index(target):] + [target]
                found.append(" -> ".join(str(p) for p in loop))
            elif target not in state:
                walk(target)
        stack.pop()
        state[node] = "done"

    for node in graph:
        if node not in state:
            walk(node)
    return found


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent).resolve()
    graph, problems = read_graph(root)
    problems += broken_arrows(graph)
    problems += [f"include cycle: {c}" for c in cycles(graph)]
    for p in problems:
        print(p)
    if problems:
        return 1
    edges = sum(len(t) for t in graph.values())
    print(f"layers hold: {len(graph)} files, {edges} includes, no cycle")
    return 0


if __name__ == "__main__":
    sys.setrecursionlimit(10000)
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    sys.exit(main())

#!/usr/bin/env python3
"""The folders of the application include each other without a circle.

Reads every #include "app/..." of the .h and .cpp files below src/app and draws the
graph whose nodes are the folders (each directory its own node: app/content and
app/content/Thumbnail are two) and whose edges are "a file of this folder includes a header
of that one". Prints nothing and exits 0 when the graph has no cycle; otherwise names, for
every group of folders that reach each other, one cycle through it with the files that make
each of its edges, and exits 1.

usage: app_folders.py SOURCE_DIR
"""

import os
import re
import sys
from collections import defaultdict

sys.dont_write_bytecode = True  # run from the source tree: leave nothing in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_check  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*"(app/[^"]+)"', re.MULTILINE)


def read_edges(src):
    """{(from folder, to folder): [(file, included header), ...]} for folders that differ;
    src is the folder that holds app/, and the folders are named from it ("app/library")."""
    edges = defaultdict(list)
    for relative, text in source_check.source_texts(os.path.join(src, "app"), src):
        for header in INCLUDE.findall(text):
            here = os.path.dirname(relative)
            there = os.path.dirname(header)
            if here != there:
                edges[(here, there)].append((relative, header))
    return edges


def strongly_connected(nodes, successors):
    """The strongly connected components of the graph (Tarjan's algorithm, iterative)."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    components = []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(successors[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(successors[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def cycle_through(component, successors):
    """One cycle inside the component, as its folders in order (the first not repeated):
    the shortest way back to the component's first folder."""
    members = set(component)
    start = component[0]
    previous = {}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for child in sorted(successors[node]):
                if child not in members:
                    continue
                if child == start:
                    path = [node]
                    while path[-1] != start:
                        path.append(previous[path[-1]])
                    return list(reversed(path))
                if child not in previous:
                    previous[child] = node
                    following.append(child)
        frontier = following
    raise AssertionError("a strongly connected component of two folders or more has a cycle")


def report(edges):
    """The lines naming every cycle of the folder graph; none when there is none."""
    successors = defaultdict(set)
    nodes = set()
    for here, there in edges:
        successors[here].add(there)
        nodes.update((here, there))
    lines = []
    for component in strongly_connected(nodes, successors):
        if len(component) < 2:
            continue
        cycle = cycle_through(component, successors)
        lines.append("folders that include each other: " + ", ".join(component))
        lines.append("  a cycle: " + " -> ".join(cycle + [cycle[0]]))
        for here, there in zip(cycle, cycle[1:] + cycle[:1]):
            lines.append(f"  {here} -> {there}:")
            for path, header in edges[(here, there)]:
                lines.append(f"    {path} includes {header}")
    return lines


def main(argv):
    return source_check.main(argv, lambda root: report(read_edges(os.path.join(root, "src"))),
                             needs=("src/app",))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

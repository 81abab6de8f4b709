#!/usr/bin/env python3
"""Fails on an #include that points up the written order of folders or closes a circle.

usage: check_includes.py ROOT   (the source tree; reads diagram/ and editor/ with their layers.txt)
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    rank = {}
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].split()
        if line:
            level = len(set(rank.values()))
            for folder in line:
                rank[folder] = level
    return rank


def check_tree(root, name, faults, graph):
    base = root / name
    rank = read_layers(base / "layers.txt")
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".h", ".cpp") or "build" in path.parts:
            continue
        rel = path.relative_to(base)
        folder = rel.parts[0] if len(rel.parts) > 1 else None
        if folder is not None and folder not in rank:
            faults.append(f"{name}/{rel}: folder '{folder}' is not in {name}/layers.txt")
            continue
        text = path.read_text(errors="replace")
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            where = f"{name}/{rel}:{line}"
            if target.endswith(".moc"):
                continue
            if name == "diagram" and target.split("/")[0] in read_layers(root / "editor" / "layers.txt"):
                faults.append(f"{where}: the core includes the editor's \"{target}\"")
                continue
            parts = target.split("/")
            if len(parts) != 2:
                if (base / target).exists() or name == "diagram":
                    faults.append(f"{where}: \"{target}\" does not name its folder")
                continue
            to = parts[0]
            if to not in rank:
                if name == "editor" and (root / "diagram" / target).exists():
                    continue  # the core, below every folder of the editor
                faults.append(f"{where}: \"{target}\" is in no known folder")
                continue
            if folder is None:
                continue  # the program's main may use every folder
            if rank[to] > rank[folder] or (rank[to] == rank[folder] and to != folder):
                faults.append(f"{where}: {folder} may not include \"{target}\" "
                              f"({to} is not before {folder} in {name}/layers.txt)")
            graph.setdefault(f"{name}/{rel.with_suffix('')}", set()).add(
                f"{name}/{pathlib.Path(target).with_suffix('')}")


def find_circle(graph):
    state = {}
    for start in sorted(graph):
        stack = [(start, iter(sorted(graph.get(start, ()))))]
        path = [start]
        state[start] = 1
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = 2
                stack.pop()
                path.pop()
            elif state.get(child) == 1:
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = 1
                stack.append((child, iter(sorted(graph.get(child, ())))))
                path.append(child)
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults, graph = [], {}
    for name in ("diagram", "editor"):
        check_tree(root, name, faults, graph)
    # a file and its header are one unit: foo.cpp including foo.h is no edge of its own
    units = {}
    for node, targets in graph.items():
        units.setdefault(node, set()).update(t for t in targets if t != node)
    circle = find_circle(units)
    if circle:
        faults.append("includes run in a circle: " + " -> ".join(circle))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

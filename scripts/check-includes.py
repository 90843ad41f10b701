#!/usr/bin/env python3
"""Checks the include lines of the libraries against the build's target graph.

Fails when a library includes another library's private header, when a library's search path
reaches into another library's private side, when a public header includes a private one, or,
for the libraries named with --folders, when the folders of one library include each other in a
cycle (a lower floor reaching a higher one).

The libraries come from a description the build writes (tests/CMakeLists.txt), one line each:
  library <name>    starts a library
  home <dir>        the folder of the CMakeLists.txt that made it
  own <dir>         an include folder the library itself sets (public or private)
  public <dir>      an include folder it gives to the libraries that link it
  search <dir>      its whole search path, the linked libraries' public folders included
  source <file>     a file it compiles
A library's private side is its own include folders but the public ones (the folders of its
sources when it sets none). A public header belongs to the folder that holds its source (X.h to the folder of X.cpp
or X_*.cpp), else to the folder of its name, else to the private folder named like the public
folder that holds it (the top folders aside); a header that matches none stands for what it includes.
"""

import argparse
import os
import re
import sys
from collections import defaultdict, deque

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
HEADER_SUFFIXES = ('.h', '.hpp', '.inc')
SOURCE_SUFFIXES = ('.cpp', '.cc', '.c')


class Library:
    def __init__(self, name):
        self.name = name
        self.home = None
        self.own = []
        self.public = []
        self.search = []
        self.sources = []
        self.private = []  # filled in by finish()

    def finish(self):
        public = set(self.public)
        # A library that sets no private include folder keeps its private files beside its
        # sources.
        self.private = ([d for d in self.own if d not in public]
                        or sorted({os.path.dirname(source) for source in self.sources})
                        or [self.home])
        # Keep only the outermost private folders.
        self.private = [d for d in self.private
                        if not any(o != d and inside(d, o) for o in self.private)]


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip('/') + '/')


def read_description(path):
    libraries = []
    with open(path) as description:
        for line in description:
            key, _, value = line.rstrip('\n').partition(' ')
            value = value.strip()
            if key == 'library':
                libraries.append(Library(value))
            elif value and libraries:
                value = os.path.normpath(value)
                library = libraries[-1]
                if key == 'home':
                    library.home = value
                elif key in ('own', 'public', 'search'):
                    getattr(library, key).append(value)
                elif key == 'source':
                    library.sources.append(value)
    for library in libraries:
        library.finish()
    return libraries


class Tree:
    """Every file of every library, who owns it and how its include lines resolve."""

    def __init__(self, libraries):
        self.libraries = {library.name: library for library in libraries}
        # (folder, library, kind), deepest first, so that a public folder inside a private one
        # and a library inside another's home both win.
        self.regions = sorted(
            [(d, l, 'private') for l in libraries for d in l.private]
            + [(d, l, 'public') for l in libraries for d in l.public],
            key=lambda region: -len(region[0]))
        self.files = {}  # path -> (library, kind)
        for library in libraries:
            compiled = set(library.sources)
            for folder in library.private + library.public:
                for base, _, names in os.walk(folder):
                    for name in names:
                        path = os.path.join(base, name)
                        if name.endswith(HEADER_SUFFIXES) or (name.endswith(SOURCE_SUFFIXES) and path in compiled):
                            owner = self.owner(path)
                            if owner and owner[0] is library:
                                self.files[path] = owner
        self.header_owners = {}

    def owner(self, path):
        for folder, library, kind in self.regions:
            if inside(path, folder):
                return library, kind
        return None

    def resolve(self, path, quoted, name, search):
        if quoted:
            candidate = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.isfile(candidate):
                return candidate
        for folder in search:
            candidate = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(candidate):
                return candidate
        return None

    def folder_of(self, path):
        library, kind = self.files[path]
        if kind == 'private':
            return os.path.dirname(path)
        if path not in self.header_owners:
            self.header_owners[path] = self.public_header_owner(library, path)
        return self.header_owners[path]

    def public_header_owner(self, library, path):
        stem = os.path.splitext(os.path.basename(path))[0]
        parent = os.path.basename(os.path.dirname(path))
        private = [(p, l) for p, (l, kind) in self.files.items() if l is library and kind == 'private']
        for source, _ in private:
            name = os.path.basename(source)
            if name.endswith(SOURCE_SUFFIXES) and (os.path.splitext(name)[0] == stem or name.startswith(stem + '_')):
                return os.path.dirname(source)
        # The library's top folders are named after the library, not after a module.
        folders = {os.path.dirname(p) for p, _ in private} - set(library.private)
        for wanted in (stem, parent):
            for folder in sorted(folders):
                if os.path.basename(folder) == wanted:
                    return folder
        return None


def includes(path):
    with open(path, errors='replace') as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1) == '"', match.group(2)


def check(libraries, folder_checked, root):
    tree = Tree(libraries)
    faults = []
    unknown = sorted(set(folder_checked) - set(tree.libraries))
    for name in unknown:
        faults.append(f'{name}: no such library in the build')

    def show(path):
        return os.path.relpath(path, root) if root else path

    # The target graph: no search path reaches into another library's private side.
    for library in libraries:
        for folder in library.search:
            owner = tree.owner(folder)
            if owner and owner[0] is not library and owner[1] == 'private':
                faults.append(f'{library.name}: its search path holds {show(folder)}, '
                              f'on the private side of {owner[0].name}')

    # Every library's own include lines, resolved: path -> [(target, witness)].
    reached = defaultdict(list)
    for path, (library, kind) in sorted(tree.files.items()):
        own_private = set(library.private)
        search = library.search if kind == 'private' else [d for d in library.search if d not in own_private]
        for number, quoted, name in includes(path):
            target = tree.resolve(path, quoted, name, search)
            if target is None and kind == 'public':
                hidden = tree.resolve(path, quoted, name, library.search)
                if hidden and tree.files.get(hidden, (None, None))[1] == 'private':
                    faults.append(f'{show(path)}:{number}: the public header includes the private {name}')
                continue
            if target is None or target not in tree.files:
                continue
            other, other_kind = tree.files[target]
            if other is not library:
                if other_kind == 'private':
                    faults.append(f'{show(path)}:{number}: {library.name} includes {name}, '
                                  f'a private header of {other.name}')
                continue
            reached[path].append((target, f'{show(path)}:{number} includes {name}'))

    # Folder to folder, looking through the headers that belong to no folder.
    edges = defaultdict(dict)  # library -> (from folder, to folder) -> witness
    for path, (library, _) in sorted(tree.files.items()):
        here = tree.folder_of(path)
        if here is None:
            continue
        seen = {path}
        work = deque(reached[path])
        while work:
            target, witness = work.popleft()
            if target in seen:
                continue
            seen.add(target)
            there = tree.folder_of(target)
            if there is None:
                work.extend((t, f'{witness}, which includes {show(t)}') for t, _ in reached[target])
            elif there != here:
                edges[library.name].setdefault((here, there), witness)

    for name in folder_checked:
        if name not in tree.libraries:
            continue
        graph = defaultdict(set)
        for here, there in edges[name]:
            graph[here].add(there)
        for component in cycles(graph):
            loop = shortest_cycle(graph, component)
            lines = [f'  {show(a)} -> {show(b)}: {edges[name][(a, b)]}' for a, b in zip(loop, loop[1:] + loop[:1])]
            faults.append(f'{name}: folders include each other in a cycle:\n' + '\n'.join(lines))
    return faults


def cycles(graph):
    """The strongly connected parts of more than one node (Tarjan's algorithm, iterative)."""
    index, low, on_stack, stack, found, counter = {}, {}, set(), [], [], [0]
    nodes = set(graph) | {n for targets in graph.values() for n in targets}
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == node:
                            break
                    if len(component) > 1:
                        found.append(sorted(component))
    return sorted(found)


def shortest_cycle(graph, component):
    """One shortest cycle through the component's first node, as its list of nodes."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = deque([start])
    while queue:
        node = queue.popleft()
        for child in sorted(graph.get(node, ())):
            if child == start:
                loop = [node]
                while previous[loop[-1]] is not None:
                    loop.append(previous[loop[-1]])
                return loop[::-1]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return component


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('description', help='the libraries as the build describes them')
    parser.add_argument('--folders', nargs='*', default=[], metavar='LIBRARY',
                        help='libraries whose folders must not include each other in a cycle')
    parser.add_argument('--root', help='show paths relative to this folder')
    arguments = parser.parse_args()
    libraries = read_description(arguments.description)
    faults = check(libraries, arguments.folders, arguments.root and os.path.normpath(arguments.root))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f'{len(libraries)} libraries: no private header included from outside, '
          f'no folder cycle in {", ".join(arguments.folders) or "none"}')
    return 0


if __name__ == '__main__':
    sys.exit(main())

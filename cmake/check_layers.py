#!/usr/bin/env python3
"""The layer check of the build (cmake/layer_check.cmake).

Reads the targets as CMake wrote them (name, type, defining folder, include
prefix, headers, third-party libraries carried, sources, links, interface
links) and the files under src/, tools/ and tests/; prints every fault with
its file and line and exits 1, or touches the --passed file.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
CODE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
LIBRARY_TYPES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY",
                 "INTERFACE_LIBRARY")


def items(field):
    return [item for item in field.split("|") if item]


def read_targets(path):
    targets = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 9:
                continue
            (name, kind, defined_in, prefix, headers, carries, sources, links,
             interface) = fields
            targets[name] = {
                "kind": kind,
                # The folder whose CMakeLists.txt defines it.
                "defined_in": defined_in,
                "prefix": prefix,
                "headers": items(headers),
                # Third-party libraries that reach its users through it.
                "carries": items(carries),
                "sources": items(sources),
                "links": items(links),
                # A private link of a static library shows as
                # $<LINK_ONLY:x>: linked, but its headers are not passed on.
                "interface": [link for link in items(interface)
                              if not link.startswith("$<LINK_ONLY:")],
            }
    return targets


def quoted_includes(path, pattern=INCLUDE):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = pattern.match(line)
                if match:
                    yield number, match.group(1)
    except FileNotFoundError:
        return


def system_includes(path):
    return (include for _, include in quoted_includes(path, SYSTEM_INCLUDE))


def climbing(include):
    return include.startswith("../") or "/../" in include


def check_climbing_includes(source_dir, report):
    for top in ("src", "tools", "tests"):
        for root, _, names in os.walk(os.path.join(source_dir, top)):
            for name in sorted(names):
                if not name.endswith(CODE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                for number, include in quoted_includes(path):
                    if climbing(include):
                        report(path, number,
                               f'#include "{include}" climbs folders; include '
                               'the header by its layer path (for example '
                               '"core/error.h") from a target that links '
                               'its library')


def check_targets(source_dir, targets, report):
    owner = {}  # "<prefix>/<file>.h" -> the library whose header it is
    for name, target in targets.items():
        for header in target["headers"]:
            owner[f'{target["prefix"]}/{os.path.basename(header)}'] = name

    def visible(name):
        """The project libraries whose headers `name` may include."""
        seen = {name}
        # An interface library has interface links only.
        pending = [link for link in
                   targets[name]["links"] + targets[name]["interface"]
                   if link in targets]
        while pending:
            library = pending.pop()
            if library in seen:
                continue
            seen.add(library)
            pending.extend(link for link in targets[library]["interface"]
                           if link in targets)
        return seen

    for name in sorted(targets):
        target = targets[name]
        files = [path for path in target["sources"] + target["headers"]
                 if path.startswith(source_dir + os.sep)
                 and path.endswith(CODE_SUFFIXES)]
        reach = visible(name)
        used = set()
        for path in files:
            for number, include in quoted_includes(path):
                library = owner.get(include)
                if library is None:
                    continue
                used.add(library)
                if library not in reach:
                    report(path, number,
                           f'#include "{include}" reaches {library}, which '
                           f'{name} does not link: an include up the layers '
                           'or sideways; move the code (or the test) to the '
                           'layer that owns it, or use what its own layer '
                           'offers')
            for include in system_includes(path):
                for library in reach:
                    if include.split("/")[0] in targets[library]["carries"]:
                        used.add(library)
        if target["kind"] not in LIBRARY_TYPES:
            continue
        for link in dict.fromkeys(target["links"] + target["interface"]):
            if link in targets and link != name and link not in used:
                report(os.path.join(target["defined_in"], "CMakeLists.txt"), 0,
                       f"{name} links {link}, but none of its files "
                       f"includes a header of {link}; drop the link")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--targets", required=True)
    parser.add_argument("--passed", required=True)
    args = parser.parse_args()
    source_dir = os.path.realpath(args.source_dir)

    faults = []

    def report(path, line, message):
        where = os.path.relpath(path, source_dir)
        faults.append(f"{where}:{line}: {message}" if line else
                      f"{where}: {message}")

    check_climbing_includes(source_dir, report)
    check_targets(source_dir, read_targets(args.targets), report)
    if faults:
        print("Layer check failed:", file=sys.stderr)
        for fault in faults:
            print(f"  {fault}", file=sys.stderr)
        try:
            os.remove(args.passed)
        except FileNotFoundError:
            pass
        return 1
    with open(args.passed, "w", encoding="utf-8"):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

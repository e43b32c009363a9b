#!/usr/bin/env python3
"""Prints the functions still open outside the editing core, from
docs/open-functions.txt, and fails when the list is malformed or names a
function that its folder now defines (take the line out when you build it).

Run from anywhere: python3 scripts/open_functions.py
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LIST = ROOT / "docs" / "open-functions.txt"
DEFINITION = re.compile(r"\b((?:\w+::)*\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?\{")


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def defined_names(folder):
    names = set()
    for source in sorted((ROOT / folder).rglob("*")):
        if source.suffix in (".cpp", ".h") and "tests" not in source.relative_to(ROOT / folder).parts:
            names.update(DEFINITION.findall(without_comments(source.read_text(errors="replace"))))
    return names


def main():
    entries, problems = [], []
    for number, line in enumerate(LIST.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [field.strip() for field in line.split("|")]
        if len(fields) != 3 or not all(fields):
            problems.append(f"line {number}: want 'folder | function | what it waits for'")
            continue
        if not (ROOT / fields[0]).is_dir():
            problems.append(f"line {number}: no folder {fields[0]}")
            continue
        entries.append((number, *fields))
    definitions = {}
    print(f"{len(entries)} functions still open outside the core:")
    for number, folder, function, waiting in entries:
        print(f"  {folder}: {function} (waits for {waiting})")
        names = definitions.setdefault(folder, defined_names(folder))
        if function in names:
            problems.append(f"line {number}: {folder} defines {function} now; take it off the list")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The commands the README and docs/*.md give work when pasted as they stand.

- A crontab line names its command by its full path (cron's PATH lacks
  /usr/local/bin, where an install from source puts zelto).
- A command that copies the board template names it both as installed from
  source (/usr/local/share/zelto/board) and from the Debian package
  (/usr/share/zelto/board), so either reader can paste one.
- Commands run as another user say so one way throughout (`sudo -u` or
  `runuser -u`, not both).
- A socat line that runs zelto gives EXEC `nofork`, so that zelto gets the
  caller's own connection (and journals where the caller came from) rather
  than a socket pair of socat's.
- A `man` command names a page that is there: one in the source tree, or
  the page the build makes (build/NAME, where CMake configures NAME).

Usage: docs_test.py SOURCE_DIR
"""
import glob
import os
import re
import sys

CRON = re.compile(r"^\s*(?:@\w+|(?:[\d*/,-]+\s+){4}[\d*/,-]+)\s+(\S+)")
FENCE = re.compile(r"^```.*?$(.*?)^```", re.M | re.S)
TEMPLATES = ("/usr/local/share/zelto/board", "/usr/share/zelto/board")
MAN = re.compile(r"\bman\s+(?:-l\s+)?(\S*/\S*?)[`\s)]")


def built_pages(source_dir):
    """The file names CMake configures into the build directory."""
    names = set()
    for cmake in glob.glob(os.path.join(source_dir, "**", "*.cmake"), recursive=True) + [
            os.path.join(source_dir, "CMakeLists.txt")]:
        names |= set(re.findall(r"configure_file\(\s*\S+\s+(\S+?)[\s)]", open(cmake, encoding="utf-8").read()))
    return names


def faults(path, source_dir, pages):
    text = open(path, encoding="utf-8").read()
    name = os.path.relpath(path, source_dir)
    wrong = []
    for block in FENCE.findall(text):
        for line in block.splitlines():
            if (m := CRON.match(line)) and not m.group(1).startswith("/"):
                wrong.append(f"{name}: a crontab line runs '{m.group(1)}' without its full path")
        for line in block.splitlines():
            if re.match(r"\s*socat\b", line) and "zelto" in line and not re.search(r"EXEC:(\"[^\"]*\"|\S+),\S*\bnofork\b", line):
                wrong.append(f"{name}: a socat line runs zelto without EXEC's nofork, so no caller's address reaches the journal")
        copies = [line for line in block.splitlines() if re.search(r"\bcp\b", line) and "share/zelto/board" in line]
        if copies and not all(any(t in line for line in copies) for t in TEMPLATES):
            wrong.append(f"{name}: a copy of the board template names only one of {', '.join(TEMPLATES)}")
    for page in MAN.findall(text):
        there = os.path.exists(os.path.join(source_dir, page))
        built = page.startswith("build/") and page[len("build/"):] in pages
        if not there and not built:
            wrong.append(f"{name}: 'man {page}': no such page in the tree or the build")
    return wrong, bool(re.search(r"\bsudo\s+-u\b", text)), bool(re.search(r"\brunuser\b", text))


def main():
    source_dir = sys.argv[1]
    pages = built_pages(source_dir)
    wrong, sudo, runuser = [], False, False
    documents = [os.path.join(source_dir, "README.md")] + sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))
    for path in documents:
        found, uses_sudo, uses_runuser = faults(path, source_dir, pages)
        wrong += found
        sudo |= uses_sudo
        runuser |= uses_runuser
    if sudo and runuser:
        wrong.append("both 'sudo -u' and 'runuser' run commands as another user: use one")
    if wrong:
        sys.exit("\n".join(wrong))
    print(f"ok: {len(documents)} documents")


if __name__ == "__main__":
    main()

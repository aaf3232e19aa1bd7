#!/usr/bin/env python3
"""The man page documents everything `zelto --help` names.

Every option (--word) and every command that `zelto --help` lists, and every
option that `zelto help COMMAND` lists for a command, must be an item of the
man page: the tag of a .TP/.TQ paragraph or a .SS heading that starts with
it. This fails whenever an option or a command is added without its entry in
docs/zelto.1.in, which is the point. Every key that a settings file given
after the page sets (the sample board's zelto.ini) must be named in it too,
and so must what the first column of every table of a Markdown file given
there (the README) names in backticks: an option, a key, a command, a file.
The page must also format without a warning from man.

Usage: man_test.py ZELTO MAN_PAGE [SETTINGS_FILE | README.md ...]
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--[a-z0-9][a-z0-9-]*")
# A command line of the usage: two blanks, then the command's name, then two
# blanks or the end of the line, in a part headed "...commands:".
COMMAND = re.compile(r"^  ([a-z][a-z0-9-]*)(?:  |$)")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=False).stdout


def named_in_help(zelto):
    """The options and commands of the usage, and each command's options."""
    usage = run(zelto, "--help")
    options = set(OPTION.findall(usage))
    commands = []
    in_commands = False
    for line in usage.splitlines():
        if line.lower().rstrip().endswith("commands:"):
            in_commands = True
        elif in_commands and (m := COMMAND.match(line)):
            commands.append(m.group(1))
        elif in_commands and not line.startswith(" "):
            in_commands = False
    for command in commands:
        options |= set(OPTION.findall(run(zelto, "help", command)))
    return sorted(options), commands


def items(page):
    """The first word of every item tag and subsection heading, unescaped."""
    lines = page.splitlines()
    found = set()
    for i, line in enumerate(lines):
        tag = None
        if line.startswith((".TP", ".TQ")) and i + 1 < len(lines):
            tag = lines[i + 1]
        elif line.startswith(".SS "):
            tag = line
        if tag is None or not tag.startswith("."):
            continue
        words = tag.split(None, 1)
        if len(words) < 2:
            continue
        text = words[1].replace("\\-", "-").replace('"', " ").replace("\\fB", "").replace("\\fR", "")
        text = text.removeprefix("zelto ").strip()
        if text:
            found.add(text.split()[0].rstrip(","))
    return found


def table_names(markdown):
    """The first word of each backticked name in the first column of its
    tables (of `zelto COMMAND ...`, the command)."""
    names = []
    for line in open(markdown, encoding="utf-8").read().splitlines():
        if line.startswith("|") and not re.match(r"^\|[-:| ]+$", line):
            for code in re.findall(r"`([^`]+)`", line.split("|")[1]):
                words = code.split()
                names.append(words[1] if words[0] == "zelto" and len(words) > 1 else words[0])
    return names


def named(name, page):
    """The page names it as a word of its own; a letter key in either case
    (the page says letters count in either case)."""
    text = page.replace("\\-", "-")
    flags = re.I if len(name) == 1 and name.isalpha() else 0
    return re.search(r"(?<![\w-])" + re.escape(name) + r"(?![\w-])", text, flags) is not None


def main():
    zelto, man_page = sys.argv[1], sys.argv[2]
    page = open(man_page, encoding="utf-8").read()
    documented = items(page)
    options, commands = named_in_help(zelto)
    if not options:
        sys.exit("zelto --help names no option: is it the right binary?")
    missing = [name for name in options + commands if name not in documented]
    print(f"{len(options)} options and {len(commands)} commands in zelto --help")
    words = set(re.findall(r"[A-Za-z0-9_]+", page))
    for settings in (path for path in sys.argv[3:] if not path.endswith(".md")):
        keys = re.findall(r"^\s*([A-Za-z0-9_]+)\s*=", open(settings, encoding="cp437").read(), re.M)
        missing += [key for key in keys if key not in words]
    for readme in (path for path in sys.argv[3:] if path.endswith(".md")):
        missing += [f"{name} ({readme}'s tables)" for name in table_names(readme) if not named(name, page)]
    if missing:
        sys.exit("not in the man page: " + " ".join(missing))

    warnings = subprocess.run(["man", "--warnings", "-l", man_page], capture_output=True, text=True,
                              env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"})
    if warnings.returncode != 0 or warnings.stderr.strip():
        sys.exit("man --warnings: " + warnings.stderr.strip())
    print("ok")


if __name__ == "__main__":
    main()

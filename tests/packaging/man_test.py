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
The page and the README must also tell the same about the keys: the
terminals whose key sequences are understood, and the waits after a lone Esc
(the same figures in both, among them the two waits of the host's source).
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


def paragraphs_of_page(page):
    """The page's running text, a paragraph at a time: macros that break a
    paragraph start a new one, font macros and escapes give their words."""
    paragraphs, words = [], []
    for line in page.splitlines():
        if line.startswith(".\\\""):
            continue
        if line.startswith("."):
            macro, _, rest = line.partition(" ")
            if macro in (".B", ".I", ".BR", ".IR", ".RB", ".BI", ".IB", ".RI"):
                words.append(rest.replace('"', ""))
                continue
            paragraphs.append(" ".join(words))
            words = []
            continue
        words.append(line)
    paragraphs.append(" ".join(words))
    return [re.sub(r"\\f[BIRP]", "", p).replace("\\-", "-").replace("\\ ", " ").replace("\\(12", "½")
            for p in paragraphs]


def paragraphs_of_markdown(text):
    return [" ".join(p.split()) for p in re.split(r"\n\s*\n", text)]


TERMINALS = re.compile(r"understood in the forms (.+?) (?:terminals )?send\b")


def key_facts(paragraphs):
    """The terminals named as understood, and the figures (ms) from "A lone
    Esc" to the end of its paragraph."""
    text = [" ".join(p.split()) for p in paragraphs]
    terminals = set()
    for p in text:
        if m := TERMINALS.search(p):
            terminals |= {t.strip() for t in re.split(r",| and ", m.group(1)) if t.strip()}
    waits = set()
    for p in text:
        if (at := p.find("A lone Esc")) >= 0:
            waits |= set(re.findall(r"(\d+) ms\b", p[at:]))
    return terminals, waits


def keys_disagree(readme, page, source_dir):
    """What the page and the README tell differently about the keys."""
    readme_terminals, readme_waits = key_facts(paragraphs_of_markdown(open(readme, encoding="utf-8").read()))
    page_terminals, page_waits = key_facts(paragraphs_of_page(page))
    wrong = []
    if not readme_terminals or readme_terminals != page_terminals:
        wrong.append(f"terminals understood: README {sorted(readme_terminals)}, page {sorted(page_terminals)}")
    if not readme_waits or readme_waits != page_waits:
        wrong.append(f"waits after a lone Esc (ms): README {sorted(readme_waits)}, page {sorted(page_waits)}")
    door_h = os.path.join(source_dir, "src", "host", "door", "door.h")
    source_waits = set(re.findall(r"k(?:Local|Network)SequenceWait\{(\d+)\}", open(door_h, encoding="utf-8").read()))
    if len(source_waits) != 2 or not source_waits <= readme_waits & page_waits:
        wrong.append(f"the source's sequence waits {sorted(source_waits)} (ms) are not both in the README and the page")
    return wrong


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
    for readme in (path for path in sys.argv[3:] if os.path.basename(path) == "README.md"):
        if wrong := keys_disagree(readme, page, os.path.dirname(os.path.abspath(readme))):
            sys.exit("the man page and the README disagree: " + "; ".join(wrong))

    warnings = subprocess.run(["man", "--warnings", "-l", man_page], capture_output=True, text=True,
                              env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"})
    if warnings.returncode != 0 or warnings.stderr.strip():
        sys.exit("man --warnings: " + warnings.stderr.strip())
    print("ok")


if __name__ == "__main__":
    main()

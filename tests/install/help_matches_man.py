#!/usr/bin/env python3
"""Checks that a program's --help and its manual page agree.

usage: help_matches_man.py PROGRAM MANPAGE

Runs PROGRAM --help without a display (it must exit 0 and print a usage
text), then compares:
- the options: those named in the help's usage lines and at the start of its
  option lines, against those at the head of each item (.TP) of the page's
  OPTIONS section, subsections included;
- the QUORVANE_* environment variables: those the help names, against the
  items of the page's ENVIRONMENT section.
Each must appear on both sides. Also the page's NAME must name the program.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")
VARIABLE = re.compile(r"\bQUORVANE_[A-Z_]+\b")


def help_text(program):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    done = subprocess.run([program, "--help"], env=env, capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        sys.exit(f"{program} --help exited with {done.returncode}: {done.stderr}")
    if not done.stdout.lower().startswith("usage:"):
        sys.exit(f"{program} --help printed no usage line: {done.stdout[:200]!r}")
    return done.stdout


def help_options(text):
    options = set()
    usage, _, rest = text.partition("\n\n")
    options.update(OPTION.findall(usage))
    for line in rest.splitlines():
        # An option line: indented, starting with the option(s), "--a, -b".
        head = re.match(r"\s+(-[\w-]+(?:,\s*-[\w-]+)*)", line)
        if head:
            options.update(OPTION.findall(head.group(1)))
    return options


def page_sections(page):
    sections, name = {}, None
    for line in page.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def item_heads(lines):
    """The line after each .TP, with roff's escaped hyphens made plain."""
    return [lines[i + 1].replace("\\-", "-")
            for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def main(program, page_path):
    name = os.path.basename(program)
    text = help_text(program)
    with open(page_path, encoding="utf-8") as f:
        sections = page_sections(f.read())
    problems = []
    if not any(line.startswith(name.replace("_", "\\_")) or line.startswith(name)
               for line in sections.get("NAME", [])):
        problems.append(f"the page's NAME does not name {name}")

    in_help = help_options(text)
    in_page = {o for head in item_heads(sections.get("OPTIONS", []))
               for o in OPTION.findall(head)}
    for o in sorted(in_help - in_page):
        problems.append(f"option {o} is in --help but not in the page's OPTIONS")
    for o in sorted(in_page - in_help):
        problems.append(f"option {o} is in the page's OPTIONS but not in --help")

    env_help = set(VARIABLE.findall(text))
    env_page = {v for head in item_heads(sections.get("ENVIRONMENT", []))
                for v in VARIABLE.findall(head)}
    for v in sorted(env_help - env_page):
        problems.append(f"{v} is in --help but not in the page's ENVIRONMENT")
    for v in sorted(env_page - env_help):
        problems.append(f"{v} is in the page's ENVIRONMENT but not in --help")
    if "EXIT STATUS" not in sections:
        problems.append("the page has no EXIT STATUS section")

    for p in problems:
        print(f"{name}: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"{name}: {len(in_help)} options, {len(env_help)} variables agree")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))

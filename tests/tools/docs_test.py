#!/usr/bin/env python3
"""The manual pages and completions of the three programs against their --help, so that they
cannot drift: every long option --help lists is described in the manual page's OPTIONS and
completed by the bash, zsh and fish completions, and the manual page lists no other; the pages'
version is the programs'; the pages are clean under mandoc -Tlint and groff -ww, the bash
completions under shellcheck, the zsh and fish ones under zsh -n and fish -n (each when
installed); and the bash and fish completions complete options and their files; and the programs include no internal header of
the platform layer.

Usage: docs_test.py SOURCE_DIR DFCONVERT DFINFO DFRENDER
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, PROGRAMS = os.path.abspath(sys.argv[1]), dict(zip(("dfconvert", "dfinfo", "dfrender"), sys.argv[2:5]))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def help_options(program):
    out = run([program, "--help"]).stdout
    return [m.group(1) for m in re.finditer(r"^  (?:-\S, |    )--([a-z0-9-]+)", out, re.M)]


def man_options(page):
    text = open(page, encoding="utf-8").read()
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.S | re.M)
    check(section is not None, f"{page}: no OPTIONS section")
    found = []
    lines = section.group(1).split("\n") if section else []
    for i, line in enumerate(lines):
        if line == ".TP" and i + 1 < len(lines):
            for m in re.finditer(r"\\-\\-((?:[a-z0-9]|\\-)+)", lines[i + 1]):
                found.append(m.group(1).replace("\\-", "-"))
    return found


for name, program in PROGRAMS.items():
    options = help_options(program)
    check(len(options) >= 4, f"{name}: --help lists {options}")
    version = run([program, "--version"]).stdout.split()[-1]

    page = os.path.join(SOURCE, "man", name + ".1")
    described = man_options(page)
    check(sorted(set(described)) == sorted(options),
          f"{page}: options {sorted(set(described))}, --help has {sorted(options)}")
    th = re.search(r'^\.TH \S+ 1 (\S+) "([^"]+)"', open(page, encoding="utf-8").read(), re.M)
    check(th is not None and re.fullmatch(r"\d{4}-\d\d-\d\d", th.group(1)) is not None,
          f"{page}: .TH date")
    check(th is not None and th.group(2).split()[-1] == version,
          f"{page}: version {th.group(2) if th else None}, the program's {version}")
    if shutil.which("mandoc"):
        r = run(["mandoc", "-Tlint", "-Wstyle", page])
        check(r.stdout + r.stderr == "", f"mandoc -Tlint {page}:\n{r.stdout}{r.stderr}")
    if shutil.which("groff"):
        r = run(["groff", "-ww", "-z", "-man", page])
        check(r.stdout + r.stderr == "", f"groff -ww {page}:\n{r.stderr}")

    bash = os.path.join(SOURCE, "completions", "bash", name)
    zsh = os.path.join(SOURCE, "completions", "zsh", "_" + name)
    fish = os.path.join(SOURCE, "completions", "fish", name + ".fish")
    for path, pattern in ((bash, r"(?<![\w-])--{}(?![\w-])"), (zsh, r"(?<![\w-])--{}(?![\w-])"),
                          (fish, r"-l {}(?![\w-])")):
        text = open(path, encoding="utf-8").read()
        for option in options:
            check(re.search(pattern.format(re.escape(option)), text) is not None,
                  f"{path}: --{option} is not completed")
    if shutil.which("shellcheck"):
        r = run(["shellcheck", "-s", "bash", bash])
        check(r.returncode == 0, f"shellcheck {bash}:\n{r.stdout}")
    if shutil.which("zsh"):
        r = run(["zsh", "-n", zsh])
        check(r.returncode == 0, f"zsh -n {zsh}: {r.stderr}")
    if shutil.which("fish"):
        r = run(["fish", "-n", fish])
        check(r.returncode == 0, f"fish -n {fish}: {r.stderr}")

# The programs reach the libraries through their public headers only (the shared libraries
# export nothing else): no program includes the platform layer.
for f in sorted(os.listdir(os.path.join(SOURCE, "tools"))):
    if f.endswith((".cpp", ".h")):
        text = open(os.path.join(SOURCE, "tools", f), encoding="utf-8").read()
        check(re.search(r'#include "platform/', text) is None, f"tools/{f} includes platform/")

# The completions at work: an option from its beginning, and the file after --report=.
tmp = tempfile.mkdtemp(prefix="dfcomplete-")
try:
    for f in ("plan.drw", "r.jsonl", "notes.txt"):
        open(os.path.join(tmp, f), "w").close()
    library = "/usr/share/bash-completion/bash_completion"
    if os.path.exists(library):
        script = r'''
source "$1"; source "$2"; cd "$3"
compopt() { :; }
line=$4; COMP_LINE=$line; COMP_POINT=${#line}
_comp__reassemble_words 2>/dev/null
read -ra COMP_WORDS <<< "$line"
case $line in *=*) w=${COMP_WORDS[-1]}; unset 'COMP_WORDS[-1]'
  COMP_WORDS+=("${w%%=*}" "=" "${w#*=}");; esac
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
"$5" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
        cases = (("dfconvert", "dfconvert --rep", ["--report="]),
                 ("dfconvert", "dfconvert --report=r", ["r.jsonl"]),
                 ("dfconvert", "dfconvert --no-p", ["--no-progress"]),
                 ("dfconvert", "dfconvert ", ["plan.drw"]),
                 ("dfinfo", "dfinfo --re", ["--records"]),
                 ("dfrender", "dfrender -f p", ["png", "pdf"]))
        for name, line, want in cases:
            r = run(["bash", "-c", script, "bash", library,
                     os.path.join(SOURCE, "completions", "bash", name), tmp, line, "_" + name])
            got = r.stdout.split()
            check(got == want, f"bash completion of {line!r}: {got}, not {want}: {r.stderr}")
    if shutil.which("fish"):
        for name, line, want in (("dfconvert", "dfconvert --rep", "--report"),
                                 ("dfrender", "dfrender --form", "--format")):
            path = os.path.join(SOURCE, "completions", "fish", name + ".fish")
            r = run(["fish", "--no-config", "-c", f"source {path}; complete -C '{line}'"], cwd=tmp)
            got = [ln.split("\t")[0] for ln in r.stdout.splitlines()]
            check(want in got, f"fish completion of {line!r}: {got}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)

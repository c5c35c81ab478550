#!/usr/bin/env python3
"""The documents name every tvdb command and option, and no other.

The commands and their options are read from `tvdb --help` (its list of
commands), so a new command only needs its lines in the help, the man page
and the README for this to pass. Checked:
  - the man page has each command in SYNOPSIS with exactly the options of the
    help, and an entry of its own in DESCRIPTION;
  - the README lists each command in its table of commands, and names each
    option in a paragraph about that command;
  - the Windows README (packaging/windows/README.txt) shows each command as
    typed in cmd.exe, and no Linux shell command;
  - no `tvdb WORD` of the help, the man page or the README names a command
    that does not exist, and no command line there gives an option that
    command does not take.
Usage: docs_test.py TVDB SOURCE_DIR
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z-]*")
GLOBAL = {"--help", "--version", "-h"}


def help_commands(help_text):
    """{command: set of options} from the Commands: part of the help."""
    commands = {}
    part = help_text.split("\nCommands:\n", 1)[1].split("\nOptions:\n", 1)[0]
    command = None
    for line in part.splitlines():
        match = re.match(r"^  ([a-z][a-z-]*)(.*)$", line)
        if match:
            command = match.group(1)
            commands.setdefault(command, set()).update(OPTION.findall(match.group(2)))
        elif command and re.match(r"^ {4,}\[", line):
            # A usage line too long for one line goes on below, indented, with its options in brackets.
            commands[command].update(OPTION.findall(line))
        else:
            command = None
    return commands


def man_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read().replace("\\-", "-").replace("\\e", "\\")


def man_synopsis(man):
    """{command: set of options} from the SYNOPSIS of the man page."""
    synopsis = man.split(".SH SYNOPSIS\n", 1)[1].split("\n.SH ", 1)[0]
    commands = {}
    for chunk in synopsis.split("\n.br\n"):
        match = re.match(r"\.B tvdb ([a-z][a-z-]*)", chunk.strip())
        if match:
            commands.setdefault(match.group(1), set()).update(OPTION.findall(chunk))
    return commands


def words_after_tvdb(text):
    """Every WORD of `tvdb WORD` written as a command: at the start of a line
    (a code line, a man page's .B line) or in quotes; prose like "tvdb asks
    nothing" is not a command line."""
    return set(re.findall(r"(?:^[ ]*|^\.BR?[ ]+\"?|[`'\"])tvdb[ ]+([a-z][a-z-]*)", text, re.MULTILINE))


def main():
    tvdb, source = sys.argv[1], sys.argv[2]
    help_text = subprocess.run([tvdb, "--help"], capture_output=True, text=True, check=True).stdout
    commands = help_commands(help_text)
    failures = []
    if len(commands) < 2:
        failures.append("the help's list of commands could not be read")

    man = man_text(f"{source}/man/tvdb.1.in")
    synopsis = man_synopsis(man)
    description = man.split(".SH DESCRIPTION\n", 1)[1].split("\n.SH ", 1)[0]
    for command, options in commands.items():
        if command not in synopsis:
            failures.append(f"man page: no SYNOPSIS line for tvdb {command}")
        elif synopsis[command] != options:
            failures.append(f"man page: tvdb {command} takes {sorted(options)} in the help, "
                            f"{sorted(synopsis[command])} in the SYNOPSIS")
        if not re.search(r"^\.TP\n\.B " + re.escape(command) + r"\s*$", description, re.MULTILINE):
            failures.append(f"man page: no DESCRIPTION entry for {command}")
    for command in synopsis:
        if command not in commands:
            failures.append(f"man page: SYNOPSIS names tvdb {command}, which does not exist")

    with open(f"{source}/README.md", encoding="utf-8") as f:
        readme = f.read()
    table = [line.strip() for line in readme.splitlines() if re.match(r"^    tvdb [a-z]", line)]
    listed = {line.split()[1] for line in table}
    paragraphs = re.split(r"\n\s*\n", readme)
    for command, options in commands.items():
        if command not in listed:
            failures.append(f"README: tvdb {command} is not in the list of commands")
        about = [p for p in paragraphs if re.search(r"tvdb " + re.escape(command) + r"\b|`" + re.escape(command) + "`", p)]
        for option in options:
            if not any(option in p for p in about):
                failures.append(f"README: {option} of tvdb {command} is not named where {command} is described")

    # Nothing names what does not exist.
    for name, text in (("help", help_text), ("man page", man), ("README", readme)):
        for word in words_after_tvdb(text) - set(commands):
            failures.append(f"{name}: tvdb {word} names no command")
        for line in text.splitlines():
            match = re.match(r"^\s*(?:\.B\s+)?tvdb ([a-z][a-z-]*)(.*)$", line)
            if not match or match.group(1) not in commands:
                continue
            code = match.group(2).split("#", 1)[0]
            for option in set(OPTION.findall(code)) - commands[match.group(1)] - GLOBAL:
                failures.append(f"{name}: '{line.strip()}' gives {option}, which tvdb {match.group(1)} does not take")

    # The Windows guide: every command as typed in cmd.exe, nothing of a
    # Linux shell.
    with open(f"{source}/packaging/windows/README.txt", encoding="utf-8") as f:
        windows = f.read()
    typed = set(re.findall(r"TVDB\.EXE ([a-z][a-z-]*)", windows))
    for command in set(commands) - typed:
        failures.append(f"Windows README: TVDB.EXE {command} is not described")
    for word in typed - set(commands):
        failures.append(f"Windows README: TVDB.EXE {word} names no command")
    for linux in ("./scripts", "cp -a", "/srv/", ".sh", "/dev/null", "sudo "):
        if linux in windows:
            failures.append(f"Windows README: '{linux}' is no Windows command")

    for failure in failures:
        print("FAILED:", failure)
    if failures:
        sys.exit(1)
    print(f"{len(commands)} commands with their options in the help, the man page and the README")


if __name__ == "__main__":
    main()

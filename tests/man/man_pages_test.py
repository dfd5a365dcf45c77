#!/usr/bin/python3
"""A tool's man page (made by help2man from its --help) has every option of
--help as an entry of its own: the option line as the entry's heading and the
option's text, all of it and nothing else, as its body.

  man_pages_test.py PROGRAM PAGE [PROGRAM PAGE ...]

PAGE is the gzipped page; it is rendered with groff's man macros on one
endless line a paragraph, so that wrapping and hyphenation never split what
is compared.

How --help is read, as a person reads it: an option line starts with one to
ten spaces and a dash, then the option's names and what it takes
(placeholders in capitals, choices joined by '|'); its text stands in one
column, either after a gap of at least two spaces on the option line or,
when the option line is long, from the next line on.
"""

import gzip
import re
import subprocess
import sys

# help2man takes a line as an option when a dash follows one to ten spaces.
OPTION_LINE = re.compile(r"^ {1,10}-")
# groff's man macros: a tagged entry's heading at 7 columns, its body at 14.
HEAD_INDENT = 7
BODY_INDENT = 14


def words(text):
    return " ".join(text.split())


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def help_entries(help_text):
    """(option line, text) of every option of --help; problems of layout."""
    lines = help_text.splitlines()
    entries, problems = [], []
    i = 0
    while i < len(lines):
        line = lines[i].rstrip()
        i += 1
        if not OPTION_LINE.match(line):
            continue
        gap = re.search(r"\S( {2,})\S", line)
        if gap:
            syntax, text, start = line[:gap.start(1)].strip(), line[gap.end(1):], gap.end(1)
        else:
            syntax, text, start = line.strip(), "", None
        following = lines[i].rstrip() if i < len(lines) else ""
        if following.strip() and indent_of(following) >= 20 and not OPTION_LINE.match(following):
            column = indent_of(following)
        else:
            column = start
        if text and start != column:
            problems.append("%s: its text does not start in the column of the lines below it"
                            % syntax)
        # Option names, then what they take: placeholders in capitals and
        # choices joined by '|'; a lower-case word there is text that lacks
        # its gap of two spaces.
        prose = [w for w in syntax.split() if not w.startswith("-") and
                 re.search("[a-z]", w) and "|" not in w]
        if prose:
            problems.append("%r: text runs into the option line (two spaces part them)" % syntax)
        body = [text]
        while i < len(lines) and lines[i].strip() and indent_of(lines[i]) == column:
            body.append(lines[i])
            i += 1
        if i < len(lines) and lines[i].strip() and indent_of(lines[i]) > column:
            problems.append("%s: a line of its text stands deeper than the rest: %r"
                            % (syntax, lines[i].strip()))
        if not words(" ".join(body)):
            problems.append("%s: no text" % syntax)
        entries.append((syntax, words(" ".join(body))))
    return entries, problems


def render(page):
    with gzip.open(page, "rb") as f:
        source = f.read()
    out = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=20000n", "-rHY=0"],
                         input=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=False, timeout=60)
    if out.returncode != 0 or out.stderr.strip():
        sys.exit("%s does not render: %s" % (page, out.stderr.decode(errors="replace")))
    return out.stdout.decode("ascii", errors="replace").splitlines()


def page_entry(rendered, syntax):
    """The body of the entry headed by `syntax`, or None."""
    head = " " * HEAD_INDENT + syntax
    for n, line in enumerate(rendered):
        line = line.rstrip()
        if line == head:
            if n + 1 < len(rendered) and indent_of(rendered[n + 1]) == BODY_INDENT:
                return words(rendered[n + 1])
        elif (len(head) < BODY_INDENT and line.startswith(head) and
              not line[len(head):BODY_INDENT].strip() and line[BODY_INDENT:BODY_INDENT + 1] != " "):
            return words(line[BODY_INDENT:])  # a short heading shares its line with the body
    return None


def check(program, page):
    help_text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=True,
                               text=True, timeout=60).stdout
    entries, problems = help_entries(help_text)
    if len(entries) < 2:
        problems.append("--help lists %d options" % len(entries))
    rendered = render(page)
    for syntax, text in entries:
        body = page_entry(rendered, syntax)
        if body is None:
            headings = [l.strip() for l in rendered if syntax.split()[0] in l]
            problems.append("%s: no entry of its own; it shows as %r" % (syntax, headings))
        elif body != text:
            problems.append("%s: the entry reads\n    %r\n  instead of\n    %r" % (syntax, body, text))
    return ["%s: %s" % (page, p) for p in problems]


def main(argv):
    if len(argv) < 3 or len(argv) % 2 != 1:
        sys.exit(__doc__)
    problems = []
    for program, page in zip(argv[1::2], argv[2::2]):
        problems += check(program, page)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

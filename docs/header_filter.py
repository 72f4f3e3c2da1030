#!/usr/bin/env python3
"""Doxygen's input filter for the public headers (docs/Doxyfile.in).

The headers are written for a reader of the header: plain "//" comments, a
comment above the declarations it speaks of. This reads them that way:
- a comment directly above a declaration documents it; one above several
  declarations with no blank line between them documents each of them (a
  member group whose first member lends the others its text);
- a comment after a member, an enumerator or a parameter documents that one;
- a comment with a blank line after it, and the file's opening comment, stay
  plain comments.
Line numbers are kept, so that doxygen's messages point into the header.
"""
import re
import sys

COMMENT = re.compile(r"^(\s*)//(?!/)(.*)$")
TRAILING = re.compile(r"^(.*?[;,])(\s*)//(?!/)(.*)$")
COMPOUND = re.compile(r"^\s*(template\s*<.*>\s*)?(class|struct|union|enum|namespace)\b")


def trailing_doc(line):
    """The parts of a line with a comment after a member, enumerator or
    parameter, when that comment is documentation (a bare number there is a
    slot number)."""
    match = TRAILING.match(line)
    if match and not line.lstrip().startswith("//") and re.search(r"[A-Za-z]", match.group(3)):
        return match
    return None


def indent_of(line):
    return len(line) - len(line.lstrip())


def braces(line):
    code = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', "", line.split("//")[0])
    return code.count("{") - code.count("}")


def statement_run(lines, start, indent):
    """The declarations from `start` on, up to a blank line, a comment, an
    access label, a preprocessor line or the end of the enclosing block: the
    index of their last line, their number and whether one is a compound."""
    depth = 0
    count = 0
    compound = False
    complete = True
    end = start
    for i in range(start, len(lines)):
        line = lines[i]
        stripped = line.strip()
        if depth == 0 and (not stripped or COMMENT.match(line) or indent_of(line) < indent or
                           re.match(r"^(public|private|protected)\s*:", stripped) or
                           stripped.startswith("#") or stripped.startswith("}")):
            break
        if depth == 0 and complete and indent_of(line) == indent:
            # A destructor, or a deleted or defaulted copy, is no member of
            # the group of the declarations above it.
            if count > 0 and (stripped.startswith("~") or
                              re.search(r"=\s*(delete|default)\s*;", stripped)):
                break
            count += 1
            compound = compound or bool(COMPOUND.match(line))
        depth += braces(line)
        code = line.split("//")[0].rstrip()
        complete = depth == 0 and (code.endswith(";") or code.endswith("}"))
        end = i
    return end, count, compound


def filter_header(text):
    lines = text.split("\n")
    out = list(lines)
    seen_code = False
    i = 0
    while i < len(lines):
        line = lines[i]
        match = COMMENT.match(line)
        if not match:
            if line.strip() and not line.strip().startswith("#"):
                seen_code = True
            trailing = trailing_doc(line)
            if trailing:
                out[i] = f"{trailing.group(1)}{trailing.group(2)}///<{trailing.group(3)}"
            i += 1
            continue
        first = i
        while i < len(lines) and COMMENT.match(lines[i]):
            i += 1
        below = lines[i] if i < len(lines) else ""
        documents = (seen_code and below.strip() and not below.strip().startswith("#") and
                     not below.strip().startswith("}") and
                     indent_of(below) == indent_of(lines[first]))
        if not documents:
            continue
        for k in range(first, i):
            m = COMMENT.match(lines[k])
            out[k] = f"{m.group(1)}///{m.group(2)}"
        end, count, compound = statement_run(lines, i, indent_of(below))
        # (A group ends with "///@}" at the end of its last line, which a
        # comment after that member would take for its text: no group then.)
        if count > 1 and not compound and not trailing_doc(lines[end]):
            out[first] = out[first].replace("///", "///@{", 1)
            out[end] = out[end] + " ///@}"
    return "\n".join(out)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as header:
        sys.stdout.write(filter_header(header.read()))

#!/usr/bin/env python3
"""Lists what installed headers put into the global namespace.

Usage: global_names.py INCLUDE_DIR ALLOWED_NAME...

Every declaration outside all namespaces (a class, function, variable, type
alias or using-declaration) whose name is not an allowed one is reported, and
so is every macro a header defines. Exits 1 when anything was reported. The
headers are read as text: comments, strings and preprocessor lines are left
out, then braces are matched, "namespace N {" opening a namespace.
"""
import pathlib
import re
import sys

TOKEN = re.compile(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'|[A-Za-z_]\w*|::|\S')


def code_of(text):
    """The text without comments, with string literals kept as tokens."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    lines = []
    for line in text.split("\n"):
        if line.lstrip().startswith("#"):
            lines.append("")
            continue
        out, i, quote = "", 0, None
        while i < len(line):
            c = line[i]
            if quote:
                out += c
                if c == "\\":
                    out += line[i + 1:i + 2]
                    i += 1
                elif c == quote:
                    quote = None
            elif c in "\"'":
                quote = c
                out += c
            elif line.startswith("//", i):
                break
            else:
                out += c
            i += 1
        lines.append(out)
    return "\n".join(lines)


def global_declarations(text):
    """(name, statement) of each declaration at global scope."""
    tokens = [m.group(0) for m in TOKEN.finditer(code_of(text))]
    found = []
    stack = []  # per open brace: "namespace", "linkage" (extern "C") or "block"
    statement = []
    after_body = False
    for tok in tokens:
        in_block = "block" in stack
        at_global = not in_block and "namespace" not in stack
        if tok == "{":
            if in_block:
                stack.append("block")
            elif statement[:1] == ["namespace"]:
                stack.append("namespace")
                statement = []
            elif statement[:1] == ["extern"] and len(statement) == 2:
                stack.append("linkage")
                statement = []
            else:
                if at_global and statement:
                    found.append(declared_name(statement))
                stack.append("block")
                statement = []
            continue
        if tok == "}":
            kind = stack.pop() if stack else None
            after_body = kind == "block" and "block" not in stack
            statement = []
            continue
        if in_block:
            continue
        if tok == ";":
            if at_global and statement and not after_body:
                found.append(declared_name(statement))
            statement = []
            after_body = False
            continue
        if after_body:
            after_body = False
        statement.append(tok)
    return [entry for entry in found if entry]


def declared_name(statement):
    """The name a global statement declares (before its body, if any)."""
    if not statement:
        return None
    words = list(statement)
    if words[0] == "template":
        depth, k = 0, 1
        while k < len(words):
            depth += words[k] == "<"
            depth -= words[k] == ">"
            k += 1
            if depth == 0:
                break
        words = words[k:]
    if not words:
        return None
    if words[0] in ("class", "struct", "union", "enum"):
        rest = [w for w in words[1:] if w not in ("class", "struct", "[[", "]]")]
        rest = [w for w in rest if re.match(r"[A-Za-z_]\w*$", w) and w not in ("final",)]
        return (rest[0] if rest else "(anonymous)", " ".join(statement))
    if words[0] in ("using", "typedef"):
        names = [w for w in words if re.match(r"[A-Za-z_]\w*$", w)]
        return (names[-1] if names else "?", " ".join(statement))
    # A function or variable: the last name before "(" or "=" or the end.
    cut = len(words)
    for k, w in enumerate(words):
        if w in ("(", "=", "["):
            cut = k
            break
    names = [w for w in words[:cut] if re.match(r"[A-Za-z_]\w*$", w)]
    return (names[-1] if names else "?", " ".join(statement))


def main():
    include_dir = pathlib.Path(sys.argv[1])
    allowed = set(sys.argv[2:])
    status = 0
    for header in sorted(include_dir.rglob("*.h")):
        text = header.read_text(encoding="utf-8")
        relative = header.relative_to(include_dir)
        for line_number, line in enumerate(text.split("\n"), 1):
            macro = re.match(r"\s*#\s*define\s+(\w+)", line)
            if macro:
                print(f"{relative}:{line_number}: defines the macro {macro.group(1)}")
                status = 1
        for name, statement in global_declarations(text):
            if name not in allowed:
                print(f"{relative}: puts {name} into the global namespace: {statement[:80]}")
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())

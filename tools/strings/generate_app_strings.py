#!/usr/bin/env python3
"""Builds the English text catalogue from the markdown text tables.

Usage: generate_app_strings.py TABLES.md [--repo DIR] [--check]

TABLES.md holds the text tables (header "| Key | Accessor | Arguments | English text |") and the
namespace count table (header "| Namespace | Keys | Table |"). The script writes, under the repo:
  assets/translations/en.json                      nested English table (every key)
  core/src/localization/app_string_accessors.h     generated AppStringAccessors declarations
  core/src/localization/app_string_accessors.cpp   generated accessors and the key table
With --check it writes nothing and exits 1 when a committed file differs from what it would write.

Keys whose English text is not fixed by the tables come from open_texts.json beside this script;
texts the program adds beyond the tables (its own screens' texts) come from program_texts.json:
{"key": {"text": "English with {}", "args": "name, other (integer)"}}, appended after the tables;
an entry with "mends": true there rewords a table key instead (same key, same placeholders);
keys whose English text is the caller's (theme dispatchers) are written as "" to en.json, which the
lookup treats as "no text" and so falls back to what the caller passes.
"""

import argparse
import json
import os
import re
import sys
from collections import Counter, OrderedDict

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT_HEADER = "| Key | Accessor | Arguments | English text |"
COUNT_HEADER = "| Namespace | Keys | Table |"


class Row:
    def __init__(self, key, accessor_cell, args_cell, text_cell):
        self.key = key
        self.accessor_cell = accessor_cell
        self.args_cell = args_cell
        self.text_cell = text_cell
        self.english = None          # None: the caller supplies the English text
        self.accessor = None         # None: reached only through a dispatcher
        self.params = []             # [(name, is_int)]
        self.fills = []              # parameter names in argument-list order

    @property
    def namespace(self):
        return self.key.split(".", 1)[0] if "." in self.key else ""

    @property
    def placeholders(self):
        return (self.english or "").count("{}")


def split_cells(line):
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")):
        return None
    return [c.strip() for c in line[1:-1].split("|")]


def read_tables(path):
    rows, counts = [], OrderedDict()
    mode = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.strip() == TEXT_HEADER:
                mode = "text"
                continue
            if line.strip() == COUNT_HEADER:
                mode = "count"
                continue
            cells = split_cells(line)
            if cells is None:
                mode = None
                continue
            if mode is None or set("".join(cells)) <= set("-: "):
                continue
            if mode == "text":
                if len(cells) != 4:
                    sys.exit(f"text row with {len(cells)} cells: {line}")
                key = unquote(cells[0])
                if key is None:
                    sys.exit(f"key not quoted: {line}")
                rows.append(Row(key, cells[1], cells[2], cells[3]))
            else:
                m = re.search(r"`([A-Za-z]+)`", cells[0])
                if not m:
                    continue
                namespace = "" if not cells[0].startswith("`") else m.group(1)
                counts[namespace] = int(cells[1])
    return rows, counts


def unquote(cell):
    if len(cell) >= 2 and cell[0] == '"' and cell[-1] == '"':
        return cell[1:-1]
    return None


def default_accessor(key):
    if "." not in key:
        return key
    namespace, name = key.split(".", 1)
    return namespace + name[0].upper() + name[1:]


def camel(words):
    out = []
    for i, w in enumerate(words):
        w = w.lower() if (w.isupper() or i == 0) else w
        out.append(w if i == 0 else w[0].upper() + w[1:])
    return "".join(out)


def param_name(description):
    description = re.sub(r"\be-mail\b", "email", description)
    words = [w for w in re.split(r"[^A-Za-z0-9]+", description) if w]
    return camel(words)


def parse_arguments(cell):
    """Returns ([(name, is_int)], [fill names]) for an Arguments cell."""
    if not cell:
        return [], []
    fills_note = None
    m = re.match(r"^\((.*)\);\s*(.*)$", cell)
    if m:
        cell, fills_note = m.group(1), m.group(2)
    shared_int = shared_text = False
    if cell.endswith(" (integers)"):
        shared_int, cell = True, cell[: -len(" (integers)")]
    elif cell.endswith(" (both texts)"):
        shared_text, cell = True, cell[: -len(" (both texts)")]
    parts = [p.strip() for p in cell.split(",")]
    params = []
    for p in parts:
        is_int = shared_int
        if p.endswith(" (integer)"):
            is_int, p = True, p[: -len(" (integer)")]
        elif p.endswith(": integer"):
            is_int, p = True, p[: -len(": integer")]
        p = re.sub(r"\s*\(.*\)$", "", p)
        params.append([p, is_int and not shared_text])
    # "X, Y, size percentages" and "surface, button, D-pad style labels": the plural noun of the
    # last part names every part.
    last_words = params[-1][0].split()
    if len(params) > 1 and len(last_words) > 1 and last_words[-1].endswith("s"):
        noun = last_words[-1][:-1]
        params[-1][0] = " ".join(last_words[:-1] + [noun])
        for p in params[:-1]:
            p[0] = p[0] + " " + noun
    named = [(param_name(p), is_int) for p, is_int in params]
    fills = [n for n, _ in named]
    if fills_note and fills_note.startswith("fills "):
        fills = []
        for token in fills_note[len("fills "):].split(","):
            token = param_name(token.strip())
            match = [n for n, _ in named if n == token or n.lower().startswith(token.lower())
                     or n.lower().endswith(token.lower())]
            if len(match) != 1:
                sys.exit(f"cannot map fill '{token}' in: {cell}")
            fills.append(match[0])
    return named, fills


def resolve(rows, open_texts):
    accessor_uses = Counter(r.accessor_cell for r in rows if r.accessor_cell.startswith("`"))
    for r in rows:
        text = unquote(r.text_cell)
        if text is not None:
            r.english = text
        elif r.key in open_texts:
            r.english = open_texts[r.key]
        elif accessor_uses.get(r.accessor_cell, 0) > 1:
            r.english = None  # the dispatcher's caller passes the English text
        else:
            sys.exit(f"no English text for {r.key}: {r.text_cell}")
        cell = r.accessor_cell
        if cell.startswith("`"):
            r.accessor = None if accessor_uses[cell] > 1 else cell.strip("`")
        else:
            # Empty, or a key the views look up directly: it gets an accessor of the default name too.
            r.accessor = default_accessor(r.key)
        r.params, r.fills = parse_arguments(r.args_cell)
    names = Counter(r.accessor for r in rows if r.accessor)
    dupes = [n for n, c in names.items() if c > 1]
    if dupes:
        sys.exit(f"accessor names used twice: {dupes}")
    keys = Counter(r.key for r in rows)
    if any(c > 1 for c in keys.values()):
        sys.exit("duplicate keys: " + ", ".join(k for k, c in keys.items() if c > 1))
    unused = set(open_texts) - {r.key for r in rows}
    if unused:
        sys.exit(f"open_texts.json names unknown keys: {sorted(unused)}")


def check_counts(rows, counts):
    found = Counter(r.namespace for r in rows)
    problems = []
    for namespace, expected in counts.items():
        if found.get(namespace, 0) != expected:
            problems.append(f"{namespace or '(top level)'}: {found.get(namespace, 0)} found, {expected} listed")
    for namespace in found:
        if namespace not in counts:
            problems.append(f"{namespace}: not in the count table")
    total = sum(counts.values())
    if len(rows) != total:
        problems.append(f"{len(rows)} keys found, {total} listed")
    if problems:
        sys.exit("count check failed:\n  " + "\n  ".join(problems))


def english_json(rows):
    root = OrderedDict()
    for r in rows:
        parts = r.key.split(".")
        node = root
        for p in parts[:-1]:
            node = node.setdefault(p, OrderedDict())
        node[parts[-1]] = r.english if r.english is not None else ""
    return json.dumps(root, ensure_ascii=False, indent=2) + "\n"


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


GENERATED_NOTE = ("// Generated by tools/strings/generate_app_strings.py from the text tables; edit the tables\n"
                  "// (or tools/strings/open_texts.json) and re-run it instead of editing this file.\n")


def accessor_signature(r):
    params = ", ".join(("std::int64_t " if is_int else "std::string_view ") + n for n, is_int in r.params)
    return f"std::string {r.accessor}({params})"


def header(rows):
    out = [GENERATED_NOTE, "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n#include <span>\n#include <string>\n#include <string_view>\n\n",
           "namespace kestrune {\n\n",
           "// One key of the catalogue with the English text the program carries for it.\n",
           "struct AppStringEntry {\n",
           "  std::string_view key;\n",
           "  std::string_view english;  // empty when callerFallback\n",
           "  bool callerFallback;       // the English text is passed in by the caller (theme texts)\n",
           "  int placeholders;          // number of \"{}\" in english\n",
           "};\n\n",
           f"inline constexpr std::size_t kAppStringCount = {len(rows)};\n\n",
           "// Every key, in table order.\n",
           "std::span<const AppStringEntry> appStringEntries();\n\n",
           "// One static accessor per key that is not reached only through a dispatcher.\n",
           "class AppStringAccessors {\n public:\n"]
    current = None
    for r in rows:
        if not r.accessor:
            continue
        if r.namespace != current:
            current = r.namespace
            out.append(f"  // {current or 'top level'}\n")
        out.append(f"  static {accessor_signature(r)};\n")
    out.append("\n protected:\n  AppStringAccessors() = default;\n};\n\n}  // namespace kestrune\n")
    return "".join(out)


def source(rows):
    out = [GENERATED_NOTE, '#include "core/src/localization/app_string_accessors.h"\n\n',
           '#include "core/src/localization/string_catalogue.h"\n\n',
           "#include <array>\n\n",
           "namespace kestrune {\n\nnamespace {\n\n",
           f"constexpr std::array<AppStringEntry, {len(rows)}> kEntries{{{{\n"]
    for r in rows:
        english = cpp_string(r.english) if r.english is not None else '""'
        caller = "false" if r.english is not None else "true"
        out.append(f"    {{{cpp_string(r.key)}, {english}, {caller}, {r.placeholders}}},\n")
    out.append("}};\n\n}  // namespace\n\n")
    out.append("std::span<const AppStringEntry> appStringEntries() { return kEntries; }\n")
    for r in rows:
        if not r.accessor:
            continue
        kinds = dict(r.params)
        args = ", ".join(f"std::to_string({n})" if kinds[n] else f"std::string({n})" for n in r.fills)
        call = f"lookupText({cpp_string(r.key)}, {cpp_string(r.english)}"
        call += f", {{{args}}})" if args else ")"
        out.append(f"\nstd::string AppStringAccessors::{accessor_signature(r)[len('std::string '):]} {{\n"
                   f"  return {call};\n}}\n")
    out.append("\n}  // namespace kestrune\n")
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tables", help="markdown file holding the text tables")
    parser.add_argument("--repo", default=os.path.normpath(os.path.join(HERE, "..", "..")))
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    opts = parser.parse_args()

    with open(os.path.join(HERE, "open_texts.json"), encoding="utf-8") as f:
        open_texts = json.load(f)
    rows, counts = read_tables(opts.tables)
    if not counts:
        sys.exit("no namespace count table found")
    resolve(rows, open_texts)
    check_counts(rows, counts)
    with open(os.path.join(HERE, "program_texts.json"), encoding="utf-8") as f:
        program_texts = json.load(f)
    # "mends": true rewords a key of the tables (its arguments stay); the others are new keys.
    mends = {key: spec for key, spec in program_texts.items() if spec.get("mends")}
    extra = [Row(key, "", spec.get("args", ""), '"' + spec["text"] + '"')
             for key, spec in program_texts.items() if key not in mends]
    resolve(extra, {})
    known = {r.key: r for r in rows}
    clashes = [r.key for r in extra if r.key in known]
    if clashes:
        sys.exit(f"program_texts.json repeats keys of the tables: {clashes}")
    for key, spec in mends.items():
        row = known.get(key)
        if row is None or row.english is None:
            sys.exit(f"program_texts.json mends a key without a table text: {key}")
        if spec["text"].count("{}") != row.placeholders:
            sys.exit(f"program_texts.json changes the placeholders of {key}")
        row.english = spec["text"]
    rows += extra

    outputs = {
        "assets/translations/en.json": english_json(rows),
        "core/src/localization/app_string_accessors.h": header(rows),
        "core/src/localization/app_string_accessors.cpp": source(rows),
    }
    stale = []
    for rel, text in outputs.items():
        path = os.path.join(opts.repo, rel)
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old == text:
            continue
        stale.append(rel)
        if not opts.check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    with_placeholders = sum(1 for r in rows if r.placeholders)
    accessors = sum(1 for r in rows if r.accessor)
    mismatched = [r.key for r in rows if r.accessor and len(r.fills) != r.placeholders]
    print(f"{len(rows)} keys in {len([n for n in counts if n])} namespaces + {counts.get('', 0)} top-level; "
          f"{with_placeholders} texts with placeholders; {accessors} accessors; "
          f"{sum(1 for r in rows if r.english is None)} caller-supplied; open texts: {', '.join(open_texts)}")
    if mismatched:
        print("arguments differ from placeholders (intended by the tables): " + ", ".join(mismatched))
    if opts.check:
        if stale:
            print("out of date: " + ", ".join(stale))
            return 1
        print("generated files are up to date")
    else:
        print("written: " + (", ".join(stale) if stale else "nothing changed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

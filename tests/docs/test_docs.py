#!/usr/bin/env python3
"""The README against the code, and the links between the README and docs/.

- Every option that src/args.cpp takes has a row in the README's options table, and every row
  there names an option it takes.
- Every file the program writes in its program folder has a row in the README's files table:
  each name the sources join to the program folder (g_base), the names a save moves a file
  aside to, and the name a save's new file has while it is written.
- Every relative link in README.md, docs/ and gen/README.md leads to a file, and its #anchor
  to a heading there.

Run: test_docs.py [project folder]
"""

import re
import sys
import unittest
from pathlib import Path

TOP = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])

OPTIONS_HEADING = "Options"
FILES_HEADING = "Files in the program folder"


def section(markdown, heading):
    """The lines under a heading (any level) up to the next heading of that level or above."""
    lines = markdown.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"(#+) (.*)", line)
        if m and m.group(2).strip() == heading:
            level = len(m.group(1))
            out = []
            for rest in lines[i + 1:]:
                h = re.match(r"(#+) ", rest)
                if h and len(h.group(1)) <= level:
                    break
                out.append(rest)
            return out
    return None


def first_cells(lines):
    """The first cell of each body row of the tables in lines."""
    cells = []
    for line in lines:
        if not line.startswith("|") or re.match(r"\|\s*:?-{3,}", line):
            continue
        cells.append(line.split("|")[1])
    return cells[1:] if cells else cells  # the header row


def code_words(cell):
    return re.findall(r"`([^`]+)`", cell)


def table_options(readme):
    rows = section(readme, OPTIONS_HEADING)
    if rows is None:
        return None
    return {w for cell in first_cells(rows) for w in code_words(cell) if w.startswith("--")}


def table_files(readme):
    rows = section(readme, FILES_HEADING)
    if rows is None:
        return None
    return {w.rstrip("/") for cell in first_cells(rows) for w in code_words(cell)}


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def code_options(top):
    args = without_comments((top / "src/args.cpp").read_text())
    return set(re.findall(r'strcmp\(\s*w\s*,\s*"(--[^"]+)"\s*\)', args))


# Uses of the program folder that name no file: its declaration and definition, and where
# start-up sets it.
FOLDER_ITSELF = [
    re.compile(r"extern char g_base\[\d+\];"),
    re.compile(r"^char g_base\[\d+\];", re.M),
    re.compile(r"snprintf\(g_base, sizeof g_base,"),
]
JOINED = re.compile(r'std::string\(g_base\)\s*\+\s*(?:"([^"]*)"|([A-Za-z_]\w*))')


def code_files(top):
    """The names the sources write in the program folder, and the places the check cannot read."""
    names, unread = [], []
    for path in sorted((top / "src").rglob("*.[ch]*")):
        text = without_comments(path.read_text())
        rest = text
        for pattern in FOLDER_ITSELF:
            rest = pattern.sub("", rest)
        for m in JOINED.finditer(text):
            literal, ident = m.group(1), m.group(2)
            if ident:
                d = re.search(r"\b%s\s*(?:\[\])?\s*=\s*\"([^\"]*)\"" % re.escape(ident), text)
                literal = d.group(1) if d else None
            if literal is None:
                unread.append("%s: std::string(g_base) + %s" % (path.relative_to(top), ident))
                continue
            first = literal.split("/")[0]
            if first and first != ".." and first not in names:  # "..": the image is only read there
                names.append(first)
        rest = JOINED.sub("", rest)
        for line in rest.splitlines():
            if "g_base" in line:
                unread.append("%s: %s" % (path.relative_to(top), line.strip()))
    files = without_comments((top / "src/platform/files.cpp").read_text())
    # What keepAside moves a file to: its name and a suffix (".bad"), a number after it when taken.
    suffixes = re.findall(r'keepAside\(\s*\w+\s*,\s*"([^"]+)"\s*[,)]', files)
    kept = set()
    for path in sorted((top / "src").rglob("*.cpp")):
        text = without_comments(path.read_text())
        # saveKeepingAside(path, ...) with path = a function that returns a name in the folder.
        for var in re.findall(r"saveKeepingAside\(\s*(\w+)\s*,", text):
            if path.name == "files.cpp" and var == "path":
                continue  # saveKeepingAside's own body
            func = re.search(r"\b%s\s*=\s*(\w+)\(\)" % re.escape(var), text)
            name = func and re.search(r"\b%s\(\)\s*\{\s*return\s+std::string\(g_base\)\s*\+\s*\"([^\"]+)\"" %
                                      re.escape(func.group(1)), text)
            if name:
                kept.add(name.group(1))
            else:
                unread.append("%s: saveKeepingAside(%s, ...)" % (path.relative_to(top), var))
    # A save's new file: a dot, the file's name, a marker and six letters or digits.
    markers = re.findall(r'"\."\s*\+\s*name\s*\+\s*"([^"]+)"', files)
    if not suffixes:
        unread.append("src/platform/files.cpp: no keepAside(path, \"SUFFIX\") call found")
    if not markers:
        unread.append("src/platform/files.cpp: no name of a save's new file (\".\" + name + \"MARKER\") found")
    return names, [k + s for k in sorted(kept) for s in suffixes], markers, unread


def missing_options(readme, top):
    """Options of args.cpp without a row, and rows of no option."""
    table = table_options(readme)
    if table is None:
        return ["no table under the heading \"%s\"" % OPTIONS_HEADING], []
    code = code_options(top)
    return sorted(code - table), sorted(table - code)


def missing_files(readme, top):
    table = table_files(readme)
    if table is None:
        return ["no table under the heading \"%s\"" % FILES_HEADING]
    names, kept, markers, unread = code_files(top)
    missing = sorted(n for n in names + kept if n not in table)
    missing += ["a save's new file .NAME%sXXXXXX" % m for m in markers if not any(m in w for w in table)]
    return missing + ["cannot be read: " + u for u in unread]


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r"`", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(markdown):
    seen, out = {}, set()
    fenced = False
    for line in markdown.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        m = None if fenced else re.match(r"#+ (.*)", line)
        if not m:
            continue
        s = slug(m.group(1))
        n = seen.get(s, 0)
        seen[s] = n + 1
        out.add(s if n == 0 else "%s-%d" % (s, n))
    return out


def broken_links(page, top):
    text = page.read_text()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        dest = (page.parent / path).resolve() if path else page
        where = "%s: (%s)" % (page.relative_to(top), target)
        if not dest.exists():
            broken.append(where + " leads to no file")
        elif anchor and dest.suffix == ".md" and anchor not in anchors(dest.read_text()):
            broken.append(where + " names no heading there")
    return broken


class OptionsTable(unittest.TestCase):
    def test_every_option_has_a_row_and_every_row_an_option(self):
        readme = (TOP / "README.md").read_text()
        missing, stale = missing_options(readme, TOP)
        self.assertEqual(missing, [], "options of src/args.cpp missing from the README's options table")
        self.assertEqual(stale, [], "rows of the README's options table that src/args.cpp does not take")

    def test_a_removed_row_is_named(self):
        readme = (TOP / "README.md").read_text()
        cut = "\n".join(l for l in readme.splitlines() if not l.startswith("| `--delay`"))
        before = set(missing_options(readme, TOP)[0])
        self.assertEqual(set(missing_options(cut, TOP)[0]) - before, {"--delay"})


class FilesTable(unittest.TestCase):
    def test_every_file_written_in_the_program_folder_has_a_row(self):
        readme = (TOP / "README.md").read_text()
        self.assertEqual(missing_files(readme, TOP), [], "files missing from the README's files table")

    def test_a_removed_row_is_named(self):
        readme = (TOP / "README.md").read_text()
        before = set(missing_files(readme, TOP))
        for row, named in [("| `vxrs.log`", "vxrs.log"), ("| `vxrs.srm.bad`", "vxrs.srm.bad"),
                           ("| `.settings.ini", "a save's new file .NAME.vxrs-tmp-XXXXXX")]:
            cut = "\n".join(l for l in readme.splitlines() if not l.startswith(row))
            self.assertNotEqual(cut, readme, row)
            self.assertEqual(set(missing_files(cut, TOP)) - before, {named})


class Links(unittest.TestCase):
    def test_every_link_leads_somewhere(self):
        pages = [TOP / "README.md", TOP / "gen/README.md"] + sorted((TOP / "docs").glob("*.md"))
        broken = [b for p in pages for b in broken_links(p, TOP)]
        self.assertEqual(broken, [])

    def test_every_manual_page_is_linked_from_the_readme(self):
        readme = (TOP / "README.md").read_text()
        unlinked = [p.name for p in sorted((TOP / "docs").glob("*.md")) if "docs/" + p.name not in readme]
        self.assertEqual(unlinked, [])


class SetUp(unittest.TestCase):
    def test_the_two_set_up_commands_come_first(self):
        readme = (TOP / "README.md").read_text()
        commands = re.findall(r"^```[^\n]*\n(.*?)^```", readme, flags=re.S | re.M)
        self.assertEqual([c.strip() for c in commands[:2]], ["./run.sh", "./test.sh"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The README against the code, the links between the README and docs/, and their commands.

- Every option that src/args.cpp takes has a row in the README's options table, and every row
  there names an option it takes.
- Every file the program writes in its program folder has a row in the README's files table:
  each name the sources join to the program folder (g_base), the names a save moves a file
  aside to, and the name a save's new file has while it is written.
- Every relative link in README.md, docs/ and gen/README.md leads to a file, and its #anchor
  to a heading there.
- Every command of the command blocks of README.md and docs/ names a program there is, with
  options, settings, targets, tests, families and files that are; with a build folder, the
  cheap ones run.

Run: test_docs.py [project folder [build folder]]
"""

import ast
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

TOP = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
BUILD = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None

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


# ---------------------------------------------------------------------------------------------
# Command blocks

# The system's commands the blocks may use (Debian's base system, and what tools/deps.sh installs).
SYSTEM = {"cmake", "ctest", "mkdir", "cd"}
# Variables a command may be given in front of it.
ENVIRONMENT = {"CC", "CXX"}


def manual_pages(top):
    return [top / "README.md"] + sorted((top / "docs").glob("*.md"))


def command_blocks(markdown):
    """The fenced blocks without a language or of the shell."""
    return [b for lang, b in re.findall(r"^```([^\n]*)\n(.*?)^```", markdown, flags=re.S | re.M)
            if lang.strip() in ("", "sh", "bash")]


def commands(block):
    """The commands of a block: lines joined at a trailing backslash, comments dropped, split at
    && and ;, the parentheses of a subshell dropped; each a list of words."""
    out = []
    for line in block.replace("\\\n", " ").splitlines():
        words = shlex.split(line, comments=True)
        part = []
        for w in words + [";"]:
            w = w.strip("()") if w not in ("(", ")") else ""
            if w in ("&&", ";", "") or w.endswith(";"):
                if w.endswith(";") and w != ";":
                    part.append(w[:-1])
                if part:
                    out.append(part)
                part = []
            else:
                part.append(w)
    return out


def cmake_files(top):
    return [p for p in sorted(top.rglob("CMakeLists.txt")) if not any(x.startswith("build") for x in p.relative_to(top).parts)]


def build_outputs(top):
    """Every program the build makes, as its path in a build folder (tools/testimage/vxtestimage)."""
    out = set()
    for path in cmake_files(top):
        text = without_cmake_comments(path.read_text())
        folder = path.parent.relative_to(top)
        for name in re.findall(r"add_executable\(\s*([\w-]+)", text):
            file = name
            m = re.search(r"set_target_properties\(\s*%s\s+PROPERTIES\s+OUTPUT_NAME\s+([\w-]+)" % re.escape(name), text)
            if m:
                file = m.group(1)
            top_dir = re.search(r"set_target_properties\(\s*%s\s+PROPERTIES\s+RUNTIME_OUTPUT_DIRECTORY\s+\$\{PROJECT_BINARY_DIR\}"
                                % re.escape(name), text)
            out.add(file if top_dir else str(folder / file))
    return out


def without_cmake_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def cmake_targets(top):
    names = set()
    for path in cmake_files(top):
        names |= set(re.findall(r"add_(?:executable|library|custom_target)\(\s*([\w-]+)", without_cmake_comments(path.read_text())))
    return names


def cmake_settings(top):
    names = set()
    for path in cmake_files(top) + sorted((top / "cmake").glob("*.cmake")):
        text = without_cmake_comments(path.read_text())
        names |= set(re.findall(r"option\(\s*(\w+)", text))
        names |= set(re.findall(r"set\(\s*(\w+)\s[^)]*\bCACHE\b", text))
    return names


def test_names(top):
    """The suite's test names: Suite.Name of the gtest tests, and those of add_test."""
    names = set()
    for path in sorted((top / "tests").rglob("*.cpp")):
        names |= {"%s.%s" % m for m in re.findall(r"^TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", path.read_text(), flags=re.M)}
    for path in cmake_files(top):
        names |= set(re.findall(r"add_test\(\s*NAME\s+([\w-]+)", path.read_text()))
    return names


OPTION = re.compile(r"--[a-z][\w-]*$")


def python_options(text):
    """The options a Python script parses: the names given to add_argument, and the words an
    argument is compared with (arg == "--x", arg in ("--x", ...))."""
    found = set()
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "add_argument":
            found |= {a.value for a in node.args if isinstance(a, ast.Constant) and isinstance(a.value, str)}
        elif isinstance(node, ast.Compare):
            for side in [node.left] + node.comparators:
                items = side.elts if isinstance(side, (ast.Tuple, ast.List, ast.Set)) else [side]
                found |= {i.value for i in items if isinstance(i, ast.Constant) and isinstance(i.value, str)}
    return {w for w in found if OPTION.match(w)}


def shell_words(text):
    """A shell script's words, comments dropped, quotes taken off, and ( ) | ; & < > apart; a
    line that cannot be split alone (a quote that goes on over lines) is dropped."""
    def split(t):
        lex = shlex.shlex(t, posix=True, punctuation_chars=True)
        lex.whitespace_split = True
        return list(lex)
    try:
        return split(text)
    except ValueError:
        words = []
        for line in text.splitlines():
            try:
                words += split(line)
            except ValueError:
                pass
        return words


def shell_options(text):
    """The options a shell script parses: the patterns of a case arm (--x) or --x|--y)), and the
    words a test compares with ([ "$1" = --x ])."""
    words = shell_words(text)
    found = set()
    for i, w in enumerate(words):
        if not OPTION.match(w):
            continue
        after = words[i + 1] if i + 1 < len(words) else ""
        before = words[i - 1] if i else ""
        if after.startswith(")") or after == "|" or after in ("=", "==", "!=") or before in ("=", "==", "!="):
            found.add(w)
    return found


def script_options(path):
    """The options a script takes: those its code parses (a name only mentioned, in a comment, a
    message or another program's command, is none)."""
    text = path.read_text()
    first = text.split("\n", 1)[0]
    if path.suffix == ".py" or (first.startswith("#!") and "python" in first):
        return python_options(text)
    if path.suffix == ".sh" or (first.startswith("#!") and re.search(r"\b(ba)?sh\b", first)):
        return shell_options(text)
    return set()


def check_cmake(words, top, where):
    """cmake's words: -D settings that are the project's or CMake's, --target names that are targets,
    and a folder configured with Ninja, the generator of the project's scripts."""
    errors = []
    settings, targets = cmake_settings(top), cmake_targets(top)
    it = iter(range(len(words)))
    for i in it:
        w = words[i]
        if w.startswith("-D"):
            name = w[2:].split("=")[0].split(":")[0]
            if name not in settings and not name.startswith("CMAKE_"):
                errors.append("%s: %s is no build setting" % (where, name))
        elif w == "--target":
            for t in words[i + 1:]:
                if t.startswith("-"):
                    break
                if t not in targets:
                    errors.append("%s: %s is no target" % (where, t))
        elif w == "-G" and i + 1 < len(words) and words[i + 1] != "Ninja":
            errors.append("%s: the generator is Ninja, not %s" % (where, words[i + 1]))
    # A folder configured with another generator stops tools/build.sh, and so ./run.sh and ./test.sh.
    if "-B" in words and "-G" not in words:
        errors.append("%s: configures without -G Ninja" % where)
    return errors


def check_command(words, top, where):
    """What is wrong with one command, as lines."""
    errors = []
    while words and re.match(r"[A-Za-z_]\w*=", words[0]):
        name = words.pop(0).split("=")[0]
        if name not in ENVIRONMENT:
            errors.append("%s: %s is no variable a command here takes" % (where, name))
    if not words:
        return errors
    program, args = words[0], words[1:]
    options = [a.split("=")[0] for a in args if a.startswith("--")]
    program_options = code_options(top)
    if program in SYSTEM:
        if program == "cmake":
            errors += check_cmake(args, top, where)
        elif program == "ctest" and "-R" in args:
            pattern = args[args.index("-R") + 1]
            if not any(re.search(pattern, n) for n in test_names(top)):
                errors.append("%s: ctest -R %s selects no test" % (where, pattern))
    elif re.match(r"build[\w-]*/", program):
        made = program.split("/", 1)[1]
        if made not in build_outputs(top):
            errors.append("%s: the build makes no %s" % (where, made))
        elif made == "vxrs":
            errors += ["%s: vxrs takes no %s" % (where, o) for o in options if o not in program_options]
    elif (top / program).is_file():
        path = top / program
        if not os.access(path, os.X_OK):
            errors.append("%s: %s is not executable" % (where, program))
        if program in ("./run.sh",):
            errors += ["%s: vxrs takes no %s" % (where, o) for o in options if o not in program_options]
        elif program in ("./test.sh", "tools/build.sh"):
            errors += check_cmake(args, top, where)
        else:
            known = script_options(path)
            errors += ["%s: %s takes no %s" % (where, program, o) for o in options if o not in known]
        if program == "tools/faultplant.py":
            families = (top / "tools/faultplant_families.txt").read_text()
            for i, a in enumerate(args[:-1]):
                value = args[i + 1]
                if a == "--family" and value != "all" and not re.search(r"^%s\s" % re.escape(value), families, flags=re.M):
                    errors.append("%s: no fault-planting family %s" % (where, value))
                if a == "--file" and not (top / "gen/listings" / value).is_file():
                    errors.append("%s: no listing file %s" % (where, value))
    else:
        errors.append("%s: no program %s (not a file of the project, nor made by the build, nor one of %s)"
                      % (where, program, ", ".join(sorted(SYSTEM))))
    return errors


def command_errors(pages, top):
    errors = []
    for page in pages:
        for block in command_blocks(page.read_text()):
            for words in commands(block):
                errors += check_command(list(words), top, "%s: %s" % (page.relative_to(top), " ".join(words)))
    return errors


class CommandBlocks(unittest.TestCase):
    def test_every_command_names_what_there_is(self):
        self.assertEqual(command_errors(manual_pages(TOP), TOP), [])

    def test_a_spoiled_command_is_named(self):
        readme = (TOP / "README.md").read_text()
        rows = [
            ("build/vxrs --bot", "build/vxrs --bto", "vxrs takes no --bto"),
            ("build/tools/testimage/vxtestimage build", "build/tools/vxtestimage build", "the build makes no tools/vxtestimage"),
            ("tools/build.sh build -DVX_ROM_CRC32", "tools/build.sh build -DVX_ROM_CRC", "VX_ROM_CRC is no build setting"),
            ("--target fuzz_snapshot", "--target fuzz_snapshots", "fuzz_snapshots is no target"),
            ("tools/build.sh build -DVX_ROM_CRC32", "cmake -B build -DVX_ROM_CRC32", "configures without -G Ninja"),
            ("ctest -R FuzzSeeds", "ctest -R FuzzSeedz", "selects no test"),
            ("tools/romcrc.sh", "tools/romcrc", "no program tools/romcrc"),
            ("--family main-loop", "--family main-loops", "no fault-planting family main-loops"),
            ("--file bank_80/boot.lst", "--file bank_80/boots.lst", "no listing file bank_80/boots.lst"),
            ("faultplant.py --plan", "faultplant.py --plans", "tools/faultplant.py takes no --plans"),
            # Named in faultplant.py only as vxgen's option, in a docstring and vxgen's command.
            ("faultplant.py --plan", "faultplant.py --insns", "tools/faultplant.py takes no --insns"),
        ]
        for good, bad, named in rows:
            with self.subTest(bad):
                self.assertIn(good, readme)
                errors = [e for block in command_blocks(readme.replace(good, bad, 1)) for words in commands(block)
                          for e in check_command(list(words), TOP, " ".join(words))]
                self.assertTrue(any(named in e for e in errors), (bad, errors))

    def test_a_script_takes_only_the_options_it_parses(self):
        """A name in a comment, a message, a docstring or another program's command is no option."""
        scripts = [
            ("tool.py", "#!/usr/bin/env python3\n"
                        "# --quiet: not yet\n"
                        "\"\"\"Runs vxgen --insns.\"\"\"\n"
                        "import argparse, subprocess, sys\n"
                        "ap = argparse.ArgumentParser()\n"
                        "ap.add_argument('-n', '--lines', help='see --verbose')\n"
                        "if sys.argv[1] in ('--plain', 'x'):\n"
                        "    subprocess.run(['vxgen', '--root', '.'])\n"
                        "print('--help-all is elsewhere')\n",
             {"--lines", "--plain"}),
            ("tool.sh", "#!/usr/bin/env bash\n"
                        "# --quiet: not yet\n"
                        "case \"$1\" in\n"
                        "  --replace|\"--force\") r=1 ;;\n"
                        "  *) echo \"usage: tool.sh [--replace] (or --verbose)\" ;;\n"
                        "esac\n"
                        "[ \"${2:-}\" = --dry ] && d=1\n"
                        "echo 'it's --later'\n"
                        "cmake --build \"$dir\" --target all\n",
             {"--replace", "--force", "--dry"}),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, text, taken in scripts:
                with self.subTest(name):
                    path = Path(tmp) / name
                    path.write_text(text)
                    self.assertEqual(script_options(path), taken)

    @unittest.skipUnless(BUILD, "no build folder given")
    def test_romcrc_prints_both_crcs(self):
        data = bytes((i * 7 + 3) & 0xFF for i in range(4194816))
        with tempfile.TemporaryDirectory() as tmp:
            image = Path(tmp) / "Vexaris (USA).sfc"
            image.write_bytes(data)
            out = subprocess.run([str(TOP / "tools/romcrc.sh"), str(image)], capture_output=True, text=True, check=True).stdout
        self.assertIn("whole file (4194816 bytes):           %08X\n" % zlib.crc32(data), out)
        self.assertIn("without a 512-byte copier header: %08X\n" % zlib.crc32(data[512:]), out)

    @unittest.skipUnless(BUILD, "no build folder given")
    def test_the_test_image_block_runs(self):
        """The block of "Trying it without the game", in a program folder of its own."""
        readme = (TOP / "README.md").read_text()
        block = next(b for b in command_blocks(readme) if "vxtestimage" in b)
        run = [w for w in commands(block) if w[0] != "cmake"]
        self.assertEqual([w[0] for w in run], ["build/tools/testimage/vxtestimage", "build/vxrs"])
        bench = re.search(r"or: (build/vxrs --bench \d+)", block)
        self.assertTrue(bench, block)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            shutil.copy2(BUILD / "vxrs", folder / "vxrs")
            made = subprocess.run([str(BUILD / run[0][0].split("/", 1)[1])] + [tmp if a == "build" else a for a in run[0][1:]],
                                  capture_output=True, text=True, env=env)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertIn("wrote %s/Vexaris (USA).sfc" % tmp, made.stdout)
            words = bench.group(1).split()
            played = subprocess.run([str(folder / "vxrs")] + words[1:], capture_output=True, text=True, env=env, cwd="/")
            self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
            self.assertIn("%s frames in" % words[-1], played.stdout)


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

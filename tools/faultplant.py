#!/usr/bin/env python3
"""Plants one-instruction faults in a copy of the listings and counts how many of them the
game-code tests catch. The differential test runs the listing's own bytes on both sides, so
only tests that compare with a model can see a transcription fault; this measures where
they do.

    tools/faultplant.py                          # every family of tools/faultplant_families.txt
    tools/faultplant.py --family main-loop --family event-stack -n 50
    tools/faultplant.py --file bank_80/boot.lst --page '$84:9C00' --routine main_loop
    tools/faultplant.py --plan ...               # the sample and its faults only, no builds
    tools/faultplant.py --coverage ...           # lines run and held per listing file, no faults

A seeded sample of N lines per selection (family, file, page, routine or range; the same seed
picks the same lines again, also after unrelated listing edits) gets one fault per line,
chosen by the instruction: a conditional branch inverted, a data immediate's operation
changed to a sibling of the same length (its value is cartridge data, so changing the value
would not be a fault), an implied operation swapped (INX/DEX, TAX/TAY, CLC/SEC ...), a
memory operand moved by 2 (stores included), a jump or call target moved to the target's next
instruction, a fixed operand changed (the carry bit of a REP/SEP, BIT mask, PEA word, block-move
bank). Lines without such a fault count as "no fault". The generator checks every planted
listing; one it rejects counts apart.

A REP/SEP's carry bit is a fault only where the carry can be read: a walk from the instruction
follows branches, direct jumps and direct calls (back to the caller when the callee's pushes and
pulls match) through the listed code. No fault when every path sets the carry first; when no
followed path reads it but one leaves the walk (a return to a caller it did not see call, an
indirect jump, code not listed, a callee that moves its return address), the fault is planted
and tested as the kind "carry past a return", counted beside the rate ("past return", "past
caught") and not in it: whether some caller reads that carry is not known.

The scratch folder (--work, default build/faultplant) holds the copy of the listings and one
build per worker, configured with -DVX_LISTINGS_DIR=<its copy>; a fault rebuilds only its
page, the tables, the skeleton and the tests that run it. A coverage pass runs every game-code
test binary (those linking game_machine) once with VX_TEST_ENTRY_LOG set, which makes each
machine pair log the ROM addresses its interpreted machine executed; a fault is then tested
only by the tests that execute its address ("not covered" when none does). "Caught": some
covering test fails, crashes or runs out of --timeout. Not run by CI or ctest.
"""
import argparse
import concurrent.futures as cf
import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FAMILIES = ROOT / "tools" / "faultplant_families.txt"

# ---------------------------------------------------------------- the listings' instructions


class Insn:
    __slots__ = ("file", "line", "adr", "len", "modes", "flags", "text", "index")

    def __init__(self, file, line, adr, length, modes, flags, text, index):
        self.file, self.line, self.adr, self.len = file, line, adr, length
        self.modes, self.flags, self.text, self.index = modes, flags, text, index

    @property
    def mn(self):
        return self.text[:3]

    @property
    def opnd(self):
        return self.text[4:]


class Listings:
    """The instructions and names of a listing folder, as vxgen --insns writes them."""

    def __init__(self, dump):
        self.insns, self.symbols = [], {}
        for row in dump.splitlines():
            if row.startswith("I "):
                _, loc, adr, length, modes, flags, text = row.split(" ", 6)
                f, ln = loc.rsplit(":", 1)
                self.insns.append(Insn(f, int(ln), int(adr[1:], 16), int(length), int(modes), int(flags), text,
                                       len(self.insns)))
            elif row.startswith("S "):
                _, name, adr, width, loc, implicit = row.split(" ")
                self.symbols[name] = (int(adr[1:], 16), int(width), implicit == "1")
        self.by_adr, self.at = {}, {}  # address -> its first instruction, all of them
        for i in self.insns:
            self.by_adr.setdefault(i.adr, i)
            self.at.setdefault(i.adr, []).append(i)
        self.lines = {}  # (file, line) -> instructions in order
        for i in self.insns:
            self.lines.setdefault((i.file, i.line), []).append(i)


def list_files(folder):
    return sorted(str(p) for p in Path(folder).rglob("*") if p.suffix in (".lst", ".sym") and p.is_file())


def run_vxgen(vxgen, folder, out):
    """Checks the listings of folder; True and the instruction list in out when they pass."""
    r = subprocess.run([str(vxgen), "--root", str(folder), "--insns", str(out)] + list_files(folder),
                       capture_output=True, text=True)
    return r.returncode == 0, r.stderr


# ---------------------------------------------------------------- listing line syntax

MARK = re.compile(r"^(m[0-3][0-3,\- m]*!?|overlap|untranslated|noreturn|interpreted|next\s+m[0-3])$")
NAME = re.compile(r"[A-Za-z_][\w.]*")


def split_code(raw):
    """(code, tail): what precedes the comment or note, and the comment or note."""
    c = raw.find("//")
    code = raw if c < 0 else raw[:c]
    q = code.find("??")
    if q >= 0:
        code = code[:q]
    return code, raw[len(code):]


def split_prefix(code):
    """(prefix, body): the step number, address and labels, then the instruction segments."""
    i = 0
    m = re.match(r"\s*\d+\.(\s+|$)", code)
    if m:
        i = m.end()
    while True:
        m = re.compile(r"\s*(\$(?:[0-9A-Fa-f]{2}:)?[0-9A-Fa-f]{3,4}|[A-Za-z_][\w.]*):(?=\s|$)").match(code, i)
        if not m:
            break
        i = m.end()
    return code[:i], code[i:]


def operand_group(before, c):
    return bool(re.match(r"^[A-Za-z]{3}(\.[bwlBWL])?$", before)) and bool(
        re.match(r"^[A-Za-z_][\w.]*\s*([+-]\s*\$[0-9A-Fa-f]+)?\s*(,\s*[XxSs])?$", c))


def split_groups(seg):
    """(body, marks, dropped): the instruction text, its marks (modes, overlap, ...) and the
    other parenthesised groups (name checks, pushes, remarks)."""
    out, marks, dropped, i = "", [], [], 0
    while i < len(seg):
        if seg[i] == "(":
            j = seg.find(")", i)
            if j < 0:
                out += seg[i:]
                break
            c = seg[i + 1:j].strip()
            group = seg[i:j + 1]
            if MARK.match(c):
                marks.append(group)
            elif c.upper().startswith("PEA #$"):
                dropped.append(group)
            elif operand_group(out.strip(), c):
                out += group
            elif c and (c[0].isalpha() or c[0] in "_`"):
                dropped.append(group)
            else:
                out += group
            i = j + 1
        else:
            out += seg[i]
            i += 1
    body = out.replace("`", "").strip()
    if len(body) > 1 and body.endswith(".") and body[-2] != ".":
        body = body[:-1].rstrip()
    return body, marks, dropped


def expansion(body):
    """The instructions a segment stands for, as mnemonics (None: a plain instruction)."""
    u = body.upper()
    if not u:
        return []
    if u == "SLEEP":
        return ["LDA", "JSL"]
    if u == "SPAWN":
        return ["LDY", "LDA", "LDX", "JSL"]
    if u == "FAR" or u.startswith("FAR "):
        return ["PEA", "PEA", "PHA", "JSL"]
    if u in ("END", "FOREVER") or re.match(r"^[AXY]\s*=", u):
        return [None]
    return [None]


# ---------------------------------------------------------------- faults

BRANCH = {"BPL": "BMI", "BMI": "BPL", "BVC": "BVS", "BVS": "BVC", "BCC": "BCS", "BCS": "BCC", "BNE": "BEQ",
          "BEQ": "BNE"}
IMPLIED = {"INX": "DEX", "DEX": "INX", "INY": "DEY", "DEY": "INY", "TAX": "TAY", "TAY": "TAX", "TXA": "TYA",
           "TYA": "TXA", "TXY": "TYX", "TYX": "TXY", "CLC": "SEC", "SEC": "CLC", "CLI": "SEI", "SEI": "CLI",
           "PHX": "PHY", "PHY": "PHX", "PLX": "PLY", "PLY": "PLX", "PHK": "PHB", "PHB": "PHK"}
ACCUMULATOR = {"INC": "DEC", "DEC": "INC", "ASL": "LSR", "LSR": "ASL", "ROL": "ROR", "ROR": "ROL"}
# A data immediate's width follows the accumulator (m) or the index registers (x).
IMM_WIDTH = {"LDA": "m", "CMP": "m", "ADC": "m", "SBC": "m", "AND": "m", "ORA": "m", "EOR": "m", "LDX": "x",
             "LDY": "x", "CPX": "x", "CPY": "x"}
IMM_SIBLINGS = {"LDA": ["LDX", "ORA"], "LDX": ["LDY"], "LDY": ["LDX"], "CPX": ["CPY"], "CPY": ["CPX"],
                "CMP": ["CPX", "SBC"], "ADC": ["SBC"], "SBC": ["ADC"], "AND": ["ORA"], "ORA": ["AND"],
                "EOR": ["AND"]}
# Same-width stack siblings only when the accumulator and the index registers are as wide.
WIDE_PAIRS = {"PHA": "PHX", "PLA": "PLX"}
CALLS = ("JSR", "JSL", "JMP", "JML", "BRA", "BRL")


def widths_equal(a, b, modes):
    w = lambda k, m: 1 if m & (1 if k == "m" else 2) else 2
    return all(w(a, m) == w(b, m) for m in range(4) if modes & (1 << m))


def moved(num, step=2):
    """A hex operand ("12", "1234", "7E:1234") moved by step within its width."""
    if ":" in num:
        bank, off = num.split(":")
        v = int(off, 16)
        v = v + step if v + step <= 0xFFFF else v - step
        return "%s:%04X" % (bank, v)
    v, top = int(num, 16), (0xFF if len(num) == 2 else 0xFFFF)
    v = v + step if v + step <= top else v - step
    return ("%02X" if len(num) == 2 else "%04X") % v


def target_of(i, L):
    bank = i.adr & 0xFF0000
    num = i.opnd[1:]
    return int(num.replace(":", ""), 16) if ":" in num else bank | int(num, 16)


def moved_target(t, L):
    """The instruction after the target's (the call skips one), or 2 bytes on when the
    target is not listed."""
    hit = L.by_adr.get(t)
    step = hit.len if hit else 2
    return (t & 0xFF0000) | ((t + step) & 0xFFFF)


CARRY_READS = ("ADC", "SBC", "ROL", "ROR", "BCC", "BCS", "PHP", "XCE", "BRK", "COP")
CARRY_SETS = ("CLC", "SEC", "CMP", "CPX", "CPY", "ASL", "LSR", "PLP", "RTI")
PUSH = {"PHA": "m", "PHX": "x", "PHY": "x", "PHB": 1, "PHK": 1, "PHD": 2, "PEA": 2, "PEI": 2, "PER": 2}
PULL = {"PLA": "m", "PLX": "x", "PLY": "x", "PLB": 1, "PLD": 2}
PAST = "carry-past-return"  # the kind of a carry fault whose reads lie only past code not followed


def stack_bytes(j, size):
    """The bytes a push or pull of j moves: size is 1, 2, "m" or "x"; None when the width
    differs between the modes j is assembled in."""
    if size in (1, 2):
        return size
    bit = 1 if size == "m" else 2
    widths = {1 if m & bit else 2 for m in range(4) if j.modes & (1 << m)}
    return widths.pop() if len(widths) == 1 else None


def carry_fate(i, L):
    """What becomes of the carry that i leaves: ("read", where) when a followed path reads it
    before setting it; ("past", where) when no followed path does but one leaves the code the
    walk follows; ("dead", None) when every path sets it first.

    The walk follows branches, direct jumps and direct calls into listed code; a call's
    return comes back to the instruction after it when the callee's pushes and pulls match
    up to the return. It does not follow a return to a caller it did not see call (the
    caller is not known), an indirect jump or call, code that is not listed, a callee that
    moves the stack under its return address, or more than 20,000 steps."""
    past = []
    start = (i.adr & 0xFF0000) | ((i.adr + i.len) & 0xFFFF)
    seen, todo = set(), [(start, 0, ())]  # address, bytes pushed in the current callee, its callers
    while todo:
        state = todo.pop()
        if state in seen:
            continue
        seen.add(state)
        a, depth, frames = state
        if len(seen) > 20000:
            past.append("the walk's bound")
            break
        at = L.at.get(a)
        if not at:
            past.append("unlisted code at $%06X" % a)
            continue
        for j in at:
            where = "%s at $%06X" % (j.text, j.adr)
            mn, nxt = j.mn, (j.adr & 0xFF0000) | ((j.adr + j.len) & 0xFFFF)
            if mn in CARRY_READS:
                return "read", where
            if mn in CARRY_SETS or (mn in ("REP", "SEP") and int(j.opnd[2:], 16) & 1) or mn == "STP":
                continue
            direct = j.opnd.startswith("$")
            if mn in BRANCH:
                todo += [(nxt, depth, frames), (target_of(j, L), depth, frames)]
            elif mn in ("BRA", "BRL", "JMP", "JML") and direct:
                todo.append((target_of(j, L), depth, frames))
            elif mn in ("JSR", "JSL") and direct:
                if len(frames) >= 16:
                    past.append("calls nested too deep at $%06X" % j.adr)
                else:
                    todo.append((target_of(j, L), 0, frames + ((nxt, mn, depth),)))
            elif mn in ("JSR", "JSL", "JMP", "JML"):
                past.append(where)  # indirect
            elif mn in ("RTS", "RTL"):
                if not frames:
                    past.append(where)
                elif depth or (mn == "RTL") != (frames[-1][1] == "JSL"):
                    past.append("%s with the stack moved" % where)
                else:
                    ret, _, outer = frames[-1]
                    todo.append((ret, outer, frames[:-1]))
            elif frames and (mn in PUSH or mn in PULL):
                n = stack_bytes(j, PUSH.get(mn) or PULL.get(mn))
                d = None if n is None else depth + n if mn in PUSH else depth - n
                if d is None or d < 0:
                    past.append("%s under a callee's return address" % where)
                else:
                    todo.append((nxt, d, frames))
            elif frames and (mn in ("TCS", "TXS") or (mn == "STA" and ",S" in j.opnd and "(" not in j.opnd)):
                past.append("%s in a callee" % where)
            else:
                todo.append((nxt, depth, frames))
    return ("past", past[0]) if past else ("dead", None)


def plan_insn(i, L):
    """(kind, description, new canonical text, edit) for one instruction, or None. edit is
    "mnemonic" (only the mnemonic changes) or "text" (the instruction is rewritten)."""
    mn, op = i.mn, i.opnd
    if mn in BRANCH:
        return ("branch", "%s -> %s" % (mn, BRANCH[mn]), BRANCH[mn] + i.text[3:], "mnemonic")
    if op == "#imm":
        for sib in IMM_SIBLINGS.get(mn, []):
            if widths_equal(IMM_WIDTH[mn], IMM_WIDTH[sib], i.modes):
                return ("operation", "%s -> %s" % (mn, sib), sib + " #imm", "mnemonic")
        return None
    if op == "":
        sib = IMPLIED.get(mn)
        if not sib and mn in WIDE_PAIRS and widths_equal("m", "x", i.modes):
            sib = WIDE_PAIRS[mn]
        return ("operation", "%s -> %s" % (mn, sib), sib, "mnemonic") if sib else None
    if op == "A":
        sib = ACCUMULATOR.get(mn)
        return ("operation", "%s A -> %s A" % (mn, sib), sib + " A", "mnemonic") if sib else None
    if mn in ("REP", "SEP"):
        fate, where = carry_fate(i, L)
        if fate == "dead":
            return None  # the carry bit would change nothing
        v = int(op[2:], 16) ^ 0x01
        desc = "%s -> %s #$%02X" % (i.text, mn, v)
        if fate == "past":
            return (PAST, "%s (carry read only past %s)" % (desc, where), "%s #$%02X" % (mn, v), "text")
        return ("fixed", desc, "%s #$%02X" % (mn, v), "text")
    if mn == "BIT" and op.startswith("#$"):
        digits = len(op) - 2
        bits = digits * 4
        v = int(op[2:], 16)
        v = ((v << 1) | (v >> (bits - 1))) & ((1 << bits) - 1)
        new = "BIT #$%0*X" % (digits, v)
        return ("fixed", "%s -> %s" % (i.text, new), new, "text")
    if mn == "PEA":
        new = "PEA #$%04X" % ((int(op[2:], 16) + 2) & 0xFFFF)
        return ("fixed", "%s -> %s" % (i.text, new), new, "text")
    if mn in ("BRK", "COP", "WDM"):
        new = "%s #$%02X" % (mn, (int(op[2:], 16) + 1) & 0xFF)
        return ("fixed", "%s -> %s" % (i.text, new), new, "text")
    if mn in ("MVN", "MVP"):
        src, dst = op.split(",")
        new = "%s $%02X,%s" % (mn, (int(src[1:], 16) + 1) & 0xFF, dst)
        return ("fixed", "%s -> %s" % (i.text, new), new, "text")
    if mn == "PER":
        return None
    if mn in CALLS and op.startswith("$"):
        t = target_of(i, L)
        n = moved_target(t, L)
        new = "%s $%02X:%04X" % (mn, n >> 16, n & 0xFFFF) if mn in ("JSL", "JML") else "%s $%04X" % (mn, n & 0xFFFF)
        return ("target", "%s -> %s" % (i.text, new), new, "text")
    m = re.match(r"^([(\[]?)\$([0-9A-F:]+)(.*)$", op)
    if m:
        new = "%s %s$%s%s" % (mn, m.group(1), moved(m.group(2)), m.group(3))
        return ("operand", "%s -> %s" % (i.text, new), new, "text")
    return None


def stable_hash(*parts):
    return hashlib.sha256("|".join(str(p) for p in parts).encode()).hexdigest()


class Fault:
    """One planted fault: where, what, the listing file's new text, the expected change."""

    def __init__(self, file, line):
        self.file, self.line = file, line
        self.adr = None
        self.kind = self.desc = None
        self.new_text = None  # the whole listing file with the fault
        self.expect = {}  # instruction index -> new canonical text
        self.status = None  # no-fault, rejected, not-covered, caught, missed
        self.note = ""
        self.tests = []  # covering tests (binary, name)
        self.caught_by = []
        self.seconds = 0.0

    def key(self):
        return "%s:%d" % (self.file, self.line)

    def record(self):
        return {"file": self.file, "line": self.line, "adr": "$%06X" % self.adr if self.adr is not None else None,
                "kind": self.kind, "fault": self.desc, "status": self.status, "note": self.note,
                "tests": ["%s %s" % t for t in self.tests], "caught_by": self.caught_by,
                "seconds": round(self.seconds, 1)}


def plant(fault, L, text, seed):
    """Plans the fault of one listing line: fault.new_text and fault.expect, or status no-fault."""
    insns = L.lines[(fault.file, fault.line)]
    lines = text.split("\n")
    raw = lines[fault.line - 1]
    code, tail = split_code(raw)
    prefix, body = split_prefix(code)
    segs = body.split(";")
    # The instructions of each segment, in order.
    parts, k = [], 0
    for s, seg in enumerate(segs):
        b, _, _ = split_groups(seg)
        for p, _ in enumerate(expansion(b)):
            if k >= len(insns):
                break
            parts.append((insns[k], s, p))
            k += 1
    if k != len(insns):
        fault.status, fault.note = "no-fault", "line not understood"
        return
    choices = []
    for j, (insn, s, p) in enumerate(parts):
        b, _, _ = split_groups(segs[s])
        steps = expansion(b)
        if steps[0] == "PEA":  # FAR: the far target moves, both pushed words change
            if p != 3:
                continue
            pea1, pea2 = parts[j - 3][0], parts[j - 2][0]
            t = ((int(pea1.opnd[2:], 16) << 8) | (int(pea2.opnd[2:], 16) >> 8)) + 1
            n = moved_target(t & 0xFFFFFF, L)
            n1 = (n - 1) & 0xFFFFFF
            plan = ("target", "FAR $%02X:%04X -> FAR $%02X:%04X" % (t >> 16, t & 0xFFFF, n >> 16, n & 0xFFFF),
                    "FAR $%02X:%04X" % (n >> 16, n & 0xFFFF), "far",
                    {pea1.index: "PEA #$%04X" % (n1 >> 8), pea2.index: "PEA #$%04X" % ((n1 & 0xFF) << 8)})
        else:
            q = plan_insn(insn, L)
            if not q:
                continue
            plan = q + ({insn.index: q[2]},)
        choices.append((stable_hash(seed, fault.file, insn.adr, "insn"), insn, s, p, plan))
    if not choices:
        fault.status = "no-fault"
        fault.adr = insns[0].adr
        return
    _, insn, s, p, (kind, desc, new, edit, expect) = min(choices, key=lambda c: c[0])
    fault.adr, fault.kind, fault.desc, fault.expect = insn.adr, kind, desc, expect
    body_s, marks, dropped = split_groups(segs[s])
    steps = expansion(body_s)
    appended = []

    def keep_names(texts):
        # Names that the dropped text defined by their first use keep their address.
        for t in texts:
            for name in NAME.findall(t):
                sym = L.symbols.get(name)
                if sym and sym[2]:
                    appended.append("%s = $%02X:%04X" % (name, sym[0] >> 16, sym[0] & 0xFFFF))

    step = re.match(r"^([AXY])\s*=\s*(.*)$", body_s, re.IGNORECASE)
    if edit == "mnemonic" and steps == [None] and not step:
        seg = segs[s]
        m = re.search(r"\b" + insn.mn + r"(?=[\s.;]|$)", seg, re.IGNORECASE)
        if not m:
            fault.status, fault.note = "no-fault", "mnemonic not found"
            return
        segs[s] = seg[:m.start()] + new[:3] + seg[m.end():]
    else:
        # The segment rewritten: its marks, then the instructions it stands for with the
        # chosen one replaced (FAR keeps its step form with the new target).
        mode_marks = [g for g in marks if not re.match(r"^\((noreturn|interpreted)\)$", g)]
        end_marks = [g for g in marks if re.match(r"^\((noreturn|interpreted)\)$", g)]
        if edit == "far":
            texts = [new]
        elif step and edit == "mnemonic" and step.group(2).startswith("#"):
            texts = [new[:3] + " " + step.group(2)]  # "A = #$12": the printed value stays
        else:
            texts = [pi.text for pi, ps, _ in parts if ps == s]
            texts[p] = new
        keep_names([body_s] + dropped)
        seg = segs[s]
        lead = seg[:len(seg) - len(seg.lstrip())]
        segs[s] = lead + " ".join(mode_marks + ["; ".join(texts)] + end_marks)
        if s + 1 < len(segs) or tail:
            segs[s] += " "
    new_code = prefix + ";".join(segs)
    lines[fault.line - 1] = new_code + tail
    if appended:
        if lines and lines[-1] == "":
            lines = lines[:-1] + appended + [""]
        else:
            lines += appended
    fault.new_text = "\n".join(lines)


# ---------------------------------------------------------------- selection


def parse_adr(s):
    s = s.strip().lstrip("$").replace(":", "")
    return int(s, 16)


def parse_range(s):
    a, b = s.split("-")
    lo = parse_adr(a)
    b = b.strip().lstrip("$")
    hi = parse_adr(b) if ":" in b or len(b) > 4 else (lo & 0xFF0000) | int(b, 16)
    return lo, hi


def read_families(path):
    fams, name = {}, None
    for raw in Path(path).read_text().splitlines():
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        words = line.split()
        if not raw[0].isspace():
            name = words.pop(0)
            fams[name] = []
        fams[name] += words
    return fams


def routine_lines(name, L):
    """A routine: from its label through the instructions that follow in its file, until an
    address some call targets, a gap, or an instruction after a return or jump that nothing
    before it in the routine branches to."""
    sym = L.symbols.get(name)
    if not sym:
        sys.exit("faultplant: no name %s" % name)
    start = L.by_adr.get(sym[0])
    if not start:
        sys.exit("faultplant: %s ($%06X) is not a listed instruction" % (name, sym[0]))
    called = set()
    for i in L.insns:
        if i.mn in ("JSR", "JSL") and i.opnd.startswith("$"):
            called.add(target_of(i, L))
    same = sorted((i for i in L.insns if i.file == start.file), key=lambda i: i.adr)
    out, targets, prev = [], set(), None
    for i in same:
        if i.adr < start.adr:
            continue
        if prev is not None:
            if i.adr == prev.adr:
                continue
            if i.adr != ((prev.adr & 0xFF0000) | ((prev.adr + prev.len) & 0xFFFF)):
                break
            if i.adr in called:
                break
            ends = prev.mn in ("RTS", "RTL", "RTI", "JMP", "JML", "BRA", "BRL", "STP")
            if ends and i.adr not in targets:
                break
        out.append(i)
        if i.mn in BRANCH or i.mn in CALLS:
            if i.opnd.startswith("$"):
                targets.add(target_of(i, L))
        prev = i
    return {(i.file, i.line) for i in out}


def select(args, L):
    """Selection groups: (name, set of (file, line))."""
    groups = []
    all_lines = list(L.lines)
    first = {k: v[0].adr for k, v in L.lines.items()}
    in_ranges = lambda rs: {k for k in all_lines if any(lo <= first[k] <= hi for lo, hi in rs)}
    files = {i.file for i in L.insns}

    def file_lines(f):
        f = f[len("gen/listings/"):] if f.startswith("gen/listings/") else f
        if f not in files:
            cands = [x for x in files if x.endswith("/" + f)]
            if len(cands) != 1:
                sys.exit("faultplant: no listing file %s" % f)
            f = cands[0]
        return f, {k for k in all_lines if k[0] == f}

    fams = read_families(args.families)
    want = list(args.family)
    if not (want or args.file or args.page or args.routine or args.range):
        want = ["all"]
    for name in want:
        for fam in (fams if name == "all" else [name]):
            if fam not in fams:
                sys.exit("faultplant: no family %s in %s (%s)" % (fam, args.families, ", ".join(fams)))
            sel = set()
            for w in fams[fam]:
                sel |= in_ranges([parse_range(w)]) if w.startswith("$") else file_lines(w)[1]
            groups.append((fam, sel))
    for f in args.file:
        name, sel = file_lines(f)
        groups.append((name, sel))
    for p in args.page:
        a = parse_adr(p) & 0xFFFC00
        groups.append(("page $%02X:%04X" % (a >> 16, a & 0xFFFF), in_ranges([(a, a + 0x3FF)])))
    for r in args.range:
        groups.append(("range " + r, in_ranges([parse_range(r)])))
    for n in args.routine:
        groups.append(("routine " + n, routine_lines(n, L)))
    return groups


def sample(groups, L, texts, n, seed):
    """N lines of each group (all with n = 0): those with the smallest hashes of seed, file,
    address and text, so that a line added or edited elsewhere changes the sample only if it
    enters it itself."""
    out = []
    for name, sel in groups:
        keyed = []
        for f, ln in sel:
            text = texts[f][ln - 1].strip() if ln - 1 < len(texts[f]) else ""
            keyed.append((stable_hash(seed, f, L.lines[(f, ln)][0].adr, text), (f, ln)))
        keyed.sort()
        out.append((name, [k for _, k in (keyed if n == 0 else keyed[:n])]))
    return out


# ---------------------------------------------------------------- builds and tests


def sh(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def sync_tree(src, dst):
    """Makes dst a copy of src, writing only the files that differ (so that an unchanged page
    is not generated again)."""
    dst.mkdir(parents=True, exist_ok=True)
    want = {p.relative_to(src) for p in src.rglob("*") if p.is_file()}
    for p in [p for p in dst.rglob("*") if p.is_file()]:
        if p.relative_to(dst) not in want:
            p.unlink()
    for rel in want:
        a, b = src / rel, dst / rel
        data = a.read_bytes()
        if not b.exists() or b.read_bytes() != data:
            b.parent.mkdir(parents=True, exist_ok=True)
            b.write_bytes(data)


class Worker:
    """A scratch build on its own copy of the listings."""

    def __init__(self, work, k, build_jobs, cmake_args):
        self.dir = work / ("w%d" % k)
        self.listings = self.dir / "listings"
        self.build = self.dir / "build"
        self.jobs = build_jobs
        self.cmake_args = cmake_args

    def configure(self, base):
        sync_tree(base, self.listings)
        args = ["-DVX_LISTINGS_DIR=%s" % self.listings] + self.cmake_args
        stamp = self.dir / "cmake-options"
        if not (self.build / "CMakeCache.txt").exists() or not stamp.exists() or stamp.read_text() != "\n".join(args):
            r = sh(["cmake", "-S", str(ROOT), "-B", str(self.build), "-G", "Ninja"] + args)
            if r.returncode:
                sys.exit("faultplant: configuring %s failed:\n%s" % (self.build, r.stdout[-3000:] + r.stderr[-3000:]))
            stamp.write_text("\n".join(args))

    def make(self, targets):
        r = sh(["cmake", "--build", str(self.build), "-j", str(self.jobs), "--target"] + targets)
        return r.returncode == 0, (r.stdout + r.stderr)[-4000:]

    def game_tests(self):
        """Test binaries that link the whole-machine fixture: path relative to the build."""
        text = (self.build / "build.ninja").read_text()
        out = []
        for m in re.finditer(r"^build (tests/\S+) [^\n]*?: CXX_EXECUTABLE_LINKER\S* [^\n]*", text, re.M):
            if "tests/gamecode/libgame_machine.a" in m.group(0):
                out.append(m.group(1))
        return sorted(out)


def run_tests(binary, tests, timeout, env_extra=None):
    """Runs the tests of one binary (all with tests None); (passed, the failed tests or why)."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.pop("VX_TEST_ENTRY_LOG", None)
    env.update(env_extra or {})
    cmd = [str(binary)]
    if tests is not None:
        cmd.append("--gtest_filter=" + ":".join(tests))
    p = subprocess.Popen(cmd, cwd=str(binary.parent), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, errors="replace", start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return False, ["(timed out after %d s)" % timeout]
    failed = [x.rstrip(",") for x in re.findall(r"^\[  FAILED  \] (\S+\.\S+)", out, re.M)]
    if p.returncode and not failed:
        failed = ["(exit status %d)" % p.returncode]
    return p.returncode == 0, sorted(set(failed))


def coverage(worker, binaries, covdir, jobs, timeout):
    """Per test (binary, name): the ROM addresses it executed; and the tests (or binaries)
    that fail without a fault, which are left out."""
    shutil.rmtree(covdir, ignore_errors=True)
    covdir.mkdir(parents=True)
    runs = {}

    def one(b):
        logf = covdir / (b.replace("/", "_") + ".txt")
        ok, failed = run_tests(worker.build / b, None, timeout, {"VX_TEST_ENTRY_LOG": str(logf)})
        return b, logf, ok, failed

    with cf.ThreadPoolExecutor(jobs) as ex:
        for b, logf, ok, failed in ex.map(one, binaries):
            runs[b] = (logf, ok, failed)
    cov, broken = {}, []
    for b, (logf, ok, failed) in runs.items():
        if not ok:
            broken += ["%s %s" % (b, f) for f in failed]
        if not logf.exists() or any(f.startswith("(") for f in failed):
            continue
        for row in logf.read_text().splitlines():
            name, *adrs = row.split(" ")
            if name in failed:
                continue
            cov.setdefault((b, name), set()).update(int(a, 16) for a in adrs)
    return cov, broken


def build_and_cover(w0, work, args, log):
    """Builds the game-code test binaries of the first worker and runs the coverage pass:
    (binaries, their names, per test the ROM addresses it executed)."""
    t0 = time.time()
    binaries = w0.game_tests()
    names = [Path(b).name for b in binaries]
    log("building the scratch build %s (%d game-code test binaries)" % (w0.build, len(binaries)))
    ok, out = w0.make(names)
    if not ok:
        sys.exit("faultplant: the scratch build failed:\n" + out)
    log("built in %.0f s; coverage pass" % (time.time() - t0))
    t0 = time.time()
    cov, broken = coverage(w0, binaries, work / "cov", max(1, args.build_jobs), args.timeout)
    log("coverage of %d tests in %.0f s" % (len(cov), time.time() - t0))
    for b in broken:
        log("fails without a fault, left out: %s" % b)
    return binaries, names, cov


# ---------------------------------------------------------------- report


def coverage_report(L, groups, run):
    """Per listing file: lines listed, lines some test runs (by their first instruction), and
    the lines the selections hold."""
    held = set().union(*(sel for _, sel in groups)) if groups else set()
    rows = {}
    for (f, ln), insns in L.lines.items():
        r = rows.setdefault(f, [0, 0, 0, 0])
        r[0] += 1
        r[1] += insns[0].adr in run
        r[2] += (f, ln) in held
        r[3] += (f, ln) in held and insns[0].adr in run
    w = max(len(f) for f in rows) + 2
    head = ("listed", "run", "run %", "held", "held run")
    out = ["listing file".ljust(w) + "".join("%10s" % h for h in head)]
    tot = [0, 0, 0, 0]
    for f in sorted(rows):
        r = rows[f]
        tot = [a + b for a, b in zip(tot, r)]
        out.append(f.ljust(w) + "%10d%10d%9.1f%%%10d%10d" % (r[0], r[1], 100 * r[1] / r[0], r[2], r[3]))
    out.append("total".ljust(w) + "%10d%10d%9.1f%%%10d%10d" % (tot[0], tot[1], 100 * tot[1] / tot[0], tot[2], tot[3]))
    return "\n".join(out)


COLUMNS = ("lines", "no fault", "planted", "rejected", "not covered", "covered", "caught", "past return",
           "past caught")


def counts(faults):
    """The columns of a set of faults: a carry fault whose reads lie only past code the walk
    does not follow counts under "past return" (and "past caught"), not as planted."""
    c = dict.fromkeys(COLUMNS, 0)
    for f in faults:
        c["lines"] += 1
        if f.status == "no-fault":
            c["no fault"] += 1
        elif f.kind == PAST:
            c["past return"] += 1
            c["past caught"] += f.status == "caught"
        else:
            c["planted"] += 1
            c["rejected"] += f.status == "rejected"
            c["not covered"] += f.status == "not-covered"
            c["covered"] += f.status in ("caught", "missed")
            c["caught"] += f.status == "caught"
    return c


def table(title, rows):
    w = max([len(title)] + [len(r[0]) for r in rows]) + 2
    out = [title.ljust(w) + "".join("%12s" % h for h in COLUMNS)]
    for name, c in rows:
        out.append(name.ljust(w) + "".join("%12d" % c[h] for h in COLUMNS))
    return "\n".join(out)


def rate(c):
    return c["caught"] / c["planted"] if c["planted"] else 0.0


def summary(groups, faults):
    """groups: (name, sampled lines). The counts per listing file, per selection and in total."""
    by_key = {f.key(): f for f in faults}
    files = sorted({f.file for f in faults})
    return ([(fl, counts([f for f in faults if f.file == fl])) for fl in files],
            [(name, counts([by_key["%s:%d" % k] for k in lines])) for name, lines in groups], counts(faults))


def report(groups, faults, listing_all, held, listed):
    """groups: (name, sampled lines, all its lines); held: the lines of all selections;
    listed: all listed lines. The printed report, and the counts per selection and in total."""
    frows, grows, total = summary([(n, lines) for n, lines, _ in groups], faults)
    out = [table("listing file", frows), "", table("selection", grows + [("total", total)]), ""]
    size = sum(len(sel) for _, _, sel in groups)
    weighted = sum(rate(c) * len(g[2]) for (_, c), g in zip(grows, groups)) / size if size else 0.0
    out += ["caught of planted: %.1f%% (%s)" % (100 * rate(total), ", ".join("%s %.0f%%" % (n, 100 * rate(c))
                                                                           for n, c in grows)),
            "weighted by each selection's lines: %.1f%%; the selections hold %d of the %d listed lines (%.1f%%)" %
            (100 * weighted, held, listed, 100 * held / listed if listed else 0),
            "carry past a return (apart from the rate): %d planted, %d caught" %
            (total["past return"], total["past caught"]), ""]
    missed = [f for f in faults if f.status in ("missed", "not-covered", "rejected")]
    if listing_all and missed:
        for past, head in ((False, "faults no test caught (file:line address fault: status):"),
                           (True, "carry past a return, not caught (file:line address fault: status):")):
            rows = sorted((f for f in missed if (f.kind == PAST) == past), key=lambda f: (f.file, f.line))
            if rows:
                out.append(head)
            for f in rows:
                names = ", ".join("%s %s" % (Path(b).name, n) for b, n in f.tests[:3]) + (" ..." if len(f.tests) > 3 else "")
                why = {"missed": "run by %d test(s), none failed (%s)" % (len(f.tests), names),
                       "not-covered": "no test runs it", "rejected": "rejected by the generator"}[f.status]
                out.append("  %s:%d $%06X %s: %s" % (f.file, f.line, f.adr, f.desc, why))
    return "\n".join(out), grows, total


# ---------------------------------------------------------------- main


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--family", action="append", default=[], help="a family of the families file, or all (the default)")
    ap.add_argument("--file", action="append", default=[], help="a listing file, e.g. bank_80/boot.lst")
    ap.add_argument("--page", action="append", default=[], help="a translated page, e.g. '$84:9C00'")
    ap.add_argument("--routine", action="append", default=[], help="a label: the routine it starts")
    ap.add_argument("--range", action="append", default=[], help="an address range, e.g. '$88:A863-$88:A917'")
    ap.add_argument("-n", "--lines", type=int, default=30, help="lines sampled per selection (0: all; default 30)")
    ap.add_argument("--seed", default="1", help="sample seed (default 1)")
    ap.add_argument("--jobs", type=int, default=1, help="parallel workers, each with its own build (default 1)")
    ap.add_argument("--build-jobs", type=int, help="compile jobs per worker (default 8 / jobs)")
    ap.add_argument("--timeout", type=int, default=120, help="seconds per test binary run (default 120)")
    ap.add_argument("--work", default=str(ROOT / "build" / "faultplant"), help="scratch folder")
    ap.add_argument("--listings", default=str(ROOT / "gen" / "listings"), help="the listings measured")
    ap.add_argument("--families", default=str(FAMILIES), help="the families file")
    ap.add_argument("--cmake", action="append", default=[], help="an option for the scratch builds' cmake, e.g. --cmake=-DVX_SANITIZE=ON")
    ap.add_argument("--plan", action="store_true", help="print the sample and its faults, checked by the generator; no builds")
    ap.add_argument("--list", action="store_true", help="list the faults no test caught")
    ap.add_argument("--coverage", action="store_true",
                    help="per listing file, the lines some test runs and those the selections hold; no faults")
    ap.add_argument("--json", help="write every fault's record to this file")
    args = ap.parse_args()
    if not args.build_jobs:
        args.build_jobs = max(1, 8 // max(1, args.jobs))
    t_start = time.time()

    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    lock = open(work / "lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        sys.exit("faultplant: another run uses %s" % work)
    log = lambda msg: print("faultplant: %s" % msg, flush=True)

    # The measured copy: the listings without their expect counts, which a planted fault
    # would break without changing any code (blank lines keep the line numbers).
    src = Path(args.listings).resolve()
    base = work / "base"
    stage = work / "base.new"
    shutil.rmtree(stage, ignore_errors=True)
    for p in src.rglob("*"):
        if p.is_file() and p.suffix in (".lst", ".sym"):
            q = stage / p.relative_to(src)
            q.parent.mkdir(parents=True, exist_ok=True)
            text = p.read_text()
            if p.suffix == ".lst":
                text = "\n".join("" if re.match(r"^\s*expect\b", l) else l for l in text.split("\n"))
            q.write_text(text)
    sync_tree(stage, base)
    shutil.rmtree(stage)

    workers = [Worker(work, k, args.build_jobs, args.cmake) for k in range(max(1, args.jobs))]
    w0 = workers[0]
    w0.configure(base)
    ok, out = w0.make(["vxgen"])
    if not ok:
        sys.exit("faultplant: building vxgen failed:\n" + out)
    vxgen = w0.build / "tools" / "vxgen" / "vxgen"
    ok, err = run_vxgen(vxgen, base, work / "base.insns")
    if not ok:
        sys.exit("faultplant: the listings do not pass the generator:\n" + err)
    L = Listings((work / "base.insns").read_text())
    texts = {}
    for f in {i.file for i in L.insns}:
        texts[f] = (base / f).read_text().split("\n")

    groups = select(args, L)
    if args.coverage:
        cov = build_and_cover(w0, work, args, log)[2]
        print()
        print(coverage_report(L, groups, set().union(*cov.values()) if cov else set()))
        return
    picked = sample(groups, L, texts, args.lines, args.seed)
    faults = {}
    for _, lines in picked:
        for k in lines:
            if k not in faults:
                f = Fault(*k)
                plant(f, L, "\n".join(texts[k[0]]), args.seed)
                faults[k] = f
    todo = [f for f in faults.values() if f.status is None]
    log("%d selections, %d lines sampled (seed %s, %s per selection), %d with a fault" %
        (len(groups), len(faults), args.seed, args.lines or "all", len(todo)))

    # Every fault through the generator, each checked to change exactly its instruction.
    t0 = time.time()
    base_rows = [r.split(" ", 6) for r in (work / "base.insns").read_text().splitlines() if r.startswith("I ")]
    nchk = max(1, min(8, os.cpu_count() or 1))
    chk_dirs = [work / ("check%d" % k) for k in range(nchk)]
    for d in chk_dirs:
        sync_tree(base, d)
    pool = list(chk_dirs)
    pool_lock = threading.Lock()

    def check(f):
        with pool_lock:
            d = pool.pop()
        try:
            path = d / f.file
            path.write_text(f.new_text)
            ok, err = run_vxgen(vxgen, d, d.with_suffix(".insns"))
            path.write_text("\n".join(texts[f.file]))
            if not ok:
                f.status = "rejected"
                f.note = err.strip().splitlines()[0] if err.strip() else "rejected"
                return
            rows = [r.split(" ", 6) for r in d.with_suffix(".insns").read_text().splitlines() if r.startswith("I ")]
            bad = len(rows) != len(base_rows)
            for idx, (a, b) in enumerate(zip(base_rows, rows)):
                bad |= a[:6] != b[:6] or b[6] != f.expect.get(idx, a[6])
            if bad:
                f.status, f.note = "no-fault", "the planted line does not assemble to the fault"
        finally:
            with pool_lock:
                pool.append(d)

    with cf.ThreadPoolExecutor(nchk) as ex:
        list(ex.map(check, todo))
    todo = [f for f in todo if f.status is None]
    rejected = sum(f.status == "rejected" for f in faults.values())
    log("the generator rejects %d of them (checked in %.0f s)" % (rejected, time.time() - t0))
    if args.plan:
        for f in sorted(faults.values(), key=lambda f: (f.file, f.line)):
            status = f.status or ("past return" if f.kind == PAST else "planted")
            print("%s:%d %s %s %s" % (f.file, f.line, "$%06X" % f.adr if f.adr is not None else "-",
                                      f.desc or "-", status) + (" (%s)" % f.note if f.note else ""))
        _, grows, total = summary(picked, list(faults.values()))
        print()
        print(table("selection", grows + [("total", total)]))
        return

    # Builds: the first worker for the coverage pass, the others while it runs.
    binaries, names, cov = build_and_cover(w0, work, args, log)
    by_adr = {}
    for t, adrs in cov.items():
        for a in adrs:
            by_adr.setdefault(a, []).append(t)
    for f in todo:
        f.tests = sorted(by_adr.get(f.adr, []))
        if not f.tests:
            f.status = "not-covered"
    todo = [f for f in todo if f.status is None]

    # Faults grouped by page: consecutive faults of one page recompile it once. A further
    # worker first makes a full build of its own: one for every 150 faults at most.
    pages = {}
    for f in sorted(todo, key=lambda f: (f.adr >> 10, f.file, f.line)):
        pages.setdefault(f.adr >> 10, []).append(f)
    queue = list(pages.values())
    workers = workers[:max(1, min(len(workers), 1 + len(todo) // 150))]
    log("%d faults run by some test, each rebuilt and tested (%d worker%s)" %
        (len(todo), len(workers), "s" if len(workers) > 1 else ""))
    qlock = threading.Lock()
    done = [0]
    t0 = time.time()

    def test_fault(w, f):
        path = w.listings / f.file
        path.write_text(f.new_text)
        try:
            # One binary at a time, the one with the most covering tests first: the first
            # failure ends the fault, and the other binaries need not be linked.
            per = {}
            for b, n in f.tests:
                per.setdefault(b, []).append(n)
            f.status = "missed"
            for b in sorted(per, key=lambda b: (-len(per[b]), b)):
                ok, out = w.make([Path(b).name])
                if not ok:
                    f.status, f.note = "rejected", "build failed: " + out.strip().splitlines()[-1]
                    log("%s:%d: the build failed: %s" % (f.file, f.line, f.note))
                    return
                tests = sorted(per[b])
                passed, failed = run_tests(w.build / b, None if "-" in tests else tests, args.timeout)
                if not passed:
                    f.status = "caught"
                    f.caught_by = ["%s %s" % (Path(b).name, x) for x in failed]
                    return
        finally:
            path.write_text("\n".join(texts[f.file]))

    def work_loop(w):
        if w is not w0:
            w.configure(base)
            ok, out = w.make(names)
            if not ok:
                log("worker %s: the build failed, worker left out:\n%s" % (w.dir, out))
                return
        while True:
            with qlock:
                if not queue:
                    return
                batch = queue.pop(0)
            for f in batch:
                t1 = time.time()
                test_fault(w, f)
                f.seconds = time.time() - t1
                with qlock:
                    done[0] += 1
                    if done[0] % 10 == 0 or done[0] == len(todo):
                        log("%d of %d faults tested (%.0f s)" % (done[0], len(todo), time.time() - t0))

    with cf.ThreadPoolExecutor(len(workers)) as ex:
        for r in [ex.submit(work_loop, w) for w in workers]:
            r.result()
    for w in workers:
        sync_tree(base, w.listings)
    log("faults tested in %.0f s; total %.0f s" % (time.time() - t0, time.time() - t_start))
    print()
    held = set().union(*(sel for _, sel in groups)) if groups else set()
    text, grows, total = report([(n, lines, sel) for (n, lines), (_, sel) in zip(picked, groups)],
                                list(faults.values()), args.list, len(held), len(L.lines))
    print(text)
    recs = {"seed": args.seed, "lines": args.lines, "selections": [n for n, _ in picked],
            "counts": {"selections": dict(grows), "total": total},
            "faults": [f.record() for f in sorted(faults.values(), key=lambda f: (f.file, f.line))]}
    (work / "results.json").write_text(json.dumps(recs, indent=1))
    if args.json:
        Path(args.json).write_text(json.dumps(recs, indent=1))


if __name__ == "__main__":
    main()

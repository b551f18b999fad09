#!/usr/bin/env python3
"""Finds the test loads of the listings and the registers that could take each of them.

A test load is a memory load (LDA, LDX, LDY, not immediate) directly followed by BEQ, BNE,
BPL or BMI. Another register of a load of the same form (LDA a, LDX a, LDY a; LDA d,
LDX d, LDY d; LDA a,X and LDY a,X; LDA a,Y and LDX a,Y; LDA d,X and LDY d,X) could take
it when both registers have the same width in every mode the load is listed in and both
are free after it: on every path the value they hold there is written again before it is
read. The grade that follows: reconstructed where another register is free and nothing
known fixes the register, pinned otherwise.

    tools/testloads.py                     # every test load, its grade and free registers
    tools/testloads.py --check             # the listings' test-load ranges and notes against the search

The paths:
- branches both ways; BRA, BRL, JMP and JML to a fixed address, into any bank;
- JSR and JSL into listed code, back to the return point when the callee's pushes and pulls
  balance at its return;
- a far call (PEA, PEA, PHA, JSL far_call) into its target with A as pushed (far_call
  pulls the pushed word back into A), back to the far call's return point at JML
  far_return, with A and P as they are there;
- JSL proc_sleep reads A; JML proc_exit ends the process. Both go on with the process pass,
  which loads A first (the next block's link at $88:C644) and X from the tick counter
  before any resume ($88:C649-$C64C); a pass that ends returns to the main loop at
  $88:A8C9, which reaches the TAX of rng_stir before it reads X. Y the pass never writes:
  the next process resumes with Y as left, at its own sleep's return point or at a start
  address that is a cartridge operand. So both count as writing A and X, and end a path
  for Y as not shown free.
A return with no caller on the path, an indirect jump or call, BRK, COP, RTI, XCE, a
stack switch inside a callee, a mode after PLP that the next instruction's modes leave open
and code not listed (in the mode the path arrives in) end a path as not shown free.

The listing folder is read through vxgen --insns (tools/vxgen); --insns FILE takes a dump.
"""
import argparse
import re
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import faultplant as fp  # noqa: E402  (the listings' instructions, vxgen --insns)

ROOT = Path(__file__).resolve().parent.parent
PROC_SLEEP, PROC_EXIT, FAR_CALL, FAR_RETURN = 0x88C637, 0x88C66C, 0x88C7B6, 0x88C7CC
TESTS = ("BEQ", "BNE", "BPL", "BMI")
BRANCHES = TESTS + ("BCC", "BCS", "BVC", "BVS")
LO, HI = 1, 2  # the accumulator's bytes
RANGE_REASON = "the register of the test load"
PUSH = {"PHA": "m", "PHX": "x", "PHY": "x", "PHP": 1, "PHB": 1, "PHK": 1, "PHD": 2, "PEA": 2, "PEI": 2,
        "PER": 2}
PULL = {"PLA": "m", "PLX": "x", "PLY": "x", "PLP": 1, "PLB": 1, "PLD": 2}
ALTS = {  # (mnemonic, operand form) -> the other loads of the same form
    ("LDA", "a"): "XY", ("LDX", "a"): "AY", ("LDY", "a"): "AX",
    ("LDA", "d"): "XY", ("LDX", "d"): "AY", ("LDY", "d"): "AX",
    ("LDA", "a,X"): "Y", ("LDY", "a,X"): "A",
    ("LDA", "a,Y"): "X", ("LDX", "a,Y"): "A",
    ("LDA", "d,X"): "Y", ("LDY", "d,X"): "A",
}


def following(i):
    """The address after instruction i, in its bank."""
    return (i.adr & 0xFF0000) | ((i.adr + i.len) & 0xFFFF)


def width(reg, m):
    return (1 if m & 1 else 2) if reg == "A" else (1 if m & 2 else 2)


def live_bytes(reg, m):
    return (LO if m & 1 else LO | HI) if reg == "A" else LO


def effect(i, m, reg):
    """(bytes read, bytes written) of register reg by i in mode m. An index register counts as
    one byte: an 8-bit index write clears the high byte, so every write is whole."""
    mn, op = i.mn, i.opnd
    if reg == "A":
        w, both = live_bytes("A", m), LO | HI
        if mn in ("TCD", "TCS"):
            return both, 0
        if mn in ("XBA", "MVN", "MVP"):
            return both, both
        if mn in ("TDC", "TSC"):
            return 0, both
        if mn in ("TAX", "TAY"):
            return (LO if m & 2 else both), 0
        if mn in ("LDA", "PLA", "TXA", "TYA"):
            return 0, w
        if mn in ("ADC", "SBC", "AND", "ORA", "EOR", "CMP", "BIT", "STA", "PHA", "TSB", "TRB"):
            return w, 0
        if mn in ("ASL", "LSR", "ROL", "ROR", "INC", "DEC") and op == "A":
            return w, w
        return 0, 0
    other = "Y" if reg == "X" else "X"
    if mn in ("IN" + reg, "DE" + reg, "MVN", "MVP"):
        return LO, LO
    read = op.endswith("," + reg) or ("," + reg + ")") in op or mn in (
        "ST" + reg, "PH" + reg, "T" + reg + "A", "T" + reg + other, "CP" + reg) or (reg == "X" and mn == "TXS")
    wrote = mn in ("LD" + reg, "PL" + reg, "TA" + reg, "T" + other + reg) or (reg == "X" and mn == "TSX")
    return (LO if read else 0), (LO if wrote else 0)


def stack_size(kind, m):
    if kind == "m":
        return 1 if m & 1 else 2
    if kind == "x":
        return 1 if m & 2 else 2
    return kind


def mode_after(i, m):
    if i.mn in ("REP", "SEP"):
        v = int(i.opnd[2:], 16)
        bits = (1 if v & 0x20 else 0) | (2 if v & 0x10 else 0)
        return m & ~bits if i.mn == "REP" else m | bits
    return m


class Fate:
    """What becomes of a register's value: free (written again before it is read on every
    path; places: where, as "at $X", or "in the JSL at $X" for a write inside a call or the
    process pass after a sleep, "in the JML at $X" after proc_exit), or not
    (why: the first path that reads it or leaves what the search follows)."""

    def __init__(self, free, why=None, places=()):
        self.free, self.why, self.places = free, why, places


class Search:
    BOUND = 200000

    def __init__(self, L, earlier=None):
        """earlier: the rules of the last count, for comparison ("keep-y": the sleep goes on at
        its return point with Y kept, a far call's PHA reads A, JML proc_exit is followed into
        the kernel's listed code; "keep-y-exit-free": the same with proc_exit an end where
        nothing is read)."""
        self.L, self.at = L, L.at
        self.sleep_keeps_y = self.far_pha_reads = earlier is not None
        self.exit_follow, self.exit_free = earlier == "keep-y", earlier == "keep-y-exit-free"

    def insn(self, adr, m):
        for j in self.at.get(adr, ()):
            if j.modes & (1 << m):
                return j
        return None

    def far_target(self, jsl):
        """The target of the far call whose JSL is jsl: BB:HHLL + 1 from the PEAs before its PHA."""
        for back in (1, 2):
            p = self.at.get(jsl.adr - back)
            if p and p[0].mn == "PHA":
                lo, hi = self.at.get(p[0].adr - 3), self.at.get(p[0].adr - 6)
                if lo and hi and lo[0].mn == "PEA" and hi[0].mn == "PEA":
                    bbhh, ll00 = int(hi[0].opnd[2:], 16), int(lo[0].opnd[2:], 16)
                    return (((bbhh << 8) | (ll00 >> 8)) + 1) & 0xFFFFFF
        return None

    def fate(self, start, m0, reg):
        """The fate of the value register reg holds at start, in mode m0."""
        seen, places, stop = set(), set(), None
        todo = [(start, m0, live_bytes(reg, m0), 0, ())]  # pc, mode, live bytes, depth, frames
        while todo:
            st = todo.pop()
            if st in seen:
                continue
            seen.add(st)
            if len(seen) > self.BOUND:
                return Fate(False, "the search's bound")
            a, m, live, depth, frames = st
            j = self.insn(a, m)
            if j is None:
                stop = stop or "code not listed in mode %d at $%06X" % (m, a)
                continue
            where = "%s at $%06X (%s:%d)" % (j.text, j.adr, j.file, j.line)
            # the place a write here is named by: the call at the top of the path, else the write
            place = frames[0][3] if frames else ("at", j.adr)
            mn, n, m2 = j.mn, following(j), mode_after(j, m)
            if mn == "PHA" and reg == "A" and not self.far_pha_reads:
                k = self.insn(n, m)
                if k and k.mn == "JSL" and fp.target_of(k, self.L) == FAR_CALL:  # the far call's argument
                    todo.append((n, m, live, depth + stack_size("m", m), frames))
                    continue
            r, w = effect(j, m, reg)
            if r & live:
                return Fate(False, "read by " + where)
            if w & live:
                live &= ~w
                if not live:
                    places.add(place)
                    continue
            direct = j.opnd.startswith("$")
            if mn in BRANCHES:
                todo += [(n, m2, live, depth, frames), (fp.target_of(j, self.L), m2, live, depth, frames)]
            elif mn in ("BRA", "BRL") or (mn in ("JMP", "JML") and direct):
                t = fp.target_of(j, self.L)
                if t == PROC_EXIT and self.exit_follow:
                    todo.append((t, m2, live, depth, frames))
                elif t == PROC_EXIT:
                    if reg == "Y" and not self.exit_free:
                        stop = stop or "Y passed to the next process at " + where
                    else:
                        places.add(frames[0][3] if frames else ("in the JML at", j.adr))
                elif t == FAR_RETURN:
                    if frames and frames[-1][1] == "FAR" and depth == 0:
                        todo.append((frames[-1][0], m2, live, frames[-1][2], frames[:-1]))
                    else:
                        stop = stop or "far return to a caller not on the path at " + where
                else:
                    todo.append((t, m2, live, depth, frames))
            elif mn in ("JSR", "JSL") and direct:
                t = fp.target_of(j, self.L)
                call = frames[0][3] if frames else ("in the %s at" % mn, j.adr)
                if t == PROC_SLEEP:
                    if reg == "A":
                        return Fate(False, "read by " + where)
                    if reg == "Y" and self.sleep_keeps_y:
                        todo.append((n, m2, live, depth, frames))
                    elif reg == "Y":
                        stop = stop or "Y passed to the next process at " + where
                    else:
                        places.add(call)
                    continue
                if len(frames) >= 24:
                    stop = stop or "calls nested too deep at " + where
                    continue
                if t == FAR_CALL:
                    ft = self.far_target(j)
                    outer = depth - 4 - stack_size("m", m)
                    if ft is None or (frames and outer < 0):
                        stop = stop or "a far call without its pushes at " + where
                        continue
                    todo.append((ft, m2, live, 0, frames + ((n, "FAR", outer, call),)))
                else:
                    todo.append((t, m2, live, 0, frames + ((n, mn, depth, call),)))
            elif mn in ("JSR", "JSL", "JMP", "JML"):
                stop = stop or "an indirect " + where
            elif mn in ("RTS", "RTL"):
                if not frames:
                    stop = stop or "a return to a caller not on the path: " + where
                elif depth or frames[-1][1] != ("JSR" if mn == "RTS" else "JSL"):
                    stop = stop or "a return with the stack moved: " + where
                else:
                    todo.append((frames[-1][0], m2, live, frames[-1][2], frames[:-1]))
            elif mn in ("RTI", "BRK", "COP", "XCE"):
                stop = stop or where
            elif mn == "STP":
                continue
            elif mn in PUSH or mn in PULL:
                size = stack_size(PUSH.get(mn) or PULL.get(mn), m)
                d = depth + size if mn in PUSH else depth - size
                if frames and d < 0:
                    stop = stop or "a pull under a callee's return address: " + where
                    continue
                if mn == "PLP":  # the mode after it: the one the next instruction is listed in
                    ms = [k for k in range(4) if any(x.modes & (1 << k) for x in self.at.get(n, ()))]
                    if len(ms) == 1:
                        m2 = ms[0]
                    elif ms and m2 not in ms:
                        stop = stop or "the mode after " + where
                        continue
                todo.append((n, m2, live, d, frames))
            elif frames and (mn in ("TCS", "TXS") or (mn == "STA" and j.opnd.endswith(",S"))):
                stop = stop or "a stack write in a callee: " + where
            else:
                todo.append((n, m2, live, depth, frames))
        if stop:
            return Fate(False, stop)
        return Fate(True, places=tuple(sorted(places, key=lambda p: (p[1], p[0]))))


def test_loads(L):
    out = []
    for i in L.insns:
        if i.mn in ("LDA", "LDX", "LDY") and not i.opnd.startswith("#"):
            b = [k for k in L.at.get(following(i), ()) if k.modes & i.modes]
            if b and b[0].mn in TESTS:
                out.append(i)
    return out


def operand_form(op):
    m = re.fullmatch(r"\$([0-9A-F]{2}|[0-9A-F]{4})(,[XY])?", op)
    return m and ("d" if len(m.group(1)) == 2 else "a") + (m.group(2) or "")


def judge(i, search):
    """(the load's own register's fate, {other register: fate}), over the modes it is listed in."""
    reg = i.mn[2]
    own, alts = None, {}
    for m in range(4):
        if not i.modes & (1 << m):
            continue
        f = search.fate(following(i), m, reg)
        if own is None or (own.free and not f.free):
            own = f
        for r in ALTS.get((i.mn, operand_form(i.opnd)), ""):
            if r in alts and not alts[r].free:
                continue
            if width(reg, m) != width(r, m):
                alts[r] = Fate(False, "%s is %d bits wide in mode %d, %s %d" % (
                    reg, 8 * width(reg, m), m, r, 8 * width(r, m)))
                continue
            f = search.fate(following(i), m, r)
            if r in alts and f.free:  # free in every mode: the places of all of them
                f = Fate(True, places=tuple(sorted(set(alts[r].places) | set(f.places), key=lambda p: (p[1], p[0]))))
            alts[r] = f
    return own, alts


def free_registers(i, search):
    own, alts = judge(i, search)
    return {r: f for r, f in alts.items() if f.free} if own.free else {}


# ---------------------------------------------------------------- the listings' grades


def read_grades(root):
    """Reconstructed ranges and ?? notes of the listing files: ([(file, line, first, last,
    reason)], {(file, line of the instruction): note})."""
    ranges, notes = [], {}
    for p in sorted(Path(root).rglob("*.lst")):
        rel, bank, pending = str(p.relative_to(root)), None, None
        for k, raw in enumerate(p.read_text().splitlines(), 1):
            s = raw.strip()
            m = re.match(r"page \$([0-9A-Fa-f]{2}):", s)
            if m:
                bank = int(m.group(1), 16)
            m = re.match(r"reconstructed \$(?:([0-9A-F]{2}):)?([0-9A-F]{4})-\$(?:[0-9A-F]{2}:)?([0-9A-F]{4}) (.*)", s)
            if m:
                b = int(m.group(1), 16) if m.group(1) else bank
                ranges.append((rel, k, b << 16 | int(m.group(2), 16), b << 16 | int(m.group(3), 16), m.group(4)))
                continue
            if s.startswith("??"):
                pending = s[2:].strip()
                continue
            code = s.split("//")[0].strip()
            if not code:
                continue
            if "??" in code:
                notes[(rel, k)] = code[code.index("??") + 2:].strip()
            elif pending:
                notes[(rel, k)] = pending
            pending = None
    return ranges, notes


def adr_text(adr, bank):
    return "$%04X" % (adr & 0xFFFF) if adr >> 16 == bank else "$%02X:%04X" % (adr >> 16, adr & 0xFFFF)


def places_text(places, bank):
    if not places:
        return "not read again on any path"
    words = ["%s %s" % (how, adr_text(adr, bank)) for how, adr in places]
    if len(words) > 3:
        more = len(words) - 3
        words = words[:3] + ["%d more place%s" % (more, "" if more == 1 else "s")]
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " or " + words[-1]


def note_text(i, opnd, free, sleeps):
    """The ?? note of a test load with the free registers free (register -> Fate)."""
    regs = sorted(free)
    loads = " or ".join("LD" + r for r in regs)
    head = "%s tested by a load into %s, a chosen register; %s %s fits the same bytes, " % (
        opnd, i.mn[2], loads, opnd)
    bank = i.adr >> 16
    written = [r for r in regs if free[r].places]
    if not written:
        return head + ("as %s is not read again on any path" % regs[0] if len(regs) == 1 else
                       "as neither %s is read again on any path" % " nor ".join(regs))
    if len(regs) == 1:
        body = "as %s is written again before it is read (%s)" % (regs[0], places_text(free[regs[0]].places, bank))
    else:
        body = "as %s are written again before they are read (%s)" % (" and ".join(regs), "; ".join(
            "%s %s" % (r, places_text(free[r].places, bank)) for r in regs))
    through = [p for r in regs for p in free[r].places if p[1] in sleeps]
    if through:
        body += "; the sleep%s back with X loaded by the process pass" % (
            "s come" if len({p[1] for p in through}) > 1 else " comes")
    return head + body


def parse_note(note):
    """({register: (places named, places more)}) of a test-load note, or None when it is none."""
    m = re.search(r"a chosen register; (.*?) fits the same bytes, as (.*)$", note or "")
    if not m:
        return None
    regs = re.findall(r"\bLD([AXY])\b", m.group(1))
    rest = m.group(2)
    if re.match(r"(neither .* nor .*|[AXY]) is not read again|neither .* is read again", rest):
        return {r: ((), 0) for r in regs}
    body = re.search(r"read \((.*)\)", rest)
    if not body:
        return None
    body = re.sub(r"; the sleeps? comes? back.*$", "", body.group(1))
    parts = body.split("; ") if len(regs) > 1 else ["%s %s" % (regs[0], body)]
    out = {}
    for part in parts:
        r, words = part.split(" ", 1)
        named, more = [], 0
        for w in re.split(r", | or ", words):
            mm = re.match(r"(\d+) more places?$", w)
            if mm:
                more = int(mm.group(1))
                continue
            mm = re.match(r"(at|in the J(?:SR|SL|ML) at) \$(?:([0-9A-F]{2}):)?([0-9A-F]{4})$", w)
            if not mm and w == "not read again on any path":
                continue
            if not mm:
                return None
            named.append((mm.group(1), mm.group(2), int(mm.group(3), 16)))
        out[r] = (tuple(named), more)
    return out


def note_agrees(note, i, free):
    """Whether a test-load note names exactly the free registers, and for each only places
    where it is written again, as many in all as the search finds."""
    got = parse_note(note)
    if got is None or set(got) != set(free):
        return False
    bank = i.adr >> 16
    for r, (named, more) in got.items():
        places = set(free[r].places)
        for how, b, pc in named:
            if (how, (int(b, 16) if b else bank) << 16 | pc) not in places:
                return False
        if len(named) + more != len(places):
            return False
    return True


def listing_operand(i, root):
    """The load's operand as its listing line writes it."""
    text = (Path(root) / i.file).read_text().splitlines()[i.line - 1].split("//")[0]
    m = re.search(r"\bLD[AXY](?:\.[bwl])?\s+([^;]+?)\s*(?:;|$)", text)
    return m.group(1).strip() if m else i.opnd


def listings_of(vxgen, folder):
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "insns.txt"
        ok, err = fp.run_vxgen(vxgen, folder, out)
        if not ok:
            sys.exit("testloads: vxgen refuses the listings:\n" + err[-2000:])
        return fp.Listings(out.read_text())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--listings", default=str(ROOT / "gen" / "listings"))
    ap.add_argument("--vxgen", default=str(ROOT / "build" / "tools" / "vxgen" / "vxgen"))
    ap.add_argument("--insns", help="a vxgen --insns dump of the listings, in place of running vxgen")
    ap.add_argument("--earlier", choices=("keep-y", "keep-y-exit-free"),
                    help="count by the rules of the last count (see Search)")
    ap.add_argument("--check", action="store_true",
                    help="list the test-load ranges and notes the search does not bear out; exit 1 on any")
    a = ap.parse_args()
    L = fp.Listings(Path(a.insns).read_text()) if a.insns else listings_of(a.vxgen, a.listings)
    search = Search(L, a.earlier)
    ranges, notes = read_grades(a.listings)
    sleeps = {j.adr for j in L.insns if j.mn == "JSL" and fp.target_of(j, L) == PROC_SLEEP}
    loads = test_loads(L)
    counts = {"free": 0, "in test-load ranges": 0, "in other ranges": 0, "pinned": 0}
    faults = []
    for i in loads:
        free = free_registers(i, search)
        rng = next((r for r in ranges if r[2] <= i.adr <= r[3]), None)
        grade = "pinned" if not rng else "test-load range" if rng[4].startswith(RANGE_REASON) else "other range"
        note = notes.get((i.file, i.line))
        if free:
            counts["free"] += 1
            counts[{"pinned": "pinned", "test-load range": "in test-load ranges",
                    "other range": "in other ranges"}[grade]] += 1
        row = "$%02X:%04X  %-16s %s:%d  %s  %s" % (i.adr >> 16, i.adr & 0xFFFF, i.text, i.file, i.line, grade,
                                                   "free: " + " ".join(sorted(free)) if free else "-")
        if not a.check:
            print(row)
            continue
        if grade == "test-load range" and not free:
            faults.append(row + ": no other register is free")
        if grade == "test-load range" or (note and "tested by a load into" in note):
            if free and not note_agrees(note, i, free):
                faults.append(row + "\n    note: %s\n    want: %s" % (
                    note, note_text(i, listing_operand(i, a.listings), free, sleeps)))
    print("test loads %d; another register free %d: %d in test-load ranges, %d in other ranges, %d pinned" % (
        len(loads), counts["free"], counts["in test-load ranges"], counts["in other ranges"], counts["pinned"]))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

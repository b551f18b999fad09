#!/usr/bin/env python3
"""Unit tests of tools/faultplant.py's pure parts: the walk that decides what becomes of a
REP/SEP's carry bit, and the counts that keep the faults it cannot judge apart from the rate.

    python3 tools/test_faultplant.py      # or: python3 -m unittest discover -s tools
"""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import faultplant as fp  # noqa: E402

LENGTH = {"REP": 2, "SEP": 2, "BEQ": 2, "BNE": 2, "BCC": 2, "BRA": 2, "JSR": 3, "JMP": 3, "JSL": 4, "JML": 4,
          "PEA": 3}


def listing(*lines, modes=1):
    """Listings from fragment lines "$BBXXXX TEXT" (or "$BBXXXX TEXT @modes"); lengths from
    the mnemonic and operand, as the generator would assemble them in 16-bit modes."""
    rows = []
    for k, line in enumerate(lines):
        adr, text = line.split(" ", 1)
        m = modes
        if " @" in text:
            text, m = text.split(" @")
            m = int(m)
        mn, opnd = text[:3], text[4:]
        if mn in LENGTH:
            n = LENGTH[mn]
        elif not opnd or opnd == "A":
            n = 1
        elif opnd == "#imm":
            n = 3
        elif opnd.startswith("$") and len(opnd.split(",")[0]) == 3:  # direct page
            n = 2
        else:
            n = 3
        rows.append("I frag.lst:%d $%s %d %d 0 %s" % (k + 1, adr[1:], n, m, text))
    return fp.Listings("\n".join(rows))


def fate(L, adr=0x808000):
    return fp.carry_fate(L.by_adr[adr], L)


class CarryFate(unittest.TestCase):
    def test_straight_code(self):
        cases = [
            ("set before any read", ["$808000 REP #$30", "$808002 CLC", "$808003 ADC #imm", "$808006 RTS"], "dead"),
            ("read", ["$808000 REP #$30", "$808002 LDA $12", "$808004 ADC #imm", "$808007 RTS"], "read"),
            ("the REP of the fault's own kind sets it", ["$808000 SEP #$20", "$808002 REP #$21", "$808004 RTS"],
             "dead"),
            ("only a return to an unknown caller", ["$808000 REP #$30", "$808002 LDA $12", "$808004 RTS"], "past"),
            ("an indirect jump", ["$808000 REP #$30", "$808002 JMP ($1234,X)"], "past"),
            ("unlisted code", ["$808000 REP #$30", "$808002 JSL $99:8000"], "past"),
            ("the return of an interrupt restores it", ["$808000 REP #$30", "$808002 RTI"], "dead"),
        ]
        for what, lines, want in cases:
            with self.subTest(what):
                self.assertEqual(fate(listing(*lines))[0], want)

    def test_branches_and_loops(self):
        taken_reads = listing("$808000 REP #$30", "$808002 BEQ $8006", "$808004 CLC", "$808005 RTS",
                              "$808006 ROL A", "$808007 RTS")
        self.assertEqual(fate(taken_reads), ("read", "ROL A at $808006"))
        loop = listing("$808000 REP #$30", "$808002 LDA $12", "$808004 DEX", "$808005 BNE $8002",
                       "$808007 CPX #imm", "$80800A RTS")
        self.assertEqual(fate(loop)[0], "dead")
        # A read on one path counts even where another leaves the listed code.
        either = listing("$808000 REP #$30", "$808002 BEQ $8005", "$808004 RTS", "$808005 BCC $8004")
        self.assertEqual(fate(either)[0], "read")

    def test_calls_come_back_to_the_caller(self):
        callee = ["$808100 LDA $10", "$808102 RTS"]
        self.assertEqual(fate(listing("$808000 REP #$30", "$808002 JSR $8100", "$808005 ADC #imm", *callee)),
                         ("read", "ADC #imm at $808005"))
        sets = ["$808100 CMP #imm", "$808103 RTS"]
        self.assertEqual(fate(listing("$808000 REP #$30", "$808002 JSR $8100", "$808005 ADC #imm", *sets))[0],
                         "dead")
        balanced = ["$808100 PHA", "$808101 PHX", "$808102 PLX", "$808103 PLA", "$808104 RTS"]
        self.assertEqual(fate(listing("$808000 REP #$30", "$808002 JSR $8100", "$808005 ADC #imm", *balanced))[0],
                         "read")
        far = ["$818000 PHB", "$818001 PLB", "$818002 RTL"]
        self.assertEqual(fate(listing("$808000 REP #$30", "$808002 JSL $81:8000", "$808006 ADC #imm", *far))[0],
                         "read")
        # The caller's own return is still not followed after the callee's.
        self.assertEqual(fate(listing("$808000 REP #$30", "$808002 JSR $8100", "$808005 RTS", *callee)),
                         ("past", "RTS at $808005"))

    def test_callees_that_move_the_stack_are_not_followed_back(self):
        caller = ["$808000 REP #$30", "$808002 JSR $8100", "$808005 CLC", "$808006 RTS"]
        cases = [
            ("pulls its return address", ["$808100 PLA", "$808101 RTS"]),
            ("returns through a pushed word", ["$808100 PEA #$8200", "$808103 RTS"]),
            ("switches stacks", ["$808100 TCS", "$808101 RTS"]),
            ("stores under its return address", ["$808100 STA $01,S", "$808102 RTS"]),
            ("returns long from a near call", ["$808100 RTL"]),
            ("pushes in both widths", ["$808100 PHA @3", "$808101 PLA @3", "$808102 RTS"]),
        ]
        for what, callee in cases:
            with self.subTest(what):
                self.assertEqual(fate(listing(*caller, *callee))[0], "past")

    def test_plan_of_a_rep(self):
        L = listing("$808000 REP #$30", "$808002 RTS", "$808003 REP #$30", "$808005 CLC", "$808006 RTS",
                    "$808007 REP #$31", "$808009 ADC #imm", "$80800C RTS")
        kind, desc, new, _ = fp.plan_insn(L.by_adr[0x808000], L)
        self.assertEqual((kind, new), (fp.PAST, "REP #$31"))
        self.assertIn("past RTS at $808002", desc)
        self.assertIsNone(fp.plan_insn(L.by_adr[0x808003], L))
        self.assertEqual(fp.plan_insn(L.by_adr[0x808007], L)[0::2], ("fixed", "REP #$30"))


class Counts(unittest.TestCase):
    def test_past_faults_are_counted_apart_from_the_rate(self):
        faults = []
        for k, (kind, status) in enumerate([("branch", "caught"), ("fixed", "missed"), (None, "no-fault"),
                                            (fp.PAST, "missed"), (fp.PAST, "caught"), ("operand", "not-covered"),
                                            ("target", "rejected"), (fp.PAST, "not-covered")]):
            f = fp.Fault("frag.lst", k + 1)
            f.kind, f.status = kind, status
            faults.append(f)
        c = fp.counts(faults)
        self.assertEqual(c["lines"], c["no fault"] + c["planted"] + c["past return"])
        self.assertEqual((c["planted"], c["rejected"], c["not covered"], c["covered"], c["caught"]), (4, 1, 1, 2, 1))
        self.assertEqual((c["past return"], c["past caught"]), (3, 1))
        self.assertEqual(fp.rate(c), 0.25)


if __name__ == "__main__":
    unittest.main()

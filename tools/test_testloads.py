#!/usr/bin/env python3
"""Unit tests of tools/testloads.py: the search for the registers free after a test load,
and the test-load notes it checks.

    python3 tools/test_testloads.py      # or: python3 -m unittest discover -s tools
"""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import testloads as tl  # noqa: E402
from test_faultplant import listing  # noqa: E402  (fragments, 16-bit lengths)


def free(*lines, earlier=None):
    """The registers free after the load at $808000."""
    L = listing(*lines)
    return "".join(sorted(tl.free_registers(L.by_adr[0x808000], tl.Search(L, earlier))))


# A load of $1234 and its test, then the paths that follow
HEAD = ["$808000 LDA $1234", "$808003 BEQ $8010"]


class FreeRegisters(unittest.TestCase):
    def test_paths_in_the_routine(self):
        cases = [
            ("both written on both paths", ["$808005 LDX #imm", "$808008 LDY #imm", "$80800B BRA $8005",
                                            "$808010 LDX $12", "$808012 LDY $14", "$808014 BRA $8010"], "XY"),
            ("Y read on the taken path", ["$808005 LDX #imm", "$808008 LDY #imm", "$80800B BRA $8005",
                                          "$808010 LDX $12", "$808012 STY $14", "$808014 BRA $8010"], "X"),
            ("the load's own A read", ["$808005 LDX #imm", "$808008 LDY #imm", "$80800B BRA $8005",
                                       "$808010 STA $12", "$808012 BRA $8010"], ""),
            ("a return to a caller not on the path", ["$808005 LDX #imm", "$808008 LDY #imm", "$80800B BRA $8005",
                                                      "$808010 LDA #imm", "$808013 RTS"], ""),
            ("an indirect jump", ["$808005 LDX #imm", "$808008 LDY #imm", "$80800B BRA $8005",
                                  "$808010 LDA #imm", "$808013 JMP ($9000,X)"], ""),
            ("code not listed", ["$808005 LDX #imm", "$808008 LDY #imm", "$80800B BRA $8005",
                                 "$808010 LDA #imm", "$808013 JMP $9000"], ""),
        ]
        for what, rest, want in cases:
            with self.subTest(what):
                self.assertEqual(free(*HEAD, *rest), want)

    def test_calls_are_followed_back(self):
        caller = ["$808005 JSR $8100", "$808008 BRA $8005", "$808010 BRA $8005"]
        cases = [
            ("a callee that loads A, X and Y", ["$808100 LDA #imm", "$808103 LDX #imm", "$808106 LDY #imm",
                                                "$808109 RTS"], "XY"),
            ("a callee that stores Y", ["$808100 LDA #imm", "$808103 LDX #imm", "$808106 STY $12",
                                        "$808108 RTS"], "X"),
            ("back at the return point, which loads", ["$808100 PHA", "$808101 PLA", "$808102 RTS"], ""),
            ("a callee that returns through a pushed word", ["$808100 PEA #$8200", "$808103 RTS"], ""),
            ("a callee that pulls under its return address", ["$808100 PLA", "$808101 LDA #imm",
                                                              "$808104 LDX #imm", "$808107 LDY #imm",
                                                              "$80810A RTS"], ""),
        ]
        for what, callee, want in cases:
            with self.subTest(what):
                self.assertEqual(free(*HEAD, *caller, *callee), want)

    def test_the_kernel_ends_a_process_run(self):
        # The sleep and the exit leave A and X to the process pass, Y to the next process.
        sleep = ["$808005 LDA #imm", "$808008 JSL $88:C637", "$80800C BRA $8005", "$808010 BRA $8005"]
        self.assertEqual(free(*HEAD, *sleep), "X")
        exit_ = ["$808005 JML $88:C66C", "$808010 JML $88:C66C"]
        self.assertEqual(free(*HEAD, *exit_), "X")
        # The sleep reads A: the load's own A, when no load comes first.
        self.assertEqual(free(*HEAD, "$808005 JSL $88:C637", "$808009 BRA $8005", "$808010 BRA $8005"), "")
        # By the last count's rules the sleep kept Y and the exit was followed into the kernel's code.
        self.assertEqual(free(*HEAD, *sleep, earlier="keep-y"), "XY")
        self.assertEqual(free(*HEAD, *exit_, earlier="keep-y"), "")
        self.assertEqual(free(*HEAD, *exit_, earlier="keep-y-exit-free"), "XY")

    def test_a_far_call_hands_A_to_its_target(self):
        far = ["$808005 PEA #$8090", "$808008 PEA #$FF00", "$80800B PHA", "$80800C JSL $88:C7B6"]
        back = ["$808010 LDX #imm", "$808013 LDY #imm", "$808016 BRA $8010"]
        stores_y = ["$809100 LDA #imm", "$809103 STY $12", "$809105 JML $88:C7CC"]
        self.assertEqual(free(*HEAD, *far, *back, *stores_y), "X")
        self.assertEqual(free(*HEAD, *far, *back, "$809100 STA $12", "$809102 JML $88:C7CC"), "")
        # The far return comes back to the far call's return point, where X and Y are loaded.
        self.assertEqual(free(*HEAD, *far, *back, "$809100 LDA #imm", "$809103 JML $88:C7CC"), "XY")
        # The last count took the PHA as a read of A.
        self.assertEqual(free(*HEAD, *far, *back, *stores_y, earlier="keep-y"), "")

    def test_forms_and_widths(self):
        writes_all = ["$808005 LDA #imm", "$808008 LDX #imm", "$80800B LDY #imm", "$80800E BRA $8005",
                      "$808010 BRA $8005"]
        cases = [
            ("absolute", "$808000 LDA $1234", "XY"),
            ("absolute, X-indexed", "$808000 LDA $1234,X", "Y"),
            ("absolute, Y-indexed", "$808000 LDA $1234,Y", "X"),
            ("indirect, Y-indexed", "$808000 LDA ($12),Y", ""),
            ("an index register's load", "$808000 LDX $1234", "AY"),
        ]
        for what, load, want in cases:
            with self.subTest(what):
                self.assertEqual(free(load, "$808003 BEQ $8010", *writes_all), want)
        # 8-bit A with 16-bit index registers: no index register has the load's width.
        eight = [line + " @2" for line in HEAD + writes_all]
        self.assertEqual(free(*eight), "")


class Notes(unittest.TestCase):
    def test_a_note_names_the_free_registers_and_their_places(self):
        L = listing(*HEAD, "$808005 LDX #imm", "$808008 JSR $8100", "$80800B BRA $8005",
                    "$808010 LDX $12", "$808012 JSR $8100", "$808015 BRA $8010",
                    "$808100 LDY #imm", "$808103 RTS")
        load = L.by_adr[0x808000]
        got = tl.free_registers(load, tl.Search(L))
        note = tl.note_text(load, "$1234", got, set())
        self.assertEqual(note, "$1234 tested by a load into A, a chosen register; LDX or LDY $1234 fits the "
                               "same bytes, as X and Y are written again before they are read (X at $8005 or "
                               "at $8010; Y in the JSR at $8008 or in the JSR at $8012)")
        self.assertTrue(tl.note_agrees(note, load, got))
        cases = [
            ("the places in another order", note.replace("at $8005 or at $8010", "at $8010 or at $8005"), True),
            ("one place left to the number of more", note.replace("at $8005 or at $8010", "at $8005 or 1 more place"),
             True),
            ("a register that is not free", note.replace("LDX or LDY", "LDY"), False),
            ("a place where nothing is written", note.replace("at $8010;", "at $8012;"), False),
            ("a place left out", note.replace("X at $8005 or at $8010", "X at $8005"), False),
        ]
        for what, text, want in cases:
            with self.subTest(what):
                self.assertEqual(tl.note_agrees(text, load, got), want)


if __name__ == "__main__":
    unittest.main()

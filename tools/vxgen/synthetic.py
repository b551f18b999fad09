#!/usr/bin/env python3
"""Writes a synthetic listing set the size of the whole game, to measure the generated
code's build: every translated page of the game banks gets straight-line code in a mix of
the game's instruction forms (loads, stores, arithmetic, compares, in-page branches, calls,
width changes), about 46,000 entries in all, with a share of dense pages like the
expansion fragments'. The output folder replaces gen/listings for the measurement:

    tools/vxgen/synthetic.py /tmp/synth [ENTRIES]
    cmake -S . -B build-synth -G Ninja -DVX_LISTINGS_DIR=/tmp/synth
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Forms by operand size (bytes after the opcode) in mode 0 / mode 1 where they differ.
FORMS = [
    ("LDA #imm", 2, 1), ("LDX #imm", 2, 2), ("LDY #imm", 2, 2), ("CMP #imm", 2, 1), ("AND #imm", 2, 1),
    ("ORA #imm", 2, 1), ("ADC #imm", 2, 1), ("SBC #imm", 2, 1), ("CPX #imm", 2, 2),
    ("LDA $%02X", 1, 1), ("STA $%02X", 1, 1), ("LDA $%02X,X", 1, 1), ("STA $%02X,X", 1, 1),
    ("LDA $%04X", 2, 2), ("STA $%04X", 2, 2), ("LDA $%04X,X", 2, 2), ("STA $%04X,X", 2, 2),
    ("LDA $%04X,Y", 2, 2), ("STZ $%04X", 2, 2), ("INC $%04X", 2, 2), ("DEC $%02X", 1, 1),
    ("ADC $%02X", 1, 1), ("SBC $%04X", 2, 2), ("CMP $%04X,X", 2, 2), ("LDA ($%02X),Y", 1, 1),
    ("STA [$%02X],Y", 1, 1), ("LDA [$%02X]", 1, 1), ("LDA $7E:%04X", 3, 3), ("STA $7E:%04X,X", 3, 3),
    ("BIT $%04X", 2, 2), ("ASL A", 0, 0), ("LSR A", 0, 0), ("ROL $%02X", 1, 1), ("TAX", 0, 0),
    ("TXA", 0, 0), ("TAY", 0, 0), ("TYA", 0, 0), ("INX", 0, 0), ("DEY", 0, 0), ("CLC", 0, 0),
    ("SEC", 0, 0), ("PHA", 0, 0), ("PLA", 0, 0), ("PHX", 0, 0), ("PLX", 0, 0), ("XBA", 0, 0),
    ("TCD", 0, 0), ("TDC", 0, 0), ("LDA $%02X,S", 1, 1),
]


def release_pages():
    pages = []
    for line in open(os.path.join(HERE, '..', '..', 'gen', 'release_pages.txt')):
        f = line.split()
        if not f or line.startswith('#'):
            continue
        bank, first, last = int(f[0], 16), int(f[1], 16), int(f[2], 16)
        pages += [(bank, p << 10) for p in range(first >> 10, (last >> 10) + 1)]
    return sorted(set(pages))


def page_text(bank, start, count, rnd, dense):
    """About count entries of straight-line code from start, all in the page; dense pages
    use the short forms only, as the expansion fragments do."""
    forms = [f for f in FORMS if f[1] <= 1] if dense else FORMS
    out = ["page $%02X:%04X" % (bank, start), "$%04X: (m0) NOP" % start]
    pc, mode, n = start + 1, 0, 1
    limit = start + 0x3C0 if (bank, start) != (0x80, 0xFC00) else start + 0x380
    pending = []  # forward branch targets not yet reached
    while n < count - 1 and pc < limit - 8:
        r = rnd.random()
        if r < 0.04 and not pending:  # width change (not across a pending branch)
            out.append("       %s" % ("SEP #$20" if mode == 0 else "REP #$20"))
            mode ^= 1
            pc += 2
        elif r < 0.10 and not pending:  # a short forward branch to an instruction start
            pending.append(n + rnd.randint(2, 6))
            out.append("       %s fwd_%02x_%04x_%d" % (rnd.choice(["BNE", "BEQ", "BCC", "BCS", "BPL"]), bank, start, n))
            pc += 2
            pending[-1] = (pending[-1], "fwd_%02x_%04x_%d" % (bank, start, n))
        elif r < 0.13:
            out.append("       JSL $88:C637")
            pc += 4
        else:
            text, w0, w1 = rnd.choice(forms)
            w = w0 if mode == 0 else w1
            if "%" in text:
                text = text % rnd.randint(0, 0xFF if "$%02X" in text else 0xFFFF)
            out.append("       " + text)
            pc += 1 + w
        n += 1
        if pending and n >= pending[0][0]:
            out.append("%s:" % pending[0][1])
            pending.clear()
    if pending:
        out.append("%s:" % pending[0][1])
    out.append("       RTS")
    return "\n".join(out) + "\n", n + 1


def main():
    outdir = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 46000
    rnd = random.Random(1)
    pages = [p for p in release_pages() if p[0] != 0x00]  # bank $00 shares its ROM with $80
    dense = set(pages[i] for i in range(0, len(pages), len(pages) // 24)[:24])
    left = total
    os.makedirs(outdir, exist_ok=True)
    made = 0
    for i, (bank, start) in enumerate(pages):
        d = (bank, start) in dense
        want = 525 if d else max(20, left // max(1, len(pages) - i))
        text, n = page_text(bank, start, want, rnd, d)
        left -= n
        made += n
        with open(os.path.join(outdir, "p%02x%04x.lst" % (bank, start)), "w") as f:
            f.write(text)
    print("%d entries on %d pages" % (made, len(pages)))


main()

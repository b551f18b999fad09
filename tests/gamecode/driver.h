// Shorthands of the drivers, process bodies and stand-ins (16-bit registers): work RAM set
// and saved, the carry as a word, the log at gm::kLog, and the steps of a kernel run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/gamecode/asm.h"
#include "tests/gamecode/layout.h"

// Data bank $7E: LDA #value, STA adr; LDA from, STA to.
inline void gm_set(Asm& a, uint16_t adr, uint16_t value) { a.lda(value).staAbs(adr); }
inline void gm_save(Asm& a, uint16_t from, uint16_t to) { a.ldaAbs(from).staAbs(to); }
// Data bank `bank`: PEA, PLB, PLB.
inline void gm_dataBank(Asm& a, uint8_t bank) { a.op16(0xf4, (uint16_t)(bank * 0x101)).op(0xab).op(0xab); }
// A = the carry, 0 or 1 (LDA #0, ROL A).
inline void gm_carryToA(Asm& a) { a.lda(0).op(0x2a); }
// The carry as a word at $7E:to; keeps the flags (A changed, any data bank).
void gm_saveCarry(Asm& a, uint16_t to);

// Appends to the log: the word at $7E:adr (A and X changed);
void gm_logWord(Asm& a, uint16_t adr);
// the direct-page word d (A and X changed, through gm::kScratch);
void gm_logDp(Asm& a, uint8_t d);
// the word at s,S (A and X changed);
void gm_logStackWord(Asm& a, uint8_t s);
// A, keeping A and X (any data bank);
void gm_logA(Asm& a);
// A through Y (X and Y changed);
void gm_logAUsingY(Asm& a);
// the carry, keeping X and the flags (A changed);
void gm_logCarry(Asm& a);
// tag, then those of A, X and Y that regs names ("A", "AX", "XYA", ...), keeping A, X and Y
// (through gm::kScratch).
void gm_logRegs(Asm& a, uint16_t tag, const std::string& regs = "");
// Through the routine `out` of a GameRun, which keeps A, X and Y: A; the word at adr (data
// bank) and the direct-page word d, each loaded into A.
inline void gm_out(Asm& a) { a.jsl("out"); }
inline void gm_outAbs(Asm& a, uint16_t adr) { a.ldaAbs(adr), gm_out(a); }
inline void gm_outDp(Asm& a, uint8_t d) { a.ldaDp(d), gm_out(a); }
// The next n words of a log from at (fewer at its end); at moves past them.
std::vector<uint16_t> gm_slice(const std::vector<uint16_t>& log, size_t& at, size_t n);

// A kernel run's driver (with gm_kernelImmediates): D = the root block, the pool, the tick
// counter at $0100, the done word clear.
void gm_kernelStart(Asm& a);
// Spawns process id at start (a label, or an address of bank $88) from the current D.
void gm_spawn(Asm& a, uint16_t id, const std::string& start);
void gm_spawn(Asm& a, uint16_t id, uint32_t start);
// proc_sleep for the given number of frames.
inline void gm_sleep(Asm& a, uint16_t frames) { a.lda(frames).jsl(gm::kSleep); }
// Passes one tick apart until the done word is set, then STP.
void gm_passesUntilDone(Asm& a);
// The end of a process body in a kernel run: INC done, JML proc_exit.
inline void gm_done(Asm& p) { p.op16(0xee, gm::kDone).jml(gm::kExit); }

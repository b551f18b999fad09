// Shorthands of the drivers, process bodies and stand-ins (16-bit registers): work RAM set
// and saved, the carry as a word, the log at gm::kLog (appended inline, or through the
// routine `log` of a GameRun), and the steps of a kernel run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/gamecode/asm.h"
#include "tests/gamecode/layout.h"

namespace gm {
// What a logging helper keeps besides X and Y: nothing more, A, or A and the flags.
enum class Keep { kNothing, kA, kAFlags };
}  // namespace gm

// LDA #value, then STA adr (data bank $7E), STA long adr (any data bank) or STA d.
inline void gm_set(Asm& a, uint16_t adr, uint16_t value) { a.lda(value).staAbs(adr); }
inline void gm_setLong(Asm& a, uint32_t adr, uint16_t value) { a.lda(value).staLong(adr); }
inline void gm_setDp(Asm& a, uint8_t d, uint16_t value) { a.lda(value).staDp(d); }
// A byte to a hardware register (SEP #$20, LDA #, STA long, REP #$20; any data bank).
inline void gm_setReg(Asm& a, uint32_t reg, uint8_t v) { a.sep(0x20).op8(0xa9, v).staLong(reg).rep(0x20); }
// Data bank $7E: LDA from, STA to.
inline void gm_save(Asm& a, uint16_t from, uint16_t to) { a.ldaAbs(from).staAbs(to); }
// Data bank `bank`: PEA, PLB, PLB.
inline void gm_dataBank(Asm& a, uint8_t bank) { a.op16(0xf4, (uint16_t)(bank * 0x101)).op(0xab).op(0xab); }
// A = the carry, 0 or 1 (LDA #0, ROL A).
inline void gm_carryToA(Asm& a) { a.lda(0).op(0x2a); }
// The carry as a word at $7E:to; keeps the flags (A changed, any data bank).
void gm_saveCarry(Asm& a, uint16_t to);

// Appends to the log, inline (any data bank):
// the word at $7E:adr (A and X changed);
void gm_logWord(Asm& a, uint16_t adr);
// A (A and X changed, through gm::kScratch);
void gm_logAUsingScratch(Asm& a);
// the direct-page word d (A and X changed, through gm::kScratch);
void gm_logDp(Asm& a, uint8_t d);
// the word at s,S (A and X changed);
void gm_logStackWord(Asm& a, uint8_t s);
// A, keeping A and X;
void gm_logA(Asm& a);
// A through Y (X and Y changed);
void gm_logAUsingY(Asm& a);
// tag, X or Y, keeping A and X;
void gm_logTag(Asm& a, uint16_t tag);
void gm_logX(Asm& a);
void gm_logY(Asm& a);
// tag, then A (X changed; A kept with keepA), through gm::kScratch;
void gm_logTagA(Asm& a, uint16_t tag, bool keepA = false);
// the carry, keeping X and the flags (A changed);
void gm_logCarry(Asm& a);
// tag, then those of A, X and Y that regs names ("A", "AX", "XYA", ...), keeping A, X and Y
// (through gm::kScratch).
void gm_logRegs(Asm& a, uint16_t tag, const std::string& regs = "");
// A = the log's byte count; the log emptied (A changed).
void gm_logCount(Asm& a);
void gm_clearLog(Asm& a);

// Appends to the log through the routine `log` of a GameRun (JSL log), which keeps A, X and
// Y: A; the word at adr (data bank), the direct-page word d, the word at $7E:adr (any data
// bank), X or Y, each loaded into A; with Keep::kA A is kept, with Keep::kAFlags the flags
// as well. A tag keeps A (and the flags with keepFlags).
inline void gm_toLog(Asm& a) { a.jsl("log"); }
void gm_toLogAbs(Asm& a, uint16_t adr, gm::Keep keep = gm::Keep::kNothing);
void gm_toLogDp(Asm& a, uint8_t d, gm::Keep keep = gm::Keep::kNothing);
void gm_toLogLong(Asm& a, uint16_t adr, gm::Keep keep = gm::Keep::kNothing);
void gm_toLogX(Asm& a, gm::Keep keep = gm::Keep::kNothing);
void gm_toLogY(Asm& a, gm::Keep keep = gm::Keep::kNothing);
void gm_toLogTag(Asm& a, uint16_t tag, bool keepFlags = false);
// The next n words of a log from at (fewer at its end); at moves past them.
std::vector<uint16_t> gm_slice(const std::vector<uint16_t>& log, size_t& at, size_t n);

// The steps of a kernel run's driver (with gm_kernelImmediates):
// D = the root block, the pool;
void gm_poolStart(Asm& a);
// the same, the tick counter at $0100, the done word clear.
void gm_kernelStart(Asm& a);
// Spawns process id at start (a label, or an address of bank $88) from the current D.
void gm_spawn(Asm& a, uint16_t id, const std::string& start);
void gm_spawn(Asm& a, uint16_t id, uint32_t start);
// proc_sleep for the given number of frames.
inline void gm_sleep(Asm& a, uint16_t frames) { a.lda(frames).jsl(gm::kSleep); }
// One pass a tick after the last, or at the given tick (A changed; data bank $7E).
void gm_nextPass(Asm& a);
inline void gm_passAt(Asm& a, uint16_t tick) { a.lda(tick).staAbs(gm::kTick).jsl(gm::kPass); }
// Passes one tick apart until the done word is set, then STP.
void gm_passesUntilDone(Asm& a);
// The continuation stand-ins return to the driver through (a long pointer in low RAM,
// layout.h's kResumeCell): set to the driver's label (data bank $7E); JML [it].
void gm_resumeAt(Asm& a, const std::string& label);
inline void gm_backToDriver(Asm& a) { a.op24(0xdc, (uint16_t)gm::kResumeCell.lo); }
// The done word: INC done (data bank $7E); done += 1 by long addressing (any data bank, A
// changed); the end of a process body in a kernel run (INC done, JML proc_exit).
void gm_markDone(Asm& a);
void gm_markDoneLong(Asm& a);
inline void gm_done(Asm& p) { gm_markDone(p), p.jml(gm::kExit); }

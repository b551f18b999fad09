// Helpers of the effect and caption tests: the runs of tests/launches (process P of the
// bank $80 run, stand-ins that log), JSR trampolines and JSR stand-ins in bank $80, and a
// small frame loop for P.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/launches/launch_run.h"

namespace fx {
constexpr uint32_t kTramp = gm::kTrampolines80.lo;  // JSR trampolines of bank $80
// The answer words of the stand-ins, and the offset of the last one taken.
constexpr uint16_t kAnswers = (uint16_t)gm::kEffectAnswers.lo, kAnswerAt = (uint16_t)gm::kEffectWords.lo;
static_assert(gm::inRegion(gm::kEffectAnswers, kAnswers, 256) && gm::inRegion(gm::kEffectWords, kAnswerAt, 2),
              "fx::kAnswers and fx::kAnswerAt in their blocks");
// P's block (the first spawn of the run), whose direct-page words the routines under test
// take and give back.
constexpr uint16_t kBlockP = 0x0100;
// Object word arrays besides those of lr::.
constexpr uint16_t kFlags = 0x5538, kAnim = 0x52f8, kLink = 0x4188, kKey = 0x4650,
                   kResume = 0x41a0, kDelay = 0x4258, kReload = 0x43c8, kTimer = 0x4538, kList = 0x4480,
                   kLand = 0x300c, kFloor = 0x36b4, kMark = 0x1a22, kVit1 = 0x36d4, kVit2 = 0x3898;
}  // namespace fx

// A JSR to target (bank $80) followed by RTL at adr, for a JSL from P.
inline void fx_trampoline(GameRun& r, uint32_t adr, uint16_t target) { r.patch(adr).op16(0x20, target).op(0x6b); }

// A stand-in for a routine of bank $80 entered by JSR: JSL to a body in `s`, then RTS (the
// flags of the body kept). Returns `s` at the body, which ends with RTL.
inline Asm& fx_jsrStub(LaunchRun& r, uint32_t service) {
  char l[24];
  snprintf(l, sizeof l, "jsr%06x", service);
  r.patch(service).jsl(l).op(0x60);
  return r.s.label(l);
}

// In a stand-in body: A := the next answer word of the list at fx::kAnswers, the flags
// by A (X changed).
inline void fx_nextAnswer(Asm& s) {
  s.op16(0xae, fx::kAnswerAt).op(0xe8).op(0xe8).stxAbs(fx::kAnswerAt);  // LDX, INX, INX
  s.op16(0xbd, fx::kAnswers - 2);                                        // LDA abs,X
}

// P's frame loop: n times sleep 1 frame and run body (dp $90 counts).
template <class F>
void fx_frames(Asm& p, uint16_t n, F body) {
  std::string top = "frames" + std::to_string(p.pc), end = top + "end";
  p.lda(n).staDp(0x90);
  p.label(top).lda(1).jsl(b80::kSleep);
  body(p);
  p.op8(0xc6, 0x90).branch(0xf0, end).jmp(top).label(end);  // DEC $90, BEQ
}

// P's first step when the code under test ends P itself: a process (id $0300, the next free
// block) that sleeps `frames` frames, logs 'F', the tick and whether process 1 (P) still
// runs (its block, or 0), and sets the done word.
inline void fx_finisher(Asm& p, uint16_t frames) {
  std::string fin = "finisher" + std::to_string(p.pc), go = fin + "go";
  gm_spawn(p, 0x0300, fin), p.jmp(go);
  p.label(fin).lda(frames).jsl(b80::kSleep);
  p.lda(0x0001).ldx(0xffff).jsl(0x88c783);  // proc_find
  LaunchRun::logItems(p, 'F', {lr::kTicks, lr::kX});
  gm_done(p);
  p.label(go);
}

// Spawns the process at `body` (a label of `s`, id $0300, the next free block); it runs after
// P in each pass.
inline void fx_spawn(Asm& p, const std::string& body) { gm_spawn(p, 0x0300, body); }

// A stand-in that ends the calling process at its n-th call (counted down in the word
// lr::kCount + 2 * k; 0: never): drops the JSL's return address, logs `tag` and the tick,
// sets the done word and exits; otherwise returns with X = dp $2A.
inline void fx_endOnCall(LaunchRun& r, uint32_t service, uint16_t tag, int k) {
  Asm& s = r.at(service);
  std::string keep = "keep" + std::to_string(s.pc);
  s.op16(0xce, (uint16_t)(lr::kCount + 2 * k)).branch(0xd0, keep);  // DEC abs, BNE
  s.op(0x68).sep(0x20).op(0x68).rep(0x20);                          // PLA, then one byte more
  LaunchRun::logItems(s, tag, {lr::kTicks});
  gm_done(s);
  s.label(keep).op8(0xa6, 0x2a).op(0x6b);  // LDX $2A, RTL
}

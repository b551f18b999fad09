// The actor process states of the object library on the scheduler: the operands the tests
// give them, stand-ins for the services of other pages, and a model of the states that
// writes the log the stand-ins write. Each stand-in logs a tag and a few words; the state
// exit (script_return_dispatch) logs the stack's depth, the tick and the words the states
// leave.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/objlib/process_state_run.h"

namespace actor {

// Object arrays (object offset = twice the slot) and the words the states read.
constexpr uint16_t kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kX = 0x3da8, kY = 0x3f18, kHalted = 0x4088,
                   kType = 0x52c8, kFacing = 0x5480;
constexpr uint16_t kParam = 0x3400;  // the parameter word, at dp $5A
constexpr uint16_t kA = 0, kB = 2;  // player 1's and player 2's fighters: the current and the second object
// Cells the stand-ins read.
constexpr uint16_t cAdvance = (uint16_t)gm::kActorCells.lo, cScript = cAdvance + 2, cFlowCarry = cAdvance + 4,
                   cHeight = cAdvance + 6, cHeightAbove = cAdvance + 8, cTake = cAdvance + 10, cRng = cAdvance + 12,
                   cFind = cAdvance + 14;
static_assert(gm::misplaced(gm::kActorCells, {{cAdvance, 2}, {cScript, 2}, {cFlowCarry, 2}, {cHeight, 2}, {cHeightAbove, 2},
                                                {cTake, 2}, {cRng, 2}, {cFind, 2}}) == 0,
              "actor::'s cells in the actor states' cells, apart");

// The ROM operands by the address of their first byte.
inline const std::map<uint32_t, uint16_t>& operands() {
  static const std::map<uint32_t, uint16_t> ops = {
      // Preset script starters.
      {0x868261, 0x7801}, {0x868266, 0x0005}, {0x868269, 0x0003}, {0x868278, 0x0011}, {0x86827f, 0x0002},
      {0x868282, 0x7802}, {0x868291, 0x0012}, {0x868298, 0x0004}, {0x86829b, 0x7803}, {0x8684d3, 0x0013},
      {0x8684da, 0x0020}, {0x8684e1, 0x0030}, {0x8684e8, 0xabcd},
      // Face-hold states.
      {0x868208, 0x0a01}, {0x86820f, 0x0a02}, {0x868214, 0x0002}, {0x8682e1, 0x0003}, {0x86830c, 0x0a03},
      {0x868317, 0x0a04}, {0x86831c, 0x0015}, {0x86831f, 0x0006}, {0x86832d, 0x0016}, {0x8681e4, 0x0017},
      {0x8681ee, 0x0020}, {0x868346, 0x0a05}, {0x86834b, 0x0002}, {0x868350, 0x0003}, {0x868357, 0x0007},
      {0x868368, 0x0010}, {0x86837a, 0x0a06}, {0x868383, 0x0001}, {0x868388, 0x0003}, {0x86838f, 0x0008},
      {0x8683a0, 0x0100},
      // Match-wait and watch states.
      {0x868044, 0x1000}, {0x86805c, 0x0002}, {0x868114, 0x0b01}, {0x86811d, 0x2000}, {0x868122, 0x0001},
      {0x868149, 0x0030}, {0x868177, 0x0002}, {0x8681c5, 0x0b02},
      // Parameter-bit holds, the gated buttons and the count words.
      {0x8683b9, 0xc000}, {0x8683bc, 0x4000}, {0x8683c1, 0x0200}, {0x8683ce, 0xc000}, {0x8683d3, 0x0100},
      {0x868408, 0x0002}, {0x868415, 0x0044}, {0x868435, 0x0005}, {0x868466, 0x0001}, {0x868489, 0x0011},
      {0x8684a4, 0x3500}, {0x8684ab, 0x0011}, {0x8684b0, 0x3502}, {0x8684bb, 0x3504}, {0x8684c2, 0x0011},
      {0x8684c7, 0x3506}, {0x8684cc, 0x00a5}, {0x868517, 0x3510}, {0x86851c, 0x3512}, {0x868523, 0x0011},
      {0x868528, 0x3514}, {0x86852d, 0x3516}, {0x86850a, 0x00aa},
      // Halt, parameter masks, held buttons, facing, record words, the match hook.
      {0x868649, 0x4455}, {0x868656, 0x0e01}, {0x868664, 0x0e02}, {0x8686e4, 0xffff}, {0x8686ec, 0xffff},
      {0x8686f1, 0xffff}, {0x868700, 0x0011}, {0x868dd5, 0x4000}, {0x868ddf, 0x4000}, {0x868c9d, 0x0c01},
      {0x868ca2, 0x0c02}, {0x868c48, 0x0005}, {0x868cdd, 0x0100}, {0x868ce2, 0x0200},
      // Launch with sound by facing and the parameter watches.
      {0x868533, 0x2201}, {0x868538, 0x0031}, {0x86853b, 0x0032}, {0x86853e, 0x0040}, {0x868618, 0x2202},
      {0x86861d, 0x0033}, {0x868620, 0x0034}, {0x868623, 0x0050}, {0x868554, 0x5554}, {0x868574, 0x0b03},
      {0x86857b, 0x7805}, {0x86858f, 0xffff}, {0x868597, 0x0061}, {0x86859a, 0x0062}, {0x86859f, 0x0063},
      {0x8685a4, 0x0064}, {0x8685a9, 0x0065}, {0x8685ae, 0x0066}, {0x86866f, 0x0099}, {0x868674, 0x0002},
      {0x86867d, 0x1000}, {0x868680, 0x1000}, {0x868687, 0x2000}, {0x86868a, 0x2000}, {0x86868f, 0x0002},
      {0x8686b5, 0x0099}, {0x8686be, 0x1000}, {0x8686c1, 0x1000}, {0x8686c8, 0x2000}, {0x8686cb, 0x2000},
      // The third hold loop; state exits and the distance; the random partner restart.
      {0x868792, 0x0002}, {0x868b43, 0x0030}, {0x868b78, 0xffff}, {0x868ae7, 0x0009}, {0x868aff, 0x0066},
      {0x868b0f, 0x0015}, {0x868b17, 0x1234}, {0x868b1a, 0x0088}, {0x868b21, 0x0002}, {0x868a97, 0x0077},
      {0x868abc, 0x0040},
  };
  return ops;
}
inline uint16_t op(uint32_t adr) { return operands().at(adr); }

// A stand-in that answers with the carry from bit 0 of a cell.
inline void carryCell(Asm& b, uint16_t cell) { b.op24(0xaf, 0x7e0000 | cell).op(0x4a); }  // LDA long, LSR A

// The run: operands, stand-ins, the hook's first table (every entry to the stub of
// $87:E4AC) and P's starting words; the test adds its own words, then enters a state.
inline void setUp(StateRun& r) {
  r.claim(0x7e0000 | cAdvance, 16, "actor::cAdvance ... cFind", gm::Use::kRunWords);
  using namespace ps;
  for (auto& [adr, v] : operands()) r.operand(adr, v);
  r.romWords(0x868c63, {0x8c6b, 0x8c6b, 0x8c6b, 0x8c6b});
  r.rtl(0x85c2bc, 'F');                                     // obj_face_other
  gm_toLogLong(r.body(0x8895a0, 'a', "A"), 0x36d2, gm::Keep::kAFlags), r.s.op(gm::RTL);  // script_select_alt
  gm_toLogDp(r.body(0x8887dd, 'p'), 0x2e, gm::Keep::kAFlags), gm_toLogDp(r.s, 0x30, gm::Keep::kAFlags), r.s.op(gm::RTL);  // script_step
  // script_run (script_run_arg78 at $88:8AAD runs its STA $78; TXA first): the frames per
  // step, dp $78 and the record word the script's frames show.
  gm_toLogDp(r.body(0x888ab0, 'g', "A"), 0x78, gm::Keep::kAFlags), gm_toLogLong(r.s, 0x36cc, gm::Keep::kAFlags), r.s.jml(kFarReturn);
  gm_toLogDp(r.body(0x888b40, 'b', "AX"), 0x78, gm::Keep::kAFlags), r.s.jml(kFarReturn);  // script_run_from
  {  // script_run_select_preset: the turn; marks the record word
    Asm& b = r.body(0x82ca77, 'T');
    gm_toLogLong(b, kTick, gm::Keep::kAFlags), gm_toLogLong(b, 0x36cc, gm::Keep::kAFlags);
    b.lda(0xdead).staAbs(0x36cc).op8(0xa6, 0x2a).op16(0xbd, kFacing).op16(0x49, 0x4000).op16(0x9d, kFacing).jml(kFarReturn);
  }
  gm_toLogLong(r.body(0x82ca3d, 'E'), kTick, gm::Keep::kAFlags), r.s.jml(kFarReturn);  // script_run_type_entry
  r.rtl(0x888770, 'n', "A");                                 // script_select_alt_scan
  r.rtl(0x888c01, 'i', "A");                                 // script_timer_start
  {  // script_timer_tick: the script moves on by the advance cell
    Asm& b = r.body(0x888c2b, 't');
    gm_toLogLong(b, kTick, gm::Keep::kAFlags);
    b.ldaDp(0x2e).op(0x18).op24(0x6f, 0x7e0000 | cAdvance).staDp(0x2e).op(gm::RTL);  // CLC, ADC long
  }
  r.rtl(0x8896a3, 'y');  // script_start_timed_by_type
  for (uint32_t t : {0x8896dcu, 0x8896fbu}) {  // script_table_by_type_a and _b
    bool first = t == 0x8896dc;
    r.body(t, first ? 'A' : 'B')
        .lda(first ? 0x0e0a : 0x0e0b).staDp(0x0e).op24(0xaf, 0x7e0000 | cScript).staDp(0x12)
        .lda(first ? 0x0a0a : 0x0a0b).staDp(0x0a).op(gm::RTL);
  }
  r.farRet(0x888b79, 'W', "A");  // script_run_with_arg
  r.rtl(0x82ceb8, 'w', "A");     // match_word_away_from_other
  r.rtl(0x86fabf, 'o', "A");     // snd_obj_request_by_type
  {
    Asm& b = r.body(0x82cdf1, 'L', "AXY");  // obj_launch_ex
    for (uint8_t d : {0x12, 0x16, 0x22, 0x24, 0x36, 0x78, 0x9c}) gm_toLogDp(b, d, gm::Keep::kAFlags);
    b.jml(kFarReturn);
  }
  r.farRet(0x82ccfa, 'Z');  // script_face_sound_step
  {
    Asm& b = r.body(0x82ba4b, 'R', "S");  // script_return_dispatch: the state's exit
    gm_toLogLong(b, kTick, gm::Keep::kAFlags);
    for (uint8_t d : {0x7e, 0x78, 0x3a}) gm_toLogDp(b, d, gm::Keep::kAFlags);
    gm_toLogLong(b, 0x36cc, gm::Keep::kAFlags), gm_toLogLong(b, 0x36d2, gm::Keep::kAFlags);
    StateRun::finish(b);
  }
  r.end(0x87e4ac, 'M');  // a match routine takes the process over
  {
    Asm& b = r.body(0x85bc04, 'e', "X");  // proc_far_then_effect
    gm_toLogLong(b, kTick, gm::Keep::kAFlags);
    b.jml(kFarReturn);
  }
  for (int k = 1; k <= 8; k++) {  // flow_far_entry_1 to _8
    Asm& b = r.body(0x82c74e + 7 * (uint32_t)(k - 1), (uint16_t)('0' + k));
    gm_toLogLong(b, kTick, gm::Keep::kAFlags), gm_toLogLong(b, 0x36cc, gm::Keep::kAFlags);
    carryCell(b, cFlowCarry);
    b.jml(kFarReturn);
  }
  r.farRet(0x82ca28, 'h');  // script_run_halted_b
  r.farRet(0x82c9f5, 'l');  // script_step_last_two
  r.farRet(0x82cabd, 'U');  // obj_launch_with_sound_a
  r.farRet(0x82cae9, 'V');  // obj_launch_with_sound_b
  r.body(0x85c02b, 'k').op(0x7b).op(0x18).op16(0x69, 0x0100).staDp(0x3a).op(gm::RTL);  // proc_stack_reset
  r.rtl(0x85c5e8, 'x');                                                            // proc_spawn_effect
  r.body(0x85bd74, 'd').op24(0xaf, 0x7e0000 | cHeight).op(gm::RTL);                    // obj_height_over_floor
  r.body(0x85c45d, 'q').op24(0xaf, 0x7e0000 | cHeightAbove).op(gm::RTL);               // obj_height_above_floor
  {
    Asm& b = r.body(0x85c53a, 'c');  // match_check_and_stamp: takes over when the cell is set
    b.op24(0xaf, 0x7e0000 | cTake).branch(0xd0, "take_over").op(gm::RTL);
    b.label("take_over");
    gm_toLogTag(b, 'X', true);
    psRegs(b, "S");
    StateRun::finish(b);
  }
  {
    Asm& b = r.body(0x85bf01, 'v');  // script_wait_timer: until $3A64 is set
    gm_toLogLong(b, kTick, gm::Keep::kAFlags), gm_toLogLong(b, 0x36cc, gm::Keep::kAFlags);
    b.label("wait_timer").op24(0xaf, 0x7e3a64).branch(0xd0, "wait_done");
    b.lda(1).jsl(kSleep).branch(0x80, "wait_timer");
    b.label("wait_done");
    gm_toLogLong(b, kTick, gm::Keep::kAFlags);
    b.jml(kFarReturn);
  }
  r.farRet(0x85ef57, 'Q', "A");  // obj_sequence_by_type
  r.farRet(0x82cd4f, 'O');       // obj_launch_sound_offsets
  r.farRet(0x82eb35, 'J');       // script_hit_window_setup
  r.farRet(0x82eb9b, 'K');       // the hit window of the chain's close exit
  r.body(0x80fefb, 'r', "A"), carryCell(r.s, cRng), r.s.op(gm::RTL);  // rng_chance
  r.body(0x81a59e, 'f'), carryCell(r.s, cFind), r.s.op(gm::RTL);      // proc_find_side_id
  r.rtl(0x84e736, 'P', "AX");                                     // proc_restart_partner_flag

  const std::pair<uint16_t, uint16_t> words[] = {
      {kBlock + 0x02, 0x0011}, {kBlock + 0x3a, kBlock + 0x100}, {kBlock + 0x2a, kA}, {kBlock + 0x62, kB}, {kBlock + 0x68, kPartner}, {kBlock + 0x5a, kParam},
      {kBlock + 0x7e, 0x0700}, {kBlock + 0x78, 0}, {kBlock + 0x7c, 0}, {kBlock + 0x2e, 0x1000}, {kBlock + 0x30, 0x0089},
      {kPartner + 0x7a, 0}, {kPartner + 0x7c, 0}, {kPartner + 0x78, 0},
      {0x36ca, kA}, {0x388e, kB}, {0x36cc, 0}, {0x3890, 0}, {0x36d2, 0}, {0x3896, 0},
      {kX + kA, 100}, {kX + kB, 200}, {kY + kA, 0}, {kY + kB, 0}, {0x4620 + kA, 0}, {0x4620 + kB, 0},
      {kSpeedY + kB, 0}, {kFacing + kA, 0}, {kFacing + kB, 0x4000}, {kType + kA, 0}, {kType + kB, 0},
      {0x3662, 0}, {0x3664, 0}, {0x3876, 0xffff}, {0x3a3c, 0xffff}, {0x387c, 0xffff}, {0x3a42, 0xffff},
      {0x3a92, 0}, {0xec9a, 0}, {0x3a64, 1}, {0x3bfe, 0}, {0x3bca, 0}, {kParam, 0},
      {0x3500, 0}, {0x3502, 0}, {0x3504, 0}, {0x3506, 0}, {0x3510, 0}, {0x3512, 0}, {0x3514, 0}, {0x3516, 0},
      {cAdvance, 2}, {cScript, 0x0045}, {cFlowCarry, 0}, {cHeight, 0}, {cHeightAbove, 0}, {cTake, 0},
      {cRng, 0}, {cFind, 0},
  };
  for (auto& [adr, v] : words) r.init(adr, v);
}

// The states step by step, as their routines run them, on the model's words; each service
// of another page logs as its stand-in does. A state ends the model (ended) where it leaves
// the process to the return dispatcher or to a match routine.
struct Actor : StateModel {
  bool ended = false;
  explicit Actor(const StateRun& r) : StateModel(r) {}

  uint16_t obj() { return dp(0x2a); }
  uint16_t other() { return dp(0x62); }

  // Services of other pages, as their stand-ins log them.
  void end() {
    logs({'R', 0, tick(), dp(0x7e), dp(0x78), dp(0x3a), mem[0x36cc], mem[0x36d2]});
    ended = true;
  }
  void turn() {
    logs({'T', tick(), mem[0x36cc]});
    mem[0x36cc] = 0xdead;
    mem[(uint16_t)(kFacing + obj())] ^= 0x4000;
  }
  void typeEntry() { logs({'E', tick()}); }
  void select(uint16_t script) { logs({'a', script, mem[0x36d2]}); }
  void run78(uint16_t a, uint16_t x) {
    dp(0x78) = a;
    scriptRun(x);
  }
  void scriptRun(uint16_t frames) { logs({'g', frames, dp(0x78), mem[0x36cc]}); }
  void runFrom(uint16_t a, uint16_t x) { logs({'b', a, x, dp(0x78)}); }
  void tickTimer() {
    logs({'t', tick()});
    dp(0x2e) = (uint16_t)(dp(0x2e) + mem[cAdvance]);
  }
  bool flow(int k) {
    logs({(uint16_t)('0' + k), tick(), mem[0x36cc]});
    return mem[cFlowCarry] & 1;
  }
  void waitTimer() {
    logs({'v', tick(), mem[0x36cc]});
    while (!mem[0x3a64]) sleep(1);
    logs({tick()});
  }

  // Routines of the pages under test.
  bool right() { return (int16_t)(mem[(uint16_t)(kX + other())] - mem[(uint16_t)(kX + obj())]) >= 0; }
  bool facing() {
    uint16_t expect = right() ? 0 : op(0x868dd5);
    return (mem[(uint16_t)(kFacing + obj())] & op(0x868ddf)) == expect;
  }
  bool held() {
    bool p1 = dp(0x02) == op(0x868700);
    return p1 ? (mem[0x3662] & mem[0x3876]) : (mem[0x3664] & mem[0x3a3c]);
  }
  uint16_t param() {
    uint16_t v = mem[dp(0x5a)] & op(0x8686e4);
    if (mem[(uint16_t)(kType + obj())] >= op(0x8686ec)) v &= op(0x8686f1);
    return dp(0x0a) = v;
  }
  bool dispatch() {  // every first-table entry leads to the stand-in that takes over
    uint16_t m = mem[0x3a92];
    if (m && m < op(0x868c48)) {
      logs({'M', 3});
      ended = true;
      return true;
    }
    return false;
  }
  void setWord(uint16_t v) { (obj() == mem[0x36ca] ? mem[0x36cc] : mem[0x3890]) = v; }
  void sideWord(uint16_t v) {
    if (obj() == 0) mem[0x36d2] = v, dp(0x0e) = op(0x868656);
    else if (obj() == mem[0x388e]) mem[0x3896] = v, dp(0x0e) = op(0x868664);
  }
  void halt() {
    mem[(uint16_t)(kSpeedX + obj())] = mem[(uint16_t)(kSpeedY + obj())] = 0;
    mem[(uint16_t)(kHalted + obj())] = op(0x868649);
    sideWord(op(0x868649));
  }

  // Preset script starters.
  void runFixed() {
    dp(0x78) = op(0x868261);
    runFrom(op(0x868266), op(0x868269));
  }
  void runHalted(uint32_t script, uint32_t x, uint32_t a) {
    halt();
    logs({'F'});
    select(op(script));
    run78(op(a), op(x));
  }
  void startAway() {
    select(op(0x8684d3));
    logs({'i', op(0x8684da), 'w', op(0x8684e1), 'o', op(0x8684e8)});
  }

  // Face-hold states.
  void faceHoldEnter() {
    setWord(op(0x868c9d));
    runHalted(0x868278, 0x86827f, 0x868282);
    faceHoldLoop();
  }
  void faceHoldLoop(bool fromStep2 = false) {
    for (;;) {
      if (!fromStep2) setWord(op(0x868208));
      fromStep2 = false;
      dp(0x78) = op(0x86820f);
      sleep(op(0x868214));
      if (!facing()) {
        turn();
        continue;
      }
      dp(0x7e)++;
      if (held()) return faceHoldPressed();
      if (dispatch()) return;
      if (param() & 0x0400) {
        fromStep2 = true;
        continue;
      }
      return faceHoldFinish();
    }
  }
  void faceHoldFinish() {
    setWord(op(0x868c9d));
    logs({'F'});
    runFixed();
    end();
  }
  // From obj_face_hold_pressed, or from the second loop's own entry (atLoop).
  void faceHoldPressed(bool atLoop = false) {
    if (!atLoop) setWord(op(0x868c9d));
    for (;;) {
      if (!atLoop) runHalted(0x868291, 0x868298, 0x86829b);
      atLoop = false;
      for (;;) {  // obj_face_hold_loop_b
        sleep(op(0x8682e1));
        if (!facing()) {
          turn();
          break;
        }
        if (!(param() & 0x0400)) return faceHoldFinish();
        dp(0x7e)++;
        if (dispatch()) return;
        dp(0x78) = op(0x86830c);
        if (held()) continue;
        dp(0x78) = op(0x868317);
        runFrom(op(0x86831c), op(0x86831f));
        logs({'n', op(0x86832d), 'p', dp(0x2e), dp(0x30)});
        return faceHoldLoop();
      }
    }
  }
  void faceHoldFromScript() {
    select(op(0x8681e4));
    dp(0x2e) = (uint16_t)(dp(0x2e) + op(0x8681ee));
    logs({'p', dp(0x2e), dp(0x30)});
    faceHoldLoop();
  }
  void faceHoldTail() {
    if (param() & 0x0400) return faceHoldLoop();
    faceHoldFinish();
  }
  void afterFlow5() {
    setWord(op(0x868c9d));
    flow(5);
    faceHoldTail();
  }
  void exitFlow2() {
    setWord(op(0x868c9d));
    flow(2);
    end();
  }
  void afterFlow4() {
    bool c = flow(4);
    dp(0x78) = op(0x868346);
    sleep(c ? op(0x868350) : op(0x86834b));
    logs({'e', op(0x868357), tick()});
    dp(0x7e) = (uint16_t)(dp(0x7e) + op(0x868368));
    faceHoldTail();
  }
  void afterFlow3() {
    flow(3);
    dp(0x78) = op(0x86837a);
    sleep((mem[ps::kPartner + 0x7c] & 1) ? op(0x868383) : op(0x868388));
    logs({'e', op(0x86838f), tick()});
    dp(0x7e) = (uint16_t)(dp(0x7e) + op(0x8683a0));
    faceHoldTail();
  }

  // Third facing hold loop and the launch states.
  void faceHoldStartC() {
    setWord(op(0x868c9d));
    logs({'F', 'h'});
    faceHoldLoopC();
  }
  void faceHoldLoopC() {
    for (;;) {
      sleep(op(0x868792));
      if (param() & 0x0400) return faceHoldEnter();
      if (!facing()) {
        typeEntry();
        return end();
      }
      if (held()) continue;
      logs({'l'});
      return end();
    }
  }
  void launchState(uint16_t tag) {
    setWord(op(0x868c9d));
    logs({tag});
    end();
  }

  // Launch with sound by facing and the parameter watches.
  void soundAndScript(uint16_t a, uint16_t x, uint16_t y) {
    dp(0x0e) = y, dp(0x36) = a;
    logs({'o', op(0x868554)});
    dp(0x2e) = x;
    if (mem[(uint16_t)(kFacing + obj())] & 0x4000) dp(0x2e) = dp(0x0e);
    halt();
    setWord(op(0x868c9d));
    setWord(op(0x868574));
    dp(0x78) = op(0x86857b);
    dp(0x9c) = mem[(uint16_t)(kX + obj())];
    if (right()) dp(0x36) = (uint16_t)((dp(0x36) ^ op(0x86858f)) + 1);
    uint16_t lx = dp(0x36);
    dp(0x22) = op(0x86859a), dp(0x24) = op(0x86859f), dp(0x12) = op(0x8685a4), dp(0x16) = op(0x8685a9);
    dp(0x36) = op(0x8685ae);
    logs({'L', dp(0x2e), lx, op(0x868597), dp(0x12), dp(0x16), dp(0x22), dp(0x24), dp(0x36), dp(0x78), dp(0x9c), 'Z'});
  }
  void presetA() {
    dp(0x22) = op(0x868533);
    soundAndScript(op(0x86853e), op(0x868538), op(0x86853b));
    end();
  }
  void presetB() {
    dp(0x22) = op(0x868618);
    soundAndScript(op(0x868623), op(0x868620), op(0x86861d));
    end();
  }
  // True when the watch returns to its far caller; false when a preset took over.
  bool paramWatch() {
    if (mem[(uint16_t)(kType + obj())] == op(0x86866f)) return true;
    dp(0x36) = op(0x868674);
    for (;;) {
      if ((param() & op(0x86867d)) == op(0x868680)) return presetA(), false;
      if ((dp(0x0a) & op(0x868687)) == op(0x86868a)) return presetB(), false;
      sleep(op(0x86868f));
      if (!--dp(0x36)) return true;
    }
  }
  bool paramCheck() {
    if (mem[(uint16_t)(kType + obj())] == op(0x8686b5)) return true;
    if ((param() & op(0x8686be)) == op(0x8686c1)) return presetA(), false;
    if ((dp(0x0a) & op(0x8686c8)) == op(0x8686cb)) return presetB(), false;
    return true;
  }

  // Parameter-bit hold states.
  bool gated() {
    bool p1 = dp(0x02) == op(0x868489);
    if (!(p1 ? (mem[0x3662] & mem[0x387c]) : (mem[0x3664] & mem[0x3a42]))) return false;
    dp(0x0e) = dp(0x02) == op(0x8684ab) ? op(0x8684a4) : op(0x8684b0);
    if (mem[dp(0x0e)]) return true;
    dp(0x22) = dp(0x02) == op(0x8684c2) ? op(0x8684bb) : op(0x8684c7);
    mem[dp(0x22)] = op(0x8684cc);
    return false;
  }
  bool paramAnd8c() { return param() & dp(0x8c); }
  bool countDown() {  // the zero flag
    if (mem[0x3bfe]) return false;
    bool first = dp(0x02) == op(0x868523);
    dp(0x1e) = first ? op(0x868517) : op(0x868528);
    dp(0x22) = first ? op(0x86851c) : op(0x86852d);
    mem[dp(0x22)] = op(0x86850a);
    uint16_t& count = mem[dp(0x1e)];
    if (!count) return true;
    return --count == 0;
  }
  void paramHoldB() {
    dp(0x1a) = (mem[(uint16_t)(kFacing + obj())] & op(0x8683b9)) ^ op(0x8683bc);
    paramHold(op(0x8683c1));
  }
  void paramHoldA() {
    dp(0x1a) = mem[(uint16_t)(kFacing + obj())] & op(0x8683ce);
    paramHold(op(0x8683d3));
  }
  void table(uint16_t tag) {
    logs({tag});
    bool first = tag == 'A';
    dp(0x0a) = first ? 0x0a0a : 0x0a0b, dp(0x0e) = first ? 0x0e0a : 0x0e0b, dp(0x12) = mem[cScript];
  }
  void paramHold(uint16_t watch) {
    dp(0x8c) = watch, dp(0x78) = 0;
    if (dp(0x1a)) {
      table('A');
    } else {
      if (gated()) return paramHoldAway();
      table('B');
    }
    logs({'i', dp(0x0a)});
    sideWord(dp(0x0e));
    dp(0x80) = dp(0x12);
    select(dp(0x12));
    dp(0x70) = dp(0x2e), dp(0x72) = dp(0x30);
    for (;;) {
      sleep(op(0x868408));
      if (dispatch()) return;
      if (dp(0x80) == op(0x868415) && gated()) return paramHoldAway();
      if (!paramCheck()) return;
      if (!facing()) {
        typeEntry();
        return end();
      }
      tickTimer();
      if (!paramAnd8c()) break;
    }
    uint16_t advance = (uint16_t)(dp(0x2e) - dp(0x70));
    if (advance < op(0x868435)) logs({'W', advance});
    halt();
    end();
  }
  void paramHoldAway() {
    startAway();
    for (;;) {
      sleep(op(0x868466));
      if (!paramCheck()) return;
      tickTimer();
      if (dispatch()) return;
      if (countDown()) break;
      if (!paramAnd8c()) break;
    }
    halt();
    end();
  }

  // Match-wait and watch states.
  void idleUntilMatchFlag() {
    setWord(op(0x868114));
    dp(0x7c) |= op(0x86811d);
    sleep(op(0x868122));
    waitTimer();
    continueAfterScript();
  }
  void typeActionThenIdle(bool handler) {
    dp(0x7c) |= op(0x868044);
    if (handler) logs({'H', (uint16_t)(mem[(uint16_t)(kType + obj())] * 2)});
    idleUntilMatchFlag();
  }
  void faceUntilMatchFlag() {
    logs({'x'});
    setWord(op(0x868c9d));
    for (;;) {
      logs({'y'});
      for (;;) {
        sleep(op(0x86805c));
        if (!facing()) break;
        tickTimer();
        if (mem[0x3a64]) return idleUntilMatchFlag();
      }
      typeEntry();
    }
  }
  void continueAfterScript() {
    for (;;) {
      setWord(op(0x868ca2));
      logs({'k'});
      dp(0x3a) = (uint16_t)(ps::kBlock + 0x100);
      if (param() & 0x0400) {
        logs({'d'});
        if (mem[cHeight] >= op(0x868149)) return faceHoldEnter();
        return faceHoldFromScript();
      }
      dp(0x7e) = 0;
      logs({'y'});
      for (;;) {
        if (!facing()) {
          typeEntry();
          return end();
        }
        if (dispatch()) return;
        if (!mem[0x3a64]) break;
        sleep(op(0x868177));
        if (held()) return faceHoldStartC();
        uint16_t p = param();
        if (p & 0x0100) return paramHoldA();
        if (p & 0x0200) return paramHoldB();
        if (p & 0x0800) return launchFromFloor();
        if (p & 0x0400) return faceHoldEnter();
        logs({'c'});
        if (mem[cTake]) {
          logs({'X', 3});
          ended = true;
          return;
        }
        tickTimer();
      }
      waitTimer();
    }
  }
  void launchFromFloor() {
    logs({'F'});
    setWord(op(0x868c9d));
    if (!paramWatch()) return;
    setWord(op(0x8681c5));
    logs({'q'});
    dp(0x32) = mem[cHeightAbove], dp(0x36) = 0, dp(0x38) = 0;
    logs({'O'});
    end();
  }
};

}  // namespace actor

// Where the game-code tests put things on the whole machine, and the kernel's entries and
// words they call and set: the one map of every region and word the harness, the folders'
// runs and the tests share. The layout test (tests/gamecode/test_layout.cpp) checks the map
// against the listings; every run checks its code, data and words against it (game_run.h).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace gm {
// Opcodes the drivers and stand-ins end with.
constexpr uint8_t STP = 0xdb, RTL = 0x6b, RTS = 0x60;

// A stretch of the address space, [lo, hi): work RAM as $7E:xxxx-$7F:xxxx, ROM as its
// bank and address.
struct Region {
  uint32_t lo, hi;
  const char* name;
  constexpr bool meets(uint32_t from, uint32_t to) const { return from < hi && lo < to; }
  constexpr bool meets(const Region& r) const { return meets(r.lo, r.hi); }
  constexpr bool holds(uint32_t adr) const { return adr >= lo && adr < hi; }
};

// ---- ROM.
// Code areas: where drivers, stand-ins, trampolines and handlers are assembled. No listing
// pins a byte of them, so no translated entry lies there and their code runs interpreted;
// code reaches them by JML or JSL, or by a 16-bit address from code of their bank. A test's
// data never goes there (gm_rom fails).
//
// Bank $88 above the translated pages: the stand-ins, the driver (from the reset path's
// jump; a driver of a run without an NMI handler may run on into the handler's area), the
// NMI handler behind the JML at the translated NMI entry.
constexpr Region kStubArea{0x88d000, 0x88e000, "the stand-ins of bank $88"};
constexpr Region kDriverArea{0x88e000, 0x88f800, "the driver"};
constexpr Region kNmiArea{0x88f800, 0x890000, "the NMI handler"};
// In the banks of code that reaches its stand-ins or landings by a 16-bit address.
constexpr Region kResetArea{0x80bc00, 0x80bc20, "the reset path of gm_listedBoot"};
constexpr Region kTrampolines80{0x80be00, 0x80bf00, "bank $80's trampolines and handlers"};
constexpr Region kStubs80{0x80fc00, 0x80fd9d, "bank $80's stand-ins"};
constexpr Region kCallers80{0x80c800, 0x80c900, "bank $80's callers of routines entered by JSR"};
constexpr Region kJsr80{0x80ff40, 0x80ffc0, "bank $80's JSR trampolines of the system code"};
constexpr Region kLand81{0x81f000, 0x820000, "bank $81's landings"};
constexpr Region kStubs83{0x83ae00, 0x83af00, "bank $83's stand-ins"};
constexpr Region kTrampolines84{0x848000, 0x848100, "bank $84's JSR trampolines"};
constexpr Region kTail84{0x84ff90, 0x850000, "bank $84's trampolines and handlers at its end"};
constexpr Region kScripts84{0x84c6a0, 0x84c800, "bank $84's stand-in scripts"};
constexpr Region kStubs85{0x85d400, 0x85dc00, "bank $85's stand-ins"};
constexpr Region kStubs87{0x87a000, 0x87a800, "bank $87's stand-ins"};
// Process bodies too long for the driver area (a run's process P).
constexpr Region kBodies{0x8f8000, 0x8fc000, "the process bodies"};
inline constexpr Region kCodeAreas[] = {kStubArea, kDriverArea,    kNmiArea, kResetArea, kTrampolines80, kStubs80,
                                        kCallers80, kJsr80,         kLand81,  kStubs83,   kTrampolines84, kTail84,
                                        kScripts84, kStubs85,       kStubs87, kBodies};
// Data areas: a test's own ROM data that code reads by a 16-bit address in the bank (lists,
// scripts, fonts, tables); bank $87's at the offsets of bank $88's. Data that code reads by
// a long address may also go to the banks from $89 on, which no listing uses.
constexpr Region kData88{0x88cb00, 0x88d000, "the tests' data of bank $88"};
constexpr Region kData80{0x80bf00, 0x80c000, "the tests' data of bank $80"};
constexpr Region kData85{0x85d200, 0x85d400, "the tests' data of bank $85"};
constexpr Region kData87{0x87cb00, 0x87d000, "the tests' data of bank $87"};
constexpr Region kData81{0x81ec40, 0x81f000, "the tests' data of bank $81"};
inline constexpr Region kDataAreas[] = {kData88, kData80, kData85, kData87, kData81};

constexpr uint32_t kStubs = kStubArea.lo;
constexpr uint32_t kDriver = kDriverArea.lo;
constexpr uint32_t kDriverEnd = kDriverArea.hi;
constexpr uint32_t kNmi = kNmiArea.lo;
constexpr uint32_t kReset = kResetArea.lo;
constexpr uint32_t kData = kData88.lo;

// ---- Work RAM.
// Bank $7E $5800-$7FFF: no routine of the game uses it (the object arrays end below $5800,
// the object tile buffer starts at $80A8, and no cell the listings name lies between, which
// the layout test checks); every run fails when the game's code touches the harness's or the
// runs' words there (machine.h). The tests' own buffers take $6000-$70FF, the runs' words
// and records $7100-$7EFF (the blocks below), the harness its words at $7F00.
constexpr Region kHarnessWords{0x7e7f00, 0x7e7f10, "the harness's words"};
constexpr uint16_t kScratch = 0x7f00;    // three words of the logging helpers
constexpr uint16_t kDone = 0x7f08;       // the process runs' done word: the driver stops once set
constexpr uint16_t kSortCalls = 0x7f0a;  // counted by the stand-in for the sort step (gm_image)
// A word or table of bank $7E (its address) and its size in bytes.
struct Word {
  uint16_t adr;
  uint32_t bytes;
};
// Whether all the bytes of the bank-$7E word at adr lie in r.
constexpr bool inRegion(const Region& r, uint16_t adr, uint32_t bytes) {
  return 0x7e0000u + adr >= r.lo && 0x7e0000u + adr + bytes <= r.hi;
}
// The number (from 1) of the first of `words` that leaves r or shares a byte with one before
// it, 0 when they all lie in r apart. The harness and every folder's run check their words
// where they define them, by static_assert(misplaced(region, {...}) == 0): a word moved out
// of its region or onto another fails the build (GCC's message gives the number).
constexpr int misplaced(const Region& r, std::initializer_list<Word> words) {
  int n = 1;
  for (const Word* w = words.begin(); w != words.end(); w++, n++) {
    if (!inRegion(r, w->adr, w->bytes)) return n;
    for (const Word* v = words.begin(); v != w; v++)
      if (w->adr < v->adr + v->bytes && v->adr < w->adr + w->bytes) return n;
  }
  return 0;
}
static_assert(misplaced(kHarnessWords, {{kScratch, 6}, {kDone, 2}, {kSortCalls, 2}}) == 0,
              "the scratch, the done word and the sort count in the harness's words, apart");
// The tests' own buffers and words (records, tables the game's code fills, words only a
// test's code uses).
constexpr Region kTestBuffers{0x7e6000, 0x7e7100, "the tests' buffers"};
// The log: a byte count, then the words. Bank $7F $E000-$EFFF: none of the game's buffers
// in bank $7F reaches it, and no table of bank $7E lies close enough below $7E:F000 that an
// index crossing into bank $7F would.
constexpr Region kLogArea{0x7fe000, 0x7ff000, "the log"};
constexpr uint32_t kLog = kLogArea.lo;
inline constexpr Region kHarnessRam[] = {kHarnessWords, kLogArea};

// The runs' blocks: the records of the decision runs, word lists the stand-ins take in turn,
// single words; low RAM, which code of every data bank reads and JML [abs] takes its address
// from, for the continuation pointers (bank $7E $1C80-$1CFF: the sound cells end at $1C59,
// the hardware stack stays above $1F00).
constexpr Region kRunRecords{0x7e7100, 0x7e7c00, "the runs' records"};
constexpr Region kRunQueues{0x7e7c00, 0x7e7e00, "the runs' word lists"};
constexpr Region kRunWords{0x7e7e00, 0x7e7f00, "the runs' words"};
constexpr Region kRunPointers{0x7e1c80, 0x7e1d00, "the runs' continuation pointers"};
// The words of the folders' runs, each in one of those blocks. Every run guards them: the
// game's code touching one fails the run (the runs' own code reads and writes them). Each
// folder's run defines its words from its region's start and checks them there (misplaced).
constexpr Region kLaunchCounts{0x7e7e00, 0x7e7e10, "the launch run's counters (lr::kCount)"};
constexpr Region kLaunchBits{0x7e7e10, 0x7e7e20, "the launch run's bit patterns (lr::kBits)"};
constexpr Region kFlowWords{0x7e7e20, 0x7e7e28, "the flow run's words (flow::, setup::)"};
constexpr Region kStateWords{0x7e7e30, 0x7e7e36, "the process-state run's words (ps::)"};
constexpr Region kTreeCells{0x7e7e40, 0x7e7e60, "the tree run's cells (tr::kCells)"};
constexpr Region kTreeWords{0x7e7e60, 0x7e7e68, "the tree run's words (tr::)"};
constexpr Region kEffectWords{0x7e7e70, 0x7e7e72, "the effect runs' answer index (fx::kAnswerAt)"};
constexpr Region kScreenWords{0x7e7e80, 0x7e7e86, "the screen run's words (scr::)"};
constexpr Region kDecisionWords{0x7e7e90, 0x7e7ea8, "the decision run's words (ai::)"};
constexpr Region kActorCells{0x7e7eb0, 0x7e7ec0, "the actor states' cells (actor::)"};
constexpr Region kEffectAnswers{0x7e7c00, 0x7e7d00, "the effect runs' answers (fx::kAnswers)"};
constexpr Region kTreeQueue{0x7e7d00, 0x7e7e00, "the tree run's queue (tr::kQueue)"};
constexpr Region kDecisionRecords{0x7e7100, 0x7e7c00, "the decision run's records (ai::kRecords)"};
constexpr Region kResumeCell{0x7e1c80, 0x7e1c83, "the stand-ins' continuation to the driver (gm_resumeAt)"};
inline constexpr Region kRunOwn[] = {kLaunchCounts, kLaunchBits,    kFlowWords,  kStateWords,     kTreeCells,
                                     kTreeWords,    kEffectWords,   kScreenWords, kDecisionWords, kActorCells,
                                     kEffectAnswers, kTreeQueue,    kDecisionRecords, kResumeCell};

// Work RAM, one address per byte: banks $00-$3F and $80-$BF show $7E:0000-$7E:1FFF at
// $0000-$1FFF, so $00:1C90 is the byte $7E:1C90. kNotWorkRam for every other address (ROM,
// registers).
constexpr uint32_t kNotWorkRam = 0xffffffff;
constexpr uint32_t workRamOf(uint32_t adr) {
  uint32_t bank = adr >> 16 & 0xff, off = adr & 0xffff;
  if (bank == 0x7e || bank == 0x7f) return adr & 0xffffff;
  if ((bank & 0x7f) < 0x40 && off < 0x2000) return 0x7e0000 | off;
  return kNotWorkRam;
}
static_assert(workRamOf(0x001c90) == 0x7e1c90 && workRamOf(0xbf1fff) == 0x7e1fff && workRamOf(0x7f00c0) == 0x7f00c0);
static_assert(workRamOf(0x002000) == kNotWorkRam && workRamOf(0x401c90) == kNotWorkRam &&
              workRamOf(0x808000) == kNotWorkRam);

// A work-RAM cell the listings name reaches from its address up to the next named cell (or
// the end of its bank), or over what kNamedSizes gives for it (its first name) where its size
// is known: shorter where bytes no cell names follow it, longer where the next name lies
// inside it. A test's own words and records lie in none (gm_namedCells).
struct NamedSize {
  const char* name;
  uint32_t bytes;
};
inline constexpr NamedSize kNamedSizes[] = {
    {"far_vector", 3},                  // address and bank; the next name lies on its bank byte
    {"snd_stream_xfer", 4 * 8},         // four 8-byte slot records
    {"bg_rows_request", 2},             // one word
    {"screen_word_1c5f", 2},            // one word, the last of the cells below the runs' pointers
    {"obj_slot_step_time", 184},        // one word per slot: an array of the 184-byte family
    {"pad_event_stack", 256},           // 128 words
    {"cam_state", 0x36c0 - 0x369a},     // the camera's words
    {"obj_palette", 24},                // one word per object; the last array below the free band
    {"bg_position_tables", 5 * 1024},   // five tables of 512 words, 1 KiB apart
    {"bg_char_bases", 8},               // four words, one per slot
    {"vid_buffers_6300", 0x900},        // $7F:6300-$7F:6BFF, far below the log
};
// The bytes from a named cell's address (at most its extent) that a test's code may store and
// read back without a claim, as the game's cell (one object array); beyond them, a word the
// test keeps must lie in its claims, records or buffers (MachinePair::ownWords).
constexpr uint32_t kGameCellBytes = 184;

// The kernel (bank $88) as gm_kernelImmediates sets it up: the root block $1800, 20 blocks of
// $100 from $0100 (the first spawn gets $0100).
constexpr uint32_t kPass = 0x88c62d, kSleep = 0x88c637, kExit = 0x88c66c, kPoolInit = 0x88c691,
                   kSpawn = 0x88c6e7, kKill = 0x88c733, kFind = 0x88c783, kFarCall = 0x88c7b6,
                   kFarReturn = 0x88c7cc, kBootHwInit = 0x88c7e4;
constexpr uint16_t kRoot = 0x1800, kTick = 0x1a0e, kFreeList = 0x2484;
}  // namespace gm

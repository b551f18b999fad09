#include "tools/romkit/romkit.h"

RomImage romkit_busyLoop(RomMap map) {
  RomSpec spec;
  spec.map = map;
  spec.size = map == romExHiRom ? 0x420000 : 0x20000;
  spec.title = "BUSY LOOP";
  RomImage rom = romkit_create(spec);
  const uint32_t hdmaTable = 0x00C000;
  romkit_put(rom, hdmaTable, {0x40, 0x08, 0x00, 0x40, 0x10, 0x00, 0x40, 0x18, 0x00, 0x00});

  RomWriter w = romkit_at(rom, 0x008000);
  romkit_emit(w, {0x78, 0x18, 0xFB});              // sei; clc; xce
  romkit_emit(w, {0xC2, 0x38});                    // rep #$38
  romkit_emit(w, {0xA9, 0xFF, 0x1F, 0x1B});        // lda #$1FFF; tcs
  romkit_emit(w, {0xA9, 0x00, 0x00, 0x5B});        // lda #$0000; tcd
  romkit_emit(w, {0xE2, 0x20});                    // sep #$20
  romkit_emit(w, {0xA9, 0x0F, 0x8D, 0x00, 0x21});  // lda #$0F; sta $2100 (display on)
  romkit_emit(w, {0xA9, 0x01, 0x8D, 0x05, 0x21});  // lda #$01; sta $2105 (mode 1)
  romkit_emit(w, {0x8D, 0x2C, 0x21});              // sta $212C (BG1 on the main screen)
  romkit_emit(w, {0xA9, 0x04, 0x8D, 0x07, 0x21});  // lda #$04; sta $2107 (BG1 map at $0400)
  romkit_emit(w, {0xA9, 0x02, 0x8D, 0x10, 0x43});  // lda #$02; sta $4310 (HDMA mode 2)
  romkit_emit(w, {0xA9, 0x0D, 0x8D, 0x11, 0x43});  // lda #$0D; sta $4311 (BG1 H scroll)
  romkit_emit(w, {0xA9, hdmaTable & 0xFF, 0x8D, 0x12, 0x43});         // table low
  romkit_emit(w, {0xA9, (hdmaTable >> 8) & 0xFF, 0x8D, 0x13, 0x43});  // table high
  romkit_emit(w, {0x9C, 0x14, 0x43});                                 // stz $4314 (bank 0)
  romkit_emit(w, {0xA9, 0x02, 0x8D, 0x0C, 0x42});  // lda #$02; sta $420C (HDMA channel 1)
  romkit_emit(w, {0xA9, 0x81, 0x8D, 0x00, 0x42});  // lda #$81; sta $4200 (NMI, auto-joypad)
  const uint32_t loop = w.adr;
  romkit_emit(w, {0xA2, 0x00, 0x00});  // ldx #$0000
  const uint32_t fill = w.adr;
  romkit_emit(w, {0x8A, 0x65, 0x10});                    // txa; adc $10
  romkit_emit(w, {0x9F, 0x00, 0x00, 0x7F});              // sta $7F0000,x
  romkit_emit(w, {0xE8, 0xE0, 0x00, 0x01});              // inx; cpx #$0100
  romkit_emit(w, {0xD0, romkit_rel8(w, fill)});          // bne fill
  romkit_emit(w, {0xA9, 0x80, 0x8D, 0x15, 0x21});        // lda #$80; sta $2115
  romkit_emit(w, {0x9C, 0x16, 0x21});                    // stz $2116
  romkit_emit(w, {0xA9, 0x04, 0x8D, 0x17, 0x21});        // lda #$04; sta $2117
  romkit_emit(w, {0xA9, 0x01, 0x8D, 0x00, 0x43});        // lda #$01; sta $4300 (mode 1)
  romkit_emit(w, {0xA9, 0x18, 0x8D, 0x01, 0x43});        // lda #$18; sta $4301 ($2118)
  romkit_emit(w, {0x9C, 0x02, 0x43, 0x9C, 0x03, 0x43});  // stz $4302; stz $4303
  romkit_emit(w, {0xA9, 0x7F, 0x8D, 0x04, 0x43});        // lda #$7F; sta $4304
  romkit_emit(w, {0x9C, 0x05, 0x43});                    // stz $4305
  romkit_emit(w, {0xA9, 0x01, 0x8D, 0x06, 0x43});        // lda #$01; sta $4306 (256 bytes)
  romkit_emit(w, {0x8D, 0x0B, 0x42});                    // sta $420B (DMA channel 0)
  romkit_emit(w, {0x9C, 0x21, 0x21});                    // stz $2121
  romkit_emit(w, {0xA5, 0x10, 0x8D, 0x22, 0x21, 0x8D, 0x22, 0x21});  // lda $10; sta $2122 x2
  romkit_emit(w, {0xAD, 0x18, 0x42, 0x8D, 0x02, 0x42});              // lda $4218; sta $4202
  romkit_emit(w, {0xA5, 0x10, 0x8D, 0x03, 0x42});                    // lda $10; sta $4203
  romkit_emit(w, {0xAD, 0x16, 0x42, 0x85, 0x11});                    // lda $4216; sta $11
  romkit_emit(w, {0x8D, 0x40, 0x21});                                // sta $2140
  romkit_emit(w, {0xE6, 0x10});                                      // inc $10
  romkit_emit(w, {0x80, romkit_rel8(w, loop)});                      // bra loop
  const uint32_t nmi = w.adr;
  romkit_emit(w, {0x48, 0xAD, 0x10, 0x42, 0x68});  // pha; lda $4210; pla
  romkit_emit(w, {0xE6, 0x12, 0x40});              // inc $12; rti
  const uint32_t spin = w.adr;
  romkit_emit(w, {0x80, 0xFE});  // bra * (the other vectors)

  romkit_setVector(rom, romVectorReset, 0x8000);
  romkit_setVector(rom, romVectorNmi, nmi & 0xFFFF);
  for (RomVector v : {romVectorCop, romVectorBrk, romVectorAbort, romVectorIrq, romVectorEmuCop,
                      romVectorEmuAbort, romVectorEmuNmi, romVectorEmuIrq}) {
    romkit_setVector(rom, v, spin & 0xFFFF);
  }
  romkit_finish(rom);
  return rom;
}

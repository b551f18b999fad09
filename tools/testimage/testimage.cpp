#include "tools/testimage/testimage.h"

#include <algorithm>
#include <map>
#include <string>

#include "tools/romkit/romkit.h"
#include "tools/vxgen/skeleton.h"

namespace {

const size_t imageSize = 4u << 20;
// The header's title, which tells a test image from any other file.
const char title[] = "VEXARIS TEST IMAGE";

// LoROM: bank b, address a ($8000-$FFFF) to the image offset.
uint32_t romOffset(uint32_t bank, uint32_t adr) { return (bank & 0x7f) * 0x8000 + (adr & 0x7fff); }

// A small 65816 assembler for the driver: bytes go straight into the image, labels are
// 16-bit addresses in the code's bank, fixed up at the end.
struct Asm {
  std::vector<uint8_t>& rom;
  uint32_t bank;
  uint16_t pc;
  std::map<std::string, uint16_t> labels;
  struct Fix {
    uint16_t at;
    std::string label;
    bool relative;
  };
  std::vector<Fix> fixes;

  Asm(std::vector<uint8_t>& r, uint32_t b, uint16_t start) : rom(r), bank(b), pc(start) {}
  void b8(uint32_t v) { rom[romOffset(bank, pc++)] = (uint8_t)v; }
  void w16(uint32_t v) {
    b8(v & 0xff);
    b8((v >> 8) & 0xff);
  }
  void l24(uint32_t v) {
    w16(v & 0xffff);
    b8(v >> 16);
  }
  void label(const std::string& name) { labels[name] = pc; }
  void ref16(const std::string& name) {
    fixes.push_back({pc, name, false});
    w16(0);
  }
  void branch(uint8_t opcode, const std::string& name) {
    b8(opcode);
    fixes.push_back({pc, name, true});
    b8(0);
  }
  bool finish() {
    for (const Fix& f : fixes) {
      auto it = labels.find(f.label);
      if (it == labels.end()) return false;
      if (f.relative) {
        int d = (int)it->second - (int)(uint16_t)(f.at + 1);
        if (d < -128 || d > 127) return false;
        rom[romOffset(bank, f.at)] = (uint8_t)d;
      } else {
        rom[romOffset(bank, f.at)] = it->second & 0xff;
        rom[romOffset(bank, f.at + 1)] = it->second >> 8;
      }
    }
    return true;
  }

  // The instructions the driver uses; the suffix says the register width assumed.
  void sei() { b8(0x78); }
  void clc() { b8(0x18); }
  void xce() { b8(0xfb); }
  void rep(uint8_t m) { b8(0xc2), b8(m); }
  void sep(uint8_t m) { b8(0xe2), b8(m); }
  void lda8(uint8_t v) { b8(0xa9), b8(v); }
  void lda16(uint16_t v) { b8(0xa9), w16(v); }
  void lda16(const std::string& l) { b8(0xa9), ref16(l); }
  void ldx16(uint16_t v) { b8(0xa2), w16(v); }
  void ldy16(uint16_t v) { b8(0xa0), w16(v); }
  void cmp8(uint8_t v) { b8(0xc9), b8(v); }
  void cmp16(uint16_t v) { b8(0xc9), w16(v); }
  void and16(uint16_t v) { b8(0x29), w16(v); }
  void cpx16(uint16_t v) { b8(0xe0), w16(v); }
  void staAbs(uint16_t a) { b8(0x8d), w16(a); }
  void stzAbs(uint16_t a) { b8(0x9c), w16(a); }
  void ldaAbs(uint16_t a) { b8(0xad), w16(a); }
  void cmpAbs(uint16_t a) { b8(0xcd), w16(a); }
  void ldaLong(uint32_t a) { b8(0xaf), l24(a); }
  void staLong(uint32_t a) { b8(0x8f), l24(a); }
  void ldaLongX(uint32_t a) { b8(0xbf), l24(a); }
  void jml(uint32_t a) { b8(0x5c), l24(a); }
  void jsr(const std::string& l) { b8(0x20), ref16(l); }
  void jmp(const std::string& l) { b8(0x4c), ref16(l); }
};

// Sound program, uploaded to audio RAM $0200 through the boot ROM's protocol: a square
// wave on voice 0 whose pitch follows the value the main processor writes to port 0.
std::vector<uint8_t> soundProgram(uint16_t* entry) {
  std::vector<uint8_t> p = {0x08, 0x02, 0x08, 0x02};               // directory at $0200: sample at $0208
  for (int i = 0; i < 4; i++) p.push_back(0);                      // pad to $0208
  p.insert(p.end(), {0xc3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99});  // one looping block
  *entry = (uint16_t)(0x0200 + p.size());
  const uint8_t regs[][2] = {
      {0x6c, 0x20}, {0x0c, 0x7f}, {0x1c, 0x7f}, {0x2c, 0x00}, {0x3c, 0x00}, {0x4d, 0x00}, {0x3d, 0x00},
      {0x2d, 0x00}, {0x5d, 0x02}, {0x00, 0x40}, {0x01, 0x40}, {0x02, 0x00}, {0x03, 0x04}, {0x04, 0x00},
      {0x05, 0x00}, {0x07, 0x7f}, {0x5c, 0x00}, {0x4c, 0x01},
  };
  for (const auto& r : regs) p.insert(p.end(), {0x8f, r[0], 0xf2, 0x8f, r[1], 0xf3});  // MOV $F2/$F3,#imm
  p.insert(p.end(), {0xe4, 0xf4, 0x8f, 0x02, 0xf2, 0xc4, 0xf3, 0x2f, 0xf7});        // pitch low = port 0, loop
  return p;
}

uint16_t bgr(int r, int g, int b) { return (uint16_t)((b << 10) | (g << 5) | r); }

struct Data {
  uint16_t tiles, tilesLen, map, mapLen, pal, palLen, oam, spc, spcLen, spcEntry;
};

// Tiles, map, palette, sprite table and sound program in the data bank.
Data layData(std::vector<uint8_t>& rom) {
  Data d = {};
  uint16_t at = 0x8000;
  auto put = [&](const std::vector<uint8_t>& bytes) {
    uint16_t start = at;
    for (uint8_t b : bytes) rom[romOffset(tiDataBank, at++)] = b;
    return start;
  };
  // Seven 4bpp tiles: transparent, solid colours 1-3, a 4/5 checker, a ring in colour 5,
  // solid colour 6 (the colour the translated sequences compute).
  std::vector<uint8_t> tiles;
  for (int t = 0; t < 7; t++) {
    uint8_t pix[8][8];
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        int c = t;
        if (t == 4) c = ((x / 2 + y / 2) & 1) ? 5 : 4;
        if (t == 5) {
          int dx = 2 * x - 7, dy = 2 * y - 7, r = dx * dx + dy * dy;
          c = (r >= 16 && r <= 52) ? 5 : 0;
        }
        pix[y][x] = (uint8_t)c;
      }
    }
    uint8_t tile[32] = {};
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        for (int p = 0; p < 4; p++) {
          if (pix[y][x] & (1 << p)) tile[(p >> 1) * 16 + y * 2 + (p & 1)] |= 0x80 >> x;
        }
      }
    }
    tiles.insert(tiles.end(), tile, tile + 32);
  }
  d.tiles = put(tiles);
  d.tilesLen = (uint16_t)tiles.size();
  std::vector<uint8_t> map;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      static const uint8_t band[8] = {6, 1, 2, 3, 4, 3, 2, 1};  // a period that divides the 32-tile map
      int t = band[((x + y) / 4) % 8];
      map.push_back((uint8_t)t);
      map.push_back(0);
    }
  }
  d.map = put(map);
  d.mapLen = (uint16_t)map.size();
  std::vector<uint16_t> colours(256, 0);
  const uint16_t bg[8] = {0, bgr(31, 4, 4), bgr(4, 26, 6), bgr(6, 8, 31), bgr(31, 28, 0), bgr(31, 31, 31),
                          bgr(0, 28, 28), bgr(28, 0, 28)};
  for (int i = 0; i < 8; i++) {
    colours[i] = bg[i];
    colours[128 + i] = bg[i];
  }
  colours[133] = bgr(31, 31, 0);  // the sprites' ring: yellow
  std::vector<uint8_t> pal;
  for (uint16_t c : colours) pal.push_back(c & 0xff), pal.push_back(c >> 8);
  d.pal = put(pal);
  d.palLen = (uint16_t)pal.size();
  std::vector<uint8_t> oam(544, 0);
  for (int i = 0; i < 128; i++) {
    bool shown = i < 8;
    oam[i * 4 + 0] = shown ? (uint8_t)(40 + i * 24) : 0;
    oam[i * 4 + 1] = shown ? 100 : 0xf0;  // the rest below the picture
    oam[i * 4 + 2] = 5;
    oam[i * 4 + 3] = 0x30;
  }
  d.oam = put(oam);
  std::vector<uint8_t> spc = soundProgram(&d.spcEntry);
  d.spc = put(spc);
  d.spcLen = (uint16_t)spc.size();
  return d;
}

// The driver: sets up the picture, the sound program, NMI and auto-joypad, then every
// frame reads the pad, scrolls, multiplies, and runs the translated unrolled copy and
// fill sequences of $88:B000 whose result becomes colour 6 of the picture.
struct Entries {
  uint16_t reset, init, main, nmi, nmiGame, nmiHook, initMain, hwInit;
};

bool layDriver(std::vector<uint8_t>& rom, const Data& d, Entries* e) {
  Asm a(rom, tiDriverBank, tiDriverStart);
  // A transfer on DMA channel 0: mode and B-bus register ($4300/$4301), source bank:src,
  // len bytes; leaves the accumulator 8-bit.
  auto dma = [&](uint8_t bank, uint16_t mode, uint16_t src, uint16_t len) {
    a.rep(0x20);
    a.lda16(mode);
    a.staAbs(0x4300);
    a.lda16(src);
    a.staAbs(0x4302);
    a.lda16(len);
    a.staAbs(0x4305);
    a.sep(0x20);
    a.lda8(bank);
    a.staAbs(0x4304);
    a.lda8(0x01);
    a.staAbs(0x420b);
  };
  // Its own start, used when the build has no translated reset entry for it.
  // The stack at $1FFF, the direct page at 0 and the driver's set-up (16-bit registers).
  auto setUp = [&] {
    a.ldx16(0x1fff);
    a.b8(0x9a);  // TXS
    a.lda16(0);
    a.b8(0x5b);  // TCD
    a.b8(0x22), a.ref16("init"), a.b8(tiDriverBank);  // JSL init
  };
  a.label("reset");
  a.sei();
  a.clc();
  a.xce();
  a.rep(0x38);
  setUp();
  a.jmp("main");
  // After the game's own hardware initialisation (when the build translates it): the
  // driver's set-up, then its loop.
  a.label("initmain");
  a.b8(0x22), a.ref16("init"), a.b8(tiDriverBank);  // JSL init
  a.jmp("main");

  // Hardware set-up, called long in native mode with 16-bit registers (the translated reset
  // entry calls it in place of the game's hardware initialisation).
  a.label("init");
  a.b8(0x8b);  // PHB
  a.b8(0x4b);  // PHK
  a.b8(0xab);  // PLB: hardware registers through bank $88
  a.sep(0x20);
  a.lda8(0x8f);
  a.staAbs(0x2100);
  a.stzAbs(0x4200);
  a.lda8(0x01);
  a.staAbs(0x2105);  // mode 1
  a.lda8(0x10);
  a.staAbs(0x2107);  // BG1 map at word $1000
  a.stzAbs(0x210b);
  a.stzAbs(0x2101);
  a.lda8(0x11);
  a.staAbs(0x212c);  // BG1 and sprites on the main screen
  a.stzAbs(0x212d);
  a.stzAbs(0x2130);
  a.stzAbs(0x2131);
  a.lda8(0x80);
  a.staAbs(0x2115);
  // DMA channel 0: tiles and map to VRAM, palette to CGRAM.
  a.rep(0x20);
  a.stzAbs(0x2116);
  dma(tiDataBank, 0x1801, d.tiles, d.tilesLen);
  a.rep(0x20);
  a.lda16(0x1000);
  a.staAbs(0x2116);
  dma(tiDataBank, 0x1801, d.map, d.mapLen);
  a.stzAbs(0x2121);
  dma(tiDataBank, 0x2200, d.pal, d.palLen);
  // Sprite table into work RAM ($7E:0400) by a block move; the NMI sends it each frame.
  a.rep(0x30);
  a.ldx16(d.oam);
  a.ldy16(0x0400);
  a.lda16(543);
  a.b8(0x54), a.b8(0x7e), a.b8(tiDataBank);  // MVN $7E,$89
  a.b8(0x4b), a.b8(0xab);                    // PHK, PLB
  a.lda16(0);
  for (uint32_t v : {0x7e0010u, 0x7e0012u, 0x7e0014u, 0x7e0016u}) a.staLong(v);
  // Battery RAM: count the starts.
  a.sep(0x20);
  a.ldaLong(tiBootCount);
  a.b8(0x1a);  // INC A
  a.staLong(tiBootCount);
  a.jsr("sound");
  a.rep(0x30);
  a.b8(0xab);  // PLB
  a.b8(0x6b);  // RTL

  // The loop's start: data bank $88, NMI and joypad auto-read on, the display on.
  auto loopStart = [&] {
    a.rep(0x30);
    a.b8(0x4b), a.b8(0xab);  // PHK, PLB
    a.sep(0x20);
    a.lda8(0x81);
    a.staAbs(0x4200);
    a.lda8(0x0f);
    a.staAbs(0x2100);
  };
  a.label("main");
  loopStart();

  a.label("frame");
  a.b8(0xcb);  // WAI
  a.label("framework");
  a.sep(0x20);
  a.label("joywait");
  a.ldaAbs(0x4212);
  a.b8(0x29), a.b8(0x01);  // AND #$01: auto-read still busy
  a.branch(0xd0, "joywait");
  a.rep(0x30);
  a.ldaAbs(0x4218);
  a.staLong(tiPadCopy);
  a.branch(0xf0, "nopad");  // BEQ
  a.sep(0x20);
  a.ldaLong(0x7e0400);
  a.b8(0x1a);
  a.staLong(0x7e0400);  // a held button moves the first sprite right
  a.rep(0x20);
  a.label("nopad");
  a.ldaLong(tiFrameCounter);
  a.b8(0x4a);  // LSR A
  a.staLong(0x7e0012);
  a.sep(0x20);
  a.ldaLong(tiFrameCounter);
  a.staAbs(0x4202);
  a.lda8(3);
  a.staAbs(0x4203);
  for (int i = 0; i < 4; i++) a.b8(0xea);  // NOP: the product needs eight cycles
  a.ldaLong(tiFrameCounter);
  a.staAbs(0x2140);  // the sound program's pitch
  a.rep(0x20);
  a.ldaAbs(0x4216);
  a.staLong(0x7e0016);
  // The translated sequences work in the data bank: $7E.
  a.b8(0xf4), a.w16(0x7e7e);  // PEA
  a.b8(0xab), a.b8(0xab);     // PLB, PLB
  a.lda16("cont1");
  a.staLong(0x001a00);
  a.ldaLong(tiFrameCounter);
  a.b8(0x0a), a.b8(0x0a), a.b8(0x0a);  // ASL x3
  a.and16(0x7fff);
  a.ldy16(0x0200);
  a.jml(0x88b084);  // fill, odd length, 16-bit: 33 bytes
  a.label("cont1");
  a.lda16("cont2");
  a.staLong(0x001a00);
  a.ldx16(0x0200);
  a.ldy16(0x0240);
  a.jml(0x88b04b);  // copy, even length, 16-bit: 18 bytes
  a.label("cont2");
  a.lda16("cont3");
  a.staLong(0x001a00);
  a.ldx16(0x0240);
  a.ldy16(0x0260);
  a.jml(0x88b000);  // copy, odd length, 16-bit: 5 bytes
  a.label("cont3");
  a.lda16("cont4");
  a.staLong(0x001a00);
  a.sep(0x20);
  a.ldaLong(tiFrameCounter);
  a.ldy16(0x0280);
  a.jml(0x88b0ba);  // fill, even offsets, 8-bit: 33 bytes
  a.label("cont4");
  a.rep(0x30);
  a.b8(0x4b), a.b8(0xab);  // PHK, PLB
  a.jmp("frame");

  // Upload through the audio boot ROM: wait for $AA/$BB, send the block, start it.
  a.label("sound");
  a.sep(0x20);
  a.rep(0x10);
  a.label("ipl");
  a.ldaAbs(0x2140);
  a.cmp8(0xaa);
  a.branch(0xd0, "ipl");
  a.ldaAbs(0x2141);
  a.cmp8(0xbb);
  a.branch(0xd0, "ipl");
  a.rep(0x20);
  a.lda16(0x0200);
  a.staAbs(0x2142);
  a.sep(0x20);
  a.lda8(0x01);
  a.staAbs(0x2141);
  a.lda8(0xcc);
  a.staAbs(0x2140);
  a.label("kick");
  a.cmpAbs(0x2140);
  a.branch(0xd0, "kick");
  a.ldx16(0);
  a.label("byte");
  a.ldaLongX((uint32_t)tiDataBank << 16 | d.spc);
  a.staAbs(0x2141);
  a.b8(0x8a);  // TXA: the index's low byte
  a.staAbs(0x2140);
  a.label("echo");
  a.cmpAbs(0x2140);
  a.branch(0xd0, "echo");
  a.b8(0xe8);  // INX
  a.cpx16(d.spcLen);
  a.branch(0xd0, "byte");
  a.rep(0x20);
  a.lda16(d.spcEntry);
  a.staAbs(0x2142);
  a.sep(0x20);
  a.stzAbs(0x2141);
  a.b8(0x8a);
  a.b8(0x1a), a.b8(0x1a);  // INC A twice: past the last index
  a.staAbs(0x2140);
  a.label("start");
  a.cmpAbs(0x2140);
  a.branch(0xd0, "start");
  a.b8(0x60);  // RTS

  // NMI, own entry: the same saves as the translated entry of bank $00 makes.
  a.label("nmi");
  a.rep(0x30);
  a.b8(0x48), a.b8(0xda), a.b8(0x5a), a.b8(0x0b), a.b8(0x8b);  // PHA PHX PHY PHD PHB
  a.jsr("nmiwork");
  a.rep(0x30);
  a.b8(0xab), a.b8(0x2b), a.b8(0x7a), a.b8(0xfa), a.b8(0x68);  // PLB PLD PLY PLX PLA
  a.b8(0x40);                                                  // RTI
  // NMI after the translated entry ($00:8738 saved the registers), from a JML at $80:8743:
  // leaves through the translated RTI at $00:8765.
  a.label("nmigame");
  a.jsr("nmiarrived");
  a.jsr("nmiwork");
  a.rep(0x30);
  a.b8(0xab), a.b8(0x2b), a.b8(0x7a), a.b8(0xfa), a.b8(0x68);
  a.jml(0x008765);
  // NMI through the interrupt body of $80:8743 and its routine table: drops the return
  // address of the body's JSR ($8713,X) and leaves through the body's end at $80:8757
  // (acknowledge, pull the registers, RTI).
  a.label("nmihook");
  a.b8(0x68);  // PLA
  a.jsr("nmiarrived");
  a.jsr("nmiwork");
  a.jml(0x808757);
  // An interrupt that arrives outside the driver (in the game's boot, which the reset entry
  // goes on to) hands the machine to the driver: its stack, its set-up, its loop. Called
  // with the bank $00 entry's pushes and the interrupt frame above the return address.
  a.label("nmiarrived");
  a.sep(0x20);
  a.b8(0xa3), a.b8(0x0f);  // LDA $0F,S: the interrupted bank
  a.cmp8(tiDriverBank);
  a.branch(0xd0, "takeover");  // BNE
  a.rep(0x20);
  a.b8(0xa3), a.b8(0x0d);  // LDA $0D,S: the interrupted pc
  a.cmp16(tiDriverStart);
  a.branch(0xb0, "inside");  // BCS: the driver's own code
  a.cmp16(0xafdc);
  a.branch(0x90, "takeover");  // BCC
  a.cmp16(0xb120);
  a.branch(0xb0, "takeover");  // BCS: outside the unrolled sequences it calls
  a.label("inside");
  a.rep(0x30);
  a.b8(0x60);  // RTS
  a.label("takeover");
  a.rep(0x30);
  setUp();
  // This interrupt is the driver's first: its work, then the frame's, as if the loop had
  // been waiting for it.
  loopStart();
  a.jsr("nmiwork");
  a.jmp("framework");
  // In place of the hardware initialisation at $88:C7E4 when the build has no listing of
  // it: NMI and joypad auto-read on, so that the boot's first interrupt reaches the driver.
  a.label("hwinit");
  a.sep(0x20);
  a.lda8(0x81);
  a.staLong(0x004200);
  a.rep(0x30);
  a.b8(0x6b);  // RTL

  a.label("nmiwork");
  a.b8(0x4b), a.b8(0xab);  // PHK PLB
  a.sep(0x20);
  a.ldaAbs(0x4210);
  a.stzAbs(0x2102);
  a.stzAbs(0x2103);
  dma(0x7e, 0x0400, 0x0400, 544);  // sprite table to $2104
  a.lda8(6);
  a.staAbs(0x2121);
  dma(0x7e, 0x2200, 0x0240, 2);  // the translated sequences' result: colour 6
  a.ldaLong(0x7e0012);
  a.staAbs(0x210d);
  a.ldaLong(0x7e0013);
  a.staAbs(0x210d);
  a.rep(0x30);
  a.ldaLong(tiFrameCounter);
  a.b8(0x1a);
  a.staLong(tiFrameCounter);
  a.b8(0x60);  // RTS
  if (!a.finish()) return false;
  *e = {a.labels["reset"], a.labels["init"], a.labels["main"], a.labels["nmi"], a.labels["nmigame"],
        a.labels["nmihook"], a.labels["initmain"], a.labels["hwinit"]};

  // Bank $00 entries in the header page's free vector slots: long jumps to the driver.
  Asm v(rom, 0x00, 0xffe0);
  v.jml((uint32_t)tiDriverBank << 16 | e->reset);
  v.pc = 0xfff0;
  v.jml((uint32_t)tiDriverBank << 16 | e->nmi);
  v.pc = 0xffec;
  v.b8(0x40);  // RTI for the vectors that should never be taken
  return true;
}

// The unrolled copy and fill sequences of $88:AFDC-$88:B11F.
void unrolledSequences(std::vector<uint8_t>& rom) {
  uint16_t pc = 0xafdc;
  auto put = [&](uint8_t op, uint16_t w) {
    rom[romOffset(0x88, pc++)] = op;
    rom[romOffset(0x88, pc++)] = w & 0xff;
    rom[romOffset(0x88, pc++)] = w >> 8;
  };
  auto copy = [&](std::vector<int> offs) {
    for (int o : offs) put(0xbd, o), put(0x99, o);
    put(0x6c, 0x1a00);
  };
  auto fill = [&](std::vector<int> offs) {
    for (int o : offs) put(0x99, o);
    put(0x6c, 0x1a00);
  };
  copy({15, 13, 11, 9, 7, 5, 3, 1, 0});
  std::vector<int> even;
  for (int o = 0x22; o >= 0; o -= 2) even.push_back(o);
  copy(even);
  std::vector<int> odd;
  for (int o = 0x1f; o >= 1; o -= 2) odd.push_back(o);
  odd.push_back(0);
  fill(odd);
  std::vector<int> even2;
  for (int o = 0x40; o >= 0; o -= 2) even2.push_back(o);
  fill(even2);
}

}  // namespace

bool testimage_build(std::vector<uint8_t>& image, const TestImageBase& base, uint32_t crc) {
  if (base.bytes.size() != imageSize) return false;
  auto pinned = [&](uint32_t bank, uint32_t adr, uint32_t len) {
    uint32_t off = romOffset(bank, adr);
    for (const auto& r : base.pinned) {
      if (off < r.first + r.second && r.first < off + len) return true;
    }
    return false;
  };
  RomSpec spec;
  spec.map = romLoRom;
  spec.size = imageSize;
  spec.title = title;
  spec.ramSize = tiBatterySize;
  RomImage rom = romkit_create(spec);
  rom.data = base.bytes;
  std::vector<uint8_t>& b = rom.data;
  // The unrolled sequences as their listing has them, where the build has no listing.
  if (!pinned(0x88, 0xafdc, 0xb120 - 0xafdc)) unrolledSequences(b);
  if (pinned(tiDriverBank, tiDriverStart, 0x10000 - tiDriverStart) || pinned(tiDataBank, 0x8000, 0x8000)) {
    return false;
  }
  Data d = layData(b);
  Entries e;
  if (!layDriver(b, d, &e)) return false;
  for (RomVector vec : {romVectorCop, romVectorBrk, romVectorAbort, romVectorIrq, romVectorEmuCop,
                        romVectorEmuAbort, romVectorEmuIrq}) {
    romkit_setVector(rom, vec, 0xffec);
  }
  romkit_setVector(rom, romVectorEmuNmi, 0xfff0);
  auto put = [&](uint32_t bank, uint32_t adr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b[romOffset(bank, adr++)] = v;
  };
  auto jml = [&](uint32_t bank, uint32_t adr, uint16_t to) {
    put(bank, adr, {0x5c, (uint8_t)(to & 0xff), (uint8_t)(to >> 8), tiDriverBank});
  };
  auto word = [&](uint32_t bank, uint32_t adr, uint8_t op, uint16_t v) {  // an immediate, when its opcode is there
    if (b[romOffset(bank, adr)] == op) put(bank, adr + 1, {(uint8_t)(v & 0xff), (uint8_t)(v >> 8)});
  };
  // The NMI through the translated entry of bank $00, which saves the registers and jumps to
  // the interrupt body at $80:8743. Where the build lists that body, it runs up to its
  // JSR ($8713,X), whose table (cartridge data) leads every index to $80:BCBC, a page
  // without a chunk, and from there to the driver; else a JML at $80:8743 does.
  bool hookFree = !pinned(0x80, 0x8743, 4);
  bool hookTable = base.interruptBody && !pinned(0x80, 0xbcbc, 4);
  bool gameNmi = base.nmiEntry && (hookFree || hookTable);
  if (gameNmi && hookFree) {
    jml(0x80, 0x8743, e.nmiGame);
  } else if (gameNmi) {
    for (uint32_t adr = 0x8713; adr <= 0x8737; adr++) put(0x80, adr, {0xbc});
    word(0x80, 0x8745, 0xa9, 0x1700);  // the body's direct page
    jml(0x80, 0xbcbc, e.nmiHook);
  }
  romkit_setVector(rom, romVectorNmi, gameNmi ? 0x8738 : 0xfff0);
  // The reset through the translated entry of bank $00: it calls the hardware initialisation
  // at $88:C7E4 and goes on at $80:83F2. Where the build lists the boot there, the boot runs
  // (its immediates the release's: both work-RAM banks cleared) with the NMI on, and its
  // first interrupt hands the machine to the driver; else a JML at $80:83F2 starts the
  // driver's loop. Without a listing of the hardware initialisation the driver's own stands
  // in (its set-up, or only the NMI switched on before the boot).
  bool ownInit = !pinned(0x88, 0xc7e4, 3);
  bool bootFree = !pinned(0x80, 0x83f2, 4);
  bool bootRuns = !bootFree && base.boot && gameNmi && (ownInit || base.nmiEnable >= 0);
  bool gameReset = base.resetEntry && (bootFree || bootRuns);
  if (gameReset) {
    put(0x00, 0x83de, {0xff, 0x1f});  // the entry's two fixed values: stack at $1FFF,
    put(0x00, 0x83e2, {0x00, 0x00});  // direct page at $0000
    if (bootFree) {
      if (ownInit) put(0x88, 0xc7e4, {0x4c, (uint8_t)(e.init & 0xff), (uint8_t)(e.init >> 8)});  // JMP init
      jml(0x80, 0x83f2, ownInit ? e.main : e.initMain);
    } else {
      if (ownInit) put(0x88, 0xc7e4, {0x4c, (uint8_t)(e.hwInit & 0xff), (uint8_t)(e.hwInit >> 8)});  // JMP hwinit
      else b[base.nmiEnable] = 0x81;
      word(0x80, 0x83f2, 0xa9, 0x0000);  // the word stored at $7E:0000,
      word(0x80, 0x83fa, 0xa0, 0x0001);  // the block move's destination
      word(0x80, 0x8402, 0xa9, 0x0000);  // and the same for bank $7F
      word(0x80, 0x840a, 0xa0, 0x0001);
    }
  }
  romkit_setVector(rom, romVectorReset, gameReset ? 0x83d7 : 0xffe0);
  romkit_finish(rom);
  // The last bytes of the image belong to nothing: they take the CRC-32.
  if (pinned(0xff, 0xfffc, 4) || !romkit_forgeCrc32(rom, 0xfffffc, crc)) return false;
  image = romkit_bytes(rom);
  return true;
}

TestImageBase testimage_listings() {
  const SkelProgram* p = skel_program();
  TestImageBase base;
  base.bytes.assign(imageSize, 0);
  std::copy(p->image, p->image + std::min<size_t>(p->imageSize, imageSize), base.bytes.begin());
  for (int i = 0; i < p->usedCount; i++) {
    // The header and vectors are the test image's own.
    if (p->used[i].offset == romkit_headerOffset(romLoRom)) continue;
    base.pinned.push_back({p->used[i].offset, p->used[i].length});
  }
  auto has = [&](uint32_t adr) {
    for (int i = 0; i < p->labelCount; i++) {
      if (p->labels[i].adr == adr && p->labels[i].guard >= 0) return true;
    }
    return false;
  };
  base.resetEntry = has(0x0083d7) && has(0x0083ea) && has(0x0083ee);
  base.nmiEntry = has(0x008738) && has(0x00873f) && has(0x008765);
  // The listed code the entries go on to, translated or not.
  auto at = [&](uint32_t adr) -> const SkelLabel* {
    for (int i = 0; i < p->labelCount; i++) {
      if (p->labels[i].adr == adr) return &p->labels[i];
    }
    return nullptr;
  };
  base.boot = at(0x8083f2) != nullptr;
  const SkelLabel* call = at(0x80874c);
  bool tableFree = true;  // no translation assumes a byte of the routine table
  for (int i = 0; i < p->labelCount; i++) {
    const SkelLabel& l = p->labels[i];
    for (int k = 0; k < l.len; k++) {
      int32_t off = skel_romOffset((l.adr & 0xff0000) | ((l.adr + k) & 0xffff));
      if ((l.fixed >> k & 1) && off >= (int32_t)romOffset(0x80, 0x8713) && off <= (int32_t)romOffset(0x80, 0x8737))
        tableFree = false;
    }
  }
  base.interruptBody = at(0x808743) && call && call->bytes[0] == 0xfc && call->bytes[1] == 0x13 &&
                       call->bytes[2] == 0x87 && tableFree;
  // The immediate that the hardware initialisation stores to $4200: LDA #, STA $4200.
  for (int i = 0; i < p->labelCount; i++) {
    const SkelLabel& l = p->labels[i];
    if (l.adr < 0x88c7e4 || l.adr > 0x88c8f4 || l.bytes[0] != 0x8d || l.bytes[1] != 0x00 || l.bytes[2] != 0x42) continue;
    const SkelLabel* lda = at(l.adr - 2);
    if (lda && lda->bytes[0] == 0xa9 && lda->len == 2) base.nmiEnable = skel_romOffset(l.adr - 1);
  }
  return base;
}

bool testimage_buildDefault(std::vector<uint8_t>& image, uint32_t crc) {
  if (!testimage_build(image, testimage_listings(), crc)) return false;
  // Every byte a translation assumed is in the image.
  const SkelProgram* p = skel_program();
  for (int i = 0; i < p->labelCount; i++) {
    const SkelLabel& l = p->labels[i];
    for (int k = 0; k < l.len; k++) {
      int32_t off = skel_romOffset((l.adr & 0xff0000) | ((l.adr + k) & 0xffff));
      if ((l.fixed >> k & 1) && (off < 0 || image[off] != l.bytes[k])) return false;
    }
  }
  return true;
}

bool testimage_is(const std::vector<uint8_t>& bytes) {
  // The header's 21 bytes of title, padded with blanks.
  std::string want = title;
  want.resize(21, ' ');
  uint32_t at = romkit_headerOffset(romLoRom);
  return bytes.size() == imageSize && std::equal(want.begin(), want.end(), bytes.begin() + at);
}

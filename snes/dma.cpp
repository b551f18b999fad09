/*
 * Moves bytes between A-bus addresses and B-bus registers on eight channels, either as a DMA block
 * that runs to its end or as HDMA, a few bytes per line driven by a table in memory. Register
 * writes set up the channels and dma_startDma marks them active; dma_handleDma, called on
 * processor accesses, then steps dmaState and serves pending HDMA requests. A running DMA checks
 * those same requests in every 8-cycle slot, so HDMA can cut in between its bytes. Both kinds
 * share dma_transferByte, and their callers advance the clock before each byte.
 */
#include "snes/dma.h"

#include <cstdlib>

#include "snes/snes.h"
#include "snes/statehandler.h"

// Both tables are indexed by the channel's mode. The length is how many bytes HDMA moves per line;
// DMA ignores it and cycles through all four offsets, which is why the shorter patterns are
// repeated to fill their rows.
static const int transferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
static const uint8_t bAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                          {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

Dma* dma_init(Snes* snes) {
  Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
  dma->snes = snes;
  return dma;
}

void dma_free(Dma* dma) { std::free(dma); }

void dma_reset(Dma* dma) {
  for (DmaChannel& ch : dma->channel) {
    ch.bAdr = ch.aBank = ch.indBank = ch.repCount = ch.unusedByte = 0xFF;
    ch.aAdr = ch.size = ch.tableAdr = 0xFFFF;
    // Mode 7 together with the five bits set below makes register 0 read back as 0xFF, like the
    // other registers after a reset.
    ch.mode = 7;
    ch.fixed = ch.decrement = ch.indirect = ch.fromB = ch.unusedBit = true;
    ch.dmaActive = ch.hdmaActive = ch.doTransfer = ch.terminated = false;
  }
  dma->dmaState = dmaIdle;
  dma->hdmaInitRequested = false;
  dma->hdmaRunRequested = false;
}

void dma_handleState(Dma* dma, StateHandler* sh) {
  sh_handleBools(sh, &dma->hdmaInitRequested, &dma->hdmaRunRequested, nullptr);
  sh_handleBytes(sh, &dma->dmaState, nullptr);
  for (DmaChannel& ch : dma->channel) {
    sh_handleBools(sh, &ch.dmaActive, &ch.hdmaActive, &ch.fixed, &ch.decrement, &ch.indirect,
                   &ch.fromB, &ch.unusedBit, &ch.doTransfer, &ch.terminated, nullptr);
    sh_handleBytes(sh, &ch.bAdr, &ch.aBank, &ch.indBank, &ch.repCount, &ch.unusedByte, &ch.mode,
                   nullptr);
    sh_handleWords(sh, &ch.aAdr, &ch.size, &ch.tableAdr, nullptr);
  }
}

bool dma_stateValid(const Dma* dma) {
  if (dma->dmaState > dmaArmed) return false;
  for (const DmaChannel& ch : dma->channel) {
    if (ch.mode > 7) return false;
  }
  return true;
}

uint8_t dma_read(Dma* dma, uint16_t adr) {
  // Bits 4-6 of the address pick the channel and the low four bits the register: $4325 is the low
  // size byte of channel 2.
  const DmaChannel& ch = dma->channel[(adr >> 4) & 7];
  switch (adr & 0xF) {
    case 0x0:
      return ch.mode | ch.fixed << 3 | ch.decrement << 4 | ch.unusedBit << 5 | ch.indirect << 6 |
             ch.fromB << 7;
    case 0x1: return ch.bAdr;
    case 0x2: return ch.aAdr & 0xFF;
    case 0x3: return ch.aAdr >> 8;
    case 0x4: return ch.aBank;
    case 0x5: return ch.size & 0xFF;
    case 0x6: return ch.size >> 8;
    case 0x7: return ch.indBank;
    case 0x8: return ch.tableAdr & 0xFF;
    case 0x9: return ch.tableAdr >> 8;
    case 0xA: return ch.repCount;
    case 0xB:
    case 0xF: return ch.unusedByte;
    default: return dma->snes->openBus;
  }
}

static void setLow(uint16_t& word, uint8_t val) { word = (word & 0xFF00) | val; }
static void setHigh(uint16_t& word, uint8_t val) { word = (word & 0x00FF) | val << 8; }

void dma_write(Dma* dma, uint16_t adr, uint8_t val) {
  DmaChannel& ch = dma->channel[(adr >> 4) & 7];
  switch (adr & 0xF) {
    case 0x0:
      ch.mode = val & 7;
      ch.fixed = val & 0x08;
      ch.decrement = val & 0x10;
      ch.unusedBit = val & 0x20;
      ch.indirect = val & 0x40;
      ch.fromB = val & 0x80;
      break;
    case 0x1: ch.bAdr = val; break;
    case 0x2: setLow(ch.aAdr, val); break;
    case 0x3: setHigh(ch.aAdr, val); break;
    case 0x4: ch.aBank = val; break;
    case 0x5: setLow(ch.size, val); break;
    case 0x6: setHigh(ch.size, val); break;
    case 0x7: ch.indBank = val; break;
    case 0x8: setLow(ch.tableAdr, val); break;
    case 0x9: setHigh(ch.tableAdr, val); break;
    case 0xA: ch.repCount = val; break;
    case 0xB:
    case 0xF: ch.unusedByte = val; break;
    default: break;
  }
}

void dma_startDma(Dma* dma, uint8_t val, bool hdma) {
  // val holds one bit per channel, and a clear bit switches its channel off. A DMA write of 0
  // therefore also cancels a request that has not started yet, while the HDMA form leaves dmaState
  // alone.
  for (int i = 0; i < 8; i++) {
    if (hdma) {
      dma->channel[i].hdmaActive = val & (1 << i);
    } else {
      dma->channel[i].dmaActive = val & (1 << i);
    }
  }
  if (!hdma) dma->dmaState = val != 0 ? dmaRequested : dmaIdle;
}

// Who makes the accesses that follow, for the work-RAM observer.
static inline void dma_actAs(Snes* snes, uint8_t agent, int channel) {
  snes->ramAgent = agent;
  snes->ramChannel = static_cast<uint8_t>(channel);
}

// Moves one byte; the accesses take no time (the caller charges 8 cycles per byte).
static void dma_transferByte(Dma* dma, uint16_t aAdr, uint8_t aBank, uint8_t bAdr, bool fromB) {
  Snes* snes = dma->snes;
  const uint32_t full = static_cast<uint32_t>(aBank) << 16 | aAdr;
  if (bAdr == 0x80 && (aBank == 0x7E || aBank == 0x7F)) {
    // Work RAM cannot be copied to itself through its own port.
    if (fromB) {
      snes_write(snes, full, snes->openBus);
    } else {
      snes_read(snes, full);
    }
  } else if (aBank & 0x40) {
    if (fromB) {
      snes_write(snes, full, snes_readBBus(snes, bAdr));
    } else {
      const uint8_t val = snes_read(snes, full);
      snes_writeBBus(snes, bAdr, val);
    }
  } else {
    // In these banks $0000-$1FFF mirrors work RAM, so the work-RAM port is unusable here for the
    // same reason as in the first case.
    const bool bUsable = !(bAdr == 0x80 && aAdr <= 0x1FFF);
    const bool aExcluded = (aAdr >= 0x2100 && aAdr <= 0x21FF) || aAdr == 0x420B || aAdr == 0x420C ||
                           (aAdr >= 0x4300 && aAdr <= 0x437F);
    // The A side may not reach the B bus or the DMA registers. The B-bus half of the transfer
    // still takes place: its value is read and dropped, or open bus is written to it.
    if (aExcluded) {
      if (fromB) {
        if (bUsable) snes_readBBus(snes, bAdr);
      } else if (bUsable) {
        snes_writeBBus(snes, bAdr, snes->openBus);
      }
    } else if (fromB) {
      const uint8_t val = bUsable ? snes_readBBus(snes, bAdr) : snes->openBus;
      snes_write(snes, full, val);
    } else {
      const uint8_t val = snes_read(snes, full);
      if (bUsable) snes_writeBBus(snes, bAdr, val);
    }
  }
}

static bool dma_anyHdmaActive(const Dma* dma) {
  for (const DmaChannel& ch : dma->channel) {
    if (ch.hdmaActive) return true;
  }
  return false;
}

static uint8_t dma_readTable(Dma* dma, DmaChannel& ch) {
  return snes_read(dma->snes, static_cast<uint32_t>(ch.aBank) << 16 | ch.tableAdr);
}

// The table's next byte, 8 cycles after the last access.
static inline uint8_t dma_nextTableByte(Dma* dma, DmaChannel& ch) {
  snes_runCycles(dma->snes, 8);
  const uint8_t val = dma_readTable(dma, ch);
  ch.tableAdr++;
  return val;
}

// Once per frame, at line 0.
static void dma_initHdma(Dma* dma) {
  Snes* snes = dma->snes;
  snes_runCycles(snes, 8);
  for (int i = 0; i < 8; i++) {
    DmaChannel& ch = dma->channel[i];
    if (!ch.hdmaActive) continue;
    // HDMA takes the channel over from DMA; the loop in dma_doDma tests this flag and ends the
    // channel's block.
    ch.dmaActive = false;
    dma_actAs(snes, ramByHdma, i);
    snes_runCycles(snes, 8);
    ch.repCount = snes_read(snes, static_cast<uint32_t>(ch.aBank) << 16 | ch.aAdr);
    ch.tableAdr = ch.aAdr + 1;
    // A count of zero ends the channel for the frame, yet an indirect channel still fetches its
    // address below and spends the cycles for it.
    if (ch.repCount == 0) ch.terminated = true;
    if (ch.indirect) {
      // In indirect mode the table holds a data address after the count, low byte first, and size
      // serves as the running pointer to that data.
      setLow(ch.size, dma_nextTableByte(dma, ch));
      setHigh(ch.size, dma_nextTableByte(dma, ch));
    }
    ch.doTransfer = true;
  }
  dma_actAs(snes, ramByCpu, 0);
}

// The transfers of one line, then the table step of every running channel.
static void dma_doHdma(Dma* dma) {
  Snes* snes = dma->snes;
  dma->hdmaRunRequested = false;
  if (!dma_anyHdmaActive(dma)) return;
  int lastActive = 0;
  for (int i = 0; i < 8; i++) {
    // Finds the highest channel still running before any table step can end one; the shortened
    // address fetch below depends on it.
    if (dma->channel[i].hdmaActive && !dma->channel[i].terminated) lastActive = i;
  }
  snes_runCycles(snes, 8);
  for (int i = 0; i < 8; i++) {
    DmaChannel& ch = dma->channel[i];
    if (!ch.hdmaActive) continue;
    ch.dmaActive = false;
    if (ch.terminated || !ch.doTransfer) continue;
    dma_actAs(snes, ramByHdma, i);
    for (int j = 0; j < transferLength[ch.mode]; j++) {
      snes_runCycles(snes, 8);
      // The uint8_t result wraps, so the target stays within $2100-$21FF.
      const uint8_t bAdr = ch.bAdr + bAdrOffsets[ch.mode][j];
      if (ch.indirect) {
        dma_transferByte(dma, ch.size, ch.indBank, bAdr, ch.fromB);
        ch.size++;
      } else {
        dma_transferByte(dma, ch.tableAdr, ch.aBank, bAdr, ch.fromB);
        ch.tableAdr++;
      }
    }
  }
  // The table steps form a second pass, so every channel's bytes for this line go out before any
  // table advances.
  for (int i = 0; i < 8; i++) {
    DmaChannel& ch = dma->channel[i];
    if (!ch.hdmaActive || ch.terminated) continue;
    ch.repCount--;
    // Bit 7 of the count asks for a transfer on every line and the low seven bits count lines. A
    // count of 0x83 transfers on three lines, stepping to 0x82 and 0x81, and reloads at 0x80; 0x03
    // transfers on the first of its three lines only.
    ch.doTransfer = ch.repCount & 0x80;
    dma_actAs(snes, ramByHdma, i);
    snes_runCycles(snes, 8);
    // The byte is read, and its 8 cycles spent, on every line, but it is used as the new count
    // only when the old one has run out; until then tableAdr stays put.
    const uint8_t next = dma_readTable(dma, ch);
    if ((ch.repCount & 0x7F) != 0) continue;
    ch.tableAdr++;
    ch.repCount = next;
    if (ch.indirect) {
      // When the last running channel meets its end marker, one address byte is fetched instead of
      // two: it goes into the high half, the low half becomes 0, and 8 cycles are saved.
      setLow(ch.size, next == 0 && i == lastActive ? 0 : dma_nextTableByte(dma, ch));
      setHigh(ch.size, dma_nextTableByte(dma, ch));
    }
    if (ch.repCount == 0) ch.terminated = true;
    ch.doTransfer = true;
  }
  dma_actAs(snes, ramByCpu, 0);
}

static void dma_startHdmaFrame(Dma* dma) {
  dma->hdmaInitRequested = false;
  // All channels are cleared, active or not, so a channel switched on later in the frame does not
  // inherit the previous frame's end mark.
  for (DmaChannel& ch : dma->channel) {
    ch.doTransfer = false;
    ch.terminated = false;
  }
}

// One 8-cycle slot of a running DMA, serving due HDMA first (already on the DMA's grid).
static void dma_waitCycle(Dma* dma) {
  // The frame start goes before the line's run, because dma_doHdma needs the count and table
  // address loaded there.
  if (dma->hdmaInitRequested) {
    dma_startHdmaFrame(dma);
    if (dma_anyHdmaActive(dma)) dma_initHdma(dma);
  }
  if (dma->hdmaRunRequested) dma_doHdma(dma);
  snes_runCycles(dma->snes, 8);
}

static void dma_doDma(Dma* dma, int cpuCycles) {
  Snes* snes = dma->snes;
  snes_syncCycles(snes, true, 8);
  // The overhead is one slot for the whole DMA and one more per active channel, before the slot
  // spent on each byte.
  dma_waitCycle(dma);
  for (int i = 0; i < 8; i++) {
    DmaChannel& ch = dma->channel[i];
    if (!ch.dmaActive) continue;
    dma_waitCycle(dma);
    int j = 0;
    while (ch.dmaActive) {
      dma_waitCycle(dma);  // HDMA served here acts as itself, then hands back to the processor
      dma_actAs(snes, ramByDma, i);
      dma_transferByte(dma, ch.aAdr, ch.aBank, ch.bAdr + bAdrOffsets[ch.mode][j], ch.fromB);
      j = (j + 1) & 3;
      // Only the 16-bit address moves, so a block wraps within its bank instead of entering the
      // next one.
      if (!ch.fixed) ch.aAdr += ch.decrement ? -1 : 1;
      // Decrementing before the test is what makes a starting size of 0 run for 65,536 bytes: it
      // wraps to 0xFFFF first.
      ch.size--;
      if (ch.size == 0) ch.dmaActive = false;
    }
  }
  dma_actAs(snes, ramByCpu, 0);
  snes_syncCycles(snes, false, cpuCycles);
  dma->dmaState = dmaIdle;
}

void dma_handleDma(Dma* dma, int cpuCycles) {
  // Once a DMA is armed, requests are left pending for the first dma_waitCycle of dma_doDma, which
  // runs further down in this same call.
  if (dma->hdmaInitRequested && dma->dmaState != dmaArmed) {
    dma_startHdmaFrame(dma);
    if (dma_anyHdmaActive(dma)) {
      snes_syncCycles(dma->snes, true, 8);
      dma_initHdma(dma);
      snes_syncCycles(dma->snes, false, cpuCycles);
    }
  }
  if (dma->hdmaRunRequested && dma->dmaState != dmaArmed) {
    if (dma_anyHdmaActive(dma)) {
      snes_syncCycles(dma->snes, true, 8);
      dma_doHdma(dma);
      snes_syncCycles(dma->snes, false, cpuCycles);
    } else {
      // With no channel active the request is dropped here; left set, it would keep dma_due true
      // on every access.
      dma->hdmaRunRequested = false;
    }
  }
  // The two steps delay the start: the first call after the request only arms the DMA, and the
  // next one runs it to completion.
  if (dma->dmaState == dmaRequested) {
    dma->dmaState = dmaArmed;
  } else if (dma->dmaState == dmaArmed) {
    dma_doDma(dma, cpuCycles);
  }
}

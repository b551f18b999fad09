// The eight-channel DMA/HDMA unit between the A bus and the B bus ($2100-$21FF).
#pragma once

#include <cstdint>

struct Snes;
struct StateHandler;

struct DmaChannel {
  uint8_t bAdr;
  uint16_t aAdr;
  uint8_t aBank;
  uint16_t size;  // DMA byte count (0 = 65,536); current data address of indirect HDMA
  uint8_t indBank;
  uint16_t tableAdr;
  uint8_t repCount;
  uint8_t unusedByte;
  bool dmaActive;
  bool hdmaActive;
  uint8_t mode;
  bool fixed;
  bool decrement;
  bool indirect;
  bool fromB;
  bool unusedBit;
  bool doTransfer;
  bool terminated;
};

enum { dmaIdle = 0, dmaRequested = 1, dmaArmed = 2 };

struct Dma {
  Snes* snes;
  DmaChannel channel[8];
  uint8_t dmaState;
  bool hdmaInitRequested;
  bool hdmaRunRequested;
};

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_handleState(Dma* dma, StateHandler* sh);
// Range check of a loaded unit: every mode indexes the pattern tables, the state is 0-2.
bool dma_stateValid(const Dma* dma);
uint8_t dma_read(Dma* dma, uint16_t adr);
void dma_write(Dma* dma, uint16_t adr, uint8_t val);
// Called at the start of every processor access of `cpuCycles` master cycles.
void dma_handleDma(Dma* dma, int cpuCycles);
// Whether dma_handleDma has anything to do (the bus skips the call otherwise).
inline bool dma_due(const Dma* dma) {
  return dma->dmaState != dmaIdle || dma->hdmaInitRequested || dma->hdmaRunRequested;
}
void dma_startDma(Dma* dma, uint8_t val, bool hdma);

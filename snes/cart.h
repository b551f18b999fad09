// The cartridge: ROM image, battery-backed RAM and the LoROM/HiROM/ExHiROM address maps.
#pragma once

#include <cstdint>

struct Snes;
struct StateHandler;

enum { cartTypeNone = 0, cartTypeLoRom = 1, cartTypeHiRom = 2, cartTypeExHiRom = 3 };

struct Cart {
  Snes* snes;
  uint8_t type;
  uint8_t* rom;
  uint32_t romSize;
  uint8_t* ram;
  uint32_t ramSize;
};

// One parsed header candidate. The sizes are 64-bit: the header byte n gives 1024 << n,
// which does not fit 32 bits for n >= 22.
struct CartHeader {
  uint8_t headerVersion;
  char name[22];
  uint8_t speed;
  uint8_t type;
  uint8_t coprocessor;
  uint8_t chips;
  uint64_t romSize;
  uint64_t ramSize;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksumComplement;
  uint16_t checksum;
  char makerCode[3];
  char gameCode[5];
  uint64_t flashSize;
  uint64_t exRamSize;
  uint8_t specialVersion;
  uint8_t exCoprocessor;
  int16_t score;
  bool pal;
  uint8_t cartType;
};

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
// Takes a copy of the image; zeroed battery RAM of ramSize bytes when ramSize > 0.
void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t romSize, uint32_t ramSize);
// Gives an empty cartridge another one's identity and RAM size without any ROM: the scratch
// machine that checks a snapshot before it reaches the live one.
void cart_setIdentity(Cart* cart, int type, uint32_t romSize, uint32_t ramSize);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t adr);
void cart_write(Cart* cart, uint8_t bank, uint16_t adr, uint8_t val);
// The memory behind the 8 KiB page at bank:adr (adr a multiple of $2000) when cart_read or
// cart_write reach every byte of it as consecutive bytes of ROM or battery RAM; else null.
const uint8_t* cart_readPage(Cart* cart, uint8_t bank, uint16_t adr);
uint8_t* cart_writePage(Cart* cart, uint8_t bank, uint16_t adr);
bool cart_handleBattery(Cart* cart, bool save, uint8_t* data, int* size);
// Saving writes the identity; loading reads it and tells whether it matches, changing nothing.
bool cart_handleTypeState(Cart* cart, StateHandler* sh);
void cart_handleState(Cart* cart, StateHandler* sh);
// Largest battery RAM the type's address map reaches (0 for no cartridge).
uint32_t cart_maxRamSize(int type);

/*
 * Holds a cartridge's ROM copy and battery RAM and turns a bank:adr address into an index into one
 * of them. cart_load and cart_setIdentity both go through cart_replace, which fixes the type and
 * sizes the other functions rely on. Byte and page access must agree on the index, so a map change
 * has to be made in both. Indexes wrap with size - 1, which needs sizes that are powers of two.
 */
#include "snes/cart.h"

#include <cstdlib>
#include <cstring>

#include "snes/snes.h"
#include "snes/statehandler.h"

Cart* cart_init(Snes* snes) {
  Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
  cart->snes = snes;
  return cart;
}

void cart_free(Cart* cart) {
  std::free(cart->rom);
  std::free(cart->ram);
  std::free(cart);
}

// Battery RAM survives resets.
void cart_reset(Cart* cart) {}

static void cart_replace(Cart* cart, int type, uint32_t romSize, uint32_t ramSize) {
  // Both old buffers go before the new ones exist, so the rom pointer given to cart_load must not
  // point into the image the cartridge already holds.
  std::free(cart->rom);
  std::free(cart->ram);
  cart->type = static_cast<uint8_t>(type);
  cart->rom = nullptr;
  cart->romSize = romSize;
  cart->ram = ramSize > 0 ? static_cast<uint8_t*>(std::calloc(ramSize, 1)) : nullptr;
  cart->ramSize = ramSize;
}

void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t romSize, uint32_t ramSize) {
  cart_replace(cart, type, romSize, ramSize);
  // One byte is allocated for an empty image so that a size of 0 does not by itself leave rom
  // null; cart_readPage takes a null rom as the sign that there is no image.
  cart->rom = static_cast<uint8_t*>(std::malloc(romSize > 0 ? romSize : 1));
  if (romSize > 0) std::memcpy(cart->rom, rom, romSize);
}

void cart_setIdentity(Cart* cart, int type, uint32_t romSize, uint32_t ramSize) {
  cart_replace(cart, type, romSize, ramSize);
}

// Each map reaches at most 16 (LoROM: banks $70-$7D and $F0-$FF by their low nibble, 32 KiB
// each) or 64 (HiROM, ExHiROM: 8 KiB windows at $6000) pieces: 512 KiB in every case.
uint32_t cart_maxRamSize(int type) {
  return type >= cartTypeLoRom && type <= cartTypeExHiRom ? 0x80000 : 0;
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t adr) {
  const uint8_t openBus = cart->snes->openBus;
  switch (cart->type) {
    case cartTypeLoRom:
      // Battery RAM is tested first because these banks also fit the ROM formula; with no RAM they
      // fall through and show ROM. Example with 8 KiB: $71:0010 gives $8010, and & $1FFF makes it
      // $0010.
      if (((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) && adr < 0x8000 && cart->ramSize > 0) {
        return cart->ram[(((bank & 0x0F) << 15) + adr) & (cart->ramSize - 1)];
      }
      if (!(bank & 0x40) && adr < 0x8000) return openBus;
      return cart->rom[(((bank & 0x7F) << 15) + (adr & 0x7FFF)) & (cart->romSize - 1)];
    case cartTypeHiRom:
      if (!(bank & 0x40) && adr < 0x8000) {
        if (adr < 0x6000 || cart->ramSize == 0) return openBus;
        // Each bank adds an 8 KiB window: $21:6004 gives $42004 before the wrap, or $0004 with 8
        // KiB of RAM.
        return cart->ram[(((bank & 0x7F) << 13) + (adr & 0x1FFF)) & (cart->ramSize - 1)];
      }
      return cart->rom[(((bank & 0x3F) << 16) + adr) & (cart->romSize - 1)];
    case cartTypeExHiRom: {
      if (!(bank & 0x40) && adr < 0x8000) {
        if (adr < 0x6000 || cart->ramSize == 0) return openBus;
        return cart->ram[(((bank & 0x3F) << 13) + (adr & 0x1FFF)) & (cart->ramSize - 1)];
      }
      // The lower banks show the second 4 MiB.
      const uint32_t index = ((bank & 0x3F) << 16) + adr + (bank < 0x80 ? 0x400000 : 0);
      // $C0:0000 gives index 0 and $40:0000 gives $400000; a 4 MiB image wraps the second back
      // onto the first.
      return cart->rom[index & (cart->romSize - 1)];
    }
    default: return openBus;
  }
}

void cart_write(Cart* cart, uint8_t bank, uint16_t adr, uint8_t val) {
  // Without RAM, ram is null and size - 1 would be an all-ones mask, so this test has to come
  // before the index is formed.
  if (cart->ramSize == 0) return;
  switch (cart->type) {
    case cartTypeLoRom:
      if (((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) && adr < 0x8000) {
        cart->ram[(((bank & 0x0F) << 15) + adr) & (cart->ramSize - 1)] = val;
      }
      break;
    case cartTypeHiRom:
    case cartTypeExHiRom:
      if (!(bank & 0x40) && adr >= 0x6000 && adr < 0x8000) {
        // ExHiROM shares this line although its read masks with $3F: bit 6 of bank is already
        // known to be clear, so both masks give the same index.
        cart->ram[(((bank & 0x7F) << 13) + (adr & 0x1FFF)) & (cart->ramSize - 1)] = val;
      }
      break;
  }
}

// The page forms of cart_read and cart_write, with the same index formulas. Battery RAM of
// less than a page repeats inside it and stays on the full path.
const uint8_t* cart_readPage(Cart* cart, uint8_t bank, uint16_t adr) {
  // A cartridge set up by cart_setIdentity has no ROM and gets no read pages, not even for its
  // RAM.
  if (cart->rom == nullptr) return nullptr;
  const bool pageRam = cart->ramSize >= 0x2000;
  switch (cart->type) {
    case cartTypeLoRom:
      if (((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) && adr < 0x8000 && cart->ramSize > 0) {
        return pageRam ? cart->ram + ((((bank & 0x0F) << 15) + adr) & (cart->ramSize - 1)) : nullptr;
      }
      if (!(bank & 0x40) && adr < 0x8000) return nullptr;
      return cart->rom + ((((bank & 0x7F) << 15) + (adr & 0x7FFF)) & (cart->romSize - 1));
    case cartTypeHiRom:
      if (!(bank & 0x40) && adr < 0x8000) {
        if (adr < 0x6000 || !pageRam) return nullptr;
        return cart->ram + ((((bank & 0x7F) << 13) + (adr & 0x1FFF)) & (cart->ramSize - 1));
      }
      return cart->rom + ((((bank & 0x3F) << 16) + adr) & (cart->romSize - 1));
    case cartTypeExHiRom: {
      if (!(bank & 0x40) && adr < 0x8000) {
        if (adr < 0x6000 || !pageRam) return nullptr;
        return cart->ram + ((((bank & 0x3F) << 13) + (adr & 0x1FFF)) & (cart->ramSize - 1));
      }
      const uint32_t index = ((bank & 0x3F) << 16) + adr + (bank < 0x80 ? 0x400000 : 0);
      return cart->rom + (index & (cart->romSize - 1));
    }
    default: return nullptr;
  }
}

uint8_t* cart_writePage(Cart* cart, uint8_t bank, uint16_t adr) {
  if (cart->ramSize < 0x2000) return nullptr;
  switch (cart->type) {
    case cartTypeLoRom:
      if (((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) && adr < 0x8000) {
        return cart->ram + ((((bank & 0x0F) << 15) + adr) & (cart->ramSize - 1));
      }
      return nullptr;
    case cartTypeHiRom:
    case cartTypeExHiRom:
      if (!(bank & 0x40) && adr >= 0x6000 && adr < 0x8000) {
        return cart->ram + ((((bank & 0x7F) << 13) + (adr & 0x1FFF)) & (cart->ramSize - 1));
      }
      return nullptr;
    default: return nullptr;
  }
}

bool cart_handleBattery(Cart* cart, bool save, uint8_t* data, int* size) {
  if (save) {
    *size = static_cast<int>(cart->ramSize);
    if (data != nullptr && cart->ram != nullptr) std::memcpy(data, cart->ram, cart->ramSize);
    return true;
  }
  // Only an exact size match is accepted; the sign is tested first because the cast would turn -1
  // into 4294967295.
  if (*size < 0 || static_cast<uint32_t>(*size) != cart->ramSize) return false;
  if (cart->ram != nullptr) std::memcpy(cart->ram, data, cart->ramSize);
  return true;
}

bool cart_handleTypeState(Cart* cart, StateHandler* sh) {
  if (sh->saving) {
    sh_handleBytes(sh, &cart->type, nullptr);
    sh_handleInts(sh, &cart->romSize, &cart->ramSize, nullptr);
    return true;
  }
  // Loading goes through locals so that a mismatch leaves the cartridge alone; the fields must be
  // read in the order they are written above.
  uint8_t type = 0;
  uint32_t romSize = 0, ramSize = 0;
  sh_handleBytes(sh, &type, nullptr);
  sh_handleInts(sh, &romSize, &ramSize, nullptr);
  return type == cart->type && romSize == cart->romSize && ramSize == cart->ramSize;
}

void cart_handleState(Cart* cart, StateHandler* sh) {
  if (cart->ram != nullptr) sh_handleByteArray(sh, cart->ram, static_cast<int>(cart->ramSize));
}

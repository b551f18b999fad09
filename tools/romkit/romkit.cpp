#include "tools/romkit/romkit.h"

#include <cstring>

static const uint32_t crcPolynomial = 0xEDB88320;

static uint32_t minimumSize(RomMap map) {
  switch (map) {
    case romHiRom: return 0x10000;
    case romExHiRom: return 0x410000;
    default: return 0x8000;
  }
}

static uint32_t powerOfTwoAtLeast(uint32_t n) {
  uint32_t size = 0x8000;
  while (size < n) size <<= 1;
  return size;
}

static uint8_t sizeExponent(uint32_t bytes) {
  uint8_t n = 0;
  while ((1024u << n) < bytes && n < 31) n++;
  return n;
}

RomImage romkit_create(const RomSpec& spec) {
  RomImage image;
  image.spec = spec;
  const uint32_t size = spec.size < minimumSize(spec.map) ? minimumSize(spec.map) : spec.size;
  image.spec.size = size;
  image.data.assign(size, spec.fill);
  return image;
}

uint32_t romkit_headerOffset(RomMap map) {
  switch (map) {
    case romHiRom: return 0xFFC0;
    case romExHiRom: return 0x40FFC0;
    default: return 0x7FC0;
  }
}

bool romkit_offsetOf(const RomImage& image, uint32_t adr, uint32_t* offset) {
  const uint8_t bank = (adr >> 16) & 0xFF;
  const uint16_t o = adr & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return false;
  uint32_t raw;
  switch (image.spec.map) {
    case romLoRom:
      if (!(bank & 0x40) && o < 0x8000) return false;
      if (((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) && o < 0x8000 && image.spec.ramSize > 0) {
        return false;
      }
      raw = (bank & 0x7Fu) << 15 | (o & 0x7FFF);
      break;
    case romHiRom:
    case romExHiRom:
      if (!(bank & 0x40) && o < 0x8000) return false;
      raw = (bank & 0x3Fu) << 16 | o;
      if (image.spec.map == romExHiRom && bank < 0x80) raw += 0x400000;
      break;
    default: return false;
  }
  raw &= powerOfTwoAtLeast(static_cast<uint32_t>(image.data.size())) - 1;
  if (raw >= image.data.size()) return false;
  *offset = raw;
  return true;
}

bool romkit_put(RomImage& image, uint32_t adr, const uint8_t* bytes, size_t count) {
  std::vector<uint32_t> offsets(count);
  for (size_t i = 0; i < count; i++) {
    if (!romkit_offsetOf(image, adr + static_cast<uint32_t>(i), &offsets[i])) return false;
  }
  for (size_t i = 0; i < count; i++) image.data[offsets[i]] = bytes[i];
  return true;
}

bool romkit_put(RomImage& image, uint32_t adr, std::initializer_list<uint8_t> bytes) {
  return romkit_put(image, adr, bytes.begin(), bytes.size());
}

bool romkit_put(RomImage& image, uint32_t adr, const std::vector<uint8_t>& bytes) {
  return romkit_put(image, adr, bytes.data(), bytes.size());
}

bool romkit_putWord(RomImage& image, uint32_t adr, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return romkit_put(image, adr, bytes, 2);
}

bool romkit_setVector(RomImage& image, RomVector vector, uint16_t target) {
  return romkit_putWord(image, vector, target);
}

RomWriter romkit_at(RomImage& image, uint32_t adr) { return RomWriter{&image, adr, true}; }

RomWriter& romkit_emit(RomWriter& writer, std::initializer_list<uint8_t> bytes) {
  if (!romkit_put(*writer.image, writer.adr, bytes)) writer.ok = false;
  writer.adr += static_cast<uint32_t>(bytes.size());
  return writer;
}

uint8_t romkit_rel8(const RomWriter& writer, uint32_t target) {
  return static_cast<uint8_t>(static_cast<int32_t>(target) - static_cast<int32_t>(writer.adr + 2));
}

// The image as the console sees it: mirrored up to a power of two the way the loader does it
// (whenever the filled length has bit t set, its last t bytes repeat).
static std::vector<uint8_t> mirrored(const std::vector<uint8_t>& data) {
  const uint32_t padded = powerOfTwoAtLeast(static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> out(data);
  out.resize(padded);
  uint32_t filled = static_cast<uint32_t>(data.size());
  for (uint32_t bit = 1; filled < padded; bit <<= 1) {
    if (filled & bit) {
      std::memcpy(out.data() + filled, out.data() + filled - bit, bit);
      filled += bit;
    }
  }
  return out;
}

void romkit_updateChecksum(RomImage& image) {
  uint8_t* h = image.data.data() + romkit_headerOffset(image.spec.map);
  // Complement $FFFF and checksum 0 first: any valid pair adds the same 2 x $FF to the sum.
  h[28] = h[29] = 0xFF;
  h[30] = h[31] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : mirrored(image.data)) sum += b;
  const uint16_t checksum = static_cast<uint16_t>(sum);
  const uint16_t complement = checksum ^ 0xFFFF;
  h[28] = complement & 0xFF;
  h[29] = complement >> 8;
  h[30] = checksum & 0xFF;
  h[31] = checksum >> 8;
}

void romkit_finish(RomImage& image) {
  const RomSpec& spec = image.spec;
  uint8_t* h = image.data.data() + romkit_headerOffset(spec.map);
  for (int i = 0; i < 21; i++) {
    h[i] = i < static_cast<int>(spec.title.size()) ? static_cast<uint8_t>(spec.title[i]) : ' ';
  }
  const uint8_t mapNibble = spec.map == romHiRom ? 1 : spec.map == romExHiRom ? 5 : 0;
  h[21] = static_cast<uint8_t>((spec.fastRom ? 0x30 : 0x20) | mapNibble);
  h[22] = spec.ramSize > 0 ? 0x02 : 0x00;  // ROM + RAM + battery, or ROM only
  h[23] = sizeExponent(static_cast<uint32_t>(image.data.size()));
  h[24] = spec.ramSize > 0 ? sizeExponent(spec.ramSize) : 0;
  h[25] = spec.region;
  h[26] = 0x00;
  h[27] = spec.version;
  romkit_updateChecksum(image);
}

std::vector<uint8_t> romkit_bytes(const RomImage& image, bool copierHeader) {
  std::vector<uint8_t> out;
  if (copierHeader) out.assign(512, 0);
  out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

static uint32_t crcStep(uint32_t crc) { return crc & 1 ? (crc >> 1) ^ crcPolynomial : crc >> 1; }

// The inverse of one step: the polynomial's top bit tells whether it was folded in.
static uint32_t crcUnstep(uint32_t crc) {
  return crc & 0x80000000 ? ((crc ^ crcPolynomial) << 1) | 1 : crc << 1;
}

// The register after `size` more bytes, without the initial value and final complement.
static uint32_t crcUpdate(uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = crcStep(crc);
  }
  return crc;
}

uint32_t romkit_crc32(const uint8_t* data, size_t size) {
  return ~crcUpdate(0xFFFFFFFF, data, size);
}

uint32_t romkit_crc32(const std::vector<uint8_t>& data) {
  return romkit_crc32(data.data(), data.size());
}

// The register before the four bytes is known from the front, the one after them from the
// back (running the tail backwards from the wanted value); four bytes XORed into the register
// followed by 32 steps form a bijection, so exactly one choice links the two.
bool romkit_forgeCrc32(uint8_t* data, size_t size, size_t offset, uint32_t wanted) {
  if (offset > size || size - offset < 4) return false;
  const uint32_t before = crcUpdate(0xFFFFFFFF, data, offset);
  uint32_t after = ~wanted;
  for (size_t i = size; i > offset + 4; i--) {
    for (int bit = 0; bit < 8; bit++) after = crcUnstep(after);
    after ^= data[i - 1];
  }
  for (int bit = 0; bit < 32; bit++) after = crcUnstep(after);
  const uint32_t patch = after ^ before;
  for (int i = 0; i < 4; i++) data[offset + i] = static_cast<uint8_t>(patch >> (8 * i));
  return true;
}

bool romkit_forgeCrc32(std::vector<uint8_t>& data, size_t offset, uint32_t wanted) {
  return romkit_forgeCrc32(data.data(), data.size(), offset, wanted);
}

bool romkit_forgeCrc32(RomImage& image, uint32_t adr, uint32_t wanted) {
  uint32_t offset = 0;
  uint32_t last = 0;
  if (!romkit_offsetOf(image, adr, &offset) || !romkit_offsetOf(image, adr + 3, &last) ||
      last != offset + 3) {
    return false;
  }
  return romkit_forgeCrc32(image.data, offset, wanted);
}

#include "text_codec.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velnara {
namespace {

// Unicode code points of the Windows-1251 bytes 0x80..0xFF, eight a row.
// clang-format off
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// clang-format on

// The UTF-8 bytes of each high-half character, worked out once.
struct Utf8Seq {
  char bytes[3];
  uint8_t size;
};

constexpr std::array<Utf8Seq, 128> MakeHighHalfUtf8() {
  std::array<Utf8Seq, 128> seqs{};
  for (size_t i = 0; i < kHighHalf.size(); ++i) {
    const char16_t cp = kHighHalf[i];
    if (cp < 0x800) {
      seqs[i] = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0},
                 2};
    } else {
      seqs[i] = {
          {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))},
          3};
    }
  }
  return seqs;
}

constexpr std::array<Utf8Seq, 128> kHighHalfUtf8 = MakeHighHalfUtf8();

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Every byte's UTF-8 form padded to four bytes, and its length.
struct ByteTable {
  uint32_t bytes[256];
  uint8_t size[256];
};

constexpr ByteTable MakeByteTable() {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      t.bytes[b] = static_cast<uint32_t>(b);
      t.size[b] = 1;
    } else {
      const Utf8Seq& seq = kHighHalfUtf8[b - 0x80];
      // Little-endian: the first byte is the lowest.
      t.bytes[b] = static_cast<uint8_t>(seq.bytes[0]) |
                   static_cast<uint32_t>(static_cast<uint8_t>(seq.bytes[1])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(seq.bytes[2])) << 16;
      t.size[b] = seq.size;
    }
  }
  return t;
}

constexpr ByteTable kByteTable = MakeByteTable();
static_assert(std::endian::native == std::endian::little);

void AppendWindows1251(std::string_view bytes, std::string& out) {
  // Each byte becomes at most three, and each write stores four: size the
  // output once, then fill it without a branch per byte.
  const size_t base = out.size();
  out.resize(base + bytes.size() * 3 + 1);
  char* w = out.data() + base;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    std::memcpy(w, &kByteTable.bytes[b], 4);
    w += kByteTable.size[b];
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time, then one character; two-byte characters
    // (Cyrillic, most of a non-ASCII list) on the shortest path.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;  // no overlong forms
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k <= need; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += need + 1;
  }
  return true;
}

TextEncoding DetectEncoding(std::string_view text) {
  return IsValidUtf8(text) ? TextEncoding::kUtf8 : TextEncoding::kWindows1251;
}

void AppendDecoded(std::string_view bytes, TextEncoding encoding, std::string& out) {
  if (encoding == TextEncoding::kUtf8) {
    out.append(bytes);
  } else {
    AppendWindows1251(bytes, out);
  }
}

size_t Utf8PrefixLength(std::string_view utf8, size_t max_bytes) {
  if (max_bytes >= utf8.size()) return utf8.size();
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string DecodeWindows1251(std::string_view bytes) {
  std::string out;
  AppendWindows1251(bytes, out);
  return out;
}

}  // namespace velnara

// Independent references for the "JPEG", "AJPG" and TIFF media tests: libjpeg
// encodes test pictures and decodes complete streams straight to their stored
// planes (raw data out: no upsampling, nothing of ours in the way), and the
// pieces a bare-scan writer stores (tables, scan) are cut from a complete
// baseline stream by a marker walk written here.  A TIFF builder lays out the
// data value the way the media's writer does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/jpeg_reference.h"

namespace omfsrc::test {

// The YUY2 picture of 4:2:2 planes (first chroma sample of each pair).
inline std::vector<uint8_t> yuy2Of(const StoredPlanes& p) {
  std::vector<uint8_t> out(size_t(p.width) * p.height * 2);
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x + 1 < p.width; x += 2) {
      uint8_t* o = out.data() + (size_t(y) * p.width + x) * 2;
      o[0] = p.at(0, x, y);
      o[1] = p.at(1, x, y);
      o[2] = p.at(0, x + 1, y);
      o[3] = p.at(2, x, y);
    }
  return out;
}

// The YV12 picture of 4:2:0 planes: Y, then V, then U.
inline std::vector<uint8_t> yv12Of(const StoredPlanes& p) {
  const size_t w = p.width, h = p.height, cw = w / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> out(w * h + 2 * cw * ch);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) out[y * w + x] = p.at(0, uint32_t(x), uint32_t(y));
  for (size_t k = 0; k < ch; ++k)
    for (size_t j = 0; j < cw; ++j) {
      out[w * h + k * cw + j] = p.at(2, uint32_t(2 * j), uint32_t(2 * k));
      out[w * h + cw * ch + k * cw + j] = p.at(1, uint32_t(2 * j), uint32_t(2 * k));
    }
  return out;
}

// A baseline JPEG of a width x height test picture (a gradient with a
// pattern that differs per `seed`), Y sampled hY x vY over chroma, the
// standard Huffman tables (or tables fitted to the picture), no restart
// interval.
inline std::vector<uint8_t> encodePicture(uint32_t width, uint32_t height, int hY, int vY,
                                          int seed, bool optimiseHuffman = false) {
  const int quality = 85;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = rgb.data() + (size_t(y) * width + x) * 3;
      px[0] = uint8_t(x * 255 / (width ? width : 1) + seed * 40);
      px[1] = uint8_t(y * 255 / (height ? height : 1) ^ (((x / 8 + y / 8 + seed) & 1) * 90));
      px[2] = uint8_t((x * y + seed * 77) & 0xFF);
    }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.write_JFIF_header = FALSE;
  c.comp_info[0].h_samp_factor = hY;
  c.comp_info[0].v_samp_factor = vY;
  c.dct_method = JDCT_ISLOW;
  jpeg_set_quality(&c, quality, TRUE);
  c.optimize_coding = optimiseHuffman ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = rgb.data() + size_t(c.next_scanline) * width * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> jpeg(out, out + outSize);
  std::free(out);
  return jpeg;
}

// The pieces of a baseline stream a bare-scan writer keeps: Q tables 0 and 1
// (64 bytes in zig-zag order, as DQT stores them), Huffman tables by
// (class << 4 | id) as 16 counts + symbols, and the entropy-coded scan.
struct BaselinePieces {
  std::vector<uint8_t> q[2];
  std::map<int, std::vector<uint8_t>> huffman;
  std::vector<uint8_t> scan;
};

inline BaselinePieces splitBaseline(const std::vector<uint8_t>& s) {
  BaselinePieces out;
  size_t at = 2;  // after SOI
  while (at + 4 <= s.size()) {
    if (s[at] != 0xFF) throw std::runtime_error("splitBaseline: marker expected");
    const uint8_t m = s[at + 1];
    const size_t length = size_t(s[at + 2]) << 8 | s[at + 3];
    const uint8_t* body = s.data() + at + 4;
    const size_t bodySize = length - 2;
    if (m == 0xDB) {
      for (size_t k = 0; k < bodySize; k += 65) out.q[body[k] & 0x0F].assign(body + k + 1, body + k + 65);
    } else if (m == 0xC4) {
      for (size_t k = 0; k < bodySize;) {
        size_t symbols = 0;
        for (int i = 0; i < 16; ++i) symbols += body[k + 1 + i];
        out.huffman[body[k]].assign(body + k + 1, body + k + 17 + symbols);
        k += 17 + symbols;
      }
    } else if (m == 0xDA) {
      // The scan runs to the EOI that ends the stream (libjpeg writes no
      // restart markers here).
      out.scan.assign(s.data() + at + 2 + length, s.data() + s.size() - 2);
      return out;
    }
    at += 2 + length;
  }
  throw std::runtime_error("splitBaseline: no scan");
}

// A bare scan as the media store it: the entropy-coded data, FF fill, RST1.
inline std::vector<uint8_t> storedScan(const BaselinePieces& p) {
  std::vector<uint8_t> out = p.scan;
  out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xD1});
  return out;
}

// "AJPG" quantisation table value: SOI, one DQT with tables 0 and 1, and
// when asked one DHT with the stream's own Huffman tables.
inline std::vector<uint8_t> jpedTables(const BaselinePieces& p, bool withHuffman = false) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
  out.insert(out.end(), p.q[0].begin(), p.q[0].end());
  out.push_back(0x01);
  out.insert(out.end(), p.q[1].begin(), p.q[1].end());
  if (withHuffman) {
    std::vector<uint8_t> body;
    for (const auto& [id, table] : p.huffman) {
      body.push_back(uint8_t(id));
      body.insert(body.end(), table.begin(), table.end());
    }
    out.insert(out.end(), {0xFF, 0xC4, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// A TIFF data value as the media's writer lays it out: header, frames from
// offset 8, then the IFD and its arrays.  Inline SHORTs are stored as a
// 32-bit number in the file's order (the writer's habit beside its private
// tags), and tag 530 as the writer's wrong 0x00020001.
struct TiffLayout {
  bool bigEndian = false;
  uint32_t width = 0, height = 0;
  uint32_t compression = 6;  // 1 none, 6 JPEG
  uint32_t layout = 1;       // tag 34434: 1 full frame, 4 two fields
  std::vector<std::vector<uint8_t>> frames;
  const BaselinePieces* tables = nullptr;  // JPEG: Q, DC and AC tables
};

inline std::vector<uint8_t> buildTiff(const TiffLayout& t) {
  std::vector<uint8_t> out;
  auto put16 = [&](std::vector<uint8_t>& v, uint32_t x) {
    if (t.bigEndian) v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
    else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
  };
  auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    if (t.bigEndian) v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  };
  out.insert(out.end(), t.bigEndian ? std::initializer_list<uint8_t>{'M', 'M'}
                                    : std::initializer_list<uint8_t>{'I', 'I'});
  put16(out, 42);
  put32(out, 0);  // IFD offset, patched below
  std::vector<uint32_t> offsets;
  for (const auto& f : t.frames) {
    offsets.push_back(uint32_t(out.size() - 8));
    out.insert(out.end(), f.begin(), f.end());
  }
  offsets.push_back(uint32_t(out.size() - 8));
  const uint32_t ifd = uint32_t(out.size());

  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // > 4 bytes: stored after the IFD
    uint32_t inlineValue;
  };
  std::vector<Entry> entries;
  auto shortValue = [&](uint16_t tag, uint32_t v) { entries.push_back({tag, 3, 1, {}, v}); };
  auto longValue = [&](uint16_t tag, uint32_t v) { entries.push_back({tag, 4, 1, {}, v}); };
  auto array = [&](uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    entries.push_back({tag, type, count, std::move(data), 0});
  };
  longValue(256, t.width);
  longValue(257, t.height);
  {
    std::vector<uint8_t> bits;
    for (int i = 0; i < 3; ++i) put16(bits, 8);
    array(258, 3, 3, bits);
  }
  shortValue(259, t.compression);
  shortValue(262, t.compression == 1 ? 2 : 6);
  longValue(273, 8);
  shortValue(277, 3);
  longValue(278, t.height);
  longValue(279, t.width * t.height * 3);
  // Table tags point at 3 LONG offsets (table 1 repeated as table 2); the
  // tables themselves follow the arrays.
  std::vector<std::vector<uint8_t>> tableData;
  std::vector<std::pair<size_t, size_t>> tableRefs;  // (entry, table index)
  if (t.compression != 1 && t.tables != nullptr) {
    shortValue(512, 1);
    const std::vector<uint8_t>* groups[3][2] = {
        {&t.tables->q[0], &t.tables->q[1]},
        {&t.tables->huffman.at(0x00), &t.tables->huffman.at(0x01)},
        {&t.tables->huffman.at(0x10), &t.tables->huffman.at(0x11)}};
    for (int g = 0; g < 3; ++g) {
      array(uint16_t(519 + g), 4, 3, std::vector<uint8_t>(12));
      for (int k = 0; k < 3; ++k) {
        tableRefs.push_back({entries.size() - 1, tableData.size()});
        tableData.push_back(*groups[g][k == 0 ? 0 : 1]);
      }
    }
    entries.push_back({530, 3, 2, {}, 0x00020001});
    std::vector<uint8_t> list;
    for (uint32_t o : offsets) put32(list, o);
    array(34432, 4, uint32_t(offsets.size()), list);
  }
  shortValue(34434, t.layout);

  // IFD, then the arrays, then the tables.
  const uint32_t arraysStart = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
  uint32_t next = arraysStart;
  std::vector<uint32_t> dataOffset(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].data.size() > 4) {
      dataOffset[i] = next;
      next += uint32_t(entries[i].data.size());
    }
  std::vector<uint32_t> tableOffset;
  for (const auto& d : tableData) {
    tableOffset.push_back(next);
    next += uint32_t(d.size());
  }
  for (size_t r = 0; r < tableRefs.size(); ++r) {
    std::vector<uint8_t>& d = entries[tableRefs[r].first].data;
    std::vector<uint8_t> word;
    put32(word, tableOffset[tableRefs[r].second]);
    std::copy(word.begin(), word.end(), d.begin() + 4 * (r % 3));
  }
  put16(out, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    if (e.data.size() > 4) put32(out, dataOffset[i]);
    else put32(out, e.inlineValue);
  }
  put32(out, 0);
  for (const Entry& e : entries)
    if (e.data.size() > 4) out.insert(out.end(), e.data.begin(), e.data.end());
  for (const auto& d : tableData) out.insert(out.end(), d.begin(), d.end());
  std::vector<uint8_t> header;
  put32(header, ifd);
  std::copy(header.begin(), header.end(), out.begin() + 4);
  return out;
}

}  // namespace omfsrc::test

// The PIC decoder: the exact inverse of the writer. It reads every file that
// the writer can make (TYPE 0 and TYPE 15; depths 4, 8, 12, 15, 16 and 24;
// both palette forms with component widths 1 to 8; the comment, its tags and
// the closing byte) from a file held in memory, and refuses anything else
// with a message (common/message.h) and the numbers it shows.
//
// Colour values are those of the writer's getCol: the palette index at
// depths 4 and 8, else the packed colour of pic/pic_format.h.
//
// Memory: nothing is sized from the header alone beyond one row of width
// values (at most 32767), the chain marks of the next few rows by column
// (at most 256 KB) and a palette of at most 256 entries, and all are checked
// against the file first. Rows are decoded one at a time; the marks that
// chains leave further down are kept as a list per row, one entry per chain
// step read, so what they take is bounded by the bits of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "pic/pic_format.h"

namespace tovix::pic {

struct Header {
  std::vector<uint8_t> comment;  // comment area as stored: tag block + comment text, up to but excluding the 0x1A
  uint16_t mode{};
  int16_t depth{}, width{}, height{};
  bool extended{};               // TYPE 15: low four bits of mode all set
  int16_t xPos{}, yPos{};        // TYPE 15 only, 0 for TYPE 0
  uint8_t aspectX{}, aspectY{};  // TYPE 15 only, 0 for TYPE 0
  uint8_t palBits{};             // TYPE 15 with depth <= 8: component width b; else 0
  std::vector<uint16_t> palette0;                 // TYPE 0, depth 4/8: the 2^depth palette words
  std::vector<std::array<uint8_t, 3>> palette15;  // TYPE 15, depth <= 8: G, R, B b-bit values as stored
};

struct Image {
  Header header;
  std::vector<uint32_t> pixels;  // width*height colour values, row-major, exactly as the writer's getCol gives them:
                                 // palette index at 4/8, packed 16-bit value at 12/15/16, G<<16|R<<8|B at 24
  int maxChainSteps = 0;         // longest chain met (tests check ring-limited chains)
  std::size_t extraBytes = 0;    // bytes after the closing 0x00 (the writer leaves none)
};

// Decodes a whole PIC file held in memory. Returns false and sets error on a
// malformed file (kRefused with the decoder's message) or when memory runs
// short (kOutOfMemory with kOutOfMemory, after what could not be had).
bool DecodeImage(const std::vector<uint8_t>& file, Image& image, Status& error);
// The same, refusing with kPicTooLarge an image of more than maxPixels pixels
// before any pixel is decoded (for callers that decode arbitrary bytes).
bool DecodeImage(const std::vector<uint8_t>& file, Image& image, Status& error,
                     uint64_t maxPixels);

// Reads only the header, the comment and the palette.
bool DecodeHeader(const std::vector<uint8_t>& file, Header& header, Status& error);

// ---- Row by row ----

class ByteSource;

// The bit stream, most significant bit first, over bytes the caller keeps.
struct BitReader {
  const uint8_t* data{};
  std::size_t size{};
  std::size_t pos{};   // next byte to load into acc
  uint64_t acc{};      // loaded bits, the next one in bit 63; below the accBits
                       // counted ones it may already hold some of the bytes from pos on
  int accBits{};       // bits loaded and not yet taken
  // Where data[0, size) is a window of a longer file: what moves it on when
  // fewer than 8 bytes are left, and the bytes of the file before it.
  ByteSource* source{};
  uint64_t base{};
};

// A file that is not held in memory whole, read a window at a time: the
// decoder asks for more when the window runs out.
class ByteSource {
 public:
  // Reads more of the file into the window br.data[0, br.size) after
  // dropping its bytes before keep (keep <= br.pos; 0 keeps them all and
  // makes the window larger when it is full): sets data, size and pos for the
  // window that results and adds the bytes dropped to base. False when no
  // byte was added: at the file's end, or after a failure that the source
  // keeps for its owner to report.
  virtual bool More(BitReader& br, std::size_t keep) = 0;
  // Reads the file through to its end and returns how many bytes follow the
  // window.
  virtual uint64_t Rest() = 0;

 protected:
  ~ByteSource() = default;
};

// Whether the header failed only for want of the bytes behind those given
// (kPicShortHeader, kPicNoCommentEnd, kPicShortPalette).
bool HeaderWantsMore(const Status& error);

// A pixel marked by a chain, in a row below the one being decoded.
struct ChainMark {
  int16_t x{};
  uint32_t col{};
};

// The colour cache, the same 128-entry list as the writer's.
struct ColCache {
  std::array<uint32_t, pic_format::kColCacheSize> col{};
  std::array<int16_t, pic_format::kColCacheSize> prev{};
  std::array<int16_t, pic_format::kColCacheSize> next{};
  int16_t head{};
};

// How the marks of one row of the window stand.
struct MarkRow {
  uint32_t count{};     // marks set
  int32_t overlap = -1; // the first column where a mark fell on another, else -1
};

struct Decoder {
  Header header;
  BitReader bits;
  ColCache cache;
  std::vector<uint32_t> row;  // after DecodeRow: the colour values of row rowIndex
  int16_t rowIndex = -1;      // last row decoded
  uint32_t runLeft{};         // pixels of the current run not filled yet
  uint32_t curCol{};          // colour the current run gives unmarked pixels
  // The window: the chain marks of rows rowIndex + 1 .. rowIndex + markRows
  // by column, kMarked | colour or 0, row r at row r & (markRows - 1);
  // markRows is a power of two.
  std::vector<uint32_t> rowMarks;
  std::vector<MarkRow> markRowInfo;  // by row of the window
  int markRows{};
  // The marks of rows further down, a ring of lists whose size is a power of
  // two: slot (marksBase + k) & (marks.size() - 1) holds those of row
  // rowIndex + 1 + k until the row comes into the window.
  std::vector<std::vector<ChainMark>> marks;
  std::size_t marksBase{};
  int maxChainSteps{};
  // At depths 12 to 16: whether most runs of the last row were of one
  // pixel, which the next row then takes alone.
  bool singles{};
};

// Reads the header (as DecodeHeader) and the opening length code; the
// decoder then borrows data, which must outlive it. With a source, data is
// the start of the file (at least one byte, or the whole of an empty file)
// and the source's window: the header is read on as far as it reaches, the
// window growing to hold it, and the rest of the file a window at a time.
bool DecodeStart(Decoder& dec, const uint8_t* data, std::size_t size, Status& error,
                     ByteSource* source = nullptr);
// Decodes the next row, top down, into dec.row; dec.rowIndex names it.
bool DecodeRow(Decoder& dec, Status& error);
// After the last row: checks that the last byte is padded with zero bits and
// followed by the closing 0x00; extraBytes receives the bytes after that
// (with a source, read through to the end of the file).
bool DecodeEnd(Decoder& dec, std::size_t& extraBytes, Status& error);

// ---- Tags and colours ----

// The comment area taken apart: a tag block "/MM ... /:" at its start, then
// the comment text.
struct Tags {
  bool present{};            // the area begins with a complete tag block
  std::vector<std::string> names;  // the tags in the order stored, e.g. "/MM", "/XY", "/XSS", "/:"
  bool hasPos{};             // "/XY" with its eight digits
  int16_t xPos{}, yPos{};
  std::string aspect;        // "/MY", "/XSS" or "/XSN"; empty when none
  std::string author;        // the text of "/AU"
  std::string unknown;       // tags of the block that are not known here, as stored
  std::vector<uint8_t> text; // the comment text (the whole area when there is no tag block)
};
Tags ParseTags(const std::vector<uint8_t>& comment);

// A value of the given width (1 to 8 bits) widened to 8 bits by repeating its
// bits from the top: a 5-bit v becomes v * 8 + v / 4.
uint8_t ExpandBits(uint32_t value, int bits);

// Red, green, blue, 8 bits each.
using Rgb = std::array<uint8_t, 3>;

// The colour that a value of this header stands for. 16-bit values take the
// intensity bit as the lowest of six green bits; TYPE 0 palette words are
// three 5-bit fields (bit 0 unused); TYPE 15 palettes have b-bit components.
Rgb ExpandColour(const Header& header, uint32_t col);

}  // namespace tovix::pic

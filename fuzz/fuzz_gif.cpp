// The GIF reader on arbitrary files: open (which walks every record and
// decodes an interlaced first image whole), every row through the encoder,
// the output decoded and compared with the rows delivered, and, where the
// library's own DGifSlurp reads the whole file, those rows compared with
// its first image (deinterlaced by the library) and the palette with its
// colour table. The first input byte holds the run settings
// (fuzz_support.h), the rest is the file.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/convert.h"
#include "fuzz_support.h"
#include "readers/gif_reader.h"

using namespace tovix;

namespace {

// Sides whose image would take more than this are not opened: an interlaced
// image is held whole, and the engine counts a single allocation above its
// memory limit as a finding.
constexpr uint64_t kMaxPixels = uint64_t(32) << 20;

struct Memory {
  const uint8_t* data;
  std::size_t size, at = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* buf, int n) {
  Memory& m = *static_cast<Memory*>(gif->UserData);
  const std::size_t take = std::min(std::size_t(n), m.size - m.at);
  std::memcpy(buf, m.data + m.at, take);
  m.at += take;
  return int(take);
}

struct Closer {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// The largest image a descriptor anywhere in the file could give, as far
// as bytes that look like one tell: a bound, not a parse.
bool LooksTooLarge(const uint8_t* file, std::size_t size) {
  if (size >= 10 && uint64_t(file[6] | file[7] << 8) * uint64_t(file[8] | file[9] << 8) > kMaxPixels) return true;
  for (std::size_t i = 0; i + 9 <= size; ++i) {
    if (file[i] != ',') continue;
    const uint64_t w = file[i + 5] | file[i + 6] << 8, h = file[i + 7] | file[i + 8] << 8;
    if (w * h > kMaxPixels) return true;
  }
  return false;
}

void OneFile(const fuzz::FuzzSettings& s, const uint8_t* file, std::size_t fileSize) {
  if (LooksTooLarge(file, fileSize)) return;
  const std::string in = fuzz::ScratchPath("in.gif");
  fuzz::WriteBytes(in, file, fileSize);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;
  int code = fuzz::RunGuarded([&] {
    Opened<gif::Reader> opened = gif::Open(in);
    returned = true;
    std::unique_ptr<gif::Reader> r = std::move(opened.record);
    if (!r) {
      const Status& st = opened.status;
      if (st.message.id == MessageId::kGifReadError) {
        fuzz::Check(st.fault == Fault::kRefused || st.fault == Fault::kNoRecord, "a library fault of another kind");
        fuzz::Check(!st.message.detail.empty(), "a library fault without its reason");
        return;
      }
      if (st.fault == Fault::kRefused) {
        fuzz::Check(st.message.id == MessageId::kBadImageSize, "a refusal with another message");
        fuzz::Check(st.message.args[0] <= 0 || st.message.args[0] > 32767 || st.message.args[1] <= 0 ||
                        st.message.args[1] > 32767,
                    "a size refused that a PIC can hold");
        return;
      }
      fuzz::CheckOpenFailure(st, {Fault::kNoRecord}, MessageId::kNone);
      return;
    }
    fuzz::Check(r->width >= 1 && r->height >= 1, "opened with a size a PIC cannot hold");
    fuzz::Check(r->depth == 4 || r->depth == 8, "opened with a depth it cannot deliver");
    fuzz::Check(r->palette.size() == 768u, "no palette of 256 entries");
    fuzz::Check(r->note.message.id == MessageId::kNone ||
                    (r->note.message.id == MessageId::kFirstImageOnly && r->note.message.args[0] > 0),
                "a note other than the images after the first");
    if (const char* c = CommentText(*r)) fuzz::Check(std::strlen(c) + 1 == r->comment.size() && std::strlen(c) <= 8190, "comment buffer not its text");

    fuzz::ConversionArgs a;
    a.depth = r->depth;
    fuzz::CheckTableDepth("GIF", r->depth, s.forceDepth, a.depth);
    a.x = r->xPos;
    a.y = r->yPos;
    a.palette = r->palette.data();
    a.comment = CommentText(*r);
    a.author = r->author;
    a.layout = r->depth;

    // The library's own reading of the whole file, where it succeeds.
    Memory m{file, fileSize};
    int err = 0;
    std::unique_ptr<GifFileType, Closer> ref(DGifOpen(&m, ReadMemory, &err));
    const bool small = uint32_t(r->width) * uint32_t(r->height) <= fuzz::kMaxFuzzPixels;
    if (small && ref && DGifSlurp(ref.get()) == GIF_OK && ref->ImageCount > 0 && ref->SavedImages[0].RasterBits) {
      const SavedImage& first = ref->SavedImages[0];
      fuzz::Check(first.ImageDesc.Width == r->width && first.ImageDesc.Height == r->height, "the size differs from the library's");
      fuzz::Check(r->note.message.args[0] == ref->ImageCount - 1, "the count of images differs from the library's");
      const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : ref->SColorMap;
      if (map) {
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
          fuzz::Check(r->palette[3 * i] == map->Colors[i].Red && r->palette[3 * i + 1] == map->Colors[i].Green &&
                          r->palette[3 * i + 2] == map->Colors[i].Blue,
                      "a palette entry that is not the table's");
        fuzz::Check((map->ColorCount <= 16) == (r->depth == 4), "the depth is not the table's");
      }
      const GifByteType* bits = first.RasterBits;
      const int w = r->width;
      const bool four = r->depth == 4;
      a.fileRow = [bits, w, four](int y, uint8_t* row) {
        const GifByteType* src = bits + std::size_t(y) * std::size_t(w);
        if (!four) {
          std::memcpy(row, src, std::size_t(w));
          return;
        }
        for (int i = 0; i < (w + 1) / 2; ++i)
          row[i] = uint8_t((src[2 * i] & 0x0F) << 4 | (2 * i + 1 < w ? src[2 * i + 1] & 0x0F : 0));
      };
    }
    fuzz::ConvertAndVerify(*r, s, a);
    if (a.fileRow) fuzz::Check(r->shortRows == 0, "rows missing from a file the library reads whole");
    r.reset();
  });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::Check(returned, "the open ended the program");
  fuzz::CheckNoFileLeftOpen(freeFd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  OneFile(fuzz::SettingsFromByte(data[0]), data + 1, size - 1);
  return 0;
}

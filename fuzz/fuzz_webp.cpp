// The WebP reader on arbitrary files: open (which reads the file in and
// decodes the whole image), every row through the encoder, the output
// decoded and compared with the rows delivered, and those rows compared with
// a second decoding of the same bytes by the library's animation decoder
// (which gives a still image, or an animation's first frame on its canvas,
// as RGBA), composited here. The first input byte holds the run settings
// (fuzz_support.h), the rest is the file. The library is reached through
// the program's own loader, as the reader reaches it.
#include <cstring>
#include <memory>
#include <vector>

#include "app/convert.h"
#include "fuzz_support.h"
#include "image/webp_api.h"
#include "readers/webp_reader.h"

using namespace tovix;

namespace {

// Canvases whose decoded image would take more than this are not opened: the
// reader asks for the whole image at once, and the engine counts a single
// allocation above its memory limit as a finding.
constexpr uint64_t kMaxDecodedBytes = uint64_t(64) << 20;

struct AnimFreer {
  void operator()(WebPAnimDecoder* d) const { webp::DemuxLibrary()->AnimDecoderDelete(d); }
};

// The first frame as the animation decoder composites it (RGBA, a
// transparent canvas), and the background it reads; empty when it does not
// decode the file.
struct Reference {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0, frames = 0, background = 0;
};

bool DecodeReference(const uint8_t* file, std::size_t size, Reference& ref) {
  const webp::DemuxApi* demux = webp::DemuxLibrary();
  if (!demux) return false;
  WebPAnimDecoderOptions options;
  if (!demux->AnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_RGBA;
  const WebPData data{file, size};
  std::unique_ptr<WebPAnimDecoder, AnimFreer> dec(demux->AnimDecoderNew(&data, &options));
  if (!dec) return false;
  WebPAnimInfo info{};
  if (!demux->AnimDecoderGetInfo(dec.get(), &info)) return false;
  uint8_t* buf = nullptr;
  int timestamp = 0;
  if (!demux->AnimDecoderGetNext(dec.get(), &buf, &timestamp)) return false;
  ref.width = info.canvas_width;
  ref.height = info.canvas_height;
  ref.frames = info.frame_count;
  ref.background = info.bgcolor;
  ref.rgba.assign(buf, buf + std::size_t(4) * ref.width * ref.height);
  // The alpha counts only where the file's flags say it has alpha (as PIL
  // takes it: an RGB image otherwise).
  struct DemuxFreer {
    void operator()(WebPDemuxer* d) const { webp::DemuxLibrary()->DemuxDelete(d); }
  };
  std::unique_ptr<WebPDemuxer, DemuxFreer> parsed(demux->Demux(&data, false, nullptr));
  if (!parsed) return false;
  if ((demux->DemuxGetI(parsed.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) == 0)
    for (std::size_t i = 3; i < ref.rgba.size(); i += 4) ref.rgba[i] = 255;
  return true;
}

uint8_t Over(unsigned c, unsigned a, unsigned b) { return uint8_t((c * a + b * (255 - a) + 127) / 255); }

void OneFile(const fuzz::FuzzSettings& s, const uint8_t* file, std::size_t fileSize) {
  const webp::Api* lib = webp::Library();
  fuzz::Check(lib != nullptr, "the WebP library is not there");
  WebPBitstreamFeatures f{};
  if (lib->GetFeatures(file, fileSize, &f) == VP8_STATUS_OK &&
      uint64_t(f.width) * uint64_t(f.height) * 4 > kMaxDecodedBytes)
    return;
  const std::string in = fuzz::ScratchPath("in.webp");
  fuzz::WriteBytes(in, file, fileSize);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<webp::Reader> opened = webp::Open(in);
    returned = true;
    std::unique_ptr<webp::Reader> r = std::move(opened.record);
    if (!r) {
      const Status& st = opened.status;
      if (st.message.id == MessageId::kWebpReadError) {
        fuzz::Check(st.fault == Fault::kRefused || st.fault == Fault::kNoRecord, "a library fault of another kind");
        fuzz::Check(!st.message.detail.empty(), "a library fault without its reason");
        fuzz::Check(st.lead.empty(), "a library fault after another message");
        return;
      }
      fuzz::Check(st.message.detail.empty(), "a reason where the message shows none");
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
    fuzz::Check(r->depth == 24, "opened with a depth other than 24");
    fuzz::Check(r->palette.empty(), "a palette for a 24-bit image");
    fuzz::Check(r->comment.empty() && r->author[0] == 0, "a comment or author from a WebP file");
    fuzz::Check(r->frames >= 1, "no frames");
    fuzz::Check(r->note.message.id == (r->frames > 1 ? MessageId::kFirstImageOnly : MessageId::kNone),
                "the note does not match the frames");
    if (r->frames > 1) fuzz::Check(r->note.fault == Fault::kNone && r->note.message.args[0] == r->frames - 1, "a wrong count");
    fuzz::Check((r->HeldRow(0) != nullptr) == !r->alpha, "rows held in place where they are composited");

    fuzz::ConversionArgs a;
    a.depth = s.forceDepth == 0 ? r->depth : s.forceDepth;
    fuzz::CheckTableDepth("WEBP", r->depth, s.forceDepth, a.depth);
    a.x = r->xPos;
    a.y = r->yPos;
    a.layout = r->depth;

    Reference ref;
    const bool small = uint32_t(r->width) * uint32_t(r->height) <= fuzz::kMaxFuzzPixels;
    if (small && DecodeReference(file, fileSize, ref)) {
      fuzz::Check(ref.width == uint32_t(r->width) && ref.height == uint32_t(r->height), "the canvas differs from the library's");
      if (r->animation) {
        fuzz::Check(ref.frames == uint32_t(r->frames), "the frame count differs from the library's");
      }
      // A still image shows black; an animation its background.
      const uint32_t bg = r->animation ? ref.background : 0;
      const int w = r->width;
      a.fileRow = [&ref, w, bg](int y, uint8_t* row) {
        const uint8_t* px = ref.rgba.data() + 4 * std::size_t(w) * std::size_t(y);
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = px + 4 * i;
          row[3 * i] = Over(p[1], p[3], bg >> 8 & 255);
          row[3 * i + 1] = Over(p[0], p[3], bg >> 16 & 255);
          row[3 * i + 2] = Over(p[2], p[3], bg & 255);
        }
      };
    }
    fuzz::ConvertAndVerify(*r, s, a);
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

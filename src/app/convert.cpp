#include "app/convert.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/options.h"
#include "app/report.h"
#include "app/start.h"
#include "app/exit.h"
#include "app/print.h"
#include "app/texts.h"
#include "app/shown.h"
#include "common/file_open.h"
#include "image/info.h"
#include "platform/file_id.h"
#include "platform/file_time.h"
#include "platform/output_file.h"
#include "readers/formats.h"

namespace tovix {

namespace {

using Job = FileJob;

bool AspectGiven(const RunSettings& s) { return s.aspectX != 0 && s.aspectY != 0; }

// What the writer is told of an image besides its description: the run's
// header kind and palette bits, the depth by the format's rule, and the
// aspect ratio: one given on the command line wins over the file's ratio
// or pixel densities.
pic::Options OptionsFor(const InputFormat& format, const image::Info& image, const RunSettings& s) {
  pic::Options o{};
  o.depth = format.outDepth(image.depth, s.forceDepth);
  o.type0 = s.type0;
  o.palBits = s.palBits;
  o.aspectX = s.aspectX;
  o.aspectY = s.aspectY;
  SetDebugLevel(o, s.debugLevel);
  o.progress = s.showCounter;
  o.reporter = &PrintingReporter();
  if (!AspectGiven(s)) {
    if (image.aspectX != 0 && image.aspectY != 0) {
      o.aspectX = image.aspectX;
      o.aspectY = image.aspectY;
    } else if (image.xPelsPerMeter != 0 && image.yPelsPerMeter != 0) {
      ReduceAspect(image.xPelsPerMeter, image.yPelsPerMeter, o.aspectX, o.aspectY);
    }
  }
  return o;
}

// A date stored in the file itself replaces the file's own; true when there is one.
bool TakeStoredDate(const image::Info& image, platform::FileStamp& stamp) {
  if (image.fileDate == 0) return false;
  stamp.date = image.fileDate;
  stamp.time = image.fileTime;
  return true;
}

// What every conversion holds whatever its image (the output buffer, the
// colour cache, the records): where an allocation no larger than this is
// refused, every later file would be refused it too.
constexpr uint64_t kLeastEveryFileHolds = uint64_t(64) << 10;

// Whether the memory that ran short would run short for every later file:
// what was refused is no more than any conversion needs.
bool ShortForEveryFile() { return SmallestFailedAllocation() <= kLeastEveryFileHolds; }

// Prints what a reader or the writer reported and decides what it ends: a
// failure that every later file would meet too (the output cannot be
// written, memory is exhausted for the least a conversion holds) ends the
// run; any other skips the file, its output removed, and the run goes on.
// Returns 1, the result of a file that was not converted.
int Failed(const Status& status, PreparedFile& file) {
  if (status.fault == Fault::kWriteFailed || (status.fault == Fault::kOutOfMemory && ShortForEveryFile())) {
    // Beside other conversions, the disk or the memory may have run short
    // only for want of what they held.
    NoteShortage();
    file.endsRun = true;
  }
  PrintStatus(status);
  return 1;
}

int ConvertWith(FormatChoice format, const Job& job, PreparedFile& file) {
  Opened<SrcImage> opened = format.row->open(job.in);
  PrintTold(opened.told);
  if (!opened.record) {
    Failed(opened.status, file);
    // A kind the reader does not read (a BMP holding a JPEG, say): what will.
    if (opened.status.message.id == MessageId::kUnsupportedHeader) PrintHowToConvert(job.in.path);
    return 1;
  }
  std::unique_ptr<SrcImage> reader = std::move(opened.record);
  const int fd = fileno(reader->fp.get());
  // Standard output is what descriptor 1 is open on (">> a.bmp"); a device
  // is written through its name; any other target is replaced, a link there
  // included, so only the entry itself can be the input.
  const bool same = job.way == platform::OutputWay::kStandardOutput ? platform::IsSameOpenFile(fd, STDOUT_FILENO)
                    : job.way == platform::OutputWay::kAsItIs       ? platform::IsSameFile(fd, job.out)
                                 : platform::IsSameFileNotFollowing(fd, job.out);
  if (same) {
    PrintAbout(kOutputIsInput, Shown(job.out.path).c_str());
    return 1;
  }
  // A date that cannot be read is not copied, rather than the previous file's.
  platform::FileStamp stamp;
  bool dateKnown = job.settings.copyDate && platform::GetFileDate(fd, stamp.date, stamp.time) == 0;
  if (format.row->refuse) {
    if (const Status refused = format.row->refuse(*reader); !refused.ok()) return Failed(refused, file);
  }

  const pic::Options options = OptionsFor(*format.row, *reader, job.settings);
  // Refused before anything is made: a FIFO would wait for its reader.
  if (const Status kind = pic::CheckKind(options.depth, reader->height, options.type0, options.smallDepthsInType15);
      !kind.ok()) {
    return Failed(kind, file);
  }
  auto out = std::make_unique<platform::OutputFile>();
  FilePtr stream;
  // Neither standard output nor a device gets a date: the program did not make them.
  if (job.way == platform::OutputWay::kReplace) SweepBeforeOutput(job.out);
  if (const int code = out->Open(job.out, job.way, stream); code != 0) {
    if (IsShortage(code)) NoteShortage();
    PrintAboutWhy(code, kFileOpenFailed, Shown(job.out.path).c_str());
    return Failed(Failure(Fault::kOpenFailed), file);
  }
  Opened<pic::Writer> writer = pic::Open(std::move(stream), *reader, options);
  std::unique_ptr<pic::Writer> w = std::move(writer.record);
  Status status = w ? pic::InitWrtCol(*w) : writer.status;
  if (status.ok()) {
    PrintSummary(*w, format.name, job.in.path, job.out.path);
    PrintStatus(reader->note);
    status = pic::Encode(*w, *reader);
  }
  if (!status.ok()) {
    w.reset();
    out->Discard();  // before a failure that ends the run, which would leave it to the exit
    return Failed(status, file);
  }
  if (TakeStoredDate(*reader, stamp)) dateKnown = true;
  // The stream goes on to the commit; the writer and the reader are done.
  file.stream = std::move(w->fp);
  w.reset();
  file.shortRows = reader->shortRows;
  reader.reset();  // the reader's close: the stream, then its buffers and the record
  file.out = std::move(out);
  file.stamped = job.settings.copyDate && dateKnown;
  file.stamp = stamp;
  return 0;
}

}  // namespace

void SetDebugLevel(pic::Options& options, int level) {
  options.smallDepthsInType15 = level != 0;
  options.trace = level == 2;
}

void ReduceAspect(int32_t a, int32_t b, int16_t& m, int16_t& n) {
  if (a == 0 || b == 0) {
    m = n = 1;
    return;
  }
  // Wide enough that no quotient or product below can overflow.
  int64_t x = a, y = b;
  while (x % 2 == 0 && y % 2 == 0) {
    x /= 2;
    y /= 2;
  }
  for (int64_t p : {3, 5, 7, 11, 13, 17, 19}) {
    while (x % p == 0 && y % p == 0) {
      x /= p;
      y /= p;
    }
  }
  int64_t mm, nn;
  if (x == y) {
    mm = nn = 1;
  } else if (x % y == 0) {
    mm = x / y;
    nn = 1;
  } else if (y % x == 0) {
    mm = 1;
    nn = y / x;
  } else if (x <= 255 && y <= 255) {
    mm = y;
    nn = x;
  } else if (x >= y) {
    mm = x / y;
    nn = 1;
    if (mm <= 2) {
      mm = 100 * x / y;
      nn = 100;
    }
  } else {
    nn = y / x;
    mm = 1;
    if (nn <= 2) {
      nn = 100 * y / x;
      mm = 100;
    }
  }
  // Limited before narrowing, so that a large quotient cannot wrap below 255.
  m = int16_t(mm > 255 ? 255 : mm);
  n = int16_t(nn > 255 ? 255 : nn);
}

void PrintSummary(const pic::Writer& w, const char* formatName, const std::string& inName,
                  const std::string& outName) {
  const int x0 = w.xPos < 0 ? 0 : w.xPos;
  const int y0 = w.yPos < 0 ? 0 : w.yPos;
  Print(kSummaryHead, formatName, Shown(inName).c_str(), Shown(outName).c_str());
  Print(kSummarySize, int(w.width), int(w.height), int(w.depth), int(w.aspectX), int(w.aspectY),
        unsigned(w.mode), x0, y0, x0 + w.width - 1, y0 + w.height - 1);
}

FormatChoice FormatOf(const std::string& inName, FormatChoice selector) {
  if (selector) return selector;
  const std::size_t dot = inName.rfind('.');
  if (dot == std::string::npos) return NoExtensionFormat();
  return FindFormat(std::string_view(inName).substr(dot + 1));
}

bool NamesAFormat(const std::string& inName, FormatChoice selector) {
  return bool(FormatOf(inName, selector));
}

void PrepareFile(const FileJob& job, PreparedFile& file) {
  file = PreparedFile{};
  ForgetFailedAllocations();
  const FormatChoice format = FormatOf(job.in.path, job.settings.format);
  if (!format) {
    file.result = kNotAFormat;
    return;
  }
  if (!format.row->open) {
    PrintAbout("%s", InLocale(kNotImplemented));
    PrintHowToConvert(job.in.path);
    file.result = 1;
    return;
  }
  file.result = ConvertWith(format, job, file);
}

int FinishFile(PreparedFile& file, bool retryShortage) {
  if (file.out) {
    // The date goes on once the file is complete and closed, since writing
    // and closing set the modification time; then the file takes the name.
    const int committed = file.out->Commit(std::move(file.stream), file.stamped ? &file.stamp : nullptr);
    file.out.reset();
    if (committed != 0) {
      if (retryShortage && IsShortage(committed)) return kRetryAlone;
      return Failed(Because(Failure(Fault::kWriteFailed, MessageId::kWriteError), committed), file);
    }
  }
  if (file.result != 0) return file.result;
  // A file whose pixel data end early is converted with the missing rows as
  // zeros, and said to be short.
  if (file.shortRows > 0) {
    PrintAbout(kRowsMissing, int(file.shortRows));
    return 1;
  }
  return 0;
}

int ConvertFile(const FileJob& job) {
  if (!NamesAFormat(job.in.path, job.settings.format)) return kNotAFormat;
  // Every message from here to the end of the file names it.
  MessageSubject about(job.in.path.c_str());
  PreparedFile file;
  PrepareFile(job, file);
  if (file.endsRun) ExitProgram(1);
  const int result = FinishFile(file);
  if (file.endsRun) ExitProgram(1);
  return result;
}

}  // namespace tovix

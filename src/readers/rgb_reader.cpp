#include "readers/rgb_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "common/names.h"
#include "platform/dir.h"
#include "readers/reader_io.h"

namespace tovix::rgb {

namespace {

// Longest piece of an info file line taken by one line read.
constexpr std::size_t kLinePiece = 127;

// Opens a text file for reading; only a regular file of that name counts.
// A directory does not, nor a FIFO, whose open would wait for a writer.
FilePtr OpenText(const PathAt& path) {
  int fd = openat(path.DirFd(), path.Name(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A file passed over for want of descriptors might have been there.
    if (IsShortage(errno)) NoteShortage();
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FilePtr fp(fdopen(fd, "r"));
  if (!fp) {
    NoteShortage();
    close(fd);
  }
  return fp;
}

// Opens the info file under its exact name, else under a name in the same
// directory that differs only in ASCII case (the names are made in upper case,
// files on disk are often lower case). path becomes the name that was opened.
FilePtr OpenInfoFile(PathAt& path) {
  if (FilePtr fp = OpenText(path)) return fp;
  const std::size_t slash = path.path.rfind('/');
  const std::size_t baseStart = slash == std::string::npos || slash < path.nameStart ? path.nameStart : slash + 1;
  const std::string prefix = path.path.substr(0, baseStart);
  const std::string base = path.path.substr(baseStart);
  // The directory below path's own, as the lookups below it take it.
  const std::string below = prefix.substr(path.nameStart);
  for (const std::string& m : platform::DirNamesIgnoringAsciiCase(path.DirFd(), below, base)) {
    PathAt other = path.Sibling(prefix + m);
    if (FilePtr fp = OpenText(other)) {
      path = std::move(other);
      return fp;
    }
  }
  return nullptr;
}

// One character of a text file read as DOS text mode reads it: a carriage
// return before a line feed is dropped, and a 0x1A byte ends the file.
int TextGetc(std::FILE* fp) {
  int c = std::fgetc(fp);
  if (c == 0x1A) {
    std::ungetc(c, fp);
    return EOF;
  }
  if (c == '\r') {
    int next = std::fgetc(fp);
    if (next == '\n') return next;
    if (next != EOF) std::ungetc(next, fp);
  }
  return c;
}

// One line read of at most kLinePiece characters, the line feed included when
// it fits; a longer line is left for the next read. Nothing at end of file.
std::optional<std::string> ReadLinePiece(std::FILE* fp) {
  std::string piece;
  while (piece.size() < kLinePiece) {
    int c = TextGetc(fp);
    if (c == EOF) break;
    piece += char(c);
    if (c == '\n') break;
  }
  if (piece.empty()) return std::nullopt;
  return piece;
}

// Reads the integers of a "%d %d %d %d" scan into values, from the start, and
// stops at the first text that is not a number; values not found keep theirs.
// A number too large for a long becomes the nearest long.
void ScanInts(const std::string& text, long* values, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = p + (*p == '+' || *p == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return;
    char* end = nullptr;
    values[i] = std::strtol(p, &end, 10);
    p = end;
  }
}

bool FitsInt16(long v) { return v >= INT16_MIN && v <= INT16_MAX; }

int ForMessage(long v) { return int(std::clamp<long>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->depth = 24;
  r->name = name.path;

  std::string infoPath = name.path;
  ReplaceExt(infoPath, "FAL");
  PathAt infoName = name.Sibling(infoPath);
  FilePtr info = OpenInfoFile(infoName);
  std::optional<std::string> line;
  if (info) {
    line = ReadLinePiece(info.get());  // the first line of a FAL file is a title
  } else {
    infoPath = name.path;
    ReplaceExt(infoPath, "IPR");
    infoName = name.Sibling(infoPath);
    info = OpenInfoFile(infoName);
  }
  const Message told = info ? Message(MessageId::kRgbInfoFile, {}, infoName.path, Detail::kName) : Message();
  // width, height, x, y
  long values[4] = {640, 400, 0, 0};
  if (info) {
    // A FAL file of one line: its only line is the one parsed.
    if (std::optional<std::string> next = ReadLinePiece(info.get())) line = std::move(next);
    if (line) ScanInts(*line, values, 4);
  }
  bool fits = std::all_of(values, values + 4, FitsInt16);
  if (!fits || values[0] < 1 || values[1] < 1 || values[2] < 0 || values[3] < 0) {
    r.reset();
    return {nullptr,
            Failure(Fault::kBadInfo, MessageId::kRgbBadInfo, ForMessage(values[0]), ForMessage(values[1]), ForMessage(values[2]),
                    ForMessage(values[3])),
            told};
  }
  r->width = int16_t(values[0]);
  r->height = int16_t(values[1]);
  r->xPos = int16_t(values[2]);
  r->yPos = int16_t(values[3]);
  info.reset();

  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return {nullptr, s, told};
  GiveStreamBuffer(r->fp.get(), r->streamBuf);
  r->blankRows = RowsPastEnd(r->fp.get(), 0, 3 * uint64_t(r->width), r->height);
  return {std::move(r), Ok(), told};
}

void Reader::GetLine(uint8_t* dst) {
  const std::size_t size = 3 * std::size_t(width);
  bool cut = false;
  const uint8_t* row = NextBlockRow(fp.get(), block, size, height, cut);
  if (!row) {
    cut = ReadRow(fp.get(), dst, size) < size;
    row = dst;
  }
  if (cut) ++shortRows;
  RgbToGrb(row, dst, width);
}

MemoryNeed Peek(std::span<const uint8_t>, uint64_t fileSize) {
  // No header: the rows held are the bytes the file has, once as read and
  // once as the writer holds them.
  return {0, 0, 2 * fileSize};
}

}  // namespace tovix::rgb

// The messages the program prints, by name: what a routine below the front
// end returns or tells is one of them with what it shows; the front end
// alone holds their texts (app/texts.h) and prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

namespace tovix {

// Each message, named as its text is in app/texts.h.
enum class MessageId : uint16_t {
  kNone,  // no message
  kMemAllocFailed,
  kFileOpenFailed,
  kUnknownFormat,
  kBadDepthOption,
  kBadPalBitsOption,
  kBadOption,
  kAspectTooLarge,
  kSingleOutArgs,
  kSingleOutWithDir,
  kSingleOutIsDir,
  kStdoutIsTerminal,
  kOutDirMissing,
  kOutDirNotDir,
  kNotImplemented,
  kBinaryImage,
  kSummaryHead,
  kSummarySize,
  kOutputIsInput,
  kFileLead,
  kNothingFound,
  kListFailed,
  kNotConvertible,
  kNoneConvertible,
  kReadableFormats,
  kMakeReadable,
  kSingleOutMatches,
  kRowsMissing,
  kTraceWrite,
  kWriteError,
  kNoType15For4And12,
  kTooManyRowsForType0,
  kNoPalette,
  kInitWrtColError,
  kTraceCacheHit,
  kTraceCacheMiss,
  kRingFallback,
  kOutOfMemory,
  kTraceFill,
  kProgress,
  kTraceFetch,
  kTraceMarked,
  kTraceRunCol,
  kTraceRunLen,
  kTraceChainStep,
  kTraceChainEnd,
  kBmpReadError,
  kPmtReadError,
  kDjpReadError,
  kPngReadError,
  kPngTooManyTexts,
  kJpegReadError,
  kGifReadError,
  kWebpReadError,
  kTiffReadError,
  kFirstImageOnly,
  kBmpBadId,
  kBmpHeaderSize,
  kUnsupportedHeader,
  kBadImageSize,
  kBmpPlanes,
  kBmpCompressed,
  kSeekError,
  kRgbInfoFile,
  kRgbBadInfo,
  kPmtBadId,
  kDjpBadId,
  kUsage,
  kPicShortHeader,
  kPicBadId,
  kPicNoCommentEnd,
  kPicNoHeaderZero,
  kPicUnknownType,
  kPicUnknownDepth,
  kPicBadPalBits,
  kPicShortPalette,
  kPicShortData,
  kPicBadStart,
  kPicLenTooLong,
  kPicRunTooLong,
  kPicChainOutside,
  kPicChainOverlap,
  kPicRunOnChain,
  kPicBadPadding,
  kPicNoEndByte,
  kPicTooLarge,
  kUnHead,
  kUnSize,
  kUnFileError,
  kUnNoMatch,
  kUnListFailed,
  kUnBadOption,
  kUnReadError,
  kUnWriteError,
  kUnExtraBytes,
  kUnInfoHead,
  kUnInfoSize,
  kUnInfoDepth,
  kUnInfoType,
  kUnInfoAspect,
  kUnInfoAspectTag,
  kUnInfoNoAspect,
  kUnInfoPos,
  kUnInfoNoPos,
  kUnInfoPalette0,
  kUnInfoPalette15,
  kUnInfoTags,
  kUnInfoNoTags,
  kUnInfoUnknownTags,
  kUnInfoAuthor,
  kUnInfoComment,
  kUnPngHead,
  kUnNoPng,
  kUnPngFailed,
  kUnExists,
  kUnAlsoInput,
  kUnUsage,
  kCount,  // the number of ids, kNone included
};

// What the text of a message's %s is.
enum class Detail : uint8_t {
  kText,  // a text as it is (a library's reason)
  kName,  // a file name, shown as names are (control bytes escaped)
};

// A message and what it shows: numbers that its conversions take in order,
// and the text of its one %s. The front end chooses its text, and formats it
// in the user's language when it prints it (FormatMessage).
struct Message {
  MessageId id = MessageId::kNone;
  int64_t args[4] = {};
  std::string detail;
  Detail detailIs = Detail::kText;

  Message() = default;
  // A message that shows no number.
  Message(MessageId message) : id(message) {}  // NOLINT(google-explicit-constructor)
  // A message with its numbers (at most four) and the text of its %s.
  Message(MessageId message, std::initializer_list<int64_t> numbers, std::string shown = {},
          Detail shownIs = Detail::kText)
      : id(message), detail(std::move(shown)), detailIs(shownIs) {
    std::size_t i = 0;
    for (int64_t n : numbers) {
      if (i < std::size(args)) args[i++] = n;
    }
  }

  bool empty() const { return id == MessageId::kNone; }
  // The same message with the same numbers and text.
  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace tovix

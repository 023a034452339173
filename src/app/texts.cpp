/*
 * Maps each message id to its text through a table built while compiling. MakeTexts fills the
 * table, a static_assert refuses to build if an id was left out, and TextOf reads it at run time.
 * FormatMessage gets its format from here and hands it to FormatWith, which does the translation,
 * so the pointers in the table are to the texts as written. A new message needs an id below
 * kCount, a text and a put line.
 */
#include "app/texts.h"

#include <array>
#include <cstddef>

namespace tovix {

namespace {

// The message names exist both as ids and as texts, so the id type is a scoped enum, which does
// not convert to an index by itself.
constexpr std::size_t I(MessageId id) { return std::size_t(id); }

// The texts by id, and which ids have been given one.
struct Texts {
  // Value-initialized, so an id that was never put reads as null rather than as a stray pointer.
  std::array<const char*, I(MessageId::kCount)> text{};
  // Records that put ran for an id, whatever pointer it was passed, so the check below need not
  // look at the texts.
  std::array<bool, I(MessageId::kCount)> given{};
};

// Runs during compilation as the initializer of kTexts. An id at or beyond kCount would index past
// the arrays, which a constant expression may not do, so it stops the build instead of writing out
// of bounds.
constexpr Texts MakeTexts() {
  Texts t;
  // Stores by id, so the order of the calls below does not matter; a second put for an id would
  // replace the first text. The check proves that an id was put, not that the text belongs to it,
  // so both names on a line have to agree.
  auto put = [&t](MessageId id, const char* text) {
    t.text[I(id)] = text;
    t.given[I(id)] = true;
  };
  put(MessageId::kMemAllocFailed, kMemAllocFailed);
  put(MessageId::kFileOpenFailed, kFileOpenFailed);
  put(MessageId::kUnknownFormat, kUnknownFormat);
  put(MessageId::kBadDepthOption, kBadDepthOption);
  put(MessageId::kBadPalBitsOption, kBadPalBitsOption);
  put(MessageId::kBadOption, kBadOption);
  put(MessageId::kAspectTooLarge, kAspectTooLarge);
  put(MessageId::kSingleOutArgs, kSingleOutArgs);
  put(MessageId::kSingleOutWithDir, kSingleOutWithDir);
  put(MessageId::kSingleOutIsDir, kSingleOutIsDir);
  put(MessageId::kStdoutIsTerminal, kStdoutIsTerminal);
  // OpenOutputDir prints this text and the next directly, without their ids. They are listed all
  // the same, because the check covers the whole range of ids.
  put(MessageId::kOutDirMissing, kOutDirMissing);
  put(MessageId::kOutDirNotDir, kOutDirNotDir);
  put(MessageId::kNotImplemented, kNotImplemented);
  put(MessageId::kBinaryImage, kBinaryImage);
  put(MessageId::kSummaryHead, kSummaryHead);
  put(MessageId::kSummarySize, kSummarySize);
  put(MessageId::kOutputIsInput, kOutputIsInput);
  // PrintAbout uses this text directly as a format, with the shown file name as its one argument.
  put(MessageId::kFileLead, kFileLead);
  put(MessageId::kNothingFound, kNothingFound);
  put(MessageId::kListFailed, kListFailed);
  put(MessageId::kNotConvertible, kNotConvertible);
  put(MessageId::kNoneConvertible, kNoneConvertible);
  // PrintHowToConvert passes the list of format names as the detail of this message, and the shell
  // command as the detail of kMakeReadable; a %s in the text is where FormatWith puts it.
  put(MessageId::kReadableFormats, kReadableFormats);
  put(MessageId::kMakeReadable, kMakeReadable);
  put(MessageId::kSingleOutMatches, kSingleOutMatches);
  put(MessageId::kRowsMissing, kRowsMissing);
  put(MessageId::kTraceWrite, kTraceWrite);
  put(MessageId::kWriteError, kWriteError);
  put(MessageId::kNoType15For4And12, kNoType15For4And12);
  put(MessageId::kTooManyRowsForType0, kTooManyRowsForType0);
  put(MessageId::kNoPalette, kNoPalette);
  put(MessageId::kInitWrtColError, kInitWrtColError);
  put(MessageId::kTraceCacheHit, kTraceCacheHit);
  put(MessageId::kTraceCacheMiss, kTraceCacheMiss);
  put(MessageId::kRingFallback, kRingFallback);
  put(MessageId::kOutOfMemory, kOutOfMemory);
  put(MessageId::kTraceFill, kTraceFill);
  // PrintProgress prints this one directly with the row number, then marks the counter line as
  // open.
  put(MessageId::kProgress, kProgress);
  put(MessageId::kTraceFetch, kTraceFetch);
  put(MessageId::kTraceMarked, kTraceMarked);
  put(MessageId::kTraceRunCol, kTraceRunCol);
  put(MessageId::kTraceRunLen, kTraceRunLen);
  put(MessageId::kTraceChainStep, kTraceChainStep);
  put(MessageId::kTraceChainEnd, kTraceChainEnd);
  put(MessageId::kBmpReadError, kBmpReadError);
  put(MessageId::kPmtReadError, kPmtReadError);
  put(MessageId::kDjpReadError, kDjpReadError);
  put(MessageId::kPngReadError, kPngReadError);
  put(MessageId::kPngTooManyTexts, kPngTooManyTexts);
  put(MessageId::kJpegReadError, kJpegReadError);
  put(MessageId::kGifReadError, kGifReadError);
  put(MessageId::kWebpReadError, kWebpReadError);
  put(MessageId::kTiffReadError, kTiffReadError);
  put(MessageId::kFirstImageOnly, kFirstImageOnly);
  put(MessageId::kBmpBadId, kBmpBadId);
  put(MessageId::kBmpHeaderSize, kBmpHeaderSize);
  put(MessageId::kUnsupportedHeader, kUnsupportedHeader);
  put(MessageId::kBadImageSize, kBadImageSize);
  put(MessageId::kBmpPlanes, kBmpPlanes);
  put(MessageId::kBmpCompressed, kBmpCompressed);
  put(MessageId::kSeekError, kSeekError);
  put(MessageId::kRgbInfoFile, kRgbInfoFile);
  put(MessageId::kRgbBadInfo, kRgbBadInfo);
  put(MessageId::kPmtBadId, kPmtBadId);
  put(MessageId::kDjpBadId, kDjpBadId);
  put(MessageId::kUsage, kUsage);
  put(MessageId::kPicShortHeader, kPicShortHeader);
  put(MessageId::kPicBadId, kPicBadId);
  put(MessageId::kPicNoCommentEnd, kPicNoCommentEnd);
  put(MessageId::kPicNoHeaderZero, kPicNoHeaderZero);
  put(MessageId::kPicUnknownType, kPicUnknownType);
  put(MessageId::kPicUnknownDepth, kPicUnknownDepth);
  put(MessageId::kPicBadPalBits, kPicBadPalBits);
  put(MessageId::kPicShortPalette, kPicShortPalette);
  put(MessageId::kPicShortData, kPicShortData);
  put(MessageId::kPicBadStart, kPicBadStart);
  put(MessageId::kPicLenTooLong, kPicLenTooLong);
  put(MessageId::kPicRunTooLong, kPicRunTooLong);
  put(MessageId::kPicChainOutside, kPicChainOutside);
  put(MessageId::kPicChainOverlap, kPicChainOverlap);
  put(MessageId::kPicRunOnChain, kPicRunOnChain);
  put(MessageId::kPicBadPadding, kPicBadPadding);
  put(MessageId::kPicNoEndByte, kPicNoEndByte);
  put(MessageId::kPicTooLarge, kPicTooLarge);
  put(MessageId::kUnHead, kUnHead);
  put(MessageId::kUnSize, kUnSize);
  put(MessageId::kUnFileError, kUnFileError);
  put(MessageId::kUnNoMatch, kUnNoMatch);
  put(MessageId::kUnListFailed, kUnListFailed);
  put(MessageId::kUnBadOption, kUnBadOption);
  put(MessageId::kUnReadError, kUnReadError);
  put(MessageId::kUnWriteError, kUnWriteError);
  put(MessageId::kUnExtraBytes, kUnExtraBytes);
  put(MessageId::kUnInfoHead, kUnInfoHead);
  put(MessageId::kUnInfoSize, kUnInfoSize);
  put(MessageId::kUnInfoDepth, kUnInfoDepth);
  put(MessageId::kUnInfoType, kUnInfoType);
  put(MessageId::kUnInfoAspect, kUnInfoAspect);
  put(MessageId::kUnInfoAspectTag, kUnInfoAspectTag);
  put(MessageId::kUnInfoNoAspect, kUnInfoNoAspect);
  put(MessageId::kUnInfoPos, kUnInfoPos);
  put(MessageId::kUnInfoNoPos, kUnInfoNoPos);
  put(MessageId::kUnInfoPalette0, kUnInfoPalette0);
  put(MessageId::kUnInfoPalette15, kUnInfoPalette15);
  put(MessageId::kUnInfoTags, kUnInfoTags);
  put(MessageId::kUnInfoNoTags, kUnInfoNoTags);
  put(MessageId::kUnInfoUnknownTags, kUnInfoUnknownTags);
  put(MessageId::kUnInfoAuthor, kUnInfoAuthor);
  put(MessageId::kUnInfoComment, kUnInfoComment);
  put(MessageId::kUnPngHead, kUnPngHead);
  put(MessageId::kUnNoPng, kUnNoPng);
  put(MessageId::kUnPngFailed, kUnPngFailed);
  put(MessageId::kUnExists, kUnExists);
  put(MessageId::kUnAlsoInput, kUnAlsoInput);
  put(MessageId::kUnUsage, kUnUsage);
  return t;
}

// Being constexpr, the table is complete before any code runs, so TextOf does not depend on the
// order in which static objects are initialized.
constexpr Texts kTexts = MakeTexts();

// Starts at 1 because id 0 stands for no message and must stay without a text. If the id with
// value 5 had no put line, given[5] would still be false and the build would stop; a put for id 0
// makes the last line return false, with the same result.
constexpr bool EveryIdHasItsText() {
  for (std::size_t i = 1; i < kTexts.given.size(); ++i) {
    if (!kTexts.given[i]) return false;
  }
  return !kTexts.given[0];
}
static_assert(EveryIdHasItsText(), "a message without its text");

}  // namespace

// Null for id 0, and for kCount or anything above it, which the bound keeps out of the array.
// FormatWith turns a null format into an empty string, so FormatMessage needs no check of its own.
const char* TextOf(MessageId id) { return I(id) < kTexts.text.size() ? kTexts.text[I(id)] : nullptr; }

}  // namespace tovix

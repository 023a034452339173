#include "app/texts.h"

#include <array>
#include <cstddef>

namespace tovix {

namespace {

constexpr std::size_t I(MessageId id) { return std::size_t(id); }

constexpr std::array<const char*, I(MessageId::kCount)> MakeTexts() {
  std::array<const char*, I(MessageId::kCount)> t{};
  t[I(MessageId::kMemAllocFailed)] = kMemAllocFailed;
  t[I(MessageId::kFileOpenFailed)] = kFileOpenFailed;
  t[I(MessageId::kUnknownFormat)] = kUnknownFormat;
  t[I(MessageId::kBadDepthOption)] = kBadDepthOption;
  t[I(MessageId::kBadPalBitsOption)] = kBadPalBitsOption;
  t[I(MessageId::kBadOption)] = kBadOption;
  t[I(MessageId::kAspectTooLarge)] = kAspectTooLarge;
  t[I(MessageId::kSingleOutArgs)] = kSingleOutArgs;
  t[I(MessageId::kSingleOutWithDir)] = kSingleOutWithDir;
  t[I(MessageId::kSingleOutIsDir)] = kSingleOutIsDir;
  t[I(MessageId::kStdoutIsTerminal)] = kStdoutIsTerminal;
  t[I(MessageId::kOutDirMissing)] = kOutDirMissing;
  t[I(MessageId::kOutDirNotDir)] = kOutDirNotDir;
  t[I(MessageId::kNotImplemented)] = kNotImplemented;
  t[I(MessageId::kBinaryImage)] = kBinaryImage;
  t[I(MessageId::kSummaryHead)] = kSummaryHead;
  t[I(MessageId::kSummarySize)] = kSummarySize;
  t[I(MessageId::kOutputIsInput)] = kOutputIsInput;
  t[I(MessageId::kFileLead)] = kFileLead;
  t[I(MessageId::kNothingFound)] = kNothingFound;
  t[I(MessageId::kListFailed)] = kListFailed;
  t[I(MessageId::kNotConvertible)] = kNotConvertible;
  t[I(MessageId::kNoneConvertible)] = kNoneConvertible;
  t[I(MessageId::kSingleOutMatches)] = kSingleOutMatches;
  t[I(MessageId::kRowsMissing)] = kRowsMissing;
  t[I(MessageId::kTraceWrite)] = kTraceWrite;
  t[I(MessageId::kWriteError)] = kWriteError;
  t[I(MessageId::kNoType15For4And12)] = kNoType15For4And12;
  t[I(MessageId::kTooManyRowsForType0)] = kTooManyRowsForType0;
  t[I(MessageId::kNoPalette)] = kNoPalette;
  t[I(MessageId::kInitWrtColError)] = kInitWrtColError;
  t[I(MessageId::kTraceCacheHit)] = kTraceCacheHit;
  t[I(MessageId::kTraceCacheMiss)] = kTraceCacheMiss;
  t[I(MessageId::kRingFallback)] = kRingFallback;
  t[I(MessageId::kOutOfMemory)] = kOutOfMemory;
  t[I(MessageId::kTraceFill)] = kTraceFill;
  t[I(MessageId::kProgress)] = kProgress;
  t[I(MessageId::kTraceFetch)] = kTraceFetch;
  t[I(MessageId::kTraceMarked)] = kTraceMarked;
  t[I(MessageId::kTraceRunCol)] = kTraceRunCol;
  t[I(MessageId::kTraceRunLen)] = kTraceRunLen;
  t[I(MessageId::kTraceChainStep)] = kTraceChainStep;
  t[I(MessageId::kTraceChainEnd)] = kTraceChainEnd;
  t[I(MessageId::kBmpReadError)] = kBmpReadError;
  t[I(MessageId::kPmtReadError)] = kPmtReadError;
  t[I(MessageId::kDjpReadError)] = kDjpReadError;
  t[I(MessageId::kPngReadError)] = kPngReadError;
  t[I(MessageId::kPngTooManyTexts)] = kPngTooManyTexts;
  t[I(MessageId::kBmpBadId)] = kBmpBadId;
  t[I(MessageId::kBmpHeaderSize)] = kBmpHeaderSize;
  t[I(MessageId::kUnsupportedHeader)] = kUnsupportedHeader;
  t[I(MessageId::kBadImageSize)] = kBadImageSize;
  t[I(MessageId::kBmpPlanes)] = kBmpPlanes;
  t[I(MessageId::kBmpCompressed)] = kBmpCompressed;
  t[I(MessageId::kSeekError)] = kSeekError;
  t[I(MessageId::kRgbInfoFile)] = kRgbInfoFile;
  t[I(MessageId::kRgbBadInfo)] = kRgbBadInfo;
  t[I(MessageId::kPmtBadId)] = kPmtBadId;
  t[I(MessageId::kDjpBadId)] = kDjpBadId;
  t[I(MessageId::kUsage)] = kUsage;
  t[I(MessageId::kPicShortHeader)] = kPicShortHeader;
  t[I(MessageId::kPicBadId)] = kPicBadId;
  t[I(MessageId::kPicNoCommentEnd)] = kPicNoCommentEnd;
  t[I(MessageId::kPicNoHeaderZero)] = kPicNoHeaderZero;
  t[I(MessageId::kPicUnknownType)] = kPicUnknownType;
  t[I(MessageId::kPicUnknownDepth)] = kPicUnknownDepth;
  t[I(MessageId::kPicBadPalBits)] = kPicBadPalBits;
  t[I(MessageId::kPicShortPalette)] = kPicShortPalette;
  t[I(MessageId::kPicShortData)] = kPicShortData;
  t[I(MessageId::kPicBadStart)] = kPicBadStart;
  t[I(MessageId::kPicLenTooLong)] = kPicLenTooLong;
  t[I(MessageId::kPicRunTooLong)] = kPicRunTooLong;
  t[I(MessageId::kPicChainOutside)] = kPicChainOutside;
  t[I(MessageId::kPicChainOverlap)] = kPicChainOverlap;
  t[I(MessageId::kPicRunOnChain)] = kPicRunOnChain;
  t[I(MessageId::kPicBadPadding)] = kPicBadPadding;
  t[I(MessageId::kPicNoEndByte)] = kPicNoEndByte;
  t[I(MessageId::kPicTooLarge)] = kPicTooLarge;
  t[I(MessageId::kUnHead)] = kUnHead;
  t[I(MessageId::kUnSize)] = kUnSize;
  t[I(MessageId::kUnFileError)] = kUnFileError;
  t[I(MessageId::kUnNoMatch)] = kUnNoMatch;
  t[I(MessageId::kUnListFailed)] = kUnListFailed;
  t[I(MessageId::kUnBadOption)] = kUnBadOption;
  t[I(MessageId::kUnReadError)] = kUnReadError;
  t[I(MessageId::kUnWriteError)] = kUnWriteError;
  t[I(MessageId::kUnExtraBytes)] = kUnExtraBytes;
  t[I(MessageId::kUnInfoHead)] = kUnInfoHead;
  t[I(MessageId::kUnInfoSize)] = kUnInfoSize;
  t[I(MessageId::kUnInfoDepth)] = kUnInfoDepth;
  t[I(MessageId::kUnInfoType)] = kUnInfoType;
  t[I(MessageId::kUnInfoAspect)] = kUnInfoAspect;
  t[I(MessageId::kUnInfoAspectTag)] = kUnInfoAspectTag;
  t[I(MessageId::kUnInfoNoAspect)] = kUnInfoNoAspect;
  t[I(MessageId::kUnInfoPos)] = kUnInfoPos;
  t[I(MessageId::kUnInfoNoPos)] = kUnInfoNoPos;
  t[I(MessageId::kUnInfoPalette0)] = kUnInfoPalette0;
  t[I(MessageId::kUnInfoPalette15)] = kUnInfoPalette15;
  t[I(MessageId::kUnInfoTags)] = kUnInfoTags;
  t[I(MessageId::kUnInfoNoTags)] = kUnInfoNoTags;
  t[I(MessageId::kUnInfoUnknownTags)] = kUnInfoUnknownTags;
  t[I(MessageId::kUnInfoAuthor)] = kUnInfoAuthor;
  t[I(MessageId::kUnInfoComment)] = kUnInfoComment;
  t[I(MessageId::kUnPngHead)] = kUnPngHead;
  t[I(MessageId::kUnNoPng)] = kUnNoPng;
  t[I(MessageId::kUnPngFailed)] = kUnPngFailed;
  t[I(MessageId::kUnExists)] = kUnExists;
  t[I(MessageId::kUnAlsoInput)] = kUnAlsoInput;
  t[I(MessageId::kUnUsage)] = kUnUsage;
  return t;
}

constexpr std::array<const char*, I(MessageId::kCount)> kTexts = MakeTexts();

constexpr bool EveryIdHasItsText() {
  for (std::size_t i = 1; i < kTexts.size(); ++i) {
    if (kTexts[i] == nullptr) return false;
  }
  return kTexts[0] == nullptr;
}
static_assert(EveryIdHasItsText(), "a message without its text");

}  // namespace

const char* TextOf(MessageId id) { return I(id) < kTexts.size() ? kTexts[I(id)] : nullptr; }

}  // namespace tovix

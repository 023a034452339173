/*
 * Pins the program's message texts and the way they reach the output stream. One table gives
 * messages as readable UTF-8 and compares their Shift-JIS bytes; a second one, checked against the
 * declarations in messages.h, feeds the tests of the UTF-8 converter. The tests between them
 * follow the printing state: the stream, the file that messages are about, and whether a counter
 * line is still open. CaptureMessages redirects that stream for its scope, and SetMessagesUtf8
 * switches the form of what is printed after it.
 */
#include "common/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/report.h"
#include "common/globals.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// One row of kMessages: name labels a failure, bytes is the constant as compiled, and utf8 is the
// same text readable in this source.
struct MessageCase {
  const char* name;
  const char* bytes;
  const char* utf8;
};

// Each message as readable text; the CP932 conversion of the C library must
// give exactly the bytes the program prints.
const MessageCase kMessages[] = {
    {"kMemAllocFailed", kMemAllocFailed, "必要なメモリ(%d*%d)を確保できないよお(T^T)\n"},
    {"kFileOpenFailed", kFileOpenFailed, "%s をオープンできないよお(T^T)\n"},
    {"kUnknownFormat", kUnknownFormat, "知らないフォーマットだ\n"},
    {"kBadDepthOption", kBadDepthOption, "-cN の N は 15,16のみ\n"},
    {"kBadPalBitsOption", kBadPalBitsOption, "-pbN の N は 1～8\n"},
    {"kBadOption", kBadOption, "オプション指定がおかしい. [ -%s ]"},
    {"kAspectTooLarge", kAspectTooLarge, "アスペクト比の値が大きすぎる\n"},
    {"kSingleOutArgs", kSingleOutArgs, "-o で変換できるのは１ファイルだけです(%d個指定されています)\n"},
    {"kSingleOutWithDir", kSingleOutWithDir, "-o と --output-dir は同時に指定できません\n"},
    {"kStdoutIsTerminal", kStdoutIsTerminal, "標準出力が端末なので PIC を出力できません\n"},
    {"kOutDirMissing", kOutDirMissing, "出力先のディレクトリがありません\n"},
    {"kOutDirNotDir", kOutDirNotDir, "ディレクトリではありません\n"},
    {"kNoneConvertible", kNoneConvertible, "変換できるファイルがありません\n"},
    {"kSingleOutMatches", kSingleOutMatches, "-o で変換できるのは１ファイルだけです(%d個見つかりました)\n"},
    {"kNotImplemented", kNotImplemented, "作ってないんです. ごめんね.\n"},
    {"kBinaryImage", kBinaryImage, "２値画像は変換できません\n"},
    {"kSummaryHead", kSummaryHead, "[%3s->PIC] %s -> %s\n"},
    {"kSummarySize", kSummarySize, "           ｻｲｽﾞ%4d*%-4d %2dﾋﾞｯﾄ色  Aspect=%d:%-2d Type=%02x  (%d,%d)-(%d,%d)\n"},
    {"kOutputIsInput", kOutputIsInput, "出力ファイル %s は入力ファイルそのものです\n"},
    {"kTraceWrite", kTraceWrite, "write %u->%u\n"},
    {"kWriteError", kWriteError, "PIC出力で書込みエラー\n"},
    {"kNoType15For4And12", kNoType15For4And12, "16色,4096色画像は拡張PICに変換できません\n"},
    {"kTooManyRowsForType0", kTooManyRowsForType0, "513行以上ある画像は TYPE 0 の(a)picに変換できません.\n"},
    {"kNoPalette", kNoPalette, "パレット・データがありません！\n"},
    {"kInitWrtColError", kInitWrtColError, "PRGERR:PIC_InitWrtCol\n"},
    {"kTraceCacheHit", kTraceCacheHit, "p[%06lx]\n"},
    {"kTraceCacheMiss", kTraceCacheMiss, "p24[%06lx]\n"},
    {"kRingFallback", kRingFallback, "メモリが足りないので若干?圧縮率が落ちます(%d行分確保)\n"},
    {"kOutOfMemory", kOutOfMemory, "メモリがたりません\n"},
    {"kTraceFill", kTraceFill, "\r<%d>"},
    {"kProgress", kProgress, "\r[%d]"},
    {"kTraceFetch", kTraceFetch, "<%d>\n"},
    {"kTraceMarked", kTraceMarked, "q[%06lx] (%d,%d)\n"},
    {"kTraceRunCol", kTraceRunCol, "col=%06lx\n"},
    {"kTraceRunLen", kTraceRunLen, "len=%ld\n"},
    {"kTraceChainStep", kTraceChainStep, "-(%d,%d)"},
    {"kTraceChainEnd", kTraceChainEnd, "\nchainLine %d\n"},
    {"kBmpReadError", kBmpReadError, "BMP入力でエラー発生\n"},
    {"kPmtReadError", kPmtReadError, "PMT入力でエラー発生\n"},
    {"kDjpReadError", kDjpReadError, "DJP入力でエラー発生\n"},
    {"kPngReadError", kPngReadError, "PNG入力でエラー発生(%s)\n"},
    {"kPngTooManyTexts", kPngTooManyTexts, "テキスト・チャンクが多すぎます(%d個を読み飛ばしました)\n"},
    {"kBmpBadId", kBmpBadId, "ファイルの先頭(ID)が'BM'でない\n"},
    {"kBmpHeaderSize", kBmpHeaderSize, "ヘッダ・サイズが40バイトでない\n"},
    {"kUnsupportedHeader", kUnsupportedHeader, "対応していないヘッダです\n"},
    {"kBadImageSize", kBadImageSize, "画像サイズがおかしいです(%d*%d)\n"},
    {"kBmpPlanes", kBmpPlanes, "プレーン数が１でない\n"},
    {"kBmpCompressed", kBmpCompressed, "圧縮bmpです\n"},
    {"kSeekError", kSeekError, "シーク・エラー\n"},
    {"kRgbInfoFile", kRgbInfoFile, "RGB(Q0)情報ファイル:%s\n"},
    {"kRgbBadInfo", kRgbBadInfo, "情報ファイルの内容がおかしいです(%d,%d,%d,%d)\n"},
    {"kPmtBadId", kPmtBadId, "ファイルの先頭(ID)が'Pm'でない\n"},
    {"kDjpBadId", kDjpBadId, "ファイルの先頭(ID)が'DJ505J'でない\n"},
};

TEST(Messages, AreTheShiftJisFormOfTheirTexts) {
  for (const auto& m : kMessages) {
    // The std::string on the left makes this a comparison of contents, not of addresses.
    EXPECT_EQ(std::string(m.bytes), test::Sjis(m.utf8)) << m.name;
  }
}

// The blank line before the notes is the thirteenth of the twenty-one; the "\n" at the very end is
// the empty one after them. A new option line changes the count in the test's name as well as the
// text.
TEST(Messages, UsageTextIsTwentyOneLinesAndAnEmptyOne) {
  const std::string utf8 =
      "Tovix v0.82   無圧縮 BMP,RGB,Q0 -> PIC コンバータ\n"
      "usage: Tovix [.FMT] [-opts] file(s)\n"
      " .FMT      入力画像のフォーマット .bmp .q0 .rgb .djp .pmt .png\n"
      " -o<FILE>  出力ファイルを FILE にする（１ファイルのみ）\n"
      " -0        TYPE 0 の (4,8,15,16ﾋﾞｯﾄ色) (A)PIC を生成\n"
      " -e        TYPE 15 の拡張 PIC を生成\n"
      " -c<N>     24ﾋﾞｯﾄ色画像入力時、強制的にNﾋﾞｯﾄ色画像扱いにする. N=15,16,24のみ\n"
      " -a<M:N>   入力のアスペクト比(横:縦)を強制的に M:N とする. M,N <= 255\n"
      " -pb<N>    TYPE 15 で出力するパレットの１つ当りのビット数. N=1～8.省略時 8\n"
      " -d[-]     入力ファイルの日付も複写. -d- で日付複写しない\n"
      " -j<N>     同時に変換するファイルの数. 省略時は CPU の数\n"
      " --output-dir=<DIR> 出力ファイルを DIR の中に作る\n"
      "\n"
      "ファイル名は複数指定できます(-o無指定時）\n"
      "作成できる PIC は TYPE 0(apic) または TYPE 15(拡張pic) です(ﾃﾞﾌｫﾙﾄはTYPE 0)\n"
      "TYPE 0 指定では 4,8,15,16ﾋﾞｯﾄ色の PICを生成できます.\n"
      "TYPE 15では 8,15,16,24ﾋﾞｯﾄ色のPICを作成できます(16色4096色画は作成不可)\n"
      "15ﾋﾞｯﾄ色は24ﾋﾞｯﾄ色のGRBの各下位3ﾋﾞｯﾄを捨てるだけです.\n"
      "16ﾋﾞｯﾄ色は15ﾋﾞｯﾄ色と同様だが、Gの上位から6ﾋﾞｯﾄ目を輝度ﾋﾞｯﾄとして採用.\n"
      "rgb,q0 入力では まず.falファイルを探し, なければ.iprﾌｧｲﾙを探し, それで\n"
      "なけば, 640*400の画像として扱います\n"
      "\n";
  EXPECT_EQ(std::string(kUsage), test::Sjis(utf8));
}

TEST(Messages, PrintGoesToTheRedirectedStream) {
  test::CaptureMessages capture;
  Print(kBadImageSize, 12, -3);
  EXPECT_EQ(capture.Text(), test::Sjis("画像サイズがおかしいです(12*-3)\n"));
}

// ---- Messages about one file, and the counter ----

TEST(FileMessages, StartOnTheirOwnLineWithTheFilesName) {
  test::CaptureMessages capture;
  PrintAbout(kBadImageSize, 1, 2);  // no file current: the text alone
  {
    // While this object lives, PrintAbout puts "a.bmp: " before its text; the end of the scope
    // takes the name away again.
    MessageSubject about("a.bmp");
    // PrintProgress writes "\r[0]" without a line end, so the next count overwrites it on a
    // terminal. The line stays open until a message or the end of the file closes it with "\n".
    PrintProgress(0);
    PrintProgress(1);
    PrintAbout("%s", kBmpCompressed);  // the counter line is ended first
    // No second "\n" comes before this one: the message before it has already closed the counter
    // line.
    PrintAbout(kMemAllocFailed, 3, 4);
    PrintProgress(2);
  }  // the file is done: its counter line is ended
  PrintAbout("%s", kSeekError);
  EndCounterLine();  // none open: nothing
  EXPECT_EQ(capture.Text(), test::Sjis("画像サイズがおかしいです(1*2)\n") + "\r[0]\r[1]\n" +
                                test::Sjis("a.bmp: 圧縮bmpです\na.bmp: 必要なメモリ(3*4)を確保できないよお(T^T)\n") +
                                "\r[2]\n" + test::Sjis("シーク・エラー\n"));
}

TEST(FileMessages, TheFileBeforeIsCurrentAgain) {
  test::CaptureMessages capture;
  MessageSubject outer("outer.pic");
  {
    // Subjects nest: the inner name hides the outer one, and its destructor must bring the outer
    // one back, not just clear the name.
    MessageSubject inner("inner.bmp");
    PrintAbout("%s", kSeekError);
  }
  PrintAbout("%s", kSeekError);
  EXPECT_EQ(capture.Text(), test::Sjis("inner.bmp: シーク・エラー\nouter.pic: シーク・エラー\n"));
}

TEST(FileMessages, NoCounterWhereItIsNotShown) {
  test::CaptureMessages capture;
  // With the counter hidden, PrintProgress writes nothing and leaves no line open, so the message
  // below must not start with a "\n".
  ShowCounter = 0;
  {
    MessageSubject about("a.bmp");
    PrintProgress(0);
    PrintAbout("%s", kSeekError);
    PrintProgress(1);
  }
  EXPECT_EQ(capture.Text(), test::Sjis("a.bmp: シーク・エラー\n"));
}

TEST(FileMessages, AnotherStreamHasNoOpenCounterLine) {
  test::CaptureMessages first;
  // Leaves a counter line open on the first stream; the state must not follow the messages to the
  // second one.
  PrintProgress(7);
  {
    test::CaptureMessages second;
    PrintAbout("%s", kSeekError);
    EXPECT_EQ(second.Text(), test::Sjis("シーク・エラー\n"));
  }
  // Still without a line end: the message went to the other stream and did not close this line.
  EXPECT_EQ(first.Text(), "\r[7]");
}

TEST(FileMessages, FlushTellsWhetherTheyWereWritten) {
  // Writes to /dev/full fail with "no space left". The text may wait in the stream's buffer, so it
  // is the flush that has to report the loss.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  SetMsgOut(full);
  Print("%s", kSeekError);
  EXPECT_FALSE(FlushMessages());
  // Before the fclose, so that the message stream no longer points at a closed FILE.
  SetMsgOut(nullptr);
  std::fclose(full);
  test::CaptureMessages capture;
  Print("%s", kSeekError);
  // The failure belonged to the old stream: a good one reports success again.
  EXPECT_TRUE(FlushMessages());
}

// ---- The UTF-8 form ----

struct NamedMessage {
  // The constant's own identifier, which TheListHoldsEveryMessage compares with the names found in
  // messages.h.
  const char* name;
  const char* bytes;
};

// #name turns the identifier into a string while the plain name gives the text, so M(kSeekError)
// becomes {"kSeekError", kSeekError} and the two cannot drift apart.
#define M(name) NamedMessage{#name, name}
// Every text of common/messages.h.
const NamedMessage kEveryMessage[] = {
    M(kMemAllocFailed), M(kFileOpenFailed), M(kUnknownFormat), M(kBadDepthOption), M(kBadPalBitsOption),
    M(kBadOption), M(kAspectTooLarge), M(kSingleOutArgs), M(kSingleOutWithDir), M(kStdoutIsTerminal),
    M(kOutDirMissing), M(kOutDirNotDir), M(kNoneConvertible), M(kSingleOutMatches), M(kNotImplemented), M(kBinaryImage), M(kSummaryHead), M(kSummarySize),
    M(kOutputIsInput), M(kFileLead), M(kNothingFound), M(kListFailed), M(kNotConvertible), M(kRowsMissing), M(kTraceWrite),
    M(kWriteError), M(kNoType15For4And12), M(kTooManyRowsForType0), M(kNoPalette), M(kInitWrtColError),
    M(kTraceCacheHit), M(kTraceCacheMiss), M(kRingFallback), M(kOutOfMemory), M(kTraceFill), M(kProgress),
    M(kTraceFetch), M(kTraceMarked), M(kTraceRunCol), M(kTraceRunLen), M(kTraceChainStep), M(kTraceChainEnd),
    M(kBmpReadError), M(kPmtReadError), M(kDjpReadError), M(kPngReadError), M(kPngTooManyTexts), M(kBmpBadId), M(kBmpHeaderSize),
    M(kUnsupportedHeader), M(kBadImageSize), M(kBmpPlanes), M(kBmpCompressed), M(kSeekError), M(kRgbInfoFile),
    M(kRgbBadInfo), M(kPmtBadId), M(kDjpBadId), M(kUsage), M(kPicShortHeader), M(kPicBadId),
    M(kPicNoCommentEnd), M(kPicNoHeaderZero), M(kPicUnknownType), M(kPicUnknownDepth), M(kPicBadPalBits),
    M(kPicShortPalette), M(kPicShortData), M(kPicBadStart), M(kPicLenTooLong), M(kPicRunTooLong),
    M(kPicChainOutside), M(kPicChainOverlap), M(kPicRunOnChain), M(kPicBadPadding), M(kPicNoEndByte),
    M(kPicTooLarge), M(kUnHead), M(kUnSize), M(kUnFileError), M(kUnNoMatch), M(kUnListFailed), M(kUnBadOption), M(kUnReadError),
    M(kUnWriteError), M(kUnExtraBytes), M(kUnInfoHead), M(kUnInfoSize), M(kUnInfoDepth), M(kUnInfoType),
    M(kUnInfoAspect), M(kUnInfoAspectTag), M(kUnInfoNoAspect), M(kUnInfoPos), M(kUnInfoNoPos),
    M(kUnInfoPalette0), M(kUnInfoPalette15), M(kUnInfoTags), M(kUnInfoNoTags), M(kUnInfoUnknownTags),
    M(kUnInfoAuthor), M(kUnInfoComment), M(kUnPngHead), M(kUnNoPng), M(kUnPngFailed), M(kUnExists),
    M(kUnAlsoInput), M(kUnUsage),
};
#undef M

// The names of the constants that messages.h declares.
std::set<std::string> DeclaredMessages() {
  // Found from the path of this source file as the compiler saw it, so the source tree must still
  // be there when the test runs.
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../src/common/messages.h";
  std::ifstream in(path);
  // Not fatal: with an unreadable header the set stays empty and the comparison in
  // TheListHoldsEveryMessage fails as well.
  EXPECT_TRUE(in) << "cannot read " << path;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Matches one spelling of a declaration, single spaces and empty brackets included; group 1 is
  // the name. A message declared in another way would not be found, and listing it in
  // kEveryMessage would then fail the comparison.
  const std::regex declaration(R"(inline constexpr char (k\w+)\[\])");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// Converts into a buffer of the size the program uses. The returned length leaves out the
// terminating zero, and comparing it with strlen shows that the text is terminated and holds no
// zero earlier.
std::string InUtf8(const char* sjis) {
  char out[kLocaleTextCap];
  const std::size_t n = SjisToUtf8(sjis, out, sizeof out);
  EXPECT_EQ(n, std::strlen(out));
  return std::string(out, n);
}

TEST(MessagesInUtf8, TheListHoldsEveryMessage) {
  std::set<std::string> listed;
  for (const auto& m : kEveryMessage) listed.insert(m.name);
  // Equality works both ways: a message declared but not listed fails, and so does one listed but
  // not declared. A name listed twice goes unnoticed, because the set folds it.
  EXPECT_EQ(listed, DeclaredMessages());
}

// A message with a character that the converter's table lacks fails here.
TEST(MessagesInUtf8, AreWhatIconvMakesOfThem) {
  for (const auto& m : kEveryMessage) {
    const std::string utf8 = InUtf8(m.bytes);
    EXPECT_EQ(utf8, test::Utf8(m.bytes)) << m.name;
    // The 1 is for the terminating zero; the strict comparison keeps at least one more byte spare.
    EXPECT_LT(utf8.size() + 1, kLocaleTextCap) << m.name << " needs more room than the buffers have";
  }
}

TEST(MessagesInUtf8, OtherBytes) {
  std::string kana;
  // The single-byte katakana of Shift-JIS, 63 codes; each becomes three bytes in UTF-8.
  for (int b = 0xA1; b <= 0xDF; ++b) kana += char(b);
  EXPECT_EQ(InUtf8(kana.c_str()), test::Utf8(kana)) << "every half-width katakana";

  // U+FFFD in UTF-8. An unknown pair gives one of them for its two bytes, a lead byte cut off by
  // the end gives one, and stray bytes give one each, so five stray bytes make five.
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* label;
    const char* sjis;
    std::string utf8;
  } kCases[] = {
      {"ASCII as it is", "a\\b~\t\r\n", "a\\b~\t\r\n"},
      {"a pair no message holds", "x\x88\x9Fy", "x" + replacement + "y"},
      {"a lead byte at the end", "x\x82", "x" + replacement},
      {"bytes that start nothing", "\x80\xA0\xFD\xFE\xFF", replacement + replacement + replacement + replacement + replacement},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(InUtf8(c.sjis), c.utf8) << c.label;
}

TEST(MessagesInUtf8, ATextThatDoesNotFitIsCutBeforeACharacter) {
  const std::string text = test::Sjis("あい");
  char out[8];
  // Filled with a nonzero byte, so that a terminator found below was written by SjisToUtf8.
  std::memset(out, 'z', sizeof out);
  // Each of the two characters takes three bytes. Six bytes hold the first and the zero, since
  // both would need 3 + 3 + 1 = 7; the result is 3, with no part of the second character.
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 6), 3u);
  EXPECT_STREQ(out, "あ");
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 7), 6u);
  EXPECT_STREQ(out, "あい");
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 1), 0u);
  EXPECT_STREQ(out, "");
  // Without room even for the terminating zero, the returned length is the one thing to check.
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 0), 0u);
}

TEST(MessagesInUtf8, FormatsAndMessageArgumentsChangeNamesKeepTheirBytes) {
  const std::string sjisName = test::Sjis("ソース.bmp");  // 0x83 0x5C: a backslash as second byte
  const std::string utf8Name = "夏の 写真.bmp";
  test::CaptureMessages capture;
  // From here formats are converted but their arguments are not, because a file name must keep its
  // bytes whatever its encoding. The Shift-JIS name therefore stands unchanged inside a UTF-8
  // line.
  SetMessagesUtf8(true);
  Print(kBadImageSize, 12, -3);
  Print(kFileOpenFailed, sjisName.c_str());
  Print(kFileOpenFailed, utf8Name.c_str());
  {
    MessageSubject about(utf8Name.c_str());
    // A message passed as an argument is not converted by the print call, so the caller does it
    // with InLocale.
    PrintAbout("%s", InLocale(kSeekError));
    PrintProgress(4);
    PrintAbout(kRowsMissing, 2);
  }
  Print(kUnFileError, sjisName.c_str(), InLocale(kPicBadId));
  SetMessagesUtf8(false);
  // Switched back, the format is Shift-JIS again and the UTF-8 name still passes through as it is.
  Print(kFileOpenFailed, utf8Name.c_str());
  EXPECT_EQ(capture.Text(), "画像サイズがおかしいです(12*-3)\n" + sjisName + " をオープンできないよお(T^T)\n" +
                                utf8Name + " をオープンできないよお(T^T)\n" + utf8Name + ": シーク・エラー\n\r[4]\n" +
                                utf8Name + ": 画像データが途中で終わっています(2行が欠けています)\n" + sjisName +
                                ": ファイルの先頭(ID)が'PIC'でない\n" + utf8Name + test::Sjis(" をオープンできないよお(T^T)\n"));
}

TEST(MessagesInUtf8, InLocaleIsTheTextItselfInShiftJis) {
  // Compares addresses: in Shift-JIS the constant itself comes back, not a copy of it.
  EXPECT_EQ(InLocale(kUsage), kUsage);
  SetMessagesUtf8(true);
  // Here the contents are compared, since the converted text lies elsewhere.
  EXPECT_EQ(std::string(InLocale(kUsage)), test::Utf8(kUsage));
  EXPECT_EQ(InLocale(kFileLead), kFileLead) << "ASCII needs no copy";
}

TEST(MessagesInUtf8, AStatusWithALead) {
  // Both Status values are made before the switch. Their text is converted when it is read, which
  // is why the same value gives UTF-8 first and Shift-JIS at the end.
  const Status refused = FailureAfter(Fault::kRefused, kBmpBadId, kUnsupportedHeader);
  const Status sized = Failure(Fault::kRefused, kBadImageSize, 0, -1);
  SetMessagesUtf8(true);
  EXPECT_EQ(test::StatusText(refused), "ファイルの先頭(ID)が'BM'でない\n対応していないヘッダです\n");
  EXPECT_EQ(test::StatusText(sized), "画像サイズがおかしいです(0*-1)\n");
  SetMessagesUtf8(false);
  EXPECT_EQ(test::StatusText(refused), test::Sjis("ファイルの先頭(ID)が'BM'でない\n対応していないヘッダです\n"));
}

}  // namespace
}  // namespace tovix

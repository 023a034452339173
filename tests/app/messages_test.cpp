/*
 * Checks the texts of both programs at the level of the message functions, without starting a
 * program. Tables pair each constant of app/texts.h with a readable Japanese form, its id and its
 * English, and further tests read the source files to see that no constant is left out of them.
 * The other tests print into a captured stream and compare the bytes, covering the lead with the
 * file's name, the counter line, the conversion to UTF-8 and the catalogues. Output stream,
 * current file name, UTF-8 switch and locale are shared by the whole process, so they are mostly
 * held by scoped objects, and the order of these within a test matters.
 */
#include "app/print.h"
#include "app/report.h"
#include "app/texts.h"
#include "common/sjis_utf8.h"

#include <gtest/gtest.h>

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"
#include "support/english_usage.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// One text in two spellings. NamesIn reads the table below back as source text, so an entry has to
// keep its layout: an opening brace, the quoted name, a comma and one space.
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
    {"kSingleOutIsDir", kSingleOutIsDir, "-o には出力ファイルを指定します(ディレクトリには --output-dir)\n"},
    {"kStdoutIsTerminal", kStdoutIsTerminal, "標準出力が端末なので PIC を出力できません\n"},
    {"kOutDirMissing", kOutDirMissing, "出力先のディレクトリがありません\n"},
    {"kOutDirNotDir", kOutDirNotDir, "ディレクトリではありません\n"},
    {"kNothingFound", kNothingFound, "ファイルが見つかりません\n"},
    {"kListFailed", kListFailed, "ディレクトリを読めません(%s)\n"},
    {"kNotConvertible", kNotConvertible, "変換できる形式ではありません\n"},
    {"kNoneConvertible", kNoneConvertible, "変換できるファイルがありません\n"},
    {"kReadableFormats", kReadableFormats, "tovix が読める形式: %s\n"},
    {"kMakeReadable", kMakeReadable, "ImageMagick で変換できます: %s\n"},
    {"kRowsMissing", kRowsMissing, "画像データが途中で終わっています(%d行が欠けています)\n"},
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
    {"kJpegReadError", kJpegReadError, "JPEG入力でエラー発生(%s)\n"},
    {"kGifReadError", kGifReadError, "GIF入力でエラー発生(%s)\n"},
    {"kWebpReadError", kWebpReadError, "WebP入力でエラー発生(%s)\n"},
    {"kTiffReadError", kTiffReadError, "TIFF入力でエラー発生(%s)\n"},
    {"kFirstImageOnly", kFirstImageOnly, "最初の画像だけを変換しました(ほかに%d枚あります)\n"},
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
    // Making a std::string of the constant compares contents instead of addresses. The name in the
    // failure text is needed because the Shift-JIS bytes are hard to read in a log.
    EXPECT_EQ(std::string(m.bytes), test::Sjis(m.utf8)) << m.name;
  }
}

// The usage text has this test of its own instead of a row in kMessages, and
// EveryTextHasItsReadableForm lists it by hand for that reason. Half-width and full-width
// characters are different bytes, so a copy that only looks alike fails.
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

// While capture lives, Print writes into it. The height of -3 shows that a negative number passes
// through the format with its sign.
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
    // Names the file for PrintAbout until the end of the block, where its destructor also ends a
    // counter line that is still open.
    MessageSubject about("a.bmp");
    // The counter text starts with a carriage return and has no newline, so each number overwrites
    // the one before and the line stays open.
    PrintProgress(0);
    PrintProgress(1);
    // Here the newline comes before the file's name, giving \r[0]\r[1] and then a line of its own.
    // The next message finds no open line and adds none.
    PrintAbout("%s", kBmpCompressed);  // the counter line is ended first
    PrintAbout(kMemAllocFailed, 3, 4);
    // Opens the counter line again, this time with no message after it, so that the newline after
    // \r[2] can only come from the end of the block.
    PrintProgress(2);
  }  // the file is done: its counter line is ended
  PrintAbout("%s", kSeekError);
  EndCounterLine();  // none open: nothing
  EXPECT_EQ(capture.Text(), test::Sjis("画像サイズがおかしいです(1*2)\n") + "\r[0]\r[1]\n" +
                                test::Sjis("a.bmp: 圧縮bmpです\na.bmp: 必要なメモリ(3*4)を確保できないよお(T^T)\n") +
                                "\r[2]\n" + test::Sjis("シーク・エラー\n"));
}

// The destructor of the inner object must put the outer name back, not just clear it; otherwise
// the second line would lose its lead.
TEST(FileMessages, TheFileBeforeIsCurrentAgain) {
  test::CaptureMessages capture;
  MessageSubject outer("outer.pic");
  {
    MessageSubject inner("inner.bmp");
    PrintAbout("%s", kSeekError);
  }
  PrintAbout("%s", kSeekError);
  EXPECT_EQ(capture.Text(), test::Sjis("inner.bmp: シーク・エラー\nouter.pic: シーク・エラー\n"));
}

// Whether a counter line is open belongs to the stream it was written to. The message in the
// second capture therefore starts without a newline, and the first capture still ends in the bare
// counter afterwards.
TEST(FileMessages, AnotherStreamHasNoOpenCounterLine) {
  test::CaptureMessages first;
  PrintProgress(7);
  {
    test::CaptureMessages second;
    PrintAbout("%s", kSeekError);
    EXPECT_EQ(second.Text(), test::Sjis("シーク・エラー\n"));
  }
  EXPECT_EQ(first.Text(), "\r[7]");
}

TEST(FileMessages, FlushTellsWhetherTheyWereWritten) {
  // On Linux each write to /dev/full fails for want of space. The stream is buffered, so the
  // failure comes to light when it is flushed and not already in Print.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  SetMsgOut(full);
  Print("%s", kSeekError);
  EXPECT_FALSE(FlushMessages());
  // Comes before fclose, so that the message functions are not left holding a stream that has been
  // closed.
  SetMsgOut(nullptr);
  std::fclose(full);
  test::CaptureMessages capture;
  Print("%s", kSeekError);
  // The failure above belongs to the old stream: the new one reports success, so the result is not
  // carried over.
  EXPECT_TRUE(FlushMessages());
}

// ---- The UTF-8 form ----

struct NamedMessage {
  const char* name;
  const char* bytes;
  MessageId id;
};

// Builds name, text and id from a single token, so the three cannot drift apart. A text without an
// id of the same name does not compile.
#define M(name) NamedMessage{#name, name, MessageId::name}
// Every text of app/texts.h, with the id that names it.
const NamedMessage kEveryMessage[] = {
    M(kMemAllocFailed),
    M(kFileOpenFailed),
    M(kUnknownFormat),
    M(kBadDepthOption),
    M(kBadPalBitsOption),
    M(kBadOption),
    M(kAspectTooLarge),
    M(kSingleOutArgs),
    M(kSingleOutWithDir),
    M(kSingleOutIsDir),
    M(kStdoutIsTerminal),
    M(kOutDirMissing),
    M(kOutDirNotDir),
    M(kNoneConvertible),
    M(kReadableFormats),
    M(kMakeReadable),
    M(kSingleOutMatches),
    M(kNotImplemented),
    M(kBinaryImage),
    M(kSummaryHead),
    M(kSummarySize),
    M(kOutputIsInput),
    M(kFileLead),
    M(kNothingFound),
    M(kListFailed),
    M(kNotConvertible),
    M(kRowsMissing),
    M(kTraceWrite),
    M(kWriteError),
    M(kNoType15For4And12),
    M(kTooManyRowsForType0),
    M(kNoPalette),
    M(kInitWrtColError),
    M(kTraceCacheHit),
    M(kTraceCacheMiss),
    M(kRingFallback),
    M(kOutOfMemory),
    M(kTraceFill),
    M(kProgress),
    M(kTraceFetch),
    M(kTraceMarked),
    M(kTraceRunCol),
    M(kTraceRunLen),
    M(kTraceChainStep),
    M(kTraceChainEnd),
    M(kBmpReadError),
    M(kPmtReadError),
    M(kDjpReadError),
    M(kPngReadError),
    M(kPngTooManyTexts),
    M(kJpegReadError),
    M(kGifReadError),
    M(kWebpReadError),
    M(kTiffReadError),
    M(kFirstImageOnly),
    M(kBmpBadId),
    M(kBmpHeaderSize),
    M(kUnsupportedHeader),
    M(kBadImageSize),
    M(kBmpPlanes),
    M(kBmpCompressed),
    M(kSeekError),
    M(kRgbInfoFile),
    M(kRgbBadInfo),
    M(kPmtBadId),
    M(kDjpBadId),
    M(kUsage),
    M(kPicShortHeader),
    M(kPicBadId),
    M(kPicNoCommentEnd),
    M(kPicNoHeaderZero),
    M(kPicUnknownType),
    M(kPicUnknownDepth),
    M(kPicBadPalBits),
    M(kPicShortPalette),
    M(kPicShortData),
    M(kPicBadStart),
    M(kPicLenTooLong),
    M(kPicRunTooLong),
    M(kPicChainOutside),
    M(kPicChainOverlap),
    M(kPicRunOnChain),
    M(kPicBadPadding),
    M(kPicNoEndByte),
    M(kPicTooLarge),
    M(kUnHead),
    M(kUnSize),
    M(kUnFileError),
    M(kUnNoMatch),
    M(kUnListFailed),
    M(kUnBadOption),
    M(kUnReadError),
    M(kUnWriteError),
    M(kUnExtraBytes),
    M(kUnInfoHead),
    M(kUnInfoSize),
    M(kUnInfoDepth),
    M(kUnInfoType),
    M(kUnInfoAspect),
    M(kUnInfoAspectTag),
    M(kUnInfoNoAspect),
    M(kUnInfoPos),
    M(kUnInfoNoPos),
    M(kUnInfoPalette0),
    M(kUnInfoPalette15),
    M(kUnInfoTags),
    M(kUnInfoNoTags),
    M(kUnInfoUnknownTags),
    M(kUnInfoAuthor),
    M(kUnInfoComment),
    M(kUnPngHead),
    M(kUnNoPng),
    M(kUnPngFailed),
    M(kUnExists),
    M(kUnAlsoInput),
    M(kUnUsage),
};
#undef M

// The names of the constants that texts.h declares.
std::set<std::string> DeclaredMessages() {
  // Starts from the path of this source as it was compiled, so the test needs the source tree to
  // be in place when it runs.
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../src/app/texts.h";
  std::ifstream in(path);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. An
  // unreadable file leaves the set empty, and the comparison with the list then fails as well.
  EXPECT_TRUE(in) << "cannot read " << path;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Matches the declaration in exactly this form, with single spaces. A constant declared in
  // another way would not be counted here.
  const std::regex declaration(R"(inline constexpr char (k\w+)\[\])");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// Converts in a buffer of the size kLocaleTextCap and checks on the way that the returned length
// leaves out the terminating zero.
std::string InUtf8(const char* sjis) {
  char out[kLocaleTextCap];
  const std::size_t n = SjisToUtf8(sjis, out, sizeof out);
  EXPECT_EQ(n, std::strlen(out));
  return std::string(out, n);
}

TEST(MessagesInUtf8, TheListHoldsEveryMessage) {
  std::set<std::string> listed;
  for (const auto& m : kEveryMessage) listed.insert(m.name);
  // Equality of the sets works in both directions: it catches a new constant missing from the list
  // as well as a listed name that texts.h no longer declares in that form.
  EXPECT_EQ(listed, DeclaredMessages());
  // A set hides an entry that is listed twice and says nothing about ids without a text; the count
  // shows both. With n texts the ids are kNone and n others, so kCount, which stands after them,
  // is n + 1.
  EXPECT_EQ(std::size(kEveryMessage) + 1, std::size_t(MessageId::kCount)) << "an id for each text, and kNone";
}

// The names a table of readable texts in a test source holds.
std::set<std::string> NamesIn(const char* file, const char* table) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / file;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Takes the first place where the words occur. In this file that is the definition of the table,
  // because the test that passes the same words as a string stands further down.
  const std::size_t start = text.find(table);
  EXPECT_NE(start, std::string::npos) << table << " in " << path;
  // The table ends at the first closing brace with a semicolon after its start. Without this cut
  // the entries of later tables, such as the English one, would be taken in too.
  const std::string body = text.substr(start, text.find("};", start) - start);
  // The delimiter re is needed because the pattern itself holds a parenthesis followed by a quote,
  // which would end a raw string without one.
  const std::regex entry(R"re(\{"(k\w+)", )re");
  std::set<std::string> names;
  for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// Every text that is not ASCII alone is held against its readable form:
// here, in the decoder's table, or (the usage texts) in tests of their own.
TEST(Messages, EveryTextHasItsReadableForm) {
  std::set<std::string> readable = NamesIn("messages_test.cpp", "const MessageCase kMessages[]");
  // The names from the decoder's table move into the same set; one that stands in both tables is
  // simply kept once.
  readable.merge(NamesIn("../decode/decode_messages_test.cpp", "kMessages[]"));
  readable.insert({"kUsage", "kUnUsage"});
  for (const auto& m : kEveryMessage) {
    // The cast makes bytes of 0x80 and up compare as such where char is signed. Texts in pure
    // ASCII need no readable form, being one already.
    const bool ascii = std::all_of(m.bytes, m.bytes + std::strlen(m.bytes), [](char c) { return uint8_t(c) < 0x80; });
    if (!ascii) {
      EXPECT_TRUE(readable.count(m.name)) << m.name << " has no readable text to be held against";
    }
  }
}

// Each id names its own text, and every text has an id.
TEST(MessageIds, NameTheirTexts) {
  // Both sides are char pointers, so this compares addresses: TextOf must return the constant
  // itself and not an equal copy. An inline constant has one address in the whole program, which
  // makes that possible.
  for (const auto& m : kEveryMessage) EXPECT_EQ(TextOf(m.id), m.bytes) << m.name;
  // The two ends of the id range name no text, and a null pointer says so. FormatWith accepts that
  // null and makes an empty string of it, as a later test checks.
  EXPECT_EQ(TextOf(MessageId::kNone), nullptr);
  EXPECT_EQ(TextOf(MessageId::kCount), nullptr);
}

// A message with a character that the converter's table lacks fails here.
TEST(MessagesInUtf8, AreWhatIconvMakesOfThem) {
  for (const auto& m : kEveryMessage) {
    const std::string utf8 = InUtf8(m.bytes);
    EXPECT_EQ(utf8, test::Utf8(m.bytes)) << m.name;
    // The 1 is for the terminating zero. InUtf8 converts into a buffer of this size, so a text
    // that has outgrown it would already come back shortened and fail the comparison above.
    EXPECT_LT(utf8.size() + 1, kLocaleTextCap) << m.name << " needs more room than the buffers have";
  }
}

TEST(MessagesInUtf8, OtherBytes) {
  std::string kana;
  // The half-width katakana are the single bytes A1 to DF, 63 of them, and each becomes three
  // bytes in UTF-8, 189 in all.
  for (int b = 0xA1; b <= 0xDF; ++b) kana += char(b);
  EXPECT_EQ(InUtf8(kana.c_str()), test::Utf8(kana)) << "every half-width katakana";

  // The UTF-8 form of U+FFFD, the character that stands for what could not be converted.
  const std::string replacement = "\xEF\xBF\xBD";
  // The number of replacements tells how many bytes were taken together. 88 9F is a complete pair,
  // so it gives one and the y after it survives; a lead byte with nothing behind it gives one; the
  // five bytes that start no character give one each. Backslash and tilde stay ASCII.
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
  // Filled with a letter so that a missing terminating zero would show up as extra characters in
  // the comparison.
  std::memset(out, 'z', sizeof out);
  // The size counts the terminating zero. Two characters of three bytes need 7, so with 6 the
  // second is left out whole and 3 bytes are written before the zero, not 5 with half a character.
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 6), 3u);
  EXPECT_STREQ(out, "あ");
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 7), 6u);
  EXPECT_STREQ(out, "あい");
  // With room for one byte there is just the terminating zero, and the text is empty.
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 1), 0u);
  EXPECT_STREQ(out, "");
  // With size 0 not even the zero fits. Only the returned length is checked, as the buffer has
  // nothing to tell.
  EXPECT_EQ(SjisToUtf8(text.c_str(), out, 0), 0u);
}

TEST(MessagesInUtf8, FormatsAndMessageArgumentsChangeNamesKeepTheirBytes) {
  const std::string sjisName = test::Sjis("ソース.bmp");  // 0x83 0x5C: a backslash as second byte
  const std::string utf8Name = "夏の 写真.bmp";
  test::CaptureMessages capture;
  // The switch holds for the whole process and not for this capture, so it is set back before the
  // last Print, which is expected in Shift-JIS again.
  SetMessagesUtf8(true);
  Print(kBadImageSize, 12, -3);
  // Only the format is converted. The name goes in as an argument and keeps its bytes, so a
  // Shift-JIS name ends up inside a UTF-8 line.
  Print(kFileOpenFailed, sjisName.c_str());
  Print(kFileOpenFailed, utf8Name.c_str());
  {
    MessageSubject about(utf8Name.c_str());
    // A message passed as an argument is not converted by the printing function, which cannot tell
    // it from a file name. The caller has to do it with InLocale.
    PrintAbout("%s", InLocale(kSeekError));
    PrintProgress(4);
    // The counter line from the call above is still open, so the newline that ends it comes before
    // the name.
    PrintAbout(kRowsMissing, 2);
  }
  Print(kUnFileError, sjisName.c_str(), InLocale(kPicBadId));
  SetMessagesUtf8(false);
  Print(kFileOpenFailed, utf8Name.c_str());
  EXPECT_EQ(capture.Text(), "画像サイズがおかしいです(12*-3)\n" + sjisName + " をオープンできないよお(T^T)\n" +
                                utf8Name + " をオープンできないよお(T^T)\n" + utf8Name + ": シーク・エラー\n\r[4]\n" +
                                utf8Name + ": 画像データが途中で終わっています(2行が欠けています)\n" + sjisName +
                                ": ファイルの先頭(ID)が'PIC'でない\n" + utf8Name + test::Sjis(" をオープンできないよお(T^T)\n"));
}

TEST(MessagesInUtf8, InLocaleIsTheTextItselfInShiftJis) {
  // Compared as pointers: in Shift-JIS the constant comes back as it is, with no conversion and no
  // copy.
  EXPECT_EQ(InLocale(kUsage), kUsage);
  SetMessagesUtf8(true);
  // A converted text lies somewhere else, so here the contents are compared through std::string.
  EXPECT_EQ(std::string(InLocale(kUsage)), test::Utf8(kUsage));
  EXPECT_EQ(InLocale(kFileLead), kFileLead) << "ASCII needs no copy";
}

TEST(MessagesInUtf8, AStatusWithALead) {
  // Both statuses are built before the encoding is switched, and the first is turned into text
  // once in each encoding. That works only because a status carries ids and numbers, not finished
  // text.
  const Status refused = FailureAfter(Fault::kRefused, MessageId::kBmpBadId, MessageId::kUnsupportedHeader);
  const Status sized = Failure(Fault::kRefused, MessageId::kBadImageSize, 0, -1);
  SetMessagesUtf8(true);
  // A status with a lead gives two lines, the text of the first id and then that of the second.
  EXPECT_EQ(test::StatusText(refused), "ファイルの先頭(ID)が'BM'でない\n対応していないヘッダです\n");
  EXPECT_EQ(test::StatusText(sized), "画像サイズがおかしいです(0*-1)\n");
  SetMessagesUtf8(false);
  EXPECT_EQ(test::StatusText(refused), test::Sjis("ファイルの先頭(ID)が'BM'でない\n対応していないヘッダです\n"));
}

// ---- Formatted when printed ----

// A message's numbers put in as printf puts them in with the types its
// conversions name: FormatMessage takes them all as 64-bit numbers.
TEST(FormattedMessages, AreWhatPrintfMakesOfTheSameNumbers) {
  char expected[512];
  struct Case {
    const char* label;
    const char* format;
    Message shown;
    std::string printed;
  };
  // The numbers reach snprintf with the types they are written in, so each call has to suit its
  // format: ul for the lu conversions and an unsigned value for the hexadecimal one. The buffer is
  // shared, but each result is copied out before the next call.
  auto printed = [&](const char* format, auto... numbers) {
    std::snprintf(expected, sizeof expected, format, numbers...);
    return std::string(expected);
  };
  // The id can be kNone because FormatWith gets its format separately and uses only the numbers
  // and the text of the message.
  auto numbers = [](std::initializer_list<int64_t> n) { return Message(MessageId::kNone, n); };
  // 5000000000 is above 4294967295, the largest value of 32 bits, so it would come out wrong if it
  // were narrowed. In a name, control bytes are shown with a caret: 1B becomes ^[ and 07 becomes
  // ^G. The last two rows are written out by hand: a conversion without a number gives 0, where
  // snprintf would be undefined, and an unknown conversion stays as it is.
  const Case cases[] = {
      {"no numbers", kPicBadId, {}, kPicBadId},
      {"widths, left and zero-padded", kUnSize, numbers({640, 4, 8, 0x0F}), printed(kUnSize, 640, 4, 8, 0x0F)},
      {"negative", kBadImageSize, numbers({-7, 32767}), printed(kBadImageSize, -7, 32767)},
      {"unsigned long beyond 32 bits", kPicRunTooLong, numbers({5000000000, 4294967295, 2, 10}),
       printed(kPicRunTooLong, 5000000000ul, 4294967295ul, 2, 10)},
      {"zero-padded hex", kPicUnknownType, numbers({3, 0x0A03}), printed(kPicUnknownType, 3, 0x0A03u)},
      {"a text", kPngReadError, Message(MessageId::kNone, {}, "bad CRC"), printed(kPngReadError, "bad CRC")},
      {"no text given", kPngReadError, {}, printed(kPngReadError, "")},
      {"a name", kFileOpenFailed, Message(MessageId::kNone, {}, "a\x1B]0;x\x07.bmp", Detail::kName),
       printed(kFileOpenFailed, "a^[]0;x^G.bmp")},
      {"a percent sign", "%d%% of %5.3d\n", numbers({50, 7}), printed("%d%% of %5.3d\n", 50, 7)},
      {"more conversions than numbers", "%d %d %d %d %d\n", numbers({1, 2, 3, 4}), "1 2 3 4 0\n"},
      {"a conversion no message has", "[%f]\n", numbers({1}), "[%f]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWith(c.format, c.shown), c.printed) << c.label;
  // No format gives an empty string, even though there is a number to show.
  EXPECT_EQ(FormatWith(nullptr, numbers({1})), "");
}

// A message is its text with what it shows: the text its id names.
TEST(FormattedMessages, TakeTheTextTheirIdNames) {
  // Here the id supplies the format, which was passed by hand in the test above. An empty message
  // has no text and gives an empty string.
  EXPECT_EQ(FormatMessage(Message(MessageId::kBadImageSize, {-7, 32767})), test::Sjis("画像サイズがおかしいです(-7*32767)\n"));
  EXPECT_EQ(FormatMessage(Message(MessageId::kPngReadError, {}, "bad CRC")), test::Sjis("PNG入力でエラー発生(bad CRC)\n"));
  EXPECT_EQ(FormatMessage(Message{}), "");
}

// ---- In English ----

struct EnglishCase {
  const char* name;
  const char* bytes;
  const char* english;
};

// The English of every message that is not ASCII alone (those are shown as
// they are in every language).
const EnglishCase kEnglish[] = {
    {"kMemAllocFailed", kMemAllocFailed, "cannot allocate the memory needed (%d*%d)\n"},
    {"kFileOpenFailed", kFileOpenFailed, "cannot open %s\n"},
    {"kUnknownFormat", kUnknownFormat, "unknown format\n"},
    {"kBadDepthOption", kBadDepthOption, "-cN: N must be 15 or 16\n"},
    {"kBadPalBitsOption", kBadPalBitsOption, "-pbN: N must be 1 to 8\n"},
    {"kBadOption", kBadOption, "invalid option. [ -%s ]"},
    {"kAspectTooLarge", kAspectTooLarge, "the aspect ratio is too large\n"},
    {"kSingleOutArgs", kSingleOutArgs, "-o converts one file only (%d were given)\n"},
    {"kSingleOutWithDir", kSingleOutWithDir, "-o and --output-dir cannot be used together\n"},
    {"kSingleOutIsDir", kSingleOutIsDir, "-o takes a file name (for a directory: --output-dir)\n"},
    {"kStdoutIsTerminal", kStdoutIsTerminal, "standard output is a terminal: no PIC is written to it\n"},
    {"kOutDirMissing", kOutDirMissing, "the output directory does not exist\n"},
    {"kOutDirNotDir", kOutDirNotDir, "not a directory\n"},
    {"kNoneConvertible", kNoneConvertible, "no file to convert\n"},
    {"kReadableFormats", kReadableFormats, "the formats tovix reads: %s\n"},
    {"kMakeReadable", kMakeReadable, "ImageMagick makes one it reads: %s\n"},
    {"kSingleOutMatches", kSingleOutMatches, "-o converts one file only (%d were found)\n"},
    {"kNotImplemented", kNotImplemented, "not made yet, sorry.\n"},
    {"kBinaryImage", kBinaryImage, "two-colour images cannot be converted\n"},
    {"kSummarySize", kSummarySize, "           Size%4d*%-4d %2d-bit colour  Aspect=%d:%-2d Type=%02x  (%d,%d)-(%d,%d)\n"},
    {"kOutputIsInput", kOutputIsInput, "the output file %s is the input file itself\n"},
    {"kNothingFound", kNothingFound, "no such file\n"},
    {"kListFailed", kListFailed, "cannot read the directory (%s)\n"},
    {"kNotConvertible", kNotConvertible, "not a convertible format\n"},
    {"kRowsMissing", kRowsMissing, "the image data ends early (rows missing: %d)\n"},
    {"kWriteError", kWriteError, "write error in the PIC output\n"},
    {"kNoType15For4And12", kNoType15For4And12, "16- and 4096-colour images cannot become extended PICs\n"},
    {"kTooManyRowsForType0", kTooManyRowsForType0, "images of 513 rows or more cannot become TYPE 0 (a)pics.\n"},
    {"kNoPalette", kNoPalette, "no palette data!\n"},
    {"kRingFallback", kRingFallback, "memory is short, so compression may be slightly worse (rows kept: %d)\n"},
    {"kOutOfMemory", kOutOfMemory, "out of memory\n"},
    {"kBmpReadError", kBmpReadError, "error in the BMP input\n"},
    {"kPmtReadError", kPmtReadError, "error in the PMT input\n"},
    {"kDjpReadError", kDjpReadError, "error in the DJP input\n"},
    {"kPngReadError", kPngReadError, "error in the PNG input (%s)\n"},
    {"kPngTooManyTexts", kPngTooManyTexts, "too many text chunks (%d skipped)\n"},
    {"kJpegReadError", kJpegReadError, "error in the JPEG input (%s)\n"},
    {"kGifReadError", kGifReadError, "error in the GIF input (%s)\n"},
    {"kWebpReadError", kWebpReadError, "error in the WebP input (%s)\n"},
    {"kTiffReadError", kTiffReadError, "error in the TIFF input (%s)\n"},
    {"kFirstImageOnly", kFirstImageOnly, "only the first image was converted (%d more in the file)\n"},
    {"kBmpBadId", kBmpBadId, "the file does not begin with 'BM' (ID)\n"},
    {"kBmpHeaderSize", kBmpHeaderSize, "the header size is not 40 bytes\n"},
    {"kUnsupportedHeader", kUnsupportedHeader, "unsupported header\n"},
    {"kBadImageSize", kBadImageSize, "the image size is wrong (%d*%d)\n"},
    {"kBmpPlanes", kBmpPlanes, "the number of planes is not 1\n"},
    {"kBmpCompressed", kBmpCompressed, "compressed BMP\n"},
    {"kSeekError", kSeekError, "seek error\n"},
    {"kRgbInfoFile", kRgbInfoFile, "RGB(Q0) info file:%s\n"},
    {"kRgbBadInfo", kRgbBadInfo, "the info file's contents are wrong (%d,%d,%d,%d)\n"},
    {"kPmtBadId", kPmtBadId, "the file does not begin with 'Pm' (ID)\n"},
    {"kDjpBadId", kDjpBadId, "the file does not begin with 'DJ505J' (ID)\n"},
    {"kUsage", kUsage, test::kEnglishUsage},
    {"kPicShortHeader", kPicShortHeader, "the PIC header ends early\n"},
    {"kPicBadId", kPicBadId, "the file does not begin with 'PIC' (ID)\n"},
    {"kPicNoCommentEnd", kPicNoCommentEnd, "the comment has no end (1A)\n"},
    {"kPicNoHeaderZero", kPicNoHeaderZero, "no 00 after the comment\n"},
    {"kPicUnknownType", kPicUnknownType, "PICs of TYPE %d are not supported (mode=%04X)\n"},
    {"kPicUnknownDepth", kPicUnknownDepth, "%d-bit colour PICs are not supported\n"},
    {"kPicBadPalBits", kPicBadPalBits, "the palette's bit count is wrong (%d)\n"},
    {"kPicShortPalette", kPicShortPalette, "the palette ends early\n"},
    {"kPicShortData", kPicShortData, "the image data ends early\n"},
    {"kPicBadStart", kPicBadStart, "the image data starts wrongly\n"},
    {"kPicLenTooLong", kPicLenTooLong, "a length code is too long (%d,%d)\n"},
    {"kPicRunTooLong", kPicRunTooLong, "length %lu is more than the %lu pixels left (%d,%d)\n"},
    {"kPicChainOutside", kPicChainOutside, "a chain leaves the image (%d,%d)\n"},
    {"kPicChainOverlap", kPicChainOverlap, "chains overlap (%d,%d)\n"},
    {"kPicRunOnChain", kPicRunOnChain, "a new colour starts on a chain's pixel (%d,%d)\n"},
    {"kPicBadPadding", kPicBadPadding, "the spare bits of the last byte are not 0\n"},
    {"kPicNoEndByte", kPicNoEndByte, "the closing 00 byte is missing\n"},
    {"kPicTooLarge", kPicTooLarge, "the image is too large (%d*%d)\n"},
    {"kUnSize", kUnSize, "           Size%4d*%-4d %2d-bit colour  Type=%02x\n"},
    {"kUnNoMatch", kUnNoMatch, "%s not found\n"},
    {"kUnListFailed", kUnListFailed, "cannot read the directory of %s (%s)\n"},
    {"kUnBadOption", kUnBadOption, "invalid option. [ -%s ]\n"},
    {"kUnReadError", kUnReadError, "cannot read %s\n"},
    {"kUnWriteError", kUnWriteError, "cannot write %s\n"},
    {"kUnExtraBytes", kUnExtraBytes, "           (extra bytes after the closing 00: %lu)\n"},
    {"kUnInfoSize", kUnInfoSize, "  Size       %d*%d\n"},
    {"kUnInfoDepth", kUnInfoDepth, "  Colour     %d-bit colour\n"},
    {"kUnInfoType", kUnInfoType, "  TYPE       %d (mode word %04X)\n"},
    {"kUnInfoAspect", kUnInfoAspect, "  Aspect     %d:%d\n"},
    {"kUnInfoAspectTag", kUnInfoAspectTag, "  Aspect     tag %s\n"},
    {"kUnInfoNoAspect", kUnInfoNoAspect, "  Aspect     not given\n"},
    {"kUnInfoPos", kUnInfoPos, "  Position   (%d,%d)\n"},
    {"kUnInfoNoPos", kUnInfoNoPos, "  Position   not given\n"},
    {"kUnInfoPalette0", kUnInfoPalette0, "  Palette    %d colours (16-bit words, 5 bits a component)\n"},
    {"kUnInfoPalette15", kUnInfoPalette15, "  Palette    %d colours (%d bits a component)\n"},
    {"kUnInfoTags", kUnInfoTags, "  Tags       %s\n"},
    {"kUnInfoNoTags", kUnInfoNoTags, "  Tags       none\n"},
    {"kUnInfoUnknownTags", kUnInfoUnknownTags, "  Other tags %s\n"},
    {"kUnInfoAuthor", kUnInfoAuthor, "  Author     %s\n"},
    {"kUnInfoComment", kUnInfoComment, "  Comment    %s\n"},
    {"kUnNoPng", kUnNoPng, "PNG output is not supported. [ -%s ]\n"},
    {"kUnPngFailed", kUnPngFailed, "cannot make %s a PNG (%s)\n"},
    {"kUnExists", kUnExists, "%s already exists (-f replaces it)\n"},
    {"kUnAlsoInput", kUnAlsoInput, "the output file %s is also an input file\n"},
    {"kUnUsage", kUnUsage, test::kEnglishUntovixUsage},
};

// An empty text counts as ASCII, since the loop finds nothing against it.
bool IsAsciiText(const char* text) {
  for (; *text; ++text) {
    if (uint8_t(*text) >= 0x80) return false;
  }
  return true;
}

// The conversions of a format in order ("%4d", "%-4d", "%s" ...).
std::vector<std::string> Conversions(const std::string& format) {
  // Static, so that the pattern is compiled once and not on each call. It takes flags, width,
  // precision, length letters and the conversion letter, and the doubled percent sign as well. The
  // size part of kSummarySize, for example, gives %4d, %-4d and %2d.
  static const std::regex conversion(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?[hlzj]*[diouxXscp%])");
  std::vector<std::string> found;
  for (std::sregex_iterator it(format.begin(), format.end(), conversion), end; it != end; ++it) found.push_back(it->str());
  return found;
}

// While it lives, messages are looked up as a program started in the locale
// looks them up, in the build's catalogues.
// With language, LANGUAGE is set to it meanwhile.
class MessagesInLocale {
 public:
  explicit MessagesInLocale(const char* locale, const char* language = nullptr) {
    // The 1 lets it replace a value that LANGUAGE already has in the environment.
    if (language) setenv("LANGUAGE", language, 1);
    // setlocale returns null for a locale the system lacks and leaves the current one in force.
    // The tests must look at ok() first, or they would compare the texts of the wrong locale.
    ok_ = std::setlocale(LC_ALL, locale) != nullptr;
    // nl_langinfo describes the locale now in force, so it is asked only after the change
    // succeeded.
    const bool utf8 = ok_ && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    SetMessagesUtf8(utf8);
    // Comes last because it needs the encoding found above: the catalogue has to deliver its texts
    // in the same one as the messages.
    platform::BindMessageCatalogue(kMessageDomain, TOVIX_CATALOGUE_DIR, utf8);
  }
  // Goes back to fixed values, no LANGUAGE, the C locale and Shift-JIS, and not to what was there
  // before. Two of these objects must therefore not overlap.
  ~MessagesInLocale() {
    unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, "C");
    SetMessagesUtf8(false);
  }
  // A copy would run the destructor a second time and reset the locale while the other object
  // still relies on it.
  MessagesInLocale(const MessagesInLocale&) = delete;
  MessagesInLocale& operator=(const MessagesInLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST(EnglishMessages, EveryMessageThatIsNotAsciiHasItsEnglish) {
  std::set<std::string> english;
  for (const auto& m : kEnglish) {
    // A row for an ASCII text would be of no use, since InLocale hands such a text back unchanged.
    EXPECT_FALSE(IsAsciiText(m.bytes)) << m.name << " reads the same in every language";
    english.insert(m.name);
  }
  for (const auto& m : kEveryMessage) {
    // Compares two truths, so it fails both for a Japanese text without English and for an ASCII
    // text that has a row in the table.
    EXPECT_EQ(english.count(m.name) == 1, !IsAsciiText(m.bytes)) << m.name;
  }
}

// ASCII, so that they read the same in every encoding, and with the
// conversions of the Japanese in the same order, so that the same arguments
// fill them.
TEST(EnglishMessages, AreAsciiWithTheConversionsOfTheJapanese) {
  for (const auto& m : kEnglish) {
    EXPECT_TRUE(IsAsciiText(m.english)) << m.name;
    // Width and flags are compared as well as the letters. printf takes its arguments by position,
    // so two conversions swapped in a translation would print a number as a string or the other
    // way round.
    EXPECT_EQ(Conversions(m.english), Conversions(InUtf8(m.bytes))) << m.name;
  }
}

TEST(EnglishMessages, AreWhatAnEnglishLocaleShowsByteForByte) {
  MessagesInLocale english("en_US.UTF-8");
  ASSERT_TRUE(english.ok()) << "the locale en_US.UTF-8 is not on this system: tools/install-deps.sh makes it";
  for (const auto& m : kEnglish) EXPECT_EQ(std::string(InLocale(m.bytes)), m.english) << m.name;
  for (const auto& m : kEveryMessage) {
    if (IsAsciiText(m.bytes)) {
      // Compared as pointers: an ASCII text must come back as the constant itself, also where a
      // catalogue is in use.
      EXPECT_EQ(InLocale(m.bytes), m.bytes) << m.name;
    }
  }
}

TEST(EnglishMessages, ArePrintedWithTheirArgumentsAndReasons) {
  MessagesInLocale english("en_US.UTF-8");
  ASSERT_TRUE(english.ok());
  test::CaptureMessages capture;
  Print(kBadImageSize, 12, -3);
  {
    MessageSubject about("a.bmp");
    PrintAbout(kRowsMissing, 2);
    // The reason is built from the error number passed in and put behind the text with a colon, in
    // place of the text's own newline.
    PrintAboutWhy(EACCES, kFileOpenFailed, "a.PIC");
    // This status prints two lines, and each of them gets the name of the file in front.
    PrintStatus(FailureAfter(Fault::kRefused, MessageId::kBmpBadId, MessageId::kUnsupportedHeader));
  }
  // The reason is formatted first and then passed as a string. The temporary that FormatMessage
  // returns lives until the whole call to Print is over, so its pointer stays valid that long.
  Print(kUnFileError, "b.PIC", FormatMessage(Message(MessageId::kPicRunTooLong, {300, 208, 2, 10})).c_str());
  Print("%s", InLocale(kUnInfoNoTags));
  EXPECT_EQ(capture.Text(),
            "the image size is wrong (12*-3)\n"
            "a.bmp: the image data ends early (rows missing: 2)\n"
            "a.bmp: cannot open a.PIC: Permission denied\n"
            "a.bmp: the file does not begin with 'BM' (ID)\n"
            "a.bmp: unsupported header\n"
            "b.PIC: length 300 is more than the 208 pixels left (2,10)\n"
            "  Tags       none\n");
}

// Where the language is not English the Japanese texts stay, in the
// messages' encoding: the C locale never looks in a catalogue, and Japanese
// finds its own texts, also where LANGUAGE lists English after it.
TEST(EnglishMessages, OtherLocalesKeepTheJapanese) {
  struct Case {
    const char* locale;
    const char* language;
    bool utf8;
  };
  // C with LANGUAGE set to en must not look anything up. In the last row the locale is English but
  // ja stands before en, so Japanese wins; the two rows with UTF-8 locales and no LANGUAGE expect
  // the converted text, and EUC-JP the Shift-JIS one.
  for (const Case& c : {Case{"C", "en", false}, Case{"C.UTF-8", nullptr, true}, Case{"ja_JP.UTF-8", nullptr, true},
                        Case{"ja_JP.EUC-JP", nullptr, false}, Case{"en_US.UTF-8", "ja:en", true}}) {
    // Without this a failure would give only the name of the message and not the locale. A null
    // language is replaced first, because adding a null pointer to a string is undefined.
    SCOPED_TRACE(std::string(c.locale) + " " + (c.language ? c.language : ""));
    // Made anew on each pass and destroyed at its end, so one locale is put away before the next
    // is set.
    MessagesInLocale locale(c.locale, c.language);
    ASSERT_TRUE(locale.ok()) << "the locale is not on this system: tools/install-deps.sh makes it";
    for (const auto& m : kEnglish) {
      EXPECT_EQ(std::string(InLocale(m.bytes)), c.utf8 ? InUtf8(m.bytes) : std::string(m.bytes)) << m.name;
    }
    char runTooLong[256];
    // The first two numbers are unsigned long to suit the format. The line is built from the
    // Shift-JIS text and converted as a whole afterwards, which changes nothing in the digits as
    // they are ASCII.
    std::snprintf(runTooLong, sizeof runTooLong, kPicRunTooLong, 300ul, 208ul, 2, 10);
    EXPECT_EQ(FormatMessage(Message(MessageId::kPicRunTooLong, {300, 208, 2, 10})),
              c.utf8 ? test::Utf8(runTooLong) : std::string(runTooLong));
  }
}

}  // namespace
}  // namespace tovix

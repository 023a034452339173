#include "common/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/globals.h"
#include "support/test_support.h"

namespace tovix {
namespace {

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
    EXPECT_EQ(std::string(m.bytes), test::Sjis(m.utf8)) << m.name;
  }
}

TEST(Messages, UsageTextIsNineteenLinesAndAnEmptyOne) {
  const std::string utf8 =
      "Tovix v0.82   無圧縮 BMP,RGB,Q0 -> PIC コンバータ\n"
      "usage: Tovix [.FMT] [-opts] file(s)\n"
      " .FMT      入力画像のフォーマット .bmp .q0 .rgb .djp .pmt\n"
      " -o<FILE>  出力ファイルを FILE にする（１ファイルのみ）\n"
      " -0        TYPE 0 の (4,8,15,16ﾋﾞｯﾄ色) (A)PIC を生成\n"
      " -e        TYPE 15 の拡張 PIC を生成\n"
      " -c<N>     24ﾋﾞｯﾄ色画像入力時、強制的にNﾋﾞｯﾄ色画像扱いにする. N=15,16,24のみ\n"
      " -a<M:N>   入力のアスペクト比(横:縦)を強制的に M:N とする. M,N <= 255\n"
      " -pb<N>    TYPE 15 で出力するパレットの１つ当りのビット数. N=1～8.省略時 8\n"
      " -d[-]     入力ファイルの日付も複写. -d- で日付複写しない\n"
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
    MessageSubject about("a.bmp");
    PrintProgress(0);
    PrintProgress(1);
    PrintAbout("%s", kBmpCompressed);  // the counter line is ended first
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
    MessageSubject inner("inner.bmp");
    PrintAbout("%s", kSeekError);
  }
  PrintAbout("%s", kSeekError);
  EXPECT_EQ(capture.Text(), test::Sjis("inner.bmp: シーク・エラー\nouter.pic: シーク・エラー\n"));
}

TEST(FileMessages, NoCounterWhereItIsNotShown) {
  test::CaptureMessages capture;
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
  PrintProgress(7);
  {
    test::CaptureMessages second;
    PrintAbout("%s", kSeekError);
    EXPECT_EQ(second.Text(), test::Sjis("シーク・エラー\n"));
  }
  EXPECT_EQ(first.Text(), "\r[7]");
}

TEST(FileMessages, FlushTellsWhetherTheyWereWritten) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  SetMsgOut(full);
  Print("%s", kSeekError);
  EXPECT_FALSE(FlushMessages());
  SetMsgOut(nullptr);
  std::fclose(full);
  test::CaptureMessages capture;
  Print("%s", kSeekError);
  EXPECT_TRUE(FlushMessages());
}

}  // namespace
}  // namespace tovix

/*
 * Pins the byte strings of the decoder's and untovix's messages to readable UTF-8 text. Each row
 * of one table pairs a message constant with its text, and a single parameterised test converts
 * the text to Shift-JIS and compares it with the constant byte for byte. The strings are compared
 * as formats, with their conversion specifications still in place, so nothing is filled in or
 * printed. A message takes part only through its row, so a new or reworded constant needs a change
 * here as well.
 */
#include "app/print.h"
#include "app/texts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tovix {
namespace {

// One message under test; the pointers refer to constants and literals, so copying a row is cheap
// and its strings outlive the tests.
struct MessageCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  // Ends at its first zero byte, as the comparison builds a std::string from it.
  const char* bytes;
  const char* utf8;
};

// The decoder's and untovix's messages as readable text; the C library's CP932
// conversion must give exactly the bytes that are printed.
const MessageCase kMessages[] = {
    {"kPicShortHeader", kPicShortHeader, "PICヘッダが途中で終わっています\n"},
    {"kPicBadId", kPicBadId, "ファイルの先頭(ID)が'PIC'でない\n"},
    {"kPicNoCommentEnd", kPicNoCommentEnd, "コメントの終わり(1A)がありません\n"},
    {"kPicNoHeaderZero", kPicNoHeaderZero, "コメントの後の 00 がありません\n"},
    {"kPicUnknownType", kPicUnknownType, "TYPE %d の PIC には対応していません(ﾓｰﾄﾞ=%04X)\n"},
    {"kPicUnknownDepth", kPicUnknownDepth, "%dﾋﾞｯﾄ色の PIC には対応していません\n"},
    {"kPicBadPalBits", kPicBadPalBits, "パレットのビット数がおかしいです(%d)\n"},
    {"kPicShortPalette", kPicShortPalette, "パレットが途中で終わっています\n"},
    {"kPicShortData", kPicShortData, "画像データが途中で終わっています\n"},
    {"kPicBadStart", kPicBadStart, "画像データの始まりがおかしいです\n"},
    {"kPicLenTooLong", kPicLenTooLong, "長さの符号が長すぎます(%d,%d)\n"},
    {"kPicRunTooLong", kPicRunTooLong, "長さ %lu が残りの画素数 %lu を超えています(%d,%d)\n"},
    {"kPicChainOutside", kPicChainOutside, "チェーンが画像の外に出ています(%d,%d)\n"},
    {"kPicChainOverlap", kPicChainOverlap, "チェーンが重なっています(%d,%d)\n"},
    {"kPicRunOnChain", kPicRunOnChain, "チェーン上の画素で新しい色が始まっています(%d,%d)\n"},
    {"kPicBadPadding", kPicBadPadding, "最後のバイトの余りのビットが 0 でない\n"},
    {"kPicNoEndByte", kPicNoEndByte, "最後の 00 バイトがありません\n"},
    {"kPicTooLarge", kPicTooLarge, "画像が大きすぎます(%d*%d)\n"},
    {"kUnHead", kUnHead, "[PIC->BMP] %s -> %s\n"},
    {"kUnSize", kUnSize, "           ｻｲｽﾞ%4d*%-4d %2dﾋﾞｯﾄ色  Type=%02x\n"},
    {"kUnFileError", kUnFileError, "%s: %s"},
    {"kUnNoMatch", kUnNoMatch, "%s が見つかりません\n"},
    {"kUnListFailed", kUnListFailed, "%s のディレクトリを読めません(%s)\n"},
    {"kUnBadOption", kUnBadOption, "オプション指定がおかしい. [ -%s ]\n"},
    {"kUnReadError", kUnReadError, "%s を読み込めません\n"},
    {"kUnWriteError", kUnWriteError, "%s に書き込めません\n"},
    {"kUnExtraBytes", kUnExtraBytes, "           (最後の 00 の後に %lu バイトの余分なデータがあります)\n"},
    {"kUnInfoHead", kUnInfoHead, "[PIC] %s\n"},
    {"kUnInfoSize", kUnInfoSize, "  ｻｲｽﾞ       %d*%d\n"},
    {"kUnInfoDepth", kUnInfoDepth, "  色         %dﾋﾞｯﾄ色\n"},
    {"kUnInfoType", kUnInfoType, "  TYPE       %d (ﾓｰﾄﾞ語 %04X)\n"},
    {"kUnInfoAspect", kUnInfoAspect, "  ｱｽﾍﾟｸﾄ比   %d:%d\n"},
    {"kUnInfoAspectTag", kUnInfoAspectTag, "  ｱｽﾍﾟｸﾄ比   ﾀｸﾞ %s\n"},
    {"kUnInfoNoAspect", kUnInfoNoAspect, "  ｱｽﾍﾟｸﾄ比   指定なし\n"},
    {"kUnInfoPos", kUnInfoPos, "  表示位置   (%d,%d)\n"},
    {"kUnInfoNoPos", kUnInfoNoPos, "  表示位置   指定なし\n"},
    {"kUnInfoPalette0", kUnInfoPalette0, "  ﾊﾟﾚｯﾄ      %d色 (16ﾋﾞｯﾄ語, 各成分5ﾋﾞｯﾄ)\n"},
    {"kUnInfoPalette15", kUnInfoPalette15, "  ﾊﾟﾚｯﾄ      %d色 (各成分%dﾋﾞｯﾄ)\n"},
    {"kUnInfoTags", kUnInfoTags, "  ﾀｸﾞ        %s\n"},
    {"kUnInfoNoTags", kUnInfoNoTags, "  ﾀｸﾞ        なし\n"},
    {"kUnInfoUnknownTags", kUnInfoUnknownTags, "  不明なﾀｸﾞ  %s\n"},
    {"kUnInfoAuthor", kUnInfoAuthor, "  作者       %s\n"},
    {"kUnInfoComment", kUnInfoComment, "  ｺﾒﾝﾄ       %s\n"},
    {"kUnPngHead", kUnPngHead, "[PIC->PNG] %s -> %s\n"},
    {"kUnNoPng", kUnNoPng, "PNG 出力には対応していません. [ -%s ]\n"},
    {"kUnPngFailed", kUnPngFailed, "%s を PNG にできません(%s)\n"},
    {"kUnExists", kUnExists, "%s は既にあります(-f で置き換えます)\n"},
    {"kUnAlsoInput", kUnAlsoInput, "出力ファイル %s は入力ファイルでもあります\n"},
};

class DecoderMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DecoderMessage, IsTheShiftJisOfItsText) {
  // A changed width or order in a format such as %4d*%-4d fails here too, as the specifications
  // are plain characters to both sides.
  EXPECT_EQ(std::string(GetParam().bytes), test::Sjis(GetParam().utf8));
}

// Names each test after its constant, so a failure or a test filter points at one message.
INSTANTIATE_TEST_SUITE_P(All, DecoderMessage, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix

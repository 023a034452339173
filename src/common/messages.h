// Every text that Tovix prints, as the Shift-JIS bytes that reach standard
// output (in a UTF-8 locale their UTF-8 form, see the end of this file).
// Each constant carries its readable text in the comment above it;
// tools/sjis_literal.py turns such a text into the literal. Never store a
// source file in Shift-JIS: some second bytes are 0x5C, a backslash.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tovix {

// ---- Shared helpers ----
// 必要なメモリ(%d*%d)を確保できないよお(T^T)\n   (MemAlloc failed: n, size)
inline constexpr char kMemAllocFailed[] = "\x95K\x97v\x82\xC8\x83\x81\x83\x82\x83\x8A(%d*%d)\x82\xF0\x8Am\x95\xDB\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x82\xE6\x82\xA8(T^T)\n";
// %s をオープンできないよお(T^T)\n   (FileOpen failed: name)
inline constexpr char kFileOpenFailed[] = "%s \x82\xF0\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x82\xE6\x82\xA8(T^T)\n";

// ---- Command line ----
// 知らないフォーマットだ\n
inline constexpr char kUnknownFormat[] = "\x92m\x82\xE7\x82\xC8\x82\xA2\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xBE\n";
// -cN の N は 15,16のみ\n
inline constexpr char kBadDepthOption[] = "-cN \x82\xCC N \x82\xCD 15,16\x82\xCC\x82\xDD\n";
// -pbN の N は 1～8\n
inline constexpr char kBadPalBitsOption[] = "-pbN \x82\xCC N \x82\xCD 1\x81`8\n";
// オプション指定がおかしい. [ -%s ]   (no line break)
inline constexpr char kBadOption[] = "\x83I\x83v\x83V\x83\x87\x83\x93\x8Ew\x92\xE8\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2. [ -%s ]";
// アスペクト比の値が大きすぎる\n
inline constexpr char kAspectTooLarge[] = "\x83" "A\x83X\x83y\x83N\x83g\x94\xE4\x82\xCC\x92l\x82\xAA\x91\xE5\x82\xAB\x82\xB7\x82\xAC\x82\xE9\n";
// -o で変換できるのは１ファイルだけです(%d個指定されています)\n   (-o with more than one file argument: their number)
inline constexpr char kSingleOutArgs[] = "-o \x82\xC5\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xE9\x82\xCC\x82\xCD\x82P\x83t\x83@\x83" "C\x83\x8B\x82\xBE\x82\xAF\x82\xC5\x82\xB7(%d\x8C\xC2\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7)\n";
// -o と --output-dir は同時に指定できません\n
inline constexpr char kSingleOutWithDir[] = "-o \x82\xC6 --output-dir \x82\xCD\x93\xAF\x8E\x9E\x82\xC9\x8Ew\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";
// -o には出力ファイルを指定します(ディレクトリには --output-dir)\n   (-o with a name that ends in "/", after kFileLead)
inline constexpr char kSingleOutIsDir[] = "-o \x82\xC9\x82\xCD\x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8Ew\x92\xE8\x82\xB5\x82\xDC\x82\xB7(\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9\x82\xCD --output-dir)\n";
// 標準出力が端末なので PIC を出力できません\n   (-o- while standard output is a terminal)
inline constexpr char kStdoutIsTerminal[] = "\x95W\x8F\x80\x8Fo\x97\xCD\x82\xAA\x92[\x96\x96\x82\xC8\x82\xCC\x82\xC5 PIC \x82\xF0\x8Fo\x97\xCD\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";
// 出力先のディレクトリがありません\n   (--output-dir names nothing, after kFileLead; both programs)
inline constexpr char kOutDirMissing[] = "\x8Fo\x97\xCD\x90\xE6\x82\xCC\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// ディレクトリではありません\n   (--output-dir names something else, after kFileLead; both programs)
inline constexpr char kOutDirNotDir[] = "\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";

// ---- Conversion dispatch ----
// 作ってないんです. ごめんね.\n
inline constexpr char kNotImplemented[] = "\x8D\xEC\x82\xC1\x82\xC4\x82\xC8\x82\xA2\x82\xF1\x82\xC5\x82\xB7. \x82\xB2\x82\xDF\x82\xF1\x82\xCB.\n";
// ２値画像は変換できません\n
inline constexpr char kBinaryImage[] = "\x82Q\x92l\x89\xE6\x91\x9C\x82\xCD\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";
// [%3s->PIC] %s -> %s\n   (format name, input, output)
inline constexpr char kSummaryHead[] = "[%3s->PIC] %s -> %s\n";
//            ｻｲｽﾞ%4d*%-4d %2dﾋﾞｯﾄ色  Aspect=%d:%-2d Type=%02x  (%d,%d)-(%d,%d)\n   (width, height, depth, aspect, mode, corners)
inline constexpr char kSummarySize[] = "           \xBB\xB2\xBD\xDE%4d*%-4d %2d\xCB\xDE\xAF\xC4\x90" "F  Aspect=%d:%-2d Type=%02x  (%d,%d)-(%d,%d)\n";
// 出力ファイル %s は入力ファイルそのものです\n   (refusal to overwrite the input: output name)
inline constexpr char kOutputIsInput[] = "\x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B %s \x82\xCD\x93\xFC\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xBB\x82\xCC\x82\xE0\x82\xCC\x82\xC5\x82\xB7\n";

// ---- What a run reports about one file ----
// %s:    (the file a message is about, before the message)
inline constexpr char kFileLead[] = "%s: ";
// ファイルが見つかりません\n   (a file argument that matched nothing, after kFileLead)
inline constexpr char kNothingFound[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// ディレクトリを読めません(%s)\n   (a file argument whose directory could not be listed: the system's reason)
inline constexpr char kListFailed[] = "\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xF0\x93\xC7\x82\xDF\x82\xDC\x82\xB9\x82\xF1(%s)\n";
// 変換できる形式ではありません\n   (a file named on its own whose extension names no format)
inline constexpr char kNotConvertible[] = "\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xE9\x8C`\x8E\xAE\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// 変換できるファイルがありません\n   (a file argument whose matches are all of no format, after kFileLead)
inline constexpr char kNoneConvertible[] = "\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xE9\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// -o で変換できるのは１ファイルだけです(%d個見つかりました)\n   (-o with a pattern that finds several files to convert, after kFileLead: their number)
inline constexpr char kSingleOutMatches[] = "-o \x82\xC5\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xE9\x82\xCC\x82\xCD\x82P\x83t\x83@\x83" "C\x83\x8B\x82\xBE\x82\xAF\x82\xC5\x82\xB7(%d\x8C\xC2\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB5\x82\xBD)\n";
// 画像データが途中で終わっています(%d行が欠けています)\n   (rows the file did not hold)
inline constexpr char kRowsMissing[] = "\x89\xE6\x91\x9C\x83" "f\x81[\x83^\x82\xAA\x93r\x92\x86\x82\xC5\x8FI\x82\xED\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%d\x8Ds\x82\xAA\x8C\x87\x82\xAF\x82\xC4\x82\xA2\x82\xDC\x82\xB7)\n";

// ---- PIC writer ----
// write %u->%u\n   (-z2: requested, written)
inline constexpr char kTraceWrite[] = "write %u->%u\n";
// PIC出力で書込みエラー\n
inline constexpr char kWriteError[] = "PIC\x8Fo\x97\xCD\x82\xC5\x8F\x91\x8D\x9E\x82\xDD\x83G\x83\x89\x81[\n";
// 16色,4096色画像は拡張PICに変換できません\n
inline constexpr char kNoType15For4And12[] = "16\x90" "F,4096\x90" "F\x89\xE6\x91\x9C\x82\xCD\x8Ag\x92\xA3PIC\x82\xC9\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n";
// 513行以上ある画像は TYPE 0 の(a)picに変換できません.\n
inline constexpr char kTooManyRowsForType0[] = "513\x8Ds\x88\xC8\x8F\xE3\x82\xA0\x82\xE9\x89\xE6\x91\x9C\x82\xCD TYPE 0 \x82\xCC(a)pic\x82\xC9\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
// パレット・データがありません！\n
inline constexpr char kNoPalette[] = "\x83p\x83\x8C\x83" "b\x83g\x81" "E\x83" "f\x81[\x83^\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81I\n";
// PRGERR:PIC_InitWrtCol\n
inline constexpr char kInitWrtColError[] = "PRGERR:PIC_InitWrtCol\n";
// p[%06lx]\n   (-z2: colour)
inline constexpr char kTraceCacheHit[] = "p[%06lx]\n";
// p24[%06lx]\n   (-z2: colour)
inline constexpr char kTraceCacheMiss[] = "p24[%06lx]\n";
// メモリが足りないので若干?圧縮率が落ちます(%d行分確保)\n   (rows obtained)
inline constexpr char kRingFallback[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xCC\x82\xC5\x8E\xE1\x8A\xB1?\x88\xB3\x8Fk\x97\xA6\x82\xAA\x97\x8E\x82\xBF\x82\xDC\x82\xB7(%d\x8Ds\x95\xAA\x8Am\x95\xDB)\n";
// メモリがたりません\n
inline constexpr char kOutOfMemory[] = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x82\xBD\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// \r<%d>   (-z2: row of the initial fill)
inline constexpr char kTraceFill[] = "\r<%d>";
// \r[%d]   (row just finished; PrintProgress, on a terminal only)
inline constexpr char kProgress[] = "\r[%d]";
// <%d>\n   (-z2: row fetched later)
inline constexpr char kTraceFetch[] = "<%d>\n";
// q[%06lx] (%d,%d)\n   (-z2: new current colour, x, y)
inline constexpr char kTraceMarked[] = "q[%06lx] (%d,%d)\n";
// col=%06lx\n   (-z2)
inline constexpr char kTraceRunCol[] = "col=%06lx\n";
// len=%ld\n   (-z2)
inline constexpr char kTraceRunLen[] = "len=%ld\n";
// -(%d,%d)   (-z2)
inline constexpr char kTraceChainStep[] = "-(%d,%d)";
// \nchainLine %d\n   (-z2: steps)
inline constexpr char kTraceChainEnd[] = "\nchainLine %d\n";

// ---- Image readers ----
// BMP入力でエラー発生\n
inline constexpr char kBmpReadError[] = "BMP\x93\xFC\x97\xCD\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6\n";
// PMT入力でエラー発生\n
inline constexpr char kPmtReadError[] = "PMT\x93\xFC\x97\xCD\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6\n";
// DJP入力でエラー発生\n
inline constexpr char kDjpReadError[] = "DJP\x93\xFC\x97\xCD\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6\n";
// PNG入力でエラー発生(%s)\n   (the PNG library's reason)
inline constexpr char kPngReadError[] = "PNG\x93\xFC\x97\xCD\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6(%s)\n";
// テキスト・チャンクが多すぎます(%d個を読み飛ばしました)\n   (text chunks of a PNG past the ones kept, read over)
inline constexpr char kPngTooManyTexts[] = "\x83" "e\x83L\x83X\x83g\x81" "E\x83`\x83\x83\x83\x93\x83N\x82\xAA\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7(%d\x8C\xC2\x82\xF0\x93\xC7\x82\xDD\x94\xF2\x82\xCE\x82\xB5\x82\xDC\x82\xB5\x82\xBD)\n";
// ファイルの先頭(ID)が'BM'でない\n
inline constexpr char kBmpBadId[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x90\xE6\x93\xAA(ID)\x82\xAA'BM'\x82\xC5\x82\xC8\x82\xA2\n";
// ヘッダ・サイズが40バイトでない\n
inline constexpr char kBmpHeaderSize[] = "\x83w\x83" "b\x83_\x81" "E\x83T\x83" "C\x83Y\x82\xAA" "40\x83o\x83" "C\x83g\x82\xC5\x82\xC8\x82\xA2\n";
// 対応していないヘッダです\n
inline constexpr char kUnsupportedHeader[] = "\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83w\x83" "b\x83_\x82\xC5\x82\xB7\n";
// 画像サイズがおかしいです(%d*%d)\n   (width, height)
inline constexpr char kBadImageSize[] = "\x89\xE6\x91\x9C\x83T\x83" "C\x83Y\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2\x82\xC5\x82\xB7(%d*%d)\n";
// プレーン数が１でない\n
inline constexpr char kBmpPlanes[] = "\x83v\x83\x8C\x81[\x83\x93\x90\x94\x82\xAA\x82P\x82\xC5\x82\xC8\x82\xA2\n";
// 圧縮bmpです\n
inline constexpr char kBmpCompressed[] = "\x88\xB3\x8Fkbmp\x82\xC5\x82\xB7\n";
// シーク・エラー\n
inline constexpr char kSeekError[] = "\x83V\x81[\x83N\x81" "E\x83G\x83\x89\x81[\n";
// RGB(Q0)情報ファイル:%s\n   (info file name)
inline constexpr char kRgbInfoFile[] = "RGB(Q0)\x8F\xEE\x95\xF1\x83t\x83@\x83" "C\x83\x8B:%s\n";
// 情報ファイルの内容がおかしいです(%d,%d,%d,%d)\n   (width, height, x, y)
inline constexpr char kRgbBadInfo[] = "\x8F\xEE\x95\xF1\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x93\xE0\x97" "e\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2\x82\xC5\x82\xB7(%d,%d,%d,%d)\n";
// ファイルの先頭(ID)が'Pm'でない\n
inline constexpr char kPmtBadId[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x90\xE6\x93\xAA(ID)\x82\xAA'Pm'\x82\xC5\x82\xC8\x82\xA2\n";
// ファイルの先頭(ID)が'DJ505J'でない\n
inline constexpr char kDjpBadId[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x90\xE6\x93\xAA(ID)\x82\xAA'DJ505J'\x82\xC5\x82\xC8\x82\xA2\n";

// The usage text: twenty-one lines, then the empty line that ShowUsage adds.
inline constexpr char kUsage[] =
    // Tovix v0.82   無圧縮 BMP,RGB,Q0 -> PIC コンバータ
    "Tovix v0.82   \x96\xB3\x88\xB3\x8Fk BMP,RGB,Q0 -> PIC \x83R\x83\x93\x83o\x81[\x83^\n"
    // usage: Tovix [.FMT] [-opts] file(s)
    "usage: Tovix [.FMT] [-opts] file(s)\n"
    //  .FMT      入力画像のフォーマット .bmp .q0 .rgb .djp .pmt .png
    " .FMT      \x93\xFC\x97\xCD\x89\xE6\x91\x9C\x82\xCC\x83t\x83H\x81[\x83}\x83" "b\x83g .bmp .q0 .rgb .djp .pmt .png\n"
    //  -o<FILE>  出力ファイルを FILE にする（１ファイルのみ）
    " -o<FILE>  \x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xF0 FILE \x82\xC9\x82\xB7\x82\xE9\x81i\x82P\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x82\xDD\x81j\n"
    //  -0        TYPE 0 の (4,8,15,16ﾋﾞｯﾄ色) (A)PIC を生成
    " -0        TYPE 0 \x82\xCC (4,8,15,16\xCB\xDE\xAF\xC4\x90" "F) (A)PIC \x82\xF0\x90\xB6\x90\xAC\n"
    //  -e        TYPE 15 の拡張 PIC を生成
    " -e        TYPE 15 \x82\xCC\x8Ag\x92\xA3 PIC \x82\xF0\x90\xB6\x90\xAC\n"
    //  -c<N>     24ﾋﾞｯﾄ色画像入力時、強制的にNﾋﾞｯﾄ色画像扱いにする. N=15,16,24のみ
    " -c<N>     24\xCB\xDE\xAF\xC4\x90" "F\x89\xE6\x91\x9C\x93\xFC\x97\xCD\x8E\x9E\x81" "A\x8B\xAD\x90\xA7\x93I\x82\xC9N\xCB\xDE\xAF\xC4\x90" "F\x89\xE6\x91\x9C\x88\xB5\x82\xA2\x82\xC9\x82\xB7\x82\xE9. N=15,16,24\x82\xCC\x82\xDD\n"
    //  -a<M:N>   入力のアスペクト比(横:縦)を強制的に M:N とする. M,N <= 255
    " -a<M:N>   \x93\xFC\x97\xCD\x82\xCC\x83" "A\x83X\x83y\x83N\x83g\x94\xE4(\x89\xA1:\x8F" "c)\x82\xF0\x8B\xAD\x90\xA7\x93I\x82\xC9 M:N \x82\xC6\x82\xB7\x82\xE9. M,N <= 255\n"
    //  -pb<N>    TYPE 15 で出力するパレットの１つ当りのビット数. N=1～8.省略時 8
    " -pb<N>    TYPE 15 \x82\xC5\x8Fo\x97\xCD\x82\xB7\x82\xE9\x83p\x83\x8C\x83" "b\x83g\x82\xCC\x82P\x82\xC2\x93\x96\x82\xE8\x82\xCC\x83r\x83" "b\x83g\x90\x94. N=1\x81`8.\x8F\xC8\x97\xAA\x8E\x9E 8\n"
    //  -d[-]     入力ファイルの日付も複写. -d- で日付複写しない
    " -d[-]     \x93\xFC\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x93\xFA\x95t\x82\xE0\x95\xA1\x8E\xCA. -d- \x82\xC5\x93\xFA\x95t\x95\xA1\x8E\xCA\x82\xB5\x82\xC8\x82\xA2\n"
    //  -j<N>     同時に変換するファイルの数. 省略時は CPU の数
    " -j<N>     \x93\xAF\x8E\x9E\x82\xC9\x95\xCF\x8A\xB7\x82\xB7\x82\xE9\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x90\x94. \x8F\xC8\x97\xAA\x8E\x9E\x82\xCD CPU \x82\xCC\x90\x94\n"
    //  --output-dir=<DIR> 出力ファイルを DIR の中に作る
    " --output-dir=<DIR> \x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xF0 DIR \x82\xCC\x92\x86\x82\xC9\x8D\xEC\x82\xE9\n"
    // 
    "\n"
    // ファイル名は複数指定できます(-o無指定時）
    "\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xCD\x95\xA1\x90\x94\x8Ew\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB7(-o\x96\xB3\x8Ew\x92\xE8\x8E\x9E\x81j\n"
    // 作成できる PIC は TYPE 0(apic) または TYPE 15(拡張pic) です(ﾃﾞﾌｫﾙﾄはTYPE 0)
    "\x8D\xEC\x90\xAC\x82\xC5\x82\xAB\x82\xE9 PIC \x82\xCD TYPE 0(apic) \x82\xDC\x82\xBD\x82\xCD TYPE 15(\x8Ag\x92\xA3pic) \x82\xC5\x82\xB7(\xC3\xDE\xCC\xAB\xD9\xC4\x82\xCDTYPE 0)\n"
    // TYPE 0 指定では 4,8,15,16ﾋﾞｯﾄ色の PICを生成できます.
    "TYPE 0 \x8Ew\x92\xE8\x82\xC5\x82\xCD 4,8,15,16\xCB\xDE\xAF\xC4\x90" "F\x82\xCC PIC\x82\xF0\x90\xB6\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB7.\n"
    // TYPE 15では 8,15,16,24ﾋﾞｯﾄ色のPICを作成できます(16色4096色画は作成不可)
    "TYPE 15\x82\xC5\x82\xCD 8,15,16,24\xCB\xDE\xAF\xC4\x90" "F\x82\xCCPIC\x82\xF0\x8D\xEC\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB7(16\x90" "F4096\x90" "F\x89\xE6\x82\xCD\x8D\xEC\x90\xAC\x95s\x89\xC2)\n"
    // 15ﾋﾞｯﾄ色は24ﾋﾞｯﾄ色のGRBの各下位3ﾋﾞｯﾄを捨てるだけです.
    "15\xCB\xDE\xAF\xC4\x90" "F\x82\xCD" "24\xCB\xDE\xAF\xC4\x90" "F\x82\xCCGRB\x82\xCC\x8A" "e\x89\xBA\x88\xCA" "3\xCB\xDE\xAF\xC4\x82\xF0\x8E\xCC\x82\xC4\x82\xE9\x82\xBE\x82\xAF\x82\xC5\x82\xB7.\n"
    // 16ﾋﾞｯﾄ色は15ﾋﾞｯﾄ色と同様だが、Gの上位から6ﾋﾞｯﾄ目を輝度ﾋﾞｯﾄとして採用.
    "16\xCB\xDE\xAF\xC4\x90" "F\x82\xCD" "15\xCB\xDE\xAF\xC4\x90" "F\x82\xC6\x93\xAF\x97l\x82\xBE\x82\xAA\x81" "AG\x82\xCC\x8F\xE3\x88\xCA\x82\xA9\x82\xE7" "6\xCB\xDE\xAF\xC4\x96\xDA\x82\xF0\x8BP\x93x\xCB\xDE\xAF\xC4\x82\xC6\x82\xB5\x82\xC4\x8D\xCC\x97p.\n"
    // rgb,q0 入力では まず.falファイルを探し, なければ.iprﾌｧｲﾙを探し, それで
    "rgb,q0 \x93\xFC\x97\xCD\x82\xC5\x82\xCD \x82\xDC\x82\xB8.fal\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x92T\x82\xB5, \x82\xC8\x82\xAF\x82\xEA\x82\xCE.ipr\xCC\xA7\xB2\xD9\x82\xF0\x92T\x82\xB5, \x82\xBB\x82\xEA\x82\xC5\n"
    // なけば, 640*400の画像として扱います
    "\x82\xC8\x82\xAF\x82\xCE, 640*400\x82\xCC\x89\xE6\x91\x9C\x82\xC6\x82\xB5\x82\xC4\x88\xB5\x82\xA2\x82\xDC\x82\xB7\n"
    "\n";

// ---- Companion decoder command ----
// Decoder: what makes a PIC file unreadable
// PICヘッダが途中で終わっています\n
inline constexpr char kPicShortHeader[] = "PIC\x83w\x83" "b\x83_\x82\xAA\x93r\x92\x86\x82\xC5\x8FI\x82\xED\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";
// ファイルの先頭(ID)が'PIC'でない\n
inline constexpr char kPicBadId[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x90\xE6\x93\xAA(ID)\x82\xAA'PIC'\x82\xC5\x82\xC8\x82\xA2\n";
// コメントの終わり(1A)がありません\n
inline constexpr char kPicNoCommentEnd[] = "\x83R\x83\x81\x83\x93\x83g\x82\xCC\x8FI\x82\xED\x82\xE8(1A)\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// コメントの後の 00 がありません\n
inline constexpr char kPicNoHeaderZero[] = "\x83R\x83\x81\x83\x93\x83g\x82\xCC\x8C\xE3\x82\xCC 00 \x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// TYPE %d の PIC には対応していません(ﾓｰﾄﾞ=%04X)\n   (low four bits of the mode word, mode word)
inline constexpr char kPicUnknownType[] = "TYPE %d \x82\xCC PIC \x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1(\xD3\xB0\xC4\xDE=%04X)\n";
// %dﾋﾞｯﾄ色の PIC には対応していません\n   (depth)
inline constexpr char kPicUnknownDepth[] = "%d\xCB\xDE\xAF\xC4\x90" "F\x82\xCC PIC \x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\n";
// パレットのビット数がおかしいです(%d)\n   (palette component width)
inline constexpr char kPicBadPalBits[] = "\x83p\x83\x8C\x83" "b\x83g\x82\xCC\x83r\x83" "b\x83g\x90\x94\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2\x82\xC5\x82\xB7(%d)\n";
// パレットが途中で終わっています\n
inline constexpr char kPicShortPalette[] = "\x83p\x83\x8C\x83" "b\x83g\x82\xAA\x93r\x92\x86\x82\xC5\x8FI\x82\xED\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";
// 画像データが途中で終わっています\n
inline constexpr char kPicShortData[] = "\x89\xE6\x91\x9C\x83" "f\x81[\x83^\x82\xAA\x93r\x92\x86\x82\xC5\x8FI\x82\xED\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";
// 画像データの始まりがおかしいです\n   (the opening length code is not 1)
inline constexpr char kPicBadStart[] = "\x89\xE6\x91\x9C\x83" "f\x81[\x83^\x82\xCC\x8En\x82\xDC\x82\xE8\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2\x82\xC5\x82\xB7\n";
// 長さの符号が長すぎます(%d,%d)\n   (x, y of the run)
inline constexpr char kPicLenTooLong[] = "\x92\xB7\x82\xB3\x82\xCC\x95\x84\x8D\x86\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7(%d,%d)\n";
// 長さ %lu が残りの画素数 %lu を超えています(%d,%d)\n   (run length, pixels left, x, y of the run)
inline constexpr char kPicRunTooLong[] = "\x92\xB7\x82\xB3 %lu \x82\xAA\x8E" "c\x82\xE8\x82\xCC\x89\xE6\x91" "f\x90\x94 %lu \x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%d,%d)\n";
// チェーンが画像の外に出ています(%d,%d)\n   (x, y of the step)
inline constexpr char kPicChainOutside[] = "\x83`\x83" "F\x81[\x83\x93\x82\xAA\x89\xE6\x91\x9C\x82\xCC\x8AO\x82\xC9\x8Fo\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%d,%d)\n";
// チェーンが重なっています(%d,%d)\n   (x, y of the pixel marked twice)
inline constexpr char kPicChainOverlap[] = "\x83`\x83" "F\x81[\x83\x93\x82\xAA\x8F" "d\x82\xC8\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%d,%d)\n";
// チェーン上の画素で新しい色が始まっています(%d,%d)\n   (x, y)
inline constexpr char kPicRunOnChain[] = "\x83`\x83" "F\x81[\x83\x93\x8F\xE3\x82\xCC\x89\xE6\x91" "f\x82\xC5\x90V\x82\xB5\x82\xA2\x90" "F\x82\xAA\x8En\x82\xDC\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%d,%d)\n";
// 最後のバイトの余りのビットが 0 でない\n
inline constexpr char kPicBadPadding[] = "\x8D\xC5\x8C\xE3\x82\xCC\x83o\x83" "C\x83g\x82\xCC\x97]\x82\xE8\x82\xCC\x83r\x83" "b\x83g\x82\xAA 0 \x82\xC5\x82\xC8\x82\xA2\n";
// 最後の 00 バイトがありません\n
inline constexpr char kPicNoEndByte[] = "\x8D\xC5\x8C\xE3\x82\xCC 00 \x83o\x83" "C\x83g\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// 画像が大きすぎます(%d*%d)\n   (width, height)
inline constexpr char kPicTooLarge[] = "\x89\xE6\x91\x9C\x82\xAA\x91\xE5\x82\xAB\x82\xB7\x82\xAC\x82\xDC\x82\xB7(%d*%d)\n";

// The untovix command
// [PIC->BMP] %s -> %s\n   (input, output)
inline constexpr char kUnHead[] = "[PIC->BMP] %s -> %s\n";
//            ｻｲｽﾞ%4d*%-4d %2dﾋﾞｯﾄ色  Type=%02x\n   (width, height, depth, mode word)
inline constexpr char kUnSize[] = "           \xBB\xB2\xBD\xDE%4d*%-4d %2d\xCB\xDE\xAF\xC4\x90" "F  Type=%02x\n";
// %s: %s   (file name, one of the decoder messages above)
inline constexpr char kUnFileError[] = "%s: %s";
// %s が見つかりません\n   (the file argument with its default extension)
inline constexpr char kUnNoMatch[] = "%s \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
// %s のディレクトリを読めません(%s)\n   (the file argument with its default extension, the system's reason)
inline constexpr char kUnListFailed[] = "%s \x82\xCC\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xF0\x93\xC7\x82\xDF\x82\xDC\x82\xB9\x82\xF1(%s)\n";
// オプション指定がおかしい. [ -%s ]\n   (the argument from the option letter on)
inline constexpr char kUnBadOption[] = "\x83I\x83v\x83V\x83\x87\x83\x93\x8Ew\x92\xE8\x82\xAA\x82\xA8\x82\xA9\x82\xB5\x82\xA2. [ -%s ]\n";
// %s を読み込めません\n   (input name)
inline constexpr char kUnReadError[] = "%s \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\n";
// %s に書き込めません\n   (output name)
inline constexpr char kUnWriteError[] = "%s \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\n";
//            (最後の 00 の後に %lu バイトの余分なデータがあります)\n   (byte count)
inline constexpr char kUnExtraBytes[] = "           (\x8D\xC5\x8C\xE3\x82\xCC 00 \x82\xCC\x8C\xE3\x82\xC9 %lu \x83o\x83" "C\x83g\x82\xCC\x97]\x95\xAA\x82\xC8\x83" "f\x81[\x83^\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7)\n";
// [PIC] %s\n   (file name)
inline constexpr char kUnInfoHead[] = "[PIC] %s\n";
//   ｻｲｽﾞ       %d*%d\n   (width, height)
inline constexpr char kUnInfoSize[] = "  \xBB\xB2\xBD\xDE       %d*%d\n";
//   色         %dﾋﾞｯﾄ色\n   (depth)
inline constexpr char kUnInfoDepth[] = "  \x90" "F         %d\xCB\xDE\xAF\xC4\x90" "F\n";
//   TYPE       %d (ﾓｰﾄﾞ語 %04X)\n   (TYPE, mode word)
inline constexpr char kUnInfoType[] = "  TYPE       %d (\xD3\xB0\xC4\xDE\x8C\xEA %04X)\n";
//   ｱｽﾍﾟｸﾄ比   %d:%d\n   (TYPE 15: M, N)
inline constexpr char kUnInfoAspect[] = "  \xB1\xBD\xCD\xDF\xB8\xC4\x94\xE4   %d:%d\n";
//   ｱｽﾍﾟｸﾄ比   ﾀｸﾞ %s\n   (TYPE 0: /MY, /XSS or /XSN)
inline constexpr char kUnInfoAspectTag[] = "  \xB1\xBD\xCD\xDF\xB8\xC4\x94\xE4   \xC0\xB8\xDE %s\n";
//   ｱｽﾍﾟｸﾄ比   指定なし\n
inline constexpr char kUnInfoNoAspect[] = "  \xB1\xBD\xCD\xDF\xB8\xC4\x94\xE4   \x8Ew\x92\xE8\x82\xC8\x82\xB5\n";
//   表示位置   (%d,%d)\n   (x, y)
inline constexpr char kUnInfoPos[] = "  \x95\\\x8E\xA6\x88\xCA\x92u   (%d,%d)\n";
//   表示位置   指定なし\n
inline constexpr char kUnInfoNoPos[] = "  \x95\\\x8E\xA6\x88\xCA\x92u   \x8Ew\x92\xE8\x82\xC8\x82\xB5\n";
//   ﾊﾟﾚｯﾄ      %d色 (16ﾋﾞｯﾄ語, 各成分5ﾋﾞｯﾄ)\n   (entries)
inline constexpr char kUnInfoPalette0[] = "  \xCA\xDF\xDA\xAF\xC4      %d\x90" "F (16\xCB\xDE\xAF\xC4\x8C\xEA, \x8A" "e\x90\xAC\x95\xAA" "5\xCB\xDE\xAF\xC4)\n";
//   ﾊﾟﾚｯﾄ      %d色 (各成分%dﾋﾞｯﾄ)\n   (entries, component width)
inline constexpr char kUnInfoPalette15[] = "  \xCA\xDF\xDA\xAF\xC4      %d\x90" "F (\x8A" "e\x90\xAC\x95\xAA%d\xCB\xDE\xAF\xC4)\n";
//   ﾀｸﾞ        %s\n   (the tags, e.g. /MM /XY /XSS /:)
inline constexpr char kUnInfoTags[] = "  \xC0\xB8\xDE        %s\n";
//   ﾀｸﾞ        なし\n
inline constexpr char kUnInfoNoTags[] = "  \xC0\xB8\xDE        \x82\xC8\x82\xB5\n";
//   不明なﾀｸﾞ  %s\n   (the unknown tags as stored)
inline constexpr char kUnInfoUnknownTags[] = "  \x95s\x96\xBE\x82\xC8\xC0\xB8\xDE  %s\n";
//   作者       %s\n   (author)
inline constexpr char kUnInfoAuthor[] = "  \x8D\xEC\x8E\xD2       %s\n";
//   ｺﾒﾝﾄ       %s\n   (comment text)
inline constexpr char kUnInfoComment[] = "  \xBA\xD2\xDD\xC4       %s\n";
// [PIC->PNG] %s -> %s\n   (input, output; -p)
inline constexpr char kUnPngHead[] = "[PIC->PNG] %s -> %s\n";
// PNG 出力には対応していません. [ -%s ]\n   (the option as given: -p in a build without the PNG library)
inline constexpr char kUnNoPng[] = "PNG \x8Fo\x97\xCD\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1. [ -%s ]\n";
// %s を PNG にできません(%s)\n   (output name, the PNG library's reason)
inline constexpr char kUnPngFailed[] = "%s \x82\xF0 PNG \x82\xC9\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1(%s)\n";
// %s は既にあります(-f で置き換えます)\n   (output name: an existing file is kept unless -f)
inline constexpr char kUnExists[] = "%s \x82\xCD\x8A\xF9\x82\xC9\x82\xA0\x82\xE8\x82\xDC\x82\xB7(-f \x82\xC5\x92u\x82\xAB\x8A\xB7\x82\xA6\x82\xDC\x82\xB7)\n";
// 出力ファイル %s は入力ファイルでもあります\n   (output name: a file another argument or match reads; even with -f)
inline constexpr char kUnAlsoInput[] = "\x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B %s \x82\xCD\x93\xFC\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xC5\x82\xE0\x82\xA0\x82\xE8\x82\xDC\x82\xB7\n";
// The usage text of untovix, then the empty line that ends it.
inline constexpr char kUnUsage[] =
    // untovix v0.82   PIC -> BMP 逆コンバータ (Tovix 付属)
    "untovix v0.82   PIC -> BMP \x8Bt\x83R\x83\x93\x83o\x81[\x83^ (Tovix \x95t\x91\xAE)\n"
    // usage: untovix [-opts] file(s)
    "usage: untovix [-opts] file(s)\n"
    //  -i        BMP を作らずに PIC のヘッダ情報を表示
    " -i        BMP \x82\xF0\x8D\xEC\x82\xE7\x82\xB8\x82\xC9 PIC \x82\xCC\x83w\x83" "b\x83_\x8F\xEE\x95\xF1\x82\xF0\x95\\\x8E\xA6\n"
    //  -p        BMP のかわりに PNG (NAME.PNG) を作る
    " -p        BMP \x82\xCC\x82\xA9\x82\xED\x82\xE8\x82\xC9 PNG (NAME.PNG) \x82\xF0\x8D\xEC\x82\xE9\n"
    //  -f        出力ファイルが既にあれば置き換える
    " -f        \x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8A\xF9\x82\xC9\x82\xA0\x82\xEA\x82\xCE\x92u\x82\xAB\x8A\xB7\x82\xA6\x82\xE9\n"
    //  --output-dir=<DIR> BMP (PNG) を DIR の中に作る
    " --output-dir=<DIR> BMP (PNG) \x82\xF0 DIR \x82\xCC\x92\x86\x82\xC9\x8D\xEC\x82\xE9\n"
    //
    "\n"
    // ファイル名は複数指定できます. 拡張子を省略すると .PIC
    "\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xCD\x95\xA1\x90\x94\x8Ew\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB7. \x8Ag\x92\xA3\x8Eq\x82\xF0\x8F\xC8\x97\xAA\x82\xB7\x82\xE9\x82\xC6 .PIC\n"
    // NAME.PIC は同じ場所の NAME.BMP (24ﾋﾞｯﾄ色) になります
    "NAME.PIC \x82\xCD\x93\xAF\x82\xB6\x8F\xEA\x8F\x8A\x82\xCC NAME.BMP (24\xCB\xDE\xAF\xC4\x90" "F) \x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7\n"
    // 色の各成分は上位ﾋﾞｯﾄを繰り返して 8ﾋﾞｯﾄに広げます
    "\x90" "F\x82\xCC\x8A" "e\x90\xAC\x95\xAA\x82\xCD\x8F\xE3\x88\xCA\xCB\xDE\xAF\xC4\x82\xF0\x8CJ\x82\xE8\x95\xD4\x82\xB5\x82\xC4 8\xCB\xDE\xAF\xC4\x82\xC9\x8DL\x82\xB0\x82\xDC\x82\xB7\n"
    // 16ﾋﾞｯﾄ色の輝度ﾋﾞｯﾄは Gの6ﾋﾞｯﾄ目として使います
    "16\xCB\xDE\xAF\xC4\x90" "F\x82\xCC\x8BP\x93x\xCB\xDE\xAF\xC4\x82\xCD G\x82\xCC" "6\xCB\xDE\xAF\xC4\x96\xDA\x82\xC6\x82\xB5\x82\xC4\x8Eg\x82\xA2\x82\xDC\x82\xB7\n"
    "\n";

// ---- (end of messages) ----

// ---- The language and the encoding they are written in ----

// The texts above are the messages in Japanese. Where the user's language
// has a catalogue (po/ in the source tree; the program's start binds it, see
// platform::TakeLocaleMessages), Print and its kin write a text's
// translation instead: each catalogue entry's msgid is the UTF-8 form of one
// text above, its msgstr the same message in that language. Texts of ASCII
// alone (names and numbers, traces) are never looked up.
inline constexpr const char* kMessageDomain = "tovix";

// The Japanese texts are Shift-JIS, and so is what Print and its kin write,
// unless UTF-8 has been chosen (the program's start does that in a UTF-8
// locale). Then each format is written in its UTF-8 form; the arguments are
// written as they are, so a file name keeps its bytes whatever they are.
void SetMessagesUtf8(bool utf8);
bool MessagesUtf8();

// Room for the UTF-8 form of any text above, its terminator included.
inline constexpr std::size_t kLocaleTextCap = 4096;

// Writes the UTF-8 form of the Shift-JIS text sjis (up to its terminator)
// to out, which holds cap bytes, terminates it and returns its length.
// ASCII stays as it is, half-width katakana become U+FF61..U+FF9F and the
// double-byte characters of the texts above become theirs; any other byte
// or pair becomes U+FFFD. A text that does not fit is cut before a character.
std::size_t SjisToUtf8(const char* sjis, char* out, std::size_t cap);

// A text from above that is printed as an argument (Print("%s", kUsage)) as
// the user reads it: its translation, or in the encoding messages are
// written in sjisMessage itself or its UTF-8 form, in a buffer that the next
// InLocale call of the thread reuses (so one of them per Print).
const char* InLocale(const char* sjisMessage);

// A message with its numbers in place, as the user reads it (as InLocale):
// each conversion of the format (%d, %u, %x, %X, %o with their flags, width
// and length, which the number's own width replaces) takes the next of the
// numbers, %s the detail. Empty for a message of no format.
std::string FormatMessage(const Message& message);

// Where messages go: standard output, unless the front end has sent them to
// standard error (standard output carries the PIC: tovix -o-) or a test has
// redirected them. Setting a stream forgets an open counter line.
std::FILE* MsgOut();
void SetMsgOut(std::FILE* out);

// printf to MsgOut().
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vprintf to MsgOut(), for routines that hand on their own arguments.
void VPrint(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// The file that messages are about while the object lives: the input being
// converted. Its name leads every PrintAbout; the name must outlive the
// object. When it goes, the counter line is ended and the file before it
// (usually none) is current again. The file, and whether its counter line is
// open, belong to the thread that prints.
class MessageSubject {
 public:
  explicit MessageSubject(const char* name);
  ~MessageSubject();
  MessageSubject(const MessageSubject&) = delete;
  MessageSubject& operator=(const MessageSubject&) = delete;

 private:
  const char* previous_;
};

// A message about the current file, on a line of its own: an open counter
// line is ended, then kFileLead with the file's name (when one is current),
// then the text.
void PrintAbout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's words for an errno value, as the C library gives them in
// the user's language (LC_MESSAGES) and in the encoding messages are
// written in (platform::TakeLocaleMessages).
std::string SystemReason(int err);

// Print and PrintAbout with the system's reason for err added to the
// message: "TEXT: REASON" and then the message's own line break; the
// message alone where err is 0 (no reason known).
void PrintWhy(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintAboutWhy(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The row counter (kProgress) for row y. Its line stays open until
// EndCounterLine or the next PrintAbout.
void PrintProgress(int y);

// Ends the counter line with a line break, when one is open.
void EndCounterLine();

// Flushes MsgOut(). False when any message could not be written (standard
// output on a full disk, a closed pipe).
bool FlushMessages();

// ---- Messages of a file converted beside others ----

// The messages of one conversion, kept in the order printed, for a run that
// converts several files at once: the thread that converts the file prints
// into it (MessagesInto), and the main thread writes them out (PrintBytes)
// in the order of the files, while they are printed or once they all are.
// One thread writes into it and one reads it at a time.
class MessageBuffer {
 public:
  MessageBuffer() = default;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  void Append(std::string_view bytes);
  // Marks the end of what is there as the end of what may be written out
  // before the conversion is over (HoldMessagesFromHere); the first mark stays.
  void Hold();
  // Appends to out the bytes from offset from on: all of them, or with
  // uptoHold those before the mark. Returns the offset reached.
  std::size_t CopyFrom(std::size_t from, std::string& out, bool uptoHold) const;
  // Empties the buffer and its mark, for a new conversion of the file.
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  std::size_t held_ = std::string::npos;
};

// While the object lives, whatever this thread prints (Print, PrintAbout,
// the counter) goes into buffer instead of MsgOut().
class MessagesInto {
 public:
  explicit MessagesInto(MessageBuffer& buffer);
  ~MessagesInto();
  MessagesInto(const MessagesInto&) = delete;
  MessagesInto& operator=(const MessagesInto&) = delete;

 private:
  MessageBuffer* previous_;
};

// The messages this thread prints from here on may differ from what the file
// gives when converted alone (memory, descriptors or room on disk ran short
// while other files were being converted): where they go into a buffer, the
// buffer holds them back (MessageBuffer::Hold). Nothing otherwise.
void HoldMessagesFromHere();

// Writes bytes printed before (a MessageBuffer's) to MsgOut() as they are.
void PrintBytes(std::string_view bytes);

}  // namespace tovix

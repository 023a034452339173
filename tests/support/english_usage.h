// The usage texts of both programs in English, as an English locale shows
// them: the tests of the catalogue and of whole runs compare them.
#pragma once

namespace tovix::test {

// The adjacent literals join into one string, in which every line carries its own "\n" and the
// last one leaves a blank line at the end. Spacing and line breaks count in a comparison, so a
// change to the program's English usage has to be repeated here character for character. Being
// inline, the array can be included by several test sources and still be one object.
inline constexpr char kEnglishUsage[] =
    "Tovix v0.82   uncompressed BMP,RGB,Q0 -> PIC converter\n"
    "usage: Tovix [.FMT] [-opts] file(s)\n"
    " .FMT      format of the input images .bmp .q0 .rgb .djp .pmt .png\n"
    " -o<FILE>  write the output to FILE (one file only)\n"
    " -0        make a TYPE 0 (A)PIC (4,8,15,16-bit colour)\n"
    " -e        make a TYPE 15 extended PIC\n"
    " -c<N>     take 24-bit colour input as N-bit colour. N=15,16,24 only\n"
    " -a<M:N>   take the input's aspect ratio (across:down) as M:N. M,N <= 255\n"
    " -pb<N>    bits of each palette component in TYPE 15. N=1-8. 8 if not given\n"
    " -d[-]     copy the input file's date too. -d- copies no date\n"
    " -j<N>     files converted at once. The number of CPUs if not given\n"
    " --output-dir=<DIR> write the output files into DIR\n"
    "\n"
    "Several file names may be given (without -o)\n"
    "The PICs made are TYPE 0 (apic) or TYPE 15 (extended pic) (TYPE 0 by default)\n"
    "TYPE 0 makes PICs of 4,8,15,16-bit colour.\n"
    "TYPE 15 makes PICs of 8,15,16,24-bit colour (not 16 or 4096 colours)\n"
    "15-bit colour simply drops the low 3 bits of each of G, R and B of 24-bit colour.\n"
    "16-bit colour is as 15-bit, with the 6th bit of G from the top as intensity bit.\n"
    "For rgb,q0 input a .fal file is looked for first, then an .ipr file, and\n"
    "failing those the image is taken as 640*400\n"
    "\n";

// Built in the same way as kEnglishUsage, with the blank line at the end as well. The version
// number stands in the first line of both texts, so a new version means changing both. The array's
// size includes the terminating null character, which matters to code that takes sizeof instead of
// converting it to a string.
inline constexpr char kEnglishUntovixUsage[] =
    "untovix v0.82   PIC -> BMP reverse converter (comes with Tovix)\n"
    "usage: untovix [-opts] file(s)\n"
    " -i        show the PIC's header instead of making a BMP\n"
    " -p        make a PNG (NAME.PNG) instead of the BMP\n"
    " -f        replace an output file that is there already\n"
    " --output-dir=<DIR> make the BMP (PNG) in DIR\n"
    "\n"
    "Several file names may be given. Without an extension, .PIC\n"
    "NAME.PIC becomes NAME.BMP (24-bit colour) in the same place\n"
    "Each colour component is widened to 8 bits by repeating its top bits\n"
    "The intensity bit of 16-bit colour is used as the 6th bit of G\n"
    "\n";

}  // namespace tovix::test

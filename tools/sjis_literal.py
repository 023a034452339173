#!/usr/bin/env python3
"""Prints a C++ string literal holding the Shift-JIS (CP932) bytes of a UTF-8 text.

Usage: tools/sjis_literal.py 'メモリがたりません\\n'
Escapes such as \\n, \\r and \\t in the argument are understood. Every byte
outside printable ASCII is written as a hex escape, and the literal is split
where a hex digit follows an escape, so that the escape cannot swallow it.
"""
import sys


def literal(text: str) -> str:
    out, prev_hex = ['"'], False
    for b in text.encode("cp932"):
        c = chr(b)
        if b == 0x0A:
            piece, is_hex = "\\n", False
        elif b == 0x0D:
            piece, is_hex = "\\r", False
        elif b == 0x09:
            piece, is_hex = "\\t", False
        elif c == '"' or c == "\\":
            piece, is_hex = "\\" + c, False
        elif 0x20 <= b < 0x7F:
            piece, is_hex = c, False
            if prev_hex and c in "0123456789abcdefABCDEF":
                piece = '" "' + c
        else:
            piece, is_hex = "\\x%02X" % b, True
        out.append(piece)
        prev_hex = is_hex
    out.append('"')
    return "".join(out)


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(literal(arg.encode().decode("unicode_escape").encode("latin-1").decode("utf-8")))

// Text from outside (a server's reply or error, a file, a setting) made safe to show on a terminal
// or to write into a log, as hiredis' sdscatrepr does: nothing in it can move the cursor, change
// the terminal's state, end a log line or turn the text around. Every control character becomes
// an escape: C0 and DEL, and C1 whether it stands as a byte of its own (0x9B, the one-byte CSI)
// or as a character in UTF-8 (C2 9B); so do the bidirectional embeddings, overrides and isolates
// (U+202A-202E, U+2066-2069). Every other byte stays as it is, so UTF-8 and Latin-1 text reads
// as before. One pass over the text.
#pragma once
#include <string>
#include <string_view>

namespace orvel {

enum class TEscapeStyle {
    Line,    // a line for the terminal: a tab stays a tab; \xNN for a byte, \uNNNN for a character
    Quoted,  // a field between double quotes: also \\ and \", and \r \n \t by their names
};

std::string EscapeText(std::string_view text, TEscapeStyle style);

// The form EscapeText gives the bytes at p, whose first is 0x80 or above: a UTF-8 character as it
// is, or \uNNNN when it is hidden (C1, the bidirectional controls); a byte that begins no
// character as it is, or \xNN when it is a C1 byte. Writes it at o (at most four bytes for each
// byte taken, o moved past them) and returns how many bytes of [p, end) it took. Text that comes
// in pieces passes final false: then 0 means that [p, end) is the beginning of a character whose
// rest is still to come, and nothing is written.
size_t EscapeHigh(const char* p, const char* end, bool final, char*& o);

}  // namespace orvel

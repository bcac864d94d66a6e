// Encoding of access and verify codes and context names: a substitution between two rows of
// the substitution table shared with the server; the row numbers travel as the first and the
// last character.
//
// The table is a key shared with the server, so it is a setting: the local machine's
// Software\Orvel\Broker value "CipherPadFile" may name a text file of exactly 20 lines, each
// a row of 94 characters (every printable character from space to tilde except "^", once).
// Without that value the built-in table is used. A file that cannot be read or breaks these
// rules raises an Exception naming the file and the fault; there is no silent fallback.
#pragma once
#include "Secret.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {

using TCipherPad = std::vector<std::string>;

constexpr int CipherPadRows = 20;
constexpr int CipherPadRowLength = 94;

// The table in force (the setting's file, or the built-in table).
TCipherPad CipherPad();
// The built-in table.
const TCipherPad& DefaultCipherPad();
// Reads and checks a table file; throws Exception with the file name and the fault. A file
// larger than kCipherPadFileMaxSize bytes is refused unread.
constexpr size_t kCipherPadFileMaxSize = 16384;
TCipherPad LoadCipherPadFile(const std::string& path);
// Checks the text of a table file (lines end in LF or CR LF; a last line break is no line);
// name is the file's name for the messages.
TCipherPad ParseCipherPad(const std::string& text, const std::string& name);

// The encoded form of NormalText: two characters longer.
std::string Encrypt(const std::string& normalText);
std::string Encrypt(const std::string& normalText, const TCipherPad& pad);
// The same for codes: the encoded form is built in a holder of its own, with no copy on the way.
TSecret Encrypt(const TSecret& normalText);
TSecret Encrypt(const TSecret& normalText, const TCipherPad& pad);
// The reversal that the server does (used by the simulated server and by checks).
std::string Decrypt(const std::string& encoded);
std::string Decrypt(const std::string& encoded, const TCipherPad& pad);

}  // namespace orvel

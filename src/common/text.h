// Text helpers every subsystem shares. All texts are 8-bit and pass through byte
// for byte; nothing here depends on a code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pgdynip {

/// True for the characters that trimming removes: codes 0 to 32.
inline bool isBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

/// The text without its leading and trailing characters with codes 0 to 32.
std::string trimmed(std::string_view text);

/// trimmed, as a view of the same text.
std::string_view trimmedView(std::string_view text);

/// True when nothing is left of the text after trimming.
bool isBlank(std::string_view text);

/// Splits at CR LF, lone LF and lone CR. A terminator at the very end starts no
/// further line; an empty text has no lines; NUL bytes are ordinary characters.
std::vector<std::string> splitLines(std::string_view text);

/// splitLines, as views of the text: no line is copied.
std::vector<std::string_view> splitLineViews(std::string_view text);

/// The words of a line: the runs between blanks (isBlankChar), as views.
std::vector<std::string_view> blankSeparatedWords(std::string_view text);

/// Every line followed by lineEnd, the last one included.
std::string joinLines(const std::vector<std::string>& lines, std::string_view lineEnd);

/// True for exactly four decimal numbers from 0 to 255 separated by single dots,
/// nothing before, between or after them. A number with a leading zero ("010") is
/// refused: the server may read it as octal and admit another network.
bool isDottedIPv4(std::string_view text);

/// True for a text that the platform's resolver reads as a numeric address
/// although it may be no dotted IPv4 address: up to its first blank, labels
/// separated by dots, each empty, decimal or octal digits, or "0x" and hex digits
/// ("010.1.2.3", "10.1", "2130706433", "0x0a.1.2.3"). A host name never has an
/// all-numeric last label, so no name is taken for one.
bool readsAsNumericAddress(std::string_view text);

/// True for a dotted IPv4 address in 127.0.0.0/8 (loopback) or 0.0.0.0/8
/// (unspecified): no client gets a rule for one.
bool isLoopbackOrUnspecified(std::string_view dotted);

/// True when what occurs in the text.
inline bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

/// The text with its first occurrence of what removed (unchanged when absent).
std::string withoutFirst(std::string_view text, std::string_view what);

/// The text with every occurrence of the character removed.
std::string withoutAll(std::string_view text, char what);

/// The text with A to Z lower-cased and every other byte unchanged.
std::string asciiLower(std::string_view text);

/// The text with each control character (codes 0 to 31 and 127) written as
/// "\x" and two lower-case hex digits ("\x0a" for a line feed); every other byte,
/// those from 128 on included, unchanged. For texts from the table or the
/// resolver that go into a console line, which they must not break or forge.
std::string escapedControls(std::string_view text);

/// The text parsed as a signed 32-bit decimal number (an optional sign, then
/// digits only); 0 when it is not one or does not fit.
int toInt32OrZero(std::string_view text);

}  // namespace pgdynip

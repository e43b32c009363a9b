#pragma once
// Title text as the styles handle it: length-prefixed strings of at most 255
// bytes of UTF-8, cut only between whole characters, and counted, cut and
// indexed in UTF-16 characters as the framework's strings count them.
#include <cstdint>

using TitlePString = unsigned char[256];

// The C string (null: empty) as a length-prefixed string; a text longer than
// 255 bytes is cut before the first character that would not fit whole.
void TitlePStringFromC(unsigned char* out, const char* text);
// The first count bytes of text, cut the same way.
void TitlePStringFromBytes(unsigned char* out, const char* text, std::size_t count);
void TitlePStringCopy(unsigned char* out, const unsigned char* in);
// UTF-16 characters of the string's UTF-8 text.
int TitleCharCount(const unsigned char* text);
int TitleCharCount(const char* text);
// The first count UTF-16 characters (a character that takes two units
// counts as two and is kept only whole).
void TitlePStringPrefix(unsigned char* out, const unsigned char* in, int count);
// Character index (in UTF-16 characters) alone.
void TitlePStringCharAt(unsigned char* out, const unsigned char* in, int index);
// Replaces the last character by the one-character C string.
void TitlePStringReplaceLast(unsigned char* text, const char* with);
// Appends the C string, as much of it as fits whole.
void TitlePStringAppend(unsigned char* text, const char* with);
inline bool TitlePStringEmpty(const unsigned char* text) { return text[0] == 0; }

// A small RTF reader for the texts of packaged message files. Those files are
// written by a word processor and use a modest subset of RTF; we turn that
// subset into Qt rich text (an HTML subset) and a plain-text version. Text
// that is not RTF, or RTF that does not parse, is shown as plain text.
//
// Understood: groups, \par \line \tab \sect \page, \b \i \ul \ulnone \plain
// \pard \ql \qc \qr \qj, \cfN with \colortbl, \fsN, \'hh (Windows-1252),
// \uN with \ucN (surrogate pairs too), \\ \{ \} \~ \- \_, \binN, and the
// usual typographic words (\emdash, \bullet, \lquote ...). Destinations that
// hold no visible text (\fonttbl, \stylesheet, \info, \pict, \*\... and
// others) are skipped; unknown control words are ignored.
//
// Malformed input never crashes: unbalanced groups, a truncated escape, a
// control word or number that is too long, nesting deeper than
// kRtfMaxDepth or a \bin that runs past the end make the whole text plain.
#pragma once

#include <string>
#include <string_view>

namespace fw {

inline constexpr int kRtfMaxDepth = 200;

struct RichText {
    std::string html;      // Qt rich text, UTF-8
    std::string plain;     // the same text without formatting; \par and \line give '\n'
    bool fromRtf = false;  // false: the bytes were shown as plain text
};

// Never fails; see above for what becomes plain text.
RichText RtfToRichText(std::string_view bytes);

// Plain text shown as rich text: UTF-8 when the bytes are valid UTF-8, else
// Windows-1252; zero bytes dropped, line breaks kept, markup escaped.
RichText PlainToRichText(std::string_view bytes);

// True when the bytes begin (after blanks) with the "{\rtf" control word.
bool LooksLikeRtf(std::string_view bytes);

}  // namespace fw

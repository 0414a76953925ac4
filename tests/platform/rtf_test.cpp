// The RTF reader: what message texts look like in the window, and that bad
// input always ends as plain text.
#include "platform/rtf.h"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

// Opening tag shared by every paragraph's HTML, left unclosed so each expectation appends either `
// align="center">` or a plain `>`.
const std::string kP = "<p style=\"margin-top:0px; margin-bottom:0px; white-space:pre-wrap;\"";

// One RTF input with the html and plain text it must turn into; `what` names the sample in failure
// output through SCOPED_TRACE.
struct Sample {
    const char* what;
    std::string rtf;
    std::string html;
    std::string plain;
};

TEST(Rtf, SamplesBecomeRichText) {
    // Header and font table produce no text, so every expected output begins with whatever follows
    // this prefix.
    const std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
    // The plain outputs end in "\n" only where a \par or \line closes them; the "colours" sample
    // has none. Its sizes show \fs counts half points (\fs40 gives 20pt, \fs21 gives 10.5pt). \cf0
    // and the out-of-table \cf9 drop the colour but keep the size, while \plain drops every span.
    const Sample samples[] = {
        {"formatting", head + "\\pard\\qc\\b Bold\\b0  \\i it\\i0  \\ul under\\ulnone  x\\par}",
         kP + " align=\"center\"><span style=\"font-weight:700\">Bold</span> "
              "<span style=\"font-style:italic\">it</span> "
              "<span style=\"text-decoration:underline\">under</span> x</p>",
         "Bold it under x\n"},
        {"groups restore the format", head + "a{\\b b{\\i c}d}e\\par}",
         kP + ">a<span style=\"font-weight:700\">b</span>"
              "<span style=\"font-weight:700; font-style:italic\">c</span>"
              "<span style=\"font-weight:700\">d</span>e</p>",
         "abcde\n"},
        {"colours and sizes",
         head + "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue255;}"
                "\\cf1\\fs40 Red\\cf2\\fs21 Blue\\cf0 Auto\\cf9 Nine\\plain Plain}",
         kP + "><span style=\"color:#ff0000; font-size:20pt\">Red</span>"
              "<span style=\"color:#0080ff; font-size:10.5pt\">Blue</span>"
              "<span style=\"font-size:10.5pt\">Auto</span>"
              "<span style=\"font-size:10.5pt\">Nine</span>Plain</p>",
         "RedBlueAutoNinePlain"},
        {"escapes", head + "\\\\ \\{x\\} \\'e9\\'80\\~<&>\"\\-\\tab t\\line l\\par}",
         kP + ">\\ {x} \xC3\xA9\xE2\x82\xAC\xC2\xA0&lt;&amp;&gt;&quot;\tt<br />l</p>",
         "\\ {x} \xC3\xA9\xE2\x82\xAC\xC2\xA0<&>\"\tt\nl\n"},
        {"unicode and its fallback", head + "\\u8364?\\uc2\\u-3913\\'3f\\'3f|\\uc0\\u26085 .}",
         kP + ">\xE2\x82\xAC\xEF\x82\xB7|\xE6\x97\xA5.</p>",
         "\xE2\x82\xAC\xEF\x82\xB7|\xE6\x97\xA5."},
        {"surrogate pair and a lone half", head + "\\u-10179?\\u-8704?\\u-10179?x\\u-8704?}",
         kP + ">\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD</p>",
         "\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"skipped destinations",
         head + "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}{\\*\\generator Riched20;}"
                "{\\*\\unknown{\\b z}}{\\pict\\bin3 }{}ab}Visible\\par}",
         kP + ">Visible</p>", "Visible\n"},
        {"paragraphs, blank ones and alignment reset", head + "\\qc One\\par\\par\\pard Two\\par}",
         kP + " align=\"center\">One</p>" + kP + " align=\"center\"><br /></p>" + kP + ">Two</p>",
         "One\n\nTwo\n"},
        {"line breaks in the file are not text and trailing bytes are ignored",
         "  " + head + "a\r\nb\\\nc" + std::string("}\r\n\0junk}", 9),
         kP + ">ab</p>" + kP + ">c</p>", "ab\nc"},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.what);
        // One call yields the html, the plain text and whether the input was taken as RTF.
        const RichText r = RtfToRichText(s.rtf);
        EXPECT_TRUE(r.fromRtf);
        EXPECT_EQ(r.html, s.html);
        EXPECT_EQ(r.plain, s.plain);
    }
}

// Every case here must fall back whole: not RTF, plain equal to the input byte for byte, and html
// with no styled spans.
TEST(Rtf, MalformedRtfIsShownAsPlainText) {
    // The outer group plus kRtfMaxDepth opened braces is one level past the limit; the closing
    // braces balance it, so depth is the only fault.
    const std::string deep =
        "{\\rtf1 " + std::string(kRtfMaxDepth, '{') + "x" + std::string(kRtfMaxDepth + 1, '}');
    // Unclosed groups, a control word or hex escape cut off at the end, non-hex digits, size
    // parameters beyond the int range either way, a 33-letter control word, and \bin claiming more
    // bytes than remain.
    const std::string cases[] = {
        "{\\rtf1 open group",
        "{\\rtf1 {\\b a}",
        "{\\rtf1 truncated\\",
        "{\\rtf1 half \\'4",
        "{\\rtf1 bad hex \\'zz}",
        "{\\rtf1 \\fs99999999999 huge}",
        "{\\rtf1 \\fs-3000000000 huge}",
        "{\\rtf1 \\" + std::string(33, 'a') + " long word}",
        "{\\rtf1 \\bin500 short}",
        deep,
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c.substr(0, 60));
        const RichText r = RtfToRichText(c);
        EXPECT_FALSE(r.fromRtf);
        EXPECT_EQ(r.plain, c);
        EXPECT_EQ(r.html.find("<span"), std::string::npos);
        // The raw header appears in the html, so failed RTF is shown as text and not dropped.
        EXPECT_NE(r.html.find("{\\rtf1"), std::string::npos);
    }
    // Just inside the limits it is still RTF.
    const std::string deepest =
        "{\\rtf1 " + std::string(kRtfMaxDepth - 1, '{') + "x" + std::string(kRtfMaxDepth, '}');
    // kRtfMaxDepth levels in all, the outer group included, is the deepest input still accepted.
    EXPECT_TRUE(RtfToRichText(deepest).fromRtf);
    EXPECT_EQ(RtfToRichText(deepest).plain, "x");
    // 2147483647 still fits as a parameter and a 32-letter control word is still accepted, so the
    // failures above begin exactly one step further.
    EXPECT_EQ(RtfToRichText("{\\rtf1\\fs2147483647 \\" + std::string(32, 'a') + " y}").plain, "y");
}

// Text that is not RTF is HTML-escaped and split on "\r\n" or "\n", one paragraph per line, with
// <br /> for an empty line. A final newline adds no empty paragraph, a trailing NUL is cut off,
// and bytes that are not UTF-8 come out converted. Empty input gives empty html, and a header that
// only resembles RTF stays text.
TEST(Rtf, PlainTextIsEscapedAndKeepsItsLines) {
    struct Case {
        std::string in, html, plain;
    } cases[] = {
        {"Hello <b>&\r\n\r\nsecond\n",
         kP + ">Hello &lt;b&gt;&amp;</p>" + kP + "><br /></p>" + kP + ">second</p>",
         "Hello <b>&\n\nsecond\n"},
        {std::string("caf\xC3\xA9\0", 6), kP + ">caf\xC3\xA9</p>", "caf\xC3\xA9"},
        {"caf\xE9 \x80", kP + ">caf\xC3\xA9 \xE2\x82\xAC</p>", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"", "", ""},
        {"{\\rtfx} is not quite", kP + ">{\\rtfx} is not quite</p>", "{\\rtfx} is not quite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const RichText r = RtfToRichText(c.in);
        EXPECT_FALSE(r.fromRtf);
        EXPECT_EQ(r.html, c.html);
        EXPECT_EQ(r.plain, c.plain);
    }
}

// A text cut short anywhere (a message entry whose text length is too small)
// never reads past its end and is never taken for complete RTF.
TEST(Rtf, EveryCutOfADocumentIsSafe) {
    const std::string doc =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
        "\\uc1\\pard\\qc\\cf1\\b\\fs28 Caf\\'e9 \\u8364? {\\i x}\\par\\bin2 ab}";
    // Unless the whole document is accepted, the failures of its cuts would prove nothing.
    ASSERT_TRUE(RtfToRichText(doc).fromRtf);
    // n stops one short of the full size, so every proper prefix, the empty one included, must be
    // rejected.
    for (size_t n = 0; n < doc.size(); ++n) {
        const std::string cut = doc.substr(0, n);
        const RichText r = RtfToRichText(cut);
        EXPECT_FALSE(r.fromRtf) << n;
        EXPECT_EQ(r.plain, cut) << n;
    }
}

}  // namespace
}  // namespace fw

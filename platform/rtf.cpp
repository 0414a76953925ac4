/*
 * Turns a document's bytes into two renderings: plain UTF-8 text and paragraph HTML for a
 * rich-text label. Input that starts like RTF is parsed in one pass by Reader. Reader keeps a
 * stack of group states, collects formatted runs into paragraphs and reads the colour table, then
 * builds HTML from those paragraphs in result(). If the input does not look like RTF, or the parse
 * fails anywhere, everything goes through PlainToRichText instead. That path decodes UTF-8, or
 * Windows-1252 when the UTF-8 is invalid, and writes one paragraph per line.
 */
#include "platform/rtf.h"

#include <cstdint>
#include <vector>

namespace fw {

namespace {

// A control word longer than this, or a parameter with more digits than kMaxNumberDigits, fails
// the parse, so the input is then shown as plain text.
constexpr size_t kMaxWordLength = 32;
constexpr size_t kMaxNumberDigits = 10;
// \fs counts half points, so \fs1 becomes 2 and \fs500 becomes 288.
constexpr int32_t kMinHalfPoints = 2;    // 1 pt
constexpr int32_t kMaxHalfPoints = 288;  // 144 pt: nothing larger fits a 500 x 300 window
constexpr int32_t kMaxUnicodeSkip = 16;
constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80-0x9F of Windows-1252; the rest of the high half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char32_t FromCp1252(uint8_t b) {
    // Bytes below 0x80 and from 0xA0 upward map to the code point with the same number.
    if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
    return b;
}

bool Visible(char32_t cp) {
    // Keeps tab and newline. Other control characters below 0x20, and 0x7F, are dropped. Every
    // other code point is kept.
    if (cp == '\t' || cp == '\n') return true;
    if (cp < 0x20 || cp == 0x7F) return false;
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values above 0x10FFFF become the replacement character. For example, 0xE9 is
    // written as the two bytes 0xC3 0xA9.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8 into code points; false at the first invalid sequence.
bool DecodeUtf8(std::string_view s, std::vector<char32_t>& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        size_t extra;
        char32_t cp;
        if (b < 0x80) {
            extra = 0;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Fails before reading past the end when a sequence is cut short.
        if (extra > s.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800 for a three-byte
        // sequence. It also rejects code points above 0x10FFFF and encoded surrogates.
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += extra + 1;
    }
    return true;
}

void AppendEscaped(std::string& html, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\n':
                // A '\n' inside a run comes from \line, so it stays a break within the paragraph
                // rather than starting a new one.
                html += "<br />";
                break;
            default:
                html += c;
        }
    }
}

// The tag is left open so OpenParagraph can add an align attribute before the '>'.
const char* const kParagraphStyle =
    "<p style=\"margin-top:0px; margin-bottom:0px; white-space:pre-wrap;\"";

enum class Align { Left, Center, Right, Justify };

void OpenParagraph(std::string& html, Align align) {
    html += kParagraphStyle;
    switch (align) {
        case Align::Left:
            break;
        case Align::Center:
            html += " align=\"center\"";
            break;
        case Align::Right:
            html += " align=\"right\"";
            break;
        case Align::Justify:
            html += " align=\"justify\"";
            break;
    }
    html += '>';
}

struct Color {
    uint8_t r = 0, g = 0, b = 0;
    bool automatic = true;  // the ";" entry: the default text colour
};

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int32_t color = 0;       // index into the colour table
    int32_t halfPoints = 0;  // 0: the default size
    bool operator==(const CharFormat&) const = default;
};

// Text is shown. Skip ignores all words and text until its group closes. ColorTable collects \red,
// \green, \blue and ';' into colour entries.
enum class Dest { Text, Skip, ColorTable };

struct Group {
    CharFormat fmt;
    Align align = Align::Left;
    int32_t uc = 1;
    Dest dest = Dest::Text;
};

// Consecutive characters with equal CharFormat share one run, which becomes one span in the HTML.
struct Run {
    CharFormat fmt;
    std::string text;  // UTF-8; '\n' is a line break
};

struct Paragraph {
    Align align = Align::Left;
    std::vector<Run> runs;
};

// Destinations whose text is never shown.
bool SkippedDestination(std::string_view w) {
    // Only exact matches count. Because child groups copy the destination, everything nested
    // inside such a group is skipped too.
    static const char* const kWords[] = {"fonttbl",      "stylesheet",
                                         "info",         "pict",
                                         "header",       "headerl",
                                         "headerr",      "headerf",
                                         "footer",       "footerl",
                                         "footerr",      "footerf",
                                         "footnote",     "object",
                                         "listtable",    "listoverridetable",
                                         "revtbl",       "rsidtbl",
                                         "generator",    "xmlnstbl",
                                         "themedata",    "colorschememapping",
                                         "latentstyles", "datastore",
                                         "filetbl",      "fldinst",
                                         "private",      "nonshppict",
                                         "pntxta",       "pntxtb",
                                         "bkmkstart",    "bkmkend",
                                         "template",     "userprops",
                                         "xe",           "tc",
                                         "txe",          "pgdsctbl",
                                         "mmathPr"};
    for (const char* k : kWords)
        if (w == k) return true;
    return false;
}

class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}

    // False when the input is not well-formed enough to trust.
    bool parse() {
        while (pos_ < in_.size() && IsBlank(in_[pos_])) ++pos_;
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                // The depth limit bounds the stack; going deeper fails the parse.
                if (stack_.size() >= static_cast<size_t>(kRtfMaxDepth)) return false;
                stack_.push_back(stack_.empty() ? Group{} : stack_.back());
                skip_ = 0;
                ++pos_;
            } else if (c == '}') {
                if (stack_.empty()) return false;
                stack_.pop_back();
                skip_ = 0;
                ++pos_;
                if (stack_.empty()) return true;  // whatever follows the document is not shown
            } else if (stack_.empty()) {
                // Anything before the first '{' means the input is not RTF.
                return false;
            } else if (c == '\\') {
                if (!escape()) return false;
            } else {
                ++pos_;
                // Raw line breaks in the source are layout of the file, not text; only "\\par" and
                // the like end paragraphs.
                if (c == '\r' || c == '\n') continue;
                if (!consumeSkip()) byte(static_cast<uint8_t>(c));
            }
        }
        return false;  // the outermost group never closed
    }

    RichText result() {
        // An unfinished last paragraph is kept only if it has text.
        if (!current_.runs.empty()) paragraphs_.push_back(std::move(current_));
        RichText r;
        r.fromRtf = true;
        r.plain = std::move(plain_);
        for (const Paragraph& p : paragraphs_) {
            OpenParagraph(r.html, p.align);
            // An empty paragraph gets a line break so it still takes up one line of height.
            if (p.runs.empty()) r.html += "<br />";
            for (const Run& run : p.runs) appendRun(r.html, run);
            r.html += "</p>";
        }
        return r;
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c) {
        if (IsDigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Only valid while the stack is non-empty. parse() makes sure of this by failing on any
    // character or escape before the first '{'.
    Group& group() { return stack_.back(); }

    // Characters that stand in for a \uN just read are dropped, \ucN of them.
    bool consumeSkip() {
        if (skip_ == 0) return false;
        --skip_;
        return true;
    }

    bool escape() {
        ++pos_;  // the backslash
        if (pos_ >= in_.size()) return false;
        const char c = in_[pos_];
        // Letters start a control word; any other character is a one-character control symbol.
        if (IsLetter(c)) return controlWord();
        ++pos_;
        if (c == '\'') {
            // "\\'e9" gives the byte 0xE9, which then goes through the code page. Missing or
            // non-hex digits fail the parse.
            if (in_.size() - pos_ < 2) return false;
            const int hi = HexValue(in_[pos_]), lo = HexValue(in_[pos_ + 1]);
            if (hi < 0 || lo < 0) return false;
            pos_ += 2;
            if (!consumeSkip()) byte(static_cast<uint8_t>(hi * 16 + lo));
            return true;
        }
        if (c == '*') {  // marks a destination we may not know: never text
            // The destination is set on the current group, so whatever follows until its '}' is
            // ignored.
            group().dest = Dest::Skip;
            return true;
        }
        if (consumeSkip()) return true;
        switch (c) {
            case '\\':
            case '{':
            case '}':
                byte(static_cast<uint8_t>(c));
                break;
            case '\r':
            case '\n':
                // A backslash followed by a line break ends the paragraph, as \par does.
                endParagraph();
                break;
            case '~':
                character(0x00A0);
                break;
            case '_':
                character(0x2011);
                break;
            default:
                break;  // \- (optional hyphen) and the rest show nothing
        }
        return true;
    }

    bool controlWord() {
        const size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
        if (pos_ - start > kMaxWordLength) return false;
        const std::string_view word = in_.substr(start, pos_ - start);

        bool hasParam = false;
        int64_t value = 0;
        bool negative = false;
        // A '-' counts as a sign only when a digit follows it.
        if (pos_ + 1 < in_.size() && in_[pos_] == '-' && IsDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        const size_t digits = pos_;
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            // Ten digits always fit in int64. Values outside int32, such as 2147483648, then fail
            // below.
            if (pos_ - digits >= kMaxNumberDigits) return false;
            value = value * 10 + (in_[pos_] - '0');
            ++pos_;
            hasParam = true;
        }
        if (negative) value = -value;
        if (value > INT32_MAX || value < INT32_MIN) return false;
        // One space after a control word is its delimiter and is consumed.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        const auto param = static_cast<int32_t>(value);

        // \bin is handled even during a fallback, so its raw bytes are always jumped over. It
        // counts as one dropped character.
        if (word == "bin") return binary(hasParam ? param : 0);
        if (word == "u" && skip_ == 0) {
            unicode(param);
            return true;
        }
        if (consumeSkip()) return true;
        handleWord(word, hasParam, param);
        return true;
    }

    // \binN: N raw bytes that are not text.
    bool binary(int32_t n) {
        if (n < 0) n = 0;
        // A count that runs past the end of the input fails the parse.
        if (static_cast<size_t>(n) > in_.size() - pos_) return false;
        pos_ += static_cast<size_t>(n);
        consumeSkip();
        return true;
    }

    void unicode(int32_t param) {
        Group& g = group();
        // The fallback count is set even outside Text, so fallbacks inside skipped destinations
        // are dropped as well.
        skip_ = g.uc;
        if (g.dest != Dest::Text) return;
        if (param < -32768 || param > 65535) {
            character(kReplacement);
            return;
        }
        const char32_t unit = static_cast<char32_t>(param < 0 ? param + 65536 : param);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Two high surrogates in a row: the earlier one becomes a replacement character.
            if (high_) character(kReplacement);
            high_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!high_) {
                character(kReplacement);
                return;
            }
            // For example, 0xD800 followed by 0xDC00 gives 0x10000.
            const char32_t cp = 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00);
            high_ = 0;
            character(cp);
            return;
        }
        character(unit);
    }

    void handleWord(std::string_view w, bool hasParam, int32_t param) {
        Group& g = group();
        if (g.dest == Dest::Skip) return;
        if (g.dest == Dest::ColorTable) {
            // Channels are clamped to 0 to 255. Words other than red, green and blue are ignored
            // inside the table.
            const auto channel = static_cast<uint8_t>(param < 0 ? 0 : (param > 255 ? 255 : param));
            uint8_t* slot = w == "red"     ? &pendingColor_.r
                            : w == "green" ? &pendingColor_.g
                            : w == "blue"  ? &pendingColor_.b
                                           : nullptr;
            if (slot) {
                *slot = channel;
                pendingColor_.automatic = false;
            }
            return;
        }
        if (w == "colortbl") {
            g.dest = Dest::ColorTable;
            // A new table replaces any earlier one.
            colors_.clear();
            pendingColor_ = Color{};
            return;
        }
        if (SkippedDestination(w)) {
            g.dest = Dest::Skip;
            return;
        }
        // \b and \b1 turn bold on and \b0 turns it off; the same rule holds for italic and the
        // underline words.
        const bool on = !hasParam || param != 0;
        if (w == "par" || w == "sect" || w == "page" || w == "row") {
            endParagraph();
        } else if (w == "line") {
            character('\n');
        } else if (w == "tab" || w == "cell") {
            character('\t');
        } else if (w == "b") {
            g.fmt.bold = on;
        } else if (w == "i") {
            g.fmt.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulth" ||
                   w == "ulwave" || w == "uldash") {
            g.fmt.underline = on;
        } else if (w == "ulnone") {
            g.fmt.underline = false;
        } else if (w == "plain") {
            // Resets character formatting only; alignment is kept.
            g.fmt = CharFormat{};
        } else if (w == "pard" || w == "ql") {
            // Only alignment is reset here; character formatting stays.
            g.align = Align::Left;
        } else if (w == "qc") {
            g.align = Align::Center;
        } else if (w == "qr") {
            g.align = Align::Right;
        } else if (w == "qj") {
            g.align = Align::Justify;
        } else if (w == "cf") {
            // A colour index is checked against the table only when the HTML is written.
            g.fmt.color = param < 0 ? 0 : param;
        } else if (w == "fs") {
            g.fmt.halfPoints =
                param <= 0
                    ? 0
                    : (param < kMinHalfPoints ? kMinHalfPoints
                                              : (param > kMaxHalfPoints ? kMaxHalfPoints : param));
        } else if (w == "uc") {
            g.uc = param < 0 ? 0 : (param > kMaxUnicodeSkip ? kMaxUnicodeSkip : param);
        } else if (w == "emdash") {
            character(0x2014);
        } else if (w == "endash") {
            character(0x2013);
        } else if (w == "bullet") {
            character(0x2022);
        } else if (w == "lquote") {
            character(0x2018);
        } else if (w == "rquote") {
            character(0x2019);
        } else if (w == "ldblquote") {
            character(0x201C);
        } else if (w == "rdblquote") {
            character(0x201D);
        } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
            character(' ');
        }
    }

    // A text byte in the document's code page.
    void byte(uint8_t b) {
        Group& g = group();
        if (g.dest == Dest::ColorTable) {
            // Each ';' closes one entry. ";\red255\green0\blue0;" gives entry 0 as automatic and
            // entry 1 as pure red.
            if (b == ';') {
                colors_.push_back(pendingColor_);
                pendingColor_ = Color{};
            }
            return;
        }
        character(FromCp1252(b));
    }

    void character(char32_t cp) {
        // Text in skipped destinations and in the colour table is dropped.
        if (group().dest != Dest::Text) return;
        // A pending high surrogate followed by any other character becomes a replacement character
        // first.
        if (high_) {  // a high surrogate without its low half
            high_ = 0;
            character(kReplacement);
        }
        if (!Visible(cp)) return;
        const CharFormat& fmt = group().fmt;
        // A paragraph takes the alignment in force at its last character; endParagraph sets it
        // once more at the break.
        current_.align = group().align;
        // A format change starts a new run, so "\b a\b0 b" gives two runs.
        if (current_.runs.empty() || !(current_.runs.back().fmt == fmt))
            current_.runs.push_back(Run{fmt, {}});
        AppendUtf8(current_.runs.back().text, cp);
        AppendUtf8(plain_, cp);
    }

    void endParagraph() {
        if (group().dest != Dest::Text) return;
        current_.align = group().align;
        paragraphs_.push_back(std::move(current_));
        current_ = Paragraph{};
        plain_ += '\n';
    }

    void appendRun(std::string& html, const Run& run) const {
        std::string style;
        if (run.fmt.bold) style += "font-weight:700; ";
        if (run.fmt.italic) style += "font-style:italic; ";
        if (run.fmt.underline) style += "text-decoration:underline; ";
        // cf0, indexes beyond the table and automatic entries get no colour, so the default text
        // colour applies.
        if (run.fmt.color > 0 && static_cast<size_t>(run.fmt.color) < colors_.size() &&
            !colors_[static_cast<size_t>(run.fmt.color)].automatic) {
            const Color& c = colors_[static_cast<size_t>(run.fmt.color)];
            static const char kHex[] = "0123456789abcdef";
            style += "color:#";
            for (uint8_t v : {c.r, c.g, c.b}) {
                style += kHex[v >> 4];
                style += kHex[v & 15];
            }
            style += "; ";
        }
        if (run.fmt.halfPoints > 0) {
            // Half points become points: 21 gives "font-size:10.5pt".
            style += "font-size:" + std::to_string(run.fmt.halfPoints / 2);
            if (run.fmt.halfPoints % 2) style += ".5";
            style += "pt; ";
        }
        if (style.empty()) {
            AppendEscaped(html, run.text);
            return;
        }
        // The style is non-empty here, so it always ends with "; ".
        style.resize(style.size() - 2);  // the last "; "
        html += "<span style=\"" + style + "\">";
        AppendEscaped(html, run.text);
        html += "</span>";
    }

    std::string_view in_;
    size_t pos_ = 0;
    std::vector<Group> stack_;
    int32_t skip_ = 0;
    char32_t high_ = 0;
    std::vector<Color> colors_;
    Color pendingColor_;
    std::vector<Paragraph> paragraphs_;
    Paragraph current_;
    std::string plain_;
};

}  // namespace

bool LooksLikeRtf(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    const std::string_view rest = bytes.substr(i);
    // "{\\rtf1" and a bare "{\\rtf" are accepted; "{\\rtfx" is not, because a letter would
    // continue the control word.
    return rest.starts_with("{\\rtf") && (rest.size() == 5 || !Reader::IsLetter(rest[5]));
}

RichText PlainToRichText(std::string_view bytes) {
    std::vector<char32_t> cps;
    // Invalid UTF-8 anywhere makes the whole input be read as Windows-1252, one code point per
    // byte.
    if (!DecodeUtf8(bytes, cps)) {
        cps.clear();
        for (char c : bytes) cps.push_back(FromCp1252(static_cast<uint8_t>(c)));
    }
    RichText r;
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        // Both "\r\n" and a lone '\r' become one '\n'.
        if (cp == '\r') {
            if (i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
            cp = '\n';
        }
        if (Visible(cp)) AppendUtf8(r.plain, cp);
    }
    // One paragraph per line; a final line break opens no empty paragraph.
    std::string_view rest = r.plain;
    // "a\n\nb\n" gives three paragraphs: "a", an empty one with a line break, and "b".
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        OpenParagraph(r.html, Align::Left);
        if (line.empty())
            r.html += "<br />";
        else
            AppendEscaped(r.html, line);
        r.html += "</p>";
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return r;
}

RichText RtfToRichText(std::string_view bytes) {
    // Any parse failure returns the whole input as plain text, markup included; fromRtf is set
    // only when the parse succeeds.
    if (!LooksLikeRtf(bytes)) return PlainToRichText(bytes);
    Reader reader(bytes);
    if (!reader.parse()) return PlainToRichText(bytes);
    return reader.result();
}

}  // namespace fw

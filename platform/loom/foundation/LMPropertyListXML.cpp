// The XML form of property lists. Reading goes through pugixml with entity
// expansion left to this file, so that only the five predefined entities and
// character references are ever expanded; a document that declares entities
// of its own is refused, and nothing outside the given bytes is fetched.

#include "platform/loom/foundation/LMException.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMString.h"

#include <QByteArray>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Turns LMPropertyList trees into XML text and back. PlistXMLWriter walks a tree and appends to
// one string, passing the nesting depth along for indentation. PlistXMLReader lets pugixml build a
// node tree, checks the outer shape of the document and then descends through readValue, which
// picks a parser by element name and is called again by readArray and readDictionary. Leaf parsers
// get their characters from textOf, where references are expanded and UTF-8 is checked. Both
// directions count dates from the same reference day, and trouble in either raises
// LMPropertyListException, with a byte offset when reading.
[[noreturn]] void raisePlistReadError(ptrdiff_t offset, const std::string& problem) {
    LMException::raise(LMPropertyListException, "property list error at byte %td: %s", offset, problem);
}

[[noreturn]] void raisePlistWriteError(const std::string& problem) {
    LMException::raise(LMPropertyListException, "property list cannot be written: %s", problem);
}

// 2001-01-01, the reference date, and the first and last days the XML form
// can write (years 1 to 9999), as days from 1970-01-01.
constexpr std::chrono::sys_days kPlistReferenceDate{std::chrono::year{2001} / 1 / 1};
constexpr std::chrono::sys_days kPlistFirstDay{std::chrono::year{1} / 1 / 1};
constexpr std::chrono::sys_days kPlistLastDay{std::chrono::year{9999} / 12 / 31};

// ---- writing ----

class PlistXMLWriter {
public:
    // Moves the text out, so it is called once, after writeDocument has finished.
    std::string take() { return std::move(mOut); }

    void writeDocument(const LMPropertyList& root) {
        mOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        writeValue(root, 0);
        mOut += "</plist>\n";
    }

private:
    void indent(int depth) { mOut.append(static_cast<size_t>(depth), '\t'); }

    void writeEscaped(const std::string& text) {
        if (!LMString::isValidUTF8(text))
            raisePlistWriteError("a string is not UTF-8");
        // Going byte by byte cannot split a character: the bytes of a multi-byte UTF-8 sequence
        // are all 0x80 or above and match none of the cases. Quotes need no escape because the
        // text goes into element content, not into attributes.
        for (char c : text) {
            switch (c) {
            case '&': mOut += "&amp;"; break;
            case '<': mOut += "&lt;"; break;
            case '>': mOut += "&gt;"; break;
            // A raw carriage return would come back as a line feed.
            case '\r': mOut += "&#13;"; break;
            default:
                // The cast matters where char is signed: without it, bytes from 0x80 up would be
                // negative and be refused as control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                    raisePlistWriteError("a string holds control character " + std::to_string(static_cast<int>(c)) +
                                         ", which XML cannot carry");
                mOut += c;
            }
        }
    }

    // The tag is written without escaping, so it has to be a plain element name; callers pass
    // literals.
    void writeElement(const char* tag, const std::string& text, int depth) {
        indent(depth);
        mOut += '<';
        mOut += tag;
        mOut += '>';
        writeEscaped(text);
        mOut += "</";
        mOut += tag;
        mOut += ">\n";
    }

    void writeValue(const LMPropertyList& value, int depth) {
        switch (value.type()) {
        case LMPropertyList::Type::String: writeElement("string", value.asString(), depth); break;
        case LMPropertyList::Type::Integer:
            // The sign decides which accessor is used, so values from 2^63 up to 2^64 - 1 are
            // written in full and negative ones keep their minus. The conversion to double may
            // round, but it does not change the sign.
            writeElement("integer",
                         value.asReal() >= 0 ? std::to_string(value.asUnsignedInteger()) : std::to_string(value.asInteger()),
                         depth);
            break;
        case LMPropertyList::Type::Real: writeElement("real", realText(value.asReal()), depth); break;
        case LMPropertyList::Type::Boolean:
            indent(depth);
            mOut += value.asBoolean() ? "<true/>\n" : "<false/>\n";
            break;
        case LMPropertyList::Type::Date: writeElement("date", dateText(value.asDate()), depth); break;
        case LMPropertyList::Type::Data: writeData(value.asData(), depth); break;
        case LMPropertyList::Type::Array:
            indent(depth);
            if (value.asArray().empty()) {
                mOut += "<array/>\n";
                break;
            }
            mOut += "<array>\n";
            for (const auto& item : value.asArray())
                writeValue(item, depth + 1);
            indent(depth);
            mOut += "</array>\n";
            break;
        case LMPropertyList::Type::Dictionary:
            indent(depth);
            if (value.asDictionary().empty()) {
                mOut += "<dict/>\n";
                break;
            }
            mOut += "<dict>\n";
            for (const auto& [key, item] : value.asDictionary()) {
                // Key and value are written as siblings at the same depth. Their strict
                // alternation is all that pairs them when readDictionary reads them back.
                writeElement("key", key, depth + 1);
                writeValue(item, depth + 1);
            }
            indent(depth);
            mOut += "</dict>\n";
            break;
        }
    }

    static std::string realText(double v) {
        // These spellings are ones std::from_chars accepts, so readReal can read them back.
        if (std::isnan(v))
            return "nan";
        if (std::isinf(v))
            return v > 0 ? "inf" : "-inf";
        char text[64];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, so 0.1 stays "0.1". It also ignores the locale, which could otherwise put in a
        // decimal comma.
        auto result = std::to_chars(text, text + sizeof text, v);
        return std::string(text, result.ptr);
    }

    static std::string dateText(LMPropertyList::Date date) {
        // The XML form holds whole seconds, so a fraction is dropped towards the earlier second:
        // 1.9 becomes 1 and -0.5 becomes -1.
        double seconds = std::floor(date.secondsSinceReferenceDate);
        // Refuses NaN and infinities along with huge values, since NaN fails the comparison and
        // the test is negated. The cast to int64_t below is defined only for values that fit.
        if (!(std::fabs(seconds) < 1e15))
            raisePlistWriteError("a date is out of range");
        auto total = static_cast<int64_t>(seconds);
        int64_t days = total / 86400;
        int64_t rest = total % 86400;
        // Division rounds towards zero, so a time before the reference date leaves a negative
        // remainder. For -1 second, days is 0 and rest is -1; the correction gives day -1 and
        // second 86399, which is 2000-12-31T23:59:59Z.
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        const int64_t sinceEpoch = days + kPlistReferenceDate.time_since_epoch().count();
        // Checked as a 64-bit count, before the conversion to std::chrono::days, whose own count
        // may be narrower. It also guarantees a year of at most four digits, which readDate needs.
        if (sinceEpoch < kPlistFirstDay.time_since_epoch().count() ||
            sinceEpoch > kPlistLastDay.time_since_epoch().count())
            raisePlistWriteError("a date lies outside the years 1 to 9999");
        const std::chrono::year_month_day civil{std::chrono::sys_days{std::chrono::days{sinceEpoch}}};
        const int year = static_cast<int>(civil.year());
        const unsigned month = static_cast<unsigned>(civil.month());
        const unsigned day = static_cast<unsigned>(civil.day());
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, month, day,
                      static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
        return text;
    }

    // The lines carry the same indentation as the tags around them; readData drops this white
    // space again. Empty data gives an opening and a closing tag with no line between.
    void writeData(const LMPropertyList::Data& bytes, int depth) {
        indent(depth);
        mOut += "<data>\n";
        const QByteArray encoded =
            QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toBase64();
        // 68 digits are 17 whole groups of four, or 51 bytes, a line. A value of 100 bytes encodes
        // to 136 digits and fills exactly two lines; a shorter last line is cut by the min below.
        for (qsizetype i = 0; i < encoded.size(); i += 68) {
            indent(depth);
            mOut.append(encoded.constData() + i, static_cast<size_t>(std::min<qsizetype>(68, encoded.size() - i)));
            mOut += '\n';
        }
        indent(depth);
        mOut += "</data>\n";
    }

    std::string mOut;
};

// ---- reading ----

bool isPlistWhitespace(char c) {
    // Exactly the four characters XML counts as white space, whatever the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The result is a view into the caller's text, so that text has to outlive it. Text of white space
// alone gives an empty view.
std::string_view trimPlistWhitespace(std::string_view text) {
    while (!text.empty() && isPlistWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isPlistWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

void appendUTF8CodePoint(std::string& out, uint32_t cp) {
    FLAppendUTF8(out, static_cast<char32_t>(cp));
}

class PlistXMLReader {
public:
    explicit PlistXMLReader(std::string_view xml) : mXML(xml) {}

    LMPropertyList read() {
        if (mXML.empty())
            raisePlistReadError(0, "the document is empty");
        // Escapes stay raw (this reader expands them); the DOCTYPE is kept
        // so that an internal subset can be refused; text of white space
        // alone is kept, or a string of blanks would come back empty.
        const unsigned options =
            (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_doctype | pugi::parse_ws_pcdata;
        // The encoding is fixed as UTF-8, so pugixml does not guess one from the bytes. pugixml
        // does not itself check that the text is well-formed UTF-8, which is why textOf does.
        pugi::xml_parse_result result = mDocument.load_buffer(mXML.data(), mXML.size(), options, pugi::encoding_utf8);
        if (!result)
            raisePlistReadError(result.offset, result.description());

        pugi::xml_node root;
        for (pugi::xml_node node : mDocument.children()) {
            if (node.type() == pugi::node_doctype) {
                // An internal subset sits between square brackets, so a '[' anywhere in the
                // DOCTYPE is taken as one. A DOCTYPE that just names an external DTD passes, and
                // that DTD is not loaded.
                if (std::string_view(node.value()).find('[') != std::string_view::npos)
                    raisePlistReadError(node.offset_debug(), "the document declares entities of its own");
            } else if (node.type() == pugi::node_element) {
                // pugixml does not insist on a single top-level element, so that rule is kept
                // here.
                if (root)
                    raisePlistReadError(node.offset_debug(), "more than one root element");
                root = node;
            } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                if (!trimPlistWhitespace(node.value()).empty())
                    raisePlistReadError(node.offset_debug(), "text outside the root element");
            }
        }
        if (!root || std::string_view(root.name()) != "plist")
            raisePlistReadError(root ? root.offset_debug() : 0, "the root element is not <plist>");
        // The version attribute may be left out; when it is present, only the exact text "1.0" is
        // accepted.
        pugi::xml_attribute version = root.attribute("version");
        if (version && std::string_view(version.value()) != "1.0")
            raisePlistReadError(root.offset_debug(), std::string("unsupported plist version \"") + version.value() + "\"");
        pugi::xml_node value = onlyValueChild(root);
        return readValue(value, 0);
    }

private:
    pugi::xml_node onlyValueChild(pugi::xml_node parent) {
        pugi::xml_node value;
        for (pugi::xml_node child : parent.children()) {
            if (child.type() == pugi::node_element) {
                if (value)
                    raisePlistReadError(child.offset_debug(), "<plist> holds more than one value");
                value = child;
            } else {
                // Indentation between elements arrives as text nodes, because parse_ws_pcdata
                // keeps them, so white space has to be let through here.
                requireNoText(child);
            }
        }
        if (!value)
            raisePlistReadError(parent.offset_debug(), "<plist> holds no value");
        return value;
    }

    void requireNoText(pugi::xml_node node) {
        if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
            !trimPlistWhitespace(node.value()).empty())
            raisePlistReadError(node.offset_debug(), std::string("unexpected text inside <") + node.parent().name() + ">");
    }

    // The text of a leaf element: character data with its references
    // expanded, CDATA sections as they are; no child elements.
    std::string textOf(pugi::xml_node element) {
        // The text can come in several pieces, for example on both sides of a CDATA section or a
        // dropped comment, and they are joined in document order. Inside CDATA, "&amp;" stays five
        // characters.
        std::string text;
        for (pugi::xml_node child : element.children()) {
            if (child.type() == pugi::node_pcdata)
                appendExpanded(text, child);
            else if (child.type() == pugi::node_cdata)
                text += child.value();
            else if (child.type() == pugi::node_element)
                raisePlistReadError(child.offset_debug(), std::string("<") + element.name() + "> cannot hold elements");
        }
        // Checked on the joined text, after expansion, so every leaf parser and every dictionary
        // key receives valid UTF-8.
        if (!LMString::isValidUTF8(text))
            raisePlistReadError(element.offset_debug(), "text is not UTF-8");
        return text;
    }

    void appendExpanded(std::string& out, pugi::xml_node node) {
        std::string_view raw = node.value();
        // A single pass whose output is not scanned again: "&amp;lt;" gives the four characters
        // "&lt;", not a '<'.
        for (size_t i = 0; i < raw.size();) {
            if (raw[i] != '&') {
                out += raw[i++];
                continue;
            }
            // Takes the nearest semicolon, however far away. In "a & b; c" the name becomes " b",
            // which is refused below as undefined rather than kept as a bare ampersand.
            size_t end = raw.find(';', i);
            if (end == std::string_view::npos)
                raisePlistReadError(node.offset_debug(), "an unterminated entity reference");
            std::string_view name = raw.substr(i + 1, end - i - 1);
            if (name == "amp")
                out += '&';
            else if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "quot")
                out += '"';
            else if (name == "apos")
                out += '\'';
            else if (!name.empty() && name[0] == '#')
                out += characterReference(node, name.substr(1));
            else
                raisePlistReadError(node.offset_debug(), "undefined entity &" + std::string(name.substr(0, 64)) + ";");
            i = end + 1;
        }
    }

    // The digits come without the "&#" and the semicolon: "13" is a carriage return, and "x41" is
    // 0x41, the letter A. Only a lower-case x marks hexadecimal, as XML requires.
    std::string characterReference(pugi::xml_node node, std::string_view digits) {
        int base = 10;
        if (!digits.empty() && digits[0] == 'x') {
            base = 16;
            digits.remove_prefix(1);
        }
        uint32_t cp = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
        // The ranges XML allows: no zero, no control characters but tab, line feed and carriage
        // return, no surrogates, no FFFE or FFFF. This also keeps surrogate halves from reaching
        // the UTF-8 encoder.
        bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        // A value too large for 32 bits comes back as an error, and comparing end refuses trailing
        // characters, as in "12z".
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !allowed)
            raisePlistReadError(node.offset_debug(), "a character reference names no XML character");
        std::string text;
        appendUTF8CodePoint(text, cp);
        return text;
    }

    LMPropertyList readValue(pugi::xml_node element, int depth) {
        std::string_view tag = element.name();
        if (tag == "string")
            return LMPropertyList(textOf(element));
        if (tag == "integer")
            return readInteger(element);
        if (tag == "real")
            return LMPropertyList::real(readReal(element));
        if (tag == "true" || tag == "false") {
            // Going through textOf also refuses child elements, so only white space, comments and
            // the like may stand between the tags.
            if (!trimPlistWhitespace(textOf(element)).empty())
                raisePlistReadError(element.offset_debug(), std::string("<") + element.name() + "> must be empty");
            return LMPropertyList::boolean(tag == "true");
        }
        if (tag == "date")
            return LMPropertyList(readDate(element));
        if (tag == "data")
            return LMPropertyList(readData(element));
        if (tag == "array" || tag == "dict") {
            // The root value is at depth 0, so kMaxDepth containers may be nested inside one
            // another. The limit bounds the recursion through readArray and readDictionary; leaves
            // do not count towards it.
            if (depth >= LMPropertyList::kMaxDepth)
                raisePlistReadError(element.offset_debug(),
                                    "containers nested deeper than " + std::to_string(LMPropertyList::kMaxDepth) + " levels");
            return tag == "array" ? readArray(element, depth) : readDictionary(element, depth);
        }
        raisePlistReadError(element.offset_debug(), "unknown element <" + std::string(tag.substr(0, 64)) + ">");
    }

    LMPropertyList readArray(pugi::xml_node element, int depth) {
        LMPropertyList::Array items;
        for (pugi::xml_node child : element.children()) {
            if (child.type() == pugi::node_element)
                items.push_back(readValue(child, depth + 1));
            else
                requireNoText(child);
        }
        return LMPropertyList(std::move(items));
    }

    LMPropertyList readDictionary(pugi::xml_node element, int depth) {
        LMPropertyList::Dictionary entries;
        // Doubles as the state of the loop: empty means a key element is expected next, set means
        // its value is.
        std::optional<std::string> key;
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element) {
                requireNoText(child);
                continue;
            }
            if (!key) {
                if (std::string_view(child.name()) != "key")
                    raisePlistReadError(child.offset_debug(), "a dictionary value has no <key>");
                key = textOf(child);
                // Refusing duplicates here means the emplace below always inserts and no value is
                // silently dropped.
                if (entries.count(*key))
                    raisePlistReadError(child.offset_debug(), "duplicate key \"" + key->substr(0, 64) + "\"");
                continue;
            }
            if (std::string_view(child.name()) == "key")
                raisePlistReadError(child.offset_debug(), "a <key> without a value");
            // Moving the string out leaves the optional still set, so the reset is needed before
            // the next key can be recognised.
            entries.emplace(std::move(*key), readValue(child, depth + 1));
            key.reset();
        }
        // A key still waiting at the end has no value, as when the dictionary holds an odd number
        // of elements.
        if (key)
            raisePlistReadError(element.offset_debug(), "a <key> without a value");
        return LMPropertyList(std::move(entries));
    }

    // Signed 64-bit integers, and unsigned ones up to 2^64 - 1 as other
    // writers (plistlib, plistutil) store them.
    LMPropertyList readInteger(pugi::xml_node element) {
        std::string text = textOf(element);
        std::string_view digits = trimPlistWhitespace(text);
        bool negative = false;
        // The sign is taken off first because from_chars into an unsigned type accepts neither
        // sign; a second one, as in "+-5", is therefore refused.
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        int base = 10;
        // Hexadecimal is read after an optional sign, so "-0x10" is -16. A bare "0x" does not
        // qualify: it is parsed as decimal, stops at the x and is refused.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        }
        uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            raisePlistReadError(element.offset_debug(), "\"" + text.substr(0, 64) + "\" is not an integer");
        // The limit is 2^63, one more than the largest positive int64_t, so that the lowest value,
        // -9223372036854775808, is still accepted.
        if (negative && magnitude > 9223372036854775808ull)
            raisePlistReadError(element.offset_debug(), "integer " + text.substr(0, 64) + " is out of range");
        // Subtracting in unsigned arithmetic is defined even for 2^63, which could not be negated
        // as an int64_t. For 5 it gives 2^64 - 5, which the cast turns into -5.
        return negative ? LMPropertyList::integer(static_cast<int64_t>(0 - magnitude))
                        : LMPropertyList::unsignedInteger(magnitude);
    }

    double readReal(pugi::xml_node element) {
        std::string text = textOf(element);
        std::string_view digits = trimPlistWhitespace(text);
        // from_chars does not accept a leading plus sign.
        if (!digits.empty() && digits[0] == '+')
            digits.remove_prefix(1);
        double value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number outside the range of double, such as 1e999, is reported as an error and refused
        // instead of turning into infinity.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            raisePlistReadError(element.offset_debug(), "\"" + text.substr(0, 64) + "\" is not a real number");
        return value;
    }

    LMPropertyList::Date readDate(pugi::xml_node element) {
        std::string text = textOf(element);
        std::string_view t = trimPlistWhitespace(text);
        // Reads exactly count digits at a fixed position. from_chars would take a minus sign for
        // an int, so "-1" as a month is stopped by the test on the first character, and "1 " by
        // the comparison of end.
        auto number = [&](size_t at, size_t count, int& out) {
            if (at + count > t.size())
                return false;
            auto [end, error] = std::from_chars(t.data() + at, t.data() + at + count, out);
            return error == std::errc() && end == t.data() + at + count && t[at] != '-' && t[at] != '+';
        };
        int year, month, day, hour, minute, second;
        // The size test comes first so that the fixed positions exist when they are indexed.
        // Twenty characters also limit the year to four digits, the same range the writer can
        // produce.
        bool shaped = t.size() == 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' &&
                      t[19] == 'Z' && number(0, 4, year) && number(5, 2, month) && number(8, 2, day) &&
                      number(11, 2, hour) && number(14, 2, minute) && number(17, 2, second);
        static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Testing shaped first matters, as the numbers may be unset when it is false; likewise the
        // month is checked before it indexes the table. A leap second, written as 60, is refused.
        if (!shaped || year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 ||
            minute > 59 || second > 59)
            raisePlistReadError(element.offset_debug(), "\"" + text.substr(0, 64) + "\" is not a date (YYYY-MM-DDTHH:MM:SSZ)");
        const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                               std::chrono::day{static_cast<unsigned>(day)}};
        // The table lets February have 29 days in any year; this refuses them outside leap years,
        // so 2023-02-29 stops here.
        if (!date.ok())
            raisePlistReadError(element.offset_debug(), "\"" + text.substr(0, 64) + "\" is not a calendar date");
        const int64_t days = (std::chrono::sys_days{date} - kPlistReferenceDate).count();
        // For 2001-01-02T00:00:01Z, days is 1 and the result is 86401. Dates before 2001 have
        // negative days, and the time of day is still added forwards, matching what dateText takes
        // apart.
        double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
        return LMPropertyList::Date{seconds};
    }

    LMPropertyList::Data readData(pugi::xml_node element) {
        // Whitespace may break the text anywhere; padding is optional, but a
        // lone digit after whole groups of four can hold no byte.
        QByteArray digits;
        for (char c : textOf(element)) {
            if (!isPlistWhitespace(c))
                digits.append(c);
        }
        // Counts the '=' characters by comparing sizes. replace changes the array it is called on,
        // hence the copy.
        const qsizetype padding = digits.size() - QByteArray(digits).replace('=', "").size();
        // Without the abort option Qt skips characters that are not base64, and damaged data would
        // decode to something shorter. With it white space would be an error as well, which is why
        // it was removed above.
        const auto decoded = QByteArray::fromBase64Encoding(
            digits, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        // "QUI=" and "QUI" both leave three digits and pass. "QUJDR" leaves five, and the
        // remainder of one digit carries six bits, too few for a byte.
        if ((digits.size() - padding) % 4 == 1 || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
            raisePlistReadError(element.offset_debug(), "<data> is not base64");
        return LMPropertyList::Data(decoded.decoded.begin(), decoded.decoded.end());
    }

    std::string_view mXML;
    // Owns the nodes that the methods above pass around as light handles, so those handles and the
    // names and values read from them last only as long as the reader.
    pugi::xml_document mDocument;
};

} // namespace

std::string LMPropertyList::toXML() const {
    PlistXMLWriter writer;
    writer.writeDocument(*this);
    return writer.take();
}

LMPropertyList LMPropertyList::fromXML(std::string_view xml) {
    // The temporary reader may go at the end of this statement because the result holds strings
    // and bytes of its own, not views into the document.
    return PlistXMLReader(xml).read();
}

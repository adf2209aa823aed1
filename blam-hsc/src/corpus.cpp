/*
 * Turns the JSON text of the script corpus into a ScriptCorpus and answers lookups on the result.
 * Reader moves through the text with one position: token readers check and consume input, object,
 * array and record handle the punctuation, and the methods for the single records pass in lambdas
 * that store each member. When parsing fails, the first error is kept with its byte position and
 * false is passed up to document, which returns the message. script_corpus parses the embedded
 * text once and shares it; the functions after it return codes, pointers or views taken from a
 * corpus.
 */
#include "brundax/hsc/corpus.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace brundax::hsc {

namespace {

// A strict reader for the corpus document. It walks the text once and fills
// the records directly: a member twice in one record, a missing required
// member, a value of the wrong JSON type or a number out of range fails the
// whole document (a DOM parser would silently keep one of two duplicates).
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // On failure the half-filled corpus is dropped, so a caller gets either a complete one or a
    // message. Whitespace may follow the top-level object; any other byte there fails the
    // document.
    Expected<ScriptCorpus, std::string> document() {
        ScriptCorpus c;
        if (!corpus(c)) return unexpected(error_);
        while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
        if (p_ != s_.size()) return unexpected(at("text after the document"));
        return c;
    }

private:
    // Bounds the recursion of skip, the one reader here whose depth follows the input. The known
    // records nest a fixed number of levels.
    static constexpr int kMaxDepth = 64;

    // A view of the caller's text, not a copy, so the text must outlive the Reader. Decoded
    // strings are built separately and do not point into it.
    std::string_view s_;
    // The next unread byte. It moves forward only and never passes s_.size(), which the substr
    // calls rely on: substr throws when its start is past the end.
    std::size_t p_ = 0;
    std::string error_;

    static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    std::string at(std::string_view what) {
        return std::string(what) + " at byte " + std::to_string(p_);
    }
    // Keeps the first message only, since that one names the byte where parsing really stopped.
    // Returning false lets a caller report and leave in one statement.
    bool fail(std::string_view what) {
        if (error_.empty()) error_ = at(what);
        return false;
    }
    void ws() {
        while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
    }
    // Skips whitespace, then looks without consuming. The end of the text reads as NUL, which
    // matches no token, so callers need no end check of their own.
    char peek() {
        ws();
        return p_ < s_.size() ? s_[p_] : '\0';
    }
    // A mismatch sets no error and consumes nothing but whitespace, so this can test for optional
    // punctuation. Use expect where the character is required.
    bool eat(char c) {
        if (peek() != c) return false;
        ++p_;
        return true;
    }
    bool expect(char c) { return eat(c) || fail(std::string("expected '") + c + "'"); }

    // Needs p_ to be on the word's first letter already, as it is after peek. What follows the
    // word is left to the caller: in "truex" the x fails at the next expected comma or bracket.
    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) != word) return fail("malformed literal");
        p_ += word.size();
        return true;
    }

    // --- strings -----------------------------------------------------------

    static void put_utf8(std::string& out, std::uint32_t cp) {
        // The code point must be valid already; string refuses lone surrogates before calling.
        // U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Each digit is shifted into the low four bits, so 00e9 gives 0xE9. The length check comes
    // first so that the loop can index s_ without testing for the end.
    bool hex4(std::uint32_t& v) {
        if (p_ + 4 > s_.size()) return fail("short \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
            else return fail("bad \\u escape");
        }
        return true;
    }

    // One UTF-8 sequence of the raw text, validated.
    bool raw_utf8(std::string& out) {
        auto b = static_cast<unsigned char>(s_[p_]);
        // The leading bits give the length: 110 means two bytes, 1110 three and 11110 four. A
        // continuation byte in first place, such as 0x80, matches none of them, gets length 0 and
        // is refused.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || p_ + len > s_.size()) return fail("invalid UTF-8");
        std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int i = 1; i < len; ++i) {
            auto c = static_cast<unsigned char>(s_[p_ + i]);
            if ((c & 0xC0) != 0x80) return fail("invalid UTF-8");
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point allowed for each length, indexed by len, to catch overlong
        // forms: C0 80 decodes to 0, which is below 0x80. ED A0 80 decodes to 0xD800 and fails as
        // a surrogate.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("invalid UTF-8");
        out.append(s_.substr(p_, len));
        p_ += len;
        return true;
    }

    // Replaces out with the decoded text and leaves p_ just past the closing quote. After a
    // failure out may hold part of the string.
    bool string(std::string& out) {
        if (peek() != '"') return fail("expected a string");
        ++p_;
        out.clear();
        for (;;) {
            if (p_ >= s_.size()) return fail("unterminated string");
            char c = s_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON wants these bytes escaped, so a raw tab or line break is an error. Without the
            // cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would be
            // refused here too.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                if (!raw_utf8(out)) return false;
                continue;
            }
            if (++p_ >= s_.size()) return fail("unterminated string");
            char e = s_[p_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t lo = 0;
                    if (s_.substr(p_, 2) != "\\u") return fail("lone surrogate");
                    p_ += 2;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("lone surrogate");
                }
                put_utf8(out, cp);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
    }

    // --- numbers -----------------------------------------------------------

    // The text of a JSON number at the current position, checked against
    // the grammar.
    bool number_text(std::string_view& out) {
        // Only finds the extent of the number; the callers convert it. Checking the grammar first
        // matters because from_chars for a double would also take words such as inf and nan.
        ws();
        std::size_t b = p_;
        auto digit = [&] { return p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9'; };
        if (p_ < s_.size() && s_[p_] == '-') ++p_;
        if (!digit()) return fail("expected a number");
        // A leading zero stands alone. For 012 this reads 0 and leaves 12, which then fails where
        // a comma or closing bracket is expected.
        if (s_[p_] == '0') ++p_;
        else while (digit()) ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            if (!digit()) return fail("malformed number");
            while (digit()) ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (!digit()) return fail("malformed number");
            while (digit()) ++p_;
        }
        out = s_.substr(b, p_ - b);
        return true;
    }

    bool unsigned_int(std::uint64_t max, std::uint64_t& v) {
        std::string_view t;
        if (!number_text(t)) return false;
        // Goes by spelling, not value: 1.0, 1e3 and -0 are all refused.
        if (t.find_first_not_of("0123456789") != std::string_view::npos)
            return fail("expected a whole number that is not negative");
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // from_chars catches values past 64 bits, and v > max adds the caller's tighter limit.
        // With UINT64_MAX as the limit only the first can fail.
        if (ec != std::errc() || end != t.data() + t.size() || v > max) return fail("number out of range");
        return true;
    }
    bool count(std::uint32_t& v) {
        // Read as 64 bits first, so that 4294967296 is reported as out of range instead of
        // wrapping to 0.
        std::uint64_t w = 0;
        if (!unsigned_int(0xFFFFFFFFu, w)) return false;
        v = std::uint32_t(w);
        return true;
    }
    bool real(float& v) {
        std::string_view t;
        if (!number_text(t)) return false;
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec == std::errc::result_out_of_range) {
            // Too large or too small for a double: an infinity or zero.
            bool neg = t.front() == '-';
            // from_chars leaves d unchanged in this case, so the result is chosen from the text:
            // -1e-400 becomes -0.0 and 1e400 becomes HUGE_VAL.
            auto e = t.find_first_of("eE");
            bool tiny = e != std::string_view::npos && t.substr(e + 1).starts_with('-');
            d = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
        } else if (ec != std::errc() || end != t.data() + t.size()) {
            return fail("malformed number");
        }
        v = static_cast<float>(d);
        return true;
    }
    bool boolean(bool& v) {
        char c = peek();
        // The comma expression stores the value only once the whole word has matched, so v keeps
        // its old value on failure.
        if (c == 't') return literal("true") && (v = true, true);
        if (c == 'f') return literal("false") && (v = false, true);
        return fail("expected true or false");
    }

    // --- generic values (members no record defines) -------------------------

    bool skip(int depth) {
        // Members no record knows must still be well-formed JSON, since they are parsed in full
        // and then thrown away. record starts at depth 1, so a value at level 64 passes and one at
        // level 65 fails.
        if (depth > kMaxDepth) return fail("nested too deeply");
        char c = peek();
        std::string scratch;
        switch (c) {
        case '"': return string(scratch);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '[':
            ++p_;
            if (eat(']')) return true;
            do {
                if (!skip(depth + 1)) return false;
            } while (eat(','));
            return expect(']');
        case '{':
            ++p_;
            if (eat('}')) return true;
            do {
                if (!string(scratch) || !expect(':') || !skip(depth + 1)) return false;
            } while (eat(','));
            return expect('}');
        default: {
            std::string_view t;
            return number_text(t);
        }
        }
    }

    // --- containers --------------------------------------------------------

    // Calls member(key) for each member; member parses the value.
    template <class F>
    bool object(F&& member) {
        // A comma must be followed by another key, so a trailing comma fails in string. The key
        // buffer is reused for the next member, so a callback that keeps the key has to copy it.
        if (!expect('{')) return false;
        if (eat('}')) return true;
        std::string key;
        do {
            if (!string(key) || !expect(':') || !member(key)) return false;
        } while (eat(','));
        return expect('}');
    }
    template <class F>
    bool array(F&& element) {
        // As in object, a comma commits to another element, so a trailing comma makes the element
        // callback fail on the bracket.
        if (!expect('[')) return false;
        if (eat(']')) return true;
        do {
            if (!element()) return false;
        } while (eat(','));
        return expect(']');
    }

    // A record: each known member once, every required one present,
    // unknown members skipped.
    struct Record {
        // Order matters: required names come first, because record checks a prefix of this list,
        // and the callbacks switch on the position. Changing the order means changing those
        // switches too.
        std::vector<std::string_view> names;
        std::vector<bool> seen;
        explicit Record(std::initializer_list<std::string_view> n) : names(n), seen(n.size(), false) {}
        int index(std::string_view key) const {
            auto it = std::find(names.begin(), names.end(), key);
            return it == names.end() ? -1 : int(it - names.begin());
        }
    };
    template <class F>
    bool record(Record& r, std::size_t required, F&& member) {
        bool ok = object([&](const std::string& key) {
            int i = r.index(key);
            // Unknown members are not tracked, so they may repeat; the check for duplicates covers
            // the listed names.
            if (i < 0) return skip(1);
            if (r.seen[i]) return fail("member \"" + key + "\" given twice");
            r.seen[i] = true;
            return member(i);
        });
        if (!ok) return false;
        // Runs after the closing brace, when every member has been seen, and reports the first
        // required name that is absent.
        for (std::size_t i = 0; i < required; ++i)
            if (!r.seen[i]) return fail("missing member \"" + std::string(r.names[i]) + "\"");
        return true;
    }

    // The std::map keeps the names sorted. function_result_type and parameter_type_order depend on
    // that order to settle equal counts.
    bool count_map(std::map<std::string, std::uint32_t>& m) {
        return object([&](const std::string& key) {
            std::uint32_t v = 0;
            if (!count(v)) return false;
            m[key] = v;
            return true;
        });
    }
    bool names(std::vector<std::string>& out) {
        return array([&] {
            std::string v;
            if (!string(v)) return false;
            out.push_back(std::move(v));
            return true;
        });
    }

    bool evidence(QuotedEvidence& e) {
        Record r{"quoted", "bare"};
        return record(r, 2, [&](int i) { return count(i == 0 ? e.quoted : e.bare); });
    }

    bool parameter(ParameterDef& d) {
        // Only the first two members are required. If quoted or quoting is absent, its field keeps
        // the value the ParameterDef started with.
        Record r{"types", "always_present", "quoted", "quoting"};
        return record(r, 2, [&](int i) {
            switch (i) {
            case 0: return count_map(d.types);
            case 1: return boolean(d.always_present);
            case 2:
                // An explicit null leaves d.quoted untouched, the same as leaving the member out.
                if (peek() == 'n') return literal("null");
                {
                    bool q = false;
                    if (!boolean(q)) return false;
                    d.quoted = q;
                }
                return true;
            default: return evidence(d.quoting);
            }
        });
    }

    bool function(FunctionDef& f) {
        Record r{"name", "returns", "min_args", "max_args", "parameters", "call_sites", "scenarios"};
        return record(r, 7, [&](int i) {
            switch (i) {
            case 0: return string(f.name);
            case 1: return count_map(f.returns);
            case 2: return unsigned_int(UINT64_MAX, f.min_args);
            case 3: return unsigned_int(UINT64_MAX, f.max_args);
            case 4:
                return array([&] {
                    // The element is added first and then filled in place. A failure leaves it
                    // incomplete, but the whole document is dropped then.
                    f.parameters.emplace_back();
                    return parameter(f.parameters.back());
                });
            case 5: return count(f.call_sites);
            default: return count(f.scenarios);
            }
        });
    }

    // Takes decimal digits up to 65535, so "65536" and "-1" both fail. It sets no error itself;
    // the caller has to call fail, or document would return an empty message.
    static bool opcode_key(std::string_view key, std::uint16_t& op) {
        if (key.empty() || key.find_first_not_of("0123456789") != std::string_view::npos) return false;
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
        if (ec != std::errc() || end != key.data() + key.size() || v > 0xFFFF) return false;
        op = std::uint16_t(v);
        return true;
    }

    bool corpus(ScriptCorpus& c) {
        Record r{"generator", "build", "derivation", "value_types", "script_types",
                 "quoted_types", "quoted_evidence", "quoted_threshold", "functions"};
        return record(r, 9, [&](int i) {
            switch (i) {
            case 0: return string(c.generator);
            case 1: return string(c.build);
            case 2: return string(c.derivation);
            case 3: return names(c.value_types);
            case 4: return names(c.script_types);
            case 5: {
                std::vector<std::string> q;
                if (!names(q)) return false;
                c.quoted_types.insert(q.begin(), q.end());
                return true;
            }
            case 6:
                return object([&](const std::string& key) {
                    QuotedEvidence e;
                    if (!evidence(e)) return false;
                    c.quoted_evidence[key] = e;
                    return true;
                });
            case 7: return real(c.quoted_threshold);
            default:
                return object([&](const std::string& key) {
                    std::uint16_t op = 0;
                    if (!opcode_key(key, op)) return fail("function key \"" + key + "\" is not an opcode");
                    FunctionDef f;
                    if (!function(f)) return false;
                    c.functions[op] = std::move(f);
                    return true;
                });
            }
        });
    }
};

template <class List>
std::optional<std::uint16_t> position_of(const List& list, std::string_view name) {
    // The index is the code, so the order of the list in the corpus document matters. The first
    // match wins, and stopping after index 65,535 keeps the cast from truncating.
    for (std::size_t i = 0; i < list.size() && i <= 0xFFFF; ++i)
        if (list[i] == name) return std::uint16_t(i);
    return std::nullopt;
}

}  // namespace

Expected<ScriptCorpus, std::string> parse_script_corpus(std::string_view document) {
    return Reader(document).document();
}

const ScriptCorpus* script_corpus() {
    // Filled once; never freed, copied or changed afterwards.
    static const ScriptCorpus* const slot = []() -> const ScriptCorpus* {
        // A failed parse is remembered as well: each later call returns nullptr again, and the
        // message is dropped. Initialization of a local static runs once even when several threads
        // call at the same time.
        auto parsed = parse_script_corpus(embedded_script_corpus_text());
        if (!parsed) return nullptr;
        return new ScriptCorpus(std::move(*parsed));
    }();
    return slot;
}

std::optional<std::pair<std::uint16_t, const FunctionDef*>> find_script_function(const ScriptCorpus& corpus,
                                                                                  std::string_view name) {
    // A linear scan by name, unlike the direct lookup by opcode. The returned pointer refers into
    // the corpus and is valid only as long as that entry is.
    for (const auto& [op, def] : corpus.functions)
        if (def.name == name) return std::pair{op, &def};
    return std::nullopt;
}

const FunctionDef* script_function_by_opcode(const ScriptCorpus& corpus, std::uint16_t opcode) {
    auto it = corpus.functions.find(opcode);
    return it == corpus.functions.end() ? nullptr : &it->second;
}

std::optional<std::uint16_t> script_value_type_code(const ScriptCorpus& corpus, std::string_view name) {
    return position_of(corpus.value_types, name);
}

std::optional<std::uint16_t> script_kind_code(const ScriptCorpus& corpus, std::string_view name) {
    return position_of(corpus.script_types, name);
}

// Picks the name with the highest count, or nothing when returns is empty. With long 3, real 3 and
// short 1 the result is real. The view points at a key inside def, so def must outlive it.
std::optional<std::string_view> function_result_type(const FunctionDef& def) {
    std::optional<std::string_view> best;
    std::uint32_t best_count = 0;
    for (const auto& [name, n] : def.returns) {
        // Ascending name order: ">=" keeps the last of equal counts.
        if (!best || n >= best_count) {
            best = name;
            best_count = n;
        }
    }
    return best;
}

std::vector<std::string_view> parameter_type_order(const ParameterDef& param) {
    std::vector<std::pair<std::string_view, std::uint32_t>> v(param.types.begin(), param.types.end());
    // Highest count first. The stable sort leaves ties in name order, so long 3, real 3, short 1
    // stays as it is: the first name leads here, whereas function_result_type takes the last.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string_view> out;
    out.reserve(v.size());
    for (const auto& [name, n] : v) out.push_back(name);
    return out;
}

}  // namespace brundax::hsc

#include "strict_json.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace brundax::app::strict_json {

namespace {

// The hash of an object's keys, keyed with a secret drawn once per process: the
// keys come from outside, and with a fixed hash function they could be chosen
// to fall into one bucket, which would make the duplicate check quadratic.
struct KeyHash {
    std::size_t operator()(const std::string& key) const {
        static const std::array<unsigned char, crypto_shorthash_KEYBYTES> secret = [] {
            std::array<unsigned char, crypto_shorthash_KEYBYTES> s{};
            if (sodium_init() >= 0) randombytes_buf(s.data(), s.size());
            return s;
        }();
        std::array<unsigned char, crypto_shorthash_BYTES> out{};
        crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret.data());
        std::uint64_t h = 0;
        for (unsigned char b : out) h = (h << 8) | b;
        return static_cast<std::size_t>(h);
    }
};

// Builds the document as the parser's events arrive; stops at a repeated key
// or too deep a nesting, leaving the reason in `error`.
class Builder final : public nlohmann::json_sax<Json> {
public:
    explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

    Json root;
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& top = stack_.back();
        // A hash set of the object's keys: the document's own map finds a key
        // by walking its members, which would make a wide object quadratic.
        if (!top.seen.insert(k).second) {
            const std::string where = where_of(stack_.size() - 1);
            error = "the key \"" + k + "\" appears twice in " + (where.empty() ? "the top-level object" : where);
            return false;
        }
        top.key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string text = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
        if (auto p = text.find("] "); text.starts_with("[json.exception.") && p != std::string::npos)
            text.erase(0, p + 2);
        error = std::move(text);
        return false;
    }

private:
    struct Frame {
        Json* value;
        std::string key;                      // an object's current key
        std::unordered_set<std::string, KeyHash> seen;  // an object's keys so far
    };

    // Where the value of frame `i` stands ("edits[2]"), built only for a message.
    std::string where_of(std::size_t i) const {
        std::string where;
        for (std::size_t f = 0; f < i; ++f) {
            const Frame& parent = stack_[f];
            where = parent.value->is_object() ? member(where, parent.key)
                                              : element(where, parent.value->size() - 1);
        }
        return where;
    }

    // Where the next value lands: appended to the open object or list, in
    // constant time.
    Json* slot() {
        if (stack_.empty()) return &root;
        Frame& top = stack_.back();
        if (top.value->is_object()) {
            auto& members = top.value->get_ref<Json::object_t&>();
            members.emplace_back(top.key, Json());
            return &members.back().second;
        }
        top.value->push_back(Json());
        return &top.value->back();
    }

    bool put(Json v) {
        *slot() = std::move(v);
        return true;
    }

    bool open(Json v) {
        if (stack_.size() >= max_depth_) {
            error = "the file nests values more than " + std::to_string(max_depth_) + " levels deep";
            return false;
        }
        Json* place = slot();
        *place = std::move(v);
        stack_.push_back(Frame{place, {}, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    std::vector<Frame> stack_;
};

// "parse error at line L, column C: " for the byte at `offset`, counted as the
// JSON library counts its positions.
std::string position_of(std::string_view text, std::size_t offset) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1) + ": ";
}

}  // namespace

std::string member(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

std::string element(std::string_view where, std::size_t index) {
    return std::string(where) + "[" + std::to_string(index) + "]";
}

std::string kind_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        case Json::value_t::number_float: return "a fractional number";
        case Json::value_t::number_integer: return v.get<std::int64_t>() < 0 ? "a negative number" : "a number";
        case Json::value_t::number_unsigned: return "a number";
        default: return "a value of another kind";
    }
}

Expected<Json, std::string> parse(std::string_view text, std::size_t max_depth) {
    // The parser would skip a byte-order mark; the files must not carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return unexpected(std::string("parse error at line 1, column 1: the file starts with a byte-order mark"));
    Builder b(max_depth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    if (!ok) return unexpected(b.error.empty() ? std::string("the file is not valid JSON") : std::move(b.error));
    // The parser takes a NUL byte for the end of the text. A NUL inside the
    // value or before it is an error it reports; one after a whole value ends
    // its reading there, and whatever follows would go unseen.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return unexpected(position_of(text, nul) +
                          "syntax error while parsing value - a NUL byte; expected end of input");
    return std::move(b.root);
}

}  // namespace brundax::app::strict_json

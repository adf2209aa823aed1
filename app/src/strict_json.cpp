#include "strict_json.hpp"

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "brundax/keyed_hash.hpp"

namespace brundax::app::strict_json {

namespace {

using nlohmann::json;

// Takes the parser's events: hands the values within `depth_` levels to the
// visitor, and keeps the keys of every object while it is open, to refuse one
// given twice. The keys live in one arena shared by the open objects (each
// after its length), with a table of offsets per object, at most half full,
// under a hash keyed once per process: the keys come from outside, and with a
// fixed hash they could be chosen to fall into one run of slots.
class Reader final : public nlohmann::json_sax<json> {
public:
    Reader(std::size_t depth, std::size_t max_depth, const Visitor& on)
        : depth_(depth), max_depth_(max_depth), on_(on) {}

    std::string error;
    bool stopped = false;  // by the visitor

    bool null() override { return value(Kind::Null); }
    bool boolean(bool) override { return value(Kind::Boolean); }
    bool number_integer(number_integer_t v) override {
        // Only "-0" reads as a signed integer that is not negative.
        return value(v < 0 ? Kind::Negative : Kind::Number);
    }
    bool number_unsigned(number_unsigned_t v) override { return value(Kind::Number, nullptr, v); }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::Fraction); }
    bool string(string_t& v) override { return value(Kind::Text, &v); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        if (f.slots.size() < 2 * (f.count + 1)) grow(f);
        const std::size_t mask = f.slots.size() - 1;
        for (std::size_t i = keyed_hash(k) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = f.slots[i];
            if (slot == 0) {
                f.slots[i] = static_cast<std::uint32_t>(arena_.size() - f.arena_begin + 1);
                break;
            }
            if (key_at(f.arena_begin + slot - 1) == k) {
                const std::string where = where_of(frames_.size() - 1);
                error = "the key \"" + k + "\" appears twice in " + (where.empty() ? "the top-level object" : where);
                return false;
            }
        }
        const auto size = static_cast<std::uint32_t>(k.size());
        arena_.append(reinterpret_cast<const char*>(&size), sizeof size);
        f.key_begin = arena_.size();
        f.key_size = k.size();
        arena_.append(k);
        ++f.count;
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
        bool object = false;
        std::size_t count = 0;                    // members or elements so far
        std::size_t arena_begin = 0;              // where this object's keys begin
        std::size_t key_begin = 0, key_size = 0;  // the current member's key in the arena
        std::vector<std::uint32_t> slots;         // 1 + a key's offset from arena_begin; 0 is free
    };

    std::string_view key_at(std::size_t at) const {
        std::uint32_t size = 0;
        std::memcpy(&size, arena_.data() + at, sizeof size);
        return std::string_view(arena_).substr(at + sizeof size, size);
    }

    void grow(Frame& f) {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(8, f.slots.size() * 2));
        const std::size_t mask = slots.size() - 1;
        for (const std::uint32_t slot : f.slots) {
            if (slot == 0) continue;
            std::size_t i = keyed_hash(key_at(f.arena_begin + slot - 1)) & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = slot;
        }
        f.slots = std::move(slots);
    }

    Step step(const Frame& f) const {
        if (f.object) return Step{true, std::string_view(arena_).substr(f.key_begin, f.key_size), 0};
        return Step{false, {}, f.count - 1};
    }

    // Where the value inside frame `i` stands ("edits[2]"), made only for a message.
    std::string where_of(std::size_t i) const {
        std::string where;
        for (std::size_t f = 0; f < i; ++f) {
            const Step s = step(frames_[f]);
            where = s.member ? member(where, s.key) : element(where, s.index);
        }
        return where;
    }

    // The place of the next value: the steps of the open containers.
    std::span<const Step> path(std::size_t levels) {
        for (std::size_t i = 0; i < levels; ++i) steps_[i] = step(frames_[i]);
        return std::span<const Step>(steps_.data(), levels);
    }

    bool hand(const Value& v) {
        stopped = !on_(v);
        return !stopped;
    }

    // Counts the value in its list and hands it on when it stands near the top.
    bool value(Kind kind, std::string* text = nullptr, std::optional<std::uint64_t> count = std::nullopt) {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
        const std::size_t level = frames_.size();
        return level > depth_ || hand(Value{path(level), kind, false, text, count});
    }

    bool open(bool object) {
        if (frames_.size() >= max_depth_) {
            error = "the file nests values more than " + std::to_string(max_depth_) + " levels deep";
            return false;
        }
        if (!value(object ? Kind::Object : Kind::List)) return false;
        Frame f;
        f.object = object;
        f.arena_begin = arena_.size();
        frames_.push_back(std::move(f));
        return true;
    }

    bool close() {
        const bool object = frames_.back().object;
        arena_.resize(frames_.back().arena_begin);
        frames_.pop_back();
        const std::size_t level = frames_.size();
        return level > depth_ || hand(Value{path(level), object ? Kind::Object : Kind::List, true, nullptr, std::nullopt});
    }

    std::size_t depth_;
    std::size_t max_depth_;
    const Visitor& on_;
    std::vector<Frame> frames_;
    std::string arena_;
    std::array<Step, kMaxDepth> steps_{};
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

std::string kind_of(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return "a boolean";
        case Kind::Text: return "a string";
        case Kind::List: return "a list";
        case Kind::Object: return "an object";
        case Kind::Fraction: return "a fractional number";
        case Kind::Negative: return "a negative number";
        case Kind::Number: return "a number";
    }
    return "a value of another kind";
}

Expected<void, std::string> read(std::string_view text, std::size_t depth, const Visitor& on, std::size_t max_depth) {
    // The parser would skip a byte-order mark; the files must not carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return unexpected(std::string("parse error at line 1, column 1: the file starts with a byte-order mark"));
    if (text.size() > kMaxTextBytes) return unexpected(std::string("the file is too large to read"));
    Reader reader(std::min(depth, kMaxDepth), std::min(max_depth, kMaxDepth), on);
    const bool ok = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
    if (!ok)
        return unexpected(reader.stopped          ? std::string()
                          : reader.error.empty() ? std::string("the file is not valid JSON")
                                                 : std::move(reader.error));
    // The parser takes a NUL byte for the end of the text. A NUL inside the
    // value or before it is an error it reports; one after a whole value ends
    // its reading there, and whatever follows would go unseen.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return unexpected(position_of(text, nul) +
                          "syntax error while parsing value - a NUL byte; expected end of input");
    return {};
}

}  // namespace brundax::app::strict_json

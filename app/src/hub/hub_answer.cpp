// The readers of the hub's answers. Neither builds the answer as a document:
// the strict reader hands each value near the top to its decoder as it comes
// and keeps only the keys of the objects still open (to refuse one given
// twice), and the lenient reader writes the compact text as it reads, sorting
// an object's members in place when it closes. What they hold is a small
// multiple of the answer's length, whatever its shape.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "hub_call.hpp"

namespace brundax::app::hub::detail {

namespace {

using nlohmann::json;

// Offsets into an answer are kept in 32 bits; answers are capped far below.
constexpr std::size_t kMaxAnswerBytes = std::numeric_limits<std::uint32_t>::max() / 2;

// The JSON library takes a NUL byte for the end of the text and would leave
// what follows it unread; no JSON text holds one.
bool readable(std::string_view text) {
    return text.size() <= kMaxAnswerBytes && text.find('\0') == std::string_view::npos;
}

// The hash of an object's keys, keyed with a secret drawn once per process: the
// keys come from outside, and with a fixed hash function they could be chosen
// to fall into one bucket, which would make the duplicate check quadratic.
std::uint64_t key_hash(std::string_view key) {
    static const std::array<unsigned char, crypto_shorthash_KEYBYTES> secret = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> s{};
        if (sodium_init() >= 0) randombytes_buf(s.data(), s.size());
        return s;
    }();
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret.data());
    std::uint64_t h = 0;
    std::memcpy(&h, out.data(), sizeof h);
    return h;
}

// The strict reader: the values within `depth_` levels of the top go to the
// decoder; every object's keys are held while it is open, in one arena shared
// by the open objects (each key after its length) with a hash table of
// offsets per object, at most half full.
class StrictReader final : public nlohmann::json_sax<json> {
public:
    StrictReader(std::size_t depth, const AnswerVisitor& on) : depth_(depth), on_(on) {}

    bool null() override { return value(AnswerKind::Null); }
    bool boolean(bool) override { return value(AnswerKind::Boolean); }
    bool number_integer(number_integer_t v) override {
        // Only "-0" reads as a signed integer that is not negative.
        if (v < 0) return value(AnswerKind::Negative);
        return value(AnswerKind::Count, nullptr, static_cast<std::uint64_t>(v));
    }
    bool number_unsigned(number_unsigned_t v) override { return value(AnswerKind::Count, nullptr, v); }
    bool number_float(number_float_t, const string_t&) override { return value(AnswerKind::Fraction); }
    bool string(string_t& v) override { return value(AnswerKind::Text, &v); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        if (f.slots.size() < 2 * (f.count + 1)) grow(f);
        const std::size_t mask = f.slots.size() - 1;
        for (std::size_t i = key_hash(k) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = f.slots[i];
            if (slot == 0) {
                f.slots[i] = static_cast<std::uint32_t>(arena_.size() - f.arena_begin + 1);
                break;
            }
            if (key_at(f.arena_begin + slot - 1) == k) return false;  // given twice
        }
        const auto size = static_cast<std::uint32_t>(k.size());
        arena_.append(reinterpret_cast<const char*>(&size), sizeof size);
        f.key_begin = arena_.size();
        f.key_size = k.size();
        arena_.append(k);
        ++f.count;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool object = false;
        std::size_t count = 0;        // members or elements so far
        std::size_t arena_begin = 0;  // where this object's keys begin
        std::size_t key_begin = 0, key_size = 0;  // the current member's key in the arena
        std::vector<std::uint32_t> slots;  // 1 + a key's offset from arena_begin; 0 is free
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
            std::size_t i = key_hash(key_at(f.arena_begin + slot - 1)) & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = slot;
        }
        f.slots = std::move(slots);
    }

    // The place of the next value: the steps of the open containers.
    std::span<const AnswerStep> path(std::size_t levels) {
        for (std::size_t i = 0; i < levels; ++i) {
            const Frame& f = frames_[i];
            steps_[i] = f.object ? AnswerStep{std::string_view(arena_).substr(f.key_begin, f.key_size), 0}
                                 : AnswerStep{{}, f.count - 1};
        }
        return std::span<const AnswerStep>(steps_.data(), levels);
    }

    // Counts the value in its list and hands it on when it stands near the top.
    bool value(AnswerKind kind, std::string* text = nullptr, std::uint64_t count = 0) {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
        const std::size_t level = frames_.size();
        if (level > depth_) return true;
        return on_(AnswerValue{path(level), kind, false, text, count});
    }

    bool open(bool object) {
        if (frames_.size() >= kMaxJsonDepth) return false;
        if (!value(object ? AnswerKind::Object : AnswerKind::List)) return false;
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
        if (level > depth_) return true;
        return on_(AnswerValue{path(level), object ? AnswerKind::Object : AnswerKind::List, true, nullptr, 0});
    }

    std::size_t depth_;
    const AnswerVisitor& on_;
    std::vector<Frame> frames_;
    std::string arena_;
    std::array<AnswerStep, kMaxJsonDepth> steps_{};
};

// The next byte of a key as this file's writer escapes it, from `p` just after
// its opening quote; -1 at its closing quote.
int key_byte(const char*& p) {
    const auto c = static_cast<unsigned char>(*p++);
    if (c == '"') return -1;
    if (c != '\\') return c;
    switch (*p++) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u': {  // \u00XX, the writer's form of another control character
            int v = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = *p++;
                v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            return v;
        }
        default: return static_cast<unsigned char>(p[-1]);  // \" and \\ ...
    }
}

// Byte order of two keys written by the writer, each at its opening quote.
int compare_keys(const char* a, const char* b) {
    ++a;
    ++b;
    while (true) {
        const int x = key_byte(a), y = key_byte(b);
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

// The lenient reader: writes the compact text of the value (or of the top
// object's member "error" only) as the value is read. When an object closes
// whose keys are not in strictly ascending order, its members are put in order
// in place and of a key given more than once only the last is kept.
class CompactWriter final : public nlohmann::json_sax<json> {
public:
    // `error_member`: write only the value of the top object's member "error"
    // (the last one given); otherwise the whole value.
    explicit CompactWriter(bool error_member, std::string& out)
        : error_member_(error_member),
          out_(out),
          serializer_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace) {}

    // The error member's text, when it is a string.
    std::optional<std::string> text;
    bool found = false;

    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    bool string(string_t& v) override {
        if (error_member_ && capture_level_ == frames_.size()) {
            before_value();
            text = std::move(v);
            capture_level_ = kNone;
            return true;
        }
        return scalar(json(std::move(v)));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }

    bool end_object() override {
        Frame& f = frames_.back();
        if (f.written && f.members.size() > 1) order(f.members);
        return close('}');
    }
    bool end_array() override { return close(']'); }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        if (error_member_ && frames_.size() == 1 && k == "error") {
            // A later "error" stands in place of an earlier one.
            found = true;
            text.reset();
            out_.clear();
            capture_level_ = 1;
        }
        if (f.written) {
            if (f.count > 0) out_.push_back(',');
            f.members.push_back(static_cast<std::uint32_t>(out_.size()));
            serializer_.dump(json(std::move(k)), false, false, 0);
            out_.push_back(':');
        }
        ++f.count;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    struct Frame {
        bool object = false;
        bool written = false;                // its text goes to the output
        std::size_t count = 0;               // members or elements so far
        std::vector<std::uint32_t> members;  // where each member's key begins (written objects)
    };

    // Whether a value at this level is written.
    bool writing() const {
        if (!error_member_) return true;
        return capture_level_ != kNone && frames_.size() >= capture_level_;
    }

    // The comma before a list's element.
    void before_value() {
        if (frames_.empty() || frames_.back().object) return;
        Frame& f = frames_.back();
        if (f.written && f.count > 0) out_.push_back(',');
        ++f.count;
    }

    bool scalar(const json& v) {
        const bool write = writing();
        before_value();
        if (write) serializer_.dump(v, false, false, 0);
        if (capture_level_ == frames_.size()) capture_level_ = kNone;
        return true;
    }

    bool open(bool object) {
        if (frames_.size() >= kMaxJsonDepth) return false;
        const bool write = writing();
        before_value();
        if (write) out_.push_back(object ? '{' : '[');
        Frame f;
        f.object = object;
        f.written = write;
        frames_.push_back(std::move(f));
        return true;
    }

    bool close(char bracket) {
        if (frames_.back().written) out_.push_back(bracket);
        frames_.pop_back();
        if (capture_level_ == frames_.size()) capture_level_ = kNone;
        return true;
    }

    // Puts the members of the object being closed (from members[0] to the end
    // of the output) in ascending order of their keys, the last of equal keys
    // kept; an object already in strictly ascending order is left as it is.
    void order(const std::vector<std::uint32_t>& members) {
        const char* text = out_.data();
        bool ascending = true;
        for (std::size_t i = 1; i < members.size() && ascending; ++i)
            ascending = compare_keys(text + members[i - 1], text + members[i]) < 0;
        if (ascending) return;
        std::vector<std::uint32_t> order(members.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // Equal keys stay in the order given, so the last of each run is the one kept.
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = compare_keys(text + members[a], text + members[b]);
            return c < 0 || (c == 0 && a < b);
        });
        const std::size_t begin = members.front(), end = out_.size();
        // A member runs from its key to the comma before the next member (or to the end).
        const auto member_end = [&](std::uint32_t i) { return i + 1 < members.size() ? members[i + 1] - 1 : end; };
        std::string sorted;
        sorted.reserve(end - begin);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && compare_keys(text + members[order[i]], text + members[order[i + 1]]) == 0)
                continue;
            if (!sorted.empty()) sorted.push_back(',');
            sorted.append(text + members[order[i]], text + member_end(order[i]));
        }
        out_.resize(begin);
        out_.append(sorted);
    }

    bool error_member_;
    std::string& out_;
    nlohmann::detail::serializer<json> serializer_;
    std::vector<Frame> frames_;
    std::size_t capture_level_ = kNone;  // the level of the error member's value while it is written
};

}  // namespace

bool read_strict(std::string_view text, std::size_t depth, const AnswerVisitor& on) {
    // The parser would skip a byte-order mark; an answer must not carry one.
    if (!readable(text) || text.starts_with("\xEF\xBB\xBF")) return false;
    StrictReader reader(std::min(depth, kMaxJsonDepth), on);
    return json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
}

std::optional<std::string> compact_answer(std::string_view text) {
    if (!readable(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    CompactWriter writer(false, out);
    if (!json::sax_parse(text.begin(), text.end(), &writer, nlohmann::detail::input_format_t::json, true))
        return std::nullopt;
    out.shrink_to_fit();
    return out;
}

std::optional<std::string> error_member(std::string_view text) {
    if (!readable(text)) return std::nullopt;
    std::string out;
    CompactWriter writer(true, out);
    if (!json::sax_parse(text.begin(), text.end(), &writer, nlohmann::detail::input_format_t::json, true) ||
        !writer.found)
        return std::nullopt;
    if (writer.text) return std::move(*writer.text);
    return out;
}

}  // namespace brundax::app::hub::detail

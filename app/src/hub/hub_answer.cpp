// The readers of the hub's answers. Neither builds the answer as a document:
// the strict reader (the project files' own, strict_json) hands each value
// near the top to its decoder as it comes and keeps only the keys of the
// objects still open (to refuse one given twice), and the lenient reader
// writes the compact text as it reads, sorting an object's members in place
// when it closes. What they hold is a small multiple of the answer's length,
// whatever its shape.

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "hub_call.hpp"

namespace brundax::app::hub::detail {

namespace {

using nlohmann::json;

// What the lenient reader reads: offsets into an answer are kept in 32 bits
// (answers are capped far below), and the JSON library takes a NUL byte for
// the end of the text and would leave what follows it unread; no JSON text
// holds one.
bool readable(std::string_view text) {
    return text.size() <= strict_json::kMaxTextBytes && text.find('\0') == std::string_view::npos;
}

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

bool read_strict(std::string_view text, std::size_t depth, const strict_json::Visitor& on) {
    return strict_json::read(text, depth, on, kMaxJsonDepth).has_value();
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

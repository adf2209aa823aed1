#pragma once
// A streaming writer of compact JSON into one growing text buffer: no document
// tree, no blank between tokens. Members and elements are written in the order
// the caller gives them; commas are placed by the writer. Texts are escaped as
// JSON requires and every ill-formed UTF-8 part becomes U+FFFD, so the output is
// always valid JSON whatever bytes game data holds.
//
// A writer counts what it writes against its answer's budget: the bytes as
// they stand in the buffer, escapes included, over every member. The list
// encoders look at the count after each element and take back the element
// that passed the budget (result_encode.hpp).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace brundax::app {

// Every answer's budget unless its command gives a smaller one: more than any
// answer a real file makes (a display tree of 200,000 nodes, a sound's or a
// texture's data URL), so that it only ever cuts what crafted input makes.
inline constexpr std::uint64_t kAnswerBytes = std::uint64_t{256} << 20;

class JsonWriter {
public:
    explicit JsonWriter(std::string& out, std::uint64_t budget = kAnswerBytes)
        : out_(out), start_(out.size()), budget_(budget) {}

    // The bytes this writer has written so far, as they stand in the buffer.
    std::uint64_t written() const { return out_.size() - start_; }
    std::uint64_t budget() const { return budget_; }
    // Whether what was written, and `more` bytes after it, stay within the budget.
    bool within_budget(std::uint64_t more = 0) const { return written() <= budget_ && more <= budget_ - written(); }

    // A place in the buffer to take back what was written after it.
    struct Mark {
        std::size_t size;
        bool comma;
    };
    Mark mark() const { return Mark{out_.size(), comma_}; }
    void back_to(Mark m) {
        out_.resize(m.size);
        comma_ = m.comma;
    }

    JsonWriter& begin_object() { sep(); out_.push_back('{'); comma_ = false; return *this; }
    JsonWriter& end_object() { out_.push_back('}'); comma_ = true; return *this; }
    JsonWriter& begin_array() { sep(); out_.push_back('['); comma_ = false; return *this; }
    JsonWriter& end_array() { out_.push_back(']'); comma_ = true; return *this; }

    // A member's key; the next value written is its value.
    JsonWriter& key(std::string_view k) {
        sep();
        out_.push_back('"');
        escape(k);
        out_.append("\":");
        comma_ = false;
        return *this;
    }

    JsonWriter& string(std::string_view s);
    JsonWriter& string(const char* s) { return string(std::string_view(s)); }
    JsonWriter& string(const std::string& s) { return string(std::string_view(s)); }
    JsonWriter& uint(std::uint64_t v);
    // Shortest text that reads back as the same double; null when not finite.
    JsonWriter& number(double v);
    JsonWriter& boolean(bool b) { return raw(b ? "true" : "false"); }
    JsonWriter& null() { return raw("null"); }

    JsonWriter& string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
    JsonWriter& uint(const std::optional<std::uint64_t>& v) { return v ? uint(*v) : null(); }
    JsonWriter& uint(const std::optional<std::uint32_t>& v) { return v ? uint(*v) : null(); }
    JsonWriter& boolean(const std::optional<bool>& b) { return b ? boolean(*b) : null(); }

    // A member's key that is a plain name (no character that needs escaping),
    // as every record member's is; written as it stands.
    JsonWriter& name(std::string_view k) {
        // One append for the separator, quotes and colon around the name.
        char buf[80];
        if (k.size() <= sizeof buf - 4) {
            char* p = buf;
            if (comma_) *p++ = ',';
            *p++ = '"';
            p = std::copy(k.begin(), k.end(), p);
            *p++ = '"';
            *p++ = ':';
            out_.append(buf, static_cast<std::size_t>(p - buf));
        } else {
            if (comma_) out_.push_back(',');
            out_.push_back('"');
            out_.append(k);
            out_.append("\":", 2);
        }
        comma_ = false;
        return *this;
    }

    // Member shorthands (the key is a plain name).
    template <class T>
    JsonWriter& member(std::string_view k, const T& v) {
        name(k);
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>) return boolean(v);
        else if constexpr (std::is_same_v<T, double>) return number(v);
        else if constexpr (std::is_integral_v<T> || std::is_same_v<T, std::optional<std::uint64_t>> ||
                           std::is_same_v<T, std::optional<std::uint32_t>>)
            return uint(v);
        else return string(v);
    }

    // A text of `prefix` (which needs no escaping) followed by `bytes` in
    // standard Base64 with padding, encoded straight into the buffer: a data
    // URL of many MiB costs no text of its own.
    JsonWriter& base64_string(std::string_view prefix, std::span<const std::uint8_t> bytes);

    // A piece of JSON that the caller vouches for (already valid, compact).
    JsonWriter& raw(std::string_view json) {
        sep();
        out_.append(json);
        comma_ = true;
        return *this;
    }

    std::string& buffer() { return out_; }

    // Appends `s` as the inside of a JSON string (no quotes): escapes as JSON
    // requires, ill-formed UTF-8 replaced by U+FFFD.
    static void append_escaped(std::string& out, std::string_view s);
    // Appends `bytes` in standard Base64 (RFC 4648) with padding.
    static void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

private:
    void sep() {
        if (comma_) out_.push_back(',');
    }
    void escape(std::string_view s) { append_escaped(out_, s); }

    std::string& out_;
    std::size_t start_;
    std::uint64_t budget_;
    bool comma_ = false;
};

}  // namespace brundax::app

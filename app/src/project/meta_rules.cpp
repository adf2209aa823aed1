// The rules every project Meta meets: a name, a short summary, a slug that can
// name a file and a web address, and a semantic version.

#include "brundax/app/project.hpp"
#include "brundax/app/text.hpp"
#include "brundax/utf8.hpp"

namespace brundax::app {

namespace {

// Characters (code points) of UTF-8 text; an ill-formed byte counts as one.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t p = 0; p < s.size(); ++n) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(s.substr(p), cp);
        // A decode length of 0 still moves on one byte; without that the loop would never end on
        // ill-formed text.
        p += len ? len : 1;
    }
    return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> check_slug(std::string_view slug) {
    // The length test comes first, so front() is never called on an empty slug. Only the first
    // character is barred from being a dash: "-ab" fails, "ab-" passes.
    bool ok = slug.size() >= 2 && slug.size() <= 64 && is_lower_or_digit(slug.front());
    for (char c : slug) ok = ok && (is_lower_or_digit(c) || c == '-');
    if (!ok) return std::string(kSlugRule);
    return std::nullopt;
}

std::optional<std::string> check_semver(std::string_view version) {
    const std::size_t dash = version.find('-');
    // Without a dash, find gives npos and substr takes the whole version as the core.
    const std::string_view core = version.substr(0, dash);
    bool ok = true;
    std::size_t parts = 0;
    for (std::size_t start = 0; ok; ++parts) {
        std::size_t end = core.find('.', start);
        if (end == std::string_view::npos) end = core.size();
        const std::string_view part = core.substr(start, end - start);
        // An empty part fails, so "1..3" is refused, and so is "1.2.", whose last part starts at
        // the very end of the core.
        ok = !part.empty();
        for (char c : part) ok = ok && is_digit(c);
        if (end == core.size()) {
            // The break skips the loop's own increment, so the last part is counted here: "1.2.3"
            // ends with 3.
            ++parts;
            break;
        }
        start = end + 1;
    }
    ok = ok && parts == 3;
    if (ok && dash != std::string_view::npos) {
        // Only the first dash splits, so "1.0.0-rc-1" has the suffix "rc-1".
        const std::string_view suffix = version.substr(dash + 1);
        ok = !suffix.empty();
        for (char c : suffix) ok = ok && (is_ascii_letter(c) || is_digit(c) || c == '.' || c == '-');
    }
    if (!ok) return std::string(kVersionRule);
    return std::nullopt;
}

std::optional<std::string> validate_meta(const Meta& meta) {
    // Trimming serves only the blank test; the 120 characters include surrounding spaces. The
    // first rule broken is the one reported.
    if (trim_unicode(meta.name).empty() || char_count(meta.name) > 120) return std::string(kNameRule);
    if (char_count(meta.summary) > 300) return std::string(kSummaryRule);
    if (auto bad = check_slug(meta.slug)) return bad;
    return check_semver(meta.version);
}

}  // namespace brundax::app

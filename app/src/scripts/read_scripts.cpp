// The script reading commands: a scenario's scripts as the page's script
// view shows them, one script rendered from the shipped tag, and one source
// file exported.

#include <deque>
#include <optional>

#include "brundax/app/export_file.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/hsc/names.hpp"
#include "brundax/hsc/parse.hpp"
#include "brundax/hsc/scenario_compile.hpp"
#include "brundax/hsc/render.hpp"

namespace brundax::app {

namespace {

// Name of the entry that read_scenario_scripts adds when the tag stores no usable source.
// export_script looks files up by name in that same view, so this name exports the listing like
// any other file.
constexpr const char* kDecompiled = "<decompiled>";

// Where each script and global is declared in the stored sources: file and
// line by name, in tables keyed by the process's hash (the names are the
// tag's).
using DeclarationPlaces = hsc::NameMap<std::pair<std::string, std::uint64_t>>;
// Scripts and globals are kept in separate maps, so a global and a script of the same name each
// keep their own place.
struct DeclarationIndex {
    DeclarationPlaces scripts;
    DeclarationPlaces globals;
};

hsc::ScriptRenderer renderer_for(const hsc::ScriptTables& tables) {
    if (const hsc::ScriptCorpus* corpus = hsc::script_corpus()) return hsc::new_script_decompiler(tables, *corpus);
    return hsc::new_default_script_decompiler(tables);
}

// Counts line breaks, plus one for a last line that has none: "a\nb" and "a\nb\n" both give 2, an
// empty text gives 0.
std::uint64_t line_count(std::string_view text) {
    std::uint64_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

// The bounds check is part of the test, so callers may ask about a position past the tokens held,
// as happens when a file ends in the middle of a declaration.
bool is_word(const std::deque<hsc::ScriptToken>& tokens, std::size_t i) {
    return i < tokens.size() && tokens[i].kind == hsc::TokenKind::Word;
}

// A declaration is told by its first six tokens: "(", "script", its kind, a
// return type, "(" and its name at most. The tokens are read one at a time
// and no more than six are held.
constexpr std::size_t kDeclarationTokens = 6;

// Slides a window of tokens over each file and tests every opening parenthesis as the possible
// start of a declaration, at whatever nesting depth. Nothing is reported for text that doesn't
// fit; the name is just not indexed, and its row later keeps no place.
DeclarationIndex index_script_declarations(const std::vector<hsc::SourceFileRecord>& files,
                                           const std::vector<std::string>& value_type_names) {
    DeclarationIndex index;
    // One lookup per declaration, however many names the layout lists.
    const hsc::NameViewSet types(value_type_names.begin(), value_type_names.end());
    auto is_type = [&](const std::string& word) { return types.count(word) > 0; };
    for (const auto& file : files) {
        const std::string text = hsc::source_file_text(file);
        hsc::ScriptTokenizer tokenizer(text);
        std::deque<hsc::ScriptToken> tokens;  // the tokens from the one at hand on
        bool more = true;
        // The pop is the loop's step, so each continue below also moves the window on by exactly
        // one token.
        for (;; tokens.pop_front()) {
            // Refilled before each test, so fewer than six tokens are at hand only near the end of
            // the file. Once the tokenizer has reported the end, it is not asked again.
            while (more && tokens.size() < kDeclarationTokens) {
                hsc::ScriptToken t;
                if (tokenizer.next(t)) tokens.push_back(std::move(t));
                else more = false;
            }
            if (tokens.empty()) break;
            if (tokens[0].kind != hsc::TokenKind::Open || !is_word(tokens, 1)) continue;
            const std::string& head = tokens[1].text;
            std::size_t at;
            if (head == "global") {
                // In "(global short counter 0)" the tokens count from 0 at the parenthesis, so the
                // name is token 3, after the type.
                at = 3;
            } else if (head == "script") {
                if (is_word(tokens, 2)) {
                    const std::string& kind = tokens[2].text;
                    // Only stub and static scripts may name a return type, and only a word the
                    // layout lists counts as one. If "short" is listed, "(script static short foo"
                    // has its name at 4, while "(script static foo" has it at 3, as does "(script
                    // startup foo".
                    at = (kind == "stub" || kind == "static") && is_word(tokens, 3) && is_type(tokens[3].text) ? 4 : 3;
                } else {
                    // No kind word follows "script", so the name is looked for right there, or
                    // just behind a parenthesis.
                    at = 2;
                }
                // A name may stand in its own parenthesis, as in "(script static short (foo".
                // There the name moves from 4 to 5, the last position the six-token window can
                // hold.
                if (at < tokens.size() && tokens[at].kind == hsc::TokenKind::Open) ++at;
            } else {
                continue;
            }
            if (!is_word(tokens, at)) continue;
            auto& map = head == "global" ? index.globals : index.scripts;
            // The first declaration of a name wins; later ones, in the same file or a following
            // one, are ignored. The line is that of the opening parenthesis, not of the name.
            map.try_emplace(tokens[at].text, file.name, tokens[0].line);
        }
    }
    return index;
}

// Works for any row with a name, a file and a line. A name that was not found leaves the row's
// file and line as they were.
template <class Row>
void place(Row& row, const DeclarationPlaces& map) {
    if (auto it = map.find(row.name); it != map.end()) {
        row.file = it->second.first;
        row.line = it->second.second;
    }
}

// The names stand in bit order from bit 0, so flags of 5 give "generated at runtime" and "ai
// performances". Bits above the third are ignored.
std::vector<std::string> source_flag_names(std::uint32_t flags) {
    static const char* const kNames[] = {"generated at runtime", "ai fragments", "ai performances"};
    std::vector<std::string> out;
    for (int bit = 0; bit < 3; ++bit)
        if (flags & (1u << bit)) out.emplace_back(kNames[bit]);
    return out;
}

// Builds the view in a fixed order: the source files first, because they settle has_source, then
// the rendered texts, because has_source decides whether a listing is asked for, and then the rows
// that take those texts over.
Expected<ScriptsView, std::string> read_scenario_scripts(const std::string& path, std::span<const std::uint8_t> bytes,
                                                         bool edited) {
    auto tables = hsc::read_tag_script_tables(bytes, bytes.size());
    if (!tables) return unexpected(std::move(tables.error()));
    const DeclarationIndex index = index_script_declarations(tables->source_files, tables->value_type_names);
    const hsc::ScriptRenderer renderer = renderer_for(*tables);

    ScriptsView view;
    view.path = path;
    view.source_files.reserve(tables->source_files.size() + 1);
    for (const auto& f : tables->source_files) {
        SourceFileView entry;
        entry.name = f.name;
        entry.text = hsc::source_file_text(f);
        entry.lines = line_count(entry.text);
        entry.bytes = f.text.size();
        entry.flags = source_flag_names(f.flags);
        // At least two characters must remain after trimming, so a file holding only blanks or one
        // stray character doesn't count as source. A single file that passes is enough for the
        // whole tag.
        if (!view.has_source && hsc::trim_white_space(entry.text).size() >= 2) view.has_source = true;
        view.source_files.push_back(std::move(entry));
    }
    // Every text the view writes (the rows' kind and type names, the
    // globals' declarations, the listing) draws on one budget, so a crafted
    // table or layout cannot make the view many times the size of the tag.
    hsc::ScriptRenderer::ViewTexts rendered = hsc::render_script_view(renderer, !view.has_source);
    view.scripts.reserve(tables->scripts.size());
    for (std::size_t i = 0; i < tables->scripts.size(); ++i) {
        // The rendered names run parallel to the table's scripts, so the same i serves both; the
        // globals below rely on the same pairing. The texts are moved out, so each may be taken
        // only once.
        hsc::ScriptRenderer::ScriptNames& names = rendered.scripts[i];
        ScriptDecl row;
        row.name = tables->scripts[i].name;
        row.kind = std::move(names.kind);
        row.return_type = std::move(names.return_type);
        row.parameters = std::move(names.parameters);
        place(row, index.scripts);
        view.scripts.push_back(std::move(row));
    }
    view.globals.reserve(tables->globals.size());
    for (std::size_t i = 0; i < tables->globals.size(); ++i) {
        const hsc::GlobalRecord& g = tables->globals[i];
        GlobalDecl row;
        row.name = g.name;
        row.value_type = std::move(rendered.global_types[i]);
        row.initializer = std::move(rendered.globals[i]);
        place(row, index.globals);
        view.globals.push_back(std::move(row));
    }
    // Without source, the rows above normally have no file or line, and this listing is what the
    // page can show.
    if (!view.has_source) {
        SourceFileView listing;
        listing.name = kDecompiled;
        listing.text = std::move(rendered.listing);
        listing.lines = line_count(listing.text);
        listing.bytes = listing.text.size();
        listing.flags = {"decompiled from the expression tree"};
        view.source_files.push_back(std::move(listing));
    }
    view.references = tables->references;
    // Free datums are left out of the expression count, while datum_slots below counts them too.
    for (const auto& d : tables->datums) view.expressions += d.is_free() ? 0 : 1;
    view.datum_slots = tables->datums.size();
    view.string_bytes = tables->string_data.size();
    view.edited = edited;
    return view;
}

}  // namespace

// Shows the working copy, with the saved edits and any saved script set applied. The saved work is
// copied out first and its lock released before the install lock is taken, so the two are not held
// together here.
Expected<ScriptsView, std::string> read_scripts(AppState& state, std::uint64_t index) {
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    auto edits = tag_saved_edits(state, *key);
    if (!edits) return unexpected(std::move(edits.error()));
    // Being optional keeps a saved set with no files apart from no saved set; the first still
    // reaches load_working_tag and still marks the view as edited.
    std::optional<std::vector<ScriptFile>> set;
    {
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        if (auto it = (*work)->scripts.find(*key); it != (*work)->scripts.end()) set = it->second;
    }

    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install>& install = **guard;
    if (!install) return unexpected(std::string(kNoInstall));
    auto bytes = load_working_tag(*install, index, *edits, set ? &*set : nullptr);
    if (!bytes) return unexpected(std::move(bytes.error()));
    const CatalogTag& t = install->tags[index];
    if (t.group != "scenario") return unexpected(t.group + " tags carry no script");
    // The edited flag speaks of a saved script set only; other saved edits to the tag don't raise
    // it.
    return read_scenario_scripts(t.path.str(), *bytes, set.has_value());
}

// Reads the stored bytes and not the working copy, so neither saved edits nor a saved script set
// show in the result. With duplicate names the first script in the table is rendered.
Expected<std::string, std::string> decompile_script(AppState& state, std::uint64_t index, const std::string& name) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install>& install = **guard;
    if (!install) return unexpected(std::string(kNoInstall));
    if (index >= install->tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    const CatalogTag& t = install->tags[index];
    auto bytes = tag_chunk_bytes(*install, t, false);
    if (!bytes) return unexpected(std::move(bytes.error()));
    auto tables = hsc::read_tag_script_tables(*bytes, t.data.entry.length);
    if (!tables) return unexpected(std::move(tables.error()));
    const hsc::ScriptRenderer renderer = renderer_for(*tables);
    for (const auto& s : tables->scripts)
        if (s.name == name) return hsc::render_script_declaration(renderer, s);
    return unexpected("no script named " + name);
}

// Takes its text from read_scripts, so what is written is what the view shows, saved work
// included. The result is the number of bytes in the exported text.
Expected<std::uint64_t, std::string> export_script(AppState& state, std::uint64_t index, const std::string& name,
                                                   const std::string& dest) {
    auto view = read_scripts(state, index);
    if (!view) return unexpected(std::move(view.error()));
    // Points into view, which must therefore stay alive and unchanged until the text has been
    // written.
    const SourceFileView* file = nullptr;
    for (const auto& f : view->source_files) {
        if (f.name == name) {
            file = &f;
            break;
        }
    }
    if (!file) return unexpected("no source file named " + name);
    // The project and the installation are looked at again only to refuse their own files as the destination.
    auto project = open_project_folder(state);
    if (!project) return unexpected(std::move(project.error()));
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    auto written = write_export_file((**guard).get(), *project, dest,
                                     std::span<const unsigned char>(
                                         reinterpret_cast<const unsigned char*>(file->text.data()), file->text.size()));
    if (!written) return unexpected(std::move(written.error()));
    return std::uint64_t(file->text.size());
}

}  // namespace brundax::app

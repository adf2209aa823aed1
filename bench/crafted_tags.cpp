// crafted_tags DIR: writes installations that each hold, beside the sample installation,
// one tag whose display tree is as large as read_tag answers, for measuring brundax-cmd and
// the page on it. Each goes to DIR/<name> (its game folder); the tag is
// Tags/crafted/<name>-crafted, its root struct one block, "elements", of 64 elements.
//   wide-structs   each element a struct of 3,200 long integers named in 20 characters:
//                  the tree stops listing elements at the 200,000-node budget (63 elements
//                  listed, 201,600 fields)
//   long-names     the same with names of 330 characters: the tree ends at the 64 MiB
//                  text ceiling, about 195,000 fields in
//   option-lists   each element a struct of 3,200 char enums whose one option list holds
//                  300 names of one character: the text ceiling is reached with option
//                  names, which the answer writes four bytes each ("a",)
//   empty-options  each element a struct of 50 char enums whose one option list holds
//                  5,000 empty names: 95 KB of text as the tree counts it, 48 MB answered
//                  (three bytes an option, "",), every node holding its own copy of the list
#include <cstdio>
#include <filesystem>
#include <string>

#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "testkit/install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brundax;

constexpr std::uint32_t kElements = 64;
constexpr std::uint32_t kFields = 3200;

// A field name of exactly `length` characters (at least 6), distinct for each index.
std::string field_name(std::uint32_t index, std::size_t length) {
    char head[16];
    std::snprintf(head, sizeof head, "f%05u_", index);
    std::string name = head;
    const char* filler = "damage_rate_scale_";
    while (name.size() < length) name += filler[name.size() % 18];
    return name;
}

// A root struct of one block of 64 elements, each an instance of a struct of `fields`.
testkit::Bytes element_block_tag(const std::vector<testkit::FieldSpec>& fields, testkit::TagSchema s) {
    const std::uint32_t root = s.declare_struct("crafted_root");
    const std::uint32_t element = s.add_struct("crafted_element", fields);
    const std::uint32_t block = s.add_block("crafted_element_block", element);
    s.define_struct(root, {testkit::field("elements", "block", block)});
    testkit::BlockValue elements;
    elements.elements.resize(kElements);
    testkit::StructValue value;
    value.set("elements", std::move(elements));
    testkit::TagBuilder builder(std::move(s));
    builder.group = "crft";
    return builder.build(value);
}

testkit::Bytes long_integers(std::size_t name_length) {
    std::vector<testkit::FieldSpec> fields;
    for (std::uint32_t i = 0; i < kFields; ++i) fields.push_back(testkit::field(field_name(i, name_length), "long integer"));
    return element_block_tag(fields, testkit::TagSchema{});
}

testkit::Bytes char_enums(std::uint32_t count, std::size_t options, const std::string& option) {
    testkit::TagSchema s;
    const std::uint32_t list = s.add_options(std::vector<std::string>(options, option));
    std::vector<testkit::FieldSpec> fields;
    for (std::uint32_t i = 0; i < count; ++i) fields.push_back(testkit::field(field_name(i, 20), "char enum", list));
    return element_block_tag(fields, std::move(s));
}

void write_with_tag(const fs::path& root, const std::string& name, const testkit::Bytes& tag) {
    testkit::InstallSpec spec = sample::sample_install_spec();
    const std::string path = "crafted/" + name;
    spec.containers.front().files.push_back(testkit::tag_file(path, "crafted", tag));
    spec.containers.front().files.push_back(
        testkit::tag_package(path, "crafted", sample::sample_tag_package(std::uint32_t(tag.size()), {})));
    testkit::write_install(root / name, spec);
    std::printf("%s\t%zu bytes\n", (root / name).c_str(), tag.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crafted_tags DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    write_with_tag(dir, "wide-structs", long_integers(20));
    write_with_tag(dir, "long-names", long_integers(330));
    write_with_tag(dir, "option-lists", char_enums(kFields, 300, "a"));
    write_with_tag(dir, "empty-options", char_enums(50, 5000, ""));
    return 0;
}

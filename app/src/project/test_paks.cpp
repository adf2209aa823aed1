/*
 * Finds the test paks in a folder by name: regular files with kTestPakMarker anywhere in a valid
 * UTF-8 name. find_test_paks scans in directory order and list_test_paks sorts its result; a
 * folder that cannot be opened gives an empty list.
 */
#include "brundax/app/test_paks.hpp"

#include <algorithm>
#include <system_error>

#include "brundax/utf8.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

std::vector<std::string> find_test_paks(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // A scan that fails midway keeps the names found so far.
        if (ec) break;
        std::string name = it->path().filename().native();
        if (!utf8::is_valid(name) || name.find(kTestPakMarker) == std::string::npos) continue;
        // Only what a removal removes: plain files, judged without following a link.
        std::error_code type_ec;
        if (fs::is_regular_file(it->symlink_status(type_ec)) && !type_ec)
            out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> list_test_paks(const fs::path& folder) {
    std::vector<std::string> names = find_test_paks(folder);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brundax::app

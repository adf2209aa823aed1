#pragma once
// What a web address may hold where its host is named, judged as strictly as
// the readers that act on it: the shell's URL opener hands an address to the
// system's browser, and the hub client's HTTP library connects to one.

#include <string_view>

namespace brundax::platform {

// Whether a URL's authority (what stands between "//" and the first "/", "?",
// "#" or the end) holds only the characters of the URL syntax: letters,
// digits, - . _ ~ ! $ & ' ( ) * + , ; = : [ ], % before two hexadecimal
// digits, and at most one @ (after a user name and password). Anything else
// may read otherwise in another reader: a browser ends the host at a
// backslash and drops tabs and line breaks, where the text before them
// would seem to name the host.
bool authority_in_url_syntax(std::string_view authority);

}  // namespace brundax::platform

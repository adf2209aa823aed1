/*
 * Builds container errors by kind and turns them into messages. Each factory starts from a default
 * ContainerError, sets the kind and fills just the fields that the formatter reads for that kind.
 * The two halves must therefore change together: a field read for a kind its factory does not fill
 * would print its default.
 */
#include <ue_iostore/error.hpp>

#include <cstring>

namespace brundax::iostore {

ContainerError ContainerError::io(std::string message, int os_error) {
    ContainerError e;
    e.kind = ContainerErrorKind::Io;
    e.text = std::move(message);
    e.os_error = os_error;
    return e;
}

// Generic and system codes go through io_errno, which keeps their number for the message. Codes of
// another category pass on only their message, as their numbers are not errno values.
ContainerError ContainerError::io(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return io_errno(ec.value());
    return io(ec.message());
}

// The strerror text is copied into a string at once, so a later strerror call cannot change it.
ContainerError ContainerError::io_errno(int err) {
    return io(std::strerror(err), err);
}

ContainerError ContainerError::bad_magic() {
    ContainerError e;
    e.kind = ContainerErrorKind::BadMagic;
    return e;
}

ContainerError ContainerError::version_too_old(std::uint8_t version) {
    ContainerError e;
    e.kind = ContainerErrorKind::VersionTooOld;
    e.version = version;
    return e;
}

ContainerError ContainerError::encrypted_index() {
    ContainerError e;
    e.kind = ContainerErrorKind::EncryptedIndex;
    return e;
}

// A 4-byte read with 3 bytes left gives wanted 4 and have 3, printed as "wanted 4, have 3".
ContainerError ContainerError::unexpected_end(std::uint64_t wanted, std::uint64_t have) {
    ContainerError e;
    e.kind = ContainerErrorKind::UnexpectedEnd;
    e.wanted = wanted;
    e.have = have;
    return e;
}

ContainerError ContainerError::unsupported_method(std::string method) {
    ContainerError e;
    e.kind = ContainerErrorKind::UnsupportedMethod;
    e.text = std::move(method);
    return e;
}

ContainerError ContainerError::oodle_failed(std::string text) {
    ContainerError e;
    e.kind = ContainerErrorKind::OodleFailed;
    e.text = std::move(text);
    return e;
}

// got is signed, so a negative decoder result is printed as it is instead of as a huge length.
ContainerError ContainerError::oodle_length(std::int64_t got, std::uint64_t expected) {
    ContainerError e;
    e.kind = ContainerErrorKind::OodleLength;
    e.got = got;
    e.expected = expected;
    return e;
}

ContainerError ContainerError::zlib(std::string text) {
    ContainerError e;
    e.kind = ContainerErrorKind::Zlib;
    e.text = std::move(text);
    return e;
}

std::string format_container_error(const ContainerError& e) {
    switch (e.kind) {
    case ContainerErrorKind::Io:
        // Zero means that no system error number is known, so the suffix is left out.
        if (e.os_error != 0)
            return "io error: " + e.text + " (os error " + std::to_string(e.os_error) + ")";
        return "io error: " + e.text;
    case ContainerErrorKind::BadMagic:
        return "not an IoStore TOC (bad magic)";
    case ContainerErrorKind::VersionTooOld:
        return "TOC version " + std::to_string(e.version) + " predates the directory index";
    case ContainerErrorKind::EncryptedIndex:
        return "directory index is encrypted; no key supplied";
    case ContainerErrorKind::UnexpectedEnd:
        return "unexpected end of buffer (wanted " + std::to_string(e.wanted) + ", have " + std::to_string(e.have) +
               ")";
    case ContainerErrorKind::UnsupportedMethod:
        return "unsupported compression method " + e.text;
    case ContainerErrorKind::OodleFailed:
        return "Oodle decode failed: " + e.text;
    case ContainerErrorKind::OodleLength:
        return "Oodle decompress returned " + std::to_string(e.got) + ", expected " + std::to_string(e.expected);
    case ContainerErrorKind::Zlib:
        return "zlib decompress failed: " + e.text;
    }
    // Reached only when kind matches no case. Since the switch has no default, a compiler that
    // checks enum switches can warn about a newly added kind.
    return "unknown container error";
}

}  // namespace brundax::iostore

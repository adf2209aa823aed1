#pragma once
// The one error type of the container component. Every reader and writer of
// IoStore containers and .pak archives reports a ContainerError; its display
// text (format_container_error) is the sentence shown to the user.

#include <cstdint>
#include <string>
#include <system_error>

namespace brundax::iostore {

enum class ContainerErrorKind : std::uint8_t {
    Io,
    BadMagic,
    VersionTooOld,
    EncryptedIndex,
    UnexpectedEnd,
    UnsupportedMethod,
    OodleFailed,
    OodleLength,
    Zlib,
};

struct ContainerError {
    ContainerErrorKind kind = ContainerErrorKind::Io;
    // Io: the system's message (with os_error its errno, 0 when the error did not come from
    // the system); UnsupportedMethod, OodleFailed, Zlib: the payload text.
    std::string text;
    int os_error = 0;
    // VersionTooOld: the version byte.
    std::uint8_t version = 0;
    // UnexpectedEnd: bytes a read needed and bytes that remained.
    std::uint64_t wanted = 0;
    std::uint64_t have = 0;
    // OodleLength: what the decoder returned and what the block promised.
    std::int64_t got = 0;
    std::uint64_t expected = 0;

    static ContainerError io(std::string message, int os_error = 0);
    static ContainerError io(const std::error_code& ec);
    static ContainerError io_errno(int err);
    static ContainerError bad_magic();
    static ContainerError version_too_old(std::uint8_t version);
    static ContainerError encrypted_index();
    static ContainerError unexpected_end(std::uint64_t wanted, std::uint64_t have);
    static ContainerError unsupported_method(std::string method);
    static ContainerError oodle_failed(std::string text);
    static ContainerError oodle_length(std::int64_t got, std::uint64_t expected);
    static ContainerError zlib(std::string text);

    friend bool operator==(const ContainerError&, const ContainerError&) = default;
};

// "io error: ...", "not an IoStore TOC (bad magic)", ...: the user-facing sentence.
std::string format_container_error(const ContainerError& error);

}  // namespace brundax::iostore

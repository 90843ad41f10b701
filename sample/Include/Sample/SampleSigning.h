// The sample's own signing key: a 2048-bit RSA key made for the sample, standing for the
// publisher's. Its private half is here on purpose, to sign the sample's patch archives as their
// maker does; it protects nothing. The installer only ever gets the public half, as its
// signature-key setting (ZFileSetBuiltInSignatureKey), the way tests pass their own keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvaneSample {

// Least significant byte first, as the archive library takes them.
std::vector<uint8_t> SampleKeyModulus();
std::vector<uint8_t> SampleKeyExponent();

// Appends the strong signature to the archive file: "KSGN" and the signature, made with the
// private key, of the SHA-1 of the file's bytes followed by the text. False when the file cannot
// be read or written.
bool SignArchiveFile(const std::string& path, const std::string& text);

}  // namespace QuorvaneSample

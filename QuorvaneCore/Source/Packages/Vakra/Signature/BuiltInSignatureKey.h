// The default of the built-in signature key setting, least significant byte first.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

inline constexpr uint32_t kBuiltInSignatureModulusLength = 256;
inline constexpr uint32_t kBuiltInSignatureExponentLength = 4;

extern const uint8_t kBuiltInSignatureModulus[kBuiltInSignatureModulusLength];
extern const uint8_t kBuiltInSignatureExponent[kBuiltInSignatureExponentLength];

}  // namespace Quorvane::Vakra

// Reading archive-library streams as text in tests.
#pragma once

#include <cstdint>
#include <string>

namespace System_Vakra {
class FileHandle;
}

namespace QuorvaneTest {

// Up to count bytes of the stream at the offset; "<failed>" when the read fails.
std::string ReadStreamText(System_Vakra::FileHandle* handle, uint64_t offset, uint32_t count);

}  // namespace QuorvaneTest

// Archive authentication against libcrypto's SHA-1 over the same signed 128 MiB container in the
// same process (the file kept in the page cache, so both sides measure hashing rather than the
// disk), and one 2048-bit public-key operation (exponent 65537) as the check does it, against
// libcrypto's modular exponentiation. Ours and the reference alternate pass by pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchTemp.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "RSAPublicKey.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/RsaTestKey.h"

namespace {

// Builds one signed archive in a temporary folder and measures two things against it: the whole
// archive check, and the public-key step alone. Data() hands both benchmarks the same Setup, so
// the open archive, the key bytes and the signature belong together. main calls Data() before the
// benchmarks start, which keeps the costly build out of their passes. Each benchmark leaves its
// paired result in a global, and main prints its reports from those globals once the benchmarks
// have run.
constexpr size_t kArchiveSize = size_t{128} << 20;
constexpr int kRepetitions = 7;
constexpr int kPublicKeyOperations = 2000;  // a pass of the public-key benchmark

struct Setup {
  std::string folder;
  std::string path;
  QuorvaneTest::RsaTestKey key{2048};
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> exponent;
  std::string signatureBlock;
  Quorvane::Vakra::Archive* archive = nullptr;

  Setup() {
    folder = QuorvaneBench::MakeTempFolder("qvbench-auth");
    path = folder + "/signed.vkr";
    std::string bytes(kArchiveSize, '\0');
    uint64_t x = 0x9E3779B97F4A7C15;
    // A xorshift generator fills the buffer 8 bytes at a time: 134217728 / 8 = 16777216 steps,
    // with no remainder, so the copy never runs past the end. The fixed seed gives the same bytes
    // on every run, and it must not be zero, since xorshift never leaves zero.
    for (size_t i = 0; i < bytes.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&bytes[i], &x, 8);
    }
    // Signed before the block is appended, so the signature covers the first kArchiveSize bytes
    // and not itself.
    signatureBlock = key.StrongSignatureBlock(bytes);
    bytes += signatureBlock;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    modulus = key.Modulus();
    exponent = key.Exponent();

    System_Vakra::FileHandle* container = nullptr;
    if (!System_Vakra::OpenArchiveContainer(path.c_str(), Quorvane::File::OpenRead, 0, 0, &container)) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
    archive = Quorvane::Vakra::NewArchive(0, 0);
    // The handle's contents are copied into the archive before container is closed; from here on
    // only the archive's copy is used.
    archive->container = *container;
    ZFileCloseFile(container);
    // The end of the signed bytes, not of the file: the signature block starts at this offset,
    // 134217728.
    archive->archiveEnd = kArchiveSize;
    Quorvane::Vakra::AddArchiveRef(archive);
    Quorvane::Vakra::RegisterArchive(archive);
  }
  // Runs at normal exit, as Setup is a static. The file goes before the folder, because a
  // directory that still has entries cannot be removed.
  ~Setup() {
    Quorvane::Vakra::CloseArchiveHandle(archive);
    std::remove(path.c_str());
    std::remove(folder.c_str());
  }
};

Setup& Data() {
  static Setup setup;
  return setup;
}

// libcrypto's SHA-1 over the same signed bytes, read from the same file in the same 64 KiB
// chunks: what the check costs when its hashing and reading are done by the library alone.
bool Sha1WithLibcrypto(const std::string& path, uint8_t* digest) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1;
  std::vector<uint8_t> chunk(65536);
  // pread may return less than was asked for, so the offset advances by what arrived. Full reads
  // take 2048 chunks, and the min keeps the signature block out of the hash.
  for (size_t at = 0; ok && at < kArchiveSize;) {
    const ssize_t got = pread(fd, chunk.data(), std::min(chunk.size(), kArchiveSize - at), static_cast<off_t>(at));
    // An early end of file (0) or a read error (-1) clears ok, which ends the loop instead of
    // repeating it at the same offset.
    ok = got > 0 && EVP_DigestUpdate(context, chunk.data(), static_cast<size_t>(got)) == 1;
    at += got > 0 ? static_cast<size_t>(got) : 0;
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  close(fd);
  return ok;
}

// Filled by the benchmarks and read by main afterwards; a benchmark left out by a filter leaves
// its result as it was initialised.
QuorvaneBench::PairedResult gAuthenticate;
QuorvaneBench::PairedResult gPublicKey;

void BM_AuthenticateVsLibcryptoSha1(benchmark::State& state) {
  Setup& d = Data();
  uint8_t digest[EVP_MAX_MD_SIZE];
  gAuthenticate = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(kArchiveSize), [] {},
      [&] {
        uint32_t code = 0;
        ZFileAuthenticateArchiveEx(d.archive, &code, d.modulus.data(), static_cast<uint32_t>(d.modulus.size()),
                                   d.exponent.data(), static_cast<uint32_t>(d.exponent.size()), nullptr);
        // The verdict is taken from code alone, so a pass counts as good only when the signature
        // was accepted, not merely when the call came back.
        return code == ZFILE_AUTH_AUTHENTIC;
      },
      [&] { return Sha1WithLibcrypto(d.path, digest); });
}

// One public-key operation (signature ^ 65537 mod n) against libcrypto's BN_mod_exp on the same
// numbers, a batch of operations a pass.
void BM_PublicKeyVsLibcrypto(benchmark::State& state) {
  Setup& d = Data();
  Quorvane::Vakra::RSAPublicKey key;
  Quorvane::Vakra::ImportRSAPublicKey(key, d.modulus.data(), d.modulus.size(), d.exponent.data(), d.exponent.size());
  // The signature number starts 4 bytes into the block and is read at the modulus's length; 2048
  // bits fill 256 bytes.
  const auto* signature = reinterpret_cast<const uint8_t*>(d.signatureBlock.data() + 4);
  std::vector<uint8_t> out(d.modulus.size());
  BN_CTX* context = BN_CTX_new();
  // These are read least significant byte first, from the same arrays our side gets, so neither
  // side needs its input reversed.
  BIGNUM* n = BN_lebin2bn(d.modulus.data(), static_cast<int>(d.modulus.size()), nullptr);
  BIGNUM* e = BN_lebin2bn(d.exponent.data(), static_cast<int>(d.exponent.size()), nullptr);
  BIGNUM* s = BN_lebin2bn(signature, static_cast<int>(out.size()), nullptr);
  BIGNUM* m = BN_new();
  gPublicKey = QuorvaneBench::RunPaired(
      state, kPublicKeyOperations, [] {},
      [&] {
        bool ok = true;
        for (int i = 0; i < kPublicKeyOperations; ++i) {
          // The call stands left of &&, so it still runs after a failure and a pass is always the
          // full 2000 operations. The reference loop keeps the same order.
          ok = Quorvane::Vakra::ApplyRSAPublicKey(key, signature, out.size(), out.data()) && ok;
        }
        benchmark::DoNotOptimize(out.data());
        return ok;
      },
      [&] {
        bool ok = true;
        for (int i = 0; i < kPublicKeyOperations; ++i) ok = BN_mod_exp(m, s, e, n, context) == 1 && ok;
        return ok;
      },
      false);
  // Both sides must agree, or the reference measured something else.
  std::vector<uint8_t> theirs(out.size());
  // Padding to the full length matters: a result with zero high bytes would otherwise come out
  // shorter than ours. m still holds the result of the last reference operation.
  BN_bn2lebinpad(m, theirs.data(), static_cast<int>(theirs.size()));
  if (theirs != out) state.SkipWithError("libcrypto gave another result");
  BN_free(m);
  BN_free(s);
  BN_free(e);
  BN_free(n);
  BN_CTX_free(context);
}

// With manual time the library reports the durations handed to it, not the time around its own
// loop, and the iteration count is fixed at 7.
BENCHMARK(BM_AuthenticateVsLibcryptoSha1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_PublicKeyVsLibcrypto)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Data();
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  QuorvaneBench::ReportPaired("Authentication of a signed 128 MiB archive (page cache)", gAuthenticate,
                              "libcrypto SHA-1 in process, same file and chunks", "MB/s", 1e-6,
                              QuorvaneBench::RatioAtLeast(0.9));
  const auto& key = gPublicKey;
  // No pairs means there is no public-key timing to report, as when a filter selected only the
  // other benchmark.
  if (key.pairs == 0) return 0;
  // 1e3 / 2000 = 0.5, so a pass of 0.1 s comes to 0.05 ms per operation.
  const double perOperation = 1e3 / kPublicKeyOperations;  // ms per operation from a pass's seconds
  QuorvaneBench::Report("2048-bit public-key operation, exponent 65537",
                        {key.oursSeconds * perOperation, "ms", "ours"},
                        {key.referenceSeconds * perOperation, "ms", "libcrypto BN_mod_exp"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(1.0), key.Note(),
                        key.pairs > 0 ? key.medianRatio : NAN);
  return 0;
}

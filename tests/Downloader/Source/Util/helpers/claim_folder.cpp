// Claims a download folder the way a second downloader would, then waits: prints "claimed" or
// "refused", and with the claim held reads a line from standard input before it releases it.
#include <cstdio>

#include "Downloader/FolderClaim.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Downloader::FolderClaim* claim = Downloader::ClaimFolder(argv[1]);
  std::printf("%s\n", claim != nullptr ? "claimed" : "refused");
  std::fflush(stdout);
  if (claim == nullptr) return 1;
  char line[16];
  (void)!std::fgets(line, sizeof line, stdin);
  Downloader::ReleaseFolderClaim(claim);
  return 0;
}

// The streaming manifests: line syntax, the four manifest kinds, resolving, time slots, server
// choice, and the refusals of outside input.
#include <gtest/gtest.h>

#include <cstring>

#include "ManifestLines.h"
#include "ManifestReaders.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Time.h"
#include "support/ErrorProbe.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Quorvane::Streaming::Manifests;
namespace STL = Quorvane::STL;

namespace {

std::string S(std::string_view text) { return std::string(text); }
// Files are stored under their canonical path, so a lookup by the name as written in the manifest
// has to be converted first.
STL::String Key(const std::string& name) { return Quorvane::Inode::GetCanonicalPath(STL::String(name.c_str())); }

bool ReadItems(ManifestDatabase* database, const std::string& text, const ReadOptions& options = {}) {
  return ManifestInfo::ReadDirectFileFromBuffer(database, text.data(), text.size(), options);
}

// Goes through the real parser, so expected times are in the same unit as the schedule's. Minutes
// are not padded: At(3, 0) parses "3:0". EXPECT is used because ASSERT cannot return from a
// function with a value.
int64_t At(int hours, int minutes) {
  int64_t time = 0;
  const std::string text = std::to_string(hours) + ":" + std::to_string(minutes);
  EXPECT_TRUE(ParseTimeOfDay(text.c_str(), &time));
  return time;
}

// Always picks the smallest number, so the first candidate with a weight wins.
class FirstChoice : public Quorvane::Streaming::ManifestRandomNumberGenerator {
 public:
  int64_t Next(int64_t) override { return 0; }
};

// Each test gets its own empty database and folder; the error log is shared, so it is cleared
// first.
class Manifests : public ::testing::Test {
 protected:
  void SetUp() override { ClearErrors(); }
  ManifestDatabase database_;
  TempDir folder_;
};

}  // namespace

TEST(ManifestLines, ItemTagsAndFields) {
  struct Case {
    const char* text;
    bool hasKey;
    const char* key;
    const char* value;
    size_t consumed;
  };
  // The key ends at the first "=" and the value starts after the last, so "a=b=c" loses its "b". A
  // run of line ends is consumed in one go: "k=v" and the five characters after it make 8. Spaces
  // are kept here, and a line without "=" is all value.
  const Case cases[] = {
      {"a=b=c\n", true, "a", "c", 6},
      {"abc", false, "", "abc", 3},
      {"k=v\r\n\r\n\nnext", true, "k", "v", 8},
      {"=x\n", true, "", "x", 3},
      {"k=\n", true, "k", "", 3},
      {"  name = x\n", true, "  name ", " x", 11},
  };
  for (const Case& c : cases) {
    const char* position = c.text;
    ItemTag tag;
    ASSERT_TRUE(GetItemTag(&position, c.text + std::strlen(c.text), &tag)) << c.text;
    EXPECT_EQ(tag.hasKey, c.hasKey) << c.text;
    EXPECT_EQ(tag.key, c.key) << c.text;
    EXPECT_EQ(tag.value, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(position - c.text), c.consumed) << c.text;
  }
  // The NUL is in the middle, and the end passed below is the real end of the array's text, so it
  // is the NUL and not the length that stops the second read.
  const char text[] = "a=1\0b=2";
  const char* position = text;
  ItemTag tag;
  EXPECT_TRUE(GetItemTag(&position, text + sizeof text - 1, &tag));
  EXPECT_FALSE(GetItemTag(&position, text + sizeof text - 1, &tag)) << "reading stops at a NUL";
  EXPECT_EQ(TrimWhitespace(" \t x y\r\n"), "x y");

  // A third field counts only when a ";" ends it, while a fourth may run to the end of the line.
  LineFields file = SplitFileLine("a;;12;v");
  EXPECT_EQ(file.count, 2);
  file = SplitFileLine("a;12;v;3");
  ASSERT_EQ(file.count, 4);
  EXPECT_EQ(file.field[3], "3");
  // Here too the third field needs its closing ";", so the same line gives 2 fields without it and
  // 3 with it.
  LineFields transport = SplitTransportLine("t;65536;1048576");
  EXPECT_EQ(transport.count, 2);
  transport = SplitTransportLine("t;65536;1048576;");
  EXPECT_EQ(transport.count, 3);

  std::string_view first, second;
  // Only the first two values are taken; what follows the second ";;" is dropped.
  EXPECT_TRUE(SplitValuePair("n;;http://h/p;;rest", &first, &second));
  EXPECT_EQ(first, "n");
  EXPECT_EQ(second, "http://h/p");
  EXPECT_FALSE(SplitValuePair("no separator", &first, &second));

  STL::String location, path;
  // The location keeps exactly one slash after the host and the path loses its leading ones. A URL
  // with no slash after the host has no path to split off and fails.
  EXPECT_TRUE(SplitServerUrl("HTTP://host:80//dir/sub", &location, &path));
  EXPECT_EQ(S(location), "HTTP://host:80/");
  EXPECT_EQ(S(path), "dir/sub");
  EXPECT_FALSE(SplitServerUrl("http://host", &location, &path));
  EXPECT_FALSE(SplitServerUrl("ftp://host/x", &location, &path));
}

TEST_F(Manifests, ItemManifestFillsTheDatabase) {
  // A key such as "server" or "file" opens an item and the keys after it fill that item. The
  // server names its time slot before the slot is defined, which works because names are linked
  // later, by ResolveManifests. The blank line, the spaces around "version" and the "\r" are
  // accepted.
  const std::string text =
      "\n  version = 2\r\n"
      "server=s1\nlocation=http://a/\nmaxretry=3\ncandeactivate=1\ntimeslotid=night\n"
      "timeslot=night\nstarttime=2:00\nendtime=4:00\nusage=50\n"
      "serverpath=p\npath=data/\n"
      "transport=t\nmd5size=1024\nsplitsize=4096\n"
      "parameter=x\nvalue=y\n"
      "file=dir/f.bin\nsize=5000\nname=f.bin\npath=p\ntransportitem=t\nflags=4\nfileversion=7\nvalidserver=s1\n";
  ASSERT_TRUE(ReadItems(&database_, text)) << ::testing::PrintToString(ErrorTexts());
  ASSERT_TRUE(database_.ResolveManifests());
  EXPECT_EQ(database_.version, 2);
  FileItem* item = database_.FindFileItem(Key("dir/f.bin"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(S(item->fileName), "f.bin");
  // The manifest said "p"; resolving replaced that name by the path of the server path "p".
  EXPECT_EQ(S(item->path), "data/");
  EXPECT_EQ(item->size, 5000u);
  EXPECT_EQ(item->flags, 4);
  EXPECT_EQ(S(item->fileVersion), "7");
  ASSERT_NE(item->transport, nullptr);
  EXPECT_EQ(item->transport->md5Size, 1024);
  EXPECT_EQ(database_.GetFileTransport(Key("dir/f.bin")), item->transport);
  const ServerItem& server = database_.servers.at("s1");
  EXPECT_EQ(server.maxRetry, 3);
  // The slot includes its start and excludes its end: 3:00 gives 50, while 4:00 and 1:59 give the
  // full 100.
  EXPECT_EQ(server.GetUsageAt(At(3, 0)), 50);
  EXPECT_EQ(server.GetUsageAt(At(4, 0)), 100);
  EXPECT_EQ(server.GetUsageAt(At(1, 59)), 100);
  STL::String value;
  EXPECT_TRUE(database_.GetParameter("x", &value));
  EXPECT_EQ(S(value), "y");
}

TEST_F(Manifests, VersionOneIsReadAsAFileManifest) {
  // File lines read name;size;version;flags. The source URL is split into a server, stored under
  // its own location, and a server path with a fixed name that the files refer to.
  std::string text =
      "version=1\n"
      "source=http://host/base/dir\n"
      "bgpreloadsleep=25\n"
      "a.bin;100;3;1\n"
      "b.bin;200;4\n"
      "c.bin;300;5;2\n";
  ASSERT_TRUE(ReadItems(&database_, text)) << ::testing::PrintToString(ErrorTexts());
  EXPECT_EQ(database_.version, 1);
  const FileItem* a = database_.FindFileItem(Key("a.bin"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 100u);
  EXPECT_EQ(a->flags, 1);
  EXPECT_EQ(S(a->fileVersion), "3");
  // Still the name of the server path; the real path takes its place when the manifests are
  // resolved at the end of the test.
  EXPECT_EQ(S(a->path), "old-version1-base");
  const FileItem* b = database_.FindFileItem(Key("b.bin"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(S(b->fileVersion), "") << "a third field without ';' is not taken";
  EXPECT_EQ(b->flags, 0);
  EXPECT_EQ(database_.FindFileItem(Key("c.bin"))->flags, 2);
  EXPECT_EQ(S(database_.servers.at("http://host/").location), "http://host/");
  EXPECT_EQ(S(database_.serverPaths.at("old-version1-base").path), "base/dir");
  // No transports listed: tolerated below version 2.
  EXPECT_TRUE(database_.ResolveManifests());
  EXPECT_EQ(S(database_.FindFileItem(Key("a.bin"))->path), "base/dir");
}

TEST_F(Manifests, ChainedLocalManifestsAndTheirKinds) {
  // The chain runs from top.txt to next.txt to files.txt, which then pulls in the transport and
  // source lists. Both lists use the file's own name, and that is how they get attached to it.
  WriteWholeFile(folder_ / "transport.txt", "version=1\nt.bin;1024;4096;x;y\n");
  WriteWholeFile(folder_ / "source.txt", "version=1\nt.bin;http://srv/files/t\n");
  WriteWholeFile(folder_ / "files.txt", "version=1\ntransportmanifest=" + folder_ / "transport.txt" +
                                            "\nsourcemanifest=" + folder_ / "source.txt" + "\nt.bin;5000;1;0\n");
  WriteWholeFile(folder_ / "top.txt", "version=2\nmanifest=" + folder_ / "next.txt\n");
  WriteWholeFile(folder_ / "next.txt", "version=1\nmanifest=" + folder_ / "files.txt\nignored.bin;1;1;1\n");
  ASSERT_TRUE(ReadManifests(&database_, (folder_ / "top.txt").c_str())) << ::testing::PrintToString(ErrorTexts());
  const FileItem* item = database_.FindFileItem(Key("t.bin"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(S(item->transportItem), "t.bin");
  EXPECT_EQ(S(item->path), "t.bin") << "a server path named like the file takes its place";
  EXPECT_EQ(database_.FindFileItem(Key("ignored.bin")), nullptr) << "lines after a manifest line are not read";
  EXPECT_EQ(database_.transports.at("t.bin").splitSize, 4096);
  ASSERT_TRUE(database_.ResolveManifests());
  EXPECT_EQ(S(item->path), "files/t");
}

// In file, source and transport manifests a key is its keyword when it begins with it.
TEST_F(Manifests, FileManifestKeysMatchByTheirBeginning) {
  WriteWholeFile(folder_ / "transport.txt", "VERSIONS=1\nt.bin;1024;4096;x\n");
  WriteWholeFile(folder_ / "source.txt", "versionx=1\nsourcex=http://other/more\nt.bin;http://srv/files/t\n");
  // Each key carries extra letters after its keyword. A key that was not recognised would show up
  // either as a missing setting or as an extra file in the count below.
  const std::string text = "version=1\nversions=1\ntransportmanifests=" + folder_ / "transport.txt" +
                           "\nsourcemanifestfile=" + folder_ / "source.txt" +
                           "\nsources=http://host/base/dir\nbgpreloadsleeping=25\nt.bin;5000;1;0\n";
  ASSERT_TRUE(ReadItems(&database_, text)) << ::testing::PrintToString(ErrorTexts());
  EXPECT_EQ(database_.transports.at("t.bin").md5Size, 1024);
  EXPECT_EQ(S(database_.serverPaths.at("t.bin").path), "files/t");
  EXPECT_EQ(database_.servers.count("http://host/"), 1u);
  EXPECT_EQ(database_.servers.count("http://other/"), 1u);
  STL::String value;
  // The value is stored under the plain keyword, not under the longer key that the manifest used.
  EXPECT_TRUE(database_.GetParameter("bgpreloadsleep", &value));
  EXPECT_EQ(S(value), "25");
  ASSERT_NE(database_.FindFileItem(Key("t.bin")), nullptr);
  EXPECT_EQ(database_.files.size(), 1u) << "no key line became a file line";
  // A version key of another value ends the reading.
  ManifestDatabase other;
  // "versions=2" counts as a version key and contradicts version 1, so the reading fails before
  // the file line is reached.
  EXPECT_FALSE(ReadItems(&other, "version=1\nversions=2\nx.bin;1;1;1\n"));
  EXPECT_EQ(other.FindFileItem(Key("x.bin")), nullptr);
}

TEST_F(Manifests, BadInputIsRefusedWithAClearError) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Names may not be absolute or climb with "..", in either manifest form. The sizes cover a sign,
  // trailing letters, a number too big for 64 bits, and 1000000000000000000, which would fit 64
  // bits but is still refused.
  const Case cases[] = {
      {"file=/etc/passwd\n", "absolute"},
      {"file=a/../../b\n", "\"..\""},
      {"file=..\n", "\"..\""},
      {"version=1\n/abs/name;10;1;1\n", "absolute"},
      {"version=1\nup/../../x;10;1;1\n", "\"..\""},
      {"file=f\nname=../x\n", "\"..\""},
      {"file=f\nsize=-1\n", "not a valid size"},
      {"file=f\nsize=99999999999999999999\n", "not a valid size"},
      {"file=f\nsize=12abc\n", "not a valid size"},
      {"version=1\nf;-5;1;1\n", "not a valid size"},
      {"version=1\nf;1000000000000000000;1;1\n", "not a valid size"},
      {"transport=t\nmd5size=0\n", "md5size"},
      {"transport=t\nmd5size=-4\n", "md5size"},
      {"transport=t\nmd5size=1073741824\n", "md5size"},
      {"version=1\ntransportmanifest=MANIFEST\n", "Transport::Initialize failed"},
      {"server=s\nmaxretry=-1\n", "maxretry"},
      {"timeslot=t\nstarttime=25:00\n", "starttime"},
      {"lonely line\n", "GetItemTag failed"},
      {"server=s\nbogus=1\n", "Tag Parsing failed"},
      {"version=x\n", "not a number"},
  };
  WriteWholeFile(folder_ / "badtransport.txt", "version=1\nt;0;4096;\n");
  for (const Case& c : cases) {
    ManifestDatabase database;
    ClearErrors();
    std::string text = c.text;
    // The search is case-sensitive, so it finds the upper-case placeholder and not the "manifest"
    // inside "transportmanifest".
    const size_t mark = text.find("MANIFEST");
    if (mark != std::string::npos) text.replace(mark, 8, folder_ / "badtransport.txt");
    EXPECT_FALSE(ReadItems(&database, text)) << c.text;
    EXPECT_TRUE(HasErrorContaining(c.error)) << c.text << ": " << ::testing::PrintToString(ErrorTexts());
  }
  // A transport block that never gives its record size reads, but no file may use it.
  ManifestDatabase sizeless;
  ClearErrors();
  // The md5size check runs when that line is read, and here there is none. Resolving has to catch
  // it, and it leaves the file's transport null.
  ASSERT_TRUE(ReadItems(&sizeless, "transport=t\nfile=f\nsize=1\ntransportitem=t\n"));
  EXPECT_FALSE(sizeless.ResolveManifests());
  EXPECT_TRUE(HasErrorContaining("has no md5size")) << ::testing::PrintToString(ErrorTexts());
  EXPECT_EQ(sizeless.FindFileItem(Key("f"))->transport, nullptr);
  // Versions other than 1 inside a file manifest fail without an entry.
  ClearErrors();
  EXPECT_FALSE(FileManifest::ReadDirectFileFromBuffer(&database_, "version=2\n", 10));
}

TEST_F(Manifests, ServerManifestsAreOutsideInput) {
  HttpTestServer server;
  // A good manifest in itself, so the refusal of "/local-file" can only be due to who named it.
  WriteWholeFile(folder_ / "local.txt", "version=1\nlocal.bin;1;1;1\n");
  server.ServeBody("/local-file", "manifest=" + folder_ / "local.txt\n");
  server.ServeBody("/file-server", "server=s\nlocation=file:///etc/\n");
  server.ServeBody("/file-source", "version=1\nsource=file:///etc/x\n");
  // Names itself. The reader remembers what it has read, so this ends after one request and counts
  // as success.
  server.ServeBody("/loop", "manifest=" + server.Url("/loop") + "\n");
  server.ServeBody("/good", "version=1\ngood.bin;10;1;1\n");
  // "/deep0" to "/deep10" chain eleven manifests. The last one is valid, so the depth limit is the
  // reason for the failure.
  for (int i = 0; i < 10; ++i)
    server.ServeBody("/deep" + std::to_string(i), "manifest=" + server.Url("/deep" + std::to_string(i + 1)) + "\n");
  server.ServeBody("/deep10", "version=2\n");

  struct Case {
    std::string path;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {"/local-file", false, "may not name the local file"},
      {"/file-server", false, "\"file://\" server may only come from a local manifest"},
      {"/file-source", false, "\"file://\" server may only come from a local manifest"},
      {"/loop", true, ""},  // read once, the repeat is skipped
      {"/good", true, ""},
      {"/deep0", false, "chained more than 8 deep"},
      {"/missing", false, "DownloadURL failed - "},
  };
  for (const Case& c : cases) {
    ManifestDatabase database;
    ClearErrors();
    // The request counts below are for one case each, so the log is emptied every round.
    server.ClearRequests();
    EXPECT_EQ(ReadManifests(&database, server.Url(c.path).c_str()), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_TRUE(HasErrorContaining(c.error)) << c.path << ": " << ::testing::PrintToString(ErrorTexts());
    }
    if (c.path == "/loop") {
      EXPECT_EQ(server.RequestCount(), 1u);
    }
    if (c.path == "/missing") {
      EXPECT_EQ(server.RequestCount(), 5u) << "five attempts";
    }
    if (c.path == "/good") {
      EXPECT_NE(database.FindFileItem(Key("good.bin")), nullptr);
    }
  }
  // The same texts from a local manifest are accepted.
  WriteWholeFile(folder_ / "servers.txt", "server=s\nlocation=file:///srv/\n");
  EXPECT_TRUE(ReadManifests(&database_, (folder_ / "servers.txt").c_str()));
  EXPECT_EQ(S(database_.servers.at("s").location), "file:///srv/");
}

TEST(ManifestSchedule, TimeSlotsShapeTheUsage) {
  struct Case {
    const char* start;
    const char* end;
    int usage;
    std::vector<std::pair<int64_t, int>> expected;  // {time, usage at that time}
  };
  // A slot whose end is before its start runs over midnight: 22:00 to 2:00 covers 23:00 and 1:00
  // but not 2:00. Equal start and end cover the whole day.
  const Case cases[] = {
      {"2:00", "4:00", 50, {{At(0, 0), 100}, {At(2, 0), 50}, {At(3, 0), 50}, {At(4, 0), 100}, {At(23, 0), 100}}},
      {"22:00", "2:00", 10, {{At(23, 0), 10}, {At(1, 0), 10}, {At(12, 0), 100}, {At(2, 0), 100}}},
      {"5:00", "5:00", 7, {{At(0, 0), 7}, {At(5, 0), 7}, {At(23, 59), 7}}},
  };
  for (const Case& c : cases) {
    ServerItem server;
    TimeslotItem slot;
    ASSERT_TRUE(ParseTimeOfDay(c.start, &slot.start));
    ASSERT_TRUE(ParseTimeOfDay(c.end, &slot.end));
    slot.usage = c.usage;
    ApplyTimeslot(server, slot);
    for (auto [time, usage] : c.expected) EXPECT_EQ(server.GetUsageAt(time), usage) << c.start << "-" << c.end;
    // Being switched off overrides the schedule, so the usage is 0 whatever the slot says.
    server.active = false;
    EXPECT_EQ(server.GetUsageAt(At(3, 0)), 0);
  }
  ServerItem server;
  TimeslotItem slot;
  slot.start = At(2, 0);
  slot.end = At(4, 0);
  slot.usage = 50;
  ApplyTimeslot(server, slot);
  // The slot from 2:00 to 4:00 cuts the day into three stretches: 100, then 50 from 2:00, then 100
  // again.
  ASSERT_EQ(server.schedule.size(), 3u);
  EXPECT_EQ(server.schedule[1].time, At(2, 0));
  EXPECT_EQ(server.schedule[2].usage, 100);
}

TEST_F(Manifests, ChooseServerByWeight) {
  // The time slot id belongs to c, the last server opened. Its slot runs from 0:00 to 0:00, the
  // whole day, with usage 0, so c has weight 0 at any hour the test runs.
  ASSERT_TRUE(ReadItems(&database_,
                        "server=a\nlocation=http://a/\nserver=b\nlocation=http://b/\nserver=c\nlocation=http://c/\n"
                        "timeslotid=off\ntimeslot=off\nstarttime=0:00\nendtime=0:00\nusage=0\n"));
  ASSERT_TRUE(database_.ResolveManifests());
  // c has no weight; a and b share the picks, and a listed order decides which comes first.
  int counts[2] = {0, 0};
  for (int i = 0; i < 400; ++i) {
    const std::string chosen = S(database_.ChooseServer({}));
    ASSERT_TRUE(chosen == "http://a/" || chosen == "http://b/") << chosen;
    // The comparison gives 0 for a and 1 for b, which is the index.
    ++counts[chosen == "http://b/"];
  }
  // Equal weights give about 200 picks each; the bound of 100 leaves wide room for chance.
  EXPECT_GT(counts[0], 100);
  EXPECT_GT(counts[1], 100);
  // Each choice adds to the chosen server's count. This has to be checked before the calls below
  // add more.
  EXPECT_EQ(database_.servers.at("a").useCount + database_.servers.at("b").useCount, 400);
  database_.SetRandomSource(new (Quorvane::Memory::Allocate(sizeof(FirstChoice), 0, __FILE__, __LINE__, "test"))
                                FirstChoice);
  // c is passed over for its zero weight and "missing" because no such server exists, so b, listed
  // before a, is the first candidate left.
  EXPECT_EQ(S(database_.ChooseServer({"c", "missing", "b", "a"})), "http://b/");
  database_.servers.at("a").active = false;
  database_.servers.at("b").active = false;
  // With a and b switched off and c at weight 0 nothing can be chosen, and the result is an empty
  // string, not an error.
  EXPECT_EQ(S(database_.ChooseServer({})), "");
  // With no server to choose, manifest_partial reads its value as a path.
  WriteWholeFile(folder_ / "partial.txt", "version=2\n");
  // Relies on both servers still being off: the value is then opened as a local path instead of
  // being put behind a server's URL.
  EXPECT_TRUE(ReadItems(&database_, "manifest_partial=" + folder_ / "partial.txt\n"));
}

TEST_F(Manifests, MissingNamesMakeResolvingFail) {
  // Reading accepts names that are defined nowhere, since they could still follow later in the
  // text or in another manifest. Resolving is the step that reports them.
  ASSERT_TRUE(ReadItems(&database_, "version=2\nfile=f\nsize=1\ntransportitem=none\npath=nowhere\n"
                                    "server=s\ntimeslotid=never\n"));
  EXPECT_FALSE(database_.ResolveManifests());
  ManifestDatabase old;
  // The same missing transport, but with no version line, so the stricter rule of version 2 does
  // not apply.
  ASSERT_TRUE(ReadItems(&old, "file=f\nsize=1\ntransportitem=none\n"));
  EXPECT_TRUE(old.ResolveManifests()) << "a missing transport is tolerated below version 2";
}

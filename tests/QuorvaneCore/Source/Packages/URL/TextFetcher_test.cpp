// The text fetcher as its creator uses it: a synchronous GET, the event signalled at the end, the
// reply used only for a 2xx status, and a 204 reply leaving no text.
#include <gtest/gtest.h>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/URL/TextFetcher.h"
#include "Quorvane/URL/URL.h"
#include "support/HttpTestServer.h"

using namespace QuorvaneTest;

namespace {

// Hands a TextFetcher to URL::Download as its callback and checks what it has gathered afterwards.
// Each case creates an event, downloads synchronously, waits on the event and then reads status,
// result and text. The event is signalled for the 404 as well, so a waiting creator has to look at
// the status or result before using the text.
TEST(TextFetcher, CollectsTheReplyAndSignalsItsEvent) {
  HttpTestServer server;
  server.ServeBody("/config", "key=value\nother=1\n");
  HttpTestServerRoute noContent;
  noContent.status = 204;
  server.Serve("/none", noContent);
  HttpTestServerRoute chunked;
  chunked.body = std::string(70000, 'c');
  chunked.chunked = true;
  server.Serve("/chunked", chunked);

  const struct {
    const char* path;
    bool downloaded;
    int32_t status;
    int32_t result;
    std::string text;
  } cases[] = {{"/config", true, 200, Quorvane::URL::kResultFinished, "key=value\nother=1\n"},
               {"/chunked", true, 200, Quorvane::URL::kResultFinished, chunked.body},
               {"/none", true, 204, Quorvane::URL::kResultFinished, ""},
               {"/missing", false, 404, Quorvane::URL::kResultNotFound, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Quorvane::Thread::Event event;
    Quorvane::Thread::EventCreate(&event);
    Glint::TextFetcher fetcher(server.Url(c.path).c_str(), &event, 60000);
    EXPECT_EQ(fetcher.GetWaitMs(), 60000u);
    EXPECT_EQ(fetcher.GetTimeoutMs(), 60000u);
    EXPECT_EQ(Quorvane::URL::Download(fetcher.GetURL().c_str(), &fetcher), c.downloaded);
    // The download is already over here, so this only confirms that the event was signalled; a
    // null return would mean the time ran out.
    EXPECT_NE(Quorvane::Thread::EventWaitTimeout(fetcher.GetWaitMs(), &event), nullptr);
    EXPECT_EQ(fetcher.GetStatus(), c.status);
    EXPECT_EQ(fetcher.GetResult(), c.result);
    // An error reply leaves the text empty, like a 204.
    EXPECT_TRUE(fetcher.GetText() == c.text.c_str());
    Quorvane::Thread::EventClose(&event);
  }
}

TEST(TextFetcher, WorksWithoutAnEvent) {
  HttpTestServer server;
  server.ServeBody("/x", "text");
  // The event is optional: with null the download works the same and the return value tells when
  // it is over.
  Glint::TextFetcher fetcher(server.Url("/x").c_str(), nullptr, 1000);
  EXPECT_TRUE(Quorvane::URL::Download(fetcher.GetURL().c_str(), &fetcher));
  EXPECT_TRUE(fetcher.GetText() == "text");
}

}  // namespace

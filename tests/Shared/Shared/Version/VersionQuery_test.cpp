/*
 * Checks the version query from the request document to the answers it yields. The first tests
 * work on strings alone: they build the XML for two fixed records and feed replies to the parser.
 * The fixture's tests then post the same records to a local HTTP server whose route sets the body
 * or the fault, and look at the return value, the request count and the answer map together. Those
 * three show the contract: a completed transfer returns true even if its reply is useless, a
 * failed one is tried up to three times, and old answers give way only to a well-formed reply.
 */
#include "Shared/Version/VersionQuery.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "Shared/Version/HttpPostCallback.h"
#include "support/HttpTestServer.h"

namespace {

using QuorvaneTest::HttpFault;
using QuorvaneTest::HttpTestServer;
using QuorvaneTest::HttpTestServerRoute;

// The third field stays empty and the version defaults to "1", the value that kExpectedBody
// carries in both of its records.
Version::ComponentRecord Record(const char* product, const char* name, const char* version = "1") {
  return Version::ComponentRecord{Version::Tag(product), Version::Tag(name), "", version};
}

// The two records the streaming set-up sends.
Version::ComponentRecordList StreamingRecords() { return {Record("Kor", "enUS"), Record("Hvex", "Win")}; }

// Flattens the answers to "product/name" keys such as "Kor/enUS". The result is sorted by key, so
// comparisons do not depend on the order in which a reply lists its records.
std::map<std::string, std::string> Plain(const Version::VersionAnswers& answers) {
  std::map<std::string, std::string> out;
  for (const auto& [record, text] : answers) {
    // The strings behind both c_str() calls are temporaries that live until the end of this
    // statement, long enough for the key to copy them.
    out[std::string(Version::TagToString(record.product).c_str()) + "/" + Version::TagToString(record.name).c_str()] =
        text.c_str();
  }
  return out;
}

// Parses a reply as if the two streaming records had been asked for. The answers are returned even
// when parsing fails, which lets a test see what was collected before the error; parsed, if given,
// receives the parser's verdict.
std::map<std::string, std::string> ParseReply(const std::string& reply, bool* parsed = nullptr) {
  Version::VersionReplyContext context;
  context.unanswered = StreamingRecords();
  const bool ok = Version::ParseVersionReply(context, reply.data(), reply.size());
  if (parsed) *parsed = ok;
  return Plain(context.answers);
}

// Records appear in the order of the list, Kor before Hvex, and the outer program attribute comes
// from ProgramName(0). The text has no line end; posting adds one.
const char* const kExpectedBody =
    "<version program=\"Kor\"><record program=\"Kor\" component=\"enUS\" version=\"1\" />"
    "<record program=\"Hvex\" component=\"Win\" version=\"1\" /></version>";

TEST(VersionQuery, RequestDocument) {
  EXPECT_EQ(std::string(Version::BuildVersionQuery(Version::ProgramName(0), StreamingRecords()).c_str()),
            kExpectedBody);
  EXPECT_STREQ(Version::ProgramName(1), "Y2");
  // Record texts cannot change the document's structure.
  EXPECT_EQ(std::string(Version::BuildVersionQuery("Y2", {Record("Kor", "enUS", "1\" /><x a=\"&")}).c_str()),
            "<version program=\"Y2\"><record program=\"Kor\" component=\"enUS\" "
            "version=\"1&quot; /&gt;&lt;x a=&quot;&amp;\" /></version>");
}

// A reply record counts when its program attribute comes before its component and the pair matches
// a record asked for. The answer is filed under the requested name: component "Wind" answers
// "Win", so the key is Hvex/Win, while "Windows" matches nothing. A record that matches nothing is
// skipped without making the parse fail.
TEST(VersionQuery, ReplyMatching) {
  using Answers = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::string reply;
    bool parses;
    Answers answers;
  } cases[] = {
      {"both answered",
       "<r><record program=\"Kor\" component=\"enUS\">a;b</record>"
       "<record program=\"Hvex\" component=\"Win\">c</record></r>",
       true, {{"Kor/enUS", "a;b"}, {"Hvex/Win", "c"}}},
      {"component before program", "<r><record component=\"enUS\" program=\"Kor\">x</record></r>", true, {}},
      {"first answer stands",
       "<r><record program=\"Kor\" component=\"enUS\">one</record>"
       "<record program=\"Kor\" component=\"enUS\">two</record></r>",
       true, {{"Kor/enUS", "one"}}},
      {"text on its own line", "<r><record program=\"Kor\" component=\"enUS\">\nline\n</record></r>", true,
       {{"Kor/enUS", "line"}}},
      {"Windows is too long", "<r><record program=\"Hvex\" component=\"Windows\">w</record></r>", true, {}},
      {"Wind begins with Win", "<r><record program=\"Hvex\" component=\"Wind\">w</record></r>", true,
       {{"Hvex/Win", "w"}}},
      {"empty record text", "<r><record program=\"Kor\" component=\"enUS\"/></r>", true, {{"Kor/enUS", ""}}},
      {"unknown component", "<r><record program=\"Kor\" component=\"frFR\">f</record></r>", true, {}},
      {"text outside records", "<r>t<record program=\"Kor\" component=\"enUS\">e</record>u</r>", true,
       {{"Kor/enUS", "e"}}},
      {"program does not carry over",
       "<r><record program=\"Kor\"/><record component=\"enUS\">x</record></r>", true, {}},
      {"malformed keeps what was read", "<r><record program=\"Kor\" component=\"enUS\">e</record><record", false,
       {{"Kor/enUS", "e"}}},
      {"empty", "", false, {}},
  };
  for (const auto& c : cases) {
    bool parsed = false;
    // This call fills parsed, so it has to come before the check of parsed below.
    EXPECT_EQ(ParseReply(c.reply, &parsed), c.answers) << c.what;
    EXPECT_EQ(parsed, c.parses) << c.what;
  }
}

class VersionQueryServer : public ::testing::Test {
 protected:
  // The component database outlives a single query, so it is released on both sides of a test to
  // keep one test's state out of the next.
  void SetUp() override { Version::ReleaseComponentDatabase(); }
  void TearDown() override { Version::ReleaseComponentDatabase(); }

  // The map goes in with whatever the caller holds and comes out replaced or untouched, depending
  // on the reply. The result tells whether a transfer completed, not whether anything was
  // answered.
  bool Query(Version::VersionAnswers& answers) {
    return Version::PostVersionQuery(Version::GetComponentDatabase(0), server.Url("/version").c_str(),
                                     StreamingRecords(), answers);
  }

  HttpTestServer server;
};

TEST_F(VersionQueryServer, PostsTheDocumentAndReadsAnswers) {
  server.ServeBody("/version",
                   "<?xml version=\"1.0\"?>\n<versions>\n"
                   "<record program=\"Hvex\" component=\"Win\">\nhttp://a/;http://b/\n</record>\n"
                   "<record program=\"Kor\" component=\"enUS\">enUS;enGB</record>\n</versions>\n");
  Version::VersionAnswers answers;
  // This entry was not asked for and must be gone afterwards: a well-formed reply replaces the
  // whole map instead of adding to it.
  answers[Record("Tool", "Mac")] = "stale";
  ASSERT_TRUE(Query(answers));
  // The line feeds around the Hvex text are stripped, and the semicolon lists are kept as single
  // strings.
  EXPECT_EQ(Plain(answers), (std::map<std::string, std::string>{{"Hvex/Win", "http://a/;http://b/"},
                                                                {"Kor/enUS", "enUS;enGB"}}));
  ASSERT_EQ(server.RequestCount(), 1u);
  const auto request = server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/version");
  // The CR LF belongs to the posted body and not to the document that BuildVersionQuery returns.
  EXPECT_EQ(request.body, std::string(kExpectedBody) + "\r\n");
  EXPECT_EQ(request.Header("Content-type"), "text/html");
}

// All of these transfers complete, so the query returns true after one request. The malformed case
// shows the difference from the parser alone: its record was read before the error, yet the caller
// keeps the old map. In the oversized case the padding alone fills kMaxReplyBytes, so the record
// lies beyond the limit. Chunks of 7 bytes split the reply inside its tags.
TEST_F(VersionQueryServer, RepliesThatAnswerLittleOrNothing) {
  const struct {
    const char* what;
    HttpTestServerRoute route;
    std::map<std::string, std::string> answers;
  } cases[] = {
      {"partial", {.body = "<v><record program=\"Kor\" component=\"enUS\">only</record></v>"}, {{"Kor/enUS", "only"}}},
      {"malformed", {.body = "<v><record program=\"Kor\" component=\"enUS\">x</v>"}, {{"Old/Ans", "kept"}}},
      {"empty", {.body = ""}, {{"Old/Ans", "kept"}}},
      {"slow", {.body = "<v><record program=\"Kor\" component=\"enUS\">s</record></v>",
                .fault = HttpFault::SlowTrickle, .trickleDelayMs = 2},
       {{"Kor/enUS", "s"}}},
      {"chunked", {.body = "<v><record program=\"Hvex\" component=\"Win\">c</record></v>", .chunked = true,
                   .chunkSize = 7},
       {{"Hvex/Win", "c"}}},
      {"too large", {.body = "<v>" + std::string(Version::HttpPostCallback::kMaxReplyBytes, ' ') +
                             "<record program=\"Kor\" component=\"enUS\">x</record></v>"},
       {{"Old/Ans", "kept"}}},
  };
  for (const auto& c : cases) {
    server.Serve("/version", c.route);
    // Without this the count would include the requests of earlier cases.
    server.ClearRequests();
    Version::VersionAnswers answers;
    answers[Record("Old", "Ans")] = "kept";
    EXPECT_TRUE(Query(answers)) << c.what;
    EXPECT_EQ(Plain(answers), c.answers) << c.what;
    EXPECT_EQ(server.RequestCount(), 1u) << c.what;
  }
}

// An error status and a broken body are treated alike: three requests, a false result and the old
// answer still in the map.
TEST_F(VersionQueryServer, FailingTransfersAreTriedThreeTimes) {
  const struct {
    const char* what;
    HttpTestServerRoute route;
  } cases[] = {
      {"server error", {.status = 500, .body = "<v/>"}},
      {"not found", {.status = 404}},
      {"cut short", {.body = std::string(2000, 'x'), .fault = HttpFault::TruncatedBody}},
      {"reset", {.body = std::string(2000, 'x'), .fault = HttpFault::ResetMidBody}},
  };
  for (const auto& c : cases) {
    server.Serve("/version", c.route);
    server.ClearRequests();
    Version::VersionAnswers answers;
    answers[Record("Old", "Ans")] = "kept";
    EXPECT_FALSE(Query(answers)) << c.what;
    EXPECT_EQ(server.RequestCount(), 3u) << c.what;
    EXPECT_EQ(answers.size(), 1u) << c.what;
  }
}

// What one attempt collected is gone before the next one starts.
TEST(VersionQuery, AResetCallbackStartsAnEmptyReply) {
  Version::HttpPostCallback callback("<version/>", 16);
  // Ten bytes more than a reply may hold. OnData still accepts the block and ReplyCut reports that
  // not all of it was kept.
  const std::string first(Version::HttpPostCallback::kMaxReplyBytes + 10, 'x');
  ASSERT_TRUE(callback.OnData(first.data(), static_cast<uint32_t>(first.size())));
  ASSERT_TRUE(callback.ReplyCut());
  callback.Reset();
  EXPECT_TRUE(callback.Reply().empty());
  EXPECT_EQ(callback.Received(), 0);
  EXPECT_FALSE(callback.ReplyCut());
  ASSERT_TRUE(callback.OnData("<v/>", 4));
  EXPECT_EQ(std::string(callback.Reply().c_str()), "<v/>");
  EXPECT_EQ(callback.Received(), 4);
}

TEST_F(VersionQueryServer, StalledAttemptIsRetried) {
  // The first answer stalls after half its body and runs into the time-out; the second, whole,
  // is the one read. Which answer stalls is the server's count, not a matter of timing.
  HttpTestServerRoute stall{.body = "<v><record program=\"Kor\" component=\"enUS\">late</record></v>",
                            .fault = HttpFault::Stall, .faultCount = 1};
  server.Serve("/version", stall);
  Version::VersionAnswers answers;
  EXPECT_TRUE(Query(answers));
  // One request for the stalled attempt and one for the whole answer; success ends the retries
  // before the third.
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(Plain(answers), (std::map<std::string, std::string>{{"Kor/enUS", "late"}}));
}

TEST(VersionQuery, UnreachableServerFailsAfterThreeAttempts) {
  // A loopback port that was just free and has no listener.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, and getsockname below reads back
  // which.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/version";
  Version::VersionAnswers answers;
  EXPECT_FALSE(Version::PostVersionQuery(Version::GetComponentDatabase(0), url.c_str(), StreamingRecords(), answers));
  // A string that is no URL fails the same way as a server that does not answer.
  EXPECT_FALSE(Version::PostVersionQuery(Version::GetComponentDatabase(0), "not a url", StreamingRecords(), answers));
  // This test does not use the fixture, so it releases the database itself.
  Version::ReleaseComponentDatabase();
}

}  // namespace

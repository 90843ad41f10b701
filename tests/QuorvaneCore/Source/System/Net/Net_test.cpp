/*
 * Tests the socket layer against real peers on the loopback address: socat as client and echo
 * server, plain sockets, and socket pairs for the readiness waits. Ports are picked by the system
 * and read back, so no fixed port has to be free. A non-blocking operation is followed by a
 * readiness wait and then by the call that reads its outcome, and failures are checked through the
 * layer's own code and errno. Name lookup runs mostly on a fake resolver installed through hooks,
 * which makes the address order repeatable.
 */
#include "Quorvane/Sys/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Skips.h"
#include "support/TempDir.h"

namespace Net = Quorvane::Net;

namespace {

// Sockets here are bound to port 0, which lets the system choose; this reads the chosen port back
// in host order.
uint16_t LocalPort(int handle) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

int BufferSize(int handle, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  getsockopt(handle, SOL_SOCKET, option, &value, &length);
  return value;
}

// Waits until the socket reports one of the wanted readiness bits; false after 10 s. The layer's
// wait reports both bits, so a writable socket makes it return at once: the pause between
// rounds keeps a wait for readability from spinning.
bool WaitFor(int handle, int bits) {
  for (int round = 0; round < 1000; ++round) {
    // Both values are set anew in each round because the call overwrites them; a failed wait
    // leaves count at 0.
    int readiness = 0;
    int count = 1;
    if (Net::SelectSockets(&handle, &readiness, &count, 10000) && (readiness & bits)) return true;
    // Pauses only if the handle was ready for something else. After a timeout the wait itself has
    // already used up the round.
    if (count > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// MakeAddress takes host order for address and port and stores both in network order.
Net::Address Loopback(uint16_t port) { return Net::MakeAddress(INADDR_LOOPBACK, port); }

}  // namespace

TEST(Net, BufferSizesFollowTheirSpecialValues) {
  // The system may change a requested size, so results are compared with sockets set up directly,
  // not with the bare numbers. Size 0 must act like a request for 16384, and -1 must leave the
  // system's default.
  int reference = socket(AF_INET, SOCK_STREAM, 0);
  int defaults = socket(AF_INET, SOCK_STREAM, 0);
  int wanted = 16384;
  setsockopt(reference, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);

  int handle = -1;
  ASSERT_TRUE(Net::CreateTcpSocket(&handle, 0, -1));
  EXPECT_EQ(BufferSize(handle, SO_RCVBUF), BufferSize(reference, SO_RCVBUF));
  EXPECT_EQ(BufferSize(handle, SO_SNDBUF), BufferSize(defaults, SO_SNDBUF));
  // The handle must not be inherited by programs this process starts.
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  Net::CloseSocket(&handle);

  ASSERT_TRUE(Net::CreateTcpSocket(&handle, 100000, 50000));
  // At least the requested size, since the system may grant more.
  EXPECT_GE(BufferSize(handle, SO_RCVBUF), 100000);
  EXPECT_GE(BufferSize(handle, SO_SNDBUF), 50000);
  Net::CloseSocket(&handle);
  close(reference);
  close(defaults);
}

// socat connects to our listener, sends a line and prints what we answer.
TEST(Net, AcceptsAPeerAndExchangesBytes) {
  ASSERT_TRUE(QuorvaneTest::HaveTool("socat"));
  int listener = -1;
  ASSERT_TRUE(Net::Listen(0, &listener, true, 10, 0, 0));
  EXPECT_NE(fcntl(listener, F_GETFL) & O_NONBLOCK, 0);
  const uint16_t port = LocalPort(listener);

  // Written by the peer thread, so both may be read only after the join.
  std::string peerOutput;
  int peerStatus = -1;
  // The command returns only when socat has ended, and socat waits for our reply, so it needs a
  // thread of its own.
  std::thread peer([&] {
    peerOutput = QuorvaneTest::RunCommand("printf 'ping from socat\\n' | socat -t 5 - TCP:127.0.0.1:" +
                                              std::to_string(port),
                                          &peerStatus);
  });

  // The listener does not block, so accepting before the peer has arrived would fail.
  ASSERT_TRUE(WaitFor(listener, Net::kReadable));
  int connection = -1;
  Net::Address from{};
  ASSERT_TRUE(Net::Accept(listener, &connection, &from));
  EXPECT_EQ(ntohl(from.address), INADDR_LOOPBACK);
  EXPECT_NE(ntohs(from.port), 0);
  // Accepted sockets keep the listener's non-blocking mode.
  EXPECT_NE(fcntl(connection, F_GETFL) & O_NONBLOCK, 0);
  // The loop below takes any result other than one byte as the end, so it needs a socket that
  // waits for data.
  ASSERT_TRUE(Net::SetBlocking(connection));

  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && Net::Receive(connection, &c, 1) == 1) line += c;
  EXPECT_EQ(line, "ping from socat\n");
  const char reply[] = "pong\n";
  EXPECT_EQ(Net::Send(connection, reply, 5), 5);
  // Closing comes before the join: it gives socat the end of its input at once instead of leaving
  // it to its five-second timeout.
  Net::CloseSocket(&connection);
  peer.join();
  EXPECT_EQ(peerStatus, 0);
  EXPECT_EQ(peerOutput, "pong\n");
  Net::CloseSocket(&listener);
}

// We connect without blocking to a socat echo server and read our bytes back.
TEST(Net, ConnectsToAPeerWithoutBlocking) {
  ASSERT_TRUE(QuorvaneTest::HaveTool("socat"));
  // With -d -d socat reports the port it listens on. The report goes to stderr, hence the
  // redirection into the pipe, and PIPE sends back what arrives.
  FILE* server = popen("socat -d -d -T 10 TCP-LISTEN:0,bind=127.0.0.1 PIPE 2>&1", "r");
  ASSERT_NE(server, nullptr);
  unsigned port = 0;
  char text[512];
  // If socat ends early, fgets returns null and the port stays 0, which the assertion below
  // catches.
  while (port == 0 && fgets(text, sizeof text, server) != nullptr) {
    const char* at = std::strstr(text, "listening on AF=2 127.0.0.1:");
    if (at != nullptr) port = static_cast<unsigned>(std::atoi(at + std::strlen("listening on AF=2 127.0.0.1:")));
  }
  ASSERT_NE(port, 0u);

  Net::Address address = Loopback(static_cast<uint16_t>(port));
  address.family = 0;  // OpenConnection sets it
  int handle = -1;
  bool connected = Net::OpenConnection(&address, &handle, 0, 0, false);
  // False from OpenConnection has two meanings: with a handle of -1 the attempt failed, with a
  // real handle it is still under way.
  ASSERT_NE(handle, -1);
  EXPECT_EQ(address.family, AF_INET);
  // A loopback connection may be complete at once; only an unfinished one needs the wait and the
  // check.
  if (!connected) {
    ASSERT_TRUE(WaitFor(handle, Net::kWritable));
    EXPECT_EQ(Net::CheckConnection(handle, Net::kWritable), 1);
  }
  // Without a readiness bit there is nothing to decide, so the answer is 0 even on an established
  // connection.
  EXPECT_EQ(Net::CheckConnection(handle, 0), 0);

  const std::string message(100000, 'q');
  size_t sent = 0;
  std::string echoed;
  char chunk[4096];
  // Sending and receiving alternate because the peer echoes as it reads. Sending all 100000 bytes
  // first could fill the buffers in both directions and stall both sides.
  while (echoed.size() < message.size()) {
    if (sent < message.size()) {
      // Part of the rest may be accepted, so sent moves on by what was taken. A full buffer is the
      // one permitted error.
      long n = Net::Send(handle, message.data() + sent, message.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0) {
        EXPECT_EQ(Net::GetSocketError(Net::kContextSend), Net::kWouldBlock);
      }
    }
    ASSERT_TRUE(WaitFor(handle, Net::kReadable));
    long got = Net::Receive(handle, chunk, sizeof chunk);
    if (got > 0) echoed.append(chunk, static_cast<size_t>(got));
    if (got < 0) {
      EXPECT_EQ(Net::GetSocketError(Net::kContextReceive), Net::kWouldBlock);
    }
    ASSERT_NE(got, 0) << "peer closed early";
  }
  EXPECT_EQ(echoed, message);
  // Must come before pclose, which waits for socat to end; socat ends when the connection does.
  Net::CloseSocket(&handle);
  pclose(server);
}

TEST(Net, RefusedConnectionsAreReported) {
  // A bound socket that does not listen holds a port on which every connect is refused.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  Net::Address address = Loopback(LocalPort(holder));

  // A value that is no result, so the -1 below shows that the failed call cleared it.
  int handle = 99;
  EXPECT_FALSE(Net::OpenConnection(&address, &handle, -1, -1, true));
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(Net::GetLastError(), Net::kErrorConnect);
  // The reason for the refusal must survive the cleanup inside the failed call.
  EXPECT_EQ(errno, ECONNREFUSED);

  // Without blocking, the refusal comes either at once or through the readiness wait.
  const bool connected = Net::OpenConnection(&address, &handle, -1, -1, false);
  EXPECT_FALSE(connected);
  if (handle != -1) {
    EXPECT_TRUE(WaitFor(handle, Net::kWritable | Net::kReadable));
    // The wait reports only that the attempt is over; this call tells success (1) from failure
    // (-1).
    EXPECT_EQ(Net::CheckConnection(handle, Net::kWritable), -1);
    Net::CloseSocket(&handle);
  }
  // Holds for both ways the refusal can arrive. In the second the socket has been closed in
  // between, which must leave errno alone.
  EXPECT_EQ(errno, ECONNREFUSED);
  close(holder);
}

TEST(Net, ListenAndAcceptFailuresCarryTheirCodes) {
  int first = -1;
  ASSERT_TRUE(Net::CreateListenSocket(0, &first, false, 4, -1, -1));
  int second = 5;
  // The port belongs to the first listener, so binding fails and the handle is set to -1.
  EXPECT_FALSE(Net::CreateListenSocket(LocalPort(first), &second, false, 4, -1, -1));
  EXPECT_EQ(Net::GetLastError(), Net::kErrorBind);
  EXPECT_EQ(second, -1);

  int plain = -1;
  // This socket never listens, so accepting on it must fail.
  ASSERT_TRUE(Net::CreateTcpSocket(&plain, -1, -1));
  int accepted = 5;
  EXPECT_FALSE(Net::Accept(plain, &accepted, nullptr));
  EXPECT_EQ(accepted, -1);
  EXPECT_EQ(Net::GetLastError(), Net::kErrorAccept);
  Net::CloseSocket(&plain);
  Net::CloseSocket(&first);

  EXPECT_FALSE(Net::SetNonBlocking(-1));
  EXPECT_EQ(Net::GetLastError(), Net::kErrorNonBlocking);
  EXPECT_FALSE(Net::SetBlocking(-1));
  EXPECT_EQ(Net::GetLastError(), Net::kErrorBlocking);
}

TEST(Net, CloseKeepsErrnoAndClearsTheHandle) {
  int handle = -1;
  // Closing a handle that is already -1 succeeds, so cleanup code needs no check of its own.
  errno = EPIPE;
  EXPECT_TRUE(Net::CloseSocket(&handle));
  EXPECT_EQ(handle, -1);
  ASSERT_TRUE(Net::CreateTcpSocket(&handle, -1, -1));
  // Closing must not disturb errno, so a caller can close first and report the original error
  // afterwards.
  errno = ETIMEDOUT;
  EXPECT_TRUE(Net::CloseSocket(&handle));
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

// The same error means different things in different calls: EINPROGRESS is translated only for
// connecting, EAGAIN only for sending and receiving. Other values come back as they are, and 0
// stays 0.
TEST(Net, SocketErrorsMapByContext) {
  struct Case {
    int error;
    int context;
    int expected;
  } cases[] = {
      {0, Net::kContextConnect, 0},
      {EINPROGRESS, Net::kContextConnect, Net::kConnectInProgress},
      {EINPROGRESS, Net::kContextSend, EINPROGRESS},
      {EAGAIN, Net::kContextSend, Net::kWouldBlock},
      {EWOULDBLOCK, Net::kContextReceive, Net::kWouldBlock},
      {EAGAIN, Net::kContextConnect, EAGAIN},
      {ECONNRESET, Net::kContextReceive, ECONNRESET},
  };
  for (const Case& c : cases) {
    // GetSocketError reads errno, so it is set directly before the call.
    errno = c.error;
    EXPECT_EQ(Net::GetSocketError(c.context), c.expected) << c.error << " " << c.context;
  }
}

TEST(Net, SelectListsKeepOnlyReadyHandles) {
  int quiet[2];
  int busy[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, busy), 0);
  // The byte makes busy[0] readable; quiet[0] stays writable only.
  ASSERT_EQ(write(busy[1], "x", 1), 1);

  // The lists end with -1 and are shortened in place: {quiet, busy, -1} becomes {busy, -1}. A null
  // list is left out of the wait.
  int readList[] = {quiet[0], busy[0], -1};
  EXPECT_TRUE(Net::SelectSocketLists(readList, nullptr, 1000000));
  EXPECT_EQ(readList[0], busy[0]);
  EXPECT_EQ(readList[1], -1);

  // Nothing readable: the list empties and the wait times out.
  int none[] = {quiet[0], -1};
  EXPECT_FALSE(Net::SelectSocketLists(none, nullptr, 20000));
  EXPECT_EQ(none[0], -1);

  int both[] = {quiet[0], busy[0], -1};
  int writeList[] = {quiet[0], -1};
  // With a timeout of 0 the call only looks and does not wait. Each list is filtered by its own
  // condition, so quiet[0] leaves the first and stays in the second.
  EXPECT_TRUE(Net::SelectSocketLists(both, writeList, 0));
  EXPECT_EQ(both[0], busy[0]);
  EXPECT_EQ(writeList[0], quiet[0]);
  EXPECT_EQ(writeList[1], -1);

  int handles[] = {quiet[0], busy[0]};
  int readiness[2] = {};
  int count = 2;
  EXPECT_TRUE(Net::SelectSockets(handles, readiness, &count, 0));
  // Both handles are ready for something, so the count stays 2 and each readiness value keeps its
  // place beside its handle.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(readiness[0], Net::kWritable);
  EXPECT_EQ(readiness[1], Net::kReadable | Net::kWritable);
  for (int fd : {quiet[0], quiet[1], busy[0], busy[1]}) close(fd);
}

// Descriptors past the old fixed-set limit of 1024 work like any other.
TEST(Net, SelectHandlesHighDescriptors) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1600) {
    // The soft limit can be raised only up to the hard one. If that is still below 1600, the test
    // is skipped.
    limit.rlim_cur = std::min<rlim_t>(1600, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 1600) QV_SKIP_ON_THIS_MACHINE() << "descriptor limit too low";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Puts a second descriptor for the same socket at exactly 1500, so the test need not open
  // hundreds of files.
  ASSERT_EQ(dup2(pair[0], 1500), 1500);
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  int handle = 1500;
  int readiness = 0;
  int count = 1;
  EXPECT_TRUE(Net::SelectSockets(&handle, &readiness, &count, 1000000));
  EXPECT_EQ(readiness & Net::kReadable, Net::kReadable);

  // A closed descriptor fails the wait.
  int closed[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, closed), 0);
  close(closed[0]);
  close(closed[1]);
  // One bad handle fails the whole call and sets count to 0, even though the other has data
  // waiting.
  int handles[] = {1500, closed[0]};
  int states[2];
  count = 2;
  EXPECT_FALSE(Net::SelectSockets(handles, states, &count, 0));
  EXPECT_EQ(count, 0);
  // 1500 and pair[0] are separate descriptors for one socket, and both must be closed.
  close(1500);
  close(pair[0]);
  close(pair[1]);
}

namespace {

// A resolver that answers from a fixed list, in the list's order.
struct FakeResolver {
  std::vector<uint32_t> answers;  // host order
  uint64_t seed = 1;
  std::string lastHost;
  bool fail = false;

  // Follows the hook's contract: count comes in as the room available and goes out as the number
  // filled in, addresses are in network order, and false means the lookup failed. The host is
  // recorded even then.
  static bool Resolve(const char* host, uint32_t* addresses, int* count, void* context) {
    auto* self = static_cast<FakeResolver*>(context);
    self->lastHost = host;
    if (self->fail) return false;
    int n = 0;
    for (uint32_t a : self->answers) {
      // Stops when the caller's room is used up, so only the first answers of the list get
      // through.
      if (n == *count) break;
      addresses[n++] = htonl(a);
    }
    *count = n;
    return true;
  }
  static uint64_t Seed(void* context) { return static_cast<FakeResolver*>(context)->seed; }
};

class NetResolve : public ::testing::Test {
 protected:
  void SetUp() override { Net::SetResolverHooks(&hooks_); }
  // Null brings back the system's resolver. The hooks belong to the fixture and must not stay
  // installed after it is gone.
  void TearDown() override { Net::SetResolverHooks(nullptr); }

  // Gives the addresses in host order, or an empty list if the lookup fails.
  std::vector<uint32_t> Resolve(int capacity) {
    std::vector<Net::Address> items(static_cast<size_t>(capacity));
    int count = capacity;
    if (!Net::ResolveHostAddresses("game.example", items.data(), &count)) return {};
    std::vector<uint32_t> result;
    for (int i = 0; i < count; ++i) result.push_back(ntohl(items[static_cast<size_t>(i)].address));
    return result;
  }

  FakeResolver fake_;
  // The hooks point at fake_, so a test can change answers or seed between lookups without
  // installing them again.
  Net::ResolverHooks hooks_{&FakeResolver::Resolve, &FakeResolver::Seed, &fake_};
};

uint32_t Ip(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

}  // namespace

// For each seed the same set is resolved forwards and reversed, and both must come out in one
// order. That order may change with the seed but must stay a permutation of the set.
TEST_F(NetResolve, OrderDependsOnlyOnTheSetAndTheSeed) {
  const std::vector<uint32_t> set = {Ip(10, 0, 0, 10), Ip(10, 0, 0, 2), Ip(192, 168, 1, 1), Ip(10, 0, 0, 1),
                                     Ip(172, 16, 0, 9)};
  std::vector<uint32_t> sorted = set;
  std::sort(sorted.begin(), sorted.end());
  std::set<uint32_t> firsts;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    fake_.seed = seed;
    fake_.answers = set;
    std::vector<uint32_t> a = Resolve(64);
    // Same addresses, opposite order from the resolver; the seed is unchanged.
    std::reverse(fake_.answers.begin(), fake_.answers.end());
    std::vector<uint32_t> b = Resolve(64);
    ASSERT_EQ(a, b) << "seed " << seed;
    std::vector<uint32_t> permutation = a;
    std::sort(permutation.begin(), permutation.end());
    ASSERT_EQ(permutation, sorted);
    firsts.insert(a[0]);
  }
  EXPECT_EQ(firsts.size(), set.size()) << "every address should come first for some seed";
  EXPECT_EQ(fake_.lastHost, "game.example");
}

TEST_F(NetResolve, CapacityKeepsTheResolversFirstAddresses) {
  fake_.answers = {Ip(10, 0, 0, 5), Ip(10, 0, 0, 4), Ip(10, 0, 0, 3), Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)};
  std::set<std::vector<uint32_t>> orders;
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    fake_.seed = seed;
    std::vector<uint32_t> two = Resolve(2);
    ASSERT_EQ(two.size(), 2u);
    std::vector<uint32_t> sortedTwo = two;
    std::sort(sortedTwo.begin(), sortedTwo.end());
    ASSERT_EQ(sortedTwo, (std::vector<uint32_t>{Ip(10, 0, 0, 4), Ip(10, 0, 0, 5)}));
    orders.insert(two);
  }
  EXPECT_EQ(orders.size(), 2u) << "both orders should occur";

  fake_.answers = {Ip(8, 8, 4, 4)};
  EXPECT_EQ(Resolve(8), std::vector<uint32_t>{Ip(8, 8, 4, 4)});

  Net::Address one = Loopback(4242);
  ASSERT_TRUE(Net::ResolveHost(nullptr, &one));
  EXPECT_EQ(ntohl(one.address), Ip(8, 8, 4, 4));
  EXPECT_EQ(ntohs(one.port), 4242) << "only the address changes";
  char name[256] = {};
  // The last byte stays zero, because gethostname need not end a cut-off name with a NUL.
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(fake_.lastHost, name) << "a null host is this machine";
}

TEST_F(NetResolve, FailuresAndEmptyAnswers) {
  fake_.fail = true;
  EXPECT_TRUE(Resolve(4).empty());
  fake_.fail = false;
  // The resolver succeeds but has no addresses, which the caller must see as a failure with a
  // count of 0.
  fake_.answers = {};
  Net::Address items[4];
  int count = 4;
  EXPECT_FALSE(Net::ResolveHostAddresses("game.example", items, &count));
  EXPECT_EQ(count, 0);
}

TEST(Net, ResolvesThroughTheSystemResolver) {
  Net::Address items[16];
  int count = 16;
  ASSERT_TRUE(Net::ResolveHostAddresses("localhost", items, &count));
  bool loopback = false;
  // The name may have several addresses in any order, so one match is enough.
  for (int i = 0; i < count; ++i) loopback |= ntohl(items[i].address) == INADDR_LOOPBACK;
  EXPECT_TRUE(loopback);
  // The first lookup changed count, so the room is stated again. Names under .invalid are reserved
  // and never resolve.
  count = 16;
  EXPECT_FALSE(Net::ResolveHostAddresses("no-such-host.invalid", items, &count));
}

TEST(Net, CompareAddressesUsesNumericOrder) {
  Net::Address a = Net::MakeAddress(Ip(10, 0, 0, 2), 0);
  Net::Address b = Net::MakeAddress(Ip(10, 0, 0, 10), 0);
  EXPECT_EQ(Net::CompareAddresses(&a, &b), -1);
  EXPECT_EQ(Net::CompareAddresses(&b, &a), 1);
  EXPECT_EQ(Net::CompareAddresses(&a, &a), 0);
}

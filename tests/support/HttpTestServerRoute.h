// What the HTTP test server answers for one path, and the faults it can put into that answer.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace QuorvaneTest {

enum class HttpFault {
  None,
  WrongBody,      // same length, first byte changed
  TruncatedBody,  // Content-Length of the whole body, half of it sent, then the connection closes
  ResetMidBody,   // half of the body, then a reset (RST)
  Stall,          // headers and half of the body, then silence until the server stops
  SlowTrickle,    // the body one byte at a time, trickleDelayMs apart
  IgnoreRange,    // a Range is answered with 200 and the whole body
  ShiftedRange,   // a Range is answered with 206 whose Content-Range starts one byte later
  OversizedRange,   // a Range is answered with 206 and a body one byte longer than asked for
  TruncatedHeaders,  // half of the status line and headers, then the connection closes
  Silent            // the request is read and nothing is answered, until the client goes or the server stops
};

struct HttpTestServerRoute {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as they are, in order
  std::string lastModified;  // when set: sent as Last-Modified, and a matching If-Modified-Since gets 304
  std::string location;      // when set: sent as Location (redirects)
  bool chunked = false;      // Transfer-Encoding: chunked in chunks of chunkSize
  size_t chunkSize = 4096;
  bool ranges = true;        // honour Range headers (206 / 416)
  HttpFault fault = HttpFault::None;
  int trickleDelayMs = 5;
  bool closeAfter = false;   // Connection: close after this answer
  bool noLength = false;     // no Content-Length: the body ends when the connection closes
  int faultCount = -1;       // when 0 or more: only that many answers carry the fault, later ones are sound
};

}  // namespace QuorvaneTest

/*
 * Gathers the body of a transfer piece by piece, keeps its status and result, and signals an
 * optional event on completion.
 */
#include "Quorvane/URL/TextFetcher.h"

namespace Glint {

TextFetcher::TextFetcher(const char* url, Quorvane::Thread::Event* event, uint32_t waitMs)
    : url_(url ? url : ""), event_(event), waitMs_(waitMs) {}

TextFetcher::~TextFetcher() = default;

void TextFetcher::OnStatusCode(int32_t status) { status_ = status; }

bool TextFetcher::IsSynchronous() { return true; }

bool TextFetcher::OnData(const void* bytes, uint32_t count) {
  // The synchronous transfer already capped the body at kMaxTextBody.
  if (bytes && count > 0) text_.append(static_cast<const char*>(bytes), count);
  return true;
}

void TextFetcher::OnComplete(int32_t result) {
  result_ = result;
  if (result == Quorvane::URL::kResultFinished && status_ == 204) text_.clear();
  // Signalled last, so that a thread woken by the event finds the result and the final text
  // already stored.
  if (event_) Quorvane::Thread::EventSignal(event_);
}

uint32_t TextFetcher::GetWaitMs() { return waitMs_; }

}  // namespace Glint

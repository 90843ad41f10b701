// The caller's test of a candidate piece, asked by the piece picker: usually a delegate bound to
// a member function of the caller, made on the stack for one choice.
#pragma once

#include <cstdint>

namespace Downloader {

class EligibilityCallback {
 public:
  virtual ~EligibilityCallback() = default;
  virtual bool IsEligible(uint32_t piece) = 0;
};

template <typename Owner>
class EligibilityDelegate : public EligibilityCallback {
 public:
  using Method = bool (Owner::*)(uint32_t piece);

  EligibilityDelegate(Owner* owner, Method method) : owner_(owner), method_(method) {}
  bool IsEligible(uint32_t piece) override { return (owner_->*method_)(piece); }

 private:
  Owner* owner_;
  Method method_;
};

}  // namespace Downloader

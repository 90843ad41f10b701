// Whether the user is at the machine and whether other programs keep the processor busy, one
// tick at a time. The base keeps the rings and the rule; a subclass says where the figures come
// from (CIdleStateMac: the platform's input idle time and processor sampling).
#pragma once

#include <cstdint>
#include <vector>

class CIdleState {
 public:
  static constexpr int32_t IS_UNKNOWN = -1;
  // Flags of a tick.
  static constexpr int32_t IS_INPUT = 1;  // the user was active within the input idle time
  static constexpr int32_t IS_CPU = 2;    // other processes are busy
  static constexpr int32_t IS_IO = 4;     // never set on this platform

  CIdleState() = default;
  virtual ~CIdleState() = default;
  CIdleState(const CIdleState&) = delete;
  CIdleState& operator=(const CIdleState&) = delete;

  virtual bool Initialize();
  virtual void Shutdown();
  // False when not initialised; otherwise Reset and running from now.
  virtual bool Start();
  // Not running, state unknown, the CPU ring full of 100.0 (so the CPU bit stays set until every
  // entry is a real sample) and the I/O ring of 0.0.
  virtual void Reset();
  // own: this process's share, total: the processor's busy share, third: a share to leave out;
  // percent of the whole machine.
  virtual bool GetCpuLoad(float* own, float* total, float* third) = 0;
  virtual bool GetIoLoad(uint64_t* first, uint64_t* second) = 0;
  // Milliseconds since the last input; the base counts from Start.
  virtual bool GetIdleInputTime(uint32_t* milliseconds);

  // Each value above 0 replaces its setting: input idle time (s), CPU threshold (%), CPU samples,
  // I/O threshold (stored as 100 minus it), I/O samples.
  void SetOptions(int inputIdleSeconds, int cpuThreshold, int cpuSamples, int ioThreshold, int ioSamples);
  // One tick: false (flags untouched, state unknown) when a figure is missing.
  bool Check(int32_t* flags);

  bool IsInitialized() const { return initialized_; }
  bool IsRunning() const { return running_; }
  int32_t State() const { return state_; }
  uint32_t SampleCount() const { return sampleCount_; }
  uint32_t InputIdleSeconds() const { return inputIdleTime_; }
  uint32_t CpuThreshold() const { return cpuThreshold_; }
  uint32_t CpuSamples() const { return cpuSamples_; }
  uint32_t IoThreshold() const { return ioThreshold_; }
  uint32_t IoSamples() const { return ioSamples_; }
  float CpuMean() const;

 private:
  uint32_t lastCheckTime_ = 0;
  uint32_t startTime_ = 0;
  int32_t state_ = IS_UNKNOWN;
  uint32_t sampleCount_ = 0;
  std::vector<float> cpuRing_;
  std::vector<float> ioRing_;
  uint32_t cpuThreshold_ = 10;
  uint32_t cpuSamples_ = 10;
  uint32_t ioThreshold_ = 50;
  uint32_t ioSamples_ = 20;
  uint32_t inputIdleTime_ = 300;
  bool initialized_ = false;
  bool running_ = false;
};

// The machine's processor shares between two updates, and this process's own.
class CpuSampler {
 public:
  bool Start();
  bool Update();
  bool IsStarted() const { return started_; }
  bool IsFresh() const { return fresh_; }
  float UserPercent() const { return userPercent_; }
  float SystemPercent() const { return systemPercent_; }
  float IdlePercent() const { return idlePercent_; }
  // Of one processor: above 100 when several threads keep several processors busy.
  float OwnPercent() const { return ownPercent_; }

 private:
  struct Ticks {
    uint64_t user = 0, system = 0, idle = 0, nice = 0;
  };
  static bool GetCPULoad(Ticks* ticks);
  bool ProcessTaskUpdate();
  bool UpdateCPULoadAvg();

  bool started_ = false;
  Ticks current_;
  Ticks previous_;
  double loadAverages_[3] = {0, 0, 0};
  uint64_t wallNow_ = 0;  // microseconds of the monotonic clock: a clock change cannot skew a share
  uint64_t wallBefore_ = 0;
  uint64_t ownNow_ = 0;   // microseconds of processor time
  uint64_t ownBefore_ = 0;
  uint32_t updateCount_ = 0;
  uint32_t previousUpdateCount_ = 0;
  float userPercent_ = 0;
  float systemPercent_ = 0;
  float idlePercent_ = 0;
  float ownPercent_ = 0;
  bool fresh_ = false;
};

class CIdleStateMac : public CIdleState {
 public:
  bool Initialize() override;
  void Shutdown() override;
  bool Start() override;
  void Reset() override;
  // own is this process's share of the whole machine (its share of one processor divided by the
  // processor count), so that total minus own is what the other processes use.
  bool GetCpuLoad(float* own, float* total, float* third) override;
  bool GetIoLoad(uint64_t* first, uint64_t* second) override;
  bool GetIdleInputTime(uint32_t* milliseconds) override;

  const CpuSampler& Sampler() const { return sampler_; }

 private:
  CpuSampler sampler_;
};

// The process's one detector, made on first use and kept until exit.
CIdleStateMac& GetIdleState();

#pragma once

#include <cstdint>

// The command chain of the root device: what each step sends. Plain data with no host in it,
// so that the bench's tools send exactly what the root sends.
struct RequestChain {
  // step_ holds the step whose request is outstanding; 10 to 13 are not used.
  enum : uint32_t {
    STEP_AC_ANALOG = 0,
    STEP_AC_SWITCH = 1,
    STEP_AC_ALARM = 2,
    STEP_AC_PARAM = 3,
    STEP_RC_ANALOG = 4,
    STEP_RC_SWITCH = 5,
    STEP_RC_ALARM = 6,
    STEP_DC_ANALOG = 7,
    STEP_DC_ALARM = 8,
    STEP_DC_PARAM = 9,
    STEP_MODEL = 14,
  };

  // The VER of every frame the RVT2600 sends.
  static constexpr uint8_t kProtocolVersion = 0x20;
  // The one INFO byte of the requests that carry one.
  static constexpr unsigned char kCommandGroup = 0xFF;

  // When a step's request carries the one INFO byte kCommandGroup.
  enum class Info : uint8_t { None, Always, Version21 };
  struct StepRequest {
    unsigned char cid1;  // also the command group its reply must carry
    unsigned char cid2;
    Info info;
    bool resent;  // RefreshStatus sends it again while the step waits
  };
  static constexpr StepRequest kRequests[] = {
      {0x40, 0x41, Info::Always, true},     // STEP_AC_ANALOG
      {0x40, 0x43, Info::Always, true},     // STEP_AC_SWITCH
      {0x40, 0x44, Info::Always, true},     // STEP_AC_ALARM
      {0x40, 0x46, Info::None, false},      // STEP_AC_PARAM
      {0x41, 0x41, Info::None, true},       // STEP_RC_ANALOG
      {0x41, 0x43, Info::None, true},       // STEP_RC_SWITCH
      {0x41, 0x44, Info::None, true},       // STEP_RC_ALARM
      {0x42, 0x41, Info::Version21, true},  // STEP_DC_ANALOG
      {0x42, 0x44, Info::Version21, true},  // STEP_DC_ALARM
      {0x42, 0x46, Info::None, false},      // STEP_DC_PARAM
      {0, 0, Info::None, false},            // 10, not used
      {0, 0, Info::None, false},            // 11, not used
      {0, 0, Info::None, false},            // 12, not used
      {0, 0, Info::None, false},            // 13, not used
      {0x40, 0x51, Info::None, false},      // STEP_MODEL, sent while the check is pending
  };
  static constexpr uint32_t kStepCount = sizeof(kRequests) / sizeof(kRequests[0]);

  // The steps of a round that makes every request its units allow (the first round, and every
  // round while the data is not ready), in the order it makes them.
  static constexpr uint32_t kFullRound[] = {
      STEP_AC_ANALOG, STEP_AC_SWITCH, STEP_AC_ALARM, STEP_RC_ANALOG, STEP_RC_SWITCH,
      STEP_RC_ALARM,  STEP_DC_ANALOG, STEP_DC_ALARM, STEP_AC_PARAM,  STEP_DC_PARAM,
  };

  // Whether a step's request carries kCommandGroup at a protocol version.
  static constexpr bool CarriesGroup(uint32_t step, uint8_t version) {
    return kRequests[step].info == Info::Always ||
           (kRequests[step].info == Info::Version21 && version == 0x21);
  }
};

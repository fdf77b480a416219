// Run on a plain link. The input's first bytes choose the version setting,
// the parameter text (the zero-strip count), a stop question and where reads
// fail; the rest is the PBX's output.
#include <cstddef>
#include <cstdint>

#include "driver/module_state.h"
#include "fake_clock.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace smdr::fuzz;
  FuzzInput input(data, size);
  FuzzHost host(false);
  host.versionSetting = input.VersionSetting();
  host.parameterSetting = input.SettingText();
  host.stopAtQuestion = input.Word();
  host.readFailures = input.Failures();
  host.stream = input.Rest();
  PlaceFailures(host.readFailures, host.stream.size());

  smdr::test::ResetFakeClock();
  smdr::zeroStripCount = 0;
  host.CheckAfterRun(::Run(host.context()));
  return 0;
}

// Run on a network link. Besides the settings (the parameter text is the
// password here), a stop question and the failed reads, the input scripts the
// link states and the write results; the rest is the PBX's output, its side
// of the login included.
#include <cstddef>
#include <cstdint>

#include "driver/module_state.h"
#include "fake_clock.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

static int32_t LinkStateOf(uint8_t selector) {
  // 0 asks for a login, -1 and 1 end the pass, anything else is healthy.
  static constexpr int32_t kStates[] = {0, 2, -1, 1, 0, 7, -2, 0};
  return kStates[selector % 8];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace smdr::fuzz;
  FuzzInput input(data, size);
  FuzzHost host(true);
  host.versionSetting = input.VersionSetting();
  // The marker byte cannot come from the PBX's tokens, so a log line that
  // holds the password holds it because the module put it there.
  host.parameterSetting = "\x01" + input.SettingText();
  host.stopAtQuestion = input.Word();
  host.linkRuns.resize(input.Byte() % 16);
  for (LinkRun& run : host.linkRuns) {
    run.state = LinkStateOf(input.Byte());
    run.count = 1 + input.Byte();
  }
  host.writeFailures = input.Failures();
  host.readFailures = input.Failures();
  host.stream = input.Rest();
  PlaceFailures(host.writeFailures, 4 * 300);
  PlaceFailures(host.readFailures, host.stream.size());

  smdr::test::ResetFakeClock();
  smdr::zeroStripCount = 0;
  host.CheckAfterRun(::Run(host.context()));
  return 0;
}

// The room a target size gives: a default run counts its target in megabytes of 2^20 bytes,
// in the room it gives the project and in the size summary; the disc-size light, which
// estimates in megabytes of its own, is red wherever the conversion calls the project too big
// for its target.
#include "app/main_job.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "app/window_state.h"
#include "app_support.h"
#include "project/dvd_project.h"
#include "project/registry_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace qv::test {
namespace {

// The light the window shows for the project at its own target, with the automatic preset.
ETraffic_Light_Color LightFor(Tinput_titlesets& p)
{
  TTrafficLightInput in;
  in.preset = VEP_AUTOMATIC;
  in.target_mb = p.target_size_mb;
  in.recommended = p.Recommended_encoder_preset(p.target_size_mb);
  in.recommended_at_dvd5 = p.Recommended_encoder_preset(kDvd5TargetMb);
  in.recommended_at_dvd9 = p.Recommended_encoder_preset(kDvd9TargetMb);
  const std::optional<TTrafficLight> light = TrafficLightFor(in);
  return light ? light->color : TLC_OFF;
}

TEST(DiscSizeLight, IsRedWhereverTheConversionCallsTheProjectTooBig)
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt; // the quality warning's No: nothing is built
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  TMainJob job(settings, services);
  settings.Settings().SetGen_Workingfolder(TestFolder("work").string());
  ASSERT_EQ(job.AddFiles({PalSample()}), 1);
  Tinput_titlesets& p = job.Project();

  // From a target far too small up to the first one the conversion takes: the DVD's own
  // structures alone need some 45 megabytes.
  int tooBig = 0;
  bool taken = false;
  for (std::int64_t target = 30; target <= 80 && !taken; ++target) {
    SCOPED_TRACE(target);
    p.target_size_mb = target;
    const ETraffic_Light_Color light = LightFor(p);
    LogLines log;
    job.Convert();
    taken = log.count_containing("Project too big") == 0;
    if (taken) break;
    ++tooBig;
    EXPECT_EQ(light, TLC_RED) << "the light calls fitting a project the conversion calls too big";
  }
  EXPECT_TRUE(taken) << "no target up to 80 MB takes the project";
  EXPECT_GT(tooBig, 0) << "the smallest target tried already takes the project";
}

// The default DVD-5 target is 4 300 MB of 2^20 bytes, less 30 MB of the DVD's own.
TEST(DiscRoom, ADefaultRunCountsItsTargetInMegabytesOfTwoToTheTwentieth)
{
  MemoryKeyValueStore keys;
  TRunSettings settings{"/nonexistent", keys};
  TBatchPrompt prompt;
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  services.free_space = [](const std::string&) { return std::optional<std::int64_t>(std::int64_t(1) << 40); };
  TMainJob job(settings, services);
  settings.Settings().SetGen_Workingfolder(TestFolder("work").string());
  settings.Settings().Burn_On_Dvd = false;
  settings.Settings().menu_template_name.clear();
  ASSERT_EQ(settings.Settings().Enc_target_size, 4300);
  ASSERT_EQ(job.AddFiles({PalSample()}), 1);
  ASSERT_EQ(job.Project().target_size_mb, 4300);

  LogLines log;
  ASSERT_TRUE(job.Convert());
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  EXPECT_EQ(log.count_containing("Project size 4270 Mb. ("), 1);
  EXPECT_EQ(log.count_containing(", Target size DVD5 4300 Mb., Occupation "), 1);
}

} // namespace
} // namespace qv::test

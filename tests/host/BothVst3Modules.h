#pragma once

// The test builds of both VST3 modules, for tests that run once per module (TAVI_SEND_VST3 and
// TAVI_SUM_VST3 are their bundles, given by tests/host/CMakeLists.txt):
//
//     INSTANTIATE_TEST_SUITE_P (BothPlugins, Suite, ::testing::ValuesIn (tavihost::kBothModules),
//                               tavihost::moduleLabel);

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavihost
{
struct Vst3Module
{
    const char* label;
    const char* bundle;
};

inline const Vst3Module kBothModules[] = { { "Send", TAVI_SEND_VST3 }, { "Sum", TAVI_SUM_VST3 } };

inline void PrintTo (const Vst3Module& m, std::ostream* os) { *os << m.label; }

inline std::string moduleLabel (const ::testing::TestParamInfo<Vst3Module>& info) { return info.param.label; }
} // namespace tavihost

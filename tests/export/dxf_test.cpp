// tests/export/dxf_test.cpp -- the DXF writer's own rules: colours, line weights, texts,
// versions, and what an export of a known drawing writes and reports.
#include "export/dxf.h"

#include <gtest/gtest.h>

TEST(DxfValues, Placeholder) { EXPECT_EQ(dfr::aci_of(0x000000FF), 1); }

// Which OpenGL renderers the shell takes for a processor emulation, so that only those machines
// trade Qt Quick's OpenGL path for its software renderer.
#include <string_view>

#include <gtest/gtest.h>

#include "scene_backend.h"

namespace {

TEST(SceneBackend, OnlyEmulatedOpenGlCountsAsSoftware) {
  struct Case {
    std::string_view renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"SWR (LLVM 11.0.1, 256 bits)", true},
      {"GDI Generic", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(orvel_launcher::shell::is_software_gl(c.renderer), c.software) << c.renderer;
}

}  // namespace

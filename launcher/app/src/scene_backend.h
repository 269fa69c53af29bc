// How Qt Quick, which every web view draws through, renders the launcher's windows.
//
// Without a GPU, OpenGL is emulated on the processor (Mesa's llvmpipe and the like), and Qt Quick's
// OpenGL path then costs a web view's every frame a texture upload, a rasterised scene and a read
// back into the window's pixels, on top of the web engine's own software compositing. Qt Quick's
// software renderer draws the same frames at a fraction of that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel_launcher::shell {

// Whether an OpenGL renderer name (GL_RENDERER) is a processor emulation rather than a GPU.
bool is_software_gl(std::string_view renderer);

// GUI thread, after the application object exists and before the first window: when OpenGL has
// no GPU behind it (or none at all), has Qt Quick draw in software, and answers why (the
// renderer's name, or that no OpenGL context could be made); otherwise, or when the user chose a
// backend through QT_QUICK_BACKEND or QSG_RHI_BACKEND, changes nothing and answers nothing.
std::optional<std::string> prefer_software_scene_without_gpu();

}  // namespace orvel_launcher::shell

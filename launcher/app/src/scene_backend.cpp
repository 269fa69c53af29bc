/*
 * Switches Qt Quick to its software renderer when a short-lived OpenGL context shows that no GPU
 * does the drawing. The user's environment settings come first and end the matter; otherwise the
 * renderer's name is compared with the known software ones.
 */
#include "scene_backend.h"

#include <array>
#include <cstdlib>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace orvel_launcher::shell {

namespace {

constexpr std::string_view kNoContext = "no OpenGL context";

// Mesa's rasterisers (their GL_RENDERER starts with these) and Windows' fallback.
constexpr std::array<std::string_view, 5> kSoftwareRenderers = {
    "llvmpipe", "softpipe", "Software Rasterizer", "SWR", "GDI Generic"};

bool user_chose_backend() {
  // Being set is enough, whatever the value.
  return std::getenv("QT_QUICK_BACKEND") != nullptr || std::getenv("QSG_RHI_BACKEND") != nullptr;
}

// The renderer's name, or nothing when no context can be made current.
std::optional<std::string> gl_renderer() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  // The offscreen surface lets the context be made current before there is a window.
  if (!context.create() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  // Copied while the context is still current, as the string belongs to OpenGL.
  std::string renderer = name != nullptr ? name : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

bool is_software_gl(std::string_view renderer) {
  for (const std::string_view software : kSoftwareRenderers) {
    // Only the start is compared, because drivers add details after the name.
    if (renderer.starts_with(software)) return true;
  }
  return false;
}

std::optional<std::string> prefer_software_scene_without_gpu() {
  if (user_chose_backend()) return std::nullopt;
  const std::optional<std::string> renderer = gl_renderer();
  // No name at all means no context, which also leads to software drawing.
  if (renderer && !is_software_gl(*renderer)) return std::nullopt;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return renderer ? *renderer : std::string(kNoContext);
}

}  // namespace orvel_launcher::shell

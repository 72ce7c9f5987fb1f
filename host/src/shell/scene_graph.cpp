// Choice of the scene graph renderer by what draws OpenGL on this machine.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform.h"
#include "shell.h"

namespace veldra::shell {
namespace {

// The OpenGL renderer's name in lower case; empty when OpenGL cannot be used.
std::string openGlRenderer() {
  QOpenGLContext context;
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  context.doneCurrent();
  std::transform(renderer.begin(), renderer.end(), renderer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return renderer;
}

bool drawnByProcessor(const std::string& renderer) {
  for (const char* software : {"llvmpipe", "softpipe", "software rasterizer", "swiftshader"}) {
    if (renderer.find(software) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void chooseSceneGraphRenderer() {
  if (!platform::mayUseSoftwareSceneGraph() || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) return;
  if (drawnByProcessor(openGlRenderer())) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace veldra::shell

#include "drawing_path_choice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <optional>
#include <string>

#include "core/drawing_path.h"

namespace vessa {
namespace {

// The renderer text of the OpenGL the windows would use; nullopt when none can be made current.
std::optional<std::string> gl_renderer() {
    QOpenGLContext context;
    if (QOpenGLContext* shared = QOpenGLContext::globalShareContext()) context.setShareContext(shared);
    if (!context.create()) return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::optional<std::string> renderer = text ? std::optional<std::string>(text) : std::nullopt;
    context.doneCurrent();
    return renderer;
}

}  // namespace

void choose_drawing_path() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
    // Without a graphics card every frame of every web view would be rasterized by OpenGL on the CPU,
    // twice (the engine's compositor, then the window), and the GUI thread, which is also the
    // engine's UI thread that every page request passes, would wait on it. The software path draws
    // each frame once, only where it changed.
    if (drawing_path_for(gl_renderer()) == DrawingPath::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace vessa

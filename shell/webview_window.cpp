#include "webview_window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "asset_scheme_handler.h"

namespace vessa {

WebviewWindow::WebviewWindow(const WindowOptions& options, QWebEngineProfile* profile, const QIcon& icon)
    : QWidget(nullptr), m_label(QString::fromStdString(options.label)), m_options(options) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(m_label);
    setWindowTitle(QString::fromStdString(options.title));
    setWindowIcon(icon);

    Qt::WindowFlags flags = Qt::Window;
    if (!options.decorations) flags |= Qt::FramelessWindowHint;
    if (options.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (options.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
    if (options.skip_taskbar) flags |= Qt::Tool;
    if (!options.closable) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint;
    setWindowFlags(flags);
    if (options.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new QWebEngineView(this);
    auto* page = new QWebEnginePage(profile, m_view);
    if (options.transparent) page->setBackgroundColor(Qt::transparent);
    else if (options.background_color) {
        auto c = *options.background_color;
        page->setBackgroundColor(QColor(c[0], c[1], c[2], c[3]));
    }
    m_view->setPage(page);
    // A page may close its own window (window.close()); that is a close request like any other.
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    layout->addWidget(m_view);

    const QSize size(static_cast<int>(options.width), static_cast<int>(options.height));
    resize(size);
    if (options.min_width || options.min_height)
        setMinimumSize(static_cast<int>(options.min_width.value_or(0)), static_cast<int>(options.min_height.value_or(0)));
    if (options.max_width || options.max_height)
        setMaximumSize(static_cast<int>(options.max_width.value_or(QWIDGETSIZE_MAX)),
                       static_cast<int>(options.max_height.value_or(QWIDGETSIZE_MAX)));
    if (!options.resizable) setFixedSize(size);
    if (!options.focusable) setAttribute(Qt::WA_ShowWithoutActivating);

    m_view->setUrl(resolve_url(options.url));
}

QWebEnginePage* WebviewWindow::page() const { return m_view->page(); }

QUrl WebviewWindow::resolve_url(const std::string& url) {
    const QString text = QString::fromStdString(url);
    const QUrl parsed(text);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && parsed.scheme().size() > 1) return parsed;
    QString path = text.startsWith('/') ? text : "/" + text;
    return QUrl(QStringLiteral("%1://%2%3").arg(kAssetScheme, kAssetHost, path));
}

void WebviewWindow::show_as_declared() {
    if (m_options.x && m_options.y) {
        move(static_cast<int>(*m_options.x), static_cast<int>(*m_options.y));
    } else if (m_options.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(area.center());
            move(frame.topLeft());
        }
    }
    if (!m_options.visible) return;
    if (m_options.fullscreen) showFullScreen();
    else if (m_options.maximized) showMaximized();
    else show();
    if (m_options.focus && m_options.focusable) {
        raise();
        activateWindow();
    }
}

}  // namespace vessa

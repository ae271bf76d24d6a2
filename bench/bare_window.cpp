// The floor for the benchmarks: bare engine windows that show the program's pages (the main page
// unless others are named), served from memory, with none of the program's own start-up. Caption
// overlay pages get the kind of window the program gives them (frameless, translucent, on top) at the
// size the benchmarks' stage gives the program's overlays (600 x 300), so that drawing costs compare;
// the others a plain 600 x 800 view.
#include <QApplication>
#include <QBuffer>
#include <QVBoxLayout>
#include <QMap>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <memory>
#include <vector>

#include "core/context.h"

namespace {

class MemoryHandler : public QWebEngineUrlSchemeHandler {
public:
    QMap<QString, QPair<QByteArray, QByteArray>> files;  // path -> (type, bytes)
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto it = files.find(job->requestUrl().path());
        if (it == files.end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(it->second);
        buffer->open(QIODevice::ReadOnly);
        job->reply(it->first, buffer);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QWebEngineUrlScheme scheme("vessa");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // The page's files, already decoded: the floor leaves out every cost of the program's own.
    static const vessa::Context context = vessa::create_context();
    MemoryHandler handler;
    for (const auto& e : context.assets.list()) {
        auto bytes = context.assets.get(e.path);
        QByteArray type = e.path.ends_with(".js")    ? "text/javascript"
                          : e.path.ends_with(".css") ? "text/css"
                          : e.path.ends_with(".svg") ? "image/svg+xml"
                                                     : "text/html";
        handler.files.insert(
            QString::fromUtf8(e.path.data(), qsizetype(e.path.size())),
            {type, QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()))});
    }
    QWebEngineProfile profile;
    profile.installUrlSchemeHandler("vessa", &handler);
    // The pages to show, one window each (paths with their query); the main page by default.
    QStringList pages = app.arguments().mid(1);
    if (pages.isEmpty()) pages << "/index.html";
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const QString& page : pages) {
        const bool overlay = page.startsWith("/overlay.html");
        auto& window = windows.emplace_back(std::make_unique<QWidget>());
        auto* view = new QWebEngineView(window.get());
        auto* web_page = new QWebEnginePage(&profile, view);
        if (overlay) {
            window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            window->setAttribute(Qt::WA_TranslucentBackground);
            window->setAttribute(Qt::WA_NoSystemBackground);
            web_page->setBackgroundColor(Qt::transparent);
        }
        // The main page may open the microphone, as the program lets its main window do while it
        // presents: a bare engine holding the same audio stream runs the same audio process.
        if (!overlay && page.startsWith("/index.html")) {
            QObject::connect(web_page, &QWebEnginePage::featurePermissionRequested, web_page,
                             [web_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                                 web_page->setFeaturePermission(origin, feature,
                                                                feature == QWebEnginePage::MediaAudioCapture
                                                                    ? QWebEnginePage::PermissionGrantedByUser
                                                                    : QWebEnginePage::PermissionDeniedByUser);
                             });
        }
        view->setPage(web_page);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(overlay ? QSize(600, 300) : page.startsWith("/qr.html") ? QSize(800, 800) : QSize(600, 800));
        view->setUrl(QUrl("vessa://localhost" + page));
        window->show();
    }
    return app.exec();
}

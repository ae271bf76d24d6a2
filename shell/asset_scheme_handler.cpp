#include "asset_scheme_handler.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdio>

#include "core/asset_serving.h"

namespace vessa {

AssetSchemeHandler::AssetSchemeHandler(const AssetTable& table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_table(table) {}

void AssetSchemeHandler::register_scheme() {
    // Secure, so pages get a secure context (media capture, WebRTC). Not local and not CORS-enabled:
    // local would blank the Origin of the pages' own http/ws requests, CORS would open reads between
    // hosts of this scheme.
    QWebEngineUrlScheme scheme(kAssetScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kAssetHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    auto served = serve_asset(m_table, std::string_view(path.constData(), static_cast<size_t>(path.size())));
    if (!served) {
        std::fprintf(stderr, "%s\n", served.error().message.c_str());
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto& asset = served.value();
    auto* buffer = new QBuffer(job);  // owned by the job
    buffer->setData(reinterpret_cast<const char*>(asset.bytes.data()), static_cast<qsizetype>(asset.bytes.size()));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset.mime_type), buffer);
}

}  // namespace vessa
